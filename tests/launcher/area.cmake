# The stand-in engine the launcher's tests start, and the launcher program itself.
add_executable(test_stub_engine ${CMAKE_CURRENT_SOURCE_DIR}/launcher/stub_engine.cpp)
add_dependencies(test_launcher test_stub_engine dvx_launcher)
# Game libraries of mods for the export check: one offers the extended entry, one only the
# classic one.
foreach(kind ex classic)
  add_library(test_gamelib_${kind} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/launcher/test_gamelib.cpp)
  if(kind STREQUAL "ex")
    target_compile_definitions(test_gamelib_${kind} PRIVATE GAMELIB_EXTENDED=1)
  endif()
  add_dependencies(test_launcher test_gamelib_${kind})
endforeach()
# Reads the launcher window's pixels and size hints and asks it to close, for the window tests.
find_package(X11 REQUIRED)
add_executable(launcher_window_probe ${CMAKE_CURRENT_SOURCE_DIR}/launcher/window_probe.cpp)
target_link_libraries(launcher_window_probe PRIVATE X11::X11)
add_dependencies(test_launcher launcher_window_probe)
# The launcher's own update tests serve their manifests and packages as the updater's do.
target_sources(test_launcher PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/zip_build.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/update_server.cpp)
target_link_libraries(test_launcher PRIVATE ZLIB::ZLIB)

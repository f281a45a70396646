# Renderer tests: the host loads ref_dvx.so from the program folder; the unit tests call the
# renderer's objects directly. Every test runs on a private Xvfb display with llvmpipe.
target_sources(test_renderer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/renderer/ref_host.cpp)
target_link_libraries(test_renderer PRIVATE ref_dvx_obj ${CMAKE_DL_LIBS})
add_dependencies(test_renderer ref_dvx)
set_target_properties(test_renderer PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with_display.sh)

# The updater's tests: its library, the archive builder, and the driver program that plays the
# launcher for the end-to-end tests (started by the tests from the program folder).
target_sources(test_launcher_update PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/zip_build.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/update_server.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/zip_build.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/update_server.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
add_executable(dvx_update_driver ${CMAKE_CURRENT_SOURCE_DIR}/launcher_update/update_driver.cpp)
target_link_libraries(dvx_update_driver PRIVATE dvx_launcher_update)
add_dependencies(test_launcher_update dvx_update_driver)

# Test ragdoll plug-ins: one source, one library per binding case, each in its own folder
# under bin/testplugins/<case>/ with the file name the client looks for.
set(client_plugin_cases
  "good|1|RAGDOLL_PLUGIN_MIN_BYTES"
  "version2|2|RAGDOLL_PLUGIN_MIN_BYTES"
  "too_small|1|RAGDOLL_PLUGIN_MIN_BYTES-1"
  "classic_size|1|156")
foreach(entry ${client_plugin_cases})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 case_name)
  list(GET parts 1 version)
  list(GET parts 2 size)
  add_library(testplugin_${case_name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/client/plugins/test_ragdoll.cpp)
  target_link_libraries(testplugin_${case_name} PRIVATE dvx_shared)
  target_compile_definitions(testplugin_${case_name} PRIVATE PLUGIN_VERSION=${version} "PLUGIN_SIZE=${size}")
  set_target_properties(testplugin_${case_name} PROPERTIES
    PREFIX "" OUTPUT_NAME ragdoll
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testplugins/${case_name})
  add_dependencies(test_client testplugin_${case_name})
endforeach()
target_compile_definitions(test_client PRIVATE DVX_TEST_PLUGIN_DIR="${CMAKE_BINARY_DIR}/bin/testplugins")
# The scripted UDP server the connection tests talk to.
target_sources(test_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/client/fake_server.cpp)
target_sources(test_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/client/live_process.cpp)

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
# The scripted UDP server the connection tests talk to.
target_sources(test_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/client/fake_server.cpp)
target_sources(test_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/client/live_process.cpp)
# Test renderer libraries: one source, one library per binding case, each in its own folder
# under bin/testrefs/<case>/ with the file name the client loads.
set(client_renderer_cases
  "extended|1|1|REF_EXPORT_SIZE|1|3|1"
  "partial|1|1|offsetof(ref_export_t,R_StatusLine)|1|3|1"
  "too_small|1|1|REF_EXPORT_MIN_SIZE-8|1|3|1"
  "too_large|1|1|REF_EXPORT_SIZE+8|1|3|1"
  "refused|1|0|REF_EXPORT_SIZE|1|3|1"
  "classic|0|0|0|1|3|1"
  "classic_v2|0|0|0|1|2|1"
  "no_classic|1|0|REF_EXPORT_SIZE|0|3|1"
  "start_fails|1|1|REF_EXPORT_SIZE|1|3|-1"
  "takes_faults|1|1|REF_EXPORT_SIZE|1|3|1")
foreach(entry ${client_renderer_cases})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 case_name)
  list(GET parts 1 extended)
  list(GET parts 2 ex_result)
  list(GET parts 3 ex_size)
  list(GET parts 4 classic)
  list(GET parts 5 classic_version)
  list(GET parts 6 init_result)
  add_library(testref_${case_name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/client/renderers/test_ref.cpp)
  target_link_libraries(testref_${case_name} PRIVATE dvx_shared)
  target_compile_definitions(testref_${case_name} PRIVATE REF_EXTENDED=${extended} REF_EX_RESULT=${ex_result}
    "REF_EX_SIZE=${ex_size}" REF_CLASSIC=${classic} REF_CLASSIC_VERSION=${classic_version}
    REF_INIT_RESULT=${init_result})
  if(case_name STREQUAL "takes_faults")
    target_compile_definitions(testref_${case_name} PRIVATE REF_TAKES_FAULTS=1)
  endif()
  set_target_properties(testref_${case_name} PROPERTIES
    PREFIX "" OUTPUT_NAME ref_dvx
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testrefs/${case_name})
  add_dependencies(test_client testref_${case_name})
endforeach()
# The whole program with the real renderer on a private display.
add_dependencies(test_client ref_dvx)
# Compressed streams for the download tests are made with zlib.
target_link_libraries(test_client PRIVATE ZLIB::ZLIB)
# The effect pictures drive the mover module's "tent" command in a windowed game.
include(${CMAKE_CURRENT_SOURCE_DIR}/server/modules/mover_module.cmake)
add_dependencies(test_client testmod_mover)

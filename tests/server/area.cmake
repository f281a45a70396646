# Test game modules: one source, one shared library per binding case, each in its own folder
# under bin/testmods/<case>/ with the file name the server looks for.
set(server_module_cases
  "ext_full|rezud86_dvx.so|TM_EXTENDED"
  "ext_nolevel|rezud86_dvx.so|TM_EXTENDED,TM_EX_SIZE=GAME_API_EX_EXPORT_MIN_SIZE"
  "ext_badsize|rezud86_dvx.so|TM_EXTENDED,TM_EX_SIZE=GAME_API_EX_EXPORT_MIN_SIZE-4"
  "ext_badversion|rezud86_dvx.so|TM_EXTENDED,TM_EX_VERSION=5"
  "ext_null|rezud86_dvx.so|TM_EXTENDED,TM_EX_NULL"
  "classic|rezud86.so|"
  "classic_badversion|rezud86.so|TM_CLASSIC_VERSION=2"
  "classic_null|rezud86.so|TM_CLASSIC_NULL"
  "no_entries|rezud86.so|TM_NO_CLASSIC")
foreach(entry ${server_module_cases})
  string(REPLACE "|" ";" parts "${entry}")
  string(REPLACE "," ";" parts "${parts}")
  list(GET parts 0 case_name)
  list(GET parts 1 file_name)
  list(LENGTH parts n)
  set(defs)
  if(n GREATER 2)
    list(SUBLIST parts 2 -1 defs)
  endif()
  string(REGEX REPLACE "\\.so$" "" base_name ${file_name})
  add_library(testmod_${case_name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/server/modules/test_module.cpp)
  # A test module is a game module: it sees the shared interface headers only.
  target_include_directories(testmod_${case_name} PRIVATE $<TARGET_PROPERTY:dvx_shared,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(testmod_${case_name} PRIVATE ${defs})
  set_target_properties(testmod_${case_name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${base_name}
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testmods/${case_name})
  add_dependencies(test_server testmod_${case_name})
endforeach()
include(${CMAKE_CURRENT_SOURCE_DIR}/server/modules/mover_module.cmake)
add_dependencies(test_server testmod_mover)

# The mover test module (players and a field of moving entities) for the frame tests and the
# frame benchmark: bin/testmods/mover/rezud86_dvx.so. Included by the tests and the benchmarks.
if(NOT TARGET testmod_mover)
  add_library(testmod_mover SHARED ${CMAKE_CURRENT_LIST_DIR}/mover_module.cpp)
  target_include_directories(testmod_mover PRIVATE $<TARGET_PROPERTY:dvx_shared,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(testmod_mover PROPERTIES
    PREFIX "" OUTPUT_NAME rezud86_dvx
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testmods/mover)
endif()

# A client started in-process without cl_headless opens its window through the renderer in the
# program folder: the host tests run on a private Xvfb display.
add_dependencies(test_host ref_dvx)
set_target_properties(test_host PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with_display.sh)

# The physics scenarios trace against generated rooms through the engine's collision model.
target_link_libraries(test_game PRIVATE dvx_test_core dvx_common)
# The ragdoll plug-in of the game tests binds the game's table by name from the test program
# itself, which therefore exports that one entry.
add_library(testplugin_game SHARED ${CMAKE_CURRENT_SOURCE_DIR}/game/plugins/game_ragdoll.cpp)
target_link_libraries(testplugin_game PRIVATE dvx_shared)
set_target_properties(testplugin_game PROPERTIES
  PREFIX "" OUTPUT_NAME ragdoll
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testplugins/game)
add_dependencies(test_game testplugin_game)
target_link_options(test_game PRIVATE -Wl,--export-dynamic-symbol=DV_RagdollGameAPI)

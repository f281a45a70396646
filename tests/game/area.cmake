# The physics scenarios trace against generated rooms through the engine's collision model.
target_link_libraries(test_game PRIVATE dvx_test_core dvx_common)

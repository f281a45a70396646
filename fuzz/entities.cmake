# Entity text of a map through the game module's spawn export.
file(GLOB entities_game_sources CONFIGURE_DEPENDS ${SRC}/src/game/*.cpp ${SRC}/src/game/*/*.cpp)
file(GLOB entities_shared_sources CONFIGURE_DEPENDS ${SRC}/src/shared/*.cpp)
dvx_fuzz(entities entities_fuzz.cpp ${entities_game_sources} ${entities_shared_sources})

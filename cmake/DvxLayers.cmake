# The engine's layers as libraries, shared by the main build and the fuzz build (which compiles
# them once with its own flags). Dependencies point down only:
#   dvx_host > dvx_server, dvx_client > dvx_common > dvx_sys > dvx_shared
# Each library exposes only its own folder: build/include/<area>/<area> is a link to src/<area>,
# so "common/x.h" resolves for common and the layers above it, and an upward include does not
# compile. Set DVX_ROOT to the source tree before including this file.

# Gives target the include folder that exposes src/<area> (and nothing else) to it and to the
# targets that link it.
function(dvx_area_includes target area)
  set(dir ${CMAKE_BINARY_DIR}/include/${area})
  if(NOT IS_SYMLINK ${dir}/${area})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${DVX_ROOT}/src/${area} ${dir}/${area} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${dir})
endfunction()

# The standard headers most of the engine's files include, parsed once per library instead of
# once per file. Only headers with include guards: GCC can lose the #pragma once mark of a
# header restored from a precompiled header and read it a second time (seen with the game
# module's header), and our own headers save nothing there in a unity build.
function(dvx_common_headers target)
  target_precompile_headers(${target} PRIVATE <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <memory> <string> <vector>)
endfunction()

# The .cpp files of one area folder.
function(dvx_area_sources out area)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${DVX_ROOT}/src/${area}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Compiles a target's files eight to a unit: each unit instantiates the headers' code once for
# eight files, which saves about a quarter of an optimised build with debug information.
function(dvx_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# Files under src/ compiled on their own, outside the units: each keeps file-local helpers whose
# names another file of its unit uses too.
function(dvx_unity_alone)
  foreach(file ${ARGN})
    set_source_files_properties(${DVX_ROOT}/src/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# The game module's files, eight to a unit, in the main build and the fuzz build alike.
function(dvx_game_unity target)
  dvx_unity(${target})
  # These keep file-local helpers whose names another file of their unit uses too, or macros of
  # their own: they compile alone.
  set(game_alone
    ai/ai_cast.cpp ai/ai_combat_goals.cpp ai/ai_dog.cpp ai/ai_fight_heavy.cpp
    ai/ai_fight_pistol.cpp ai/ai_fight_sets.cpp ai/ai_idle.cpp ai/ai_markers.cpp ai/ai_movesets.cpp
    ai/ai_pain_death.cpp ai/ai_route.cpp ai/ai_route_follow.cpp ai/ai_seated.cpp ai/ai_senses.cpp
    ai/ai_voice.cpp combat/c_attack.cpp combat/c_catalogue.cpp combat/c_damage.cpp
    combat/c_radius.cpp combat/c_weapons.cpp episode/ep_capital.cpp episode/ep_docks.cpp
    episode/ep_entities.cpp episode/ep_first_district_scripts.cpp episode/ep_first_district_talk.cpp
    episode/ep_orders.cpp episode/ep_steel_town.cpp episode/ep_toxic_district.cpp
    g_fields.cpp g_phys.cpp g_team.cpp player/p_activate.cpp
    player/p_chat.cpp player/p_cmds_cheat.cpp player/p_cmds_inv.cpp player/p_hud.cpp
    player/p_spawn.cpp player/p_speech.cpp world/w_plats.cpp world/w_secret.cpp world/w_trains.cpp
    world/w_triggers.cpp)
  list(TRANSFORM game_alone PREPEND game/)
  dvx_unity_alone(${game_alone})
endfunction()

# A static library of one area, linking the layers below it.
function(dvx_layer name area)
  dvx_area_sources(sources ${area})
  list(FILTER sources EXCLUDE REGEX ".*/src/host/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  dvx_unity(${name})
  dvx_area_includes(${name} ${area})
  dvx_common_headers(${name})
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)   # SHA-256 of module files

# Helpers, interface records and protocol constants: compiled into every deliverable.
dvx_layer(dvx_shared shared)
# Platform layer.
dvx_layer(dvx_sys sys dvx_shared ${CMAKE_DL_LIBS})
# Engine core.
dvx_layer(dvx_common common dvx_sys dvx_shared Threads::Threads OpenSSL::Crypto ${CMAKE_DL_LIBS})
dvx_layer(dvx_server server dvx_common)
# The client reads the window's events, mouse and joystick through SDL on the main thread.
macro(dvx_client_layer)
  find_package(SDL2 REQUIRED CONFIG)
  dvx_layer(dvx_client client dvx_common SDL2::SDL2)
endmacro()
if(NOT DVX_LAYERS_CORE_ONLY)
  dvx_client_layer()
  # Start-up, frame, error recovery and quit: the only caller of both server and client.
  dvx_layer(dvx_host host dvx_server dvx_client)
endif()

# Files of the layers that keep file-local helpers whose names another file of their unit uses
# too, or macros of their own, compile alone.
dvx_unity_alone(
  client/cl_download.cpp client/cl_mouse.cpp client/hud/scr_widgets.cpp client/menu/menu_keys.cpp
  client/menu/menu_startserver.cpp client/menu/menu_video.cpp client/menu/vote_menu.cpp
  client/scene/cl_tent.cpp client/scene/cl_view.cpp client/scene/cl_viewpos.cpp
  client/sound/snd_vorbis.cpp common/print.cpp server/sv_main.cpp server/sv_query.cpp
  server/sv_save.cpp server/sv_send.cpp server/sv_services.cpp server/sv_spawn.cpp)

// The server's map-load timing record: cleared at every spawn, filled while the map spawns, and
// read by the client's level preparation for its "map.load" event, which then clears the
// completion flag. Times are seconds of Sys_Microseconds (0: no clock).
#pragma once

#include "shared/shared.h"

struct sv_map_timing_t {
    char map[MAX_QPATH];
    char state_text[16];
    int load_game;
    double start_time;
    double end_time;
    int collision_ms;
    int entity_ms;
    int inline_models;
    int edicts_in_use;
    unsigned warnings;
    unsigned errors;
    int complete;
};
extern sv_map_timing_t com_map_timing;

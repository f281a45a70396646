// The client's own record and the values its parts share: the connection record with its
// state and key destination, the frame's clock values, and the calls between the client's
// files. Only the client's files include this.
#pragma once

#include "client/client.h"
#include "common/common.h"

// Who receives key events.
enum key_dest_t : int {
    KEY_GAME = 0,
    KEY_CONSOLE = 1,
    KEY_MESSAGE = 2,   // the chat line
    KEY_MENU = 3,
};

// The game's master server for the server list; this build names none, so no query is made
// until the player sets cl_master.
constexpr const char* CL_MASTER_DEFAULT = "";
constexpr int CL_MAX_GAMEDIR = 64;   // the start-up game folder, terminator included

// The client's connection record: one instance, lives for the whole program. The connection
// code adds its own fields here.
struct cl_connection_t {
    int state;       // cl_state_t
    int key_dest;    // key_dest_t
    int realtime;    // ms, the engine clock at the last client frame
    float frametime; // seconds of the frame being run, at most 0.2
    int framecount;

    // Frame pacing.
    int pending_ms;              // msec of engine frames not yet consumed by a client frame
    double pending_precise_ms;   // the same, summed from the loop's precise frame intervals

    char startup_gamedir[CL_MAX_GAMEDIR];   // the game cvar when the client started
    int folder_switched;   // a server switched the game folder; the bindings were saved first
    int config_allowed;    // set at the end of start-up: the configuration may be written
    int headless;          // no window, renderer or sound device; commands from standard input
};

extern cl_connection_t cls;

// The client's clock of the level (advanced by each client frame).
extern int cl_time;

// Read from the frame and the player state once the connection code keeps them: whether the
// layout shows the inventory (ESC then puts it away), and the own player's name while active.
bool CL_LayoutShowsInventory();
const char* CL_OwnPlayerName();

// Whether the client frame waits for more pending time before it runs (downloads aside).
bool CL_FrameWaits(int pending_ms, bool loop_precise);

// The configuration writer: dvx_config.cfg through a temporary file, keeping a .bak.
void CL_SaveConfig();

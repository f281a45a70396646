// Records the engine hands to the libraries it loads (game module, renderer, plug-ins):
// console variables with their flags, console command handlers and the zone tags of the
// game's memory. The engine core keeps the registry; these are only the shapes.
#pragma once

enum cvar_flags_t : int {
    CVAR_SAVED = 1,
    CVAR_IN_USERINFO = 2,
    CVAR_IN_SERVERINFO = 4,
    CVAR_WRITE_PROTECTED = 8,
    CVAR_LATCHED = 16,
};

enum error_code_t : int {
    ERR_FATAL = 0,       // ends the program
    ERR_DROP = 1,        // ends the current frame; server shut down, client dropped
    ERR_DISCONNECT = 2,  // client dropped, frame ends
};

struct cvar_t {
    char* name;
    char* string;
    char* latched_string;
    int flags;
    int modified;
    float value;
    cvar_t* next;
};

using cmd_handler_fn = void (*)();

enum : short {
    TAG_GENERAL = 0,
    TAG_GAME = 765,    // the game module's whole-game blocks
    TAG_LEVEL = 766,   // the game module's one-map blocks
};

// What the engine core asks of the layers above it. The core never calls the server or the
// client itself: the host installs these at start-up. Until then (and in a program without
// them) each does nothing, and an unknown command is reported as unknown.
#pragma once

struct com_host_hooks_t {
    void (*server_close)(const char* message, bool reconnect);   // end the running game
    void (*client_drop)();        // drop the client's connection
    void (*client_close)();       // shut the client down for good
    void (*forward_command)();    // a line no command, alias or cvar took (Cmd_ArgAt has it)
    void (*keys_startup)();       // the key tables, before the configuration binds keys
    void (*keys_shutdown)();      // the bindings, before the core gives up its memory
};

void Com_InstallHostHooks(const com_host_hooks_t& hooks);

// The calls the core and the server make through them.
void Com_CloseServer(const char* message, bool reconnect);
void Com_DropClient();
void Com_CloseClient();
void Com_ForwardCommand();
void Com_StartKeys();
void Com_StopKeys();

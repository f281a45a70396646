// The server as the rest of the engine sees it: start-up, the per-frame entry of the common
// frame and shutdown. Everything else stays inside src/server.
#pragma once

void SV_Startup();
// What the server asks of the client in the same process (a listen server's own player);
// the host installs it at start-up. A null member: no such client.
struct sv_local_client_t {
    void (*activate)(bool down);   // press or release its activate button
    bool (*in_game)();             // whether it is in the level
    // A demo seek: with a packet the client parses it to catch up, with none it stops sounds.
    void (*demo_seek)(const unsigned char* packet, int length);
    void (*show_loading)();                          // the loading screen, before a level loads
    void (*request_plaque)();                        // the game module's plaque request
    void (*graph_sample)(float value, int colour);   // the game module's debug graph samples
};
// The local client's screen hooks (each may be null: a dedicated server has no screen).
extern sv_local_client_t sv_local_screen;
void SV_SetLocalClient(const sv_local_client_t& local);
void SV_RunFrame(int msec);
// Ends the running game: a final message to every client (reconnect tells them to come back),
// the game module unbound, every per-map and per-game record released. Safe when no game runs.
void SV_Close(const char* message, bool reconnect);

// The demo the server plays, for the client's playback controls and status line.
struct sv_demo_status_t {
    int current;   // packets read so far
    int count;     // packets in the file
    int ended;     // the end was reached (playback waits, paused)
};
bool SV_DemoStatus(sv_demo_status_t* out);   // false when no demo file plays
void SV_DemoStep();                          // one packet more while paused
void SV_DemoSeek(int delta, bool rewind);    // backwards only; rewind: to the first playable packet

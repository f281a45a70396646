// The server as the rest of the engine sees it: start-up, the per-frame entry of the common
// frame and shutdown. Everything else stays inside src/server.
#pragma once

void SV_Startup();
void SV_RunFrame(int msec);
// Ends the running game: a final message to every client (reconnect tells them to come back),
// the game module unbound, every per-map and per-game record released. Safe when no game runs.
void SV_Close(const char* message, bool reconnect);

// The client as the engine core sees it: start-up, frame and shutdown, the connection drop,
// forwarding unknown commands and the window state the main loop reads.
#pragma once

#include <string>

enum cl_state_t : int {
    CA_UNINITIALIZED = 0,
    CA_DISCONNECTED = 1,
    CA_CONNECTING = 2,
    CA_CONNECTED = 3,
    CA_ACTIVE = 4,
};

void CL_Startup();
// The main loop's pacing for the next client frame: whether it paces precisely, and the
// precise length of its frame interval in milliseconds.
void CL_SetLoopTiming(bool precise, double frame_interval_ms);
void CL_RunFrame(int msec);
void CL_Close();   // runs once; a second call only reports the recursion
void CL_DropConnection();
void CL_ForwardCommand();   // the current arguments: a line no command, alias or cvar took

int CL_ConnectionState();
void CL_ActivateButton(bool down);   // press or release the activate button (the server's hook)
// The server's demo seek (its hook): a packet is parsed like one received, so the client state
// catches up without anything sent; none stops every sound before the replay.
void CL_DemoSeekPacket(const unsigned char* packet, int length);
bool CL_Downloading();
int CL_TimedemoActive();
// A headless client (cl_headless, and every client until a renderer can be loaded) has no
// window and counts as active; it reads console commands from standard input.
bool CL_Headless();
bool CL_WindowActive();
bool CL_WindowMinimised();

// The lag trace's hooks in the engine frame, with the main loop's stamps of this iteration
// (milliseconds of its clock) and its accumulated message-pump time.
struct cl_loop_stamps_t {
    double loop_start_ms, pump_start_ms, pump_end_ms, frame_start_ms;
    double msg_ms, late_ms;
    int waited;
};
void CL_LagTraceFrame(int msec, const cl_loop_stamps_t& loop);
void CL_LagTraceServerEnd();
void CL_LagTraceFrameEnd(unsigned game_ms);
void CL_LagTraceDump(const char* reason);
double CL_PerfNowMs();

// Takes the loading screen down (the first time, screen drawing starts).
void SCR_HideLoadingScreen();
// The renderer and sound part of the start-up record ("sound=off" without sound).
std::string CL_StartupDetail();
// The console levels changed: the console rebuilds its text from the log.
void CL_ConsoleLevelsChanged();

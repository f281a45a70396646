// Client demo recording as the connection and the parser drive it.
#pragma once

#include "shared/shared.h"

void CL_DemoStartup();
// Ends a running recording with the end marker (stop, and the end of a connection).
void CL_StopRecording();
// One parsed packet as a record: the message from start to length (its channel header left
// out), without the ranges marked as download data while it was parsed.
void CL_DemoWritePacket(const byte* message, int start, int length);
// Marks message bytes [start, end) of the packet being parsed as download data.
void CL_DemoExcludeRange(int start, int end);
// Bytes written to the running (or last) recording, end marker included.
long CL_DemoBytes();

// Demo playback controls. The server's demo player as the client reaches it (the host installs
// it; null members: no such control).
struct cl_demo_player_t {
    bool (*status)(int* current, int* count, int* ended);   // false when no demo file plays
    void (*step)();                                         // one packet more while paused
    void (*seek)(int delta, bool rewind);                   // backwards; rewind: to the start
};
void CL_SetDemoPlayer(const cl_demo_player_t& player);
// The server data marked the level as a demo played back.
bool CL_DemoPlaying();
struct cl_demo_status_t {
    int current, count, ended;
};
bool CL_DemoStatus(cl_demo_status_t* out);
// The mouse wheel during playback, with the Ctrl and Shift keys held or not; it shows the
// status line for a moment.
void CL_DemoWheel(int direction, bool ctrl, bool shift);
// Real time (ms) until which the status line shows.
extern int cl_demo_status_until;
bool CL_DemoStatusShown();

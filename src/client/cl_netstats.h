// The lag trace and the network statistics window as the rest of the client feeds them.
#pragma once

// Lag trace (its frame hooks for the host are in client.h).
void CL_LagTraceEvent(const char* kind, const char* name, float ms);
bool CL_LagTraceRunning();
// Stamps of the client frame's stages and what the frame carried.
enum lag_stamp_t : int { LAG_CL_START, LAG_CL_NET, LAG_CL_PREP, LAG_CL_SCR, LAG_CL_SND };
void CL_LagTraceStamp(lag_stamp_t which);
void CL_LagTraceMove(int sent, int pend_ms, int cmd_msec);
// The frame's present began and ended at these times (CL_PerfNowMs).
void CL_LagTracePresent(double start_ms, double end_ms);

// Network statistics window.
enum netstats_block_t : int { NS_CMD_GAP, NS_ACK_DELAY, NS_RTT, NS_SHOT, NS_BLOCKS };
void CL_NetStatsRun();                 // once per client frame: starts, reports and stops the window
bool CL_NetStatsGathering();
void CL_NetStatsSample(int block, double value);
void CL_NetStatsReset();
void CL_NetStatsReport();
void CL_NetStatsKeyTime(int force);
void CL_NetStatsMoveSent(int sequence, int frame_sent, bool attack, int early);
void CL_NetStatsFrameArrived(int serverframe);
void CL_NetStatsPacket(int dropped, int acknowledged);
void CL_NetStatsIdle(int ms);
void CL_NetStatsMiss(int length);
int CL_CompareFloats(const void* a, const void* b);

// What a window holds, for tests.
struct netstats_view_t {
    int sent, accepted, drops, misses, miss_max;
    double seconds;
};
netstats_view_t CL_NetStatsView();

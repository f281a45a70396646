// Demo playback controls: the mouse wheel pauses, steps, seeks back and changes the speed of
// the demo the server plays, and keeps the screen's playback status line up for a moment.
#include <cmath>
#include <cstdio>

#include "client/cl_demo.h"
#include "client/cl_local.h"

int cl_demo_status_until;

namespace {

constexpr int kStatusShownMs = 1500;
constexpr int kSeekBackPackets = 10;
constexpr float kSpeeds[] = {0.25f, 0.5f, 1, 2, 4, 8};
constexpr int kSpeedCount = static_cast<int>(sizeof kSpeeds / sizeof kSpeeds[0]);
constexpr int kNormalSpeed = 2;   // index of 1x

cl_demo_player_t player;

bool Paused()
{
    const cvar_t* paused = Cvar_Lookup("paused");
    return paused && paused->value != 0;
}

// The step nearest the timescale; on a tie the earlier of 1x, then the steps from the slowest.
int CurrentSpeed()
{
    const cvar_t* timescale = Cvar_Lookup("timescale");
    const float now = timescale ? timescale->value : 1.0f;
    int best = kNormalSpeed;
    float best_gap = std::fabs(now - kSpeeds[kNormalSpeed]);
    for (int i = 0; i < kSpeedCount; i++)
        if (std::fabs(now - kSpeeds[i]) < best_gap) {
            best = i;
            best_gap = std::fabs(now - kSpeeds[i]);
        }
    return best;
}

void SetSpeed(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g", kSpeeds[i]);
    Cvar_SetString("timescale", text);
}

void Pause() { Cvar_SetString("paused", "1"); }

void Seek(int delta, bool rewind)
{
    if (player.seek) player.seek(delta, rewind);
}

}  // namespace

void CL_SetDemoPlayer(const cl_demo_player_t& p) { player = p; }

bool CL_DemoPlaying() { return cls.state >= CA_CONNECTED && cl.attractloop != 0 && cl.playernum >= 0; }

bool CL_DemoStatus(cl_demo_status_t* out)
{
    *out = {};
    return CL_DemoPlaying() && player.status && player.status(&out->current, &out->count, &out->ended);
}

bool CL_DemoStatusShown() { return CL_DemoPlaying() && cls.realtime < cl_demo_status_until; }

void CL_DemoWheel(int direction, bool ctrl, bool shift)
{
    if (!CL_DemoPlaying()) return;
    cl_demo_status_until = cls.realtime + kStatusShownMs;
    if (ctrl) {
        if (!Paused()) Pause();
        if (direction > 0) {
            cl_demo_status_t status;
            if (CL_DemoStatus(&status) && !status.ended && player.step) player.step();
        } else {
            Seek(-1, false);
        }
        return;
    }
    if (Paused()) {
        if (direction > 0) {
            Cvar_SetString("paused", "0");
            SetSpeed(0);
        } else {
            Seek(-kSeekBackPackets, shift);
        }
        return;
    }
    const int speed = CurrentSpeed();
    if (direction > 0) {
        if (speed + 1 < kSpeedCount) SetSpeed(speed + 1);
    } else if (speed == 0) {
        Pause();
    } else {
        SetSpeed(speed - 1);
    }
}

// The renderer's diagnostics as the world drawing and the model table use them: whether the
// profiler runs, the histogram of how many dynamic lights reach a rebuilt lightmap, the model
// loads counted, and the lag trace's timed events.
#pragma once

#include <string>
#include <vector>

// True while r_profile is not 0.
bool Prof_Running();

// Lit surfaces by their number of dynamic lights: 1, 2, 3, 4, 5 to 8, more.
constexpr int PROF_LIGHT_BINS = 6;
void Prof_CountLitSurface(int lights);
const int* Prof_LightHistogram();
void Prof_ClearLightHistogram();

// Models loaded while the lag trace ran.
void Prof_CountModelLoad();
int Prof_ModelLoads();

// The renderer's part of the lag trace: it runs while the engine's cl_lagtrace is at least 1.
constexpr int LAG_MAX_EVENTS = 20000;
struct lag_event_t {
    std::string kind;   // at most 7 characters
    std::string name;   // at most 63 characters
    double value;       // milliseconds
};
bool Lag_Running();
// Records one event while the trace runs, and prints it on the render log area's developer
// channel.
void Lag_Event(const char* kind, const char* name, double value);
const std::vector<lag_event_t>& Lag_Events();
// Ends the trace's record: the events are forgotten.
void Lag_Clear();

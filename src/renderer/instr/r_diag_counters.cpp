// The profiler's run flag and counters the world drawing and the model table feed, and the
// renderer's lag events.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_frame.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"

namespace {
int light_histogram[PROF_LIGHT_BINS];
int model_loads;
std::vector<lag_event_t> lag_events;
}  // namespace

rm_test_hooks_t rm_test_hooks;

bool Prof_Running() { return (r_profile && r_profile->value != 0) || Lag_Tracing(); }

bool Diag_GamePath(const char* name, char* out, size_t size)
{
    if (!name || !name[0] || !out || !size) return false;
    // A cvar or command a server could send never names a file outside the game folder.
    if (name[0] == '/' || std::strstr(name, "..") || std::strchr(name, ':') || std::strchr(name, '\\')) return false;
    const char* dir = ri.FS_GameDirName ? ri.FS_GameDirName() : nullptr;
    if (!dir || !dir[0]) return false;
    const int n = std::snprintf(out, size, "%s/%s", dir, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

void Prof_CountLitSurface(int lights)
{
    if (lights < 1) return;
    const int bin = lights <= 4 ? lights - 1 : lights <= 8 ? 4 : 5;
    light_histogram[bin]++;
    Prof_Count(PC_SURFS_DLIT);
    Prof_Count(static_cast<profcounter_t>(PC_DLIT_1 + bin));
}

const int* Prof_LightHistogram() { return light_histogram; }
void Prof_ClearLightHistogram() { std::fill(std::begin(light_histogram), std::end(light_histogram), 0); }

int Prof_ModelLoads() { return model_loads; }
void Prof_CountModelLoad()
{
    model_loads++;
    Prof_Count(PC_MODELS_LOADED);
}

bool Lag_Running()
{
    if (Lag_Tracing()) return true;
    // Looked up each time: the engine's cvar outlives a renderer restart, its record may not.
    const cvar_t* trace = ri.Cvar_FindOrCreate ? ri.Cvar_FindOrCreate("cl_lagtrace", "0", 0) : nullptr;
    return trace && trace->value >= 1;
}

void Lag_Event(const char* kind, const char* name, double value)
{
    if (!Lag_Running() || lag_events.size() >= LAG_MAX_EVENTS) return;
    lag_event_t e{std::string(kind ? kind : "").substr(0, 7), std::string(name ? name : "").substr(0, 63), value,
                  Prof_Now() * 1000.0,
                  Lag_Rows()};
    R_PrintArea(LOG_AREA_RENDER, PRINT_DEVELOPER, "lag %s %s %.3f ms\n", e.kind.c_str(), e.name.c_str(), e.value);
    lag_events.push_back(std::move(e));
}

const std::vector<lag_event_t>& Lag_Events() { return lag_events; }

void Lag_Clear() { lag_events.clear(); }

// An image lookup that loads: zone 24 around it, counted, and a timed event for the trace. A
// lookup of an image already loaded is not one.
image_t* GL_FindImageTimed(char* name, int type)
{
    if (!name || !name[0] || (!Prof_Running() && !Lag_Running())) return GL_FindImage(name, type);
    char lower[MAX_QPATH];
    size_t n = 0;
    for (; name[n] && n + 1 < sizeof lower; n++) lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    lower[n] = '\0';
    if (GL_FindLoadedImage(lower, 0)) return GL_FindImage(name, type);
    Prof_Begin(PZ_IMAGE_LOADS);
    const double start = Prof_Now();
    image_t* image = GL_FindImage(name, type);
    const double ms = (Prof_Now() - start) * 1000.0;
    Prof_End(PZ_IMAGE_LOADS);
    if (image) Prof_Count(PC_IMAGES_LOADED);
    Lag_Event("image", lower, ms);
    return image;
}

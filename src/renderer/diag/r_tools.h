// The developer tools that drive the whole renderer from above: the profiler's report cycle
// over the export slots, the effect test, the model digest, the shading test sheets, the model
// test and the status line's text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "renderer/instr/r_instr.h"
#include "shared/ref_api.h"

// The frame wrappers' work, exposed for the tests: the report and the report command.
void Prof_Report();
void R_ProfReport_f();
// Forgets the report period, the load timing and the zones (renderer shutdown).
void Prof_Shutdown();

// The effect test (r_fxtest PREFIX [fog] [mix]).
void R_FxTest_f();

// Appends formatted text at `position` within `capacity` (always NUL-terminated); returns the
// new position, capacity - 1 when the text was cut.
int Rep_AppendBounded(char* out, int capacity, int position, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The model digest (r_modeldigest <listfile> [logfile]), and one model's lines of it.
void Mdl_Digest_f();
void ModelDigest_Write(FILE* out, const char* path, const uint8_t* bytes, int length);

// The shading test sheets (r_pbrtest CASEFILE PREFIX): a tile of a case file, its parse, and
// the floor point the model tests stand their models on.
struct pbr_tile_t {
    char name[32];
    float direction[3];
    rm_test_light_t light;
    int light_count;
    dlight_t lights[8];
};
bool Pbr_ParseTile(const char* line, pbr_tile_t* out);
void R_PbrTest_f();
void MT_FindFloor(float out[3]);

// The model test (r_modeltest <listfile> [logfile]).
void Test_f();

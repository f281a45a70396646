// Readers of outside data the server looks into itself (worldspawn keys, .mdx box frames).
// They depend only on the shared helper library so that they can be fuzzed alone.
#pragma once

#include "shared/shared.h"

constexpr int MDX_HEADER_WORDS = 23;
constexpr int MDX_FRAMES_WORD = 9;
constexpr int MDX_OBJECTS_WORD = 12;
constexpr int MDX_BOXES_WORD = 20;
constexpr int MDX_BOX_BYTES = 24;    // six floats per frame
constexpr int MDX_MAX_OBJECTS = 8;   // object-bounds items per model part

// True when the first entity's keys dvx_only, dvx_require or dvx hold a non-zero number.
bool SV_WorldspawnWantsDvx(const char* text);

struct mdx_bounds_t {
    int frames;
    int objects;   // as the file says; only the first MDX_MAX_OBJECTS are used
    int boxes;     // file offset of the first box frame
};
// Reads the header; false when the file is too short or its box frames reach past its end.
bool SV_ReadMdxBounds(const unsigned char* file, int length, mdx_bounds_t* out);

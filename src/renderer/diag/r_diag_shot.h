// The developer tools run inside the frame wrappers: shot frames (r_shot), test lights
// (r_testdl, r_testdl2, r_testlp) and the frame capture (r_framecap).
#pragma once

#include <cstdint>

#include "shared/ref_api.h"

// For every view before it is drawn: the world frame number, r_shot's light lines and choice.
void Prof_ShotLights(const refdef_t* view);
// At a frame end: the chosen frame's picture.
void Prof_ShotPicture();
// The view to draw: the engine's, or a copy with the test lights added.
const refdef_t* Prof_TestLights(const refdef_t* view);
// Makes one light from a test-light text; false for a malformed one.
bool Prof_TestLight(const char* text, const refdef_t* view, dlight_t* out);
// The text with commas turned into spaces (at most 127 characters).
void Prof_TestLightText(const char* text, char* out, int size);
// Whether a frame number lies in r_shot's list of numbers and ranges.
bool Prof_ShotListed(const char* list, int frame);
// FNV-1a of bytes, 32 bits.
uint32_t Prof_Fnv1a(const void* bytes, size_t length, uint32_t hash = 0x811C9DC5u);

// The frame capture: a world view's fields, and the step at each frame end.
void Prof_FrameCapView(const refdef_t* view);
void Prof_FrameCapStep();
// Forgets a capture still running (renderer shutdown): the next renderer starts none.
void Prof_FrameCapForget();

// Texture clarity: a local-contrast boost and a light sharpen on luminance, run on a texture's
// texels before gamma. Alpha-weighted so that transparent texels neither count nor change.
#pragma once

#include <cstdint>
#include <string>

struct clarity_settings_t {
    float strength = 0;   // gl_tex_clarity
    float radius = 2;     // gl_tex_clarity_radius, in 1/32 of the shorter side
    float sharpen = 0.5f; // gl_tex_sharpen
    float limit = 0.06f;  // gl_tex_clarity_limit
};

// The four cvars with their ranges and the words of their refusal.
struct clarity_cvar_t {
    const char* name;
    const char* default_value;
    float low, high;
    const char* allowed;
};
constexpr int kClarityCvarCount = 4;
extern const clarity_cvar_t kClarityCvars[kClarityCvarCount];

// Parses a cvar's text as a number (trailing blanks allowed) inside the cvar's range. On
// refusal fills *message with the console line and returns false; *value stays the kept one.
bool Clarity_CheckValue(int which, const char* text, float* value, std::string* message);

// Three passes of a wrapping box blur of radius R, each along every row then every column.
// line holds max(width, height) floats.
void GL_BoxBlur3(float* values, int width, int height, int radius, float* line);

// Blur radius in texels for a texture.
int Clarity_BlurRadius(int width, int height, float radius);

// Applies the filter in place; returns 1 when it changed the texels, 0 when it did nothing
// (no strength, no limit, an empty picture, or no memory).
int GL_ApplyClarity(uint8_t* rgba, int width, int height, const clarity_settings_t& settings);

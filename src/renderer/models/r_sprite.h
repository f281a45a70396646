// Sprite models (.sp2): a flat, view-facing picture per frame. The file is copied whole into
// the model's 64 KB block with its header and frame records in the machine's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SP2_VERSION = 2;
constexpr int SP2_MAX_FRAMES = 64;
constexpr int SP2_HEADER_SIZE = 12;
constexpr int SP2_FRAME_SIZE = 80;
constexpr size_t SP2_BLOCK_SIZE = 0x10000;

struct sp2frame_t {
    int32_t width, height;
    int32_t origin_x, origin_y;
    char name[64];             // as stored: not always terminated
};

struct sp2header_t {
    int32_t ident;
    int32_t version;
    int32_t num_frames;
    sp2frame_t frames[1];      // num_frames of them
};

// Converts a sprite file into `out` (at least `length` bytes). False with the drop error's
// text in `error` for a file the model cannot be drawn from.
bool Sp2_Convert(const char* name, const uint8_t* file, size_t length, void* out, char* error, size_t error_size);
// The frame's image path, always terminated.
void Sp2_FrameName(const sp2frame_t& frame, char out[64]);

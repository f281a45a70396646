// Writes movies in the engine's .cin format: the header, a count table that keeps every byte
// codable in every context, Huffman-coded frames with optional palettes and the raw sound
// each frame carries; and the sample game's intro movie.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/cin_codec.h"
#include "tools/lib/pak_writer.h"

struct tool_cin_t {
    int width = 64, height = 48;
    int rate = 22050, sample_width = 2, channels = 1;
    std::vector<std::vector<uint8_t>> frames;     // width x height palette indexes each
    std::vector<std::vector<uint8_t>> palettes;   // per frame: 768 bytes, or empty for no change
    std::vector<uint8_t> sound;                   // raw PCM for the whole movie (silence past its end)
    bool end_command = true;                      // close with a command 2 (else the file just ends)
};

// Codes one frame: the int32 byte count, then the bits of each byte's code, lowest bit first.
std::vector<uint8_t> Tool_CinEncodeFrame(const cin_huffman_t& tables, const std::vector<uint8_t>& pixels);
std::vector<uint8_t> Tool_EncodeCin(const tool_cin_t& movie);

// video/intro.cin: two seconds of moving colour bands with a tone.
std::vector<pak_file_t> Tool_SampleVideoFiles();

// The movie file's frame coding: per-context Huffman trees built from the 256 x 256 count
// table of the header, and the bit-stream decoder. The engine's movie player decodes with it
// and the content tools encode with the same trees.
#pragma once

#include <cstdint>

constexpr int CIN_HEADER_BYTES = 5 * 4;
constexpr int CIN_COUNT_TABLE_BYTES = 256 * 256;
constexpr int CIN_PALETTE_BYTES = 768;
constexpr int CIN_MAX_COMPRESSED = 0x20000;
constexpr int CIN_FRAMES_PER_SECOND = 14;
// Frame record commands.
constexpr int CIN_CMD_FRAME = 0;
constexpr int CIN_CMD_PALETTE = 1;
constexpr int CIN_CMD_END = 2;

// Node numbers 0..255 are leaves (the byte itself), 256..510 inner nodes; a child of -1 is
// missing (a context with fewer than two bytes in use stops building there).
struct cin_huffman_t {
    int32_t nodes[256][256][2];   // [context][node - 256][bit]
    int32_t roots[256];
};

// Builds every context's tree from the count table (256 counts per context, in context order).
void CIN_BuildHuffmanTables(const uint8_t* counts, cin_huffman_t& tables);

// Samples of sound carried by frame n (counting from 0) at the given rate.
inline int CIN_SoundSamples(int frame, int rate)
{
    return static_cast<int>((static_cast<int64_t>(frame) + 1) * rate / CIN_FRAMES_PER_SECOND -
                            static_cast<int64_t>(frame) * rate / CIN_FRAMES_PER_SECOND);
}

struct cin_decode_result_t {
    int declared = 0;   // the output count the frame names
    int written = 0;    // bytes written (never past the capacity)
    int used = 0;       // compressed bytes read, the 4-byte count included
};

// Decodes one compressed frame (an int32 output count, then the bits, lowest first) into out.
// Never reads past size bytes of data nor writes past capacity bytes of out; a broken stream
// ends the frame where it breaks.
cin_decode_result_t CIN_HuffmanDecode(const cin_huffman_t& tables, const uint8_t* data, int size, uint8_t* out,
                                      int capacity);

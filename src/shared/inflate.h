// Streaming decoder of raw DEFLATE data (compressed packets, downloads, ZIP entries): input in
// any pieces, output through a callback from a 32 KB window (stored blocks straight from the
// input). Free of engine services, so the launcher links it too.
#pragma once

#include <cstdint>

enum inflate_result_t : int {
    INFLATE_NEED_MORE = 0,      // every byte offered was used; give more input
    INFLATE_DONE = 1,           // the final block has ended
    INFLATE_CUT_SHORT = -1,     // final input ended inside the stream
    INFLATE_BAD_BLOCK = -2,     // block type 3
    INFLATE_BAD_STORED = -3,    // stored length does not match its complement
    INFLATE_BAD_TABLE = -4,     // invalid code description of a dynamic block
    INFLATE_BAD_CODE = -5,      // invalid literal/length or distance code
    INFLATE_TOO_FAR = -6,       // distance beyond the output produced so far
    INFLATE_REFUSED = -7,       // the output callback refused bytes
};

constexpr int INFLATE_WINDOW = 32768;
constexpr int INFLATE_LIT_ROOT = 10;   // bits resolved by the first level of each table
constexpr int INFLATE_DIST_ROOT = 8;
constexpr int INFLATE_LIT_ENTRIES = (1 << INFLATE_LIT_ROOT) + 2048;   // room for every second level
constexpr int INFLATE_DIST_ENTRIES = (1 << INFLATE_DIST_ROOT) + 512;
constexpr int INFLATE_WINDOW_SLACK = 16;   // match copies may write a few bytes past the end

// Returns non-zero to accept the bytes; 0 refuses them and ends the run with INFLATE_REFUSED.
using inflate_output_fn = int (*)(void* user, const unsigned char* bytes, int length);

// Decoder state. Zero-fill it (or Inflate_Reset it) before the first call; it holds no
// pointers, so it may live anywhere and be copied.
struct inflate_state_t {
    uint64_t bit_buffer;         // input bits not yet used, least significant first
    int32_t bit_count;
    int32_t mode;                // 0 block header, 1 stored block, 2 Huffman block, 3 finished
    int32_t last_block;
    int32_t stored_remaining;
    int32_t fixed_tables;        // the current block uses the fixed codes
    int32_t error;               // the negative result that finished the stream, else 0
    int64_t total_out;           // bytes produced since the state was cleared
    int32_t window_pos;          // next write position in the window
    int32_t delivered;           // window position up to which the callback has the bytes
    uint32_t lit_table[INFLATE_LIT_ENTRIES];
    uint32_t dist_table[INFLATE_DIST_ENTRIES];
    unsigned char window[INFLATE_WINDOW + INFLATE_WINDOW_SLACK];
};

// Makes a fresh state by clearing its control part; the window and tables need no clearing.
void Inflate_Reset(inflate_state_t* state);

// Decodes as much as the input allows. *consumed (when not null) receives the input bytes
// used; the rest must be offered again, followed by more, in the next call. final_input says
// nothing more will follow. After a negative result every later call returns it again.
inflate_result_t Inflate_Run(inflate_state_t* state, const unsigned char* input, int length, int* consumed,
                             bool final_input, inflate_output_fn output, void* user);

// A bounded memory buffer for Inflate_ToBuffer: appends while the bytes fit, refuses after.
// Within a call the decoder reads back what this sink has just appended, so the buffer's
// bytes must stay as written until Inflate_Run returns.
struct inflate_buffer_t {
    unsigned char* data;
    int capacity;
    int used;
};
int Inflate_ToBuffer(void* user, const unsigned char* bytes, int length);

const char* Inflate_ResultText(int code);

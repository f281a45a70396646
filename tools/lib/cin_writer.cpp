/*
 * Encodes a movie into one byte string and synthesises a sample clip to feed it. The encoder first
 * counts which byte follows which over the whole movie, writes the scaled counts into the file and
 * builds its Huffman tables from those same bytes, so a reader can rebuild the same codes. Each
 * frame then goes out as a command, an optional palette, the coded pixels behind their size, and
 * its share of the sound. A pixel's context is the pixel before it, and counting and coding must
 * agree on that.
 */
#include "tools/lib/cin_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {
void PutInt(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Each context's counts: every byte at least 1 (so any byte can follow any other), the rest
// scaled from how often it follows the context in the movie.
std::vector<uint8_t> CountTable(const tool_cin_t& movie)
{
    std::vector<uint32_t> seen(256 * 256, 0);
    for (const std::vector<uint8_t>& frame : movie.frames) {
        // Each frame starts in context 0, as it does in Tool_CinEncodeFrame; carrying the last
        // byte over would count pairs the coder does not use.
        int previous = 0;
        for (uint8_t b : frame) {
            seen[static_cast<size_t>(previous) * 256 + b]++;
            previous = b;
        }
    }
    std::vector<uint8_t> counts(CIN_COUNT_TABLE_BYTES);
    for (int context = 0; context < 256; context++) {
        uint32_t most = *std::max_element(seen.begin() + context * 256, seen.begin() + context * 256 + 256);
        for (int i = 0; i < 256; i++) {
            uint32_t n = seen[static_cast<size_t>(context) * 256 + i];
            // Maps 0..most onto 1..255, rounding down: with most = 1000, a count of 10 gives 1 +
            // 2540 / 1000 = 3. The 64-bit product cannot overflow, and a context that never occurs
            // gets a row of ones.
            counts[static_cast<size_t>(context) * 256 + i] =
                static_cast<uint8_t>(most ? 1 + static_cast<uint64_t>(n) * 254 / most : 1);
        }
    }
    return counts;
}
}  // namespace

std::vector<uint8_t> Tool_CinEncodeFrame(const cin_huffman_t& tables, const std::vector<uint8_t>& pixels)
{
    // Each leaf's path from its context's root, found by walking up from the leaf.
    struct link_t {
        int16_t parent = -1;
        uint8_t bit = 0;
    };
    std::vector<uint8_t> out;
    PutInt(out, static_cast<int32_t>(pixels.size()));
    uint32_t bits = 0;
    int filled = 0;
    auto put_bit = [&](int bit) {
        bits |= static_cast<uint32_t>(bit) << filled;
        if (++filled == 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            filled = 0;
        }
    };
    // Numbers below 256 are leaves, which stand for the bytes, and inner nodes follow from 256. A
    // binary tree with 256 leaves has 255 inner nodes, so 512 entries are enough.
    std::vector<link_t> links(512);
    int built_for = -1;
    int context = 0;
    std::vector<int> path;
    for (uint8_t b : pixels) {
        // The links hold one context's tree and are rebuilt when the context changes, so a run of
        // equal pixels reuses them.
        if (built_for != context) {
            std::fill(links.begin(), links.end(), link_t{});
            for (int n = 256; n <= tables.roots[context]; n++)
                for (int bit = 0; bit < 2; bit++) {
                    int child = tables.nodes[context][n - 256][bit];
                    if (child >= 0) links[static_cast<size_t>(child)] = {static_cast<int16_t>(n), static_cast<uint8_t>(bit)};
                }
            built_for = context;
        }
        path.clear();
        // The walk goes from leaf to root, so the bits come out last first and are sent in
        // reverse. It needs a leaf for the byte in this context, which is why the count table has
        // a minimum of 1.
        for (int node = b; node != tables.roots[context]; node = links[static_cast<size_t>(node)].parent)
            path.push_back(links[static_cast<size_t>(node)].bit);
        for (auto it = path.rbegin(); it != path.rend(); ++it) put_bit(*it);
        context = b;
    }
    // The decoder writes the last byte at the next bit it takes: make sure there is one.
    if (filled == 0) put_bit(0);
    while (filled) put_bit(0);
    return out;
}

std::vector<uint8_t> Tool_EncodeCin(const tool_cin_t& movie)
{
    std::vector<uint8_t> out;
    for (int v : {movie.width, movie.height, movie.rate, movie.sample_width, movie.channels}) PutInt(out, v);
    std::vector<uint8_t> counts = CountTable(movie);
    out.insert(out.end(), counts.begin(), counts.end());
    auto tables = std::make_unique<cin_huffman_t>();
    CIN_BuildHuffmanTables(counts.data(), *tables);
    size_t sound_at = 0;
    const int frame_bytes = movie.sample_width * movie.channels;
    for (size_t n = 0; n < movie.frames.size(); n++) {
        // A palette of any other size is treated as no change, and the frame goes out with the
        // plain command.
        const bool palette = n < movie.palettes.size() && movie.palettes[n].size() == CIN_PALETTE_BYTES;
        PutInt(out, palette ? CIN_CMD_PALETTE : CIN_CMD_FRAME);
        if (palette) out.insert(out.end(), movie.palettes[n].begin(), movie.palettes[n].end());
        std::vector<uint8_t> coded = Tool_CinEncodeFrame(*tables, movie.frames[n]);
        PutInt(out, static_cast<int32_t>(coded.size()));
        out.insert(out.end(), coded.begin(), coded.end());
        size_t bytes = static_cast<size_t>(CIN_SoundSamples(static_cast<int>(n), movie.rate)) * static_cast<size_t>(frame_bytes);
        // sound_at carries on from frame to frame. Past the end of the sound the fill is the
        // middle of the sample range: 0x80 for unsigned 8-bit samples, 0 for wider ones.
        for (size_t i = 0; i < bytes; i++, sound_at++)
            out.push_back(sound_at < movie.sound.size() ? movie.sound[sound_at] : (movie.sample_width == 1 ? 0x80 : 0));
    }
    if (movie.end_command) PutInt(out, CIN_CMD_END);
    return out;
}

std::vector<pak_file_t> Tool_SampleVideoFiles()
{
    tool_cin_t movie;
    movie.width = 64;
    movie.height = 48;
    movie.rate = 22050;
    movie.sample_width = 2;
    movie.channels = 1;
    std::vector<uint8_t> palette(CIN_PALETTE_BYTES);
    for (int i = 0; i < 256; i++) {
        palette[static_cast<size_t>(i) * 3] = static_cast<uint8_t>(i);
        palette[static_cast<size_t>(i) * 3 + 1] = static_cast<uint8_t>(255 - i);
        palette[static_cast<size_t>(i) * 3 + 2] = static_cast<uint8_t>((i * 4) & 255);
    }
    const int frames = 2 * CIN_FRAMES_PER_SECOND;
    for (int n = 0; n < frames; n++) {
        std::vector<uint8_t> pixels(static_cast<size_t>(movie.width * movie.height));
        // Each 8-pixel band steps the index by 32 and y / 6 adds 0 to 7 within it; the byte cast
        // wraps after 8 bands. At n = 0, x = 20, y = 30 the index is 2 * 32 + 5 = 69. The bands
        // move left 2 pixels a frame.
        for (int y = 0; y < movie.height; y++)
            for (int x = 0; x < movie.width; x++)
                pixels[static_cast<size_t>(y * movie.width + x)] = static_cast<uint8_t>(((x + n * 2) / 8) * 32 + y / 6);
        movie.frames.push_back(std::move(pixels));
    }
    // Frame 0 gets the one palette; later frames have no entry and are written as plain frames.
    movie.palettes.push_back(palette);
    const int samples = 2 * movie.rate;
    for (int i = 0; i < samples; i++) {
        auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 330 * i / movie.rate));
        movie.sound.push_back(static_cast<uint8_t>(v & 0xFF));
        movie.sound.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    std::vector<uint8_t> bytes = Tool_EncodeCin(movie);
    return {{"video/intro.cin", std::string(bytes.begin(), bytes.end())}};
}

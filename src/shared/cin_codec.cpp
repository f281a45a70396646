#include "shared/cin_codec.h"

#include <cstring>

namespace {
constexpr int kLastNode = 511;
constexpr int kNoCount = 99999999;

// The unused node below n with the smallest non-zero count (the lowest number on a tie),
// marked used; -1 when none is left.
int TakeSmallest(int n, int* counts, uint8_t* used)
{
    int best = kNoCount, pick = -1;
    for (int i = 0; i < n; i++) {
        if (used[i] || counts[i] == 0) continue;
        if (counts[i] < best) {
            best = counts[i];
            pick = i;
        }
    }
    if (pick >= 0) used[pick] = 1;
    return pick;
}
}  // namespace

void CIN_BuildHuffmanTables(const uint8_t* counts, cin_huffman_t& tables)
{
    std::memset(&tables, 0, sizeof tables);
    int node_counts[512];
    uint8_t used[512];
    for (int context = 0; context < 256; context++) {
        std::memset(node_counts, 0, sizeof node_counts);
        std::memset(used, 0, sizeof used);
        for (int i = 0; i < 256; i++) node_counts[i] = counts[context * 256 + i];
        int n = 256;
        while (n < kLastNode) {
            int32_t* pair = tables.nodes[context][n - 256];
            pair[0] = TakeSmallest(n, node_counts, used);
            if (pair[0] < 0) {
                pair[1] = -1;
                break;
            }
            pair[1] = TakeSmallest(n, node_counts, used);
            if (pair[1] < 0) break;
            node_counts[n] = node_counts[pair[0]] + node_counts[pair[1]];
            n++;
        }
        tables.roots[context] = n - 1;
    }
}

cin_decode_result_t CIN_HuffmanDecode(const cin_huffman_t& tables, const uint8_t* data, int size, uint8_t* out,
                                      int capacity)
{
    cin_decode_result_t r;
    if (!data || size < 4) {
        r.used = size > 0 ? size : 0;
        return r;
    }
    r.declared = static_cast<int>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    r.used = 4;
    const int want = r.declared < capacity ? r.declared : capacity;
    if (want <= 0) return r;

    int context = 0;
    int node = tables.roots[0];
    // A leaf is written before the next bit is taken, so the last one needs no further byte.
    auto emit = [&]() {
        out[r.written++] = static_cast<uint8_t>(node);
        context = node;
        node = tables.roots[context];
        return r.written < want;
    };
    while (r.used < size) {
        int bits = data[r.used++];
        for (int b = 0; b < 8; b++, bits >>= 1) {
            if (node < 256 && !emit()) return r;
            // A context root that is itself a leaf, or a missing child, ends a broken stream.
            if (node < 256 || node >= kLastNode) return r;
            node = tables.nodes[context][node - 256][bits & 1];
            if (node < 0) return r;
        }
    }
    if (node < 256) emit();
    return r;
}

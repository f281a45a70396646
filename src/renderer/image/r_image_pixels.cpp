// Pixel work of texture upload: resampling, mip levels, palette expansion, colour tables,
// upload sizes and imagelist's counting.
#include "r_image.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

char Image_KindLetter(int kind)
{
    switch (kind) {
    case IK_SKIN: return 'M';
    case IK_SPRITE: return 'S';
    case IK_WALL: return 'W';
    case IK_PIC: return 'P';
    default: return ' ';
    }
}

int64_t Image_ListTexels(int kind, int upload_width, int upload_height)
{
    int64_t texels = int64_t{upload_width} * upload_height;
    if (kind == IK_WALL)
        return static_cast<int64_t>(static_cast<double>(texels) * 4 * 1.3);
    return texels;
}

void GL_ResampleImage(const uint8_t* in, int in_width, int in_height, uint8_t* out, int out_width, int out_height)
{
    assert(out_width > 0 && out_width <= kResampleMaxWidth && out_height > 0);
    int col1[kResampleMaxWidth], col2[kResampleMaxWidth];
    uint32_t step = static_cast<uint32_t>(static_cast<uint64_t>(in_width) * 65536 / static_cast<uint64_t>(out_width));
    uint32_t quarter = step >> 2;
    for (int i = 0; i < out_width; i++) {
        uint64_t base = uint64_t{static_cast<uint32_t>(i)} * step;
        col1[i] = static_cast<int>((base + quarter) >> 16) * 4;
        col2[i] = static_cast<int>((base + 3 * uint64_t{quarter}) >> 16) * 4;
    }
    const size_t in_row = static_cast<size_t>(in_width) * 4;
    for (int j = 0; j < out_height; j++) {
        const uint8_t* row1 = in + in_row * static_cast<size_t>((j + 0.25) * in_height / out_height);
        const uint8_t* row2 = in + in_row * static_cast<size_t>((j + 0.75) * in_height / out_height);
        uint8_t* o = out + static_cast<size_t>(j) * static_cast<size_t>(out_width) * 4;
        for (int i = 0; i < out_width; i++, o += 4) {
            const uint8_t* a = row1 + col1[i];
            const uint8_t* b = row1 + col2[i];
            const uint8_t* c = row2 + col1[i];
            const uint8_t* d = row2 + col2[i];
            for (int k = 0; k < 4; k++)
                o[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}

namespace {

int forced_path = -1;   // a texel_path_t a test forced, or -1 for the processor's choice

bool ProcessorHas(texel_path_t path)
{
#if defined(__x86_64__) && defined(__GNUC__)
    switch (path) {
    case TEXEL_SCALAR:
    case TEXEL_SSE2: return true;
    case TEXEL_AVX2: return __builtin_cpu_supports("avx2");
    case TEXEL_VBMI: return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    case TEXEL_AVX512BW: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return path == TEXEL_SCALAR;
#endif
}

texel_path_t BestPath()
{
    static const texel_path_t best = ProcessorHas(TEXEL_VBMI)       ? TEXEL_VBMI
                                     : ProcessorHas(TEXEL_AVX512BW) ? TEXEL_AVX512BW
                                     : ProcessorHas(TEXEL_AVX2)     ? TEXEL_AVX2
                                     : ProcessorHas(TEXEL_SSE2) ? TEXEL_SSE2
                                                                : TEXEL_SCALAR;
    return best;
}

texel_path_t Path() { return forced_path >= 0 ? static_cast<texel_path_t>(forced_path) : BestPath(); }

// One row of 2 x 2 box means, four channels in a word: the top six bits of each byte are summed
// apart from the low two, so no channel carries into the next and the mean is exact (as it is
// on every path: each gives the same bytes).
constexpr uint32_t kHigh = 0x3F3F3F3Fu, kLow = 0x03030303u;

void BoxRowScalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int x, int count)
{
    for (; x < count; x++) {
        uint32_t t[4];
        std::memcpy(t, a + static_cast<size_t>(x) * 8, 8);
        std::memcpy(t + 2, b + static_cast<size_t>(x) * 8, 8);
        const uint32_t high = ((t[0] >> 2) & kHigh) + ((t[1] >> 2) & kHigh) + ((t[2] >> 2) & kHigh) + ((t[3] >> 2) & kHigh);
        const uint32_t low = (t[0] & kLow) + (t[1] & kLow) + (t[2] & kLow) + (t[3] & kLow);
        const uint32_t mean = high + ((low >> 2) & kLow);
        std::memcpy(out + static_cast<size_t>(x) * 4, &mean, 4);
    }
}

#ifdef __SSE2__
// Four means at a time: even and odd texels of both rows gathered into four registers.
int BoxRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count)
{
    const __m128i high_mask = _mm_set1_epi32(static_cast<int>(kHigh)), low_mask = _mm_set1_epi32(static_cast<int>(kLow));
    auto split = [](const uint8_t* p, __m128i* even, __m128i* odd) {
        const __m128 first = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128 second = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        *even = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        *odd = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        __m128i t[4];
        split(a + static_cast<size_t>(x) * 8, &t[0], &t[1]);
        split(b + static_cast<size_t>(x) * 8, &t[2], &t[3]);
        __m128i high = _mm_setzero_si128(), low = _mm_setzero_si128();
        for (const __m128i& v : t) {
            high = _mm_add_epi32(high, _mm_and_si128(_mm_srli_epi32(v, 2), high_mask));
            low = _mm_add_epi32(low, _mm_and_si128(v, low_mask));
        }
        const __m128i mean = _mm_add_epi32(high, _mm_and_si128(_mm_srli_epi32(low, 2), low_mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4), mean);
    }
    return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The wide paths bring each channel of a texel pair side by side (a byte shuffle per 16 bytes),
// sum the pair into a word with one multiply-add by ones, add the other row's words and shift:
// the sums are at most 1020, so the words hold them exactly.
// Per 16 bytes: 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15.
constexpr int kPairOrder[4] = {0x05010400, 0x07030602, 0x0D090C08, 0x0F0B0E0A};

__attribute__((target("avx2"))) inline __m256i PairSumsAvx2(const uint8_t* a, const uint8_t* b, __m256i order)
{
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i top = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), order);
    const __m256i bottom = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), order);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(top, ones), _mm256_maddubs_epi16(bottom, ones)), 2);
}

// Eight means at a time.
__attribute__((target("avx2"))) int BoxRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count)
{
    const __m256i order = _mm256_setr_epi32(kPairOrder[0], kPairOrder[1], kPairOrder[2], kPairOrder[3], kPairOrder[0],
                                            kPairOrder[1], kPairOrder[2], kPairOrder[3]);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const uint8_t* pa = a + static_cast<size_t>(x) * 8;
        const uint8_t* pb = b + static_cast<size_t>(x) * 8;
        // Per half: two means of the first 32 bytes, then two of the next; the halves reordered.
        const __m256i both = _mm256_packus_epi16(PairSumsAvx2(pa, pb, order), PairSumsAvx2(pa + 32, pb + 32, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(x) * 4),
                            _mm256_permute4x64_epi64(both, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return x;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i PairSumsAvx512(const uint8_t* a, const uint8_t* b, __m512i order)
{
    const __m512i ones = _mm512_set1_epi8(1);
    const __m512i top = _mm512_shuffle_epi8(_mm512_loadu_si512(a), order);
    const __m512i bottom = _mm512_shuffle_epi8(_mm512_loadu_si512(b), order);
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(top, ones), _mm512_maddubs_epi16(bottom, ones)), 2);
}

// Sixteen means at a time.
__attribute__((target("avx512f,avx512bw"))) int BoxRowAvx512(const uint8_t* a, const uint8_t* b, uint8_t* out, int count)
{
    const __m512i order = _mm512_set4_epi32(kPairOrder[3], kPairOrder[2], kPairOrder[1], kPairOrder[0]);
    const __m512i quads = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const uint8_t* pa = a + static_cast<size_t>(x) * 8;
        const uint8_t* pb = b + static_cast<size_t>(x) * 8;
        // Per quarter: two means of the first 64 bytes, then two of the next; quarters reordered.
        const __m512i both = _mm512_packus_epi16(PairSumsAvx512(pa, pb, order), PairSumsAvx512(pa + 64, pb + 64, order));
        _mm512_storeu_si512(out + static_cast<size_t>(x) * 4, _mm512_maskz_permutexvar_epi64(0xFF, quads, both));
    }
    return x;
}
#endif

void BoxRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int count)
{
    int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    switch (Path()) {
    case TEXEL_VBMI:
    case TEXEL_AVX512BW: x = BoxRowAvx512(a, b, out, count); break;
    case TEXEL_AVX2: x = BoxRowAvx2(a, b, out, count); break;
    case TEXEL_SSE2: x = BoxRowSse2(a, b, out, count); break;
    case TEXEL_SCALAR: break;
    }
#elif defined(__SSE2__)
    if (Path() != TEXEL_SCALAR)
        x = BoxRowSse2(a, b, out, count);
#endif
    BoxRowScalar(a, b, out, x, count);
}

}  // namespace

void GL_MipLevel(uint8_t* data, int width, int height, bool npot)
{
    const int ow = std::max(1, width / 2), oh = std::max(1, height / 2);
    auto at = [&](int x, int y) { return data + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4; };
    if (npot && ((width & (width - 1)) || (height & (height - 1)))) {
        // Rows are written in order over rows already read, so one buffer serves.
        for (int y = 0; y < oh; y++) {
            int y0 = std::min(2 * y, height - 1), y1 = std::min(y0 + 1, height - 1);
            for (int x = 0; x < ow; x++) {
                int x0 = std::min(2 * x, width - 1), x1 = std::min(x0 + 1, width - 1);
                uint8_t px[4];
                for (int k = 0; k < 4; k++)
                    px[k] = static_cast<uint8_t>((at(x0, y0)[k] + at(x1, y0)[k] + at(x0, y1)[k] + at(x1, y1)[k]) >> 2);
                std::memcpy(data + (static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)) * 4, px, 4);
            }
        }
        return;
    }
    if (height == 1)
        return;  // no row pairs: the single row goes on as it is
    uint8_t* out = data;
    if (width == 1) {
        // One texel wide: the pairs are consecutive texels.
        for (int r = 0; r < oh; r++, out += 4)
            for (int k = 0; k < 4; k++)
                out[k] = static_cast<uint8_t>((2 * at(0, 2 * r)[k] + 2 * at(0, 2 * r + 1)[k]) >> 2);
        return;
    }
    for (int r = 0; r < oh; r++, out += static_cast<size_t>(ow) * 4)
        BoxRow(at(0, 2 * r), at(0, 2 * r + 1), out, ow);
}

int GL_MipLevelCount(int width, int height)
{
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        levels++;
    }
    return levels;
}

void GL_ExpandPaletted(const uint8_t* indices, int width, int height, const uint8_t* palette_rgba, uint8_t* out)
{
    constexpr uint8_t kTransparent = 255;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; i++) {
        uint8_t* o = out + i * 4;
        uint8_t index = indices[i];
        if (index != kTransparent) {
            std::memcpy(o, palette_rgba + index * 4, 4);
            continue;
        }
        // Transparent texels borrow a neighbour's colour so that filtering does not bleed the key.
        int source;
        if (i >= static_cast<size_t>(width) && indices[i - static_cast<size_t>(width)] != kTransparent)
            source = indices[i - static_cast<size_t>(width)];
        else if (i + static_cast<size_t>(width) < n && indices[i + static_cast<size_t>(width)] != kTransparent)
            source = indices[i + static_cast<size_t>(width)];
        else if (i > 0 && indices[i - 1] != kTransparent)
            source = indices[i - 1];
        else if (i + 1 < n && indices[i + 1] != kTransparent)
            source = indices[i + 1];
        else
            source = 0;
        std::memcpy(o, palette_rgba + source * 4, 3);
        o[3] = palette_rgba[kTransparent * 4 + 3];
    }
}

void GL_BuildGammaTable(float gamma, uint8_t table[256])
{
    for (int i = 0; i < 256; i++) {
        if (gamma == 1.0f) {
            table[i] = static_cast<uint8_t>(i);
            continue;
        }
        float v = static_cast<float>(std::pow((i + 0.5) / 255.5, static_cast<double>(gamma)) * 255 + 0.5);
        table[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
}

void GL_BuildIntensityTable(float intensity, uint8_t table[256])
{
    for (int i = 0; i < 256; i++) {
        float v = static_cast<float>(i) * intensity;
        table[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
}

namespace {

// R, G and B of each texel through the table, alpha kept; src may be dst. Returns the AND of
// every alpha in the top byte. A texel at a time as one word: little-endian R, G, B, A.
uint32_t MapTexelsScalar(const uint8_t* src, uint8_t* dst, size_t texels, const uint8_t* table)
{
    uint32_t alpha = 0xFF000000u;
    for (size_t i = 0; i < texels; i++) {
        uint32_t w;
        std::memcpy(&w, src + i * 4, 4);
        alpha &= w;
        w = table[w & 0xFF] | (uint32_t{table[(w >> 8) & 0xFF]} << 8) | (uint32_t{table[(w >> 16) & 0xFF]} << 16) |
            (w & 0xFF000000u);
        std::memcpy(dst + i * 4, &w, 4);
    }
    return alpha;
}

// What a table allows beyond a plain lookup, found once per upload: a whole-number factor
// (i * factor saturated at 255), else how many rows of sixteen entries come before a tail that
// repeats the last entry, as 2^row_bits.
struct table_shape_t {
    int scale = 0;
    int row_bits = 4;
};

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen texels at a time where the processor permutes bytes across a whole register: each
// half of the table answers in one instruction, the index's top bit picks the half.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t MapTexelsWide(const uint8_t* src, uint8_t* dst,
                                                                               size_t texels, const uint8_t* table)
{
    const __m512i low0 = _mm512_loadu_si512(table), low1 = _mm512_loadu_si512(table + 64);
    const __m512i high0 = _mm512_loadu_si512(table + 128), high1 = _mm512_loadu_si512(table + 192);
    const __mmask64 alpha_bytes = 0x8888888888888888ull;
    __m512i all = _mm512_set1_epi8(-1);
    size_t i = 0;
    for (; i + 16 <= texels; i += 16) {
        const __m512i v = _mm512_loadu_si512(src + i * 4);
        const __m512i low = _mm512_permutex2var_epi8(low0, v, low1);
        const __m512i high = _mm512_permutex2var_epi8(high0, v, high1);
        __m512i mapped = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
        mapped = _mm512_mask_blend_epi8(alpha_bytes, mapped, v);
        all = _mm512_and_si512(all, v);
        _mm512_storeu_si512(dst + i * 4, mapped);
    }
    alignas(64) uint32_t words[16];
    _mm512_store_si512(words, all);
    uint32_t alpha = MapTexelsScalar(src + i * 4, dst + i * 4, texels - i, table);
    for (uint32_t w : words)
        alpha &= w;
    return alpha & 0xFF000000u;
}

// The texels after the last whole register go the scalar way; the AND of every alpha joins
// the lanes' with theirs.
__attribute__((target("avx2"))) uint32_t FinishAvx2(__m256i all, const uint8_t* src, uint8_t* dst, size_t rest,
                                                    const uint8_t* table)
{
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    uint32_t alpha = MapTexelsScalar(src, dst, rest, table);
    for (uint32_t w : lanes)
        alpha &= w;
    return alpha & 0xFF000000u;
}

// Eight texels at a time with AVX2's in-lane byte shuffles: every row of sixteen entries that
// the table needs answers each byte by its low nibble, and the bits above the nibble pick the
// answer in a tree of blends (bit 4 between row pairs, then bit 5, ...). A table whose entries
// from row 2^B on all equal the last (intensity saturates: from 128 on at the default 2) keeps
// only 2^B rows, and a byte past them takes the last entry.
// The answer of rows[0, 2^Bits): picks[b] holds index bit 4 + b in each byte's top bit, which
// is the bit a blend reads.
template <int Bits>
__attribute__((target("avx2"), always_inline)) inline __m256i RowAnswer(const __m256i* rows, __m256i low,
                                                                        const __m256i* picks)
{
    if constexpr (Bits == 0)
        return _mm256_shuffle_epi8(rows[0], low);
    else
        return _mm256_blendv_epi8(RowAnswer<Bits - 1>(rows, low, picks),
                                  RowAnswer<Bits - 1>(rows + (1 << (Bits - 1)), low, picks), picks[Bits - 1]);
}

template <int B>
__attribute__((target("avx2"))) uint32_t MapTexelsTree(const uint8_t* src, uint8_t* dst, size_t texels,
                                                       const uint8_t* table)
{
    constexpr int kRows = 1 << B;
    __m256i rows[kRows];
    for (int k = 0; k < kRows; k++)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
    const __m256i nibble = _mm256_set1_epi8(0x0F), last = _mm256_set1_epi8(static_cast<char>(table[255]));
    const __m256i highest_row_entry = _mm256_set1_epi8(static_cast<char>(kRows * 16 - 1));
    const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i all = _mm256_set1_epi8(-1);
    size_t i = 0;
    for (; i + 8 <= texels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
        // Doubling a byte moves its bits up one (adds run on every vector port, where shifts
        // and shuffles share two).
        const __m256i twice = _mm256_add_epi8(v, v), four = _mm256_add_epi8(twice, twice);
        const __m256i picks[4] = {_mm256_add_epi8(four, four), four, twice, v};
        __m256i mapped = RowAnswer<B>(rows, _mm256_and_si256(v, nibble), picks);
        if constexpr (B < 4) {
            const __m256i in_rows = _mm256_cmpeq_epi8(_mm256_min_epu8(v, highest_row_entry), v);
            mapped = _mm256_blendv_epi8(last, mapped, in_rows);
        }
        mapped = _mm256_blendv_epi8(mapped, v, alpha_mask);
        all = _mm256_and_si256(all, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), mapped);
    }
    return FinishAvx2(all, src + i * 4, dst + i * 4, texels - i, table);
}

// Thirty-two texels at a time with AVX-512 BW, which permutes 16-bit words across two
// registers by an index's low six bits: the table folded into 128 words (entries k and k + 128)
// in four registers, looked up by a channel byte in each word with two permutes; the byte's bit
// 6 picks the answer, its bit 7 which of the answer's bytes. The table is folded twice, with
// entry k low or high in the word, so that each answer lands in the byte its channel comes from.
__attribute__((target("avx512f,avx512bw"))) inline __m512i LookUpWords(const __m512i* words, __m512i index, bool high_byte)
{
    const __m512i low = _mm512_permutex2var_epi16(words[0], index, words[1]);
    const __m512i high = _mm512_permutex2var_epi16(words[2], index, words[3]);
    const __m512i pair = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(index, _mm512_set1_epi16(64)), low, high);
    const __mmask32 upper = _mm512_test_epi16_mask(index, _mm512_set1_epi16(128));
    return high_byte ? _mm512_mask_slli_epi16(pair, upper, pair, 8) : _mm512_mask_srli_epi16(pair, upper, pair, 8);
}

__attribute__((target("avx512f,avx512bw"))) uint32_t MapTexelsWords(const uint8_t* src, uint8_t* dst, size_t texels,
                                                                    const uint8_t* table)
{
    __m512i low_words[4], high_words[4];   // the answer in the low byte, in the high byte
    for (int k = 0; k < 4; k++) {
        alignas(64) uint16_t low[32], high[32];
        for (int j = 0; j < 32; j++) {
            const uint8_t first = table[32 * k + j], second = table[32 * k + j + 128];
            low[j] = static_cast<uint16_t>(first | second << 8);
            high[j] = static_cast<uint16_t>(second | first << 8);
        }
        low_words[k] = _mm512_load_si512(low);
        high_words[k] = _mm512_load_si512(high);
    }
    const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
    const __mmask64 alpha_bytes = 0x8888888888888888ull;
    __m512i all = _mm512_set1_epi8(-1);
    size_t i = 0;
    for (; i + 32 <= texels; i += 32) {
        const __m512i v0 = _mm512_loadu_si512(src + i * 4), v1 = _mm512_loadu_si512(src + i * 4 + 64);
        // R and B as the low bytes of the words (G and A above them go unused).
        const __m512i even0 = LookUpWords(low_words, v0, false), even1 = LookUpWords(low_words, v1, false);
        // Both registers' G in one: the first's in the low words, the second's in the high ones.
        // (The dword shifts go through an all-lanes mask: GCC 12 misreads the unmasked forms.)
        const __m512i g =
            _mm512_mask_blend_epi16(0xAAAAAAAAu, _mm512_maskz_srli_epi32(0xFFFF, v0, 8), _mm512_maskz_slli_epi32(0xFFFF, v1, 8));
        const __m512i green = LookUpWords(high_words, g, true);
        // 0xCA: low_bytes ? the even answers : the green ones; alpha kept from the source.
        const __m512i mapped0 = _mm512_ternarylogic_epi32(low_bytes, even0, green, 0xCA);
        const __m512i mapped1 = _mm512_ternarylogic_epi32(low_bytes, even1, _mm512_maskz_srli_epi32(0xFFFF, green, 16), 0xCA);
        all = _mm512_ternarylogic_epi32(all, v0, v1, 0x80);
        _mm512_storeu_si512(dst + i * 4, _mm512_mask_blend_epi8(alpha_bytes, mapped0, v0));
        _mm512_storeu_si512(dst + i * 4 + 64, _mm512_mask_blend_epi8(alpha_bytes, mapped1, v1));
    }
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, all);
    uint32_t alpha = MapTexelsScalar(src + i * 4, dst + i * 4, texels - i, table);
    for (uint32_t w : lanes)
        alpha &= w;
    return alpha & 0xFF000000u;
}

// A table that multiplies by a whole number and saturates, as intensity makes it without a
// gamma table (the default settings), goes eight texels at a time through saturating adds: a
// sum of the doublings the factor's bits name, which saturates exactly as the product does.
__attribute__((target("avx2"))) uint32_t ScaleTexelsAvx2(const uint8_t* src, uint8_t* dst, size_t texels,
                                                         const uint8_t* table, int scale)
{
    const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i all = _mm256_set1_epi8(-1);
    size_t i = 0;
    for (; i + 8 <= texels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
        __m256i doubled = v, sum = _mm256_setzero_si256();
        for (int bits = scale; bits; bits >>= 1) {
            if (bits & 1)
                sum = _mm256_adds_epu8(sum, doubled);
            doubled = _mm256_adds_epu8(doubled, doubled);
        }
        all = _mm256_and_si256(all, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), _mm256_blendv_epi8(sum, v, alpha_mask));
    }
    return FinishAvx2(all, src + i * 4, dst + i * 4, texels - i, table);
}

uint32_t MapTexels(const uint8_t* src, uint8_t* dst, size_t texels, const uint8_t* table, table_shape_t shape)
{
    switch (Path()) {
    case TEXEL_VBMI: return MapTexelsWide(src, dst, texels, table);
    case TEXEL_AVX512BW: return MapTexelsWords(src, dst, texels, table);
    case TEXEL_AVX2:
        if (shape.scale)
            return ScaleTexelsAvx2(src, dst, texels, table, shape.scale);
        switch (shape.row_bits) {
        case 0: return MapTexelsTree<0>(src, dst, texels, table);
        case 1: return MapTexelsTree<1>(src, dst, texels, table);
        case 2: return MapTexelsTree<2>(src, dst, texels, table);
        case 3: return MapTexelsTree<3>(src, dst, texels, table);
        default: return MapTexelsTree<4>(src, dst, texels, table);
        }
    default: return MapTexelsScalar(src, dst, texels, table);
    }
}
#else
uint32_t MapTexels(const uint8_t* src, uint8_t* dst, size_t texels, const uint8_t* table, table_shape_t)
{
    return MapTexelsScalar(src, dst, texels, table);
}
#endif

table_shape_t TableShape(const uint8_t* table)
{
    table_shape_t shape;
    const int factor = table[1];
    bool whole = factor >= 2;
    for (int i = 0; whole && i < 256; i++)
        whole = table[i] == std::min(255, i * factor);
    if (whole) {
        shape.scale = factor;
        return shape;
    }
    int tail = 255;   // the first entry of the run that repeats the last
    while (tail > 0 && table[tail - 1] == table[255])
        tail--;
    while (shape.row_bits > 0 && tail <= 16 << (shape.row_bits - 1))
        shape.row_bits--;
    return shape;
}

}  // namespace

bool GL_TexelPathAvailable(texel_path_t path) { return ProcessorHas(path); }

void GL_ForceTexelPath(int path) { forced_path = path >= 0 && ProcessorHas(static_cast<texel_path_t>(path)) ? path : -1; }

void GL_MapColourTables(uint8_t* rgba, size_t texels, const uint8_t* first, const uint8_t* second)
{
    uint8_t table[256];
    for (int i = 0; i < 256; i++) {
        uint8_t v = static_cast<uint8_t>(i);
        if (first)
            v = first[v];
        if (second)
            v = second[v];
        table[i] = v;
    }
    MapTexels(rgba, rgba, texels, table, TableShape(table));
}

uint8_t GL_CopyMapped(const uint8_t* src, uint8_t* dst, size_t texels, const uint8_t* table)
{
    return static_cast<uint8_t>(MapTexels(src, dst, texels, table, TableShape(table)) >> 24);
}

uint8_t GL_CopyWithNextLevel(const uint8_t* src, uint8_t* dst, int width, int height, const uint8_t* table, uint8_t* next)
{
    assert(width >= 2 && height >= 2 && (table == nullptr) == (dst == nullptr));
    const size_t row = static_cast<size_t>(width) * 4;
    const int next_width = width / 2;
    uint32_t alpha = 0xFF000000u;
    const table_shape_t shape = table ? TableShape(table) : table_shape_t{};
    auto take = [&](int y) -> const uint8_t* {
        const uint8_t* in = src + row * static_cast<size_t>(y);
        if (table) {
            uint8_t* out = dst + row * static_cast<size_t>(y);
            alpha &= MapTexels(in, out, static_cast<size_t>(width), table, shape);
            return out;
        }
        for (size_t i = 0; i < row; i += 4) {
            uint32_t w;
            std::memcpy(&w, in + i, 4);
            alpha &= w;
        }
        return in;
    };
    // Row pairs while both rows are fresh in the cache; an odd last row has no pair.
    for (int y = 0; y + 1 < height; y += 2) {
        const uint8_t* a = take(y);
        const uint8_t* b = take(y + 1);
        BoxRow(a, b, next + static_cast<size_t>(y / 2) * static_cast<size_t>(next_width) * 4, next_width);
    }
    if (height & 1)
        take(height - 1);
    return static_cast<uint8_t>(alpha >> 24);
}

void GL_ComputeUploadSize(const upload_rules_t& rules, int width, int height, bool mipmap, int* out_width, int* out_height)
{
    auto pow2 = [&](int side) {
        int p = 1;
        while (p < side && p < (1 << 30))
            p <<= 1;
        if (rules.round_down && mipmap && p > side)
            p >>= 1;
        return p;
    };
    int w = width, h = height;
    if (!rules.npot_allowed) {
        w = pow2(w);
        h = pow2(h);
    }
    if (mipmap) {
        int shift = std::clamp(rules.picmip, 0, 30);
        w >>= shift;
        h >>= shift;
    }
    w = std::min(w, rules.size_limit);
    h = std::min(h, rules.size_limit);
    if (mipmap && !rules.decoded_or_replacement && !rules.props_limit) {
        int m = std::max(1, rules.maxtexsize);
        if (w > m) {
            h = static_cast<int>(int64_t{m} * h / w);
            w = m;
        }
        if (h > m) {
            w = static_cast<int>(int64_t{w} * m / h);
            h = m;
        }
    }
    *out_width = std::max(1, w);
    *out_height = std::max(1, h);
}

// DEFLATE decoder: block headers, stored blocks, fixed and dynamic Huffman blocks decoded
// through two-level lookup tables and a 64-bit bit buffer, output through the 32 KB window.
#include "shared/inflate.h"

#include <cstddef>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define INFLATE_X86 1
#endif

namespace {

constexpr int kMaxBits = 15;          // longest Huffman code
constexpr int kClRoot = 7;            // code-length codes are at most 7 bits: one level
constexpr int kClEntries = 1 << kClRoot;

// A table entry: code length in bits 0-4, kind in 5-7, extra-bit count (or second-level
// index bits) in 8-11, value (literal, length or distance or its base, symbol or second-level
// offset) in 16-31.
enum : uint32_t { K_LIT = 0, K_LEN = 1, K_END = 2, K_SUB = 3, K_BAD = 4, K_DIST = 5, K_SYM = 6 };

constexpr uint32_t MakeEntry(uint32_t kind, uint32_t extra, uint32_t value)
{
    return kind << 5 | extra << 8 | value << 16;
}
inline uint32_t ELen(uint32_t e) { return e & 31; }
inline uint32_t EKind(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t EExtra(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t EValue(uint32_t e) { return e >> 16; }

// No code matches: a bit-serial decoder gives up only after reading 15 bits, so an invalid
// entry asks for that many before it is reported.
constexpr uint32_t kInvalid = MakeEntry(K_BAD, 0, 0) | kMaxBits;

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block lists the code lengths of the code-length code.
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t LitInfo(int sym)
{
    if (sym < 256)
        return MakeEntry(K_LIT, 0, static_cast<uint32_t>(sym));
    if (sym == 256)
        return MakeEntry(K_END, 0, 0);
    if (sym <= 285)
        return MakeEntry(K_LEN, kLenExtra[sym - 257], kLenBase[sym - 257]);
    return MakeEntry(K_BAD, 0, 0);   // 286 and 287 have fixed codes but no meaning
}

uint32_t DistInfo(int sym)
{
    return sym < 30 ? MakeEntry(K_DIST, kDistExtra[sym], kDistBase[sym]) : MakeEntry(K_BAD, 0, 0);
}

uint32_t ClInfo(int sym) { return MakeEntry(K_SYM, 0, static_cast<uint32_t>(sym)); }

uint32_t Reverse(uint32_t code, int len)
{
    uint32_t r = 0;
    for (int i = 0; i < len; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// Builds a canonical Huffman table in two levels: root bits index the first level; longer
// codes continue in a second-level table per root prefix. Fails for an over-subscribed set
// and for an incomplete one, except a single code where that is allowed. A set without codes
// counts as complete and matches nothing.
bool BuildTable(const uint8_t* lengths, int n, uint32_t (*info)(int), int root, uint32_t* table, int capacity,
                bool allow_single)
{
    int count[kMaxBits + 1] = {};
    for (int s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int coded = 0, left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = (left << 1) - count[len];
        if (left < 0)
            return false;
        coded += count[len];
    }
    if (coded > 0 && left > 0 && !(allow_single && coded == 1))
        return false;

    int primary = 1 << root;
    for (int i = 0; i < primary; ++i)
        table[i] = kInvalid;
    if (coded == 0)
        return true;

    uint32_t next_code[kMaxBits + 2] = {};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
        next_code[len] = code;
    }
    // Longest code under each root prefix, which sizes its second-level table.
    uint8_t prefix_max[1 << INFLATE_LIT_ROOT] = {};
    uint32_t codes[288];
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (!len)
            continue;
        codes[s] = next_code[len]++;
        if (len > root) {
            uint32_t prefix = codes[s] >> (len - root);
            if (prefix_max[prefix] < len)
                prefix_max[prefix] = static_cast<uint8_t>(len);
        }
    }
    int used = primary;
    uint32_t sub_offset[1 << INFLATE_LIT_ROOT];
    for (int p = 0; p < primary; ++p) {
        if (!prefix_max[p])
            continue;
        int sub_bits = prefix_max[p] - root;
        int size = 1 << sub_bits;
        if (used + size > capacity)
            return false;
        for (int i = 0; i < size; ++i)
            table[used + i] = kInvalid;
        sub_offset[p] = static_cast<uint32_t>(used);
        table[Reverse(static_cast<uint32_t>(p), root)] = MakeEntry(K_SUB, static_cast<uint32_t>(sub_bits), static_cast<uint32_t>(used));
        used += size;
    }
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (!len)
            continue;
        uint32_t entry = info(s) | static_cast<uint32_t>(len);
        uint32_t extra = EExtra(entry);
        if (len <= root && (EKind(entry) == K_LEN || EKind(entry) == K_DIST) && extra > 0 &&
            len + static_cast<int>(extra) <= root) {
            // The extra bits fit in the first level with the code: each entry resolves the
            // value they give, and takes the bits of both.
            uint32_t resolved = MakeEntry(EKind(entry), 0, 0) | (static_cast<uint32_t>(len) + extra);
            for (uint32_t i = Reverse(codes[s], len); i < static_cast<uint32_t>(primary); i += 1u << len)
                table[i] = resolved | (EValue(entry) + ((i >> len) & ((1u << extra) - 1))) << 16;
            continue;
        }
        if (len <= root) {
            for (uint32_t i = Reverse(codes[s], len); i < static_cast<uint32_t>(primary); i += 1u << len)
                table[i] = entry;
            continue;
        }
        uint32_t prefix = codes[s] >> (len - root);
        int rest = len - root;
        int sub_size = 1 << (prefix_max[prefix] - root);
        uint32_t* sub = table + sub_offset[prefix];
        for (uint32_t i = Reverse(codes[s] & ((1u << rest) - 1), rest); i < static_cast<uint32_t>(sub_size); i += 1u << rest)
            sub[i] = entry;
    }
    return true;
}

struct fixed_tables_t {
    uint32_t lit[INFLATE_LIT_ENTRIES];
    uint32_t dist[INFLATE_DIST_ENTRIES];
    fixed_tables_t()
    {
        uint8_t lengths[288];
        for (int s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        BuildTable(lengths, 288, LitInfo, INFLATE_LIT_ROOT, lit, INFLATE_LIT_ENTRIES, false);
        uint8_t dl[32];
        std::memset(dl, 5, sizeof dl);
        BuildTable(dl, 32, DistInfo, INFLATE_DIST_ROOT, dist, INFLATE_DIST_ENTRIES, false);
    }
};

const fixed_tables_t& FixedTables()
{
    static const fixed_tables_t tables;
    return tables;
}

inline uint64_t ReadLE64(const unsigned char* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
#endif
}

// Output beyond what the caches keep. From here on, the buffer sink's copies go around the
// caches (the decoder reads back the window, not the buffer), and a stored piece bound for it
// is read once for both the buffer and the window. Nearer the start, the output is still in
// the caches, where two plain copies cost less than the one-pass loop's unaligned window
// stores.
constexpr int64_t kStreamingOutput = int64_t{1} << 20;
// Stored pieces shorter than this keep the plain copy past kStreamingOutput: lines sent around
// the caches amid the one-pass copies, which the caches keep, cost more than they save.
constexpr int kStreamingPiece = 4096;

// Copies into memory that will not be read again soon: whole 64-byte lines go around the
// caches, so a long output neither reads each line before writing it nor pushes the input and
// the window out of the caches. The ragged ends go the usual way.
void CopyStreaming(unsigned char* d, const unsigned char* s, size_t n)
{
#if defined(__SSE2__)
    size_t head = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63;
    if (n < head + 256) {
        std::memcpy(d, s, n);
        return;
    }
    std::memcpy(d, s, head);
    size_t i = head;
    for (; i + 64 <= n; i += 64) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), v0);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), v1);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), v2);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), v3);
    }
    _mm_sfence();   // the lines are ordered before anything the caller stores next
    std::memcpy(d + i, s + i, n - i);
#else
    std::memcpy(d, s, n);
#endif
}

#if INFLATE_X86
// Stores aligned to the destination, four loads ahead of them: for pieces of stored input at
// any offset this beats the library copy, whose stores straddle lines when the source and
// destination are not aligned alike. The ragged ends are one unaligned 32-byte copy each,
// over bytes the aligned stores also write, so that no end takes a variable-length copy.
// At least 32 bytes, in places that do not overlap.
__attribute__((target("avx2"))) void CopyAlignedAvx2(unsigned char* d, const unsigned char* s, size_t n)
{
    __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + n - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
    for (; i + 128 <= n; i += 128) {
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
        __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), v0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 32), v1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 64), v2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 96), v3);
    }
    for (; i + 32 <= n; i += 32)
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32), tail);
}

// Read once at start-up: the copies test a plain flag. Until then (a call from another
// start-up routine) it reads false, and the library copies.
const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// A copy within the caches' reach; short ones stay with the library.
inline void CopyAligned(unsigned char* d, const unsigned char* s, size_t n)
{
#if INFLATE_X86
    if (kAvx2 && n >= 256) {
        CopyAlignedAvx2(d, s, n);
        return;
    }
#endif
    std::memcpy(d, s, n);
}

// The buffer sink's append with the copy it is given: refuses what does not fit.
inline int AppendToBuffer(void* user, const unsigned char* bytes, int length,
                          void (*copy)(unsigned char*, const unsigned char*, size_t))
{
    auto* buf = static_cast<inflate_buffer_t*>(user);
    if (length < 0 || length > buf->capacity - buf->used)
        return 0;
    copy(buf->data + buf->used, bytes, static_cast<size_t>(length));
    buf->used += length;
    return 1;
}

// Inflate_ToBuffer for output past kStreamingOutput: the bytes go around the caches.
__attribute__((noinline)) int ToBufferAround(void* user, const unsigned char* bytes, int length)
{
    return AppendToBuffer(user, bytes, length, CopyStreaming);
}

// Where the sink holds the bytes it has just taken, when it is the decoder's own buffer sink
// (else null). Those bytes stay put for the rest of the call, and the window copies them from
// there rather than from the input: reading what was just written is served from the pending
// stores, while the input lies at an unrelated distance from them and its reads wait behind
// the output's stores whenever the addresses look alike.
inline const unsigned char* Delivered(inflate_output_fn output, void* user, int length)
{
    if (output != Inflate_ToBuffer)
        return nullptr;
    const auto* buf = static_cast<const inflate_buffer_t*>(user);
    return buf->data + buf->used - length;
}

// One call's worth of decoding: the state's fields in locals, the input cursor, the output.
struct decoder_t {
    inflate_state_t* st;
    const unsigned char* in;
    int pos;
    int end;
    uint64_t bb;
    int bc;
    int wpos;
    int64_t total;
    inflate_output_fn output;
    void* user;
    const uint32_t* lit;
    const uint32_t* dist;
    // Stored bytes go from the input straight to the callback; the window catches up only
    // with their last 32 KB, once something reads it (a Huffman block, the next call).
    struct run_t {
        const unsigned char* bytes;
        int length;
    };
    static constexpr int kRuns = 8;
    run_t runs[kRuns];   // left uncleared: run_count says how many hold anything
    int run_count = 0;
    int64_t run_bytes = 0;

    // Byte-wise refill; the bits above bc must be clear.
    bool Need(int n)
    {
        while (bc < n) {
            if (pos >= end)
                return false;
            bb |= static_cast<uint64_t>(in[pos++]) << bc;
            bc += 8;
        }
        return true;
    }
    uint32_t Bits(int n) const { return static_cast<uint32_t>(bb & ((uint64_t{1} << n) - 1)); }
    void Drop(int n)
    {
        bb >>= n;
        bc -= n;
    }
    void Clean() { bb &= bc >= 64 ? ~uint64_t{0} : (uint64_t{1} << bc) - 1; }

    bool Deliver(int upto)
    {
        int from = st->delivered;
        st->delivered = upto;
        return upto == from || Sink()(user, st->window + from, upto - from) != 0;
    }
    // The callback, or past the caches' reach the buffer sink's copy that goes around them.
    inflate_output_fn Sink() const
    {
        return output == Inflate_ToBuffer && total >= kStreamingOutput ? ToBufferAround : output;
    }
    // The window is full: hand over its undelivered end and start again at 0.
    bool Wrap()
    {
        bool ok = Deliver(INFLATE_WINDOW);
        wpos = 0;
        st->delivered = 0;
        return ok;
    }
    bool Put(unsigned char c)
    {
        st->window[wpos++] = c;
        ++total;
        return wpos < INFLATE_WINDOW || Wrap();
    }
    // Hands over stored bytes from the input without passing them through the window; the
    // window later takes them from where the sink put them, when it says so.
    bool PutStored(const unsigned char* bytes, int length)
    {
        if (!Deliver(wpos))
            return false;
        // Short pieces among the one-pass copies of StoredPiece stay in the caches with them.
        inflate_output_fn sink = length >= kStreamingPiece ? Sink() : output;
        if (!sink(user, bytes, length))
            return false;
        // Bytes sent around the caches are read again from the input, which is still in them.
        const unsigned char* kept = sink == output ? Delivered(output, user, length) : nullptr;
        AddRun(kept ? kept : bytes, length);
        total += length;
        return true;
    }
    void AddRun(const unsigned char* bytes, int length)
    {
        if (run_count > 0 && runs[run_count - 1].bytes + runs[run_count - 1].length == bytes) {
            runs[run_count - 1].length += length;
            run_bytes += length;
            return;
        }
        if (run_count == kRuns) {
            // Runs wholly older than the window's reach are only counted.
            int old = 0;
            while (old < run_count && run_bytes + length - runs[old].length >= INFLATE_WINDOW) {
                Skip(runs[old].length);
                run_bytes -= runs[old].length;
                ++old;
            }
            run_count -= old;
            std::memmove(runs, runs + old, sizeof(run_t) * static_cast<size_t>(run_count));
            if (run_count == kRuns)
                SyncWindow(true);
        }
        runs[run_count++] = {bytes, length};
        run_bytes += length;
    }
    void Skip(int64_t length)
    {
        wpos = static_cast<int>((wpos + length) % INFLATE_WINDOW);
        st->delivered = wpos;
    }
    // Brings the window up to date with the stored bytes handed over directly; a finished
    // stream needs only the position.
    void SyncWindow(bool copy)
    {
        if (run_count == 0)
            return;
        if (!copy) {
            Skip(run_bytes);
            run_count = 0;
            run_bytes = 0;
            return;
        }
        int64_t skip = run_bytes > INFLATE_WINDOW ? run_bytes - INFLATE_WINDOW : 0;
        Skip(skip);
        for (int r = 0; r < run_count; ++r) {
            const unsigned char* p = runs[r].bytes;
            int64_t n = runs[r].length;
            if (skip >= n) {
                skip -= n;
                continue;
            }
            p += skip;
            n -= skip;
            skip = 0;
            while (n > 0) {
                int chunk = n < INFLATE_WINDOW - wpos ? static_cast<int>(n) : INFLATE_WINDOW - wpos;
                std::memcpy(st->window + wpos, p, static_cast<size_t>(chunk));
                p += chunk;
                n -= chunk;
                wpos = (wpos + chunk) % INFLATE_WINDOW;
            }
        }
        st->delivered = wpos;
        run_count = 0;
        run_bytes = 0;
    }

    // Copies a back-reference through the window, wrapping as often as needed.
    bool Copy(int distance, int length)
    {
        unsigned char* w = st->window;
        while (length > 0) {
            int src = wpos - distance;
            if (src < 0)
                src += INFLATE_WINDOW;
            int chunk = length;
            if (chunk > INFLATE_WINDOW - wpos)
                chunk = INFLATE_WINDOW - wpos;
            if (chunk > INFLATE_WINDOW - src)
                chunk = INFLATE_WINDOW - src;
            unsigned char* d = w + wpos;
            const unsigned char* s = w + src;
            if (src > wpos || wpos - src >= chunk) {
                std::memmove(d, s, static_cast<size_t>(chunk));
            } else if (distance == 1) {
                std::memset(d, *s, static_cast<size_t>(chunk));
            } else {
                int n = chunk;
                if (distance >= 8) {
                    for (; n >= 8; n -= 8, d += 8, s += 8)
                        std::memcpy(d, s, 8);
                }
                while (n--)
                    *d++ = *s++;
            }
            wpos += chunk;
            total += chunk;
            length -= chunk;
            if (wpos == INFLATE_WINDOW && !Wrap())
                return false;
        }
        return true;
    }

    // Decodes one symbol near the end of the input; false when the input runs out first.
    bool DecodeSlow(const uint32_t* table, int root, uint32_t* out)
    {
        while (bc < kMaxBits && pos < end) {
            bb |= static_cast<uint64_t>(in[pos++]) << bc;
            bc += 8;
        }
        uint32_t e = table[bb & ((1u << root) - 1)];
        if (EKind(e) == K_SUB)
            e = table[EValue(e) + ((bb >> root) & ((1u << EExtra(e)) - 1))];
        if (static_cast<int>(ELen(e)) > bc)
            return false;
        Drop(static_cast<int>(ELen(e)));
        *out = e;
        return true;
    }

    // A stored block's header on a byte boundary, with its lengths at hand, is read in one
    // step (the padding bits after the 3 header bits go with the byte). 1 when read, 0 when
    // the header is not one of those, else the error.
    int QuickStoredHeader()
    {
        if (bc != 0 || end - pos < 5 || (in[pos] & 6) != 0)
            return 0;
        const unsigned char* h = in + pos;
        st->last_block = h[0] & 1;
        uint32_t len = static_cast<uint32_t>(h[1] | h[2] << 8);
        uint32_t nlen = static_cast<uint32_t>(h[3] | h[4] << 8);
        pos += 5;
        if (len != (~nlen & 0xffff))
            return INFLATE_BAD_STORED;
        st->stored_remaining = static_cast<int32_t>(len);
        st->mode = 1;
        return 1;
    }

    int ReadDynamicTables();
    int Stored(bool final_input);
    int Huffman();
    int Run(bool final_input);
};

constexpr int kOutOfInput = 100;   // internal: rewind to the start of the item
constexpr int kNextItem = 101;     // internal: go on with the next item

int decoder_t::ReadDynamicTables()
{
    if (!Need(14))
        return kOutOfInput;
    int nlit = static_cast<int>(Bits(5)) + 257;
    Drop(5);
    int ndist = static_cast<int>(Bits(5)) + 1;
    Drop(5);
    int ncl = static_cast<int>(Bits(4)) + 4;
    Drop(4);
    if (nlit > 286 || ndist > 30)
        return INFLATE_BAD_TABLE;
    uint8_t cl_lengths[19] = {};
    for (int i = 0; i < ncl; ++i) {
        if (!Need(3))
            return kOutOfInput;
        cl_lengths[kClOrder[i]] = static_cast<uint8_t>(Bits(3));
        Drop(3);
    }
    uint32_t cl_table[kClEntries];
    if (!BuildTable(cl_lengths, 19, ClInfo, kClRoot, cl_table, kClEntries, false))
        return INFLATE_BAD_TABLE;
    uint8_t lengths[286 + 30] = {};
    int total_lengths = nlit + ndist;
    for (int n = 0; n < total_lengths;) {
        uint32_t e;
        if (!DecodeSlow(cl_table, kClRoot, &e))
            return kOutOfInput;
        if (EKind(e) != K_SYM)
            return INFLATE_BAD_TABLE;
        int sym = static_cast<int>(EValue(e));
        if (sym < 16) {
            lengths[n++] = static_cast<uint8_t>(sym);
            continue;
        }
        int repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (n == 0)
                return INFLATE_BAD_TABLE;
            if (!Need(2))
                return kOutOfInput;
            value = lengths[n - 1];
            repeat = 3 + static_cast<int>(Bits(2));
            Drop(2);
        } else if (sym == 17) {
            if (!Need(3))
                return kOutOfInput;
            repeat = 3 + static_cast<int>(Bits(3));
            Drop(3);
        } else {
            if (!Need(7))
                return kOutOfInput;
            repeat = 11 + static_cast<int>(Bits(7));
            Drop(7);
        }
        if (n + repeat > total_lengths)
            return INFLATE_BAD_TABLE;
        std::memset(lengths + n, value, static_cast<size_t>(repeat));
        n += repeat;
    }
    if (lengths[256] == 0)
        return INFLATE_BAD_TABLE;
    if (!BuildTable(lengths, nlit, LitInfo, INFLATE_LIT_ROOT, st->lit_table, INFLATE_LIT_ENTRIES, true) ||
        !BuildTable(lengths + nlit, ndist, DistInfo, INFLATE_DIST_ROOT, st->dist_table, INFLATE_DIST_ENTRIES, true))
        return INFLATE_BAD_TABLE;
    return 0;
}

// The Huffman block while 8 input bytes remain: one refill covers a whole item (at most
// 15 + 5 + 15 + 13 bits), so nothing needs checking. The bit buffer, cursors and window
// position live in locals here, back in the decoder only around the calls that need them;
// up to three literals are decoded per refill. 0 when the block ended or the input is near
// its end, else the error.
int decoder_t::Huffman()
{
    constexpr uint32_t kLitMask = (1u << INFLATE_LIT_ROOT) - 1;
    constexpr uint32_t kDistMask = (1u << INFLATE_DIST_ROOT) - 1;
    uint64_t b = bb;
    int c = bc;
    int p = pos;
    int w = wpos;
    int64_t base = total - w;   // bytes before the window's start: total is base + w
    const unsigned char* const src = in;
    const int last = end - 8;
    unsigned char* const win = st->window;
    const uint32_t* const lt = lit;
    const uint32_t* const dt = dist;
    auto save = [&] {
        bb = b;
        bc = c;
        pos = p;
        wpos = w;
        total = base + w;
    };
    auto load = [&] {
        w = wpos;
        base = total - w;
    };
    auto lookup = [&](const uint32_t* table, uint32_t mask, int root) {
        uint32_t e = table[b & mask];
        if (EKind(e) == K_SUB) [[unlikely]]
            e = table[EValue(e) + ((b >> root) & ((1u << EExtra(e)) - 1))];
        return e;
    };
    auto literal = [&](uint32_t e) {
        b >>= ELen(e);
        c -= static_cast<int>(ELen(e));
        win[w++] = static_cast<unsigned char>(EValue(e));
        if (w < INFLATE_WINDOW) [[likely]]
            return true;
        save();
        bool ok = Wrap();
        load();
        return ok;
    };
    auto refill = [&] {
        b |= ReadLE64(src + p) << c;
        p += (63 - c) >> 3;
        c |= 56;
    };
    if (p > last) {
        save();
        return 0;
    }
    refill();
    // The next item's entry, looked up as soon as its bits are in: before the copy of the
    // match ahead of it, which the lookup does not wait for.
    uint32_t e = lookup(lt, kLitMask, INFLATE_LIT_ROOT);
    for (;;) {
        if (EKind(e) == K_LIT) {
            // 56 bits less three literals of at most 15 leave enough for each lookup.
            if (!literal(e))
                return INFLATE_REFUSED;
            e = lookup(lt, kLitMask, INFLATE_LIT_ROOT);
            if (EKind(e) != K_LIT)
                goto refilled;
            if (!literal(e))
                return INFLATE_REFUSED;
            e = lookup(lt, kLitMask, INFLATE_LIT_ROOT);
            if (EKind(e) == K_LIT) {
                if (!literal(e))
                    return INFLATE_REFUSED;
                if (p > last)
                    break;
                refill();
                e = lookup(lt, kLitMask, INFLATE_LIT_ROOT);
                continue;
            }
        refilled:
            // The entry after the literals stands: a refill adds bits only above those it
            // read.
            if (p > last)
                break;
            refill();
        }
        b >>= ELen(e);
        c -= static_cast<int>(ELen(e));
        if (EKind(e) != K_LEN) {
            if (EKind(e) == K_END) {
                st->mode = st->last_block ? 3 : 0;
                break;
            }
            save();
            return INFLATE_BAD_CODE;
        }
        int length = static_cast<int>(EValue(e) + (static_cast<uint32_t>(b) & ((1u << EExtra(e)) - 1)));
        b >>= EExtra(e);
        c -= static_cast<int>(EExtra(e));
        e = lookup(dt, kDistMask, INFLATE_DIST_ROOT);
        b >>= ELen(e);
        c -= static_cast<int>(ELen(e));
        if (EKind(e) != K_DIST) {
            save();
            return INFLATE_BAD_CODE;
        }
        int distance = static_cast<int>(EValue(e) + (static_cast<uint32_t>(b) & ((1u << EExtra(e)) - 1)));
        b >>= EExtra(e);
        c -= static_cast<int>(EExtra(e));
        if (distance > base + w) {
            save();
            return INFLATE_TOO_FAR;
        }
        // The source lies behind in the window, or, once the window has gone round, wholly
        // at its end and at least 8 bytes past the match (a far match in the first part of
        // the window, a sixth of all in binary data): one stretch either way.
        int from = w - distance;
        bool behind = from >= 0;
        if (w + length < INFLATE_WINDOW && (behind || (from + length <= 0 && distance <= INFLATE_WINDOW - 8)))
            [[likely]] {
            // The 8-byte strides overrun the match's end by up to 7 bytes; once the window has
            // gone round, those are the output of a window ago, which a later match may still
            // read, so they are put back (the slack takes them near the window's end, and the
            // strides' reads past a source at the window's end).
            unsigned char* d = win + w;
            const unsigned char* s = win + from + (behind ? 0 : INFLATE_WINDOW);
            w += length;
            bool more = p <= last;
            if (more) {
                refill();
                e = lookup(lt, kLitMask, INFLATE_LIT_ROOT);
            }
            if (distance >= 8) {
                uint64_t after;
                std::memcpy(&after, d + length, 8);
                for (int n = 0; n < length; n += 8)
                    std::memcpy(d + n, s + n, 8);
                std::memcpy(d + length, &after, 8);
            } else {
                for (int n = 0; n < length; ++n)
                    d[n] = s[n];
            }
            if (!more)
                break;
            continue;
        }
        save();
        bool ok = Copy(distance, length);
        load();
        if (!ok)
            return INFLATE_REFUSED;
        if (p > last)
            break;
        refill();
        e = lookup(lt, kLitMask, INFLATE_LIT_ROOT);
    }
    save();
    return 0;
}

// Copies stored blocks, in a row while their headers allow; kNextItem when the decoder goes on
// with the next item. Kept out of the Huffman loop's function, whose registers it would take.
__attribute__((noinline)) int decoder_t::Stored(bool final_input)
{
    for (;;) {
        // Whole bytes already in the bit buffer come first, then the input directly.
        if (st->stored_remaining > 0 && bc >= 8 && run_count > 0)
            SyncWindow(true);
        while (st->stored_remaining > 0 && bc >= 8) {
            unsigned char c = static_cast<unsigned char>(bb);
            Drop(8);
            --st->stored_remaining;
            if (!Put(c))
                return INFLATE_REFUSED;
        }
        if (st->stored_remaining > 0 && pos < end) {
            int chunk = st->stored_remaining < end - pos ? st->stored_remaining : end - pos;
            if (!PutStored(in + pos, chunk))
                return INFLATE_REFUSED;
            pos += chunk;
            st->stored_remaining -= chunk;
        }
        if (st->stored_remaining > 0)
            return final_input ? INFLATE_CUT_SHORT : INFLATE_NEED_MORE;
        st->mode = st->last_block ? 3 : 0;
        int quick = st->mode == 0 ? QuickStoredHeader() : 0;
        if (quick < 0)
            return quick;
        if (quick == 0)
            return kNextItem;
    }
}

int decoder_t::Run(bool final_input)
{
    for (;;) {
        if (st->mode == 3)
            return INFLATE_DONE;
        // Where the current item began, to decode it again when the input runs out inside it.
        Clean();
        uint64_t item_bb = bb;
        int item_bc = bc;
        int item_pos = pos;
        auto out_of_input = [&]() {
            bb = item_bb;
            bc = item_bc;
            pos = item_pos;
            return final_input ? INFLATE_CUT_SHORT : INFLATE_NEED_MORE;
        };

        if (st->mode == 0) {
            int quick = QuickStoredHeader();
            if (quick < 0)
                return quick;
            if (quick > 0)
                continue;
            if (!Need(3))
                return out_of_input();
            st->last_block = static_cast<int32_t>(Bits(1));
            int type = static_cast<int>(Bits(3) >> 1);
            Drop(3);
            if (type == 0) {
                Drop(bc & 7);
                if (!Need(32))
                    return out_of_input();
                uint32_t len = Bits(16);
                uint32_t nlen = static_cast<uint32_t>(bb >> 16) & 0xffff;
                Drop(32);
                if (len != (~nlen & 0xffff))
                    return INFLATE_BAD_STORED;
                st->stored_remaining = static_cast<int32_t>(len);
                st->mode = 1;
            } else if (type == 1) {
                st->fixed_tables = 1;
                lit = FixedTables().lit;
                dist = FixedTables().dist;
                st->mode = 2;
            } else if (type == 2) {
                int r = ReadDynamicTables();
                if (r == kOutOfInput)
                    return out_of_input();
                if (r < 0)
                    return r;
                st->fixed_tables = 0;
                lit = st->lit_table;
                dist = st->dist_table;
                st->mode = 2;
            } else {
                return INFLATE_BAD_BLOCK;
            }
            continue;
        }

        if (st->mode == 1) {
            int r = Stored(final_input);
            if (r != kNextItem)
                return r;
            continue;
        }

        if (run_count > 0)
            SyncWindow(true);
        int fast = Huffman();
        if (fast < 0)
            return fast;
        if (st->mode != 2)
            continue;

        // Near the end of the input: one item at a time, each checked for running out.
        Clean();
        item_bb = bb;
        item_bc = bc;
        item_pos = pos;
        uint32_t e;
        if (!DecodeSlow(lit, INFLATE_LIT_ROOT, &e))
            return out_of_input();
        uint32_t kind = EKind(e);
        if (kind == K_LIT) {
            if (!Put(static_cast<unsigned char>(EValue(e))))
                return INFLATE_REFUSED;
            continue;
        }
        if (kind == K_END) {
            st->mode = st->last_block ? 3 : 0;
            continue;
        }
        if (kind != K_LEN)
            return INFLATE_BAD_CODE;
        if (!Need(static_cast<int>(EExtra(e))))
            return out_of_input();
        int length = static_cast<int>(EValue(e) + Bits(static_cast<int>(EExtra(e))));
        Drop(static_cast<int>(EExtra(e)));
        if (!DecodeSlow(dist, INFLATE_DIST_ROOT, &e))
            return out_of_input();
        if (EKind(e) != K_DIST)
            return INFLATE_BAD_CODE;
        if (!Need(static_cast<int>(EExtra(e))))
            return out_of_input();
        int distance = static_cast<int>(EValue(e) + Bits(static_cast<int>(EExtra(e))));
        Drop(static_cast<int>(EExtra(e)));
        if (distance > total)
            return INFLATE_TOO_FAR;
        if (!Copy(distance, length))
            return INFLATE_REFUSED;
    }
}

// Writes the same bytes to two places in one pass: each chunk is read once and stored twice.
void CopyTwicePlain(unsigned char* a, unsigned char* b, const unsigned char* s, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        unsigned char chunk[16];
        std::memcpy(chunk, s + i, 16);
        std::memcpy(a + i, chunk, 16);
        std::memcpy(b + i, chunk, 16);
    }
    for (; i < n; ++i)
        a[i] = b[i] = s[i];
}

#if INFLATE_X86
// The stores to a are aligned (the output, where a store that straddles lines costs most),
// and four loads go ahead of their stores.
__attribute__((target("avx2"))) void CopyTwiceAvx2(unsigned char* a, unsigned char* b, const unsigned char* s,
                                                   size_t n)
{
    size_t i = (32 - (reinterpret_cast<uintptr_t>(a) & 31)) & 31;
    if (i > n)
        i = n;
    CopyTwicePlain(a, b, s, i);
    for (; i + 128 <= n; i += 128) {
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
        __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + i), v0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + i + 32), v1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + i + 64), v2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + i + 96), v3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i + 32), v1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i + 64), v2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i + 96), v3);
    }
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + i), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), v);
    }
    CopyTwicePlain(a + i, b + i, s + i, n - i);
}
#endif

void CopyTwice(unsigned char* a, unsigned char* b, const unsigned char* s, size_t n)
{
#if INFLATE_X86
    if (kAvx2) {
        CopyTwiceAvx2(a, b, s, n);
        return;
    }
#endif
    CopyTwicePlain(a, b, s, n);
}

// The general decoder, for everything the stored path below does not take.
__attribute__((noinline)) inflate_result_t RunDecoder(inflate_state_t* state, const unsigned char* input, int length,
                                                      int* consumed, bool final_input, inflate_output_fn output,
                                                      void* user)
{
    if (consumed)
        *consumed = 0;
    if (state->mode == 3)
        return static_cast<inflate_result_t>(state->error ? state->error : INFLATE_DONE);
    decoder_t d;
    d.st = state;
    d.in = input;
    d.pos = 0;
    d.end = input && length > 0 ? length : 0;
    d.bb = state->bit_buffer;
    d.bc = state->bit_count;
    d.wpos = state->window_pos;
    d.total = state->total_out;
    d.output = output;
    d.user = user;
    d.lit = state->fixed_tables ? FixedTables().lit : state->lit_table;
    d.dist = state->fixed_tables ? FixedTables().dist : state->dist_table;
    // A state cleared by its owner may hold anything the owner's memory held in these.
    if (d.bc < 0 || d.bc > 64 || d.wpos < 0 || d.wpos >= INFLATE_WINDOW || state->delivered < 0 ||
        state->delivered > d.wpos || state->mode < 0 || state->mode > 3) {
        state->mode = 3;
        state->error = INFLATE_BAD_CODE;
        return INFLATE_BAD_CODE;
    }

    int result = d.Run(final_input);
    // Only a stream that goes on reads its window again.
    d.SyncWindow(result == INFLATE_NEED_MORE);
    d.Clean();
    if (result == INFLATE_DONE) {
        // Whole bytes read ahead past the end of the stream go back to the caller.
        while (d.bc >= 8 && d.pos > 0) {
            d.bc -= 8;
            --d.pos;
        }
        d.Clean();
    }
    state->bit_buffer = d.bb;
    state->bit_count = d.bc;
    state->window_pos = d.wpos;
    state->total_out = d.total;
    if (consumed)
        *consumed = d.pos;
    if (result >= 0 && !d.Deliver(d.wpos))
        result = INFLATE_REFUSED;
    if (result < 0) {
        state->mode = 3;
        state->error = result;
    }
    return static_cast<inflate_result_t>(result);
}

// Hands one stored chunk to the sink and to the window, which keeps the part of it a later
// block can still reach: none in the last block, none while 32 KB or more of this block
// follow. The window position after it, or -1 when the sink refuses it.
inline int StoredChunk(inflate_state_t* st, int wpos, const unsigned char* bytes, int length, int after,
                       int64_t total, inflate_output_fn output, void* user)
{
    int reach = st->last_block || after >= INFLATE_WINDOW ? 0 : INFLATE_WINDOW - after;
    int n = length < reach ? length : reach;   // the chunk's last n bytes stay reachable
    int skip = length - n;
    wpos = (wpos + skip) & (INFLATE_WINDOW - 1);
    int first = n < INFLATE_WINDOW - wpos ? n : INFLATE_WINDOW - wpos;
    unsigned char* const win = st->window;
    if (output == Inflate_ToBuffer) [[likely]] {
        auto* buf = static_cast<inflate_buffer_t*>(user);
        if (length > buf->capacity - buf->used)
            return -1;
        unsigned char* out = buf->data + buf->used;
        buf->used += length;
        if (total < kStreamingOutput) [[likely]] {
            CopyAligned(out, bytes, static_cast<size_t>(length));
            // The window reads the bytes back from where the buffer has them (see Delivered).
            CopyAligned(win + wpos, out + skip, static_cast<size_t>(first));
            if (n > first) [[unlikely]]
                CopyAligned(win, out + skip + first, static_cast<size_t>(n - first));
        } else {
            // Past the caches' reach the bytes are read once for both the buffer and the window.
            if (skip > 0)
                std::memcpy(out, bytes, static_cast<size_t>(skip));
            CopyTwice(out + skip, win + wpos, bytes + skip, static_cast<size_t>(first));
            if (n > first) [[unlikely]]
                CopyTwice(out + skip + first, win, bytes + skip + first, static_cast<size_t>(n - first));
        }
    } else {
        if (!output(user, bytes, length))
            return -1;
        CopyAligned(win + wpos, bytes + skip, static_cast<size_t>(first));
        if (n > first)
            CopyAligned(win, bytes + skip + first, static_cast<size_t>(n - first));
    }
    return (wpos + n) & (INFLATE_WINDOW - 1);
}

// Calls within stored blocks, which is most of them for incompressible data fed in pieces:
// the bytes go straight to the sink and the window, and a stored header at hand in the
// input starts the next block here. Anything else (another kind of block, a header not whole
// in the input, the end of the last input inside a block) goes to the general decoder with
// the rest of the input. The results are the general decoder's for the same call.
inflate_result_t StoredRun(inflate_state_t* st, const unsigned char* input, int length, int* consumed,
                           bool final_input, inflate_output_fn output, void* user)
{
    st->bit_buffer = 0;   // no bits counted: stale ones go, as the general decoder's clean-up does
    int pos = 0;
    int wpos = st->window_pos;
    int64_t total = st->total_out;
    auto leave = [&](inflate_result_t result) {
        st->window_pos = wpos;
        st->delivered = wpos;
        st->total_out = total;
        if (consumed)
            *consumed = pos;
        return result;
    };
    for (;;) {
        if (st->mode == 0) {
            if (length - pos < 5 || (input[pos] & 6) != 0)
                break;
            const unsigned char* h = input + pos;
            uint32_t len = static_cast<uint32_t>(h[1] | h[2] << 8);
            uint32_t nlen = static_cast<uint32_t>(h[3] | h[4] << 8);
            if (len != (~nlen & 0xffff))
                break;
            st->last_block = h[0] & 1;
            st->stored_remaining = static_cast<int32_t>(len);
            st->mode = 1;
            pos += 5;
        }
        int remaining = st->stored_remaining;
        int chunk = remaining < length - pos ? remaining : length - pos;
        if (chunk > 0) {
            int next = StoredChunk(st, wpos, input + pos, chunk, remaining - chunk, total, output, user);
            if (next < 0) {
                st->mode = 3;
                st->error = INFLATE_REFUSED;
                return leave(INFLATE_REFUSED);
            }
            wpos = next;
            pos += chunk;
            total += chunk;
            st->stored_remaining = remaining - chunk;
        }
        if (st->stored_remaining > 0) {
            if (final_input)
                break;   // cut short, as the general decoder reports
            return leave(INFLATE_NEED_MORE);
        }
        st->mode = st->last_block ? 3 : 0;
        if (st->mode == 3)
            return leave(INFLATE_DONE);
        if (pos == length) {
            if (!final_input)
                return leave(INFLATE_NEED_MORE);
            break;
        }
    }
    leave(INFLATE_NEED_MORE);
    int rest = 0;
    inflate_result_t result =
        RunDecoder(st, input + pos, length - pos, consumed ? &rest : nullptr, final_input, output, user);
    if (consumed)
        *consumed = pos + rest;
    return result;
}

}  // namespace

void Inflate_Reset(inflate_state_t* state)
{
    std::memset(state, 0, offsetof(inflate_state_t, lit_table));
}

inflate_result_t Inflate_Run(inflate_state_t* state, const unsigned char* input, int length, int* consumed,
                             bool final_input, inflate_output_fn output, void* user)
{
    // Stored blocks take the short path while one call's output stays within the window's
    // reach, so that copying each chunk's reachable part at once copies nothing twice; longer
    // calls leave it to the general decoder, which copies only the call's last 32 KB.
    int mode = state->mode;
    if (state->bit_count == 0 && input && length > 0 && length <= INFLATE_WINDOW &&
        (mode == 1 ? state->stored_remaining > 0 : mode == 0 && (input[0] & 6) == 0) && state->window_pos >= 0 &&
        state->window_pos < INFLATE_WINDOW && state->delivered == state->window_pos)
        return StoredRun(state, input, length, consumed, final_input, output, user);
    return RunDecoder(state, input, length, consumed, final_input, output, user);
}

int Inflate_ToBuffer(void* user, const unsigned char* bytes, int length)
{
    return AppendToBuffer(user, bytes, length, CopyAligned);
}

const char* Inflate_ResultText(int code)
{
    static constexpr const char* kTexts[] = {
        "output refused (too large or write error)",   // -7
        "distance too far back",                       // -6
        "bad code",                                    // -5
        "bad code table",                              // -4
        "bad stored block length",                     // -3
        "bad block type",                              // -2
        "data cut short",                              // -1
        "needs more data",                             // 0
        "end of stream",                               // 1
    };
    if (code < INFLATE_REFUSED || code > INFLATE_DONE)
        return "unknown error";
    return kTexts[code - INFLATE_REFUSED];
}

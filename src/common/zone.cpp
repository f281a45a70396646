// Zone memory (tagged blocks on one ring, counted for "z_stats"), size buffers, the info
// string table print and the engine's one 15-bit random generator.
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/common.h"

namespace {
// ZoneNew stamps this mark into each header, and Z_Free and Z_FreeByTag check it before they
// unlink a block. A pointer that did not come from this zone ends in a fatal error.
constexpr uint16_t kZoneMagic = 0x1d1d;

// In front of every block. Aligned so that the caller's bytes keep the heap's alignment.
struct alignas(16) zone_header_t {
    zone_header_t* next;
    zone_header_t* prev;
    uint16_t magic;
    int16_t tag;
    int32_t size;   // whole block: header, request and the guard tail
};

// alignas(16) rounds the header up to a multiple of 16, so the bytes after it keep malloc's
// alignment.
constexpr int kZoneHeaderBytes = static_cast<int>(sizeof(zone_header_t));
constexpr int kZoneTailBytes = 32;   // zeroed slack after every request
constexpr int kZoneExtraBytes = kZoneHeaderBytes + kZoneTailBytes;

// Ring head: next is the oldest block, prev the newest.
zone_header_t zone_head = {&zone_head, &zone_head, 0, 0, 0};
int zone_count;
// Sums whole blocks, header and tail included, so it exceeds what callers asked for. It is 64-bit
// because the total may pass what an int holds.
long long zone_bytes;

// Until Com_SeedRand is called, each run draws the same sequence, starting from 1.
uint32_t rand_state = 1;

// The block must be linked in the ring. Both totals are lowered by what ZoneNew added, and the
// magic is wiped before the memory goes back to the heap.
void ZoneUnlinkAndFree(zone_header_t* z)
{
    zone_count--;
    zone_bytes -= z->size;
    z->prev->next = z->next;
    z->next->prev = z->prev;
    z->magic = 0;
    std::free(z);
}

void Z_Stats_f() { Com_PrintMessage("%lld bytes in %i blocks\n", zone_bytes, zone_count); }
}  // namespace

void Z_Startup()
{
    // Empties the ring without freeing anything, so it belongs before the first allocation.
    zone_head.next = zone_head.prev = &zone_head;
    zone_count = 0;
    zone_bytes = 0;
}

void Z_RegisterCommands() { Cmd_AddCommand("z_stats", Z_Stats_f); }

int Z_BlockCount() { return zone_count; }
long long Z_ByteCount() { return zone_bytes; }

namespace {
void* ZoneNew(int size, int tag, bool clear)
{
    // A negative or overflowing request would wrap the block size.
    if (size < 0 || size > INT_MAX - kZoneExtraBytes) Com_RaiseError(ERR_FATAL, "Z_Malloc: bad size %i", size);
    // On a 64-bit build the header takes 32 bytes, so a request for 100 makes a block of 100 + 32
    // + 32 = 164.
    int total = size + kZoneExtraBytes;
    auto* z = static_cast<zone_header_t*>(std::malloc(static_cast<std::size_t>(total)));
    if (!z) Com_RaiseError(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes", total);
    auto* bytes = reinterpret_cast<byte*>(z);
    if (clear) {
        std::memset(bytes, 0, static_cast<std::size_t>(total));
    } else {
        // The caller's bytes stay indeterminate here, but header and tail are still zeroed.
        std::memset(bytes, 0, kZoneHeaderBytes);
        std::memset(bytes + kZoneHeaderBytes + size, 0, kZoneTailBytes);
    }
    zone_count++;
    zone_bytes += total;

    z->magic = kZoneMagic;
    z->tag = static_cast<int16_t>(tag);
    z->size = total;
    // Links the block in as the newest. The old newest is reached through zone_head.prev, so that
    // pointer must be replaced last.
    z->next = &zone_head;
    z->prev = zone_head.prev;
    zone_head.prev->next = z;
    zone_head.prev = z;
    return bytes + kZoneHeaderBytes;
}
}  // namespace

void* Z_Malloc(int size, int tag) { return ZoneNew(size, tag, true); }

void* Z_MallocUncleared(int size, int tag) { return ZoneNew(size, tag, false); }

void* Z_Alloc(int size) { return Z_Malloc(size, TAG_GENERAL); }

void Z_Free(void* block)
{
    if (!block) return;
    auto* z = reinterpret_cast<zone_header_t*>(static_cast<byte*>(block) - kZoneHeaderBytes);
    if (z->magic != kZoneMagic) Com_RaiseError(ERR_FATAL, "Z_Free: bad magic");
    ZoneUnlinkAndFree(z);
}

void Z_FreeByTag(int tag)
{
    // Goes from newest to oldest. The neighbour is fetched first because z may be freed in this
    // pass.
    for (zone_header_t* z = zone_head.prev; z != &zone_head;) {
        zone_header_t* prev = z->prev;
        // Narrowed the same way as in ZoneNew, so a tag wider than 16 bits still matches its
        // blocks.
        if (z->tag == static_cast<int16_t>(tag)) {
            if (z->magic != kZoneMagic) Com_RaiseError(ERR_FATAL, "Z_Free: bad magic");
            ZoneUnlinkAndFree(z);
        }
        z = prev;
    }
}

char* Z_CopyString(const char* text)
{
    // The text must not be null. The limit leaves one byte for the terminator, which the copy
    // includes.
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT_MAX - kZoneExtraBytes - 1))
        Com_RaiseError(ERR_FATAL, "Z_CopyString: text of %zu bytes", length);
    auto* copy = static_cast<char*>(Z_Alloc(static_cast<int>(length) + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// ---------------------------------------------------------------------------------------
// Size buffers

void SZ_Init(szbuf_t* buf, byte* data, int length, int protocol)
{
    *buf = {};
    // The buffer borrows the caller's bytes. Since everything else was just reset, allowoverflow
    // has to be set after this call.
    buf->data = data;
    buf->maxsize = length;
    buf->protocol = protocol;
}

void SZ_Clear(szbuf_t* buf)
{
    buf->cursize = 0;
    buf->overflowed = 0;
}

void* SZ_GetSpace(szbuf_t* buf, int length)
{
    if (length < 0) Com_RaiseError(ERR_FATAL, "SZ_GetSpace: negative length %i", length);
    // Added as long long so the sum cannot wrap. With maxsize 1400, cursize 1390 and length 20,
    // 1410 does not fit: if overflow is allowed, the old contents are dropped and the new 20 bytes
    // start at offset 0.
    if (static_cast<long long>(buf->cursize) + length > buf->maxsize) {
        if (!buf->allowoverflow)
            Com_RaiseError(ERR_FATAL,
                           "SZ_GetSpace: overflow without allowoverflow set\n(Cursize = %i, Requested = %i, Max = %i)",
                           buf->cursize, length, buf->maxsize);
        if (length > buf->maxsize) Com_RaiseError(ERR_FATAL, "SZ_GetSpace: %i is > full buffer size", length);
        Com_PrintMessage("SZ_GetSpace: overflow\n");
        SZ_Clear(buf);
        // Must follow SZ_Clear, which resets this flag.
        buf->overflowed = 1;
    }
    assert(buf->cursize >= 0 && buf->cursize + length <= buf->maxsize);
    void* space = buf->data + buf->cursize;
    buf->cursize += length;
    return space;
}

void SZ_Write(szbuf_t* buf, const void* data, int length)
{
    if (length <= 0) return;
    std::memcpy(SZ_GetSpace(buf, length), data, static_cast<std::size_t>(length));
}

void SZ_Print(szbuf_t* buf, const char* text)
{
    int length = static_cast<int>(std::strlen(text)) + 1;
    // After "ab" cursize is 3. Adding "cd" reserves 2 bytes and copies 3 from offset 2, giving
    // "abcd" with one terminator and cursize 5.
    if (buf->cursize && buf->data[buf->cursize - 1] == 0) {
        // Write over the previous terminator so the texts join.
        byte* space = static_cast<byte*>(SZ_GetSpace(buf, length - 1));
        std::memcpy(space - 1, text, static_cast<std::size_t>(length));
    } else {
        std::memcpy(SZ_GetSpace(buf, length), text, static_cast<std::size_t>(length));
    }
}

// ---------------------------------------------------------------------------------------

void Com_PrintInfoString(const char* info)
{
    constexpr int kKeyColumns = 20;
    char work[MAX_INFO_STRING];
    const char* p = info;
    if (*p == '\\') p++;
    while (*p) {
        int n = 0;
        while (*p && *p != '\\' && n < MAX_INFO_STRING - 1) work[n++] = *p++;
        while (*p && *p != '\\') p++;
        while (n < kKeyColumns) work[n++] = ' ';
        work[n] = 0;
        Com_PrintMessage("%s", work);
        // The text ended after a key with no separator, so there is no value to read.
        if (!*p) {
            Com_PrintMessage("MISSING VALUE\n");
            return;
        }
        p++;
        n = 0;
        while (*p && *p != '\\' && n < MAX_INFO_STRING - 1) work[n++] = *p++;
        while (*p && *p != '\\') p++;
        work[n] = 0;
        if (*p) p++;
        Com_PrintMessage("%s\n", work);
    }
}

void Com_SeedRand(unsigned seed) { rand_state = seed; }

int Com_Rand()
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From state 1 the new
    // state is 2745024, and its bits 16 to 30 give 41.
    rand_state = rand_state * 214013u + 2531011u;
    return static_cast<int>((rand_state >> 16) & 0x7fff);
}

// Maps 0 to 0 and 32767 to about 1, so the upper end can be reached.
float Com_Rand15() { return static_cast<float>(Com_Rand() & 0x7fff) * (1.0f / 32767.0f); }

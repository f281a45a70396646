// The MD2/MDX reader: validates the header whole, mirrors the tables the header names into a
// zeroed working copy of the model's data (so every later read is inside that copy), builds
// the frames, and turns the glcmd strips and fans into indexed triangles over de-duplicated
// render vertices. All offset arithmetic is 64-bit so that hostile counts cannot wrap.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/models/r_alias.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "renderer/models/r_smooth.h"
#include "shared/byteorder.h"
#include "shared/log_levels.h"

namespace {

// Caps one strip or fan at 2^20 vertices, so a group's count fits the 32-bit field of group_t.
constexpr int64_t kGroupMaxVerts = 1048576;
// Caps the vertices of all groups together at 2^24. At three indices per vertex that is 50,331,648
// at the most, so first_index and num_indices stay within 32 bits.
constexpr int64_t kWalkMaxVerts = 16777216;
// The box table has six floats per frame and object. At 1024 frames this allows 2730 objects,
// since 6 x 1024 x 2730 = 16,773,120.
constexpr int64_t kBboxMaxFloats = 16777216;
// 17 words of 4 bytes, the row size of sfx_defines; the two must change together.
constexpr int kSfxDefineSize = 68;
// Three 4-byte words (anchor, define, kind) and then the 128 bytes that fill sfxentry_t's data: 12
// + 128 = 140.
constexpr int kSfxEntrySize = 140;
constexpr int kDewobbleMinFrames = 20;   // shorter models are left with their plain bytes

// The working copy of the model's data: reads outside it give 0.
struct copy_t {
    // Not owned here: RM_Load frees the block through a guard of its own when it returns.
    uint8_t* bytes;
    int64_t size;
    // The test subtracts from size rather than adding to pos, so a huge pos cannot overflow. With
    // size 100 and count 4, pos 96 passes and 97 fails; a count above size makes the right side
    // negative, which fails for any pos.
    bool Inside(int64_t pos, int64_t count) const { return pos >= 0 && count >= 0 && pos <= size - count; }
    int32_t Int(int64_t pos) const { return Inside(pos, 4) ? LE_ReadS32(bytes + pos) : 0; }
    float Float(int64_t pos) const { return Inside(pos, 4) ? LE_ReadFloat(bytes + pos) : 0.0f; }
    int16_t Short(int64_t pos) const
    {
        return Inside(pos, 2) ? LE_ReadS16(bytes + pos) : int16_t{0};
    }
};

// Copies [start, start + count) of the file to the same place of the copy, cut at the copy's
// end; what the file lacks stays 0. Damage goes into the warning bits.
void RM_CopyClamped(copy_t& copy, const uint8_t* file, size_t length, int64_t start, int64_t count, int32_t* warnings)
{
    // An empty table returns before its start is looked at, so an unused offset raises no warning.
    if (count <= 0) return;
    // Can be reached for the skin names and the MD2 texture coordinates; RM_Load refuses a
    // negative offset for the other tables it reads.
    if (start < 0) {
        *warnings |= RMW_NEGATIVE_START;
        return;
    }
    int64_t end = start + count;
    // Example: start 100, count 50, copy size 140 and file length 120. The end is cut to 140, 20
    // bytes are copied, the last 20 stay zero, and both the data-end and file-end bits are set.
    if (end > copy.size) {
        *warnings |= RMW_PAST_DATA_END;
        end = copy.size;
    }
    if (start >= end) return;
    // This can lie before start when the file ends ahead of the table; the test before memcpy then
    // skips the copy.
    const int64_t file_end = std::min<int64_t>(end, static_cast<int64_t>(length));
    if (file_end < end) *warnings |= RMW_PAST_FILE_END;
    if (start < file_end) std::memcpy(copy.bytes + start, file + start, static_cast<size_t>(file_end - start));
}

// Declared apart from the definition because GCC does not accept the attribute after the
// declarator of a function definition. It has the compiler check the arguments against the message
// format.
aliasmodel_t* RM_Reject(rmreject_t* reject, const char* reason, const char* message, ...)
    __attribute__((format(printf, 3, 4)));

// Fills both texts and returns null, so a caller can refuse with a single return statement. It
// frees nothing: blocks already taken through RM_Alloc stay with the context.
aliasmodel_t* RM_Reject(rmreject_t* reject, const char* reason, const char* message, ...)
{
    // The reason goes through "%s", so a percent sign in it is plain text; the message alone is a
    // format.
    std::snprintf(reject->reason, sizeof reject->reason, "%s", reason);
    va_list args;
    va_start(args, message);
    std::vsnprintf(reject->message, sizeof reject->message, message, args);
    va_end(args);
    return nullptr;
}

// Serves as both malloc (null block) and realloc. It asks for at least one byte, because realloc
// with size 0 may return null, which would look like a failure. Added bytes are not initialised,
// and the callers use the result without testing it.
void* HeapGrow(void* block, size_t bytes, const char* tag)
{
    void* grown = std::realloc(block, bytes ? bytes : 1);
    if (!grown) R_OutOfMemory(tag, bytes);
    return grown;
}

// One strip or fan as found by the walk. The count is already positive, the sign of the file's
// header having become `fan`; object stays 0 for MD2.
struct group_t {
    bool fan;
    int32_t object;
    int32_t count;
    int64_t first;             // copy position of its first vertex
};

// A growing list whose destructor releases it, so RM_Load may return at any point after the walk.
struct walk_t {
    group_t* groups = nullptr;
    int64_t num_groups = 0;
    int64_t max_groups = 0;
    ~walk_t() { std::free(groups); }
};

// Lists the glcmd groups up to the end marker, a header outside the copy or an oversized group.
void Ld_WalkGroups(const copy_t& copy, bool mdx, int64_t ofs, int64_t num_glcmds, int num_xyz, walk_t* walk,
                   rmloadstats_t* stats)
{
    // Serves the check after the loop alone. The walk itself is bounded by the copy, so a stream
    // longer than num_glcmds says is still followed to its marker.
    const int64_t stream_end = ofs + 4 * num_glcmds;
    int64_t pos = ofs;
    int64_t total = 0;
    for (;;) {
        if (!copy.Inside(pos, 4)) {
            stats->past_end = 1;
            break;
        }
        // Held in 64 bits so that negating the smallest 32-bit value is defined: it becomes
        // 2147483648 and is then caught as oversized.
        const int64_t header = copy.Int(pos);
        if (header == 0) break;
        // The sign picks the shape and the size gives the vertex count: 5 is a strip of five, -5 a
        // fan of five.
        const int64_t count = header < 0 ? -header : header;
        // Tested before the group is listed, so the groups ahead of it stay usable and the 32-bit
        // counters below cannot overflow.
        if (count > kGroupMaxVerts || total + count > kWalkMaxVerts) {
            stats->oversized = 1;
            stats->unterminated = 1;
            break;
        }
        int32_t object = 0;
        int64_t first = pos + 4;
        // MDX has one more word, the object number, between the group's header and its vertices.
        if (mdx) {
            if (!copy.Inside(first, 4)) stats->past_end = 1;
            object = copy.Int(first);
            first += 4;
            // Starts from the -1 that RM_Load sets, so a model without groups keeps -1 and not
            // object 0.
            stats->max_object = std::max(stats->max_object, object);
        }
        if (walk->num_groups == walk->max_groups) {
            walk->max_groups = walk->max_groups ? walk->max_groups * 2 : 256;
            walk->groups = static_cast<group_t*>(
                HeapGrow(walk->groups, static_cast<size_t>(walk->max_groups) * sizeof(group_t), "Ld_WalkGroups"));
        }
        walk->groups[walk->num_groups++] = {header < 0, object, static_cast<int32_t>(count), first};
        header < 0 ? stats->fans++ : stats->strips++;
        stats->groups++;
        stats->group_vertices += static_cast<int32_t>(count);
        total += count;
        // A group that runs past the copy is still listed; its missing vertices read as zeros,
        // which means vertex 0 at s 0, t 0.
        if (!copy.Inside(first, 12 * count)) stats->past_end = 1;
        for (int64_t j = 0; j < count; j++) {
            // A glcmd vertex takes 12 bytes: s, t and then the vertex index at offset 8.
            const int32_t index = copy.Int(first + 12 * j + 8);
            // Counted here for the statistics; BuildTriangles repeats the test and drops the
            // group.
            if (index < 0 || index >= num_xyz) stats->bad_indices++;
            if (index < 0 || index > 2047) stats->wide_indices++;
        }
        // An MD2 strip of four moves on by 4 + 48 = 52 bytes, an MDX one by 56. A group has at
        // least one vertex, so pos always grows and the loop ends at the copy's end at the latest.
        pos = first + 12 * count;
    }
    // With the marker in place pos stops on it, inside the stream. With 14 glcmds and one MD2
    // strip of four, the stream is 56 bytes long and the marker sits at byte 52; reaching 56 or
    // beyond means it was absent.
    if (pos >= stream_end) stats->unterminated = 1;
}

// Gives the exact bit pattern for hashing and comparing. A NaN then equals itself and is found
// again in the table, while 0.0 and -0.0 count as different.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Builds render vertices, indices and runs from the listed groups. False when the model has
// more render vertices than the limit.
bool BuildTriangles(rmload_t* ctx, aliasmodel_t* m, const copy_t& copy, const walk_t& walk, const char* name,
                    bool report)
{
    const int64_t limit = ctx->extlimits ? ALIAS_RENDER_VERTS_EXTENDED : ALIAS_RENDER_VERTS;
    // The walk's total bounds the scratch buffers below, so Ld_WalkGroups must have filled the
    // statistics first.
    const int64_t group_verts = m->stats.group_vertices;
    // A power of two lets a mask replace the modulo, and at least twice the vertex count keeps the
    // table no more than half full, so a probe always meets a free slot. 100 vertices need 202
    // slots and get 256.
    int64_t slots = 1;
    while (slots < 2 * group_verts + 2) slots <<= 1;
    // The work is done in heap scratch buffers; the model's arrays are allocated at the end, once
    // the exact counts are known.
    auto* table = static_cast<int32_t*>(HeapGrow(nullptr, static_cast<size_t>(slots) * sizeof(int32_t), "RM_Load"));
    // Slots hold render vertex numbers, so -1 can mark a free one.
    std::fill(table, table + slots, -1);
    const int64_t vert_room = std::min(group_verts, limit) + 1;
    auto* verts = static_cast<rendervert_t*>(HeapGrow(nullptr, static_cast<size_t>(vert_room) * sizeof(rendervert_t), "RM_Load"));
    // A group of n vertices gives n - 2 triangles at most.
    auto* indices = static_cast<int32_t*>(HeapGrow(nullptr, static_cast<size_t>(3 * group_verts + 1) * sizeof(int32_t), "RM_Load"));
    // A group opens one run at the most, so the group count is room enough.
    auto* runs = static_cast<rmrun_t*>(HeapGrow(nullptr, static_cast<size_t>(walk.num_groups + 1) * sizeof(rmrun_t), "RM_Load"));
    int64_t max_count = 0;
    for (int64_t g = 0; g < walk.num_groups; g++) max_count = std::max<int64_t>(max_count, walk.groups[g].count);
    // Maps a vertex's place in the current group to its render vertex number; sized for the
    // largest group.
    auto* local = static_cast<int32_t*>(HeapGrow(nullptr, static_cast<size_t>(max_count + 1) * sizeof(int32_t), "RM_Load"));

    int64_t num_verts = 0, num_indices = 0, num_runs = 0;
    bool fits = true;
    for (int64_t g = 0; g < walk.num_groups && fits; g++) {
        const group_t& group = walk.groups[g];
        bool dropped = false;
        for (int32_t j = 0; j < group.count; j++) {
            const int64_t at = group.first + 12 * static_cast<int64_t>(j);
            const float s = copy.Float(at), t = copy.Float(at + 4);
            const int32_t index = copy.Int(at + 8);
            // One bad index drops the whole group, since strip and fan triangles share their
            // neighbours' vertices. Render vertices the group had already added stay in the list,
            // and later groups may share them.
            if (index < 0 || index >= m->num_xyz) {
                m->stats.dropped_groups++;
                if (report)
                    R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "%s: glcmd group %i dropped (vertex index outside 0..%i)\n",
                                name, static_cast<int>(g), m->num_xyz - 1);
                dropped = true;
                break;
            }
            // The hash just picks the starting slot; equality is decided by the full comparison in
            // the probe loop.
            uint32_t h = (Bits(t) * 0xc2b2ae35u) ^ (static_cast<uint32_t>(index) * 0x9e3779b1u) ^ (Bits(s) * 0x85ebca6bu);
            // Folds high bits into the low ones, which are what the mask keeps.
            h ^= h >> 15;
            int64_t slot = h & (slots - 1);
            // Linear probing: stops at a vertex with the same s, t and index, or at a free slot.
            // One model vertex with two different texture coordinates therefore becomes two render
            // vertices.
            while (table[slot] >= 0) {
                const rendervert_t& v = verts[table[slot]];
                if (Bits(v.s) == Bits(s) && Bits(v.t) == Bits(t) && v.xyz == index) break;
                slot = (slot + 1) & (slots - 1);
            }
            if (table[slot] < 0) {
                // Tested for new vertices alone, so a model with exactly `limit` distinct vertices
                // still loads, however often they are reused.
                if (num_verts >= limit) {
                    fits = false;
                    break;
                }
                verts[num_verts] = {s, t, index, static_cast<uint8_t>(index % 10), 0};
                table[slot] = static_cast<int32_t>(num_verts++);
            }
            local[j] = table[slot];
        }
        // Groups below three vertices have no triangle. Leaving before the run is opened avoids
        // runs with no indices.
        if (dropped || !fits || group.count < 3) continue;
        // Neighbouring groups of one object share a run, and the file's order is kept: objects 0,
        // 0, 1, 0 give three runs. MD2 groups all carry object 0 and so give a single run.
        if (num_runs == 0 || runs[num_runs - 1].object != group.object) {
            // The buffer came uninitialised from the heap, so the fields not set below must be
            // cleared here.
            runs[num_runs] = {};
            runs[num_runs].object = group.object;
            runs[num_runs].first_index = static_cast<int32_t>(num_indices);
            num_runs++;
        }
        for (int32_t k = 2; k < group.count; k++) {
            int32_t* tri = indices + num_indices;
            // Fan triangles all share the first vertex: five vertices give (0,1,2), (0,2,3) and
            // (0,3,4).
            if (group.fan) {
                tri[0] = local[0], tri[1] = local[k - 1], tri[2] = local[k];
            } else if (k % 2 == 0) {
                tri[0] = local[k - 2], tri[1] = local[k - 1], tri[2] = local[k];
            } else {
                // A strip's winding flips at every step, so odd steps swap the first two corners
                // to keep all triangles facing the same way: (0,1,2), (2,1,3), (2,3,4).
                tri[0] = local[k - 1], tri[1] = local[k - 2], tri[2] = local[k];
            }
            num_indices += 3;
            runs[num_runs - 1].num_indices += 3;
        }
    }
    // When the limit was passed the model's arrays stay null and RM_Load refuses the file.
    if (fits) {
        m->num_render_verts = static_cast<int32_t>(num_verts);
        m->render_verts = static_cast<rendervert_t*>(RM_Alloc(ctx, static_cast<size_t>(num_verts) * sizeof(rendervert_t)));
        // RM_Alloc gives null for size 0, and memcpy must not be handed a null pointer; the same
        // holds for the two copies below.
        if (num_verts) std::memcpy(m->render_verts, verts, static_cast<size_t>(num_verts) * sizeof(rendervert_t));
        m->num_indices = static_cast<int32_t>(num_indices);
        m->indices = static_cast<int32_t*>(RM_Alloc(ctx, static_cast<size_t>(num_indices) * sizeof(int32_t)));
        if (num_indices) std::memcpy(m->indices, indices, static_cast<size_t>(num_indices) * sizeof(int32_t));
        m->num_runs = static_cast<int32_t>(num_runs);
        m->runs = static_cast<rmrun_t*>(RM_Alloc(ctx, static_cast<size_t>(num_runs) * sizeof(rmrun_t)));
        if (num_runs) std::memcpy(m->runs, runs, static_cast<size_t>(num_runs) * sizeof(rmrun_t));
    }
    // Reached on success and failure alike, so the function must not return before this point.
    std::free(local);
    std::free(runs);
    std::free(indices);
    std::free(verts);
    std::free(table);
    return fits;
}

// The parts of player and character models get their skins from the engine.
bool EngineSkinnedPart(const char* name)
{
    // Plain case-sensitive substring tests: a name holding "actors/" and ending in "head.mdx"
    // matches, while one ending in "gun.mdx" does not.
    if (!std::strstr(name, "actors") && !std::strstr(name, "players")) return false;
    static const char* const parts[] = {"head.mdx", "legs.mdx", "body.mdx", "bald_head.mdx", "ski_head.mdx", "weld_head.mdx"};
    for (const char* p : parts)
        if (std::strstr(name, p)) return true;
    return false;
}

// The MDX effect anchors that name a definition, vertex or triangle of the model; the rest are
// dropped. Entries lying past the model data would read as zeros and are dropped uncounted
// one by one, so a hostile count costs nothing.
void ReadSfxEntries(rmload_t* ctx, aliasmodel_t* m, const copy_t& copy, int64_t ofs, int64_t ofs_tris,
                    const char* name, bool report)
{
    const int64_t count = m->num_sfx_entries;
    // Counts the entries that fit whole: with 500 bytes left, 500 / 140 gives 3. The offset is not
    // negative here, as RM_Load refuses that when there are entries.
    const int64_t inside = ofs >= copy.size ? 0 : std::min(count, (copy.size - ofs) / kSfxEntrySize);
    // Sized for the entries read, not the ones kept; num_sfx tells how many at the front are
    // filled.
    m->sfx = static_cast<sfxentry_t*>(RM_Alloc(ctx, static_cast<size_t>(inside) * sizeof(sfxentry_t)));
    m->stats.dropped_sfx += static_cast<int32_t>(count - inside);
    for (int64_t i = 0; i < inside; i++) {
        const int64_t at = ofs + i * kSfxEntrySize;
        const int32_t anchor = copy.Int(at), define = copy.Int(at + 4), kind = copy.Int(at + 8);
        int32_t v[3] = {0, 0, 0};
        bool keep = kind == 0 || kind == 1;
        // Tested whatever the kind is, so the warning bit is also set for entries dropped for
        // another reason.
        if (define < 0 || define >= m->num_sfx_defines) {
            keep = false;
            m->warnings |= RMW_SFX_DEFINE;
        }
        // Kind 0 anchors to one vertex. v[0] is set even when out of range, but such an entry is
        // dropped before v is used.
        if (keep && kind == 0) {
            keep = anchor >= 0 && anchor < m->num_xyz;
            v[0] = anchor;
        } else if (keep) {
            keep = anchor >= 0 && anchor < m->num_tris;
            for (int c = 0; c < 3 && keep; c++) {
                // Kind 1 anchors to a triangle, whose 12-byte record starts with three 16-bit
                // vertex indices. Triangle 5 is read at ofs_tris + 60, + 62 and + 64.
                v[c] = copy.Short(ofs_tris + 12 * static_cast<int64_t>(anchor) + 2 * c);
                keep = v[c] >= 0 && v[c] < m->num_xyz;
            }
        }
        if (!keep) {
            m->stats.dropped_sfx++;
            // Entries with a negative kind are counted but not printed.
            if (report && kind >= 0)
                R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "%s: sfx entry %i dropped (kind %i, vertex %i, define %i)\n",
                            name, static_cast<int>(i), kind, anchor, define);
            continue;
        }
        // Kept entries are packed to the front, so file_index holds the place in the file.
        sfxentry_t& e = m->sfx[m->num_sfx++];
        e.kind = kind;
        e.file_index = static_cast<int32_t>(i);
        e.anchor = anchor;
        e.define = define;
        e.vert0 = v[0], e.vert1 = v[1], e.vert2 = v[2];
        // Needs vertex_objects to be filled already; v[0] was checked against num_xyz above.
        e.object = m->vertex_objects ? m->vertex_objects[v[0]] : 0;
        // Within the copy, because `inside` counts whole 140-byte entries.
        std::memcpy(e.data, copy.bytes + at + 12, sizeof e.data);
    }
}

}  // namespace

void* RM_Alloc(rmload_t* ctx, size_t size)
{
    // Adds nothing to the total, so tables with a zero count simply stay null.
    if (size == 0) return nullptr;
    // Rounds up to 32 bytes (1 becomes 32, 33 becomes 64) in both modes, so a trial and a kept
    // build of the same model measure alike.
    const size_t rounded = (size + 31) & ~static_cast<size_t>(31);
    // Sticks at the largest 32-bit value instead of wrapping to a small or negative total.
    ctx->total = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(ctx->total) + rounded, INT32_MAX));
    if (ctx->keep) {
        // Hunk_Alloc is called with an int, so a larger size must stop before the cast.
        if (size > static_cast<size_t>(INT32_MAX)) R_FatalError("Hunk_Alloc overflow");
        void* block = Hunk_Alloc(static_cast<int>(size));
        std::memset(block, 0, size);
        return block;
    }
    void* block = std::calloc(1, size);
    if (!block) R_FatalError("RM_Alloc: out of memory (%u bytes)", static_cast<unsigned>(std::min<size_t>(size, UINT32_MAX)));
    // Heap blocks are listed so that RM_FreeAllocs can release them all at once, also after a
    // refusal halfway through a load.
    if (ctx->num_blocks == ctx->max_blocks) {
        const int32_t grown = ctx->max_blocks ? ctx->max_blocks * 2 : 16;
        ctx->blocks = static_cast<void**>(HeapGrow(ctx->blocks, static_cast<size_t>(grown) * sizeof(void*), "RM_Alloc"));
        ctx->max_blocks = grown;
    }
    ctx->blocks[ctx->num_blocks++] = block;
    return block;
}

// Frees the heap blocks of a trial, the model structure among them, so no pointer from that trial
// may be used afterwards. Hunk blocks are not listed and stay. The list is reset for reuse, but
// the total is kept.
void RM_FreeAllocs(rmload_t* ctx)
{
    for (int32_t i = 0; i < ctx->num_blocks; i++) std::free(ctx->blocks[i]);
    std::free(ctx->blocks);
    ctx->blocks = nullptr;
    ctx->num_blocks = ctx->max_blocks = 0;
}

aliasmodel_t* RM_Load(rmload_t* ctx, const char* name, const uint8_t* file, size_t length, bool report,
                      rmreject_t* reject)
{
    // Both texts are empty after a successful load, whatever the caller's struct held before.
    std::memset(reject, 0, sizeof *reject);
    if (length < 8 || !file)
        return RM_Reject(reject, "REJECTED: file shorter than 8 bytes", "model %s: file shorter than 8 bytes", name);
    // The first four bytes decide the layout used for every header field that follows.
    const bool mdx = !std::memcmp(file, "IDPX", 4);
    if (!mdx && std::memcmp(file, "IDP2", 4)) {
        char reason[64];
        // The ident is shown as a little-endian number: a file starting with "IDP3" prints
        // 0x33504449.
        std::snprintf(reason, sizeof reason, "NOT MD2/MDX: ident 0x%08x", static_cast<unsigned>(LE_ReadS32(file)));
        return RM_Reject(reject, reason, "Mod_NumForName: unknown fileid for %s", name);
    }
    const size_t header_size = mdx ? MDX_HEADER_SIZE : MD2_HEADER_SIZE;
    if (length < header_size)
        return RM_Reject(reject, "REJECTED: file shorter than the header", "model %s: file shorter than the header", name);

    // Reads without a bounds check of its own, which the header length test above allows: the
    // highest offsets used are 64 of 68 bytes for MD2 and 88 of 92 for MDX.
    auto field = [&](int offset) { return LE_ReadS32(file + offset); };
    const int32_t version = field(4), skinheight = field(12), framesize = field(16), num_skins = field(20),
                  num_xyz = field(24);
    // MDX has no texture coordinate count, so its later counts sit four bytes earlier: num_tris is
    // at 28 instead of 32.
    const int32_t num_texcoords = mdx ? 0 : field(28);
    const int32_t num_tris = field(mdx ? 28 : 32), num_glcmds = field(mdx ? 32 : 36), num_frames = field(mdx ? 36 : 40);
    const int32_t num_sfx_defines = mdx ? field(40) : 0, num_sfx_entries = mdx ? field(44) : 0,
                  num_objects = mdx ? field(48) : 0;
    const int32_t ofs_skins = field(mdx ? 52 : 44), ofs_texcoords = mdx ? 0 : field(48);
    const int32_t ofs_tris = field(mdx ? 56 : 52), ofs_frames = field(mdx ? 60 : 56), ofs_glcmds = field(mdx ? 64 : 60);
    const int32_t ofs_vertex_objects = mdx ? field(68) : 0, ofs_sfx_defines = mdx ? field(72) : 0,
                  ofs_sfx_entries = mdx ? field(76) : 0, ofs_bbox_frames = mdx ? field(80) : 0;
    const int32_t ofs_end = field(mdx ? 88 : 64);

    char reason[64];
    const int expected = mdx ? MDX_VERSION : MD2_VERSION;
    if (version != expected) {
        std::snprintf(reason, sizeof reason, "REJECTED: version %i", version);
        return RM_Reject(reject, reason, "%s has wrong version number (%i should be %i)", name, version, expected);
    }
    // This value sizes the working copy and is the end of data for all tables, so it must be
    // bounded before the allocation.
    if (ofs_end < 1 || ofs_end > ALIAS_MAX_DATA) {
        std::snprintf(reason, sizeof reason, "REJECTED: ofs_end %i (retail's hunk block is 0x200000)", ofs_end);
        return RM_Reject(reject, reason, "Hunk_Alloc overflow (model %s, ofs_end %i)", name, ofs_end);
    }
    if (skinheight > ALIAS_MAX_SKIN_HEIGHT) {
        std::snprintf(reason, sizeof reason, "REJECTED: skin taller than %d", ALIAS_MAX_SKIN_HEIGHT);
        return RM_Reject(reject, reason, "model %s has a skin taller than %d", name, ALIAS_MAX_SKIN_HEIGHT);
    }
    if (num_xyz < 1 || num_xyz > ALIAS_MAX_VERTS) {
        std::snprintf(reason, sizeof reason, "REJECTED: num_xyz %i", num_xyz);
        return RM_Reject(reject, reason, num_xyz < 1 ? "model %s has no vertices" : "model %s has too many vertices", name);
    }
    if (!mdx && num_texcoords < 1)
        return RM_Reject(reject, "REJECTED: no st vertices", "model %s has no st vertices", name);
    // An MDX file may have no triangle records; the drawn triangles come from the glcmds in both
    // formats.
    if (!mdx && num_tris < 1) return RM_Reject(reject, "REJECTED: no triangles", "model %s has no triangles", name);
    if (num_frames < 1) return RM_Reject(reject, "REJECTED: no frames", "model %s has no frames", name);
    if (num_frames > ALIAS_MAX_FRAMES) {
        std::snprintf(reason, sizeof reason, "REJECTED: %i frames", num_frames);
        return RM_Reject(reject, reason, "model %s has too many frames (%i)", name, num_frames);
    }
    // The smallest frame: a 40-byte header and four bytes per vertex, so 440 bytes for 100
    // vertices. A larger framesize is accepted and acts as the stride between frames.
    const int64_t plain_size = ALIAS_FRAME_HEADER + 4 * static_cast<int64_t>(num_xyz);
    if (framesize < plain_size) {
        std::snprintf(reason, sizeof reason, "REJECTED: framesize %i", framesize);
        return RM_Reject(reject, reason, "model %s has a bad frame size (%i)", name, framesize);
    }
    // The cast turns a negative count into a huge one, so one comparison covers both ends.
    if (static_cast<uint32_t>(num_skins) > ALIAS_MAX_SKINS) {
        std::snprintf(reason, sizeof reason, "REJECTED: %i skins", num_skins);
        return RM_Reject(reject, reason, "model %s has a bad skin count (%i)", name, num_skins);
    }
    for (const int32_t count : {num_tris, num_glcmds, num_sfx_defines, num_sfx_entries, num_objects, num_texcoords})
        if (count < 0) {
            std::snprintf(reason, sizeof reason, "REJECTED: negative count %i", count);
            return RM_Reject(reject, reason, "model %s has a negative count", name);
        }
    // An offset counts here if its table will be read; 0 stands in for the others. The glcmd
    // offset is tested even with num_glcmds 0, because the walk starts there regardless.
    const int32_t offsets[] = {ofs_frames,
                               ofs_glcmds,
                               mdx ? ofs_vertex_objects : 0,
                               num_sfx_defines > 0 ? ofs_sfx_defines : 0,
                               num_sfx_entries > 0 ? ofs_sfx_entries : 0,
                               num_objects > 0 ? ofs_bbox_frames : 0,
                               num_tris > 0 ? ofs_tris : 0};
    for (const int32_t offset : offsets)
        if (offset < 0) {
            std::snprintf(reason, sizeof reason, "REJECTED: negative offset %i", offset);
            return RM_Reject(reject, reason, "model %s has a negative offset", name);
        }

    copy_t copy{static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(ofs_end))), ofs_end};
    if (!copy.bytes) return RM_Reject(reject, "REJECTED: out of memory", "model %s: out of memory", name);
    // Frees the copy on every return below. The model must therefore take its own copies and hold
    // no pointer into it.
    struct free_copy_t {
        uint8_t* p;
        ~free_copy_t() { std::free(p); }
    } free_copy{copy.bytes};

    // Collected here because the model structure does not exist until the last header checks have
    // passed.
    int32_t warnings = 0;
    RM_CopyClamped(copy, file, length, 0, static_cast<int64_t>(header_size), &warnings);
    if (!mdx) RM_CopyClamped(copy, file, length, ofs_texcoords, 4 * static_cast<int64_t>(num_texcoords), &warnings);
    RM_CopyClamped(copy, file, length, ofs_tris, 12 * static_cast<int64_t>(num_tris), &warnings);
    // Frames are copied one by one since the stride may be larger than the plain part. Once a
    // start lies past the data all later ones do too, so the loop can stop.
    for (int32_t i = 0; i < num_frames; i++) {
        const int64_t start = ofs_frames + static_cast<int64_t>(i) * framesize;
        if (start >= ofs_end) {
            warnings |= RMW_PAST_DATA_END;
            break;
        }
        RM_CopyClamped(copy, file, length, start, plain_size, &warnings);
    }
    RM_CopyClamped(copy, file, length, ofs_glcmds, 4 * static_cast<int64_t>(num_glcmds), &warnings);
    if (mdx) {
        RM_CopyClamped(copy, file, length, ofs_vertex_objects, 4 * static_cast<int64_t>(num_xyz), &warnings);
        RM_CopyClamped(copy, file, length, ofs_sfx_defines, kSfxDefineSize * static_cast<int64_t>(num_sfx_defines), &warnings);
        RM_CopyClamped(copy, file, length, ofs_sfx_entries, kSfxEntrySize * static_cast<int64_t>(num_sfx_entries), &warnings);
        RM_CopyClamped(copy, file, length, ofs_bbox_frames,
                       24 * static_cast<int64_t>(num_frames) * static_cast<int64_t>(num_objects), &warnings);
    }
    const bool skins_copied = !(mdx && EngineSkinnedPart(name));
    if (skins_copied)
        RM_CopyClamped(copy, file, length, ofs_skins, ALIAS_SKIN_NAME * static_cast<int64_t>(num_skins), &warnings);
    // A frame cannot be repaired like the other tables: one reaching past ofs_end refuses the
    // file. A frame inside ofs_end but past the file's end is kept, with zeros for the missing
    // bytes.
    for (int32_t i = 0; i < num_frames; i++) {
        if (ofs_frames + static_cast<int64_t>(i) * framesize + plain_size > ofs_end) {
            std::snprintf(reason, sizeof reason, "REJECTED: frame %i lies outside the model", i);
            return RM_Reject(reject, reason, "model %s: frame %i lies outside the model", name, i);
        }
    }
    // Comes before the first RM_Alloc, so this refusal leaves nothing in the context.
    if (mdx && 6 * static_cast<int64_t>(num_frames) * num_objects > kBboxMaxFloats) {
        std::snprintf(reason, sizeof reason, "REJECTED: bbox table too large (%i objects)", num_objects);
        return RM_Reject(reject, reason, "model %s: bbox table too large (%i objects)", name, num_objects);
    }

    auto* m = static_cast<aliasmodel_t*>(RM_Alloc(ctx, sizeof(aliasmodel_t)));
    m->is_mdx = m->mdx_layout = mdx;
    m->data_size = ofs_end;
    m->num_skins = num_skins;
    m->num_glcmds = num_glcmds;
    m->num_texcoords = num_texcoords;
    // The header may name more triangles than the file holds (the rest read as zeros): only those
    // whose records lie inside the file count as drawn.
    const int64_t inside = std::min<int64_t>(static_cast<int64_t>(length), ofs_end) - ofs_tris;
    m->num_tris = num_tris;
    // Example: length 1000, ofs_end 1200 and ofs_tris 400 leave 600 bytes, or 50 records, so a
    // header count of 60 gives 50 drawn. A table starting past the end gives a negative number,
    // clamped to 0.
    m->num_tris_drawn = static_cast<int32_t>(std::clamp<int64_t>(inside / 12, 0, num_tris));
    m->num_sfx_defines = num_sfx_defines;
    m->num_sfx_entries = num_sfx_entries;
    m->num_frames = num_frames;
    m->num_xyz = num_xyz;
    m->num_objects = num_objects;
    // -1 stands for no object, as 0 is a valid number.
    m->max_glcmd_object = -1;
    m->stats.max_object = -1;
    m->warnings = warnings;
    if (skins_copied && num_skins > 0) {
        m->num_skin_names = num_skins;
        m->skin_names = static_cast<char(*)[ALIAS_SKIN_NAME]>(RM_Alloc(ctx, ALIAS_SKIN_NAME * static_cast<size_t>(num_skins)));
        for (int32_t i = 0; i < num_skins; i++) {
            for (int c = 0; c < ALIAS_SKIN_NAME; c++)
                m->skin_names[i][c] = static_cast<char>(copy.Inside(ofs_skins + 64 * static_cast<int64_t>(i) + c, 1)
                                                            ? copy.bytes[ofs_skins + 64 * static_cast<int64_t>(i) + c]
                                                            : 0);
            m->skin_names[i][ALIAS_SKIN_NAME - 1] = 0;   // a name always ends inside its slot
        }
    }

    // Frames: every one lies inside the copy (tested above).
    const size_t frame_verts = static_cast<size_t>(num_xyz) * 4;
    m->frames = static_cast<aliasframe_t*>(RM_Alloc(ctx, sizeof(aliasframe_t) * static_cast<size_t>(num_frames)));
    m->verts = static_cast<uint8_t*>(RM_Alloc(ctx, frame_verts * static_cast<size_t>(num_frames)));
    // Exactly three more bytes per vertex, one signed fraction per axis, mark a precise model: 740
    // bytes a frame for 100 vertices instead of 440.
    const bool precise = framesize == ALIAS_FRAME_HEADER + 7 * static_cast<int64_t>(num_xyz);
    if (precise) m->positions = static_cast<float*>(RM_Alloc(ctx, sizeof(float) * 3 * static_cast<size_t>(num_xyz) * num_frames));
    for (int32_t i = 0; i < num_frames; i++) {
        const int64_t start = ofs_frames + static_cast<int64_t>(i) * framesize;
        aliasframe_t& f = m->frames[i];
        for (int a = 0; a < 3; a++) {
            f.scale[a] = copy.Float(start + 4 * a);
            f.translate[a] = copy.Float(start + 12 + 4 * a);
            // The positions that packed bytes 0 and 255 stand for: scale 0.5 and translate -10
            // give -10 and 117.5. They bound the range, not the vertices actually present.
            f.mins[a] = f.translate[a];
            f.maxs[a] = f.scale[a] * 255 + f.translate[a];
        }
        std::memcpy(f.name, copy.bytes + start + 24, sizeof f.name);
        uint8_t* packed = m->verts + frame_verts * static_cast<size_t>(i);
        std::memcpy(packed, copy.bytes + start + ALIAS_FRAME_HEADER, frame_verts);
        if (!precise) continue;
        // The fractions are read from the file itself: they lie past the part the copy holds.
        float* out = m->positions + 3 * static_cast<size_t>(num_xyz) * i;
        const int64_t fractions = start + plain_size;
        for (int32_t v = 0; v < num_xyz; v++)
            for (int a = 0; a < 3; a++) {
                const int64_t at = fractions + 3 * static_cast<int64_t>(v) + a;
                // Past the end of the file the fraction is 0, which leaves the plain byte value.
                const int8_t frac = at < static_cast<int64_t>(length) ? static_cast<int8_t>(file[at]) : int8_t{0};
                // The fraction is in 1/256 of a packed unit: byte 100 with -64 gives 99.75. The
                // clamp catches the ends, as byte 0 with -128 would give -0.5.
                const float value = packed[4 * v + a] + frac / 256.0f;
                out[3 * v + a] = std::clamp(value, 0.0f, 255.0f);
            }
    }

    // A precise model has its positions already and a different framesize, so the two ways of
    // filling positions exclude each other. 21 frames is the fewest that qualify, and the cvar
    // pointer is tested because it may be null.
    if (framesize == plain_size && num_frames > kDewobbleMinFrames && r_dewobble && r_dewobble->value != 0) {
        const size_t count = static_cast<size_t>(num_xyz) * num_frames;
        if (ctx->sizing_only) {
            // The trial only measures: the filter's work waits for the kept load.
            const size_t both = ((count + 31) & ~size_t{31}) + ((12 * count + 31) & ~size_t{31});
            // Adds what the two RM_Alloc calls in the other branch would, with the same rounding,
            // so both must change together. 100 vertices and 30 frames give 3008 + 36000 bytes.
            ctx->total = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(ctx->total) + both, INT32_MAX));
        } else {
            m->file_normals = static_cast<uint8_t*>(RM_Alloc(ctx, count));
            m->positions = static_cast<float*>(RM_Alloc(ctx, 12 * count));
            // Keeps the normal bytes as read, taken before the packed vertices are handed to the
            // two calls below.
            for (size_t i = 0; i < count; i++) m->file_normals[i] = m->verts[4 * i + 3];
            RM_Dewobble(m->frames, m->verts, m->positions, num_frames, num_xyz);
            RM_AverageSeamNormals(name, m->verts, num_frames, num_xyz);
            m->dewobbled = 1;
        }
    }

    if (mdx) {
        // Filled before ReadSfxEntries, which looks up the object of each kept anchor here.
        m->vertex_objects = static_cast<int32_t*>(RM_Alloc(ctx, sizeof(int32_t) * static_cast<size_t>(num_xyz)));
        for (int32_t v = 0; v < num_xyz; v++) m->vertex_objects[v] = copy.Int(ofs_vertex_objects + 4 * static_cast<int64_t>(v));
        if (num_objects > 0) {
            // At most kBboxMaxFloats, as tested before the model was allocated.
            const int64_t floats = 6 * static_cast<int64_t>(num_frames) * num_objects;
            m->bbox_frames = static_cast<float*>(RM_Alloc(ctx, sizeof(float) * static_cast<size_t>(floats)));
            for (int64_t k = 0; k < floats; k++) m->bbox_frames[k] = copy.Float(ofs_bbox_frames + 4 * k);
        }
        if (num_sfx_defines > 0) {
            // Definitions past the model data would read as zeros: only those inside are kept.
            const int64_t inside = ofs_sfx_defines >= ofs_end
                                       ? 0
                                       : std::min<int64_t>(num_sfx_defines, (ofs_end - ofs_sfx_defines) / kSfxDefineSize);
            m->num_sfx_defines_kept = static_cast<int32_t>(inside);
            m->sfx_defines = static_cast<int32_t(*)[17]>(RM_Alloc(ctx, kSfxDefineSize * static_cast<size_t>(inside)));
            for (int64_t d = 0; d < inside; d++)
                for (int w = 0; w < 17; w++) m->sfx_defines[d][w] = copy.Int(ofs_sfx_defines + kSfxDefineSize * d + 4 * w);
        }
    }

    walk_t walk;
    // Must come before BuildTriangles, which sizes its buffers from the group list and the vertex
    // total gathered here.
    Ld_WalkGroups(copy, mdx, ofs_glcmds, num_glcmds, num_xyz, &walk, &m->stats);
    if (mdx) {
        m->max_glcmd_object = m->stats.max_object;
        // Valid objects are 0 to num_objects - 1. A model without groups has -1 and passes both
        // tests.
        if (m->max_glcmd_object >= num_objects) m->warnings |= RMW_OBJECT_RANGE;
        // A 32-bit word of object bits has room for objects 0 to 31.
        if (m->max_glcmd_object >= 32) m->warnings |= RMW_OBJECT_32;
    } else {
        m->stats.max_object = -1;
    }
    // The one refusal after the model has been allocated: its blocks stay with the context, for
    // the caller to release.
    if (!BuildTriangles(ctx, m, copy, walk, name, report)) {
        const int limit = ctx->extlimits ? ALIAS_RENDER_VERTS_EXTENDED : ALIAS_RENDER_VERTS;
        std::snprintf(reason, sizeof reason, "REJECTED: more than %i render vertices", limit);
        return RM_Reject(reject, reason, "model %s has too many render vertices", name);
    }
    // Comes last because it relies on the vertex objects and the counts set above.
    if (mdx && num_sfx_entries > 0) ReadSfxEntries(ctx, m, copy, ofs_sfx_entries, ofs_tris, name, report);
    return m;
}

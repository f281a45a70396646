// Saving and loading games and levels: the game file (session and players) and the level file
// (sighting memory, level record, entities), each in the classic or the extended form; the
// function registry that stands for callbacks in files; and the checks that read a whole file
// before anything live changes. Files are written under a temporary name and renamed.
#include "game/g_save.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "game/ai/ai_services.h"
#include "shared/byteorder.h"
#include "game/g_save_layout.h"
#include "game/player/p_services.h"

using namespace gsave;

// ---------------------------------------------------------------------------------------
// Function registry

namespace {

// One registered callback. The function is held in a generic form and has to be cast back to the
// signature its kind stands for before anyone calls it.
struct fn_row_t {
    // Kept as a pointer and not copied, so the text has to live as long as the registry; a string
    // literal does.
    const char* name;
    g_any_fn fn;
    fn_kind_t kind;
};

struct fn_registry_t {
    std::vector<fn_row_t> rows;
    // Cleared by Register and set by Registry once it has sorted. A row's position is its number
    // in files, so numbers are settled only after the last registrar has run.
    bool sorted = false;
};

// Hands out the one registry, sorting it on demand. The function-local static comes into being at
// the first registrar's call, whatever order the static constructors run in. Sorting by name and
// then by kind makes the numbers independent of that order; rows equal in both keep the order in
// which they were registered.
fn_registry_t& Registry()
{
    static fn_registry_t registry;   // filled by the registrars of every file at load time
    if (!registry.sorted) {
        std::stable_sort(registry.rows.begin(), registry.rows.end(), [](const fn_row_t& a, const fn_row_t& b) {
            int c = std::strcmp(a.name, b.name);
            return c != 0 ? c < 0 : a.kind < b.kind;
        });
        registry.sorted = true;
    }
    return registry;
}

// A late registration can shift numbers already handed out: a name that sorts before the fifth row
// turns number 5 into 6 at the next Registry call.
void Register(const char* name, g_any_fn fn, fn_kind_t kind)
{
    fn_registry_t& r = Registry();
    r.rows.push_back({name, fn, kind});
    r.sorted = false;
}

// A function pointer survives a cast to another function pointer type and back, but calling it
// through the wrong type is undefined. That is why the kind is stored beside it.
template <typename F>
g_any_fn Any(F fn)
{
    return reinterpret_cast<g_any_fn>(fn);
}

}  // namespace

// The function's signature picks the overload, and the overload supplies the kind, so the two
// cannot disagree. A callback field with a new signature needs its own kind and its own overload
// here before its functions can be saved.
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_think_fn fn) { Register(name, Any(fn), fn_kind_t::think); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_other_fn fn) { Register(name, Any(fn), fn_kind_t::pair); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_touch_fn fn) { Register(name, Any(fn), fn_kind_t::touch); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_use_fn fn) { Register(name, Any(fn), fn_kind_t::use); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_pain_fn fn) { Register(name, Any(fn), fn_kind_t::pain); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_die_fn fn) { Register(name, Any(fn), fn_kind_t::die); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_dodge_fn fn) { Register(name, Any(fn), fn_kind_t::dodge); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_check_fn fn) { Register(name, Any(fn), fn_kind_t::check); }
G_FunctionRegistrar::G_FunctionRegistrar(const char* name, ent_avoid_fn fn) { Register(name, Any(fn), fn_kind_t::avoid); }

// Gives 0 for null, the row's position plus one for a known function, and -1 when no row has both
// this address and this kind. The first row is number 1, which leaves 0 free for null. A function
// registered twice with the same kind gets the number of the name that sorts first.
int G_FunctionNumber(g_any_fn fn, fn_kind_t kind)
{
    if (!fn) return 0;
    const auto& rows = Registry().rows;
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].fn == fn && rows[i].kind == kind) return static_cast<int>(i) + 1;
    return -1;
}

// The inverse of G_FunctionNumber. Null comes back for 0, for a number past the last row and for a
// row of another kind, so a number read from a file cannot put a touch function into a think
// field. With 10 rows, 10 is looked up and 11 gives null.
g_any_fn G_FunctionOfNumber(int number, fn_kind_t kind)
{
    const auto& rows = Registry().rows;
    if (number < 1 || number > static_cast<int>(rows.size())) return nullptr;
    const fn_row_t& row = rows[static_cast<size_t>(number - 1)];
    return row.kind == kind ? row.fn : nullptr;
}

int G_FunctionCount() { return static_cast<int>(Registry().rows.size()); }

// Takes numbers from 1 to G_FunctionCount and gives null outside them; unlike G_FunctionOfNumber
// it does not test the kind.
const char* G_FunctionName(int number)
{
    const auto& rows = Registry().rows;
    if (number < 1 || number > static_cast<int>(rows.size())) return nullptr;
    return rows[static_cast<size_t>(number - 1)].name;
}

// BuildLevel writes this value and G_CheckLevelFile compares it. Stored function numbers are
// positions in the sorted rows, so adding, removing or renaming a function can make an old number
// mean another one. The hash follows such changes, and a level file with a different hash is
// refused instead of being decoded into the wrong callbacks.
uint32_t G_FunctionMarker()
{
    uint32_t hash = 2166136261u;   // FNV-1a over names and kinds, in registry order
    auto mix = [&hash](byte b) {
        hash ^= b;
        hash *= 16777619u;
    };
    for (const fn_row_t& row : Registry().rows) {
        for (const char* c = row.name; *c; c++) mix(static_cast<byte>(*c));
        // The zero ends the name, so its last character cannot run together with the kind byte
        // that follows.
        mix(0);
        mix(static_cast<byte>(row.kind));
    }
    // Never the classic marker, never 0.
    if (hash == LEVEL_MARKER_CLASSIC || hash == 0) hash ^= 1;
    return hash;
}

// ---------------------------------------------------------------------------------------
// Field conversion

namespace {

// What a conversion works against: the layout's form and the limits of stored numbers.
struct conv_t {
    // When set, writers and checks turn down any function or move-set number other than 0.
    bool classic = false;
    // Exclusive upper bounds that CheckRows applies to entity and client references. While they
    // are 0, such a reference passes only as -1. Writers do not use them; they measure against the
    // live arrays.
    int entity_limit = 0;
    int client_limit = 0;
    // Set together with the type and value below, by function and move-set rows alone. It borrows
    // the name from the layout row.
    const char* failed = nullptr;      // the field a writer could not convert
    int failed_type = 0;
    int failed_value = 0;
    const char* reason = nullptr;      // why a check refused
};

// Copies the pointer out because mem addresses the field as raw bytes; reading it through a cast
// pointer would break the aliasing rules.
void* PointerAt(const byte* mem)
{
    void* p;
    std::memcpy(&p, mem, sizeof p);
    return p;
}

void SetPointer(byte* mem, const void* p) { std::memcpy(mem, &p, sizeof p); }

// Turns an address into a position in its array. With 10 elements, base + 9 gives 9 and base + 10
// gives -1. A pointer to something outside the array therefore causes no error: it simply comes
// back as null after loading.
template <typename T>
int32_t IndexOf(const void* p, const T* base, int count)
{
    if (!p || !base) return -1;
    const T* t = static_cast<const T*>(p);
    if (t < base || t >= base + count) return -1;   // not an element: saved as null
    return static_cast<int32_t>(t - base);
}

// Our record's fields into the file's record. Rows that start at or past disk_limit are left
// out (the classic client record is the first 4816 bytes).
bool EncodeRows(const save_layout_t& l, const byte* mem, byte* disk, int32_t disk_limit, conv_t& c)
{
    // The callers pass a zeroed buffer, so bytes that no row covers are zero in the file. A false
    // result means a callback or move set has no number in this form; c then names the field, and
    // the half-written record must not be used.
    for (int32_t i = 0; i < l.row_count; i++) {
        const save_row_t& r = l.rows[i];
        // A row is judged by its start alone, so disk_limit has to fall on a row boundary: a row
        // that begins below it is converted in full.
        if (r.disk >= disk_limit) continue;
        const byte* m = mem + r.mem;
        byte* d = disk + r.disk;
        if (r.kind == sk::sub) {
            // Nested records advance by their own two sizes, which can differ because a pointer in
            // memory becomes a four-byte number on disk. Each is converted up to its full disk
            // size, so the outer limit does not cut into it.
            for (int32_t k = 0; k < r.count; k++)
                if (!EncodeRows(*r.sub, m + k * r.sub->mem_size, d + k * r.sub->disk_size, r.sub->disk_size, c))
                    return false;
            continue;
        }
        if (r.kind == sk::bytes || r.kind == sk::text) {
            std::memcpy(d, m, static_cast<size_t>(r.count));
            continue;
        }
        for (int32_t k = 0; k < r.count; k++, m += MemWidth(r.kind), d += DiskWidth(r.kind)) {
            int32_t v = 0;
            switch (r.kind) {
            // The two plain-number cases write their own width and go straight to the next
            // element. Leaving the switch with break instead would reach the four-byte write at
            // the bottom and replace the value with zero.
            case sk::w32: {
                uint32_t u;
                std::memcpy(&u, m, 4);
                LE_WriteU32(d, u);
                continue;
            }
            case sk::w16: {
                uint16_t u;
                std::memcpy(&u, m, 2);
                LE_WriteU16(d, u);
                continue;
            }
            // References into arrays are stored from 0 with -1 for null, so entity 0 and no entity
            // stay distinct. Functions and move sets further down count from 1 and use 0 for null.
            case sk::edict: v = IndexOf(PointerAt(m), g_edicts, game.maxentities); break;
            case sk::item: v = IndexOf(PointerAt(m), g_item_list, GAME_ITEM_ROWS); break;
            case sk::client: v = IndexOf(PointerAt(m), game.client_array, game.maxclients); break;
            case sk::memory: v = IndexOf(PointerAt(m), AI_MemoryPool(), AI_MEMORY_RECORDS); break;
            // A null callback gives 0 and passes in either form. An unregistered function gives -1
            // and fails in both. A registered one fails only in the classic form, which is what
            // sends G_BuildLevelFile to its second attempt.
            case sk::func: {
                g_any_fn fn;
                std::memcpy(&fn, m, sizeof fn);
                v = G_FunctionNumber(fn, r.fn);
                // The classic form needs the classic build's addresses, which we do not have.
                if (v < 0 || (v > 0 && c.classic)) {
                    c.failed = r.name;
                    c.failed_type = FT_FUNC;
                    c.failed_value = v;
                    return false;
                }
                break;
            }
            case sk::move:
                v = AI_MoveSetNumber(static_cast<const moveset_t*>(PointerAt(m)));
                // The classic form names sets by the classic build's addresses, which we do not have.
                if (v < 0 || (v > 0 && c.classic)) {
                    c.failed = r.name;
                    c.failed_type = FT_MOVE;
                    c.failed_value = v;
                    return false;
                }
                break;
            default: break;   // zero
            }
            // Reached by the reference kinds and by kinds that have no conversion; for the latter
            // v is still 0.
            LE_WriteU32(d, static_cast<uint32_t>(v));
        }
    }
    return true;
}

bool Refuse(conv_t& c, const char* reason)
{
    c.reason = reason;
    return false;
}

// Every stored number checked against what it may index; nothing is changed.
bool CheckRows(const save_layout_t& l, const byte* disk, int32_t disk_limit, conv_t& c)
{
    // EncodeRows, CheckRows and DecodeRows have to agree on which rows they skip, how they nest
    // and how far each element advances. Otherwise a value would be checked at one offset and
    // decoded from another.
    for (int32_t i = 0; i < l.row_count; i++) {
        const save_row_t& r = l.rows[i];
        if (r.disk >= disk_limit) continue;
        const byte* d = disk + r.disk;
        if (r.kind == sk::sub) {
            for (int32_t k = 0; k < r.count; k++)
                if (!CheckRows(*r.sub, d + k * r.sub->disk_size, r.sub->disk_size, c)) return false;
            continue;
        }
        if (r.kind == sk::text) {
            // The zero may stand anywhere in the room; without one, string functions would read on
            // into the next field.
            if (!std::memchr(d, 0, static_cast<size_t>(r.count))) return Refuse(c, "a text field is not terminated");
            continue;
        }
        // Plain numbers and raw bytes pass with any value. Where one of them is a count or a
        // limit, the caller has to test it, as G_CheckGameFile does for the stored maxclients.
        if (r.kind == sk::w32 || r.kind == sk::w16 || r.kind == sk::bytes || r.kind == sk::zero) continue;
        // The kinds left over are each stored as a four-byte number, hence the fixed step.
        for (int32_t k = 0; k < r.count; k++, d += 4) {
            int32_t v = LE_ReadS32(d);
            switch (r.kind) {
            case sk::edict:
                // With a limit of 100, the numbers -1 and 0 to 99 pass, while -2 and 100 are
                // refused.
                if (v < -1 || v >= c.entity_limit) return Refuse(c, "an entity reference is out of range");
                break;
            case sk::item:
                if (v < -1 || v >= GAME_ITEM_ROWS) return Refuse(c, "an item reference is out of range");
                break;
            case sk::client:
                if (v < -1 || v >= c.client_limit) return Refuse(c, "a client reference is out of range");
                break;
            case sk::memory:
                if (v < -1 || v >= AI_MEMORY_RECORDS) return Refuse(c, "a memory reference is out of range");
                break;
            case sk::func:
                if (v == 0) break;
                if (c.classic) return Refuse(c, "a classic file holds function references of a build we do not have");
                // The lookup uses the kind of the row, so DecodeRows is certain to get a function
                // back for the same number and row.
                if (!G_FunctionOfNumber(v, r.fn)) return Refuse(c, "a function reference is unknown or of another kind");
                break;
            case sk::move:
                if (v == 0) break;
                if (c.classic) return Refuse(c, "a classic file holds move-set references of a build we do not have");
                if (!AI_MoveSetOfNumber(v)) return Refuse(c, "a move-set reference is unknown");
                break;
            default: break;
            }
        }
    }
    return true;
}

// The file's record into ours; only after the whole file passed CheckRows.
void DecodeRows(const save_layout_t& l, const byte* disk, byte* mem, int32_t disk_limit)
{
    // There is no range test here: an index is added to its array base as it stands. References
    // resolve against the live arrays, so whatever a record refers to has to be allocated first.
    // Memory belonging to rows at or past disk_limit keeps its old contents.
    for (int32_t i = 0; i < l.row_count; i++) {
        const save_row_t& r = l.rows[i];
        if (r.disk >= disk_limit) continue;
        byte* m = mem + r.mem;
        const byte* d = disk + r.disk;
        if (r.kind == sk::sub) {
            for (int32_t k = 0; k < r.count; k++)
                DecodeRows(*r.sub, d + k * r.sub->disk_size, m + k * r.sub->mem_size, r.sub->disk_size);
            continue;
        }
        if (r.kind == sk::bytes || r.kind == sk::text) {
            std::memcpy(m, d, static_cast<size_t>(r.count));
            // CheckRows accepts a zero anywhere in the room; clearing the last byte as well keeps
            // the field bounded whatever bytes follow the first zero.
            if (r.kind == sk::text) m[r.count - 1] = 0;
            continue;
        }
        for (int32_t k = 0; k < r.count; k++, m += MemWidth(r.kind), d += DiskWidth(r.kind)) {
            if (r.kind == sk::w32) {
                uint32_t u = LE_ReadU32(d);
                std::memcpy(m, &u, 4);
                continue;
            }
            if (r.kind == sk::w16) {
                uint16_t u = LE_ReadU16(d);
                std::memcpy(m, &u, 2);
                continue;
            }
            int32_t v = LE_ReadS32(d);
            switch (r.kind) {
            case sk::edict: SetPointer(m, v < 0 ? nullptr : g_edicts + v); break;
            case sk::item: SetPointer(m, v < 0 ? nullptr : g_item_list + v); break;
            case sk::client: SetPointer(m, v < 0 ? nullptr : game.client_array + v); break;
            case sk::memory: SetPointer(m, v < 0 ? nullptr : AI_MemoryPool() + v); break;
            case sk::func: {
                // A stored 0 lies outside the range of numbers and so comes back as null, which
                // matches how EncodeRows stores a null callback.
                g_any_fn fn = G_FunctionOfNumber(v, r.fn);
                std::memcpy(m, &fn, sizeof fn);
                break;
            }
            case sk::move: SetPointer(m, AI_MoveSetOfNumber(v)); break;
            default: SetPointer(m, nullptr); break;   // unconverted pointers
            }
        }
    }
}

// Puts each string's length, terminator included, into the record and its bytes into the tail. The
// text "map" is stored as 4, an empty string as 1 and null as 0, so the last two stay distinct. It
// runs after EncodeRows, so the length replaces whatever a row left there. Only the order of the
// table ties a text to its field; CheckStrings and DecodeStrings must walk the same table.
void EncodeStrings(std::span<const save_string_t> strings, const byte* mem, byte* disk, std::vector<byte>& tail)
{
    for (const save_string_t& s : strings) {
        const char* text = static_cast<const char*>(PointerAt(mem + s.mem));
        uint32_t length = text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0;
        LE_WriteU32(disk + s.disk, length);
        if (text) tail.insert(tail.end(), text, text + length);
    }
}

// A cursor over bytes it does not own; the buffer must not be resized or freed while the reader or
// a pointer from Take is in use.
struct reader_t {
    const byte* data;
    size_t size;
    size_t at = 0;

    const byte* Take(size_t n)
    {
        // Subtracting keeps the test from wrapping, as at + n could for a huge n; size - at
        // cannot, because at stays within size. With size 10 and at 8, a request for 2 succeeds,
        // and one for 3 gives null and leaves the cursor where it was.
        if (size - at < n) return nullptr;
        const byte* p = data + at;
        at += n;
        return p;
    }
    bool Int(int32_t& v)
    {
        const byte* p = Take(4);
        if (!p) return false;
        v = LE_ReadS32(p);
        return true;
    }
};

// A string is its stored length of bytes, of which only the last is zero.
bool CheckStrings(std::span<const save_string_t> strings, const byte* disk, reader_t& r, conv_t& c)
{
    for (const save_string_t& s : strings) {
        int32_t length = LE_ReadS32(disk + s.disk);
        if (length == 0) continue;
        // A negative length is turned down before the cast, which would make it an enormous size.
        const byte* text = length > 0 ? r.Take(static_cast<size_t>(length)) : nullptr;
        if (!text) return Refuse(c, "a string length runs past the end of the file");
        // The first zero has to be the last byte. Length 4 fits "map" and its terminator; a zero
        // earlier on, or none at all, is refused, so the stored length and strlen agree after
        // loading.
        if (std::memchr(text, 0, static_cast<size_t>(length)) != text + length - 1)
            return Refuse(c, "a string is not terminated where its length says");
    }
    return true;
}

// The result of Take is used untested, so CheckStrings must have passed the same bytes and table.
// The copies carry TAG_LEVEL and are released together when G_ReadLevelBytes frees that tag, not
// one by one.
void DecodeStrings(std::span<const save_string_t> strings, const byte* disk, reader_t& r, byte* mem)
{
    for (const save_string_t& s : strings) {
        int32_t length = LE_ReadS32(disk + s.disk);
        char* copy = nullptr;
        if (length > 0) {
            const byte* text = r.Take(static_cast<size_t>(length));
            copy = static_cast<char*>(gi.zone_alloc(length, TAG_LEVEL));
            std::memcpy(copy, text, static_cast<size_t>(length));
        }
        // Runs for a null string too, so that neither an earlier pointer nor the stored length is
        // left in the field.
        SetPointer(mem + s.mem, copy);
    }
}

// Growing the vector may move it, so a pointer into out taken before this call is no longer valid
// afterwards.
void PutInt(std::vector<byte>& out, int32_t v)
{
    out.resize(out.size() + 4);
    LE_WriteU32(out.data() + out.size() - 4, static_cast<uint32_t>(v));
}

// Appends a record of the layout and then its strings.
bool PutRecord(std::vector<byte>& out, const save_layout_t& l, int32_t size, const void* mem,
               std::span<const save_string_t> strings, conv_t& c)
{
    // An offset is kept instead of a pointer, because the resize that follows may move the buffer.
    // The new bytes are zero-filled, as EncodeRows expects.
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(size), 0);
    if (!EncodeRows(l, static_cast<const byte*>(mem), out.data() + at, size, c)) return false;
    // The texts gather in a buffer of their own: inserting them into out while the record is being
    // filled could move the record away from under the pointer passed as disk.
    std::vector<byte> tail;
    EncodeStrings(strings, static_cast<const byte*>(mem), out.data() + at, tail);
    out.insert(out.end(), tail.begin(), tail.end());
    return true;
}

// For records without a string table: the session, the players and the sighting memory.
bool PutPlain(std::vector<byte>& out, const save_layout_t& l, int32_t size, const void* mem, conv_t& c)
{
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(size), 0);
    return EncodeRows(l, static_cast<const byte*>(mem), out.data() + at, size, c);
}

int EntitiesInUseCount() { return g_export.num_edicts; }

// Decides whether the classic form can be tried at all. The entity figure is the number of slots
// up to num_edicts, free ones included, so a level with few live entities but a high slot number
// can still need the extended form. Callbacks are not looked at here; BuildLevel finds those as it
// encodes.
bool ClassicAllowed()
{
    return !G_ExtendedLimits() && EntitiesInUseCount() <= CLASSIC_ENTITY_LIMIT && game.maxclients >= 1 &&
           game.maxclients <= 256;
}

void LogFallback(const conv_t& c)
{
    // Needs a c whose last conversion failed, since only then is the field name set. The final
    // value is the number that was turned down: -1 for a function or set without a number,
    // otherwise its positive number.
    gi.game_log("DVX retail save fallback: unmapped %s pointer (type=%d ofs=%d)\n", c.failed, c.failed_type,
                c.failed_value);
}

// The followers on their way to the next level, after the player records of an extended game
// file: their count, then each record with its texts in fixed rooms.
constexpr size_t CARRIED_TEXT = 64;
// Three text rooms, then four-byte numbers: the two health values, eight offsets for each model
// part, and the head, scale, spawnflags and count. That makes 192 + 24 = 216 bytes plus 32 for
// each part. PutCarried, CheckCarried and ReadCarried all rest on this size, so a new field has to
// be added to the constant, the writer and the reader together.
constexpr size_t CARRIED_RECORD_SIZE = 3 * CARRIED_TEXT + 4 * (2 + MAX_MODEL_PARTS * 8 + 4);

void PutText(std::vector<byte>& out, const char* text)
{
    byte room[CARRIED_TEXT] = {};
    // At most 63 characters go into the zeroed room, which leaves a terminator in place; a longer
    // text is cut.
    std::memcpy(room, text, strnlen(text, CARRIED_TEXT - 1));
    out.insert(out.end(), room, room + CARRIED_TEXT);
}

void PutCarried(std::vector<byte>& out)
{
    // The count is clamped before it is written, so it agrees with the number of records that
    // follow and stays within what CheckCarried accepts.
    int count = game.carried_count < 0 ? 0 : game.carried_count > MAX_CARRIED_RECORDS ? MAX_CARRIED_RECORDS : game.carried_count;
    PutInt(out, count);
    for (int i = 0; i < count; i++) {
        const carried_follower_t& f = game.carried[i];
        PutText(out, f.classname);
        PutText(out, f.name);
        PutText(out, f.art_skins);
        PutInt(out, f.health);
        PutInt(out, f.full_health);
        for (const auto& part : f.skin_offsets)
            for (int32_t v : part) PutInt(out, v);
        PutInt(out, f.head);
        int32_t scale_bits;
        // The float travels as its bit pattern, so it comes back exactly as it was, without
        // rounding.
        std::memcpy(&scale_bits, &f.scale, 4);
        PutInt(out, scale_bits);
        PutInt(out, f.spawnflags);
        PutInt(out, f.count);
    }
}

// The block's reason for refusal, or null.
const char* CheckCarried(const byte* p, size_t size)
{
    // The tests build on each other: four bytes must exist before the count is read, the count
    // must be in range before it is multiplied, and the exact size must match before any record is
    // touched.
    if (size < 4) return "the travelling followers are cut short";
    int32_t count = LE_ReadS32(p);
    if (count < 0 || count > MAX_CARRIED_RECORDS) return "the travelling follower count is out of range";
    // An exact match: two followers need 4 + 2 * CARRIED_RECORD_SIZE bytes, and a surplus is
    // refused just like a shortage.
    if (size != 4 + static_cast<size_t>(count) * CARRIED_RECORD_SIZE) return "the travelling followers' size is wrong";
    for (int i = 0; i < count; i++) {
        const byte* rec = p + 4 + i * CARRIED_RECORD_SIZE;
        for (int t = 0; t < 3; t++)
            if (!std::memchr(rec + t * CARRIED_TEXT, 0, CARRIED_TEXT)) return "a travelling follower's text runs over";
    }
    return nullptr;
}

// Takes the count and sizes on trust, so the block must have passed CheckCarried. The fields are
// read back in the order PutCarried wrote them; a change of order in one needs the same change in
// the other.
void ReadCarried(const byte* p)
{
    game.carried_count = LE_ReadS32(p);
    for (int i = 0; i < game.carried_count; i++) {
        const byte* rec = p + 4 + i * CARRIED_RECORD_SIZE;
        carried_follower_t& f = game.carried[i];
        f = {};
        std::memcpy(f.classname, rec, CARRIED_TEXT);
        std::memcpy(f.name, rec + CARRIED_TEXT, CARRIED_TEXT);
        std::memcpy(f.art_skins, rec + 2 * CARRIED_TEXT, CARRIED_TEXT);
        const byte* v = rec + 3 * CARRIED_TEXT;
        auto next = [&v] { int32_t x = LE_ReadS32(v); v += 4; return x; };
        f.health = next();
        f.full_health = next();
        for (auto& part : f.skin_offsets)
            for (int32_t& o : part) o = next();
        f.head = next();
        int32_t scale_bits = next();
        std::memcpy(&f.scale, &scale_bits, 4);
        f.spawnflags = next();
        f.count = next();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Game file

bool G_BuildGameFile(std::vector<byte>& out, int autosave, bool* classic_out)
{
    // Player records hold no callbacks; followers on their way to the next level need the
    // extended file.
    bool classic = ClassicAllowed() && game.carried_count == 0;
    out.clear();
    const char* header = classic ? SAVE_HEADER_CLASSIC : SAVE_HEADER_EXTENDED;
    out.assign(header, header + SAVE_HEADER_SIZE);

    // A copy, so that the autosave flag and the reduced entity limit reach the file without
    // touching the running game.
    game_session_t session = game;
    session.autosave_flag = autosave;
    // G_CheckGameFile refuses a classic file with a larger figure. Lowering it loses nothing, as
    // ClassicAllowed has already established that the slots in use fit.
    if (classic && session.maxentities > CLASSIC_ENTITY_LIMIT) session.maxentities = CLASSIC_ENTITY_LIMIT;
    conv_t c;
    c.classic = classic;
    if (!PutPlain(out, session_layout, SAVED_SESSION_SIZE, &session, c)) return false;
    int32_t client_size = classic ? SAVED_CLIENT_CLASSIC_SIZE : SAVED_CLIENT_SIZE;
    for (int i = 0; i < game.maxclients; i++)
        if (!PutPlain(out, client_layout, client_size, &game.client_array[i], c)) return false;
    // With no followers the block is left out altogether; the reader takes bytes after the last
    // player record as the sign that there is one.
    if (!classic && game.carried_count > 0) PutCarried(out);
    if (classic_out) *classic_out = classic;
    return true;
}

// Walks the file from front to back and changes nothing live; a null reason in the result means it
// was accepted. With own_limits the file is measured against its own stored limits instead of the
// running game's, which leaves the tests of range and consistency.
save_check_t G_CheckGameFile(const std::vector<byte>& bytes, bool own_limits)
{
    save_check_t result;
    if (bytes.size() > SAVE_FILE_MAX_BYTES) return {"the file is larger than any save", false};
    reader_t r{bytes.data(), bytes.size()};
    const byte* header = r.Take(SAVE_HEADER_SIZE);
    if (!header) return {"the file is shorter than its header", false};
    if (std::memcmp(header, SAVE_HEADER_CLASSIC, SAVE_HEADER_SIZE) == 0) result.classic = true;
    else if (std::memcmp(header, SAVE_HEADER_EXTENDED, SAVE_HEADER_SIZE) != 0)
        return {"the header is not one this game writes", false};

    // The two limits are still 0 while the session record is checked. They take the stored counts
    // only after those counts have been tested, in time for the player records.
    conv_t c;
    c.classic = result.classic;
    const byte* session = r.Take(SAVED_SESSION_SIZE);
    if (!session) return {"the game record is cut short", result.classic};
    if (!CheckRows(session_layout, session, SAVED_SESSION_SIZE, c)) return {c.reason, result.classic};
    int32_t clients = LE_ReadS32(session + SESSION_MAXCLIENTS);
    int32_t entities = LE_ReadS32(session + SESSION_MAXENTITIES);
    // The player and entity arrays of the running game must hold what the file describes.
    const save_limits_t running = {game.maxclients, game.maxentities};
    const save_limits_t own = {clients, entities};
    const save_limits_t& want = own_limits ? own : running;
    if (clients != want.maxclients || clients < 1 || clients > 256)
        return {"the stored maxclients differs from the running game's", result.classic};
    // Slot 0 and one slot for each player have to fit, so 4 clients need at least 5 entities. The
    // stored figure may be smaller than the running game's but not larger, since references up to
    // it must land inside the running array.
    if (entities <= clients || entities > want.maxentities || (result.classic && entities > CLASSIC_ENTITY_LIMIT))
        return {"the stored maxentities does not fit the running game", result.classic};
    // Item references are positions in g_item_list, so a table of another length could make them
    // name other items.
    if (LE_ReadS32(session + SESSION_ITEM_COUNT) != GAME_ITEM_ROWS) return {"the stored item count is wrong", result.classic};
    int32_t autosave = LE_ReadS32(session + SESSION_AUTOSAVE);
    if (autosave != 0 && autosave != 1) return {"the stored autosave flag is neither 0 nor 1", result.classic};

    c.client_limit = clients;
    c.entity_limit = entities;
    int32_t client_size = result.classic ? SAVED_CLIENT_CLASSIC_SIZE : SAVED_CLIENT_SIZE;
    for (int i = 0; i < clients; i++) {
        const byte* record = r.Take(static_cast<size_t>(client_size));
        if (!record) return {"a player record is cut short", result.classic};
        if (!CheckRows(client_layout, record, client_size, c)) return {c.reason, result.classic};
    }
    // Only an extended file may go on after the last player record, and what follows is then
    // checked as the block of travelling followers.
    if (r.at != r.size && result.classic) return {"bytes follow the last player record", result.classic};
    if (r.at != r.size)
        if (const char* reason = CheckCarried(bytes.data() + r.at, r.size - r.at)) return {reason, result.classic};
    return result;
}

// ---------------------------------------------------------------------------------------
// Level file

namespace {

// Writes, in this order, the two header numbers, the reserved block, the memory list, the level
// record with its strings and the entity list. G_CheckLevelFile and G_ReadLevelBytes walk the same
// sequence without any table of offsets, so the order must change in all three or in none.
bool BuildLevel(std::vector<byte>& out, bool classic, conv_t& c)
{
    // G_BuildLevelFile passes the same c and out for both attempts; what the first one left has to
    // go.
    c = conv_t{};
    c.classic = classic;
    out.clear();
    PutInt(out, SAVED_EDICT_SIZE);
    PutInt(out, static_cast<int32_t>(classic ? LEVEL_MARKER_CLASSIC : G_FunctionMarker()));
    const byte* block = AI_LevelSaveBlock();
    size_t at = out.size();
    out.resize(at + LEVEL_SAVE_BLOCK_SIZE, 0);
    // Without a live block the room is still written, as zeros, so that the parts after it keep
    // their place.
    if (block) std::memcpy(out.data() + at, block, LEVEL_SAVE_BLOCK_SIZE);

    if (aimemory_t* pool = AI_MemoryPool())
        for (int i = 0; i < AI_MEMORY_RECORDS; i++) {
            // A zero ent_num marks a record not in use. G_ReadLevelBytes applies the same test
            // when it rebuilds the matrix.
            if (pool[i].ent_num == 0) continue;
            PutInt(out, i);
            if (!PutPlain(out, memory_layout, SAVED_MEMORY_SIZE, &pool[i], c)) return false;
        }
    PutInt(out, -1);

    if (!PutRecord(out, level_layout, SAVED_LEVEL_SIZE, &level, level_strings, c)) return false;

    for (int i = 0; i < g_export.num_edicts && i < game.maxentities; i++) {
        const edict_t& ent = g_edicts[i];
        if (!ent.in_use) continue;
        // The slot number goes in front of the record because free slots are passed over: entities
        // 0, 1 and 5 are written under 0, 1 and 5, and then the -1 ends the list.
        PutInt(out, i);
        if (!PutRecord(out, edict_layout, SAVED_EDICT_SIZE, &ent, edict_strings, c)) return false;
    }
    PutInt(out, -1);
    return true;
}

}  // namespace

// Tries the classic form first where it is allowed. The first callback or move set that is not
// null makes that attempt fail, and the level is then built again from the start in the extended
// form. False means that this form failed as well, so out holds an unfinished file.
bool G_BuildLevelFile(std::vector<byte>& out, bool* classic_out)
{
    conv_t c;
    bool classic = ClassicAllowed();
    if (classic && !BuildLevel(out, true, c)) {
        LogFallback(c);
        classic = false;
    }
    if (!classic && !BuildLevel(out, false, c)) {
        gi.game_log("G_SaveLevelState: field %s holds a function the save registry does not know\n", c.failed);
        return false;
    }
    if (classic_out) *classic_out = classic;
    return true;
}

namespace {

// Reads a numbered list of records, each above the last and below the limit, until -1.
bool CheckRecordList(reader_t& r, const save_layout_t& l, int32_t size, int32_t limit,
                     std::span<const save_string_t> strings, conv_t& c)
{
    // Starting at -1 lets record 0 come first. The numbers 0, 3, 7, -1 pass, while 3, 3 or 3, 2
    // are refused. As they rise strictly, no slot is decoded twice. The end mark is tested before
    // the order, which it would otherwise fail.
    int32_t last = -1;
    for (;;) {
        int32_t number;
        if (!r.Int(number)) return Refuse(c, "a record list is cut short before its end mark");
        if (number == -1) return true;
        if (number <= last || number >= limit) return Refuse(c, "a record number is out of order or range");
        last = number;
        const byte* record = r.Take(static_cast<size_t>(size));
        if (!record) return Refuse(c, "a record is cut short");
        if (!CheckRows(l, record, size, c)) return false;
        // The strings stand directly behind their record, so the reader has to pass over them to
        // reach the next number.
        if (!CheckStrings(strings, record, r, c)) return false;
    }
}

}  // namespace

// Without limits the file is measured against the running game. DV_CheckSavedFiles passes those
// stored in the game file instead, so that the two files are checked against each other.
save_check_t G_CheckLevelFile(const std::vector<byte>& bytes, const save_limits_t* limits)
{
    const save_limits_t l = limits ? *limits : save_limits_t{game.maxclients, game.maxentities};
    save_check_t result;
    if (bytes.size() > SAVE_FILE_MAX_BYTES) return {"the file is larger than any save", false};
    reader_t r{bytes.data(), bytes.size()};
    int32_t size, marker;
    if (!r.Int(size) || !r.Int(marker)) return {"the file is shorter than its header", false};
    // The third value becomes the error text in place of the general one; the first is the detail
    // that goes to the log or the caller's reason buffer.
    if (size != SAVED_EDICT_SIZE) return {"mismatched edict size", false, "ReadLevel: mismatched edict size"};
    result.classic = static_cast<uint32_t>(marker) == LEVEL_MARKER_CLASSIC;
    if (!result.classic && static_cast<uint32_t>(marker) != G_FunctionMarker())
        return {"the file names functions by another build's registry", false, "ReadLevel: function pointers have moved"};

    conv_t c;
    c.classic = result.classic;
    c.client_limit = l.maxclients;
    c.entity_limit = l.maxentities;
    if (result.classic) {
        if (l.maxclients < 1 || l.maxclients > 256 || l.maxentities <= l.maxclients || l.maxentities > 16384)
            return {"the running game's limits do not take a classic level", true};
        // A classic file may not name a slot at or past the classic limit, even where the running
        // game has room for more.
        c.entity_limit = std::min(l.maxentities, CLASSIC_ENTITY_LIMIT);
    }
    if (!r.Take(LEVEL_SAVE_BLOCK_SIZE)) return {"the reserved block is cut short", result.classic};
    if (!CheckRecordList(r, memory_layout, SAVED_MEMORY_SIZE, AI_MEMORY_RECORDS, {}, c))
        return {c.reason, result.classic};
    const byte* record = r.Take(SAVED_LEVEL_SIZE);
    if (!record) return {"the level record is cut short", result.classic};
    if (!CheckRows(level_layout, record, SAVED_LEVEL_SIZE, c) || !CheckStrings(level_strings, record, r, c))
        return {c.reason, result.classic};
    if (!CheckRecordList(r, edict_layout, SAVED_EDICT_SIZE, c.entity_limit, edict_strings, c))
        return {c.reason, result.classic};
    if (r.at != r.size) return {"bytes follow the end mark", result.classic};
    return result;
}

// ---------------------------------------------------------------------------------------
// The export entries

namespace {

// Reads at most one byte more than any save can hold: the checks refuse what is larger.
bool ReadFile(const char* name, std::vector<byte>& bytes)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    bytes.clear();
    byte block[65536];
    size_t n;
    // The size is tested before each read, so reading stops with the first block that takes it
    // past the limit and a huge file is not held in full. An empty file still gives true, and the
    // checks then refuse it as shorter than its header.
    while (bytes.size() <= SAVE_FILE_MAX_BYTES && (n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return true;
}

// Under a temporary name, then renamed over the file: a failed write leaves no torn file.
bool WriteFile(const char* name, const std::vector<byte>& bytes)
{
    char temporary[1024];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", name);
    FILE* f = std::fopen(temporary, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close is evaluated first, so the handle is released even after a short write. Its result
    // counts because buffered bytes may reach the disk only then, and a full disk can show up here
    // for the first time.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temporary, name) == 0;
    // Until the rename succeeds, an earlier file under the real name is left as it was.
    if (!ok) std::remove(temporary);
    return ok;
}

// The extension of a classic player record, from its 16-bit movement fields (eighths).
void RebuildClientExtension(game_client_t& cl)
{
    // Classic player records end before these fields, so decoding leaves them zero. The values are
    // widened without scaling: a stored 80, which is 10 units, stays 80.
    for (int i = 0; i < 3; i++) {
        cl.full_origin[i] = cl.ps.move.origin[i];
        cl.full_velocity[i] = cl.ps.move.velocity[i];
        cl.prev_full_origin[i] = cl.old_move_state.origin[i];
        cl.prev_full_velocity[i] = cl.old_move_state.velocity[i];
    }
}

bool IsClass(const edict_t& ent, const char* name) { return ent.classname && std::strcmp(ent.classname, name) == 0; }

}  // namespace

// Gives 1 when the files can be loaded and 0 with a text in reason when they cannot. A null
// level_file checks the game file alone. The answer for an extended level also depends on this
// build's function registry, through the marker.
extern "C" __attribute__((visibility("default"))) int DV_CheckSavedFiles(const char* game_file, const char* level_file,
                                                                        char* reason, int reason_size)
{
    auto refuse = [&](const char* error, const char* name, const char* why) {
        // The caller may pass no buffer; a text too long for it is cut and still terminated.
        if (reason && reason_size > 0) std::snprintf(reason, static_cast<size_t>(reason_size), "%s: %s %s", error, name, why);
        return 0;
    };
    const char* game_error = "Unsupported save game header or record";
    std::vector<byte> bytes;
    if (!game_file || !ReadFile(game_file, bytes)) return refuse(game_error, game_file ? game_file : "", "cannot be read");
    // The loaded game's limits are the file's own: it must agree with itself, and the levels with it.
    save_check_t check = G_CheckGameFile(bytes, true);
    if (check.reason) return refuse(game_error, game_file, check.reason);
    const byte* session = bytes.data() + SAVE_HEADER_SIZE;
    // Copied out now, because reading the level reuses bytes and would leave session pointing at
    // replaced contents.
    const save_limits_t limits = {LE_ReadS32(session + SESSION_MAXCLIENTS), LE_ReadS32(session + SESSION_MAXENTITIES)};
    if (!level_file) return 1;
    const char* level_error = "Unsupported save level header or record";
    if (!ReadFile(level_file, bytes)) return refuse(level_error, level_file, "cannot be read");
    check = G_CheckLevelFile(bytes, &limits);
    if (check.reason) return refuse(check.error ? check.error : level_error, level_file, check.reason);
    return 1;
}

void G_SaveGameState(const char* file_name, int autosave)
{
    // An autosave skips this step, so its player records go into the file as they already stand.
    if (!autosave) Player_SaveAllPersistent();
    std::vector<byte> bytes;
    bool built = G_BuildGameFile(bytes, autosave, nullptr);
    // Cleared before either error call, so that the flag is reset whether or not the save
    // succeeds.
    game.autosave_flag = 0;
    if (!built) gi.game_error("G_SaveGameState: a player record cannot be saved");
    if (!WriteFile(file_name, bytes)) gi.game_error("Couldn't open %s", file_name);
}

void G_LoadGameState(const char* file_name)
{
    std::vector<byte> bytes;
    if (!ReadFile(file_name, bytes)) gi.game_error("Couldn't open %s", file_name);
    G_LoadGameBytes(bytes, file_name);
}

void G_LoadGameBytes(const std::vector<byte>& bytes, const char* file_name)
{
    save_check_t check = G_CheckGameFile(bytes);
    // The detail goes to the log, and the error carries the general text. No return follows, so
    // the steps below depend on game_error not coming back; up to this point nothing live has been
    // touched.
    if (check.reason) {
        gi.game_log("%s refused: %s; the running game is unchanged\n", file_name, check.reason);
        gi.game_error("Unsupported save game header or record");
    }

    // Nothing below can fail: the file was read whole and checked.
    int clients = game.maxclients;
    // Both limits are set aside because decoding the session record overwrites game.
    int entities = game.maxentities;
    // Has to come before level is cleared, which drops the pointer to the graph.
    NAV_FreeNodes(level.nav_graph);
    G_FreeMarks();   // they point into the entity array being replaced
    level = {};
    // Releases the entity and player arrays, which are allocated under this tag; g_edicts and
    // client_array are stale until they are replaced below.
    gi.zone_free_tag(TAG_GAME);
    AI_ReleaseMemoryPool();

    g_edicts = static_cast<edict_t*>(gi.zone_alloc(entities * EDICT_SIZE, TAG_GAME));   // zero-filled
    g_export.edicts = g_edicts;
    g_export.max_edicts = entities;
    AI_AllocMemoryPool();
    AI_ClearMemoryPool();

    // Comes after the new entity array, so that references resolve against it, and before the
    // player array, whose pointer is a member of the game structure written here.
    DecodeRows(session_layout, bytes.data() + SAVE_HEADER_SIZE, reinterpret_cast<byte*>(&game), SAVED_SESSION_SIZE);
    game.maxclients = clients;    // checked equal
    game.maxentities = entities;  // the running array, never smaller than the stored one
    game.client_array = static_cast<game_client_t*>(gi.zone_alloc(clients * GAME_CLIENT_SIZE, TAG_GAME));
    // The zeros matter for a classic record, whose decoding leaves the later fields untouched.
    std::memset(static_cast<void*>(game.client_array), 0, static_cast<size_t>(clients) * sizeof(game_client_t));
    int32_t client_size = check.classic ? SAVED_CLIENT_CLASSIC_SIZE : SAVED_CLIENT_SIZE;
    const byte* record = bytes.data() + SAVE_HEADER_SIZE + SAVED_SESSION_SIZE;
    for (int i = 0; i < clients; i++, record += client_size) {
        DecodeRows(client_layout, record, reinterpret_cast<byte*>(&game.client_array[i]), client_size);
        if (check.classic) RebuildClientExtension(game.client_array[i]);
    }
    game.carried_count = 0;
    // G_CheckGameFile let bytes remain here only as a valid followers' block in an extended file.
    if (record < bytes.data() + bytes.size()) ReadCarried(record);
    // Slot 0 and the player slots; G_ReadLevelBytes raises the figure when it meets a higher
    // entity number.
    g_export.num_edicts = clients + 1;
}

void G_SaveLevelState(const char* file_name)
{
    nav_graph_t* graph = level.nav_graph;
    level.nav_graph = nullptr;   // never in the file
    std::vector<byte> bytes;
    bool built = G_BuildLevelFile(bytes, nullptr);
    // Put back before either error call, so that a failed save does not cost the running level its
    // graph.
    level.nav_graph = graph;
    if (!built) gi.game_error("G_SaveLevelState: the level holds a function that cannot be saved");
    if (!WriteFile(file_name, bytes)) gi.game_error("Couldn't open %s", file_name);
}

void ReadLevel(const char* file_name)
{
    std::vector<byte> bytes;
    if (!ReadFile(file_name, bytes)) gi.game_error("Couldn't open %s", file_name);
    G_ReadLevelBytes(bytes, file_name);
}

void G_ReadLevelBytes(const std::vector<byte>& bytes, const char* file_name)
{
    save_check_t check = G_CheckLevelFile(bytes);
    if (check.reason) {
        gi.game_log("%s refused: %s; the running level is unchanged\n", file_name, check.reason);
        gi.game_error("%s", check.error ? check.error : "Unsupported save level header or record");
    }

    // Nothing below can fail: the file was read whole and checked.
    G_FreeMarks();
    // Frees the strings DecodeStrings allocated for the previous level; the pointers to them in
    // level and the entities are stale from here on.
    gi.zone_free_tag(TAG_LEVEL);
    gi.clear_object_bounds();
    G_ClearObjectBounds();
    ED_ClearUsedRecords();
    AI_ClearMemoryPool();

    // Starts past the two header numbers, four bytes each, which G_CheckLevelFile has already
    // judged.
    reader_t r{bytes.data(), bytes.size(), 8};
    const byte* block = r.Take(LEVEL_SAVE_BLOCK_SIZE);
    // The block is taken from the reader even when there is nowhere to put it, because the memory
    // list begins right behind it.
    if (byte* live = AI_LevelSaveBlock()) std::memcpy(live, block, LEVEL_SAVE_BLOCK_SIZE);
    aimemory_t* pool = AI_MemoryPool();
    // Reading the -1 both ends the loop and moves the cursor past it, to the level record. Without
    // a pool the records are passed over in the same way.
    for (int32_t number; r.Int(number) && number >= 0;) {
        const byte* record = r.Take(SAVED_MEMORY_SIZE);
        if (pool) DecodeRows(memory_layout, record, reinterpret_cast<byte*>(&pool[number]), SAVED_MEMORY_SIZE);
    }

    // Kept aside because the level record is decoded over the whole structure, and the file does
    // not carry the graph.
    nav_graph_t* graph = level.nav_graph;
    const byte* level_record = r.Take(SAVED_LEVEL_SIZE);
    DecodeRows(level_layout, level_record, reinterpret_cast<byte*>(&level), SAVED_LEVEL_SIZE);
    DecodeStrings(level_strings, level_record, r, reinterpret_cast<byte*>(&level));
    // The matrix is rebuilt from the pool: record k belongs in row k / MAX_CHARACTERS and column k
    // % MAX_CHARACTERS. With 4 characters, record 6 would go to row 1, column 2. A record not in
    // use leaves a null entry.
    for (int k = 0; k < MAX_CHARACTERS * MAX_CHARACTERS; k++)
        level.aimemory_matrix[k / MAX_CHARACTERS][k % MAX_CHARACTERS] =
            pool && pool[k].ent_num ? &pool[k] : nullptr;
    level.nav_graph = graph;
    if (!level.nav_graph) {
        // Needed after G_LoadGameBytes, which clears level. It depends on mapname, so it has to
        // follow the decoding of the level record.
        level.nav_graph = static_cast<nav_graph_t*>(gi.zone_alloc(NAV_GRAPH_SIZE, TAG_GAME));
        NAV_LoadNodes(level.nav_graph, level.mapname);
    }

    // Covers all player slots before the entity list, as the file leaves out slots that were not
    // in use and these need their player record too.
    for (int i = 1; i <= game.maxclients; i++) {
        g_edicts[i].client_record = &game.client_array[i - 1];
        game.client_array[i - 1].pers.connected = 0;
    }
    for (int32_t number; r.Int(number) && number >= 0;) {
        edict_t& ent = g_edicts[number];
        if (number >= g_export.num_edicts) g_export.num_edicts = number + 1;
        const byte* record = r.Take(SAVED_EDICT_SIZE);
        DecodeRows(edict_layout, record, reinterpret_cast<byte*>(&ent), SAVED_EDICT_SIZE);
        DecodeStrings(edict_strings, record, r, reinterpret_cast<byte*>(&ent));
        // Decoding has just overwritten the link made above, so it is set again from the slot
        // number.
        if (number >= 1 && number <= game.maxclients) ent.client_record = &game.client_array[number - 1];
        for (mdxpart_t& part : ent.state.parts) {
            // Bounds are cleared and then fetched again by file, so that a part without a bounds
            // file ends up with none.
            std::memset(part.object_bounds, 0, sizeof part.object_bounds);
            if (part.object_bounds_file) gi.get_object_bounds(part.object_bounds_file, &part);
        }
        ent.nav_graph = level.nav_graph;
        ent.nav_last_node = -1;
        ent.nav_trail = nullptr;
        // List links of the saved run mean nothing in this one; they are emptied before
        // link_entity enters the entity anew, which comes last because the other fields must be in
        // place by then.
        ent.area_link = {};
        gi.link_entity(&ent);
    }

    // The character table: slot 0 the first player, then every player or character by its slot.
    std::fill(std::begin(level.characters), std::end(level.characters), nullptr);
    level.characters[0] = &g_edicts[1];
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t& ent = g_edicts[i];
        if (!ent.in_use) continue;
        bool player = i <= game.maxclients;
        // An index of 0 counts only for a player; on another entity it means no slot. Where two
        // entities share an index, the one with the higher number stays in the table.
        if ((player || ent.character_index > 0) && ent.character_index >= 0 && ent.character_index < MAX_CHARACTERS)
            level.characters[ent.character_index] = &ent;
    }

    for (int i = 0; i < g_export.num_edicts; i++) {
        edict_t& ent = g_edicts[i];
        if (!ent.in_use) continue;
        if (IsClass(ent, "target_crosslevel_target")) {
            // Counted from the loaded level time, so the full delay runs again after each load.
            ent.think_time = level.level_time + ent.delay;
        } else if (IsClass(ent, "func_train_rotating")) {
            float reach = 0;
            // Takes the largest distance from the origin along any axis and uses it on all three.
            // Mins of -16, -16, 0 and maxs of 16, 16, 64 give a reach of 64; an origin at 100 then
            // spans 36 to 164. It runs after the linking loop, so this box is the one that stays.
            for (int k = 0; k < 3; k++) reach = std::max({reach, std::fabs(ent.mins[k]), std::fabs(ent.maxs[k])});
            for (int k = 0; k < 3; k++) {
                ent.world_box_min[k] = ent.state.origin[k] - reach;
                ent.world_box_max[k] = ent.state.origin[k] + reach;
            }
        } else if (IsClass(ent, "elements_raincloud") || IsClass(ent, "elements_snowcloud")) {
            ent.think_time = level.level_time + 1;
        }
        // Nobody left with the player in this build's level changes: travelling marks are stale.
        if (ent.server_flags & SVFLAG_CHARACTER) ent.flags &= ~ENTFLAG_TRAVELLING;
        // Files written before the turning speed was kept hold 0 there: such a character would never turn.
        if ((ent.server_flags & SVFLAG_CHARACTER) && !ent.client_record && ent.yaw_speed == 0) ent.yaw_speed = 40;
    }
}

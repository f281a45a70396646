// The file forms of the saved records: for every field, its byte position in the file's
// record, how it is converted, and where it lives in our own record. The file records keep
// the classic byte positions; our fields that the classic record does not name sit in its
// unnamed room. Pointers that no row converts are written as 0 and rebuilt on loading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/ai/ai_services.h"
#include "game/g_save.h"

namespace gsave {

// Says how one field changes form between the file and the live record. Plain kinds (w32, w16,
// bytes, text) have the same size on both sides. Pointer kinds take 4 bytes in the file and a full
// pointer in memory, because an address means nothing in a later run. The entity, item, client and
// memory kinds use -1 for null, which leaves 0 free to be a real index, while func and move
// numbers start at 1 and so use 0 for null.
enum class sk : uint8_t {
    w32,      // 32-bit words (int32, float, bits) copied as they are
    w16,      // 16-bit words
    bytes,    // raw bytes
    text,     // a fixed text field: terminated within its room
    edict,    // entity pointer: entity number, -1 for null
    item,     // item pointer: row of the item list, -1 for null
    client,   // client pointer: client number, -1 for null
    func,     // callback: registry number, 0 for null
    move,     // move set: its number among the module's sets, 0 for null
    memory,   // sighting-memory pointer: pool index, -1 for null
    zero,     // a pointer no row converts: 0 in the file, null when read
    sub,      // a nested record, repeated count times
};

// Declared ahead because the two types refer to each other: a row may point at a nested layout,
// and a layout points at its rows.
struct save_layout_t;

// One line of a conversion table. Together the fields give the place, size and meaning of a run of
// equal elements in both records, so a single loop over the rows can convert in either direction.
// The rows are built with G_ROW, G_SUB and G_FN below, which fill in the fields that a kind does
// not use.
struct save_row_t {
    // Free text that need not match the member: the row "skins" starts at hidden_objects. RowDisk
    // searches by it, so renaming a row that is looked up there breaks the lookup.
    const char* name;
    int32_t disk;            // byte position in the file's record
    sk kind;
    // Taken with offsetof, so it follows our struct when members move, whereas disk is a written
    // number that has to stay put for existing files to remain readable.
    int32_t mem;             // byte offset in our record
    int32_t count;           // elements (bytes for bytes and text, repeats for sub)
    // Set for sub rows and null for the other kinds. RowDiskBytes and RowMemBytes read through it
    // without a test, so a sub row must have it.
    const save_layout_t* sub;
    // Is fn_kind_t::none in rows that are not callbacks. For func rows it lets a registry number
    // be refused when it belongs to a function of another signature, which would be called with
    // the wrong arguments.
    fn_kind_t fn;            // the callback's signature, for func rows
};

// A whole record as a list of rows plus its two total sizes. The sizes are also the strides of a
// nested record: element i of a sub row starts i * disk_size further on in the file and i *
// mem_size further on in memory.
struct save_layout_t {
    // Borrowed, not owned: it points at one of the constexpr row arrays in this namespace, which
    // live as long as the program.
    const save_row_t* rows;
    int32_t row_count;
    // The full record length with its gaps, so it can be larger than the sum of the rows. The
    // movement state is 28 bytes although its rows cover 26.
    int32_t disk_size;
    // Normally the sizeof of our struct. It depends on the pointer width and padding of the build
    // and never has to equal disk_size.
    int32_t mem_size;
};

// A string field: its length (with the terminator) sits at disk, the bytes follow the record.
struct save_string_t {
    // Made from the member's own name by E_STR, and numbered from 1 for the eight bounds names
    // made by E_BOUNDS.
    const char* name;
    // Four bytes are used here for the length. They lie inside the fixed record, so the record's
    // size does not depend on how long the text is.
    int32_t disk;
    // Offset of a char pointer in our record, not of a character array. Text held inside the
    // record itself is described by a text row instead.
    int32_t mem;
};

// Size in the file of one element. The default covers w32 and every pointer kind, since each
// pointer is stored as a 32-bit number. It also catches sub, for which 4 is meaningless, so
// callers have to treat sub rows first, as RowDiskBytes does.
constexpr int32_t DiskWidth(sk kind)
{
    switch (kind) {
    case sk::w16: return 2;
    case sk::bytes:
    case sk::text: return 1;
    default: return 4;
    }
}

// Size in our record of one element. It differs from DiskWidth only for the kinds that stand for
// pointers: with 8-byte pointers an edict row of one element takes 4 bytes in the file and 8 in
// memory. As in DiskWidth, sub falls into the default and must be handled before calling.
constexpr int32_t MemWidth(sk kind)
{
    switch (kind) {
    case sk::w32: return 4;
    case sk::w16: return 2;
    case sk::bytes:
    case sk::text: return 1;
    default: return static_cast<int32_t>(sizeof(void*));
    }
}

// Length of a whole row in the file. The array "stats" shows the plain case, count times 2 bytes
// for w16. For "parts" the nested size is used: 8 parts of 72 bytes give 576, which carries the
// row from position 80 to 656.
constexpr int32_t RowDiskBytes(const save_row_t& r)
{
    return r.kind == sk::sub ? r.count * r.sub->disk_size : r.count * DiskWidth(r.kind);
}
// The same length measured in our record. It uses the nested mem_size, so a model part counts with
// its wide pointer and padding here while it counts as 72 bytes in RowDiskBytes.
constexpr int32_t RowMemBytes(const save_row_t& r)
{
    return r.kind == sk::sub ? r.count * r.sub->mem_size : r.count * MemWidth(r.kind);
}

// Rows in file order, none overlapping, all inside both records.
constexpr bool LayoutSound(const save_layout_t& l)
{
    // End of the previous row. Starting from 0 means that a negative position in the first row is
    // rejected by the same comparison that finds overlaps.
    int32_t end = 0;
    for (int32_t i = 0; i < l.row_count; i++) {
        const save_row_t& r = l.rows[i];
        // A row may start exactly where the last one ended or leave a gap, but not start earlier.
        // In the movement state, origin covers 4 to 10, so velocity at 10 passes and at 9 would
        // fail. A count below 1 is refused too, since an empty or negative row would let end stand
        // still or move back.
        if (r.disk < end || r.count < 1) return false;
        end = r.disk + RowDiskBytes(r);
        // Ending exactly on disk_size is allowed: the last lightsource_styles byte is the last
        // byte of the level record.
        if (end > l.disk_size) return false;
        // In memory only the bounds are tested, not the order, because our structs may keep their
        // members in another order than the file does. The test uses the row's full length, so an
        // array count that runs off the end of the struct fails here.
        if (r.mem < 0 || r.mem + RowMemBytes(r) > l.mem_size) return false;
    }
    return true;
}

// Bytes of the file's record that rows cover, and those left to fields we do not have.
constexpr int32_t CoveredBytes(const save_layout_t& l)
{
    // A plain sum, so it proves full coverage only for a layout that also passes LayoutSound:
    // without overlaps, a sum equal to disk_size leaves no gap. A nested record counts with its
    // whole disk_size, including its own spare bytes. That is why the player state reaches 768
    // although the movement state inside it has 2 bytes that no row names.
    int32_t n = 0;
    for (int32_t i = 0; i < l.row_count; i++) n += RowDiskBytes(l.rows[i]);
    return n;
}

// Checks that each string's 4-byte length lies inside the file record and that its pointer lies
// inside ours. Entries may be in any order, because the order of the table is the order of the
// text after the record and not that of the positions.
constexpr bool StringsSound(const save_string_t* s, int count, const save_layout_t& l)
{
    for (int i = 0; i < count; i++)
        if (s[i].disk < 0 || s[i].disk + 4 > l.disk_size || s[i].mem + static_cast<int32_t>(sizeof(char*)) > l.mem_size)
            return false;
    return true;
}

// Takes the array by reference so that the row count comes from its type. Adding or removing a row
// therefore needs no second edit, and a pointer whose length is unknown does not compile.
template <size_t N>
constexpr save_layout_t Layout(const save_row_t (&rows)[N], int32_t disk_size, int32_t mem_size)
{
    // Keeps only the address of the rows, so the argument has to be an array with static storage,
    // as all the tables here are.
    return {rows, static_cast<int32_t>(N), disk_size, mem_size};
}

// Takes nothing but the member's offset, so kind and count must be kept in step with the member's
// real type and length by hand: changing an int member to a 16-bit one needs another kind as well.
// A count may deliberately run over several neighbouring members, as "skins" does with 12 bytes
// from hidden_objects. This relies on those members lying next to each other in our struct.
#define G_ROW(T, name, disk, kind, member, count) \
    {name, disk, sk::kind, static_cast<int32_t>(offsetof(T, member)), count, nullptr, fn_kind_t::none}
// Stores the address of the nested layout, so that layout has to be defined above the table that
// uses it. This is why the file goes from the small records up to the client and the entity.
#define G_SUB(T, name, disk, member, count, layout) \
    {name, disk, sk::sub, static_cast<int32_t>(offsetof(T, member)), count, &layout, fn_kind_t::none}
// Describes exactly one callback. The kind given here is the signature in fn_kind_t, not the
// conversion, which is always func.
#define G_FN(T, name, disk, member, kind) \
    {name, disk, sk::func, static_cast<int32_t>(offsetof(T, member)), 1, nullptr, fn_kind_t::kind}

// ---- model part: 72 bytes in the file, our record is wider for its pointer
constexpr save_row_t part_rows[] = {
    G_ROW(mdxpart_t, "model_index", 0, w32, model_index, 1),
    G_ROW(mdxpart_t, "skins", 4, bytes, hidden_objects, 12),   // hidden objects, 8 skins, 3 spare
    G_ROW(mdxpart_t, "object_bounds", 16, w32, object_bounds, 8),
    G_ROW(mdxpart_t, "object_bounds_file", 48, zero, object_bounds_file, 1),
    G_ROW(mdxpart_t, "base_skin", 52, w32, base_skin, 1),
    G_ROW(mdxpart_t, "hit_counts", 56, bytes, hit_counts, 8),
    G_ROW(mdxpart_t, "reserved", 64, bytes, reserved, 8),
};
// The file part is 72 bytes and repeats with that stride in the entity state and in the player
// state. The bounds-file pointer at 48 is a zero row here. For entities the name itself travels as
// a string, through the E_BOUNDS entries further down.
constexpr save_layout_t part_layout = Layout(part_rows, 72, sizeof(mdxpart_t));

// ---- entity state: 848 bytes
constexpr save_row_t state_rows[] = {
    G_ROW(ent_state_t, "number", 0, w32, number, 1),
    G_ROW(ent_state_t, "origin", 4, w32, origin, 3),
    G_ROW(ent_state_t, "angles", 16, w32, angles, 3),
    G_ROW(ent_state_t, "old_origin", 28, w32, old_origin, 3),
    G_ROW(ent_state_t, "model_index", 40, w32, model_index, 1),
    G_ROW(ent_state_t, "frame", 44, w32, frame, 1),
    G_ROW(ent_state_t, "skin", 48, w32, skin, 1),
    G_ROW(ent_state_t, "effects", 52, w32, effects, 1),
    G_ROW(ent_state_t, "render_flags", 56, w32, render_flags, 1),
    G_ROW(ent_state_t, "solid", 60, w32, solid, 1),
    G_ROW(ent_state_t, "sound", 64, w32, sound, 1),
    G_ROW(ent_state_t, "event", 68, w32, event, 1),
    G_ROW(ent_state_t, "render_flags2", 72, w32, render_flags2, 1),
    G_ROW(ent_state_t, "part_count", 76, w32, part_count, 1),
    G_SUB(ent_state_t, "parts", 80, parts, MAX_MODEL_PARTS, part_layout),
    G_ROW(ent_state_t, "light_index", 656, w32, light_index, 3),
    G_ROW(ent_state_t, "light_dir", 668, w32, light_dir, 9),
    G_ROW(ent_state_t, "light_color", 704, w32, light_color, 9),
    G_ROW(ent_state_t, "light_intensity", 740, w32, light_intensity, 3),
    G_ROW(ent_state_t, "light_style", 752, bytes, light_style, 4),   // and the spare byte
    G_ROW(ent_state_t, "num_lights", 756, w32, num_lights, 1),
    G_ROW(ent_state_t, "light_origin", 760, w32, light_origin, 9),
    G_ROW(ent_state_t, "lit_origin", 796, w32, lit_origin, 3),
    G_ROW(ent_state_t, "scale", 808, w32, scale, 1),
    G_ROW(ent_state_t, "alpha", 812, w32, alpha, 1),
    G_ROW(ent_state_t, "game_words", 816, w32, game_words, 3),
    G_ROW(ent_state_t, "emitter_words", 828, w32, emitter_words, 3),
    G_ROW(ent_state_t, "game_word_last", 840, w32, game_word_last, 1),
    G_ROW(ent_state_t, "shade", 844, w32, shade, 1),
};
// Eight model parts fill 80 to 656 exactly, so a larger MAX_MODEL_PARTS would run into light_index
// and stop the build. Vectors and tables are flattened: light_dir and light_color are 9 words
// each, three for each of three lights.
constexpr save_layout_t state_layout = Layout(state_rows, 848, sizeof(ent_state_t));
// A new member of the entity state cannot be slipped into a gap, since there is none. This check
// also fails when a row is dropped or shortened, which would otherwise lose the field without any
// sign.
static_assert(CoveredBytes(state_layout) == 848, "the entity state is saved whole");

// ---- movement state: 28 bytes
constexpr save_row_t move_rows[] = {
    G_ROW(move_state_t, "move_type", 0, w32, move_type, 1),
    G_ROW(move_state_t, "origin", 4, w16, origin, 3),
    G_ROW(move_state_t, "velocity", 10, w16, velocity, 3),
    G_ROW(move_state_t, "flags", 16, bytes, flags, 1),
    G_ROW(move_state_t, "timer", 17, bytes, timer, 1),
    G_ROW(move_state_t, "gravity", 18, w16, gravity, 1),
    G_ROW(move_state_t, "delta_angles", 20, w16, delta_angles, 3),
};
// The rows end at 26, and the record is rounded up to 28 so that the words following it in the
// player and client records stay on 4-byte positions. The origin and velocity here are 16-bit
// values; the client record has separate 32-bit full_origin and full_velocity rows.
constexpr save_layout_t move_layout = Layout(move_rows, 28, sizeof(move_state_t));

// ---- player state: 768 bytes
constexpr save_row_t player_state_rows[] = {
    G_SUB(playerinfo_t, "move", 0, move, 1, move_layout),
    G_ROW(playerinfo_t, "viewangles", 28, w32, viewangles, 3),
    G_ROW(playerinfo_t, "viewoffset", 40, w32, viewoffset, 3),
    G_ROW(playerinfo_t, "kick_angles", 52, w32, kick_angles, 3),
    G_ROW(playerinfo_t, "gunangles", 64, w32, gunangles, 3),
    G_ROW(playerinfo_t, "gunoffset", 76, w32, gunoffset, 3),
    G_ROW(playerinfo_t, "gunindex", 88, w32, gunindex, 1),
    G_ROW(playerinfo_t, "gunframe", 92, w32, gunframe, 1),
    G_ROW(playerinfo_t, "blend", 96, w32, blend, 4),
    G_ROW(playerinfo_t, "fov", 112, w32, fov, 1),
    G_ROW(playerinfo_t, "rdflags", 116, w32, rdflags, 1),
    G_ROW(playerinfo_t, "stats", 120, w16, stats, MAX_STATS),
    G_ROW(playerinfo_t, "gun_part_count", 184, w32, gun_part_count, 1),
    G_SUB(playerinfo_t, "gun_parts", 188, gun_parts, MAX_MODEL_PARTS, part_layout),
    G_ROW(playerinfo_t, "game_word", 764, w32, game_word, 1),
};
// The positions depend on two array limits: 32 stats of 2 bytes fill 120 to 184, and 8 gun parts
// of 72 bytes fill 188 to 764. Raising either limit makes the row overlap the next one, and
// lowering it leaves a hole that the coverage check below reports.
constexpr save_layout_t player_state_layout = Layout(player_state_rows, 768, sizeof(playerinfo_t));

// ---- persistent part of a client: 1720 bytes
constexpr save_row_t persistent_rows[] = {
    G_ROW(client_persistent_t, "userinfo", 0, text, userinfo, MAX_USERINFO_TEXT),
    G_ROW(client_persistent_t, "name", 512, text, name, MAX_PLAYER_NAME),
    G_ROW(client_persistent_t, "hand", 528, w32, hand, 1),
    G_ROW(client_persistent_t, "version", 532, w32, version, 1),
    G_ROW(client_persistent_t, "connected", 536, w32, connected, 1),
    G_ROW(client_persistent_t, "health", 540, w32, health, 1),
    G_ROW(client_persistent_t, "max_health", 544, w32, max_health, 1),
    G_ROW(client_persistent_t, "saved_flags", 548, w32, saved_flags, 1),
    G_ROW(client_persistent_t, "selected_item", 552, w32, selected_item, 1),
    G_ROW(client_persistent_t, "inventory", 556, w32, inventory, MAX_ITEMS),
    G_ROW(client_persistent_t, "max_ammo", 1580, w32, max_ammo, AMMO_KINDS),
    G_ROW(client_persistent_t, "pers.weapon", 1612, item, weapon, 1),
    G_ROW(client_persistent_t, "pers.lastweapon", 1616, item, lastweapon, 1),
    G_ROW(client_persistent_t, "pers.holsteredweapon", 1620, item, holsteredweapon, 1),
    G_ROW(client_persistent_t, "cash", 1624, w32, cash, 1),
    G_ROW(client_persistent_t, "fuse_bits", 1628, w32, fuse_bits, 1),
    G_ROW(client_persistent_t, "score", 1632, w32, score, 1),
    G_ROW(client_persistent_t, "weapon_mods", 1684, w32, weapon_mods, 1),
    G_ROW(client_persistent_t, "episode_flags", 1688, w32, episode_flags, 1),
    G_ROW(client_persistent_t, "silencer_shots", 1692, w32, silencer_shots, 1),
    G_ROW(client_persistent_t, "team", 1700, w32, team, 1),
    G_ROW(client_persistent_t, "bagcash", 1704, w32, bagcash, 1),
    G_ROW(client_persistent_t, "hmg_cooling_shots", 1708, w32, hmg_cooling_shots, 1),
    G_ROW(client_persistent_t, "guard_time", 1712, w32, guard_time, 1),
    G_ROW(client_persistent_t, "guarding", 1716, w32, guarding, 1),
};
// Used twice in each client, for pers at 772 and for the saved copy at the start of resp at 2492,
// so a change here moves or adds fields in both. The weapon number, for example, is at 772 + 1612
// = 2384 and again at 2492 + 1612 = 4104. The inventory has room for 256 words, 556 to 1580, and
// max_ammo for 8. The ranges 1636 to 1684 and 1696 to 1700 belong to no row.
constexpr save_layout_t persistent_layout = Layout(persistent_rows, 1720, sizeof(client_persistent_t));

// ---- respawn part: 1760 bytes
constexpr save_row_t respawn_rows[] = {
    G_SUB(client_respawn_t, "saved_pers", 0, saved_pers, 1, persistent_layout),
    G_ROW(client_respawn_t, "enter_frame", 1720, w32, enter_frame, 1),
    G_ROW(client_respawn_t, "score", 1724, w32, score, 1),
    G_ROW(client_respawn_t, "cmd_angles", 1728, w32, cmd_angles, 3),
    G_ROW(client_respawn_t, "deaths", 1740, w32, deaths, 1),
    G_ROW(client_respawn_t, "deposited", 1748, w32, deposited, 1),
};
// Starts with a full copy of the persistent record, so its own words begin at 1720. The words at
// 1744 and 1752 to 1760 are left unnamed, and no coverage check is made for this record.
constexpr save_layout_t respawn_layout = Layout(respawn_rows, 1760, sizeof(client_respawn_t));

// ---- client: 4952 bytes, of which the classic form keeps the first 4816
constexpr save_row_t client_rows[] = {
    G_SUB(game_client_t, "ps", 0, ps, 1, player_state_layout),
    G_ROW(game_client_t, "ping", 768, w32, ping, 1),
    G_SUB(game_client_t, "pers", 772, pers, 1, persistent_layout),
    G_SUB(game_client_t, "resp", 2492, resp, 1, respawn_layout),
    G_SUB(game_client_t, "old_move_state", 4252, old_move_state, 1, move_layout),
    G_ROW(game_client_t, "show_scores", 4280, w32, show_scores, 1),
    G_ROW(game_client_t, "ammo_index", 4284, w32, ammo_index, 1),
    G_ROW(game_client_t, "buttons", 4288, w32, buttons, 1),
    G_ROW(game_client_t, "old_buttons", 4292, w32, old_buttons, 1),
    G_ROW(game_client_t, "latched_buttons", 4296, w32, latched_buttons, 1),
    G_ROW(game_client_t, "weapon_ran", 4300, w32, weapon_ran, 1),
    G_ROW(game_client_t, "newweapon", 4316, item, newweapon, 1),
    G_ROW(game_client_t, "killer_yaw", 4320, w32, killer_yaw, 1),
    G_ROW(game_client_t, "view_angles", 4324, w32, view_angles, 3),
    G_ROW(game_client_t, "anim_end", 4336, w32, anim_end, 1),
    G_ROW(game_client_t, "anim_priority", 4340, w32, anim_priority, 1),
    G_ROW(game_client_t, "pickup_flash", 4408, w32, pickup_flash, 1),
    G_ROW(game_client_t, "cash_flash", 4412, w32, cash_flash, 1),
    // The weapon's state machine, clips and reloads, in room the classic record leaves to fields we do not have.
    G_ROW(game_client_t, "weaponstate", 4416, w32, weaponstate, 1),
    G_ROW(game_client_t, "clip_index", 4420, w32, clip_index, 1),
    G_ROW(game_client_t, "clips", 4424, w32, clips, WEAPON_CLIP_KINDS),
    G_ROW(game_client_t, "reload_request", 4456, w32, reload_request, 1),
    G_ROW(game_client_t, "pending_reload", 4460, w32, pending_reload, 3),
    G_ROW(game_client_t, "next_fire_frame", 4472, w32, next_fire_frame, WEAPON_FIRE_GATES),
    G_ROW(game_client_t, "melee_hits", 4536, w32, melee_hits, 1),
    G_ROW(game_client_t, "flashlight_on", 4540, w32, flashlight_on, 1),
    G_ROW(game_client_t, "flame_sound", 4544, w32, flame_sound, 1),
    G_ROW(game_client_t, "pickup_display_time", 4556, w32, pickup_display_time, 1),
    G_ROW(game_client_t, "respawn_time", 4560, w32, respawn_time, 1),
    G_ROW(game_client_t, "jetpack_power", 4788, w32, jetpack_power, 1),
    G_ROW(game_client_t, "jetpack_warned", 4792, w32, jetpack_warned, 1),
    G_ROW(game_client_t, "chase_target", 4796, zero, chase_target, 1),
    G_ROW(game_client_t, "full_origin", 4816, w32, full_origin, 3),
    G_ROW(game_client_t, "full_velocity", 4828, w32, full_velocity, 3),
    G_ROW(game_client_t, "prev_full_origin", 4840, w32, prev_full_origin, 3),
    G_ROW(game_client_t, "prev_full_velocity", 4852, w32, prev_full_velocity, 3),
    G_ROW(game_client_t, "spectator", 4940, w32, spectator, 1),
    G_ROW(game_client_t, "spectator_change_frame", 4944, w32, spectator_change_frame, 1),
    G_ROW(game_client_t, "controls_frozen", 4948, w32, controls_frozen, 1),
};
// The nested records follow one another closely: 0 to 768, 772 to 2492, 2492 to 4252 and 4252 to
// 4280. The classic form stops at 4816, exactly where full_origin starts, so the exact positions
// and velocities, the spectator words and controls_frozen exist only in the longer form. A row
// must not straddle 4816, or the classic form would hold half a field. The weapon rows lie below
// that line and are limited by their neighbours: clips to 8 words and next_fire_frame to 16.
constexpr save_layout_t client_layout = Layout(client_rows, SAVED_CLIENT_SIZE, sizeof(game_client_t));

// ---- session: 1564 bytes
constexpr save_row_t session_rows[] = {
    G_ROW(game_session_t, "help_text1", 0, text, help_text1, 512),
    G_ROW(game_session_t, "help_text2", 512, text, help_text2, 512),
    G_ROW(game_session_t, "help_change_count", 1024, w32, help_change_count, 1),
    G_ROW(game_session_t, "client_array", 1028, zero, client_array, 1),
    G_ROW(game_session_t, "spawn_point_name", 1032, text, spawn_point_name, MAX_SPAWN_POINT_NAME),
    G_ROW(game_session_t, "maxclients", 1544, w32, maxclients, 1),
    G_ROW(game_session_t, "maxentities", 1548, w32, maxentities, 1),
    G_ROW(game_session_t, "cross_level_flags", 1552, w32, cross_level_flags, 1),
    G_ROW(game_session_t, "item_count", 1556, w32, item_count, 1),
    G_ROW(game_session_t, "autosave_flag", 1560, w32, autosave_flag, 1),
};
// The client array is a zero row because its address is only valid in the running game; its length
// is known from maxclients. The three texts are fixed fields of 512 bytes each, so this record has
// no strings following it.
constexpr save_layout_t session_layout = Layout(session_rows, SAVED_SESSION_SIZE, sizeof(game_session_t));
// Every byte has an owner here, so a further session field would need a longer record and a new
// SAVED_SESSION_SIZE, and would change the file format.
static_assert(CoveredBytes(session_layout) == SAVED_SESSION_SIZE, "the session record is saved whole");

// Compares two names while compiling, where the library's strcmp is not usable as a constant
// expression. The loop stops at the first difference or at the end of a, so b is never read past
// its terminator.
constexpr bool SameName(const char* a, const char* b)
{
    while (*a && *a == *b) a++, b++;
    // Equal only when both texts ended together. For "score" against "scores" the loop stops with
    // a terminator on one side and an s on the other, which gives false.
    return *a == *b;
}

// The file position of a named row; -1 when the layout has none.
constexpr int32_t RowDisk(const save_layout_t& l, const char* name)
{
    // Looks at the rows of this layout only and does not enter nested records. The first match
    // wins, so a name should be unique within its table.
    for (int32_t i = 0; i < l.row_count; i++)
        if (SameName(l.rows[i].name, name)) return l.rows[i].disk;
    // No valid row can have this position, since LayoutSound refuses negative ones, so a mistyped
    // name cannot pass for a real field.
    return -1;
}
// Positions of the words that can be picked out of a session record's raw bytes before the record
// is converted. They are looked up by name, so the table remains the one place where they are
// written as layout.
constexpr int32_t SESSION_MAXCLIENTS = RowDisk(session_layout, "maxclients");
constexpr int32_t SESSION_MAXENTITIES = RowDisk(session_layout, "maxentities");
constexpr int32_t SESSION_ITEM_COUNT = RowDisk(session_layout, "item_count");
constexpr int32_t SESSION_AUTOSAVE = RowDisk(session_layout, "autosave_flag");
// Catches a renamed row, whose lookup would give -1, as well as one that was moved. Without it a
// wrong position would only show when a file is read.
static_assert(SESSION_MAXCLIENTS == 1544 && SESSION_MAXENTITIES == 1548 && SESSION_ITEM_COUNT == 1556 &&
              SESSION_AUTOSAVE == 1560);

// ---- sighting-memory record: 60 bytes
constexpr save_row_t memory_rows[] = {
    G_ROW(aimemory_t, "ent_num", 0, w32, ent_num, 1),
    G_ROW(aimemory_t, "last_pos", 4, w32, last_pos, 3),
    G_ROW(aimemory_t, "flags", 16, w32, flags, 1),
    G_ROW(aimemory_t, "list_kind", 20, w32, list_kind, 1),
    G_ROW(aimemory_t, "last_seen", 24, w32, last_seen, 1),
    G_ROW(aimemory_t, "distance", 28, w32, distance, 1),
    G_ROW(aimemory_t, "warn_time", 32, w32, warn_time, 1),
    G_ROW(aimemory_t, "ignore_until", 36, w32, ignore_until, 1),
    G_ROW(aimemory_t, "talk_count", 40, w32, talk_count, 1),
    G_FN(aimemory_t, "response", 44, response, pair),
    G_ROW(aimemory_t, "node", 48, w32, node, 1),
    G_ROW(aimemory_t, "next", 52, memory, next, 1),
    G_ROW(aimemory_t, "prev", 56, memory, prev, 1),
};
// The next and prev links become pool indices, so a list can be linked again at whatever address
// the pool has after loading. The response callback is a pair function and goes through the
// registry like the entity's callbacks.
constexpr save_layout_t memory_layout = Layout(memory_rows, SAVED_MEMORY_SIZE, sizeof(aimemory_t));
// The record is packed with 15 words and no gap, so the pool's part of a file is a plain multiple
// of 60 bytes.
static_assert(CoveredBytes(memory_layout) == SAVED_MEMORY_SIZE, "the memory record is saved whole");

// ---- level: 31916 bytes
constexpr save_row_t level_rows[] = {
    G_ROW(game_level_t, "frame_number", 0, w32, frame_number, 1),
    G_ROW(game_level_t, "level_time", 4, w32, level_time, 1),
    G_ROW(game_level_t, "level_title", 8, text, level_title, MAX_MAP_NAME),
    G_ROW(game_level_t, "mapname", 72, text, mapname, MAX_MAP_NAME),
    G_ROW(game_level_t, "nextmap", 136, text, nextmap, MAX_MAP_NAME),
    G_ROW(game_level_t, "sight_client", 236, edict, sight_client, 1),
    G_ROW(game_level_t, "sight_entity", 240, edict, sight_entity, 1),
    G_ROW(game_level_t, "sound_entity", 248, edict, sound_entity, 1),
    G_ROW(game_level_t, "sound2_entity", 256, edict, sound2_entity, 1),
    G_ROW(game_level_t, "num_lightsources", 260, w32, num_lightsources, 1),
    G_ROW(game_level_t, "cutscene_saved_origin", 264, w32, cutscene_saved_origin, 3),
    G_ROW(game_level_t, "cutscene_saved_angles", 276, w32, cutscene_saved_angles, 3),
    G_ROW(game_level_t, "nav_graph", 304, zero, nav_graph, 1),
    G_ROW(game_level_t, "num_characters", 308, w32, num_characters, 1),
    G_ROW(game_level_t, "characters", 312, zero, characters, MAX_CHARACTERS),
    G_ROW(game_level_t, "aimemory_matrix", 568, zero, aimemory_matrix, MAX_CHARACTERS * MAX_CHARACTERS),
    G_ROW(game_level_t, "current_episode", 16952, w32, current_episode, 1),
    G_ROW(game_level_t, "intermission_time", 16956, w32, intermission_time, 1),
    G_ROW(game_level_t, "exit_intermission", 16960, w32, exit_intermission, 1),
    G_ROW(game_level_t, "intermission_origin", 16964, w32, intermission_origin, 3),
    G_ROW(game_level_t, "intermission_angles", 16976, w32, intermission_angles, 3),
    G_ROW(game_level_t, "cutscene_active", 16988, w32, cutscene_active, 1),
    G_ROW(game_level_t, "cutscene_cut_countdown", 16992, w32, cutscene_cut_countdown, 1),
    G_ROW(game_level_t, "cutscene_camera_cut", 16996, w32, cutscene_camera_cut, 1),
    G_ROW(game_level_t, "cutscene_view_origin", 17000, w32, cutscene_view_origin, 3),
    G_ROW(game_level_t, "cutscene_view_angles", 17012, w32, cutscene_view_angles, 3),
    G_ROW(game_level_t, "player_entered", 17024, w32, player_entered, 1),
    G_ROW(game_level_t, "no_weapons_level", 17028, w32, no_weapons_level, 1),
    G_ROW(game_level_t, "order_block_until", 17032, w32, order_block_until, 1),
    G_ROW(game_level_t, "current_entity", 17036, zero, current_entity, 1),
    G_ROW(game_level_t, "episode_script_state", 17040, w32, episode_script_state, 1),
    G_ROW(game_level_t, "holster_in_safe_map", 17044, w32, holster_in_safe_map, 1),
    G_ROW(game_level_t, "shop_open", 17048, w32, shop_open, 1),
    G_ROW(game_level_t, "body_queue_index", 17052, w32, body_queue_index, 1),
    G_ROW(game_level_t, "screen_fade_end", 17056, w32, screen_fade_end, 1),
    G_ROW(game_level_t, "screen_fade_length", 17060, w32, screen_fade_length, 1),
    G_ROW(game_level_t, "screen_fade_out", 17064, w32, screen_fade_out, 1),
    G_ROW(game_level_t, "lightsource_origins", 17068, w32, lightsource_origins, 3 * LEVEL_LIGHT_COPIES),
    G_ROW(game_level_t, "lightsource_colors", 23212, w32, lightsource_colors, 3 * LEVEL_LIGHT_COPIES),
    G_ROW(game_level_t, "lightsource_radii", 29356, w32, lightsource_radii, LEVEL_LIGHT_COPIES),
    G_ROW(game_level_t, "lightsource_styles", 31404, bytes, lightsource_styles, LEVEL_LIGHT_COPIES),
};
// Several array limits are fixed by the positions. The character matrix starts at 568, and 64 * 64
// numbers of 4 bytes end at 16952, where current_episode begins, so more than 64 characters do not
// fit. Light copies have room for 512: origins and colors take 6144 bytes each, radii 2048 and
// styles 512, ending exactly at 31916. The characters, the matrix, the navigation graph and
// current_entity are written as 0 and have to be set up again after a load.
constexpr save_layout_t level_layout = Layout(level_rows, SAVED_LEVEL_SIZE, sizeof(game_level_t));
// Only changemap is held by pointer in the level record and needs its text after the record. The
// title and the two other map names are text rows with fixed room. Its length sits at 204, a word
// that no level row covers.
constexpr save_string_t level_strings[] = {{"changemap", 204, static_cast<int32_t>(offsetof(game_level_t, changemap))}};

// ---- entity: 2428 bytes
#define E_ROW(name, disk, kind, count) G_ROW(edict_t, #name, disk, kind, name, count)
// The member's name gives both the row's name and its offset, while kind names the signature.
// E_FN(attack, 1580, check) makes a func row called "attack" that accepts only functions
// registered as check. The two often look alike, as in E_FN(think, 1204, think), but are
// independent.
#define E_FN(name, disk, kind) G_FN(edict_t, #name, disk, name, kind)
// Rows must stay sorted by file position, whatever the order of the members in edict_t, or
// LayoutSound stops the build. Links to other entities are edict rows and come back as pointers
// from entity numbers, so they can refer to entities that are read later in the file. The zero
// rows are the client record, the area links, nav_trail, nav_graph and last_talk_line: they come
// back as null and must be restored by other means. Move sets and sighting memories have numbers
// of their own, separate from the function registry.
constexpr save_row_t edict_rows[] = {
    G_SUB(edict_t, "state", 0, state, 1, state_layout),
    G_ROW(edict_t, "client_record", 848, zero, client_record, 1),
    E_ROW(in_use, 852, w32, 1),
    E_ROW(link_count, 856, w32, 1),
    G_ROW(edict_t, "area_link.prev", 860, zero, area_link.prev, 1),
    G_ROW(edict_t, "area_link.next", 864, zero, area_link.next, 1),
    E_ROW(cluster_count, 868, w32, 1),
    E_ROW(clusters, 872, w32, ENT_MAX_CLUSTERS),
    E_ROW(head_node, 936, w32, 1),
    E_ROW(area_num, 940, w32, 1),
    E_ROW(area_num2, 944, w32, 1),
    E_ROW(server_flags, 948, w32, 1),
    E_ROW(mins, 952, w32, 3),
    E_ROW(maxs, 964, w32, 3),
    E_ROW(world_box_min, 976, w32, 3),
    E_ROW(world_box_max, 988, w32, 3),
    E_ROW(size, 1000, w32, 3),
    E_ROW(solid, 1012, w32, 1),
    E_ROW(move_mask, 1016, w32, 1),
    E_ROW(owner, 1020, edict, 1),
    E_ROW(voice_pitch, 1024, w32, 1),
    E_ROW(movetype, 1028, w32, 1),
    E_ROW(flags, 1032, w32, 1),
    E_ROW(turn_direction, 1036, w32, 1),   // creatures, in room the classic record leaves
    E_ROW(freed_at, 1040, w32, 1),
    E_ROW(spawnflags, 1052, w32, 1),
    E_ROW(event_time, 1056, w32, 1),
    E_ROW(territory_time, 1060, w32, 1),
    E_ROW(target_ent, 1092, edict, 1),
    E_ROW(speed, 1096, w32, 1),
    E_ROW(accel, 1100, w32, 1),
    E_ROW(decel, 1104, w32, 1),
    // The movers' fields, in room the classic record leaves to fields we do not have.
    E_ROW(move_dir, 1108, w32, 3),
    E_ROW(depart_origin, 1120, w32, 3),
    E_ROW(arrive_origin, 1132, w32, 3),
    E_ROW(velocity, 1144, w32, 3),
    E_ROW(angular_velocity, 1156, w32, 3),
    E_ROW(mass, 1168, w32, 1),
    E_ROW(surface_material, 1172, w32, 1),
    E_ROW(gravity_scale, 1176, w32, 1),
    E_ROW(goalentity, 1180, edict, 1),
    E_ROW(movetarget, 1184, edict, 1),
    // Characters' turning, where the classic record keeps it.
    E_ROW(yaw_speed, 1188, w32, 1),
    E_ROW(ideal_yaw, 1192, w32, 1),
    E_ROW(think_time, 1196, w32, 1),
    E_FN(prethink, 1200, think),
    E_FN(think, 1204, think),
    E_FN(blocked, 1208, pair),
    E_FN(touch, 1212, touch),
    E_FN(use, 1216, use),
    E_FN(pain, 1220, pain),
    E_FN(die, 1224, die),
    E_ROW(touch_time, 1228, w32, 1),
    E_ROW(stamp_time, 1232, w32, 1),
    E_ROW(nav_node_index, 1236, w16, 1),
    E_ROW(nav_marked, 1238, w16, 1),
    // Characters' bodies, in room the classic record leaves to fields we do not have.
    E_ROW(damage_debounce_time, 1240, w32, 1),
    E_ROW(hold_until, 1244, w32, 1),
    E_ROW(health, 1248, w32, 1),
    E_ROW(health_max, 1252, w32, 1),
    // Cut-scene cameras, in room the classic record leaves to fields we do not have.
    E_ROW(camera_saved_origin, 1256, w32, 3),
    E_ROW(camera_saved_angles, 1268, w32, 3),
    E_ROW(timestamp, 1280, w32, 1),
    E_ROW(dmg, 1284, w32, 1),
    E_ROW(territory_group, 1288, w32, 1),
    E_ROW(radius, 1292, w32, 1),
    E_ROW(sounds, 1296, w32, 1),
    E_ROW(count, 1300, w32, 1),
    E_ROW(chain, 1304, edict, 1),
    E_ROW(enemy, 1308, edict, 1),
    E_ROW(oldenemy, 1312, edict, 1),
    E_ROW(activator, 1316, edict, 1),
    E_ROW(groundentity, 1320, edict, 1),
    E_ROW(ground_link_count, 1324, w32, 1),
    E_ROW(teamchain, 1328, edict, 1),
    E_ROW(teammaster, 1332, edict, 1),
    E_ROW(mynoise, 1336, edict, 1),
    E_ROW(mynoise2, 1340, edict, 1),
    E_ROW(message_sound, 1344, w32, 1),
    E_ROW(attack_range, 1348, w32, 1),
    E_ROW(volume, 1352, w32, 1),
    E_ROW(attenuation, 1356, w32, 1),
    E_ROW(wait, 1360, w32, 1),
    E_ROW(delay, 1364, w32, 1),
    E_ROW(random, 1368, w32, 1),
    E_ROW(sight_range, 1372, w32, 1),
    E_ROW(water_type, 1376, w32, 1),
    E_ROW(water_level, 1380, w32, 1),
    E_ROW(move_origin, 1384, w32, 3),
    E_ROW(move_angles, 1396, w32, 3),
    E_ROW(light, 1408, w32, 1),
    E_ROW(style, 1412, w32, 1),
    E_ROW(item, 1416, item, 1),
    // Our own per-entity fields, in room the classic record leaves to fields we do not have.
    E_ROW(burn_level, 1420, bytes, 1),
    E_ROW(heal_ticks, 1424, w32, 1),
    E_ROW(eye_height, 1428, w32, 1),
    E_ROW(dead_state, 1432, w32, 1),
    E_ROW(damage_mode, 1436, w32, 1),
    E_ROW(air_until, 1440, w32, 1),
    E_ROW(voice_kind, 1444, w32, 1),
    E_ROW(footstep_kind, 1448, w32, 1),
    E_ROW(stand_top, 1452, w32, 1),
    E_ROW(use_pullable, 1456, w32, 1),
    E_ROW(gib_health, 1460, w32, 1),
    E_ROW(pain_until, 1464, w32, 1),
    E_ROW(no_knockback, 1468, w32, 1),
    E_ROW(noise_time, 1472, w32, 1),
    E_ROW(footstep_time, 1476, w32, 1),
    E_ROW(frame_countdown, 1480, w32, 1),
    E_ROW(queue_time, 1484, w32, 1),
    E_ROW(start_height, 1488, w32, 1),
    G_ROW(edict_t, "mover.from_origin", 1492, w32, mover.from_origin, 3),
    G_ROW(edict_t, "mover.from_angles", 1504, w32, mover.from_angles, 3),
    G_ROW(edict_t, "mover.to_origin", 1516, w32, mover.to_origin, 3),
    G_ROW(edict_t, "mover.to_angles", 1528, w32, mover.to_angles, 3),
    G_ROW(edict_t, "mover.state", 1540, w32, mover.state, 1),
    G_ROW(edict_t, "mover.distance", 1544, w32, mover.distance, 1),
    E_FN(endfunc, 1548, think),
    E_ROW(currentmove, 1552, move, 1),
    E_ROW(aiflags, 1556, w32, 1),
    E_ROW(fall_start_z, 1560, w32, 1),
    E_ROW(scale, 1564, w32, 1),
    E_FN(idle, 1568, think),
    E_FN(search, 1572, think),
    E_FN(dodge, 1576, dodge),
    E_FN(attack, 1580, check),
    E_FN(long_attack, 1584, think),
    E_FN(sight, 1588, pair),
    E_FN(checkattack, 1592, check),
    E_ROW(oldcurrentmove, 1596, move, 1),
    E_FN(duck, 1600, dodge),
    E_FN(talk, 1604, pair),
    E_FN(avoid, 1608, avoid),
    E_FN(catch_fire, 1612, pair),
    E_ROW(air_time, 1616, w32, 1),
    E_ROW(talk_ent, 1620, edict, 1),
    E_ROW(rotate, 1624, w32, 3),
    E_ROW(turn_in_place, 1636, w32, 1),
    E_ROW(first_leg, 1640, w32, 1),
    E_ROW(avoid_ent, 1644, edict, 1),
    E_ROW(footstep_pos, 1648, w32, 3),
    E_ROW(friend_memory, 1660, memory, 1),
    E_ROW(enemy_memory, 1664, memory, 1),
    E_ROW(neutral_memory, 1668, memory, 1),
    E_ROW(move_stand, 1672, move, 1),
    E_ROW(move_crstand, 1676, move, 1),
    E_ROW(move_run, 1680, move, 1),
    E_ROW(move_runwalk, 1684, move, 1),
    E_ROW(move_crwalk, 1688, move, 1),
    E_ROW(move_jump, 1692, move, 1),
    E_ROW(move_crouch_down, 1696, move, 1),
    E_ROW(move_stand_up, 1700, move, 1),
    E_ROW(move_avoid_walk, 1704, move, 1),
    E_ROW(move_avoid_run, 1708, move, 1),
    E_ROW(move_avoid_reverse_walk, 1712, move, 1),
    E_ROW(move_avoid_reverse_run, 1716, move, 1),
    E_ROW(move_avoid_crwalk, 1720, move, 1),
    E_ROW(move_lside_step, 1724, move, 1),
    E_ROW(move_rside_step, 1728, move, 1),
    E_ROW(move_start_climb, 1732, move, 1),
    E_ROW(move_end_climb, 1736, move, 1),
    E_ROW(move_evade, 1740, move, 1),
    E_ROW(move_stand_evade, 1744, move, 1),
    E_FN(backoff, 1748, pair),
    G_ROW(edict_t, "mover.start_sound", 1752, w32, mover.start_sound, 1),
    G_ROW(edict_t, "mover.loop_sound", 1756, w32, mover.loop_sound, 1),
    G_ROW(edict_t, "mover.end_sound", 1760, w32, mover.end_sound, 1),
    G_ROW(edict_t, "mover.closing_end_sound", 1764, w32, mover.closing_end_sound, 1),
    G_ROW(edict_t, "mover.accel", 1768, w32, mover.accel, 1),
    G_ROW(edict_t, "mover.speed", 1772, w32, mover.speed, 1),
    G_ROW(edict_t, "mover.decel", 1776, w32, mover.decel, 1),
    G_ROW(edict_t, "mover.wait", 1780, w32, mover.wait, 1),
    G_ROW(edict_t, "mover.remaining", 1784, w32, mover.remaining, 1),
    G_ROW(edict_t, "mover.brake_distance", 1788, w32, mover.brake_distance, 1),
    E_ROW(nav_flags, 1792, w32, 1),
    E_ROW(nav_last_node, 1796, w16, 1),
    E_ROW(ground_time, 1800, w32, 1),
    E_ROW(last_linkcount, 1804, w32, 1),
    E_ROW(nav_next_node, 1808, w16, 1),
    E_ROW(miss_frames, 1812, w32, 1),
    E_ROW(nav_trail, 1816, zero, 1),
    E_ROW(nav_graph, 1820, zero, 1),
    E_ROW(_color, 1824, w32, 3),
    G_ROW(edict_t, "mover.direction", 1836, w32, mover.direction, 3),
    G_ROW(edict_t, "mover.cur_speed", 1848, w32, mover.cur_speed, 1),
    G_ROW(edict_t, "mover.top_speed", 1852, w32, mover.top_speed, 1),
    G_ROW(edict_t, "mover.queued_speed", 1856, w32, mover.queued_speed, 1),
    E_ROW(position1, 1860, w32, 3),
    E_ROW(position2, 1872, w32, 3),
    E_ROW(cameraangle, 1884, w32, 3),
    E_ROW(cameraorigin, 1896, w32, 3),
    E_ROW(cameravel, 1908, w32, 3),
    E_ROW(cameravelrel, 1920, w32, 3),
    E_ROW(duration, 1932, w32, 1),
    E_ROW(miss_seen, 1936, w32, 1),
    E_ROW(alphalevel, 1940, w32, 1),
    E_ROW(last_avoid_time, 1944, w32, 1),
    E_ROW(last_evade_time, 1948, w32, 1),
    E_ROW(pause_time, 1952, w32, 1),
    E_ROW(lift_offset, 1956, w32, 1),
    E_ROW(idle_until, 1960, w32, 1),
    E_ROW(talk_ent_time, 1964, w32, 1),
    E_ROW(firetype, 1968, w32, 1),
    E_ROW(settle_on_landing, 1972, w32, 1),
    E_ROW(landing_sound_due, 1976, w32, 1),
    E_ROW(enemy_seen_time, 1980, w32, 1),
    E_ROW(fxdensity, 1984, w32, 1),
    E_ROW(currentcash, 1988, w32, 1),
    E_ROW(combat_hold_until, 1992, w32, 1),
    E_ROW(deadticks, 1996, w32, 1),
    E_ROW(healspeed, 2000, w32, 1),
    E_ROW(stand_up_time, 2004, w32, 1),
    E_ROW(next_idle_time, 2008, w32, 1),
    E_ROW(thudsurf, 2012, w32, 1),
    E_ROW(thudsnd, 2016, w32, 1),
    E_ROW(misstime, 2020, w32, 1),
    E_ROW(missteam, 2024, w32, 1),
    E_ROW(debugprint, 2028, w32, 1),
    E_ROW(goal_wait_time, 2032, w32, 1),
    E_ROW(talk_search_time, 2036, w32, 1),
    E_ROW(target2_ent, 2044, edict, 1),
    E_ROW(missent, 2048, edict, 1),
    E_ROW(handle, 2052, edict, 1),
    E_ROW(handle2, 2056, edict, 1),
    E_ROW(save_self, 2060, edict, 1),
    E_ROW(save_other, 2064, edict, 1),
    E_ROW(reactdelay, 2076, w32, 1),
    E_ROW(head, 2080, w32, 1),
    E_ROW(key, 2084, w32, 1),
    E_ROW(lightit, 2088, w32, 1),
    E_ROW(option, 2092, w32, 1),
    E_ROW(noshadow, 2096, w32, 1),
    E_ROW(clip_as_character, 2100, w32, 1),
    E_ROW(spawn_solid, 2104, w32, 1),
    E_ROW(hide_search_time, 2108, w32, 1),
    E_ROW(no_tip, 2112, w32, 1),
    E_ROW(onfireent, 2120, edict, 1),
    E_ROW(leader, 2124, edict, 1),
    E_ROW(last_goal, 2132, edict, 1),
    E_ROW(order, 2136, w32, 1),
    E_ROW(order_timestamp, 2140, w32, 1),
    E_ROW(moveout_ent, 2144, edict, 1),
    E_ROW(cast_group, 2148, w32, 1),
    E_ROW(character_index, 2152, w32, 1),
    E_ROW(last_talk_time, 2156, w32, 1),
    E_ROW(profanity_level, 2160, w32, 1),
    E_ROW(last_talk_line, 2164, zero, 1),
    E_ROW(skin, 2168, w32, 1),
    E_ROW(moral, 2172, w32, 1),
    E_ROW(guard_radius, 2180, w32, 1),
    E_ROW(guard_ent, 2184, edict, 1),
    E_ROW(goal_ent, 2192, edict, 1),
    E_ROW(combat_goalent, 2196, edict, 1),
    E_ROW(cover_ent, 2200, edict, 1),
    E_ROW(enemy_seen_pos, 2208, w32, 3),
    E_ROW(episode_flags, 2220, w32, 1),
    E_ROW(name_index, 2228, w32, 1),
    E_ROW(last_territory_touched, 2236, edict, 1),
    E_ROW(response_ent, 2248, edict, 1),
    E_ROW(last_response_time, 2252, w32, 1),
    E_ROW(last_response, 2256, w32, 1),
    E_ROW(start_ent, 2260, edict, 1),
    E_ROW(leg_start, 2264, w32, 3),
    E_ROW(leg_end_angles, 2276, w32, 3),
    E_ROW(last_duration, 2288, w32, 1),
    E_ROW(hop_time, 2292, w32, 1),
    E_ROW(holdpos_ent, 2304, edict, 1),
    E_ROW(activate_flags, 2308, w32, 1),
    E_ROW(biketime, 2312, w32, 1),
    E_ROW(bikestate, 2316, w32, 1),
    E_ROW(vehicle_index, 2320, w32, 1),
    E_ROW(acc, 2324, w32, 1),
    E_ROW(cal, 2328, w32, 1),
    E_ROW(gun_noise_delay, 2336, w32, 1),
    // The weapons' fields, in room the classic record leaves to fields we do not have.
    E_ROW(noise_origin, 2340, w32, 3),
    E_ROW(noise_angles, 2352, w32, 3),
    E_ROW(noise_kind, 2364, w32, 1),
    E_ROW(radius_dmg, 2368, w32, 1),
    E_ROW(can_climb, 2372, w32, 1),
    E_ROW(bounced, 2376, w32, 1),
    E_ROW(paused_angular_velocity, 2380, w32, 3),
    E_ROW(paused, 2392, w32, 1),
    E_ROW(handle_turning, 2396, w32, 1),
    E_ROW(health_threshold, 2400, w32, 1),
    E_ROW(health_threshold2, 2408, w32, 1),
    E_ROW(health_threshold3, 2416, w32, 1),
};
// Only rows are counted in this layout; the strings are listed apart in edict_strings. The last
// row ends at 2420, the length of health_target3 takes the next word, and 4 bytes remain before
// 2428. No coverage check is made for the entity, since it keeps gaps.
constexpr save_layout_t edict_layout = Layout(edict_rows, SAVED_EDICT_SIZE, sizeof(edict_t));

// The entity's strings, in the order their bytes follow the record.
#define E_STR(name, disk) {#name, disk, static_cast<int32_t>(offsetof(edict_t, name))}
// Finds the bounds-file name of model part n, counted from 1. The first part starts at 80 in the
// entity and its pointer is 48 bytes in, giving 128; each further part adds 72, so part 2 is at
// 200 and part 8 at 632. The same word is the zero row of that part, so the length has to be put
// there after the rows are converted and read from the file's bytes rather than from the converted
// pointer.
#define E_BOUNDS(n) \
    {"objectbounds_filename" #n, 128 + 72 * (n - 1), static_cast<int32_t>(offsetof(edict_t, state.parts[n - 1].object_bounds_file))}
// The order of the entries is part of the file format: the texts follow the record one after
// another, and where one starts depends on the lengths of those before it. The order is not that
// of the positions, as classname at 1048 comes first and health_target3 at 2420 last. Sorting this
// table or inserting an entry in the middle would make existing files give their texts to the
// wrong members.
constexpr save_string_t edict_strings[] = {
    E_STR(classname, 1048), E_STR(model, 1036), E_STR(target, 1064), E_STR(targetname, 1068),
    E_STR(pathtarget, 1080), E_STR(deathtarget, 1084), E_STR(killtarget, 1072), E_STR(combattarget, 1088),
    E_STR(message, 1044), E_STR(team, 1076), E_STR(map, 1272),
    E_BOUNDS(1), E_BOUNDS(2), E_BOUNDS(3), E_BOUNDS(4), E_BOUNDS(5), E_BOUNDS(6), E_BOUNDS(7), E_BOUNDS(8),
    E_STR(target2, 2040), E_STR(localteam, 2072), E_STR(type, 2068), E_STR(guard_target, 2176),
    E_STR(name, 2224), E_STR(scriptname, 2232), E_STR(leader_target, 2128), E_STR(sight_target, 2188),
    E_STR(next_combattarget, 2204), E_STR(art_skins, 2332), E_STR(health_target, 2404),
    E_STR(health_target2, 2412), E_STR(health_target3, 2420),
};
#undef E_ROW
#undef E_FN
#undef E_STR
#undef E_BOUNDS

// Runs the check on every layout while compiling, so a mistaken position, count or array limit
// stops the build instead of damaging a save. Nested layouts are listed themselves because
// LayoutSound uses only their sizes and does not look at their rows.
static_assert(LayoutSound(part_layout) && LayoutSound(state_layout) && LayoutSound(move_layout) &&
              LayoutSound(player_state_layout) && LayoutSound(persistent_layout) && LayoutSound(respawn_layout) &&
              LayoutSound(client_layout) && LayoutSound(session_layout) && LayoutSound(memory_layout) &&
              LayoutSound(level_layout) && LayoutSound(edict_layout),
              "saved fields lie in file order, apart, inside both records");
// The number of entity strings comes from the array, but the level's count of 1 is written out and
// has to be raised together with level_strings, or a second entry would go unchecked.
static_assert(StringsSound(edict_strings, sizeof edict_strings / sizeof edict_strings[0], edict_layout) &&
              StringsSound(level_strings, 1, level_layout));
// The 26 is intended: the movement state's last two bytes have no row. Giving them to a new field
// means changing this number too.
static_assert(CoveredBytes(part_layout) == 72 && CoveredBytes(move_layout) == 26 &&
              CoveredBytes(player_state_layout) == 768,
              "the model part and the player state are saved whole (the movement state keeps 2 spare bytes)");
// Repeats the sizes as plain numbers, so that changing a constant in g_save.h is noticed here,
// next to the tables whose positions assume it.
static_assert(SAVED_CLIENT_CLASSIC_SIZE == 4816 && SAVED_EDICT_SIZE == 2428 && SAVED_LEVEL_SIZE == 31916);

}  // namespace gsave

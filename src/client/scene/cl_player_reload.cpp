// The reload animation of other players. The multiplayer models have no reload frames, so the
// head and upper body of a story character are borrowed for the frames where it reloads, set
// where the player's own upper body stands, with the matching weapon, hat and cigar. A reload
// is known from the server's reloading bit and from the weapon's reload sound.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/ragdoll.h"

namespace {

// Keeps one reload record per player, indexed by entity number minus one. CL_NoteReloadSound opens
// a record when a reload sound is heard, and CL_SetupPlayerParts advances or ends it from the
// server's bit, the weapon and cl_time, then turns its progress into two frames of a borrowed
// body, with head, weapon, accessories and an offset. CL_EndHeardReload closes a record known from
// sound alone, and CL_ResetReloads clears them all. A model without a borrowed set gets a tilt
// instead.
constexpr int kReloadSlots = 256;
// In milliseconds. The clip going in is heard partway through, so a reload first noticed there
// starts 800 of its 1800 ms in, at about 44% progress.
constexpr int kPistolBackdate = 800;

struct reload_state_t {
    int active;
    int held;     // the server's bit was seen for this reload
    int start;
    int duration;
    int kind;
    int weapon;   // -1: not yet known
};
reload_state_t reloads[kReloadSlots];

// Milliseconds, indexed by kind. For kind 2 this is the length of one shell's cycle, which
// CL_SetupPlayerParts repeats.
const int kDurations[] = {1800, 2400, 800, 2300, 1600, 1600, 1800};
int DurationOf(int kind) { return kind >= 0 && kind < 7 ? kDurations[kind] : 1800; }

struct reload_sound_t {
    const char* name;
    int kind;
    bool backdated;
};
// Matched as case-sensitive substrings of the sound's name, and the first hit wins.
const reload_sound_t kReloadSounds[] = {
    {"pistol/clip_out", 0, false},        {"pistol/clip_in", 0, true},   {"machinegun/machgcock", 1, false},
    {"shotgun/shotgload", 2, false},      {"hmg/hmgcock", 3, false},     {"grenade_launcher/reload", 4, false},
    {"rocket_launcher/reload", 5, false},
};

// Only the text is lowered, so the word must already be lower case. The p[i] test stops the
// comparison at the end of the text.
bool ContainsNoCase(const char* text, const char* word)
{
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && std::tolower(static_cast<unsigned char>(p[i])) == word[i]) i++;
        if (i == n) return true;
    }
    return false;
}

int MaxClients() { return cl.caps.max_clients > 0 ? cl.caps.max_clients : 256; }

// A borrowed character: its folder, reload frames and weapon.
struct actor_set_t {
    const char* folder;
    int first, last;
    const char* weapon;   // null: none
};

// Kind 0 never gets here from PickActor, which gives it a pistol itself. Kind 1 and unknown kinds
// fall to the default.
const char* MaleWeapon(int kind)
{
    switch (kind) {
    case 2: return "shotgun.mdx";
    case 3: return "hmg.mdx";
    case 4: return "grenade_lnch.mdx";
    case 5: return "rocket_lnch.mdx";
    case 6: return "flamethrower.mdx";
    default: return "tommygun.mdx";
    }
}

// Chooses folder, frame range and weapon by model and kind, and the head by the skin's first
// character. On false the set is left unwritten, so the caller must test the result before reading
// it.
bool PickActor(const char* model, int kind, char head_char, actor_set_t* set, const char** head, bool* female)
{
    *female = false;
    *head = "head.mdx";
    if (Com_CompareNoCase(model, "male_thug") == 0) {
        *set = kind == 0 ? actor_set_t{"models/actors/thug", 183, 195, "R_Pstl.mdx"}
                         : actor_set_t{"models/actors/punk", 49, 64, MaleWeapon(kind)};
        if (head_char == '5') *head = "bald_head.mdx";
        else if (head_char == '7') *head = "weld_head.mdx";
        return true;
    }
    if (Com_CompareNoCase(model, "male_runt") == 0) {
        *set = kind == 0 ? actor_set_t{"models/actors/runt", 224, 240, "R_Pstl.mdx"}
                         : actor_set_t{"models/actors/shorty", 44, 52, MaleWeapon(kind)};
        return true;
    }
    // One frame range serves every kind here. Only kind 0 has a weapon in the folder, the others
    // pass null and no weapon is registered.
    if (Com_CompareNoCase(model, "female_chick") == 0) {
        *set = {"models/actors/bitch", 420, 439, kind == 0 ? "gun.mdx" : nullptr};
        if (head_char == '6') *head = "pony_head.mdx";
        *female = true;
        return true;
    }
    return false;
}

// A format with a single %s ignores the file argument, hence its empty default. Null comes back
// when the renderer offers no registration call.
rmodel_t* Register(const char* format, const char* folder, const char* file = "")
{
    if (!re().R_MapRegistrationModel) return nullptr;
    char path[64];
    Com_sprintf(path, sizeof path, format, folder, file);
    return re().R_MapRegistrationModel(path);
}

// The lerped model-space anchor of two frames of a model; false when either cannot be had.
bool Anchor(rmodel_t* model, int frame, int oldframe, float old_weight, vec3_t out)
{
    float a[3], b[3];
    if (!re().R_ModelFrameZRange(model, frame, a, nullptr) || !re().R_ModelFrameZRange(model, oldframe, b, nullptr))
        return false;
    // The weight belongs to the old frame: 1 gives oldframe's anchor alone, 0 gives frame's.
    for (int i = 0; i < 3; i++) out[i] = a[i] * (1 - old_weight) + b[i] * old_weight;
    return true;
}

}  // namespace

// Table order decides when a name holds several of the words. "w_tommygun.mdx" has no "pistol",
// matches "tommy" and gives 1; an empty or unmatched name gives -1.
int CL_WeaponKindOfModel(const char* name)
{
    if (!name || !name[0]) return -1;
    static const struct {
        const char* word;
        int kind;
    } kWords[] = {{"pistol", 0}, {"tommy", 1},   {"mach", 1},   {"shotgun", 2}, {"heavy", 3},  {"hmg", 3},
                  {"bar", 3},    {"grenade", 4}, {"bazooka", 5}, {"rocket", 5}, {"flame", 6}};
    for (const auto& w : kWords)
        if (ContainsNoCase(name, w.word)) return w.kind;
    return -1;
}

void CL_NoteReloadSound(int entity, const char* name)
{
    if (!name || !name[0] || entity < 1 || entity > MaxClients() || entity > kReloadSlots) return;
    const reload_sound_t* found = nullptr;
    for (const reload_sound_t& r : kReloadSounds)
        if (std::strstr(name, r.name)) {
            found = &r;
            break;
        }
    if (!found) return;
    reload_state_t& r = reloads[entity - 1];
    // Once the server's bit has been seen, it governs the reload and sounds no longer start one.
    if (r.active && r.held) {
        if (found->kind == 2) r.start = cl_time;   // each shell restarts the cycle
        return;
    }
    // The clip-out sound has already begun this reload, so clip-in must not set its clock again.
    // It counts only when nothing is running.
    if (found->backdated && r.active) return;
    // The record starts as heard only, with the weapon open; CL_SetupPlayerParts fills that in the
    // next time it handles this player.
    r = {1, 0, cl_time - (found->backdated ? kPistolBackdate : 0), DurationOf(found->kind), found->kind, -1};
}

void CL_EndHeardReload(int entity)
{
    if (entity < 1 || entity > MaxClients() || entity > kReloadSlots) return;
    reload_state_t& r = reloads[entity - 1];
    if (r.active && !r.held) r.active = 0;   // the server never flagged it: the next shot ends it
}

void CL_ResetReloads() { std::memset(reloads, 0, sizeof reloads); }

// Returns 1 with the record filled, or 0 with it zeroed when no reload is to be shown. With
// replaced set, the borrowed parts and frames apply; without it, only pitch and roll do.
int CL_SetupPlayerParts(const ent_state_t& s, const cl_player_t* info, const render_entity_t& record, int slot,
                        int weapon, cl_reload_record_t* out)
{
    *out = {};
    if (Cvar_FindOrCreate("cl_reload_anim", "1", CVAR_SAVED)->value == 0) return 0;
    // Slots count from 0 and entities from 1, so the state must belong to this very player.
    if (slot < 0 || slot >= MaxClients() || slot >= kReloadSlots || s.number != slot + 1) return 0;
    reload_state_t& r = reloads[slot];
    const int part3 = s.part_count > 3 ? s.parts[3].model_index : 0;
    // In these frames, or when the fourth part's model index is not 255, the record is dropped
    // rather than paused, so the reload does not resume afterwards. Fewer than four parts counts
    // as index 0 and also skips.
    const bool skip = (s.frame >= 231 && s.frame <= 306) || s.frame >= 374 || part3 != 255;
    if (skip || CL_RagdollEntityOwned(s.number)) {
        r.held = r.active = 0;
        return 0;
    }
    const int w = weapon >= 0 && weapon < static_cast<int>(cl_weapon_models.size())
                      ? CL_WeaponKindOfModel(cl_weapon_models[static_cast<size_t>(weapon)].c_str())
                      : -1;
    const int t = cl_time;
    if (s.render_flags2 & RF2_RELOADING) {
        // A reload heard up to 500 ms before the bit keeps its start, so the animation does not
        // jump back. A sound at 1000 and the bit at 1300 keep 1000; the bit at 1600 starts afresh
        // at 1600.
        if (!r.active || (!r.held && t - r.start > 500)) r.start = t;
        r.active = r.held = 1;
        // A weapon that names no kind leaves the kind the sound or an earlier reload set.
        if (w >= 0) r.kind = w;
        r.duration = DurationOf(r.kind);
        r.weapon = weapon;
    } else {
        // The bit going away ends a held reload at once, whatever is left of its duration.
        if (r.held) {
            r.held = r.active = 0;
            return 0;
        }
        if (!r.active) return 0;
        if (r.weapon == -1) r.weapon = weapon;
        // Only heard reloads reach this test. They end on a weapon change, when their time is up,
        // or when the clock has gone back before their start.
        if (r.weapon != weapon || t < r.start || t >= r.start + r.duration) {
            r.active = 0;
            return 0;
        }
    }
    if (r.kind < 0 || r.duration <= 0) return 0;
    const int e = std::max(0, t - r.start);
    // Shells wrap around: 1000 ms into an 800 ms cycle is 200/800, or 0.25. Other kinds stop at 1
    // and hold the last frame while the bit stays set.
    const float progress = r.kind == 2 ? static_cast<float>(e % r.duration) / static_cast<float>(r.duration)
                                       : std::min(1.0f, static_cast<float>(e) / static_cast<float>(r.duration));

    // The player's model and skin text from its configstring: "name\model/skin".
    const int base = cl.caps.cs_playerskins > 0 ? cl.caps.cs_playerskins : 1696;
    const char* text = CL_ConfigString(base + slot);
    char model[64] = {}, skin[64] = {}, accessories[32] = {};
    if (const char* p = std::strchr(text, '\\')) {
        p++;
        const char* end = std::strchr(p, '/');
        if (!end) end = std::strchr(p, '\\');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // At most 63 characters are copied into a zeroed buffer, which keeps the terminator in
        // place.
        std::memcpy(model, p, std::min<size_t>(n, 63));
        if (end && *end == '/') Com_sprintf(skin, sizeof skin, "%s", end + 1);
    }
    const char head_char = skin[0] ? skin[0] : '0';
    // Accessory digits follow three groups of three digits and their spaces: "001 001 001 110"
    // leaves "110", while "001 001 001" has none.
    if (std::strlen(skin) > 12) Com_sprintf(accessories, sizeof accessories, "%s", skin + 12);

    actor_set_t set;
    const char* head_file;
    bool female;
    const bool has_set = PickActor(model, r.kind, head_char, &set, &head_file, &female);
    out->valid = 1;
    if (has_set) {
        out->body = Register("%s/body.mdx", set.folder);
        out->head = Register("%s/%s", set.folder, head_file);
        if (!out->head) out->head = Register("%s/head.mdx", set.folder);
    }
    // Without both body and head the borrowed set is given up, and the tilt rises from 0 to its
    // peak at half progress and returns to 0.
    if (!has_set || !out->body || !out->head) {
        out->body = out->head = nullptr;
        out->pitch = 14 * std::sin(static_cast<float>(M_PI) * progress);
        out->roll = 9 * std::sin(static_cast<float>(M_PI) * progress);
        return 1;
    }
    // The fractional frame. For 183 to 195 at progress 0.3 it is 186.6, so oldframe is 186, frame
    // 187 and the old frame's weight 0.4.
    const float c = static_cast<float>(set.last - set.first) * progress + static_cast<float>(set.first);
    const int f = std::max(set.first, static_cast<int>(c));
    out->frame = std::min(f + 1, set.last);
    out->oldframe = std::min(f, set.last);
    out->weight = std::clamp(1 - (c - static_cast<float>(out->oldframe)), 0.0f, 1.0f);
    out->replaced = 1;
    if (set.weapon) out->weapon = Register("%s/%s", set.folder, set.weapon);
    static const char* const kHats[] = {"cap.mdx", "fedora.mdx", "stetson.mdx"};
    if (female) {
        if (accessories[0] == '1') out->accessory[0] = Register("%s/cigar.mdx", set.folder);
    } else {
        // The index packs the accessories: "21" puts the fedora in entry 0 and the cigar in entry
        // 1, while "01" puts the cigar in entry 0.
        int next = 0;
        if (accessories[0] >= '1' && accessories[0] <= '3')
            out->accessory[next++] = Register("%s/%s", set.folder, kHats[accessories[0] - '1']);
        if (accessories[0] && accessories[1] == '1') out->accessory[next] = Register("%s/cigar.mdx", set.folder);
    }

    // Feet: the borrowed body stands where the player's own does.
    rmodel_t* own_body = info ? V_PartModel(info->model[2]) : nullptr;
    // Without the player's own body or either anchor the offset stays zero and the borrowed parts
    // are still used.
    if (re().R_ModelFrameZRange && own_body) {
        vec3_t own, actor;
        if (Anchor(own_body, s.frame, record.oldframe, record.backlerp, own) &&
            Anchor(out->body, out->frame, out->oldframe, out->weight, actor)) {
            const float scale = record.scale > 0.01f ? record.scale : 1;
            vec3_t d, forward, right, up;
            for (int i = 0; i < 3; i++) d[i] = (own[i] - actor[i]) * scale;
            Vec3_AnglesToAxes(record.angles, forward, right, up);
            // The anchors differ in model space, whose second axis points left, so the right
            // vector is subtracted while turning the difference into world space.
            for (int i = 0; i < 3; i++) out->offset[i] = forward[i] * d[0] - right[i] * d[1] + up[i] * d[2];
        }
    }
    return 1;
}

// The nine character types: each spawn function builds the look from up to seven model parts
// in fixed slots (head, legs, body, weapons, cigar, hat), reads the keys that vary one
// character from the next, fills the callbacks (its fighter's attack, pain and death among them)
// and move sets and hands the character to the common start-up. Beside them the small callbacks
// the walking types share (talk, avoid, catching fire) and the end functions that chain idle and
// evade sets.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

#include "game/ai/ai_local.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

namespace {

// Written without a test by each spawn here, so a map's own gib_health does not survive; health,
// by contrast, is only filled in when it is 0.
constexpr int CAST_GIB_HEALTH = -200;
// Bit 0x40 is also HEAVY_TOMMY. The character type decides the reading: the bitch, runt and thug
// types take it as the pipe, the types that go through HeavyWeapon as the tommy gun. Test the kind
// before testing this bit.
constexpr int SPAWNFLAG_MELEE = 0x40, SPAWNFLAG_SHINY = 0x80;
constexpr int SPAWNFLAG_BEAM_WALK = 1;
enum : int {
    HEAVY_FLAME = 0x04, HEAVY_ROCKET = 0x08, HEAVY_HMG = 0x10, HEAVY_TOMMY = 0x40, HEAVY_GRENADE = 0x80,
    HEAVY_SHOTGUN = 0x2000,
};
// Bits of the `count` key, so they add up: 9 gives a cigar and a cap.
constexpr int COUNT_CIGAR = 1, COUNT_FEDORA = 2, COUNT_STETSON = 4, COUNT_CAP = 8;
constexpr int HOLSTERED = 3;                 // a holstered weapon part hides its two objects
constexpr float CROUCH_TOP = 24;
constexpr float AVOID_NEAR = 72, SIDE_STEP_TEST = 48;
constexpr float EVADE_WAIT = 3;
constexpr int NAME_INDEX_TOLM = 50;
constexpr const char* DEFAULT_ART_SKINS = "001 001 001";
// These index state.parts directly. A slot whose part is absent stays zeroed and later parts do
// not move down to fill it.
enum : int { SLOT_HEAD = 0, SLOT_LEGS = 1, SLOT_BODY = 2, SLOT_WEAPON = 3, SLOT_WEAPON2 = 4, SLOT_CIGAR = 5, SLOT_HAT = 6 };

struct look_t {
    int kind;
    const char* heads[3];    // models for `head` 1, 2, 3; null: the plain head
    bool accessories;        // cigar and hats
    int gender;              // 1 male, 2 female
};

// Indexed directly by kind, so the rows must stand in the order of the CAST_ constants; the kind
// member is not consulted in the lookup.
const look_t looks[CAST_KINDS] = {
    {CAST_BITCH, {"bald_head", "pony_head", nullptr}, false, 2},
    {CAST_BUM_SIT, {nullptr, nullptr, nullptr}, true, 1},
    {CAST_DOG, {nullptr, nullptr, nullptr}, false, 0},
    {CAST_PUNK, {"bald_head", "ski_head", "weld_head"}, true, 1},
    {CAST_RUNT, {nullptr, nullptr, nullptr}, true, 1},
    {CAST_SHORTY, {"bald_head", "ski_head", "weld_head"}, false, 1},
    {CAST_THUG, {"bald_head", "ski_head", "weld_head"}, true, 1},
    {CAST_THUG_SIT, {"bald_head", "ski_head", "weld_head"}, true, 1},
    {CAST_WHORE, {"bald_head", "pony_head", nullptr}, false, 2},
};

int shot_sounds[5];   // the heavy types' shots, looked up at every spawn

// The string is returned by value. Taking c_str() within a call's argument list is fine, as the
// temporary lives until that call ends, but a pointer kept beyond it would dangle; hence the named
// locals where a path is used more than once.
std::string Model(int kind, const char* file) { return std::string("models/actors/") + Cast_Type(kind).folder + "/" + file; }

// True means the entity has already been released, so the caller must return at once without
// touching it. Outside deathmatch, or with dm_cast nonzero, nothing is removed; the seated bum has
// dm_cast_bum as a second way to stay.
bool RemovedInDeathmatch(edict_t* e, bool bum)
{
    if (!deathmatch->value || G_CvarValue("dm_cast", "0"))
        return false;
    if (bum && G_CvarValue("dm_cast_bum", "1"))
        return false;
    ED_Release(e);
    return true;
}

void Box(edict_t* e, float half, float top)
{
    Vec3_Set(e->mins, -half, -half, -24);
    Vec3_Set(e->maxs, half, half, top);
    // Skins come in steps of three: key 1 gives 0, key 2 gives 3, key 3 gives 6.
    e->state.skin = static_cast<unsigned>(3 * e->skin - 3);
    e->movetype = ENTMOVE_STEPPER;
    e->solid = ENTSOLID_BOX;
}

// Each character gets its own copies of the pointers, so a spawn can swap a single set for one
// character without altering the type's shared table. Such swaps must come after this call or they
// are overwritten.
void CopyMoves(edict_t* e, const cast_moves_t& m)
{
    e->move_stand = m.stand;
    e->move_crstand = m.crstand;
    e->move_run = m.run;
    e->move_runwalk = m.runwalk;
    e->move_crwalk = m.crwalk;
    e->move_jump = m.jump;
    e->move_crouch_down = m.crouch_down;
    e->move_stand_up = m.stand_up;
    e->move_avoid_walk = m.avoid_walk;
    e->move_avoid_run = m.avoid_run;
    e->move_avoid_reverse_walk = m.avoid_reverse_walk;
    e->move_avoid_reverse_run = m.avoid_reverse_run;
    e->move_avoid_crwalk = m.avoid_crwalk;
    e->move_lside_step = m.lside_step;
    e->move_rside_step = m.rside_step;
    e->move_start_climb = m.start_climb;
    e->move_end_climb = m.end_climb;
    e->move_evade = m.evade;
    e->move_stand_evade = m.stand_evade;
}

// Linked at its scale (1 unless the map gave one), in its stand set.
void LinkStanding(edict_t* e)
{
    gi.link_entity(e);
    // Takes whatever move_stand holds now, so a special stand set must be chosen before this runs.
    e->currentmove = e->move_stand;
    // A scale of 0 means the key was not given. The state carries the difference from 1, so normal
    // size is sent as 0 and a scale of 1.5 as 0.5.
    if (e->scale == 0)
        e->scale = 1;
    e->state.scale = e->scale - 1;
}

void InstallCallbacks(edict_t* e, const cast_callbacks_t& c)
{
    e->talk = c.talk;
    e->avoid = c.avoid;
    e->catch_fire = c.catch_fire;
    e->attack = c.attack;
    e->long_attack = c.long_attack;
    e->pain = c.pain;
    e->die = c.die;
    e->backoff = c.backoff;
}

// Head, legs and body with the three skins of art_skins (head the first name, body the second,
// legs the third). The head's object bounds always come from the plain head.
void BodyParts(edict_t* e, int kind)
{
    // A missing or empty key gets the default silently; only a malformed one is logged below.
    if (!e->art_skins || !e->art_skins[0])
        e->art_skins = G_CopyToLevel(DEFAULT_ART_SKINS);
    char head[4], body[4], legs[4];
    if (!Cast_SplitArtSkins(e->art_skins, head, body, legs)) {
        gi.game_log("%s at %s has art_skins \"%s\" not of the form \"ccc ccc ccc\", using \"%s\"\n", e->classname,
                    G_VecToText(e->state.origin), e->art_skins, DEFAULT_ART_SKINS);
        // Only the key itself needs mending here: on failure Cast_SplitArtSkins has already filled
        // the three names from the same default.
        e->art_skins = G_CopyToLevel(DEFAULT_ART_SKINS);
    }
    // Every slot is cleared and the count restarted before any part is added, because weapon,
    // cigar and hat slots are filled only for some characters.
    for (mdxpart_t& p : e->state.parts)
        p = {};
    e->state.part_count = 0;
    const look_t& look = looks[kind];
    // Only the low byte of `head` counts, less one. A thug with head 2 gets variant 1, "ski_head";
    // head 0 gives -1 and falls to the plain head, as does head 3 on a type whose third entry is
    // null.
    int variant = (e->head & 0xff) - 1;
    const char* head_name = variant >= 0 && variant < 3 && look.heads[variant] ? look.heads[variant] : "head";
    std::string head_model = Model(kind, (std::string(head_name) + ".mdx").c_str());
    std::string plain_head = Model(kind, "head.mdx");
    std::string legs_model = Model(kind, "legs.mdx"), body_model = Model(kind, "body.mdx");
    auto skin = [](const std::string& model, const char* name) {
        return gi.skin_index(gi.model_index(model.c_str()), name);
    };
    Cast_AddPart(e, SLOT_HEAD, head_model.c_str(), skin(head_model, head), plain_head.c_str());
    Cast_AddPart(e, SLOT_LEGS, legs_model.c_str(), skin(legs_model, legs));
    Cast_AddPart(e, SLOT_BODY, body_model.c_str(), skin(body_model, body));
}

void Accessories(edict_t* e, int kind)
{
    if (!looks[kind].accessories)
        return;
    if (e->count & COUNT_CIGAR) {
        std::string cigar = Model(kind, "cigar.mdx");
        // The seated bum's cigar has no bounds of its own: the runt's stand in.
        Cast_AddPart(e, SLOT_CIGAR, cigar.c_str(), 0,
                     kind == CAST_BUM_SIT ? "models/actors/runt/cigar.mdx" : nullptr);
    }
    // One hat slot, so one hat: with several bits set the first test wins. A count of 6 (fedora
    // and stetson) gives the fedora.
    const char* hat = (e->count & COUNT_FEDORA) ? "fedora.mdx"
                      : (e->count & COUNT_STETSON) ? "stetson.mdx"
                      : (e->count & COUNT_CAP)     ? "cap.mdx"
                                                   : nullptr;
    if (hat)
        Cast_AddPart(e, SLOT_HAT, Model(kind, hat).c_str(), 0);
}

// The part must already be in its slot: Cast_AddPart zeroes the slot and would wipe the hidden
// bits set here.
void Holster(edict_t* e, int slot) { e->state.parts[slot].hidden_objects = HOLSTERED; }

// Pipe with spawnflag 0x40, else the pistols (holstered), right in slot 3 unless `left_first`.
void PistolsOrPipe(edict_t* e, int kind, bool left_first)
{
    // The pipe takes slot 3 alone and leaves slot 4 empty.
    if (e->spawnflags & SPAWNFLAG_MELEE) {
        Cast_AddPart(e, SLOT_WEAPON, Model(kind, "pipe.mdx").c_str(), 0);
        e->aiflags |= AIFL_MELEE;
        return;
    }
    std::string right = Model(kind, "R_pstl.mdx"), left = Model(kind, "L_pstl.mdx");
    std::string right_shown = right, left_shown = left;
    // Only the displayed models change for this name index; `right` and `left` keep the ordinary
    // pistols, which still supply the object bounds below.
    if (kind == CAST_RUNT && e->name_index == NAME_INDEX_TOLM) {
        right_shown = Model(kind, "R_tolm_Pstl.mdx");
        left_shown = Model(kind, "L_tolm_Pstl.mdx");
    }
    // Model and bounds file swap together, so each pistol keeps its own bounds whichever slot it
    // lands in. With left_first the left pistol sits in slot 3 and the right in slot 4.
    Cast_AddPart(e, SLOT_WEAPON, (left_first ? left_shown : right_shown).c_str(), 0, (left_first ? left : right).c_str());
    Cast_AddPart(e, SLOT_WEAPON2, (left_first ? right_shown : left_shown).c_str(), 0, (left_first ? right : left).c_str());
    Holster(e, SLOT_WEAPON);
    Holster(e, SLOT_WEAPON2);
}

void HeavyWeapon(edict_t* e, int kind)
{
    static const char* const sounds[5] = {"weapons/machinegun/machgf1b.wav", "weapons/shotgun/shotgf1b.wav",
                                          "weapons/shotgun/shotgr1b.wav", "weapons/hmg/single.wav",
                                          "weapons/rocket_launcher/rl_fire.wav"};
    for (int i = 0; i < 5; i++)
        shot_sounds[i] = gi.sound_index(sounds[i]);
    // The default is written back into spawnflags, not just used locally, because SpawnWalker
    // reads the shotgun bit afterwards to choose the stand set. Spawnflags of 0 become 0x2000.
    if (!(e->spawnflags & (HEAVY_FLAME | HEAVY_ROCKET | HEAVY_HMG | HEAVY_TOMMY | HEAVY_GRENADE)))
        e->spawnflags |= HEAVY_SHOTGUN;
    int sf = e->spawnflags;
    const char* model = "shotgun.mdx";
    // The order of the tests settles mixed flags: 0x50 has both the tommy gun and HMG bits and
    // gives the tommy gun; 0x0C has flame and rocket and gives the rocket launcher.
    if (sf & HEAVY_TOMMY) {
        model = "tommygun.mdx";
    } else if (sf & HEAVY_SHOTGUN) {
        model = "shotgun.mdx";
    } else if (sf & HEAVY_HMG) {
        model = "hmg.mdx";
    } else if (sf & HEAVY_ROCKET) {
        model = "rocket_lnch.mdx";
    } else if (sf & HEAVY_FLAME) {
        model = kind == CAST_PUNK ? "flamethrower.mdx" : "rocket_lnch.mdx";
        // Shortens the 2000 that SpawnWalker set just before, which is why the general range has
        // to be assigned ahead of the weapon.
        e->attack_range = 384;
    } else if (sf & HEAVY_GRENADE) {
        model = "grenade_lnch.mdx";
        if (kind == CAST_PUNK)
            e->aiflags |= AIFL_LOBS_GRENADES;
    } else {
        gi.game_log("error no weapon spawnflag\n");
    }
    Cast_AddPart(e, SLOT_WEAPON, Model(kind, model).c_str(), 0);
}

// The walking types' spawn: the shared steps, with the type's weapons and keys between.
void SpawnWalker(edict_t* e, int kind)
{
    // The order below matters. Parts are cleared before weapons are added, the weapon step may
    // change spawnflags, range and aiflags, the move table is copied before single sets are
    // replaced, and the stand set is final before LinkStanding makes it current.
    if (RemovedInDeathmatch(e, false))
        return;
    const cast_type_t& type = Cast_Type(kind);
    Box(e, 16, 48);
    BodyParts(e, kind);
    e->attack_range = 2000;
    switch (kind) {
    case CAST_BITCH:
        if (e->spawnflags & SPAWNFLAG_MELEE) {
            Cast_AddPart(e, SLOT_WEAPON, Model(kind, "pipe.mdx").c_str(), 0);
            e->aiflags |= AIFL_MELEE;
        } else {
            Cast_AddPart(e, SLOT_WEAPON, Model(kind, "gun.mdx").c_str(), 0);
            Holster(e, SLOT_WEAPON);
        }
        break;
    case CAST_RUNT:
    case CAST_THUG: PistolsOrPipe(e, kind, false); break;
    case CAST_THUG_SIT: PistolsOrPipe(e, kind, true); break;
    default: HeavyWeapon(e, kind); break;
    }
    Accessories(e, kind);
    if (e->health == 0)
        e->health = 100;
    e->gib_health = CAST_GIB_HEALTH;
    e->mass = 200;
    e->voice_kind = looks[kind].gender;
    CopyMoves(e, type.moves);
    // Cast_EvadeEnd uses the same limit (moral above 2) to choose the bold way back to standing,
    // so the two tests belong together.
    if (kind == CAST_RUNT && e->moral > 2)
        e->move_stand_evade = &runt_stand_evade_bold;
    // The name is compared without regard to case. A bitch with that name walks her avoid moves
    // with the type's evade set; any other, or one without a name, keeps the set CopyMoves gave.
    if (kind == CAST_BITCH && !(e->name && strcasecmp(e->name, "Ottie") == 0))
        e->move_avoid_walk = type.moves.avoid_walk;
    else if (kind == CAST_BITCH)
        e->move_avoid_walk = type.moves.evade;
    // Read only now, since HeavyWeapon may have just added the bit. TalkDraw and TalkSets later
    // recognise the shotgun variant by the stand set chosen here, not by the flag.
    bool shotgun = (e->spawnflags & HEAVY_SHOTGUN) != 0;
    if (kind == CAST_PUNK && shotgun)
        e->move_stand = &punk_stand_shotgun;
    if (kind == CAST_WHORE && shotgun)
        e->move_stand = &whore_stand_shotgun;
    if (e->spawnflags & SPAWNFLAG_BEAM_WALK) {
        if (kind == CAST_PUNK)
            e->move_runwalk = &punk_runwalk_beam;
        else if (kind == CAST_SHORTY)
            e->move_runwalk = &shorty_runwalk_beam;
        else if (kind == CAST_WHORE)
            e->move_runwalk = &whore_runwalk_beam;
    }
    // Overrides a scale given by the map, and must precede LinkStanding, which turns it into the
    // state's scale of 0.
    if (kind == CAST_THUG_SIT)
        e->scale = 1;
    InstallCallbacks(e, type.calls);
    LinkStanding(e);
    e->aiflags |= AIFL_CAN_TALK;
    // On a false return nothing more is done to the entity, so the defaults below apply only to a
    // character that started.
    if (!Cast_Start(e))
        return;
    if (e->acc == 0)
        e->acc = 2;
    if (kind == CAST_BITCH && e->cal == 0)
        e->cal = 3;
    if (e->spawnflags & SPAWNFLAG_SHINY)
        e->state.render_flags |= RF_REFLECTIVE;
}

// The test on count keeps an empty list from causing a modulo by zero.
int Pick(int count) { return count > 0 ? G_Rand() % count : 0; }

// The index of the talk gesture a type draws.
int TalkDraw(int kind, const edict_t* e, int count)
{
    float r = G_Random();
    switch (kind) {
    case CAST_BITCH: {
        // Nine gestures from ten equal steps: 0 to 7 take one step each and 8 takes the last two.
        // An r of 0.45 gives 4, 0.75 gives 7, and both 0.85 and 0.95 give 8.
        float x = 10 * r;
        return x < 7 ? static_cast<int>(x) : x < 8 ? 7 : 8;
    }
    case CAST_RUNT: {
        // Draws 0 to 8 and folds 8 into 7, so the last of the eight gestures comes up about twice
        // as often as the others.
        int n = G_Rand() % 9;
        return n > 7 ? 7 : n;
    }
    case CAST_THUG: {
        // The same folding on a smaller list: 0 to 4 with 4 counted as 3.
        int n = G_Rand() % 5;
        return n > 3 ? 3 : n;
    }
    case CAST_PUNK:
    case CAST_SHORTY: {
        // Seven equal steps; the cap matters only if r reaches exactly 1, which would otherwise
        // give 7.
        int x = static_cast<int>(7 * r);
        return x > 6 ? 6 : x;
    }
    case CAST_WHORE: {
        if (e->move_stand == &whore_stand_shotgun) {
            // The shotgun list has seven gestures: 0 to 3 take one tenth of the range each, 4 to 6
            // two tenths each. An r of 0.35 gives 3, 0.55 gives 4, 0.9 gives 6.
            float x = 10 * r;
            return x < 1 ? 0 : x < 2 ? 1 : x < 3 ? 2 : x < 4 ? 3 : x < 6 ? 4 : x < 8 ? 5 : 6;
        }
        // Six steps onto five gestures: step 5 folds into 4, which gets a double share.
        int x = static_cast<int>(6 * r);
        return x > 4 ? 4 : x;
    }
    default: return Pick(count);
    }
}

// The kind is the type's distance from the first table entry, which relies on Cast_TypeOf pointing
// into the same array that Cast_Type indexes. An entity with no type gives -1, and callers must
// check that before indexing.
int KindOf(const edict_t* e)
{
    const cast_type_t* t = Cast_TypeOf(e);
    return t ? static_cast<int>(t - &Cast_Type(0)) : -1;
}

// Each list must end in a null pointer, because Cast_Talk counts its entries by walking to it.
moveset_t* const* TalkSets(const edict_t* e, int kind)
{
    if (kind == CAST_PUNK && e->move_stand == &punk_stand_shotgun)
        return punk_talk_shotgun;
    if (kind == CAST_WHORE && e->move_stand == &whore_stand_shotgun)
        return whore_talk_shotgun;
    return Cast_Type(kind).talk;
}

}  // namespace

// The three names are always filled, from the default when the key is malformed, so a caller may
// use them even after a false return. "001 002 003" gives head 001, body 002, legs 003.
bool Cast_SplitArtSkins(const char* art_skins, char head[4], char body[4], char legs[4])
{
    char copy[12];
    // The length is tested before characters 3 and 7 are read, so a null or short string is never
    // indexed past its end.
    bool valid = art_skins && std::strlen(art_skins) == 11 && art_skins[3] == ' ' && art_skins[7] == ' ';
    // The cast to unsigned char is needed: isalnum is undefined for a negative char, which bytes
    // above 127 can be.
    for (int i = 0; valid && i < 11; i++)
        if (i != 3 && i != 7 && !std::isalnum(static_cast<unsigned char>(art_skins[i])))
            valid = false;
    std::snprintf(copy, sizeof copy, "%s", valid ? art_skins : DEFAULT_ART_SKINS);
    char* names[3] = {head, body, legs};
    for (int n = 0; n < 3; n++) {
        // Names start every four characters, three letters and a space: n = 1 copies from offset
        // 4, "002" in the example above.
        std::memcpy(names[n], copy + 4 * n, 3);
        names[n][3] = 0;
    }
    return valid;
}

// An out-of-range slot is ignored without a message. The slot is zeroed first, so nothing of an
// earlier part, hidden objects included, carries over.
void Cast_AddPart(edict_t* e, int slot, const char* model, int skin, const char* bounds_file)
{
    if (slot < 0 || slot >= MAX_MODEL_PARTS)
        return;
    mdxpart_t& part = e->state.parts[slot];
    part = {};
    part.model_index = gi.model_index(model);
    // The same skin goes to every entry, cut to a byte; base_skin is given the uncut number.
    for (byte& s : part.skins)
        s = static_cast<byte>(skin);
    part.base_skin = skin;
    // A separate bounds file lets a variant model use the bounds of its standard one.
    gi.get_object_bounds(bounds_file ? bounds_file : model, &part);
    // Counts parts added, not the highest slot in use: head, legs, body, one weapon and a hat give
    // 5 although the hat sits in slot 6. Filling a slot twice would count twice, so spawns reset
    // the count and fill each slot once.
    e->state.part_count++;
}

void cast_bitch(edict_t* ent) { SpawnWalker(ent, CAST_BITCH); }
void cast_punk(edict_t* ent) { SpawnWalker(ent, CAST_PUNK); }
void cast_runt(edict_t* ent) { SpawnWalker(ent, CAST_RUNT); }
void cast_shorty(edict_t* ent) { SpawnWalker(ent, CAST_SHORTY); }
void cast_thug(edict_t* ent) { SpawnWalker(ent, CAST_THUG); }
void cast_thug_sit(edict_t* ent) { SpawnWalker(ent, CAST_THUG_SIT); }
void cast_whore(edict_t* ent) { SpawnWalker(ent, CAST_WHORE); }

void cast_dog(edict_t* e)
{
    if (RemovedInDeathmatch(e, false))
        return;
    // A top of 26 lies just above CROUCH_TOP (24), so a height test against that limit does not
    // take a standing dog for a crouching one.
    Box(e, 16, 26);
    e->art_skins = nullptr;
    // The dog is a single model and skips BodyParts, so it has to clear the slots and the count
    // itself.
    for (mdxpart_t& p : e->state.parts)
        p = {};
    e->state.part_count = 0;
    Cast_AddPart(e, SLOT_HEAD, Model(CAST_DOG, "enemy_dog.mdx").c_str(), 3 * e->skin - 3);
    if (e->health == 0)
        e->health = 200;
    e->gib_health = CAST_GIB_HEALTH;
    e->mass = 100;
    e->voice_kind = 0;
    e->yaw_speed = 20;
    // Flags are added to those already present. AIFL_NO_COMBAT_GOAL makes both AI_SeekCombatGoal
    // and AI_SetPursuitMarker return at once, so a dog does not go looking for cover.
    e->aiflags |= AIFL_MELEE | AIFL_MUTE | AIFL_NO_COMBAT_GOAL | AIFL_DOG_TILT;
    e->attack_range = 128;
    CopyMoves(e, Cast_Type(CAST_DOG).moves);
    InstallCallbacks(e, Cast_Type(CAST_DOG).calls);
    LinkStanding(e);
    Cast_Start(e);
}

void cast_bum_sit(edict_t* e)
{
    if (RemovedInDeathmatch(e, true))
        return;
    Box(e, 24, 48);
    BodyParts(e, CAST_BUM_SIT);
    Accessories(e, CAST_BUM_SIT);
    if (e->health == 0)
        e->health = 100;
    e->gib_health = CAST_GIB_HEALTH;
    e->mass = 200;
    e->voice_kind = 1;
    e->attack_range = 64;
    e->aiflags |= AIFL_CAN_TALK | AIFL_STAY;
    // Only the stand set is installed, not the whole table. Shared callbacks must therefore test a
    // move pointer before using it, as Cast_Avoid does.
    e->move_stand = Cast_Type(CAST_BUM_SIT).moves.stand;
    InstallCallbacks(e, Cast_Type(CAST_BUM_SIT).calls);
    LinkStanding(e);
    Cast_Start(e);
}

// ---------------------------------------------------------------------------------------
// Shared small callbacks

void Cast_Talk(edict_t* self, edict_t* other)
{
    (void)other;
    // Once the talking flag is off and more than a second has passed since the last talk, the
    // character goes back to its stand set. Within that second it may still begin a gesture.
    if (!(self->aiflags & AIFL_TALKING) && level.level_time - self->last_talk_time > 1) {
        if (self->move_stand)
            self->currentmove = self->move_stand;
        return;
    }
    int kind = KindOf(self);
    // A gesture starts only from the stand set, so one already playing runs on instead of being
    // restarted by each call.
    if (kind < 0 || self->currentmove != self->move_stand)
        return;
    moveset_t* const* sets = TalkSets(self, kind);
    int count = 0;
    while (sets[count])
        count++;
    int i = TalkDraw(kind, self, count);
    // TalkDraw's ranges are fixed per type and do not look at the list's real length; this check
    // leaves the current set in place when the draw falls outside the list.
    if (i >= 0 && i < count)
        self->currentmove = sets[i];
}

void Cast_Avoid(edict_t* self, edict_t* other, int toward)
{
    // Dead or airborne characters do not react, and their last_avoid_time stays as it was.
    if (self->health <= 0 || !self->groundentity || !other)
        return;
    int kind = KindOf(self);
    self->last_avoid_time = level.level_time;
    float yaw = static_cast<float>(G_YawToward(self, other));
    // Nonzero `toward` faces the other and remembers it in avoid_ent, which Cast_EvadeWatch and
    // Cast_FaceEnemy read later. Zero turns the back, so an other at yaw 90 gives 270, and forgets
    // it.
    if (toward) {
        self->ideal_yaw = yaw;
        self->avoid_ent = other;
    } else {
        self->ideal_yaw = Angle_Quantize16(yaw + 180);
        self->avoid_ent = nullptr;
    }
    // Crouching is read from the height of the bounding box, and a crouched character only crawls:
    // without a crawl set it keeps its current move.
    if (self->maxs[2] <= CROUCH_TOP) {
        moveset_t* crawl = kind == CAST_BITCH ? &bitch_avoid_crwalk : self->move_avoid_crwalk;
        if (crawl)
            self->currentmove = crawl;
        return;
    }
    // A character told to stay does not walk off: it steps left on a negative side, right on a
    // positive one, and merely turns when neither side is clear or the step set is missing.
    if ((self->aiflags & AIFL_STAY) && toward) {
        int side = AI_FindClearSide(self, SIDE_STEP_TEST, 90, 0);
        moveset_t* step = side < 0 ? self->move_lside_step : side > 0 ? self->move_rside_step : nullptr;
        if (step)
            self->currentmove = step;
        else
            AI_TurnToIdealYaw(self);
        return;
    }
    vec3_t d;
    Vec3_Subtract(other->state.origin, self->state.origin, d);
    bool run = kind == CAST_SHORTY && self->moral <= 4;
    moveset_t* away = run ? self->move_avoid_run : self->move_avoid_walk;
    moveset_t* back = run ? self->move_avoid_reverse_run : self->move_avoid_reverse_walk;
    // The reverse sets are used only when facing the other at 72 units or less. Facing it from 60
    // units backs off; from 100 units, or with the back turned, the forward set is used.
    moveset_t* chosen = (Vec3_Magnitude(d) > AVOID_NEAR || !toward) ? away : back;
    if (chosen)
        self->currentmove = chosen;
}

void Cast_CatchFire(edict_t* self, edict_t* other)
{
    (void)other;
    // The enemy is dropped even for a type without a burning set, which otherwise carries on with
    // its current move.
    self->enemy = nullptr;
    const cast_type_t* t = Cast_TypeOf(self);
    if (t && t->burning)
        self->currentmove = t->burning;
}

void Cast_StandEnd(edict_t* self)
{
    // Returning without a change lets the current set repeat; this holds for three seconds after
    // an evade.
    if (self->move_stand_evade && level.level_time - self->last_evade_time < EVADE_WAIT)
        return;
    int kind = KindOf(self);
    // The crouched stand repeats in the same way, except for the bitch, who goes on to the choice
    // below.
    if (kind != CAST_BITCH && self->currentmove == self->move_crstand && self->move_crstand)
        return;
    bool heavy = kind == CAST_PUNK || kind == CAST_SHORTY || kind == CAST_WHORE;
    moveset_t* fidget = nullptr;
    if (heavy) {
        moveset_t* const* talk = Cast_Type(kind).talk;
        for (int i = 0; talk[i]; i++)
            fidget = talk[i];   // the last gesture is the fidget set
    }
    // Only a heavy type with the tommy gun fidgets, on three draws in ten. The test against the
    // current set keeps the fidget from following itself. The `heavy` test is also what makes bit
    // 0x40 mean the tommy gun here.
    if (heavy && self->currentmove != fidget && G_Random() < 0.3f && (self->spawnflags & HEAVY_TOMMY))
        self->currentmove = fidget;
    else if (self->move_stand)
        self->currentmove = self->move_stand;
    AI_FindTalkPartner(self);
}

// Voice kind 2, the female looks, passes 0; the others, including the dog's 0, pass 1.
void Cast_IdleChatThink(edict_t* self) { AI_IdleChatThink(self, self->voice_kind == 2 ? 0 : 1); }

void Cast_EvadeEnd(edict_t* self)
{
    int kind = KindOf(self);
    // The bold return needs both an enemy and a moral above 2; a runt that has lost its enemy uses
    // the type's ordinary set. Other types without a return set keep their current move.
    if (kind == CAST_RUNT)
        self->currentmove = self->enemy && self->moral > 2 ? &runt_evade_stand_bold : Cast_Type(kind).evade_stand;
    else if (kind >= 0 && Cast_Type(kind).evade_stand)
        self->currentmove = Cast_Type(kind).evade_stand;
}

void Cast_EvadeWatch(edict_t* self)
{
    int kind = KindOf(self);
    if (kind < 0 || !Cast_Type(kind).evade_turn)
        return;
    bool turn = self->enemy && !AI_FacesClosely(self, self->enemy);
    // Runts and thugs also turn for whoever they are avoiding, even with no enemy or with the
    // enemy already faced.
    if (!turn && (kind == CAST_RUNT || kind == CAST_THUG) && self->avoid_ent)
        turn = !AI_FacesClosely(self, self->avoid_ent);
    if (turn)
        self->currentmove = Cast_Type(kind).evade_turn;
}

void Cast_FaceEnemy(edict_t* self)
{
    // The enemy takes precedence; avoid_ent, left by Cast_Avoid, serves only when there is none.
    edict_t* face = self->enemy ? self->enemy : self->avoid_ent;
    if (!face)
        return;
    self->ideal_yaw = static_cast<float>(G_YawToward(self, face));
    AI_TurnToIdealYaw(self);
}

G_SAVED_FUNCTION(Cast_Talk);
G_SAVED_FUNCTION(Cast_Avoid);
G_SAVED_FUNCTION(Cast_CatchFire);
G_SAVED_FUNCTION(Cast_StandEnd);
G_SAVED_FUNCTION(Cast_IdleChatThink);
G_SAVED_FUNCTION(Cast_EvadeEnd);
G_SAVED_FUNCTION(Cast_EvadeWatch);
G_SAVED_FUNCTION(Cast_FaceEnemy);

// Pain and death of the walking fighters: the flinch by the part hit and the attacker's side,
// pain sounds and their pacing, gibbing or a death set, the weapon dropped as a pickup, the
// death cry, the body thrown by a rocket, and the body-fall sounds that match the floor.
#include <cstdio>

#include "game/ai/ai_fight.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

using namespace fight;

namespace {

// Turns hits on the fighters into animation sets, voices and timed sounds. The pain handlers gate
// a hit, play a sound and only then pick a flinch, so a sound can come without a movement. The
// death handlers either gib the body or set dead_state, which shuts out later pain and a second
// death, and pair the chosen set with two delays. Each nonzero delay spawns a small entity whose
// think, Cast_BodyThud, plays one body fall and later frees itself. The lookup functions map the
// sets declared here to indices and frame ranges and back.
constexpr int NAME_RUNT_A = 35, NAME_RUNT_TOLM = 50, NAME_RUNT_C = 57;
constexpr int NAME_PUNK_A = 52, NAME_PUNK_B = 67, NAME_PUNK_C = 85, NAME_SHORTY = 86, NAME_WHORE = 51;
constexpr int MASK_FLOOR = 0x6000003;
// Seconds a thud entity lives on after starting its sound.
constexpr float THUD_LIFE = 2;

struct thuds_t {
    float first, second;    // delays; 0 none
};

// The floor material of a body fall, by surface flag.
const char* FloorMaterial(int flags)
{
    static const struct {
        int flag;
        const char* name;
    } materials[] = {{0x200000, "rug"},     {0x400000, "gravel"}, {0x800000, "metalh"}, {0x1000000, "metall"},
                     {0x2000000, "tin"},    {0x4000000, "marble"}, {0x8000000, "wood"}};
    // The first matching row wins, so the table order settles surfaces with several flags:
    // 0x600000 has both the rug and gravel bits and gives "rug". No match, including the 0
    // FloorFlags returns when it finds nothing, gives "pavement".
    for (const auto& m : materials)
        if (flags & m.flag)
            return m.name;
    return "pavement";
}

// Sweeps the body's own box 64 units down, ignoring the body itself. A floor farther away, or a
// hit without a surface, yields 0, which FloorMaterial turns into pavement.
int FloorFlags(edict_t* self)
{
    vec3_t below;
    Vec3_Copy(self->state.origin, below);
    below[2] -= 64;
    trace_result_t tr = gi.trace(self->state.origin, self->mins, self->maxs, below, self, MASK_FLOOR);
    return tr.fraction < 1 && tr.surface ? tr.surface->flags : 0;
}

// Puts one body-fall sound off to a later time by giving it an entity of its own. The position and
// the floor flags are copied now, so the sound stays where the fighter was hit even if the body
// moves on. A second body fall needs a second entity, as each holds only one sound.
void ScheduleThud(edict_t* self, int which, float delay, int surface)
{
    // Zero means no thud, so no entity is used up for it.
    if (delay <= 0)
        return;
    edict_t* thud = ED_Alloc();
    thud->classname = const_cast<char*>("body_thud");
    Vec3_Copy(self->state.origin, thud->state.origin);
    thud->thudsurf = surface;
    // 1 or 2 picks the sample. 0 is kept for a thud that has already sounded and must never be
    // scheduled.
    thud->thudsnd = which;
    thud->think = Cast_BodyThud;
    thud->think_time = Now() + delay;
    gi.link_entity(thud);
}

// Each delay counts from the death, not from the other thud: {0.7, 1.1} sounds at 0.7 s and 1.1 s.
// A zero drops only its own half, so {0, 0.6} plays just the second sample.
void Thuds(edict_t* self, thuds_t t, int surface)
{
    ScheduleThud(self, 1, t.first, surface);
    ScheduleThud(self, 2, t.second, surface);
}

// An unnamed character's index is -1, which the unused choices must not match.
bool Named(const edict_t* e, int a, int b = -1, int c = -1)
{
    int n = e->name_index;
    return n >= 0 && (n == a || n == b || n == c);
}

// The kill has already flattened the box: the eye height of the last think still tells a
// crouching character.
bool DiedCrouching(const edict_t* e) { return e->eye_height + 4 < e->stand_top; }

// The types that choose their dropped weapon by spawn flag, lose a render flag on dying and cry
// out after the death set has started instead of before.
bool Heavy(int kind) { return kind == CAST_PUNK || kind == CAST_SHORTY || kind == CAST_WHORE; }

// Chooses the voice by type first and by name second. A runt without a listed name falls through
// to the numbered samples at the end, while a punk, shorty or whore without one stays silent.
void PainSound(edict_t* self, int kind)
{
    edict_t* en = self->enemy;
    switch (kind) {
    case CAST_RUNT:
        if (Named(self, NAME_RUNT_A, NAME_RUNT_TOLM)) {
            Voice_SayRandom(self, en, VOICE_NAMED, 4);
            return;
        }
        if (Named(self, NAME_RUNT_C)) {
            Voice_SayRandom(self, en, VOICE_NAMED, 3);
            return;
        }
        break;
    case CAST_BITCH: {
        int h = self->health;
        // The line number rises as health falls: 80 gives 1, 60 gives 2, 49 gives 3 and 20 gives
        // 4.
        Voice_SayLine(self, en, VOICE_FEMALE_PAIN, h < 25 ? 4 : h < 50 ? 3 : h < 75 ? 2 : 1);
        return;
    }
    case CAST_PUNK:
        if (Named(self, NAME_PUNK_A, NAME_PUNK_B, NAME_PUNK_C))
            Voice_SayRandom(self, en, VOICE_NAMED, 4);
        return;
    case CAST_SHORTY:
        if (Named(self, NAME_SHORTY))
            Voice_SayRandom(self, en, VOICE_NAMED, 4);
        return;
    case CAST_WHORE:
        if (Named(self, NAME_WHORE))
            Voice_SayRandom(self, en, VOICE_NAMED, 4);
        return;
    default: break;
    }
    int h = self->health;
    char name[32];
    // Health is rounded up to its quarter and one of two takes is drawn: 60 gives "*pain75_1.wav"
    // or "*pain75_2.wav". Anything from 75 up uses 100.
    std::snprintf(name, sizeof name, "*pain%i_%i.wav", h < 25 ? 25 : h < 50 ? 50 : h < 75 ? 75 : 100,
                  1 + G_Rand() % 2);
    gi.entity_sound(self, 4, gi.sound_index(name), 1, 1, 0);
}

}  // namespace

// Pain sets made on demand from frame ranges that the named sets do not cover.
namespace {
// Pain sets finish through AI_EndMove, so the fighter goes on afterwards; the death sets further
// down finish in AI_DeadBodyThink instead.
#define PAIN_SET(n, a, b) AI_MOVESET(n, a, b, AI_FrameStep, FRAME_DISTANCE.pain, nullptr, AI_EndMove)
PAIN_SET(bitch_crouch_pain, 479, 485);
PAIN_SET(punk_crouch_pain0, 451, 457);
PAIN_SET(punk_crouch_pain1, 458, 465);
PAIN_SET(punk_crouch_pain2, 466, 472);
PAIN_SET(runt_crouch_pain0, 777, 787);
PAIN_SET(runt_crouch_pain1, 764, 776);
PAIN_SET(runt_crouch_pain2, 752, 763);
PAIN_SET(runt_crouch_pain_head, 788, 803);
PAIN_SET(shorty_crouch_pain0, 413, 419);
PAIN_SET(shorty_crouch_pain1, 424, 431);
PAIN_SET(shorty_crouch_pain2, 435, 441);
PAIN_SET(thug_crouch_pain0, 615, 622);
PAIN_SET(thug_crouch_pain1, 623, 628);
PAIN_SET(thug_crouch_pain2, 629, 634);
PAIN_SET(thug_sit_crouch_pain0, 891, 898);
PAIN_SET(thug_sit_crouch_pain1, 899, 904);
PAIN_SET(thug_sit_crouch_pain2, 905, 910);
PAIN_SET(whore_crouch_pain0, 400, 409);
PAIN_SET(whore_crouch_pain1, 410, 420);
PAIN_SET(whore_crouch_pain2, 421, 431);
PAIN_SET(runt_pain_legs_back, 508, 515);
PAIN_SET(thug_pain_legs_back, 366, 374);
PAIN_SET(punk_pain_legs_back, 337, 350);
PAIN_SET(shorty_pain_legs_back, 257, 264);
PAIN_SET(whore_pain_legs_back, 263, 272);
PAIN_SET(bitch_pain_body1b, 499, 507);
PAIN_SET(bitch_pain_body2b, 459, 463);
PAIN_SET(bitch_pain_legs0b, 525, 530);
PAIN_SET(bitch_pain_legs_back, 531, 538);
PAIN_SET(bitch_pain_legs1b, 518, 524);
PAIN_SET(bitch_pain_legs2b, 508, 517);

// The AI_DeadBodyThink ending is also the mark by which Cast_DeathMoveFrames tells a death from
// other sets, so a death with another end function would not be recognised there.
#define DEATH_SET(n, a, b) AI_MOVESET(n, a, b, AI_FrameStep, FRAME_DISTANCE.death, nullptr, AI_DeadBodyThink)
DEATH_SET(runt_death_crouch, 920, 930);
DEATH_SET(runt_death_thrown, 901, 919);
DEATH_SET(thug_death_crouch, 551, 569);
DEATH_SET(bitch_death_crouch0, 760, 777);
DEATH_SET(bitch_death_crouch1, 778, 797);
DEATH_SET(bitch_death_crouch2, 815, 842);
DEATH_SET(punk_death_crouch, 517, 528);
DEATH_SET(shorty_death_crouch0, 511, 529);
DEATH_SET(shorty_death_crouch1, 530, 544);
DEATH_SET(whore_death_crouch0, 501, 516);
DEATH_SET(whore_death_crouch1, 517, 539);
DEATH_SET(thug_sit_death_crouch, 827, 845);
// Deaths no fight plays; the ragdoll's testing variables ask for them.
DEATH_SET(shorty_death4, 355, 367);
DEATH_SET(shorty_death5, 368, 379);
DEATH_SET(shorty_death6, 380, 392);
DEATH_SET(shorty_death7, 393, 403);

// Saved-game order, after the fighters' sets: a new set goes at the end.
moveset_t* const pain_death_sets[] = {
    &bitch_crouch_pain, &punk_crouch_pain0, &punk_crouch_pain1, &punk_crouch_pain2, &runt_crouch_pain0,
    &runt_crouch_pain1, &runt_crouch_pain2, &runt_crouch_pain_head, &shorty_crouch_pain0, &shorty_crouch_pain1,
    &shorty_crouch_pain2, &thug_crouch_pain0, &thug_crouch_pain1, &thug_crouch_pain2, &thug_sit_crouch_pain0,
    &thug_sit_crouch_pain1, &thug_sit_crouch_pain2, &whore_crouch_pain0, &whore_crouch_pain1, &whore_crouch_pain2,
    &runt_pain_legs_back, &thug_pain_legs_back, &punk_pain_legs_back, &shorty_pain_legs_back, &whore_pain_legs_back,
    &bitch_pain_body1b, &bitch_pain_body2b, &bitch_pain_legs0b, &bitch_pain_legs_back, &bitch_pain_legs1b,
    &bitch_pain_legs2b, &runt_death_crouch, &runt_death_thrown, &thug_death_crouch, &bitch_death_crouch0,
    &bitch_death_crouch1, &bitch_death_crouch2, &punk_death_crouch, &shorty_death_crouch0, &shorty_death_crouch1,
    &whore_death_crouch0, &whore_death_crouch1, &thug_sit_death_crouch, &shorty_death4, &shorty_death5,
    &shorty_death6, &shorty_death7,
};

// The deaths of a type beside its random and head deaths, null-ended.
const moveset_t* const* OtherDeaths(int kind)
{
    static const moveset_t* const bitch[] = {&bitch_death_crouch0, &bitch_death_crouch1, &bitch_death_crouch2, nullptr};
    static const moveset_t* const punk[] = {&punk_death_crouch, nullptr};
    static const moveset_t* const runt[] = {&runt_death_crouch, &runt_death_thrown, nullptr};
    static const moveset_t* const shorty[] = {&shorty_death_crouch0, &shorty_death_crouch1, &shorty_death4,
                                              &shorty_death5, &shorty_death6, &shorty_death7, nullptr};
    static const moveset_t* const thug[] = {&thug_death_crouch, nullptr};
    static const moveset_t* const thug_sit[] = {&thug_sit_death_crouch, nullptr};
    static const moveset_t* const whore[] = {&whore_death_crouch0, &whore_death_crouch1, nullptr};
    // An empty list rather than a null pointer, so that Cast_DeathMoveOf can read the first
    // element without a test.
    static const moveset_t* const none[] = {nullptr};
    switch (kind) {
    case CAST_BITCH: return bitch;
    case CAST_PUNK: return punk;
    case CAST_RUNT: return runt;
    case CAST_SHORTY: return shorty;
    case CAST_THUG: return thug;
    case CAST_THUG_SIT: return thug_sit;
    case CAST_WHORE: return whore;
    default: return none;
    }
}

// Indexed by type and then by the attacker's side, 0 to 2. The rows must keep the order of the
// CAST_ values, as must the two tables below. An empty row holds null pointers, which the pain
// handler takes as no flinch.
moveset_t* const crouch_pain_sets[CAST_KINDS][3] = {
    {&bitch_crouch_pain, &bitch_crouch_pain, &bitch_crouch_pain},
    {},
    {},
    {&punk_crouch_pain0, &punk_crouch_pain1, &punk_crouch_pain2},
    {&runt_crouch_pain0, &runt_crouch_pain1, &runt_crouch_pain2},
    {&shorty_crouch_pain0, &shorty_crouch_pain1, &shorty_crouch_pain2},
    {&thug_crouch_pain0, &thug_crouch_pain1, &thug_crouch_pain2},
    {&thug_sit_crouch_pain0, &thug_sit_crouch_pain1, &thug_sit_crouch_pain2},
    {&whore_crouch_pain0, &whore_crouch_pain1, &whore_crouch_pain2},
};
// Used when the attacker is outside the victim's view cone; a null entry leaves the ordinary leg
// set in place.
moveset_t* const legs_back_sets[CAST_KINDS] = {&bitch_pain_legs_back, nullptr, nullptr, &punk_pain_legs_back,
                                               &runt_pain_legs_back, &shorty_pain_legs_back, &thug_pain_legs_back,
                                               nullptr, &whore_pain_legs_back};

// Death table of a walking type: the head death's thuds, the crouched deaths, the random sets'.
struct death_row_t {
    thuds_t head, crouch;
    thuds_t random[4];     // for the random draw; a zero row is the head death
    int random_count;      // 5 for the pistol types (the fifth the head death), 4 for the heavy ones
    int head_slot;         // index of the head death in the draw
};
// A type that dies through Cast_FighterDie needs a filled row, because random_count is the divisor
// of its draw. For a bitch, a draw of 2 reads {0, 0.6}, a single thud at 0.6 s, and a draw of 4 is
// the head death with {0.7, 1.8}.
const death_row_t death_rows[CAST_KINDS] = {
    {{0.7f, 1.8f}, {0.6f, 0.9f}, {{0.7f, 1.1f}, {0.6f, 0.8f}, {0, 0.6f}, {0.7f, 1.5f}}, 5, 4},   // bitch
    {},
    {},
    {{0.9f, 2.0f}, {0.6f, 0.9f}, {{0.6f, 0.9f}, {0.5f, 0.9f}, {}, {0.6f, 0.8f}}, 4, 2},          // punk
    {{0.7f, 1.1f}, {0.6f, 0.9f}, {{0.7f, 1.4f}, {0.6f, 0.8f}, {0.8f, 1.2f}, {0.7f, 1.0f}}, 5, 4}, // runt
    {{0.8f, 0}, {0.5f, 0.7f}, {{0.6f, 1.5f}, {0.6f, 1.0f}, {}, {0.7f, 1.6f}}, 4, 2},             // shorty
    {{0.6f, 1.1f}, {0.6f, 0.9f}, {{0.5f, 0.8f}, {0.7f, 1.0f}, {0.7f, 1.1f}, {0.5f, 0.7f}}, 5, 4}, // thug
    {},
    {{0.4f, 0.9f}, {1.4f, 0}, {{0.7f, 1.1f}, {0.5f, 0.7f}, {}, {0.7f, 1.5f}}, 4, 2},             // whore
};

}  // namespace

int Cast_PainDeathSetCount() { return static_cast<int>(sizeof pain_death_sets / sizeof pain_death_sets[0]); }

// The inverse of Cast_PainDeathSetIndex. An index out of range, including the -1 that function
// gives for an unknown set, returns null.
moveset_t* Cast_PainDeathSet(int index)
{
    return index >= 0 && index < Cast_PainDeathSetCount() ? pain_death_sets[index] : nullptr;
}

// Compares pointers, not frames, so a set that is declared but left out of the array returns -1.
int Cast_PainDeathSetIndex(const moveset_t* move)
{
    for (int i = 0; i < Cast_PainDeathSetCount(); i++)
        if (pain_death_sets[i] == move)
            return i;
    return -1;
}

// Reports the frame range of a death set. For null or a set that isn't a death, it returns false
// and leaves both outputs untouched.
bool Cast_DeathMoveFrames(const moveset_t* move, int* first, int* last)
{
    if (!move || move->endfunc != AI_DeadBodyThink)
        return false;
    *first = move->first_frame;
    *last = move->last_frame;
    return true;
}

// Finds the death set of this character's type that has exactly the given first and last frames.
// The head death is tried first, then the random ones, then those of OtherDeaths. The result is
// null for a null entity, one that is no cast type, or a range that matches nothing.
moveset_t* Cast_DeathMoveOf(const edict_t* ent, int first, int last)
{
    int kind = ent ? Cast_KindOf(ent) : -1;
    if (kind < 0)
        return nullptr;
    const cast_type_t& t = Cast_Type(kind);
    auto match = [&](const moveset_t* m) { return m && m->first_frame == first && m->last_frame == last; };
    if (match(t.death_head))
        return t.death_head;
    for (moveset_t* const* d = t.deaths; d && *d; d++)
        if (match(*d))
            return *d;
    // The cast only undoes the const of the lists: the sets themselves are not const, as
    // pain_death_sets holds plain pointers to them.
    for (const moveset_t* const* d = OtherDeaths(kind); *d; d++)
        if (match(*d))
            return const_cast<moveset_t*>(*d);
    return nullptr;
}

// True while the entity's die callback is still the one belonging to its type. A character given a
// different callback, a null entity and a non-character all return false.
bool Cast_DiesOwnWay(const edict_t* ent)
{
    switch (ent ? Cast_KindOf(ent) : -1) {
    case -1: return false;
    case CAST_THUG_SIT: return ent->die == ThugSit_Die;
    case CAST_BUM_SIT: return ent->die == Bum_Die;
    case CAST_DOG: return ent->die == Dog_Die;
    default: return ent->die == Cast_FighterDie;
    }
}

void Cast_BodyThud(edict_t* thud)
{
    if (thud->thudsnd == 0) {
        ED_Release(thud);
        return;
    }
    char name[96];
    // The material and the sample number are joined directly: a first thud on a rug is
    // "actors/player/bodyfalls/rugd1.wav".
    std::snprintf(name, sizeof name, "actors/player/bodyfalls/%s%s", FloorMaterial(thud->thudsurf),
                  thud->thudsnd == 1 ? "d1.wav" : "d2.wav");
    gi.start_sound(thud->state.origin, thud, 18, gi.sound_index(name), 1, 1, 0);
    thud->thudsnd = 0;
    thud->think_time = Now() + THUD_LIFE;
}

// Flinches in stages: the dead and those MayFlinch refuses do nothing, the rest make a sound, and
// some of these also start a pain set. Crouched fighters pick by side alone, except for the runt's
// head hit; standing ones pick by part and then side. The amount of damage plays no role here.
void Cast_FighterPain(edict_t* self, edict_t* other, float kick, int damage, int part, int object)
{
    (void)kick, (void)damage, (void)object;
    int kind = Cast_KindOf(self);
    const cast_type_t* t = Cast_TypeOf(self);
    if (!t || self->health <= 0 || self->dead_state)
        return;
    if (!MayFlinch(self, other))
        return;
    PainSound(self, kind);
    const pistol_sets_t* pistol = Cast_PistolSets(kind);
    // A fighter in its turning shot finishes it: the pain is heard, but the set is not replaced.
    if (pistol && pistol->turn_shoot && self->currentmove == pistol->turn_shoot)
        return;
    // Above skill 0 about half of the remaining hits end here with the sound alone; at skill 0
    // none do.
    if (skill->value > 0 && G_Rand() % 2)
        return;
    // Only a player or a character has a side worth asking for. Damage from anything else, and any
    // answer outside 0 to 2, counts as side 0, which keeps the index within the three-entry
    // tables.
    int s = other && (G_IsPlayer(other) || G_IsCharacter(other)) ? AI_SideOf(self, other) : 0;
    if (s < 0 || s > 2)
        s = 0;
    moveset_t* set = nullptr;
    if (Crouched(self)) {
        set = kind == CAST_RUNT && part == PART_HEAD ? &runt_crouch_pain_head : crouch_pain_sets[kind][s];
    } else {
        // A player whose weapon names no ammunition counts as a melee attacker. Null and empty
        // names are treated alike.
        bool melee_attacker = other && other->client_record && other->client_record->pers.weapon &&
                              !(other->client_record->pers.weapon->ammo_name &&
                                other->client_record->pers.weapon->ammo_name[0]);
        bool odd = G_Rand() & 1;
        if (part == PART_BODY || melee_attacker) {
            // A melee blow to the head or legs is played as a body hit, with side 1 or 2 drawn at
            // random in place of the real one.
            if (melee_attacker && part != PART_BODY)
                s = 1 + G_Rand() % 2;
            set = t->pain_body[s];
            // The bitch has a second body set for sides 1 and 2; an even draw takes it over the
            // one in the type table.
            if (kind == CAST_BITCH && s == 1 && !odd)
                set = &bitch_pain_body1b;
            if (kind == CAST_BITCH && s == 2 && !odd)
                set = &bitch_pain_body2b;
        } else if (part == PART_LEGS) {
            set = t->pain_legs[s];
            if (s == 0 && !AI_InViewCone(self, other))
                set = legs_back_sets[kind] ? legs_back_sets[kind] : set;
            else if (kind == CAST_BITCH && s == 0 && !odd)
                set = &bitch_pain_legs0b;
            if (kind == CAST_BITCH && s > 0 && G_Rand() == 0)
                set = s == 1 ? &bitch_pain_legs1b : &bitch_pain_legs2b;
        } else if (part == PART_HEAD) {
            set = t->pain_head;
        }
    }
    // Null means that the type has no set for this case, or that the part is none of body, legs
    // and head; the current set then runs on.
    if (set)
        StartSet(self, set);
}

// Handles both the killing blow and later hits on the body. It gibs or stops first, then drops the
// weapon, reads the floor, cleans up and starts one death: thrown by a rocket, head, crouched or
// random, tested in that order. Each branch names its thuds beside its set, so a changed set needs
// its delays changed too.
void Cast_FighterDie(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                     int object)
{
    (void)point, (void)object;
    int kind = Cast_KindOf(self);
    const cast_type_t* t = Cast_TypeOf(self);
    self->damage_mode = 1;
    if (Heavy(kind)) {
        self->state.render_flags &= ~0x800u;
        self->state.parts[3].hidden_objects = 3;
        self->state.parts[4].hidden_objects = 3;
    }
    // Comes before the dead_state test on purpose: a body already lying dead can still be gibbed,
    // while the weapon, the cry and the death set happen only once.
    if (AI_ShouldGib(self, inflictor, attacker, damage)) {
        self->dead_state = DEAD;
        G_GibBody(self, inflictor, static_cast<float>(damage));
        return;
    }
    if (self->dead_state == DEAD || !t)
        return;
    if (!(self->aiflags & AIFL_MELEE)) {
        if (Heavy(kind)) {
            int sf = self->spawnflags;
            // The first flag set wins, so shotgun and heavy machine gun together drop the shotgun.
            // With none of the five set, the tommy gun is dropped.
            const char* drop = (sf & FIGHT_HEAVY_SHOTGUN) ? "weapon_shotgun_e"
                               : (sf & FIGHT_HEAVY_HMG)   ? "weapon_heavymachinegun_e"
                               : (sf & FIGHT_HEAVY_ROCKET) ? "weapon_bazooka_e"
                               : (sf & FIGHT_HEAVY_FLAME) ? "weapon_flamethrower_e"
                               : (sf & FIGHT_HEAVY_GRENADE) ? "weapon_grenadelauncher_e"
                                                             : "weapon_tommygun_e";
            G_DropDeathWeapon(self, drop);
        } else {
            G_DropDeathWeapon(self, "weapon_pistol_e");
        }
    }
    // Kept as a lambda because it runs at one of two moments, depending on the type. It reads
    // self->enemy when called, which for the heavy types is after AI_DeathCleanup.
    auto cry = [&]() {
        // A burning fighter makes no death cry here.
        if (self->burn_level > 0)
            return;
        edict_t* en = self->enemy;
        if (kind == CAST_RUNT && Named(self, NAME_RUNT_A, NAME_RUNT_TOLM))
            Voice_SayRandom(self, en, VOICE_NAMED, 2);
        else if (kind == CAST_RUNT && Named(self, NAME_RUNT_C))
            Voice_SayRandom(self, en, VOICE_NAMED, 3);
        else if (kind == CAST_BITCH || kind == CAST_WHORE)
            Voice_SayRandom(self, en, VOICE_FEMALE_FIGHT, 2);
        else if (kind == CAST_PUNK && Named(self, NAME_PUNK_A, NAME_PUNK_B, NAME_PUNK_C))
            Voice_SayRandom(self, en, VOICE_NAMED, 2);
        else if (kind == CAST_SHORTY && Named(self, NAME_SHORTY))
            Voice_SayRandom(self, en, VOICE_NAMED, 2);
        else if (Heavy(kind))
            Voice_SayRandom(self, en, VOICE_MALE_GRUNT, 2);
        else {
            // Reached by the thug and by a runt without a listed name; one of four numbered
            // samples is drawn.
            char name[24];
            std::snprintf(name, sizeof name, "*death%i.wav", 1 + G_Rand() % 4);
            gi.entity_sound(self, 2, gi.sound_index(name), 1, 1, 0);
        }
    };
    if (!Heavy(kind))
        cry();
    self->dead_state = DEAD;
    // Read before the body moves, so a fighter thrown by a rocket lands with the sound of the
    // floor it was standing on.
    int surface = FloorFlags(self);
    self->state.parts[3].hidden_objects = 3;
    self->state.parts[4].hidden_objects = 3;
    AI_DeathCleanup(self);
    const death_row_t& row = death_rows[kind];
    // The test is on the inflictor's class name, so it must be the rocket itself and not its
    // owner. The null checks must stay ahead of strcmp.
    bool rocket = inflictor && inflictor->classname && std::strcmp(inflictor->classname, "rocket") == 0;
    if (rocket && (kind == CAST_RUNT || kind == CAST_THUG)) {
        StartSet(self, kind == CAST_RUNT ? &runt_death_thrown : &thug_death_crouch);
        vec3_t dir;
        Vec3_UnitCopy(inflictor->velocity, dir);
        // The throw follows the rocket's heading at 501, and the vertical part is then overwritten
        // with 220, so a rocket fired downward still lifts the body. For one flying along +x the
        // velocity becomes (501, 0, 220), and the body is turned to face -x, where the rocket came
        // from.
        Vec3_Scale(dir, 501, self->velocity);
        vec3_t back = {-dir[0], -dir[1], 0};
        self->ideal_yaw = static_cast<float>(G_YawOfVector(back));
        self->state.angles[1] = self->ideal_yaw;
        self->gravity_scale = 0.7f;
        self->velocity[2] = 220;
        // The body must no longer count as standing on the ground, or the upward speed would not
        // match its state.
        self->groundentity = nullptr;
        if (kind == CAST_RUNT)
            Thuds(self, {0.6f, 1.3f}, surface);
    } else if (part == PART_HEAD) {
        StartSet(self, t->death_head);
        Thuds(self, row.head, surface);
    } else if (DiedCrouching(self)) {
        moveset_t* set = nullptr;
        // The row's delays are the default; a branch below replaces them only where its set falls
        // at another pace.
        thuds_t th = row.crouch;
        switch (kind) {
        case CAST_RUNT: set = &runt_death_crouch; break;
        case CAST_THUG: set = &thug_death_crouch; break;
        case CAST_PUNK: set = &punk_death_crouch; break;
        case CAST_BITCH:
            // Two draws share out three sets. 51 to 99 pass, 49 values in 100, so the first set
            // comes up about 49% of the time, the second about 25% and the last about 26%.
            if (G_Rand() % 100 > 50) {
                set = &bitch_death_crouch0;
            } else if (G_Rand() % 100 > 50) {
                set = &bitch_death_crouch1;
                th = {0.7f, 1.1f};
            } else {
                set = &bitch_death_crouch2;
                th = {0.6f, 2.0f};
            }
            break;
        case CAST_SHORTY:
            if (G_Rand() % 100 > 50) {
                set = &shorty_death_crouch0;
                th = {1.0f, 1.4f};
            } else {
                set = &shorty_death_crouch1;
            }
            break;
        case CAST_WHORE:
            if (G_Rand() % 100 > 50) {
                set = &whore_death_crouch0;
                th = {0.7f, 0};
            } else {
                set = &whore_death_crouch1;
            }
            break;
        default: break;
        }
        StartSet(self, set ? set : t->death_head);
        Thuds(self, th, surface);
    } else {
        int n = G_Rand() % row.random_count;
        // The head slot must be tested first: for the pistol types it is 4, one past the end of
        // row.random, and this branch keeps that index from being used. A null entry in the type's
        // list also falls back on the head death.
        if (n == row.head_slot || !t->deaths[n]) {
            StartSet(self, t->death_head);
            Thuds(self, row.head, surface);
        } else {
            StartSet(self, t->deaths[n]);
            Thuds(self, row.random[n], surface);
        }
    }
    if (Heavy(kind))
        cry();
    gi.link_entity(self);
}

// A shorter form of Cast_FighterPain: the part hit is ignored, and only posture and side choose
// the set.
void ThugSit_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object)
{
    (void)kick, (void)damage, (void)part, (void)object;
    const cast_type_t* t = Cast_TypeOf(self);
    if (!t || self->health <= 0 || self->dead_state)
        return;
    if (!MayFlinch(self, other))
        return;
    // CAST_THUG has no case of its own in PainSound, so the numbered samples by health are used.
    PainSound(self, CAST_THUG);
    const pistol_sets_t* pistol = Cast_PistolSets(CAST_THUG_SIT);
    if (self->currentmove == pistol->turn_shoot || (skill->value > 0 && G_Rand() % 2))
        return;
    int s = other && (G_IsPlayer(other) || G_IsCharacter(other)) ? AI_SideOf(self, other) : 0;
    if (s < 0 || s > 2)
        s = 0;
    StartSet(self, Crouched(self) ? crouch_pain_sets[CAST_THUG_SIT][s] : t->pain_body[s]);
}

// Follows the order of Cast_FighterDie, without its rocket throw and named voices. The delays are
// written here because this type's row in death_rows is empty.
void ThugSit_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                 int object)
{
    (void)point, (void)object;
    const cast_type_t* t = Cast_TypeOf(self);
    self->damage_mode = 1;
    // As with the other fighters, gibbing is tried before the dead_state test, so a corpse can
    // still be blown apart.
    if (AI_ShouldGib(self, inflictor, attacker, damage)) {
        self->dead_state = DEAD;
        G_GibBody(self, inflictor, static_cast<float>(damage));
        return;
    }
    if (self->dead_state == DEAD || !t)
        return;
    if (!(self->aiflags & AIFL_MELEE))
        G_DropDeathWeapon(self, "weapon_pistol_e");
    self->dead_state = DEAD;
    int surface = FloorFlags(self);
    self->state.parts[3].hidden_objects = 3;
    self->state.parts[4].hidden_objects = 3;
    AI_DeathCleanup(self);
    static const thuds_t random_thuds[4] = {{0.5f, 0.8f}, {0.6f, 0.9f}, {0.5f, 0}, {0.2f, 0.4f}};
    if (part == PART_HEAD) {
        StartSet(self, t->death_head);
        Thuds(self, {0.6f, 1.0f}, surface);
    } else if (DiedCrouching(self)) {
        StartSet(self, &thug_sit_death_crouch);
        Thuds(self, {0.5f, 0.8f}, surface);
    } else {
        // Draws 0 to 3 take a random death with the delays at the same index; 4, one in five, is
        // the head death. Both lines must test for 4, since random_thuds has only four entries.
        int n = G_Rand() % 5;
        StartSet(self, n == 4 ? t->death_head : t->deaths[n]);
        Thuds(self, n == 4 ? thuds_t{0.6f, 1.0f} : random_thuds[n], surface);
    }
    if (self->burn_level <= 0) {
        char name[24];
        std::snprintf(name, sizeof name, "*death%i.wav", 1 + G_Rand() % 4);
        gi.entity_sound(self, 2, gi.sound_index(name), 1, 1, 0);
    }
    gi.link_entity(self);
}

// These functions are held in entity callback fields, such as the think of a thud still waiting,
// so a saved game must be able to name them. A new callback of this kind needs its line here.
G_SAVED_FUNCTION(ThugSit_Pain);
G_SAVED_FUNCTION(ThugSit_Die);
G_SAVED_FUNCTION(Cast_BodyThud);
G_SAVED_FUNCTION(Cast_FighterPain);
G_SAVED_FUNCTION(Cast_FighterDie);

// The characters' own world: move sets and their stepping, the movement primitives, start-up,
// think and the common callbacks, the sight and facing tests, and the character types. What
// the rest of the module uses of them is in ai_services.h.
#pragma once

#include "game/ai/ai_services.h"

// ---------------------------------------------------------------------------------------
// Move sets

using ai_frame_fn = void (*)(edict_t* self, float distance);

struct moveframe_t {
    ai_frame_fn ai;          // movement and decision step, or none
    float distance;          // units before scaling; negative steps backwards along the facing
    ent_think_fn think;      // the frame's action, or none
};

struct moveset_t {
    int32_t first_frame;
    int32_t last_frame;      // below the first: the set runs backwards
    const moveframe_t* frames;   // abs(last - first) + 1 entries, entry 0 the first frame's
    ent_think_fn endfunc;    // runs when the last frame has been shown
};

constexpr int AI_SetLength(int first, int last) { return (last > first ? last - first : first - last) + 1; }

// Every frame of a set alike; `at` and `at2` (indexes into the set, -1 none) carry `at_think`
// instead.
template <int N>
struct moveframes_t {
    moveframe_t f[N];
};
template <int N>
constexpr moveframes_t<N> AI_Frames(ai_frame_fn ai, float distance, ent_think_fn think, int at = -1,
                                    ent_think_fn at_think = nullptr, int at2 = -1)
{
    moveframes_t<N> out{};
    for (int i = 0; i < N; i++)
        out.f[i] = {ai, distance, i == at || i == at2 ? at_think : think};
    return out;
}

// A move set of static storage: its frames and the set record.
#define AI_MOVESET(name, first, last, ai, distance, think, endfunc)                                    \
    constexpr auto name##_frames = AI_Frames<AI_SetLength(first, last)>(ai, distance, think);          \
    moveset_t name = {first, last, name##_frames.f, endfunc}
#define AI_MOVESET_AT(name, first, last, ai, distance, think, at, at_think, endfunc)                   \
    constexpr auto name##_frames = AI_Frames<AI_SetLength(first, last)>(ai, distance, think, at, at_think); \
    moveset_t name = {first, last, name##_frames.f, endfunc}
#define AI_MOVESET_AT2(name, first, last, ai, distance, think, at, at2, at_think, endfunc)                \
    constexpr auto name##_frames =                                                                    \
        AI_Frames<AI_SetLength(first, last)>(ai, distance, think, at, at_think, at2);                 \
    moveset_t name = {first, last, name##_frames.f, endfunc}

// Advances the current move set by one frame and runs its end, AI and think functions.
void M_MoveFrame(edict_t* self);

// End functions of the common move sets.
void AI_EndMove(edict_t* self);
void AI_EndMoveResumeRun(edict_t* self);
void AI_EndMoveRunOrWalk(edict_t* self);
void AI_EndMoveLanded(edict_t* self);
void AI_EndMoveCrouchWalk(edict_t* self);
void AI_EndMoveRun(edict_t* self);
// Think of the falling frame of the jump and fall sets: holds the pose until landing.
void AI_FallThink(edict_t* self);

// Frame distances, in units before scale, by the role of the set. The animations are boxes, so
// the distances are a choice: a walk covers about 160 units/s and a run 280 (a route walker's
// walk must stay under 200 units/s), a crouch walk half a walk, a side step a stair's width,
// and pain and death slide the body back a little.
struct frame_distances_t {
    float walk, run, crouch_walk, avoid_walk, avoid_run, side_step, pain, death, burning, evade;
};
constexpr frame_distances_t FRAME_DISTANCE = {16.0f, 28.0f, 8.0f, 12.0f, 24.0f, 16.0f, 0.0f, -2.0f, 24.0f, 12.0f};

// The frame AI functions: the standing, route, avoiding and combat steps, which the move sets
// name for their frames.
void AI_FrameIdle(edict_t* self, float distance);
void AI_FrameStep(edict_t* self, float distance);
void AI_FrameAvoid(edict_t* self, float distance);
void AI_FrameFaceMove(edict_t* self, float distance);
void AI_FrameSideStep(edict_t* self, float distance);
void AI_FrameRoute(edict_t* self, float distance);
void AI_FrameAvoidEnemy(edict_t* self, float distance);
void AI_FrameBurning(edict_t* self, float distance);
void AI_FrameStepToGoal(edict_t* self, float distance);
void AI_FrameRouteBeam(edict_t* self, float distance);
// One step of at most `step` toward `target` through the navigation graph (the second half of
// the route frame AI, once the target is chosen).
void AI_FollowRoute(edict_t* self, edict_t* target, float step);
// A combat spot marker for the owner at a spot (marker_flags on the marker, run by the combat
// marker think), and that think.
edict_t* AI_CreateCombatMarker(edict_t* owner, const vec3_t spot, int marker_flags);
void AI_CombatMarkerThink(edict_t* marker);
// Hooks of the combat AI the common end function calls: a combat goal found (1), and the
// evasion chooser after an evade set.
int AI_SeekCombatGoal(edict_t* self);
void AI_EndEvade(edict_t* self);
// A combat goal made concrete: a marker entity at the spot that becomes the owner's combat goal
// and moves, keeps or drops the spot by its own think. `marker_flags` join AIFL_TEMP_MARKER.
edict_t* AI_CreateCombatMarker(edict_t* owner, const vec3_t spot, int marker_flags);
void AI_CombatMarkerThink(edict_t* marker);
// The running set for the character's posture: the crouch walk while crouched.
void AI_SetRunSet(edict_t* self);
int AI_FindTalkPartner(edict_t* character);
void AI_IdleChatThink(edict_t* self, int male);

// Entity flag bits of the characters.
enum : int32_t {
    ENTFLAG_PARTIAL_GROUND = 0x100,
    ENTFLAG_SLIME_IMMUNE = 0x40,
    ENTFLAG_LAVA_IMMUNE = 0x80,
    ENTFLAG_FLOOR_MARKED = 0x20000,
    ENTFLAG_ITEM = static_cast<int32_t>(0x80000000u),
};

constexpr int SVFLAG_DEAD_CHARACTER = SVFLAG_CORPSE;   // a character's body: stepping stops
constexpr uint32_t RF2_CHARACTER = 0x400;             // render-flag word 2 of every started character
constexpr uint32_t RF2_ATTACK_FLASH = 0x800;          // set by some attack frames, cleared each think
constexpr uint32_t RF_CHARACTER = 0x40;

// Content masks of the steps and traces.
constexpr int MASK_CAST_STEP = 0x2020003;       // solid, window, character clip
constexpr int MASK_CAST_PLAYER_CLIP = 0x2010003;
constexpr int MASK_CAST_GROUND = 0x2030003;
constexpr int MASK_CAST_LIQUID = 0x38;          // water, slime, lava

// Kill causes of the world's damage to characters.
enum : int { CAUSE_DROWNED = 17, CAUSE_SLIME = 18, CAUSE_LAVA = 19, CAUSE_FALLING = 22 };

// ---------------------------------------------------------------------------------------
// Movement primitives

void AI_TurnToIdealYaw(edict_t* e);
void AI_ChangeYaw(edict_t* e);
int AI_StepMove(edict_t* e, const vec3_t move, int relink);
int AI_StepDir(edict_t* e, float yaw, float distance);
void AI_NewChaseDir(edict_t* e, edict_t* goal, float distance);
void AI_MoveToGoal(edict_t* e, float distance);
int AI_StepToward(edict_t* e, edict_t* target, float distance);
int AI_TryStepTo(edict_t* e, vec3_t point);
int AI_FindClearSide(edict_t* e, float distance, float angle, int mode);
int AI_UndoIfOverEdge(edict_t* e, const vec3_t old_origin);
void AI_Leap(edict_t* e, float speed);
void AI_PickAvoidYaw(edict_t* e, edict_t* other);
// The navigation's way around an obstacle toward another entity; false when it knows none.
bool NAV_DirectionTowards(edict_t* e, edict_t* other, float* yaw);

// ---------------------------------------------------------------------------------------
// Start-up, think and common callbacks

int Cast_Start(edict_t* e);
void Cast_FirstThink(edict_t* e);
void Cast_CheckTargets(edict_t* e);
void Cast_Think(edict_t* e);
void Cast_Use(edict_t* e, edict_t* other, edict_t* activator);
void Cast_TriggeredUse(edict_t* e, edict_t* other, edict_t* activator);
void Cast_TriggeredAppear(edict_t* e);
void AI_CheckWater(edict_t* e);
void AI_WorldEffects(edict_t* e);
void AI_DeathCleanup(edict_t* e);
void AI_DeadBodyThink(edict_t* e);
void AI_CorpseFadeThink(edict_t* e);
void Cast_FireBullet(edict_t* e, const vec3_t start, const vec3_t dir, int damage, int kick, int hspread,
                     int vspread, int flash);
void Cast_FireRocket(edict_t* e, const vec3_t start, const vec3_t dir, int damage, int speed, int flash);
void Cast_FirePellets(edict_t* e, const vec3_t start, const vec3_t dir, int damage, int kick, int hspread,
                      int vspread, int count, int flash);
// Thinks that only a restored save in the older layout holds.
void Cast_FirstThinkInSolid(edict_t* e);
void Cast_FirstThinkLowEye(edict_t* e);
void Corpse_FliesOn(edict_t* e);
void Corpse_FliesOff(edict_t* e);

// Hooks of the memory, hostility and episode layers that start-up and use call.
void AI_ClearMemoryLists(edict_t* e);
int AI_UseCombatTarget(edict_t* e);
void EP_SetNameIndex(edict_t* e);
void EP_CastSpawned(edict_t* e);
int EP_NoticeDeadBody(edict_t* e, edict_t* other);
// The sighting memory's records and lists, and one pair test of the sighting pass.
aimemory_t* AI_NewMemory(edict_t* observer, edict_t* observed);
void AI_ReleaseMemoryList(edict_t* observer, aimemory_t* first);
void AI_CheckSightPair(edict_t* observer, edict_t* observed);
// Reactions to what a character sees and hears, and turning it against another.
void AI_ShareEnemies(edict_t* from, edict_t* to);
void AI_CombatTargetThink(edict_t* timer);
int AI_MayEngage(edict_t* c, edict_t* target);
int AI_FindEnemyInMemory(edict_t* c);
int AI_HearGunfire(edict_t* c);
void AI_RetargetAttacker(edict_t* c, edict_t* attacker);
int AI_ShouldGib(edict_t* c, edict_t* inflictor, edict_t* attacker, int damage);
// An armed player: a client with a weapon in hand and none holstered.
bool AI_ArmedPlayer(const edict_t* e);
// Hooks of the combat AI and the episode rules the reactions call: a pursuit toward the other's
// last known place (non-zero when one was set up) and the episode's own look at a sighting.
int AI_SetPursuitMarker(edict_t* c, edict_t* other, int mode);
int EP_CheckSighting(edict_t* observer, edict_t* other, aimemory_t* record);
// The character a searcher goes to instead of looking for the player it lost; null for none.
edict_t* EP_LostPlayerGoal(edict_t* searcher, edict_t* player);
// Why a speaker has its turn: it opens (its first remark), it answers the listener's insult,
// or its aim met the listener.
enum speech_mode_t : int { SPEECH_OPENS = 0, SPEECH_ANSWERS_INSULT = 2, SPEECH_AIM_MET = 3 };
// The episode's own line for a speaker's turn (non-zero when it took the turn).
int EP_SpeechHook(edict_t* speaker, edict_t* listener, speech_mode_t mode);
// The follow test of the standing AI: the follower should move for its leader.
int AI_LeaderNeedsMove(edict_t* follower, edict_t* leader);
void AI_ForgetOpenings();
// The first episode's reset of its ambushers, run by its marker's touch.
void EP_ResetAmbushers(edict_t* marker, edict_t* other);
// The attack checks: whether a character may attack now (attack frames and standing), and the
// default check start-up installs when a type brings none.
int AI_CheckAttackReady(edict_t* e);
int AI_DefaultCheckAttack(edict_t* e);

// ---------------------------------------------------------------------------------------
// Sight and facing

int AI_CanSee(edict_t* observer, edict_t* other, int mode);
int AI_ClearLineOfSight(const edict_t* observer, const edict_t* other);
int AI_FacesClosely(const edict_t* observer, const edict_t* other);
int AI_NoiseAimedAt(const vec3_t angles, const edict_t* observer, const edict_t* other);
int AI_SideOf(const edict_t* e, const edict_t* other);
constexpr float SIGHT_STEP = 12.0f;       // the see-through loop restarts this far beyond a stop
constexpr int SIGHT_STEP_MARGIN = 4;      // restarts allowed beyond the line's own count

// ---------------------------------------------------------------------------------------
// Character types

// The three part skins of the map's "ccc ccc ccc" key; false (and 001 each) for any other form.
bool Cast_SplitArtSkins(const char* art_skins, char head[4], char body[4], char legs[4]);
// Adds a model part in a fixed slot: model, one skin number on all objects, object bounds from
// `bounds_file` (the part's own file when null). Raises the part count.
void Cast_AddPart(edict_t* e, int slot, const char* model, int skin, const char* bounds_file = nullptr);
// A character type's move sets by role. The spawn function copies the named ones into the
// entity; the shared callbacks below pick the others.
struct cast_moves_t {
    moveset_t *stand, *crstand, *run, *runwalk, *crwalk, *jump, *crouch_down, *stand_up;
    moveset_t *avoid_walk, *avoid_run, *avoid_reverse_walk, *avoid_reverse_run, *avoid_crwalk;
    moveset_t *lside_step, *rside_step, *start_climb, *end_climb, *evade, *stand_evade;
};
// A type's own callbacks, which its spawn installs whole; null where the type has none.
struct cast_callbacks_t {
    ent_other_fn talk;
    ent_avoid_fn avoid;
    ent_other_fn catch_fire;
    ent_check_fn attack;
    ent_think_fn long_attack;
    ent_pain_fn pain;
    ent_die_fn die;
    ent_other_fn backoff;
};
struct cast_type_t {
    const char* classname;
    const char* folder;                // models/actors/<folder>/
    cast_moves_t moves;
    moveset_t* const* talk;            // the talk gestures, null-ended
    moveset_t* pain_body[3];           // by AI_SideOf: 0 in front or behind, 1 left, 2 right
    moveset_t* pain_legs[3];
    moveset_t* pain_head;
    moveset_t* const* deaths;          // the random deaths, null-ended
    moveset_t* death_head;
    moveset_t* burning;
    moveset_t* evade_stand;            // the evade chain: stand-watching and turning sets
    moveset_t* evade_turn;
    cast_callbacks_t calls;
};
enum cast_kind_t : int {
    CAST_BITCH, CAST_BUM_SIT, CAST_DOG, CAST_PUNK, CAST_RUNT, CAST_SHORTY, CAST_THUG, CAST_THUG_SIT, CAST_WHORE,
    CAST_KINDS
};
const cast_type_t& Cast_Type(int kind);
// The type of a spawned character, found by its move sets; null for anything else.
const cast_type_t* Cast_TypeOf(const edict_t* e);
// Sets a type keeps beside its named ones.
extern moveset_t runt_stand_evade_bold, runt_evade_stand_bold;
extern moveset_t punk_stand_shotgun, whore_stand_shotgun, punk_runwalk_beam, shorty_runwalk_beam, whore_runwalk_beam;
extern moveset_t* const punk_talk_shotgun[];
extern moveset_t* const whore_talk_shotgun[];
extern moveset_t bitch_avoid_crwalk, thug_sit_standing_idle, thug_sit_rise;

// The shared small callbacks of the walking types and the end functions that chain sets.
void Cast_Talk(edict_t* self, edict_t* other);
void Cast_Avoid(edict_t* self, edict_t* other, int toward);
void Cast_CatchFire(edict_t* self, edict_t* other);
void Cast_StandEnd(edict_t* self);
void Cast_IdleChatThink(edict_t* self);
void Cast_EvadeEnd(edict_t* self);
void Cast_EvadeWatch(edict_t* self);
void Cast_FaceEnemy(edict_t* self);
void ThugSit_SeatedEnd(edict_t* self);
void ThugSit_StandUpEnd(edict_t* self);
void Dog_Talk(edict_t* self, edict_t* other);
void Dog_TalkEnd(edict_t* self);
void Bum_Talk(edict_t* self, edict_t* other);
void Bum_TalkEnd(edict_t* self);
// Pain and death of the types until their own reactions: a pain set by the part hit and the
// side, a death set drawn from the type's list (the head death for a head hit), the death
// clean-up; the death set's end makes the corpse.

// ---------------------------------------------------------------------------------------
// The fighters: attack choice, shots and blows, pain and death, the dog and the seated types.

// Attack sets of a pistol or pipe type, by role; null where the type has none.
struct pistol_sets_t {
    moveset_t *draw, *shoot, *reload, *draw_turn, *draw_turn_back, *turn_shoot, *shoot_crouch;
    moveset_t *advance_shoot, *run_shoot, *retreat_shoot, *backaway_shoot, *dodge_left, *dodge_right;
    moveset_t *melee[5], *melee_low, *melee_crouch[4], *lunge;
};
// The per-weapon sets of a heavy type. Weapons: 0 tommygun, 1 shotgun, 2 heavy machine gun,
// 3 rocket launcher, 4 flamethrower, 5 grenade launcher.
enum : int { WEAPON_TOMMY, WEAPON_SHOTGUN, WEAPON_HMG, WEAPON_ROCKET, WEAPON_FLAME, WEAPON_GRENADE, HEAVY_WEAPONS };
struct heavy_sets_t {
    moveset_t* shoot[HEAVY_WEAPONS];
    moveset_t* advance_shoot[HEAVY_WEAPONS];
    moveset_t* run_shoot[HEAVY_WEAPONS];
    moveset_t* dodge_left[HEAVY_WEAPONS];
    moveset_t* dodge_right[HEAVY_WEAPONS];
    moveset_t *shotgun_walk_advance, *retreat_shoot, *shoot_crouch, *reload, *fidget;
    int shoot_last, advance_last;      // frames that pick the recovery
    moveset_t *mg_recover[3], *rocket_recover[3];   // after the stand set, the walking set, any other
    int mg_first[3];                   // first frames of the machine-gun sets (the burst sound)
};
// The type index of a character (cast_kind_t), -1 for anything else.
int Cast_KindOf(const edict_t* e);
const pistol_sets_t* Cast_PistolSets(int kind);
const heavy_sets_t* Cast_HeavySets(int kind);
// The heavy type's weapon index from its spawnflags; -1 with none.
int Cast_HeavyWeapon(const edict_t* e);
// Saved-game numbers of the fighters' sets, after the module's others.
int AI_FightSetCount();
moveset_t* AI_FightSet(int index);
int AI_FightSetIndex(const moveset_t* move);
// The fighters' pain and death sets kept outside the type tables, in saved-game order.
int Cast_PainDeathSetCount();
moveset_t* Cast_PainDeathSet(int index);
int Cast_PainDeathSetIndex(const moveset_t* move);

// Spreads of a shot by accuracy: `base` >> acc for 0..31, the whole spread below 0, none above.
int Cast_Spread(int base, int acc);

// Frame functions of the attack sets.
void Cast_FireRightPistol(edict_t* self);
void Cast_FireLeftPistol(edict_t* self);
void Cast_DodgeFireLeft(edict_t* self);
void Cast_DodgeFireRight(edict_t* self);
void Cast_ShowWeapons(edict_t* self);
void Cast_MeleeBlow(edict_t* self);
void Cast_MeleeReach(edict_t* self);
void Cast_DrawTurnEnd(edict_t* self);
void Cast_TurnShootEnd(edict_t* self);
int Cast_PistolAttack(edict_t* self);
void Cast_PistolLongAttack(edict_t* self);
void Cast_FireHeavyWeapon(edict_t* self);
void Cast_FireHmgBurst(edict_t* self);
void Cast_HmgBurstEnd(edict_t* self);
void Cast_RocketEnd(edict_t* self);
void Cast_StepAfterBurst(edict_t* self);
void Cast_FireTommygunOnly(edict_t* self);
void Cast_PumpShotgun(edict_t* self);
void Cast_ReloadSound(edict_t* self);
int Cast_HeavyAttack(edict_t* self);
void Cast_HeavyLongAttack(edict_t* self);
void Cast_HeavyDodgeFire(edict_t* self, int side);
void Cast_Backoff(edict_t* self, edict_t* other);
// Pain and death of the walking types, the body-fall sound.
void Cast_FighterPain(edict_t* self, edict_t* other, float kick, int damage, int part, int object);
void Cast_FighterDie(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                     int object);
void Cast_BodyThud(edict_t* thud);
// The dog.
int Dog_Attack(edict_t* self);
void Dog_Nothing(edict_t* self);
void Dog_NothingOther(edict_t* self, edict_t* other);
void Dog_Avoid(edict_t* self, edict_t* other, int toward);
void Dog_CatchFire(edict_t* self, edict_t* other);
void Dog_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object);
void Dog_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object);
void Dog_IdleReact(edict_t* self);
void Dog_Bite(edict_t* self);
void Dog_Leap(edict_t* self);
void Dog_Bark(edict_t* self);
void Dog_Growl(edict_t* self);
void Dog_Yelp(edict_t* self);
extern moveset_t dog_alert_stand, dog_sniff, dog_bark, dog_bite_low, dog_bite_high, dog_leap;
// The seated types.
void ThugSit_StandUp(edict_t* self);
// Called by the character think: a seated thug given any set outside its seated frames rises.
void ThugSit_CheckStandUp(edict_t* self);
void ThugSit_Talk(edict_t* self, edict_t* other);
void ThugSit_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object);
void ThugSit_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                 int object);
void Bum_Avoid(edict_t* self, edict_t* other, int toward);
void Bum_Backoff(edict_t* self, edict_t* other);
void Bum_CatchFire(edict_t* self, edict_t* other);
void Bum_BurnFrame(edict_t* self, float distance);
void Bum_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object);
void Bum_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object);
extern moveset_t bum_sit_stand, bum_sit_talk0, bum_sit_talk1, bum_sit_talk2, bum_sit_pain0, bum_sit_pain1;
extern moveset_t bum_sit_death0, bum_sit_death1, bum_sit_burning;
extern moveset_t thug_sit_stand, thug_sit_crstand;
extern moveset_t* const thug_sit_talk[];
extern moveset_t* const thug_sit_seated_gestures[];
extern moveset_t* const thug_sit_talk_gestures[];

// ---------------------------------------------------------------------------------------
// Shared small helpers

// The small tests and steps every character file reads the same way; a file takes the ones it
// uses by name (`using ai::Now;`), so that a file-local helper of another meaning stays its own.
namespace ai {

inline float Now() { return level.level_time; }

// Below its standing top: crouched, whatever set it runs.
inline bool Crouched(const edict_t* e) { return e->maxs[2] < static_cast<float>(e->stand_top); }

// Moving or turning: a mover under way, a plat on its travel.
inline bool Moving(const edict_t* m)
{
    return Vec3_Magnitude(m->velocity) != 0 || Vec3_Magnitude(m->angular_velocity) != 0;
}

inline bool Alive(const edict_t* e) { return e && e->in_use && e->health > 0; }

// The character list holds it in the slot its index names.
inline bool Registered(const edict_t* e)
{
    return e && e->character_index >= 0 && e->character_index < MAX_CHARACTERS &&
           level.characters[e->character_index] == e;
}

// The first frame of the current set is a standing frame.
inline bool StandingSet(const edict_t* e)
{
    return e->currentmove && e->currentmove->frames && e->currentmove->frames[0].ai == AI_FrameIdle;
}

// A set from its first frame; none keeps the current one.
inline void Start(edict_t* e, moveset_t* move)
{
    if (!move)
        return;
    e->currentmove = move;
    e->state.frame = move->first_frame;
}

// A set taken where the frames stand; none keeps the current one.
inline void Take(edict_t* e, moveset_t* move)
{
    if (move)
        e->currentmove = move;
}

inline float Distance(const edict_t* a, const edict_t* b) { return Vec3_Distance(a->state.origin, b->state.origin); }

// A gunshot of the entity no older than `seconds` (its noise lasts 2 s beyond the shot).
inline bool FiredWithin(const edict_t* e, float seconds)
{
    return e->noise_kind == 1 && e->noise_time > Now() - (seconds - 2);
}

// An armed player whose weapon fires ammunition.
inline bool ArmedWithAmmo(const edict_t* e) { return AI_ArmedPlayer(e) && e->client_record->pers.weapon->ammo_name; }

// A point the character steps to or heads for: a plain in-use entity at a spot, owned by the
// call that makes it (never by the entity table), and let go of before that call returns.
inline void MakePoint(edict_t& p, const vec3_t at)
{
    p = edict_t{};
    p.in_use = 1;
    Vec3_Copy(at, p.state.origin);
}

// Turns toward the other at once.
inline void Face(edict_t* e, const edict_t* other)
{
    e->ideal_yaw = static_cast<float>(G_YawToward(e, other));
    AI_TurnToIdealYaw(e);
}

}  // namespace ai

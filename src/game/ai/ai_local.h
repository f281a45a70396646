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

// Every frame of a set alike; `at` (an index into the set, -1 none) carries `at_think` instead.
template <int N>
struct moveframes_t {
    moveframe_t f[N];
};
template <int N>
constexpr moveframes_t<N> AI_Frames(ai_frame_fn ai, float distance, ent_think_fn think, int at = -1,
                                    ent_think_fn at_think = nullptr)
{
    moveframes_t<N> out{};
    for (int i = 0; i < N; i++)
        out.f[i] = {ai, distance, i == at ? at_think : think};
    return out;
}

// A move set of static storage: its frames and the set record.
#define AI_MOVESET(name, first, last, ai, distance, think, endfunc)                                    \
    constexpr auto name##_frames = AI_Frames<AI_SetLength(first, last)>(ai, distance, think);          \
    moveset_t name = {first, last, name##_frames.f, endfunc}
#define AI_MOVESET_AT(name, first, last, ai, distance, think, at, at_think, endfunc)                   \
    constexpr auto name##_frames = AI_Frames<AI_SetLength(first, last)>(ai, distance, think, at, at_think); \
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

// The frame AI functions: the standing, route, avoiding and combat steps. The move sets name
// them; what each one decides grows with the standing, route and combat AI.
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
// Hooks of the combat AI the common end function calls: a combat goal found (1), and the
// evasion chooser after an evade set.
int AI_SeekCombatGoal(edict_t* self);
void AI_EndEvade(edict_t* self);
void AI_FindTalkPartner(edict_t* character);
void AI_IdleChatThink(edict_t* self, int male);

// ---------------------------------------------------------------------------------------
// AI flag bits (edict_t::aiflags).
enum : int32_t {
    AIFL_STAY = 0x1,
    AIFL_MUTE = 0x4,
    AIFL_MELEE = 0x40,
    AIFL_LOBS_GRENADES = 0x80,
    AIFL_PROP_LOW_STEP = 0x400,      // pushable props step at most 1 unit
    AIFL_PURSUIT = 0x1000,
    AIFL_TALKING = 0x10000,
    AIFL_COMBAT_GOAL = 0x80000,
    AIFL_PLAYER_CLIP = 0x400000,
    AIFL_NO_COMBAT_GOAL = 0x800000,
    AIFL_DOG_TILT = 0x1000000,       // the dog: pitch follows the slope
    AIFL_CAN_TALK = 0x2000000,
};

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
void AI_MakeEnemy(edict_t* owner, edict_t* enemy, int extra_flags);
void AI_UseCombatTarget(edict_t* e);
void EP_SetNameIndex(edict_t* e);
void EP_CastSpawned(edict_t* e);
int EP_NoticeDeadBody(edict_t* e, edict_t* other);
// The attack check every fighting type installs.
int AI_CheckAttack(edict_t* e);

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
// Common pain and death of the types until their own reactions: a pain set by side, a death set
// drawn from the type's list, the death clean-up and the corpse.
struct cast_type_t {
    const char* classname;
    moveset_t* const* pain;    // by AI_SideOf: 0 in front or behind, 1 left, 2 right
    moveset_t* const* deaths;  // random deaths, null-ended
};
const cast_type_t* Cast_TypeOf(const edict_t* e);
void Cast_Pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object);
void Cast_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object);

void cast_bitch(edict_t* ent);
void cast_bum_sit(edict_t* ent);
void cast_dog(edict_t* ent);
void cast_punk(edict_t* ent);
void cast_runt(edict_t* ent);
void cast_shorty(edict_t* ent);
void cast_thug(edict_t* ent);
void cast_thug_sit(edict_t* ent);
void cast_whore(edict_t* ent);

// The bit words of the characters: the AI flag word (edict_t::aiflags) and the flags of a
// sighting-memory record (aimemory_t::flags). Every user takes its names from here.
#pragma once

#include <cstdint>

// AI flag bits (edict_t::aiflags). A map may set any of them through the key of that name.
enum : int32_t {
    // Turns but does not walk in avoid sets; half of the hold order. Hiring was once said to set
    // it to mark a hired follower: the memory record's MEM_HIRED says that, and a hire leaves
    // this bit clear so that the follower walks.
    AIFL_STAY = 0x1,
    AIFL_MUTE = 0x4,                 // says nothing
    // A marker the AI made. The same bit marks any entity taken as a goal or claimed: path
    // corners and start spots taken as goals, a coward's escape marker (claimed once), a body
    // being looked at, every player. The route AI reads it only to choose the run set.
    AIFL_TEMP_MARKER = 0x8,
    AIFL_SHOOTING_CHECK = 0x10,      // a pistol fighter's own shot test is running
    AIFL_ORDER_FOLLOW = 0x20,        // follows its leader's orders; on the player: a move-out waits for its target
    AIFL_MELEE = 0x40,
    AIFL_LOBS_GRENADES = 0x80,
    AIFL_STAND_UP = 0x100,
    AIFL_GOAL_FIRST = 0x200,         // heading for its goal_ent: the goal wins over combat targets
    AIFL_PROP_LOW_STEP = 0x400,      // pushable props step at most 1 unit
    AIFL_PUMP_PENDING = 0x800,
    AIFL_PURSUIT = 0x1000,
    AIFL_KEEP_AS_GOAL = 0x2000,      // on a goal entity: reaching it does not drop it
    AIFL_IN_TOW = 0x4000,            // on the player and a specialist: the specialist is in tow for its job
    // A scripted bystander: ignores all damage, never looks for enemies or answers gunfire,
    // and sees through the special glass.
    AIFL_SCRIPTED = 0x8000,
    AIFL_TALKING = 0x10000,          // in a conversation: idle chat waits
    AIFL_CLIMBING = 0x20000,
    AIFL_HOLD_POSITION = 0x40000,
    AIFL_COMBAT_GOAL = 0x80000,      // on its way to a combat goal
    // Physics and think run twice a frame while the move set is slow and there is no enemy.
    // The first district's coward gains it on a sighting: it fidgets at double pace.
    AIFL_REPEAT_PHYSICS = 0x200000,
    AIFL_PLAYER_CLIP = 0x400000,
    AIFL_NO_COMBAT_GOAL = 0x800000,  // looks for no combat goal: it keeps its post
    AIFL_DOG_TILT = 0x1000000,       // the dog: pitch follows the slope
    AIFL_CAN_TALK = 0x2000000,       // may chat; episode rules clear it to end a scripted chat
    AIFL_MOVING_FIRE = 0x4000000,
    AIFL_BLOCKED = 0x8000000,        // the last avoid or side step did not get through
    AIFL_HURRY = 0x10000000,         // hurry to me (on a goal or marker), or hurrying (on a character)
    AIFL_CLOSE_IN = 0x20000000,
    AIFL_GUNFIRE_PENDING = 0x40000000,  // a hearing timer for gunfire is out
    AIFL_TALK_IN_PLACE = static_cast<int32_t>(0x80000000u),
};

// Bits that go together.
constexpr int32_t AIFL_RUN_TO_GOAL = AIFL_HURRY | AIFL_GOAL_FIRST;   // run for goal_ent
constexpr int32_t AIFL_HOLD_ORDER = AIFL_HOLD_POSITION | AIFL_STAY;  // the hold order

// The flags of a sighting-memory record (aimemory_t::flags).
enum : int32_t {
    MEM_NO_SHARE = 0x1,
    MEM_HOSTILE = 0x4,
    MEM_ABUSED = 0x8,                // the other made a negative remark
    MEM_LAST_WORD = 0x10,            // the episode rules had their last word: a final warning, a refusal
    MEM_MARKED = 0x20,               // counted once; to the episode rules a second warning, a kind remark, a fee quoted
    MEM_WEAPON_SEEN = 0x40,          // the player had a weapon out when last seen
    MEM_GAVE_UP = 0x80,              // the chase was given up; the episode rules read it as a remark pending
    MEM_WARNED = 0x100,
    MEM_TERMS = 0x200,               // the price was named
    MEM_AGREED = 0x400,              // the price was agreed
    MEM_HIRED = 0x800,
    MEM_ORDERED = 0x1000,            // given an order; the dog does not react to such a one
    MEM_ENGAGED = 0x2000,
};
constexpr int32_t MEM_CARRIED = MEM_TERMS | MEM_AGREED | MEM_HIRED;   // a follower across the level change

// The observer's list that holds a record (aimemory_t::list_kind).
enum : int32_t { MEM_LIST_FRIEND = 0, MEM_LIST_NEUTRAL = 1, MEM_LIST_ENEMY = 2 };

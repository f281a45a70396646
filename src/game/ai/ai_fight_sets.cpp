// The fighters' move sets: the attack sets of the pistol and pipe types, the per-weapon sets of
// the heavy types, the dog's bites and leap and the seated thug's remaining gestures. A set's
// frame functions sit at the model frames the animations fire, strike or pump at.
#include <initializer_list>

#include "game/ai/ai_local.h"

namespace {

// Ties a function to a model frame number, not to an index within the set, so the numbers can be
// read against the animation directly.
struct frame_at_t {
    int frame;
    ent_think_fn think;
};

// Frames of a set: `every` on every `step`-th frame from the first (step 0: none), the listed
// frames' own thinks over it, and with `use_reach` the reach check on the frames before the last
// listed one that list nothing.
template <int N>
constexpr moveframes_t<N> FramesAt(int first, int last, ai_frame_fn ai, float distance, ent_think_fn every, int step,
                                   bool use_reach, std::initializer_list<frame_at_t> at)
{
    moveframes_t<N> out{};
    // Sets may run backwards. The listed frames remain model frames: in runt_retreat_shoot, from
    // 876 down to 871, frame 874 lands at index 2.
    int dir = last >= first ? 1 : -1;
    // Index of the last listed frame in playing order, whatever order the list is written in. It
    // stays -1 for an empty list, so such a set gets no reach checks.
    int last_at = -1;
    for (int i = 0; i < N; i++)
        for (const frame_at_t& a : at)
            if (a.frame == first + i * dir)
                last_at = i;
    for (int i = 0; i < N; i++) {
        int frame = first + i * dir;
        ent_think_fn think = step > 0 && i % step == 0 ? every : nullptr;
        bool listed = false;
        for (const frame_at_t& a : at)
            if (a.frame == frame) {
                // A listed function replaces the regular one. The loop does not stop at a match,
                // so if a frame is listed twice the later entry counts.
                think = a.think;
                listed = true;
            }
        // For runt_melee1, frames 259 to 271 with blows at 264 and 268, the check runs at 259 to
        // 263 and at 265 to 267. From 269 on nothing runs, so the recovery after the last blow is
        // not broken off.
        if (!listed && use_reach && i < last_at)
            think = Cast_MeleeReach;
        out.f[i] = {ai, distance, think};
    }
    return out;
}

constexpr float WALK = FRAME_DISTANCE.walk, RUN = FRAME_DISTANCE.run, STEP = FRAME_DISTANCE.side_step;

}  // namespace

// Makes the frame array and the set that points to it. The array sits at namespace scope, so the
// pointer stays valid for the whole run. The array length comes from first and last, which must
// therefore be compile-time constants.
#define FSET_FULL(name, first, last, ai, d, every, step, reach, end, ...)                                      \
    constexpr auto name##_frames =                                                                        \
        FramesAt<AI_SetLength(first, last)>(first, last, ai, d, every, step, reach, {__VA_ARGS__});       \
    moveset_t name = {first, last, name##_frames.f, end}
// The everyday form: only the listed frames act. With no list the set just plays, as the reload
// sets of the pistol types do.
#define FSET(name, first, last, ai, d, end, ...) FSET_FULL(name, first, last, ai, d, nullptr, 0, false, end, __VA_ARGS__)
// Runs one function on each step-th frame counted from the start: step 1 is each frame, and step 2
// is the first, third, fifth and so on.
#define FEVERY(name, first, last, ai, d, every, step, end) FSET_FULL(name, first, last, ai, d, every, step, false, end)
// A melee swing: no travel, an ordinary end, and the reach check on the unlisted frames before the
// last blow.
#define SWING(name, first, last, ai, ...) \
    FSET_FULL(name, first, last, ai, 0, nullptr, 0, true, AI_EndMove, __VA_ARGS__)

// Short names that keep the tables below readable. They are macros and stay defined to the end of
// the file, so none of these letters can be used as an ordinary identifier from here on.
#define R Cast_FireRightPistol
#define L Cast_FireLeftPistol
#define DL Cast_DodgeFireLeft
#define DR Cast_DodgeFireRight
#define S Cast_ShowWeapons
#define B Cast_MeleeBlow
#define F Cast_FireHeavyWeapon
#define PUMP Cast_PumpShotgun
#define HB Cast_FireHmgBurst
#define HE Cast_HmgBurstEnd
#define RE Cast_RocketEnd

// runt
FSET(runt_draw, 208, 215, AI_FrameAvoid, 0, AI_EndMove, {210, S});
// Two shots from each callback in one pass. Any of these frames may start the reload instead, once
// PistolShot finds the burst used up.
FSET(runt_shoot, 216, 223, AI_FrameAvoid, 0, AI_EndMove, {217, L}, {221, L}, {219, R}, {223, R});
FSET(runt_reload, 224, 240, AI_FrameAvoid, 0, AI_EndMove);
// First link of the turned shot: the pistols come out at 243, and the end function moves on to
// runt_turn_shoot.
FSET(runt_draw_turn, 241, 248, AI_FrameFaceMove, 0, Cast_DrawTurnEnd, {243, S});
// The frames of runt_draw_turn played in reverse, without an ai function or any travel.
FSET(runt_draw_turn_back, 248, 241, nullptr, 0, AI_EndMove);
FSET(runt_turn_shoot, 249, 258, AI_FrameFaceMove, 0, Cast_TurnShootEnd, {249, R}, {254, L});
FSET(runt_shoot_crouch, 735, 743, AI_FrameAvoid, 0, AI_EndMove, {735, R}, {740, L});
FSET(runt_advance_shoot, 871, 876, AI_FrameFaceMove, WALK, AI_EndMove, {871, L}, {874, R});
// The advance played backwards, with the distance negated to match. The shots stay on model frames
// 874 and 871, which now come third and last.
FSET(runt_retreat_shoot, 876, 871, AI_FrameFaceMove, -WALK, AI_EndMove, {874, R}, {871, L});
// From 864 down to 855 the shots fall at index 6 and on the very last frame, so most of the step
// back passes before the first one.
FSET(runt_backaway_shoot, 864, 855, AI_FrameAvoidEnemy, -WALK, AI_EndMove, {858, R}, {855, L});
// Has no end function. The set is left through the shot callback, which ends a blocked move,
// returns to the stand without an enemy, or picks another set when it rethinks.
FSET(runt_dodge_left, 895, 900, AI_FrameSideStep, -STEP, nullptr, {895, DL}, {898, DL});
FSET(runt_dodge_right, 889, 894, AI_FrameSideStep, STEP, nullptr, {889, DR}, {892, DR});
SWING(runt_melee1, 259, 271, AI_FrameAvoidEnemy, {264, B}, {268, B});
SWING(runt_melee2, 272, 289, AI_FrameAvoidEnemy, {280, B}, {284, B});
SWING(runt_melee3, 290, 308, AI_FrameAvoidEnemy, {296, B}, {301, B});
SWING(runt_melee4, 309, 316, AI_FrameAvoidEnemy, {315, B});
SWING(runt_melee5, 317, 329, AI_FrameAvoidEnemy, {321, B}, {324, B}, {327, B});
SWING(runt_melee_low, 356, 364, AI_FrameAvoidEnemy, {360, B}, {363, B});
// The only blow is on the last frame, so the reach check runs on all five frames before it.
SWING(runt_melee_crouch1, 365, 370, AI_FrameAvoidEnemy, {370, B});
SWING(runt_melee_crouch2, 371, 376, AI_FrameAvoidEnemy, {375, B});
SWING(runt_melee_crouch3, 377, 384, AI_FrameAvoidEnemy, {380, B}, {383, B});
SWING(runt_melee_crouch4, 385, 399, AI_FrameAvoidEnemy, {393, B});
// Built without the reach check, which could only name this same set again. The blow comes on the
// fifth of six frames.
FSET(runt_lunge, 883, 888, AI_FrameFaceMove, WALK, AI_EndMove, {887, B});

// thug
FSET(thug_draw, 171, 178, AI_FrameAvoid, 0, AI_EndMove, {173, S});
FSET(thug_shoot, 179, 182, AI_FrameAvoid, 0, AI_EndMove, {179, L}, {181, R});
FSET(thug_reload, 183, 195, AI_FrameAvoid, 0, AI_EndMove);
FSET(thug_draw_turn, 196, 202, AI_FrameFaceMove, 0, Cast_DrawTurnEnd, {197, S});
FSET(thug_draw_turn_back, 202, 196, nullptr, 0, AI_EndMove);
// Unlike the runt's turned shot this one has no ai function, so nothing here turns the body during
// the shots. PistolShot breaks off when the enemy is no longer closely faced.
FSET(thug_turn_shoot, 203, 208, nullptr, 0, Cast_TurnShootEnd, {203, R}, {206, L});
FSET(thug_shoot_crouch, 598, 602, AI_FrameAvoid, 0, AI_EndMove, {598, R}, {600, L});
// Four shots in six frames. The list is grouped by callback and not by time; in play the order is
// 689, 690, 692, 694.
FSET(thug_advance_shoot, 689, 694, AI_FrameRoute, WALK, AI_EndMove, {689, R}, {692, R}, {690, L}, {694, L});
FSET(thug_retreat_shoot, 694, 689, AI_FrameFaceMove, -WALK, AI_EndMove, {694, L}, {690, L}, {692, R}, {689, R});
FSET(thug_backaway_shoot, 678, 669, AI_FrameFaceMove, -WALK, AI_EndMove, {675, L}, {671, R});
FSET(thug_dodge_left, 713, 718, AI_FrameSideStep, -STEP, nullptr, {713, DL}, {716, DL});
FSET(thug_dodge_right, 719, 724, AI_FrameSideStep, STEP, nullptr, {719, DR}, {723, DR});
SWING(thug_melee1, 209, 216, AI_FrameAvoidEnemy, {212, B}, {214, B});
SWING(thug_melee2, 217, 225, AI_FrameAvoidEnemy, {220, B}, {223, B});
SWING(thug_melee3, 226, 232, AI_FrameAvoidEnemy, {229, B});
SWING(thug_melee4, 233, 238, AI_FrameAvoidEnemy, {236, B});
SWING(thug_melee5, 239, 245, AI_FrameAvoidEnemy, {243, B});
// The low swing uses AI_FrameFaceMove, whereas the five upright swings use AI_FrameAvoidEnemy.
SWING(thug_melee_low, 246, 255, AI_FrameFaceMove, {250, B});
FSET(thug_lunge, 707, 712, AI_FrameFaceMove, WALK, AI_EndMove, {710, B});

// thug_sit, once standing
FSET(thug_sit_draw, 447, 454, AI_FrameAvoid, 0, AI_EndMove, {449, S});
// The standing ranges of this type are the thug's moved up by 276: 179 to 182 becomes 455 to 458.
// The firing frames do not all follow, for example 206 in the thug's turned shot against 483 here,
// so they cannot be worked out from the thug's table.
FSET(thug_sit_shoot, 455, 458, AI_FrameAvoid, 0, AI_EndMove, {455, L}, {457, R});
FSET(thug_sit_reload, 459, 471, AI_FrameAvoid, 0, AI_EndMove);
FSET(thug_sit_draw_turn, 472, 478, AI_FrameFaceMove, 0, Cast_DrawTurnEnd, {473, S});
FSET(thug_sit_draw_turn_back, 478, 472, nullptr, 0, AI_EndMove);
FSET(thug_sit_turn_shoot, 479, 484, nullptr, 0, Cast_TurnShootEnd, {479, R}, {483, L});
FSET(thug_sit_shoot_crouch, 874, 878, AI_FrameAvoid, 0, AI_EndMove, {874, R}, {877, L});
FSET(thug_sit_advance_shoot, 965, 970, AI_FrameRoute, WALK, AI_EndMove, {965, R}, {968, R}, {966, L}, {970, L});
// Plays backwards and fires on its very first frame, 954, then at 950 and 946.
FSET(thug_sit_backaway_shoot, 954, 945, AI_FrameFaceMove, -WALK, AI_EndMove, {954, L}, {946, L}, {950, R});
// The two dodges map crosswise to the thug's. Moving thug_dodge_right's 719 to 724 up by 276 gives
// this range, with the same positive step.
FSET(thug_sit_dodge_left, 995, 1000, AI_FrameSideStep, STEP, nullptr, {995, DL}, {998, DL});
FSET(thug_sit_dodge_right, 989, 994, AI_FrameSideStep, -STEP, nullptr, {989, DR}, {993, DR});
SWING(thug_sit_melee1, 485, 492, AI_FrameAvoidEnemy, {488, B}, {490, B});
SWING(thug_sit_melee2, 493, 501, AI_FrameAvoidEnemy, {496, B}, {499, B});
SWING(thug_sit_melee3, 502, 508, AI_FrameAvoidEnemy, {505, B});
SWING(thug_sit_melee4, 509, 514, AI_FrameAvoidEnemy, {512, B});
SWING(thug_sit_melee5, 515, 521, AI_FrameAvoidEnemy, {519, B});
SWING(thug_sit_melee_low, 522, 531, AI_FrameFaceMove, {526, B});
FSET(thug_sit_lunge, 983, 988, AI_FrameFaceMove, WALK, AI_EndMove, {986, B});

// bitch
FSET(bitch_draw, 407, 414, AI_FrameFaceMove, 0, AI_EndMove, {409, S});
// The bitch fires through the one callback in all her standing, crouched and running sets. Only
// her dodges use the side-stepping callbacks.
FSET(bitch_shoot, 415, 419, AI_FrameFaceMove, 0, AI_EndMove, {415, R}, {417, R}, {419, R});
FSET(bitch_reload, 420, 432, nullptr, 0, AI_EndMove);
// One shot in three frames. PistolShot does not count it towards the burst, so crouched fire does
// not lead to a reload.
FSET(bitch_shoot_crouch, 885, 887, AI_FrameFaceMove, 0, AI_EndMove, {885, R});
FSET(bitch_advance_shoot, 326, 336, AI_FrameFaceMove, WALK, AI_EndMove, {328, R}, {332, R}, {336, R});
FSET(bitch_run_shoot, 348, 354, AI_FrameFaceMove, RUN, AI_EndMove, {348, R}, {351, R}, {354, R});
// The run played backwards at running distance, firing on the same model frames in reverse order.
FSET(bitch_retreat_shoot, 354, 348, AI_FrameFaceMove, -RUN, AI_EndMove, {354, R}, {351, R}, {348, R});
FSET(bitch_dodge_left, 362, 368, AI_FrameSideStep, -STEP, nullptr, {362, DL}, {365, DL}, {368, DL});
FSET(bitch_dodge_right, 369, 375, AI_FrameSideStep, STEP, nullptr, {369, DR}, {372, DR}, {375, DR});
SWING(bitch_melee1, 668, 675, AI_FrameAvoidEnemy, {672, B});
SWING(bitch_melee2, 696, 703, AI_FrameAvoidEnemy, {700, B});
SWING(bitch_melee_low, 662, 667, AI_FrameAvoidEnemy, {664, B});
FSET(bitch_lunge, 714, 720, AI_FrameFaceMove, WALK, AI_EndMove, {717, B});

// The heavy types: every weapon's copy of the stand, walking, running and dodging sets.
// hmg_dodge: the machine gun has no dodge of its own (its advance set stands in).
#define HEAVY_COPIES(T, sa, sb, aa, ab, ra, rb, frb, dla, dlb, dra, drb, rocket_walk_end)                            \
    FEVERY(T##_shoot_tommy, sa, sb, AI_FrameFaceMove, 0, F, 1, AI_EndMove);                                   \
    FSET(T##_shoot_hmg, sa, sb, AI_FrameFaceMove, 0, AI_EndMove, {sa, HB}, {sa + 1, HB}, {sa + 2, HB}, {sb, HE}); \
    FSET(T##_shoot_rocket, sa, sb, AI_FrameFaceMove, 0, AI_EndMove, {sa, F}, {sb, RE});                      \
    FEVERY(T##_shoot_flame, sa, sb, AI_FrameFaceMove, 0, F, 1, AI_EndMove);                                   \
    FSET(T##_shoot_grenade, sa, sb, AI_FrameFaceMove, 0, AI_EndMove, {sa, F});                               \
    FEVERY(T##_advance_tommy, aa, ab, AI_FrameAvoid, WALK, F, 1, AI_EndMove);                                 \
    FSET(T##_advance_hmg, aa, ab, AI_FrameAvoid, WALK, AI_EndMove, {aa, HB}, {aa + 1, HB}, {aa + 2, HB}, {ab, HE}); \
    FSET(T##_advance_rocket, aa, ab, AI_FrameAvoid, WALK, AI_EndMove, {aa, F}, {ab, rocket_walk_end});       \
    FEVERY(T##_advance_flame, aa, ab, AI_FrameAvoid, WALK, F, 1, AI_EndMove);                                 \
    FSET(T##_advance_grenade, aa, ab, AI_FrameAvoid, WALK, AI_EndMove, {aa, F});                             \
    FEVERY(T##_run_tommy, ra, rb, AI_FrameFaceMove, RUN, F, 2, AI_EndMove);                                   \
    FSET(T##_run_hmg, ra, rb, AI_FrameFaceMove, RUN, AI_EndMove, {ra, HB}, {ra + 1, HB}, {ra + 2, HB}, {rb, HE}); \
    FSET(T##_run_rocket, ra, rb, AI_FrameFaceMove, RUN, AI_EndMove, {ra, F}, {rb, rocket_walk_end});         \
    FEVERY(T##_run_flame, ra, frb, AI_FrameFaceMove, RUN, F, 1, AI_EndMove);                                  \
    FSET(T##_run_grenade, ra, rb, AI_FrameFaceMove, RUN, AI_EndMove, {ra, F});                               \
    FEVERY(T##_dodge_left_tommy, dla, dlb, AI_FrameSideStep, -STEP, DL, 1, nullptr);                          \
    FSET(T##_dodge_left_rocket, dla, dlb, AI_FrameSideStep, -STEP, nullptr, {dla, DL});                      \
    FEVERY(T##_dodge_left_flame, dla, dlb, AI_FrameSideStep, -STEP, DL, 1, nullptr);                          \
    FSET(T##_dodge_left_grenade, dla, dlb, AI_FrameSideStep, -STEP, nullptr, {dla, DL});                     \
    FEVERY(T##_dodge_right_tommy, dra, drb, AI_FrameSideStep, STEP, DR, 1, nullptr);                          \
    FSET(T##_dodge_right_rocket, dra, drb, AI_FrameSideStep, STEP, nullptr, {dra, DR});                      \
    FEVERY(T##_dodge_right_flame, dra, drb, AI_FrameSideStep, STEP, DR, 1, nullptr);                         \
    FSET(T##_dodge_right_grenade, dra, drb, AI_FrameSideStep, STEP, nullptr, {dra, DR})

// The machine-gun recovery steps away at its last frame; the rocket's copy does not.
#define RECOVERY(T, which, a, b, ai, d)                                                \
    FSET(T##_mg_recover_##which, a, b, ai, d, AI_EndMove, {b, Cast_StepAfterBurst}); \
    FSET(T##_rocket_recover_##which, a, b, ai, d, AI_EndMove)

// punk
HEAVY_COPIES(punk, 31, 35, 579, 588, 615, 620, 620, 639, 644, 645, 650, nullptr);
// The shotgun has model frames of its own, so its sets are written out and not made by
// HEAVY_COPIES. The shot is on the first frame and the pump seven frames later, which leaves one
// shot for each pass.
FSET(punk_shoot_shotgun, 36, 48, AI_FrameFaceMove, 0, AI_EndMove, {36, F}, {43, PUMP});
// Used twice in the heavy table, as the shotgun's entry in the advance row and again as the
// separate walking advance.
FSET(punk_walk_advance_shotgun, 589, 598, AI_FrameAvoid, WALK, AI_EndMove, {589, F}, {594, PUMP});
FSET(punk_run_shotgun, 621, 626, AI_FrameFaceMove, RUN, AI_EndMove, {621, F}, {624, PUMP});
// The shot comes on the second frame of the dodge and not on the first, as it does for the rocket
// and grenade copies.
FSET(punk_dodge_left_shotgun, 651, 656, AI_FrameSideStep, -STEP, nullptr, {652, DL}, {654, PUMP});
FSET(punk_dodge_right_shotgun, 657, 662, AI_FrameSideStep, STEP, nullptr, {658, DR}, {660, PUMP});
// Uses the run's frames in forward order with a negative walking distance, and fires on every
// second frame, at 615, 617 and 619.
FSET(punk_retreat_tommy, 615, 620, AI_FrameFaceMove, -WALK, AI_EndMove, {615, F}, {617, F}, {619, F});
// Cast_FireTommygunOnly runs on each frame except the first, where the listed Cast_FireHeavyWeapon
// takes its place.
FSET_FULL(punk_shoot_crouch, 473, 478, AI_FrameAvoid, 0, Cast_FireTommygunOnly, 1, false, AI_EndMove, {473, F});
FSET(punk_reload, 49, 64, AI_FrameFaceMove, 0, AI_EndMove, {57, Cast_ReloadSound});
// Written out by hand because the two recoveries differ in length: this one stops at 872 and the
// rocket's goes on to 875, while RECOVERY gives both the same range.
FSET(punk_mg_recover_stand, 870, 872, AI_FrameFaceMove, 0, AI_EndMove, {872, Cast_StepAfterBurst});
FSET(punk_rocket_recover_stand, 870, 875, AI_FrameFaceMove, 0, AI_EndMove);
// Makes two sets, punk_mg_recover_walk and punk_rocket_recover_walk, over the same frames.
RECOVERY(punk, walk, 894, 903, AI_FrameAvoid, WALK);
RECOVERY(punk, other, 904, 909, AI_FrameFaceMove, 0);

// shorty: its shotgun's dodge sets are swapped against the others
HEAVY_COPIES(shorty, 22, 28, 597, 606, 633, 638, 638, 657, 662, 663, 668, RE);
FSET(shorty_shoot_shotgun, 29, 41, AI_FrameFaceMove, 0, AI_EndMove, {29, F}, {36, PUMP});
FSET(shorty_walk_advance_shotgun, 607, 616, AI_FrameAvoid, WALK, AI_EndMove, {607, F}, {612, PUMP});
FSET(shorty_run_shotgun, 639, 644, AI_FrameFaceMove, RUN, AI_EndMove, {639, F}, {642, PUMP});
// Step sign and callback are swapped together: a positive step goes with the callback that passes
// side 1. Changing only one would make the side handed to the shot disagree with the movement.
FSET(shorty_dodge_left_shotgun, 669, 674, AI_FrameSideStep, STEP, nullptr, {670, DR}, {672, PUMP});
FSET(shorty_dodge_right_shotgun, 675, 680, AI_FrameSideStep, -STEP, nullptr, {676, DL}, {678, PUMP});
// Travels backwards while the frames of the run play forwards, as the punk's retreat does, with a
// shot on every second frame.
FSET(shorty_retreat_tommy, 633, 638, AI_FrameFaceMove, -WALK, AI_EndMove, {633, F}, {635, F}, {637, F});
FSET_FULL(shorty_shoot_crouch, 457, 462, AI_FrameAvoid, 0, Cast_FireTommygunOnly, 1, false, AI_EndMove, {457, F});
FSET(shorty_reload, 44, 52, AI_FrameFaceMove, 0, AI_EndMove, {48, Cast_ReloadSound});
// Here both recoveries share one length, so the standing pair can come from RECOVERY too.
RECOVERY(shorty, stand, 704, 708, AI_FrameFaceMove, 0);
RECOVERY(shorty, walk, 688, 697, AI_FrameAvoid, WALK);
RECOVERY(shorty, other, 698, 703, AI_FrameFaceMove, 0);

// whore
HEAVY_COPIES(whore, 28, 41, 685, 694, 730, 736, 735, 764, 770, 771, 777, RE);
// The run of this type lasts from 730 to 736, but its flame copy ends at 735. That is why
// HEAVY_COPIES takes the last flame frame as a separate argument.
FSET(whore_shoot_shotgun, 42, 50, AI_FrameFaceMove, 0, AI_EndMove, {42, F}, {46, PUMP});
FSET(whore_walk_advance_shotgun, 696, 705, AI_FrameAvoid, WALK, AI_EndMove, {696, F}, {701, PUMP});
FSET(whore_run_shotgun, 737, 743, AI_FrameFaceMove, RUN, AI_EndMove, {737, F}, {740, PUMP});
FSET(whore_dodge_left_shotgun, 778, 784, AI_FrameSideStep, -STEP, nullptr, {779, DL}, {781, PUMP});
FSET(whore_dodge_right_shotgun, 785, 791, AI_FrameSideStep, STEP, nullptr, {786, DR}, {788, PUMP});
// Plays the run in reverse, unlike the other two heavy retreats. From 736 down to 730, the shots
// at 735, 733 and 731 fall at indexes 1, 3 and 5.
FSET(whore_retreat_tommy, 736, 730, AI_FrameFaceMove, -WALK, AI_EndMove, {735, F}, {733, F}, {731, F});
// Seventeen frames against six for the other two types, so one pass of crouched fire lasts much
// longer.
FSET_FULL(whore_shoot_crouch, 432, 448, AI_FrameAvoid, 0, Cast_FireTommygunOnly, 1, false, AI_EndMove, {432, F});
FSET(whore_reload, 51, 67, AI_FrameFaceMove, 0, AI_EndMove, {59, Cast_ReloadSound});
RECOVERY(whore, stand, 984, 986, AI_FrameFaceMove, 0);
RECOVERY(whore, walk, 1006, 1016, AI_FrameAvoid, WALK);
RECOVERY(whore, other, 1017, 1023, AI_FrameFaceMove, 0);

// The dog's bites and leap.
FSET(dog_bite_low, 72, 79, AI_FrameAvoidEnemy, 0, AI_EndMove, {73, Dog_Bite}, {74, Dog_Bite}, {76, Dog_Bite},
     {77, Dog_Bite});
// The bites sit on four frames in a row, 82 to 85. In the low bite frame 75 is left out between
// two pairs.
FSET(dog_bite_high, 80, 86, AI_FrameAvoidEnemy, 0, AI_EndMove, {82, Dog_Bite}, {83, Dog_Bite}, {84, Dog_Bite},
     {85, Dog_Bite});
// With no ai function and no distance the set itself adds no travel. Dog_Leap runs at 88, 89, 90,
// 92 and 94, and Dog_Bite at 91, 93, 95 and 96, so from 90 to 95 the two take turns. Each frame
// can hold only one function, so none does both.
FSET(dog_leap, 87, 96, nullptr, 0, AI_EndMove, {88, Dog_Leap}, {89, Dog_Leap}, {90, Dog_Leap}, {92, Dog_Leap},
     {94, Dog_Leap}, {91, Dog_Bite}, {93, Dog_Bite}, {95, Dog_Bite}, {96, Dog_Bite});

// Declared here because the gesture tables below need the addresses of these sets.
extern moveset_t thug_sit_talk0, thug_sit_talk1, thug_sit_talk2, thug_sit_talk3, thug_sit_talk4, thug_sit_talk5,
    thug_sit_talk6, thug_sit_talk7;

// The seated thug's gestures beyond the first eight, and the seated bum's burning gesture.
#define SEATED(n, a, b) FEVERY(n, a, b, AI_FrameIdle, 0, Cast_IdleChatThink, 1, ThugSit_SeatedEnd)
// The seven ranges follow one another without a gap from 234 to 396, so moving one border means
// moving its neighbour's as well. Each set runs Cast_IdleChatThink on all its frames and ends in
// ThugSit_SeatedEnd.
SEATED(thug_sit_talk8, 234, 255);
SEATED(thug_sit_talk9, 256, 271);
SEATED(thug_sit_talk10, 272, 307);
SEATED(thug_sit_talk11, 308, 344);
SEATED(thug_sit_talk12, 345, 358);
SEATED(thug_sit_talk13, 359, 378);
SEATED(thug_sit_talk14, 379, 396);
AI_MOVESET(bum_sit_burning, 85, 139, Bum_BurnFrame, 0, nullptr, Bum_TalkEnd);

// Ends with a null entry. The standing set comes first, so gesture n sits at index n + 1.
moveset_t* const thug_sit_seated_gestures[] = {&thug_sit_stand, &thug_sit_talk0, &thug_sit_talk1, &thug_sit_talk2,
                                               &thug_sit_talk3, &thug_sit_talk4, &thug_sit_talk5, &thug_sit_talk6,
                                               &thug_sit_talk7, nullptr};
// Starts with the same nine entries as the list above, in the same order, so an index from 0 to 8
// names the same set in both. The gestures 8 to 14 follow, then the closing null.
moveset_t* const thug_sit_talk_gestures[] = {
    &thug_sit_stand, &thug_sit_talk0, &thug_sit_talk1, &thug_sit_talk2, &thug_sit_talk3, &thug_sit_talk4,
    &thug_sit_talk5, &thug_sit_talk6, &thug_sit_talk7, &thug_sit_talk8, &thug_sit_talk9, &thug_sit_talk10,
    &thug_sit_talk11, &thug_sit_talk12, &thug_sit_talk13, &thug_sit_talk14, nullptr};

namespace {

// The entries are matched to the struct's fields by position alone. They are all pointers to move
// sets, so two swapped entries would compile and simply play the wrong animation. The null after
// the advance set is the running shot, which only the bitch has.
const pistol_sets_t runt_sets = {
    &runt_draw, &runt_shoot, &runt_reload, &runt_draw_turn, &runt_draw_turn_back, &runt_turn_shoot,
    &runt_shoot_crouch, &runt_advance_shoot, nullptr, &runt_retreat_shoot, &runt_backaway_shoot, &runt_dodge_left,
    &runt_dodge_right, {&runt_melee1, &runt_melee2, &runt_melee3, &runt_melee4, &runt_melee5}, &runt_melee_low,
    {&runt_melee_crouch1, &runt_melee_crouch2, &runt_melee_crouch3, &runt_melee_crouch4}, &runt_lunge};
// The crouch swings are null. RuntThugAttack reads them only for the runt and gives a crouched
// thug the low swing.
const pistol_sets_t thug_sets = {
    &thug_draw, &thug_shoot, &thug_reload, &thug_draw_turn, &thug_draw_turn_back, &thug_turn_shoot,
    &thug_shoot_crouch, &thug_advance_shoot, nullptr, &thug_retreat_shoot, &thug_backaway_shoot, &thug_dodge_left,
    &thug_dodge_right, {&thug_melee1, &thug_melee2, &thug_melee3, &thug_melee4, &thug_melee5}, &thug_melee_low,
    {nullptr, nullptr, nullptr, nullptr}, &thug_lunge};
// The nulls are the running shot, the retreat and the crouch swings. ThugSitAttack names none of
// them, and a new branch there must not do so either.
const pistol_sets_t thug_sit_sets = {
    &thug_sit_draw, &thug_sit_shoot, &thug_sit_reload, &thug_sit_draw_turn, &thug_sit_draw_turn_back,
    &thug_sit_turn_shoot, &thug_sit_shoot_crouch, &thug_sit_advance_shoot, nullptr, nullptr,
    &thug_sit_backaway_shoot, &thug_sit_dodge_left, &thug_sit_dodge_right,
    {&thug_sit_melee1, &thug_sit_melee2, &thug_sit_melee3, &thug_sit_melee4, &thug_sit_melee5},
    &thug_sit_melee_low, {nullptr, nullptr, nullptr, nullptr}, &thug_sit_lunge};
// No turned shot, no backing away and only two swings. BitchAttack therefore reads melee[0] and
// melee[1] alone, and PistolShot rules this type out before it compares with the turned shot.
const pistol_sets_t bitch_sets = {
    &bitch_draw, &bitch_shoot, &bitch_reload, nullptr, nullptr, nullptr, &bitch_shoot_crouch, &bitch_advance_shoot,
    &bitch_run_shoot, &bitch_retreat_shoot, nullptr, &bitch_dodge_left, &bitch_dodge_right,
    {&bitch_melee1, &bitch_melee2, nullptr, nullptr, nullptr}, &bitch_melee_low, {nullptr, nullptr, nullptr, nullptr},
    &bitch_lunge};

#define WEAPON_ROW(T, role) {&T##_##role##_tommy, nullptr, &T##_##role##_hmg, &T##_##role##_rocket, \
                             &T##_##role##_flame, &T##_##role##_grenade}
// The third slot is the same advance set in both rows, so with the machine gun the chosen side
// makes no difference to the set played.
#define DODGE_ROW(T, side) {&T##_dodge_##side##_tommy, &T##_dodge_##side##_shotgun, &T##_advance_hmg, \
                            &T##_dodge_##side##_rocket, &T##_dodge_##side##_flame, &T##_dodge_##side##_grenade}
// Each weapon row has the order tommy, shotgun, hmg, rocket, flame, grenade. A set in the wrong
// slot would still compile and give one weapon the animation and firing frames of another.
#define HEAVY_TABLE(T, shoot_last, advance_last, fidget, m1, m2, m3)                                            \
    heavy_sets_t{{&T##_shoot_tommy, &T##_shoot_shotgun, &T##_shoot_hmg, &T##_shoot_rocket, &T##_shoot_flame,    \
                  &T##_shoot_grenade},                                                                          \
                 {&T##_advance_tommy, &T##_walk_advance_shotgun, &T##_advance_hmg, &T##_advance_rocket,         \
                  &T##_advance_flame, &T##_advance_grenade},                                                    \
                 {&T##_run_tommy, &T##_run_shotgun, &T##_run_hmg, &T##_run_rocket, &T##_run_flame,              \
                  &T##_run_grenade},                                                                            \
                 DODGE_ROW(T, left), DODGE_ROW(T, right), &T##_walk_advance_shotgun, &T##_retreat_tommy,       \
                 &T##_shoot_crouch, &T##_reload, fidget, shoot_last, advance_last,                               \
                 {&T##_mg_recover_stand, &T##_mg_recover_walk, &T##_mg_recover_other},                          \
                 {&T##_rocket_recover_stand, &T##_rocket_recover_walk, &T##_rocket_recover_other},              \
                 {m1, m2, m3}}

// The fidget sets are the types' last talk gestures (Cast_Type's).
const heavy_sets_t punk_heavy = HEAVY_TABLE(punk, 35, 588, nullptr, 31, 579, 615);
// The numbers repeat frames given to HEAVY_COPIES above: 28 and 606 are the last frames of
// standing and advancing, and 22, 597 and 633 the first frames of standing, advancing and running.
// They have to change together.
const heavy_sets_t shorty_heavy = HEAVY_TABLE(shorty, 28, 606, nullptr, 22, 597, 633);
// The same rule as for the shorty: 41 and 694 end the standing and advancing sets, and 28, 685 and
// 730 begin standing, advancing and running.
const heavy_sets_t whore_heavy = HEAVY_TABLE(whore, 41, 694, nullptr, 28, 685, 730);

// The order inside this macro is part of the saved order as well. It is expanded once for each
// heavy type, so a set put into it would shift entries in three places and all that follows them.
#define HEAVY_LIST(T)                                                                                             \
    &T##_shoot_tommy, &T##_shoot_hmg, &T##_shoot_rocket, &T##_shoot_flame, &T##_shoot_grenade, &T##_advance_tommy, \
        &T##_advance_hmg, &T##_advance_rocket, &T##_advance_flame, &T##_advance_grenade, &T##_run_tommy,           \
        &T##_run_hmg, &T##_run_rocket, &T##_run_flame, &T##_run_grenade, &T##_dodge_left_tommy,                    \
        &T##_dodge_left_rocket, &T##_dodge_left_flame, &T##_dodge_left_grenade, &T##_dodge_right_tommy,            \
        &T##_dodge_right_rocket, &T##_dodge_right_flame, &T##_dodge_right_grenade, &T##_shoot_shotgun,             \
        &T##_walk_advance_shotgun, &T##_run_shotgun, &T##_dodge_left_shotgun, &T##_dodge_right_shotgun,            \
        &T##_retreat_tommy, &T##_shoot_crouch, &T##_reload, &T##_mg_recover_stand, &T##_rocket_recover_stand,      \
        &T##_mg_recover_walk, &T##_rocket_recover_walk, &T##_mg_recover_other, &T##_rocket_recover_other
// Holds only sets that all four pistol types have. The turned shots, the retreats, the backing
// away and the further swings are missing from at least one type, so they are listed by hand
// behind each use.
#define PISTOL_LIST(T) &T##_draw, &T##_shoot, &T##_reload, &T##_shoot_crouch, &T##_advance_shoot, \
        &T##_dodge_left, &T##_dodge_right, &T##_melee1, &T##_melee2, &T##_melee_low, &T##_lunge

// Saved-game order: a new set goes at the end.
moveset_t* const fight_sets[] = {
    PISTOL_LIST(runt), &runt_draw_turn, &runt_draw_turn_back, &runt_turn_shoot, &runt_retreat_shoot,
    &runt_backaway_shoot, &runt_melee3, &runt_melee4, &runt_melee5, &runt_melee_crouch1, &runt_melee_crouch2,
    &runt_melee_crouch3, &runt_melee_crouch4,
    PISTOL_LIST(thug), &thug_draw_turn, &thug_draw_turn_back, &thug_turn_shoot, &thug_retreat_shoot,
    &thug_backaway_shoot, &thug_melee3, &thug_melee4, &thug_melee5,
    PISTOL_LIST(thug_sit), &thug_sit_draw_turn, &thug_sit_draw_turn_back, &thug_sit_turn_shoot,
    &thug_sit_backaway_shoot, &thug_sit_melee3, &thug_sit_melee4, &thug_sit_melee5,
    PISTOL_LIST(bitch), &bitch_run_shoot, &bitch_retreat_shoot,
    HEAVY_LIST(punk), HEAVY_LIST(shorty), HEAVY_LIST(whore),
    &dog_bite_low, &dog_bite_high, &dog_leap, &thug_sit_talk8, &thug_sit_talk9, &thug_sit_talk10, &thug_sit_talk11, &thug_sit_talk12,
    &thug_sit_talk13, &thug_sit_talk14, &bum_sit_burning,
};
}  // namespace

// Null means that the kind is not a pistol type, and the callbacks in the pistol file test for it
// before they touch a set. The -1 from Cast_KindOf ends here too.
const pistol_sets_t* Cast_PistolSets(int kind)
{
    switch (kind) {
    case CAST_RUNT: return &runt_sets;
    case CAST_THUG: return &thug_sets;
    case CAST_THUG_SIT: return &thug_sit_sets;
    case CAST_BITCH: return &bitch_sets;
    default: return nullptr;
    }
}

// Also serves as the test for a heavy type: the dodge callbacks send the shot to
// Cast_HeavyDodgeFire when this is not null.
const heavy_sets_t* Cast_HeavySets(int kind)
{
    switch (kind) {
    case CAST_PUNK: return &punk_heavy;
    case CAST_SHORTY: return &shorty_heavy;
    case CAST_WHORE: return &whore_heavy;
    default: return nullptr;
    }
}

// The pain and death sets follow the attack sets.
namespace {
// Taken from the table itself, so it grows along with it. It is also the index at which the pain
// and death sets begin.
constexpr int attack_set_count = static_cast<int>(sizeof fight_sets / sizeof fight_sets[0]);
}

// The size of one combined index range, with the attack sets first and the pain and death sets
// after them. AI_FightSet accepts indexes from 0 up to one less than this.
int AI_FightSetCount() { return attack_set_count + Cast_PainDeathSetCount(); }

moveset_t* AI_FightSet(int index)
{
    // An index past the attack sets is counted again from zero for the other table, so
    // attack_set_count itself asks for pain and death set 0. Negative indexes give null.
    if (index >= attack_set_count)
        return Cast_PainDeathSet(index - attack_set_count);
    return index >= 0 ? fight_sets[index] : nullptr;
}

// The reverse of AI_FightSet: looking up the index returned here gives the same set again. It
// compares addresses and not contents, so a copy of a set is not found.
int AI_FightSetIndex(const moveset_t* move)
{
    for (int i = 0; i < attack_set_count; i++)
        if (fight_sets[i] == move)
            return i;
    int other = Cast_PainDeathSetIndex(move);
    // The offset is added only to a found index. Without the test, a failed search would return
    // attack_set_count - 1, which is the index of a real set.
    return other >= 0 ? attack_set_count + other : -1;
}

// The move sets of the character types: which model frames each role plays, with the frame
// AI function of its kind, the frame distance of its role (FRAME_DISTANCE), the frame thinks
// that chain idle gestures and the end function that says what follows. The frame numbers are
// the types' animations'. The attack sets lie beside the fighters' frame functions
// (ai_fight_sets.cpp).
#include "game/ai/ai_local.h"

// The macros here expand to a set's name, first frame, last frame, per-frame AI function, distance
// handed to that function, think, and end function. Each macro fixes the parts its kind shares, so
// a row shows just what differs. IDLE passes a distance of 0, so an idle set asks for no travel,
// and leaves think and end to the row because the types chain their gestures differently.
#define IDLE(n, a, b, think, end) AI_MOVESET(n, a, b, AI_FrameIdle, 0, think, end)
// The end function stays a parameter because the types differ: some walk and run cycles pass null
// and name no follow-up, while others pass AI_EndMoveRunOrWalk so that the gait is chosen anew
// when the range has played.
#define ROUTE(n, a, b, d, end) AI_MOVESET(n, a, b, AI_FrameRoute, d, nullptr, end)
// The distance may be negative. The reverse sets rely on this: they swap the two frame numbers and
// negate the distance, so the legs play backwards while the body travels the other way. Changing
// one without the other makes the feet slide against the motion.
#define AVOID(n, a, b, d) AI_MOVESET(n, a, b, AI_FrameAvoid, d, nullptr, AI_EndMove)
// The sign of the distance carries the side to AI_FrameSideStep. It is given per row because the
// types do not agree on which sign goes with their lside and rside sets.
#define SIDE(n, a, b, d) AI_MOVESET(n, a, b, AI_FrameSideStep, d, nullptr, AI_EndMove)
// With no frame function, no distance and no think, nothing but the frames plays until the end
// function runs, so the end function is the one place where such a set can hand over to another.
// Passing null there would leave it without a follow-up.
#define EMPTY(n, a, b, end) AI_MOVESET(n, a, b, nullptr, 0, nullptr, end)
// The callback index is taken from the length of the range, so it stays near the end when the
// frame numbers change. Indices count from 0: counting both ends, 418 to 421 is four frames, so
// AI_FallThink sits at index 2, frame 420, one frame before the last. A range needs at least two
// frames, or the index turns negative.
#define FALLING(n, a, b, end) AI_MOVESET_AT(n, a, b, nullptr, 0, nullptr, AI_SetLength(a, b) - 2, AI_FallThink, end)
// The distance and the end function are fixed, so a type that must flinch by another amount has to
// spell out AI_MOVESET itself, as the dog does for two of its pains.
#define PAIN(n, a, b) AI_MOVESET(n, a, b, AI_FrameStep, FRAME_DISTANCE.pain, nullptr, AI_EndMove)
// A death does not go back to another move through AI_EndMove; its end function is
// AI_DeadBodyThink, which takes over once the last frame has been reached.
#define DEATH(n, a, b) AI_MOVESET(n, a, b, AI_FrameStep, FRAME_DISTANCE.death, nullptr, AI_DeadBodyThink)
// Neither a think nor an end function is named, so leaving the burning set is not decided by the
// set itself but by AI_FrameBurning or by other code that changes the move.
#define BURN(n, a, b) AI_MOVESET(n, a, b, AI_FrameBurning, FRAME_DISTANCE.burning, nullptr, nullptr)

namespace {
// These short names keep the rows readable. Being constexpr, they need FRAME_DISTANCE to be a
// compile-time constant, and a change to one of its fields reaches the sets of all the types that
// use that role.
constexpr float WALK = FRAME_DISTANCE.walk, RUN = FRAME_DISTANCE.run, CRAWL = FRAME_DISTANCE.crouch_walk;
constexpr float AVOID_WALK = FRAME_DISTANCE.avoid_walk, AVOID_RUN = FRAME_DISTANCE.avoid_run;
// Both are kept as positive magnitudes in the rows' sense: the side-step rows write the minus sign
// themselves, which shows the direction at the place where the set is defined.
constexpr float SIDE_STEP = FRAME_DISTANCE.side_step, EVADE = FRAME_DISTANCE.evade;
}  // namespace


// bitch
IDLE(bitch_stand, 0, 47, Cast_IdleChatThink, Cast_StandEnd);
// This crouched stand ends in AI_EndMove, whereas the other types' crouched stands name no end
// function.
IDLE(bitch_crstand, 851, 884, nullptr, AI_EndMove);
ROUTE(bitch_run, 355, 361, RUN, nullptr);
ROUTE(bitch_runwalk, 337, 347, WALK, nullptr);
ROUTE(bitch_crwalk, 923, 929, CRAWL, nullptr);
// Five frames, 725 to 729, give the callback index 5 - 2 = 3, so AI_FallThink belongs to frame 728
// and AI_EndMoveResumeRun follows after 729.
FALLING(bitch_jump, 725, 729, AI_EndMoveResumeRun);
EMPTY(bitch_crouch_down, 846, 849, AI_EndMove);
// Standing up is the crouch animation played backwards: the first frame number is larger than the
// last, which the set format accepts. If the crouch range changes, both rows must change together.
EMPTY(bitch_stand_up, 849, 846, AI_EndMove);
AVOID(bitch_avoid_walk, 337, 347, AVOID_WALK);
AVOID(bitch_avoid_run, 355, 361, AVOID_RUN);
// The walk cycle with its ends swapped and its distance negated, so the character backs away while
// still facing forward.
AVOID(bitch_avoid_reverse_walk, 347, 337, -AVOID_WALK);
AVOID(bitch_avoid_reverse_run, 361, 355, -AVOID_RUN);
SIDE(bitch_lside_step, 731, 736, SIDE_STEP);
SIDE(bitch_rside_step, 737, 740, -SIDE_STEP);
EMPTY(bitch_start_climb, 741, 751, AI_EndMoveLanded);
// The climb finishes with a fall check on the last frame but one, as a jump does. The types that
// use EMPTY for this role go straight from the frames to AI_EndMoveResumeRun.
FALLING(bitch_end_climb, 754, 757, AI_EndMoveResumeRun);
// Written out in full because AVOID would end in AI_EndMove, while an evade has to finish in
// Cast_EvadeEnd.
AI_MOVESET(bitch_evade, 389, 395, AI_FrameAvoid, EVADE, nullptr, Cast_EvadeEnd);
IDLE(bitch_stand_evade, 396, 406, nullptr, Cast_StandEnd);
// The same frames as bitch_stand_evade, but a separate set with another ending: AI_EndEvade
// instead of Cast_StandEnd. AI_FrameAvoid runs with a distance of 0, so the frame function is
// active without any travel being asked for.
AI_MOVESET(bitch_evade_stand, 396, 406, AI_FrameAvoid, 0, nullptr, AI_EndEvade);
IDLE(bitch_talk0, 48, 86, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk1, 120, 146, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk2, 147, 166, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk3, 167, 192, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk4, 193, 212, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk5, 213, 234, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk6, 235, 258, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk7, 259, 292, Cast_IdleChatThink, Cast_StandEnd);
IDLE(bitch_talk8, 293, 325, Cast_IdleChatThink, Cast_StandEnd);
// The list has no count; the closing null marks its end and must stay last. A new gesture goes
// before it, and also needs its own entry in all_sets to get a number for saved games.
moveset_t* const bitch_talk[] = {
    &bitch_talk0, &bitch_talk1, &bitch_talk2, &bitch_talk3, &bitch_talk4, &bitch_talk5, &bitch_talk6, &bitch_talk7,
    &bitch_talk8, nullptr
};
// The digit is the set's place in the type's triple of body pains, not its order in the model:
// body2 starts at frame 446, before body1 at 453.
PAIN(bitch_pain_body0, 440, 445);
PAIN(bitch_pain_body1, 453, 458);
PAIN(bitch_pain_body2, 446, 452);
PAIN(bitch_pain_legs0, 479, 485);
PAIN(bitch_pain_legs1, 472, 478);
PAIN(bitch_pain_legs2, 464, 471);
PAIN(bitch_pain_head, 539, 542);
// The head death is reachable in two ways: through a pointer of its own in the type's row and as a
// member of the type's death list.
DEATH(bitch_death_head, 612, 644);
DEATH(bitch_death0, 543, 557);
DEATH(bitch_death1, 558, 573);
DEATH(bitch_death2, 574, 589);
DEATH(bitch_death3, 590, 611);
// The order is part of the data, because a place in this list identifies a death. Here the head
// death comes last, at index 4, but in the punk, shorty and whore lists it stands at index 2.
moveset_t* const bitch_deaths[] = {
    &bitch_death0, &bitch_death1, &bitch_death2, &bitch_death3, &bitch_death_head, nullptr
};
BURN(bitch_burning, 376, 388);

// runt
IDLE(runt_stand, 0, 19, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_crstand, 708, 734, nullptr, nullptr);
ROUTE(runt_run, 865, 870, RUN, nullptr);
ROUTE(runt_runwalk, 845, 854, WALK, nullptr);
ROUTE(runt_crwalk, 744, 751, CRAWL, nullptr);
FALLING(runt_jump, 418, 421, AI_EndMoveResumeRun);
EMPTY(runt_crouch_down, 701, 704, AI_EndMove);
EMPTY(runt_stand_up, 704, 701, AI_EndMove);
// Avoiding uses just the first six frames of the ten-frame walk, 845 to 850, so control reaches
// the end function sooner than with the whole cycle.
AVOID(runt_avoid_walk, 845, 850, AVOID_WALK);
AVOID(runt_avoid_run, 865, 870, AVOID_RUN);
// Going backwards starts from the far end of the walk, 854 down to 849, so this is not the mirror
// of runt_avoid_walk: the two ranges share only frames 849 and 850.
AVOID(runt_avoid_reverse_walk, 854, 849, -AVOID_WALK);
AVOID(runt_avoid_reverse_run, 870, 865, -AVOID_RUN);
AVOID(runt_avoid_crwalk, 744, 749, CRAWL);
SIDE(runt_lside_step, 826, 835, SIDE_STEP);
SIDE(runt_rside_step, 836, 844, -SIDE_STEP);
EMPTY(runt_start_climb, 949, 958, AI_EndMoveLanded);
// No fall check here, unlike the climbs built with FALLING; the frames run out and
// AI_EndMoveResumeRun takes over.
EMPTY(runt_end_climb, 959, 967, AI_EndMoveResumeRun);
AI_MOVESET(runt_evade, 804, 813, AI_FrameAvoid, EVADE, nullptr, Cast_EvadeEnd);
IDLE(runt_stand_evade, 814, 825, nullptr, Cast_StandEnd);
// Shares its frames with runt_stand_evade but has no frame function at all. What happens during
// the hold is left to Cast_EvadeWatch in the think slot, and the set finishes in AI_EndEvade
// rather than in the idle chain.
AI_MOVESET(runt_evade_stand, 814, 825, nullptr, 0, Cast_EvadeWatch, AI_EndEvade);
// A four-frame piece, 808 to 811, out of the middle of the evade at 804 to 813. The distance is 0
// and Cast_FaceEnemy is the think, so the character turns in the pose of the evade instead of
// travelling.
AI_MOVESET(runt_evade_turn, 808, 811, AI_FrameAvoid, 0, Cast_FaceEnemy, Cast_EvadeEnd);
IDLE(runt_talk0, 20, 33, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk1, 34, 55, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk2, 56, 69, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk3, 70, 92, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk4, 93, 115, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk5, 116, 137, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk6, 138, 173, Cast_IdleChatThink, Cast_StandEnd);
IDLE(runt_talk7, 174, 207, Cast_IdleChatThink, Cast_StandEnd);
moveset_t* const runt_talk[] = {
    &runt_talk0, &runt_talk1, &runt_talk2, &runt_talk3, &runt_talk4, &runt_talk5, &runt_talk6, &runt_talk7, nullptr
};
PAIN(runt_pain_body0, 461, 469);
PAIN(runt_pain_body1, 452, 460);
PAIN(runt_pain_body2, 446, 451);
PAIN(runt_pain_legs0, 499, 507);
PAIN(runt_pain_legs1, 490, 498);
PAIN(runt_pain_legs2, 479, 489);
PAIN(runt_pain_head, 470, 478);
DEATH(runt_death_head, 662, 680);
DEATH(runt_death0, 590, 611);
DEATH(runt_death1, 612, 625);
DEATH(runt_death2, 626, 644);
DEATH(runt_death3, 645, 661);
moveset_t* const runt_deaths[] = {
    &runt_death0, &runt_death1, &runt_death2, &runt_death3, &runt_death_head, nullptr
};
BURN(runt_burning, 877, 882);

// thug
IDLE(thug_stand, 0, 41, Cast_IdleChatThink, Cast_StandEnd);
IDLE(thug_crstand, 574, 597, nullptr, nullptr);
ROUTE(thug_run, 695, 700, RUN, nullptr);
ROUTE(thug_runwalk, 679, 688, WALK, nullptr);
ROUTE(thug_crwalk, 609, 614, CRAWL, nullptr);
FALLING(thug_jump, 261, 264, AI_EndMoveResumeRun);
EMPTY(thug_crouch_down, 570, 573, AI_EndMove);
EMPTY(thug_stand_up, 573, 570, AI_EndMove);
AVOID(thug_avoid_walk, 679, 684, AVOID_WALK);
AVOID(thug_avoid_run, 695, 700, AVOID_RUN);
// As with the runt, the backward walk is taken from the tail of the cycle, 688 to 683, and the
// forward one from its start, 679 to 684.
AVOID(thug_avoid_reverse_walk, 688, 683, -AVOID_WALK);
AVOID(thug_avoid_reverse_run, 700, 695, -AVOID_RUN);
AVOID(thug_avoid_crwalk, 603, 608, CRAWL);
// For this type the lside step has the negative distance and the rside step the positive one, the
// opposite of the bitch and the runt. Copying a row from another type therefore needs the sign
// checked against the animation.
SIDE(thug_lside_step, 662, 668, -SIDE_STEP);
SIDE(thug_rside_step, 655, 661, SIDE_STEP);
EMPTY(thug_start_climb, 275, 283, AI_EndMoveLanded);
FALLING(thug_end_climb, 284, 292, AI_EndMoveResumeRun);
AI_MOVESET(thug_evade, 635, 647, AI_FrameAvoid, EVADE, nullptr, Cast_EvadeEnd);
IDLE(thug_stand_evade, 648, 654, nullptr, Cast_StandEnd);
AI_MOVESET(thug_evade_stand, 648, 654, nullptr, 0, Cast_EvadeWatch, AI_EndEvade);
// The turn reuses the last four frames of the evade, 644 to 647, so it ends in the same pose as
// the full evade and can share Cast_EvadeEnd with it.
AI_MOVESET(thug_evade_turn, 644, 647, AI_FrameAvoid, 0, Cast_FaceEnemy, Cast_EvadeEnd);
IDLE(thug_talk0, 42, 58, Cast_IdleChatThink, Cast_StandEnd);
IDLE(thug_talk1, 59, 72, Cast_IdleChatThink, Cast_StandEnd);
// Ranges need not join up: the previous gesture stops at frame 72 and this one starts at 92.
IDLE(thug_talk2, 92, 101, Cast_IdleChatThink, Cast_StandEnd);
IDLE(thug_talk3, 102, 125, Cast_IdleChatThink, Cast_StandEnd);
moveset_t* const thug_talk[] = {&thug_talk0, &thug_talk1, &thug_talk2, &thug_talk3, nullptr};
PAIN(thug_pain_body0, 318, 326);
PAIN(thug_pain_body1, 309, 317);
PAIN(thug_pain_body2, 299, 308);
PAIN(thug_pain_legs0, 355, 365);
PAIN(thug_pain_legs1, 347, 354);
PAIN(thug_pain_legs2, 337, 346);
PAIN(thug_pain_head, 327, 336);
DEATH(thug_death_head, 533, 550);
DEATH(thug_death0, 469, 484);
DEATH(thug_death1, 485, 503);
DEATH(thug_death2, 504, 517);
DEATH(thug_death3, 518, 532);
moveset_t* const thug_deaths[] = {
    &thug_death0, &thug_death1, &thug_death2, &thug_death3, &thug_death_head, nullptr
};
BURN(thug_burning, 701, 706);

// thug_sit
IDLE(thug_sit_stand, 47, 70, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_crstand, 850, 873, nullptr, nullptr);
ROUTE(thug_sit_run, 971, 976, RUN, nullptr);
ROUTE(thug_sit_runwalk, 955, 964, WALK, nullptr);
ROUTE(thug_sit_crwalk, 885, 890, CRAWL, nullptr);
FALLING(thug_sit_jump, 536, 539, AI_EndMoveResumeRun);
EMPTY(thug_sit_crouch_down, 846, 849, AI_EndMove);
EMPTY(thug_sit_stand_up, 849, 846, AI_EndMove);
// This type avoids with the whole ten-frame walk, 955 to 964, in both directions, where the thug
// uses six frames each way.
AVOID(thug_sit_avoid_walk, 955, 964, AVOID_WALK);
AVOID(thug_sit_avoid_run, 971, 976, AVOID_RUN);
AVOID(thug_sit_avoid_reverse_walk, 964, 955, -AVOID_WALK);
AVOID(thug_sit_avoid_reverse_run, 976, 971, -AVOID_RUN);
AVOID(thug_sit_avoid_crwalk, 879, 884, CRAWL);
// The signs are the reverse of the thug's, although the ranges have the same length of seven
// frames.
SIDE(thug_sit_lside_step, 931, 937, SIDE_STEP);
SIDE(thug_sit_rside_step, 938, 944, -SIDE_STEP);
EMPTY(thug_sit_start_climb, 551, 559, AI_EndMoveLanded);
FALLING(thug_sit_end_climb, 560, 568, AI_EndMoveResumeRun);
AI_MOVESET(thug_sit_evade, 911, 923, AI_FrameAvoid, EVADE, nullptr, Cast_EvadeEnd);
// Even the stand after an evade ends in ThugSit_SeatedEnd rather than Cast_StandEnd, so the type's
// own function always gets to decide whether the character is sitting or on its feet.
IDLE(thug_sit_stand_evade, 924, 930, nullptr, ThugSit_SeatedEnd);
AI_MOVESET(thug_sit_evade_stand, 924, 930, nullptr, 0, Cast_EvadeWatch, AI_EndEvade);
AI_MOVESET(thug_sit_evade_turn, 920, 923, AI_FrameAvoid, 0, Cast_FaceEnemy, Cast_EvadeEnd);
// The gestures return through ThugSit_SeatedEnd for the same reason; using Cast_StandEnd here
// would bypass the handling that belongs to this type.
IDLE(thug_sit_talk0, 71, 80, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk1, 81, 92, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk2, 93, 105, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk3, 106, 135, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk4, 136, 158, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk5, 159, 192, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk6, 193, 208, Cast_IdleChatThink, ThugSit_SeatedEnd);
IDLE(thug_sit_talk7, 209, 233, Cast_IdleChatThink, ThugSit_SeatedEnd);
moveset_t* const thug_sit_talk[] = {
    &thug_sit_talk0, &thug_sit_talk1, &thug_sit_talk2, &thug_sit_talk3, &thug_sit_talk4, &thug_sit_talk5,
    &thug_sit_talk6, &thug_sit_talk7, nullptr
};
PAIN(thug_sit_pain_body0, 594, 602);
PAIN(thug_sit_pain_body1, 585, 593);
PAIN(thug_sit_pain_body2, 575, 584);
// The leg and head pains repeat the frames of the body pains: legs0 and the head pain both play
// 594 to 602, like body0. They remain separate sets with separate addresses, so each hit zone can
// be given its own frames without touching the others, and each has its own saved number.
PAIN(thug_sit_pain_legs0, 594, 602);
PAIN(thug_sit_pain_legs1, 585, 593);
PAIN(thug_sit_pain_legs2, 575, 584);
PAIN(thug_sit_pain_head, 594, 602);
DEATH(thug_sit_death_head, 809, 826);
DEATH(thug_sit_death0, 745, 760);
DEATH(thug_sit_death1, 761, 779);
DEATH(thug_sit_death2, 780, 793);
DEATH(thug_sit_death3, 794, 808);
moveset_t* const thug_sit_deaths[] = {
    &thug_sit_death0, &thug_sit_death1, &thug_sit_death2, &thug_sit_death3, &thug_sit_death_head, nullptr
};
BURN(thug_sit_burning, 977, 982);

// punk
IDLE(punk_stand, 0, 30, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_crstand, 497, 516, nullptr, nullptr);
// The end function chooses between running and walking each time the six frames have played, so a
// change of gait waits for the end of the cycle.
ROUTE(punk_run, 627, 632, RUN, AI_EndMoveRunOrWalk);
ROUTE(punk_runwalk, 599, 608, WALK, AI_EndMoveRunOrWalk);
// The frames and distance of punk_runwalk with AI_FrameRouteBeam as the frame function. It does
// not appear in the type's row, so code that wants it has to name it directly.
AI_MOVESET(punk_runwalk_beam, 599, 608, AI_FrameRouteBeam, WALK, nullptr, AI_EndMoveRunOrWalk);
ROUTE(punk_crwalk, 439, 443, CRAWL, nullptr);
FALLING(punk_jump, 356, 359, AI_EndMoveResumeRun);
// Crouching leads straight into the crouched walk and standing up straight into the run, where the
// pistol types use the general AI_EndMove for both.
EMPTY(punk_crouch_down, 493, 495, AI_EndMoveCrouchWalk);
EMPTY(punk_stand_up, 495, 493, AI_EndMoveRun);
AVOID(punk_avoid_walk, 599, 604, AVOID_WALK);
AVOID(punk_avoid_run, 627, 632, AVOID_RUN);
AVOID(punk_avoid_reverse_walk, 604, 599, -AVOID_WALK);
// Only four frames, 632 down to 629, against six in the forward run, so a backward dash reaches
// its end function sooner.
AVOID(punk_avoid_reverse_run, 632, 629, -AVOID_RUN);
AVOID(punk_avoid_crwalk, 444, 450, CRAWL);
SIDE(punk_lside_step, 555, 561, -SIDE_STEP);
SIDE(punk_rside_step, 562, 568, SIDE_STEP);
EMPTY(punk_start_climb, 531, 539, AI_EndMoveLanded);
EMPTY(punk_end_climb, 540, 549, AI_EndMoveResumeRun);
IDLE(punk_talk0, 65, 90, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_talk1, 91, 110, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_talk2, 111, 131, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_talk3, 132, 164, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_talk4, 165, 193, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_talk5, 194, 240, Cast_IdleChatThink, Cast_StandEnd);
// The last gesture of the list has no think, so unlike the others it does not call
// Cast_IdleChatThink; Cast_StandEnd still follows it.
IDLE(punk_talk6, 241, 268, nullptr, Cast_StandEnd);
moveset_t* const punk_talk[] = {
    &punk_talk0, &punk_talk1, &punk_talk2, &punk_talk3, &punk_talk4, &punk_talk5, &punk_talk6, nullptr
};
PAIN(punk_pain_body0, 286, 295);
PAIN(punk_pain_body1, 278, 285);
PAIN(punk_pain_body2, 269, 277);
PAIN(punk_pain_legs0, 324, 336);
PAIN(punk_pain_legs1, 315, 323);
PAIN(punk_pain_legs2, 304, 314);
PAIN(punk_pain_head, 296, 303);
DEATH(punk_death_head, 398, 425);
DEATH(punk_death0, 363, 381);
DEATH(punk_death1, 382, 397);
DEATH(punk_death3, 426, 438);
// The head death takes index 2, between death1 and death3, so the places match the digits in the
// names. Moving it to the end would change which death an index selects.
moveset_t* const punk_deaths[] = {&punk_death0, &punk_death1, &punk_death_head, &punk_death3, nullptr};
BURN(punk_burning, 633, 638);

// shorty
IDLE(shorty_stand, 0, 21, Cast_IdleChatThink, Cast_StandEnd);
IDLE(shorty_crstand, 495, 510, nullptr, nullptr);
ROUTE(shorty_run, 645, 650, RUN, AI_EndMoveRunOrWalk);
// The choice between running and walking is made inside the cycle as well as at its end: indices 3
// and 6 of 617 to 626 are frames 620 and 623, so a ten-frame walk offers three chances to change
// gait instead of one.
AI_MOVESET_AT2(shorty_runwalk, 617, 626, AI_FrameRoute, WALK, nullptr, 3, 6, AI_EndMoveRunOrWalk, AI_EndMoveRunOrWalk);
// Keeps the frames, callback indices and callbacks of shorty_runwalk, so switching between the two
// changes nothing but the frame function. Edit both rows together.
AI_MOVESET_AT2(shorty_runwalk_beam, 617, 626, AI_FrameRouteBeam, WALK, nullptr, 3, 6, AI_EndMoveRunOrWalk, AI_EndMoveRunOrWalk);
ROUTE(shorty_crwalk, 404, 412, CRAWL, nullptr);
FALLING(shorty_jump, 270, 273, AI_EndMoveResumeRun);
EMPTY(shorty_crouch_down, 482, 485, AI_EndMoveCrouchWalk);
EMPTY(shorty_stand_up, 485, 482, AI_EndMoveRun);
AVOID(shorty_avoid_walk, 617, 626, AVOID_WALK);
AVOID(shorty_avoid_run, 645, 650, AVOID_RUN);
// Backwards covers six frames, 622 to 617, while the forward avoid walk plays all ten.
AVOID(shorty_avoid_reverse_walk, 622, 617, -AVOID_WALK);
AVOID(shorty_avoid_reverse_run, 650, 647, -AVOID_RUN);
AVOID(shorty_avoid_crwalk, 404, 410, CRAWL);
SIDE(shorty_lside_step, 569, 577, -SIDE_STEP);
SIDE(shorty_rside_step, 578, 586, SIDE_STEP);
EMPTY(shorty_start_climb, 547, 555, AI_EndMoveLanded);
EMPTY(shorty_end_climb, 557, 566, AI_EndMoveResumeRun);
IDLE(shorty_talk0, 53, 69, Cast_IdleChatThink, Cast_StandEnd);
IDLE(shorty_talk1, 70, 86, Cast_IdleChatThink, Cast_StandEnd);
IDLE(shorty_talk2, 87, 105, Cast_IdleChatThink, Cast_StandEnd);
IDLE(shorty_talk3, 106, 125, Cast_IdleChatThink, Cast_StandEnd);
IDLE(shorty_talk4, 126, 144, Cast_IdleChatThink, Cast_StandEnd);
IDLE(shorty_talk5, 145, 175, Cast_IdleChatThink, Cast_StandEnd);
// Like the punk's last gesture, this one runs without the chat think.
IDLE(shorty_talk6, 176, 192, nullptr, Cast_StandEnd);
moveset_t* const shorty_talk[] = {
    &shorty_talk0, &shorty_talk1, &shorty_talk2, &shorty_talk3, &shorty_talk4, &shorty_talk5, &shorty_talk6,
    nullptr
};
PAIN(shorty_pain_body0, 211, 220);
PAIN(shorty_pain_body1, 202, 209);
PAIN(shorty_pain_body2, 193, 201);
PAIN(shorty_pain_legs0, 248, 256);
PAIN(shorty_pain_legs1, 238, 247);
PAIN(shorty_pain_legs2, 230, 237);
PAIN(shorty_pain_head, 222, 229);
DEATH(shorty_death_head, 322, 338);
DEATH(shorty_death0, 281, 302);
DEATH(shorty_death1, 303, 321);
DEATH(shorty_death3, 339, 354);
moveset_t* const shorty_deaths[] = {&shorty_death0, &shorty_death1, &shorty_death_head, &shorty_death3, nullptr};
BURN(shorty_burning, 651, 656);

// whore
IDLE(whore_stand, 0, 27, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_crstand, 471, 500, nullptr, nullptr);
ROUTE(whore_run, 744, 750, RUN, AI_EndMoveRunOrWalk);
// The plain walk names no end function, but its beam variant below ends in AI_EndMoveRunOrWalk, so
// the two differ in more than the frame function.
ROUTE(whore_runwalk, 707, 716, WALK, nullptr);
AI_MOVESET(whore_runwalk_beam, 707, 716, AI_FrameRouteBeam, WALK, nullptr, AI_EndMoveRunOrWalk);
ROUTE(whore_crwalk, 386, 399, CRAWL, nullptr);
FALLING(whore_jump, 278, 281, AI_EndMoveResumeRun);
EMPTY(whore_crouch_down, 463, 466, AI_EndMoveCrouchWalk);
EMPTY(whore_stand_up, 466, 463, AI_EndMoveRun);
AVOID(whore_avoid_walk, 707, 712, AVOID_WALK);
AVOID(whore_avoid_run, 744, 749, AVOID_RUN);
AVOID(whore_avoid_reverse_walk, 712, 707, -AVOID_WALK);
AVOID(whore_avoid_reverse_run, 749, 746, -AVOID_RUN);
AVOID(whore_avoid_crwalk, 386, 392, CRAWL);
// This type has no rside set of its own; its row in cast_types puts whore_avoid_walk in that slot,
// so the slot is filled but plays a walk.
SIDE(whore_lside_step, 659, 665, -SIDE_STEP);
EMPTY(whore_start_climb, 633, 643, AI_EndMoveLanded);
EMPTY(whore_end_climb, 645, 653, AI_EndMoveResumeRun);
IDLE(whore_talk0, 115, 131, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_talk1, 132, 158, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_talk2, 159, 166, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_talk3, 167, 190, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_talk4, 191, 211, Cast_IdleChatThink, Cast_StandEnd);
moveset_t* const whore_talk[] = {&whore_talk0, &whore_talk1, &whore_talk2, &whore_talk3, &whore_talk4, nullptr};
PAIN(whore_pain_body0, 225, 230);
PAIN(whore_pain_body1, 219, 224);
PAIN(whore_pain_body2, 212, 218);
PAIN(whore_pain_legs0, 255, 262);
PAIN(whore_pain_legs1, 246, 254);
PAIN(whore_pain_legs2, 237, 245);
PAIN(whore_pain_head, 231, 236);
DEATH(whore_death_head, 315, 330);
DEATH(whore_death0, 284, 298);
DEATH(whore_death1, 299, 314);
DEATH(whore_death3, 331, 352);
moveset_t* const whore_deaths[] = {&whore_death0, &whore_death1, &whore_death_head, &whore_death3, nullptr};
BURN(whore_burning, 751, 763);

// The sets a type keeps beside its named ones.
IDLE(runt_stand_evade_bold, 339, 355, nullptr, Cast_StandEnd);
// The pair at 339 to 355 works like runt_stand_evade and runt_evade_stand: one range, once as an
// idle ending in Cast_StandEnd and once as a hold that is watched by Cast_EvadeWatch and ends in
// AI_EndEvade.
AI_MOVESET(runt_evade_stand_bold, 339, 355, nullptr, 0, Cast_EvadeWatch, AI_EndEvade);
// The shotgun stands and gestures use their own frames but the same think and end function as the
// ordinary ones, so the idle chain works alike with either group.
IDLE(punk_stand_shotgun, 663, 693, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_stand_shotgun, 792, 808, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_shotgun_talk1, 694, 719, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_shotgun_talk2, 720, 739, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_shotgun_talk3, 740, 760, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_shotgun_talk4, 761, 793, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_shotgun_talk5, 794, 822, Cast_IdleChatThink, Cast_StandEnd);
IDLE(punk_shotgun_talk6, 823, 869, Cast_IdleChatThink, Cast_StandEnd);
// Unlike punk_talk, this list starts with the stand itself, so picking from it can also give the
// plain shotgun stand. The closing null ends the list.
moveset_t* const punk_talk_shotgun[] = {&punk_stand_shotgun, &punk_shotgun_talk1, &punk_shotgun_talk2, &punk_shotgun_talk3,
                                        &punk_shotgun_talk4, &punk_shotgun_talk5, &punk_shotgun_talk6, nullptr};
IDLE(whore_shotgun_talk1, 809, 846, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_shotgun_talk2, 847, 884, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_shotgun_talk3, 885, 907, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_shotgun_talk4, 908, 923, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_shotgun_talk5, 944, 964, Cast_IdleChatThink, Cast_StandEnd);
IDLE(whore_shotgun_talk6, 965, 983, Cast_IdleChatThink, Cast_StandEnd);
// Built like the punk's shotgun list, with the stand at index 0, six gestures after it and a null
// at the end.
moveset_t* const whore_talk_shotgun[] = {&whore_stand_shotgun, &whore_shotgun_talk1, &whore_shotgun_talk2, &whore_shotgun_talk3,
                                         &whore_shotgun_talk4, &whore_shotgun_talk5, &whore_shotgun_talk6, nullptr};
AVOID(bitch_avoid_crwalk, 923, 929, CRAWL);
// Follows directly on the frames of thug_sit_rise: rising plays 408 to 416 and this idle 417 to
// 429, so going from one to the other does not jump in the animation.
IDLE(thug_sit_standing_idle, 417, 429, Cast_IdleChatThink, ThugSit_SeatedEnd);
// Rising has an end function of its own, ThugSit_StandUpEnd, since this is the point where the
// character stops being seated. The other idles of the type return through ThugSit_SeatedEnd.
IDLE(thug_sit_rise, 408, 416, nullptr, ThugSit_StandUpEnd);

// The dog: idle and alert stands end in its talk; pain steps back; one death.
IDLE(dog_stand, 0, 11, Dog_IdleReact, Dog_TalkEnd);
IDLE(dog_alert_stand, 12, 25, Dog_IdleReact, Dog_TalkEnd);
IDLE(dog_sniff, 26, 45, Dog_IdleReact, Dog_TalkEnd);
// One callback serves two places: indices 1 and 4 of 46 to 54 put Dog_Bark on frames 47 and 50, so
// one pass through the set barks twice before Dog_TalkEnd.
AI_MOVESET_AT2(dog_bark, 46, 54, AI_FrameIdle, 0, Dog_IdleReact, 1, 4, Dog_Bark, Dog_TalkEnd);
// Index 0 ties the growl to the first frame, 55. The set stands in the evade slot of the dog's
// row, yet it uses the idle frame function with a distance of 0, so the dog holds its ground.
AI_MOVESET_AT(dog_evade, 55, 59, AI_FrameIdle, 0, nullptr, 0, Dog_Growl, Dog_TalkEnd);
ROUTE(dog_run, 161, 164, RUN, AI_EndMoveRunOrWalk);
ROUTE(dog_runwalk, 153, 160, WALK, AI_EndMoveRunOrWalk);
AVOID(dog_avoid_walk, 153, 160, AVOID_WALK);
AVOID(dog_avoid_run, 161, 164, AVOID_RUN);
AVOID(dog_avoid_reverse_walk, 160, 153, -AVOID_WALK);
AVOID(dog_avoid_reverse_run, 164, 161, -AVOID_RUN);
// The negative quarter of a walking step pushes the dog back a little on each frame. PAIN would
// impose the common pain distance, so this set and the next are written out.
AI_MOVESET(dog_pain0, 97, 101, AI_FrameStep, -FRAME_DISTANCE.walk / 4, nullptr, AI_EndMove);
AI_MOVESET(dog_pain1, 102, 108, AI_FrameStep, -FRAME_DISTANCE.walk / 4, nullptr, AI_EndMove);
PAIN(dog_pain2, 109, 113);
DEATH(dog_death, 114, 130);
// dog_stand is left out of the list, so a pick from it gives a stand or gesture different from the
// default one.
moveset_t* const dog_talk[] = {&dog_alert_stand, &dog_sniff, &dog_bark, nullptr};
moveset_t* const dog_deaths[] = {&dog_death, nullptr};
// The dog burns with the frames of its run, 161 to 164; just the frame function and the distance
// set the two apart.
BURN(dog_burning, 161, 164);

// The seated bum: idle and gestures end in its talk; pains and deaths only show frames.
IDLE(bum_sit_stand, 0, 51, Cast_IdleChatThink, Bum_TalkEnd);
IDLE(bum_sit_talk0, 52, 84, Cast_IdleChatThink, Bum_TalkEnd);
IDLE(bum_sit_talk1, 85, 139, Cast_IdleChatThink, Bum_TalkEnd);
// No think here, so Cast_IdleChatThink is not called during this gesture; Bum_TalkEnd still brings
// the bum back into its chain.
IDLE(bum_sit_talk2, 140, 174, nullptr, Bum_TalkEnd);
moveset_t* const bum_sit_talk[] = {&bum_sit_talk0, &bum_sit_talk1, &bum_sit_talk2, nullptr};
// PAIN is not used because it would add AI_FrameStep and a distance, and a seated figure must not
// slide. After the flinch, Bum_TalkEnd returns to the seated idles.
AI_MOVESET(bum_sit_pain0, 175, 188, nullptr, 0, nullptr, Bum_TalkEnd);
AI_MOVESET(bum_sit_pain1, 189, 204, nullptr, 0, nullptr, Bum_TalkEnd);
// Spelled out for the same reason as the pains: DEATH would move the body. The end function is
// still AI_DeadBodyThink, so the corpse is handled as for the other types.
AI_MOVESET(bum_sit_death0, 205, 220, nullptr, 0, nullptr, AI_DeadBodyThink);
AI_MOVESET(bum_sit_death1, 221, 237, nullptr, 0, nullptr, AI_DeadBodyThink);
moveset_t* const bum_sit_deaths[] = {&bum_sit_death0, &bum_sit_death1, nullptr};

namespace {

// The fight callbacks shared by the pistol and pipe types and by the heavy-weapon types.
constexpr cast_callbacks_t PISTOL_CALLS = {Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack,
                                           Cast_PistolLongAttack, Cast_FighterPain, Cast_FighterDie, Cast_Backoff};
// The last callback, Cast_Backoff in the pistol group, is null here, so code that calls it must
// test it first. The order of the entries is the order of the fields in cast_callbacks_t.
constexpr cast_callbacks_t HEAVY_CALLS = {Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_HeavyAttack,
                                          Cast_HeavyLongAttack, Cast_FighterPain, Cast_FighterDie, nullptr};

// Cast_Type indexes this table by kind, so the rows must stand in the order of the CAST_
// constants. Rows are filled by position: class name, model name, nineteen movement sets,
// gestures, three body and three leg pains, head pain, death list, head death, burning, evade
// stand, evade turn, callbacks. A null marks a role the type lacks and must not be dropped, or the
// later sets slide into wrong slots. The bum, with two pains, fills both triples by alternating
// them. A missing row would compile and be left zeroed.
const cast_type_t cast_types[CAST_KINDS] = {
    {"cast_bitch", "bitch",
     {&bitch_stand, &bitch_crstand, &bitch_run, &bitch_runwalk, &bitch_crwalk, &bitch_jump, &bitch_crouch_down,
      &bitch_stand_up, &bitch_avoid_walk, &bitch_avoid_run, &bitch_avoid_reverse_walk, &bitch_avoid_reverse_run,
      nullptr, &bitch_lside_step, &bitch_rside_step, &bitch_start_climb, &bitch_end_climb, &bitch_evade,
      &bitch_stand_evade},
     bitch_talk, {&bitch_pain_body0, &bitch_pain_body1, &bitch_pain_body2}, {&bitch_pain_legs0, &bitch_pain_legs1,
      &bitch_pain_legs2}, &bitch_pain_head, bitch_deaths, &bitch_death_head, &bitch_burning, &bitch_evade_stand,
      nullptr,
     PISTOL_CALLS},
    {"cast_bum_sit", "bum_sit",
     {&bum_sit_stand, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     bum_sit_talk, {&bum_sit_pain0, &bum_sit_pain1, &bum_sit_pain0}, {&bum_sit_pain1, &bum_sit_pain0,
      &bum_sit_pain1},
     &bum_sit_pain0, bum_sit_deaths, &bum_sit_death0, nullptr, nullptr, nullptr,
     {Bum_Talk, Bum_Avoid, Bum_CatchFire, nullptr, nullptr, Bum_Pain, Bum_Die, Bum_Backoff}},
    {"cast_dog", "enemy_dog",
     {&dog_stand, nullptr, &dog_run, &dog_runwalk, nullptr, nullptr, nullptr, nullptr, &dog_avoid_walk,
      &dog_avoid_run,
      &dog_avoid_reverse_walk, &dog_avoid_reverse_run, nullptr, nullptr, nullptr, nullptr, nullptr, &dog_evade,
       nullptr},
     dog_talk, {&dog_pain0, &dog_pain1, &dog_pain2}, {&dog_pain0, &dog_pain1, &dog_pain2}, &dog_pain2, dog_deaths,
      &dog_death,
     &dog_burning, nullptr, nullptr,
     {Dog_Talk, Dog_Avoid, Dog_CatchFire, Dog_Attack, Dog_Nothing, Dog_Pain, Dog_Die, Dog_NothingOther}},
    {"cast_punk", "punk",
     {&punk_stand, &punk_crstand, &punk_run, &punk_runwalk, &punk_crwalk, &punk_jump, &punk_crouch_down,
      &punk_stand_up, &punk_avoid_walk, &punk_avoid_run, &punk_avoid_reverse_walk, &punk_avoid_reverse_run,
      &punk_avoid_crwalk, &punk_lside_step, &punk_rside_step, &punk_start_climb, &punk_end_climb, nullptr, nullptr},
     punk_talk, {&punk_pain_body0, &punk_pain_body1, &punk_pain_body2}, {&punk_pain_legs0, &punk_pain_legs1,
      &punk_pain_legs2}, &punk_pain_head, punk_deaths, &punk_death_head, &punk_burning, nullptr, nullptr,
     HEAVY_CALLS},
    {"cast_runt", "runt",
     {&runt_stand, &runt_crstand, &runt_run, &runt_runwalk, &runt_crwalk, &runt_jump, &runt_crouch_down,
      &runt_stand_up, &runt_avoid_walk, &runt_avoid_run, &runt_avoid_reverse_walk, &runt_avoid_reverse_run,
      &runt_avoid_crwalk, &runt_lside_step, &runt_rside_step, &runt_start_climb, &runt_end_climb, &runt_evade,
      &runt_stand_evade},
     runt_talk, {&runt_pain_body0, &runt_pain_body1, &runt_pain_body2}, {&runt_pain_legs0, &runt_pain_legs1,
      &runt_pain_legs2}, &runt_pain_head, runt_deaths, &runt_death_head, &runt_burning, &runt_evade_stand,
      &runt_evade_turn,
     PISTOL_CALLS},
    {"cast_shorty", "shorty",
     {&shorty_stand, &shorty_crstand, &shorty_run, &shorty_runwalk, &shorty_crwalk, &shorty_jump,
      &shorty_crouch_down, &shorty_stand_up, &shorty_avoid_walk, &shorty_avoid_run, &shorty_avoid_reverse_walk,
      &shorty_avoid_reverse_run, &shorty_avoid_crwalk, &shorty_lside_step, &shorty_rside_step, &shorty_start_climb,
      &shorty_end_climb, nullptr, nullptr},
     shorty_talk, {&shorty_pain_body0, &shorty_pain_body1, &shorty_pain_body2}, {&shorty_pain_legs0,
      &shorty_pain_legs1, &shorty_pain_legs2}, &shorty_pain_head, shorty_deaths, &shorty_death_head,
      &shorty_burning, nullptr, nullptr,
     HEAVY_CALLS},
    {"cast_thug", "thug",
     {&thug_stand, &thug_crstand, &thug_run, &thug_runwalk, &thug_crwalk, &thug_jump, &thug_crouch_down,
      &thug_stand_up, &thug_avoid_walk, &thug_avoid_run, &thug_avoid_reverse_walk, &thug_avoid_reverse_run,
      &thug_avoid_crwalk, &thug_lside_step, &thug_rside_step, &thug_start_climb, &thug_end_climb, &thug_evade,
      &thug_stand_evade},
     thug_talk, {&thug_pain_body0, &thug_pain_body1, &thug_pain_body2}, {&thug_pain_legs0, &thug_pain_legs1,
      &thug_pain_legs2}, &thug_pain_head, thug_deaths, &thug_death_head, &thug_burning, &thug_evade_stand,
      &thug_evade_turn,
     PISTOL_CALLS},
    {"cast_thug_sit", "thug_sit",
     {&thug_sit_stand, &thug_sit_crstand, &thug_sit_run, &thug_sit_runwalk, &thug_sit_crwalk, &thug_sit_jump,
      &thug_sit_crouch_down, &thug_sit_stand_up, &thug_sit_avoid_walk, &thug_sit_avoid_run,
      &thug_sit_avoid_reverse_walk, &thug_sit_avoid_reverse_run, &thug_sit_avoid_crwalk, &thug_sit_lside_step,
      &thug_sit_rside_step, &thug_sit_start_climb, &thug_sit_end_climb, &thug_sit_evade, &thug_sit_stand_evade},
     thug_sit_talk, {&thug_sit_pain_body0, &thug_sit_pain_body1, &thug_sit_pain_body2}, {&thug_sit_pain_legs0,
      &thug_sit_pain_legs1, &thug_sit_pain_legs2}, &thug_sit_pain_head, thug_sit_deaths, &thug_sit_death_head,
      &thug_sit_burning, &thug_sit_evade_stand, &thug_sit_evade_turn,
     {ThugSit_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack, ThugSit_Pain, ThugSit_Die,
      nullptr}},
    {"cast_whore", "whore",
     {&whore_stand, &whore_crstand, &whore_run, &whore_runwalk, &whore_crwalk, &whore_jump, &whore_crouch_down,
      &whore_stand_up, &whore_avoid_walk, &whore_avoid_run, &whore_avoid_reverse_walk, &whore_avoid_reverse_run,
      &whore_avoid_crwalk, &whore_lside_step, &whore_avoid_walk, &whore_start_climb, &whore_end_climb, nullptr,
      nullptr},
     whore_talk, {&whore_pain_body0, &whore_pain_body1, &whore_pain_body2}, {&whore_pain_legs0, &whore_pain_legs1,
      &whore_pain_legs2}, &whore_pain_head, whore_deaths, &whore_death_head, &whore_burning, nullptr, nullptr,
     HEAVY_CALLS},
};
}  // namespace

// Out-of-range kinds, such as -1 or CAST_KINDS itself, fall back to the thug, so the caller always
// gets a usable row and never has to test for null. The reference points into the static table and
// stays valid.
const cast_type_t& Cast_Type(int kind) { return cast_types[kind >= 0 && kind < CAST_KINDS ? kind : CAST_THUG]; }

// Finds a character's type from the sets installed on it rather than from a stored kind. The
// entity must not be null, and the result is null when no row matches.
const cast_type_t* Cast_TypeOf(const edict_t* e)
{
    for (const cast_type_t& t : cast_types) {
        // The run set is the better key because the stand can be replaced, for example by a
        // shotgun stand. Only the bum has no run set, so it alone is recognised by its stand. This
        // needs a different run set in each row: if two types shared one, the earlier row would
        // win. An entity whose run is null cannot match a row that has one.
        if (t.moves.run ? e->move_run == t.moves.run : e->move_stand == t.moves.stand)
            return &t;
    }
    return nullptr;
}

// Every set of the module, numbered from 1 in this order for saved games: a new set goes at the end.
namespace {
// Position gives the number: bitch_stand is 1, bitch_crstand is 2. Reordering or removing an entry
// makes older saves load other moves. The length of the array is also the base for the fighters'
// and the episode's numbers, so appending a set here raises all of those by one.
moveset_t* const all_sets[] = {
    &bitch_stand, &bitch_crstand, &bitch_run, &bitch_runwalk, &bitch_crwalk, &bitch_jump, &bitch_crouch_down,
    &bitch_stand_up, &bitch_avoid_walk, &bitch_avoid_run, &bitch_avoid_reverse_walk, &bitch_avoid_reverse_run,
    &bitch_lside_step, &bitch_rside_step, &bitch_start_climb, &bitch_end_climb, &bitch_evade, &bitch_stand_evade,
    &bitch_evade_stand, &bitch_talk0, &bitch_talk1, &bitch_talk2, &bitch_talk3, &bitch_talk4, &bitch_talk5,
    &bitch_talk6, &bitch_talk7, &bitch_talk8, &bitch_pain_body0, &bitch_pain_body1, &bitch_pain_body2,
    &bitch_pain_legs0, &bitch_pain_legs1, &bitch_pain_legs2, &bitch_pain_head, &bitch_death_head, &bitch_death0,
    &bitch_death1, &bitch_death2, &bitch_death3, &bitch_burning, &runt_stand, &runt_crstand, &runt_run,
    &runt_runwalk, &runt_crwalk, &runt_jump, &runt_crouch_down, &runt_stand_up, &runt_avoid_walk, &runt_avoid_run,
    &runt_avoid_reverse_walk, &runt_avoid_reverse_run, &runt_avoid_crwalk, &runt_lside_step, &runt_rside_step,
    &runt_start_climb, &runt_end_climb, &runt_evade, &runt_stand_evade, &runt_evade_stand, &runt_evade_turn,
    &runt_talk0, &runt_talk1, &runt_talk2, &runt_talk3, &runt_talk4, &runt_talk5, &runt_talk6, &runt_talk7,
    &runt_pain_body0, &runt_pain_body1, &runt_pain_body2, &runt_pain_legs0, &runt_pain_legs1, &runt_pain_legs2,
    &runt_pain_head, &runt_death_head, &runt_death0, &runt_death1, &runt_death2, &runt_death3, &runt_burning,
    &thug_stand, &thug_crstand, &thug_run, &thug_runwalk, &thug_crwalk, &thug_jump, &thug_crouch_down,
    &thug_stand_up, &thug_avoid_walk, &thug_avoid_run, &thug_avoid_reverse_walk, &thug_avoid_reverse_run,
    &thug_avoid_crwalk, &thug_lside_step, &thug_rside_step, &thug_start_climb, &thug_end_climb, &thug_evade,
    &thug_stand_evade, &thug_evade_stand, &thug_evade_turn, &thug_talk0, &thug_talk1, &thug_talk2, &thug_talk3,
    &thug_pain_body0, &thug_pain_body1, &thug_pain_body2, &thug_pain_legs0, &thug_pain_legs1, &thug_pain_legs2,
    &thug_pain_head, &thug_death_head, &thug_death0, &thug_death1, &thug_death2, &thug_death3, &thug_burning,
    &thug_sit_stand, &thug_sit_crstand, &thug_sit_run, &thug_sit_runwalk, &thug_sit_crwalk, &thug_sit_jump,
    &thug_sit_crouch_down, &thug_sit_stand_up, &thug_sit_avoid_walk, &thug_sit_avoid_run,
    &thug_sit_avoid_reverse_walk, &thug_sit_avoid_reverse_run, &thug_sit_avoid_crwalk, &thug_sit_lside_step,
    &thug_sit_rside_step, &thug_sit_start_climb, &thug_sit_end_climb, &thug_sit_evade, &thug_sit_stand_evade,
    &thug_sit_evade_stand, &thug_sit_evade_turn, &thug_sit_talk0, &thug_sit_talk1, &thug_sit_talk2, &thug_sit_talk3,
    &thug_sit_talk4, &thug_sit_talk5, &thug_sit_talk6, &thug_sit_talk7, &thug_sit_pain_body0, &thug_sit_pain_body1,
    &thug_sit_pain_body2, &thug_sit_pain_legs0, &thug_sit_pain_legs1, &thug_sit_pain_legs2, &thug_sit_pain_head,
    &thug_sit_death_head, &thug_sit_death0, &thug_sit_death1, &thug_sit_death2, &thug_sit_death3, &thug_sit_burning,
    &punk_stand, &punk_crstand, &punk_run, &punk_runwalk, &punk_runwalk_beam, &punk_crwalk, &punk_jump,
    &punk_crouch_down, &punk_stand_up, &punk_avoid_walk, &punk_avoid_run, &punk_avoid_reverse_walk,
    &punk_avoid_reverse_run, &punk_avoid_crwalk, &punk_lside_step, &punk_rside_step, &punk_start_climb,
    &punk_end_climb, &punk_talk0, &punk_talk1, &punk_talk2, &punk_talk3, &punk_talk4, &punk_talk5, &punk_talk6,
    &punk_pain_body0, &punk_pain_body1, &punk_pain_body2, &punk_pain_legs0, &punk_pain_legs1, &punk_pain_legs2,
    &punk_pain_head, &punk_death_head, &punk_death0, &punk_death1, &punk_death3, &punk_burning, &shorty_stand,
    &shorty_crstand, &shorty_run, &shorty_runwalk, &shorty_runwalk_beam, &shorty_crwalk, &shorty_jump,
    &shorty_crouch_down, &shorty_stand_up, &shorty_avoid_walk, &shorty_avoid_run, &shorty_avoid_reverse_walk,
    &shorty_avoid_reverse_run, &shorty_avoid_crwalk, &shorty_lside_step, &shorty_rside_step, &shorty_start_climb,
    &shorty_end_climb, &shorty_talk0, &shorty_talk1, &shorty_talk2, &shorty_talk3, &shorty_talk4, &shorty_talk5,
    &shorty_talk6, &shorty_pain_body0, &shorty_pain_body1, &shorty_pain_body2, &shorty_pain_legs0,
    &shorty_pain_legs1, &shorty_pain_legs2, &shorty_pain_head, &shorty_death_head, &shorty_death0, &shorty_death1,
    &shorty_death3, &shorty_burning, &whore_stand, &whore_crstand, &whore_run, &whore_runwalk, &whore_runwalk_beam,
    &whore_crwalk, &whore_jump, &whore_crouch_down, &whore_stand_up, &whore_avoid_walk, &whore_avoid_run,
    &whore_avoid_reverse_walk, &whore_avoid_reverse_run, &whore_avoid_crwalk, &whore_lside_step, &whore_start_climb,
    &whore_end_climb, &whore_talk0, &whore_talk1, &whore_talk2, &whore_talk3, &whore_talk4, &whore_pain_body0,
    &whore_pain_body1, &whore_pain_body2, &whore_pain_legs0, &whore_pain_legs1, &whore_pain_legs2, &whore_pain_head,
    &whore_death_head, &whore_death0, &whore_death1, &whore_death3, &whore_burning, &runt_stand_evade_bold,
    &runt_evade_stand_bold, &punk_stand_shotgun, &whore_stand_shotgun, &punk_shotgun_talk1, &punk_shotgun_talk2,
    &punk_shotgun_talk3, &punk_shotgun_talk4, &punk_shotgun_talk5, &punk_shotgun_talk6, &whore_shotgun_talk1,
    &whore_shotgun_talk2, &whore_shotgun_talk3, &whore_shotgun_talk4, &whore_shotgun_talk5, &whore_shotgun_talk6,
    &bitch_avoid_crwalk, &thug_sit_standing_idle, &thug_sit_rise, &dog_stand, &dog_alert_stand, &dog_sniff,
    &dog_bark, &dog_evade, &dog_run, &dog_runwalk, &dog_avoid_walk, &dog_avoid_run, &dog_avoid_reverse_walk,
    &dog_avoid_reverse_run, &dog_pain0, &dog_pain1, &dog_pain2, &dog_death, &dog_burning, &bum_sit_stand,
    &bum_sit_talk0, &bum_sit_talk1, &bum_sit_talk2, &bum_sit_pain0, &bum_sit_pain1, &bum_sit_death0,
    &bum_sit_death1,
};
}  // namespace

// Turns a set's address, which has no meaning in a saved game, into a number that
// AI_MoveSetOfNumber turns back. The three groups get consecutive ranges. With 300 common sets and
// 40 fighters' sets, fighters' index 0 becomes 301, index 39 becomes 340 and the episode's number
// 1 becomes 341.
int AI_MoveSetNumber(const moveset_t* move)
{
    // 0 is kept for "no move", which is why the numbers of real sets start at 1.
    if (!move)
        return 0;
    // The count comes from the array itself, so it follows each added entry. AI_MoveSetOfNumber
    // computes the same value, and the two must agree for a number to survive the round trip.
    constexpr int count = static_cast<int>(sizeof all_sets / sizeof all_sets[0]);
    for (int i = 0; i < count; i++)
        if (all_sets[i] == move)
            return i + 1;
    // The fighters' sets follow the common ones, then the episode's own.
    int fight = AI_FightSetIndex(move);
    // The fighters' index starts at 0 and a negative value means the set is not among them, so 1
    // is added to land just after the last common number.
    if (fight >= 0)
        return count + fight + 1;
    // The episode numbers its sets from 1, so no further 1 is added below.
    int episode = EP_MoveSetNumber(move);
    // -1 stands for a set that none of the groups knows, which keeps it apart from 0 for a null
    // move. Both read back as null.
    return episode > 0 ? count + AI_FightSetCount() + episode : -1;
}

// The inverse of AI_MoveSetNumber. It tests the ranges from the highest down, so each later test
// can rely on the number being within the groups that remain.
moveset_t* AI_MoveSetOfNumber(int number)
{
    constexpr int count = static_cast<int>(sizeof all_sets / sizeof all_sets[0]);
    // Taking off the two group sizes restores the episode's own numbering from 1: with 300 and 40,
    // the number 341 becomes 1.
    if (number > count + AI_FightSetCount())
        return EP_MoveSetOfNumber(number - count - AI_FightSetCount());
    // Here the number is at most count plus the fighters' count, so the index runs from 0 to the
    // last fighters' set: 301 gives 0 and 340 gives 39.
    if (number > count)
        return AI_FightSet(number - count - 1);
    // The lower bound catches 0 and negative numbers, including the -1 of an unknown set, and
    // returns null instead of reading before the array.
    return number >= 1 ? all_sets[number - 1] : nullptr;
}

// The episode layer: the story rules of the six single-player episodes over the character AI.
// Every hook reads the current episode and hands its call to that episode's rule; the rules
// work on cast name indices and the player's progress bits.
#pragma once

#include "game/ai/ai_local.h"
#include "game/episode/ep_cast.h"
#include "game/episode/ep_progress.h"

constexpr int EP_EPISODES = 6;
constexpr int EP_CAST_SLOTS = 100;

// The episode in force: 1..6, or 0 for a map without one (any other number counts as none).
int EP_Current();

// One episode's rules; a null rule answers neutrally.
struct ep_unit_t {
    int (*check_sighting)(edict_t* observer, edict_t* other, aimemory_t* record);
    int (*notice_dead_body)(edict_t* e, edict_t* other);
    void (*count_marked)(edict_t* player, aimemory_t* record);
    void (*activate)(edict_t* player, edict_t* ent);
    int (*is_order_scripted)(edict_t* player, edict_t* c);
    int (*order_response)(edict_t* player, edict_t* c);
    void (*order_given)(edict_t* player, edict_t* c);
    void (*scripted_move_done)(edict_t* c);
    void (*goal_reached)(edict_t* c);
    void (*script)(edict_t* ent, const char* name);
    int (*speech)(edict_t* speaker, edict_t* other, speech_mode_t mode);
    void (*item_pickup)(edict_t* item, edict_t* player);
    void (*cast_spawned)(edict_t* c);
    void (*character_died)(edict_t* c);
    void (*reset_ambushers)(edict_t* marker, edict_t* other);
    edict_t* (*lost_player_goal)(edict_t* searcher, edict_t* player);
    void (*safe_map_entered)(edict_t* player, ep_safe_map_t kind);
};
const ep_unit_t& EP_Unit(int episode);

// Cast lookups: the live character of a name index (first in table order decides).
edict_t* EP_FindCast(int name_index);
const char* EP_CastKey(int name_index);   // null outside the table

// Progress bits of the player (the client copy is the authority).
void EP_FlagsChanged(edict_t* player, int bits);
void EP_SetEpisodeFlags(edict_t* player, int bits);
// Adds bits directly into both copies (the same already-set test), running the flag hook.
void EP_AddFlagsDirect(edict_t* player, int bits);
// Clears bits in both copies (client first); never runs the flag hook.
void EP_ClearFlags(edict_t* player, int bits);
// Clears bits in the entity word only: the next change copies the client word back over it.
void EP_ClearEntityFlags(edict_t* player, int bits);
int EP_PlayerFlags(const edict_t* player);    // the entity word (what the rules test as p)
int EP_ClientFlags(const edict_t* player);    // the client copy
void EP_HelpText(edict_t* player, int step);
void EP_HelpIconThink(edict_t* icon);
int EP_HelpRowCount(int episode);
int EP_HelpRowIsNew(int episode, int row);

// The first client, which rules that are not handed the player take.
edict_t* EP_Player();
// The player holds an item (count above 0); takes all of it; gives one with the pickup display.
int EP_Carries(const edict_t* player, const char* item_name);
void EP_TakeItem(edict_t* player, const char* item_name);
void EP_GiveItem(edict_t* player, const char* item_name);
void EP_ScenarioSound(edict_t* player, const char* sound);
// Uses the entity of a targetname when it exists and has a use function.
void EP_UseTargetname(const char* targetname, edict_t* activator);
// Forgiving: the observer drops its enemy, the record goes to the neutral list, bit 4 cleared.
void EP_Forgive(edict_t* observer, aimemory_t* record);
// Unseen for more than 8 s before the current sighting.
bool EP_UnseenLong(const aimemory_t* record);
bool EP_WeaponInHand(const edict_t* player);
bool EP_WeaponHolstered(const edict_t* player);
void EP_HideWeapon(edict_t* c, int hidden);
// The character's sighting record of the player, made on the spot when it has none.
aimemory_t* EP_RecordOf(edict_t* c, edict_t* other);
// Hiring: the record marked hired, follower bit, leader, order, the spawn bit cleared.
void EP_Hire(edict_t* player, edict_t* c);
void EP_MarkHired(edict_t* player, edict_t* c);
int EP_HiredCount(const edict_t* player);
// Starts a move set from its first frame.
void EP_StartMove(edict_t* c, moveset_t* move);
// Starts the walk toward goal_ent (the walk-to-goal step ends in EP_GoalReached).
void EP_StartGoalWalk(edict_t* c);
void EP_StartWork(edict_t* c);
// The first district's opening animations.
extern moveset_t ep_opening_a, ep_opening_b;   // the job's work set; its end runs EP_ScriptedMoveDone
// The waits of ambushers and the cowering of frightened characters.
int EP_AmbushWait(edict_t* o, edict_t* b);
int EP_CowerOrFlee(edict_t* o, edict_t* player, aimemory_t* r, const char* marker_class, bool from_marker_step);

// Story data of the sample game: the cast keys the rules leave open, the help texts and the
// characters' story lines (episodes/story.txt of the game folder, read at every map).
void EP_ReadStory();
const char* EP_StoryCastKey(int index);          // null when the data names none
const char* EP_StoryHelp(int episode, int row);  // never null
// Says line n of a character's role (owner: its name index, or a word such as "hired_male");
// the random form picks among the first `count` lines, preferring those not said lately.
voiceline_t* EP_Line(const char* owner, const char* role, int n);
voiceline_t* EP_Say(edict_t* speaker, edict_t* listener, const char* role, int n = 0);
voiceline_t* EP_SayRandom(edict_t* speaker, edict_t* listener, const char* role, int count);
voiceline_t* EP_SayAs(const char* owner, edict_t* speaker, edict_t* listener, const char* role, int n);
voiceline_t* EP_SayRandomAs(const char* owner, edict_t* speaker, edict_t* listener, const char* role, int count);
bool EP_SaidNow(const voiceline_t* v);   // spoken in this very frame
// A friendly word back: the speaker forgets the listener's abuse and chats.
void EP_ForgiveChat(edict_t* speaker, edict_t* listener, aimemory_t* r);
// The answer to the listener's gesture: abused lines to a rude one, else EP_ForgiveChat.
void EP_AnswerGesture(edict_t* speaker, edict_t* listener, aimemory_t* r);

// The module's next-remark time shared with the standing AI's talk step.
extern float ep_next_remark_time;

// The rule sets of each episode.
namespace first_district {
int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r);
int NoticeDeadBody(edict_t* e, edict_t* other);
int Speech(edict_t* s, edict_t* o, speech_mode_t mode);
void ItemPickup(edict_t* item, edict_t* player);
void CastSpawned(edict_t* c);
void Script(edict_t* ent, const char* name);
void ResetAmbushers(edict_t* marker, edict_t* other);
edict_t* LostPlayerGoal(edict_t* searcher, edict_t* player);
void SafeMapEntered(edict_t* player, ep_safe_map_t kind);
}  // namespace first_district
namespace toxic_district {
int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r);
int Speech(edict_t* s, edict_t* o, speech_mode_t mode);
void ItemPickup(edict_t* item, edict_t* player);
void CastSpawned(edict_t* c);
void CharacterDied(edict_t* c);
int OrderResponse(edict_t* p, edict_t* c);
int IsOrderScripted(edict_t* p, edict_t* c);
void OrderGiven(edict_t* p, edict_t* c);
void Activate(edict_t* p, edict_t* e);
void GoalReached(edict_t* c);
void ScriptedMoveDone(edict_t* c);
void SafeMapEntered(edict_t* player, ep_safe_map_t kind);
}  // namespace toxic_district
namespace docks {
int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r);
int Speech(edict_t* s, edict_t* o, speech_mode_t mode);
void ItemPickup(edict_t* item, edict_t* player);
void CastSpawned(edict_t* c);
void CharacterDied(edict_t* c);
int OrderResponse(edict_t* p, edict_t* c);
}  // namespace docks
namespace steel_town {
int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r);
int Speech(edict_t* s, edict_t* o, speech_mode_t mode);
void CastSpawned(edict_t* c);
void CharacterDied(edict_t* c);
int OrderResponse(edict_t* p, edict_t* c);
int IsOrderScripted(edict_t* p, edict_t* c);
void Activate(edict_t* p, edict_t* e);
void GoalReached(edict_t* c);
void ScriptedMoveDone(edict_t* c);
}  // namespace steel_town
namespace rail_yards {
int Speech(edict_t* s, edict_t* o, speech_mode_t mode);
}  // namespace rail_yards
namespace capital {
int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r);
int Speech(edict_t* s, edict_t* o, speech_mode_t mode);
void CastSpawned(edict_t* c);
void CharacterDied(edict_t* c);
int OrderResponse(edict_t* p, edict_t* c);
}  // namespace capital

// The first district's longer conversations.
int EP_CowardSighting(edict_t* o, edict_t* b, aimemory_t* r);
int EP_MirlaSpeech(edict_t* s, edict_t* o, speech_mode_t mode);
int EP_PruettSpeech(edict_t* s, edict_t* o, speech_mode_t mode);
int EP_DaceSpeech(edict_t* s, edict_t* o);
// Marker thinks the conversation rules install.
void EP_ZvAfraidThink(edict_t* marker);
void EP_WxAfraidThink(edict_t* marker);
// Sends the first listed specialist in tow to the activated door's destination.
bool EP_SendSpecialist(edict_t* player, edict_t* door, const int* cast, int count, bool hide_weapon);

// Every door of that name still locked opens for good.
void EP_UnlockDoors(const char* name);
// How far a character's talk with another went: the low byte of its memory of the other.
inline int EP_TalkStage(const aimemory_t* r) { return r->talk_count & 0xff; }
inline void EP_SetTalkStage(aimemory_t* r, int stage) { r->talk_count = (r->talk_count & ~0xff) | (stage & 0xff); }
// The bar door guard that every episode but the fifth has.
// At its spawn: it keeps its post, its gun out of sight.
void EP_PostDoorGuard(edict_t* guard);
int EP_DoorGuardSpeech(edict_t* guard, edict_t* other, speech_mode_t mode);
void EP_DoorGuardCount(edict_t* player, aimemory_t* record);
// The bar door guard's sighting rule (asked bit cleared on the entity after 8 s unseen).
int EP_DoorGuardSighting(edict_t* o, edict_t* b, aimemory_t* r, int asked_bit);
// The common steps of an answer function: gesture, yes or no line, the answer stored.
void EP_StoreAnswer(edict_t* player, edict_t* speaker, int answer, bool lines);
// The player answered this speaker less than 5 s ago.
bool EP_AnsweredRecently(const edict_t* player, const edict_t* speaker);
void EP_ClearAnswer(edict_t* player);

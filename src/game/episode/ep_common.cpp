// Small services every episode's rules share: the player, items and sounds, forgiving, hiring
// and the answers the player gives with the yes and no keys.
#include <cstring>

#include "game/episode/ep_local.h"

// Gives the episode rules helpers that work directly on shared game state. Hiring is kept in the
// memory record a character has of the player and in his leader and order fields, and
// EP_HiredCount reads record and leader back. An answer sits on the player from EP_StoreAnswer
// until it goes stale, is replaced or is dropped by EP_ClearAnswer. Job sets are built for a
// character type on first use from its own frames, and are numbered so that a saved game can name
// them.
float ep_next_remark_time;

namespace {
constexpr float UNSEEN_LONG = 8.0f;
constexpr float ANSWER_FRESH = 5.0f;
constexpr int GESTURE_YES = 8, GESTURE_NO = 7;
constexpr int SPAWNFLAG_WAITING = 0x2;
constexpr int ORDER_FOLLOW = 3;
}  // namespace

edict_t* EP_Player()
{
    // Entity 1 is the one player looked at; callers must be ready for null when it is not in use
    // or has no client record.
    edict_t* p = &g_edicts[1];
    return p->in_use && p->client_record ? p : nullptr;
}

int EP_Carries(const edict_t* player, const char* item_name)
{
    itemdef_t* item = G_ItemByName(item_name);
    if (!item || !player || !player->client_record)
        return 0;
    return player->client_record->pers.inventory[G_ItemIndex(item)] > 0;
}

void EP_TakeItem(edict_t* player, const char* item_name)
{
    itemdef_t* item = G_ItemByName(item_name);
    if (item && player && player->client_record)
        player->client_record->pers.inventory[G_ItemIndex(item)] = 0;
}

void EP_GiveItem(edict_t* player, const char* item_name)
{
    itemdef_t* item = G_ItemByName(item_name);
    if (!item || !player || !player->client_record)
        return;
    game_client_t* client = player->client_record;
    // The count is set to 1, not raised, so a second gift does not stack.
    client->pers.inventory[G_ItemIndex(item)] = 1;
    if (item->icon)
        client->ps.stats[STAT_PICKUP_ICON] = static_cast<short>(gi.image_index(item->icon));
    client->ps.stats[STAT_PICKUP_STRING] = static_cast<short>(G_ItemsBase() + G_ItemIndex(item));
    client->pickup_display_time = level.level_time + PICKUP_SHOW_SECONDS;
}

void EP_ScenarioSound(edict_t* player, const char* sound)
{
    if (player)
        gi.entity_sound(player, CHAN_VOICE, gi.sound_index(sound), 1, 1, 0);
}

void EP_UseTargetname(const char* targetname, edict_t* activator)
{
    // Only the first entity with that targetname is tried; if it has no use function, others of
    // the same name are not reached.
    edict_t* e = G_FindByField(nullptr, offsetof(edict_t, targetname), targetname);
    if (e && e->use)
        e->use(e, activator, activator);
}

// Both pointers must be valid. The enemy is cleared whoever it was, and the record leaves its old
// list before it joins the neutral one.
void EP_Forgive(edict_t* observer, aimemory_t* record)
{
    observer->enemy = nullptr;
    AI_UnlinkMemory(observer, record);
    AI_LinkMemory(observer, record, MEM_LIST_NEUTRAL);
    record->flags &= ~MEM_HOSTILE;
}

bool EP_UnseenLong(const aimemory_t* record) { return record->last_seen < level.level_time - UNSEEN_LONG; }

bool EP_WeaponInHand(const edict_t* player)
{
    return player && player->client_record && player->client_record->pers.weapon;
}

bool EP_WeaponHolstered(const edict_t* player)
{
    return player && player->client_record && player->client_record->pers.holsteredweapon;
}

void EP_HideWeapon(edict_t* c, int hidden)
{
    for (int part : {3, 4})
        c->state.parts[part].hidden_objects = static_cast<byte>(hidden);
}

aimemory_t* EP_RecordOf(edict_t* c, edict_t* other)
{
    if (!AI_Memory(c, other))
        AI_RecordSighting(c, other, Vec3_Distance(c->state.origin, other->state.origin));
    // Looked up again because the sighting may have made the record; the result can still be null,
    // which EP_MarkHired tests for.
    return AI_Memory(c, other);
}

int EP_PlayerFlags(const edict_t* player) { return player ? player->episode_flags : 0; }

int EP_ClientFlags(const edict_t* player)
{
    return player && player->client_record ? player->client_record->pers.episode_flags : 0;
}

// Changes the memory record only: until leader is set as well, EP_HiredCount passes the character
// over.
void EP_MarkHired(edict_t* player, edict_t* c)
{
    if (aimemory_t* r = EP_RecordOf(c, player))
        r->flags |= MEM_TERMS | MEM_AGREED | MEM_HIRED;
}

void EP_Hire(edict_t* player, edict_t* c)
{
    EP_MarkHired(player, c);
    // The record says hired; the stay bit would keep the follower from walking in avoid sets.
    c->leader = player;
    c->order = ORDER_FOLLOW;
    c->order_timestamp = level.level_time;
    c->spawnflags &= ~SPAWNFLAG_WAITING;
}

// Followers are counted where they are: the living characters that follow the player and
// remember being hired by him.
int EP_HiredCount(const edict_t* player)
{
    int n = 0;
    // The cap keeps the loop inside level.characters if the count runs higher.
    int count = level.num_characters < MAX_CHARACTERS ? level.num_characters : MAX_CHARACTERS;
    for (int i = 0; i < count; i++) {
        edict_t* c = level.characters[i];
        if (!c || c == player || !c->in_use || c->health <= 0 || c->leader != player)
            continue;
        if (AI_MemoryFlags(c, player) & MEM_HIRED)
            n++;
    }
    return n;
}

void EP_StartMove(edict_t* c, moveset_t* move)
{
    if (!move)
        return;
    c->currentmove = move;
    c->state.frame = move->first_frame;
}

namespace {

constexpr int JOB_FRAMES = 32;

// The job sets of each character type: a walk whose frames step toward the goal and ask whether
// it is reached, and a work set over the type's standing frames that ends the job.
struct job_sets_t {
    bool built = false;
    moveframe_t walk_frames[JOB_FRAMES];
    moveframe_t work_frames[JOB_FRAMES];
    moveset_t walk, work;
};

// Static storage keeps the addresses of walk and work fixed, which currentmove and the comparisons
// in EP_MoveSetNumber depend on.
job_sets_t job_sets[CAST_KINDS];

// Cuts a long set to the 32 frames the arrays can hold: 10 to 60 becomes 10 to 41, and a backward
// 60 to 10 becomes 60 to 29. The frames are pointed to, not copied, so they must outlive the set.
moveset_t Span(const moveset_t* from, const moveframe_t* frames)
{
    int first = from->first_frame, last = from->last_frame;
    if (AI_SetLength(first, last) > JOB_FRAMES)
        last = last > first ? first + JOB_FRAMES - 1 : first - JOB_FRAMES + 1;
    return moveset_t{first, last, frames, nullptr};
}

job_sets_t* JobSetsOfKind(int kind)
{
    if (kind < 0 || kind >= CAST_KINDS)
        return nullptr;
    const cast_type_t& type = Cast_Type(kind);
    if (!type.moves.stand)
        return nullptr;
    job_sets_t& j = job_sets[kind];
    if (!j.built) {
        for (int i = 0; i < JOB_FRAMES; i++) {
            j.walk_frames[i] = {AI_FrameStepToGoal, FRAME_DISTANCE.walk, EP_GoalReached};
            j.work_frames[i] = {nullptr, 0, nullptr};
        }
        // A type without a runwalk set covers the ground in its standing frames, which is why a
        // missing stand set rules out both jobs.
        j.walk = Span(type.moves.runwalk ? type.moves.runwalk : type.moves.stand, j.walk_frames);
        j.walk.endfunc = EP_GoalReached;
        j.work = Span(type.moves.stand, j.work_frames);
        j.work.endfunc = EP_ScriptedMoveDone;
        j.built = true;
    }
    return &j;
}

job_sets_t* JobSets(const edict_t* c)
{
    const cast_type_t* type = Cast_TypeOf(c);
    // The index is a pointer distance, so Cast_TypeOf has to return an entry of the table that
    // starts at Cast_Type(0).
    return type ? JobSetsOfKind(static_cast<int>(type - &Cast_Type(0))) : nullptr;
}

}  // namespace

void EP_StartGoalWalk(edict_t* c)
{
    if (job_sets_t* j = JobSets(c))
        EP_StartMove(c, &j->walk);
}

void EP_StartWork(edict_t* c)
{
    if (job_sets_t* j = JobSets(c))
        EP_StartMove(c, &j->work);
}

bool EP_AnsweredRecently(const edict_t* player, const edict_t* speaker)
{
    // At level time 100 an answer given at 96 counts and one at 95 does not. A stamp ahead of the
    // clock is refused too.
    return player->response_ent == speaker && player->last_response_time > level.level_time - ANSWER_FRESH &&
           player->last_response_time <= level.level_time;
}

void EP_ClearAnswer(edict_t* player)
{
    player->last_response_time = 0;
    // Resetting the time is not enough: at level time 3 a stamp of 0 is under five seconds old, so
    // the speaker must go as well.
    player->response_ent = nullptr;
}

// Answer 0 is yes and other values are spoken as no. A new answer replaces the one before, whoever
// it was given to.
void EP_StoreAnswer(edict_t* player, edict_t* speaker, int answer, bool lines)
{
    if (lines) {
        Voice_MarkTalking(player, answer == 0 ? GESTURE_YES : GESTURE_NO);
        EP_SayRandomAs("player", player, speaker, answer == 0 ? "yes" : "no", 2);
    }
    player->response_ent = speaker;
    player->last_response_time = level.level_time;
    player->last_response = answer;
}

// Saved games name the episode's own sets by number: the opening's two, then each type's job
// walk and work.
int EP_MoveSetNumber(const moveset_t* move)
{
    if (!move)
        return 0;
    if (move == &ep_opening_a)
        return 1;
    if (move == &ep_opening_b)
        return 2;
    // Type 5 gives 13 for its walk and 14 for its work. The numbers follow the type table, so
    // reordering it changes what an already saved number means.
    for (int k = 0; k < CAST_KINDS; k++) {
        job_sets_t* j = JobSetsOfKind(k);
        if (j && move == &j->walk)
            return 3 + 2 * k;
        if (j && move == &j->work)
            return 4 + 2 * k;
    }
    return -1;
}

moveset_t* EP_MoveSetOfNumber(int number)
{
    if (number == 1)
        return &ep_opening_a;
    if (number == 2)
        return &ep_opening_b;
    // Undoes the numbering: 14 gives 11 / 2 = 5 with an odd rest, the work set of type 5. Here 0,
    // -1 and numbers past the last type end as null. JobSetsOfKind builds the set when needed, so
    // this works before a job has been started.
    int k = (number - 3) / 2;
    job_sets_t* j = number >= 3 ? JobSetsOfKind(k) : nullptr;
    if (!j)
        return nullptr;
    return (number - 3) % 2 == 0 ? &j->walk : &j->work;
}

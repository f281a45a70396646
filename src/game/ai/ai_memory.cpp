// The character table and the sighting memory: every character and the player hold a slot, and
// what one slot knows of another is a fixed record of the pool (observer x 64 + observed) kept in
// one of the observer's three lists. The sighting pass decides, within a budget, which pairs are
// tested this frame and hands what a test notices to the reactions.
#include <cstring>

#include "game/ai/ai_local.h"

namespace {
aimemory_t* memory_pool;
byte* level_save_block;

// Where the round robin of the sighting pass stands; outlives levels, wraps at the table's end.
int sight_observer, sight_observed;

constexpr int32_t NO_TARGET = 0x20;          // entity flag: not a target for the senses
constexpr float CLOSE_RANGE_SQUARED = 65535; // about 256 units: the view cone is not needed
constexpr float RUNNING_NOTICED = 210;       // a player this fast close by is heard running
constexpr float DARK = 5;                    // a player in less light is not seen
constexpr float SEEN_LATELY = 10, SIGHT_LINE_KNOWN = 5;

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool SlotValid(int slot) { return slot >= 0 && slot < MAX_CHARACTERS; }

using ai::Registered;

aimemory_t*& Head(edict_t* observer, int kind)
{
    return kind == MEM_LIST_FRIEND ? observer->friend_memory
         : kind == MEM_LIST_ENEMY  ? observer->enemy_memory
                                   : observer->neutral_memory;
}

bool InPool(const aimemory_t* r)
{
    return memory_pool && r >= memory_pool && r < memory_pool + AI_MEMORY_RECORDS;
}

// The head pointers of an entity that no longer owns a slot's row lose what points into it.
void DropHeadsInto(edict_t* e, int slot)
{
    if (!e)
        return;
    for (int kind = 0; kind < 3; kind++) {
        aimemory_t*& head = Head(e, kind);
        if (head && InPool(head) && (head - memory_pool) / MAX_CHARACTERS == slot)
            head = nullptr;
    }
}

// A slot taken over by another entity keeps nothing of its old occupant: every record about the
// slot is unlinked from its observer's list (a record zeroed while still linked would cut or loop
// that list), and the slot's own row is zeroed.
void ForgetSlot(int slot)
{
    if (!memory_pool)
        return;
    for (int i = 0; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        aimemory_t* r = &memory_pool[i * MAX_CHARACTERS + slot];
        if (r->ent_num && level.characters[i] && i != slot)
            AI_UnlinkMemory(level.characters[i], r);
        *r = aimemory_t{};
        level.aimemory_matrix[i][slot] = nullptr;
    }
    DropHeadsInto(level.characters[slot], slot);
    for (int j = 0; j < MAX_CHARACTERS; j++) {
        memory_pool[slot * MAX_CHARACTERS + j] = aimemory_t{};
        level.aimemory_matrix[slot][j] = nullptr;
    }
}

void TakeSlot(edict_t* e, int slot)
{
    level.characters[slot] = e;
    e->character_index = slot;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The pool

void AI_AllocMemoryPool()
{
    memory_pool = static_cast<aimemory_t*>(gi.zone_alloc(AI_MEMORY_RECORDS * static_cast<int>(sizeof(aimemory_t)), TAG_GAME));
    level_save_block = static_cast<byte*>(gi.zone_alloc(LEVEL_SAVE_BLOCK_SIZE, TAG_GAME));
}

aimemory_t* AI_MemoryPool() { return memory_pool; }
byte* AI_LevelSaveBlock() { return level_save_block; }

void AI_ClearMemoryPool()
{
    if (memory_pool)
        std::memset(static_cast<void*>(memory_pool), 0, AI_MEMORY_RECORDS * sizeof(aimemory_t));
    if (level_save_block)
        std::memset(level_save_block, 0, LEVEL_SAVE_BLOCK_SIZE);
    Voice_ForgetSpoken();
    AI_ForgetOpenings();
}

void AI_ReleaseMemoryPool()
{
    memory_pool = nullptr;
    level_save_block = nullptr;
}

// ---------------------------------------------------------------------------------------
// The table

int AI_RegisterCharacter(edict_t* e)
{
    edict_t* first = &g_edicts[1];
    level.characters[0] = first;
    first->character_index = 0;
    if (level.num_characters < 1)
        level.num_characters = 1;
    int number = G_EntityNumber(e);
    bool client = e->client_record || (number >= 1 && number <= game.maxclients);
    if (e == first || (!Deathmatch() && client)) {
        e->character_index = 0;
        return 1;
    }
    for (int i = 1; i < level.num_characters; i++)
        if (level.characters[i] == e) {
            e->character_index = i;
            return 1;
        }
    if (Deathmatch())
        for (int i = 1; i < level.num_characters; i++)
            if (!level.characters[i] || !level.characters[i]->in_use) {
                ForgetSlot(i);
                TakeSlot(e, i);
                e->friend_memory = e->neutral_memory = e->enemy_memory = nullptr;
                return 1;
            }
    if (level.num_characters >= MAX_CHARACTERS) {
        gi.game_log("\nMAX_CHARACTERS exceeded, new character rejected.\n\n");
        return 0;
    }
    TakeSlot(e, level.num_characters++);
    return 1;
}

void AI_ClearMemoryLists(edict_t* e) { e->friend_memory = e->enemy_memory = e->neutral_memory = nullptr; }

aimemory_t* AI_Memory(const edict_t* observer, const edict_t* observed)
{
    int o = observer->character_index, b = observed->character_index;
    return SlotValid(o) && SlotValid(b) ? level.aimemory_matrix[o][b] : nullptr;
}

int AI_MemoryFlags(const edict_t* observer, const edict_t* observed)
{
    const aimemory_t* r = AI_Memory(observer, observed);
    return r ? r->flags : 0;
}

// ---------------------------------------------------------------------------------------
// Records and lists

aimemory_t* AI_NewMemory(edict_t* o, edict_t* b)
{
    if (!memory_pool || !Registered(o) || !Registered(b) || o == b)
        return nullptr;
    int kind = MEM_LIST_NEUTRAL;
    if (b->cast_group && b->cast_group == o->cast_group)
        kind = MEM_LIST_FRIEND;
    else if (b->cast_group && o->cast_group)
        kind = MEM_LIST_ENEMY;
    if (G_CvarValue("ai_debug_memory", "0"))
        gi.game_log("ai_debug_memory: #%i sighted #%i%s\n", o->character_index, b->character_index,
                    kind == MEM_LIST_FRIEND ? " - FRIEND" : kind == MEM_LIST_ENEMY ? " - ENEMY" : "");
    aimemory_t* r = &memory_pool[o->character_index * MAX_CHARACTERS + b->character_index];
    if (r->ent_num)
        AI_UnlinkMemory(o, r);   // a stale record still linked would loop the list it is put into
    *r = aimemory_t{};
    r->ent_num = G_EntityNumber(b);
    AI_LinkMemory(o, r, kind);
    r->last_seen = -1;
    level.aimemory_matrix[o->character_index][b->character_index] = r;
    return r;
}

void AI_LinkMemory(edict_t* o, aimemory_t* r, int kind)
{
    aimemory_t*& head = Head(o, kind);
    r->prev = nullptr;
    r->next = head;
    if (head)
        head->prev = r;
    head = r;
    r->list_kind = kind;
    r->last_seen = level.level_time;
}

void AI_UnlinkMemory(edict_t* o, aimemory_t* r)
{
    if (r->prev)
        r->prev->next = r->next;
    if (r->next)
        r->next->prev = r->prev;
    if (o->friend_memory == r)
        o->friend_memory = r->next;
    else if (o->neutral_memory == r)
        o->neutral_memory = r->next;
    else if (o->enemy_memory == r)
        o->enemy_memory = r->next;
    r->next = r->prev = nullptr;
}

void AI_ReleaseMemoryList(edict_t* o, aimemory_t* first)
{
    // A list never holds more records than the pool: a damaged chain cannot spin here.
    for (int n = 0; first && n < AI_MEMORY_RECORDS; n++) {
        aimemory_t* next = first->next;
        int number = first->ent_num;
        if (SlotValid(o->character_index) && number > 0 && number < g_export.num_edicts) {
            int slot = g_edicts[number].character_index;
            if (SlotValid(slot))
                level.aimemory_matrix[o->character_index][slot] = nullptr;
        }
        *first = aimemory_t{};
        first = next;
    }
}

void AI_ForgetCharacter(edict_t* e)
{
    if (Deathmatch() && level.num_cast_started <= 0)
        return;
    if (!(e->server_flags & SVFLAG_CHARACTER) && !e->client_record)
        return;
    if (!Registered(e))
        return;
    int slot = e->character_index;
    // A player who comes back has touched no gang's turf yet.
    if (e->client_record)
        e->last_territory_touched = nullptr;
    AI_ReleaseMemoryList(e, e->friend_memory);
    AI_ReleaseMemoryList(e, e->neutral_memory);
    AI_ReleaseMemoryList(e, e->enemy_memory);
    AI_ClearMemoryLists(e);
    // The whole row: a cell beyond the table's count is stale too.
    for (int i = 0; i < MAX_CHARACTERS; i++)
        level.aimemory_matrix[slot][i] = nullptr;
    for (int i = 0; i < level.num_characters && i < MAX_CHARACTERS; i++) {
        edict_t* q = level.characters[i];
        if (!q)
            continue;
        if (q->client_record || q == e)
            continue;
        if (Deathmatch()) {
            const bool chased = q->enemy == e;
            for (edict_t** p : {&q->enemy, &q->talk_ent, &q->leader, &q->combat_goalent, &q->goal_ent})
                if (*p == e)
                    *p = nullptr;
            // Those who hunted a player go back to their posts: they do not wait where he comes
            // back into the game.
            if (chased && e->client_record && !q->goal_ent && q->start_ent)
                q->goal_ent = q->start_ent;
        }
        if (aimemory_t* r = level.aimemory_matrix[i][slot]) {
            AI_UnlinkMemory(q, r);
            *r = aimemory_t{};
            level.aimemory_matrix[i][slot] = nullptr;
        }
    }
}

// The follower carried with the player across a level change remembers him as its hirer.
void AI_MarkCarriedFollower(edict_t* follower, edict_t* player)
{
    aimemory_t* r = AI_Memory(follower, player);
    if (!r && !(r = AI_NewMemory(follower, player)))
        return;
    r->flags |= MEM_CARRIED;
}

bool AI_IsHiredFollower(const edict_t* c, const edict_t* leader)
{
    return c && c->in_use && c->leader == leader && (AI_MemoryFlags(c, leader) & MEM_HIRED);
}

follower_order_t AI_FollowerOrder(const edict_t* f)
{
    if (f->enemy && f->enemy->in_use && f->enemy->health > 0)
        return FOLLOWER_FIGHTING;
    if (f->aiflags & (AIFL_ORDER_FOLLOW | AIFL_IN_TOW))
        return FOLLOWER_FOLLOWING;
    if (f->aiflags & AIFL_HOLD_POSITION)
        return FOLLOWER_HOLDING;
    return FOLLOWER_IDLE;
}

// ---------------------------------------------------------------------------------------
// The sighting pass

void AI_CheckSightPair(edict_t* o, edict_t* b)
{
    if (b->health <= 0 || b->solid == ENTSOLID_NONE || (b->flags & NO_TARGET))
        return;
    float d = Vec3_Distance(o->state.origin, b->state.origin);
    if (b->noise_time > level.level_time && gi.points_visible(o->state.origin, b->noise_origin)) {
        AI_RecordSighting(o, b, d);
        return;
    }
    if (b->client_record && b->light < DARK)
        return;
    vec3_t dir;
    Vec3_Subtract(b->state.origin, o->state.origin, dir);
    float squared = Vec3_Dot(dir, dir);
    if (squared > o->sight_range * o->sight_range)
        return;
    aimemory_t* r = AI_Memory(o, b);
    if (r && r->ignore_until > level.level_time)
        return;
    bool skip_view = squared <= CLOSE_RANGE_SQUARED &&
                     (!b->client_record || Vec3_Magnitude(b->velocity) >= RUNNING_NOTICED);
    if (!skip_view) {
        bool seen_lately = r && r->last_seen >= level.level_time - SEEN_LATELY;
        if (!seen_lately && !AI_InViewCone(o, b))
            return;
    }
    vec3_t eye_o, eye_b;
    Vec3_Copy(o->state.origin, eye_o);
    eye_o[2] += static_cast<float>(o->eye_height);
    Vec3_Copy(b->state.origin, eye_b);
    eye_b[2] += static_cast<float>(b->eye_height);
    if (!gi.points_visible(eye_o, eye_b))
        return;
    if ((!r || r->last_seen < level.level_time - SIGHT_LINE_KNOWN) && !AI_CanSee(o, b, 0))
        return;
    AI_RecordSighting(o, b, d);
}

namespace {

bool LiveCharacter(const edict_t* c)
{
    return c && c->in_use && c->health > 0 && !c->client_record;
}

bool DeathmatchTarget(const edict_t* p)
{
    return p->health > 0 && p->solid != ENTSOLID_NONE && Registered(p);
}

}  // namespace

int AI_RunSightChecks(int budget)
{
    if ((Deathmatch() && level.num_cast_started <= 0) || level.cutscene_active != 0)
        return 0;
    // Hostile groups look at the players on every call, outside the budget.
    if (!Deathmatch()) {
        edict_t* player = level.characters[0];
        if (player && !(player->flags & NO_TARGET))
            for (int i = 1; i < level.num_characters && i < MAX_CHARACTERS; i++) {
                edict_t* c = level.characters[i];
                if (c && c->health > 0 && !c->client_record && c->cast_group > 1)
                    AI_CheckSightPair(c, player);
            }
    } else {
        for (int n = 1; n <= game.maxclients; n++) {
            edict_t* p = &g_edicts[n];
            if (!p->in_use || !p->client_record || (p->flags & NO_TARGET) || !DeathmatchTarget(p))
                continue;
            for (int i = 1; i < level.num_characters && i < MAX_CHARACTERS; i++) {
                edict_t* c = level.characters[i];
                if (LiveCharacter(c) && c->cast_group > 1)
                    AI_CheckSightPair(c, p);
            }
        }
    }

    int count = level.num_characters < MAX_CHARACTERS ? level.num_characters : MAX_CHARACTERS;
    if (count <= 0)
        return 0;
    if (sight_observer >= count) {
        sight_observer = 0;
        sight_observed = 0;
    }
    int checks = 0;
    for (; sight_observer < count; sight_observer++) {
        edict_t* o = level.characters[sight_observer];
        if (!LiveCharacter(o)) {
            sight_observed = 0;
            continue;
        }
        for (; sight_observed < count; sight_observed++) {
            edict_t* b = level.characters[sight_observed];
            if (!b || b == o || !b->in_use)
                continue;
            if (b->client_record) {
                if (o->cast_group > 1)
                    continue;   // seen above
                if (Deathmatch() && !DeathmatchTarget(b))
                    continue;
            }
            if (checks > budget)
                return checks;   // this pair is the first of the next call
            checks++;
            AI_CheckSightPair(o, b);
        }
        sight_observed = 0;
    }
    sight_observer = 0;
    sight_observed = 0;
    return checks;
}

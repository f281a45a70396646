// The characters table as the players use it, with the least of the characters' memory, the
// episodes and the navigation trail until the characters are built: slots for players and
// followers, sightings and the player's trail.
#include "game/ai/ai_services.h"

namespace {
constexpr int MEM_CARRIED = 0xe00;    // hired, and together with the player across the level change

bool SlotsValid(int owner, int seen) { return owner >= 0 && owner < MAX_CHARACTERS && seen >= 0 && seen < MAX_CHARACTERS; }
}  // namespace

int AI_RegisterCharacter(edict_t* ent)
{
    for (int i = 0; i < MAX_CHARACTERS; i++) {
        if (level.characters[i] == ent) {
            ent->character_index = i;
            return 1;
        }
    }
    int number = G_EntityNumber(ent);
    bool player = number >= 1 && number <= game.maxclients;
    if (player && (number == 1 || !deathmatch->value)) {
        if (!level.characters[0])
            level.num_characters++;
        level.characters[0] = ent;
        ent->character_index = 0;
        return 1;
    }
    for (int i = 1; i < MAX_CHARACTERS; i++) {
        if (!level.characters[i]) {
            level.characters[i] = ent;
            ent->character_index = i;
            level.num_characters++;
            return 1;
        }
    }
    gi.game_log("MAX_CHARACTERS exceeded, new character rejected.\n");
    return 0;
}

// Until the characters' senses exist a sighting only makes sure the record is there: a friend
// of the same group, anyone else neutral.
void AI_RecordSighting(edict_t* owner, edict_t* seen, float distance)
{
    (void)distance;
    aimemory_t* pool = AI_MemoryPool();
    int o = owner->character_index, s = seen->character_index, number = G_EntityNumber(seen);
    if (!pool || !SlotsValid(o, s) || o == s || number <= 0 || level.characters[o] != owner ||
        level.characters[s] != seen || level.aimemory_matrix[o][s])
        return;
    aimemory_t& record = pool[o * MAX_CHARACTERS + s];
    record = aimemory_t{};
    record.words[MEM_WORD_ENTITY] = number;
    record.words[MEM_WORD_LIST] = owner->cast_group == seen->cast_group ? MEM_LIST_FRIEND : MEM_LIST_NEUTRAL;
    level.aimemory_matrix[o][s] = &record;
}

aimemory_t* AI_Memory(const edict_t* owner, const edict_t* seen)
{
    int o = owner->character_index, s = seen->character_index;
    return SlotsValid(o, s) ? level.aimemory_matrix[o][s] : nullptr;
}

// The owner's record of the seen entity sits at a fixed place of the pool: owner x 64 + seen.
void AI_MarkCarriedFollower(edict_t* follower, edict_t* player)
{
    aimemory_t* pool = AI_MemoryPool();
    int owner = follower->character_index, seen = player->character_index;
    if (!pool || !SlotsValid(owner, seen) || owner == seen)
        return;
    aimemory_t& record = pool[owner * MAX_CHARACTERS + seen];
    record.words[MEM_WORD_ENTITY] = G_EntityNumber(player);
    record.words[MEM_WORD_FLAGS] |= MEM_CARRIED;
    level.aimemory_matrix[owner][seen] = &record;
}

int AI_MemoryFlags(const edict_t* owner, const edict_t* seen)
{
    const aimemory_t* record = AI_Memory(owner, seen);
    return record ? record->words[MEM_WORD_FLAGS] : 0;
}

void EP_ShowHelpIcon() {}

void NAV_UpdatePlayerTrail(edict_t* player) { (void)player; }

int NAV_OptimizeRoutes(nav_graph_t* graph)
{
    (void)graph;
    return 0;
}

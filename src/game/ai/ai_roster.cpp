// The characters table as the players use it, with the least of the characters' memory, the
// episodes and the navigation trail until the characters are built: slots for players and
// followers, sightings and the player's trail.
#include "game/ai/ai_services.h"

namespace {
constexpr int MEM_ENTITY_WORD = 0;    // a record's words: the entity number, its position, the flags
constexpr int MEM_FLAGS_WORD = 4;
constexpr int MEM_CARRIED = 0xe00;    // hired, and together with the player across the level change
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

// Sighting memory records are kept by the characters' code; until it exists nothing is remembered.
void AI_RecordSighting(edict_t* owner, edict_t* seen, float distance)
{
    (void)owner;
    (void)seen;
    (void)distance;
}

// The owner's record of the seen entity sits at a fixed place of the pool: owner x 64 + seen.
void AI_MarkCarriedFollower(edict_t* follower, edict_t* player)
{
    aimemory_t* pool = AI_MemoryPool();
    int owner = follower->character_index, seen = player->character_index;
    if (!pool || owner < 0 || owner >= MAX_CHARACTERS || seen < 0 || seen >= MAX_CHARACTERS || owner == seen)
        return;
    aimemory_t& record = pool[owner * MAX_CHARACTERS + seen];
    record.words[MEM_ENTITY_WORD] = G_EntityNumber(player);
    record.words[MEM_FLAGS_WORD] |= MEM_CARRIED;
    level.aimemory_matrix[owner][seen] = &record;
}

int AI_MemoryFlags(const edict_t* owner, const edict_t* seen)
{
    int o = owner->character_index, s = seen->character_index;
    if (o < 0 || o >= MAX_CHARACTERS || s < 0 || s >= MAX_CHARACTERS)
        return 0;
    const aimemory_t* record = level.aimemory_matrix[o][s];
    return record ? record->words[MEM_FLAGS_WORD] : 0;
}

void EP_ShowHelpIcon() {}

void NAV_UpdatePlayerTrail(edict_t* player) { (void)player; }

int NAV_OptimizeRoutes(nav_graph_t* graph)
{
    (void)graph;
    return 0;
}

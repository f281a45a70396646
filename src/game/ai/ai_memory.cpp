// The least of the characters' senses and memory that the core needs until the sighting
// memory is built: the per-frame passes, forgetting a freed character and the sighting-memory
// pool.
#include <cstring>

#include "game/ai/ai_local.h"

namespace {
aimemory_t* memory_pool;
byte* level_save_block;
}  // namespace

void AI_RunSightChecks(int budget) { (void)budget; }
void AI_TrackEnemies() {}

void AI_ForgetCharacter(edict_t* ent)
{
    int slot = ent->character_index;
    if (slot < 0 || slot >= MAX_CHARACTERS)
        return;
    for (int i = 0; i < MAX_CHARACTERS; i++) {
        level.aimemory_matrix[slot][i] = nullptr;
        level.aimemory_matrix[i][slot] = nullptr;
    }
    ent->friend_memory = ent->enemy_memory = ent->neutral_memory = nullptr;
}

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
}

void AI_ReleaseMemoryPool()
{
    memory_pool = nullptr;
    level_save_block = nullptr;
}

// Until the sighting memory keeps lists, a character's lists are empty at start-up, making an
// enemy only takes it as the enemy, and a combat target is not followed.
void AI_ClearMemoryLists(edict_t* e) { e->friend_memory = e->enemy_memory = e->neutral_memory = nullptr; }

void AI_MakeEnemy(edict_t* owner, edict_t* enemy, int extra_flags)
{
    (void)extra_flags;
    if (owner != enemy)
        owner->enemy = enemy;
}

void AI_UseCombatTarget(edict_t* e) { (void)e; }

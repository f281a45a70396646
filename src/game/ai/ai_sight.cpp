// The least of the characters' senses, memory and navigation that the core needs until the
// characters are built: the per-frame passes, the view cone, forgetting a freed character,
// the sighting-memory pool and the level's navigation graph.
#include <cstring>

#include "game/ai/ai_services.h"

namespace {
aimemory_t* memory_pool;
byte* level_save_block;
constexpr float VIEW_CONE_DOT = 0.2f;
}  // namespace

void AI_RunSightChecks(int budget) { (void)budget; }
void AI_TrackEnemies() {}

int AI_InViewCone(const edict_t* observer, const edict_t* other)
{
    vec3_t forward, dir;
    Vec3_AnglesToAxes(observer->state.angles, forward, nullptr, nullptr);
    Vec3_Subtract(other->state.origin, observer->state.origin, dir);
    Vec3_MakeUnit(dir);
    return Vec3_Dot(forward, dir) > VIEW_CONE_DOT;
}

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

// The ground under a character: what a trace a quarter unit down finds, when it is a floor.
void AI_CheckGround(edict_t* ent)
{
    vec3_t end = {ent->state.origin[0], ent->state.origin[1], ent->state.origin[2] - 0.25f};
    int mask = ent->move_mask ? ent->move_mask : 3;
    trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, end, ent, mask);
    if (tr.fraction == 1.0f || tr.allsolid || tr.plane.normal[2] <= 0.7f || !tr.ent) {
        ent->groundentity = nullptr;
        return;
    }
    ent->groundentity = tr.ent;
    ent->ground_link_count = tr.ent->link_count;
}

float AI_FirstFrameDistance(const moveset_t* move)
{
    (void)move;
    return -1.0f;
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

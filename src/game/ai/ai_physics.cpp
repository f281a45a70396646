// The least of the characters' ground checks, navigation nodes and episode hooks that the
// entity physics, the items and the shop need until the characters are built.
#include "game/ai/ai_services.h"
#include "game/g_save.h"

int AI_CheckFooting(edict_t* ent)
{
    vec3_t end = {ent->state.origin[0], ent->state.origin[1], ent->state.origin[2] - 0.25f};
    trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, end, ent, 3);
    return tr.fraction < 1.0f && tr.plane.normal[2] > 0.7f;
}

int AI_SpotIsClear(const vec3_t point, const vec3_t mins, const vec3_t maxs, edict_t* ent, int mask)
{
    trace_result_t tr = gi.trace(point, mins, maxs, point, ent, mask);
    return !tr.allsolid;
}

void AI_FreeGoalMarker(edict_t* marker)
{
    if (marker->owner && marker->owner->goal_ent == marker)
        marker->owner->goal_ent = nullptr;
    ED_Release(marker);
}

// No navigation graph is built yet: no node is ever near.
edict_t* NAV_FindClosestNode(edict_t* ent, int a, int b, int c)
{
    (void)ent;
    (void)a;
    (void)b;
    (void)c;
    return nullptr;
}

bool NAV_NodeOrigin(const edict_t* ent, int node, vec3_t origin)
{
    (void)ent;
    (void)node;
    (void)origin;
    return false;
}

void EP_ItemPickup(edict_t* item, edict_t* player)
{
    (void)item;
    (void)player;
}

void EP_SetEpisodeFlags(edict_t* player, int bits)
{
    game_client_t* client = player->client_record;
    if (!client || (client->pers.episode_flags & bits))
        return;
    client->pers.episode_flags |= bits;
    player->episode_flags |= bits;
}

// Until the episodes' speech tables exist every line of the vendor is silent and says "...".
voiceline_t* EP_ShopLine(int table, int line)
{
    static voiceline_t lines[SHOP_TALK_TABLES][SHOP_TALK_LINES];
    if (table < 0 || table >= SHOP_TALK_TABLES)
        table = 0;
    if (line < 0 || line >= SHOP_TALK_LINES)
        line = 0;
    voiceline_t& v = lines[table][line];
    if (!v.text)
        v.text = "...";
    return &v;
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(AI_FreeGoalMarker);

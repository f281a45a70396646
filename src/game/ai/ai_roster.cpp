// The characters table as the players use it, with the least of the characters' memory, the
// episodes and the navigation trail until the characters are built: slots for players and
// followers, sightings and the player's trail.
#include "game/ai/ai_services.h"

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

void AI_MarkCarriedFollower(edict_t* follower, edict_t* player)
{
    (void)follower;
    (void)player;
}

void EP_ShowHelpIcon() {}

void NAV_UpdatePlayerTrail(edict_t* player) { (void)player; }

int NAV_OptimizeRoutes(nav_graph_t* graph)
{
    (void)graph;
    return 0;
}

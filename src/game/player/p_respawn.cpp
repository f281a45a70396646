// Respawn, spectators and the body queue: eight corpse entities right after the players that
// take a dead player's looks in turn, sink out of sight and can be gibbed; the respawn of a
// dead player; becoming a spectator and coming back into the game.
#include <cstring>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

// Keeps a corpse on show while the player's own entity is used again. Player_Respawn first copies
// the dead entity into a queue slot, then has Player_Spawn rebuild the original in place. From
// there the copy runs on its own callbacks, Body_SinkThink and Body_Die. Slots are found by entity
// number, so G_InitBodyQueue must have reserved them beforehand. Spectators leave no corpse: the
// entity is hidden and made non-solid, and Player_LeaveSpectator brings it back through
// Player_Spawn.
constexpr float SINK_AFTER = 5.0f;      // seconds a corpse lies before it sinks
constexpr float SINK_STEP = 0.5f;
constexpr float SINK_DEPTH = 24.0f;     // hidden once this far down
constexpr int CORPSE_GIB_DAMAGE = 50;
constexpr unsigned RF2_KEEP_ON_CORPSE = 0x20;
constexpr int EVENT_SPAWN = 22;
constexpr int TELEPORT_HOLD_TIMER = 14;
constexpr int SPECTATOR_HEALTH = 100;
constexpr int SPECTATOR_EYE_HEIGHT = 40;

void CopyToBodyQueue(edict_t* ent)
{
    // Entity 0 is not a player, so with maxclients 4 the slots start at 5. The index wraps, so a
    // new death takes over the oldest corpse.
    int slot = static_cast<int>(maxclients->value) + 1 + level.body_queue_index;
    level.body_queue_index = (level.body_queue_index + 1) % MAX_BODY_QUEUE;
    if (slot >= game.maxentities)
        return;
    edict_t* body = &g_edicts[slot];
    gi.unlink_entity(ent);
    gi.unlink_entity(body);

    body->state = ent->state;
    // The struct copy also brought the player's entity number, so the slot's own must be put back.
    body->state.number = slot;
    // The last frame Body_SinkThink plays to. Without a client record it is the current frame, so
    // the pose stays still.
    body->cal = ent->client_record ? ent->client_record->anim_end : ent->state.frame;
    // Clearing the hidden bit matters for a reused slot too, which Body_SinkThink may have left
    // hidden.
    body->server_flags = (ent->server_flags & ~SVFLAG_NOT_SENT) | SVFLAG_CORPSE | SVFLAG_CHARACTER;
    Vec3_Set(body->mins, -64, -64, -24);
    Vec3_Set(body->maxs, 64, 64, -4);
    Vec3_Copy(ent->world_box_min, body->world_box_min);
    Vec3_Copy(ent->world_box_max, body->world_box_max);
    Vec3_Copy(ent->size, body->size);
    body->solid = ent->solid;
    body->move_mask = ent->move_mask;
    body->owner = ent->owner;
    body->movetype = ent->movetype;
    body->scale = 1.0f;
    body->state.render_flags = 0;
    body->state.effects = 0;
    body->state.angles[0] = 0;
    body->state.render_flags2 = (ent->state.render_flags2 & RF2_KEEP_ON_CORPSE) | RF2_SHADOW;
    body->voice_kind = ent->voice_kind;
    body->dead_state = ent->dead_state;
    body->die = Body_Die;
    body->damage_mode = 1;
    body->start_height = body->state.origin[2];
    body->queue_time = level.level_time;
    body->think = Body_SinkThink;
    body->think_time = level.level_time + FRAMETIME;
    gi.link_entity(body);
}

}  // namespace

// CopyToBodyQueue computes slot numbers and keeps no pointers, so this must run when ED_Alloc will
// hand out the entities directly after the clients.
void G_InitBodyQueue()
{
    level.body_queue_index = 0;
    for (int i = 0; i < MAX_BODY_QUEUE; i++) {
        edict_t* body = ED_Alloc();
        body->classname = const_cast<char*>("bodyque");
    }
}

void Body_SinkThink(edict_t* self)
{
    if (self->state.frame < self->cal)
        self->state.frame++;
    // Sinking happens on odd frames only, while the death animation above advances at every think.
    if (level.level_time - self->queue_time > SINK_AFTER && (level.frame_number & 1)) {
        self->state.origin[2] -= SINK_STEP;
        // From a height of 100, 48 steps reach 76, exactly 24 down, which is not enough; the 49th
        // hides the body. No think is scheduled then, and the slot waits for reuse.
        if (self->start_height - self->state.origin[2] > SINK_DEPTH) {
            self->server_flags |= SVFLAG_NOT_SENT;
            self->think_time = 0;
            return;
        }
    }
    self->think_time = level.level_time + FRAMETIME;
}

void Body_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part, int object)
{
    (void)inflictor, (void)attacker, (void)point, (void)part, (void)object;
    // Damage of 50 leaves the corpse whole; 51 gibs it.
    if (damage <= CORPSE_GIB_DAMAGE)
        return;
    const vec3_t zero = {0, 0, 0};
    G_GibBurst(self->state.origin, zero, 20, 0, 16, 200);
    self->state.origin[2] -= 48.0f;
    G_BecomeGibHead(self, damage);
    self->damage_mode = 0;
}

void Player_Respawn(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    if (!deathmatch->value && !coop->value) {
        gi.add_command_text("menu_loadgame\n");
        return;
    }
    // The copy must come first, because Player_Spawn overwrites the frame, origin and model.
    CopyToBodyQueue(ent);
    Player_Spawn(ent);
    client = ent->client_record;
    // Set after the spawn, which clears the client's movement state and respawn time.
    ent->state.event = EVENT_SPAWN;
    client->ps.move.flags = MOVEFLAG_TIME_TELEPORT;
    client->ps.move.timer = TELEPORT_HOLD_TIMER;
    client->respawn_time = level.level_time;
}

void Player_BecomeSpectator(edict_t* ent, int announce)
{
    if (!ent || !ent->client_record)
        return;
    game_client_t* client = ent->client_record;
    Player_StopChasers(ent);
    Player_LeaveCharacterTable(ent);
    // Tested before solid is cleared below, so an entity that is already non-solid gives no flash.
    if (announce && ent->solid != ENTSOLID_NONE)
        Player_SendFlash(ent, MZ_LEAVE);

    client->spectator = 1;
    ent->flags &= ~(ENTFLAG_IMMORTAL | ENTFLAG_TOGGLECAM);
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->movetype = ENTMOVE_GHOST;
    ent->solid = ENTSOLID_NONE;
    ent->damage_mode = 0;
    ent->dead_state = 0;
    ent->health = client->pers.health = SPECTATOR_HEALTH;
    ent->eye_height = SPECTATOR_EYE_HEIGHT;
    ent->state.angles[2] = 0;
    client->ps.viewangles[2] = 0;
    client->respawn_time = 0;
    ent->state.model_index = 0;
    ent->state.part_count = 0;
    ent->state.sound = 0;
    ent->state.effects = 0;
    ent->state.render_flags = 0;
    ent->state.render_flags2 = 0;
    client->pers.weapon = nullptr;
    client->newweapon = nullptr;
    client->ammo_index = 0;
    client->ps.gunindex = 0;
    client->weaponstate = WEAPON_READY;
    client->flashlight_on = 0;
    client->damage_alpha = 0;
    client->pickup_flash = 0;
    client->chase_target = nullptr;
    client->ps.move.flags &= static_cast<byte>(~MOVEFLAG_MOTORCYCLE);
    client->show_inventory = 0;
    client->show_scores = 1;
    gi.link_entity(ent);
    HUD_ScoreboardLayout(ent, ent->enemy);
    gi.send_to_client(ent, 1);
}

void Player_LeaveSpectator(edict_t* ent)
{
    if (!ent || !ent->client_record)
        return;
    game_client_t* client = ent->client_record;
    // Cleared before Player_Spawn, which carries the flag across its wipe and skips
    // G_KillOccupants while it is set.
    client->spectator = 0;
    client->chase_target = nullptr;
    client->ps.move.flags &= static_cast<byte>(~MOVEFLAG_MOTORCYCLE);
    client->show_scores = 0;
    Player_Spawn(ent);
    Player_SendFlash(ent, MZ_ENTER);
    gi.print_to_all(PRINT_HIGH, "%s entered the game\n", ent->client_record->pers.name);
    Player_EndFrame(ent);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Body_Die);
G_SAVED_FUNCTION(Body_SinkThink);

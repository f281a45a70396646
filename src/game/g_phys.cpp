// One entity's frame of physics as far as the movers are built: the callbacks before the
// move, due thinks for every kind, free flight of ghosts, and the refusal of a kind that
// never comes here.
#include "game/g_local.h"

namespace {
constexpr float THINK_EPSILON = 0.001f;
}  // namespace

void G_RunThink(edict_t* ent)
{
    if (ent->think_time <= 0.0f || ent->think_time > level.level_time + THINK_EPSILON)
        return;
    ent->think_time = 0.0f;
    if (ent->think)
        ent->think(ent);
}

void SV_Physics(edict_t* ent)
{
    if (ent->prethink)
        ent->prethink(ent);
    switch (ent->movetype) {
    case ENTMOVE_STATIC:
        G_RunThink(ent);
        break;
    case ENTMOVE_GHOST:
        if (ent->think_time > 0.0f && ent->think_time <= level.level_time + THINK_EPSILON && ent->think) {
            G_RunThink(ent);
            break;
        }
        Vec3_MA(ent->state.angles, FRAMETIME, ent->angular_velocity, ent->state.angles);
        Vec3_MA(ent->state.origin, FRAMETIME, ent->velocity, ent->state.origin);
        gi.link_entity(ent);
        break;
    case ENTMOVE_PUSHER:
    case ENTMOVE_STOPPER:
        // Pushers stand still until the mover code exists; their team's thinks still run.
        if (ent->flags & ENTFLAG_TEAM_SLAVE)
            break;
        for (edict_t* part = ent; part; part = part->teamchain)
            G_RunThink(part);
        break;
    case ENTMOVE_STEPPER:
    case ENTMOVE_FLOAT:
    case ENTMOVE_FALL:
    case ENTMOVE_MISSILE:
    case ENTMOVE_BOUNCE:
    case ENTMOVE_RICOCHET:
    case ENTMOVE_ROLL:
        G_RunThink(ent);
        break;
    default:
        gi.game_error("SV_Physics: bad movetype %i", ent->movetype);
    }
}

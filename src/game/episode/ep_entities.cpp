// The episodes' own entity classes: afraid markers that frightened characters run to, invisible
// brushes that turn a step of the player into progress or a spoken hint, and the last
// episode's initiation zone with its observer. None exists in deathmatch.
#include <cmath>

#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Sets up the episodes' special map entities and holds the touch and think functions that give
// them their effect. Spawn functions go through StandingPoint for markers or TriggerBrush for
// invisible volumes, and both go through Keep, which frees the entity in deathmatch. Touch
// functions turn a player's contact into episode flags, hint sounds or a change in the cast, and
// some disarm their brush by clearing its touch pointer. The initiation brush keeps a pair of
// inside and outside flags on the player, which the observer reads every frame to react to shots.
bool Deathmatch() { return deathmatch && deathmatch->value != 0; }

// False (the entity freed) in deathmatch.
bool Keep(edict_t* ent)
{
    // After a false answer the entity has been released, so callers must return without reading or
    // writing it.
    if (!Deathmatch())
        return true;
    ED_Release(ent);
    return false;
}

// A point entity with a standing character's box that nothing touches; false as Keep.
bool StandingPoint(edict_t* ent)
{
    if (!Keep(ent))
        return false;
    ent->solid = ENTSOLID_NONE;
    ent->move_mask = 0;
    // The box is 32 units wide and 72 high, with its bottom 24 below the origin. It is set before
    // AI_MarkerDropToFloor is called on the point.
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 48);
    return true;
}

void AfraidMarker(edict_t* ent, bool linked)
{
    if (!StandingPoint(ent))
        return;
    ent->aiflags |= AIFL_HURRY;
    AI_MarkerDropToFloor(ent);
    // Linked after the drop, so that the world holds the marker at its resting place.
    if (linked)
        gi.link_entity(ent);
}

bool TriggerBrush(edict_t* ent, ent_touch_fn touch)
{
    if (!Keep(ent))
        return false;
    // A brush takes its shape from its map model; an entity without one keeps the bounds it has.
    if (ent->model)
        gi.set_model(ent, ent->model);
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->solid = ENTSOLID_TRIGGER;
    ent->movetype = ENTMOVE_STATIC;
    ent->touch = touch;
    // Linking comes last, when solid type and model are set, because it files the entity by them
    // and works out its world box. gw_initiation_brush reads that box straight after.
    gi.link_entity(ent);
    return true;
}

bool Client(const edict_t* e) { return e && e->client_record; }

void DeadDorvelTouch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!Client(other))
        return;
    // Touches by anything but a player leave the brush armed; the first player's touch sets the
    // flag and disarms it.
    EP_SetEpisodeFlags(other, toxic_district::DEAD_DORVEL_FOUND);
    self->touch = nullptr;
}

// Both fuse brushes share this, with their bits swapped. The sound follows the order of discovery,
// not the brush: whichever is touched first plays fuse1, and the other then finds its partner's
// bit set and plays fuse2.
void Fuse(edict_t* self, edict_t* other, int own, int other_bit)
{
    if (!EP_Carries(other, "Fuse")) {
        EP_SetEpisodeFlags(other, toxic_district::FUSE_NEEDED);
        // The player has heard this one already. The brush stays armed, so that a later touch with
        // a fuse in hand can still disarm it below.
        if (EP_PlayerFlags(other) & own)
            return;
        EP_SetEpisodeFlags(other, own);
        bool second = EP_PlayerFlags(other) & other_bit;
        EP_ScenarioSound(other, second ? "scenaric/fuse2.wav" : "scenaric/fuse1.wav");
    }
    // Reached after the sound, or silently when the player already carries a fuse; in the latter
    // case no flag is set.
    self->touch = nullptr;
}

void Fuse1Touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (Client(other))
        Fuse(self, other, toxic_district::FUSE_1_BLOWN, toxic_district::FUSE_2_BLOWN);
}

void Fuse2Touch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (Client(other))
        Fuse(self, other, toxic_district::FUSE_2_BLOWN, toxic_district::FUSE_1_BLOWN);
}

void SnorvoTouch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!Client(other) || !(EP_PlayerFlags(other) & docks::MIREL_HEAD_TAKEN))
        return;
    // Snorvo is taken out of the world but not freed. The brush disarms even when he is not found.
    if (edict_t* s = EP_FindCast(CAST_SNORVO))
        gi.unlink_entity(s);
    self->touch = nullptr;
}

void VortleTouch(edict_t*, edict_t* other, plane_t*, cm_surface_t*)
{
    // The boundary matters only while Huxo can be found. It is never disarmed, so each crossing
    // sets both guards on the player again.
    if (!Client(other) || !EP_FindCast(CAST_HUXO))
        return;
    for (int n : {CAST_TIBBS, CAST_SORREL})
        if (edict_t* g = EP_FindCast(n))
            AI_MakeEnemy(g, other, 0);
}

void OilcanTouch(edict_t*, edict_t* other, plane_t*, cm_surface_t*)
{
    if (Client(other))
        EP_SetEpisodeFlags(other, docks::OILCAN_FOUND);
}

void JaxmereFlagTouch(edict_t*, edict_t* other, plane_t*, cm_surface_t*)
{
    // The flag is looked for in both the player's and the client's copy, and either one is enough
    // to skip.
    if (!Client(other) || (EP_PlayerFlags(other) & first_district::FLAG_REACHED) || (EP_ClientFlags(other) & first_district::FLAG_REACHED))
        return;
    EP_AddFlagsDirect(other, first_district::FLAG_REACHED);
}

// Says a hint once per player: the flag remembers it, and the brush itself stays armed.
void HintTouch(edict_t* other, int bit, const char* sound)
{
    if (!Client(other) || (EP_PlayerFlags(other) & bit))
        return;
    EP_SetEpisodeFlags(other, bit);
    EP_ScenarioSound(other, sound);
}

void GristanTouch(edict_t*, edict_t* other, plane_t*, cm_surface_t*)
{
    HintTouch(other, steel_town::GRISTAN_AWAY, "scenaric/gristansnothere.wav");
}

void KfFuseTouch(edict_t*, edict_t* other, plane_t*, cm_surface_t*)
{
    HintTouch(other, rail_yards::FUSE_NEEDED, "scenaric/need_fuse.wav");
}

void ValveTouch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    // A player who already has the valve does not use up the hint. No flag is kept here, only the
    // cleared touch pointer.
    if (!Client(other) || EP_Carries(other, "Valve"))
        return;
    EP_ScenarioSound(other, "scenaric/need_valvehandle.wav");
    self->touch = nullptr;
}

// Fills the touch slot for ai_kf_mo_boundry, a trigger whose contact has no effect of its own.
void NoTouch(edict_t*, edict_t*, plane_t*, cm_surface_t*) {}

void InitiationTouch(edict_t* self, edict_t* other, plane_t*, cm_surface_t*)
{
    if (!Client(other))
        return;
    float dx = other->state.origin[0] - self->move_origin[0];
    float dy = other->state.origin[1] - self->move_origin[1];
    float len = std::sqrt(dx * dx + dy * dy);
    // Tells which side of the brush's centre the player is on, seen along move_dir and ignoring
    // height. With move_dir (1, 0), a player 30 ahead and 40 aside gives 30 / 50 = 0.6, inside; 30
    // behind gives -0.6, outside. Standing exactly on the centre gives 0, which counts as outside
    // and avoids a division by zero.
    float dot = len > 0 ? (dx * self->move_dir[0] + dy * self->move_dir[1]) / len : 0;
    game_client_t* client = other->client_record;
    if (dot > 0) {
        // The two zone bits exclude each other, so each write sets one and clears the other, in
        // the client's saved copy and the entity's copy alike.
        client->pers.episode_flags = (client->pers.episode_flags | capital::INSIDE_ZONE) & ~capital::OUTSIDE_ZONE;
        other->episode_flags = (other->episode_flags | capital::INSIDE_ZONE) & ~capital::OUTSIDE_ZONE;
        if (!(client->pers.episode_flags & capital::NO_SHOOTING_TOLD)) {
            EP_AddFlagsDirect(other, capital::NO_SHOOTING_TOLD);
            if (EP_FindCast(CAST_DUNMO))
                EP_ScenarioSound(other, "gw/actors/male/dunmo/noshooting.wav");
            else if (EP_FindCast(CAST_JORRIN))
                EP_ScenarioSound(other, "gw/actors/male/jorrin/noshooting.wav");
        }
    } else {
        client->pers.episode_flags = (client->pers.episode_flags | capital::OUTSIDE_ZONE) & ~capital::INSIDE_ZONE;
        other->episode_flags = (other->episode_flags | capital::OUTSIDE_ZONE) & ~capital::INSIDE_ZONE;
    }
    other->territory_time = level.level_time;
}

void ObserverThink(edict_t* self)
{
    // Renewed before any early return, so the observer keeps polling when there is no player or
    // nothing to hear.
    self->think_time = level.level_time + FRAMETIME;
    edict_t* p = EP_Player();
    if (!p)
        return;
    int f = EP_PlayerFlags(p);
    bool leader = EP_FindCast(CAST_DUNMO) || EP_FindCast(CAST_JORRIN);
    // fired_this_frame is looked at on each think, hence the one-frame interval. Someone must be
    // there to complain: Dunmo, or else Jorrin.
    if ((f & capital::GANG_WON) || !(f & capital::INSIDE_ZONE) || !p->client_record->fired_this_frame || !leader)
        return;
    gi.game_log("Hey! We heard that\n");
    EP_SetEpisodeFlags(p, capital::SHOT_HEARD);
    EP_ScenarioSound(p, EP_FindCast(CAST_DUNMO) ? "gw/actors/male/dunmo/hearshooting.wav"
                                                : "gw/actors/male/jorrin/hearshooting.wav");
    // Replaces the one-frame wait set above, so a long burst of fire draws one complaint per 15
    // seconds.
    self->think_time = level.level_time + 15;
}

}  // namespace

// Every function that this code puts in a touch or think field is listed here; keep the list in
// step when adding one.
G_SAVED_FUNCTION(DeadDorvelTouch);
G_SAVED_FUNCTION(Fuse1Touch);
G_SAVED_FUNCTION(Fuse2Touch);
G_SAVED_FUNCTION(SnorvoTouch);
G_SAVED_FUNCTION(VortleTouch);
G_SAVED_FUNCTION(OilcanTouch);
G_SAVED_FUNCTION(JaxmereFlagTouch);
G_SAVED_FUNCTION(GristanTouch);
G_SAVED_FUNCTION(KfFuseTouch);
G_SAVED_FUNCTION(ValveTouch);
G_SAVED_FUNCTION(NoTouch);
G_SAVED_FUNCTION(InitiationTouch);
G_SAVED_FUNCTION(ObserverThink);

// The second argument decides whether the marker is linked into the world after its drop; the zv,
// wx and kf markers are.
void misc_jaxmere_afraid(edict_t* ent) { AfraidMarker(ent, false); }
void misc_zv_afraid(edict_t* ent)
{
    // Must come before AfraidMarker, which may free the entity.
    ent->count = 0;
    AfraidMarker(ent, true);
}
void misc_wx_afraid(edict_t* ent) { AfraidMarker(ent, true); }
void misc_zelkirk_afraid(edict_t* ent) { AfraidMarker(ent, false); }
void misc_stavlin_afraid(edict_t* ent) { AfraidMarker(ent, false); }
void misc_kf_afraid(edict_t* ent) { AfraidMarker(ent, true); }

// These spawn functions ignore TriggerBrush's answer because they do nothing more with the entity,
// which may be gone by then.
void ai_zv_deaddorvel(edict_t* ent) { TriggerBrush(ent, DeadDorvelTouch); }
void ai_zv_fuseblown1(edict_t* ent) { TriggerBrush(ent, Fuse1Touch); }
void ai_zv_fuseblown2(edict_t* ent) { TriggerBrush(ent, Fuse2Touch); }
void ai_wx_snorvo(edict_t* ent) { TriggerBrush(ent, SnorvoTouch); }
void ai_wx_vortle_boundry(edict_t* ent) { TriggerBrush(ent, VortleTouch); }
void ai_wx_oilcan(edict_t* ent) { TriggerBrush(ent, OilcanTouch); }
void ep_jaxmere_flag(edict_t* ent) { TriggerBrush(ent, JaxmereFlagTouch); }
void ai_gristan_notinoffice(edict_t* ent) { TriggerBrush(ent, GristanTouch); }
void ai_kf_fuseblown(edict_t* ent) { TriggerBrush(ent, KfFuseTouch); }
void ai_kf_valvehandle(edict_t* ent) { TriggerBrush(ent, ValveTouch); }
void ai_kf_mo_boundry(edict_t* ent) { TriggerBrush(ent, NoTouch); }

void gw_initiation_brush(edict_t* ent)
{
    // The entity is freed when this is false, so none of the set-up below may run.
    if (!TriggerBrush(ent, InitiationTouch))
        return;
    for (int i = 0; i < 3; i++)
        ent->move_origin[i] = (ent->world_box_min[i] + ent->world_box_max[i]) * 0.5f;
    vec3_t forward;
    // The brush's own angles choose the side that InitiationTouch treats as inside.
    Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
    Vec3_Copy(forward, ent->move_dir);
}

void gw_initiation_observer(edict_t* ent)
{
    if (!StandingPoint(ent))
        return;
    AI_MarkerDropToFloor(ent);
    ent->think = ObserverThink;
    // The first look comes one frame after spawning; from then on ObserverThink sets its own
    // times.
    ent->think_time = level.level_time + FRAMETIME;
}

// A player's end of frame: what the frame left behind turned into what the engine sends: the
// full-precision position, water, slime and lava with drowning and burning, falls, the
// damage feedback (pain sound, flash, view kick), view angles, offset and bob, the screen
// blend, effects, the looping sound, the footstep and fall events and the running animation.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"

namespace {

// Turns the state a player is left in at the end of a server frame into the values sent to that
// client. Player_EndFrame drives it and puts the player, view axes, speed and bob in module
// variables that the steps read, so those steps depend on being called from it and in its order.
// Water and fall damage come before DamageFeedback, which sets the kick that CalcViewOffset
// applies, and CalcBlend then samples the world at the resulting eye. Intermission, cutscenes and
// an open shop leave early. The velocity saved last is what FallingDamage compares with on the
// next full frame.
constexpr int DROWN_FIRST = 2;
constexpr int DROWN_MAX = 15;
constexpr int DMFLAG_NO_FALLING = 0x8;
constexpr int STAT_FLASHES = 15;        // screen-flash bits the client shows
constexpr int EF_BURNING = 0x8000000;
constexpr int EF_IMMORTAL = 0x100;
constexpr unsigned RF_IMMORTAL = 0x1c00;
constexpr unsigned RF2_BAG = 0x100;
constexpr int FOOTSTEP_WATER = 8;
constexpr int EVENT_FOOTSTEP = 2;       // + surface kind
constexpr int EVENT_SHORT_FALL = 11;    // + surface kind
constexpr int EVENT_FALL = 20;
constexpr int EVENT_FAR_FALL = 21;
constexpr int EVENT_LADDER_STEP = 6;
constexpr int SCOREBOARD_EVERY = 32;
constexpr int JUMP_PRIORITY = 3;
constexpr int CONTENTS_LADDER_BIT = 0x20000000;
constexpr int SURFACE_LIQUIDS = CONTENTS_WATER | CONTENTS_SLIME | CONTENTS_LAVA;

// The current player and the view values of its frame, module-wide as the view steps share them.
edict_t* current_player;
game_client_t* current_client;
vec3_t forward, right, up;
float xyspeed;
float bobmove;
int bobcycle;
float bobfracsin;
float ripple_under_time;   // last water-ripple marks of going under and of coming out
float ripple_out_time;

bool VehicleMode(const edict_t* ent) { return (ent->flags & ENTFLAG_VEHICLE_MODES) != 0; }

void Sound(edict_t* ent, int channel, const char* name)
{
    gi.entity_sound(ent, channel, gi.sound_index(name), 1.0f, 1.0f, 0.0f);
}

// The trace starts 128 units above the origin, runs down to it and stops only at liquids, so its
// end point is the surface over the player. last_ripple is a reference because going under and
// coming out each keep their own timer.
void SurfaceSplash(edict_t* ent, float& last_ripple)
{
    vec3_t start = {ent->state.origin[0], ent->state.origin[1], ent->state.origin[2] + 128.0f};
    trace_result_t tr = gi.trace(start, nullptr, nullptr, ent->state.origin, ent, SURFACE_LIQUIDS);
    int colour;
    if (tr.contents & CONTENTS_WATER)
        colour = tr.surface && std::strcmp(tr.surface->name, "*brwater") == 0 ? 3 : 2;
    else if (tr.contents & CONTENTS_SLIME)
        colour = 4;
    else if (tr.contents & CONTENTS_LAVA)
        colour = 5;
    else
        return;
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SPLASH);
    gi.msg_byte(8);
    gi.msg_position(tr.endpos);
    gi.msg_direction(tr.plane.normal);
    gi.msg_byte(colour);
    gi.multicast(tr.endpos, MC_SEE);
    // Only colour 2, plain water, goes on to leave ripple marks. The "*brwater" surface, slime and
    // lava have sent their splash by now and end here.
    if (colour != 2)
        return;
    if (last_ripple > level.level_time)
        last_ripple = 0;   // a new level
    // Zero means no earlier mark, so the first one is never held back; later ones must be at least
    // 0.75 seconds apart.
    if (last_ripple && level.level_time < last_ripple + 0.75f)
        return;
    last_ripple = level.level_time;
    static const int sizes[3] = {8, 32, 16};
    for (int size : sizes)
        G_MarkWorldSurface(MARK_RIPPLE, size, size, tr.ent, tr.endpos, tr.plane.normal);
}

// Works on changes of water level: the level stored by the last call is compared with the present
// one, so each entry or exit sound plays once. Level 3 is the one that uses up air. Ghosts return
// before the stored level is updated, but their air is kept full so that they don't start drowning
// on leaving that mode.
void WorldEffects()
{
    edict_t* ent = current_player;
    game_client_t* client = current_client;
    float now = level.level_time;
    const vec3_t zero = {0, 0, 0};
    if (ent->movetype == ENTMOVE_GHOST) {
        ent->air_until = now + AIR_SECONDS;
        return;
    }
    int wl = ent->water_level;
    // Must be read before the next line overwrites it, or no crossing would ever be seen.
    int old = client->old_water_level;
    client->old_water_level = wl;

    if (!old && wl) {
        G_EmitNoise(ent, 0);
        Sound(ent, 4, (ent->water_type & CONTENTS_LAVA) ? "actors/player/lava_in.wav" : "actors/player/male/watr_in.wav");
        ent->flags |= ENTFLAG_IN_WATER;
    }
    if (old && !wl) {
        G_EmitNoise(ent, 0);
        Sound(ent, 4, "actors/player/male/watr_out.wav");
        ent->flags &= ~ENTFLAG_IN_WATER;
    }
    if (wl == 3 && old != 3) {
        Sound(ent, 4, "actors/player/male/watr_un.wav");
        SurfaceSplash(ent, ripple_under_time);
    }
    if (old == 3 && wl != 3) {
        // Surfacing after the air ran out gives the heavy gasp and a noise; with less than 11
        // seconds of air left it gives the lighter one, and with more it is silent.
        if (now > ent->air_until) {
            Sound(ent, CHAN_VOICE, "*gasp1.wav");
            G_EmitNoise(ent, 0);
        } else if (ent->air_until < now + 11.0f) {
            Sound(ent, CHAN_VOICE, "*gasp2.wav");
        }
        SurfaceSplash(ent, ripple_out_time);
    }
    // Any level below 3 refills the air and resets the drowning damage, so a short breath starts
    // the whole sequence again.
    if (wl < 3) {
        ent->air_until = now + AIR_SECONDS;
        ent->dmg = DROWN_FIRST;
    } else if (now > ent->air_until && now > client->next_drown_time && ent->health > 0) {
        client->next_drown_time = now + 1.0f;
        // The step is added before the damage is dealt, so from DROWN_FIRST the hits are 4, 6, 8,
        // 10, 12, 14 and then 15, one a second.
        ent->dmg = ent->dmg + 2 > DROWN_MAX ? DROWN_MAX : ent->dmg + 2;
        if (ent->health <= ent->dmg)
            Sound(ent, CHAN_VOICE, "actors/player/male/drown1.wav");
        else
            Sound(ent, CHAN_VOICE, (G_Rand() & 1) ? "*gurp1.wav" : "*gurp2.wav");
        // DamageFeedback runs later in this frame and plays its pain sound only when the time is
        // past pain_until, so setting it to now keeps that sound from replacing the drowning one
        // on the voice channel.
        ent->pain_until = now;
        G_ApplyDamage(ent, g_edicts, g_edicts, zero, ent->state.origin, zero, ent->dmg, 0, DMGF_NO_ARMOUR, KILL_WATER);
    }
    if (wl && (ent->water_type & CONTENTS_LAVA)) {
        if (ent->health > 0 && now >= ent->pain_until) {
            Sound(ent, CHAN_VOICE, (G_Rand() & 1) ? "actors/player/burn1.wav" : "actors/player/burn2.wav");
            ent->pain_until = now + 1.0f;
        }
        // This is dealt on every call, not once a second: 3, 6 or 9 points for levels 1 to 3. Only
        // the burn sound above is spaced out by pain_until.
        G_ApplyDamage(ent, g_edicts, g_edicts, zero, ent->state.origin, zero, 3 * wl, 0, 0, KILL_LAVA);
    }
    if (wl && (ent->water_type & CONTENTS_SLIME))
        G_ApplyDamage(ent, g_edicts, g_edicts, zero, ent->state.origin, zero, wl, 0, 0, KILL_SLIME);
}

// Judges a landing by the change in vertical speed since the last full frame. The result grows
// with the square of that change: 1 is reached at a change of about 100, 15 at 387, 30 at 548 and
// 55 at 742, and these are the limits tested below.
void FallingDamage(edict_t* ent)
{
    game_client_t* client = current_client;
    if (ent->movetype == ENTMOVE_GHOST)
        return;
    float oldz = client->old_velocity[2];
    float z = ent->velocity[2];
    float delta;
    // Downward speed that shrank without ground underfoot also counts. Here delta is the old speed
    // and negative, which the squaring makes harmless.
    if (oldz < 0 && z > oldz && !ent->groundentity) {
        delta = oldz;
    } else {
        if (!ent->groundentity)
            return;
        delta = z - oldz;
        if (deathmatch->value)
            delta *= 0.9f;
    }
    // Landing at -600 and stopping gives 600 * 600 * 0.0001 = 36. In deathmatch the factor 0.9 is
    // applied before squaring, so the same fall gives 29.16 and stays under the damage limit of
    // 30.
    delta = delta * delta * 0.0001f;
    if (ent->water_level == 3)
        return;
    if (ent->water_level == 2)
        delta *= 0.25f;
    else if (ent->water_level == 1)
        delta *= 0.5f;
    if (delta < 1.0f)
        return;
    if (delta < 15.0f) {
        if (!VehicleMode(ent))
            ent->state.event = EVENT_FOOTSTEP + ent->footstep_kind;
        return;
    }
    // The view dip is half the fall strength, reaching its cap of 40 at a delta of 80.
    // CalcViewOffset fades it out over the 0.3 seconds set on the next line.
    client->fall_value = delta * 0.5f > 40.0f ? 40.0f : delta * 0.5f;
    client->fall_time = level.level_time + 0.3f;
    if (delta > 30.0f) {
        if (ent->health > 0)
            ent->state.event = delta >= 55.0f ? EVENT_FAR_FALL : EVENT_FALL;
        // As with drowning, this silences the ordinary pain sound for the frame, leaving the fall
        // event to be heard.
        ent->pain_until = level.level_time;
        int damage = static_cast<int>(delta * 0.5f);
        if (damage < 1)
            damage = 1;
        // The deathmatch flag removes only the damage; the event and the view dip above still
        // happen.
        if (!(deathmatch->value && (static_cast<int>(dmflags->value) & DMFLAG_NO_FALLING))) {
            const vec3_t up_dir = {0, 0, 1}, zero = {0, 0, 0};
            G_ApplyDamage(ent, g_edicts, g_edicts, up_dir, ent->state.origin, zero, damage, 0, 0, KILL_FALLING);
        }
        return;
    }
    ent->state.event = EVENT_SHORT_FALL + ent->footstep_kind;
}

// Turns the damage counters gathered on the client into one flash, one sound and one kick, then
// clears them so that each hit is shown once. The flash stat is written before the early return,
// so a frame without damage switches it off.
void DamageFeedback(edict_t* ent)
{
    game_client_t* client = current_client;
    bool immortal = (ent->flags & ENTFLAG_IMMORTAL) != 0;
    short flashes = 0;
    if (client->damage_blood || client->damage_burn)
        flashes |= 1;
    if (client->damage_armour && !immortal)
        flashes |= 2;
    client->ps.stats[STAT_FLASHES] = flashes;

    int count = client->damage_armour + client->damage_blood + client->damage_burn;
    if (count == 0)
        return;
    float real = static_cast<float>(count < 10 ? 10 : count);
    float now = level.level_time;
    if (now > ent->pain_until && !immortal) {
        ent->pain_until = now + 0.7f;
        // The number is the upper bound of a health quarter: 24 gives 25, 25 gives 50 and 75 or
        // more gives 100. The sound can repeat only after 0.7 seconds.
        int level_of = ent->health < 25 ? 25 : ent->health < 50 ? 50 : ent->health < 75 ? 75 : 100;
        char sound[32];
        std::snprintf(sound, sizeof sound, "*pain%i_%i.wav", level_of, 1 + (G_Rand() & 1));
        Sound(ent, CHAN_VOICE, sound);
    }
    // Hits add to what is left of the previous flash. A count of 30 on a clear screen gives 0.3;
    // small hits are raised to 0.2 and the sum stops at 0.6, though burning then overrides this
    // with 1.
    float alpha = (client->damage_alpha > 0 ? client->damage_alpha : 0) + real * 0.01f;
    client->damage_alpha = alpha < 0.2f ? 0.2f : alpha > 0.6f ? 0.6f : alpha;

    float c = static_cast<float>(count);
    vec3_t blend = {0, 0, 0};
    const vec3_t armour_colour = {1, 1, 1}, blood_colour = {1, 0, 0}, burn_colour = {0.9f, 0.6f, 0};
    // Each colour is weighted by its share of the damage. Armour 10 and blood 30 give weights of
    // 0.25 and 0.75, so the blend is (1, 0.25, 0.25). The early return on a zero count keeps the
    // divisor valid.
    Vec3_MA(blend, client->damage_armour / c, armour_colour, blend);
    Vec3_MA(blend, client->damage_blood / c, blood_colour, blend);
    Vec3_MA(blend, client->damage_burn / c, burn_colour, blend);
    if (client->damage_burn)
        client->damage_alpha = 1.0f;
    Vec3_Copy(blend, client->damage_blend);

    float k = static_cast<float>(client->damage_knockback < 0 ? -client->damage_knockback : client->damage_knockback);
    if (k != 0 && ent->health > 0) {
        // The same push kicks harder at low health: 20 at health 50 becomes 40. The health test
        // above also prevents a division by zero, and the cap of 50 limits either angle to 15
        // degrees.
        k = k * 100.0f / static_cast<float>(ent->health);
        if (k < real * 0.5f)
            k = real * 0.5f;
        if (k > 50.0f)
            k = 50.0f;
        vec3_t dir;
        Vec3_Subtract(client->damage_from, ent->state.origin, dir);
        Vec3_MakeUnit(dir);
        client->v_dmg_roll = k * Vec3_Dot(dir, right) * 0.3f;
        client->v_dmg_pitch = -k * Vec3_Dot(dir, forward) * 0.3f;
        client->v_dmg_time = now + 0.5f;
    }
    client->damage_blood = client->damage_burn = client->damage_armour = client->damage_knockback = 0;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Adds the short-lived kicks and the walking motion to the view. It needs the axes, xyspeed and
// bob values already set for this player. A dead player gets a fixed tilted view facing
// killer_yaw, but the eye offset at the end is still worked out.
void CalcViewOffset(edict_t* ent)
{
    game_client_t* client = current_client;
    float now = level.level_time;
    float* kick = client->ps.kick_angles;
    float fall = (client->fall_time - now) / 0.3f;
    if (fall < 0)
        fall = 0;
    if (ent->dead_state) {
        Vec3_Clear(kick);
        Vec3_Set(client->ps.viewangles, -15.0f, client->killer_yaw, 40.0f);
    } else {
        Vec3_Copy(client->kick_angles, kick);
        // v_dmg_time is set half a second ahead, so this runs from 1 at the hit down to 0. Once it
        // has passed, the stored angles are dropped.
        float ratio = (client->v_dmg_time - now) * 2.0f;
        if (ratio < 0) {
            ratio = 0;
            client->v_dmg_pitch = client->v_dmg_roll = 0;
        }
        kick[0] += ratio * client->v_dmg_pitch;
        kick[2] += ratio * client->v_dmg_roll;
        kick[0] += fall * client->fall_value;
        kick[0] += Vec3_Dot(ent->velocity, forward) * G_CvarValue("run_pitch", "0.002");
        kick[2] += Vec3_Dot(ent->velocity, right) * G_CvarValue("run_roll", "0.005");
        float duck = (client->ps.move.flags & MOVEFLAG_DUCKED) ? 6.0f : 1.0f;
        kick[0] += bobfracsin * G_CvarValue("bob_pitch", "0.002") * xyspeed * duck;
        float roll = bobfracsin * G_CvarValue("bob_roll", "0.002") * xyspeed * duck;
        // Alternate bob cycles roll to opposite sides, which turns the always positive bobfracsin
        // into a left and right sway.
        kick[2] += (bobcycle & 1) ? -roll : roll;
    }
    float bob = xyspeed * bobfracsin * G_CvarValue("bob_up", "0.005");
    float* offset = client->ps.viewoffset;
    offset[0] = Clamp(client->kick_origin[0], -14, 14);
    offset[1] = Clamp(client->kick_origin[1], -14, 14);
    // A fall_value of 40 lowers the eye by 16 units at the moment of landing. The upward bob is
    // limited to 6 before the sum is clamped.
    offset[2] = Clamp(static_cast<float>(ent->eye_height) - fall * client->fall_value * 0.4f + (bob < 6 ? bob : 6) +
                          client->kick_origin[2],
                      -22, 50);
}

// Layers the tints in order: the liquid at the eye, the level's fade, damage, then pickup, each
// laid over those before it. The eye is taken from viewoffset, so this must follow the offset
// calculation.
void CalcBlend(edict_t* ent)
{
    game_client_t* client = current_client;
    float* blend = client->ps.blend;
    blend[0] = blend[1] = blend[2] = blend[3] = 0;
    vec3_t eye;
    Vec3_Add(ent->state.origin, client->ps.viewoffset, eye);
    int contents = gi.point_contents(eye);
    if (contents & SURFACE_LIQUIDS)
        client->ps.rdflags |= RDF_UNDERWATER;
    else
        client->ps.rdflags &= ~RDF_UNDERWATER;
    if (contents & (CONTENTS_SOLID | CONTENTS_LAVA))
        View_AddBlend(1.0f, 0.3f, 0.0f, 0.6f, blend);
    else if (contents & CONTENTS_SLIME)
        View_AddBlend(0.0f, 0.1f, 0.05f, 0.6f, blend);
    else if (contents & CONTENTS_WATER)
        View_AddBlend(0.03f, 0.04f, 0.03f, 0.4f, blend);

    float now = level.level_time;
    if (level.screen_fade_end > now) {
        // For a fade of 4 seconds with 1 left, c is 0.25 when fading in and 0.75 when fading out.
        // Once a fade out has ended, the branch below holds the screen black for as long as
        // screen_fade_out stays set.
        float remaining = level.screen_fade_end - now;
        float c = level.screen_fade_length > 0 ? remaining / level.screen_fade_length : 0;
        if (level.screen_fade_out)
            c = 1.0f - c;
        if (c > 0)
            View_AddBlend(0, 0, 0, c, blend);
    } else if (level.screen_fade_out) {
        View_AddBlend(0, 0, 0, 1.0f, blend);
    }
    if (client->damage_alpha > 0)
        View_AddBlend(client->damage_blend[0], client->damage_blend[1], client->damage_blend[2],
                      client->damage_alpha, blend);
    if (client->pickup_flash > 0)
        View_AddBlend(0.85f, 0.7f, 0.3f, client->pickup_flash, blend);
    // Flashes fade by a fixed amount per call after being drawn, so a damage flash of 0.6 takes
    // about ten frames to go.
    client->damage_alpha = client->damage_alpha - 0.06f < 0 ? 0 : client->damage_alpha - 0.06f;
    client->pickup_flash = client->pickup_flash - 0.1f < 0 ? 0 : client->pickup_flash - 0.1f;
}

// effects and render_flags are rebuilt from zero each time, but render_flags2 is not, so its bits
// have to be cleared explicitly when their condition ends.
void SetEffects(edict_t* ent)
{
    ent->state.effects = 0;
    ent->state.render_flags = 0;
    if (level.cutscene_active != 0.0f || level.shop_open || level.intermission_time != 0.0f)
        return;
    if (ent->burn_level > 0) {
        ent->state.effects = EF_BURNING;
        // The fire on a body burns down by one per frame; for a living player this code leaves
        // burn_level alone.
        if (ent->health <= 0)
            ent->burn_level--;
    }
    if (ent->health <= 0) {
        ent->state.render_flags2 &= ~RF2_RELOADING;
        return;
    }
    if (ent->flags & ENTFLAG_IMMORTAL) {
        ent->state.effects |= EF_IMMORTAL;
        ent->state.render_flags |= RF_IMMORTAL;
    }
    if (deathmatch->value && teamplay->value && current_client->pers.bagcash)
        ent->state.render_flags2 |= RF2_BAG;
    else
        ent->state.render_flags2 &= ~RF2_BAG;
    // Other clients play the borrowed reload animation while this bit is up.
    const int ws = current_client->weaponstate;
    if (ws == WEAPON_RELOADING || ws == WEAPON_RELOAD_LOOP || ws == WEAPON_RELOAD_SILENCED)
        ent->state.render_flags2 |= RF2_RELOADING;
    else
        ent->state.render_flags2 &= ~RF2_RELOADING;
}

struct frames_t {
    int first, last;
};

// The standing walk and run cycles by weapon pose.
const frames_t walk_cycle[4] = {{105, 114}, {209, 214}, {115, 124}, {143, 152}};
// Both tables are indexed by the pose chosen in SetAnimFrame: 0 is the default, 1 a weapon without
// an ammo name, 2 one with ammo and 3 a pistol.
const frames_t run_cycle[4] = {{209, 214}, {209, 214}, {125, 130}, {153, 158}};

// Either steps the current cycle by one frame or picks a new one from movement, pose, duck and
// attack. A cycle that reaches its end without a change falls through to the choice again, which
// is how walking and idling loop.
void SetAnimFrame(edict_t* ent)
{
    game_client_t* client = current_client;
    if (VehicleMode(ent)) {
        ent->state.frame = 0;
        return;
    }
    int duck = (client->ps.move.flags & MOVEFLAG_DUCKED) ? 1 : 0;
    float speed = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);
    int fwd = 0, side = 0;
    if (speed > 1.0f) {
        vec3_t dir = {ent->velocity[0] / speed, ent->velocity[1] / speed, 0};
        float f = Vec3_Dot(dir, forward), s = Vec3_Dot(dir, right);
        fwd = f < -0.5f ? -1 : f > 0.5f ? 1 : 0;
        side = s < -0.5f ? -1 : s > 0.5f ? 1 : 0;
    }
    // The sign is the direction and the size the gait: 1 is walking and 2 is running, above a
    // speed of 200.
    int run = speed > 200.0f ? fwd * 2 : fwd;
    int pose = 0;
    itemdef_t* weapon = client->pers.weapon;
    if (weapon && ent->noise_time > level.level_time + 1.5f) {
        if (weapon->classname && std::strstr(weapon->classname, "pistol"))
            pose = 3;
        else if (weapon->ammo_name && weapon->ammo_name[0])
            pose = 2;
        else
            pose = 1;
    }
    // Pose 1 has no strafe or walk of its own, so all its movement becomes a run at 2 or -2; a
    // pure sidestep counts as forward.
    if (pose == 1 && (run || side)) {
        run = run > 0 || (!run && side) ? 2 : -2;
        side = 0;
    }
    bool attack = (client->buttons & 1) != 0;
    int& frame = ent->state.frame;

    // Death plays to its end and holds the last frame, whatever the player's movement or buttons
    // say.
    if (client->anim_priority == DEATH_PRIORITY) {
        if (frame < client->anim_end)
            frame++;
        return;
    }
    bool ground = ent->groundentity != nullptr;
    int prio = client->anim_priority;
    // Priority 0 is a standing attack, 1 ordinary movement and idling, and 3 a jump. A change of
    // run interrupts only 0 and 1, while a new pose or duck state interrupts even a jump.
    bool change = pose != client->anim_weapon || duck != client->anim_duck ||
                  (run != client->anim_run && prio <= 1) ||
                  (side != client->anim_strafe && client->anim_run == 0 && prio <= 1) || (!ground && prio <= 2) ||
                  (prio == JUMP_PRIORITY && ground) ||
                  (client->anim_run == 0 && client->anim_strafe == 0 && prio == 1 && attack);
    if (!change) {
        if (client->anim_reverse && frame > client->anim_end) {
            frame--;
            return;
        }
        if (!client->anim_reverse && frame < client->anim_end) {
            frame++;
            return;
        }
        // A finished jump holds its last frame until landing, unless a ladder lies within one unit
        // ahead. Then the climbing frames follow the height gained or lost since anim_ladder_z.
        if (prio == JUMP_PRIORITY) {
            vec3_t ahead;
            Vec3_MA(ent->state.origin, 1.0f, forward, ahead);
            trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, ahead, ent, CONTENTS_LADDER_BIT);
            float z = ent->state.origin[2];
            if (tr.fraction < 1.0f && (tr.contents & CONTENTS_LADDER_BIT)) {
                if (std::fabs(z - client->anim_ladder_z) > 1.0f) {
                    if (level.level_time - ent->footstep_time > 0.2f) {
                        ent->state.event = EVENT_LADDER_STEP;
                        ent->footstep_time = level.level_time;
                    }
                    if (frame >= 222 && frame <= 229)
                        frame += client->anim_ladder_z > z ? -1 : 1;
                    else
                        frame = 222;
                    client->anim_ladder_z = z;
                }
            } else {
                // Away from a ladder the height is kept current, so climbing is measured from
                // where the ladder was first touched.
                client->anim_ladder_z = z;
            }
            return;
        }
    }

    // Both are saved before play overwrites them; the stride matching and the strafe turn below
    // need the previous cycle.
    int old_frame = frame, old_end = client->anim_end;
    client->anim_run = run;
    client->anim_duck = duck;
    client->anim_strafe = side;
    client->anim_priority = 1;
    client->anim_reverse = 0;
    client->anim_weapon = pose;
    auto play = [&](int first, int last, bool backwards) {
        client->anim_reverse = backwards ? 1 : 0;
        frame = backwards ? last : first;
        client->anim_end = backwards ? first : last;
    };
    if (!ground) {
        client->anim_priority = JUMP_PRIORITY;
        play(215, 221, false);
    } else if (run && duck) {
        if (pose == 3)
            play(368, 373, run < 0);
        else
            play(340, 344, run < 0);
    } else if (run) {
        frames_t cycle = (run == 2 || run == -2) ? run_cycle[pose] : walk_cycle[pose];
        if (pose == 1 && attack)
            cycle = {203, 208};
        bool backwards = run < 0;
        play(cycle.first, cycle.last, backwards);
        int old_left = old_end > old_frame ? old_end - old_frame : old_frame - old_end;
        int length = cycle.last - cycle.first;
        // Keeps the feet in step between six-frame cycles. Leaving 125-130 at frame 128 gives
        // old_left 2 and step 4, so 209-214 continues at 213. With old_left 0 the step runs past
        // the end and wraps to the first frame. A longer remainder starts the cycle afresh.
        if (length == 5 && length >= old_left) {
            int step = 6 - old_left;
            if (!backwards) {
                frame = cycle.first + step;
                if (frame > cycle.last)
                    frame = cycle.last - 5;
            } else {
                frame = cycle.last - step;
                if (frame < cycle.first)
                    frame = cycle.first + 5;
            }
        }
    } else if (side && duck) {
        if (pose == 3)
            play(368, 373, false);
        else
            play(340, 344, false);
    } else if (side) {
        // The old end frame tells which way the last strafe went: 136 and 164 belong to the right,
        // 142 and 170 to the left. On a reversal two running frames play first, and as their end
        // matches none of these, the new strafe follows.
        bool turn = (side < 0 && (old_end == 136 || old_end == 164)) || (side > 0 && (old_end == 142 || old_end == 170));
        if (turn)
            play(pose == 3 ? 153 : 125, pose == 3 ? 154 : 126, false);
        else if (side < 0)
            play(pose == 3 ? 165 : 137, pose == 3 ? 170 : 142, false);
        else
            play(pose == 3 ? 159 : 131, pose == 3 ? 164 : 136, false);
    } else if (attack) {
        // The attack test above asks for priority 1, so dropping to 0 lets this animation run
        // through instead of restarting on every frame the button is held.
        client->anim_priority = 0;
        if (duck)
            play(pose == 1 || pose == 3 ? 363 : 334, pose == 1 || pose == 3 ? 367 : 339, false);
        else if (pose == 1)
            (G_Rand() & 1) ? play(190, 196, false) : play(197, 202, false);
        else if (pose == 3)
            play(101, 104, false);
        else
            play(32, 36, false);
    } else if (duck) {
        if (pose == 2)
            play(307, 333, false);
        else
            play(345, 362, false);
    } else if (pose == 1) {
        play(171, 189, false);
    } else if (pose == 3) {
        play(78, 100, false);
    } else {
        play(0, 31, false);
    }
}

}  // namespace

// Lays a colour over the blend already there. Two layers of alpha 0.5 give 0.75, with the old
// colour weighted 2/3 and the new one 1/3. Rejecting a zero alpha also avoids dividing zero by
// zero on an empty blend.
void View_AddBlend(float r, float g, float b, float a, float* blend)
{
    if (!(a > 0))
        return;
    float old_alpha = blend[3];
    float alpha = old_alpha + (1.0f - old_alpha) * a;
    float k = old_alpha / alpha;
    blend[0] = k * blend[0] + (1.0f - k) * r;
    blend[1] = k * blend[1] + (1.0f - k) * g;
    blend[2] = k * blend[2] + (1.0f - k) * b;
    blend[3] = alpha;
}

// Runs the frame's steps in a fixed order. The early exits for intermission, cutscene and shop
// skip the saving and clearing at the end, so old_velocity and the weapon kicks stay as the last
// full frame left them.
void Player_EndFrame(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    current_player = ent;
    current_client = client;
    client->fired_this_frame = 0;

    // The previous values belong to the movement: it compares them to see a moved player.
    Player_SetFullOrigin(client, ent->state.origin);
    for (int i = 0; i < 3; i++) {
        client->full_velocity[i] = G_Eighths(ent->velocity[i]);
        client->ps.move.velocity[i] = G_Clamp16(client->full_velocity[i]);
    }

    if (level.intermission_time != 0.0f) {
        client->ps.blend[3] = 0;
        client->ps.fov = 90;
        HUD_SetStatusValues(ent);
        return;
    }
    if (level.cutscene_active != 0.0f) {
        client->ps.blend[3] = 0;
        // Cutscenes still need this for the level's fade. The eye uses the view offset of the last
        // full frame, and damage and pickup flashes keep fading.
        CalcBlend(ent);
        HUD_SetStatusValues(ent);
        return;
    }
    if (level.shop_open) {
        client->ps.blend[3] = 0;
        HUD_SetStatusValues(ent);
        return;
    }

    Vec3_AnglesToAxes(client->view_angles, forward, right, up);
    WorldEffects();
    // WorldEffects can deal damage, so the entity is checked again before the rest of the frame
    // touches it.
    if (!ent->in_use)
        return;

    bool vehicle = VehicleMode(ent);
    float pitch = client->view_angles[0];
    if (pitch > 180.0f)
        pitch -= 360.0f;
    if (vehicle) {
        if (client->ps.fov < 105)
            client->ps.fov = 105;
        ent->state.angles[0] = pitch;
    } else {
        // The body shows about a third of the view pitch in steps of 5 degrees, truncated toward
        // zero: 50 gives 16, then 3, then 15.
        ent->state.angles[0] = static_cast<float>(5 * static_cast<int>(static_cast<int>(pitch / 3.0f) / 5));
    }
    ent->state.angles[1] = client->view_angles[1];
    float side = Vec3_Dot(ent->velocity, right);
    float rollangle = G_CvarValue("sv_rollangle", "0"), rollspeed = G_CvarValue("sv_rollspeed", "200");
    // Roll grows with sideways speed up to sv_rollspeed. With an angle of 2 and a limit of 200, a
    // speed of 100 gives 1, which becomes 4 on foot and 2 in a vehicle.
    float value = std::fabs(side) < rollspeed ? rollangle * std::fabs(side) / rollspeed : rollangle;
    float roll = 4.0f * (side < 0 ? -value : value);
    ent->state.angles[2] = vehicle ? roll * 0.5f : roll;

    xyspeed = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);
    if (xyspeed < 5.0f) {
        bobmove = 0;
        client->bob_time = 0;
    } else if (ent->groundentity) {
        bobmove = xyspeed > 210.0f ? 0.25f : xyspeed > 100.0f ? 0.125f : 0.0625f;
    }
    client->bob_time += bobmove;
    float phase = client->bob_time;
    if (client->ps.move.flags & MOVEFLAG_DUCKED)
        phase *= 4.0f;
    bobcycle = static_cast<int>(phase);
    // The bob is zero at each whole phase and peaks halfway between. At 0.25 per frame one cycle
    // takes four frames.
    bobfracsin = std::fabs(std::sin(phase * static_cast<float>(M_PI)));

    // Has to come before DamageFeedback, and before old_velocity is replaced at the end of the
    // frame.
    if (!vehicle)
        FallingDamage(ent);
    DamageFeedback(ent);

    if (vehicle)
        client->ps.viewoffset[2] = static_cast<float>(ent->eye_height);
    else
        CalcViewOffset(ent);

    if (vehicle) {
        float g = xyspeed * bobfracsin;
        client->ps.gunangles[2] = g * 0.005f;
        client->ps.gunangles[1] = g * 0.01f;
        if (bobcycle & 1) {
            client->ps.gunangles[2] = -client->ps.gunangles[2];
            client->ps.gunangles[1] = -client->ps.gunangles[1];
        }
        client->ps.gunangles[0] = g * 0.005f;
        for (int i = 0; i < 3; i++)
            client->ps.gunoffset[i] = forward[i] * G_CvarValue("gun_y", "0") + right[i] * G_CvarValue("gun_x", "0") -
                                      up[i] * G_CvarValue("gun_z", "0");
    }
    bool thrust = (ent->flags & ENTFLAG_THRUST) != 0;
    if (thrust) {
        float& kp = client->kick_angles[0];
        // Under thrust the pitch kick moves 0.5 toward zero per frame without crossing it, and the
        // copy below replaces the angles CalcViewOffset wrote.
        kp = kp > 0 ? (kp - 0.5f < 0 ? 0 : kp - 0.5f) : (kp + 0.5f > 0 ? 0 : kp + 0.5f);
        Vec3_Copy(client->kick_angles, client->ps.kick_angles);
    }

    CalcBlend(ent);
    HUD_SetStatusValues(ent);

    // Fires on the frame before the bob reaches a whole step: 0.75 with a step of 0.25 gives 1,
    // which differs from cycle 0. An event already set, such as a fall, is kept.
    if (!ent->state.event && ent->groundentity && xyspeed > 270.0f &&
        static_cast<int>(client->bob_time + bobmove) != bobcycle && !vehicle) {
        if (ent->footstep_kind == FOOTSTEP_WATER) {
            if (bobcycle & 1)
                ent->state.event = EVENT_FOOTSTEP + FOOTSTEP_WATER;
        } else {
            ent->state.event = EVENT_FOOTSTEP + ent->footstep_kind;
        }
    }

    SetEffects(ent);

    if (ent->water_level && (ent->water_type & (CONTENTS_LAVA | CONTENTS_SLIME)))
        ent->state.sound = g_fry_sound;
    else if (client->pers.weapon && client->pers.weapon->classname &&
             std::strcmp(client->pers.weapon->classname, "weapon_flamethrower") == 0)
        ent->state.sound = gi.sound_index("weapons/flame_thrower/flamepilot.wav");
    else
        ent->state.sound = 0;

    SetAnimFrame(ent);

    Vec3_Copy(ent->velocity, client->old_velocity);
    Vec3_Copy(client->ps.viewangles, client->old_view_angles);
    Vec3_Clear(client->kick_origin);
    // Weapon kicks last one frame, except under thrust, where the decay above needs the remaining
    // angle next time.
    if (!thrust)
        Vec3_Clear(client->kick_angles);

    if (client->show_scores && level.frame_number % SCOREBOARD_EVERY == 0) {
        HUD_ScoreboardLayout(ent, ent->enemy);
        gi.send_to_client(ent, 0);
    }
}

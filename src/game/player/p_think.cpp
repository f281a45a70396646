// A player's movement command and frame start: the move context handed to the engine's player
// movement (classic 16-bit or full precision), touching what the move reached, pulling props,
// buttons, the weapon, the navigation trail, the painted ZedirOrazo marks, and the jet pack.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/player/p_cmds.h"
#include "game/player/p_services.h"
#include "game/player/p_vote.h"
#include "game/vehicle/v_vehicle.h"

namespace {

constexpr int BUTTON_USE = 4;
constexpr int BUTTON_ANY = 0x80;
constexpr float INTERMISSION_HOLD = 11.0f;   // seconds before a key leaves the intermission
constexpr float CUTSCENE_HOLD = 5.0f;
constexpr int ENTFLAG_CAMERA_TOGGLE = 0x100000;
// Covers bits 0x2000, 0x4000, 0x8000 and 0x10000, so both ENTFLAG_BIKE_SOUNDS bits lie inside it.
constexpr int ENTFLAG_VEHICLES = 0x1e000;
constexpr int ENTFLAG_BIKE_SOUNDS = 0x2000 | 0x4000;
constexpr int JUMP_UPMOVE = 10;
constexpr float PULL_RADIUS = 48.0f;
constexpr float PULL_NEAR = 64.0f;
constexpr float PULL_SLOWDOWN = 0.125f;
constexpr int CHARACTER_DUCK_TOP = 24;
constexpr float NAV_LOAD_STEP = 0.05f;
constexpr int NAV_LOAD_ROUTES = 50;
constexpr int SIGHT_PAIRS = 16;
// Power units, changed once per Player_FrameBegin: a full 15 drains at 0.1 in about 150 frames and
// refills at 0.05 in about 300.
constexpr float JETPACK_FULL = 15.0f;
constexpr float JETPACK_RECHARGE = 0.05f;
constexpr float JETPACK_DRAIN = 0.1f;
constexpr float JETPACK_LOW = 5.0f;
constexpr int DMFLAG_FORCE_RESPAWN = 0x400;
constexpr float ZEDIR_RANGE = 4000.0f;
constexpr int ZEDIR_TRACE_MASK = CONTENTS_SOLID | CONTENTS_LAVA | CONTENTS_SLIME;
constexpr float NO_POINT = -9999.0f;

// Player_MoveTrace has no entity parameter, so Player_Think leaves the mover here before any
// movement runs.
edict_t* pass_entity;           // the player whose movement runs; its own box never blocks it
float nav_load;                 // route-repair load of the last commands, 0..1
// One point serves the whole game because painting runs only when maxclients is 1. NO_POINT lies
// so far out that the first hit of a new stroke passes the spacing test.
vec3_t last_painted = {NO_POINT, NO_POINT, NO_POINT};

// Tells whether anything changed the state since the last move stored it. The arrays are compared
// one by one, so padding in the struct cannot cause a false difference.
bool SameState(const move_state_t& a, const move_state_t& b)
{
    return a.move_type == b.move_type && std::memcmp(a.origin, b.origin, sizeof a.origin) == 0 &&
           std::memcmp(a.velocity, b.velocity, sizeof a.velocity) == 0 && a.flags == b.flags &&
           a.timer == b.timer && a.gravity == b.gravity &&
           std::memcmp(a.delta_angles, b.delta_angles, sizeof a.delta_angles) == 0;
}

// The order of the tests is the priority: ghost, gib, dead, jet pack, normal. The jet pack case
// also sets the entity's looping sound.
int MoveTypeOf(edict_t* ent)
{
    if (ent->movetype == ENTMOVE_GHOST)
        return MOVE_NOCLIP;
    if (ent->state.model_index != 255)
        return MOVE_GIB;
    if (ent->dead_state)
        return MOVE_DEAD;
    // A dead player has already returned above, so a leftover jet pack flag neither lifts the body
    // nor starts the sound.
    if (ent->flags & ENTFLAG_JETPACK) {
        gi.game_log("SOUND TODO: Jet Pack firing\n");
        ent->state.sound = gi.sound_index("weapons/flame_thrower/flamepilot.wav");
        return MOVE_JETPACK;
    }
    return MOVE_NORMAL;
}

// ctx.state must be filled before the call, since the freeze test reads its move type.
void FillInputs(move_context_t& ctx, const movecmd_t& cmd, const game_client_t* client)
{
    ctx.cmd = cmd;
    // Only the copy in ctx loses its movement; the angles and buttons still go through, and the
    // caller's command keeps its values.
    if (client->controls_frozen && ctx.state.move_type < MOVE_NOCLIP) {
        ctx.cmd.forwardmove = 0;
        ctx.cmd.sidemove = 0;
        ctx.cmd.upmove = 0;
    }
    ctx.point_contents = gi.point_contents;
    ctx.trace = Player_MoveTrace;
}

}  // namespace

// The engine's player movement on a body's origin and velocity (units), full precision when the
// extended limits offer it. With a command the snap flag and the inputs are set here; without
// one the caller has set them.
void Player_RunMovement(game_client_t* client, move_context_t& ctx, vec3_t origin, vec3_t velocity,
                        const movecmd_t* cmd)
{
    // Null when the limits are off or no entry is available; either way the classic 16-bit path
    // below runs.
    move_player_extended_fn extended = G_ExtendedLimits() ? G_MoveEntry() : nullptr;
    if (extended) {
        // The 32-bit eighths carry the real position. 5000 units are 40000 eighths, more than the
        // 32767 a short in ctx.state can hold.
        int32_t origin8[3], velocity8[3];
        for (int i = 0; i < 3; i++) {
            origin8[i] = G_Eighths(origin[i]);
            velocity8[i] = G_Eighths(velocity[i]);
            ctx.state.origin[i] = G_Clamp16(origin8[i]);
            ctx.state.velocity[i] = G_Clamp16(velocity8[i]);
        }
        if (cmd) {
            // Two distant positions can look alike in the 16-bit state, so the full values are
            // also compared with those the last extended move left.
            bool moved_elsewhere = std::memcmp(origin8, client->prev_full_origin, sizeof origin8) != 0 ||
                                   std::memcmp(velocity8, client->prev_full_velocity, sizeof velocity8) != 0;
            ctx.snap_initial = !SameState(ctx.state, client->old_move_state) || moved_elsewhere;
            FillInputs(ctx, *cmd, client);
        }
        extended(&ctx, origin8, velocity8);
        client->ps.move = ctx.state;
        // Results are read back from the two arrays, and the 16-bit copies in ps.move are rebuilt
        // from them so both forms agree.
        for (int i = 0; i < 3; i++) {
            client->full_origin[i] = client->prev_full_origin[i] = origin8[i];
            client->full_velocity[i] = client->prev_full_velocity[i] = velocity8[i];
            client->ps.move.origin[i] = G_Clamp16(origin8[i]);
            client->ps.move.velocity[i] = G_Clamp16(velocity8[i]);
            origin[i] = static_cast<float>(origin8[i]) * 0.125f;
            velocity[i] = static_cast<float>(velocity8[i]) * 0.125f;
        }
        // Saved after the 16-bit fields are rewritten: the next command builds its state with the
        // same conversion, and an undisturbed player must compare equal.
        client->old_move_state = client->ps.move;
        return;
    }
    // A coordinate survives this path only from -4096 to 4095.875 units, the range of a signed
    // 16-bit count of eighths.
    for (int i = 0; i < 3; i++) {
        // The classic state keeps the low 16 bits of the eighths.
        ctx.state.origin[i] = static_cast<short>(G_Eighths(origin[i]));
        ctx.state.velocity[i] = static_cast<short>(G_Eighths(velocity[i]));
    }
    if (cmd) {
        ctx.snap_initial = !SameState(ctx.state, client->old_move_state);
        FillInputs(ctx, *cmd, client);
    }
    gi.move_player(&ctx);
    client->ps.move = ctx.state;
    client->old_move_state = ctx.state;
    for (int i = 0; i < 3; i++) {
        origin[i] = ctx.state.origin[i] * 0.125f;
        velocity[i] = ctx.state.velocity[i] * 0.125f;
    }
}

namespace {

// Sounds only when the move itself left the ground with enough upward input and out of water;
// walking off a ledge has too little upmove.
void JumpSound(edict_t* ent, const move_context_t& ctx, const movecmd_t& cmd, bool had_ground)
{
    if ((ent->flags & ENTFLAG_BIKE_SOUNDS) || !had_ground || ctx.ground_entity || cmd.upmove < JUMP_UPMOVE ||
        ctx.water_level != 0)
        return;
    // 67 to 99 picks the first sound, 34 to 66 the second and 0 to 33 the third, close to a third
    // each.
    int r = G_Rand() % 100;
    const char* sound = r > 66 ? "*jump1.wav" : r > 33 ? "*jump2.wav" : "*jump3.wav";
    gi.entity_sound(ent, CHAN_VOICE, gi.sound_index(sound), 1.0f, 1.0f, 0.0f);
    G_EmitNoise(ent, 0);
}

// Standing on a character's head throws the player off and makes the character duck.
void StandOnCharacter(edict_t* ent, edict_t* character)
{
    // Each horizontal part falls between -200 and 199, replacing the old velocity, so the player
    // slides off in a random direction.
    ent->velocity[0] = static_cast<float>(G_Rand() % 400 - 200);
    ent->velocity[1] = static_cast<float>(G_Rand() % 400 - 200);
    ent->velocity[2] = 200.0f;
    // Ducks only a character at its full standing height, so one already lowered is not restarted;
    // a stand_top of zero skips this. The avoid call below happens either way.
    if (character->maxs[2] == static_cast<float>(character->stand_top) && character->stand_top) {
        if (character->move_crouch_down)
            character->currentmove = character->move_crouch_down;
        character->maxs[2] = CHARACTER_DUCK_TOP;
    }
    if (character->avoid)
        character->avoid(character, ent, 0);
}

void TouchReached(edict_t* ent, const move_context_t& ctx)
{
    // The count is capped at the array's size so the loop cannot read past it.
    int count = ctx.touched_count < MOVE_MAX_TOUCHED ? ctx.touched_count : MOVE_MAX_TOUCHED;
    for (int i = 0; i < count; i++) {
        edict_t* other = ctx.touched[i];
        bool seen = false;
        // Movement can report the same entity several times; looking back through the earlier
        // entries gives each one a single touch per command.
        for (int j = 0; j < i && !seen; j++)
            seen = ctx.touched[j] == other;
        if (seen || !other || !other->touch)
            continue;
        other->touch(other, ent, nullptr, nullptr);
        // A touch function may remove the player, after which the remaining touches must not run.
        if (!ent->in_use)
            return;
    }
}

void PullNearby(edict_t* ent)
{
    edict_t* choice = nullptr;
    float choice_distance = 9999.0f;
    for (edict_t* e = G_FindInRadius(nullptr, ent->state.origin, PULL_RADIUS); e;
         e = G_FindInRadius(e, ent->state.origin, PULL_RADIUS)) {
        if (!e->use_pullable || !e->touch)
            continue;
        float d = Vec3_Distance(e->state.origin, ent->state.origin);
        // Within PULL_NEAR the later find wins even when farther: distances 20 and then 40 leave
        // the one at 40. Beyond it, only an equal or closer entity replaces the choice.
        if (d <= choice_distance || d <= PULL_NEAR) {
            choice = e;
            choice_distance = d;
        }
    }
    if (!choice)
        return;
    // TouchReached passes no plane, so the marker in the plane's type lets a touch function tell a
    // pull from a bump.
    plane_t plane{};
    plane.type = PUSH_USE_MARKER;
    choice->touch(choice, ent, &plane, nullptr);
    // Applied on each command that pulls, to horizontal speed only: 160 becomes 20, while falling
    // is unaffected.
    ent->velocity[0] *= PULL_SLOWDOWN;
    ent->velocity[1] *= PULL_SLOWDOWN;
}

// One painted ZedirOrazo mark as the save command writes it: 18 bytes.
void PaintMark(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    // Releasing attack ends the stroke, so the next press may paint right beside the last mark.
    if (!(client->buttons & MOVEBTN_ATTACK)) {
        Vec3_Set(last_painted, NO_POINT, NO_POINT, NO_POINT);
        return;
    }
    // Checked before anything is sent, so no mark is shown that the full list could not keep.
    if (G_MarkCount() >= MAX_MARKS) {
        gi.game_log("ZedirOrazo buffers are full, you must save to continue painting.\n");
        return;
    }
    vec3_t eye, forward, end;
    Vec3_Copy(ent->state.origin, eye);
    eye[2] += static_cast<float>(ent->eye_height);
    Vec3_AnglesToAxes(client->view_angles, forward, nullptr, nullptr);
    Vec3_MA(eye, ZEDIR_RANGE, forward, end);
    trace_result_t tr = gi.trace(eye, nullptr, nullptr, end, ent, ZEDIR_TRACE_MASK);
    float size = G_CvarValue("burn_size", "48");
    // Marks of one stroke stay more than half a size apart: 24 units at the default 48. A trace
    // that hits nothing paints nothing.
    if (tr.fraction >= 1.0f || Vec3_Distance(tr.endpos, last_painted) <= size * 0.5f)
        return;
    // The point is lifted one unit off the surface; this lifted point is sent, stored and used for
    // the next spacing test.
    Vec3_MA(tr.endpos, 1.0f, tr.plane.normal, last_painted);
    int red = G_MarkByte(G_CvarValue("burn_r", "1.0") * 255.0f);
    int green = G_MarkByte(G_CvarValue("burn_g", "1.0") * 255.0f);
    int blue = G_MarkByte(G_CvarValue("burn_b", "1.0") * 255.0f);
    float strength = G_CvarValue("burn_intensity", "0.03");
    // Strength is centred on 127: the default 0.03 gives 3.81 + 127 = 130.81 before the byte
    // conversion, and negative strengths land below 127.
    int intensity = G_MarkByte(127.0f * strength + 127.0f);
    // The message rounds the other way for negative intensities.
    int shown = G_MarkByte(127.0f - std::trunc(strength * -127.0f));
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_PAINT_SPOT);
    gi.msg_position(last_painted);
    // The size travels and is kept as a 16-bit number.
    int16_t size16 = !(size > -32768.0f) ? -32768 : size >= 32767.0f ? 32767 : static_cast<int16_t>(size);
    // The limits keep the conversion defined for any float; a NaN fails the first comparison and
    // becomes -32768.
    gi.msg_short(size16);
    gi.msg_byte(red);
    gi.msg_byte(green);
    gi.msg_byte(blue);
    gi.msg_byte(shown);
    gi.multicast(ent->state.origin, MC_ALL);

    // Packed by hand without padding: 12 bytes of position, 2 of size, 3 of colour and 1 of
    // intensity. If the allocation fails, the mark has been shown but is not kept.
    byte* mark = static_cast<byte*>(std::malloc(18));
    if (!mark)
        return;
    std::memcpy(mark, last_painted, 12);
    std::memcpy(mark + 12, &size16, 2);
    mark[14] = static_cast<byte>(red);
    mark[15] = static_cast<byte>(green);
    mark[16] = static_cast<byte>(blue);
    mark[17] = static_cast<byte>(intensity);
    // The block is handed over here and must not be freed or reused by this function.
    G_AddMark(mark);
}

// The buttons, the weapon, the navigation trail, painting and the chase cameras: the end of
// every think, also of one whose vehicle moved by itself.
void FinishThink(edict_t* ent, game_client_t* client, const movecmd_t& cmd)
{
    // The old buttons must be saved first: only bits newly down are latched, and they gather over
    // several commands until Player_FrameBegin clears them.
    client->old_buttons = client->buttons;
    client->buttons = cmd.buttons;
    client->latched_buttons |= client->buttons & ~client->old_buttons;
    ent->light = cmd.lightlevel;

    // A fresh press runs the weapon at once instead of waiting for the frame. weapon_ran then
    // makes the next Player_FrameBegin skip its own run, so the weapon does not advance twice.
    if ((client->latched_buttons & MOVEBTN_ATTACK) && !client->weapon_ran) {
        client->weapon_ran = 1;
        W_RunWeaponFrame(ent);
    }
    Player_FlashlightSpot(ent);

    if (!G_CvarValue("deathmatch", "0") && G_CvarValue("nav_dynamic", "0") && !(ent->flags & ENTFLAG_VEHICLES)) {
        NAV_UpdatePlayerTrail(ent);
        // The load moves by 0.05 per command and is clamped, so going from 0 to 1 takes about 20
        // busy commands.
        if (NAV_OptimizeRoutes(level.nav_graph) > NAV_LOAD_ROUTES)
            nav_load = nav_load + NAV_LOAD_STEP > 1.0f ? 1.0f : nav_load + NAV_LOAD_STEP;
        else
            nav_load = nav_load - NAV_LOAD_STEP < 0.0f ? 0.0f : nav_load - NAV_LOAD_STEP;
    }
    if (game.maxclients == 1) {
        AI_RunSightChecks(SIGHT_PAIRS);
        if (burn_enabled && burn_enabled->value)
            PaintMark(ent);
    }

    // Client entities start at index 1. Followers are updated last so their cameras see the
    // position this command produced.
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* other = &g_edicts[i];
        if (other->in_use && other->client_record && other->client_record->chase_target == ent)
            Player_ChaseCamUpdate(other);
    }
}

bool ViewHeld() { return level.intermission_time != 0.0f || level.cutscene_active != 0.0f || level.shop_open; }

}  // namespace

trace_result_t Player_MoveTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    // Death is tested first, so a dead player gets the dead mask whatever nav_dynamic says.
    int mask = MASK_PLAYERSOLID;
    if (pass_entity && pass_entity->health <= 0)
        mask = MASK_DEADSOLID;
    else if (G_CvarValue("nav_dynamic", "0"))
        mask = MASK_CHARACTER;
    return gi.trace(start, mins, maxs, end, pass_entity, mask);
}

// Runs once per movement command, possibly several times between frames. Held views return early;
// otherwise the move runs, its results are copied to the entity, then triggers, touches and
// pulling follow, and FinishThink closes.
void Player_Think(edict_t* ent, movecmd_t* command)
{
    game_client_t* client = ent ? ent->client_record : nullptr;
    if (!client || !command || !ent->in_use)
        return;
    const movecmd_t cmd = *command;
    level.current_entity = ent;
    // Counted before the early returns below, so it keeps running while a cutscene holds the
    // player.
    if (level.cutscene_cut_countdown > 0 && --level.cutscene_cut_countdown == 0)
        level.cutscene_camera_cut = 0;

    if (level.intermission_time != 0.0f) {
        client->ps.move.move_type = MOVE_FREEZE;
        if (level.level_time > level.intermission_time + INTERMISSION_HOLD && (cmd.buttons & BUTTON_ANY))
            level.exit_intermission = 1;
        return;
    }
    // cutscene_active is both flag and start time. The key that ends the scene still returns here,
    // so movement resumes with the next command.
    if (level.cutscene_active != 0.0f) {
        client->ps.move.move_type = MOVE_FREEZE;
        if (level.level_time > level.cutscene_active + CUTSCENE_HOLD && (cmd.buttons & BUTTON_ANY))
            level.cutscene_active = 0;
        return;
    }
    if (level.shop_open) {
        client->ps.move.move_type = MOVE_FREEZE;
        return;
    }

    pass_entity = ent;
    move_context_t ctx{};
    bool chasing = client->chase_target != nullptr;
    // A player who has become solid is back in play and stops following.
    if (chasing && ent->solid != ENTSOLID_NONE) {
        client->chase_target = nullptr;
        chasing = false;
    }
    if (!chasing) {
        if (ent->flags & ENTFLAG_CAMERA_TOGGLE)
            client->ps.move.flags |= MOVEFLAG_CAMERA_TOGGLE;
        else
            client->ps.move.flags &= static_cast<byte>(~MOVEFLAG_CAMERA_TOGGLE);
        client->ps.move.move_type = MoveTypeOf(ent);
    }
    bool driven = !chasing && Vehicle_PrepareMove(ent, cmd);
    client->ps.move.gravity = static_cast<short>(G_CvarValue("sv_gravity", "800"));
    // Copied only after move type, flags and gravity are set, or the move would run with the
    // previous command's values.
    ctx.state = client->ps.move;
    if (driven) {   // the test vehicle moves itself
        // This path bypasses Player_RunMovement, so the snap flag and inputs are prepared here. It
        // also skips the triggers, touches and pulling below.
        ctx.snap_initial = !SameState(ctx.state, client->old_move_state);
        FillInputs(ctx, cmd, client);
        Vehicle_Think(ent, cmd, ctx);
        FinishThink(ent, client, cmd);
        return;
    }

    // Ground and velocity are kept now because the move overwrites the velocity and the ground is
    // replaced below, while the jump sound and Vehicle_AfterMove need the earlier values.
    edict_t* ground_before = ent->groundentity;
    vec3_t velocity_before;
    Vec3_Copy(ent->velocity, velocity_before);
    Player_RunMovement(client, ctx, ent->state.origin, ent->velocity, &cmd);

    ent->footstep_kind = ctx.footstep_surface;
    Vec3_Copy(ctx.mins, ent->mins);
    Vec3_Copy(ctx.maxs, ent->maxs);
    for (int i = 0; i < 3; i++)
        client->resp.cmd_angles[i] = static_cast<float>(cmd.angles[i]) * 360.0f / 65536.0f;

    JumpSound(ent, ctx, cmd, ground_before != nullptr);
    if (!chasing)
        Vehicle_AfterMove(ent, cmd, ctx, velocity_before);

    ent->eye_height = static_cast<int>(ctx.view_height);
    ent->water_level = ctx.water_level;
    ent->water_type = ctx.water_type;
    ent->groundentity = ctx.ground_entity;
    // Touching ground gives back controls that were frozen. The link count is stored with the
    // ground so a later change of that entity can be noticed.
    if (ent->groundentity) {
        client->controls_frozen = 0;
        ent->ground_link_count = ent->groundentity->link_count;
        if (ent->groundentity->server_flags & SVFLAG_CHARACTER)
            StandOnCharacter(ent, ent->groundentity);
    }

    // The dead see a fixed tilted view turned to killer_yaw; client->view_angles keeps its last
    // living value.
    if (ent->dead_state) {
        Vec3_Set(client->ps.viewangles, -15.0f, client->killer_yaw, 40.0f);
    } else {
        Vec3_Copy(ctx.view_angles, client->view_angles);
        Vec3_Copy(ctx.view_angles, client->ps.viewangles);
    }

    // Linked at the new position and box first, since the trigger search depends on where the
    // entity is linked.
    gi.link_entity(ent);
    if (ent->movetype != ENTMOVE_GHOST)
        G_RunTouchingTriggers(ent);
    if (!ent->in_use)
        return;   // a trigger took the player out
    TouchReached(ent, ctx);
    if (!ent->in_use)
        return;

    // FinishThink has not stored this command's buttons yet, so this sees the earlier ones. The
    // latched bits keep a quick tap from being lost.
    if (ent->solid != ENTSOLID_NONE && ((client->latched_buttons | client->buttons) & BUTTON_USE))
        PullNearby(ent);

    FinishThink(ent, client, cmd);
}

void Player_FrameBegin(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    if (ent->moveout_ent && ent->moveout_ent->health <= 0)
        ent->moveout_ent = nullptr;
    if (ViewHeld())
        return;

    // The two lines leave both sides with the union: 1 on the entity and 2 on the client become 3
    // on each.
    ent->episode_flags |= client->pers.episode_flags;
    client->pers.episode_flags |= ent->episode_flags;

    if (!client->weapon_ran)
        W_RunWeaponFrame(ent);
    else
        client->weapon_ran = 0;
    Player_FlashlightSpot(ent);

    bool dm = G_CvarValue("deathmatch", "0") != 0;
    NAV_EnsurePlayerTrail(ent);
    if (nav_showpath_on && nav_debug_marker)
        NAV_Debug_DrawPath(ent, nav_debug_marker);
    if (ent->dead_state) {
        if (level.level_time > client->respawn_time) {
            // Deathmatch accepts only attack, single player any button. Latched buttons are not
            // cleared while waiting, so a press made before respawn_time still counts once it
            // passes.
            int wanted = dm ? MOVEBTN_ATTACK : ~0;
            if ((client->latched_buttons & wanted) ||
                (dm && (static_cast<int>(G_CvarValue("dmflags", "0")) & DMFLAG_FORCE_RESPAWN))) {
                Player_Respawn(ent);
                client->latched_buttons = 0;
            }
        }
        return;
    }

    client->latched_buttons = 0;

    if (!(ent->flags & ENTFLAG_JETPACK)) {
        client->jetpack_warned = 0;
        // Tested before adding, so the power can end above full by less than one step.
        if (client->jetpack_power < JETPACK_FULL)
            client->jetpack_power += JETPACK_RECHARGE;
        return;
    }
    client->jetpack_power -= JETPACK_DRAIN;
    if (client->jetpack_power <= 0.0f) {
        // The item's own use function switches the pack off when it exists; clearing the flag
        // directly is the fallback, so an empty pack does not keep flying.
        itemdef_t* jetpack = G_ItemByName("Jet Pack");
        if (jetpack && jetpack->use_fn)
            jetpack->use_fn(ent, jetpack);
        else
            ent->flags &= ~ENTFLAG_JETPACK;
    } else if (!client->jetpack_warned && client->jetpack_power < JETPACK_LOW) {
        // Warns once per flight; the flag is reset only in a frame with the pack off.
        client->jetpack_warned = 1;
        gi.print_to_client(ent, PRINT_HIGH, "SOUND TODO: WARNING: Jet Pack power is LOW\n");
    }
}

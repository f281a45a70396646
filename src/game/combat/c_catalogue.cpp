// The player weapons' catalogue: each weapon's frames for the state machine, its view model
// parts, its think (the reload rules that run before the state machine) and its fire function
// (what a shot does on the fire frames), and the spent shells guns throw out in single player.
#include <cstring>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

constexpr int RDF_GUN_FLASH = 0x8;      // view render flags the weapons set
constexpr int RDF_BLOOD_LIGHT = 0x10;   // blood on the pipe or crowbar
constexpr int RDF_BLOOD_HEAVY = 0x20;
constexpr unsigned RF2_SHELL = 0x2000;
constexpr unsigned RF2_SHELL_FADING = 0x1000;
constexpr int SHELL_LIFE = 40;          // thinks of 0.1 s
constexpr int SHELL_FADE_START = 20;
constexpr int HIDE_CLIP_OBJECTS = 3;    // objects 0 and 1 of a view part

const char* const SHELL_BULLET = "models/weapons/shell_md2/tris.md2";
const char* const SHELL_SHOTGUN = "models/weapons/sshell_md2/tris.md2";
const char* const SHELL_GRENADE = "models/weapons/grenade_shell/tris.md2";

void PipeFire(edict_t* ent);
void CrowbarFire(edict_t* ent);
void PistolFire(edict_t* ent);
void SPistolFire(edict_t* ent);
void ShotgunFire(edict_t* ent);
void TommygunFire(edict_t* ent);
void HMGFire(edict_t* ent);
void GrenadeLauncherFire(edict_t* ent);
void BazookaFire(edict_t* ent);
void FlamethrowerFire(edict_t* ent);

// The order must match the rows of defs, since Generic uses these values as indexes into that
// table: PISTOL is 2 and picks the third row.
enum : int { PIPE, CROWBAR, PISTOL, SPISTOL, SHOTGUN, TOMMYGUN, HMG, GRENADE_LAUNCHER, BAZOOKA, FLAMETHROWER };

// The lists in braces end with 0. The fire functions test the fire frames by number, so a list and
// its function have to change together: the pistol lists 6 and 10, and PistolFire shoots on 6 and
// treats any other frame as the clip check. The names are the keys by which W_WeaponDef finds a
// row.
const weapon_def_t defs[] = {
    {"Pipe", 5, 13, 31, 36, {0}, {8, 11, 0}, PipeFire, {{2, "models/weapons/blakjak/hand.mdx", 0}}},
    {"Crowbar", 5, 13, 31, 36, {0}, {8, 11, 0}, CrowbarFire, {{2, "models/weapons/crowbar/hand.mdx", 0}}},
    {"Pistol", 5, 28, 44, 49, {0}, {6, 10, 0}, PistolFire,
     {{2, "models/weapons/v_colt/handl.mdx", 0}, {1, "models/weapons/v_colt/handr.mdx", 0},
      {3, "models/weapons/v_colt/clip.mdx", 0}}},
    {"SPistol", 20, 49, 65, 75, {0}, {21, 25, 44, 0}, SPistolFire,
     {{2, "models/weapons/silencer_mdx/handl.mdx", 0}, {1, "models/weapons/silencer_mdx/handr.mdx", 0},
      {3, "models/weapons/silencer_mdx/clip.mdx", HIDE_CLIP_OBJECTS}}},
    {"Shotgun", 5, 32, 40, 45, {0}, {6, 16, 0}, ShotgunFire, {{1, "models/weapons/shotgun/hand.mdx", 0}}},
    {"Tommygun", 3, 29, 40, 46, {44, 0}, {4, 5, 0}, TommygunFire,
     {{5, "models/weapons/v_tomgun/lhand.mdx", 0}, {1, "models/weapons/v_tomgun/rhand.mdx", 0}}},
    {"Heavy machinegun", 4, 42, 53, 59, {0}, {5, 6, 7, 8, 9, 12, 19, 0}, HMGFire,
     {{1, "models/weapons/v_hmg/lhand.mdx", 0}, {2, "models/weapons/v_hmg/clip.mdx", 0}}},
    {"Grenade Launcher", 4, 32, 40, 45, {0}, {5, 16, 0}, GrenadeLauncherFire,
     {{1, "models/weapons/v_grenade_launcher/lhand.mdx", 0}, {2, "models/weapons/v_grenade_launcher/clip.mdx", 0}}},
    {"Bazooka", 5, 29, 41, 47, {0}, {6, 13, 0}, BazookaFire,
     {{2, "models/weapons/v_rocket_launcher/hand.mdx", 0}, {1, "models/weapons/v_rocket_launcher/shell_a.mdx", 0},
      {4, "models/weapons/v_rocket_launcher/clip.mdx", 0}}},
    {"FlameThrower", 5, 13, 25, 31, {18, 24, 0}, {6, 7, 8, 9, 10, 11, 12, 13, 6, 16, 0}, FlamethrowerFire,
     {{2, "models/weapons/v_flamegun/hand.mdx", 0}}},
};

// The idle window, reload start and sound of the clip weapons that share one reload rule.
struct clip_rule_t {
    // The idle frames that the fire functions return to lie inside this window, so a reload asked
    // for by a shot can start in a later think. The tommygun goes back to frame 30, the first
    // frame of its window.
    int first, last;   // idle frames in which a reload may start
    int start;         // the reload animation's first frame
    // Rounds in a full clip. A requested reload is refused once the clip holds this many.
    int size;
    // May be null, in which case ClipReload plays nothing. The pistol uses that because
    // W_PistolThink plays its reload sounds by frame.
    const char* sound;
    // The weapon state handed to W_StartReload. The silenced pistol has a value of its own, which
    // W_SPistolThink tests to decide which clip parts to show.
    int state;
};
const clip_rule_t hmg_rule = {43, 53, 20, 30, "weapons/hmg/hmgcock.wav", WEAPON_RELOADING};
const clip_rule_t grenade_rule = {33, 40, 17, 3, "weapons/grenade_launcher/reload.wav", WEAPON_RELOADING};
const clip_rule_t bazooka_rule = {30, 41, 14, 5, "weapons/rocket_launcher/reload.wav", WEAPON_RELOADING};
const clip_rule_t tommygun_rule = {30, 40, 6, 50, "weapons/machinegun/machgcock.wav", WEAPON_RELOADING};
const clip_rule_t pistol_rule = {28, 44, 10, 10, nullptr, WEAPON_RELOADING};
const clip_rule_t spistol_rule = {50, 65, 25, 10, "weapons/pistol/clip_out.wav", WEAPON_RELOAD_SILENCED};

bool Deathmatch() { return deathmatch->value != 0; }
bool InfiniteAmmo() { return Deathmatch() && (static_cast<int>(dmflags->value) & DMFLAG_INFINITE_AMMO); }
int& Frame(edict_t* ent) { return ent->client_record->ps.gunframe; }
// Returns a reference, so callers both read and change the clip through it. An index outside 0 to
// CLIP_KINDS - 1 falls back to slot 0, which is then also the slot written to.
int& Clip(game_client_t* c) { return c->clips[c->clip_index >= 0 && c->clip_index < CLIP_KINDS ? c->clip_index : 0]; }
// An ammo_index of 0 or less means the weapon has no ammunition item and counts as no spares. A
// result above 0 therefore also proves that the index can be used on the inventory directly.
int Spare(const game_client_t* c) { return c->ammo_index > 0 ? c->pers.inventory[c->ammo_index] : 0; }
// With infinite ammunition this is true even for an empty clip, so a true result does not mean
// that Clip is above 0.
bool Loaded(game_client_t* c) { return Clip(c) > 0 || InfiniteAmmo(); }
bool Held(const game_client_t* c) { return (c->buttons & MOVEBTN_ATTACK) != 0; }

void Generic(edict_t* ent, int weapon)
{
    const weapon_def_t& d = defs[weapon];
    W_WeaponGeneric(ent, d.a, d.b, d.d, d.e, d.pause, d.fire, d.fire_fn);
}

// Back to the idle frames.
void Ready(edict_t* ent, int frame)
{
    // State and frame are set together, because the reload rules look at both: an empty clip
    // reloads by itself only in WEAPON_READY and inside the idle window.
    ent->client_record->weaponstate = WEAPON_READY;
    Frame(ent) = frame;
}

void GunSound(edict_t* ent, int channel, const char* name)
{
    gi.entity_sound(ent, channel, gi.sound_index(name), 1.0f, 1.0f, 0.0f);
}

void UseRound(game_client_t* c)
{
    // The test for a positive clip is needed besides the infinite ammo test, so that the count
    // cannot drop below zero.
    if (!InfiniteAmmo() && Clip(c) > 0)
        Clip(c)--;
}

// The muzzle and the aim of a shot from the view angles (with this frame's kick when asked).
void Aim(edict_t* ent, float forward_offset, float right_offset, float up_offset, bool with_kick, vec3_t start,
         vec3_t forward)
{
    game_client_t* c = ent->client_record;
    vec3_t angles, right, up;
    Vec3_Copy(c->view_angles, angles);
    // The tommygun and the flamethrower ask for the kick, so their shots follow the shaken view.
    // The other guns aim along the plain view angles, and their kick moves the view without moving
    // the shot.
    if (with_kick)
        Vec3_Add(angles, c->kick_angles, angles);
    Vec3_AnglesToAxes(angles, forward, right, up);
    const vec3_t offset = {forward_offset, right_offset, up_offset};
    W_ProjectSource(ent, ent->state.origin, offset, forward, right, start);
}

// Pushes the view back against the aim direction and sets the pitch kick. Yaw and roll kick stay
// as they were.
void ViewKick(edict_t* ent, float back, float pitch)
{
    game_client_t* c = ent->client_record;
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(c->view_angles, forward, right, up);
    Vec3_Scale(forward, -back, c->kick_origin);
    c->kick_angles[0] = pitch;
}

// A gun shot is heard by the characters and marks the frame as fired.
void GunFired(edict_t* ent, int flash)
{
    G_EmitNoise(ent, 1);
    // SPistolShot leaves this function out and clears the mark itself, which is what keeps the
    // silenced shot quiet.
    ent->client_record->fired_this_frame = 1;
    W_MuzzleFlash(svc_muzzleflash, ent, flash, ent->state.origin);
}

void EjectShell(edict_t* ent, const char* model)
{
    // Shells are decoration for single player, so no entity is spent on them in deathmatch or for
    // shooters that are not players.
    if (Deathmatch() || !G_IsPlayer(ent))
        return;
    game_client_t* c = ent->client_record;
    edict_t* shell = ED_Alloc();
    shell->classname = const_cast<char*>("shell");
    shell->state.model_index = gi.model_index(model);
    shell->movetype = ENTMOVE_BOUNCE;
    Vec3_Set(shell->mins, -4, -4, -2);
    Vec3_Set(shell->maxs, 4, 4, 4);
    shell->state.angles[1] = c->view_angles[1];
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(c->view_angles, forward, right, up);
    // The shell starts 16 units to the side and just below the eyes. W_ProjectSource mirrors or
    // centres the sideways part by the player's hand setting.
    const vec3_t offset = {0, 16, static_cast<float>(ent->eye_height - 2)};
    W_ProjectSource(ent, ent->state.origin, offset, forward, right, shell->state.origin);
    Vec3_Copy(shell->state.origin, shell->state.old_origin);
    // The throw is mostly up and to the right: for non-negative random numbers, -3 to 12 forward,
    // 50 to 81 to the right and 150 to 181 upwards.
    Vec3_Scale(forward, static_cast<float>(G_Rand() % 16 - 3), shell->velocity);
    Vec3_MA(shell->velocity, static_cast<float>(G_Rand() % 32 + 50), right, shell->velocity);
    shell->velocity[2] += static_cast<float>(G_Rand() % 32 + 150);
    Vec3_Set(shell->angular_velocity, 0, static_cast<float>(G_Rand() % 16 - 8), static_cast<float>(G_Rand() % 8 - 4));
    // Serves as a countdown of thinks here; W_ShellThink takes one off each time and releases the
    // shell at 0.
    shell->misstime = SHELL_LIFE;
    shell->state.render_flags2 |= RF2_SHELL;
    shell->think = W_ShellThink;
    shell->think_time = level.level_time + FRAMETIME;
    // Linking comes after the origin and the bounds are set, because the engine places the entity
    // in the world from them.
    gi.link_entity(shell);
}

// The reload rule the clip weapons share.
void ClipReload(edict_t* ent, const clip_rule_t& r)
{
    game_client_t* c = ent->client_record;
    const int frame = Frame(ent);
    // Nothing in the clip and nothing spare: click and look for another weapon. The code below
    // still runs, but both ways of starting a reload need spares, so none begins. A weapon already
    // being lowered is left alone.
    if (Spare(c) == 0 && Clip(c) == 0 && c->weaponstate != WEAPON_DROPPING) {
        W_NoAmmoClick(ent);
        W_NoAmmoWeaponChange(ent);
    }
    const bool window = frame >= r.first && frame <= r.last;
    const bool reloading = c->weaponstate == WEAPON_RELOADING || c->weaponstate == WEAPON_RELOAD_LOOP ||
                           c->weaponstate == WEAPON_RELOAD_SILENCED;
    bool start = false;
    // Without a request a reload starts by itself, and only for an empty clip in the ready state.
    // With a request a partly used clip will do: a tommygun holding 20 of 50 reloads when asked,
    // but otherwise waits until it reaches 0.
    if (!c->reload_request) {
        start = c->weaponstate == WEAPON_READY && Clip(c) == 0 && Spare(c) > 0 && window;
    } else if (!reloading && window) {
        start = Clip(c) < r.size && Spare(c) > 0;
        // The request is used up even when no reload starts, for instance on a full clip. Outside
        // the idle window, or during a reload, this branch is not reached and the request stays
        // pending.
        c->reload_request = 0;
    }
    if (start) {
        W_StartReload(ent, r.start, r.state, r.size);
        if (r.sound)
            GunSound(ent, CHAN_VOICE, r.sound);
    }
}

// Loads an empty clip at once (the pistols without the cancel rule).
void LoadAtOnce(game_client_t* c, int size)
{
    // The caller has already seen Spare above 0, so the index is valid, and the clip is empty, so
    // adding cannot overfill it. With size 10, 7 spares give a clip of 7 and leave 0; 25 spares
    // give 10 and leave 15.
    int& spare = c->pers.inventory[c->ammo_index];
    int take = spare < size ? spare : size;
    Clip(c) += take;
    spare -= take;
}

void ShowPart(game_client_t* c, int slot, bool all)
{
    // The value is a bit mask: 3 sets bits 0 and 1 and hides those two objects, 0 hides none. It
    // stays in the player state until written again, so a weapon that shares the slot has to set
    // it for itself.
    c->ps.gun_parts[slot].hidden_objects = static_cast<byte>(all ? 0 : HIDE_CLIP_OBJECTS);
}

// ---- Pipe and crowbar

void SwingThink(edict_t* ent, int weapon)
{
    game_client_t* c = ent->client_record;
    // The blood goes while the frame is below 5, but melee_hits is kept. With 15 hits counted, the
    // next hit makes 16 and brings the light blood back.
    if (Frame(ent) < 5)
        c->ps.rdflags &= ~(RDF_BLOOD_LIGHT | RDF_BLOOD_HEAVY);
    Generic(ent, weapon);
    // The state machine may have changed or removed the weapon, so both are looked at again after
    // it has run. Slot 2 is then shown whole, undoing whatever the pistols hid there.
    if (ent->client_record && ent->client_record->pers.weapon)
        ShowPart(c, 2, true);
}

void Swing(edict_t* ent, bool crowbar)
{
    game_client_t* c = ent->client_record;
    vec3_t start, forward;
    Aim(ent, 0, 0, static_cast<float>(ent->eye_height), false, start, forward);
    const bool dm = Deathmatch();
    int struck = crowbar ? W_PlayerMeleeAttack(ent, start, forward, dm ? 50 : 12, 2, KILL_CROWBAR)
                         : W_MeleeAttack(ent, start, forward, dm ? 10 : 8, 2, KILL_BLACKJACK);
    // Only swings that struck something count. The 11th hit turns on the light blood, and the 21st
    // replaces it with the heavy one, so the two flags are not left on together.
    if (struck) {
        c->melee_hits++;
        if (c->melee_hits > 20) {
            c->ps.rdflags |= RDF_BLOOD_HEAVY;
            c->ps.rdflags &= ~RDF_BLOOD_LIGHT;
        } else if (c->melee_hits > 10) {
            c->ps.rdflags |= RDF_BLOOD_LIGHT;
        }
    }
    W_MuzzleFlash(svc_muzzleflash, ent, crowbar ? 24 : 20, ent->state.origin);
    // The fire function moves the animation on itself, as the guns' fire functions below also do.
    Frame(ent)++;
}

void PipeFire(edict_t* ent) { Swing(ent, false); }
void CrowbarFire(edict_t* ent) { Swing(ent, true); }

// ---- Pistols

int PistolDamage(const game_client_t* c)
{
    // The damage modification doubles the base: 15 becomes 30 in deathmatch, and 10 becomes 20 in
    // single player.
    int damage = Deathmatch() ? 15 : 10;
    return (c->pers.weapon_mods & MOD_PISTOL_DAMAGE) ? damage * 2 : damage;
}

// One pistol shot; false when the clip held nothing.
bool PistolBullet(edict_t* ent, int cause)
{
    game_client_t* c = ent->client_record;
    // The flash, the noise and the shell are left to the callers, because they differ between the
    // plain and the silenced pistol. The result tells them whether to add these.
    if (!Loaded(c))
        return false;
    vec3_t start, forward;
    Aim(ent, 0, 0, static_cast<float>(ent->eye_height), false, start, forward);
    W_FireBullet(ent, start, forward, PistolDamage(c), 2, 300, 500, cause);
    ViewKick(ent, 2, -4);
    UseRound(c);
    return true;
}

void PistolShot(edict_t* ent)
{
    if (!PistolBullet(ent, KILL_PISTOL))
        return;
    GunFired(ent, (ent->client_record->pers.weapon_mods & MOD_PISTOL_DAMAGE) ? 23 : 19);
    EjectShell(ent, SHELL_BULLET);
}

// The silenced shot is not heard.
void SPistolShot(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    if (PistolBullet(ent, KILL_SILENCER)) {
        // GunFired is not called here, so no noise is emitted, and the fired mark is cleared as
        // well.
        c->fired_this_frame = 0;
        W_MuzzleFlash(svc_muzzleflash, ent, 22, ent->state.origin);
        EjectShell(ent, SHELL_BULLET);
    }
    // Checked right after the shot because SPistolFire may jump from frame 21 to 43 when the
    // silencer is used up, which passes over the clip check on frame 25.
    if (Clip(c) == 0 && Spare(c) == 0 && !InfiniteAmmo()) {
        W_NoAmmoClick(ent);
        W_NoAmmoWeaponChange(ent);
    }
}

// The clip check at the end of a pistol's shot: reload, or click and change when nothing is left.
void PistolClipCheck(edict_t* ent, int loaded_frame, int reload_frame, int state)
{
    game_client_t* c = ent->client_record;
    if (Clip(c) > 0 || InfiniteAmmo()) {
        Ready(ent, loaded_frame);
    } else if (Spare(c) > 0) {
        // When reloads can be cancelled, the rounds are left to W_StartReload and the reload
        // state. Otherwise they go into the clip here at once and the frame just steps on, from 10
        // to 11 for the pistol, so that the reload animation follows with the clip already full.
        if (W_ReloadCancel()) {
            W_StartReload(ent, reload_frame, state, 10);
        } else {
            LoadAtOnce(c, 10);
            Frame(ent)++;
        }
        if (!(c->pers.weapon_mods & MOD_PISTOL_RELOAD))
            GunSound(ent, CHAN_VOICE, "weapons/pistol/clip_out.wav");
    } else {
        Frame(ent) = reload_frame;
        W_NoAmmoClick(ent);
        W_NoAmmoWeaponChange(ent);
    }
}

void PistolFire(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    // At water level 2 or deeper the gun does not fire and goes back to idle.
    if (ent->water_level >= 2) {
        Ready(ent, 29);
        return;
    }
    if (Frame(ent) == 6) {
        // The frame moves on before the shot and whether or not a round was left, so an empty
        // pistol still reaches the clip check on frame 10. The rate modification skips frame 7 and
        // so shortens the wait by one frame.
        Frame(ent) = (c->pers.weapon_mods & MOD_PISTOL_RATE) ? 8 : 7;
        PistolShot(ent);
    } else {
        PistolClipCheck(ent, 29, 11, WEAPON_RELOADING);
    }
}

void SPistolFire(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    if (ent->water_level >= 2) {
        Ready(ent, 50);
        return;
    }
    switch (Frame(ent)) {
    case 21:
        Frame(ent) = (c->pers.weapon_mods & MOD_PISTOL_RATE) ? 23 : 22;
        SPistolShot(ent);
        // When the count runs out, the animation leaves the firing frames for 43. Frame 44 then
        // finds no shots left and steps to 45, and W_SPistolThink changes the weapon on frame 49.
        // With one shot left, this shot starts that chain.
        if (--c->pers.silencer_shots <= 0) {
            c->pers.silencer_shots = 0;
            Frame(ent) = 43;
        }
        break;
    case 25:
        PistolClipCheck(ent, 50, 26, WEAPON_RELOAD_SILENCED);
        break;
    default:   // 44: the silencer comes off when it is used up
        if (c->pers.silencer_shots > 0)
            Ready(ent, 50);
        else
            Frame(ent) = 45;
        break;
    }
}

// ---- Shotgun

void ShotgunShot(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    vec3_t start, forward;
    Aim(ent, 0, 0, static_cast<float>(ent->eye_height - 2), false, start, forward);
    W_FirePellets(ent, start, forward, Deathmatch() ? 16 : 8, 50, 500, 500, 6, KILL_SHOTGUN);
    // Only the backward push is set. ViewKick would also write the pitch, which W_ShotgunThink
    // sets frame by frame.
    vec3_t f, r, u;
    Vec3_AnglesToAxes(c->view_angles, f, r, u);
    Vec3_Scale(f, -2.0f, c->kick_origin);
    UseRound(c);
    GunFired(ent, 2);
    EjectShell(ent, SHELL_SHOTGUN);
}

void StartShellLoop(edict_t* ent)
{
    // The request flag stays set for the whole loop, as W_ShotgunThink handles the loop in its
    // branches for a set request. Frames 17 to 20 lead in, and 21 to 29 are then repeated for each
    // shell.
    ent->client_record->reload_request = 1;
    ent->client_record->weaponstate = WEAPON_RELOAD_LOOP;
    Frame(ent) = 17;
}

void ShotgunFire(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    // Frame 6 shoots, or starts loading shells if the clip is empty. The other listed frame, 16,
    // decides what follows the shot.
    if (Frame(ent) == 6) {
        if (Loaded(c)) {
            ShotgunShot(ent);
            Frame(ent)++;
        } else {
            StartShellLoop(ent);
        }
        return;
    }
    if (Loaded(c)) {   // frame 16
        Ready(ent, 33);
    } else if (Spare(c) > 0) {
        StartShellLoop(ent);
    } else {
        W_NoAmmoClick(ent);
        W_NoAmmoWeaponChange(ent);
        Ready(ent, 33);
    }
}

// ---- Tommygun, heavy machine gun, grenade launcher, bazooka

// An automatic gun fired dry asks for a reload, or changes weapon when no spares are left.
void AfterAutomaticShot(edict_t* ent, int idle_frame)
{
    game_client_t* c = ent->client_record;
    if (Clip(c) != 0 || InfiniteAmmo())
        return;
    if (Spare(c) > 0)
        c->reload_request = 1;
    else
        W_NoAmmoWeaponChange(ent);
    // The idle frame lies in the gun's reload window, so ClipReload can act on the request in the
    // next think.
    Ready(ent, idle_frame);
}

void TommygunFire(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    // Letting go of the button ends the fire at once, as does water of level 2 or deeper.
    if (ent->water_level >= 2 || !Held(c)) {
        Ready(ent, 30);
        return;
    }
    if (!Loaded(c) && Spare(c) == 0) {
        Ready(ent, 30);
        W_NoAmmoClick(ent);
        W_NoAmmoWeaponChange(ent);
        return;
    }
    // Frames 4 and 5 are both fire frames, so switching between them keeps the gun firing while
    // the button is held.
    Frame(ent) = Frame(ent) == 4 ? 5 : 4;
    // The kick is drawn anew for each shot and before Aim, which adds the kick angles to the view.
    // The yaw drawn here therefore moves this same bullet.
    for (float& v : c->kick_origin)
        v = G_CRandom() * 0.22f;
    c->kick_angles[1] = G_CRandom() * 0.6f;
    c->kick_angles[2] = G_CRandom() * 0.6f;
    // With an empty clip but spares left, the code gets here without a bullet, and
    // AfterAutomaticShot below asks for the reload.
    if (Loaded(c)) {
        vec3_t start, forward;
        Aim(ent, 0, 0, static_cast<float>(ent->eye_height - 1), true, start, forward);
        int damage = Deathmatch() ? 14 : 8;
        // Real mode halves the damage: 14 becomes 7 and 8 becomes 4. The variable's pointer is
        // tested before its value.
        if (dm_realmode && dm_realmode->value != 0)
            damage /= 2;
        W_FireBullet(ent, start, forward, damage, 2, 300, 500, KILL_TOMMYGUN);
        UseRound(c);
        GunFired(ent, 1);
        EjectShell(ent, SHELL_BULLET);
    }
    AfterAutomaticShot(ent, 30);
}

void HMGShot(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    // Kept before the step, because the muzzle flash depends on the frame that fired: 26 for frame
    // 5, and 27 for frames 7 and 9.
    const int frame = Frame(ent);
    Frame(ent)++;
    if (Loaded(c)) {
        vec3_t start, forward;
        Aim(ent, 0, 0, static_cast<float>(ent->eye_height - 1), false, start, forward);
        W_FireBullet(ent, start, forward, Deathmatch() ? 50 : 25, 50, 0, 0, KILL_HMG);
        ViewKick(ent, 3, -3);
        UseRound(c);
        GunFired(ent, frame == 5 ? 26 : 27);
        EjectShell(ent, SHELL_BULLET);
        // The cooling is counted down only for rounds really fired, and only while the
        // modification is fitted.
        if ((c->pers.weapon_mods & MOD_HMG_COOLING) && --c->pers.hmg_cooling_shots <= 0) {
            // The cooling is spent: the plain gun comes back into hand.
            c->pers.hmg_cooling_shots = 0;
            c->pers.weapon_mods &= ~MOD_HMG_COOLING;
            if (Clip(c) == 0 && Spare(c) == 0) {
                W_NoAmmoWeaponChange(ent);
            } else {
                // Choosing the current weapon again makes W_ApplyNewWeapon set it up without the
                // modification. The return keeps AfterAutomaticShot from writing its own state and
                // frame over that.
                c->newweapon = c->pers.weapon;
                W_ApplyNewWeapon(ent);
                return;
            }
        }
    }
    AfterAutomaticShot(ent, 43);
}

void HMGFire(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    // One pass fires three rounds, on frames 5, 7 and 9, and the frames between just step on. If
    // the clip runs dry earlier, HMGShot goes to idle and the rest is dropped. With cooling the
    // pass ends on frame 12; without it the gun runs on to 19, a pause seven frames longer.
    switch (Frame(ent)) {
    case 5:
    case 7:
    case 9:
        HMGShot(ent);
        break;
    case 12:
        if (c->pers.weapon_mods & MOD_HMG_COOLING)
            Ready(ent, 44);
        else
            Frame(ent)++;
        break;
    case 19:
        Ready(ent, 43);
        break;
    default:
        Frame(ent)++;
        break;
    }
}

// A launcher's shot frame: fire when loaded, then change weapon when nothing is left.
template <typename Launch>
void LauncherShot(edict_t* ent, int idle_frame, Launch launch)
{
    game_client_t* c = ent->client_record;
    // Stepping first lets an empty launcher go on to its last fire frame, where
    // LauncherReloadFrame asks for the reload. It also comes before the Ready below, which would
    // otherwise be moved one frame too far.
    Frame(ent)++;
    if (!Loaded(c))
        return;
    launch();
    UseRound(c);
    // After the very last round there is nothing to reload, so the remaining fire frames are
    // skipped and the change of weapon can begin.
    if (Clip(c) == 0 && Spare(c) == 0 && !InfiniteAmmo()) {
        W_NoAmmoWeaponChange(ent);
        Ready(ent, idle_frame);
    }
}

// A launcher's last fire frame asks for a reload when the clip is empty.
void LauncherReloadFrame(edict_t* ent, int idle_frame)
{
    game_client_t* c = ent->client_record;
    // With infinite ammunition UseRound leaves the clip alone, so a loaded launcher does not ask
    // for a reload here.
    if (Clip(c) == 0 && Spare(c) > 0)
        c->reload_request = 1;
    Ready(ent, idle_frame);
}

void GrenadeLauncherFire(edict_t* ent)
{
    if (Frame(ent) != 5) {
        LauncherReloadFrame(ent, 33);
        return;
    }
    LauncherShot(ent, 33, [ent] {
        vec3_t start, forward;
        // The grenade starts 16 units ahead, 8 to the side and 8 below the eyes; the side follows
        // the player's hand setting.
        Aim(ent, 16, 8, static_cast<float>(ent->eye_height - 8), false, start, forward);
        W_FireGrenade(ent, start, forward, 240, 750.0f, 2.0f, 360.0f);
        ViewKick(ent, 2, -1);
        GunFired(ent, 8);
        EjectShell(ent, SHELL_GRENADE);
    });
}

void BazookaFire(edict_t* ent)
{
    if (Frame(ent) != 6) {
        LauncherReloadFrame(ent, 30);
        return;
    }
    LauncherShot(ent, 30, [ent] {
        vec3_t start, forward;
        Aim(ent, 8, 8, static_cast<float>(ent->eye_height - 8), false, start, forward);
        // The damage is 100 plus a random part cut down to a whole number: a draw of 0.5 gives
        // 110.
        int damage = 100 + static_cast<int>(G_Random() * 20.0f);
        W_FireRocket(ent, start, forward, damage, 900, 180.0f, 120);
        ViewKick(ent, 2, -4);
        GunFired(ent, 7);
    });
}

// ---- Flamethrower

void FlamethrowerFire(edict_t* ent)
{
    static const char* const flame_sounds[3] = {"weapons/flame_thrower/flame2.wav", "weapons/flame_thrower/flame3.wav",
                                                "weapons/flame_thrower/flame1.wav"};
    game_client_t* c = ent->client_record;
    if (ent->water_level >= 2) {
        Ready(ent, 14);
        return;
    }
    // Releasing the button plays the closing sound, starts the flame sounds from the first again
    // and takes the flaming flag off the player.
    if (!Held(c)) {
        Ready(ent, 14);
        GunSound(ent, CHAN_VOICE, "weapons/flame_thrower/flameend.wav");
        c->flame_sound = 0;
        ent->state.render_flags2 &= ~RF2_FLAMING;
        return;
    }
    // The frame is stepped first and wraps before it reaches 14: 12 becomes 13, and 13 becomes 6,
    // which keeps the flame burning while the button is held.
    if (++Frame(ent) == 14)
        Frame(ent) = 6;
    // The flamethrower has no clip. It burns its fuel straight from the inventory, which is why
    // its think has no reload rule.
    int& gas = c->pers.inventory[c->ammo_index];
    if (c->ammo_index <= 0 || gas <= 0) {
        Frame(ent) = 6;
        W_NoAmmoClick(ent);
        W_NoAmmoWeaponChange(ent);
        return;
    }
    vec3_t start, forward;
    Aim(ent, 0, 0, 0, true, start, forward);
    int damage = Deathmatch() ? 1 + (G_Rand() & 1) : 2;
    W_FireFlames(ent, start, forward, damage, 0, KILL_FLAMETHROWER);
    ent->state.render_flags2 |= RF2_FLAMING;
    GunSound(ent, CHAN_AUTO, flame_sounds[c->flame_sound % 3]);
    // Counts 0, 1, 2 and back to 0, so the three sounds take turns in the order of the table.
    c->flame_sound = (c->flame_sound + 1) % 3;
    // Each burning frame uses 2 units. A last single unit gives 0 and not -1.
    if (!InfiniteAmmo())
        gas = gas > 2 ? gas - 2 : 0;
    G_EmitNoise(ent, 1);
    c->fired_this_frame = 1;
}

}  // namespace

const weapon_def_t* W_WeaponDef(const itemdef_t* weapon)
{
    // The name has to match exactly, upper and lower case included. A null weapon, a missing name
    // or an item without a row gives nullptr, so callers must check the result. The pointer is
    // into the constant table and stays valid.
    if (weapon && weapon->display_name)
        for (const weapon_def_t& d : defs)
            if (std::strcmp(d.name, weapon->display_name) == 0)
                return &d;
    return nullptr;
}

void W_ProjectSource(edict_t* player, const vec3_t origin, const vec3_t offset, const vec3_t forward,
                     const vec3_t right, vec3_t out)
{
    // Works on a copy because the caller's offset is constant. Hand 1 mirrors the sideways part
    // and hand 2 removes it: 16 becomes -16 or 0. An entity without a client record keeps the
    // offset as given.
    vec3_t o;
    Vec3_Copy(offset, o);
    if (game_client_t* c = player->client_record) {
        if (c->pers.hand == 1)
            o[1] = -o[1];
        else if (c->pers.hand == 2)
            o[1] = 0;
    }
    G_OffsetPoint(origin, o, forward, right, out);
}

void W_ShellThink(edict_t* shell)
{
    // From 40 the countdown reaches 20 on the 20th think, where the fade begins, and 0 on the
    // 40th, where the shell is released. Nothing may touch the shell after that, hence the return.
    if (--shell->misstime <= 0) {
        ED_Release(shell);
        return;
    }
    if (shell->misstime == SHELL_FADE_START) {
        shell->state.render_flags2 |= RF2_SHELL_FADING;
        shell->state.effects = 1;
    } else if (shell->misstime < SHELL_FADE_START) {
        // While fading, effects holds the growing fade value. It starts at 1 and gains 12 in each
        // of the 19 thinks left before the release, ending at 229; the limit of 255 keeps it in
        // range if the times are changed.
        shell->state.effects = shell->state.effects + 12 > 255 ? 255 : shell->state.effects + 12;
    }
    shell->state.angles[1] += shell->angular_velocity[1];
    // A think is set for one run, so the shell has to ask for the next one itself.
    shell->think_time = level.level_time + FRAMETIME;
}

// ---------------------------------------------------------------------------------------
// The weapon thinks

void W_PipeThink(edict_t* ent) { SwingThink(ent, PIPE); }
void W_CrowbarThink(edict_t* ent) { SwingThink(ent, CROWBAR); }

void W_PistolThink(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    if (c->reload_request && c->weaponstate != WEAPON_READY)
        c->reload_request = 0;   // a request while busy is not kept
    ClipReload(ent, pistol_rule);
    if (c->pers.weapon_mods & MOD_PISTOL_DAMAGE)
        c->ps.gunindex = gi.model_index("models/weapons/v_colt/magnum.mdx");
    Generic(ent, PISTOL);
    // After a change the frame belongs to another weapon, and the part and sound rules below would
    // misread it.
    if (c->pers.weapon != G_ItemByName("Pistol"))
        return;   // the weapon changed in this frame
    int& frame = Frame(ent);
    // The reload modification jumps from frame 21 to 26. The sounds on frames 11 and 18 come
    // before the jump, so the short reload still plays both.
    if ((c->pers.weapon_mods & MOD_PISTOL_RELOAD) && frame == 21)
        frame = 26;
    ShowPart(c, 2, frame >= 10 && frame <= 28);
    ShowPart(c, 3, frame >= 10 && frame <= 24);
    if (frame == 1)
        GunSound(ent, CHAN_VOICE, "weapons/pistol/holster.wav");
    else if (frame == 11)
        GunSound(ent, CHAN_VOICE, "weapons/pistol/clip_out.wav");
    else if (frame == 18)
        GunSound(ent, CHAN_VOICE, "weapons/pistol/clip_in.wav");
}

void W_SPistolThink(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    // A reference, so a frame changed by ClipReload, or by the silencer's end below, is what the
    // later tests and the state machine see.
    int& frame = Frame(ent);
    if (c->weaponstate == WEAPON_RELOAD_SILENCED && frame < 40) {
        ShowPart(c, 2, true);
        ShowPart(c, 3, frame < 39);
    } else {
        ShowPart(c, 2, frame < 22);
        ShowPart(c, 3, false);
    }
    // The shared rule runs only in the ready state, so a request made while the gun is busy waits
    // here, whereas W_PistolThink drops it.
    if (c->weaponstate == WEAPON_READY)
        ClipReload(ent, spistol_rule);
    // Frame 49 is reached at the end of the steps that SPistolFire starts at 45. Leaving out
    // WEAPON_DROPPING keeps the change from being started a second time.
    if (frame == 49 && c->weaponstate != WEAPON_DROPPING) {
        // The silencer is used up: the plain pistol, or whatever has ammunition.
        itemdef_t* pistol = G_ItemByName("pistol");
        itemdef_t* bullets = G_ItemByName("bullets");
        // Owning the plain pistol is not enough; there must also be bullets in the inventory for
        // it.
        if (pistol && bullets && c->pers.inventory[G_ItemIndex(pistol)] && c->pers.inventory[G_ItemIndex(bullets)])
            c->newweapon = pistol;
        else
            W_NoAmmoWeaponChange(ent);
        frame = 71;
        c->weaponstate = WEAPON_DROPPING;
        // The silenced pistol leaves the inventory. This comes after the next weapon is chosen,
        // and the frame and state above lower the gun so that the change can follow.
        c->pers.inventory[G_ItemIndex(c->pers.weapon)] = 0;
    }
    if (c->pers.weapon_mods & MOD_PISTOL_DAMAGE)
        c->ps.gunindex = gi.model_index("models/weapons/silencer_mdx/magnum.mdx");
    if (frame == 1)
        GunSound(ent, CHAN_VOICE, "weapons/pistol/silencerattatch.wav");
    Generic(ent, SPISTOL);
}

void W_ShotgunThink(edict_t* ent)
{
    static const float pitch_kick[4] = {-12, -9, -6, -4};
    game_client_t* c = ent->client_record;
    int& frame = Frame(ent);
    // The pitch kick eases off over four frames: -12 on frame 6, then -9, -6 and -4 on frame 9.
    if (frame >= 6 && frame <= 9)
        c->kick_angles[0] = pitch_kick[frame - 6];
    if (frame == 7)
        c->ps.rdflags |= RDF_GUN_FLASH;
    else
        c->ps.rdflags &= ~RDF_GUN_FLASH;

    if (!c->reload_request) {
        const bool raising_cut = c->weaponstate == WEAPON_ACTIVATING && W_ReloadCancel();
        // An empty shotgun starts loading by itself unless the attack button is held; in that case
        // ShotgunFire deals with the empty clip on its fire frames.
        if (Clip(c) == 0 && c->weaponstate != WEAPON_DROPPING && !raising_cut && !Held(c) &&
            c->weaponstate != WEAPON_RELOADING) {
            if (Spare(c) > 0) {
                StartShellLoop(ent);
            } else if (c->weaponstate == WEAPON_READY) {
                W_NoAmmoClick(ent);
                W_NoAmmoWeaponChange(ent);
                Ready(ent, 33);
            }
        }
    } else if (Held(c) && Clip(c) > 0 && c->weaponstate != WEAPON_FIRING) {
        // Needs at least one shell in the clip, so that the shot the player asks for can be fired.
        // Shells loaded so far are kept.
        c->reload_request = 0;   // the attack button cuts the shell loop short
        Ready(ent, 33);
    } else if (c->newweapon) {
        // A weapon change also ends the loop. If reloads can be cancelled the new weapon comes at
        // once, and the return skips the shotgun's state machine; otherwise the shotgun is lowered
        // first.
        c->reload_request = 0;
        if (W_ReloadCancel()) {
            W_ApplyNewWeapon(ent);
            return;
        }
        c->weaponstate = WEAPON_DROPPING;
        frame = 33;
    } else if (c->weaponstate == WEAPON_RELOAD_LOOP && frame == 29) {
        int& spare = c->pers.inventory[c->ammo_index];
        // One shell moves on each pass through frame 29. With 3 spares and room for them, the loop
        // passes here three times, and the third finds no spares left and ends it.
        if (spare > 0 && Clip(c) < W_ClipSize(CLIP_SHOTGUN)) {
            spare--;
            Clip(c)++;
        }
        if (Clip(c) >= W_ClipSize(CLIP_SHOTGUN) || spare == 0) {
            c->reload_request = 0;
            c->weaponstate = WEAPON_RELOADING;   // ends at the last fire frame
        } else {
            frame = 20;   // the state machine steps on to 21, the next shell
        }
    } else if (c->weaponstate == WEAPON_READY && frame >= 33 && frame <= 40 && Clip(c) < W_ClipSize(CLIP_SHOTGUN) &&
               Spare(c) > 0) {
        // A reload asked for by the player on a partly filled clip. The request flag is already
        // set, so only the state and the frame are needed to enter the loop.
        c->weaponstate = WEAPON_RELOAD_LOOP;
        frame = 17;
    }
    if (c->weaponstate == WEAPON_RELOAD_LOOP && frame == 21)
        GunSound(ent, CHAN_VOICE, "weapons/shotgun/shotgload.wav");
    Generic(ent, SHOTGUN);
}

void W_TommygunThink(edict_t* ent)
{
    ClipReload(ent, tommygun_rule);
    Generic(ent, TOMMYGUN);
}

void W_HMGThink(edict_t* ent)
{
    ClipReload(ent, hmg_rule);
    Generic(ent, HMG);
}

void W_GrenadeLauncherThink(edict_t* ent)
{
    game_client_t* c = ent->client_record;
    ClipReload(ent, grenade_rule);
    // Read after ClipReload, so a reload started in this think already counts for the flash flag
    // and the part shown.
    const int frame = Frame(ent);
    if (frame >= 9 && frame <= 16)
        c->ps.rdflags |= RDF_GUN_FLASH;
    else
        c->ps.rdflags &= ~RDF_GUN_FLASH;
    // Frames 17 to 32 run from the reload's first frame to the last one before idle; outside them
    // two objects of this part are hidden.
    ShowPart(c, 3, frame >= 17 && frame <= 32);
    Generic(ent, GRENADE_LAUNCHER);
}

void W_BazookaThink(edict_t* ent)
{
    ClipReload(ent, bazooka_rule);
    Generic(ent, BAZOOKA);
}

void W_FlamethrowerThink(edict_t* ent) { Generic(ent, FLAMETHROWER); }

// Shells keep a pointer to this function in their think field, so the save code has to know it.
G_SAVED_FUNCTION(W_ShellThink);

// Cut-scenes: the camera that holds the first player's view (start, step, cut and end), the
// camera, trigger and point entities of a chain, the think that walks from camera to camera
// every 0.1 s, and the precache list of their name keys.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/scenery/sc_local.h"

namespace {

constexpr int CAMERA_FOV = 90;             // a camera without deadticks, and the view after the end
constexpr int CUT_COUNTDOWN = 5;           // player commands the cut mark stays after the end
constexpr float CAMERA_HEIGHT = 40.0f;     // cameraorigin stands this much above the camera's origin
constexpr float CAMERA_NUDGE = 8.0f;       // a camera without cameraorigin, off its map spot
constexpr int FIRST_CAMERA_TICKS = 25;     // a first camera without wait runs 2.5 s
constexpr int LATER_CAMERA_TICKS = 50;     // later ones 5 s
constexpr float TRIGGER_FADE = 60.0f;      // a trigger with a duration keeps the screen dark this long
constexpr int MIN_PRECACHE_PATH = 5;
constexpr int MAX_PRECACHE_PATH = 63;

// Entity 0 is the world in this engine and the clients follow it, so index 1 is the first client.
edict_t* FirstPlayer() { return &g_edicts[1]; }

// Replaces pitch and yaw with the direction to target2_ent and levels the roll, so it overrides
// what cameraangle or the rotate key gave. Without target2_ent the angles stay as they are. It has
// to follow a change of the camera's origin, since the direction is taken from there.
void AimAtTarget(edict_t* camera)
{
    if (!camera->target2_ent)
        return;
    vec3_t dir;
    Vec3_Subtract(camera->target2_ent->state.origin, camera->state.origin, dir);
    Vec3_UnitCopy(dir, dir);
    Vec3_DirectionToAngles(dir, camera->state.angles);
    camera->state.angles[2] = 0;
}

// Player_SetCameraView reads the view from these two level fields and not from the camera, so a
// camera that has moved or turned must pass through here first.
void TakeCameraView(const edict_t* camera)
{
    Vec3_Copy(camera->state.angles, level.cutscene_view_angles);
    Vec3_Copy(camera->state.origin, level.cutscene_view_origin);
}

// The start and the cut share everything but the player's saved place and the fade deadline.
void BeginCameraView(edict_t* camera, bool first)
{
    level.cutscene_camera_cut = 1;
    level.cutscene_active = level.level_time + FRAMETIME;
    // For a camera reached by a cut, alphalevel holds the time its fade to dark is measured
    // against in G_CutsceneCameraStep: a cut at 20 s with reactdelay 5 gives 25.
    if (!first)
        camera->alphalevel = level.level_time + camera->reactdelay;
    // The pose is kept before cameraangle and the aim change it. Cutscene_Think puts it back when
    // the camera's time is up, so a chain that returns to this camera does not add cameraangle a
    // second time.
    Vec3_Copy(camera->state.angles, camera->camera_saved_angles);
    Vec3_Copy(camera->state.origin, camera->camera_saved_origin);
    for (int i = 0; i < 3; i++)
        if (camera->cameraangle[i] != 0)
            camera->state.angles[i] += camera->cameraangle[i];
    AimAtTarget(camera);
    TakeCameraView(camera);
    edict_t* player = FirstPlayer();
    // Player_SetCameraView below moves the player to the camera, so his own place must be saved
    // before that call. A later camera must not save it again, because by then he stands at the
    // previous camera.
    if (first) {
        Vec3_Copy(player->state.origin, level.cutscene_saved_origin);
        Vec3_Copy(player->state.angles, level.cutscene_saved_angles);
    }
    Player_SetCameraView(player, camera->deadticks);
}

// The view weapon after a cut-scene: its model, then the hand and clip parts by slot.
struct end_part_t {
    // Index into gun_parts; slot 0 is taken by the view model itself.
    int slot;
    const char* model;
};
struct end_weapon_t {
    const char* name;
    // Entries left out are zero, and RebuildViewWeapon stops at the first null model.
    end_part_t parts[3];
};
const end_weapon_t end_weapons[] = {
    {"Shotgun", {{2, "models/weapons/shotgun/hand.mdx"}, {1, "models/weapons/shotgun/shell.mdx"}}},
    {"Pipe", {{2, "models/weapons/blakjak/hand.mdx"}}},
    {"Crowbar", {{2, "models/weapons/crowbar/hand.mdx"}}},
    {"FlameThrower", {{2, "models/weapons/v_flamegun/hand.mdx"}}},
    {"Bazooka",
     {{2, "models/weapons/v_rocket_launcher/hand.mdx"},
      {1, "models/weapons/v_rocket_launcher/shell_a.mdx"},
      {4, "models/weapons/v_rocket_launcher/clip.mdx"}}},
    {"SPistol",
     {{2, "models/weapons/silencer_mdx/handl.mdx"},
      {1, "models/weapons/silencer_mdx/handr.mdx"},
      {3, "models/weapons/silencer_mdx/clip.mdx"}}},
    {"Pistol",
     {{2, "models/weapons/v_colt/handl.mdx"}, {1, "models/weapons/v_colt/handr.mdx"}, {3, "models/weapons/v_colt/clip.mdx"}}},
    {"Heavy machinegun", {{1, "models/weapons/v_hmg/lhand.mdx"}, {2, "models/weapons/v_hmg/clip.mdx"}}},
    {"Grenade Launcher",
     {{1, "models/weapons/v_grenade_launcher/lhand.mdx"}, {2, "models/weapons/v_grenade_launcher/clip.mdx"}}},
};

// A weapon mod that swaps the view model. A row applies when the name matches and the mod bit is
// set in weapon_mods.
struct end_view_model_t {
    const char* name;
    int mod;
    const char* model;
};
const end_view_model_t end_view_models[] = {
    {"SPistol", MOD_PISTOL_DAMAGE, "models/weapons/silencer_mdx/magnum.mdx"},
    {"Pistol", MOD_PISTOL_DAMAGE, "models/weapons/v_colt/magnum.mdx"},
    {"Heavy machinegun", MOD_HMG_COOLING, "models/weapons/v_hmgcool/hmgcool.mdx"},
};

// The match is exact and case-sensitive; a weapon without a display name matches no row.
bool WeaponNamed(const itemdef_t* weapon, const char* name)
{
    return weapon->display_name && std::strcmp(weapon->display_name, name) == 0;
}

// Needed because Player_SetCameraView zeroes gunindex during the cut-scene. It starts from the
// item's own model, lets a matching mod replace it, then adds the hand and clip parts. The caller
// has checked that pers.weapon is set.
void RebuildViewWeapon(game_client_t* client)
{
    const itemdef_t* weapon = client->pers.weapon;
    const char* view = weapon->model_in_view;
    for (const end_view_model_t& v : end_view_models)
        if (WeaponNamed(weapon, v.name) && (client->pers.weapon_mods & v.mod))
            view = v.model;
    playerinfo_t& ps = client->ps;
    ps.gunindex = view ? gi.model_index(view) : 0;
    // A slot that the current weapon does not list would otherwise keep its old model.
    for (mdxpart_t& part : ps.gun_parts)
        part = {};
    ps.gun_parts[0].model_index = ps.gunindex;
    // One for the view model; each listed part adds one, so the Shotgun ends at 3.
    ps.gun_part_count = 1;
    for (const end_weapon_t& w : end_weapons) {
        if (!WeaponNamed(weapon, w.name))
            continue;
        for (const end_part_t& p : w.parts) {
            if (!p.model)
                break;
            ps.gun_parts[p.slot].model_index = gi.model_index(p.model);
            ps.gun_part_count++;
        }
        break;
    }
}

}  // namespace

// Puts the player himself at the camera, origin and all, which is why his place is saved at the
// start. The level's view fields must be up to date before the call. An entity without a client is
// left untouched.
void Player_SetCameraView(edict_t* player, int fov)
{
    game_client_t* client = player->client_record;
    if (!client)
        return;
    client->ps.fov = static_cast<float>(fov);
    Vec3_Copy(level.cutscene_view_origin, player->state.origin);
    Player_SetFullOrigin(client, player->state.origin);
    Vec3_Copy(level.cutscene_view_angles, client->ps.viewangles);
    client->ps.move.move_type = MOVE_FREEZE;
    client->ps.gunindex = 0;
    // Index 3 is the alpha of the full-screen tint. The tint and the underwater effect belong to
    // the player's own surroundings and would spoil the camera's picture.
    client->ps.blend[3] = 0;
    client->ps.rdflags &= ~RDF_UNDERWATER;
}

void G_CutsceneCameraStart(edict_t* camera) { BeginCameraView(camera, true); }

void G_CutsceneCameraJump(edict_t* camera) { BeginCameraView(camera, false); }

void G_CutsceneCameraStep(edict_t* camera)
{
    float run = level.level_time - camera->timestamp;
    // speed is a factor from 0 to 1 on all movement below. After delay it climbs by accel each
    // second, and once reactdelay more has passed it falls by decel. With accel 2 a step adds 0.2,
    // so full speed takes five steps. Without accel it stays at the 0 set by CameraStarts, and the
    // camera moves neither by cameravel nor by rotate.
    if (camera->accel != 0 && run > camera->delay) {
        if (run > camera->delay + camera->reactdelay) {
            if (camera->speed > 0)
                camera->speed = std::max(0.0f, camera->speed - camera->decel * FRAMETIME);
        } else if (camera->speed < 1) {
            camera->speed = std::min(1.0f, camera->speed + camera->accel * FRAMETIME);
        }
    }
    level.cutscene_camera_cut = 0;
    level.cutscene_active = level.level_time + FRAMETIME;

    const float* rotate = camera->_color;   // the rotate key shares the colour's field
    for (int i = 0; i < 3; i++)
        if (rotate[i] != 0)
            camera->state.angles[i] += rotate[i] * FRAMETIME * camera->speed;
    Vec3_MA(camera->state.origin, camera->speed * FRAMETIME, camera->cameravel, camera->state.origin);
    // cameravelrel runs along the camera's own axes, taken after this step's rotation, while
    // cameravel above runs along the world's.
    vec3_t axes[3];
    Vec3_AnglesToAxes(camera->state.angles, axes[0], axes[1], axes[2]);
    for (int i = 0; i < 3; i++)
        if (camera->cameravelrel[i] != 0)
            Vec3_MA(camera->state.origin, camera->cameravelrel[i] * FRAMETIME * camera->speed, axes[i],
                    camera->state.origin);
    AimAtTarget(camera);
    TakeCameraView(camera);
    // The fade begins on the first step from which a full duration would run past alphalevel. With
    // alphalevel 25 and duration 1 that is the first step after 24 s. Clearing duration keeps
    // later steps from starting it again.
    if (camera->duration != 0 && level.level_time + camera->duration > camera->alphalevel) {
        level.screen_fade_length = camera->duration;
        level.screen_fade_end = level.level_time + camera->duration;
        level.screen_fade_out = 1;
        camera->duration = 0;
    }
    Player_SetCameraView(FirstPlayer(), camera->deadticks);
}

// Undoes Player_SetCameraView: field of view, place, angles and weapon. It relies on the place
// saved by G_CutsceneCameraStart, so it must not run without a start before it.
void G_CutsceneEnd()
{
    edict_t* player = FirstPlayer();
    game_client_t* client = player->client_record;
    if (client)
        client->ps.fov = CAMERA_FOV;
    Vec3_Copy(level.cutscene_saved_origin, player->state.origin);
    Vec3_Copy(level.cutscene_saved_angles, player->state.angles);
    level.cutscene_camera_cut = 1;
    level.cutscene_cut_countdown = CUT_COUNTDOWN;
    level.cutscene_active = 0;
    if (!client)
        return;
    Player_SetFullOrigin(client, player->state.origin);
    Vec3_Copy(level.cutscene_saved_angles, client->ps.viewangles);
    if (client->pers.weapon)
        RebuildViewWeapon(client);
}

// ---------------------------------------------------------------------------------------
// The chain of cameras

void G_PrecacheList(const char* list)
{
    if (!list || !*list)
        return;
    for (const char* p = list;;) {
        const char* end = std::strchr(p, ' ');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // A double, leading or trailing space gives an empty piece and ends here as well. The copy
        // below fits its buffer only because game_error does not come back, and the minimum length
        // keeps ext inside the path.
        if (len < MIN_PRECACHE_PATH || len > MAX_PRECACHE_PATH)
            gi.game_error("Bad precache string");
        char path[MAX_PRECACHE_PATH + 1];
        std::memcpy(path, p, len);
        path[len] = 0;
        const char* ext = path + len - 3;
        if (std::strcmp(ext, "md2") == 0 || std::strcmp(ext, "mdx") == 0)
            gi.model_index(path);
        else if (std::strcmp(ext, "wav") == 0)
            gi.sound_index(path);
        else if (std::strcmp(ext, "pcx") == 0)
            gi.image_index(path);
        if (!end)
            break;
        p = end + 1;
    }
}

namespace {

edict_t* FindNamed(const char* targetname)
{
    return targetname ? G_FindByField(nullptr, offsetof(edict_t, targetname), targetname) : nullptr;
}

// A camera that starts: its time and speed, its sound, its script event. A speaker named by
// sight_target who is not there leaves the line to the camera.
void CameraStarts(edict_t* camera)
{
    // G_CutsceneCameraStep measures delay and reactdelay from this time.
    camera->timestamp = level.level_time;
    camera->speed = 0;
    if (camera->name && *camera->name) {
        // The whole name is used as one sound path here, although the spawn function reads it as a
        // list.
        int sound = gi.sound_index(camera->name);
        edict_t* speaker = camera->sight_target ? EP_GetCharacter(camera->sight_target) : nullptr;
        if (speaker)
            gi.entity_sound(speaker, 2, sound, 1, 1, 0);
        else
            gi.start_sound(camera->state.origin, camera, 0, sound, 1, 0, 0);
    }
    if (camera->scriptname)
        EP_Script(FirstPlayer(), camera->scriptname);
}

// Whole tenths of the camera's wait; a wait no cut-scene could last is taken as none.
int CameraTicks(const edict_t* camera, int fallback)
{
    // A wait of 3.25 gives 32.5 and so 32 ticks; one of 0.05 gives 0 and takes the fallback. The
    // limit also keeps the cast within int, and a NaN fails the comparison and counts as none.
    float tenths = camera->wait * 10;
    int ticks = std::fabs(tenths) < 1e6f ? static_cast<int>(tenths) : 0;
    return ticks ? ticks : fallback;
}

void StartFadeIn(float length)
{
    level.screen_fade_length = length;
    level.screen_fade_end = level.level_time + length;
    level.screen_fade_out = 0;
}

void cutscene_on_touch(edict_t* self, edict_t*, plane_t*, cm_surface_t*)
{
    Cutscene_Start(self);
}

void cutscene_on_use(edict_t* self, edict_t*, edict_t*)
{
    Cutscene_Start(self);
}

// What the trigger and the point entity share.
void StarterSpawn(edict_t* ent)
{
    if (ent->duration != 0)
        StartFadeIn(TRIGGER_FADE);
    // Cutscene_Start takes this down to 0, so a starter plays its chain once.
    ent->count = 1;
    G_PrecacheList(ent->name);
}

}  // namespace

void Cutscene_Start(edict_t* starter)
{
    if (starter->count <= 0)
        return;
    if (starter->duration != 0)
        StartFadeIn(starter->duration);
    // Counted before the camera is looked up: a starter whose target is missing is used up all the
    // same.
    starter->count--;
    edict_t* camera = FindNamed(starter->target);
    if (!camera)
        return;
    starter->target_ent = camera;
    // Must be set before G_CutsceneCameraStart, which aims at it.
    camera->target2_ent = FindNamed(camera->target2);
    CameraStarts(camera);
    // From here on the starter's wait is a countdown in ticks, and the starter, not the camera,
    // does the thinking for the whole chain.
    starter->wait = static_cast<float>(CameraTicks(camera, FIRST_CAMERA_TICKS));
    G_CutsceneCameraStart(camera);
    starter->think = Cutscene_Think;
    starter->think_time = level.level_time + FRAMETIME;
}

void Cutscene_Think(edict_t* self)
{
    edict_t* camera = self->target_ent;
    float taken = self->wait;
    self->wait -= 1;
    // The value before the decrement decides, so a wait of 25 gives 25 steps and the 26th think
    // moves on. The countdown must hit 0 exactly, which whole numbers of this size do in a float.
    // A camera that was freed ends the chain.
    if (camera && camera->in_use && taken != 0) {
        G_CutsceneCameraStep(camera);
        self->think_time = level.level_time + FRAMETIME;
        return;
    }
    edict_t* next = nullptr;
    if (camera && camera->in_use) {
        // Logged before the saved pose is put back. The added height makes the printed position
        // usable as a cameraorigin key, from which the spawn function subtracts it again.
        if (self->debugprint) {
            vec3_t shown = {camera->state.origin[0], camera->state.origin[1], camera->state.origin[2] + CAMERA_HEIGHT};
            const char* name = camera->targetname ? camera->targetname : "";
            gi.game_log("Camera \"%s\" end position %s\n", name, G_VecToText(shown));
            gi.game_log("Camera \"%s\" end angles %s\n", name, G_VecToText(camera->state.angles));
        }
        Vec3_Copy(camera->camera_saved_origin, camera->state.origin);
        Vec3_Copy(camera->camera_saved_angles, camera->state.angles);
        next = FindNamed(camera->target);
    }
    // A chain whose target leads back to an earlier camera keeps running, as nothing here counts
    // the cameras.
    if (next) {
        self->target_ent = next;
        next->target2_ent = FindNamed(next->target2);
        self->wait = static_cast<float>(CameraTicks(next, LATER_CAMERA_TICKS));
        G_CutsceneCameraJump(next);
        self->think_time = level.level_time + FRAMETIME;
        CameraStarts(next);
        return;
    }
    // The starter's script event runs while the player still stands at the last camera;
    // G_CutsceneEnd then puts him back.
    if (self->scriptname)
        EP_Script(FirstPlayer(), self->scriptname);
    self->think = nullptr;
    G_CutsceneEnd();
}

void misc_cutscene_camera(edict_t* ent)
{
    Vec3_Set(ent->mins, -16, -16, -16);
    Vec3_Set(ent->maxs, 16, 16, 16);
    Vec3_Clear(ent->state.angles);
    const float* o = ent->cameraorigin;
    // A cameraorigin of 0 0 0 counts as not given. One with height 100 puts the entity at 60.
    if (o[0] != 0 || o[1] != 0 || o[2] != 0) {
        Vec3_Set(ent->state.origin, o[0], o[1], o[2] - CAMERA_HEIGHT);
    } else {
        for (float& c : ent->state.origin)
            c += CAMERA_NUDGE;
    }
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->solid = ENTSOLID_NONE;
    gi.link_entity(ent);
    // deadticks serves as the camera's field of view.
    if (ent->deadticks == 0)
        ent->deadticks = CAMERA_FOV;
    G_PrecacheList(ent->name);
}

void misc_cutscene_trigger(edict_t* ent)
{
    ent->solid = ENTSOLID_TRIGGER;
    if (ent->model)
        gi.set_model(ent, ent->model);
    ent->server_flags |= SVFLAG_NOT_SENT;
    // With a targetname the trigger answers to use alone, and walking into it does nothing.
    if (ent->targetname)
        ent->use = cutscene_on_use;
    else
        ent->touch = cutscene_on_touch;
    gi.link_entity(ent);
    StarterSpawn(ent);
}

void misc_use_cutscene(edict_t* ent)
{
    ent->use = cutscene_on_use;
    StarterSpawn(ent);
}

void misc_cut_scene(edict_t* ent) { (void)ent; }

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Cutscene_Think);
G_SAVED_FUNCTION(cutscene_on_touch);
G_SAVED_FUNCTION(cutscene_on_use);

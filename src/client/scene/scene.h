// The client's scene: the view and its pools, entities, effects and cinematics, and the
// level-preparation mark the frame and the parser read. The screen's part is hud/scr_screen.h.
#pragma once

#include <cstdlib>
#include <vector>

#include "client/client.h"
#include "client/cl_models.h"
#include "client/hud/scr_screen.h"
#include "client/scene/cl_ragdoll.h"
#include "common/common.h"
#include "common/ragdoll.h"
#include "shared/ref_api.h"
#include "shared/sidecar.h"
#include "shared/state.h"

// View.
// The scene's pools, refilled every rebuilt frame: the render records (sized by V_EnsurePools
// from dv_extlimits_world), the particles, the dynamic lights, the light styles, and the
// flashlight spots of the current server frame.
constexpr int SCENE_MAX_LIGHTS = 32;
constexpr int SCENE_FLASHLIGHT_SPOTS = 16;
struct scene_pools_t {
    std::vector<render_entity_t> entities;
    int num_entities = 0;
    std::vector<particle_t> particles;
    int num_particles = 0;
    std::vector<particle_t> weather;
    int num_weather = 0;
    dlight_t lights[SCENE_MAX_LIGHTS] = {};
    int num_lights = 0;
    lightstyle_t styles[CS_LIGHTSTYLES_COUNT] = {};
    float flashlight_spots[SCENE_FLASHLIGHT_SPOTS][3] = {};
    int num_flashlight_spots = 0;
    light_spot_t light_spots[MAX_LIGHT_SPOTS] = {};
    int num_light_spots = 0;
    render_entity_t scratch = {};   // the record being built, reused for every entity
};
extern scene_pools_t cl_scene;
// Pool capacities: classic and with dv_extlimits_world.
constexpr int SCENE_ENTITIES[2] = {2048, 16384};
constexpr int SCENE_PARTICLES[2] = {4096, 32768};
constexpr int SCENE_WEATHER[2] = {6000, 32768};
void V_EnsurePools();
void V_AddLight(const float* origin, float radius, float r, float g, float b);

// The client's own dynamic lights (muzzle flashes, explosions); radius 0 is off. A light keyed
// to an entity is reused by that entity's next flash.
struct cl_dlight_t {
    int key;
    vec3_t colour;
    vec3_t origin;
    float radius;
    float die;        // client ms after which it goes out
    float decay;      // radius lost per second
    float minlight;
};
extern cl_dlight_t cl_dlights[SCENE_MAX_LIGHTS];

// How far the client is between the last two server frames: the lerp fraction (0..1, frames)
// and the position fraction (origins and angles; with the smooth clock it reaches -0.2..1.2).
struct cl_clock_t {
    int time;     // ms
    float frac;   // the fractional millisecond
    int clamp;    // 1 clamped ahead of the frame, -1 behind
};
struct scene_lerp_t {
    float lerp;
    float position;
};
scene_lerp_t CL_ComputeLerp(cl_clock_t* clock, int servertime, int interval, bool smooth);
extern float cl_lerpfrac;
extern float cl_position_lerp;
// Turns the frame's entities into render records, then adds the lights, the light styles and
// the view (CL_ComputeView). Does nothing unless the connection is active.
void CL_BuildSceneEntities();
struct cl_frame_t;
void CL_AddFrameEntities(const cl_frame_t& frame);
// The renderer's model for a model configstring index, registered (with its skin list) on first
// use; null when there is none.
void CL_ModelForIndex(rmodel_t** out, int index);
// Adds a model's skins from a skin-list text: each group of three characters, also with "p1"
// and "p2" appended.
void V_AddModelSkins(rmodel_t* model, const char* text);
// Forgets the renderer handles of the player parts (a new level registers them again).
void V_ClearPartHandles();
extern rmodel_t* cl_shield_model;
// The local player's entity as this frame's build found it (valid: it was in the frame).
struct scene_local_player_t {
    bool valid;
    ent_state_t state;
    render_entity_t record;
    vec3_t angles;
};
extern scene_local_player_t cl_local_player;

// The eye: origin, angles, field of view and blend of the view, with its axes; the chase camera.
void CL_ComputeView();
extern vec3_t cl_view_forward, cl_view_right, cl_view_up;
// The camera's distance from the eye in the last chase view, -1 when the view is not one.
extern float cl_chase_distance;
// Mouse offsets of the view while a demo plays (pitch, yaw).
extern float cl_demo_view_offsets[2];
// Where an entity's sounds come from: its origin, or the centre of its brush model.
void CL_GetEntitySoundOrigin(int number, vec3_t out);
// Keeps a field-of-view cvar in 1..179 (or 0 when allowed): a modified valid value becomes the
// kept one; anything else is refused, said so, and set back. True when a new value was kept.
bool V_CheckFovCvar(cvar_t* var, bool zero_allowed, float* kept);
// The default player that stands in for missing parts.
const cl_player_t& CL_BasePlayer();
// The view last handed to the renderer; kept between frames.
extern refdef_t cl_refdef;
// The map's light flares (cl_flares.cpp): glows spawned each frame from the last rebuild's view,
// and the flare points of the visible ones.
void CL_ClearFlarePoints();
void CL_AddLightFlares();
const dlight_t* CL_FlarePoints(int* count);
// Rebuild the scene even while paused.
extern bool cl_force_refresh;
// Builds this frame's view from the client's state and has the renderer draw it.
void V_DrawSceneView(float separation);
// Creates the frame view's own cvars (the test objects, the field-of-view rules, cl_stats).
void V_Startup();
void V_ViewPos_f();
void V_CamPos_f();
// The level is ready for drawing: set by V_PrepareLevel, cleared when a connection ends or a
// new level's data arrives.
extern bool cl_level_prepared;
void V_PrepareLevel();
// What the registration gave, by model and image configstring index (null: none).
extern std::vector<rmodel_t*> cl_model_draw;
extern std::vector<image_t*> cl_image_draw;
// A name from the server that is to reach the file system: relative, without ".." or ':'.
// A refused name is reported.
bool V_SafeConfigName(const char* name);
// The same for a picture name, which may start with one '/' (a path from the game folder).
bool V_SafePictureName(const char* name);
void V_ClearLevel();
// What the level preparation registered besides the configstrings: the five gib models; and the
// view weapon's test frame and model (gun_next, gun_prev, gun_model).
extern rmodel_t* cl_gib_models[5];
extern int cl_gun_test_frame;
extern rmodel_t* cl_gun_test_model;
void V_GunNext_f();
void V_GunPrev_f();
void V_GunModel_f();

// Effect messages. Each reads exactly its message's fields from sb (the buffer's protocol
// gives the position width) and raises the drop error of its message on a bad entity or kind.
// entity_limit is the server's entity limit (MAX_EDICTS_LEGACY when it gave none).
void CL_ParseMuzzleFlash(szbuf_t* sb, int entity_limit);
void CL_ParseMuzzleFlash2(szbuf_t* sb, int entity_limit);
// Returns the kind read.
int CL_ParseTEnt(szbuf_t* sb);

struct cl_entity_t;
// Client effects (cl_fx.cpp): particles kept in closed form from their start state, weather
// falling between two heights, emitters laying trails, the dynamic lights and light styles.
// Random terms of the effects: a fresh value of the C generator for each mention.
inline float CL_Frand() { return static_cast<float>(std::rand() & 0x7FFF) / 32767.0f; }
inline float CL_Crand() { return 2.0f * static_cast<float>(std::rand() & 0x7FFF) / 32767.0f - 1.0f; }
struct cl_particle_t {
    cl_particle_t* next;
    float time;   // client ms the motion and fading are measured from
    vec3_t origin, velocity, accel;
    float colour;
    float alpha, alphavel;
    int kind;
};
struct cl_weather_particle_t {
    cl_weather_particle_t* next;
    float time;
    vec3_t origin, velocity, accel;
    float colour;
    float alpha, alphavel;
    int kind;
    float top, ground;
};
constexpr int CL_EMITTER_KIND_SMOKE = 52;   // lays smoke puffs instead of particles
struct cl_emitter_t {
    int active;
    int start;
    float age, life;
    float alpha_start, alpha_end;
    vec3_t velocity, dir, position;
    float particle_life;
    float spiral_radius, spiral_speed, spiral_phase, spiral_step;
    vec3_t right, up;
    float gravity;
    int particle_kind;
    float scale;
    float bounce;
    int flags;   // 1: the spiral offsets laid particles, 2: it gives them a velocity
    float light_radius;
    float smoke;
    vec3_t last;
};
constexpr int CL_MAX_EMITTERS = 256;
// Pools sized from dv_extlimits_world; all lists emptied, every emitter freed.
void CL_ClearParticles();
// Particles, lights and styles back to nothing (a demo seek); the client reset does the same.
void CL_ResetEffects();
// Every effect of the last connection gone: particles, lights, styles, explosions, lasers,
// beams, light spots and the damage cues.
void CL_ResetSceneEffects();
void CL_FreeParticles();   // shutdown
cl_particle_t* CL_NewParticle();            // null when the pool is empty
cl_weather_particle_t* CL_NewWeatherParticle();
int CL_ActiveParticles();
int CL_ActiveWeather();
bool CL_WeatherPoolFull();
cl_dlight_t* CL_AllocDlight(int key);
void CL_RunDLights();
// Loads a style's pattern: 64 characters or more drop the connection.
void CL_SetLightStyle(int style, const char* pattern);
void CL_RunLightStyles();
float CL_LightStyleValue(int style);
void CL_ParticleBurst(const vec3_t origin, int colour, int count);
void CL_ParticleSpray(const vec3_t origin, const vec3_t dir, int colour, int count);
cl_emitter_t* CL_SpawnEmitter(const vec3_t origin, const vec3_t velocity, float life, float particle_life);
const cl_emitter_t* CL_Emitters();
void CL_RailDebris(const vec3_t start, const vec3_t end, const vec3_t dir);
void CL_DebrisBurst(const vec3_t origin, const vec3_t dir, float speed, int count, float life_factor,
                    float particle_life_factor, float gravity, float smoke);
bool CL_BloodLocked();   // the parental lock hides blood
void CL_BloodEffect(const vec3_t origin, const float* dir, int kind, int count);
void CL_SmokePuffTrail(cl_entity_t& entity, const vec3_t origin);
void CL_TeleportParticles(const vec3_t origin, int kind);
void CL_ExplosionParticles(const vec3_t origin);
void CL_SplashParticles(const vec3_t origin, const vec3_t dir);
void CL_BlasterTrail(const vec3_t from, const vec3_t to);
void CL_ColourTrail(const vec3_t from, const vec3_t to, float colour);
void CL_RocketTrail(const vec3_t from, const vec3_t to);
void CL_ZigzagTrail(const vec3_t from, const vec3_t to);
void CL_BubbleTrail(const vec3_t from, const vec3_t to);
void CL_FlyParticles(cl_entity_t& entity, const vec3_t origin);
void CL_SphereParticles(const render_entity_t& entity);
void CL_FountainParticles(const render_entity_t& entity);
// Into the view's arrays: the emitters step first, dead particles go back to the pool.
void CL_AddParticles();
void CL_AddWeatherParticles();
void CL_AddDLights();
void CL_AddLightStyles();
// A renderer effect: kind, flags, origin, velocity (or angles), then the eight parameters.
void CL_Effect(unsigned kind, int flags, const vec3_t origin, const float* velocity, float p0, float p1, float p2,
               float p3, float p4, float p5, float p6, float p7);

// Temporary entities (cl_tent.cpp): explosion records, lasers, beams and light spots.
enum explosion_kind_t : int { EXPLOSION_FREE = 0, EXPLOSION_FADE = 2, EXPLOSION_FLASH = 3, EXPLOSION_BLAST = 5, EXPLOSION_GIB = 7 };
struct cl_explosion_t {
    int kind;
    render_entity_t entity;
    int frames;
    float light;
    vec3_t light_colour;
    float start;
    int base_frame;
    vec3_t velocity, avelocity;
    int flash_step;
    float flash_radius, flash_strength;
    int last_update;
};
// A temporary entity's payload as read, by field type in the order received.
struct tent_payload_t {
    vec3_t pos[3];
    vec3_t dir;
    int bytes[6];
    int shorts[5];
    float angles[2];
};
void CL_TempEntity(int kind, const tent_payload_t& payload);
constexpr int CL_MAX_EXPLOSIONS = 256;
constexpr int CL_MAX_LASERS = 32;
constexpr int CL_MAX_BEAMS = 32;
cl_explosion_t* CL_AllocExplosion();
const cl_explosion_t* CL_Explosions();
light_spot_t* CL_AllocLightSpot();
void CL_ClearTempEntities();
void CL_PrecacheEffectSounds();
// The sounds of the frame's entity events: footsteps (2..10, unless cl_footsteps is 0) and
// landings (11..19) on their surface, falls (20, 21) and the spawn or teleport (22).
void CL_PlayEntityEvents(const cl_frame_t& frame);
void CL_ImpactEffect(const vec3_t origin, const float* dir, int count, float push, float scatter, float speed);
void CL_AddBeams();
void CL_AddExplosions();
void CL_AddLasers();
void CL_AddLightSpots();
int CL_ActiveLasers();
int CL_ActiveBeams();

// Damage-direction cues (cl_hurt.cpp).
enum hurt_cue_class_t : int {
    HURT_CUE_EXPLOSION = 1,
    HURT_CUE_MUZZLE = 2,
    HURT_CUE_SOUND = 3,
    HURT_CUE_HIT = 4,
    HURT_CUE_SPRAY = 5,
};
struct hurt_cue_t {
    int cls;
    int time;
    int serverframe;
    int entity;
    int kind;
    int has_dir;
    vec3_t origin;
    vec3_t dir;
};
constexpr int HURT_CUES = 48;
struct hurt_indicator_t {
    int active;
    float yaw;
    int start;
    float strength;
};
extern hurt_indicator_t cl_hurt_indicator;
extern int cl_last_own_shot;
void CL_HurtStartup();
void CL_HurtReset();
const hurt_cue_t* CL_HurtCues();
void CL_HurtRecordThreat(const hurt_cue_t& cue);
void CL_HurtRecordExplosion(const float* origin);
void CL_HurtRecordPoint(int cls, const vec3_t origin, const float* dir);   // hits and sprays
void CL_HurtRecordMuzzle(int entity, const float* origin, const float* angles, int kind, int own);
int CL_HurtClassifySound(int channel, const char* name);
void CL_HurtRecordSound(int entity, int channel, const char* name, const float* fixed_origin);
void CL_HurtTakeSnapshot(const cl_frame_t& frame);
void CL_Hurt();
void CL_HurtDrawIndicator();
float CL_NormalizeAngle180(float a);

// Players, the view weapon and the animation tracker (cl_player*.cpp, cl_gun*.cpp,
// cl_animtrack*.cpp).
// Adds a copy of a record to the frame's entity pool; its index, or -1 when the pool is full.
int V_AddRenderRecord(const render_entity_t& record);
// Renderer handles of a client-info part model or skin (null: none).
rmodel_t* V_PartModel(int handle);
image_t* V_PartSkin(int handle);
// -1 while only strafe-left is held, 1 while only strafe-right is, else 0.
int CL_StrafeHeld();
// The local player's entity (false: not drawn) and a player drawn from its client-info parts.
bool CL_AddLocalPlayer(render_entity_t& record, const ent_state_t& s);
void CL_AddPlayerParts(render_entity_t& record, const ent_state_t& s);
// The vehicle body's spring starts over (a new level).
void CL_ResetVehicleBody();
// What the view weapon takes from the local player (or, in noclip, from the player it is in).
struct cl_gun_light_t {
    int render_flags2;
    byte block[ENT_LIGHT_BLOCK_SIZE];
};
extern cl_gun_light_t cl_gun_light;
// The reload animation of another player, for the part adding.
struct cl_reload_record_t {
    int valid;
    int replaced;          // replacement models present; else only the tilt applies
    rmodel_t* body;        // part 2
    rmodel_t* head;        // part 0
    rmodel_t* accessory[2];// parts 3 and 4
    rmodel_t* weapon;      // the carried weapon
    int frame, oldframe;
    float weight;          // of the old frame
    vec3_t offset;         // world units
    float pitch, roll;     // degrees
};
void CL_NoteReloadSound(int entity, const char* name);
// A player's shot: a reload that only its sound started is over.
void CL_EndHeardReload(int entity);
int CL_WeaponKindOfModel(const char* name);
int CL_SetupPlayerParts(const ent_state_t& s, const cl_player_t* info, const render_entity_t& record, int slot,
                        int weapon, cl_reload_record_t* out);
void CL_ResetReloads();
// The first-person weapon of this frame, drawn from the player state's gun parts.
void CL_AddGunModel(const playerinfo_t& ps, const playerinfo_t& ops);
// The view weapon as the last scene build placed it (valid: it was drawn this frame); shell
// casings leave from it.
struct cl_view_weapon_t {
    bool valid;
    vec3_t origin;
    vec3_t angles;
    int anim_request;                       // 0 none
    int first_record, num_records;          // its records in the entity pool
    const playerinfo_t* ps;
    const playerinfo_t* ops;
};
const cl_view_weapon_t& CL_ViewWeaponThisFrame();

// The animation tracker (cl_animtrack.cpp): one entry per entity number, entry 0 for the view
// weapon.
constexpr int CL_ANIM_FADES = 4;
constexpr int CL_ANIM_SHOTS = 8;
constexpr int CL_ANIM_EVENTS = 32;
struct anim_fade_t {
    float position;          // frozen pose of an older record
    int16_t first, count;
    int loop;
    int start;               // ms
    float blend;             // seconds
    int interp;              // 1 smooth
};
struct anim_hold_t {
    float weight;            // reached when the target last changed
    int active;
    int change;              // ms
};
struct anim_shots_t {
    int count;
    int start[CL_ANIM_SHOTS];
    uint32_t seed[CL_ANIM_SHOTS];
};
struct cl_anim_event_t {
    int index;
    float delay;             // ms after the observation time, not below 0
    float raw_delay;
};
struct cl_anim_tracker_t {
    int tracked;
    const sidecar_t* declaration;
    int identity;
    int last_frame_number;
    int observed_time;
    int frame;
    int state;
    int previous_frame;
    int previous_state;
    int cls;                 // 1 reset, 2 hold, 3 continue, 4 joined, 5 free, 6 transition
    int gap;
    int snap;
    int step;
    int observation_time;    // the observed server time - 100
    int state_start;
    int fade_count;
    anim_fade_t fades[CL_ANIM_FADES];
    anim_hold_t holds[SIDECAR_MAX_LAYERS];
    anim_shots_t shots[SIDECAR_MAX_LAYERS];
    int fired;
    int catch_up;
    int event_count;
    cl_anim_event_t events[CL_ANIM_EVENTS];
    int seen_in;
    int dropped;             // this observation dropped fade samples
};
struct cl_anim_observation_t {
    int server_frame, server_time, frame, snap, identity, restart;
};
// An ejection of the view weapon for the shell casings: its declaration and client time (ms).
struct cl_anim_ejection_t {
    const sidecar_t* declaration;
    int time;
};
void CL_AnimResize(int count);
cl_anim_tracker_t* CL_AnimTracker(int number);   // null outside the pool
void CL_AnimObserve(cl_anim_tracker_t& entry, const sidecar_t* declaration, const cl_anim_observation_t& o);
void CL_AnimObserveFrame();
float CL_AnimFramePosition(const cl_anim_tracker_t& entry, float time);
void CL_AnimFadeWeights(const cl_anim_tracker_t& entry, float time, float* weights);
void CL_AnimDescribe(const cl_anim_tracker_t& entry, char* out, int size);
// Requests of the frame: emptied when the scene is rebuilt, handed to the renderer before the view.
void CL_AnimBeginRequests();
int CL_AnimBuildRequest(const cl_anim_tracker_t& entry, const char* label);   // handle, 0 none
const anim_request_t* CL_AnimRequests(int* count);
void CL_AnimHandRequests();
// A record's handle is dropped when its model declares another table than the request's.
void CL_AnimCheckHandle(render_entity_t& record);
int CL_AnimViewWeaponRequest();
int CL_AnimEntityRequest(const ent_state_t& s);
// Takes up to `max` queued ejections of the view weapon; the count taken.
int CL_AnimTakeEjections(cl_anim_ejection_t* out, int max);
void CL_AnimStats_f();
int CL_AnimDebugLevel();
void CL_AnimLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The view weapon's event sounds (cl_animtrack_events.cpp), times in client ms.
struct cl_anim_timed_event_t {
    int index;
    float time;
};
// Where the mixer will be once this frame's sounds are heard; false while no output runs.
bool CL_AnimEventAnchor(float* out);
int CL_AnimHasEventAnchor();
std::vector<cl_anim_timed_event_t> CL_AnimPredictEvents(const cl_anim_tracker_t& entry, float from, float to);
// The sounds of the view weapon's last observation: started, confirmed or cancelled.
void CL_AnimEventSounds(const sidecar_t* declaration);
void CL_AnimCancelEvents();
void CL_AnimPredictViewWeapon();
int CL_AnimPendingEvents(cl_anim_timed_event_t* out, int max);
// The field of view across one side of a view from the field across the other.
float V_CalcFov(float fov_x, float width, float height);
// Flashlights and beams (cl_flash.cpp, cl_beams.cpp).
// The server frame the flashlight spot list belongs to.
int CL_FlashlightSpotFrame();
// Empties the spot list and forgets its frame: a new connection's frame numbers start again.
void CL_ClearFlashlightSpots();
// The spots of the frame as projected-light records (slot 42) or classic light pairs.
void CL_AddFlashlights(const cl_frame_t& frame);
void CL_LocalFlashlightRay(vec3_t origin, vec3_t direction);
void CL_FlashlightAimPoint(const vec3_t origin, const vec3_t direction, vec3_t point);
// The other player whose view ray passes nearest to the point (1e9 when none).
float CL_NearestFlashlightOwner(const cl_frame_t& frame, const vec3_t point, int* owner, vec3_t eye);
int CL_SpotIsLocalFlashlight(int now, const float* aim, const vec3_t spot, float other, bool holding);
// Forgets the history, the hold, the slots and the spot list (a fresh program's state); each
// connection's end does.
void CL_ResetFlashlights();
// Flashlight beams and flame jets: the puff lists of each entity number.
void CL_FlashlightBeam(const render_entity_t& record, ent_state_t& state, int from_view);
void CL_FlameJet(const render_entity_t& record, ent_state_t& state, const vec3_t nozzle);
// The local player's beam from the view (first person, light on or puffs left).
void CL_ViewFlashlightBeam();
// Set by the local player's entity while its lamp is on or its beam still has puffs; the
// beam caches' clearing clears it.
extern bool cl_view_beam;
bool CL_HasBeamPuffs(int number);
bool CL_HasFlamePuffs(int number);
int CL_BeamPuffCount(int number, bool flame);
void CL_ClearBeamCaches();

// Shell casings and the weapon descriptor files that define them: the `.eject` record, the
// cache of loaded descriptors with their live casings, the view weapon's frame of this client
// frame and the simulation's entry points.
#pragma once

#include <cstdint>

#include "shared/ref_api.h"
#include "shared/state.h"

struct sfx_t;

constexpr int EJECT_NAME_CHARS = 64;
constexpr int EJECT_SOUND_SLOTS = 9;       // default, then the eight surface kinds
constexpr int EJECT_KEYS = 30;
constexpr int EJECT_MESSAGES = 32;         // messages kept per file (all are counted)
constexpr int EJECT_MESSAGE_CHARS = 240;
constexpr int EJECT_MAX_FILE_BYTES = 65536;
constexpr int EJECT_MAX_LINES = 256;
constexpr int EJECT_LINE_CHARS = 511;
constexpr int EJECT_CACHE_FILES = 8;
constexpr int EJECT_FILE_NAME_CHARS = 96;
constexpr int CASINGS_PER_FILE = 64;
constexpr int CASING_QUEUE = 32;
constexpr int CASING_STEP_MS = 8;
constexpr int CASING_MAX_STEPS = 32;       // steps run per casing and frame; the rest are skipped
constexpr int CASING_MAX_IMPACTS = 64;     // impacts handled per update

// Key bits of the written mask, in the order of the key table.
enum eject_key_t : uint32_t {
    EJECT_MODEL = 0x1,
    EJECT_PORT = 0x2,
    EJECT_SPEED = 0x4,
    EJECT_YAW = 0x8,
    EJECT_PITCH = 0x10,
    EJECT_SPIN_PITCH = 0x20,
    EJECT_SPIN_YAW = 0x40,
    EJECT_SPIN_ROLL = 0x80,
    EJECT_INHERIT = 0x100,
    EJECT_GRAVITY = 0x200,
    EJECT_RESTITUTION = 0x400,
    EJECT_FRICTION = 0x800,
    EJECT_SCATTER = 0x1000,
    EJECT_RADIUS = 0x2000,
    EJECT_LIFE = 0x4000,
    EJECT_FADE = 0x8000,
    EJECT_MAX = 0x10000,
    EJECT_SOUND = 0x20000,          // the default sound; the eight surfaces follow bit by bit
    EJECT_SOUND_SPEED = 0x4000000,
    EJECT_SOUND_VOLUME = 0x8000000,
    EJECT_SOUND_BOUNCES = 0x10000000,
    EJECT_HIDE_MODEL = 0x20000000,
};

struct eject_message_t {
    int line;
    int warning;
    char text[EJECT_MESSAGE_CHARS];
};

struct eject_descriptor_t {
    char model[EJECT_NAME_CHARS];
    float port[3];
    float speed[2];        // mean, SD; units/s
    float yaw[2];          // degrees
    float pitch[2];
    float spin_pitch[2];   // degrees/s
    float spin_yaw[2];
    float spin_roll[2];
    float inherit;
    float gravity_scale;
    float restitution;
    float friction;
    float scatter;
    float radius;          // units
    float life;            // seconds
    float fade;            // seconds
    int max;
    char sounds[EJECT_SOUND_SLOTS][EJECT_NAME_CHARS];
    float sound_speed[2];  // min, full; units/s
    float sound_volume;    // decibels
    int sound_bounces;
    char hide_model[EJECT_NAME_CHARS];
    uint32_t keys_written;
    int key_lines[EJECT_KEYS];
    int errors, warnings;
    int message_count;
    eject_message_t messages[EJECT_MESSAGES];
};

enum cl_casing_state_t : int { CASING_FLYING = 1, CASING_RESTING = 2, CASING_IN_SOLID = 3 };

struct cl_casing_t {
    int state;
    int spawn_time;    // client ms of the ejection
    int steps;         // 8 ms steps simulated so far
    int end_time;
    int fade;          // ms
    vec3_t position, previous_position;
    vec3_t velocity;
    vec3_t angles, previous_angles;
    vec3_t spin;       // degrees/s for pitch, yaw, roll
    int impacts;
    int loud_bounces;
    uint32_t random;
    int hitch_steps;
    int on_brush_entity;
    int on_ground;
    vec3_t ground_normal;
};

enum eject_status_t : int { EJECT_LOADED = 1, EJECT_REJECTED = 2 };

struct eject_cache_entry_t {
    char name[EJECT_FILE_NAME_CHARS];
    int status;
    eject_descriptor_t descriptor;
    rmodel_t* model;
    sfx_t* sounds[EJECT_SOUND_SLOTS];
    uint32_t random;
    int ejected;
    cl_casing_t casings[CASINGS_PER_FILE];   // oldest first
    int serials[CASINGS_PER_FILE];
    int live;
    int hide_model_index;   // among the model configstrings; 0 for none
};

// Descriptor files (cl_eject.cpp).
// Prints one counted problem: data is the callback's own, line 0 names the whole file.
using eject_print_fn = void (*)(void* data, const char* file, int line, int warning, const char* text);
eject_cache_entry_t* CL_CasingLoad(const char* name, bool load_when_missing);
int CL_CasingParseFile(const char* text, int size, const char* file, eject_descriptor_t* out);
// Null when the value was taken, else why it was refused.
const char* CL_CasingParseValues(eject_descriptor_t* d, uint32_t key, const char* value);
void CL_CasingReport(eject_descriptor_t* d, const char* file, int line, int warning, eject_print_fn print, void* data,
                     const char* format, ...) __attribute__((format(printf, 7, 8)));
void CL_CasingPrintProblem(void* data, const char* file, int line, int warning, const char* text);
bool KV_EndsWithNoCase(const char* text, const char* suffix);
bool KV_NameAllowed(const char* name);
int KV_SplitList(char* text, char** parts, int max);
bool KV_ParseNumber(const char* text, float* out);
const char* KV_ReadOne(const char* text, bool whole, float* out, const char* rule, float minimum, float maximum);
const char* KV_ReadMeanSd(const char* text, float* out, float minimum_mean, const char* rule, float maximum_mean,
                          float maximum_sd);
// The cache in load order, its size and the count of loaded (accepted) files.
eject_cache_entry_t* CL_CasingCache();
int CL_CasingCacheCount();
int CL_CasingLoadedCount();
void CL_CasingCacheClear();

// Casings (cl_casings.cpp).
struct casing_counters_t {
    int events, ejected, dropped_no_weapon, in_solid, evicted, expired, impacts, sounds, rests, hitch_steps,
        hidden_shells;
};
extern casing_counters_t cl_casing_counters;
// The view weapon's frame as this client frame recorded it.
struct casing_view_weapon_t {
    bool fresh;
    vec3_t origin, angles;
    vec3_t velocity;   // the player's, units/s
    bool has_request;
    vec3_t request_offset, request_angles;
    bool left_hand;
};
void CL_CasingsStartup();
// Everything of the last level gone: cache, casings, queue, the view-weapon record, counters.
void CL_CasingsClear();
void CL_CasingViewWeaponState(const float* gun_origin, const float* gun_angles, int anim_request,
                              const playerinfo_t& ps, const playerinfo_t& previous);
// Reports the view weapon the scene draws this frame (when there is one) to the casings.
void CL_CasingsNoteViewWeapon();
// Queues an ejection of a cache entry at a client time; false when the queue is full.
bool CL_CasingQueue(int entry, int time);
void CL_CasingsUpdate();
// The weapon's projection against the world's: tan(fov_y/2) / tan(gun_fov_y/2), or 1.
float CL_CasingsScale();
void CL_CasingSpawn(eject_cache_entry_t& entry, int time, const casing_view_weapon_t* frame);
float CL_Dot3(const float* a, const float* b);
void CL_CasingLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

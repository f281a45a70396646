// Renderer interface: the engine's service block handed to ref_dvx (ref_import_t), the
// renderer's entry tables (ref_export_t and the classic table), and the view records the
// engine hands it every frame (refdef_t and its lists). In-memory records of this build's
// layout: the sizes that the binding negotiates are computed from the records themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/engine_records.h"   // cvar_t, cmd_handler_fn
#include "shared/shared.h"           // vec3_t, byte
#include "shared/state.h"            // ENT_LIGHT_BLOCK_SIZE, MAX_ENTITY_LIGHTS

// Records the renderer owns; the engine holds only pointers to them.
struct image_t;      // a texture of the image table
struct rmodel_t;     // a model of the model table
struct sidecar_t;    // a model's animation declaration
struct flashlight_t; // one projected flashlight

// ---------------------------------------------------------------------------------------
// Binding

constexpr int REF_API_VERSION = 3;            // first cell of the classic export table
constexpr int REF_IMPORT_VERSION = 1;         // the extended import block
constexpr int REF_EXPORT_VERSION = 1;         // the extended export table
constexpr int REF_CAP_ANIM_REQUESTS = 1;      // render entities carry an animation-request handle

constexpr const char* REF_VERSION_TEXT = "dv-refgl 1.2.1";
constexpr int REF_VERSION_NUMBER = 0x10201;   // 1.2.1

// Print kinds of VID_RefPrint and VID_RefPrintChannel.
enum ref_print_kind_t : int { PRINT_ALL = 0, PRINT_DEVELOPER = 1, PRINT_ALERT = 2 };
// Error codes of VID_RefError: ERR_FATAL and ERR_DROP of error_code_t (engine_records.h).

// The engine's services, one copy kept by the renderer for its whole life. The classic
// binding passes the services from VID_RefError to Com_GetServerState by value, in this order.
struct ref_import_t {
    int32_t size;               // bytes of the block the engine supplied
    int32_t version;            // REF_IMPORT_VERSION; 0 in the classic path
    int32_t capability_flags;   // REF_CAP_ANIM_REQUESTS
    int32_t refdef_size;        // bytes of the refdef_t the engine passes each frame
    void (*VID_RefError)(int code, const char* format, ...);   // never returns
    void (*Cmd_AddCommand)(const char* name, cmd_handler_fn handler);
    void (*Cmd_RemoveCommand)(const char* name);
    int (*Cmd_ArgCount)();
    const char* (*Cmd_ArgAt)(int index);   // "" beyond the count
    void (*Cbuf_ExecuteText)(int when, const char* text);
    void (*VID_RefPrint)(int kind, const char* format, ...);
    int (*FS_ReadWhole)(const char* path, void** buffer);   // length, -1 when missing
    void (*Z_Free)(void* buffer);
    const char* (*FS_GameDirName)();
    cvar_t* (*Cvar_FindOrCreate)(const char* name, const char* default_value, int flags);
    void (*Cvar_SetString)(const char* name, const char* value);
    void (*Cvar_SetNumber)(const char* name, float value);
    int (*VID_GetModeSize)(int* width, int* height, int mode);
    void (*VID_BuildMenu)();
    void (*VID_SetWindowSize)(int width, int height);
    int (*Com_GetServerState)();
    // Extended block only from here on.
    int (*FS_FileSource)(const char* path);
    void (*Log_Event)(int area, int level, const char* event, const char* format, ...);
    void (*VID_RefLogText)(int area, int level, const char* format, ...);
    const uint8_t* area_levels;   // LOG_AREA_COUNT bytes: the level each area is recorded up to
    void (*VID_RefPrintChannel)(int area, int kind, const char* format, ...);
};
// The whole extended block, and the least an extended engine must hand over (the classic cells).
constexpr int REF_IMPORT_SIZE = sizeof(ref_import_t);
constexpr int REF_IMPORT_MIN_SIZE = offsetof(ref_import_t, FS_FileSource);

struct refdef_t;
struct anim_request_t;

// The renderer's entry points. The renderer always builds the whole table and copies as
// much of it as the engine's area holds.
struct ref_export_t {
    int32_t size;       // bytes copied into the engine's area
    int32_t version;    // REF_EXPORT_VERSION
    int32_t reserved;
    int (*R_Init)(void* instance, void* window_proc);   // 1, or -1 on failure
    void (*R_Shutdown)();
    void (*R_MapRegistrationStart)(const char* map);
    rmodel_t* (*R_MapRegistrationModel)(const char* name);
    image_t* (*R_FindSkin)(const char* name);
    image_t* (*Draw_LookupPic)(const char* name);
    void (*R_LoadSky)(const char* name);
    void (*R_SetMapFog)(float density, const vec3_t colour, float density2, const vec3_t colour2);
    void (*R_ModelAddSkin)(rmodel_t* model, const char* skin);
    void (*R_MapRegistrationEnd)();
    void (*R_RenderRefdef)(const refdef_t* view);
    void (*R_ClearDepth)();
    void (*Draw_PicSize)(int* width, int* height, const char* name);
    void (*Draw_PicAt)(int x, int y, const char* name);
    void (*Draw_PicAtAlpha)(int x, int y, const char* name, float alpha);
    void (*Draw_PicScaled)(int x, int y, int width, int height, const char* name);
    void (*Draw_PicScaledAlpha)(int x, int y, int width, int height, const char* name, float alpha);
    void (*Draw_ConChar)(int x, int y, int c);
    void (*Draw_HighChar)(int x, int y, int c);
    void (*Draw_ConChar2)(int x, int y, int c);
    void (*Draw_HighCharColored)(int x, int y, int c, const float* rgb, float scale, float alpha);
    void (*Draw_TilePic)(int x, int y, int width, int height, const char* name);
    void (*Draw_Fill)(int x, int y, int width, int height, int palette_index);
    void (*Draw_FillColor)(int x, int y, int width, int height, float r, float g, float b, float a);
    void (*Draw_DimScreen)();
    void (*Draw_RawImage)(int x, int y, int width, int height, int columns, int rows, const byte* pixels);
    void (*R_SetScreenPalette)(const byte* palette);   // 768 bytes RGB, or null
    void (*R_BeginFrame)(float camera_separation);
    void (*GLimp_EndFrame)();
    void (*GLimp_SetActive)(int active);
    void (*R_SpawnEffect)(unsigned kind, int flags, const float* origin, const float* vector, int extra,
                          float lifetime, float alpha_start, float alpha_end, float fade, float width_start,
                          float width_end, float height_start, float height_end);
    void (*R_EffectHook)(const float* position, float number);   // the last classic entry
    void (*R_Set2DScale)(float scale);
    const sidecar_t* (*R_AnimTable)(rmodel_t* model);
    void (*R_SetAnimRequests)(const anim_request_t* requests, int count);
    void (*Draw_ConCharEx)(int x, int y, int c, const float* rgb);
    int (*R_StatusLine)(int kind, char* out, int size);
    void (*Draw_PicTinted)(int x, int y, const char* name, const float* rgba);
    // Four corners (x, y) and four RGBA colours, in the order drawn.
    void (*Draw_GradientQuad)(const float* corners, const float* colours);
    int (*R_SetFlashlights)(const flashlight_t* records, int count);
    image_t* (*R_HandSkinFor)(rmodel_t* body, image_t* body_skin, const char* player_model);
    int (*R_ModelFrameZRange)(rmodel_t* model, int frame, float* out_point, float* out_top);
};
constexpr int REF_EXPORT_SIZE = sizeof(ref_export_t);
// The least area an extended engine must offer: up to and including R_EffectHook.
constexpr int REF_EXPORT_MIN_SIZE = offsetof(ref_export_t, R_Set2DScale);
// Entry points of the table, counted from R_Init.
constexpr int REF_EXPORT_ENTRIES = (sizeof(ref_export_t) - offsetof(ref_export_t, R_Init)) / sizeof(void*);
static_assert(REF_EXPORT_ENTRIES == 42);

// The classic table GetRefAPI returns by value: the API version, then the entries from
// R_Init to R_EffectHook.
struct ref_classic_export_t {
    int32_t api_version;   // REF_API_VERSION
    int (*R_Init)(void* instance, void* window_proc);
    void (*R_Shutdown)();
    void (*R_MapRegistrationStart)(const char* map);
    rmodel_t* (*R_MapRegistrationModel)(const char* name);
    image_t* (*R_FindSkin)(const char* name);
    image_t* (*Draw_LookupPic)(const char* name);
    void (*R_LoadSky)(const char* name);
    void (*R_SetMapFog)(float density, const vec3_t colour, float density2, const vec3_t colour2);
    void (*R_ModelAddSkin)(rmodel_t* model, const char* skin);
    void (*R_MapRegistrationEnd)();
    void (*R_RenderRefdef)(const refdef_t* view);
    void (*R_ClearDepth)();
    void (*Draw_PicSize)(int* width, int* height, const char* name);
    void (*Draw_PicAt)(int x, int y, const char* name);
    void (*Draw_PicAtAlpha)(int x, int y, const char* name, float alpha);
    void (*Draw_PicScaled)(int x, int y, int width, int height, const char* name);
    void (*Draw_PicScaledAlpha)(int x, int y, int width, int height, const char* name, float alpha);
    void (*Draw_ConChar)(int x, int y, int c);
    void (*Draw_HighChar)(int x, int y, int c);
    void (*Draw_ConChar2)(int x, int y, int c);
    void (*Draw_HighCharColored)(int x, int y, int c, const float* rgb, float scale, float alpha);
    void (*Draw_TilePic)(int x, int y, int width, int height, const char* name);
    void (*Draw_Fill)(int x, int y, int width, int height, int palette_index);
    void (*Draw_FillColor)(int x, int y, int width, int height, float r, float g, float b, float a);
    void (*Draw_DimScreen)();
    void (*Draw_RawImage)(int x, int y, int width, int height, int columns, int rows, const byte* pixels);
    void (*R_SetScreenPalette)(const byte* palette);
    void (*R_BeginFrame)(float camera_separation);
    void (*GLimp_EndFrame)();
    void (*GLimp_SetActive)(int active);
    void (*R_SpawnEffect)(unsigned kind, int flags, const float* origin, const float* vector, int extra,
                          float lifetime, float alpha_start, float alpha_end, float fade, float width_start,
                          float width_end, float height_start, float height_end);
    void (*R_EffectHook)(const float* position, float number);
};
constexpr int REF_CLASSIC_ENTRIES = 32;
static_assert((sizeof(ref_classic_export_t) - offsetof(ref_classic_export_t, R_Init)) / sizeof(void*) ==
              REF_CLASSIC_ENTRIES);

// Exported entry points of ref_dvx: their function types, which the renderer declares them
// with, and the pointers the engine looks them up as.
using GetRefAPIEx_type = int(ref_import_t* import, ref_export_t* exports);
using GetRefAPI_type = ref_classic_export_t(
    decltype(ref_import_t::VID_RefError), decltype(ref_import_t::Cmd_AddCommand),
    decltype(ref_import_t::Cmd_RemoveCommand), decltype(ref_import_t::Cmd_ArgCount),
    decltype(ref_import_t::Cmd_ArgAt), decltype(ref_import_t::Cbuf_ExecuteText),
    decltype(ref_import_t::VID_RefPrint), decltype(ref_import_t::FS_ReadWhole), decltype(ref_import_t::Z_Free),
    decltype(ref_import_t::FS_GameDirName), decltype(ref_import_t::Cvar_FindOrCreate),
    decltype(ref_import_t::Cvar_SetString), decltype(ref_import_t::Cvar_SetNumber),
    decltype(ref_import_t::VID_GetModeSize), decltype(ref_import_t::VID_BuildMenu),
    decltype(ref_import_t::VID_SetWindowSize), decltype(ref_import_t::Com_GetServerState));
using GetRefVersion_type = int(const char** name);
using GetRefAPIEx_fn = GetRefAPIEx_type*;
using GetRefAPI_fn = GetRefAPI_type*;
using GetRefVersion_fn = GetRefVersion_type*;

// ---------------------------------------------------------------------------------------
// View records. The engine owns them and their lists; the renderer reads them during the
// draw call and writes only render_entity_t::drawn.

// rdflags bits the renderer tests.
enum : int {
    VIEW_MODEL_ONLY = 0x2,          // a model shown by the interface: no world
    VIEW_PAUSED = 0x4,              // model emitters spawn nothing
    VIEW_INTERFACE_MODEL = 0x40,    // the interface's model view: depth cleared only, no effects
};

// render_flags_t bits (render_entity_t::flags).
enum : int {
    RENDER_MIN_LIGHT = 0x1,
    RENDER_VIEWER_MODEL = 0x2,
    RENDER_VIEW_WEAPON = 0x4,
    RENDER_FULL_BRIGHT = 0x8,
    RENDER_DEPTH_HACK = 0x10,
    RENDER_TRANSLUCENT = 0x20,
    RENDER_UNLERPED = 0x40,         // drawn at its current origin
    RENDER_BEAM = 0x80,
    RENDER_GLOW = 0x200,
    RENDER_SHELL_RED = 0x400,
    RENDER_SHELL_GREEN = 0x800,
    RENDER_SHELL_BLUE = 0x1000,
    RENDER_EXTRA_PASS = 0x2000,
    RENDER_SPRITE_ORIENTED = 0x4000,
    RENDER_SPRITE_UPRIGHT = 0x8000,
    RENDER_NO_LIGHT_SAMPLE = 0x10000,
    RENDER_NO_DIRECTIONAL = 0x20000,
};

// render_flags2_t bits (render_entity_t::flags2).
enum : int {
    RENDER2_BEAM_AT_ORIGIN = 0x2,
    RENDER2_WRAP_FRAMES = 0x4,
    RENDER2_SAME_FRAME = 0x8,
    RENDER2_PARENTAL = 0x20,        // the parental-lock replacement of an entity
    RENDER2_CARRIES_MONEY = 0x100,
    RENDER2_DEFER = 0x200,
    RENDER2_DIRECTIONAL = 0x400,
    RENDER2_FLASHLIGHT = 0x800,
    RENDER2_FORCE_TRANSLUCENT = 0x1000,   // on entity states: the effects word carries an alpha code
    RENDER2_NO_SHADOW = 0x2000,
    RENDER2_NO_LIGHT_SAMPLE = 0x8000,
};

constexpr int MAX_SKIN_SLOTS = 64;     // skinnum above this selects slot 0
constexpr int MAX_ANIM_REQUESTS = 256; // animation requests per frame

// One drawn model, beam, sprite or model part.
struct render_entity_t {
    rmodel_t* model;        // null draws a small marker
    vec3_t angles;
    vec3_t origin;          // a beam's start
    int frame;              // a beam's diameter
    vec3_t oldorigin;       // a beam's end
    int oldframe;
    float backlerp;         // 0 shows frame, 1 oldframe
    int skinnum;            // a beam's palette colour in the low byte
    int lightstyle;         // carried, not read
    float alpha;
    image_t* skin;          // replaces the model's skin when set
    int flags;              // render_flags_t
    int flags2;             // render_flags2_t
    byte object_mask;       // hidden sub-objects
    byte object_skins[8];   // skin per sub-object
    byte has_parts;         // object_skins came from a character part's sub-object skins
    uint16_t anim_request;  // 1-based index into this frame's animation requests, 0 = none

    // Lighting block, copied whole from the entity state.
    byte lighting_head[48];                     // carried, not read
    vec3_t light_colour[MAX_ENTITY_LIGHTS];
    float light_radius[MAX_ENTITY_LIGHTS];
    byte light_style[MAX_ENTITY_LIGHTS];
    byte light_pad;
    int light_count;                            // used clamped to 0..3
    vec3_t light_origin[MAX_ENTITY_LIGHTS];

    float scale;            // 0 = unscaled
    int drawn;              // written by the renderer: 1 once drawn
};
constexpr size_t RENDER_ENTITY_LIGHT_BLOCK = offsetof(render_entity_t, lighting_head);
static_assert(offsetof(render_entity_t, scale) - RENDER_ENTITY_LIGHT_BLOCK == ENT_LIGHT_BLOCK_SIZE,
              "the lighting block is copied whole from the entity state");

struct dlight_t {
    vec3_t origin;
    vec3_t colour;
    float intensity;        // radius of influence
    int segment;            // non-zero: a segment from `from` through origin to its mirror point
    vec3_t from;
};

struct particle_t {
    vec3_t origin;
    int colour;             // palette index
    float alpha;
    int type;               // particle kind, 0 plain
    int aux;                // per-kind value
};

struct lightstyle_t {
    float rgb[3];
    float white;
};

// A paint mark where the client's effects add or remove light on the world.
struct light_spot_t {
    int stamp;              // not read by the renderer
    vec3_t origin;
    float radius;
    float strength;         // -1..1
    vec3_t colour;
};

// Projected flashlights: one spotlight the client hands the renderer before each view.
constexpr int MAX_FLASHLIGHTS = 4;
constexpr int FLASHLIGHT_OWN = 1;   // flags: the viewer's own light
struct flashlight_t {
    vec3_t origin;
    vec3_t forward;         // normalised by the renderer
    vec3_t right;           // shorter than 0.01: the renderer derives one
    vec3_t up;              // not read by the renderer
    vec3_t colour;          // times the intensity
    float range;            // used above 64, else the renderer's default
    float fov;              // full cone angle in degrees; used above 10, else the default
    int32_t near_entity;    // above 0: models within 30 units of another's light cast no shadow
    uint32_t flags;         // FLASHLIGHT_OWN
};
static_assert(sizeof(flashlight_t) == 76, "flashlight records cross the engine and the renderer");

constexpr int MAX_FLARE_POINTS = 64;
constexpr int MAX_LIGHT_SPOTS = 32;

// The view handed to R_RenderRefdef. The classic layout ends before gun_fov_y.
struct refdef_t {
    int x, y, width, height;   // view rectangle in window pixels
    float fov_x, fov_y;        // degrees
    vec3_t vieworg;
    vec3_t viewangles;         // pitch, yaw, roll
    float blend[4];            // full-screen blend drawn over the view
    float time;                // client time, seconds
    int rdflags;
    const byte* areabits;      // one bit per map area
    const lightstyle_t* lightstyles;
    int num_entities;
    render_entity_t* entities;
    int num_dlights;
    const dlight_t* dlights;
    int num_particles;
    const particle_t* particles;
    int num_weather;
    const particle_t* weather;
    int num_flare_points;
    const dlight_t* flare_points;   // not read by the renderer
    int num_light_spots;
    const light_spot_t* light_spots;
    float gun_fov_y;           // the view weapon's vertical field of view; extended layout only
};
constexpr int REFDEF_SIZE = sizeof(refdef_t);
constexpr int REFDEF_CLASSIC_SIZE = offsetof(refdef_t, gun_fov_y);

// One animation request of the frame (all numbers, no pointers: the same bytes everywhere).
struct anim_sample_t {
    float position;       // pose position
    int16_t first_frame;
    int16_t frame_count;
    int32_t loop;
    float weight;
};
struct anim_request_t {
    int32_t sample_count;
    anim_sample_t samples[4];
    byte reserved[100];
    vec3_t offset;
    vec3_t angles;
    uint32_t options;     // the declaration's option word
    int32_t moved;        // offset or angles not zero
};
static_assert(sizeof(anim_request_t) == 200 && offsetof(anim_request_t, offset) == 168 &&
              offsetof(anim_request_t, options) == 192);

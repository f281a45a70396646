// Property files (.props): the key table, the parser and its result record, finding and reading
// the file beside a model or image, the classed messages of the property readers, and what the
// files set for images, world surfaces and effects (model properties are r_props_model.h).
#pragma once

#include <cstdio>

#include <cstddef>
#include <cstdint>

enum propsfilekind_t : int32_t {
    PROPS_MODEL = 0,     // a model's properties; material blocks allowed
    PROPS_IMAGE = 1,     // an image's properties
    PROPS_EFFECTS = 2,   // sprites/effects.props; effect blocks allowed
    PROPS_SPRITE = 3,    // a sprite model's properties
};

// Key ids. No key has the id 17.
enum propkeyid_t : int32_t {
    PK_LIGHTING = 1,
    PK_LIGHTING_DIRECTIONAL,
    PK_LIGHTING_RGB,
    PK_LIGHTING_AMBIENT,
    PK_LIGHTING_MIN,
    PK_LIGHTING_POINT_SCALE,
    PK_LIGHTING_LIGHTS,
    PK_LIGHTING_FULLBRIGHT,
    PK_LIGHTING_DIM,
    PK_GLOW,
    PK_DLIGHT_RESPONSE,
    PK_NORMALS,
    PK_SHADOW,
    PK_SHELL_NORMALS,
    PK_SHELL_OFFSET,
    PK_REFLECTION_LOS,
    PK_SKIN = 18,
    PK_SKIN_N,
    PK_ALPHA,
    PK_REFLECTION,
    PK_REFLECTION_STRENGTH,
    PK_SPECULAR,
    PK_METALLIC,
    PK_ROUGHNESS,
    PK_SPECULAR_FLOOR,
    PK_ENV,
    PK_ENV_STRENGTH,
    PK_ENV_GAIN,
    PK_MR_TEXTURE,
    PK_SHADING,
    PK_TEXTURE_SCALE,
    PK_TEXTURE_MAX_SIZE,
    PK_FLOW_SPEED,
    PK_DLIGHT,
    PK_BLEND,
    PK_COLOR,
    PK_INTENSITY,
    PK_SIZE,
    PK_LIFETIME,
    PK_FADE_NEAR,
    PK_FADE_FAR,
    PK_FOG,
    PK_SOFT,
    PK_TEXTURE,
    PK_FRAMES,
    PK_FLIP,
    PK_RAMP,
    PK_WIDTH,
    PK_TEXTURE_WRAP,
    PK_TEXTURE_CLARITY,
    PK_TEXTURE_CLARITY_RADIUS,
    PK_TEXTURE_SHARPEN,
};

struct propkey_t {
    const char* name;
    int32_t id;
    int32_t min_count, max_count;   // both 0: a keyword or a file name
    float low, high;
};
constexpr int kPropKeyCount = 51;
extern const propkey_t kPropKeys[kPropKeyCount];
extern const propkey_t kPropSkinN;   // "skin N", not looked up by name

bool Props_IsModelKey(int id);
bool Props_IsMaterialKey(int id);
bool Props_IsImageKey(int id);
bool Props_IsEffectKey(int id);

constexpr int kPropsMaxLines = 256;
constexpr int kPropsMaxKeptErrors = 32;
constexpr int kPropsNameSize = 32;        // block names, effect labels
constexpr int kPropsPathSize = 64;        // file names in values
constexpr int kPropsErrorSize = 120;      // kept error texts, at most 119 characters
constexpr int kPropsLineChars = 511;      // the rest of a longer line is dropped
constexpr int kPropsKeyChars = 63;
constexpr int kPropsFileMax = 65536;      // larger files are not read
constexpr int kPropsFoundPathSize = 80;

// One accepted key line.
struct propsline_t {
    int32_t key;
    int32_t in_block;     // 1 when the line follows a block header
    int32_t block;        // material number (-1 named), or an effect block's target
    char block_name[kPropsNameSize];
    int32_t keyword;      // index of the keyword given; 2 for a file name; N for "skin N"
    int32_t count;        // numbers given
    float numbers[10];
    char file[kPropsPathSize];
    int32_t line;         // counted from 1
};

struct propserror_t {
    int32_t line;
    char text[kPropsErrorSize];
};

// The parser's result. Its owner keeps it (an image for as long as it lives).
struct propsfile_t {
    int32_t line_count;
    propsline_t lines[kPropsMaxLines];
    int32_t error_count;
    int32_t kind;         // propsfilekind_t
    int32_t kept_errors;
    propserror_t errors[kPropsMaxKeptErrors];
};

// Effect block targets; also the index of the effect table's records.
enum propseffect_t : int32_t {
    FXT_EVERY = -3,          // effect *:
    FXT_EVERY_PARTICLE = -2, // effect particle:
    FXT_SPRITE_MODEL = -1,   // a sprite model's own file (no block)
    FXT_PARTICLE_0 = 256,
    FXT_PARTICLE_50 = 257,
    FXT_PARTICLE_51 = 258,
    FXT_PARTICLE_52 = 259,
    FXT_WEATHER = 260,
    FXT_BEAM = 261,
    FXT_COUNT = 262,
};

enum propsmsgclass_t : int32_t {
    PROPS_MSG_ERROR = 0,
    PROPS_MSG_WARNING,
    PROPS_MSG_DEPRECATED,
    PROPS_MSG_IGNORED,
    PROPS_MSG_NOTE,
};

// Where parse errors, rejection summaries and load refusals go; each caller of a load sets it.
using props_sink_fn = void (*)(const char* line);
extern props_sink_fn props_sink;

// Parser (r_props.cpp): no engine services, so the fuzz build links it alone.
int Props_Parse(const char* text, const char* file, propsfilekind_t kind, propsfile_t* out);
// Null when the value is valid (and stored into the line), else the problem's text. The value
// text is cut in place.
const char* Props_CheckValues(propsline_t* line, const propkey_t* row, char* value);
int Props_ParseNumbers(const char* text, float* out, int limit);
bool Props_IsGamePath(const char* text);
void Props_LineError(propsfile_t* result, const char* file, int line, const char* message);
void Props_Print(props_sink_fn sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Str_Appendf(char* buffer, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The summary of a file with errors, through props_sink.
void Props_PrintRejected(const char* path, int errors);
// True when the file sets the key anywhere.
bool Props_HasKey(const propsfile_t* file, int key);

// Files beside things (r_props_files.cpp).
enum : int { PROPS_FIND_AS_IS = 0, PROPS_FIND_MODEL = 1, PROPS_FIND_IMAGE = 2 };
bool Props_FindFile(const char* name, int search, char* path /* kPropsFoundPathSize */);
bool Props_Load(const char* name, int search, const char* owner, char** text, char* path /* kPropsFoundPathSize */);
void Props_Message(int msgclass, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
// The renderer's own sink: one line on the model log area.
void Props_ConsoleSink(const char* line);
// An image's own properties (a new record the caller owns and deletes), or null.
propsfile_t* Props_LoadForImage(const char* image_name);

// What an image's properties ask of its upload (image table lookups).
struct props_image_settings_t {
    int scale_mode = -1;        // -1 not given; else 0 auto, 1 intensity, 2 gamma, 3 raw
    int max_size = 0;           // 0: no limit of its own
    int wrap_clamp = 0;
    bool clarity_given = false, strength_given = false;
    float clarity = 0, clarity_radius = 0, sharpen = 0;
    bool radius_given = false, sharpen_given = false;
};
props_image_settings_t Props_ImageSettings(const propsfile_t* props);

// Material settings of a world or overlay surface.
struct surfmaterial_t {
    int32_t specular;
    float roughness;
    int32_t env_mode;          // 0 none, 1 engine, 2 path
    char env_path[kPropsPathSize];
    struct image_t* env_image;
    float env_strength;
    float reflection_strength;
    int32_t flag28;
    int32_t alpha_mode;        // 0 opaque, 1 alpha-tested, 2 blended
    float alpha_value;
    float flow_speed;
    int32_t dlight_mode;       // 0 auto, 1 on, 2 off
    float rgb[3];
    int32_t differs;
};
int Props_BuildSurfaceMaterial(surfmaterial_t* out, uint32_t texinfo_flags, const propsfile_t* props);

// Content checks of material maps (RGBA texels).
bool Img_CheckNormalMap(const uint8_t* rgba, int width, int height, char* message, size_t capacity);
bool Img_CheckNormalGreen(const uint8_t* rgba, int width, int height, char* message /* 256 */);
bool Img_GreenEqualsBlue(const uint8_t* rgba, int width, int height);

// Drawing properties of one effect target.
struct fx_props_t {
    uint32_t differs;
    int32_t blend;             // 0 auto, 1 alpha, 2 add, 3 modulate
    int32_t default_blend;     // 0 none, 1 alpha, 2 additive
    float color[3];            // 0..255 scale; above 255 brightens
    float intensity;
    int32_t alpha_mode;        // 0 auto, 1 blend, 2 mask
    float alpha_value;
    float size[2];
    float lifetime;
    int32_t fade_near_mode;    // 0 auto, 1 off, 2 distances
    float fade_near[2];
    int32_t fade_far_mode;     // 0 off, 2 distances
    float fade_far[2];
    int32_t fog_mode;          // 0 auto, 1 off, 2 fade
    float soft;
    char texture[kPropsPathSize];
    int32_t frames[2];         // columns, rows
    int32_t flip;              // 0 auto, 1 off
    float ramp[10];            // three colours, then a threshold
    float width;
    int32_t lines_applied;
};

enum : uint32_t {
    FXD_BLEND = 0x1,
    FXD_COLOR = 0x2,
    FXD_INTENSITY = 0x4,
    FXD_ALPHA = 0x8,
    FXD_SIZE = 0x10,
    FXD_LIFETIME = 0x20,
    FXD_FADE_NEAR = 0x40,
    FXD_FADE_FAR = 0x80,
    FXD_FOG = 0x100,
    FXD_SOFT = 0x200,
    FXD_TEXTURE = 0x800,
    FXD_FRAMES = 0x1000,
    FXD_FLIP = 0x2000,
    FXD_RAMP = 0x4000,
    FXD_WIDTH = 0x8000,
    FXD_COLOR_OVER = 0x20000,
};

void Props_EffectDefaults(fx_props_t* fx);
void Props_SfxTypeDefaults(fx_props_t* fx, int target, const char* image, bool additive_type8, const float* ramp);
int Props_ApplyEffectLines(fx_props_t* fx, int target, const propsfile_t* file, int priority, const char* file_name);
void Props_EffectDiffers(fx_props_t* fx, const fx_props_t* defaults);
const char* Props_EffectName(int target, char* out /* kPropsNameSize */);

// A sprite model's own properties over the defaults and its first frame's image; true when they
// change something (the model keeps the record only then).
bool Props_ResolveSprite(fx_props_t* fx, const char* model_name, const char* first_frame_image);

// The effect table (effects/r_effects_props.cpp): one record per target, rebuilt at each map.
void FX_LoadEffectProps();
const fx_props_t* FX_EffectProps(int target);
uint32_t FX_EffectDiffersUnion();
// Whether some target sets its alpha as a mask.
bool FX_UsesAlphaMask();
// A target's own texture when its properties name one that loaded, else null.
struct image_t* FX_TargetImage(int target);
// Forgets those textures (renderer shutdown: the image table goes).
void FX_ForgetTargetImages();
// One target's line of the effect table ("effect LABEL: blend=... lines=N differs=X").
void FX_EffectTableLine(int target, char* out, size_t size);
// Writes the effect table into the digest file while it is open.
void FX_WriteEffectTable();
// Sets the effects' part of the effect digest (the table at the head of a new file); at
// renderer start.
void FX_InstallHooks();
// A beam's radius, colour and blending after the beam target's properties.
void FX_BeamSettings(float* radius, float colour[4], unsigned* source_blend, unsigned* dest_blend);

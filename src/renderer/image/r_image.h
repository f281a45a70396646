// The image table's records and the pixel work of texture upload that needs no driver:
// resampling, mip levels, palette expansion, gamma and intensity tables, upload sizes, and the
// mip filters of material maps.
#pragma once

#include <cstddef>
#include <cstdint>

enum image_kind_t {
    IK_SKIN = 0,
    IK_SPRITE = 1,
    IK_WALL = 2,
    IK_PIC = 3,
    IK_SKY = 4,
    IK_MODEL_SKIN = 6,
    IK_ALPHA_WALL = 7,
    IK_PALETTED_SKY = 8,
};

constexpr int kImageNameSize = 64;
constexpr int kMaxGlTextures = 1024;          // the image table
constexpr int kMaxGlTexturesExtended = 32768; // with dv_extlimits_world on
constexpr int kResampleMaxWidth = 4096;

struct propsfile_t;

struct image_t {
    char name[kImageNameSize];  // lower case
    int32_t type;               // image_kind_t
    int32_t width, height;      // reported size: the game's own picture even under a replacement
    int32_t upload_width, upload_height;
    int32_t registration_sequence;  // 0: never freed by the registration end
    struct rsurface_s* texture_chain;
    uint32_t texnum;            // 0: a free record
    float s0, t0, s1, t1;
    int32_t has_alpha;
    int32_t paletted;
    int32_t min_filter, mag_filter;  // kept whatever gl_texturemode says; 0 follows the mode
    propsfile_t* props;         // its own .props, owned; null without an accepted file
    int32_t upload_kind;        // 0, or the material map kind that is also the lookup key
    int32_t mip_levels;
    float mean_luminance;
    image_t* tinted;
    image_t* tint_source;
    // The pain skins of an object skin image: per level 1 and 2, looked up once.
    int32_t pain_looked_up[2];
    image_t* pain_variant[2];
    int32_t map_words[4];
};

// The letter imagelist prints for a kind (blank for the rest).
char Image_KindLetter(int kind);
// What one image adds to imagelist's total: walls count their mips as 5.2 times level 0.
int64_t Image_ListTexels(int kind, int upload_width, int upload_height);

// RGBA resample in 16.16 steps, each output texel the truncated mean of four samples.
// out_width is at most kResampleMaxWidth.
void GL_ResampleImage(const uint8_t* in, int in_width, int in_height, uint8_t* out, int out_width, int out_height);

// Writes the next mip level over the start of data (w x h RGBA): max(1, w/2) x max(1, h/2).
// npot selects the clamped 2 x 2 box used when a side is not a power of two.
void GL_MipLevel(uint8_t* data, int width, int height, bool npot);
// Levels from w x h down to 1 x 1, level 0 included.
int GL_MipLevelCount(int width, int height);

// Expands palette indices into RGBA; index 255 takes the colour of a neighbour (above, below,
// left, right in that order, skipping 255s) or entry 0, and keeps entry 255's alpha.
void GL_ExpandPaletted(const uint8_t* indices, int width, int height, const uint8_t* palette_rgba, uint8_t* out);

// The vector paths of the pixel work, chosen at run time by the processor: the colour tables
// on AVX-512 VBMI (byte permutes), AVX-512 BW (word permutes) or AVX2 (byte shuffles),
// the mip means on AVX-512 (either kind), AVX2 or SSE2.
enum texel_path_t : int { TEXEL_SCALAR, TEXEL_SSE2, TEXEL_AVX2, TEXEL_VBMI, TEXEL_AVX512BW };
bool GL_TexelPathAvailable(texel_path_t path);
// Runs one path (a test's comparison with the scalar one) while the processor has it; -1, or a
// path it lacks, returns to the processor's choice.
void GL_ForceTexelPath(int path);

void GL_BuildGammaTable(float gamma, uint8_t table[256]);
void GL_BuildIntensityTable(float intensity, uint8_t table[256]);
// Maps R, G, B of every texel through first (when given) and then second (when given).
void GL_MapColourTables(uint8_t* rgba, size_t texels, const uint8_t* first, const uint8_t* second);
// Copies texels, mapping R, G, B through table on the way; returns the AND of every alpha
// (255 when the picture is opaque).
uint8_t GL_CopyMapped(const uint8_t* src, uint8_t* dst, size_t texels, const uint8_t* table);
// GL_CopyMapped of a width x height picture (both at least 2) that also writes the next mip
// level of the copy into next, as GL_MipLevel makes it without npot, in the same pass. Without
// a table dst is null and nothing is copied: the level is made from src. Returns the AND of
// every alpha.
uint8_t GL_CopyWithNextLevel(const uint8_t* src, uint8_t* dst, int width, int height, const uint8_t* table, uint8_t* next);

// Size rules of one upload.
struct upload_rules_t {
    int size_limit = 256;
    bool npot_allowed = false;
    bool round_down = false;       // gl_round_down
    int picmip = 0;                // gl_picmip
    int maxtexsize = 4096;         // gl_maxtexsize
    bool decoded_or_replacement = false;
    bool props_limit = false;
};
void GL_ComputeUploadSize(const upload_rules_t& rules, int width, int height, bool mipmap, int* out_width, int* out_height);

// Material maps: sRGB byte to linear light, and the next mip level of a map of the given kind.
float GL_SrgbToLinear(uint8_t value);
// An sRGB-encoded level 0..1 to linear light.
float GL_SrgbDecode(float c);
void GL_PbrDownsample(const uint8_t* src, int width, int height, uint8_t* dst, int kind);
// Mean linear luminance of an RGBA picture (environment maps).
float GL_MeanLuminance(const uint8_t* rgba, int width, int height);

// The image table with its driver side: lookups, uploads, filters, the binding caches and the
// tables built at start-up. Pixel work without the driver is r_image.h; the file readers with
// their messages are r_image_files.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "r_clarity.h"
#include "r_image.h"
#include "r_pic.h"

// Settings one lookup sets, the upload reads and the lookup resets when it ends.
struct image_load_t {
    int size_limit = 256;
    bool npot_allowed = false;
    bool decoded_upload = false;
    bool replacement_upload = false;
    bool large_allowed = false;
    int scale_mode = 0;            // 0 auto, 1 intensity, 2 gamma, 3 raw
    int props_limit = 0;
    int clarity_mode = 0;          // 0 off, 1 from the cvars for walls, 2 from the image's own settings
    clarity_settings_t clarity;
    bool embedded = false;
    bool intensity_allowed = true;
    bool world_texture = false;
    // What the last upload did, for the record it fills.
    int upload_width = 0, upload_height = 0;
    int upload_levels = 0;
};

struct image_system_t {
    image_t* table = nullptr;
    int capacity = 0;              // MAX_GLTEXTURES
    int used = 0;
    int registration_sequence = 1;
    uint8_t palette[256 * 4];      // from pics/colormap.pcx, entry 255 transparent
    uint8_t gamma[256];
    uint8_t intensity[256];
    float inverse_intensity = 1;
    clarity_settings_t clarity_cvars;   // the validated clarity cvars, checked every frame
    clarity_settings_t clarity;         // their copy taken at start, which loads use
    int filter_min, filter_max;
    int max_texture_size = 0;      // queried once
    float max_anisotropy = 0;
    int gl_major = 0;
    bool multitexture = false;
    uint32_t bound[2] = {};
    int current_unit = 0;
    int env_mode[2] = {};
};

extern image_system_t r_images;
extern image_load_t r_load;
extern image_t* r_notexture;
extern image_t* r_particle_image;
extern image_t* r_conchars;        // the console font, bound instead of everything under gl_nobind

void GL_InitImages();
void GL_ShutdownImages();
image_t* GL_FindImage(char* name, int type);
image_t* GL_FindImageTimed(char* name, int type);
image_t* GL_FindLoadedImage(const char* name, int upload_kind);
image_t* GL_AllocImage(const char* tag, const char* name, int width, int height, int type);
image_t* Draw_LoadPic(const uint8_t* rgba, const char* name, int width, int height, int type);
image_t* GL_UploadDecoded(const char* name, const uint8_t* rgba, int width, int height, int reported_width,
                          int reported_height, int type);
void GL_FreeImage(image_t* image);
void GL_FreeUnusedImages();
int GL_Upload32(const uint8_t* rgba, int width, int height, bool mipmap);
int GL_UploadNearest32(const uint8_t* rgba, int width, int height, image_t* image);
// The two uploads under the size limit given instead of the lookup's.
int GL_Upload32Limited(const uint8_t* rgba, int width, int height, bool mipmap, int size_limit);
int GL_UploadNearest32Limited(const uint8_t* rgba, int width, int height, image_t* image, int size_limit);
int GL_SetUploadLimit(const image_t* image);
int GL_MaxTextureSize();
void GL_SetTextureFilterMode(const char* name);
// gl_anisotropy within the driver's maximum on the bound texture (nothing without anisotropy).
void GL_SetAnisotropy();
// gl_anisotropy on every image except pictures and skies.
void GL_ApplyAnisotropy();
void GL_BindTexture(uint32_t texnum);
void GL_ActivateTextureUnit(int unit);
void GL_BindTextureOnUnit(int unit, uint32_t texnum);
void GL_SetTexEnvMode(int mode);
void GL_ToggleMultitexture(bool on);
// Loads the palette as the shared texture palette when the driver offers it and
// gl_ext_palettedtexture is on.
void GL_LoadSharedPalette(const uint8_t* palette_rgba);
// Checks the clarity cvars that changed; refused values are set back with their message
// (start and every frame). Loads use the copy taken at start.
void GL_ValidateClarityCvars();
void GL_ListImages_f();
// The replaced file's size and alpha, for the replacement rules.
bool GL_ProbeOriginal(const char* path, int* width, int* height, bool* has_alpha);

// Material maps (r_image_pbr_upload.cpp): kinds 1..7 as the upload kind; the sampler's wrap
// and nearest filters apply when given.
struct pbr_sampler_t {
    int wrap_s, wrap_t, min_filter, mag_filter;
};
image_t* GL_LoadPbr(int width, int height, int kind, const pbr_sampler_t* sampler, const char* name, const uint8_t* rgba);
void GL_ApplySampler(image_t* image, const pbr_sampler_t* sampler);

// Images from memory (r_image_embedded.cpp). The material of a tinted upload: its colour
// factor, its texture scale mode (0 auto, 1 intensity, 2 gamma, 3 raw) and its sampler.
struct embedded_material_t {
    float colour[4] = {1, 1, 1, 1};
    int scale_mode = 0;
    pbr_sampler_t sampler{};
};
image_t* GL_LoadEmbedded(const char* name, const uint8_t* bytes, size_t length);
image_t* GL_LoadEmbeddedTinted(const char* name, const uint8_t* bytes, size_t length, const embedded_material_t& material);
// The image's grey copy for tinted drawing, made on first use; null when it cannot be made.
image_t* GL_FindTintImage(image_t* image);
// RGBA level 0 of a texture read back from the driver; empty when a side is outside 1..max_side.
std::vector<uint8_t> GL_ReadTexturePixels(uint32_t texnum, int max_side, int* width, int* height);

// An image's own .props at its lookup (r_image_props.cpp): the load settings it asks for, then
// kept by the image made (and its wrap applied) or freed when none was made.
propsfile_t* GL_LoadImageProps(const char* name, int type);
void GL_KeepImageProps(image_t* image, propsfile_t* props);

// Readers with their messages (r_image_files.cpp).
// GL_FindImage, except that a file a reader refuses as unusable (a kind it does not read, cut
// short) gives null with the reader's text in `refusal` instead of the drop error.
image_t* GL_FindImageRefusing(char* name, int type, std::string* refusal);
bool GL_ReadPcx(const char* path, pic_pcx_t* out);
bool LoadTGA(const char* path, pic_rgba_t* out);
bool GL_DecodeFile(const char* path, pic_rgba_t* out);
bool GL_DecodeImageFile(const char* path, pic_rgba_t* out, const char** reason);
// Same-folder replacement of a .pcx or .tga by a .png or .jpg; hires/ replacement.
bool GL_FindSameFolderReplacement(const char* name, pic_rgba_t* out, int* reported_width, int* reported_height);
image_t* GL_FindHiresReplacement(const char* name, int type);

// Built-in images and driver services (r_builtin.cpp).
void R_MakeBuiltinTextures();
void GL_PrintStrings_f();

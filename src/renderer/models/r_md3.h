// MD3 models ("IDP3", version 15): the reader that checks a whole file before anything is built
// from it (r_md3_read.cpp, no engine services, so the fuzz build links it alone), the mapping
// of game frames onto MD3 frames through the range lines of X.frames (r_md3_map.cpp), and the
// builder of the alias model that replaces an MD2/MDX original or stands alone (r_md3_build.cpp).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/models/r_alias.h"

constexpr int MD3_VERSION = 15;
constexpr int MD3_HEADER_SIZE = 108;
constexpr int MD3_SURFACE_HEADER = 108;
constexpr int MD3_FRAME_SIZE = 56;
constexpr int MD3_TAG_SIZE = 112;
constexpr int MD3_SHADER_SIZE = 68;
constexpr int MD3_TRIANGLE_SIZE = 12;
constexpr int MD3_ST_SIZE = 8;
constexpr int MD3_XYZN_SIZE = 8;
constexpr int MD3_MAX_FRAMES = 1024;
constexpr int MD3_MAX_TAGS = 64;
constexpr int MD3_MAX_SURFACES = 256;
constexpr int MD3_MAX_SHADERS = 256;
constexpr int MD3_MAX_VERTS = 32768;          // per surface and in the whole model
constexpr int MD3_MAX_TRIANGLES = 1000000;
constexpr int MD3_MAX_MATERIALS = 64;         // distinct shader images
constexpr int MD3_MAX_FILE = 0x10000000;
constexpr float MD3_XYZ_SCALE = 1.0f / 64;    // positions are int16 in 1/64 units
constexpr int MD3_MAX_SUBOBJECT = 31;
constexpr int MD3_NAME = 64;

struct md3surfinfo_t {
    int64_t offset;            // of the surface in the file
    char name[MD3_NAME];
    int32_t num_verts, num_triangles, num_shaders;
    int64_t ofs_triangles, ofs_st, ofs_xyznormals;   // file offsets
    int32_t subobject;
    int32_t has_subobject;
    int32_t material;          // 1-based, 0 for none
};

struct md3info_t {
    int32_t numFrames, numTags, numSurfaces;
    int32_t ofsFrames, ofsEnd, ofsTags;
    std::vector<md3surfinfo_t> surfaces;
    int32_t total_verts, total_triangles;
    std::vector<std::string> images;   // distinct shader images, at most 64
};

struct md3framemap_t {
    int32_t game_frames;
    int32_t ranges_used;
    int32_t* frame_a;
    int32_t* frame_b;
    float* fraction;
};

int MD3_Parse(const uint8_t* file, size_t size, const char* model_name, md3info_t* info, bool notes, rmreject_t* reject);
int MD3_Reject(rmreject_t* reject, const char* model_name, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The rejection of any replacement builder: "<prefix><reason>" and "<model>: <reason>"; returns 0.
int RM_RejectV(rmreject_t* reject, const char* prefix, const char* model_name, const char* format, va_list args);
bool MD3_RangeFits(int64_t length, int64_t offset, int64_t count, int64_t element_size);
bool MD3_FloatOk(float value);
int Mod_Md3NameFor(const char* model_name, char* buffer /* 72 */);
// Null when the shader name makes a game image path (into `image`), else the reason.
const char* MD3_ShaderImageName(const char* shader, char* image /* MD3_NAME */);

int MD3_FrameMapping(const char* model_name, int md3_frames, int original_frames, md3framemap_t* map, rmreject_t* reject);
void MD3_FreeFrameMapping(md3framemap_t* map);

// Sub-object number of a surface name's last ".sub<N>" ending (a further ".digits" allowed).
int RM_SubobjectSuffix(const char* name, int* number);

// Frame-mapping range lines of X.frames.
struct framerange_t {
    int32_t first, count;
    char clip[32];
    float start, end;
};
constexpr int FRAMES_MAX_RANGES = 1024;
constexpr int FRAMES_MAX_TEXT = 65536;
int Frames_Load(const char* model_name, char* text /* FRAMES_MAX_TEXT */, char* message, int message_size);
int Frames_ReadMapping(const char* text, framerange_t* ranges, int* count, char* message, int message_size);
// The range lines of the X.frames beside a model (none without the file): 1, or 0 with the message.
int Frames_LoadMapping(const char* model_name, framerange_t* ranges, int* count, char* message, int message_size);

aliasmodel_t* RM_ReplaceFromMD3(rmload_t* ctx, const char* model_name, const aliasmodel_t* original, const uint8_t* md3,
                                size_t size, bool final_build, rmreject_t* reject);
aliasmodel_t* RM_StubFromMD3(rmload_t* ctx, const char* model_name, const uint8_t* md3, size_t size, rmreject_t* reject);

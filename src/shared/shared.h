// Shared helper library: vector math, byte order, bounded text formatting, the tokenizer,
// info strings, the millisecond clock and the directory search. Compiled into every
// deliverable; nothing here calls the engine except through the print hook below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using byte = unsigned char;
using vec_t = float;
using vec3_t = vec_t[3];

constexpr int MAX_TOKEN_CHARS = 128;     // a token holds at most 127 characters
constexpr int MAX_INFO_STRING = 512;     // info strings hold at most 511 characters
constexpr int MAX_INFO_KEY = 64;         // keys and values are shorter than this
constexpr int MAX_OSPATH = 128;          // host paths the engine builds
constexpr int MAX_QPATH = 64;            // game paths inside the virtual file system

// Plane record of the collision model (32 bytes; traces copy it whole into the game's
// records); the helpers read normal, dist and signbits.
struct plane_t {
    vec3_t normal;
    float dist;
    byte type;       // axial type: 0-2 for axis planes, 3 and above otherwise
    byte signbits;   // bit n set when normal[n] is negative
    byte pad[14];
};
static_assert(sizeof(plane_t) == 32, "plane_t crosses into the game module");

// Vector helpers.
void Vec3_DirectionToAngles(const vec3_t direction, vec3_t angles);
void Vec3_AnglesToAxes(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
int Plane_ClassifyBox(const vec3_t mins, const vec3_t maxs, const plane_t* plane);
vec_t Vec3_MakeUnit(vec3_t v);
vec_t Vec3_Magnitude(const vec3_t v);

inline float Vec3_Dot(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Vec3_Copy(const vec3_t a, vec3_t out) { out[0] = a[0]; out[1] = a[1]; out[2] = a[2]; }
inline void Vec3_Clear(vec3_t v) { v[0] = v[1] = v[2] = 0; }
inline void Vec3_Add(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
inline void Vec3_Subtract(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
inline void Vec3_Scale(const vec3_t v, float s, vec3_t out) { out[0] = v[0] * s; out[1] = v[1] * s; out[2] = v[2] * s; }
inline void Vec3_MA(const vec3_t a, float s, const vec3_t b, vec3_t out) { out[0] = a[0] + s * b[0]; out[1] = a[1] + s * b[1]; out[2] = a[2] + s * b[2]; }
inline void Vec3_Set(vec3_t v, float x, float y, float z) { v[0] = x; v[1] = y; v[2] = z; }
inline void Vec3_Cross(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Byte order of the host. Disk and wire data use the explicit little-endian readers of
// byteorder.h instead.
int16_t Com_ReverseBytes16(int16_t v);
int16_t Com_NativeShort(int16_t v);
int32_t Com_NativeLong(int32_t v);
float Com_NativeFloat(float v);

// Text.
void Com_CutExtension(const char* in, char* out);
char* Com_FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Com_sprintf(char* dest, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Reads the next token from *cursor and advances it; returns the static token buffer.
char* Com_NextToken(const char** cursor);
// The same into out, tokens of at most size - 1 characters (a longer one comes back empty).
char* Com_NextTokenInto(const char** cursor, char* out, int size);
char* Com_LowerCase(char* text);
// The one comparison without regard to case: A-Z fold to a-z, then unsigned characters order;
// -1, 0 or 1. The N form looks at most at n characters; both stop at a common terminator.
int Com_CompareNoCaseN(const char* a, const char* b, int n);
int Com_CompareNoCase(const char* a, const char* b);
// A hexadecimal digit's value (either case), or -1.
int Com_HexDigit(char c);

// Info strings: "\key\value\key\value".
const char* Info_Lookup(const char* info, const char* key);
void Info_Store(char* info, const char* key, const char* value);

// Millisecond clock and directory search.
unsigned Sys_ClockMs();
extern unsigned sys_current_time;   // the last value Sys_ClockMs returned

enum : unsigned {
    SFF_ARCH = 1,
    SFF_HIDDEN = 2,
    SFF_RDONLY = 4,
    SFF_SUBDIR = 8,
    SFF_SYSTEM = 16,
};
// The one lookup of host files without regard to case (game data was made on a case-blind
// system): the host path of relative below folder, each component taken by its exact name when
// that exists and otherwise by a name that differs only in case. Empty when a component is
// missing. Folder listings are cached until the folder changes.
std::string Sys_ResolveNoCase(std::string_view folder, std::string_view relative);
void Sys_ForgetFolderListings();   // drops the cached listings
const char* Sys_BeginFind(const char* pattern, unsigned musthave, unsigned canthave);
const char* Sys_ContinueFind(unsigned musthave, unsigned canthave);
void Sys_EndFind();
bool Sys_FindAttrsAllowed(unsigned found, unsigned musthave, unsigned canthave);

// The library prints and fails through these hooks, which each deliverable points at its own
// print and error services (the engine at Com_PrintMessage and Sys_Fatal).
using shared_print_fn = void (*)(const char* text);
using shared_fatal_fn = void (*)(const char* text);
extern shared_print_fn Shared_Print;
extern shared_fatal_fn Shared_Fatal;

// Post effects: bloom over a chain of half-size 8-bit framebuffers, added back onto the view. The
// view is drawn into the window and copied out, or drawn into an offscreen frame (multisampled
// like the window) and composited. Without framebuffer objects, or after any GL error here,
// views are drawn as without post effects until the renderer restarts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_cvars.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"

namespace {

// Brackets the drawing of a view: Post_BeginView decides whether effects apply and readies the
// targets, and Post_EndView copies or resolves the finished view, builds the glow and puts the
// result into the window. The glow comes from a bright pass into the first level, filtered
// halvings down the chain and additive enlargements back up. The struct post holds the objects and
// settings, which are made on first need and kept while sizes and modes match. Post_Fail frees the
// targets and switches the effects off until Post_Release clears the state. The passes bind
// textures on units 2 and 3, away from units 0 and 1 that the renderer tracks.
constexpr int MAX_LEVELS = 8;
// Half the width of the soft start around the threshold. With threshold 0.65, light begins to
// count at 0.60 and counts as its full excess from 0.70 on.
constexpr float KNEE = 0.05f;

// The framebuffer entry points of the post effects.
#define POST_FBO_REQUIRED(X)                                                                                  \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers) X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)        \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)    \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer) \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers) X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)    \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer) X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)    \
    X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, glRenderbufferStorageMultisample)
// The list is expanded twice, here into members and in Post_FramebufferSupport into loads by name,
// so an entry point is added in the list alone.
#define POST_MEMBER(type, name) type name;
// The pointers may be called only while post.support is SUPPORT_PRESENT.
struct {
    POST_FBO_REQUIRED(POST_MEMBER)
} fbo;
#undef POST_MEMBER

// The flashlights' smaller set (core or EXT names).
fl_fbo_procs_t flashlight_fbo;

// The answer is found once and kept until Post_Release sets it back to untested.
enum support_t { SUPPORT_UNTESTED, SUPPORT_PRESENT, SUPPORT_ABSENT };

struct level_t {
    GLuint texture, framebuffer;
    // The level's glow blurred at its own size, ready to be enlarged into the level above
    // (the second level only).
    GLuint blur_texture, blur_framebuffer;
    int width, height;
};

// All zero means nothing made and nothing tested, which is how the program starts and what
// Post_Release returns to. A zero object name marks an object that does not exist.
struct post_state_t {
    support_t support;
    // Set after a failure; Post_BeginView then leaves each view alone.
    bool disabled;
    bool srgb_decode;
    int max_samples;
    int max_renderbuffer;
    int window_samples;   // the window's own count: fixed for the context
    // Scene target.
    bool target_made;
    GLuint copy_framebuffer;       // the copy or resolve framebuffer
    // What the present target was made for; PrepareSceneTarget compares these with the current
    // window and cvars.
    int target_width, target_height, target_samples;
    bool offscreen;
    int resolve_mode;
    GLuint offscreen_framebuffer, colour_renderbuffer, depth_renderbuffer;
    GLuint scene_texture;
    bool gamma_correct;
    // The depth the overlay's emissive glow is tested against: the scene's on the copy
    // framebuffer, scaled down to level 1's.
    GLuint emissive_scene_depth, emissive_level_depth;
    // Drops the glow of emissive surfaces alone; the rest of the bloom goes on.
    bool emissive_failed;
    // Bloom levels.
    level_t levels[MAX_LEVELS];
    // Counts the levels whose objects exist, also halfway through making them, so that
    // DeleteLevels can free a partial chain.
    int level_count;
    int levels_width, levels_height;
    // Per view.
    bool active, bloom;
    float strength, threshold, radius, emissive;
    // Kept in GL window coordinates, with y counted from the bottom.
    int view_x, view_y, view_width, view_height;
    bool last_bloomed;
    // Said-once marks.
    bool said_ztrick, said_programs;
    // A build is tried once per start, and a failed one is not repeated for each view.
    bool programs_tried, programs_ok;
} post;

// Programs, in build order.
enum program_t { P_PREFILTER, P_DOWN, P_BLUR, P_UP, P_COMPOSITE, P_COMPOSITE_BLOOM, P_ADD, P_EMISSIVE, P_COUNT };
// Indexed by program_t, so the rows in BuildPrograms must keep the order of that enum.
glprogram_t programs[P_COUNT];

// Uniform slots, looked up once when the programs are built (-1 where a program lacks one).
enum uniform_t { U_SRC, U_SCENE, U_BLOOM, U_INV, U_ORG, U_THR, U_GAIN, U_VIEW, U_STR, U_COL, U_FOGON, U_COUNT };
// Must keep the order of uniform_t, since the slots are looked up by index.
const char* const UNIFORM_NAMES[U_COUNT] = {"u_src",  "u_scene", "u_bloom", "u_inv", "u_org",  "u_thr",
                                            "u_gain", "u_view",  "u_str",   "u_col", "u_fogon"};
int uniform_slots[P_COUNT][U_COUNT];

// Positions are taken as clip coordinates, so the full-screen passes do not depend on the current
// matrices.
const char* const VERTEX = R"(
varying vec2 v_uv;
void main() { gl_Position = gl_Vertex; v_uv = gl_MultiTexCoord0.xy; }
)";

// Each of the four scene pixels under a level pixel goes through the threshold before the average,
// so a single bright pixel still glows. With the view at x 10, level pixel 3 reads scene pixels 16
// and 17. At threshold 0.65 a pixel of 0.65 keeps 0.0125 of light and one of 0.70 keeps 0.05.
const char* const PREFILTER = R"(
uniform sampler2D u_src;
uniform float u_inv[2];
uniform float u_org[2];
uniform float u_thr[2];
uniform float u_gain;
vec3 pick(vec2 p)
{
    vec3 c = texture2D(u_src, (p + 0.5) * vec2(u_inv[0], u_inv[1])).rgb;
    float b = max(c.r, max(c.g, c.b));
    float k = u_thr[1];
    float s = clamp(b - u_thr[0] + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    return c * max(s, b - u_thr[0]) / max(b, 0.00001);
}
void main()
{
    vec2 p = floor(gl_FragCoord.xy) * 2.0 + vec2(u_org[0], u_org[1]);
    vec3 sum = pick(p) + pick(p + vec2(1.0, 0.0)) + pick(p + vec2(0.0, 1.0)) + pick(p + vec2(1.0, 1.0));
    gl_FragColor = vec4(sum * (0.25 * u_gain), 1.0);
}
)";

const char* const DOWN = R"(
uniform sampler2D u_src;
uniform float u_inv[2];
varying vec2 v_uv;
vec3 at(float x, float y) { return texture2D(u_src, v_uv + vec2(x * u_inv[0], y * u_inv[1])).rgb; }
void main()
{
    vec3 c = at(0.0, 0.0) * 0.125;
    c += (at(-2.0, -2.0) + at(2.0, -2.0) + at(-2.0, 2.0) + at(2.0, 2.0)) * 0.03125;
    c += (at(0.0, -2.0) + at(0.0, 2.0) + at(-2.0, 0.0) + at(2.0, 0.0)) * 0.0625;
    c += (at(-1.0, -1.0) + at(1.0, -1.0) + at(-1.0, 1.0) + at(1.0, 1.0)) * 0.125;
    gl_FragColor = vec4(c, 1.0);
}
)";

// The 3 x 3 tent (1 2 1) at the level's own texel centres: each filtered tap half a texel out
// on a diagonal averages four texels, and the four together weigh the middle 4, the edges 2
// and the corners 1, out of 16, weighed by u_gain.
// Into the first level the tent is taken at the second level's size and enlarged, a quarter of
// the taps that reading it at every texel of the first would cost. The smaller levels are few
// texels, where a pass costs more than its taps (each waits for the one before): the tent is
// drawn straight onto the larger level there.
const char* const BLUR = R"(
uniform sampler2D u_src;
uniform float u_inv[2];
uniform float u_gain;
varying vec2 v_uv;
vec3 at(float x, float y) { return texture2D(u_src, v_uv + vec2(x * u_inv[0], y * u_inv[1])).rgb; }
void main()
{
    vec3 c = at(-0.5, -0.5) + at(0.5, -0.5) + at(-0.5, 0.5) + at(0.5, 0.5);
    gl_FragColor = vec4(c * (0.25 * u_gain), 1.0);
}
)";

// The blurred smaller level enlarged (filtered) onto the larger one, weighed by u_gain.
const char* const UP = R"(
uniform sampler2D u_src;
uniform float u_gain;
varying vec2 v_uv;
void main() { gl_FragColor = vec4(texture2D(u_src, v_uv).rgb * u_gain, 1.0); }
)";

// Built three ways: plain copies the scene, BLOOM adds the glow to it, and ADD puts out the glow
// alone for blending onto the window. The zero alpha of ADD leaves the window's alpha as it was
// under one-to-one blending.
const char* const COMPOSITE = R"(
uniform sampler2D u_scene;
uniform sampler2D u_bloom;
uniform float u_inv[2];
uniform vec4 u_view;
uniform float u_str;
varying vec2 v_uv;
void main()
{
#ifdef ADD
    vec3 bloom = texture2D(u_bloom, v_uv).rgb;
    gl_FragColor = vec4(bloom * u_str, 0.0);
#else
    vec4 c = texture2D(u_scene, gl_FragCoord.xy * vec2(u_inv[0], u_inv[1]));
#ifdef BLOOM
    c.rgb += texture2D(u_bloom, (gl_FragCoord.xy - u_view.xy) * u_view.zw).rgb * u_str;
#endif
    gl_FragColor = c;
#endif
}
)";

// Uses ftransform so that the positions come out as in fixed-function drawing, which the test
// against the scene's depth relies on.
const char* const EMISSIVE_VERTEX = R"(
varying float v_fogz;
void main() { gl_Position = ftransform(); v_fogz = abs((gl_ModelViewMatrix * gl_Vertex).z); }
)";

// Fog dims the glow with distance as exp(-density x depth); a u_fogon of zero makes the factor
// one.
const char* const EMISSIVE = R"(
uniform vec3 u_col;
uniform float u_fogon;
varying float v_fogz;
void main()
{
    float g = mix(1.0, clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0), u_fogon);
    gl_FragColor = vec4(u_col * g, 0.0);
}
)";

// The cvars with their ranges and the words of their refusal.
struct post_cvar_t {
    // A pointer to the cvar pointer, read at each check, so the table holds no copy of the pointer
    // itself.
    cvar_t** var;
    float low, high;
    bool whole;
    const char* words;
    // The last accepted value, put back when a new one is refused; the table gives it a starting
    // value.
    float kept;
};
post_cvar_t post_cvars[] = {
    {&r_post, 0, 2, true, "0 (never), 1 (when an effect needs it) or 2 (always: the identity test)", 0},
    {&r_post_frame, 0, 1, true,
     "0 (the view is drawn into the window; the bloom is added onto it) or 1 (into an offscreen frame, composited)", 0},
    {&r_post_resolve, 0, 1, true,
     "0 (average the samples as stored) or 1 (average in linear light, as NVIDIA's gamma-correct antialiasing)", 1},
    {&r_bloom, 0, 2, true,
     "0 (off), 1 (where the map's overlay asks for it) or 2 (every map, with the r_bloom_* values)", 0},
    {&r_bloom_strength, 0, 4, false, "a number from 0 to 4 (the share of the bright light spread as glow)", 1},
    {&r_bloom_threshold, 0, 1, false, "a number from 0 to 1 (the display value above which a pixel glows)", 0.65f},
    {&r_bloom_radius, 0.5f, 25, false, "a number from 0.5 to 25 (the glow's reach in % of the view height)", 4},
    {&r_bloom_emissive, 0, 16, false,
     "a number from 0 to 16 (the glow of an overlay's emissive surfaces per unit of emission)", 1},
};

void* Proc(const char* name) { return GLProc_GetProcAddress(name); }

// Some drivers answer small numbers for names they lack.
bool Missing(void* p)
{
    const intptr_t v = reinterpret_cast<intptr_t>(p);
    return v == 0 || v == 1 || v == 2 || v == 3 || v == -1;
}

bool DriverHasFramebuffers()
{
    // The window system hands out entry points for any name; the driver's version or
    // extensions say whether they work.
    return gl_layer.gl_major >= 3 || GL_HasExtension("GL_ARB_framebuffer_object");
}

void DeleteTarget()
{
    // Without support nothing was made and the entry points may be null.
    if (post.support != SUPPORT_PRESENT) return;
    if (post.copy_framebuffer) fbo.glDeleteFramebuffers(1, &post.copy_framebuffer);
    if (post.offscreen_framebuffer) fbo.glDeleteFramebuffers(1, &post.offscreen_framebuffer);
    if (post.colour_renderbuffer) fbo.glDeleteRenderbuffers(1, &post.colour_renderbuffer);
    if (post.depth_renderbuffer) fbo.glDeleteRenderbuffers(1, &post.depth_renderbuffer);
    if (post.scene_texture) gl.glDeleteTextures(1, &post.scene_texture);
    // Dropping this depth makes EmissiveDepth build both of its buffers again, since the scene's
    // format may have changed with the target.
    if (post.emissive_scene_depth) fbo.glDeleteRenderbuffers(1, &post.emissive_scene_depth);
    post.emissive_scene_depth = 0;
    post.copy_framebuffer = post.offscreen_framebuffer = post.colour_renderbuffer = post.depth_renderbuffer = 0;
    post.scene_texture = 0;
    post.target_made = false;
}

// Makes no call when the count and the emissive depth are zero, so it needs no test of the
// support.
void DeleteLevels()
{
    for (int i = 0; i < post.level_count; i++) {
        if (post.levels[i].framebuffer) fbo.glDeleteFramebuffers(1, &post.levels[i].framebuffer);
        if (post.levels[i].texture) gl.glDeleteTextures(1, &post.levels[i].texture);
        if (post.levels[i].blur_framebuffer) fbo.glDeleteFramebuffers(1, &post.levels[i].blur_framebuffer);
        if (post.levels[i].blur_texture) gl.glDeleteTextures(1, &post.levels[i].blur_texture);
        post.levels[i] = {};
    }
    if (post.emissive_level_depth) fbo.glDeleteRenderbuffers(1, &post.emissive_level_depth);
    post.emissive_level_depth = 0;
    post.level_count = 0;
    post.levels_width = post.levels_height = 0;
}

// The post passes bind these units directly, past the renderer's own record, so they are emptied
// here and the renderer's current unit is made active again.
void UnbindUnits()
{
    if (!glproc.glActiveTexture) return;
    for (GLenum unit : {GL_TEXTURE3, GL_TEXTURE2}) {
        glproc.glActiveTexture(unit);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
    }
    glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0);
}

// The window's framebuffer is bound before the targets are deleted. An error of 0 stands for a
// failure without a GL error code. Callers must return at once, because the target and the levels
// are gone.
void Post_Fail(const char* message, GLenum error)
{
    R_Print("post effects: %s (GL error 0x%x): bloom off, the frame is drawn as before until vid_restart\n", message,
            error);
    post.disabled = true;
    post.active = post.bloom = false;
    fbo.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    UnbindUnits();
    DeleteTarget();
    DeleteLevels();
}

// Leaves the unit active and the texture bound, so callers can set more parameters and then call
// RestoreUnit. The null pixels reserve storage without filling it.
GLuint MakeTexture(GLenum unit, int width, int height, GLint internal, GLenum type, GLint filter)
{
    glproc.glActiveTexture(unit);
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, GL_RGBA, type, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Clamping keeps the filter taps at one edge from picking up light from the opposite edge.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

void RestoreUnit()
{
    if (!glproc.glActiveTexture) return;
    glproc.glActiveTexture(GL_TEXTURE2);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    glproc.glActiveTexture(r_images.current_unit ? GL_TEXTURE1 : GL_TEXTURE0);
}

// Keeps the target while size, samples and mode still match, otherwise frees it and makes another.
// On failure Post_Fail has already reported and cleaned up.
bool PrepareSceneTarget()
{
    const int window_samples = post.window_samples;
    // Counts of 0 and 1 both mean no multisampling. A window of 8 samples on a driver that allows
    // 4 gets 4.
    int samples = window_samples < 2 ? 0 : std::min(window_samples, post.max_samples);
    const bool offscreen = r_post_frame->value != 0;
    const int resolve = static_cast<int>(r_post_resolve->value);
    const int width = glimp.width, height = glimp.height;
    // The resolve mode matters for the offscreen frame alone, so changing it in the window's case
    // does not rebuild anything.
    if (post.target_made && post.target_width == width && post.target_height == height &&
        post.target_samples == samples && post.offscreen == offscreen && (!offscreen || post.resolve_mode == resolve))
        return true;
    DeleteTarget();
    // Clears errors left by earlier drawing, so that the checks below report just what happens
    // here.
    while (gl.glGetError() != GL_NO_ERROR) {}
    if (width > post.max_renderbuffer || height > post.max_renderbuffer) {
        Post_Fail("the window is larger than the largest framebuffer", 0);
        return false;
    }
    post.target_width = width;
    post.target_height = height;
    post.target_samples = samples;
    post.offscreen = offscreen;
    post.resolve_mode = resolve;
    // The size of one 4-byte buffer: 1920 x 1080 gives about 7.9 MB.
    const double mb = width * static_cast<double>(height) * 4 / (1 << 20);
    if (offscreen) {
        // Averaging in linear light needs samples to average, sRGB storage, and a way to read that
        // storage undecoded afterwards.
        post.gamma_correct = samples > 0 && post.srgb_decode && resolve == 1;
        const GLint format = post.gamma_correct ? GL_SRGB8_ALPHA8 : GL_RGBA8;
        post.scene_texture = MakeTexture(GL_TEXTURE2, width, height, format, GL_UNSIGNED_BYTE, GL_NEAREST);
        // The composite must read the values as stored; decoding them would darken the view.
        if (post.gamma_correct) gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
        RestoreUnit();
        fbo.glGenFramebuffers(1, &post.offscreen_framebuffer);
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, post.offscreen_framebuffer);
        fbo.glGenRenderbuffers(1, &post.depth_renderbuffer);
        fbo.glBindRenderbuffer(GL_RENDERBUFFER, post.depth_renderbuffer);
        // With samples the colour goes to a renderbuffer and is resolved into the scene texture
        // later. Without them the view is drawn straight into the scene texture, so Post_EndView
        // has nothing to resolve.
        if (samples) {
            fbo.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
            fbo.glGenRenderbuffers(1, &post.colour_renderbuffer);
            fbo.glBindRenderbuffer(GL_RENDERBUFFER, post.colour_renderbuffer);
            fbo.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
            fbo.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                          post.colour_renderbuffer);
        } else {
            fbo.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
            fbo.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, post.scene_texture, 0);
        }
        fbo.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, post.depth_renderbuffer);
        // Running out of memory shows up as a GL error, so it is asked for before the completeness
        // check.
        if (const GLenum error = gl.glGetError(); error != GL_NO_ERROR) {
            Post_Fail("the offscreen frame could not be made (out of memory?)", error);
            return false;
        }
        if (fbo.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Post_Fail("the offscreen frame is incomplete", 0);
            return false;
        }
        // Made even without samples, because EmissiveDepth attaches its copy of the depth to this
        // framebuffer.
        fbo.glGenFramebuffers(1, &post.copy_framebuffer);
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, post.copy_framebuffer);
        fbo.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, post.scene_texture, 0);
        if (fbo.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Post_Fail("the resolve framebuffer is incomplete", 0);
            return false;
        }
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const char* kind = !samples ? "single-sampled"
                           : post.gamma_correct
                               ? "multisampled as the window (default sample locations), resolved in linear light "
                                 "(gamma-correct)"
                               : "multisampled as the window (default sample locations), resolved linearly";
        // Colour and depth for each sample plus the resolved texture: 4 samples make 9 buffers,
        // about 71 MB at 1920 x 1080. Without samples there are two.
        R_PrintArea(LOG_AREA_RENDER, PRINT_DEVELOPER, "post effects: offscreen frame %d x %d, %s, %.1f MB\n", width,
                    height, kind, mb * (samples ? 2 * samples + 1 : 2));
    } else {
        // The scene texture receives a copy of the view here; the window keeps the original and
        // gets the glow added.
        post.scene_texture = MakeTexture(GL_TEXTURE2, width, height, GL_RGBA8, GL_UNSIGNED_BYTE, GL_NEAREST);
        RestoreUnit();
        fbo.glGenFramebuffers(1, &post.copy_framebuffer);
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, post.copy_framebuffer);
        fbo.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, post.scene_texture, 0);
        if (const GLenum error = gl.glGetError(); error != GL_NO_ERROR) {
            Post_Fail("the copy of the view could not be made (out of memory?)", error);
            return false;
        }
        if (fbo.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Post_Fail("the copy framebuffer is incomplete", 0);
            return false;
        }
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        R_PrintArea(LOG_AREA_RENDER, PRINT_DEVELOPER,
                    "post effects: the view is drawn into the window (%d x %d%s) and copied out for the bloom, %.1f MB\n",
                    width, height, window_samples >= 2 ? ", multisampled" : "", mb);
    }
    // Set last, so that a half-made target is not taken for a finished one.
    post.target_made = true;
    return true;
}

// The chain is kept while the view size stays the same. A view too small for even one level gives
// false without Post_Fail, so effects stay available for later views.
bool PrepareBloomLevels(int width, int height)
{
    if (post.level_count && post.levels_width == width && post.levels_height == height) return true;
    DeleteLevels();
    int widths[MAX_LEVELS], heights[MAX_LEVELS];
    const int count = Post_LevelSizes(width, height, widths, heights);
    if (!count) return false;
    while (gl.glGetError() != GL_NO_ERROR) {}
    for (int i = 0; i < count; i++) {
        level_t& level = post.levels[i];
        level.width = widths[i];
        level.height = heights[i];
        level.texture = MakeTexture(GL_TEXTURE2, level.width, level.height, GL_RGBA8, GL_UNSIGNED_BYTE, GL_LINEAR);
        fbo.glGenFramebuffers(1, &level.framebuffer);
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, level.framebuffer);
        fbo.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, level.texture, 0);
        // Raised as soon as this level's objects exist, before the checks, so that Post_Fail frees
        // them too.
        post.level_count = i + 1;
        bool complete = fbo.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete && i == 1) {   // the second level's blur, enlarged into the first
            level.blur_texture =
                MakeTexture(GL_TEXTURE2, level.width, level.height, GL_RGBA8, GL_UNSIGNED_BYTE, GL_LINEAR);
            fbo.glGenFramebuffers(1, &level.blur_framebuffer);
            fbo.glBindFramebuffer(GL_FRAMEBUFFER, level.blur_framebuffer);
            fbo.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, level.blur_texture, 0);
            complete = fbo.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        }
        if (!complete) {
            RestoreUnit();
            Post_Fail("a bloom level framebuffer is incomplete", 0);
            return false;
        }
    }
    RestoreUnit();
    // Post_BeginView calls this before it sets post.active, so this binds the window; the
    // offscreen frame is bound there afterwards.
    fbo.glBindFramebuffer(GL_FRAMEBUFFER, Post_SceneFramebuffer());
    if (const GLenum error = gl.glGetError(); error != GL_NO_ERROR) {
        Post_Fail("the bloom levels could not be made", error);
        return false;
    }
    // Recorded after the error check, so a failed chain does not match on the next call.
    post.levels_width = width;
    post.levels_height = height;
    return true;
}

bool BuildPrograms()
{
    // Later calls return the first result, good or bad, until Post_Release.
    if (post.programs_tried) return post.programs_ok;
    post.programs_tried = true;
    struct row_t {
        const char* name;
        const char* vertex;
        const char* fragment;
        const char* defines;
    };
    const row_t rows[P_COUNT] = {
        {"post_bloom_prefilter", VERTEX, PREFILTER, nullptr}, {"post_bloom_down", VERTEX, DOWN, nullptr},
        {"post_bloom_blur", VERTEX, BLUR, nullptr},           {"post_bloom_up", VERTEX, UP, nullptr},
        {"post_composite", VERTEX, COMPOSITE, nullptr},
        {"post_composite_bloom", VERTEX, COMPOSITE, "#define BLOOM\n"},
        {"post_bloom_add", VERTEX, COMPOSITE, "#define ADD\n"},
        {"post_bloom_emissive", EMISSIVE_VERTEX, EMISSIVE, nullptr},
    };
    for (int i = 0; i < P_COUNT; i++)
        if (!GLP_Build(&programs[i], rows[i].name, rows[i].vertex, rows[i].fragment, rows[i].defines, nullptr, 0))
            return post.programs_ok = false;
    // The samplers read fixed units: the source or scene on unit 2, the glow on unit 3.
    for (int i = 0; i < P_COUNT; i++) {
        for (int u = 0; u < U_COUNT; u++) uniform_slots[i][u] = GLP_Uniform(&programs[i], UNIFORM_NAMES[u]);
        glprogram_t* p = &programs[i];
        // A slot of -1 marks a uniform that this program lacks, which is why each sampler is
        // tested before it is set.
        if (uniform_slots[i][U_SRC] >= 0) Prog_SetInt(p, uniform_slots[i][U_SRC], 2);
        if (uniform_slots[i][U_SCENE] >= 0) Prog_SetInt(p, uniform_slots[i][U_SCENE], 2);
        if (uniform_slots[i][U_BLOOM] >= 0) Prog_SetInt(p, uniform_slots[i][U_BLOOM], 3);
    }
    Prog_Use(-1);
    return post.programs_ok = true;
}

// Makes a program current; the setters below only send values that changed.
glprogram_t* UseProgram(program_t which)
{
    glprogram_t* p = &programs[which];
    Prog_Use(static_cast<GLint>(p->program));
    return p;
}
// The index comes from the pointer's place in the array, so p must point into programs.
int Slot(const glprogram_t* p, uniform_t u) { return uniform_slots[p - programs][u]; }
// The program must be current, because glUniform1fv writes to the one in use. The pair travels as
// an array of two floats, as the shaders declare it.
void SetFloats2(glprogram_t* p, uniform_t u, float a, float b)
{
    const int slot = Slot(p, u);
    const float v[2] = {a, b};
    if (slot >= 0 && Prog_SetUniform(p, slot, GLP_FLOAT, 2, v, 2)) gl2.glUniform1fv(p->slots[slot].location, 2, v);
}
void SetFloat(glprogram_t* p, uniform_t u, float value)
{
    const int slot = Slot(p, u);
    if (slot >= 0) Prog_SetFloat(p, slot, value);
}
void SetVec4(glprogram_t* p, uniform_t u, const float* v)
{
    const int slot = Slot(p, u);
    if (slot >= 0) Prog_SetVec4(p, slot, v);
}

// Covers whatever viewport is set, with texture coordinates from 0 to 1, so the viewport must be
// chosen before the call.
void FullQuad()
{
    gl.glBegin(GL_QUADS);
    gl.glTexCoord2f(0, 0);
    gl.glVertex2f(-1, -1);
    gl.glTexCoord2f(1, 0);
    gl.glVertex2f(1, -1);
    gl.glTexCoord2f(1, 1);
    gl.glVertex2f(1, 1);
    gl.glTexCoord2f(0, 1);
    gl.glVertex2f(-1, 1);
    gl.glEnd();
}

// Leaves that unit active; Post_EndView puts the renderer's unit back through UnbindUnits.
void BindUnit(GLenum unit, GLuint texture)
{
    glproc.glActiveTexture(unit);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
}

void DrawInto(const level_t& level)
{
    fbo.glBindFramebuffer(GL_FRAMEBUFFER, level.framebuffer);
    // The viewport has to follow the level's size, or FullQuad would cover the wrong part of it.
    gl.glViewport(0, 0, level.width, level.height);
}

// The depth format the scene's depth is copied into: a depth copy keeps its format, so in the
// window's case it is the window's own (24 bits, with the stencil when it has one).
GLenum SceneDepthFormat()
{
    // The offscreen frame's depth is made in this format by PrepareSceneTarget.
    if (post.offscreen) return GL_DEPTH_COMPONENT24;
    // The bit counts describe the bound framebuffer, so the window must be bound before they are
    // asked for.
    fbo.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint depth = 0, stencil = 0;
    gl.glGetIntegerv(GL_DEPTH_BITS, &depth);
    gl.glGetIntegerv(GL_STENCIL_BITS, &stencil);
    if (depth == 16) return GL_DEPTH_COMPONENT16;
    if (depth == 32) return GL_DEPTH_COMPONENT32;
    return stencil > 0 ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;
}

// A depth renderbuffer of that size and format as the framebuffer's depth.
GLuint AttachDepth(GLuint framebuffer, int width, int height, GLenum format, GLenum attachment)
{
    GLuint depth = 0;
    fbo.glGenRenderbuffers(1, &depth);
    fbo.glBindRenderbuffer(GL_RENDERBUFFER, depth);
    // Single-sampled storage, so copying a multisampled depth into it also resolves it.
    fbo.glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    fbo.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (attachment == GL_DEPTH_ATTACHMENT)   // a stencil of an earlier format goes
        fbo.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    fbo.glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depth);
    return depth;
}

// The scene's depth, scaled down into level 1's, so that the glow of a bulb stops where the
// scene covers it. False after its one message: the glow is then left out for the run.
bool EmissiveDepth()
{
    const level_t& level = post.levels[0];
    while (gl.glGetError() != GL_NO_ERROR) {}
    GLenum error = GL_NO_ERROR;
    // If either buffer is missing both are made again, because a depth blit needs the same format
    // on both sides.
    if (!post.emissive_scene_depth || !post.emissive_level_depth) {
        // Made again with the target or the levels, both in one format.
        const GLenum format = SceneDepthFormat();
        const GLenum attachment = format == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        for (GLuint* depth : {&post.emissive_scene_depth, &post.emissive_level_depth})
            if (*depth) {
                fbo.glDeleteRenderbuffers(1, depth);
                *depth = 0;
            }
        post.emissive_scene_depth =
            AttachDepth(post.copy_framebuffer, post.target_width, post.target_height, format, attachment);
        post.emissive_level_depth = AttachDepth(level.framebuffer, level.width, level.height, format, attachment);
        error = gl.glGetError();
        // Both framebuffers were complete with colour alone; the added depth can make them
        // incomplete, so they are checked again.
        for (const GLuint framebuffer : {post.copy_framebuffer, level.framebuffer}) {
            fbo.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            if (error == GL_NO_ERROR && fbo.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                error = GL_INVALID_FRAMEBUFFER_OPERATION;
        }
    }
    if (error != GL_NO_ERROR) {
        R_Print("post effects: the emissive glow's depth could not be made (GL error 0x%x): bulbs glow by their "
                "display value only\n",
                error);
        post.emissive_failed = true;
        return false;
    }
    const int vx = post.view_x, vy = post.view_y, vw = post.view_width, vh = post.view_height;
    // The depth takes two steps because a multisampled source cannot be scaled by a blit: first a
    // copy at the same size into the copy framebuffer, then the reduction into the first level.
    fbo.glBindFramebuffer(GL_READ_FRAMEBUFFER, post.offscreen ? post.offscreen_framebuffer : 0);
    fbo.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, post.copy_framebuffer);
    fbo.glBlitFramebuffer(vx, vy, vx + vw, vy + vh, vx, vy, vx + vw, vy + vh, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    fbo.glBindFramebuffer(GL_READ_FRAMEBUFFER, post.copy_framebuffer);
    fbo.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, level.framebuffer);
    // Depth can be blitted with GL_NEAREST only. A 1280 x 720 view lands in a 640 x 360 level.
    fbo.glBlitFramebuffer(vx, vy, vx + vw, vy + vh, 0, 0, level.width, level.height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    if ((error = gl.glGetError()) != GL_NO_ERROR) {
        R_Print("post effects: the scene's depth could not be copied (GL error 0x%x): bulbs glow by their display "
                "value only\n",
                error);
        post.emissive_failed = true;
        return false;
    }
    return true;
}

// The overlay's emissive surfaces drawn in this view glow into level 1 by their emission times
// the emissive value, not by their display value alone; `gain` is the scale level 1 holds.
void EmissiveGlow(float gain)
{
    // Draws the queued surfaces over the bright pass already in the first level, so it must run
    // after the prefilter and before the halvings that spread the light.
    const rmodel_t* world = r_worldmodel;
    const std::vector<int>& queue = OVL_EmissiveQueue();
    // The queue's entries index the overlay's surfaces, so nothing is drawn unless the overlay
    // belongs to the current world.
    if (!(post.emissive > 0) || post.emissive_failed || !world || ovl.model != world || queue.empty()) return;
    const bool depth_made = EmissiveDepth();
    // EmissiveDepth leaves other framebuffers bound, so the level is bound after it, even when it
    // failed.
    DrawInto(post.levels[0]);
    if (!depth_made) return;
    // The depth mask is asked for and put back at the end, as the caller may have it either way.
    GLboolean depth_writes = GL_TRUE;
    gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    const refdef_t& v = rv.view;
    // The view's perspective and world matrix are loaded so that a surface gets the depth it had
    // in the scene; both matrices are popped at the end.
    gl.glMatrixMode(GL_PROJECTION);
    gl.glPushMatrix();
    gl.glLoadIdentity();
    R_SetPerspective(v.fov_y, static_cast<double>(v.width) / v.height, 4, R_FarClip(),
                     -(2 * glimp.camera_separation) * 0.25);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPushMatrix();
    gl.glLoadMatrixf(rv.world_matrix);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthMask(GL_FALSE);
    // The level's depth is a coarse sample of the scene's, so a surface could fail against its own
    // depth. The offset pulls it slightly towards the viewer.
    gl.glEnable(GL_POLYGON_OFFSET_FILL);
    gl.glPolygonOffset(-1, -8);
    gl.glEnable(GL_BLEND);
    // The emission is added to the light the prefilter found there.
    gl.glBlendFunc(GL_ONE, GL_ONE);
    glprogram_t* p = UseProgram(P_EMISSIVE);
    SetFloat(p, U_FOGON, glm.fog ? 1.0f : 0.0f);
    // No material has this number, so the first surface sends its colour; after that the colour is
    // sent when the material changes.
    int material = -1;
    for (const int entry : queue) {
        if (entry < 0 || entry >= ovl.surface_count) continue;
        const rsurface_t& s = world->surfaces[ovl.first_surface + entry];
        if (s.visible_frame != rv.frame_count) continue;   // not drawn in this view
        const int m = ovl.surfs[static_cast<size_t>(entry)].material;
        if (m != material) {
            material = m;
            const float* e = ovl.materials[static_cast<size_t>(m)].emission;
            // Scaled by the same gain as the prefilter, so both kinds of light share one unit. An
            // emission of 2 with r_bloom_emissive 1 and a gain of 0.74 gives 1.48, which the 8-bit
            // level holds as 1.
            const float colour[3] = {post.emissive * e[0] * gain, post.emissive * e[1] * gain, post.emissive * e[2] * gain};
            const int slot = Slot(p, U_COL);
            if (slot >= 0) Prog_SetVec3(p, slot, colour);
        }
        for (const rpoly_t* poly = s.polys; poly; poly = poly->next) {
            gl.glBegin(GL_POLYGON);
            for (int i = 0; i < poly->vertex_count; i++) gl.glVertex3fv(poly->verts[i]);
            gl.glEnd();
        }
    }
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glDepthMask(depth_writes);
    // The passes that follow expect no depth test, since this level now has a depth buffer
    // attached.
    gl.glDisable(GL_DEPTH_TEST);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glPopMatrix();
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPopMatrix();
}

}  // namespace

// Looks just at cvars changed since the last call. A good value becomes the one to fall back on; a
// bad one is reported and replaced in the cvar, so the code after this reads values within the
// ranges.
void Post_ValidateCvars()
{
    for (post_cvar_t& c : post_cvars) {
        cvar_t* var = *c.var;
        if (!var || !var->modified) continue;
        var->modified = 0;
        const char* text = var->string ? var->string : "";
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // When no number could be read, strtod leaves end at the start of the text.
        bool good = end != text;
        while (good && (*end == ' ' || *end == '\t')) end++;
        // Trailing blanks are allowed but other text is not, so "0.5x" is refused. isfinite
        // catches "inf" and "nan", which strtod accepts. A whole cvar such as r_bloom refuses
        // "1.5".
        good = good && !*end && std::isfinite(value) && value >= c.low && value <= c.high &&
               (!c.whole || value == std::floor(value));
        if (good) {
            c.kept = static_cast<float>(value);
            continue;
        }
        R_Print("%s \"%s\" rejected: %s; keeping %g\n", var->name, text, c.words, c.kept);
        char kept[32];
        std::snprintf(kept, sizeof kept, "%g", c.kept);
        ri.Cvar_SetString(var->name, kept);
        // Putting the old value back may mark the cvar as changed, which would check it again for
        // nothing.
        var->modified = 0;
    }
}

// Fills the flashlights' own table, apart from fbo, so they can work on drivers where the post
// effects cannot. The loaded mark is set first, so a failed search is not repeated before
// Post_Release.
void Post_LoadFramebufferProcs()
{
    if (flashlight_fbo.loaded) return;
    flashlight_fbo.loaded = true;
    // Tries the core name, then the same name with EXT; a result that Missing rejects becomes
    // null.
    auto load = [](const char* core) {
        void* p = Proc(core);
        if (Missing(p)) {
            char name[64];
            std::snprintf(name, sizeof name, "%sEXT", core);
            p = Proc(name);
        }
        return Missing(p) ? nullptr : p;
    };
    flashlight_fbo.glGenFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(load("glGenFramebuffers"));
    flashlight_fbo.glDeleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(load("glDeleteFramebuffers"));
    flashlight_fbo.glBindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(load("glBindFramebuffer"));
    flashlight_fbo.glFramebufferTexture2D =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(load("glFramebufferTexture2D"));
    flashlight_fbo.glCheckFramebufferStatus =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(load("glCheckFramebufferStatus"));
    void* active = Proc("glActiveTexture");
    if (Missing(active)) active = Proc("glActiveTextureARB");
    flashlight_fbo.glActiveTexture = Missing(active) ? nullptr : reinterpret_cast<PFNGLACTIVETEXTUREPROC>(active);
    // The texture unit switch is not counted here, so users of the table must test that pointer
    // themselves.
    flashlight_fbo.available = flashlight_fbo.glGenFramebuffers && flashlight_fbo.glDeleteFramebuffers &&
                               flashlight_fbo.glBindFramebuffer && flashlight_fbo.glFramebufferTexture2D &&
                               flashlight_fbo.glCheckFramebufferStatus;
}

const fl_fbo_procs_t& Post_FlashlightProcs() { return flashlight_fbo; }

bool Post_FramebufferSupport()
{
    // The test runs once, on the first view that wants an effect, and its message is printed once
    // with it.
    if (post.support != SUPPORT_UNTESTED) return post.support == SUPPORT_PRESENT;
    bool all = true;
#define POST_LOAD(type, name)                              \
    fbo.name = reinterpret_cast<type>(Proc(#name));         \
    if (Missing(reinterpret_cast<void*>(fbo.name))) {       \
        fbo.name = nullptr;                                 \
        all = false;                                        \
    }
    POST_FBO_REQUIRED(POST_LOAD)
#undef POST_LOAD
    if (!all || !DriverHasFramebuffers() || !gl_layer.buffers || !glproc.glActiveTexture) {
        R_Print("post effects: no framebuffer objects (OpenGL 3.0 / ARB_framebuffer_object) or no GPU path: bloom "
                "off, the frame is drawn as before\n");
        post.support = SUPPORT_ABSENT;
        return false;
    }
    post.support = SUPPORT_PRESENT;
    GLint value = 0;
    gl.glGetIntegerv(GL_MAX_SAMPLES, &value);
    post.max_samples = std::max(1, value);
    value = 0;
    gl.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &value);
    // Falls back to 4096 when the driver gives no usable answer.
    post.max_renderbuffer = value < 1 ? 4096 : value;
    value = 0;
    // The count is that of the bound framebuffer, so this must run while the window is bound.
    gl.glGetIntegerv(GL_SAMPLES, &value);
    post.window_samples = value;
    // The sRGB-decode control, tried on a scratch texture.
    if (GL_HasExtension("GL_EXT_texture_sRGB_decode")) {
        glproc.glActiveTexture(GL_TEXTURE2);
        GLuint scratch = 0;
        gl.glGenTextures(1, &scratch);
        gl.glBindTexture(GL_TEXTURE_2D, scratch);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
        GLint read = 0;
        gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, &read);
        // Reading the value back shows whether the driver really took the setting, whatever its
        // extension list says.
        post.srgb_decode = read == GL_SKIP_DECODE_EXT;
        gl.glDeleteTextures(1, &scratch);
        RestoreUnit();
    }
    // Errors raised by these probes must not be blamed on the first real target.
    while (gl.glGetError() != GL_NO_ERROR) {}
    return true;
}

// Halves the view, rounding down, until a side would fall below 2 or MAX_LEVELS is reached; both
// arrays need room for that many. 640 x 480 gives seven levels, from 320 x 240 to 5 x 3, as the
// next would be 2 x 1. A side under 4 gives none.
int Post_LevelSizes(int view_width, int view_height, int* widths, int* heights)
{
    int count = 0, w = view_width, h = view_height;
    while (count < MAX_LEVELS) {
        w /= 2;
        h /= 2;
        if (w < 2 || h < 2) break;
        widths[count] = w;
        heights[count] = h;
        count++;
    }
    return count;
}

// Turns the radius into a number of levels, the last one weighted by the fraction. Radius 4 at
// height 720 is 28.8 pixels; log2 of that less one is 3.85, so four levels are used and the last
// weighs 0.85.
post_levels_used_t Post_LevelsUsed(float radius, int view_height, int level_count)
{
    const float m = radius / 100 * view_height;
    float n = std::log2(std::max(m, 2.0f)) - 1;
    // At least one level is used and no more than exist; a count of zero is treated as one.
    n = std::clamp(n, 1.0f, static_cast<float>(std::max(1, level_count)));
    int c = static_cast<int>(std::ceil(n));
    post_levels_used_t used;
    // The fraction lets the glow grow smoothly with the radius where a whole extra level would
    // make it jump. A whole n gives the last level the full weight of 1.
    used.last_weight = n - (c - 1);
    // The sum of the levels' weights: 1 + 1 + 1 + 0.85 in the example of 3.85.
    used.normaliser = c > 1 ? n : 1;
    used.count = std::max(c, 1);
    return used;
}

// Zero is the window. The offscreen frame is returned only between Post_BeginView and
// Post_EndView.
unsigned Post_SceneFramebuffer() { return post.active && post.offscreen ? post.offscreen_framebuffer : 0; }
bool Post_LastViewBloomed() { return post.last_bloomed; }

// Runs before the view is drawn and must be followed by Post_EndView. The cheap reasons to do
// nothing are tested first, and the driver, programs and targets are touched only when an effect
// is wanted. Each early return leaves active and bloom false, and the view is then drawn into the
// window.
void Post_BeginView()
{
    post.active = post.bloom = false;
    if (!r_post) return;
    // Comes before the cvars are read below, so refused values have been replaced by then.
    Post_ValidateCvars();
    const refdef_t& v = rv.view;
    if (r_post->value == 0 || post.disabled || !r_worldmodel || (v.rdflags & (VIEW_MODEL_ONLY | VIEW_INTERFACE_MODEL)) ||
        v.width <= 0 || v.height <= 0 || glimp.stereo)
        return;
    const bool always = r_post->value == 2;
    bool bloom_values = false;
    if (r_bloom->value == 2) {
        post.strength = r_bloom_strength->value;
        post.threshold = r_bloom_threshold->value;
        post.radius = r_bloom_radius->value;
        post.emissive = r_bloom_emissive->value;
        bloom_values = true;
    }
    // With r_bloom 1 the map overlay's request sets the bloom; what it leaves out, the cvars.
    float asked[4];
    if (r_bloom->value == 1 && OVL_ViewBloom(asked)) {
        // A negative value means that the overlay left this one out.
        post.strength = asked[0] >= 0 ? asked[0] : r_bloom_strength->value;
        post.threshold = asked[1] >= 0 ? asked[1] : r_bloom_threshold->value;
        post.radius = asked[2] >= 0 ? asked[2] : r_bloom_radius->value;
        post.emissive = asked[3] >= 0 ? asked[3] : r_bloom_emissive->value;
        bloom_values = true;
    }
    if (!bloom_values && !always) return;
    // A strength of zero would add nothing, so it counts as no bloom and saves the passes.
    post.bloom = bloom_values && post.strength > 0;
    if (!post.bloom && !always) return;
    if (gl_ztrick && gl_ztrick->value) {
        if (!post.said_ztrick) R_Print("post effects: off while gl_ztrick is set\n");
        post.said_ztrick = true;
        post.bloom = false;
        return;
    }
    if (!Post_FramebufferSupport()) {
        post.bloom = false;
        return;
    }
    if (!BuildPrograms()) {
        if (!post.said_programs)
            R_Print("post effects: a post program did not build (the log is above): bloom off, the frame is drawn as "
                    "before\n");
        post.said_programs = true;
        // A failed build would fail for each view, so the effects are switched off as a whole.
        post.disabled = true;
        post.bloom = false;
        return;
    }
    if (!PrepareSceneTarget()) {
        post.bloom = false;
        return;
    }
    post.view_x = v.x;
    // The view counts y from the top and GL from the bottom. In a window 1080 high, a view at y
    // 100 with height 800 starts at 180.
    post.view_y = glimp.height - v.y - v.height;
    post.view_width = v.width;
    post.view_height = v.height;
    // A view reaching outside the window has no full copy in the target, so it goes without
    // effects.
    if (post.view_x < 0 || post.view_y < 0 || post.view_x + v.width > post.target_width ||
        post.view_y + v.height > post.target_height) {
        post.bloom = false;
        return;
    }
    if (post.bloom && !PrepareBloomLevels(v.width, v.height)) {
        post.bloom = false;
        // With r_post 2 the view still goes through the target without glow, unless the failure
        // has switched everything off.
        if (!(always && !post.disabled)) return;
    }
    // Set when all is ready; from here Post_SceneFramebuffer and Post_EndView act on this view.
    post.active = true;
    if (post.offscreen) {
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, post.offscreen_framebuffer);
        GLboolean depth_writes = GL_TRUE;
        gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
        // glClear obeys the depth mask, so writing is allowed for the clear and the mask put back.
        if (!depth_writes) gl.glDepthMask(GL_TRUE);
        gl.glClear(GL_DEPTH_BUFFER_BIT | (gl_clear && gl_clear->value ? GL_COLOR_BUFFER_BIT : 0));
        if (!depth_writes) gl.glDepthMask(GL_FALSE);
    }
}

// Runs after the view is drawn. The scene is brought into scene_texture, the glow is built in the
// levels, and the result is drawn into the window. Depth test, culling, blending, alpha test and
// scissoring are left off for the caller.
void Post_EndView()
{
    post.last_bloomed = false;
    if (!post.active) return;
    const int vx = post.view_x, vy = post.view_y, vw = post.view_width, vh = post.view_height;
    if (!post.offscreen) {
        fbo.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        fbo.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, post.copy_framebuffer);
        // The view keeps its place in the copy, so the shaders can address it by window pixel. A
        // multisampled window is resolved on the way.
        fbo.glBlitFramebuffer(vx, vy, vx + vw, vy + vh, vx, vy, vx + vw, vy + vh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else if (post.target_samples) {
        fbo.glBindFramebuffer(GL_READ_FRAMEBUFFER, post.offscreen_framebuffer);
        fbo.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, post.copy_framebuffer);
        // With this on, the blit converts the sRGB samples to linear light before averaging and
        // back afterwards.
        if (post.gamma_correct) gl.glEnable(GL_FRAMEBUFFER_SRGB);
        fbo.glBlitFramebuffer(vx, vy, vx + vw, vy + vh, vx, vy, vx + vw, vy + vh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (post.gamma_correct) gl.glDisable(GL_FRAMEBUFFER_SRGB);
    }
    // The passes change the blend function behind the renderer's record in glm, so the recorded
    // one is put back at the end.
    const GLenum blend_src = glm.blend_src, blend_dst = glm.blend_dst;
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // The levels are 8 bit, scaled so that the brightest glow they can hold fills them: a
    // prefiltered pixel of the 8-bit scene is at most the larger of the knee and 1 - threshold,
    // the filters average, and the upsampling sums the levels' weights (the normaliser).
    float strength = 0;
    glproc.glActiveTexture(GL_TEXTURE2);
    if (post.bloom) {
        const post_levels_used_t used = Post_LevelsUsed(post.radius, vh, post.level_count);
        // With threshold 0.65 this is 0.35. At threshold 1 the knee keeps it at 0.05, so the gain
        // below does not divide by zero.
        const float brightest = std::max(KNEE, 1 - post.threshold);
        // The normaliser is left out here so that using more levels widens the glow without
        // brightening it. With the gain at 0.74, a white area fills the level sum to 1 and comes
        // back as 0.35 times the strength.
        strength = post.strength * brightest;   // undoes the scale and divides by the normaliser
        glprogram_t* p = UseProgram(P_PREFILTER);
        gl.glBindTexture(GL_TEXTURE_2D, post.scene_texture);
        SetFloats2(p, U_INV, 1.0f / post.target_width, 1.0f / post.target_height);
        SetFloats2(p, U_ORG, static_cast<float>(vx), static_cast<float>(vy));
        SetFloats2(p, U_THR, post.threshold, KNEE);
        // For threshold 0.65 and a normaliser of 3.85 this is 1 / (0.35 x 3.85), about 0.74.
        SetFloat(p, U_GAIN, 1 / (brightest * used.normaliser));
        DrawInto(post.levels[0]);
        FullQuad();
        EmissiveGlow(1 / (brightest * used.normaliser));
        p = UseProgram(P_DOWN);
        // Each level is made from the one before, so the order is fixed. Levels beyond the count
        // in use are left stale and are not read.
        for (int i = 1; i < used.count; i++) {
            const level_t& from = post.levels[i - 1];
            gl.glBindTexture(GL_TEXTURE_2D, from.texture);
            SetFloats2(p, U_INV, 1.0f / from.width, 1.0f / from.height);
            DrawInto(post.levels[i]);
            FullQuad();
        }
        gl.glBlendFunc(GL_ONE, GL_ONE);
        // Goes from the smallest level up, because each step passes on the sum gathered so far;
        // the first level ends with the whole glow. With one level in use there is no step.
        for (int j = used.count - 1; j >= 1; j--) {
            const level_t& from = post.levels[j];
            p = UseProgram(P_BLUR);
            gl.glBindTexture(GL_TEXTURE_2D, from.texture);
            SetFloats2(p, U_INV, 1.0f / from.width, 1.0f / from.height);
            if (j == 1) {   // into the first level: blurred at its own size, then enlarged
                // The weight is applied in the enlarging pass; here it would count twice. Blending
                // is off, so the blur replaces what the texture held.
                SetFloat(p, U_GAIN, 1.0f);
                fbo.glBindFramebuffer(GL_FRAMEBUFFER, from.blur_framebuffer);
                gl.glViewport(0, 0, from.width, from.height);
                FullQuad();
                p = UseProgram(P_UP);
                gl.glBindTexture(GL_TEXTURE_2D, from.blur_texture);
            }
            // Only the smallest level in use carries the fractional weight; the larger ones
            // already contain it in their sums.
            SetFloat(p, U_GAIN, j == used.count - 1 ? used.last_weight : 1.0f);
            DrawInto(post.levels[j - 1]);
            gl.glEnable(GL_BLEND);
            FullQuad();
            gl.glDisable(GL_BLEND);
        }
    }

    fbo.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The viewport returns from the level's size to the view's place in the window.
    gl.glViewport(vx, vy, vw, vh);
    const float view[4] = {static_cast<float>(vx), static_cast<float>(vy), 1.0f / vw, 1.0f / vh};
    if (post.offscreen) {
        // The whole view is written into the window here, as it has been drawn offscreen so far.
        glprogram_t* p = UseProgram(post.bloom ? P_COMPOSITE_BLOOM : P_COMPOSITE);
        gl.glBindTexture(GL_TEXTURE_2D, post.scene_texture);
        SetFloats2(p, U_INV, 1.0f / post.target_width, 1.0f / post.target_height);
        if (post.bloom) {
            BindUnit(GL_TEXTURE3, post.levels[0].texture);
            SetVec4(p, U_VIEW, view);
            SetFloat(p, U_STR, strength);
        }
        FullQuad();
    } else if (post.bloom) {
        // The window already shows the view, so the glow alone is added. With r_post 2 and no
        // bloom this branch is skipped and the window stays as drawn.
        glprogram_t* p = UseProgram(P_ADD);
        BindUnit(GL_TEXTURE3, post.levels[0].texture);
        SetFloat(p, U_STR, strength);   // the quad's coordinates span the view
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_ONE, GL_ONE);
        FullQuad();
        gl.glDisable(GL_BLEND);
    }
    Prog_Use(-1);
    // Textures left bound on units 2 and 3 could still be bound when the next view draws into
    // them.
    UnbindUnits();
    gl.glBlendFunc(blend_src, blend_dst);
    post.last_bloomed = post.bloom;
    // From here Post_SceneFramebuffer answers with the window again.
    post.active = false;
}

// Must run while the GL context still exists, since it deletes objects in it. Clearing the state
// lifts any earlier failure, so the next start tests the driver and builds the programs again.
void Post_Release()
{
    if (post.support == SUPPORT_PRESENT) {
        fbo.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        DeleteTarget();
        // Needs the entry points as well, so it stays under the test of the support; the programs
        // are deleted either way.
        DeleteLevels();
    }
    for (glprogram_t& p : programs) Prog_Delete(&p);
    post = {};
    // Clears the loaded mark too, so the entry points are looked up again for the next context.
    flashlight_fbo = {};
}

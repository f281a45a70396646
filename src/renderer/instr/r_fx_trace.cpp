// The effect digest's draw trace: while r_fxdigest names a file and the view's world frame lies
// in r_fxdigest_range, one line per run of identical effect draws (path, GL state, primitive,
// vertices, CRC of the vertex bytes, draws), and per frame a summary of the effects spawned.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/props/r_props.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"

namespace {

// Writes effect draws and spawns to a text file in a form that two runs can be compared by.
// Trace_BeginView opens or switches the file and decides whether the frame is in range;
// Trace_DrawCall then gathers like draws in one pending record, which Trace_WriteDrawLine prints
// once a different draw, a new view or the view's end comes. Spawns and quads are tallied beside
// it until Trace_EndView prints and clears them. All of this lives in the single fxtr and the open
// fx_digest, with no locking, so the calls belong on one thread.
struct fx_pending_t {
    bool open;
    char path[32];
    char state[256];
    int prim;
    int vertices;
    uint32_t crc;   // running, not yet complemented
    int draws;
};

struct fx_trace_t {
    int frame = -1;         // the digest frame: world frame number, -1 for views without a world
    // Set for each view by Trace_BeginView; gates the draw lines and the summary, but not the
    // spawn and quad tallies.
    bool active = false;
    fx_pending_t pending{};
    int spawns = 0;
    uint32_t spawn_crc = 0xFFFFFFFFu;
    int spawned[FX_STAT_TYPES] = {};
    int drawn[FX_STAT_TYPES] = {};
    int quads[FX_STAT_TYPES] = {};
    // A one-entry cache for TextureName: the last number looked up and its name, "?" when no image
    // has it.
    uint32_t last_texture = 0;
    char last_name[64] = "?";
    refdef_t view{};
};
fx_trace_t fxtr;

// One table entry of the reflected CRC-32, a bit at a time. For i = 128, seven shifts give 1 and
// the eighth step gives 0xEDB88320.
uint32_t CrcTable(uint32_t i)
{
    for (int k = 0; k < 8; k++) i = i & 1 ? (i >> 1) ^ 0xEDB88320u : i >> 1;
    return i;
}

// Neither sets the start value nor complements the result, so a CRC can go on over several calls:
// callers start from 0xFFFFFFFF and XOR with it when printing.
uint32_t FoldCrc(uint32_t crc, const void* bytes, size_t length)
{
    static uint32_t table[256];
    static bool made;
    if (!made) {
        for (uint32_t i = 0; i < 256; i++) table[i] = CrcTable(i);
        made = true;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Folds the raw bytes, so the width of T is part of the result: callers cast integers to a fixed
// size first.
template <typename T>
void FoldValue(const T& v)
{
    fxtr.spawn_crc = FoldCrc(fxtr.spawn_crc, &v, sizeof v);
}

// The result points into fxtr and is overwritten by a lookup of another texture, so copy it before
// the next call.
const char* TextureName(uint32_t texture)
{
    if (texture == fxtr.last_texture && fxtr.last_name[0]) return fxtr.last_name;
    fxtr.last_texture = texture;
    std::snprintf(fxtr.last_name, sizeof fxtr.last_name, "?");
    for (int i = 0; i < r_images.used && r_images.table; i++)
        if (r_images.table[i].texnum == texture && r_images.table[i].name[0]) {
            std::snprintf(fxtr.last_name, sizeof fxtr.last_name, "%s", r_images.table[i].name);
            break;
        }
    return fxtr.last_name;
}

int Enabled(GLenum cap) { return gl.glIsEnabled(cap) ? 1 : 0; }

// Reads the state back from GL, so it describes what is set at the moment of the call. The text is
// both what gets printed and the key by which Trace_DrawCall tells runs apart: a field added here
// also splits runs.
void StateString(char* out, size_t size)
{
    GLint v[4] = {};
    const int tex = Enabled(GL_TEXTURE_2D);
    char name[64] = "-";
    if (tex) {
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, v);
        std::snprintf(name, sizeof name, "%s", TextureName(static_cast<uint32_t>(v[0])));
    }
    GLint src = 0, dst = 0, cull_mode = 0, alpha_func = 0, env = 0, shade = 0, program = 0;
    gl.glGetIntegerv(GL_BLEND_SRC, &src);
    gl.glGetIntegerv(GL_BLEND_DST, &dst);
    float range[2] = {}, alpha_ref = 0, projection[16] = {};
    gl.glGetFloatv(GL_DEPTH_RANGE, range);
    gl.glGetIntegerv(GL_CULL_FACE_MODE, &cull_mode);
    gl.glGetIntegerv(GL_ALPHA_TEST_FUNC, &alpha_func);
    gl.glGetFloatv(GL_ALPHA_TEST_REF, &alpha_ref);
    GLboolean depth_mask = GL_FALSE;
    gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl.glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    gl.glGetIntegerv(GL_SHADE_MODEL, &shade);
    gl.glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // Sixteen floats shortened to one number; the CRC is complete here, so it is complemented at
    // once.
    const uint32_t pr = FoldCrc(0xFFFFFFFFu, projection, sizeof projection) ^ 0xFFFFFFFFu;
    std::snprintf(out, size, "tex=%s blend=%d:%x,%x dr=%g,%g cull=%d:%x at=%d:%x,%g fog=%d dt=%d dm=%d prog=%d env=%x shade=%x pr=%08x",
                  name, Enabled(GL_BLEND), src, dst, static_cast<double>(range[0]), static_cast<double>(range[1]),
                  Enabled(GL_CULL_FACE), cull_mode, Enabled(GL_ALPHA_TEST), alpha_func, static_cast<double>(alpha_ref),
                  Enabled(GL_FOG), Enabled(GL_DEPTH_TEST), depth_mask ? 1 : 0, program, env, shade, pr);
}

// An empty text means every frame, "12" only frame 12 and "12-40" both ends included. atoi stops
// at the dash, so the first number needs no cutting out.
void ParseRange(int* first, int* last)
{
    const char* text = r_fxdigest_range && r_fxdigest_range->string ? r_fxdigest_range->string : "";
    if (!text[0]) {
        *first = 0;
        *last = 0x7FFFFFFF;
        return;
    }
    *first = std::atoi(text);
    const char* dash = std::strchr(text, '-');
    *last = dash ? std::atoi(dash + 1) : *first;
}

FILE* fx_digest;   // the effect digest file named by r_fxdigest, while open
char fx_digest_name[128];

}  // namespace

void (*trace_digest_head)();

// Does nothing while the open file is still the one named. On a new name the old file is closed
// and the new one opened in the same call.
void FX_DigestView()
{
    const char* wanted = r_fxdigest && r_fxdigest->string ? r_fxdigest->string : "";
    if (fx_digest && std::strcmp(fx_digest_name, wanted)) FX_CloseDigest();
    if (!wanted[0] || fx_digest) return;
    std::snprintf(fx_digest_name, sizeof fx_digest_name, "%s", wanted);
    // The file lies in the game folder: a cvar a server could set never names a file elsewhere.
    char path[512];
    // "w" empties an existing file, so naming the same file again after a close starts it afresh.
    fx_digest = Diag_GamePath(wanted, path, sizeof path) ? std::fopen(path, "w") : nullptr;
    if (!fx_digest) {
        R_Print("r_fxdigest: can't write %s\n", fx_digest_name);
        fx_digest_name[0] = '\0';
        // Clearing the cvar keeps the next view from trying, and printing the message, again.
        ri.Cvar_SetString("r_fxdigest", "");
        return;
    }
    std::fprintf(fx_digest, "# r_fxdigest: frame path state prim nv crc draws; per frame: spawns\n");
    if (trace_digest_head) trace_digest_head();
}

FILE* FX_DigestFile() { return fx_digest; }

// Does not write the pending draw line: Trace_WriteDrawLine must run first, or that line is lost.
// Harmless when no file is open.
void FX_CloseDigest()
{
    if (fx_digest) std::fclose(fx_digest);
    fx_digest = nullptr;
    fx_digest_name[0] = '\0';
}

void Trace_WriteDrawLine()
{
    FILE* f = FX_DigestFile();
    if (fxtr.pending.open && f)
        std::fprintf(f, "%d %s %s prim=%d nv=%d crc=%08x draws=%d\n", fxtr.frame, fxtr.pending.path, fxtr.pending.state,
                     fxtr.pending.prim, fxtr.pending.vertices, fxtr.pending.crc ^ 0xFFFFFFFFu, fxtr.pending.draws);
    // Closed even when there was no file to write to, so an old run never reaches a file opened
    // later.
    fxtr.pending.open = false;
}

void Trace_FlushDraws()
{
    Trace_WriteDrawLine();
    FX_CloseDigest();
    fxtr.active = false;
}

void Trace_BeginView(const refdef_t* view)
{
    Trace_WriteDrawLine();   // before a switch of r_fxdigest closes the file
    FX_DigestView();
    // The pending line is printed with fxtr.frame, a second reason to write it before this
    // changes.
    fxtr.frame = view && !NoWorldView(view->rdflags) ? Prof_WorldFrame() : -1;
    int first = 0, last = 0;
    ParseRange(&first, &last);
    // The test against 0 is needed besides the range: "-5" parses as -5 to 5, which would let in
    // the -1 of a view without a world.
    fxtr.active = FX_DigestFile() && fxtr.frame >= 0 && fxtr.frame >= first && fxtr.frame <= last;
    if (view) fxtr.view = *view;
}

// Call it with the draw's GL state already set. Three draws of 4 vertices with the same path,
// primitive and state become one line with nv=12 and draws=3, its CRC running over their bytes in
// draw order.
void Trace_DrawCall(int prim, const void* vertices, int bytes, int vertex_count, const char* path)
{
    if (!fxtr.active || !FX_DigestFile()) return;
    char state[256];
    StateString(state, sizeof state);
    const char* name = path && path[0] ? path : "?";
    fx_pending_t& p = fxtr.pending;
    if (p.open && p.prim == prim && !std::strcmp(p.path, name) && !std::strcmp(p.state, state)) {
        p.vertices += vertex_count;
    } else {
        Trace_WriteDrawLine();
        p.open = true;
        std::snprintf(p.path, sizeof p.path, "%s", name);
        std::snprintf(p.state, sizeof p.state, "%s", state);
        p.prim = prim;
        p.vertices = vertex_count;
        p.crc = 0xFFFFFFFFu;
        p.draws = 0;
    }
    // A draw without vertex bytes still counts in nv and draws, but leaves the CRC as it was.
    if (vertices && bytes > 0) p.crc = FoldCrc(p.crc, vertices, static_cast<size_t>(bytes));
    p.draws++;
}

// The CRC depends on the order of the spawns and of the fields folded below, 68 bytes a spawn;
// changing either makes digests incomparable with earlier ones. A null origin or vector folds as
// three zeros, the same as a real zero vector.
void Trace_EffectSpawn(unsigned kind, int flags, const float* origin, const float* vector, int extra, float lifetime,
                       float alpha_start, float alpha_end, float fade, float width_start, float width_end,
                       float height_start, float height_end)
{
    if (!FX_DigestFile()) return;
    fxtr.spawns++;
    // A kind of 256 or more still counts in the total and the CRC, just not per type.
    if (kind < FX_STAT_TYPES) fxtr.spawned[kind]++;
    const float none[3] = {0, 0, 0};
    const float* a = origin ? origin : none;
    const float* b = vector ? vector : none;
    FoldValue(static_cast<uint32_t>(kind));
    FoldValue(static_cast<int32_t>(flags));
    for (int i = 0; i < 3; i++) FoldValue(a[i]);
    for (int i = 0; i < 3; i++) FoldValue(b[i]);
    FoldValue(static_cast<int32_t>(extra));
    for (float v : {lifetime, alpha_start, alpha_end, fade, width_start, width_end, height_start, height_end}) FoldValue(v);
}

// Writes the last run first, so a frame's draw lines stand before its summary.
void Trace_EndView()
{
    Trace_WriteDrawLine();
    FILE* f = FX_DigestFile();
    if (fxtr.active && f) {
        // Nine significant digits are enough to tell any two float values apart.
        std::fprintf(f, "%d spawns n=%d crc=%08x view=%d,%d fov=%.9g,%.9g\n", fxtr.frame, fxtr.spawns,
                     fxtr.spawn_crc ^ 0xFFFFFFFFu, fxtr.view.width, fxtr.view.height,
                     static_cast<double>(fxtr.view.fov_x), static_cast<double>(fxtr.view.fov_y));
        std::fprintf(f, "%d types", fxtr.frame);
        // Types with nothing to show are left out; "12:3/5/5" is type 12 with 3 spawned, 5 drawn
        // and 5 quads.
        for (int t = 0; t < FX_STAT_TYPES; t++)
            if (fxtr.spawned[t] || fxtr.drawn[t] || fxtr.quads[t])
                std::fprintf(f, " %d:%d/%d/%d", t, fxtr.spawned[t], fxtr.drawn[t], fxtr.quads[t]);
        std::fprintf(f, "\n");
        std::fflush(f);
    }
    // Cleared after views that were not written too, so their tallies don't run into the next
    // summary.
    fxtr.spawns = 0;
    fxtr.spawn_crc = 0xFFFFFFFFu;
    std::memset(fxtr.spawned, 0, sizeof fxtr.spawned);
    std::memset(fxtr.drawn, 0, sizeof fxtr.drawn);
    std::memset(fxtr.quads, 0, sizeof fxtr.quads);
}

// Serves two counts that are switched separately: the digest's while its file is open, the
// profiler's while Prof_Running.
void FX_CountQuad(int kind, const float* corners, int stride, bool flare)
{
    if (kind < 0 || kind >= FX_STAT_TYPES) return;
    if (FX_DigestFile()) {
        fxtr.drawn[kind]++;
        fxtr.quads[kind]++;
    }
    // The projected area costs a little: only while someone counts.
    if (!Prof_Running()) return;
    const double area = FX_QuadPixelArea(corners, stride);
    Prof_Count(PC_SFX_QUADS);
    // The counter drops each quad's fraction while frame_pixels keeps it: a quad of 0.7 pixels
    // adds 0 here and 0.7 there.
    Prof_Count(PC_SFX_PIXELS, static_cast<int>(area));
    fx_type_stats_t& t = fx_type_stats[kind];
    t.frame_quads++;
    t.frame_pixels += area;
    if (flare) t.flare_quads++;
}

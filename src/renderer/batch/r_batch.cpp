// The batcher: requested and applied render state, the CPU vertex array with its primitives,
// the streamed vertex buffer and the shared quad index buffer, and the effect programs with
// the effect colour, blend, fog and shader functions.
#include "renderer/batch/r_batch.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"

// Gathers vertices from immediate-style calls into one array and draws them in as few GL calls as
// their states allow. The state setters write only batch_request; Batch_Begin compares it with the
// snapshot held by the queued batch and either joins that batch or flushes it. Batch_Flush sends
// the snapshot through Batch_ApplyState, which skips what applied already records, and Draw
// streams the vertices or falls back to client memory. A user calls Batch_Reset, the setters,
// Batch_Begin, the vertices, Batch_EndPrimitive and at last Batch_Finish, which also undoes the
// changes to fog, alpha test and program.
batch_state_t batch_request;
batch_stats_t batch_stats;

namespace {

// 12 bytes of position, 8 of texture coordinates and 16 of colour; the byte format has 4 of colour
// and so comes to 24. The colour begins at byte 20 in both.
constexpr int kFloatStride = 36;   // position, texture, colour as floats
constexpr int kByteStride = 24;    // position, texture, colour as bytes
constexpr int kStreamBytes = 4 * 1024 * 1024;
// 16384 quads of six 16-bit indices, 196608 bytes. They use 65536 vertices, just as many as a
// 16-bit index can reach.
constexpr int kQuadIndexBytes = 16384 * 6 * 2;
constexpr int kStreamAlign = 64;

// The queued vertices with the state, kind and format they were begun with. The array is sized for
// the larger format, and vertices before start belong to finished primitives.
struct batch_t {
    alignas(16) unsigned char vertices[kBatchVertices * kFloatStride];
    int count;
    int start;   // first vertex of the primitive being built
    int kind;
    int format;
    batch_state_t state;
};
batch_t batch;
// What the batcher last sent to GL; only fields whose bit is in its mask are known. GL state
// changed elsewhere makes it stale, and Batch_Reset is what clears it.
batch_state_t applied;
// Holds the caller's pointer, not a copy, so the text must live until Batch_Finish or the next
// Batch_Reset.
const char* owner = "?";

// The current vertex attributes.
float cur_st[2];
float cur_colour[4] = {1, 1, 1, 1};
uint8_t cur_bytes[4] = {255, 255, 255, 255};
// Tells which of the two arrays above holds the current colour; the other one may be out of date.
int colour_kind = 1;   // 1 floats, 2 bytes

glb_stream_t vertex_stream, index_stream;
// Set at the first attempt, whether it worked or not, so a failure is not retried at each draw.
// Batch_Shutdown clears it.
bool streams_tried;

// Saved at the first fog change of a batch.
bool fog_saved;
int fog_was_on;
float fog_colour[4];
bool alpha_forced;   // the flush turned the alpha test on for a blended effect

// Indexed by the state's program number less one, since program 0 stands for the fixed pipeline.
// The tried flags and slots share this index.
glprogram_t fx_programs[4];
bool fx_program_tried[4];
struct fx_slots_t {
    int tint, fogon, tex, depth, vp, soft, depthrange;
} fx_slots[4];

// The scene-depth copy that soft effects sample: a framebuffer with one depth texture the size
// of the view, filled once per frame.
enum soft_state_t { SOFT_UNTRIED, SOFT_UNAVAILABLE, SOFT_AVAILABLE };
// The state, once unavailable, stays so until Batch_Shutdown. filled_frame holds the frame number
// of the last copy, so a second call in the same frame does no work.
struct soft_copy_t {
    soft_state_t state;
    PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC glFramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC glCheckFramebufferStatus;
    PFNGLBLITFRAMEBUFFERPROC glBlitFramebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC glDeleteFramebuffers;
    GLuint framebuffer, texture;
    int width, height;
    int filled_frame;
} soft;
float soft_viewport[4];   // view x, y in window coordinates, 1 / width, 1 / height
bool soft_ready;

template <typename T>
bool TakeProc(T& entry, const char* name)
{
    void* p = GLProc_GetProcAddress(name);
    const intptr_t v = reinterpret_cast<intptr_t>(p);
    // The values 1, 2, 3 and -1 count as missing along with null, as some systems' lookups return
    // them on failure.
    entry = (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) ? nullptr : reinterpret_cast<T>(p);
    return entry != nullptr;
}

// Clearing soft_ready makes Batch_SetEffectShader choose the programs without the depth fade from
// then on.
void SoftUnavailable(const char* message)
{
    R_Print("%s", message);
    soft.state = SOFT_UNAVAILABLE;
    soft_ready = false;
}

int Stride(int format) { return format == BATCH_BYTE_COLOUR ? kByteStride : kFloatStride; }


void SetEnable(GLenum cap, bool on)
{
    if (on)
        gl.glEnable(cap);
    else
        gl.glDisable(cap);
}

void UseEffectProgram(const batch_state_t& s)
{
    // A program that could not be built gives null here, and the effect is then drawn with the
    // fixed pipeline.
    glprogram_t* p = s.program > 0 ? FX_GetProgram(s.program - 1) : nullptr;
    if (!p) {
        Prog_Use(0);
        return;
    }
    Prog_Use(static_cast<GLint>(p->program));
    const fx_slots_t& u = fx_slots[s.program - 1];
    Prog_SetVec4(p, u.tint, s.tint);
    Prog_SetFloat(p, u.fogon, glm.fog ? 1.0f : 0.0f);
    // Programs 3 and 4 are the soft ones, the only ones that declare the depth texture and its
    // uniforms.
    if (s.program >= 3) {
        const float far_clip = R_FarClip();
        const float range[3] = {8 * far_clip, far_clip, far_clip - 4};
        Prog_SetVec4(p, u.vp, soft_viewport);
        Prog_SetFloat(p, u.soft, s.soft);
        Prog_SetVec3(p, u.depthrange, range);
        GL_BindTextureOnUnit(GL_TEXTURE1, soft.texture);
        // Leaves unit 0 active again, so that the texture binds that follow do not land on the
        // depth unit.
        GL_ActivateTextureUnit(GL_TEXTURE0);
    }
}

void ApplyField(uint32_t bit, const batch_state_t& s)
{
    switch (bit) {
    case BS_TEXTURE: GL_BindTexture(s.texture); break;
    case BS_TEXTURE_2D: SetEnable(GL_TEXTURE_2D, s.texture_2d); break;
    case BS_BLEND: SetEnable(GL_BLEND, s.blend); break;
    case BS_BLEND_FUNC: gl.glBlendFunc(s.blend_src, s.blend_dst); break;
    case BS_DEPTH_RANGE: gl.glDepthRange(s.depth_near, s.depth_far); break;
    case BS_CULL: SetEnable(GL_CULL_FACE, s.cull); break;
    case BS_ALPHA_TEST: SetEnable(GL_ALPHA_TEST, s.alpha_test); break;
    case BS_DEPTH_WRITE: gl.glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE); break;
    case BS_TEXENV: GL_SetTexEnvMode(s.texenv); break;
    case BS_SHADE: gl.glShadeModel(s.shade); break;
    case BS_ALPHA_FUNC: gl.glAlphaFunc(s.alpha_func, s.alpha_ref); break;
    case BS_PROGRAM: UseEffectProgram(s); break;
    case BS_FOG: FX_SetFog(s.fog); break;
    default: break;
    }
}

// Where each field of the state lives: its mask bit, its first member and the bytes up to the
// end of its last one (a field's members are neighbours in the record).
struct state_field_t {
    // One row of the table that lets a single loop compare, copy and apply all fields.
    uint32_t bit;
    size_t offset, size;
};
// Measures from the start of the first member to the end of the last, so BS_DEPTH_RANGE covers
// depth_near and depth_far in one piece.
#define FIELD(bit, first, last) \
    {bit, offsetof(batch_state_t, first), offsetof(batch_state_t, last) + sizeof(batch_state_t::last) - offsetof(batch_state_t, first)}
// The row order is the order in which Batch_ApplyState makes its GL calls. A new state field needs
// a row here and a case in ApplyField; without the row it would be neither compared nor sent.
constexpr state_field_t kStateFields[] = {
    FIELD(BS_TEXTURE, texture, texture),          FIELD(BS_TEXTURE_2D, texture_2d, texture_2d),
    FIELD(BS_BLEND, blend, blend),                FIELD(BS_BLEND_FUNC, blend_src, blend_dst),
    FIELD(BS_DEPTH_RANGE, depth_near, depth_far), FIELD(BS_CULL, cull, cull),
    FIELD(BS_ALPHA_TEST, alpha_test, alpha_test), FIELD(BS_DEPTH_WRITE, depth_write, depth_write),
    FIELD(BS_TEXENV, texenv, texenv),             FIELD(BS_SHADE, shade, shade),
    FIELD(BS_ALPHA_FUNC, alpha_func, alpha_ref),  FIELD(BS_PROGRAM, program, soft),
    FIELD(BS_FOG, fog, fog),
};
#undef FIELD

// Compares bytes, not values: 0.0f and -0.0f count as different, which costs at most an extra GL
// call or a batch that does not join.
bool FieldDiffers(const state_field_t& f, const batch_state_t& a, const batch_state_t& b)
{
    return std::memcmp(reinterpret_cast<const char*>(&a) + f.offset, reinterpret_cast<const char*>(&b) + f.offset,
                       f.size) != 0;
}

void CopyField(const state_field_t& f, const batch_state_t& from, batch_state_t& to)
{
    std::memcpy(reinterpret_cast<char*>(&to) + f.offset, reinterpret_cast<const char*>(&from) + f.offset, f.size);
}

// The mask and every field it holds are equal (padding is never compared).
bool SameState(const batch_state_t& a, const batch_state_t& b)
{
    if (a.mask != b.mask) return false;
    for (const state_field_t& f : kStateFields)
        if ((a.mask & f.bit) && FieldDiffers(f, a, b)) return false;
    return true;
}

void MakeStreams()
{
    streams_tried = true;
    if (!gl_layer.buffers || !gl_layer.map_buffer_range || !gl2.glMapBufferRange) return;
    if (!GLB_CreateStream(&vertex_stream, GL_ARRAY_BUFFER, kStreamBytes)) return;
    // Without the index buffer its name stays 0, and Upload then sends every batch the client
    // memory way.
    if (!GLB_CreateStatic(&index_stream, GL_ELEMENT_ARRAY_BUFFER, R_QuadIndices(), kQuadIndexBytes)) index_stream = {};
    // Both targets are unbound because a bound buffer would make GL read client pointers as
    // offsets into it.
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Copies the batch into the stream; the byte offset of the copy, or -1 to draw from client memory.
long Upload(int bytes)
{
    if (!vertex_stream.name || !index_stream.name) return -1;
    // Rounds the write position up to the next multiple of 64: 100 becomes 128, and 128 stays.
    int at = (vertex_stream.write + kStreamAlign - 1) / kStreamAlign * kStreamAlign;
    GLB_Bind(GL_ARRAY_BUFFER, vertex_stream.name);
    if (at + bytes > kStreamBytes) {
        // Fresh storage lets the GPU go on reading the old one. Between two orphanings the
        // position only grows, so a mapped range never overlaps one already handed to a draw, and
        // the unsynchronized mapping below depends on that.
        gl2.glBufferData(GL_ARRAY_BUFFER, kStreamBytes, nullptr, GL_STREAM_DRAW);   // orphan
        gl_layer.orphans++;
        at = 0;
    }
    void* range = gl2.glMapBufferRange(GL_ARRAY_BUFFER, at, bytes,
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    bool sent = false;
    if (range) {
        std::memcpy(range, batch.vertices, bytes);
        // GL may report that the buffer's contents were lost while it was mapped; the batch is
        // then drawn from the CPU array, which still holds it.
        sent = gl2.glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
    }
    if (!sent) {
        // With the position at the very end, any further batch exceeds the stream size and takes
        // the orphan branch. The array target is unbound next, so the fallback's pointers mean
        // client memory.
        vertex_stream.write = kStreamBytes;   // the next flush orphans
        GLB_Bind(GL_ARRAY_BUFFER, 0);
        return -1;
    }
    vertex_stream.write = at + bytes;
    gl_layer.uploaded_bytes += bytes;
    // Bound only on success. Both bindings stay in place for Draw, which releases them after the
    // draw call.
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, index_stream.name);
    return at;
}

// Drawing with a colour array leaves GL's current colour undefined, so the colour the caller last
// set is sent again.
void RestoreColour()
{
    if (colour_kind == 2)
        gl.glColor4ubv(cur_bytes);
    else
        gl.glColor4fv(cur_colour);
}

void Draw()
{
    const int stride = Stride(batch.format);
    const int bytes = batch.count * stride;
    if (!streams_tried) MakeStreams();
    const long offset = Upload(bytes);
    // With a buffer bound the pointer is a byte offset: for a copy at 128 the texture coordinates
    // start at 140 and the colours at 148.
    const unsigned char* base =
        offset < 0 ? batch.vertices : reinterpret_cast<const unsigned char*>(static_cast<intptr_t>(offset));

    // The array setup below goes straight to GL and is undone by the matching pop, so
    // VA_InvalidateState is called on both sides of it.
    gl.glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    VA_InvalidateState();
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glEnableClientState(GL_COLOR_ARRAY);
    gl.glDisableClientState(GL_NORMAL_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, stride, base);
    gl.glTexCoordPointer(2, GL_FLOAT, stride, base + 12);
    if (batch.format == BATCH_BYTE_COLOUR)
        gl.glColorPointer(4, GL_UNSIGNED_BYTE, stride, base + 20);
    else
        gl.glColorPointer(4, GL_FLOAT, stride, base + 20);

    batch_stats.flushes++;
    if (!std::strcmp(owner, "sfx")) batch_stats.sfx_flushes++;
    batch_stats.draws++;
    batch_stats.vertices_drawn += batch.count;
    batch_stats.last_draw_vertices = batch.count;
    static constexpr GLenum kModes[] = {GL_TRIANGLES, GL_QUADS, GL_TRIANGLES, GL_TRIANGLE_STRIP};
    // A kind outside 0 to 3 is traced as GL_QUADS, which agrees with the default branch of the
    // switch below.
    Trace_DrawCall(static_cast<int>(kModes[batch.kind >= 0 && batch.kind <= 3 ? batch.kind : 1]), batch.vertices, bytes,
                   batch.count, owner);
    switch (batch.kind) {
    case BATCH_QUADS_INDEXED:
        // Four vertices become six indices, so 8 vertices give 12. With the stream in use the null
        // pointer means offset 0 of the bound index buffer.
        gl.glDrawElements(GL_TRIANGLES, batch.count / 4 * 6, GL_UNSIGNED_SHORT,
                          offset < 0 ? static_cast<const void*>(R_QuadIndices()) : nullptr);
        break;
    case BATCH_TRIANGLES: gl.glDrawArrays(GL_TRIANGLES, 0, batch.count); break;
    case BATCH_STRIP: gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, batch.count); break;
    default: gl.glDrawArrays(GL_QUADS, 0, batch.count); break;
    }
    gl.glPopClientAttrib();
    VA_InvalidateState();
    if (offset >= 0) {
        GLB_Bind(GL_ARRAY_BUFFER, 0);
        GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    RestoreColour();
}

// A triangle or quad primitive that fills the array: the whole polygons go out now and the
// unfinished one carries over into a fresh batch of the same state, so nothing is lost.
void SplitFullPrimitive()
{
    const int n = batch.kind == BATCH_TRIANGLES ? 3 : 4;
    // Counts whole polygons from the start of the open primitive: for quads with start 8 and count
    // 14, complete is 12 and two vertices carry over.
    const int complete = batch.start + (batch.count - batch.start) / n * n;
    const int stride = Stride(batch.format);
    const int keep = batch.count - complete;
    // At most three vertices are ever left over, so room for four in the larger format is enough.
    unsigned char carry[4 * kFloatStride];
    std::memcpy(carry, batch.vertices + complete * stride, keep * stride);
    const int kind = batch.kind, format = batch.format;
    const batch_state_t state = batch.state;
    // The flush draws up to the count, so it must be cut to whole polygons first. If none is
    // complete, the flush returns without drawing.
    batch.count = complete;
    Batch_Flush();
    batch.kind = kind;
    batch.format = format;
    batch.state = state;
    std::memcpy(batch.vertices, carry, keep * stride);
    batch.count = keep;
    // The carried vertices open the new batch, so Batch_EndPrimitive counts them together with
    // those still to come.
    batch.start = 0;
}

// Passes on the distance along the view axis, because a fragment program replaces the fixed
// pipeline's fog and has to work it out itself.
constexpr const char* kFxVertex = R"(
varying vec2 v_st;
varying vec4 v_col;
varying float v_fogz;
void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_fogz = abs(eye.z);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    v_st = gl_MultiTexCoord0.st;
    v_col = gl_Color;
}
)";

// One source for the four programs; TEX and SOFT switch parts on. The soft part scales alpha by
// the gap between scene and fragment over u_soft: a gap of 4 with u_soft 16 leaves a quarter, and
// a fragment behind the scene gets 0. With u_fogon at 0 the fog factor is 1 and the colour passes
// unchanged.
constexpr const char* kFxFragment = R"(
uniform vec4 u_tint;
uniform float u_fogon;
uniform sampler2D u_tex;
#ifdef SOFT
uniform sampler2D u_depth;
uniform vec4 u_vp;
uniform float u_soft;
uniform vec3 u_depthrange;
float eyez(float d) { return u_depthrange.x / (u_depthrange.y - d * u_depthrange.z); }
#endif
varying vec2 v_st;
varying vec4 v_col;
varying float v_fogz;
void main()
{
    vec4 c = v_col;
#ifdef TEX
    c *= texture2D(u_tex, v_st);
#endif
    c *= u_tint;
#ifdef SOFT
    float scene = texture2D(u_depth, (gl_FragCoord.xy - u_vp.xy) * u_vp.zw).r;
    c.a *= clamp((eyez(scene) - eyez(gl_FragCoord.z)) / u_soft, 0.0, 1.0);
#endif
    float g = mix(1.0, clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0), u_fogon);
    c.rgb = mix(gl_Fog.color.rgb, c.rgb, g);
    gl_FragColor = c;
}
)";

struct fx_program_row_t {
    const char* name;
    const char* defines;
};
// The order is fixed by the number Batch_SetEffectShader works out: textured adds one to the index
// and soft adds two. Reordering the rows would draw effects with the wrong program.
constexpr fx_program_row_t kFxPrograms[4] = {
    {"fx PROPS NOTEX", ""},
    {"fx PROPS", "#define TEX\n"},
    {"fx PROPS NOTEX SOFT", "#define SOFT\n"},
    {"fx PROPS SOFT", "#define TEX\n#define SOFT\n"},
};

}  // namespace

// Forgets both the wishes and the record of GL, so the next flush sends each field its batch asks
// for. Vertices still queued are not dropped here.
void Batch_Reset(const char* name)
{
    batch_request = {};
    applied = {};
    owner = name ? name : "?";
}

// The mask bit marks the field as chosen by the caller. A field whose bit is unset is left as GL
// has it, which is why the setters write both.
void Batch_SetTexture(uint32_t texnum)
{
    batch_request.mask |= BS_TEXTURE;
    batch_request.texture = texnum;
}

void Batch_SetBlendFunc(int source, int destination)
{
    batch_request.mask |= BS_BLEND_FUNC;
    batch_request.blend_src = source;
    batch_request.blend_dst = destination;
}

void Batch_SetFlag(uint32_t bit, bool on)
{
    batch_request.mask |= bit;
    const uint8_t v = on ? 1 : 0;
    switch (bit) {
    case BS_TEXTURE_2D: batch_request.texture_2d = v; break;
    case BS_BLEND: batch_request.blend = v; break;
    case BS_CULL: batch_request.cull = v; break;
    case BS_ALPHA_TEST: batch_request.alpha_test = v; break;
    case BS_DEPTH_WRITE: batch_request.depth_write = v; break;
    // Only the five bits above are switches. Any other bit ends up cleared, even if another setter
    // had requested it before.
    default: batch_request.mask &= ~bit; break;
    }
}

void Batch_SetTexEnv(int mode)
{
    batch_request.mask |= BS_TEXENV;
    batch_request.texenv = mode;
}

void Batch_SetDepthRange(double near_value, double far_value)
{
    batch_request.mask |= BS_DEPTH_RANGE;
    batch_request.depth_near = near_value;
    batch_request.depth_far = far_value;
}

void Batch_SetAlphaFunc(int func, float reference)
{
    batch_request.mask |= BS_ALPHA_FUNC;
    batch_request.alpha_func = func;
    batch_request.alpha_ref = reference;
}

void Batch_Begin(int kind, int format)
{
    // Strips never join, since the last triangle of one would connect to the next. The limit keeps
    // a nearly full array from taking on another primitive.
    if (batch.count > 0 && kind == batch.kind && format == batch.format && kind != BATCH_STRIP &&
        SameState(batch_request, batch.state) && batch.count < kBatchJoinLimit) {
        batch.start = batch.count;
        return;
    }
    // The old batch has to go out before its state is overwritten, because the flush draws with
    // batch.state.
    Batch_Flush();
    // A snapshot: setters called after this point affect only a later Batch_Begin, not the
    // vertices of this primitive.
    batch.state = batch_request;
    batch.kind = kind;
    batch.format = format;
    batch.start = 0;
}

void Batch_TexCoord(float s, float t)
{
    cur_st[0] = s;
    cur_st[1] = t;
}

void Batch_Colour4f(float r, float g, float b, float a)
{
    cur_colour[0] = r;
    cur_colour[1] = g;
    cur_colour[2] = b;
    cur_colour[3] = a;
    colour_kind = 1;
}

void Batch_Colour4ub(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    cur_bytes[0] = r;
    cur_bytes[1] = g;
    cur_bytes[2] = b;
    cur_bytes[3] = a;
    colour_kind = 2;
}

void Batch_Vertex(float x, float y, float z)
{
    if (batch.count >= kBatchVertices) {
        if (batch.kind == BATCH_STRIP) return;   // a strip cannot be cut: the rest is dropped
        SplitFullPrimitive();
    }
    // Worked out after the split above, which moves the count back to the start of the array.
    unsigned char* v = batch.vertices + batch.count * Stride(batch.format);
    const float head[5] = {x, y, z, cur_st[0], cur_st[1]};
    std::memcpy(v, head, sizeof head);
    if (batch.format == BATCH_BYTE_COLOUR) {
        uint8_t c[4];
        if (colour_kind == 2) {
            std::memcpy(c, cur_bytes, 4);
        } else {
            // Limits each part to 0 to 1 before scaling and rounds to the nearest: 0.5 gives 127.5
            // and becomes 128, 1.7 becomes 255. A NaN becomes 0, since fmax returns its other
            // argument.
            for (int i = 0; i < 4; i++)
                c[i] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(cur_colour[i], 0.0f), 1.0f) * 255));
        }
        std::memcpy(v + 20, c, 4);
    } else {
        float c[4];
        if (colour_kind == 2) {
            for (int i = 0; i < 4; i++) c[i] = cur_bytes[i] / 255.0f;
        } else {
            std::memcpy(c, cur_colour, sizeof c);
        }
        std::memcpy(v + 20, c, sizeof c);
    }
    batch.count++;
}

// Drops vertices that do not complete a polygon, so that a joined primitive begins on a polygon
// boundary. Seven vertices are cut to six for triangles and to four for quads; a strip keeps them
// all.
void Batch_EndPrimitive()
{
    const int made = batch.count - batch.start;
    if (batch.kind == BATCH_TRIANGLES)
        batch.count = batch.start + made / 3 * 3;
    else if (batch.kind != BATCH_STRIP)
        batch.count = batch.start + made / 4 * 4;
    batch.start = batch.count;
}

void Batch_Flush()
{
    if (batch.count <= 0) return;
    Prof_Count(PC_BATCH_FLUSHES);
    const batch_state_t& s = batch.state;
    // True only when the batch itself asked for source-alpha blending, no depth writes and no
    // alpha test, and named no alpha function. A field that was not requested makes it false, as
    // its GL value is not known here.
    const bool blended_effect = (s.mask & BS_BLEND) && s.blend && (s.mask & BS_BLEND_FUNC) &&
                                s.blend_src == GL_SRC_ALPHA &&
                                (s.blend_dst == GL_ONE || s.blend_dst == GL_ONE_MINUS_SRC_ALPHA) &&
                                (s.mask & BS_DEPTH_WRITE) && !s.depth_write && (s.mask & BS_ALPHA_TEST) &&
                                !s.alpha_test && !(s.mask & BS_ALPHA_FUNC);
    if (blended_effect) {
        // Fully transparent texels must not write depth or colour work: test them away.
        batch_state_t copy = s;
        // Greater than 0 discards just the fragments with alpha 0. The change is made on a copy,
        // so the batch keeps the state it was asked for.
        copy.alpha_test = 1;
        copy.mask |= BS_ALPHA_FUNC;
        copy.alpha_func = GL_GREATER;
        copy.alpha_ref = 0;
        Batch_ApplyState(&copy, false);
        alpha_forced = true;
    } else {
        Batch_ApplyState(&s, false);
    }
    Draw();
    batch.count = 0;
    batch.start = 0;
}

void Batch_Finish()
{
    Batch_Flush();
    // Forced, so each requested field is sent even when the record says GL has it. It comes before
    // the program and fog steps below because it may itself turn on a program or change the fog.
    Batch_ApplyState(&batch_request, true);
    if (batch_request.mask & BS_PROGRAM) Prog_Use(0);
    if (fog_saved) {
        // There is no branch for fog that was off: FX_SetFog enables fog only when it was on at
        // the save.
        if (fog_was_on) gl.glEnable(GL_FOG);
        gl.glFogfv(GL_FOG_COLOR, fog_colour);
        fog_saved = false;
    }
    if (alpha_forced) {
        // The test stays on only if the caller's own request has it on; likewise a function the
        // caller chose is kept.
        if (!((batch_request.mask & BS_ALPHA_TEST) && batch_request.alpha_test)) gl.glDisable(GL_ALPHA_TEST);
        if (!(batch_request.mask & BS_ALPHA_FUNC)) gl.glAlphaFunc(GL_GREATER, 0.6f);
        alpha_forced = false;
    }
    RestoreColour();
    owner = "?";
}

void Batch_ApplyState(const batch_state_t* state, bool force)
{
    for (const state_field_t& f : kStateFields) {
        if (!(state->mask & f.bit)) continue;
        // A field goes to GL when it is forced, not yet known or different from the record.
        if (force || !(applied.mask & f.bit) || FieldDiffers(f, *state, applied)) ApplyField(f.bit, *state);
        CopyField(f, *state, applied);
    }
    // A forced call replaces the mask, so fields outside it count as unknown and are sent again
    // when next requested. Otherwise the known fields add up.
    applied.mask = force ? state->mask : applied.mask | state->mask;
}

// Changes the current colour in place, so a second call without setting the colour again
// multiplies twice. Effect colours run to 255: a byte of 200 with an effect colour of 128 gives
// 100.39 and is stored as 100.
void Batch_ApplyEffectColor(const fx_props_t* fx)
{
    if (!fx) return;
    // A colour that overrides is left out here, because Batch_SetEffectShader passes it on as the
    // program's tint.
    if ((fx->differs & FXD_COLOR) && !(fx->differs & FXD_COLOR_OVER)) {
        if (colour_kind == 2) {
            for (int c = 0; c < 3; c++)
                cur_bytes[c] = static_cast<uint8_t>(std::lround(cur_bytes[c] * fx->color[c] / 255.0f));
        } else {
            for (int c = 0; c < 3; c++) cur_colour[c] *= fx->color[c] / 255.0f;
        }
    }
    if ((fx->differs & FXD_ALPHA) && fx->alpha_mode == 1) {
        if (colour_kind == 2)
            cur_bytes[3] = static_cast<uint8_t>(std::lround(cur_bytes[3] * fx->alpha_value));
        else
            cur_colour[3] *= fx->alpha_value;
    }
}

// Mode 2 adds the source scaled by its alpha, mode 3 multiplies what is on screen by the source
// colour, and every other value gives plain alpha blending.
void Batch_SetBlendMode(int mode)
{
    if (mode == 2)
        Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
    else if (mode == 3)
        Batch_SetBlendFunc(GL_ZERO, GL_SRC_COLOR);
    else
        Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void Batch_SetEffectBlend(const fx_props_t* fx, int source, int destination)
{
    if (fx && (fx->differs & FXD_BLEND)) {
        Batch_SetBlendMode(fx->blend);
        return;
    }
    // Two zeros mean that the caller has no choice of its own, and the blend function requested
    // earlier stays.
    if (source || destination) Batch_SetBlendFunc(source, destination);
}

void Batch_SetEffectShader(const fx_props_t* fx)
{
    // The union over the effects decides whether fog and program are tracked at all. If no effect
    // needs them, their bits stay unset and this function adds no state to the batches.
    const uint32_t table = FX_EffectDiffersUnion();
    const uint32_t d = fx ? fx->differs : 0;
    // An effect's fog mode holds whether or not some effect needs the programs.
    if (table & FXD_FOG) {
        batch_request.mask |= BS_FOG;
        // Set for plain effects as well, with mode 0, so that one drawn after an effect with its
        // own fog gets the saved fog back.
        batch_request.fog = (d & FXD_FOG) ? fx->fog_mode : 0;
    }
    if (!(table & (FXD_INTENSITY | FXD_SOFT | FXD_COLOR_OVER))) return;
    // Scene depth and fragment depth can be compared only in the same depth range, so an effect
    // drawn with a shortened range is drawn hard.
    const bool soft = (d & FXD_SOFT) && soft_ready &&
                      !((batch_request.mask & BS_DEPTH_RANGE) && batch_request.depth_far != glimp.depth_max);
    batch_request.mask |= BS_PROGRAM;
    if ((d & (FXD_INTENSITY | FXD_COLOR_OVER)) || soft) {
        const bool untextured = (batch_request.mask & BS_TEXTURE_2D) && !batch_request.texture_2d;
        // A textured soft effect gets 2 + 2 = 4, the last row of kFxPrograms. Texturing counts as
        // on unless the request turned it off.
        batch_request.program = (untextured ? 1 : 2) + (soft ? 2 : 0);
        for (int c = 0; c < 3; c++)
            batch_request.tint[c] = (d & FXD_COLOR_OVER) ? fx->color[c] / 255 * fx->intensity : fx->intensity;
        batch_request.tint[3] = 1;
        batch_request.soft = soft ? fx->soft : 0;
    } else {
        batch_request.program = 0;
        // The unused values are cleared because states are compared byte by byte; leftovers would
        // keep two plain effects from sharing a batch.
        std::memset(batch_request.tint, 0, sizeof batch_request.tint);
        batch_request.soft = 0;
    }
}

glprogram_t* FX_GetProgram(int index)
{
    if (index < 0 || index > 3) return nullptr;
    if (!fx_program_tried[index]) {
        // Marked before the build, so a program that fails is not compiled again at each use; the
        // null answer then holds until Batch_Shutdown.
        fx_program_tried[index] = true;
        glprogram_t& p = fx_programs[index];
        if (GLP_Build(&p, kFxPrograms[index].name, kFxVertex, kFxFragment, kFxPrograms[index].defines, nullptr, 0)) {
            fx_slots_t& u = fx_slots[index];
            u.tint = GLP_Uniform(&p, "u_tint");
            u.fogon = GLP_Uniform(&p, "u_fogon");
            u.tex = GLP_Uniform(&p, "u_tex");
            u.depth = GLP_Uniform(&p, "u_depth");
            u.vp = GLP_Uniform(&p, "u_vp");
            u.soft = GLP_Uniform(&p, "u_soft");
            u.depthrange = GLP_Uniform(&p, "u_depthrange");
            // Uniforms can be set only on the program in use. The texture units never change, so
            // they are set once here: 0 for the effect's texture and 1 for the depth copy.
            Prog_Use(static_cast<GLint>(p.program));
            Prog_SetInt(&p, u.tex, 0);
            Prog_SetInt(&p, u.depth, 1);
            Prog_Use(0);
        }
    }
    return fx_programs[index].program ? &fx_programs[index] : nullptr;
}

void FX_SetFog(int mode)
{
    // Saved once and kept until Batch_Finish, so a second change in the same run does not save an
    // already altered fog.
    if (!fog_saved) {
        fog_saved = true;
        fog_was_on = glm.fog;
        std::memcpy(fog_colour, glm.fog_colour, sizeof fog_colour);
    }
    if (mode == 1) {
        gl.glDisable(GL_FOG);
        return;
    }
    if (fog_was_on) gl.glEnable(GL_FOG);
    static const float black[4] = {0, 0, 0, 1};
    // With black as the fog colour, mode 2 dims distant fragments towards nothing instead of
    // tinting them; mode 0 puts the saved colour back.
    gl.glFogfv(GL_FOG_COLOR, mode == 2 ? black : fog_colour);
}

void FX_CopySceneDepth()
{
    Prof_Begin(PZ_FX_DEPTH_COPY);
    if (soft.state == SOFT_UNTRIED) {
        bool all = TakeProc(soft.glGenFramebuffers, "glGenFramebuffers");
        // The call stands before the && so that every entry is looked up even after one has
        // failed.
        all = TakeProc(soft.glBindFramebuffer, "glBindFramebuffer") && all;
        all = TakeProc(soft.glFramebufferTexture2D, "glFramebufferTexture2D") && all;
        all = TakeProc(soft.glCheckFramebufferStatus, "glCheckFramebufferStatus") && all;
        all = TakeProc(soft.glBlitFramebuffer, "glBlitFramebuffer") && all;
        all = TakeProc(soft.glDeleteFramebuffers, "glDeleteFramebuffers") && all;
        // The window system answers every name: the version or the extension says they work.
        all = all && (gl_layer.gl_major >= 3 || GL_HasExtension("GL_ARB_framebuffer_object"));
        if (!all || !gl_layer.buffers) {
            SoftUnavailable("soft effects: no framebuffer objects (GL 3.0 / ARB_framebuffer_object): drawn hard\n");
            Prof_End(PZ_FX_DEPTH_COPY);
            return;
        }
        soft.glGenFramebuffers(1, &soft.framebuffer);
        gl.glGenTextures(1, &soft.texture);
        soft.state = SOFT_AVAILABLE;
        soft.filled_frame = -1;
    }
    const refdef_t& v = rv.view;
    if (soft.state != SOFT_AVAILABLE || v.width <= 0 || v.height <= 0 || soft.filled_frame == rv.frame_count) {
        Prof_End(PZ_FX_DEPTH_COPY);
        return;
    }
    const GLuint scene = Post_SceneFramebuffer();
    const bool reallocated = v.width != soft.width || v.height != soft.height;
    if (reallocated) {
        // Clears errors left by earlier calls, so that the check after the blit sees only those
        // raised from here on.
        while (gl.glGetError() != GL_NO_ERROR) {}
        soft.width = v.width;
        soft.height = v.height;
        // A depth blit needs the same depth format on both sides: follow the scene's depth bits.
        GLint bits = 24;
        gl.glGetIntegerv(GL_DEPTH_BITS, &bits);
        const GLint format = bits == 32 ? GL_DEPTH_COMPONENT32 : bits == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
        GL_BindTexture(soft.texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, format, v.width, v.height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        soft.glBindFramebuffer(GL_FRAMEBUFFER, soft.framebuffer);
        soft.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, soft.texture, 0);
        // This framebuffer has no colour attachment, and with a colour buffer still selected it
        // can count as incomplete.
        gl.glDrawBuffer(GL_NONE);
        gl.glReadBuffer(GL_NONE);
        const bool complete = soft.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        soft.glBindFramebuffer(GL_FRAMEBUFFER, scene);
        // GL_BACK is valid only for the window's own framebuffer, number 0, so the buffers are set
        // again just in that case.
        if (!scene) {
            gl.glDrawBuffer(GL_BACK);
            gl.glReadBuffer(GL_BACK);
        }
        if (!complete) {
            SoftUnavailable("soft effects: the depth framebuffer is incomplete: drawn hard\n");
            Prof_End(PZ_FX_DEPTH_COPY);
            return;
        }
    }
    // The view's rectangle in window coordinates (rows from the bottom).
    const int x = v.x, y = glimp.height - v.y - v.height;
    soft.glBindFramebuffer(GL_READ_FRAMEBUFFER, scene);
    soft.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, soft.framebuffer);
    // The view lands at the origin of the copy, whatever its place in the window. Both rectangles
    // have the same size, and depth can be blitted only with GL_NEAREST.
    soft.glBlitFramebuffer(x, y, x + v.width, y + v.height, 0, 0, v.width, v.height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    soft.glBindFramebuffer(GL_FRAMEBUFFER, scene);
    if (!scene) {
        gl.glDrawBuffer(GL_BACK);
        gl.glReadBuffer(GL_BACK);
    }
    soft.filled_frame = rv.frame_count;
    // Errors are looked at only in a frame that made the texture anew, since only then was the
    // error queue emptied beforehand.
    if (reallocated) {
        const GLenum error = gl.glGetError();
        if (error != GL_NO_ERROR) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "soft effects: the depth copy failed (GL error 0x%x; multisampled window?): drawn hard\n",
                          error);
            SoftUnavailable(text);
            Prof_End(PZ_FX_DEPTH_COPY);
            return;
        }
    }
    // The shader subtracts the first two values from the window position and multiplies by the
    // last two. With a view at x 100 and 800 wide, a fragment at 500 samples at 0.5.
    soft_viewport[0] = static_cast<float>(x);
    soft_viewport[1] = static_cast<float>(y);
    soft_viewport[2] = 1.0f / v.width;
    soft_viewport[3] = 1.0f / v.height;
    soft_ready = true;
    Prof_End(PZ_FX_DEPTH_COPY);
}

// Stays true after the first good copy, also in frames without a new one, until a failure or
// Batch_Shutdown.
bool FX_SoftReady() { return soft_ready; }

// Must run while the GL context is still current, because it deletes GL objects. Queued vertices
// are discarded, not drawn.
void Batch_Shutdown()
{
    // The layer and the image table go with the context; only the names are forgotten here.
    if (soft.state == SOFT_AVAILABLE && soft.glDeleteFramebuffers) {
        soft.glDeleteFramebuffers(1, &soft.framebuffer);
        gl.glDeleteTextures(1, &soft.texture);
    }
    // Back to the untried state, so that the entry points are looked up again for a new context.
    soft = {};
    soft_ready = false;
    batch.count = batch.start = 0;
    GLB_Delete(&vertex_stream);
    GLB_Delete(&index_stream);
    vertex_stream = {};
    index_stream = {};
    streams_tried = false;
    for (int i = 0; i < 4; i++) {
        fx_programs[i] = {};
        fx_program_tried[i] = false;
    }
    applied = {};
    batch_request = {};
    fog_saved = alpha_forced = false;
    owner = "?";
}

// Counts the vertices of an unfinished primitive too.
int Batch_QueuedVertices() { return batch.count; }
int Batch_PrimitiveStart() { return batch.start; }

// Gives the colour the next vertex would take, as floats, whichever form it was set in.
void Batch_CurrentColour(float out[4])
{
    if (colour_kind == 2) {
        for (int i = 0; i < 4; i++) out[i] = cur_bytes[i] / 255.0f;
    } else {
        std::memcpy(out, cur_colour, sizeof cur_colour);
    }
}

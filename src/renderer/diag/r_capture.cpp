// The GL capture layer of the model tools: 30 entries of the renderer's GL call table swapped
// for wrappers that write what is drawn into a stream of words (triangles of whole vertices,
// the state changes around them), so that two drawings of a model can be compared word by word.
#include <cstring>
#include <new>
#include <vector>

#include "renderer/diag/r_capture.h"
#include "renderer/instr/r_instr.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/r_local.h"

namespace {

// The entries the layer swaps, in the order they are saved.
#define CAP_WRAPPED(X)                                                                                            \
    X(glBegin) X(glEnd) X(glVertex3f) X(glVertex3fv) X(glColor4f) X(glTexCoord2f) X(glEnable) X(glDisable)       \
    X(glBlendFunc) X(glDepthRange) X(glCullFace) X(glShadeModel) X(glScalef) X(glTranslatef) X(glPushMatrix)    \
    X(glPopMatrix) X(glMatrixMode) X(glBindTexture) X(glTexEnvf) X(glRotatef) X(glLoadIdentity) X(glFrustum)    \
    X(glVertexPointer) X(glColorPointer) X(glTexCoordPointer) X(glEnableClientState) X(glDisableClientState)    \
    X(glPushClientAttrib) X(glPopClientAttrib) X(glDrawElements)

// Taking each member's type from the call table gives the saved pointer the exact signature and
// calling convention of the entry it holds, so both the save and the restore are plain
// assignments.
#define CAP_SAVED_MEMBER(name) decltype(glproc_calls_t::name) name;
struct cap_saved_t {
    CAP_WRAPPED(CAP_SAVED_MEMBER)
};
#undef CAP_SAVED_MEMBER
#define CAP_COUNT_ONE(name) +1
// The list expands to 0 +1 +1 and so on, so adding or dropping a name stops the build until the
// count, and with it the assignments in Cap_Install, has been looked at.
static_assert(0 CAP_WRAPPED(CAP_COUNT_ONE) == 30);
#undef CAP_COUNT_ONE

// One fully expanded vertex. PutVertex writes the nine floats in this order, so changing the
// layout changes what every captured triangle looks like in the stream.
struct cap_vertex_t {
    float v[9];   // x y z, r g b a, s t
};

// What the last pointer call said about one client array. The memory behind the pointer is read
// only when glDrawElements runs, so it must still be alive then.
struct cap_array_t {
    bool on;
    int size;
    int stride;
    const void* pointer;
};

// Kept as one plain value so that the client attribute push and pop can copy all three arrays at
// once.
struct cap_client_t {
    cap_array_t vertex, colour, texcoord;
};

struct cap_state_t {
    bool installed;
    // The real GL entries, filled in by Cap_Install(true). Wrappers that still have to reach GL
    // call through these, since the live table points back at the wrappers.
    cap_saved_t saved;
    float colour[4] = {1, 1, 1, 1};
    float st[2] = {0, 0};
    bool texturing;
    GLenum mode;
    // Vertices gathered between glBegin and glEnd. They are held back because the primitive can
    // only be split into triangles once its vertex count is known.
    std::vector<cap_vertex_t> block;
    cap_client_t client;
    std::vector<cap_client_t> client_stack;
    // Scratch for glDrawElements, kept between draws so that its storage is reused.
    std::vector<cap_vertex_t> expanded;
};
// Static storage, so the members without an initialiser start as zero: not installed, not
// texturing, no array pointers.
cap_state_t cap_layer;

// Raises the capacity without changing the length, and passes a failed allocation to R_OutOfMemory
// with the size in bytes instead of letting the exception escape through a GL entry point.
template <typename T>
void Grow(std::vector<T>& v, size_t at_least, const char* tag)
{
    if (v.capacity() >= at_least) return;
    try {
        v.reserve(at_least);
    } catch (const std::bad_alloc&) {
        R_OutOfMemory(tag, at_least * sizeof(T));
    }
}

void PutFloat(float f)
{
    // The bits are copied rather than the value converted, so the stream keeps the float exactly;
    // 1.0f is stored as 0x3F800000.
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    Cap_Put(u, CAP_FLOAT);
}

void PutVertex(const cap_vertex_t& v)
{
    for (float f : v.v) PutFloat(f);
}

// Reduces strips, fans and triangle lists to separate triangles, so the same surface sent in
// different primitive types can give the same words. A triangle takes 28 words: the marker and
// three vertices of nine floats.
void PutPrimitive(GLenum mode, const cap_vertex_t* v, int n)
{
    auto triangle = [&](int a, int b, int c) {
        Cap_Put(CAP_TRIANGLE, CAP_INT);
        PutVertex(v[a]);
        PutVertex(v[b]);
        PutVertex(v[c]);
    };
    switch (mode) {
    case GL_TRIANGLE_STRIP:
        // Odd triangles of a strip swap their first two corners to keep the winding constant. Four
        // vertices give (0,1,2) and then (2,1,3).
        for (int i = 2; i < n; i++) (i % 2 == 0) ? triangle(i - 2, i - 1, i) : triangle(i - 1, i - 2, i);
        break;
    case GL_TRIANGLE_FAN:
        for (int i = 2; i < n; i++) triangle(0, i - 1, i);
        break;
    case GL_TRIANGLES:
        // Vertices left over after the last whole triangle are dropped, as GL does: seven vertices
        // give two triangles.
        for (int i = 0; i + 2 < n; i += 3) triangle(i, i + 1, i + 2);
        break;
    default:
        // Other modes are written as they came, with the mode first. No count is stored, so the
        // end marker is what closes the vertex list.
        Cap_Put(CAP_OTHER_PRIMITIVE, CAP_INT);
        Cap_Put(static_cast<uint32_t>(mode), CAP_INT);
        for (int i = 0; i < n; i++) PutVertex(v[i]);
        Cap_Put(CAP_OTHER_END, CAP_INT);
    }
}

// Builds a vertex from a position and the tracked current colour and texture coordinates, the way
// GL latches them at glVertex.
cap_vertex_t Current(float x, float y, float z)
{
    cap_vertex_t v{};
    v.v[0] = x;
    v.v[1] = y;
    v.v[2] = z;
    std::memcpy(&v.v[3], cap_layer.colour, sizeof cap_layer.colour);
    // With texturing off the coordinates stay zero, so leftover values that cannot affect the
    // picture do not show up as a difference.
    if (cap_layer.texturing) {
        v.v[7] = cap_layer.st[0];
        v.v[8] = cap_layer.st[1];
    }
    return v;
}

// Not passed on to GL. While the layer is installed, immediate geometry goes into the stream and
// nothing is rasterised from it.
void GLAPIENTRY w_Begin(GLenum mode)
{
    cap_layer.mode = mode;
    cap_layer.block.clear();
}
void GLAPIENTRY w_End()
{
    PutPrimitive(cap_layer.mode, cap_layer.block.data(), static_cast<int>(cap_layer.block.size()));
    cap_layer.block.clear();
}
void GLAPIENTRY w_Vertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    Grow(cap_layer.block, std::max<size_t>(4096, cap_layer.block.size() * 2 + 1), "w_Vertex3f");
    cap_layer.block.push_back(Current(x, y, z));
}
void GLAPIENTRY w_Vertex3fv(const GLfloat* v) { w_Vertex3f(v[0], v[1], v[2]); }
// Writes no record of its own, because the colour reaches the stream inside the vertices that use
// it. GL still gets the call so that its current colour stays in step.
void GLAPIENTRY w_Color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    cap_layer.colour[0] = r;
    cap_layer.colour[1] = g;
    cap_layer.colour[2] = b;
    cap_layer.colour[3] = a;
    cap_layer.saved.glColor4f(r, g, b, a);
}
void GLAPIENTRY w_TexCoord2f(GLfloat s, GLfloat t)
{
    cap_layer.st[0] = s;
    cap_layer.st[1] = t;
    cap_layer.saved.glTexCoord2f(s, t);
}
void GLAPIENTRY w_Enable(GLenum cap)
{
    // The wrapper follows this one capability because it decides whether captured vertices carry
    // texture coordinates.
    if (cap == GL_TEXTURE_2D) cap_layer.texturing = true;
    Cap_Put(CAP_ENABLE, CAP_INT);
    Cap_Put(cap, CAP_INT);
    cap_layer.saved.glEnable(cap);
}
void GLAPIENTRY w_Disable(GLenum cap)
{
    if (cap == GL_TEXTURE_2D) cap_layer.texturing = false;
    Cap_Put(CAP_DISABLE, CAP_INT);
    Cap_Put(cap, CAP_INT);
    cap_layer.saved.glDisable(cap);
}
void GLAPIENTRY w_BlendFunc(GLenum s, GLenum d)
{
    Cap_Put(CAP_BLEND_FUNC, CAP_INT);
    Cap_Put(s, CAP_INT);
    Cap_Put(d, CAP_INT);
    cap_layer.saved.glBlendFunc(s, d);
}
void GLAPIENTRY w_DepthRange(GLclampd n, GLclampd f)
{
    Cap_Put(CAP_DEPTH_RANGE, CAP_INT);
    // The stream holds 32-bit words, so double arguments are narrowed for the record while GL
    // receives them at full precision.
    PutFloat(static_cast<float>(n));
    PutFloat(static_cast<float>(f));
    cap_layer.saved.glDepthRange(n, f);
}
void GLAPIENTRY w_CullFace(GLenum mode)
{
    Cap_Put(CAP_CULL_FACE, CAP_INT);
    Cap_Put(mode, CAP_INT);
    cap_layer.saved.glCullFace(mode);
}
void GLAPIENTRY w_ShadeModel(GLenum mode)
{
    Cap_Put(CAP_SHADE_MODEL, CAP_INT);
    Cap_Put(mode, CAP_INT);
    cap_layer.saved.glShadeModel(mode);
}
void GLAPIENTRY w_Scalef(GLfloat x, GLfloat y, GLfloat z)
{
    Cap_Put(CAP_SCALE, CAP_INT);
    PutFloat(x);
    PutFloat(y);
    PutFloat(z);
    cap_layer.saved.glScalef(x, y, z);
}
void GLAPIENTRY w_Translatef(GLfloat x, GLfloat y, GLfloat z)
{
    Cap_Put(CAP_TRANSLATE, CAP_INT);
    PutFloat(x);
    PutFloat(y);
    PutFloat(z);
    cap_layer.saved.glTranslatef(x, y, z);
}
void GLAPIENTRY w_PushMatrix()
{
    Cap_Put(CAP_PUSH_MATRIX, CAP_INT);
    cap_layer.saved.glPushMatrix();
}
void GLAPIENTRY w_PopMatrix()
{
    Cap_Put(CAP_POP_MATRIX, CAP_INT);
    cap_layer.saved.glPopMatrix();
}
void GLAPIENTRY w_MatrixMode(GLenum mode)
{
    Cap_Put(CAP_MATRIX_MODE, CAP_INT);
    Cap_Put(mode, CAP_INT);
    cap_layer.saved.glMatrixMode(mode);
}
void GLAPIENTRY w_BindTexture(GLenum target, GLuint texture)
{
    Cap_Put(CAP_BIND_TEXTURE, CAP_INT);
    Cap_Put(target, CAP_INT);
    Cap_Put(texture, CAP_INT);
    cap_layer.saved.glBindTexture(target, texture);
}
void GLAPIENTRY w_TexEnvf(GLenum target, GLenum name, GLfloat value)
{
    Cap_Put(CAP_TEX_ENV, CAP_INT);
    Cap_Put(target, CAP_INT);
    Cap_Put(name, CAP_INT);
    PutFloat(value);
    cap_layer.saved.glTexEnvf(target, name, value);
}
void GLAPIENTRY w_Rotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    Cap_Put(CAP_ROTATE, CAP_INT);
    for (float f : {angle, x, y, z}) PutFloat(f);
    cap_layer.saved.glRotatef(angle, x, y, z);
}
void GLAPIENTRY w_LoadIdentity()
{
    Cap_Put(CAP_LOAD_IDENTITY, CAP_INT);
    cap_layer.saved.glLoadIdentity();
}
void GLAPIENTRY w_Frustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    Cap_Put(CAP_FRUSTUM, CAP_INT);
    for (double d : {l, r, b, t, n, f}) PutFloat(static_cast<float>(d));
    cap_layer.saved.glFrustum(l, r, b, t, n, f);
}
// The component type is not kept: Element reads every array as floats, so callers must supply
// float arrays in client memory.
void Note(cap_array_t& a, GLint size, GLsizei stride, const void* pointer)
{
    a.size = size;
    a.stride = stride;
    a.pointer = pointer;
}
// The pointer calls are neither recorded nor passed on. Their effect appears in the vertices that
// glDrawElements expands, so a change of array layout alone makes no difference in the stream.
void GLAPIENTRY w_VertexPointer(GLint size, GLenum, GLsizei stride, const void* p) { Note(cap_layer.client.vertex, size, stride, p); }
void GLAPIENTRY w_ColorPointer(GLint size, GLenum, GLsizei stride, const void* p) { Note(cap_layer.client.colour, size, stride, p); }
void GLAPIENTRY w_TexCoordPointer(GLint size, GLenum, GLsizei stride, const void* p)
{
    Note(cap_layer.client.texcoord, size, stride, p);
}
// Returns null for any other client array, which makes enabling or disabling it a no-op here.
cap_array_t* ArrayOf(GLenum array)
{
    switch (array) {
    case GL_VERTEX_ARRAY: return &cap_layer.client.vertex;
    case GL_COLOR_ARRAY: return &cap_layer.client.colour;
    case GL_TEXTURE_COORD_ARRAY: return &cap_layer.client.texcoord;
    default: return nullptr;
    }
}
void GLAPIENTRY w_EnableClientState(GLenum array)
{
    if (cap_array_t* a = ArrayOf(array)) a->on = true;
}
void GLAPIENTRY w_DisableClientState(GLenum array)
{
    if (cap_array_t* a = ArrayOf(array)) a->on = false;
}
// The attribute mask is ignored and the whole tracked client state is saved, whichever groups the
// caller named.
void GLAPIENTRY w_PushClientAttrib(GLbitfield) { cap_layer.client_stack.push_back(cap_layer.client); }
void GLAPIENTRY w_PopClientAttrib()
{
    // A pop without a matching push leaves the state as it is; calling back() on an empty vector
    // would be undefined.
    if (cap_layer.client_stack.empty()) return;
    cap_layer.client = cap_layer.client_stack.back();
    cap_layer.client_stack.pop_back();
}
const float* Element(const cap_array_t& a, uint32_t index)
{
    // A stride of zero means tightly packed floats, as in GL. With size 3 the stride becomes 12
    // bytes, so index 5 starts at byte 60.
    const int stride = a.stride ? a.stride : a.size * 4;
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(a.pointer) + static_cast<size_t>(index) * stride);
}
// Looks up every index in the tracked arrays and writes the result through PutPrimitive, so
// indexed and immediate drawing of the same triangles can be compared. Nothing is drawn by GL.
void GLAPIENTRY w_DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    const cap_client_t& c = cap_layer.client;
    if (count <= 0 || !indices || !c.vertex.pointer) return;
    Grow(cap_layer.expanded, static_cast<size_t>(count) + 1024, "w_DrawElements");
    cap_layer.expanded.clear();
    for (int i = 0; i < count; i++) {
        // Any type other than GL_UNSIGNED_SHORT is read as 32-bit indices, so callers must pass
        // one of those two widths.
        const uint32_t index = type == GL_UNSIGNED_SHORT ? static_cast<const uint16_t*>(indices)[i]
                                                         : static_cast<const uint32_t*>(indices)[i];
        const float* p = Element(c.vertex, index);
        // Starts from the current colour and coordinates, which remain in place when the matching
        // array is disabled or has no pointer.
        cap_vertex_t v = Current(p[0], p[1], p[2]);
        if (c.colour.on && c.colour.pointer) {
            const float* col = Element(c.colour, index);
            // Components the array does not supply become 1, so a three-component colour gets an
            // opaque alpha.
            for (int k = 0; k < 4; k++) v.v[3 + k] = k < c.colour.size ? col[k] : 1.0f;
        }
        if (cap_layer.texturing && c.texcoord.on && c.texcoord.pointer) {
            const float* st = Element(c.texcoord, index);
            v.v[7] = st[0];
            v.v[8] = st[1];
        }
        cap_layer.expanded.push_back(v);
    }
    PutPrimitive(mode, cap_layer.expanded.data(), count);
}

// The program record of the draw begun last: its batches are written with its pose.
const alias_draw_state_t* cap_program;

// These three functions adapt the model renderer's hooks to Cap_RecordModelDraw. Run receives no
// draw state, so it relies on the pointer Prepare stored, and that state must outlive the draw up
// to End.
void ModelDrawPrepare(const aliasmodel_t*, const alias_draw_state_t* s) { Cap_RecordModelDraw(s->pbr ? 1 : 0, s, 0, 0); }
void ModelDrawRun(int first, int count) { Cap_RecordModelDraw(2, cap_program, first, count); }
void ModelDrawEnd() { Cap_RecordModelDraw(3, nullptr, 0, 0); }

// The light-normal index of a position in a frame; 255 where the model has none.
uint32_t NormalIndex(const aliasmodel_t* a, int frame, int p)
{
    // The range test also covers p = -1, which PutPosedIndices passes for an index it could not
    // resolve.
    if (!a->verts || frame < 0 || frame >= a->num_frames || p < 0 || p >= a->num_xyz) return 255;
    // Vertices are four bytes each, stored frame after frame, with the normal index in the last
    // byte. With 100 positions, frame 2 and position 5 read byte 4 * 205 + 3 = 823. Widening to
    // size_t first keeps the products from overflowing int.
    return a->verts[4 * (static_cast<size_t>(frame) * static_cast<size_t>(a->num_xyz) + static_cast<size_t>(p)) + 3];
}

// Each index of a batch posed as the draw poses it: position, the light normals of the frame
// and the old frame, and the texture coordinates. A model skinned in the program has no pose
// here, only its index range.
void PutPosedIndices(const alias_draw_state_t* s, int first, int count)
{
    const aliasmodel_t* a = s ? s->model : nullptr;
    if (!a || (s->skeletal && s->gpu_skinning) || !a->indices || !a->render_verts) return;
    for (int i = 0; i < count; i++) {
        const int at = first + i;
        // An index outside the model becomes -1 and is still written, with zero position and
        // coordinates and normals of 255. Every index therefore takes seven words, and later
        // records stay aligned between two captures.
        const int index = at >= 0 && at < a->num_indices ? a->indices[at] : -1;
        float position[3] = {0, 0, 0}, st[2] = {0, 0};
        int p = -1;
        if (index >= 0 && index < a->num_render_verts) {
            const rendervert_t& v = a->render_verts[index];
            p = v.xyz;
            st[0] = v.s;
            st[1] = v.t;
        }
        if (p >= 0 && p < a->num_xyz) {
            // Skeletal positions already posed by the caller are used directly. They lie four
            // floats apart and the first three are copied. Other models are posed here for the
            // frames of the draw.
            if (s->skeletal && s->posed_positions)
                std::memcpy(position, s->posed_positions + 4 * static_cast<size_t>(p), sizeof position);
            else if (a->verts || a->positions)
                RM_PoseVertex(*s, p, position);
        }
        for (float f : position) PutFloat(f);
        Cap_Put(NormalIndex(a, s->frame, p), CAP_INT);
        Cap_Put(NormalIndex(a, s->oldframe, p), CAP_INT);
        PutFloat(st[0]);
        PutFloat(st[1]);
    }
}

}  // namespace

cap_stream_t cap_stream;

const rm_draw_capture_t cap_model_capture = {ModelDrawPrepare, ModelDrawRun, ModelDrawEnd};

// Appends one word to three parallel arrays, where entry i of each describes the same word: its
// bits, whether they are an integer or a float, and its section. While the stream is off the call
// does nothing, so recorders need no check of their own.
void Cap_Put(uint32_t value, int kind)
{
    if (!cap_stream.on) return;
    try {
        // All three arrays are grown together to the same capacity, first 65536 entries and then
        // double the current length, so the capacity of the first stands for the others.
        if (cap_stream.value.capacity() == cap_stream.value.size()) {
            const size_t grown = std::max<size_t>(65536, cap_stream.value.size() * 2);
            cap_stream.value.reserve(grown);
            cap_stream.kind.reserve(grown);
            cap_stream.section.reserve(grown);
        }
        cap_stream.value.push_back(value);
        cap_stream.kind.push_back(static_cast<uint8_t>(kind));
        cap_stream.section.push_back(static_cast<uint8_t>(cap_stream.current_section));
    } catch (const std::bad_alloc&) {
        R_OutOfMemory("Lk", cap_stream.value.size() * 2 * 6);
    }
}

void Cap_Install(bool on)
{
    // Installing twice would save the wrappers as if they were the real entries, and a wrapper
    // that forwards would then call itself without end.
    if (on == cap_layer.installed) return;
#define CAP_SAVE(name) cap_layer.saved.name = gl.name;
#define CAP_RESTORE(name) gl.name = cap_layer.saved.name;
    if (on) {
        // The save must come before the assignments below. Each name in the list needs its own
        // assignment there, since the list by itself only saves and restores.
        CAP_WRAPPED(CAP_SAVE)
        gl.glBegin = w_Begin;
        gl.glEnd = w_End;
        gl.glVertex3f = w_Vertex3f;
        gl.glVertex3fv = w_Vertex3fv;
        gl.glColor4f = w_Color4f;
        gl.glTexCoord2f = w_TexCoord2f;
        gl.glEnable = w_Enable;
        gl.glDisable = w_Disable;
        gl.glBlendFunc = w_BlendFunc;
        gl.glDepthRange = w_DepthRange;
        gl.glCullFace = w_CullFace;
        gl.glShadeModel = w_ShadeModel;
        gl.glScalef = w_Scalef;
        gl.glTranslatef = w_Translatef;
        gl.glPushMatrix = w_PushMatrix;
        gl.glPopMatrix = w_PopMatrix;
        gl.glMatrixMode = w_MatrixMode;
        gl.glBindTexture = w_BindTexture;
        gl.glTexEnvf = w_TexEnvf;
        gl.glRotatef = w_Rotatef;
        gl.glLoadIdentity = w_LoadIdentity;
        gl.glFrustum = w_Frustum;
        gl.glVertexPointer = w_VertexPointer;
        gl.glColorPointer = w_ColorPointer;
        gl.glTexCoordPointer = w_TexCoordPointer;
        gl.glEnableClientState = w_EnableClientState;
        gl.glDisableClientState = w_DisableClientState;
        gl.glPushClientAttrib = w_PushClientAttrib;
        gl.glPopClientAttrib = w_PopClientAttrib;
        gl.glDrawElements = w_DrawElements;
        // GL is not asked for its present state. Tracking starts from a white colour, zero
        // coordinates, texturing off and no arrays, so anything set before installing is unknown
        // to the capture.
        cap_layer.colour[0] = cap_layer.colour[1] = cap_layer.colour[2] = cap_layer.colour[3] = 1;
        cap_layer.st[0] = cap_layer.st[1] = 0;
        cap_layer.texturing = false;
        cap_layer.client = {};
        cap_layer.client_stack.clear();
    } else {
        CAP_WRAPPED(CAP_RESTORE)
    }
#undef CAP_SAVE
#undef CAP_RESTORE
    cap_layer.installed = on;
}

void Cap_RecordEffectSpawn(unsigned kind, int flags, const float* origin, const float* vector, int extra, float lifetime,
                           float alpha_start, float alpha_end, float fade, float width_start, float width_end,
                           float height_start, float height_end)
{
    // Spawns are filed under their own section and the previous one is put back at the end, so a
    // spawn in the middle of a draw does not relabel the words that follow.
    const int section = cap_stream.current_section;
    cap_stream.current_section = CAP_SECTION_SPAWN;
    Cap_Put(CAP_EFFECT_SPAWN, CAP_INT);
    Cap_Put(kind, CAP_INT);
    Cap_Put(static_cast<uint32_t>(flags), CAP_INT);
    const float none[3] = {0, 0, 0};
    // A null origin or vector is written as zeros, which keeps the record at 18 words whatever the
    // effect supplies.
    for (int i = 0; i < 3; i++) PutFloat((origin ? origin : none)[i]);
    for (int i = 0; i < 3; i++) PutFloat((vector ? vector : none)[i]);
    Cap_Put(static_cast<uint32_t>(extra), CAP_INT);
    for (float f : {lifetime, alpha_start, alpha_end, fade, width_start, width_end, height_start, height_end}) PutFloat(f);
    cap_stream.current_section = section;
}

void Cap_RecordModelDraw(int kind, const alias_draw_state_t* s, int first_index, int count)
{
    switch (kind) {
    case 0:
    case 1:
        cap_program = s;
        // Kinds 0 and 1 take two consecutive markers, so the value after CAP_MODEL_BEGIN has to
        // stay reserved for the second.
        Cap_Put(CAP_MODEL_BEGIN + static_cast<uint32_t>(kind), CAP_INT);
        if (!s) return;
        // The program's identity: its lighting, highlight, material and skinning choices.
        for (int w : {s->shading, s->shell, s->reflection, s->shadow, s->spec_kind, s->pbr}) Cap_Put(static_cast<uint32_t>(w), CAP_INT);
        // Packs the on/off choices into one word; a skeletal model with properties on gives 1 | 4
        // = 5.
        Cap_Put(static_cast<uint32_t>((s->skeletal ? 1 : 0) | (s->gpu_skinning ? 2 : 0) | (s->props_on ? 4 : 0) |
                                      (s->dlights_on ? 8 : 0) | (s->matx ? 16 : 0)),
                CAP_INT);
        for (float f : s->shade) PutFloat(f);
        PutFloat(s->alpha);
        if (s->props_on) {
            // The property rows and the pbr block below are optional, so each opens with a fixed
            // word that shows a reader of the stream which one follows.
            Cap_Put(0x50524F50u, CAP_INT);
            for (const auto& row : s->props)
                for (float f : row) PutFloat(f);
        }
        if (s->pbr) {
            Cap_Put(0x50425221u, CAP_INT);
            for (float f : s->pbr_base) PutFloat(f);
            for (float f : s->pbr_mrf) PutFloat(f);
            for (float f : s->pbr_lmode) PutFloat(f);
        }
        return;
    case 2:
        Cap_Put(CAP_MODEL_DRAW, CAP_INT);
        Cap_Put(static_cast<uint32_t>(first_index), CAP_INT);
        Cap_Put(static_cast<uint32_t>(count), CAP_INT);
        // Writes nothing more when there is no current draw state or the model is skinned in the
        // program, leaving the index range as the whole record.
        PutPosedIndices(s, first_index, count);
        return;
    default:
        // Dropping the pointer keeps a later run outside a begin and end pair from reading a
        // finished draw's state.
        cap_program = nullptr;
        Cap_Put(CAP_MODEL_END, CAP_INT);
    }
}

// Puts the tracked state at a fixed starting point so that two drawings compared with each other
// do not inherit colour, coordinates or arrays from what ran before. The call to enable texturing
// bypasses the wrapper when installed, so it leaves no words in the stream.
void Cap_BeginTestDraw()
{
    cap_layer.colour[0] = cap_layer.colour[1] = cap_layer.colour[2] = cap_layer.colour[3] = 1;
    cap_layer.st[0] = cap_layer.st[1] = 0;
    cap_layer.client = {};
    cap_layer.client_stack.clear();
    (cap_layer.installed ? cap_layer.saved.glEnable : gl.glEnable)(GL_TEXTURE_2D);
    // Set by hand because the bypassed wrapper would otherwise have done it.
    cap_layer.texturing = true;
}

void Cap_Clear()
{
    // Clearing keeps the allocated capacity, so the next capture reuses it. Whether the stream is
    // on is left unchanged.
    cap_stream.value.clear();
    cap_stream.kind.clear();
    cap_stream.section.clear();
    cap_stream.current_section = CAP_SECTION_DRAW;
}

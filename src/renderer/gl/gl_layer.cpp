// GL buffer and GLSL program layer: entry points, version and limits, optional features by
// version or extension string, the buffer registry with stream buffers that orphan when full,
// programs built with a fixed version prefix and cached uniforms, the cached vertex-attribute
// state, and gl_selftest.
#include "renderer/gl/gl_layer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"

// Entry points are null until GL_LayerInit fills them; test the matching gl_layer flag before
// calling an optional one.
gl2_procs_t gl2;
gl_layer_t gl_layer;

namespace {

constexpr int MAP_THRESHOLD = 32768;   // pending bytes above this go through a mapped range

// One entry per live buffer. It holds the CPU copy's pointer, and GLB_Delete or GL_LayerShutdown
// frees the memory through it; static buffers have none.
struct reg_entry_t {
    GLuint name;
    unsigned char* cpu;
    int bytes;
    bool stream;
};
std::vector<reg_entry_t> registry;
// Every linked program not yet deleted, so shutdown can release those whose owners did not call
// Prog_Delete.
std::vector<GLuint> programs;

// Cached state: -1 unknown.
GLint current_program = -1;
// Signed so that -1 can mean unknown: it equals no buffer name, which forces the next bind through
// to GL.
GLint bound_array = -1, bound_element = -1;
// Two halves per attribute: what GL was last told, and what GLV_SetStream has asked for. GLV_Draw
// compares them and sends only the differences.
struct attrib_state_t {
    int enabled;   // -1 unknown
    GLuint buffer;
    int components;
    GLenum type;
    int normalised, stride, offset;
    // False means the pointer must be sent again even if every stored value matches.
    bool sent;
    // Requested for the next draw.
    bool wanted;
    GLuint want_buffer;
    int want_components;
    GLenum want_type;
    int want_normalised, want_stride, want_offset;
};
attrib_state_t attribs[GLV_ATTRIBS];
// False until GLV_Draw or GLV_Reset has brought the attribute arrays and buffer bindings to a
// known state.
bool reset_done;

void* Lookup(const char* name)
{
    void* p = GLProc_GetProcAddress(name);
    const auto value = reinterpret_cast<intptr_t>(p);
    // Some drivers report a missing function as 1, 2, 3 or -1 instead of null, so all of these
    // count as not found.
    return value >= 0 && value <= 3 ? nullptr : value == -1 ? nullptr : p;
}

int Limit(GLenum name, int fallback)
{
    GLint value = 0;
    // Older errors are drained first, so that the check after the query speaks for this query
    // alone.
    while (gl.glGetError() != GL_NO_ERROR) {}
    gl.glGetIntegerv(name, &value);
    // An unknown enum or a value of zero or less gives the fallback, so callers always get a
    // usable number.
    return gl.glGetError() != GL_NO_ERROR || value <= 0 ? fallback : value;
}

// Attribute loops stop at the smaller of the driver's limit and the size of the attribs array.
int AttribLimit() { return gl_layer.max_vertex_attribs < GLV_ATTRIBS ? gl_layer.max_vertex_attribs : GLV_ATTRIBS; }

// Versions are written as major * 10 + minor, so 3.3 is 33 and passes a test for 30. An older
// context can still qualify through the extension.
bool Feature(int version, const char* extension) { return gl_layer.gl_major * 10 + gl_layer.gl_minor >= version || GL_HasExtension(extension); }

template <typename T>
void Take(T& entry, const char* name, const char* fallback = nullptr)
{
    entry = reinterpret_cast<T>(Lookup(name));
    // The second name is tried only when the first is missing, usually the extension's spelling of
    // the same function.
    if (!entry && fallback) entry = reinterpret_cast<T>(Lookup(fallback));
}

void LookupOptional()
{
    if (Feature(30, "GL_ARB_map_buffer_range")) Take(gl2.glMapBufferRange, "glMapBufferRange");
    // Each flag follows the pointers that were really found, not the version, so a driver that
    // claims a feature without its functions counts as lacking it.
    gl_layer.map_buffer_range = gl2.glMapBufferRange != nullptr;
    if (Feature(30, "GL_ARB_vertex_array_object")) {
        Take(gl2.glBindVertexArray, "glBindVertexArray");
        Take(gl2.glGenVertexArrays, "glGenVertexArrays");
    }
    // Both functions are needed; with just one of them the feature is reported as absent.
    gl_layer.vertex_array_object = gl2.glBindVertexArray && gl2.glGenVertexArrays;
    if (Feature(32, "GL_ARB_draw_elements_base_vertex")) Take(gl2.glDrawElementsBaseVertex, "glDrawElementsBaseVertex");
    gl_layer.draw_elements_base_vertex = gl2.glDrawElementsBaseVertex != nullptr;
    if (Feature(33, "GL_ARB_instanced_arrays")) {
        Take(gl2.glVertexAttribDivisor, "glVertexAttribDivisor", "glVertexAttribDivisorARB");
        Take(gl2.glDrawElementsInstanced, "glDrawElementsInstanced", "glDrawElementsInstancedARB");
    }
    gl_layer.instanced_arrays = gl2.glVertexAttribDivisor && gl2.glDrawElementsInstanced;
    if (GL_HasExtension("GL_EXT_texture_filter_anisotropic")) {
        GLfloat maximum = 0;
        gl.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
        // Values below 1 are stored as 0, which the init log prints as no anisotropic filtering.
        gl_layer.max_anisotropy = maximum >= 1 ? maximum : 0;
    }
    // Multi-draw is core since 1.4; without it, the extension.
    if (Feature(14, "GL_EXT_multi_draw_arrays")) Take(gl2.glMultiDrawElements, "glMultiDrawElements", "glMultiDrawElementsEXT");
    gl_layer.multi_draw = gl2.glMultiDrawElements != nullptr;
    if (Feature(30, "GL_EXT_texture_array")) {
        Take(gl2.glTexImage3D, "glTexImage3D", "glTexImage3DEXT");
        Take(gl2.glTexSubImage3D, "glTexSubImage3D", "glTexSubImage3DEXT");
        // A fallback of 0 makes a failed query fail the 64-layer test below, and the layer count
        // is stored only when the feature is accepted.
        const int layers = Limit(GL_MAX_ARRAY_TEXTURE_LAYERS_EXT, 0);
        gl_layer.texture_array = gl2.glTexImage3D && gl2.glTexSubImage3D && layers >= 64;
        if (gl_layer.texture_array) gl_layer.texture_array_layers = layers;
    }
    if (Feature(30, "GL_ARB_framebuffer_object") || GL_HasExtension("GL_EXT_framebuffer_object"))
        Take(gl2.glGenerateMipmap, "glGenerateMipmap", "glGenerateMipmapEXT");
}

void CheckPbr()
{
    struct need_t {
        int found, needed;
        const char* text;
    };
    // Each text takes the found and then the needed number. The order matters only for the
    // message, since the first shortfall is the one reported.
    const need_t needs[] = {
        {gl_layer.max_texture_image_units, 6, "%d texture image units, %d needed"},
        {gl_layer.max_fragment_uniforms, 268, "%d fragment uniform components, %d needed"},
        {gl_layer.max_varyings, 14, "%d varying floats, %d needed"},
        {gl_layer.max_vertex_attribs, 15, "%d vertex attributes, %d needed"},
    };
    gl_layer.pbr = false;
    // Tested first, because without buffers the limits were never queried and are still zero,
    // which would give a misleading reason.
    if (!gl_layer.gpu_path) {
        std::snprintf(gl_layer.pbr_reason, sizeof gl_layer.pbr_reason, "no GPU path");
        return;
    }
    for (const auto& need : needs)
        if (need.found < need.needed) {
            // Stops at the first limit that is too low: 224 fragment uniform components, for
            // example, give "224 fragment uniform components, 268 needed".
            std::snprintf(gl_layer.pbr_reason, sizeof gl_layer.pbr_reason, need.text, need.found, need.needed);
            return;
        }
    gl_layer.pbr = true;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

bool GL_ParseVersion(const char* text, int* major, int* minor)
{
    *major = *minor = 0;
    // Both outputs are already zero here, so a failed parse reads as version 0.0.
    if (!text) return false;
    while (*text && !std::isdigit(static_cast<unsigned char>(*text))) text++;
    // Any text before the first digit is skipped, so a prefix in front of the number does no harm;
    // text without a digit fails.
    if (!*text) return false;
    *major = std::atoi(text);
    while (std::isdigit(static_cast<unsigned char>(*text))) text++;
    // The whole digit run after the dot is the minor number: "1.20" gives 1 and 20, "2.1.5" gives
    // 2 and 1. Without a dot it stays 0.
    if (*text == '.') *minor = std::atoi(text + 1);
    return true;
}

void GL_RequirementText(char* out, size_t size)
{
    // Reads the versions stored in gl_layer, so it is meaningful only after GL_LayerInit has
    // parsed them. The minor GLSL number is padded to two digits.
    std::snprintf(out, size, "OpenGL 2.1 with GLSL 1.20 is required; driver reports OpenGL %d.%d, GLSL %d.%02d",
                  gl_layer.gl_major, gl_layer.gl_minor, gl_layer.glsl_major, gl_layer.glsl_minor);
}

void GL_LayerInit()
{
    // Everything starts from zero, so flags and pointers from an earlier context cannot survive
    // into this one.
    gl_layer = {};
    gl2 = {};
    GL_ParseVersion(reinterpret_cast<const char*>(gl.glGetString(GL_VERSION)), &gl_layer.gl_major, &gl_layer.gl_minor);
    const int version = gl_layer.gl_major * 10 + gl_layer.gl_minor;
    bool glsl = false;
    // The GLSL version string came with OpenGL 2.0, so older contexts are not asked and count as
    // having no GLSL.
    if (gl_layer.gl_major >= 2) {
        while (gl.glGetError() != GL_NO_ERROR) {}
        const GLubyte* text = gl.glGetString(GL_SHADING_LANGUAGE_VERSION);
        if (gl.glGetError() == GL_NO_ERROR &&
            GL_ParseVersion(reinterpret_cast<const char*>(text), &gl_layer.glsl_major, &gl_layer.glsl_minor))
            glsl = gl_layer.glsl_major * 100 + gl_layer.glsl_minor >= 120;
    }
    // Means 2.1 or later: 2.0 gives 20 and fails. The required entry points are then looked up one
    // by one, and a single missing one turns the whole buffer layer off.
    if (version > 20) {
        bool all = true;
// Expanded once per required function: the name serves both as the member of gl2 and as the string
// to look up, so the two cannot drift apart.
#define GL_LAYER_TAKE(type, name) \
    gl2.name = reinterpret_cast<type>(Lookup(#name)); \
    all = all && gl2.name;
        GL_LAYER_REQUIRED(GL_LAYER_TAKE)
#undef GL_LAYER_TAKE
        gl_layer.buffers = all;
    }
    // Buffers may be usable without GLSL 1.20, but the GPU path needs both. BuildProgram refuses
    // to build without it.
    gl_layer.gpu_path = gl_layer.buffers && glsl;

    if (gl_layer.buffers) {
        // Queried only with the buffer layer present; otherwise these limits stay zero. The second
        // argument is what is assumed when the driver gives no answer.
        gl_layer.max_vertex_attribs = Limit(GL_MAX_VERTEX_ATTRIBS, 16);
        gl_layer.max_vertex_uniforms = Limit(GL_MAX_VERTEX_UNIFORM_COMPONENTS, 512);
        gl_layer.max_fragment_uniforms = Limit(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, 64);
        gl_layer.max_varyings = Limit(GL_MAX_VARYING_FLOATS, 32);
        gl_layer.max_texture_image_units = Limit(GL_MAX_TEXTURE_IMAGE_UNITS, 2);
        gl_layer.max_elements_vertices = Limit(GL_MAX_ELEMENTS_VERTICES, 0);
        gl_layer.max_elements_indices = Limit(GL_MAX_ELEMENTS_INDICES, 0);
        // Worked through: 1024 uniform components give (1024 - 640) / 12 = 32 matrices, 512 give a
        // negative number that is raised to 8, and 4096 give 288, which is cut to 128.
        int matrices = (gl_layer.max_vertex_uniforms - 640) / 12;
        gl_layer.skinning_matrices = matrices < 8 ? 8 : matrices > 128 ? 128 : matrices;
    } else {
        gl_layer.skinning_matrices = 8;
    }
    gl_layer.max_texture_units = Limit(GL_MAX_TEXTURE_UNITS, 0);
    gl_layer.max_texture_size = Limit(GL_MAX_TEXTURE_SIZE, 0);
    // Must follow the version parse, because Feature reads the version from gl_layer.
    if (gl_layer.buffers) LookupOptional();
    // Must follow the limit queries and gpu_path, which it reads.
    CheckPbr();

    registry.clear();
    // The cached state described another context, so it is marked unknown before the first draw.
    VA_InvalidateState();
    current_program = -1;

    R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "GL_VERSION: %d.%d, GLSL %d.%02d\n", gl_layer.gl_major,
                gl_layer.gl_minor, gl_layer.glsl_major, gl_layer.glsl_minor);
    if (gl_layer.gpu_path) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "GL layer: GPU path available\n");
    } else {
        char text[160];
        GL_RequirementText(text, sizeof text);
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "WARNING: GL layer: GPU path NOT available (%s%s)\n", text,
                    gl_layer.buffers || version <= 20 ? "" : "; entry points missing");
    }
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL,
                "...limits: attribs %d, vs uniforms %d, fs uniforms %d, varyings %d, tex units %d, tex image units %d, "
                "tex size %d, elements %d/%d\n",
                gl_layer.max_vertex_attribs, gl_layer.max_vertex_uniforms, gl_layer.max_fragment_uniforms,
                gl_layer.max_varyings, gl_layer.max_texture_units, gl_layer.max_texture_image_units,
                gl_layer.max_texture_size, gl_layer.max_elements_vertices, gl_layer.max_elements_indices);
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...anisotropic filtering: %s (max %.0f)\n", YesNo(gl_layer.max_anisotropy > 0),
                gl_layer.max_anisotropy);
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL,
                "...optional: map_buffer_range %s, vertex_array_object %s, draw_elements_base_vertex %s, "
                "instanced_arrays %s\n",
                YesNo(gl_layer.map_buffer_range), YesNo(gl_layer.vertex_array_object),
                YesNo(gl_layer.draw_elements_base_vertex), YesNo(gl_layer.instanced_arrays));
    if (gl_layer.pbr)
        R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "pbr materials: available\n");
    else
        R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "pbr materials: not available (%s): drawn with retail shading\n",
                    gl_layer.pbr_reason);
    R_AddCommand("gl_selftest", GL_SelfTest_f);
}

void GL_LayerShutdown()
{
    R_RemoveCommand("gl_selftest");
    if (gl_layer.buffers) {
        // Unbinding comes first, because a program still in use is only marked for deletion by GL.
        // It also has to precede the clearing of gl_layer, whose limits GLV_Reset reads.
        GLV_Reset();
        Prog_Use(0);
        for (GLuint program : programs) gl2.glDeleteProgram(program);
        gl2.glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl2.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // Buffers their owners never deleted are released here, CPU copies included. A
        // glb_stream_t still held elsewhere is stale from then on and must not be used.
        for (auto& entry : registry) {
            gl2.glDeleteBuffers(1, &entry.name);
            std::free(entry.cpu);
        }
    }
    programs.clear();
    registry.clear();
    registry.shrink_to_fit();
    programs.shrink_to_fit();
    gl_layer = {};
    // Cleared last, since the deletions above go through these pointers.
    gl2 = {};
    current_program = -1;
}

// ---------------------------------------------------------------------------------------
// Buffers

void Reg_Add(glb_stream_t* b, int stream)
{
    // Copies the name, CPU pointer and capacity, so a buffer can be released at shutdown without
    // its glb_stream_t. The stream flag later decides which byte total is reduced.
    registry.push_back({b->name, b->cpu, b->capacity, stream != 0});
    gl_layer.buffers_registered++;
    (stream ? gl_layer.stream_bytes : gl_layer.static_bytes) += b->capacity;
}

gl_buffer_totals_t GLB_Totals() { return {gl_layer.buffers_registered, gl_layer.static_bytes, gl_layer.stream_bytes}; }

void GLB_Bind(GLenum target, GLuint buffer)
{
    // The choice is provisional: any target other than the array buffer picks the element slot
    // here, and the test below sends the uncached targets away before the slot is used.
    GLint& cached = target == GL_ARRAY_BUFFER ? bound_array : bound_element;
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER) {
        gl2.glBindBuffer(target, buffer);
        return;
    }
    // A repeated bind costs nothing. This holds only while all binds go through here; code that
    // binds directly must call VA_InvalidateState afterwards.
    if (cached == static_cast<GLint>(buffer)) return;
    gl2.glBindBuffer(target, buffer);
    cached = static_cast<GLint>(buffer);
}

bool GLB_CreateStatic(glb_stream_t* b, GLenum target, const void* bytes, int size)
{
    *b = {};
    // On failure the record is all zero, and with a zero name GLB_Commit, GLB_Alloc and GLB_Delete
    // do nothing with it.
    if (!gl_layer.buffers || size <= 0) return false;
    gl2.glGenBuffers(1, &b->name);
    b->target = target;
    b->usage = GL_STATIC_DRAW;
    b->capacity = size;
    GLB_Bind(target, b->name);
    gl2.glBufferData(target, size, bytes, GL_STATIC_DRAW);
    // Marks the contents as fully uploaded, so GLB_Commit finds nothing pending. With no CPU copy,
    // GLB_Alloc refuses a static buffer.
    b->write = b->uploaded = size;
    Reg_Add(b, 0);
    return true;
}

bool GLB_CreateStream(glb_stream_t* b, GLenum target, int capacity)
{
    *b = {};
    if (!gl_layer.buffers || capacity <= 0) return false;
    // The CPU copy is as large as the GL buffer, so one offset addresses both. Callers write into
    // it and GLB_Commit sends it on.
    b->cpu = static_cast<unsigned char*>(R_Malloc(capacity, "GLB_CreateStream"));
    gl2.glGenBuffers(1, &b->name);
    b->target = target;
    b->usage = GL_STREAM_DRAW;
    b->capacity = capacity;
    GLB_Bind(target, b->name);
    // Reserves storage without contents; the data arrives later through GLB_Commit.
    gl2.glBufferData(target, capacity, nullptr, GL_STREAM_DRAW);
    Reg_Add(b, 1);
    return true;
}

void GLB_Commit(glb_stream_t* b)
{
    // Nothing is sent for an empty record or when no allocation was made since the last commit, so
    // extra calls are harmless.
    if (!b->name || b->write - b->uploaded <= 0) return;
    const int pending = b->write - b->uploaded;
    GLB_Bind(b->target, b->name);
    bool sent = false;
    // Small uploads go through glBufferSubData; only more than 32768 pending bytes are worth
    // mapping.
    if (gl_layer.map_buffer_range && pending > MAP_THRESHOLD) {
        // Unsynchronised mapping does not wait for the GPU. That is acceptable because write
        // offsets only move forward until the storage is orphaned, so this range has not been
        // committed before in the current storage.
        void* range = gl2.glMapBufferRange(b->target, b->uploaded, pending,
                                           GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        if (range) {
            std::memcpy(range, b->cpu + b->uploaded, pending);
            // GL may report at unmap that the mapped contents were lost. sent then stays false,
            // and the same bytes go out again through glBufferSubData.
            sent = gl2.glUnmapBuffer(b->target) == GL_TRUE;
        }
    }
    if (!sent) gl2.glBufferSubData(b->target, b->uploaded, pending, b->cpu + b->uploaded);
    gl_layer.uploaded_bytes += pending;
    // Advances to the write position, so the next commit starts with the first byte allocated
    // after this one.
    b->uploaded = b->write;
}

unsigned char* GLB_Alloc(glb_stream_t* b, int size, int align, int* offset)
{
    // A request larger than the whole buffer could never fit, not even after a wrap, so it is
    // refused and *offset is left untouched.
    if (!b->name || !b->cpu || size < 0 || size > b->capacity) return nullptr;
    if (align < 1) align = 1;
    // Rounds the write position up to a multiple of align: 36 with an alignment of 16 gives 51 /
    // 16 * 16 = 48. An alignment below 1 counts as 1.
    int start = (b->write + align - 1) / align * align;
    // When the request does not fit, pending bytes first go to the old storage, so draws that use
    // it see complete data. Then the buffer gets new storage and writing restarts at 0. Offsets
    // handed out earlier refer to the old storage, so draw with them before allocating again.
    if (start + size > b->capacity) {
        GLB_Commit(b);
        // Needed although GLB_Commit binds too, because that function returns before binding when
        // nothing is pending.
        GLB_Bind(b->target, b->name);
        gl2.glBufferData(b->target, b->capacity, nullptr, GL_STREAM_DRAW);   // orphan: the GPU keeps the old storage
        gl_layer.orphans++;
        b->uploaded = 0;
        start = 0;
    }
    b->write = start + size;
    *offset = start;
    // The memory stays valid for writing until the buffer wraps or is deleted, but the GPU sees it
    // only after GLB_Commit.
    return b->cpu + start;
}

void GLB_Delete(glb_stream_t* b)
{
    if (!b->name) return;
    GLint& cached = b->target == GL_ARRAY_BUFFER ? bound_array : bound_element;
    // GL drops the binding of a deleted buffer itself; doing it here keeps the cache in step, so a
    // later buffer that gets the same name is not taken for already bound.
    if (cached == static_cast<GLint>(b->name)) {
        gl2.glBindBuffer(b->target, 0);
        cached = 0;
    }
    gl2.glDeleteBuffers(1, &b->name);
    // Finds the entry by name, takes its bytes off the matching total and frees the CPU copy. The
    // last entry then fills the gap, so the registry's order is not kept.
    for (size_t i = 0; i < registry.size(); i++)
        if (registry[i].name == b->name) {
            gl_layer.buffers_registered--;
            (registry[i].stream ? gl_layer.stream_bytes : gl_layer.static_bytes) -= registry[i].bytes;
            std::free(registry[i].cpu);
            registry[i] = registry.back();
            registry.pop_back();
            break;
        }
    *b = {};
}

// ---------------------------------------------------------------------------------------
// Programs

namespace {

GLuint Compile(GLenum kind, const char* name, const char* defines, const char* source)
{
    const GLuint shader = gl2.glCreateShader(kind);
    // GLSL wants the version line ahead of everything but comments and blank space, so it comes
    // first, then the defines, then the source. Sources passed in must not carry their own version
    // line.
    const char* parts[3] = {"#version 120\n", defines ? defines : "", source};
    gl2.glShaderSource(shader, 3, parts, nullptr);
    gl2.glCompileShader(shader);
    GLint length = 0, status = 0;
    gl2.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating zero, so 1 means an empty log. The log is
    // printed on success as well, which lets driver warnings through.
    if (length > 1) {
        char* log = static_cast<char*>(R_Malloc(length, "Prog_PrintLog"));
        gl2.glGetShaderInfoLog(shader, length, nullptr, log);
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "GLP %s: %s log:\n%s\n", name,
                    kind == GL_VERTEX_SHADER ? "vertex shader" : "fragment shader", log);
        std::free(log);
    }
    gl2.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (!status) {
        gl2.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

namespace {

int BuildProgram(glprogram_t* p, const char* name, const char* vertex, const char* fragment, const char* defines,
                 const char* const* attributes, int attribute_count)
{
    // Cleared before anything can fail, so after a failed build the program name is 0; GLP_Uniform
    // then answers -1 and Prog_Delete does nothing.
    std::memset(p, 0, sizeof *p);
    if (!gl_layer.gpu_path) {
        char text[160];
        GL_RequirementText(text, sizeof text);
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "GLP %s: not built (%s)\n", name, text);
        return 0;
    }
    const GLuint vs = Compile(GL_VERTEX_SHADER, name, defines, vertex);
    if (!vs) return 0;
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, name, defines, fragment);
    if (!fs) {
        // The vertex shader did compile, so it has to be released when the fragment shader does
        // not.
        gl2.glDeleteShader(vs);
        return 0;
    }
    const GLuint program = gl2.glCreateProgram();
    gl2.glAttachShader(program, vs);
    gl2.glAttachShader(program, fs);
    // Locations take effect only at link time, so they are bound before it. The array index is the
    // attribute number, and a null name leaves that number unassigned.
    for (int i = 0; i < attribute_count; i++)
        if (attributes[i]) gl2.glBindAttribLocation(program, i, attributes[i]);
    gl2.glLinkProgram(program);
    GLint length = 0, status = 0;
    gl2.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
        char* log = static_cast<char*>(R_Malloc(length, "Prog_PrintLog"));
        gl2.glGetProgramInfoLog(program, length, nullptr, log);
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "GLP %s: %s log:\n%s\n", name, "link", log);
        std::free(log);
    }
    // The shaders are still attached, so GL only marks them and frees them along with the program.
    // Nobody has to remember their names.
    gl2.glDeleteShader(vs);
    gl2.glDeleteShader(fs);
    gl2.glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
        gl2.glDeleteProgram(program);
        return 0;
    }
    p->program = program;
    // Registered only after a successful link, so the list holds nothing that was already deleted.
    programs.push_back(program);
    return 1;
}

}  // namespace

glp_build_timing_t glp_build_timing;

int GLP_Build(glprogram_t* p, const char* name, const char* vertex, const char* fragment, const char* defines,
              const char* const* attributes, int attribute_count)
{
    // A local copy, so the begin and end hooks come from the same set even if the global changes
    // during the build. Either hook may be null, and end is called for failed builds too.
    const glp_build_timing_t timing = glp_build_timing;
    const double start = timing.begin ? timing.begin() : 0;
    const int built = BuildProgram(p, name, vertex, fragment, defines, attributes, attribute_count);
    if (timing.end) timing.end(name, start);
    return built;
}

// Returns an index into the program's slots, not the GL location; the Prog_Set functions expect
// that index.
int GLP_Uniform(glprogram_t* p, const char* name)
{
    if (!p->program) return -1;
    // A name looked up before is found here without asking GL. Names that were not found are not
    // stored, so asking for them again costs a GL call each time.
    for (int i = 0; i < p->used; i++)
        if (!std::strcmp(p->slots[i].name, name)) return i;
    const GLint location = gl2.glGetUniformLocation(p->program, name);
    // Gives -1 for an unknown or unused uniform, a full slot table, or a name that would not fit
    // with its terminator. Setters ignore -1, so callers can drop uniforms the shader does not
    // have.
    if (location < 0 || p->used >= GLP_SLOTS || std::strlen(name) >= sizeof p->slots[0].name) return -1;
    glp_slot_t& slot = p->slots[p->used];
    slot = {};
    slot.location = location;
    std::memcpy(slot.name, name, std::strlen(name) + 1);
    return p->used++;
}

GLint Prog_Current() { return current_program; }

void Prog_Use(GLint program)
{
    // A negative number, such as the unknown marker from Prog_Current, selects no program.
    if (program < 0) program = 0;
    if (program == current_program) return;
    gl2.glUseProgram(program);
    current_program = program;
}

// Decides whether a value has to be sent: returns 1 when the caller must make the GL call, and 0
// for an invalid slot or an unchanged value.
int Prog_SetUniform(glprogram_t* p, int slot_index, int kind, int count, const float* values, int n)
{
    if (slot_index < 0 || slot_index >= p->used) return 0;
    // glUniform calls act on the program in use, so it is selected here. This happens even when
    // the value turns out unchanged, so any set with a valid slot also makes the program current.
    Prog_Use(static_cast<GLint>(p->program));
    glp_slot_t& slot = p->slots[slot_index];
    // The size test comes first so the comparison cannot read past the stored values. Kind and
    // count must match as well: a shorter array with the same leading values is still a different
    // set.
    if (n <= GLP_SLOT_VALUES && slot.cached && slot.kind == kind && slot.count == count &&
        !std::memcmp(slot.values, values, n * sizeof(float))) {
        gl_layer.uniform_sets_skipped++;
        return 0;
    }
    if (n > GLP_SLOT_VALUES) {
        // The value is too long to remember, and the older one no longer matches what GL holds.
        // Dropping the cache stops a later small set from being skipped by mistake.
        slot.cached = false;
    } else {
        slot.kind = kind;
        slot.count = count;
        std::memcpy(slot.values, values, n * sizeof(float));
        slot.cached = true;
    }
    gl_layer.uniform_sets_sent++;
    return 1;
}

void Prog_SetInt(glprogram_t* p, int slot, int value)
{
    // The cache stores floats, so the integer is compared in that form, while GL receives the
    // original.
    const float f = static_cast<float>(value);
    if (Prog_SetUniform(p, slot, GLP_INT, 1, &f, 1)) gl2.glUniform1i(p->slots[slot].location, value);
}
void Prog_SetFloat(glprogram_t* p, int slot, float value)
{
    if (Prog_SetUniform(p, slot, GLP_FLOAT, 1, &value, 1)) gl2.glUniform1f(p->slots[slot].location, value);
}
void Prog_SetVec3(glprogram_t* p, int slot, const float* v)
{
    if (Prog_SetUniform(p, slot, GLP_VEC3, 1, v, 3)) gl2.glUniform3fv(p->slots[slot].location, 1, v);
}
void Prog_SetVec4(glprogram_t* p, int slot, const float* v)
{
    if (Prog_SetUniform(p, slot, GLP_VEC4, 1, v, 4)) gl2.glUniform4fv(p->slots[slot].location, 1, v);
}
void Prog_SetVec3Array(glprogram_t* p, int slot, const float* v, int n)
{
    // n counts vectors, so three times as many floats are compared and cached.
    if (Prog_SetUniform(p, slot, GLP_VEC3, n, v, 3 * n)) gl2.glUniform3fv(p->slots[slot].location, n, v);
}
void Prog_SetVec4Array(glprogram_t* p, int slot, const float* v, int n)
{
    if (Prog_SetUniform(p, slot, GLP_VEC4, n, v, 4 * n)) gl2.glUniform4fv(p->slots[slot].location, n, v);
}

void Prog_Delete(glprogram_t* p)
{
    if (!p->program) return;
    // Deselected first, so GL can delete the program at once and the cache does not go on naming a
    // dead one.
    if (current_program == static_cast<GLint>(p->program)) Prog_Use(0);
    gl2.glDeleteProgram(p->program);
    // Taken off the shutdown list, so GL_LayerShutdown does not delete the same name again.
    for (size_t i = 0; i < programs.size(); i++)
        if (programs[i] == p->program) {
            programs[i] = programs.back();
            programs.pop_back();
            break;
        }
    // Also wipes the slots, so old slot indices are refused by Prog_SetUniform instead of reaching
    // GL.
    std::memset(p, 0, sizeof *p);
}

// ---------------------------------------------------------------------------------------
// Vertex layouts

void VA_InvalidateState()
{
    // Marks everything as unknown and makes no GL call. Call it after code that changes bindings,
    // arrays or the program behind the caches. It also drops requests from GLV_SetStream, so do
    // not call it between that and GLV_Draw.
    for (auto& a : attribs) {
        a = {};
        a.enabled = -1;
    }
    bound_array = bound_element = -1;
    current_program = -1;
    reset_done = false;
}

void GLV_SetStream(const va_layout_t* layout, const glb_stream_t* buffer, int base)
{
    // Only records the request; GL is not touched until GLV_Draw. Several calls with different
    // buffers can add up for one draw, and the last one wins for an attribute named twice.
    for (int i = 0; i < layout->count; i++) {
        const va_entry_t& e = layout->entries[i];
        // Attributes beyond the array or the driver's limit are skipped, since GLV_Draw visits
        // only those below that limit.
        if (e.attribute >= GLV_ATTRIBS || e.attribute >= gl_layer.max_vertex_attribs) continue;
        attrib_state_t& a = attribs[e.attribute];
        a.wanted = true;
        a.want_buffer = buffer->name;
        a.want_components = e.components;
        a.want_type = e.type;
        a.want_normalised = e.normalised;
        a.want_stride = layout->stride;
        // base is the byte position in the buffer where this data starts, usually the offset
        // GLB_Alloc returned.
        a.want_offset = base + e.offset;
    }
}

void GLV_Draw(int count, GLenum index_type, const glb_stream_t* indices, int offset)
{
    const int limit = AttribLimit();
    // The first draw after an invalidation cannot trust any cached state, so every array not known
    // to be off is switched off and both buffers are unbound.
    if (!reset_done) {
        for (int i = 0; i < limit; i++)
            if (attribs[i].enabled != 0) {
                gl2.glDisableVertexAttribArray(i);
                attribs[i].enabled = 0;
            }
        GLB_Bind(GL_ARRAY_BUFFER, 0);
        GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
        reset_done = true;
    }
    for (int i = 0; i < limit; i++) {
        attrib_state_t& a = attribs[i];
        if (a.wanted) {
            if (a.enabled != 1) {
                gl2.glEnableVertexAttribArray(i);
                a.enabled = 1;
                // An array that was off gets its pointer sent again, even if the stored values
                // match.
                a.sent = false;
            }
            if (!a.sent || a.buffer != a.want_buffer || a.components != a.want_components || a.type != a.want_type ||
                a.normalised != a.want_normalised || a.stride != a.want_stride || a.offset != a.want_offset) {
                // glVertexAttribPointer takes its buffer from the current array binding, so the
                // bind must come first.
                GLB_Bind(GL_ARRAY_BUFFER, a.want_buffer);
                gl2.glVertexAttribPointer(i, a.want_components, a.want_type, a.want_normalised ? GL_TRUE : GL_FALSE,
                                          a.want_stride, reinterpret_cast<const void*>(static_cast<intptr_t>(a.want_offset)));
                a.buffer = a.want_buffer;
                a.components = a.want_components;
                a.type = a.want_type;
                a.normalised = a.want_normalised;
                a.stride = a.want_stride;
                a.offset = a.want_offset;
                a.sent = true;
            }
        } else if (a.enabled == 1) {
            // Left over from an earlier draw; while enabled, it would go on reading from a buffer
            // this draw did not ask for.
            gl2.glDisableVertexAttribArray(i);
            a.enabled = 0;
        }
        // Requests last for one draw, so GLV_SetStream must be called again before each GLV_Draw.
        a.wanted = false;
    }
    // offset has two meanings: with an index buffer it is a byte offset into the indices, without
    // one it is the number of the first vertex. The program must already be in use, as nothing
    // here selects it.
    if (indices) {
        GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, indices->name);
        gl.glDrawElements(GL_TRIANGLES, count, index_type, reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
    } else {
        gl.glDrawArrays(GL_TRIANGLES, offset, count);
    }
}

void GLV_Reset()
{
    if (!gl_layer.buffers) return;
    const int limit = AttribLimit();
    for (int i = 0; i < limit; i++) {
        // Also covers the unknown state -1, so arrays enabled by other code are switched off too.
        if (attribs[i].enabled != 0) gl2.glDisableVertexAttribArray(i);
        attribs[i].enabled = 0;
        attribs[i].wanted = false;
        // The pointers will be sent again on next use, so fixed-function drawing in between may
        // change them freely.
        attribs[i].sent = false;
    }
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    Prog_Use(0);
    // All arrays are off and both bindings are zero, so the next GLV_Draw can skip its own
    // first-time reset.
    reset_done = true;
}

// ---------------------------------------------------------------------------------------
// gl_selftest

namespace {

// Counted by Check across one run; GL_SelfTest sets it to zero at the start and returns it.
int failed_checks;

void Check(const char* name, bool pass)
{
    ri.VID_RefPrint(PRINT_ALL, "gl_selftest: %-40s %s\n", name, pass ? "PASS" : "FAIL");
    if (!pass) failed_checks++;
}

GLint Integer(GLenum name)
{
    GLint v = 0;
    gl.glGetIntegerv(name, &v);
    return v;
}

}  // namespace

int GL_SelfTest()
{
    failed_checks = 0;
    char text[160];
    GL_RequirementText(text, sizeof text);
    ri.VID_RefPrint(PRINT_ALL, "gl_selftest: %s\n", text);
    Check("GPU path available (GL 2.1, GLSL 1.20)", gl_layer.gpu_path);
    // Every later check needs programs and buffers, so the test ends here with a single failure.
    if (!gl_layer.gpu_path) {
        ri.VID_RefPrint(PRINT_ALL, "gl_selftest: %s (%d failed)\n", "FAILED", failed_checks);
        return failed_checks;
    }
    // Errors left by earlier drawing would otherwise be blamed on the test.
    while (gl.glGetError() != GL_NO_ERROR) {}

    // What the test must leave as it found it.
    const GLint array_before = Integer(GL_ARRAY_BUFFER_BINDING), element_before = Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    const GLint program_before = Integer(GL_CURRENT_PROGRAM);
    GLint enabled_before[8];
    for (int i = 0; i < 8; i++) gl2.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled_before[i]);
    const int registered_before = gl_layer.buffers_registered;
    const int sent_before = gl_layer.uniform_sets_sent;

    glprogram_t program;
    const char* attributes[] = {"a_position"};
    Check("GLP_Build (GLSL 1.20)",
          GLP_Build(&program, "selftest",
                    "attribute vec3 a_position;\nvoid main () { gl_Position = gl_ModelViewProjectionMatrix * vec4 (a_position, 1.0); }\n",
                    "uniform vec4 u_color;\nvoid main () { gl_FragColor = u_color; }\n", "#define SELFTEST 1\n",
                    attributes, 1) == 1);
    // Setting this colour twice below must raise the sent counter once, as the second identical
    // set is answered by the cache.
    const int colour = GLP_Uniform(&program, "u_color");
    Check("GLP_Uniform u_color", colour >= 0);
    Check("GLP_Uniform missing name returns -1", GLP_Uniform(&program, "u_nothing") == -1);
    const float white[4] = {1, 1, 1, 1};
    const int sent = gl_layer.uniform_sets_sent;
    Prog_SetVec4(&program, colour, white);
    Prog_SetVec4(&program, colour, white);
    Check("uniform cache skips an unchanged set", gl_layer.uniform_sets_sent == sent + 1);

    const float positions[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    glb_stream_t vertices, indices, stream;
    float read_back[9] = {};
    bool ok = GLB_CreateStatic(&vertices, GL_ARRAY_BUFFER, positions, sizeof positions);
    if (ok) {
        GLB_Bind(GL_ARRAY_BUFFER, vertices.name);
        gl2.glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof read_back, read_back);
    }
    Check("static vertex buffer create + readback", ok && !std::memcmp(read_back, positions, sizeof positions));
    const uint16_t triangle[3] = {0, 1, 2};
    uint16_t index_back[3] = {};
    ok = GLB_CreateStatic(&indices, GL_ELEMENT_ARRAY_BUFFER, triangle, sizeof triangle);
    if (ok) {
        GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, indices.name);
        gl2.glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof index_back, index_back);
    }
    Check("static index buffer create + readback", ok && !std::memcmp(index_back, triangle, sizeof triangle));

    int offset = -1;
    ok = GLB_CreateStream(&stream, GL_ARRAY_BUFFER, 128);
    unsigned char* first = ok ? GLB_Alloc(&stream, 36, 4, &offset) : nullptr;
    Check("stream alloc", first && offset == 0);
    float stream_back[9] = {};
    if (first) {
        std::memcpy(first, positions, sizeof positions);
        GLB_Commit(&stream);
        GLB_Bind(GL_ARRAY_BUFFER, stream.name);
        gl2.glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof stream_back, stream_back);
    }
    Check("stream commit + readback", first && !std::memcmp(stream_back, positions, sizeof positions));
    int second_offset = -1;
    // The first allocation ended at byte 36, and the next multiple of 16 is 48. This one therefore
    // ends at 58.
    Check("stream second alloc is aligned", ok && GLB_Alloc(&stream, 10, 16, &second_offset) && second_offset == 48);
    const int orphans = gl_layer.orphans;
    int wrapped = -1;
    // From 58 the next start would be 60, and 60 + 100 exceeds the capacity of 128, so the buffer
    // has to wrap to offset 0 and count one orphan.
    Check("stream wraps (orphan) when full",
          ok && GLB_Alloc(&stream, 100, 4, &wrapped) && wrapped == 0 && gl_layer.orphans == orphans + 1);
    int refused = -1;
    // 129 bytes cannot fit into 128 even after a wrap; the offset must keep its -1.
    Check("stream oversize alloc refused", ok && !GLB_Alloc(&stream, 129, 4, &refused) && refused == -1);

    while (gl.glGetError() != GL_NO_ERROR) {}
    va_layout_t layout{};
    layout.count = 1;
    layout.stride = 12;
    layout.entries[0] = {0, 3, GL_FLOAT, 0, 0};
    // The value is already cached, so nothing is sent; the call matters because it makes the
    // program current for the draws below.
    Prog_SetVec4(&program, colour, white);
    GLV_SetStream(&layout, &vertices, 0);
    GLV_Draw(3, GL_UNSIGNED_SHORT, &indices, 0);
    GLenum error = gl.glGetError();
    GLint position_enabled = 0;
    gl2.glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &position_enabled);
    Check("GLV_SetStream + GLV_Draw (indexed)", error == GL_NO_ERROR && position_enabled);
    if (error != GL_NO_ERROR || !position_enabled)
        ri.VID_RefPrint(PRINT_ALL, "gl_selftest: indexed draw: glGetError 0x%x, position array enabled %i\n", error,
                        position_enabled);
    if (ok) {
        int at = 0;
        // The buffer was wrapped above and holds 100 bytes, so these 36 start a new round, and at
        // tells GLV_SetStream where they landed.
        unsigned char* room = GLB_Alloc(&stream, 36, 4, &at);
        if (room) std::memcpy(room, positions, sizeof positions);
        GLB_Commit(&stream);
        GLV_SetStream(&layout, &stream, at);
        GLV_Draw(3, 0, nullptr, 0);
    }
    Check("GLV_Draw (arrays, stream buffer)", ok && gl.glGetError() == GL_NO_ERROR);
    GLV_Reset();
    GLint any_enabled = 0;
    for (int i = 0; i < 8; i++) {
        GLint e = 0;
        // Queried from GL, so an array the cache wrongly believes to be off would show up here.
        gl2.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &e);
        any_enabled |= e;
    }
    Check("GLV_Reset: no program, no buffers, no arrays",
          !Integer(GL_CURRENT_PROGRAM) && !Integer(GL_ARRAY_BUFFER_BINDING) && !Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING) &&
              !any_enabled);

    GLB_Delete(&vertices);
    GLB_Delete(&indices);
    GLB_Delete(&stream);
    Prog_Delete(&program);
    // The colour was set three times with the same value, so exactly one set may have been sent
    // over the whole test.
    Check("buffers freed, counters back",
          gl_layer.buffers_registered == registered_before && gl_layer.uniform_sets_sent - sent_before == 1);

    // Put back what the test found.
    gl2.glBindBuffer(GL_ARRAY_BUFFER, array_before);
    gl2.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_before);
    // These calls go straight to GL, past the caches, which is why VA_InvalidateState has to
    // follow.
    gl2.glUseProgram(program_before);
    for (int i = 0; i < 8; i++)
        if (enabled_before[i]) gl2.glEnableVertexAttribArray(i);
    VA_InvalidateState();
    bool restored = Integer(GL_ARRAY_BUFFER_BINDING) == array_before &&
                    Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING) == element_before &&
                    Integer(GL_CURRENT_PROGRAM) == program_before;
    for (int i = 0; i < 8; i++) {
        GLint e = 0;
        gl2.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &e);
        restored = restored && e == enabled_before[i];
    }
    Check("GL state restored", restored);
    Check("no GL error", gl.glGetError() == GL_NO_ERROR);
    ri.VID_RefPrint(PRINT_ALL, "gl_selftest: %s (%d failed)\n", failed_checks ? "FAILED" : "all passed", failed_checks);
    return failed_checks;
}

// A console command takes no result, so the failure count is dropped here; the printed lines carry
// it.
void GL_SelfTest_f() { GL_SelfTest(); }

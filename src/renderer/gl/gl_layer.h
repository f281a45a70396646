// GL buffer and GLSL program layer: the OpenGL 2.x entry points, the version and limits,
// the optional features, buffer objects with CPU copies and their registry, GLSL programs
// with cached uniform slots, vertex layouts, and the gl_selftest command.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>

// Required entry points: all present, with GL 2.1, make buffers usable.
#define GL_LAYER_REQUIRED(X)                                                                                         \
    X(PFNGLGENBUFFERSPROC, glGenBuffers) X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                 \
    X(PFNGLBINDBUFFERPROC, glBindBuffer) X(PFNGLBUFFERDATAPROC, glBufferData)                                      \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData) X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData)                    \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer) X(PFNGLCREATESHADERPROC, glCreateShader)                                \
    X(PFNGLSHADERSOURCEPROC, glShaderSource) X(PFNGLCOMPILESHADERPROC, glCompileShader)                            \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv) X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                        \
    X(PFNGLDELETESHADERPROC, glDeleteShader) X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                            \
    X(PFNGLATTACHSHADERPROC, glAttachShader) X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                  \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram) X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog) X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                  \
    X(PFNGLUSEPROGRAMPROC, glUseProgram) X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                      \
    X(PFNGLUNIFORM1IPROC, glUniform1i) X(PFNGLUNIFORM1FPROC, glUniform1f) X(PFNGLUNIFORM1FVPROC, glUniform1fv)     \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv) X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                      \
    X(PFNGLUNIFORMMATRIX3X4FVPROC, glUniformMatrix3x4fv)                                                          \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                                \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)                                              \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer) X(PFNGLGETVERTEXATTRIBIVPROC, glGetVertexAttribiv)

#define GL_LAYER_OPTIONAL(X)                                                                                         \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange) X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                     \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays) X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex)     \
    X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor)                                                        \
    X(PFNGLDRAWELEMENTSINSTANCEDPROC, glDrawElementsInstanced)                                                    \
    X(PFNGLMULTIDRAWELEMENTSPROC, glMultiDrawElements) X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                         \
    X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D) X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)

#define GL_LAYER_MEMBER(type, name) type name;
struct gl2_procs_t {
    GL_LAYER_REQUIRED(GL_LAYER_MEMBER)
    GL_LAYER_OPTIONAL(GL_LAYER_MEMBER)
};
#undef GL_LAYER_MEMBER
extern gl2_procs_t gl2;

constexpr int GLV_ATTRIBS = 15;   // attribute indices 0..14

struct gl_layer_t {
    int gl_major, gl_minor, glsl_major, glsl_minor;
    bool buffers;     // every required entry point, GL 2.1 or later
    bool gpu_path;    // and GLSL 1.20 or later
    // Limits.
    int max_vertex_attribs, max_vertex_uniforms, max_fragment_uniforms, max_varyings, max_texture_image_units;
    int max_elements_vertices, max_elements_indices, max_texture_units, max_texture_size;
    int skinning_matrices;
    // Optional features.
    bool map_buffer_range, vertex_array_object, draw_elements_base_vertex, instanced_arrays, multi_draw;
    bool texture_array;
    int texture_array_layers;
    float max_anisotropy;   // 0 without anisotropic filtering
    bool pbr;
    char pbr_reason[96];
    // Registry totals.
    int buffers_registered, static_bytes, stream_bytes, orphans;
    int uploaded_bytes;     // this frame
    int uniform_sets_sent, uniform_sets_skipped;
};
extern gl_layer_t gl_layer;

// Parses "M.m..." after skipping to the first digit; false when no version is there.
bool GL_ParseVersion(const char* text, int* major, int* minor);
// "OpenGL 2.1 with GLSL 1.20 is required; driver reports OpenGL %d.%d, GLSL %d.%02d"
void GL_RequirementText(char* out, size_t size);

void GL_LayerInit();
void GL_LayerShutdown();

// Buffer objects with a CPU copy.
struct glb_stream_t {
    GLuint name;
    GLenum target;      // GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER
    GLenum usage;       // GL_STATIC_DRAW or GL_STREAM_DRAW
    int capacity;
    int write, uploaded;
    unsigned char* cpu;  // the stream's copy; null for a static buffer
};
struct gl_buffer_totals_t {
    int count, static_bytes, stream_bytes;
};

// A static buffer filled once with `bytes`, or a stream buffer with a CPU copy of `capacity`.
bool GLB_CreateStatic(glb_stream_t* b, GLenum target, const void* bytes, int size);
bool GLB_CreateStream(glb_stream_t* b, GLenum target, int capacity);
void Reg_Add(glb_stream_t* b, int stream);
void GLB_Commit(glb_stream_t* b);
unsigned char* GLB_Alloc(glb_stream_t* b, int size, int align, int* offset);
void GLB_Delete(glb_stream_t* b);
void GLB_Bind(GLenum target, GLuint buffer);
gl_buffer_totals_t GLB_Totals();

// GLSL programs with cached uniform slots.
constexpr int GLP_SLOTS = 64;
constexpr int GLP_SLOT_VALUES = 16;
enum glp_kind_t : int { GLP_INT = 1, GLP_FLOAT = 2, GLP_VEC3 = 4, GLP_VEC4 = 5 };
struct glp_slot_t {
    GLint location;
    int kind, count;
    bool cached;
    float values[GLP_SLOT_VALUES];
    char name[32];
};
struct glprogram_t {
    GLuint program;
    int used;
    glp_slot_t slots[GLP_SLOTS];
};
// How program builds are timed (the profiler's zone and the frame trace's events): set by the
// profiler at start-up; builds are not timed while it is unset.
struct glp_build_timing_t {
    double (*begin)();                            // the build's start
    void (*end)(const char* name, double start);
};
extern glp_build_timing_t glp_build_timing;
int GLP_Build(glprogram_t* p, const char* name, const char* vertex, const char* fragment, const char* defines,
              const char* const* attributes, int attribute_count);
int GLP_Uniform(glprogram_t* p, const char* name);
int Prog_SetUniform(glprogram_t* p, int slot, int kind, int count, const float* values, int n);
void Prog_SetInt(glprogram_t* p, int slot, int value);
void Prog_SetFloat(glprogram_t* p, int slot, float value);
void Prog_SetVec3(glprogram_t* p, int slot, const float* v);
void Prog_SetVec4(glprogram_t* p, int slot, const float* v);
void Prog_SetVec3Array(glprogram_t* p, int slot, const float* v, int n);
void Prog_SetVec4Array(glprogram_t* p, int slot, const float* v, int n);
void Prog_Delete(glprogram_t* p);
void Prog_Use(GLint program);   // -1 for none
GLint Prog_Current();           // 0 or -1 when none is in use

// Vertex layouts.
struct va_entry_t {
    unsigned char attribute;   // 0..14
    unsigned char components;
    GLenum type;
    unsigned char normalised;
    unsigned short offset;
};
struct va_layout_t {
    int count;
    int stride;
    va_entry_t entries[GLV_ATTRIBS];
};
void GLV_SetStream(const va_layout_t* layout, const glb_stream_t* buffer, int base);
void GLV_Draw(int count, GLenum index_type, const glb_stream_t* indices, int offset);
void GLV_Reset();
void VA_InvalidateState();

void GL_SelfTest_f();
// Runs the self-test; returns the number of failed checks.
int GL_SelfTest();

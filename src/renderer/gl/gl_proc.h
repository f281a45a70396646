// OpenGL entry points: the driver library named by gl_driver, the OpenGL 1.1 functions it
// exports, the call entries every GL call of the renderer goes through, the call log
// (gl_log, gl.log) and the extension test. The renderer never links against OpenGL.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>

// The OpenGL functions the renderer calls, in call-set order. Each has a call entry and a
// logging wrapper.
#define GL_CALL_SET(X)                                                                                               \
    X(glAlphaFunc) X(glBegin) X(glBindTexture) X(glBlendFunc) X(glClear) X(glClearColor) X(glClearDepth)             \
    X(glColor3f) X(glColor3fv) X(glColor4f) X(glColor4fv) X(glColor4ubv) X(glColorMask) X(glColorPointer)          \
    X(glCopyTexSubImage2D) X(glCullFace) X(glDeleteTextures) X(glDepthFunc) X(glDepthMask) X(glDepthRange)          \
    X(glDisable) X(glDisableClientState) X(glDrawArrays) X(glDrawBuffer) X(glDrawElements) X(glEnable)             \
    X(glEnableClientState) X(glEnd) X(glFinish) X(glFogf) X(glFogfv) X(glFogi) X(glFrustum) X(glGenTextures)       \
    X(glGetBooleanv) X(glGetError) X(glGetFloatv) X(glGetIntegerv) X(glGetString) X(glGetTexEnviv)                 \
    X(glGetTexImage) X(glGetTexLevelParameteriv) X(glGetTexParameteriv) X(glHint) X(glIsEnabled)                   \
    X(glLoadIdentity) X(glLoadMatrixd) X(glLoadMatrixf) X(glMatrixMode) X(glMultMatrixd) X(glMultMatrixf)          \
    X(glOrtho) X(glPixelStorei) X(glPolygonMode) X(glPolygonOffset) X(glPopAttrib) X(glPopClientAttrib)            \
    X(glPopMatrix) X(glPushAttrib) X(glPushClientAttrib) X(glPushMatrix) X(glReadBuffer) X(glReadPixels)           \
    X(glRotated) X(glRotatef) X(glScaled) X(glScalef) X(glScissor) X(glShadeModel) X(glTexCoord2f)                 \
    X(glTexCoordPointer) X(glTexEnvf) X(glTexEnvi) X(glTexImage2D) X(glTexParameterf) X(glTexParameteri)           \
    X(glTexSubImage2D) X(glTranslated) X(glTranslatef) X(glVertex2f) X(glVertex3f) X(glVertex3fv)                 \
    X(glVertexPointer) X(glViewport)

#define GLP_MEMBER(name) decltype(&::name) name;
struct glproc_calls_t {
    GL_CALL_SET(GLP_MEMBER)
};
#undef GLP_MEMBER

constexpr int GL_CALL_COUNT = sizeof(glproc_calls_t) / sizeof(void*);
static_assert(GL_CALL_COUNT == 84);
constexpr int GL11_NAME_COUNT = 336;   // every function of OpenGL 1.1, glAccum to glViewport
extern const char* const gl11_names[GL11_NAME_COUNT];

struct glproc_table_t {
    void* module;                          // the driver library, or null
    void* driver_all[GL11_NAME_COUNT];     // what the library exports under each OpenGL 1.1 name
    glproc_calls_t driver;                 // the driver entries of the call set
    // Extension entries: empty after loading; start-up fills them when the driver reports
    // the extension.
    PFNGLPOINTPARAMETERFEXTPROC glPointParameterfEXT;
    PFNGLPOINTPARAMETERFVEXTPROC glPointParameterfvEXT;
    PFNGLCOLORTABLEEXTPROC glColorTableEXT;
    PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2f;
    PFNGLACTIVETEXTUREARBPROC glActiveTexture;
    PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTexture;
    bool swap_control;                     // the window system can set a swap interval
    FILE* log;                             // gl.log, open from the first switch-on
};

extern glproc_table_t glproc;
// The call entries: renderer code calls OpenGL through these and nothing else.
extern glproc_calls_t gl;

// Loads the driver library: "opengl32" is the system's libGL, anything else must be a bare
// library name. Returns 1 when loaded.
int GLProc_LoadDriver(const char* name);
void GLProc_FreeDriver();
// Points the call entries at the logging wrappers (on) or back at the driver (off).
void GLProc_SetLogging(int on);
void GLProc_CloseLog();
// Writes a line into the call log when it is open.
void GLProc_LogLine(const char* line);
// Entry points beyond OpenGL 1.1, through the window system's loader.
void* GLProc_GetProcAddress(const char* name);

// Whole-word test of an extension list; GL_HasExtension tests the driver's list kept at
// start-up (GL_SetExtensionString).
int GL_HasExtensionIn(const char* list, const char* name);
int GL_HasExtension(const char* name);
void GL_SetExtensionString(const char* list);
const char* GL_ExtensionString();

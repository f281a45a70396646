// OpenGL entry points and the call log: loads the driver library, takes the OpenGL 1.1
// functions from it by exported name, and switches the call entries between the driver
// and the logging wrappers that write gl.log.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_local.h"

// Binds the renderer to an OpenGL library at run time and routes its calls through a table that
// can be swapped whole. Loading fills glproc.driver with the library's own functions and copies it
// into gl, through which the renderer calls. Switching the log on points gl at wrappers that write
// a line and then forward to glproc.driver; switching it off copies the driver entries back. Both
// switches overwrite hooks placed in gl, so GLM_InstallHooks has to follow each of them. Loading
// must succeed before anything is called through gl, because its entries are null until then.
glproc_table_t glproc;
// Holds null entries without a driver, driver entries after loading, and log wrappers while
// logging is on. The matrix mirror's hooks are laid over the last two, so code that assigns the
// whole table also removes them.
glproc_calls_t gl;

// Position is the link here: driver_all[i] receives the export called gl11_names[i]. A name too
// many does not compile, but one too few would leave a null at the end, which the lookup loop
// would pass to dlsym.
const char* const gl11_names[GL11_NAME_COUNT] = {
    "glAccum", "glAlphaFunc", "glAreTexturesResident", "glArrayElement", "glBegin", "glBindTexture", "glBitmap",
    "glBlendFunc", "glCallList", "glCallLists", "glClear", "glClearAccum", "glClearColor", "glClearDepth",
    "glClearIndex", "glClearStencil", "glClipPlane", "glColor3b", "glColor3bv", "glColor3d", "glColor3dv",
    "glColor3f", "glColor3fv", "glColor3i", "glColor3iv", "glColor3s", "glColor3sv", "glColor3ub",
    "glColor3ubv", "glColor3ui", "glColor3uiv", "glColor3us", "glColor3usv", "glColor4b", "glColor4bv",
    "glColor4d", "glColor4dv", "glColor4f", "glColor4fv", "glColor4i", "glColor4iv", "glColor4s", "glColor4sv",
    "glColor4ub", "glColor4ubv", "glColor4ui", "glColor4uiv", "glColor4us", "glColor4usv", "glColorMask",
    "glColorMaterial", "glColorPointer", "glCopyPixels", "glCopyTexImage1D", "glCopyTexImage2D",
    "glCopyTexSubImage1D", "glCopyTexSubImage2D", "glCullFace", "glDeleteLists", "glDeleteTextures",
    "glDepthFunc", "glDepthMask", "glDepthRange", "glDisable", "glDisableClientState", "glDrawArrays",
    "glDrawBuffer", "glDrawElements", "glDrawPixels", "glEdgeFlag", "glEdgeFlagPointer", "glEdgeFlagv",
    "glEnable", "glEnableClientState", "glEnd", "glEndList", "glEvalCoord1d", "glEvalCoord1dv", "glEvalCoord1f",
    "glEvalCoord1fv", "glEvalCoord2d", "glEvalCoord2dv", "glEvalCoord2f", "glEvalCoord2fv", "glEvalMesh1",
    "glEvalMesh2", "glEvalPoint1", "glEvalPoint2", "glFeedbackBuffer", "glFinish", "glFlush", "glFogf",
    "glFogfv", "glFogi", "glFogiv", "glFrontFace", "glFrustum", "glGenLists", "glGenTextures", "glGetBooleanv",
    "glGetClipPlane", "glGetDoublev", "glGetError", "glGetFloatv", "glGetIntegerv", "glGetLightfv",
    "glGetLightiv", "glGetMapdv", "glGetMapfv", "glGetMapiv", "glGetMaterialfv", "glGetMaterialiv",
    "glGetPixelMapfv", "glGetPixelMapuiv", "glGetPixelMapusv", "glGetPointerv", "glGetPolygonStipple",
    "glGetString", "glGetTexEnvfv", "glGetTexEnviv", "glGetTexGendv", "glGetTexGenfv", "glGetTexGeniv",
    "glGetTexImage", "glGetTexLevelParameterfv", "glGetTexLevelParameteriv", "glGetTexParameterfv",
    "glGetTexParameteriv", "glHint", "glIndexMask", "glIndexPointer", "glIndexd", "glIndexdv", "glIndexf",
    "glIndexfv", "glIndexi", "glIndexiv", "glIndexs", "glIndexsv", "glIndexub", "glIndexubv", "glInitNames",
    "glInterleavedArrays", "glIsEnabled", "glIsList", "glIsTexture", "glLightModelf", "glLightModelfv",
    "glLightModeli", "glLightModeliv", "glLightf", "glLightfv", "glLighti", "glLightiv", "glLineStipple",
    "glLineWidth", "glListBase", "glLoadIdentity", "glLoadMatrixd", "glLoadMatrixf", "glLoadName", "glLogicOp",
    "glMap1d", "glMap1f", "glMap2d", "glMap2f", "glMapGrid1d", "glMapGrid1f", "glMapGrid2d", "glMapGrid2f",
    "glMaterialf", "glMaterialfv", "glMateriali", "glMaterialiv", "glMatrixMode", "glMultMatrixd",
    "glMultMatrixf", "glNewList", "glNormal3b", "glNormal3bv", "glNormal3d", "glNormal3dv", "glNormal3f",
    "glNormal3fv", "glNormal3i", "glNormal3iv", "glNormal3s", "glNormal3sv", "glNormalPointer", "glOrtho",
    "glPassThrough", "glPixelMapfv", "glPixelMapuiv", "glPixelMapusv", "glPixelStoref", "glPixelStorei",
    "glPixelTransferf", "glPixelTransferi", "glPixelZoom", "glPointSize", "glPolygonMode", "glPolygonOffset",
    "glPolygonStipple", "glPopAttrib", "glPopClientAttrib", "glPopMatrix", "glPopName", "glPrioritizeTextures",
    "glPushAttrib", "glPushClientAttrib", "glPushMatrix", "glPushName", "glRasterPos2d", "glRasterPos2dv",
    "glRasterPos2f", "glRasterPos2fv", "glRasterPos2i", "glRasterPos2iv", "glRasterPos2s", "glRasterPos2sv",
    "glRasterPos3d", "glRasterPos3dv", "glRasterPos3f", "glRasterPos3fv", "glRasterPos3i", "glRasterPos3iv",
    "glRasterPos3s", "glRasterPos3sv", "glRasterPos4d", "glRasterPos4dv", "glRasterPos4f", "glRasterPos4fv",
    "glRasterPos4i", "glRasterPos4iv", "glRasterPos4s", "glRasterPos4sv", "glReadBuffer", "glReadPixels",
    "glRectd", "glRectdv", "glRectf", "glRectfv", "glRecti", "glRectiv", "glRects", "glRectsv", "glRenderMode",
    "glRotated", "glRotatef", "glScaled", "glScalef", "glScissor", "glSelectBuffer", "glShadeModel",
    "glStencilFunc", "glStencilMask", "glStencilOp", "glTexCoord1d", "glTexCoord1dv", "glTexCoord1f",
    "glTexCoord1fv", "glTexCoord1i", "glTexCoord1iv", "glTexCoord1s", "glTexCoord1sv", "glTexCoord2d",
    "glTexCoord2dv", "glTexCoord2f", "glTexCoord2fv", "glTexCoord2i", "glTexCoord2iv", "glTexCoord2s",
    "glTexCoord2sv", "glTexCoord3d", "glTexCoord3dv", "glTexCoord3f", "glTexCoord3fv", "glTexCoord3i",
    "glTexCoord3iv", "glTexCoord3s", "glTexCoord3sv", "glTexCoord4d", "glTexCoord4dv", "glTexCoord4f",
    "glTexCoord4fv", "glTexCoord4i", "glTexCoord4iv", "glTexCoord4s", "glTexCoord4sv", "glTexCoordPointer",
    "glTexEnvf", "glTexEnvfv", "glTexEnvi", "glTexEnviv", "glTexGend", "glTexGendv", "glTexGenf", "glTexGenfv",
    "glTexGeni", "glTexGeniv", "glTexImage1D", "glTexImage2D", "glTexParameterf", "glTexParameterfv",
    "glTexParameteri", "glTexParameteriv", "glTexSubImage1D", "glTexSubImage2D", "glTranslated", "glTranslatef",
    "glVertex2d", "glVertex2dv", "glVertex2f", "glVertex2fv", "glVertex2i", "glVertex2iv", "glVertex2s",
    "glVertex2sv", "glVertex3d", "glVertex3dv", "glVertex3f", "glVertex3fv", "glVertex3i", "glVertex3iv",
    "glVertex3s", "glVertex3sv", "glVertex4d", "glVertex4dv", "glVertex4f", "glVertex4fv", "glVertex4i",
    "glVertex4iv", "glVertex4s", "glVertex4sv", "glVertexPointer", "glViewport",
};

namespace {

constexpr const char* SYSTEM_DRIVER = "opengl32";   // the name that means the system's libGL
constexpr const char* SYSTEM_LIBGL = "libGL.so.1";

// Owns a copy of the extension text. ClearEntries does not touch it, so it keeps its content until
// GL_SetExtensionString replaces it.
std::string extension_list;

// Gives each function of the call set a number such as GLC_glBegin. The numbers come from the same
// macro list as call_lines, so number and text stay in step when a function is added to
// GL_CALL_SET.
enum gl_call_index_t : int {
#define GLP_INDEX(name) GLC_##name,
    GL_CALL_SET(GLP_INDEX)
#undef GLP_INDEX
};
// The newline is part of each literal, since GLProc_LogLine adds none. The entry for glBegin is
// "glBegin" followed by a line end.
const char* const call_lines[GL_CALL_COUNT] = {
#define GLP_LINE(name) #name "\n",
    GL_CALL_SET(GLP_LINE)
#undef GLP_LINE
};

// A wrapper that writes the function's name and calls its driver entry.
template <auto Member, int Index, typename F>
struct LogWrap;
// The partial specialization takes the entry's pointer type apart into result R and arguments A,
// so Call has exactly the signature its slot in gl expects. Each function of the set gets its own
// instantiation, and nothing is looked up by name at run time.
template <auto Member, int Index, typename R, typename... A>
struct LogWrap<Member, Index, R (*)(A...)> {
    static R Call(A... args)
    {
        GLProc_LogLine(call_lines[Index]);
        // The call goes to glproc.driver and not to gl, whose entry may be this very wrapper and
        // would then recurse without end. Returning the expression also works where R is void.
        return (glproc.driver.*Member)(args...);
    }
};

// The wrappers that write their arguments too.
void LogAlphaFunc(GLenum func, GLclampf ref)
{
    // The log is tested here because GLProc_CloseLog can close the stream while gl still points at
    // the wrappers; the call must then reach the driver without being written. Enums are logged in
    // hexadecimal, as the GL headers list them.
    if (glproc.log) std::fprintf(glproc.log, "glAlphaFunc( 0x%x, %f )\n", func, ref);
    glproc.driver.glAlphaFunc(func, ref);
}
void LogBegin(GLenum mode)
{
    if (glproc.log) std::fprintf(glproc.log, "glBegin( 0x%x )\n", mode);
    glproc.driver.glBegin(mode);
}
void LogBindTexture(GLenum target, GLuint texture)
{
    if (glproc.log) std::fprintf(glproc.log, "glBindTexture( 0x%x, %u )\n", target, texture);
    glproc.driver.glBindTexture(target, texture);
}
void LogBlendFunc(GLenum src, GLenum dst)
{
    if (glproc.log) std::fprintf(glproc.log, "glBlendFunc( 0x%x, 0x%x )\n", src, dst);
    glproc.driver.glBlendFunc(src, dst);
}
void LogColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    if (glproc.log) std::fprintf(glproc.log, "glColor4f( %f,%f,%f,%f )\n", r, g, b, a);
    glproc.driver.glColor4f(r, g, b, a);
}
void LogColor4fv(const GLfloat* v)
{
    // Reads four floats through the pointer, the number glColor4fv itself takes, and does so only
    // while the log is open.
    if (glproc.log) std::fprintf(glproc.log, "glColor4fv( %f,%f,%f,%f )\n", v[0], v[1], v[2], v[3]);
    glproc.driver.glColor4fv(v);
}
void LogDisable(GLenum cap)
{
    if (glproc.log) std::fprintf(glproc.log, "glDisable( 0x%x )\n", cap);
    glproc.driver.glDisable(cap);
}
void LogEnable(GLenum cap)
{
    if (glproc.log) std::fprintf(glproc.log, "glEnable( 0x%x )\n", cap);
    glproc.driver.glEnable(cap);
}
void LogHint(GLenum target, GLenum mode)
{
    if (glproc.log) std::fprintf(glproc.log, "glHint( 0x%x, 0x%x )\n", target, mode);
    glproc.driver.glHint(target, mode);
}
void LogPolygonMode(GLenum face, GLenum mode)
{
    if (glproc.log) std::fprintf(glproc.log, "glPolygonMode( 0x%x, 0x%x )\n", face, mode);
    glproc.driver.glPolygonMode(face, mode);
}
void LogTexEnvf(GLenum target, GLenum name, GLfloat param)
{
    if (glproc.log) std::fprintf(glproc.log, "glTexEnvf( 0x%x, 0x%x, %f )\n", target, name, param);
    glproc.driver.glTexEnvf(target, name, param);
}
void LogTexEnvi(GLenum target, GLenum name, GLint param)
{
    if (glproc.log) std::fprintf(glproc.log, "glTexEnvi( 0x%x, 0x%x, 0x%x )\n", target, name, param);
    glproc.driver.glTexEnvi(target, name, param);
}
void LogTexParameterf(GLenum target, GLenum name, GLfloat param)
{
    if (glproc.log) std::fprintf(glproc.log, "glTexParameterf( 0x%x, 0x%x, %f )\n", target, name, param);
    glproc.driver.glTexParameterf(target, name, param);
}
void LogTexParameteri(GLenum target, GLenum name, GLint param)
{
    // The integer parameter is usually an enum too, hence hexadecimal: setting
    // GL_TEXTURE_MIN_FILTER to GL_LINEAR on GL_TEXTURE_2D is logged as glTexParameteri( 0xde1,
    // 0x2801, 0x2601 ).
    if (glproc.log) std::fprintf(glproc.log, "glTexParameteri( 0x%x, 0x%x, 0x%x )\n", target, name, param);
    glproc.driver.glTexParameteri(target, name, param);
}

// Fills the whole table with name-only wrappers first and then replaces fourteen entries with
// those that also write arguments. In the reverse order the macro pass would overwrite the
// detailed ones.
void PointAtLogWrappers()
{
#define GLP_LOG(name) gl.name = LogWrap<&glproc_calls_t::name, GLC_##name, decltype(gl.name)>::Call;
    GL_CALL_SET(GLP_LOG)
#undef GLP_LOG
    gl.glAlphaFunc = LogAlphaFunc;
    gl.glBegin = LogBegin;
    gl.glBindTexture = LogBindTexture;
    gl.glBlendFunc = LogBlendFunc;
    gl.glColor4f = LogColor4f;
    gl.glColor4fv = LogColor4fv;
    gl.glDisable = LogDisable;
    gl.glEnable = LogEnable;
    gl.glHint = LogHint;
    gl.glPolygonMode = LogPolygonMode;
    gl.glTexEnvf = LogTexEnvf;
    gl.glTexEnvi = LogTexEnvi;
    gl.glTexParameterf = LogTexParameterf;
    gl.glTexParameteri = LogTexParameteri;
}

// 3dfx drivers read their gamma from the environment when they load.
void SetDriverGamma()
{
    cvar_t* gamma = ri.Cvar_FindOrCreate("vid_gamma", "1.0", CVAR_SAVED);
    // The scale runs against the cvar: a vid_gamma of 1.0 gives 2 * (0.8 - 0.5) + 1 = 1.6, and 0.5
    // gives 2.6. GLimp_BeginFrame repeats the formula, so the two must change together.
    const float g = static_cast<float>(2.0 * (0.8 - (static_cast<double>(gamma->value) - 0.5)) + 1.0);
    char text[1024];
    std::snprintf(text, sizeof text, "%f", g);
    setenv("SSTV2_GAMMA", text, 1);
    setenv("SST_GAMMA", text, 1);
}

// Returns both tables to the state without a driver. This includes the extension entries and
// swap_control, which start-up has to fill again after each load.
void ClearEntries()
{
    void* log = glproc.log;   // the call log outlives the driver
    std::memset(&glproc, 0, sizeof glproc);
    glproc.log = static_cast<FILE*>(log);
    std::memset(&gl, 0, sizeof gl);
}

}  // namespace

// Works on local variables until every check has passed, so a refused library leaves glproc and gl
// as they were. Each failure undoes the steps already taken, prints its reason and returns 0.
int GLProc_LoadDriver(const char* name)
{
    SetDriverGamma();
    // Code is loaded only from where the system's loader looks: a path is never a driver.
    if (std::strchr(name, '/') || std::strchr(name, '\\')) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "gl_driver \"%s\" is a path; it must be a bare library name\n", name);
        return 0;
    }
    // An empty name (the cvar as the console registers it, before any configuration) is the
    // system's driver too: an empty name would otherwise open the program itself.
    const char* file = name[0] && Com_CompareNoCase(name, SYSTEM_DRIVER) ? name : SYSTEM_LIBGL;

    // The driver stays mapped once loaded: it keeps thread and exit handlers that must not
    // point into unmapped code after a renderer restart.
    void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW makes a library with unresolved symbols fail here and not at some later call.
    // RTLD_LOCAL keeps its symbols from satisfying those of libraries loaded afterwards.
    if (!module) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "%s\n", dlerror());
        return 0;
    }
    // Every call entry must come from the library: one missing would be a call through null.
    glproc_calls_t driver{};
    // Keeps the first absent name for the message; the lookups after it still run, but do not
    // replace it.
    const char* missing = nullptr;
#define GLP_TAKE(name)                                                                     \
    driver.name = reinterpret_cast<decltype(driver.name)>(dlsym(module, #name));        \
    if (!driver.name && !missing) missing = #name;
    GL_CALL_SET(GLP_TAKE)
#undef GLP_TAKE
    if (missing) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "%s is not an OpenGL driver: it has no %s\n", file, missing);
        dlclose(module);
        return 0;
    }
    // SDL can load a GL library only once its video subsystem is running, so this comes before
    // SDL_GL_LoadLibrary. The subsystem is reference-counted, and GLProc_FreeDriver gives this
    // reference back.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "%s\n", SDL_GetError());
        dlclose(module);
        return 0;
    }
    // SDL gets the same file name, so the contexts it creates belong to the library the call
    // entries were taken from.
    if (SDL_GL_LoadLibrary(file) != 0) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "%s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        dlclose(module);
        return 0;
    }

    // Clearing comes before the assignments below, as it would wipe them. The entries gathered so
    // far survive in the local table.
    ClearEntries();
    glproc.module = module;
    // Unlike the call set, these may stay null: an absent export is stored as it is and does not
    // refuse the library.
    for (int i = 0; i < GL11_NAME_COUNT; i++) glproc.driver_all[i] = dlsym(module, gl11_names[i]);
    glproc.driver = driver;
    // These are bare driver entries. The mirror follows GL state only after GLM_InstallHooks has
    // run on them.
    gl = glproc.driver;
    gl_config.cds_allowed = true;   // start-up may forbid display-mode changes for some drivers
    return 1;
}

// Gives back what a successful load took, in reverse order, and does so only when a module is
// held, so a second call does not drop references twice. Afterwards gl is all null, and no GL call
// may follow until the next load.
void GLProc_FreeDriver()
{
    if (glproc.module) {
        SDL_GL_UnloadLibrary();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        dlclose(glproc.module);
    }
    ClearEntries();
}

// Opens gl.log on the first switch-on and keeps it open across later switches, so turning logging
// off and on again continues the same file. Only after GLProc_CloseLog does a new switch-on start
// the file afresh.
void GLProc_SetLogging(int on)
{
    if (on && !glproc.log) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s/gl.log", ri.FS_GameDirName());
        // Mode "w" empties what an earlier run left.
        glproc.log = std::fopen(path, "w");
        if (!glproc.log) {
            // Without a file the call entries stay at the driver: nothing writes to a missing stream.
            R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "GLProc_SetLogging: couldn't create %s\n", path);
            on = 0;
        } else {
            const std::time_t now = std::time(nullptr);
            std::tm local;
            localtime_r(&now, &local);
            char date[64];
            // The format ends in a newline and the print below adds another, which leaves a blank
            // line between the date and the first call.
            std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y\n", &local);
            std::fprintf(glproc.log, "%s\n", date);
        }
    }
    // Without a module gl is left alone: the wrappers would forward through null driver entries.
    if (on && glproc.module)
        PointAtLogWrappers();
    else if (glproc.module)
        gl = glproc.driver;
    // Either assignment above replaced the whole table and with it the mirror's hooks. Without
    // this call the matrix copy would stop following GL as soon as the log is switched.
    GLM_InstallHooks();
}

// Leaves gl as it is. Wrappers still installed find the null stream and just forward, and the null
// also makes a second close harmless.
void GLProc_CloseLog()
{
    if (glproc.log) std::fclose(glproc.log);
    glproc.log = nullptr;
}

void GLProc_LogLine(const char* line)
{
    if (glproc.log) std::fputs(line, glproc.log);
}

// A non-null result does not prove support, as GLX may hand out an address for a function the
// driver lacks. Test the extension list before using it.
void* GLProc_GetProcAddress(const char* name)
{
    return glproc.module ? SDL_GL_GetProcAddress(name) : nullptr;
}

// Searches for the name as plain text and accepts a hit only when it is bounded by spaces or the
// ends of the list. For GL_EXT_texture in "GL_EXT_texture3D GL_EXT_texture", the first hit is
// followed by '3' and rejected; the second follows a space, ends the list and returns 1.
int GL_HasExtensionIn(const char* list, const char* name)
{
    // An empty name has to be refused before the loop: strstr finds it at every position and a
    // length of 0 would never advance the search.
    if (!list || !name || !*name) return 0;
    const size_t length = std::strlen(name);
    // Jumping a full name length ahead loses no match, since a valid one starts after a space and
    // extension names contain none. The jump lands on the terminator at the furthest.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
        // The test against the start of the list comes first and keeps at[-1] from reading before
        // the string.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends) return 1;
    }
    return 0;
}

// Copies the text, so the caller's string need not stay alive; null counts as an empty list. The
// pointer from GL_ExtensionString is valid only until the next call here.
void GL_SetExtensionString(const char* list) { extension_list = list ? list : ""; }
const char* GL_ExtensionString() { return extension_list.c_str(); }
int GL_HasExtension(const char* name)
{
    return extension_list.empty() ? 0 : GL_HasExtensionIn(extension_list.c_str(), name);
}

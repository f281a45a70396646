// The game's window and OpenGL context through SDL2 (compatibility profile): choosing and
// setting a video mode, the pixel format through SDL's GL attributes with multisampling
// stepped down to what the driver offers, activation, and the frame's begin and end duties.
// All input stays with the engine, which pumps SDL's event queue itself.
#include "renderer/gl/glimp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"

// Opens, replaces and closes the window with its GL context, and sets up and finishes each frame.
// R_SetMode drives a mode change: it tries the requested mode through GLimp_SetVideoMode, which
// creates window and context together, and falls back to windowed or to the last good mode.
// GLimp_BeginFrame only notices changed settings and asks for a renderer restart; it changes no
// mode itself. The glimp state carries size, stereo, sample count and depth range between these
// steps. The driver must be loaded before a frame begins, since the frame code calls through gl.
glimp_state_t glimp;

namespace {

constexpr const char* WINDOW_TITLE = "Drovack";
// Upper limit for the requested count; the probe halves from there, so 16 is tried as 16, 8, 4 and
// 2.
constexpr int MAX_MULTISAMPLE = 16;
// Smaller drawable sizes are ignored while the user drags the window, and the last accepted size
// stays in use.
constexpr int MIN_RESIZE_WIDTH = 320, MIN_RESIZE_HEIGHT = 240;

// The pixel format: double-buffered RGBA with depth, no stencil. No version or profile is
// asked for: such a context is the compatibility profile at the driver's highest version.
void SetPixelFormat(int samples, bool stereo)
{
    // SDL keeps these attributes globally and applies them to whatever is created next, so
    // leftovers from an earlier call or a probe are dropped first. The bit sizes are minimums;
    // GLimp_Init reads back what was granted.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STEREO, stereo ? 1 : 0);
    // A count of 0 or 1 means no multisampling and must clear both attributes, as one sample still
    // asked for with a buffer would narrow the choice of formats.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 1 ? samples : 0);
}

// Creates the context for the window already in glimp.window and makes it current. On false no
// context is left, but the window still exists and VID_CreateWindow destroys it.
bool GLimp_Init()
{
    cvar_t* cl_stereo = ri.Cvar_FindOrCreate("cl_stereo", "0", 0);
    glimp.stereo = cl_stereo->value != 0;
    if (glimp.stereo) R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...attempting to use stereo\n");

    if (gl_multisample->value >= 2) {
        // The limit is compared as a float before the cast, so a huge cvar value does not overflow
        // the int. A value of 6.5 becomes 6 and is probed as 6, then 3.
        const int requested = gl_multisample->value > MAX_MULTISAMPLE ? MAX_MULTISAMPLE : static_cast<int>(gl_multisample->value);
        const int samples = GLimp_ProbeMultisample(requested);
        if (samples) {
            R_Print("...using %dx multisampling\n", samples);
            // Written only on success; GLimp_SetVideoMode has put 0 there beforehand, which stands
            // for the ordinary format.
            glimp.multisample = samples;
        } else {
            R_LogText(LOG_AREA_VIDEO, LOG_LEVEL_WARN,
                      "WARNING: multisampling not available, using the ordinary pixel format\n");
        }
    }
    // The probe leaves its own attributes set in SDL, so the final ones have to be set after it.
    SetPixelFormat(glimp.multisample, glimp.stereo);

    glimp.context = SDL_GL_CreateContext(glimp.window);
    // Stereo is the part given up when no context comes about: the cvar is reset as well, so the
    // next mode set does not try it again. The sample count is kept for the second attempt.
    if (!glimp.context && glimp.stereo) {
        R_LogText(LOG_AREA_VIDEO, LOG_LEVEL_WARN, "WARNING: failed to select stereo pixel format\n");
        ri.Cvar_SetString("cl_stereo", "0");
        glimp.stereo = false;
        SetPixelFormat(glimp.multisample, false);
        glimp.context = SDL_GL_CreateContext(glimp.window);
    }
    if (!glimp.context) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "GLimp_Init() - SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        return false;
    }
    if (SDL_GL_MakeCurrent(glimp.window, glimp.context) != 0) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "GLimp_Init() - SDL_GL_MakeCurrent failed: %s\n", SDL_GetError());
        SDL_GL_DeleteContext(glimp.context);
        glimp.context = nullptr;
        return false;
    }
    // The query needs the context to be current and reports the granted format, not the requested
    // one. Values start at 0 in case a query fails; three channels of 8 bits print as 24.
    int colour = 0, depth = 0, red = 0, green = 0, blue = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    colour = red + green + blue;
    R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "GL PFD: color(%d-bits) Z(%d-bit)\n", colour, depth);
    return true;
}

// Makes the window, then its context, and publishes the real size to the engine. On false both are
// gone again and glimp.window is null.
bool VID_CreateWindow(int width, int height, bool fullscreen)
{
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    int x = 0, y = 0;
    if (fullscreen) {
        // The desktop variant covers the screen without changing the display mode, while the other
        // switches the monitor to the window's size.
        flags |= vid_nativefs->value ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN;
    } else {
        if (vid_nativefs->value) flags |= SDL_WINDOW_RESIZABLE;
        x = static_cast<int>(ri.Cvar_FindOrCreate("vid_xpos", "0", 0)->value);
        y = static_cast<int>(ri.Cvar_FindOrCreate("vid_ypos", "0", 0)->value);
    }
    // The pixel format must be known before the window exists.
    SetPixelFormat(0, false);
    glimp.window = SDL_CreateWindow(WINDOW_TITLE, x, y, width, height, flags);
    if (!glimp.window) R_FatalError("Couldn't create window: %s", SDL_GetError());
    if (!GLimp_Init()) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "VID_CreateWindow() - GLimp_InitGL failed\n");
        SDL_DestroyWindow(glimp.window);
        glimp.window = nullptr;
        return false;
    }
    SDL_RaiseWindow(glimp.window);
    // The window system may grant another size than the one asked for, so the drawable is measured
    // and its pixel size is used for the viewport.
    SDL_GL_GetDrawableSize(glimp.window, &glimp.width, &glimp.height);
    ri.VID_SetWindowSize(glimp.width, glimp.height);
    return true;
}

// Chooses between windowed, desktop fullscreen and a real display-mode change. An unknown mode
// returns before the old window is closed, so that window survives; in the other cases it is gone
// even if the new one fails.
mode_set_result_t ModeSet(int* width, int* height, int mode, bool fullscreen)
{
    R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "Initializing OpenGL display\n");
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...setting mode %d:", mode);
    if (!ri.VID_GetModeSize(width, height, mode)) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, " invalid mode\n");
        return MODE_INVALID;
    }
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, " %d %d %s\n", *width, *height, fullscreen ? "FS" : "W");
    // This also clears glimp.fullscreen and display_changed, so both are set only after it.
    if (glimp.window) GLimp_CloseWindow();

    if (!fullscreen) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...setting windowed mode\n");
        glimp.fullscreen = false;
        return VID_CreateWindow(*width, *height, false) ? MODE_OK : MODE_INVALID;
    }
    if (vid_nativefs->value) {
        SDL_DisplayMode desktop;
        // If the desktop size cannot be read, the size of the numbered mode stays in use.
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
            *width = desktop.w;
            *height = desktop.h;
        }
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...desktop fullscreen %d %d\n", *width, *height);
        glimp.fullscreen = true;
        return VID_CreateWindow(*width, *height, true) ? MODE_OK : MODE_INVALID;
    }
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...attempting fullscreen\n");
    SDL_DisplayMode wanted{}, closest{};
    wanted.w = *width;
    wanted.h = *height;
    // SDL returns the nearest mode that is at least as large, so a hit alone is not enough: a
    // request for 1000x700 may yield 1024x768. Only an exact match is accepted.
    if (SDL_GetClosestDisplayMode(0, &wanted, &closest) && closest.w == *width && closest.h == *height) {
        R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...calling CDS: ok\n");
        glimp.fullscreen = glimp.display_changed = true;
        return VID_CreateWindow(*width, *height, true) ? MODE_OK : MODE_INVALID;
    }
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...calling CDS: failed\n");
    R_PrintArea(LOG_AREA_VIDEO, PRINT_ALL, "...setting windowed mode\n");
    glimp.fullscreen = glimp.display_changed = false;
    // The window is open at this point, yet the result is not MODE_OK, which tells R_SetMode that
    // fullscreen was refused.
    return VID_CreateWindow(*width, *height, false) ? MODE_FULLSCREEN_UNAVAILABLE : MODE_INVALID;
}

void ClearMark(cvar_t* var) { var->modified = 0; }

}  // namespace

// Tries each count on a hidden 16x16 window of its own, halving until the driver grants at least
// that many samples; 0 means none. It leaves no context current and its own attributes in SDL, so
// it has to run before the game's context is created.
int GLimp_ProbeMultisample(int requested)
{
    for (int n = requested; n > 1; n /= 2) {
        SetPixelFormat(n, false);
        SDL_Window* probe = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext context = probe ? SDL_GL_CreateContext(probe) : nullptr;
        int buffers = 0, samples = 0;
        // Creating a context also makes it current, which the two queries rely on. It is then
        // released and deleted before its window goes.
        if (context) {
            SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &buffers);
            SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
            SDL_GL_MakeCurrent(probe, nullptr);
            SDL_GL_DeleteContext(context);
        }
        if (probe) SDL_DestroyWindow(probe);
        R_LogText(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG, "...multisample probe: %d samples %s\n", n,
                  context && buffers ? "offered" : "refused");
        // The context is already deleted here and its pointer serves only as a sign that creation
        // worked. A driver that grants 4 samples for a request of 8 fails this test, and 4 is
        // tried next.
        if (context && buffers && samples >= n) return n;
    }
    return 0;
}

// Optional callback that writes a status text into the given buffer. While it is null, the mode
// event is logged with an empty text.
int (*glimp_status_line)(int kind, char* out, int size);

mode_set_result_t GLimp_SetVideoMode(int* width, int* height, int mode, int fullscreen)
{
    // A count left from the previous mode would otherwise be reused when the new probe finds
    // nothing or is not asked for.
    glimp.multisample = 0;
    const mode_set_result_t result = ModeSet(width, height, mode, fullscreen != 0);
    // A window made in place of a refused fullscreen is still a failed set: the caller
    // clears vid_fullscreen and sets the mode again windowed.
    if (result != MODE_OK) {
        if (R_LogWanted(LOG_AREA_VIDEO, LOG_LEVEL_WARN))
            ri.Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_WARN, "video.mode.failed", "mode=%d fullscreen=%d err=%d", mode,
                         fullscreen ? 1 : 0, result);
        return result;
    }
    glimp.mode_sets++;
    // The first successful set is start-up and raises no event; only later changes do.
    if (glimp.mode_sets > 1 && R_LogWanted(LOG_AREA_VIDEO, LOG_LEVEL_INFO)) {
        char line[1024] = "";
        if (glimp_status_line) glimp_status_line(0, line, sizeof line);
        ri.Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_INFO, "video.mode", "vid_mode=%d %s", mode, line);
    }
    return result;
}

// Works down from the requested mode to safer ones and returns false only when the last attempt
// fails too. If fullscreen is refused, the same mode is tried windowed; if the mode is invalid,
// gl_mode returns to the last good one. Both paths end with the last good mode in a window.
bool R_SetMode()
{
    if (vid_fullscreen->modified && !gl_config.cds_allowed) {
        R_Print("R_SetMode() - CDS not allowed with this driver\n");
        // The mark says the setting has just been switched, so the opposite value is the one from
        // before.
        ri.Cvar_SetNumber("vid_fullscreen", vid_fullscreen->value ? 0 : 1);
        ClearMark(vid_fullscreen);
    }
    // The values are taken up now. A mark left standing would make GLimp_BeginFrame ask for
    // another restart.
    for (cvar_t* var : {vid_fullscreen, gl_mode, vid_size, vid_nativefs, gl_multisample}) ClearMark(var);

    int width = 0, height = 0;
    const int mode = static_cast<int>(gl_mode->value);
    const mode_set_result_t result = GLimp_SetVideoMode(&width, &height, mode, static_cast<int>(vid_fullscreen->value));
    if (result == MODE_OK) {
        glimp.last_good_mode = mode;
        return true;
    }
    if (result == MODE_FULLSCREEN_UNAVAILABLE) {
        ri.Cvar_SetNumber("vid_fullscreen", 0);
        ClearMark(vid_fullscreen);
        R_Print("ref_gl::R_SetMode() - fullscreen unavailable in this mode\n");
        if (GLimp_SetVideoMode(&width, &height, mode, 0) == MODE_OK) return true;
    } else {
        ri.Cvar_SetNumber("gl_mode", static_cast<float>(glimp.last_good_mode));
        ClearMark(gl_mode);
        R_Print("ref_gl::R_SetMode() - invalid mode\n");
    }
    if (GLimp_SetVideoMode(&width, &height, glimp.last_good_mode, 0) == MODE_OK) return true;
    R_Print("ref_gl::R_SetMode() - could not revert to safe mode\n");
    return false;
}

// Tears down in dependency order: the context is released, deleted, and only then is its window
// destroyed. It may be called with either or both missing. The call log is closed too, while the
// call entries stay as they are.
void GLimp_CloseWindow()
{
    if (glimp.context) {
        SDL_GL_MakeCurrent(glimp.window, nullptr);
        SDL_GL_DeleteContext(glimp.context);
    }
    if (glimp.window) SDL_DestroyWindow(glimp.window);
    GLProc_CloseLog();
    glimp.context = nullptr;
    glimp.window = nullptr;
    glimp.display_changed = false;   // SDL puts the desktop mode back with the window
    glimp.fullscreen = false;
}

// Sets a projection of one unit per pixel with the origin at the top left, as glOrtho gets the
// height as its bottom edge: in a 1280x720 window, (1280, 720) is the lower right corner. It ends
// in modelview mode, so later matrix calls do not alter the projection.
void GLimp_Begin2D()
{
    gl.glViewport(0, 0, glimp.width, glimp.height);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(0, glimp.width, glimp.height, 0, -99999, 99999);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_ALPHA_TEST);
    gl.glColor4f(1, 1, 1, 1);
}

// Sets the interval that is already in force, which changes nothing but shows whether the call is
// accepted. It needs a current context.
bool GLimp_HasSwapControl()
{
    const int current = SDL_GL_GetSwapInterval();
    return SDL_GL_SetSwapInterval(current) == 0;
}

void GL_UpdateSwapInterval()
{
    // The mark is used up even when stereo or missing swap control keeps the value from being
    // applied.
    if (!gl_swapinterval->modified) return;
    gl_swapinterval->modified = 0;
    if (!glimp.stereo && glproc.swap_control) SDL_GL_SetSwapInterval(static_cast<int>(gl_swapinterval->value));
}

// Losing focus minimizes only a fullscreen game; a window stays where it is. On return the window
// is restored before it is raised.
void GLimp_SetActive(int active)
{
    if (!glimp.window) return;
    if (active) {
        if (SDL_GetWindowFlags(glimp.window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(glimp.window);
        SDL_RaiseWindow(glimp.window);
    } else if (vid_fullscreen->value) {
        SDL_MinimizeWindow(glimp.window);
    }
}

// Settings are handled before any drawing state is set: first a resize, then the restart request,
// then the log switch, so the frame's GL calls already go through the right entries. In stereo it
// runs once per eye, with the sign of camera_separation choosing the buffer.
void GLimp_BeginFrame(float camera_separation)
{
    glimp.camera_separation = camera_separation;

    // A resizable window follows its new size.
    if (glimp.window && !glimp.fullscreen && vid_nativefs->value &&
        !(SDL_GetWindowFlags(glimp.window) & SDL_WINDOW_MINIMIZED)) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(glimp.window, &w, &h);
        if (w >= MIN_RESIZE_WIDTH && h >= MIN_RESIZE_HEIGHT && (w != glimp.width || h != glimp.height)) {
            glimp.width = w;
            glimp.height = h;
            ri.VID_SetWindowSize(w, h);
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", w, h);
            ri.Cvar_SetString("vid_size", size);
            // Writing the cvar here only records the new size, for example "1600x900". The mark
            // must be cleared before the test below, which would otherwise restart the renderer
            // after each resize.
            ClearMark(vid_size);
        }
    }
    // A new mode takes a restart of the renderer.
    if (gl_mode->modified || vid_fullscreen->modified || vid_size->modified || vid_nativefs->modified ||
        gl_multisample->modified)
        ri.Cvar_FindOrCreate("vid_ref", "gl", 0)->modified = 1;

    if (gl_log->modified) {
        GLProc_SetLogging(static_cast<int>(gl_log->value));
        ClearMark(gl_log);
    }
    if (gl_log->value) GLProc_LogLine("*** R_BeginFrame ***\n");

    if (vid_gamma->modified) {
        ClearMark(vid_gamma);
        if (!Com_CompareNoCase(gl_driver->string, "3dfxgl")) {
            char g[64];
            std::snprintf(g, sizeof g, "%f", (0.8 - (vid_gamma->value - 0.5)) * 2 + 1);
            setenv("SSTV2_GAMMA", g, 1);
            setenv("SST_GAMMA", g, 1);
        }
    }
    ClearMark(gl_bitdepth);   // every system here can take a bit depth

    if (glimp.stereo)
        gl.glDrawBuffer(camera_separation < 0 ? GL_BACK_LEFT : GL_BACK_RIGHT);
    else
        gl.glDrawBuffer(GL_BACK);

    GLimp_Begin2D();
    GLV_Reset();

    if (gl_drawbuffer->modified) {
        ClearMark(gl_drawbuffer);
        // In stereo a nonzero separation keeps the eye's buffer chosen above. Otherwise anything
        // except GL_FRONT means the back buffer.
        if (!(camera_separation != 0 && glimp.stereo))
            gl.glDrawBuffer(Com_CompareNoCase(gl_drawbuffer->string, "GL_FRONT") ? GL_BACK : GL_FRONT);
    }
    GL_UpdateSwapInterval();

    // The ordinary way clears depth each frame and uses the full range, with smaller values
    // nearer.
    if (!gl_ztrick->value) {
        if (gl_clear->value)
            gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        else
            gl.glClear(GL_DEPTH_BUFFER_BIT);
        glimp.depth_min = 0;
        glimp.depth_max = 1;
        gl.glDepthFunc(GL_LEQUAL);
    } else {
        if (gl_clear->value) gl.glClear(GL_COLOR_BUFFER_BIT);
        // Saves the depth clear by alternating halves of the range. An odd frame leaves values
        // from 0 to 0.49999; the next one maps near to 1 and far to 0.5 and tests with GL_GEQUAL,
        // so whatever it draws beats those leftovers. The frame after that beats 0.5 and above
        // with GL_LEQUAL. This needs a scene that covers every pixel each frame, since an undrawn
        // one keeps a depth from two frames back.
        glimp.ztrick_frame++;
        if (glimp.ztrick_frame & 1) {
            glimp.depth_min = 0;
            glimp.depth_max = 0.49999f;
            gl.glDepthFunc(GL_LEQUAL);
        } else {
            glimp.depth_min = 1;
            glimp.depth_max = 0.5f;
            gl.glDepthFunc(GL_GEQUAL);
        }
    }
    // The limits stay in glimp so that other passes can return to this frame's range. In even
    // frames near is larger than far, which OpenGL accepts as a reversed range.
    gl.glDepthRange(glimp.depth_min, glimp.depth_max);
}

void GLimp_EndFrame()
{
    // Draws a plain square of 50 by 50 units over the finished frame, in the matrices current at
    // that moment. Texturing is off so that the colour shows unmodified; white and texturing are
    // set again afterwards.
    if (burn_enabled->value) {
        gl.glDisable(GL_TEXTURE_2D);
        gl.glColor4f(burn_r->value, burn_g->value, burn_b->value, 1);
        gl.glBegin(GL_QUADS);
        gl.glVertex2f(10, 10);
        gl.glVertex2f(60, 10);
        gl.glVertex2f(60, 60);
        gl.glVertex2f(10, 60);
        gl.glEnd();
        gl.glColor4f(1, 1, 1, 1);
        gl.glEnable(GL_TEXTURE_2D);
    }
    // Buffers are swapped only when gl_drawbuffer names the back buffer.
    if (!Com_CompareNoCase(gl_drawbuffer->string, "GL_BACK") && glimp.window) SDL_GL_SwapWindow(glimp.window);
}

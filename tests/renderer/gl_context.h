// A window and OpenGL context for renderer unit tests that call GL through the renderer's
// entry points: binds the renderer's objects to a test host, loads the system driver and
// opens a small hidden compatibility-profile window on the test display.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_cvars.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "tests/renderer/ref_host.h"

// Binds the renderer objects linked into the test program to the host's services. The cvar
// pointers they fill point into the host's records: they are let go with the host, so that a
// later test of the same program never reads a freed cvar.
inline void BindObjects(RefHost& host)
{
    host.on_destroy = [] {
#define FORGET_CVAR(name, value, flags) name = nullptr;
        R_CVARS_FIRST(FORGET_CVAR)
        R_CVARS_TABLE(FORGET_CVAR)
#undef FORGET_CVAR
    };
    ref_import_t import = host.Import();
    host.exports.size = REF_EXPORT_SIZE;
    ASSERT_EQ(GetRefAPIEx(&import, &host.exports), 1);
}

// A parameter of an image's texture as the driver holds it, bound through the image table
// so that its binding cache stays true.
inline int TextureParam(const image_t* image, GLenum name)
{
    GL_BindTexture(image->texnum);
    GLint v = 0;
    gl.glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

// A black width x height view at the window's top left, looking down -z at the 64 x 48 units
// around the origin, depth tested, unblended, with face culling as asked: model draws prepared
// by hand are seen from above in it.
inline void LookDownOnModels(int width, int height, bool culling)
{
    gl.glViewport(0, glimp.height - height, width, height);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(-32, 32, -24, 24, -100, 100);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    if (culling)
        gl.glEnable(GL_CULL_FACE);
    else
        gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthRange(0, 1);
}

class GLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        ASSERT_EQ(GLProc_LoadDriver("opengl32"), 1) << host.Prints();
        SDL_GL_ResetAttributes();   // the compatibility profile, as the renderer asks for it
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        GLM_InstallHooks();
        GLM_Reset();
    }
    void TearDown() override
    {
        GLProc_SetLogging(0);
        GLProc_CloseLog();
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        GLProc_FreeDriver();
    }

    RefHost host;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

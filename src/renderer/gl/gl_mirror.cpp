// GL matrix mirror: hooks on the matrix, blend-function and fog call entries update the CPU
// copy of that state and pass every call on unchanged, also when the copy did not change.
#include <cmath>
#include <cstring>

#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"

// Keeps a CPU copy of the matrix stacks, matrix mode, blend function and fog state by putting
// hooks in place of entries in the gl call table. Each hook updates this state, then makes the
// same call through the entry saved in next. The matrix hooks work on the top of the stack that
// glm.mode selects, and those that multiply go through GLM_MultMatrix. Only calls made through the
// gl table reach the copy.
glm_state_t glm;

namespace {

// What each hooked call entry held before its hook took its place.
glproc_calls_t next;

constexpr double PI = 3.14159265358979323846;

void Identity(float m[16])
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

float* Top() { return GLM_Top(glm.mode); }

void Hook_MatrixMode(GLenum mode)
{
    // A mode other than projection or texture selects the modelview stack, so glm.mode takes just
    // these three values as an index.
    glm.mode = mode == GL_PROJECTION ? GLM_PROJECTION : mode == GL_TEXTURE ? GLM_TEXTURE : GLM_MODELVIEW;
    next.glMatrixMode(mode);
}
void Hook_LoadIdentity()
{
    Identity(Top());
    next.glLoadIdentity();
}
void Hook_LoadMatrixf(const GLfloat* m)
{
    std::memcpy(Top(), m, 16 * sizeof(float));
    next.glLoadMatrixf(m);
}
void Hook_LoadMatrixd(const GLdouble* m)
{
    for (int i = 0; i < 16; i++) Top()[i] = static_cast<float>(m[i]);
    next.glLoadMatrixd(m);
}
void Hook_MultMatrixf(const GLfloat* m)
{
    // Widened because GLM_MultMatrix takes its right operand in double.
    double wide[16];
    for (int i = 0; i < 16; i++) wide[i] = m[i];
    GLM_MultMatrix(Top(), wide);
    next.glMultMatrixf(m);
}
void Hook_MultMatrixd(const GLdouble* m)
{
    GLM_MultMatrix(Top(), m);
    next.glMultMatrixd(m);
}
void Hook_PushMatrix()
{
    // depth is the index of the top matrix, so the last usable value is GLM_STACK_DEPTH - 1. A
    // push there leaves the copy as it is, but the call still goes on.
    int& depth = glm.depth[glm.mode];
    if (depth < GLM_STACK_DEPTH - 1) {
        std::memcpy(glm.stacks[glm.mode][depth + 1], glm.stacks[glm.mode][depth], 16 * sizeof(float));
        depth++;
    }
    next.glPushMatrix();
}
void Hook_PopMatrix()
{
    // A pop at depth 0 keeps the bottom matrix, as GL does on stack underflow.
    if (glm.depth[glm.mode] > 0) glm.depth[glm.mode]--;
    next.glPopMatrix();
}
void Translate(double x, double y, double z)
{
    // Matrices are column-major, so the translation sits in elements 12 to 14.
    double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    GLM_MultMatrix(Top(), t);
}
void Hook_Translatef(GLfloat x, GLfloat y, GLfloat z)
{
    Translate(x, y, z);
    next.glTranslatef(x, y, z);
}
void Hook_Translated(GLdouble x, GLdouble y, GLdouble z)
{
    Translate(x, y, z);
    next.glTranslated(x, y, z);
}
void Hook_Rotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    GLM_RotateMatrix(Top(), angle, x, y, z);
    next.glRotatef(angle, x, y, z);
}
void Hook_Rotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z)
{
    GLM_RotateMatrix(Top(), angle, x, y, z);
    next.glRotated(angle, x, y, z);
}
void Scale(double x, double y, double z)
{
    double s[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
    GLM_MultMatrix(Top(), s);
}
void Hook_Scalef(GLfloat x, GLfloat y, GLfloat z)
{
    Scale(x, y, z);
    next.glScalef(x, y, z);
}
void Hook_Scaled(GLdouble x, GLdouble y, GLdouble z)
{
    Scale(x, y, z);
    next.glScaled(x, y, z);
}
void Hook_Frustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    // With l = b = -1, r = t = 1, n = 1, f = 3, m[10] is -2 and m[14] is -3: z = -1 gives -1 / 1 =
    // -1 and z = -3 gives 3 / 3 = 1 after the divide by w.
    double m[16] = {};
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
    GLM_MultMatrix(Top(), m);
    next.glFrustum(l, r, b, t, n, f);
}
void Hook_Ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    // With l = 0 and r = 640, m[0] is 2/640 and m[12] is -1, so x = 0 maps to -1 and x = 640 to 1.
    double m[16] = {};
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
    GLM_MultMatrix(Top(), m);
    next.glOrtho(l, r, b, t, n, f);
}
void Hook_BlendFunc(GLenum src, GLenum dst)
{
    glm.blend_src = src;
    glm.blend_dst = dst;
    next.glBlendFunc(src, dst);
}
void Hook_Enable(GLenum cap)
{
    if (cap == GL_FOG) glm.fog = 1;
    next.glEnable(cap);
}
void Hook_Disable(GLenum cap)
{
    if (cap == GL_FOG) glm.fog = 0;
    next.glDisable(cap);
}
void Hook_Fogfv(GLenum name, const GLfloat* values)
{
    // The name is tested first because other fog parameters may supply a single float, too few for
    // this copy.
    if (name == GL_FOG_COLOR) std::memcpy(glm.fog_colour, values, sizeof glm.fog_colour);
    next.glFogfv(name, values);
}

template <typename F>
void Hook(F& entry, F& saved, F hook)
{
    // A null entry stays null. Skipping an entry that already holds the hook makes repeated
    // installs harmless; saving it would make the hook call itself without end.
    if (!entry || entry == hook) return;
    saved = entry;
    entry = hook;
}

}  // namespace

// The gl entries must be loaded first, since null ones get no hook.
void GLM_InstallHooks()
{
    Hook(gl.glMatrixMode, next.glMatrixMode, Hook_MatrixMode);
    Hook(gl.glLoadIdentity, next.glLoadIdentity, Hook_LoadIdentity);
    Hook(gl.glLoadMatrixf, next.glLoadMatrixf, Hook_LoadMatrixf);
    Hook(gl.glLoadMatrixd, next.glLoadMatrixd, Hook_LoadMatrixd);
    Hook(gl.glMultMatrixf, next.glMultMatrixf, Hook_MultMatrixf);
    Hook(gl.glMultMatrixd, next.glMultMatrixd, Hook_MultMatrixd);
    Hook(gl.glPushMatrix, next.glPushMatrix, Hook_PushMatrix);
    Hook(gl.glPopMatrix, next.glPopMatrix, Hook_PopMatrix);
    Hook(gl.glTranslatef, next.glTranslatef, Hook_Translatef);
    Hook(gl.glTranslated, next.glTranslated, Hook_Translated);
    Hook(gl.glRotatef, next.glRotatef, Hook_Rotatef);
    Hook(gl.glRotated, next.glRotated, Hook_Rotated);
    Hook(gl.glScalef, next.glScalef, Hook_Scalef);
    Hook(gl.glScaled, next.glScaled, Hook_Scaled);
    Hook(gl.glFrustum, next.glFrustum, Hook_Frustum);
    Hook(gl.glOrtho, next.glOrtho, Hook_Ortho);
    Hook(gl.glBlendFunc, next.glBlendFunc, Hook_BlendFunc);
    Hook(gl.glEnable, next.glEnable, Hook_Enable);
    Hook(gl.glDisable, next.glDisable, Hook_Disable);
    Hook(gl.glFogfv, next.glFogfv, Hook_Fogfv);
}

void GLM_Reset()
{
    // Zeroing also sets each depth to 0 and turns fog off. Only the bottom matrices need the
    // identity, because a push fills the next level before use. No GL call is made.
    std::memset(&glm, 0, sizeof glm);
    for (auto& stack : glm.stacks) Identity(stack[0]);
    glm.mode = GLM_MODELVIEW;
    glm.blend_src = GL_ONE;
    glm.blend_dst = GL_ZERO;
}

// Computes out = out * m, so the newest transform applies to a vertex first: after a translate by
// 1 and a scale by 2, x = 1 becomes 3.
void GLM_MultMatrix(float out[16], const double m[16])
{
    // Each result column reads all of out, so out is written only once the product is complete.
    double result[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            result[4 * c + r] = out[r] * m[4 * c] + out[4 + r] * m[4 * c + 1] + out[8 + r] * m[4 * c + 2] +
                                out[12 + r] * m[4 * c + 3];
    for (int i = 0; i < 16; i++) out[i] = static_cast<float>(result[i]);
}

void GLM_RotateMatrix(float out[16], double angle, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    // A zero-length or NaN axis leaves the matrix unchanged.
    if (!(length > 0)) return;
    x /= length;
    y /= length;
    z /= length;
    // Brings the angle into one positive turn, so -90 becomes 270 and 450 becomes 90.
    double a = std::fmod(angle, 360.0);
    if (a < 0) a += 360;
    double c, s;
    // Quarter turns get exact values; the cosine of PI / 2 in double is about 6e-17, which would
    // leave tiny residues in the matrix.
    if (a == 0) c = 1, s = 0;
    else if (a == 90) c = 0, s = 1;
    else if (a == 180) c = -1, s = 0;
    else if (a == 270) c = 0, s = -1;
    else c = std::cos(angle * PI / 180), s = std::sin(angle * PI / 180);
    // For 90 degrees about z, rot[1] is 1 and rot[4] is -1, turning the x axis onto y.
    double rot[16] = {};
    rot[0] = c + (1 - c) * x * x;
    rot[1] = (1 - c) * x * y + z * s;
    rot[2] = (1 - c) * x * z - y * s;
    rot[4] = (1 - c) * x * y - z * s;
    rot[5] = c + (1 - c) * y * y;
    rot[6] = (1 - c) * y * z + x * s;
    rot[8] = (1 - c) * x * z + y * s;
    rot[9] = (1 - c) * y * z - x * s;
    rot[10] = c + (1 - c) * z * z;
    rot[15] = 1;
    GLM_MultMatrix(out, rot);
}

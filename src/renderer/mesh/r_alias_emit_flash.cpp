// The view weapon's muzzle flash: a flash emitter of the weapon queues one quad in the weapon's
// model space while the weapon is drawn, and the frame draws it after the effects with the
// weapon's own matrix and near plane, then forgets it.
#include <cstdlib>
#include <cstring>

#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/models/r_anim.h"
#include "renderer/batch/r_batch.h"
#include "renderer/r_cvars.h"
#include "renderer/effects/r_effects.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/props/r_props.h"

namespace {

// Both ends belong to the range, so 99 and 109 count as muzzle flashes while 98 and 110 do not.
constexpr int kFlashFirstType = 99, kFlashLastType = 109;
constexpr int kFlashPickedType = 102;                 // chosen again among its two variants at first use
constexpr int kFlashVariants[3] = {102, 107, 108};
constexpr float kFlashNear = 4;                       // the muzzle's own near plane, in units

struct muzzle_flash_t {
    bool pending;
    image_t* image;
    float alpha;
    float modelview[16];
    float axis_a[3], axis_b[3];   // the quad's sides in the weapon's model space
    float position[3];
    float width, height;          // half sizes
    int type;
};
// There is one slot, not a list: each queued flash overwrites the one before it, so a frame shows
// just the last flash queued before the draw.
muzzle_flash_t muzzle;

// The generator's classic 0..32767 draws.
float SignedDraw() { return (std::rand() & 0x7fff) * 2 / 32767.0f - 1; }

// The words of an effect define are stored as integers, and some hold the raw bits of a float.
// Copying the bytes reads them without converting the number.
float WordFloat(int32_t word)
{
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

}  // namespace

bool R_IsMuzzleFlashType(int type) { return type >= kFlashFirstType && type <= kFlashLastType; }

void R_QueueMuzzleFlash(const alias_draw_state_t& s, const render_entity_t* e, int vertex, int32_t* define)
{
    const aliasmodel_t* a = s.model;
    // A rejected call leaves the slot as it was, so a flash that is already pending still gets
    // drawn.
    if (!a || vertex < 0 || vertex >= a->num_xyz || !define) return;
    RM_PoseVertex(s, vertex, muzzle.position);
    const float spread = WordFloat(define[11]);
    // Width and height take separate random draws, so the shape varies as well as the size. A half
    // width of 10 with a spread of 0.2 lands between 8 and 12.
    muzzle.width = WordFloat(define[14]) * (1 + SignedDraw() * spread);
    muzzle.height = WordFloat(define[12]) * (1 + SignedDraw() * spread);
    muzzle.alpha = WordFloat(define[7]);
    // The choice is written back into the caller's define. Once 107 or 108 comes up, later flashes
    // of this define keep it, while a draw of 102 leaves it to be chosen again next time.
    if (define[0] == kFlashPickedType) define[0] = kFlashVariants[(std::rand() & 0x7fff) % 3];
    muzzle.type = define[0];
    muzzle.image = FX_KindImage(muzzle.type);
    // Width runs along model z and height along negative y, so the quad stands across the model's
    // x axis.
    const float a_side[3] = {0, 0, 1}, b_side[3] = {0, -1, 0};
    std::memcpy(muzzle.axis_a, a_side, sizeof a_side);
    std::memcpy(muzzle.axis_b, b_side, sizeof b_side);
    // The caller must still have the weapon's model-view on top of the stack. It is copied because
    // the quad is drawn after that matrix has been popped.
    std::memcpy(muzzle.modelview, GLM_Top(GLM_MODELVIEW), sizeof muzzle.modelview);
    muzzle.pending = true;
    if (R_AnimRequestFor(e)) {
        const cvar_t* debug = ri.Cvar_FindOrCreate("r_animdebug", "0", 0);   // a core restart frees it
        if (debug && debug->value != 0)
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "animflash vertex=%.5f,%.5f,%.5f frame=%i\n", muzzle.position[0],
                        muzzle.position[1], muzzle.position[2], e->frame);
    }
    Prof_CountModelFeature(PMF_MUZZLE_FLASH);
}

bool R_MuzzleFlashPending() { return muzzle.pending; }

void R_KeepMuzzleFlash(bool keep)
{
    // One flash can be kept at a time. Keeping empties the live slot, and putting back overwrites
    // whatever was queued meanwhile; putting back before any keep leaves nothing pending.
    static muzzle_flash_t kept;
    if (keep) {
        kept = muzzle;
        muzzle = {};
    } else {
        muzzle = kept;
    }
}

void R_QueueTestMuzzleFlash(int type, const float position[3], float scale)
{
    muzzle = {};
    std::memcpy(muzzle.position, position, sizeof muzzle.position);
    // These are half sizes, so a scale of 1 gives a quad 24 units on a side. No random spread is
    // applied and the type is used exactly as given.
    muzzle.width = muzzle.height = 12 * scale;
    muzzle.alpha = 1;
    muzzle.type = type;
    muzzle.image = FX_KindImage(type);
    const float a_side[3] = {0, 0, 1}, b_side[3] = {0, -1, 0};
    std::memcpy(muzzle.axis_a, a_side, sizeof a_side);
    std::memcpy(muzzle.axis_b, b_side, sizeof b_side);
    std::memcpy(muzzle.modelview, GLM_Top(GLM_MODELVIEW), sizeof muzzle.modelview);
    muzzle.pending = true;
}

void R_DrawMuzzleFlashes()
{
    if (!muzzle.pending) return;
    // Cleared before drawing, so a flash appears once even if this is called again before the next
    // one is queued.
    muzzle.pending = false;
    const bool mirrored = hand && hand->value == 1;
    gl.glMatrixMode(GL_PROJECTION);
    gl.glPushMatrix();
    gl.glLoadIdentity();
    // Mirrored with the weapon it came from (the same face order as its draw).
    if (mirrored) {
        gl.glScalef(-1, 1, 1);
        gl.glCullFace(GL_BACK);
    }
    R_SetProjection(kFlashNear);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPushMatrix();
    gl.glLoadMatrixf(muzzle.modelview);

    Batch_Flush();
    Batch_Reset("muzzle");
    Batch_SetTexture((muzzle.image ? muzzle.image : r_notexture)->texnum);
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetFlag(BS_CULL, false);
    Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Batch_SetTexEnv(GL_MODULATE);
    Batch_Colour4f(1, 1, 1, muzzle.alpha);
    const fx_props_t* fx = muzzle.type >= 0 && muzzle.type <= 255 ? FX_EffectProps(muzzle.type) : nullptr;
    if (fx) {
        Batch_ApplyEffectColor(fx);
        Batch_SetEffectShader(fx);
        // Scaling the stored sizes in place does not build up over frames, because both queue
        // functions write width and height afresh.
        if (fx->differs & FXD_SIZE) {
            muzzle.width *= fx->size[0];
            muzzle.height *= fx->size[1];
        }
    }
    const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    // Signs pick the corner along each side. With half sizes of 4 and 3, corner 0 is the position
    // plus (0, 3, -4), since the second side points along negative y.
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    Batch_Begin(BATCH_QUADS_INDEXED, BATCH_FLOAT_COLOUR);
    for (int i = 0; i < 4; i++) {
        float p[3];
        for (int k = 0; k < 3; k++)
            p[k] = muzzle.position[k] + signs[i][0] * muzzle.width * muzzle.axis_a[k] +
                   signs[i][1] * muzzle.height * muzzle.axis_b[k];
        Batch_TexCoord(st[i][0], st[i][1]);
        Batch_Vertex(p[0], p[1], p[2]);
    }
    Batch_EndPrimitive();
    Batch_SetFlag(BS_CULL, true);
    Batch_SetFlag(BS_BLEND, false);
    Batch_SetTexEnv(GL_REPLACE);
    Batch_Colour4f(1, 1, 1, 1);
    Batch_Finish();

    gl.glMatrixMode(GL_PROJECTION);
    gl.glPopMatrix();
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPopMatrix();
    // From here the state is set to fixed values rather than to what was current on entry, so code
    // that runs next must not expect its own blend, depth or colour state to survive.
    if (mirrored) gl.glCullFace(GL_FRONT);
    gl.glEnable(GL_DEPTH_TEST);
    GL_SetTexEnvMode(GL_REPLACE);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_CULL_FACE);
    gl.glDepthMask(GL_TRUE);
    gl.glColor4f(1, 1, 1, 1);
}

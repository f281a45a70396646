// Effects: the pool of fx_effect_t records in blocks, the per-kind lists and images, spawning
// with its crowding rule, and the effect pass that ages, fades, animates and draws them
// through the batcher.
#include "renderer/effects/r_effects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/batch/r_batch.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/instr/r_instr.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"

// Runs sprite effects from spawn to free. R_SpawnEffect takes a record from the pool, fills it and
// puts it at the head of its kind's list. FX_DrawSfx walks the lists, sets the batch state for
// each kind and lets DrawEffect age, place and draw a record or give it back through
// FX_FreeEffect. The lists, the free list and the live count describe the same records and have to
// change together. Per-kind properties from FX_EffectProps can override size, colour, alpha,
// blending and lifetime on the way. Images are loaded before spawning, since each record copies
// its kind's image pointer.
fx_spawn_hook_t fx_spawn_hook;
fx_stats_t fx_stats;

namespace {

// Doubly linked, newest first. Crowded relies on that order to find the oldest effect.
fx_effect_t* lists[kFxKinds];
image_t* kind_images[kFxKinds];
fx_effect_t* free_list;
fx_effect_t* blocks;   // linked through the first record's next
int live;
// Whether the batcher is on the near depth range now. It carries over from one DrawEffect call to
// the next, so the range is set only when the need changes.
bool near_range_in_use;

struct fx_image_row_t {
    int kind;
    const char* name;
    int type;
};
constexpr fx_image_row_t kKindImages[] = {
    {0, "sprites/blood1.tga", IK_SKIN},         {1, "sprites/bullet1.tga", IK_SKIN},
    {2, "sprites/ripple.tga", IK_SKIN},         {5, "sprites/bld_pl.tga", IK_SKIN},
    {6, "sprites/bld_spt.tga", IK_SKIN},        {7, "sprites/bld_dr.tga", IK_SKIN},
    {8, "sprites/smoke_sm.tga", IK_SKIN},       {9, "sprites/fire.tga", IK_SKIN},
    {16, "sprites/fire.tga", IK_SKIN},          {10, "sprites/corona.tga", IK_SKIN},
    {17, "sprites/corona_a.tga", IK_SKIN},      {18, "sprites/corona_r.tga", IK_SKIN},
    {19, "sprites/corona_g.tga", IK_SKIN},      {20, "sprites/corona_b.tga", IK_SKIN},
    {21, "sprites/rain.tga", IK_SKIN},          {22, "sprites/smoke_sm_r.tga", IK_SKIN},
    {23, "sprites/sniper1c.tga", IK_SKIN},      {24, "sprites/sniper2.tga", IK_SKIN},
    {25, "sprites/ripple.tga", IK_SKIN},        {110, "sprites/explode/explode1.tga", IK_SKY},
    {111, "sprites/explode/explode2.tga", IK_SKY}, {116, "sprites/smoke/smokeanim1.tga", IK_SKY},
    {71, "sprites/blood/blood1.tga", IK_SKIN},  {72, "sprites/blood/blood1b.tga", IK_SKIN},
    {73, "sprites/blood/blood1c.tga", IK_SKIN}, {74, "sprites/blood/blood1d.tga", IK_SKIN},
    {75, "sprites/blood/blood1e.tga", IK_SKIN}, {76, "sprites/blood/blood1f.tga", IK_SKIN},
    {77, "sprites/blood/blood1g.tga", IK_SKIN}, {78, "sprites/blood/blood1h.tga", IK_SKIN},
    {79, "sprites/blood/blood1i.tga", IK_SKIN}, {80, "sprites/muzz3.tga", IK_SKIN},
    {103, "sprites/muzz3.tga", IK_SKIN},        {100, "sprites/muzzhmg.tga", IK_SKIN},
    {101, "sprites/muzz1.tga", IK_SKIN},        {102, "sprites/muzz2.tga", IK_SKIN},
    {104, "sprites/muzz4.tga", IK_SKIN},        {106, "sprites/muzz1a.tga", IK_SKIN},
    {107, "sprites/muzz2a.tga", IK_SKIN},       {108, "sprites/muzz2b.tga", IK_SKIN},
    {120, "sprites/fthrow1.tga", IK_SKIN},      {122, "sprites/fthrow_blue4.tga", IK_SKIN},
    {124, "sprites/splash1.tga", IK_SKIN},      {125, "sprites/splash2.tga", IK_SKIN},
    {126, "sprites/splash3.tga", IK_SKIN},      {127, "sprites/splash4.tga", IK_SKIN},
    {128, "sprites/firewall.tga", IK_SKIN},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof kKindImages / sizeof kKindImages[0] == 47);

bool NeverCrowded(int kind) { return kind == 23 || kind == 24 || kind == 25 || kind == 120 || kind == 122; }
bool AgesWhilePaused(int kind) { return kind == 110 || kind == 111 || kind == 120 || kind == 121 || kind == 123; }

float Distance(const float* a, const float* b)
{
    vec3_t d;
    Vec3_Subtract(a, b, d);
    return Vec3_Magnitude(d);
}

// Refuses a spawn too close to a live oriented effect of its kind; retires the oldest of a
// crowded blood or bullet-hole kind.
bool Crowded(unsigned kind, const float* origin, float width_start)
{
    // The list runs from newest to oldest, so the last match left here is the oldest effect not
    // yet retired.
    fx_effect_t* oldest = nullptr;
    int count = 0;
    for (fx_effect_t* e = lists[kind]; e; e = e->next) {
        if (!(e->flags & FX_ORIENTED)) continue;
        if (kind <= 1) {
            count++;
            if (e->lifetime != 0) oldest = e;
        }
        // An eighth of the summed start widths: two effects 8 wide must be at least 2 units apart.
        // One-frame effects, with a lifetime of 0.01 or less, block nothing.
        const float limit = (width_start + e->width_start) * 0.125f;
        if (e->lifetime > 0.01f && limit > 0) {
            vec3_t d;
            Vec3_Subtract(e->origin, origin, d);
            if (Vec3_Dot(d, d) < limit * limit) return true;   // too close: no square root needed
        }
    }
    // Retiring only zeroes the lifetime; the record stays linked until the effect pass frees it.
    // With 200 oriented effects of kind 1 in the list, the next accepted spawn retires one.
    if (oldest && ((kind == 1 && count >= 200) || (kind == 0 && count >= 400))) oldest->lifetime = 0;
    return false;
}

// Pops a record from the free list, allocating a block when the list is empty. The record still
// holds its old contents, so the caller has to clear it. Returns null when the allocation fails.
fx_effect_t* TakeRecord()
{
    if (!free_list) {
        auto* block = static_cast<fx_effect_t*>(std::calloc(kFxBlock, sizeof(fx_effect_t)));
        if (!block) return nullptr;
        block[0].next = blocks;
        blocks = block;
        // Record 0 is kept back to link the blocks for FX_Shutdown, which leaves 4095 usable
        // records. Counting down makes record 1 the first one handed out.
        for (int i = kFxBlock - 1; i >= 1; i--) {
            block[i].next = free_list;
            free_list = &block[i];
        }
    }
    fx_effect_t* e = free_list;
    free_list = e->next;
    return e;
}

// Works out the quad's two edge directions once, at spawn. With FX_ANGLES the vector holds angles,
// and the forward and right axes become the edges; otherwise it holds a direction, and the edges
// are the right and up axes perpendicular to it.
void OrientedAxes(fx_effect_t* e)
{
    vec3_t forward, right, up;
    if (e->flags & FX_ANGLES) {
        Vec3_AnglesToAxes(e->vector, forward, right, up);
        Vec3_Copy(forward, e->right);
        Vec3_Copy(right, e->up);
        // Cleared so that a glow does not later take the angles for its colour.
        Vec3_Clear(e->vector);
        return;
    }
    const float x = e->vector[0], y = e->vector[1], z = e->vector[2];
    float yaw, pitch;
    // A vertical direction has no yaw of its own, so it is fixed at 0. A zero vector also lands
    // here and gets pitch 270.
    if (x == 0 && y == 0) {
        yaw = 0;
        pitch = z > 0 ? 90 : 270;
    } else {
        // atan2 gives -180 to 180 and negatives are moved up by a full turn: (0, -1, 0) gives -90,
        // then 270.
        yaw = static_cast<float>(std::atan2(y, x) * 180 / M_PI);
        if (yaw < 0) yaw += 360;
        pitch = static_cast<float>(std::atan2(z, std::sqrt(x * x + y * y)) * 180 / M_PI);
        if (pitch < 0) pitch += 360;
    }
    const vec3_t angles = {-pitch, yaw, 0};
    Vec3_AnglesToAxes(angles, forward, right, up);
    Vec3_Copy(right, e->right);
    Vec3_Copy(up, e->up);
}

void SetBlend(int source, int destination) { Batch_SetBlendFunc(source, destination); }

// A blend mode from the properties wins over everything else. Otherwise certain kinds and the glow
// and additive flags add light to the scene, and the rest blend by alpha.
void KindBlend(const fx_effect_t* e)
{
    const fx_props_t* p = FX_EffectProps(e->kind);
    if (p->differs & FXD_BLEND) {
        Batch_SetBlendMode(p->blend);
        return;
    }
    const int k = e->kind;
    const bool voodoo = gl_config.family == GL_FAMILY_VOODOO || gl_config.family == GL_FAMILY_VOODOO_RUSH;
    if (k == 9 || k == 16 || k == 110 || k == 111 || k == 128 || (k == 8 && voodoo) ||
        (e->flags & (FX_GLOW | FX_ADDITIVE)))
        SetBlend(GL_SRC_ALPHA, GL_ONE);
    else
        SetBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Holds floats only: DrawEffect passes its size in floats, 6, to FX_CountQuad as the step between
// corners.
struct corner_t {
    float xyz[3];
    float s, t;
    float alpha;
};

void EmitQuad(const corner_t* c, const float colour[3])
{
    Batch_Begin(BATCH_QUADS_INDEXED, BATCH_FLOAT_COLOUR);
    for (int i = 0; i < 4; i++) {
        // Colour and texture coordinates are set before the vertex they belong to.
        Batch_Colour4f(colour[0], colour[1], colour[2], c[i].alpha);
        Batch_TexCoord(c[i].s, c[i].t);
        Batch_Vertex(c[i].xyz[0], c[i].xyz[1], c[i].xyz[2]);
    }
    Batch_EndPrimitive();
}

// Whether the effect's leaf is in the potentially visible set of this view.
bool LeafVisible(fx_effect_t* e)
{
    if (!r_worldmodel || (rv.view.rdflags & VIEW_MODEL_ONLY)) return true;
    // The leaf is looked up once and kept. A new registration sequence makes the stored pointer
    // stale, because it belongs to the earlier world model.
    if (e->leaf_stamp != mod_registration_sequence || !e->leaf) {
        e->leaf = Mod_PointInLeaf(e->origin, r_worldmodel);
        e->leaf_stamp = mod_registration_sequence;
    }
    // An origin without a leaf, or in a leaf without a cluster, counts as visible, so only a leaf
    // known to be outside the set hides the effect.
    return !e->leaf || e->leaf->cluster == -1 || e->leaf->visible_frame == R_VisCounter();
}

// Advances one effect and draws it if anything of it can show. It may free the record, so the
// caller must read next beforehand. Ageing comes first, so effects that are then culled or faded
// out still run towards their end.
void DrawEffect(fx_effect_t* e)
{
    const fx_props_t* P = FX_EffectProps(e->kind);
    const uint32_t d = P->differs;
    const double now = rv.time_d;
    float dt;
    // With game_time both times are rounded to float before the subtraction, so steps finer than a
    // float can hold come out as 0. Otherwise the difference is taken in double.
    if (rv.game_time)
        dt = static_cast<float>(now) - static_cast<float>(e->last_update);
    else
        dt = static_cast<float>(now - e->last_update);
    const bool paused = r_sfx_pause && r_sfx_pause->value != 0;
    // A paused explosion or flame jet keeps ageing below; other paused one-frame effects stay.
    if (e->lifetime == 0 &&
        (dt == 0 || (paused && !(e->kind == 110 || e->kind == 111 || e->kind == 120 || e->kind == 121))))
        e->lifetime = 0.01f;
    // Updated during a pause as well, so the paused time does not arrive as one large step
    // afterwards.
    e->last_update = now;
    if (!paused)
        e->age += dt;
    else if (dt != 0 && AgesWhilePaused(e->kind))
        e->age += dt;

    // A spawn time ahead of the clock means the clock has gone back, and the effect is dropped.
    // One-frame effects are exempt from the age test until their mark is removed.
    if (e->spawn_time > static_cast<float>(now) || (e->age >= e->lifetime && e->lifetime != 0.01f)) {
        FX_FreeEffect(e);
        return;
    }
    const float f = e->lifetime > 0 ? e->age / e->lifetime : 1;
    float width = e->width_start + (e->width_end - e->width_start) * f;
    float height = e->height_start + (e->height_end - e->height_start) * f;
    if (d & FXD_SIZE) {
        width *= P->size[0];
        height *= P->size[1];
    }
    if (d & FXD_FLIP) e->random_flip = 0;
    // Kind 5 grows by 12 units a second for its first 4 seconds, so 2 s gives 24. Width and height
    // were read above, so the new size shows from the next pass.
    if (e->kind == 5) {
        const float since = static_cast<float>(now) - e->spawn_time;
        if (since < 4) e->width_start = e->width_end = e->height_start = e->height_end = 12 * since;
    }

    float colour[3] = {1, 1, 1};
    if (e->flags & FX_TINTED) Vec3_Copy(e->vector, colour);
    vec3_t pos;
    // The vector's meaning depends on the flags: a colour for glows and tinted effects, a velocity
    // for effects that are neither glows nor oriented. A glow whose components sum to 0.01 or less
    // keeps the colour it had.
    if (e->flags & FX_GLOW) {
        Vec3_Copy(e->origin, pos);
        if (e->vector[0] + e->vector[1] + e->vector[2] > 0.01f) Vec3_Copy(e->vector, colour);
    } else if (e->flags & FX_ORIENTED) {
        Vec3_Copy(e->origin, pos);
    } else {
        // The position is worked out from the unchanged origin and the age, not moved step by
        // step.
        Vec3_MA(e->origin, e->age, e->vector, pos);
        if (e->flags & FX_FALL) {
            // The speed grows with time and is multiplied by the age. Half a second after spawning
            // without a pause it is 50, and the drop is 25 units.
            e->fall_speed += dt * 100;
            pos[2] -= e->age * e->fall_speed;
        }
    }
    if ((d & FXD_COLOR) && !(d & FXD_COLOR_OVER))
        for (int c = 0; c < 3; c++) colour[c] *= P->color[c] / 255;
    // Alpha mode 1 scales the alpha here. Mode 2 is an alpha test, set up by FX_DrawSfx.
    const float alpha_factor = ((d & FXD_ALPHA) && P->alpha_mode == 1) ? P->alpha_value : 1;

    float a;
    const float e_fade = e->fade;
    // Without a fade time, alpha runs evenly from start to end over the whole life.
    if (e_fade == 0) {
        a = e->alpha_start + (e->alpha_end - e->alpha_start) * (e->lifetime > 0 ? e->age / e->lifetime : 1);
    } else {
        // The size of fade is the age at which alpha starts moving to its end value. A positive
        // fade also rises from 0 until then, unless the effect is oriented; a negative one holds
        // alpha_start. With lifetime 2, fade 0.5 and alpha 0.8 to 0, age 0.25 gives 0.4, and so
        // does age 1.25.
        float F = std::fabs(e_fade);
        bool late = false;
        // A fade longer than the life is cut by the lifetime. With lifetime 2, -2.5 becomes 0.5
        // and the effect stays hidden up to that age.
        if (F > e->lifetime) {
            F -= e->lifetime;
            late = true;
        }
        if (e->age > F)
            a = e->alpha_start + (e->alpha_end - e->alpha_start) * (e->age - F) / (e->lifetime - F);
        else if (e_fade > 0 && !(e->flags & FX_ORIENTED))
            a = e->alpha_start * e->age / F;
        else if (late)
            return;
        else
            a = e->alpha_start;
    }
    // Removed only after the alpha has been worked out, because the sums above still need the
    // nonzero lifetime.
    if (dt != 0 && e->lifetime == 0.01f) e->lifetime = 0;
    a = std::min(a, 1.0f);
    if (a <= 0) return;

    if (d & (FXD_ALPHA | FXD_FADE_NEAR | FXD_FADE_FAR)) {
        a *= alpha_factor;
        const float dist = Distance(rv.view.vieworg, pos);
        // Alpha rises from 0 at the first distance to full at the second: with 32 and 64, a
        // distance of 48 halves it. The far fade below mirrors this, so 1000 and 2000 leave a
        // quarter at 1750.
        if ((d & FXD_FADE_NEAR) && P->fade_near_mode == 2) {
            if (dist <= P->fade_near[0]) return;
            if (dist < P->fade_near[1]) a *= (dist - P->fade_near[0]) / (P->fade_near[1] - P->fade_near[0]);
        }
        if ((d & FXD_FADE_FAR) && P->fade_far_mode == 2) {
            if (dist >= P->fade_far[1]) return;
            if (dist > P->fade_far[0]) a *= (P->fade_far[1] - dist) / (P->fade_far[1] - P->fade_far[0]);
        }
        if (a <= 0) return;
    }
    // Hides an effect when the eye is within its width plus 32 units, so 52 for a width of 20. A
    // near fade from the properties replaces this test.
    if ((e->flags & FX_HIDE_NEAR) && !((d & FXD_FADE_NEAR) && P->fade_near_mode == 2)) {
        const float dist = Distance(rv.view.vieworg, pos);
        if (dist < 32 || dist < width + 32) return;
    }

    vec3_t up, right;
    // Oriented effects use the axes stored at spawn. Others face the view, and FX_UPRIGHT keeps
    // their up axis vertical however the view tilts.
    if (e->flags & FX_ORIENTED) {
        Vec3_Copy(e->up, up);
        Vec3_Copy(e->right, right);
    } else {
        Vec3_Copy(rv.right, right);
        if (e->flags & FX_UPRIGHT)
            Vec3_Set(up, 0, 0, 1);
        else
            Vec3_Copy(rv.up, up);
    }
    if (e->kind >= 120 && e->kind <= 123) pos[2] += height / 4;
    // The reach, height plus width, is larger than the quad's half diagonal, so no visible corner
    // is culled. The absolute values keep it positive for negative sizes.
    for (const plane_t& plane : rv.frustum)
        if (Vec3_Dot(pos, plane.normal) - plane.dist < -(std::fabs(height) + std::fabs(width))) return;
    // Only for effects that stay at their origin: the stored leaf is the origin's, and a drifting
    // effect may have left it.
    if ((e->flags & (FX_ORIENTED | FX_GLOW)) && !LeafVisible(e)) return;

    fx_stats.drawn++;
    fx_stats.last_alpha = a;
    const double dmin = glimp.depth_min, dmax = glimp.depth_max;
    if (e->flags & FX_NEAR_DEPTH) {
        if (!near_range_in_use) {
            // Uses the nearest 30 percent of the range, so 0 to 1 becomes 0 to 0.3 and the effect
            // passes in front of more of the scene.
            Batch_SetDepthRange(dmin, dmin + (dmax - dmin) * 0.3);
            near_range_in_use = true;
        }
    } else if (near_range_in_use) {
        Batch_SetDepthRange(dmin, dmax);
        near_range_in_use = false;
    }

    const float W = width, H = height;
    const float fl = e->random_flip ? 1.0f : 0.0f, v = e->vertical_flip ? 1.0f : 0.0f;
    corner_t c[4];
    for (int i = 0; i < 3; i++) {
        // The corners go round the quad: bottom left, top left, top right, bottom right. The
        // texture coordinates and the special cases below depend on this order.
        c[0].xyz[i] = pos[i] - up[i] * H / 2 - right[i] * W / 2;
        c[1].xyz[i] = c[0].xyz[i] + up[i] * H;
        c[2].xyz[i] = c[1].xyz[i] + right[i] * W;
        c[3].xyz[i] = c[2].xyz[i] - up[i] * H;
    }
    // Without flips the top edge has t 0 and the bottom edge t 1. fl mirrors s, and v mirrors t.
    const float plain[4][2] = {{fl, 1 - v}, {fl, v}, {1 - fl, v}, {1 - fl, 1 - v}};
    for (int i = 0; i < 4; i++) {
        c[i].s = plain[i][0];
        c[i].t = plain[i][1];
        c[i].alpha = a;
    }

    if (d & FXD_FRAMES) {
        const int cols = std::max(1, P->frames[0]), rows = std::max(1, P->frames[1]);
        float fraction = e->lifetime > 0 ? e->age / e->lifetime : 1;
        if (e->flags & FX_FRAME_BY_ALPHA) {
            fraction = a;
            // Alpha picks the frame here, so the quad itself is drawn opaque.
            for (corner_t& k : c) k.alpha = 1;
        }
        // Cells are numbered row by row. With 4 columns, 2 rows and a fraction of 0.6, 4.8 gives
        // cell 4: column 0, row 1, so t0 is 0.5. A fraction of 1 would give 8 and is clamped to 7.
        const int n = std::clamp(static_cast<int>(std::floor(cols * fraction * rows)), 0, cols * rows - 1);
        const float s0 = static_cast<float>(n % cols) / cols, t0 = static_cast<float>(n / cols) / rows;
        for (corner_t& k : c) {
            k.s = s0 + k.s / cols;
            k.t = t0 + k.t / rows;
        }
    } else if (e->kind == 120 || e->kind == 121 || e->kind == 123) {
        // These kinds vanish from the bottom up. At alpha 0.75 the quad is whole, with 0.5 at the
        // bottom and 0.75 at the top. At 0.25, l is 0.25, so the bottom edge rises by half the
        // height and its t becomes 0.5, which keeps the picture from stretching.
        const float l = a > 0.5f ? 0 : 0.5f - a, m = l * H;
        for (int i = 0; i < 3; i++) {
            const float p2 = pos[i] + up[i] * H / 2 - right[i] * W / 2;
            c[0].xyz[i] = pos[i] + up[i] * (2 * m - H / 2) - right[i] * W / 2;
            c[1].xyz[i] = p2;
            c[2].xyz[i] = p2 + right[i] * W;
            c[3].xyz[i] = c[2].xyz[i] + up[i] * (2 * m - H);
        }
        c[0] = {{c[0].xyz[0], c[0].xyz[1], c[0].xyz[2]}, fl, 1 - 2 * l, 2 * a - 1};
        c[1].s = fl, c[1].t = 0, c[1].alpha = a;
        c[2].s = 1 - fl, c[2].t = 0, c[2].alpha = a;
        c[3] = {{c[3].xyz[0], c[3].xyz[1], c[3].xyz[2]}, 1 - fl, 1 - 2 * l, 2 * a - 1};
    } else if (e->kind == 110 || e->kind == 111 || e->kind == 116) {
        float fraction = e->lifetime > 0 ? e->age / e->lifetime : 1;
        if (e->flags & FX_FRAME_BY_ALPHA) {
            fraction = a;
            for (corner_t& k : c) k.alpha = 1;
        }
        // A sheet of 4 by 4 frames: a fraction of 0.6 gives row 2 and frame 9, which is column 1,
        // so the offsets are 0.25 and 0.5.
        const float row = std::floor(fraction * 4) / 4;
        const float column = static_cast<float>(static_cast<int>(std::floor(fraction * 16)) % 4) / 4;
        // Kind 110 draws nothing for the last two cells of its sheet, from a fraction of 0.875 on.
        if (e->kind == 110 && row > 0.7f && column > 0.4f) return;
        for (corner_t& k : c) {
            k.s = column + k.s / 4;
            k.t = row + k.t / 4;
        }
    }
    FX_CountQuad(e->kind, c[0].xyz, sizeof(corner_t) / sizeof(float), (e->flags & FX_GLOW) != 0);
    EmitQuad(c, colour);
}

}  // namespace

// Starts one effect, or drops it without notice when the kind is out of range, the origin is null,
// the place is crowded, the cap is reached or memory runs out. extra is only passed on to the hook
// and the trace and is not stored.
void R_SpawnEffect(unsigned kind, int flags, const float* origin, const float* vector, int extra, float lifetime,
                   float alpha_start, float alpha_end, float fade, float width_start, float width_end,
                   float height_start, float height_end)
{
    // A hook takes the spawn over completely: nothing is traced and no record is made.
    if (fx_spawn_hook) {
        fx_spawn_hook(kind, flags, origin, vector, extra, lifetime, alpha_start, alpha_end, fade, width_start, width_end,
                      height_start, height_end);
        return;
    }
    // Traced before the checks, so spawns that are then dropped appear too.
    Trace_EffectSpawn(kind, flags, origin, vector, extra, lifetime, alpha_start, alpha_end, fade, width_start, width_end,
                      height_start, height_end);
    if (kind >= kFxKinds || !origin) return;
    if ((flags & FX_ORIENTED) && width_start > 2 && !NeverCrowded(static_cast<int>(kind)) &&
        Crowded(kind, origin, width_start))
        return;
    if (live >= kFxMaxLive) return;
    fx_effect_t* e = TakeRecord();
    if (!e) return;
    *e = {};
    e->image = kind_images[kind];
    e->kind = static_cast<int32_t>(kind);
    e->flags = flags;
    Vec3_Copy(origin, e->origin);
    if (vector) Vec3_Copy(vector, e->vector);
    e->spawn_time = rv.time;
    e->last_update = rv.time_d;
    e->random_flip = (flags & FX_NO_FLIP) ? 0 : (std::rand() & 1);
    if (flags & FX_ORIENTED) OrientedAxes(e);
    // The exact value 0.01 is the one-frame mark, so it is not scaled by the properties. Both
    // alphas take the larger one, because so short a life has no time to fade: 0 and 0.8 both
    // become 0.8.
    if (lifetime != 0.01f) {
        const fx_props_t* P = FX_EffectProps(static_cast<int>(kind));
        if (P->differs & FXD_LIFETIME) lifetime *= P->lifetime;
        e->alpha_start = alpha_start;
        e->alpha_end = alpha_end;
    } else {
        e->alpha_start = e->alpha_end = std::max(alpha_start, alpha_end);
    }
    e->lifetime = lifetime;
    e->fade = fade;
    e->width_start = width_start;
    e->width_end = width_end;
    e->height_start = height_start;
    e->height_end = height_end;
    // Goes in at the head, which keeps the list newest first. The record was cleared, so its
    // previous is already null, as a head's must be.
    e->next = lists[kind];
    if (lists[kind]) lists[kind]->previous = e;
    lists[kind] = e;
    live++;
}

// Unlinks a live record and puts it on the free list. The record must be linked: a second free
// would corrupt both lists and the count. Its next then points into the free list, so a walk has
// to save next first.
void FX_FreeEffect(fx_effect_t* e)
{
    if (e->previous)
        e->previous->next = e->next;
    else if (e->kind >= 0 && e->kind < kFxKinds && lists[e->kind] == e)
        lists[e->kind] = e->next;
    if (e->next) e->next->previous = e->previous;
    e->previous = nullptr;
    e->next = free_list;
    free_list = e;
    live--;
}

// Draws the live effects kind by kind, so that texture, shader and alpha test are set once per
// list, then puts back the state that was changed.
void FX_DrawSfx()
{
    std::memset(&fx_stats, 0, sizeof fx_stats);
    // The depth copy is taken before any effect is drawn, and only if some kind's properties ask
    // for it.
    if (FX_EffectDiffersUnion() & FXD_SOFT) FX_CopySceneDepth();
    // What is already batched goes out first, so that it is not drawn with the effects' state.
    Batch_Flush();
    Batch_Reset("sfx");
    near_range_in_use = false;
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetFlag(BS_CULL, false);
    Batch_SetFlag(BS_ALPHA_TEST, false);
    Batch_SetFlag(BS_DEPTH_WRITE, false);
    Batch_SetTexEnv(GL_MODULATE);
    batch_request.mask |= BS_SHADE;
    batch_request.shade = GL_SMOOTH;
    const bool masks = FX_UsesAlphaMask();
    bool used_mask = false;
    for (int kind = 0; kind < kFxKinds; kind++) {
        fx_effect_t* head = lists[kind];
        if (!head) continue;
        const fx_props_t* P = FX_EffectProps(kind);
        // The newest effect's image and blending are set for the whole list.
        Batch_SetTexture((head->image ? head->image : r_notexture)->texnum);
        KindBlend(head);
        Batch_SetEffectShader(P);
        if (masks && (P->differs & FXD_ALPHA) && P->alpha_mode == 2) {
            Batch_SetFlag(BS_ALPHA_TEST, true);
            Batch_SetAlphaFunc(GL_GREATER, P->alpha_value);
            used_mask = true;
        } else {
            Batch_SetFlag(BS_ALPHA_TEST, false);
            Batch_SetAlphaFunc(GL_GREATER, 0.6f);
        }
        bool forced = false;
        for (fx_effect_t* e = head; e;) {
            // Read before drawing, because DrawEffect may free the record and reuse its next.
            fx_effect_t* next = e->next;
            if (next) __builtin_prefetch(next);
            // The effect before this one was tinted and forced alpha blending, so the kind's own
            // blending is set again.
            if (forced) {
                KindBlend(e);
                forced = false;
            }
            if (e->flags & FX_GLOW) e->flags |= FX_NEAR_DEPTH;
            // Tinted effects blend by alpha even in an additive kind, unless the properties name a
            // blend mode.
            if ((e->flags & FX_TINTED) && !(P->differs & FXD_BLEND)) {
                SetBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                forced = true;
            }
            DrawEffect(e);
            if (forced) Batch_Colour4f(1, 1, 1, 1);
            e = next;
        }
    }
    if (used_mask) {
        Batch_SetFlag(BS_ALPHA_TEST, false);
        Batch_SetAlphaFunc(GL_GREATER, 0.666f);
    }
    Batch_SetFlag(BS_CULL, true);
    Batch_SetFlag(BS_BLEND, false);
    Batch_SetFlag(BS_DEPTH_WRITE, true);
    // Set without a test, because the last effect may have left the near range in use.
    Batch_SetDepthRange(glimp.depth_min, glimp.depth_max);
    Batch_SetTexEnv(GL_REPLACE);
    batch_request.shade = GL_FLAT;
    Batch_Colour4f(1, 1, 1, 1);
    Batch_Finish();
}

fx_effect_t* FX_KindList(int kind) { return kind >= 0 && kind < kFxKinds ? lists[kind] : nullptr; }
int FX_LiveCount() { return live; }

void FX_SwapLists(fx_effect_t* heads[kFxKinds], int* live_count)
{
    // Lists and count are exchanged together so that live keeps matching the lists. A second call
    // with the same arguments puts everything back.
    for (int k = 0; k < kFxKinds; k++) std::swap(lists[k], heads[k]);
    std::swap(live, *live_count);
}

void FX_ClearEffects()
{
    for (fx_effect_t*& head : lists)
        while (head) FX_FreeEffect(head);
}

void FX_LoadKindImages()
{
    std::memset(kind_images, 0, sizeof kind_images);
    for (const fx_image_row_t& row : kKindImages) {
        char name[64];
        std::snprintf(name, sizeof name, "%s", row.name);
        kind_images[row.kind] = GL_FindImageTimed(name, row.type);
    }
    // Kinds without a row or whose image was not found get the placeholder, so later spawns copy a
    // usable pointer.
    for (image_t*& image : kind_images)
        if (!image) image = r_notexture;
}

image_t* FX_KindImage(int kind) { return kind >= 0 && kind < kFxKinds ? kind_images[kind] : nullptr; }

void FX_SetKindImage(int kind, image_t* image)
{
    // A null image is ignored, so the kind keeps what it had. Effects already spawned keep the
    // pointer they copied.
    if (kind >= 0 && kind < kFxKinds && image) kind_images[kind] = image;
}

void FX_Shutdown()
{
    // The list heads point into the blocks freed below, so they are dropped too. Each block's link
    // is read before the block is freed.
    std::memset(lists, 0, sizeof lists);
    while (blocks) {
        fx_effect_t* next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
    free_list = nullptr;
    live = 0;
    std::memset(kind_images, 0, sizeof kind_images);
    FX_ForgetTargetImages();
    Batch_Shutdown();
}

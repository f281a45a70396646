// Instant-hit attacks: the bullet trace behind every gun with its pellets, the blow trace behind
// every melee weapon and bite, the damage skin a gang's hit leaves, and the warning that lets a
// character dodge a shot in its line. Shots go through the water and through shot-permeable
// brushes, leave their marks and effects, and hurt through the damage paths by body region.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "shared/bspfile.h"

namespace {

// The dry mask stops a trace at a liquid surface, so a shot from the air can splash and bend
// there. The wet mask leaves liquid out, or a shot fired from inside water would be stopped by the
// water it starts in. Both stop at shot-permeable brushes, leaving the caller to decide whether
// the shot goes on.
constexpr int MASK_SHOT_DRY = MASK_SHOT | MASK_LIQUID | CONTENTS_SHOT_PERMEABLE;
constexpr int MASK_SHOT_WET = MASK_SHOT | CONTENTS_SHOT_PERMEABLE;

constexpr int MATERIAL_METAL = MATERIAL_METAL_HEAVY | MATERIAL_METAL_LIGHT;

constexpr float SHOT_RANGE = 8192.0f;
constexpr int IMPACT_PLAIN = 0, IMPACT_PLAIN_DM = 1, IMPACT_METAL = 10, IMPACT_MELEE = 52;
constexpr int SPLASH_WATER = 2, SPLASH_BROWN_WATER = 3, SPLASH_SLIME = 4, SPLASH_LAVA = 5;
constexpr int MUZZLE_METAL_RICOCHET = 1, MUZZLE_MELEE_FLESH = 21;
constexpr float CLOSE_IMPACT = 96.0f;      // impacts nearer the shooter are throttled
constexpr int POINT_BLANK = 64;            // bullets nearer double their damage
constexpr float BLOOD_BEHIND_REACH = 100.0f;
constexpr int PART_TESTS = 10;
constexpr int DMFLAG_NO_BULLET_BLOOD = 0x100;

// Shared by the impacts of kind IMPACT_PLAIN, whoever fires them. Zero means nothing has been sent
// yet and switches the throttle off.
float impact_timer;       // level time until which close impacts are not sent again
float water_mark_timer;   // level time of the last ripples left by a bullet

bool Deathmatch() { return deathmatch->value != 0; }

// Accepts either the sky flag or a texture name beginning with "sky". A trace without a surface is
// not sky.
bool IsSky(const trace_result_t& tr)
{
    return tr.surface && ((tr.surface->flags & SURF_SKY) || std::strncmp(tr.surface->name, "sky", 3) == 0);
}

bool NamedSky(const trace_result_t& tr) { return tr.surface && std::strncmp(tr.surface->name, "sky", 3) == 0; }

// A prop answers with its own material in place of the struck surface's.
int SurfaceFlags(const trace_result_t& tr)
{
    // The prop's material replaces the whole flag word, so the sky and metal tests made on this
    // result also read the prop and not the surface behind the trace.
    if (tr.ent && (tr.ent->server_flags & SVFLAG_PROP))
        return tr.ent->surface_material;
    return tr.surface ? tr.surface->flags : 0;
}

// Falls back to the world entity, so callers may read fields of the result without a null test. A
// trace that hit nothing can therefore also answer with the world: test the fraction first.
edict_t* Struck(const trace_result_t& tr) { return tr.ent ? tr.ent : g_edicts; }

bool IsProp(const edict_t* e) { return e->server_flags & SVFLAG_PROP; }

void Sound(edict_t* ent, int channel, const char* name)
{
    gi.entity_sound(ent, channel, gi.sound_index(name), 1.0f, 1.0f, 0.0f);
}

void TempEntity(int kind, const vec3_t point, const vec3_t dir)
{
    // The client reads these fields in exactly this order, so the sequence must stay whole and end
    // with the multicast that sends it.
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(kind);
    gi.msg_position(point);
    gi.msg_direction(dir);
    gi.multicast(point, MC_SEE);
}

void Splash(const vec3_t point, const vec3_t normal, int colour)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_SPLASH);
    gi.msg_byte(8);
    gi.msg_position(point);
    gi.msg_direction(normal);
    gi.msg_byte(colour);
    gi.multicast(point, MC_SEE);
}

// The splash colour of the liquid a shot entered; 0 for none sent.
int SplashColour(const trace_result_t& tr, bool lava_splashes)
{
    // Water is tested before slime, and what is neither counts as lava. Bullets pass false and get
    // 0 for lava, which their caller takes as no splash; blows pass true and so get a colour in
    // each case.
    if (tr.contents & CONTENTS_WATER)
        return tr.surface && std::strcmp(tr.surface->name, "*brwater") == 0 ? SPLASH_BROWN_WATER : SPLASH_WATER;
    if (tr.contents & CONTENTS_SLIME)
        return SPLASH_SLIME;
    return lava_splashes ? SPLASH_LAVA : 0;
}

// The impact kind and direction off a surface that takes no damage.
int WallImpact(int kind, bool metal, const vec3_t aim, const vec3_t normal, vec3_t dir, bool dm_plain)
{
    // Metal overrides the caller's kind. The deathmatch variant replaces only IMPACT_PLAIN, so a
    // special kind passes through unchanged along the surface normal. Each path fills dir, which
    // the caller sends without a further check.
    if (metal) {
        G_DeflectVelocity(aim, normal, dir, 1.5f);
        return IMPACT_METAL;
    }
    if (dm_plain && kind == IMPACT_PLAIN) {
        G_DeflectVelocity(aim, normal, dir, 1.5f);
        return IMPACT_PLAIN_DM;
    }
    Vec3_Copy(normal, dir);
    return kind;
}

// Blood on the wall behind a head struck from start toward end: the first point along the line
// that is not the target, when it is near, a wall and not sky. size 0 draws the splash's size.
void BloodBehind(edict_t* target, const vec3_t point, const vec3_t start, const vec3_t end, int size)
{
    vec3_t dir, from, to;
    Vec3_Subtract(end, start, dir);
    Vec3_UnitCopy(dir, dir);
    trace_result_t tr{};
    // Each step starts 4 units further; a target that keeps answering gives up after a few.
    for (int step = 1; step <= 16; step++) {
        // Step 1 starts 4 units past the wound and step 16 starts 64 past it, enough to get out of
        // a head that still answers although it is the ignored entity. The far end is measured
        // from the new start, so the ray may pass the shot's own end.
        Vec3_MA(point, 4.0f * step, dir, from);
        Vec3_MA(from, SHOT_RANGE, dir, to);
        tr = G_ShotTrace(from, nullptr, nullptr, to, target, MASK_SHOT);
        if (tr.ent != target)
            break;
    }
    // The reach is measured from the wound, not from the stepped start: a wall 100 units or more
    // behind the head stays clean.
    if (tr.fraction >= 1.0f || tr.ent == target || Vec3_Distance(point, tr.endpos) >= BLOOD_BEHIND_REACH)
        return;
    if (Struck(tr)->damage_mode != 0 || IsSky(tr))
        return;
    // Picks 16, 32, 48 or 64 for both sides of the mark.
    if (size == 0)
        size = 16 * (1 + G_Rand() % 4);
    G_MarkWorldSurface(MARK_BLOOD, size, size, tr.ent, tr.endpos, tr.plane.normal);
}

// Two characters of rival gangs hurt each other twice as hard, except the group 1.
bool RivalGangs(const edict_t* a, const edict_t* b)
{
    // The order of the arguments matters, as only the victim's group 1 is exempt: group 1 hitting
    // group 2 counts as rivals, group 2 hitting group 1 does not.
    return G_IsCharacter(a) && G_IsCharacter(b) && a->cast_group != b->cast_group && b->cast_group != 1;
}

}  // namespace

// Both timers hold level times. When the level clock starts again, an old impact_timer would lie
// far ahead of it and hold back close impacts until the clock caught up.
void W_ResetEffectTimers() { impact_timer = water_mark_timer = 0.0f; }

// Going through angles gives axes whose length does not depend on that of dir, so callers may pass
// a plain difference of two points, as the water leg of W_TraceBullet does.
void W_DirectionAxes(const vec3_t dir, vec3_t forward, vec3_t right, vec3_t up)
{
    vec3_t angles;
    Vec3_DirectionToAngles(dir, angles);
    Vec3_AnglesToAxes(angles, forward, right, up);
}

// The position only selects who receives the message; it is not sent, and the client gets just the
// entity number and the kind.
void W_MuzzleFlash(int message, edict_t* ent, int kind, const vec3_t at)
{
    gi.msg_byte(message);
    gi.msg_short(G_EntityNumber(ent));
    gi.msg_byte(kind);
    gi.multicast(at, MC_SEE);
}

void W_FireBullet(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int kick, int hspread,
                  int vspread, int cause)
{
    // IMPACT_PLAIN is the one kind subject to the close-range throttle and to the deathmatch
    // variant. A direct call of W_TraceBullet with another kind avoids both.
    W_TraceBullet(shooter, start, aim, damage, kick, IMPACT_PLAIN, hspread, vspread, cause);
}

void W_FirePellets(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int kick, int hspread,
                   int vspread, int count, int cause)
{
    // Damage and kick are per pellet: 8 pellets of 10 can do 80, before doublings. Each pellet
    // draws its own spread. The level time stands still during the loop, so of the pellets landing
    // within 96 units at most one shows its impact effect, though each still does its damage.
    for (int i = 0; i < count; i++)
        W_TraceBullet(shooter, start, aim, damage, kick, IMPACT_PLAIN, hspread, vspread, cause);
}

void W_TraceBullet(edict_t* shooter, const vec3_t start, const vec3_t aim, int damage, int kick, int impact_kind,
                   int hspread, int vspread, int cause)
{
    const bool dm = Deathmatch();
    // Taken before the damage below, so that a body this very bullet kills counts as one that died
    // later.
    const uint32_t death_reference = G_RagdollDeathSequence();   // bodies that died later block the push
    G_EmitNoise(shooter, 1);

    vec3_t end, water_point;
    // With the muzzle blocked, end stays at start, and the part search below then runs only from
    // the struck point to the muzzle.
    Vec3_Copy(start, end);
    bool met_water = false;
    // Traces from the shooter's body to the muzzle first, since a gun held through a wall or into
    // somebody would otherwise fire from the far side. If something is in between, this trace is
    // the hit: spread, water and ragdoll push are skipped.
    trace_result_t tr = G_ShotTrace(shooter->state.origin, nullptr, nullptr, start, shooter, MASK_SHOT);
    const bool clear_muzzle = tr.fraction >= 1.0f;
    if (clear_muzzle) {
        vec3_t forward, right, up;
        W_DirectionAxes(aim, forward, right, up);
        float r = G_CRandom() * hspread, u = G_CRandom() * vspread;
        if (dm && (cause == KILL_PISTOL || cause == KILL_SILENCER))
            r = u = 0.0f;
        // Spread is a sideways offset in units at the full 8192 range, not an angle: hspread 300
        // with a draw of 0.5 moves the end 150 units, about one degree.
        Vec3_MA(start, SHOT_RANGE, forward, end);
        Vec3_MA(end, r, right, end);
        Vec3_MA(end, u, up, end);

        int mask = MASK_SHOT_DRY;
        if (gi.point_contents(start) & MASK_LIQUID) {
            // A shot that starts under water takes the muzzle as its entry point, so the second
            // trace and the bubble trail begin there.
            met_water = true;
            Vec3_Copy(start, water_point);
            mask = MASK_SHOT_WET;
        }
        tr = G_ShotTrace(start, nullptr, nullptr, end, shooter, mask);

        // Read from the first thing struck, before the shot is carried through a permeable brush
        // or into water, so the ricochet or wood sound belongs to that first surface.
        int flags = SurfaceFlags(tr);
        if (flags & MATERIAL_METAL) {
            W_MuzzleFlash(svc_muzzlflash3, shooter, MUZZLE_METAL_RICOCHET, start);
        } else if (flags & MATERIAL_WOOD) {
            static const char* const wood[3] = {"weapons/bullethit_wood1.wav", "weapons/bullethit_wood2.wav",
                                                "weapons/bullethit_wood3.wav"};
            Sound(shooter, CHAN_VOICE, wood[G_Rand() % 3]);
        }

        bool permeable_ent = tr.ent && (tr.ent->state.render_flags2 & RF2_SHOT_PERMEABLE);
        // Most draws let the bullet through. It restarts 12 units past an entity or 4 past a
        // brush, to be clear of it, and heads for the same end. The new trace uses MASK_SHOT
        // without the added bits, so this happens once per bullet. On a draw of 0.93 or more the
        // permeable thing itself takes the hit.
        if ((permeable_ent || (tr.contents & CONTENTS_SHOT_PERMEABLE)) && G_CRandom() < 0.93f) {
            vec3_t beyond;
            Vec3_MA(tr.endpos, permeable_ent ? 12.0f : 4.0f, aim, beyond);
            tr = G_ShotTrace(beyond, nullptr, nullptr, end, shooter, MASK_SHOT);
        }

        if (tr.contents & MASK_LIQUID) {
            met_water = true;
            Vec3_Copy(tr.endpos, water_point);
            // When the surface lies exactly at the muzzle there is no entry to show, so splash,
            // ripples and bending are skipped and the bullet just continues.
            if (!Vec3_Equal(tr.endpos, start)) {
                if (int colour = SplashColour(tr, false))
                    Splash(tr.endpos, tr.plane.normal, colour);
                if (water_mark_timer > level.level_time)
                    water_mark_timer = 0.0f;   // left over from before a restart
                // Ripples are limited across all shooters, while the splash is not: after marks at
                // 10.0 a shot at 10.5 leaves none and one at 10.8 does.
                if (level.level_time - water_mark_timer > 0.75f) {
                    water_mark_timer = level.level_time;
                    G_MarkEntitySurface(MARK_RIPPLE, 8, 8, tr.ent, tr.endpos, tr.plane.normal);
                    if (!dm) {
                        G_MarkEntitySurface(MARK_RIPPLE, 16, 16, tr.ent, tr.endpos, tr.plane.normal);
                        G_MarkEntitySurface(MARK_RIPPLE, 4, 4, tr.ent, tr.endpos, tr.plane.normal);
                    }
                }
                // The path bends at the surface. It keeps the direction of the first leg, spread
                // included, and adds a fresh spread of double width. This overwrites end, which
                // the part search, the blood and the ragdoll push use afterwards, so start to end
                // is no longer the bullet's line.
                vec3_t dir;
                Vec3_Subtract(end, start, dir);
                W_DirectionAxes(dir, forward, right, up);
                float r2 = G_CRandom() * hspread, u2 = G_CRandom() * vspread;
                Vec3_MA(water_point, SHOT_RANGE, forward, end);
                Vec3_MA(end, 2 * r2, right, end);
                Vec3_MA(end, 2 * u2, up, end);
            }
            // Liquid is left out of the mask, or the trace would stop again on the surface it
            // starts from.
            tr = G_ShotTrace(water_point, nullptr, nullptr, end, shooter, MASK_SHOT);
        }
    }

    // A miss or flagged sky ends the matter here: no damage, no effect and no mark. Only the
    // ragdoll push and bubbles below still follow.
    if (tr.fraction < 1.0f && !(SurfaceFlags(tr) & SURF_SKY)) {
        edict_t* target = Struck(tr);
        float d = Vec3_Distance(shooter->state.origin, tr.endpos);
        bool send_impact = true;
        // Close impacts show at most once per 0.1 seconds. One sent at 5.00 sets the timer to
        // 5.10; another at 5.05 is held back without moving the timer. Distant impacts are sent
        // regardless but restart it. Only the effect is dropped, never damage or holes.
        if (impact_kind == IMPACT_PLAIN) {
            if (d < CLOSE_IMPACT && impact_timer != 0.0f && level.level_time < impact_timer)
                send_impact = false;
            else
                impact_timer = level.level_time + 0.1f;
        }
        // Kept apart from tr because the part search moves them on to the place really struck. The
        // lambda below captures them by reference and so uses their values at the time it is
        // called.
        vec3_t point, normal;
        Vec3_Copy(tr.endpos, point);
        Vec3_Copy(tr.plane.normal, normal);
        bool wall = target->damage_mode == 0;
        bool part_struck = false, out_into_sky = false;
        int part = 0, object = 0;
        // The impact effect where the shot struck, and the noise of a player's shot.
        auto impact = [&](bool deathmatch_kind) {
            vec3_t dir;
            int kind = WallImpact(impact_kind, (SurfaceFlags(tr) & MATERIAL_METAL) != 0, aim, normal, dir,
                                  deathmatch_kind);
            if (send_impact)
                TempEntity(kind, point, dir);
            if (G_IsPlayer(shooter))
                G_EmitNoise(shooter, 2);
        };

        if (!wall) {
            // The distance is from the shooter's origin and is cut to a whole number: 63.9 doubles
            // the damage, 64.0 does not. This comes before the alert and the part search, so both
            // work with the doubled figure.
            if (static_cast<int>(d) < POINT_BLANK)
                damage *= 2;
            if (IsProp(target) || G_ClassIs(target, "func_explosive"))
                impact(false);
            // Body regions count only for a player's shots at a model with parts, and in
            // deathmatch only if the server variable asks for it. Other shots hurt the target as a
            // whole, and only there does the rival gang doubling apply.
            bool locational = G_IsPlayer(shooter) && target->state.part_count > 0 &&
                              (!dm || G_CvarValue("dm_locational_damage", "0"));
            if (locational) {
                // Given before the parts are tested, so a character notices even a bullet that
                // passes between its limbs.
                if (G_IsCharacter(target) && !IsProp(target))
                    G_DamageAlert(target, shooter, static_cast<float>(damage));
                edict_t* unlinked[PART_TESTS];
                int unlinked_count = 0;
                // The first trace met only the bounding box; this finds what lies on the line
                // inside it. A struck part, a wall or open space ends the search. Another
                // damageable entity becomes the new target, and if it has parts it is unlinked and
                // tested in its turn. One unlink per round at most keeps the array within bounds.
                for (int test = 0; test < PART_TESTS; test++) {
                    trace_result_t answer = MDX_HitCheck(target, point, end, damage);
                    edict_t* other = Struck(answer);
                    if (answer.fraction < 1.0f && (other->flags & ENTFLAG_MDX_BBOX)) {
                        part_struck = true;
                        // The answering entity stands for the part: its count holds the part
                        // number and its dmg the object within it. The target stays the owner,
                        // which is the one to be hurt.
                        part = other->count;
                        object = other->dmg;
                        Vec3_Copy(answer.endpos, point);
                        Vec3_Copy(answer.plane.normal, normal);
                        break;
                    }
                    if (answer.fraction >= 1.0f || other->damage_mode == 0) {
                        // Through the box and out without striking a part: a wall behind, unless
                        // a prop stands struck as a whole.
                        if (!IsProp(target)) {
                            wall = true;
                            Vec3_Copy(answer.endpos, point);
                            Vec3_Copy(answer.plane.normal, normal);
                            // The later sky and material tests read tr, so it must now describe
                            // the wall behind and not the box that was passed.
                            tr = answer;
                        }
                        break;
                    }
                    target = other;
                    Vec3_Copy(answer.endpos, point);
                    if (other->state.part_count <= 0)
                        break;
                    gi.unlink_entity(other);
                    unlinked[unlinked_count++] = other;
                }
                // Each entity taken out must be put back before damage is dealt, or it would stay
                // untouchable for later traces. The loop above must therefore leave by break,
                // never by return.
                for (int i = 0; i < unlinked_count; i++)
                    gi.link_entity(unlinked[i]);
                out_into_sky = wall && (tr.fraction >= 1.0f || (SurfaceFlags(tr) & SURF_SKY));
                if (!wall) {
                    if (part_struck) {
                        G_ApplyLocationalDamage(target, shooter, shooter, aim, point, normal, damage, kick,
                                                DMGF_BULLET, cause, part, object);
                        if (part == PART_HEAD && !IsProp(target) && !(static_cast<int>(dmflags->value) & DMFLAG_NO_BULLET_BLOOD))
                            BloodBehind(target, point, start, end, static_cast<int>(d) < POINT_BLANK ? 64 : 0);
                    } else {
                        // Reached by a prop whose parts were all missed, by an entity without
                        // parts found further along the line, or when the tests ran out.
                        G_ApplyDamage(target, shooter, shooter, aim, point, normal, damage, kick, DMGF_BULLET,
                                      cause);
                    }
                }
            } else {
                bool rivals = RivalGangs(shooter, target);
                if (rivals)
                    damage *= 2;
                G_ApplyDamage(target, shooter, shooter, aim, point, normal, damage, kick, DMGF_BULLET, cause);
                // Comes after the damage, because the skin is chosen from the health that remains.
                if (rivals && target->voice_kind && !G_IsPlayer(target))
                    W_DamageSkin(target);
            }
        }

        if (wall && !out_into_sky && !NamedSky(tr)) {
            impact(dm);
            // Bullet holes are left out in deathmatch, for shots fired by props and for bullets
            // that went through water.
            if (!IsProp(shooter) && !dm && !met_water)
                G_MarkWorldSurface(MARK_HOLE, 5, 5, Struck(tr), point, normal);
        }
    }
    // A line bent at the water surface is pushed along in two legs. The last point is the far end
    // of the aim, not the place the bullet struck.
    if (clear_muzzle && met_water) {
        G_RagdollImpulse(shooter, start, water_point, static_cast<float>(kick), cause, death_reference);
        G_RagdollImpulse(shooter, water_point, end, static_cast<float>(kick), cause, death_reference);
    } else if (clear_muzzle) {
        G_RagdollImpulse(shooter, start, end, static_cast<float>(kick), cause, death_reference);
    }
    if (clear_muzzle && met_water) {
        vec3_t dir, back;
        Vec3_Subtract(tr.endpos, water_point, dir);
        Vec3_UnitCopy(dir, dir);
        // Steps back 2 units so that the contents test is made in front of the struck surface and
        // not inside it. If that place is dry, the bullet has left the liquid again, and a trace
        // back toward the entry finds the surface where the bubbles must end.
        Vec3_MA(tr.endpos, -2.0f, dir, back);
        if (!(gi.point_contents(back) & MASK_LIQUID)) {
            trace_result_t surface = G_ShotTrace(back, nullptr, nullptr, water_point, tr.ent, MASK_LIQUID);
            Vec3_Copy(surface.endpos, back);
        }
        vec3_t middle;
        Vec3_Add(water_point, back, middle);
        Vec3_Scale(middle, 0.5f, middle);
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_BUBBLE_TRAIL);
        gi.msg_position(water_point);
        gi.msg_position(back);
        gi.multicast(middle, MC_SEE);
    }
}

int W_MeleeAttack(edict_t* attacker, const vec3_t start, const vec3_t aim, int damage, int kick, int cause)
{
    return W_TraceMelee(attacker, start, aim, 48.0f, damage, kick, cause);
}

int W_PlayerMeleeAttack(edict_t* attacker, const vec3_t start, const vec3_t aim, int damage, int kick, int cause)
{
    return W_TraceMelee(attacker, start, aim, Deathmatch() ? 72.0f : 48.0f, damage, kick, cause);
}

// The cause KILL_BITE also keeps W_TraceMelee from playing its surface and whole-body hit sounds
// and from making the noise that goes with striking a surface.
int W_ShortMeleeAttack(edict_t* attacker, const vec3_t start, const vec3_t aim, int damage)
{
    return W_TraceMelee(attacker, start, aim, 40.0f, damage, 1, KILL_BITE);
}

namespace {

// A blow that meets no flesh: the melee impact, and a player's noise of striking.
void MeleeWallImpact(edict_t* attacker, const trace_result_t& tr, const vec3_t point, const vec3_t normal)
{
    if (NamedSky(tr))
        return;
    TempEntity(IMPACT_MELEE, point, normal);
    if (G_IsPlayer(attacker))
        G_EmitNoise(attacker, 2);
}

// The first match wins when a surface carries several materials: rug with wood sounds like rug.
// Null tells the caller to use its default sound.
const char* MaterialHitSound(int material)
{
    if (material & MATERIAL_PAVEMENT)
        return "weapons/melee/pipehitcement.wav";
    if (material & MATERIAL_RUG)
        return "weapons/melee/pipehitbody.wav";
    if (material & MATERIAL_GRAVEL)
        return "weapons/melee/pipehitgravel.wav";
    if (material & (MATERIAL_METAL | MATERIAL_TIN))
        return "weapons/melee/pipehittin.wav";
    if (material & MATERIAL_MARBLE)
        return "weapons/melee/pipehittile.wav";
    if (material & MATERIAL_WOOD)
        return "weapons/melee/pipehitwood.wav";
    return nullptr;
}

}  // namespace

// Returns 1 only when a body part was struck. A miss, a wall, or damage dealt to the target as a
// whole returns 0, so 0 does not mean that nobody was hurt.
int W_TraceMelee(edict_t* attacker, const vec3_t start, const vec3_t aim, float reach, int damage, int kick,
                 int cause)
{
    vec3_t forward, right, up, end;
    W_DirectionAxes(aim, forward, right, up);
    Vec3_MA(start, reach, forward, end);

    bool entered_water = false;
    // As with bullets, the way from the body to the start of the blow must be clear; otherwise
    // whatever blocks it takes the blow.
    trace_result_t tr = G_ShotTrace(attacker->state.origin, nullptr, nullptr, start, attacker, MASK_SHOT);
    if (tr.fraction >= 1.0f) {
        int mask = (gi.point_contents(start) & MASK_LIQUID) ? MASK_SHOT_WET : MASK_SHOT_DRY;
        tr = G_ShotTrace(start, nullptr, nullptr, end, attacker, mask);
        // Unlike a bullet, a blow from the air ends at the surface, with no second trace below it.
        // One that starts in liquid uses the wet mask and can reach things there.
        if ((tr.contents & MASK_LIQUID) && !Vec3_Equal(tr.endpos, start)) {
            entered_water = true;
            int colour = SplashColour(tr, true);
            Splash(tr.endpos, tr.plane.normal, colour);
            if (colour == SPLASH_WATER) {
                G_MarkEntitySurface(MARK_RIPPLE, 8, 8, tr.ent, tr.endpos, tr.plane.normal);
                G_MarkEntitySurface(MARK_RIPPLE, 16, 16, tr.ent, tr.endpos, tr.plane.normal);
                G_MarkEntitySurface(MARK_RIPPLE, 4, 4, tr.ent, tr.endpos, tr.plane.normal);
            }
        }
    }
    edict_t* target = Struck(tr);
    // Pipe and crowbar blows knock a player's view up, or down when struck from the front.
    if ((cause == KILL_BLACKJACK || cause == KILL_CROWBAR) && G_IsPlayer(target) && tr.fraction < 1.0f)
        target->client_record->kick_angles[0] =
            static_cast<float>(AI_InViewCone(target, attacker) ? -damage : damage);

    if (tr.fraction >= 1.0f || IsSky(tr))
        return 0;

    // The water sound comes first because tr then describes the liquid surface, whose material
    // says nothing of a solid hit. Characters and players are left to the flesh sounds further
    // down.
    if (!G_IsCharacter(target) && !G_IsPlayer(target) && cause != KILL_BITE) {
        if (entered_water) {
            Sound(attacker, CHAN_AUTO, "actors/player/male/watr_in.wav");
        } else if (const char* sound = MaterialHitSound(SurfaceFlags(tr))) {
            Sound(attacker, CHAN_AUTO, sound);
        } else {
            Sound(attacker, CHAN_VOICE, "weapons/melee/pipehitcement.wav");
        }
        G_EmitNoise(attacker, 1);
    }

    if (target->damage_mode == 0) {
        MeleeWallImpact(attacker, tr, tr.endpos, tr.plane.normal);
        return 0;
    }
    if (IsProp(target) || (target->classname && std::strcmp(target->classname, "func_explosive") == 0)) {
        TempEntity(IMPACT_MELEE, tr.endpos, tr.plane.normal);
        if (G_IsPlayer(attacker))
            G_EmitNoise(attacker, 2);
    }

    // Takes the blow as a whole if the target has no parts, is a player, or is hit by a character.
    // What remains goes on to the part search, where no rival doubling applies.
    if (target->state.part_count <= 0 || G_IsPlayer(target) || G_IsCharacter(attacker)) {
        bool rivals = RivalGangs(attacker, target);
        if (rivals)
            damage *= 2;
        G_ApplyDamage(target, attacker, attacker, aim, tr.endpos, tr.plane.normal, damage, kick, DMGF_BULLET, cause);
        if (rivals && target->voice_kind && !G_IsPlayer(target))
            W_DamageSkin(target);
        if ((G_IsCharacter(target) || G_IsPlayer(target)) && cause != KILL_BITE)
            Sound(attacker, CHAN_AUTO, "weapons/melee/pipehitbody.wav");
        return 0;
    }

    if (!IsProp(target))
        G_DamageAlert(target, attacker, static_cast<float>(damage));
    // A single test, without the bullet's search through several bodies. It runs only to the end
    // of the blow's reach, so a part beyond that is not struck even if the box was.
    trace_result_t answer = MDX_HitCheck(target, tr.endpos, end, damage);
    edict_t* other = Struck(answer);
    if (answer.fraction < 1.0f && (other->flags & ENTFLAG_MDX_BBOX)) {
        int part = other->count, object = other->dmg;
        G_ApplyLocationalDamage(target, attacker, attacker, aim, answer.endpos, answer.plane.normal, damage, kick,
                                DMGF_BULLET, cause, part, object);
        W_MuzzleFlash(svc_muzzleflash, attacker, MUZZLE_MELEE_FLESH, attacker->state.origin);
        if (part == PART_HEAD && !IsProp(target)) {
            BloodBehind(target, answer.endpos, start, end, 16);
            Sound(attacker, CHAN_AUTO, "weapons/melee/pipehithead.wav");
        } else {
            Sound(attacker, CHAN_AUTO, "weapons/melee/pipehitbody.wav");
        }
        return 1;
    }
    // The blow passed between the parts. A character is then unhurt and only a wall behind shows
    // the impact, while a prop still takes the damage at the point where its box was met.
    if (answer.fraction >= 1.0f || other->damage_mode == 0) {
        if (!IsProp(target)) {
            if (answer.fraction < 1.0f && !IsSky(answer))
                MeleeWallImpact(attacker, answer, answer.endpos, answer.plane.normal);
        } else {
            G_ApplyDamage(target, attacker, attacker, aim, tr.endpos, tr.plane.normal, damage, kick, DMGF_BULLET,
                          cause);
        }
        return 0;
    }
    // Another damageable entity beyond the first takes the blow as a whole.
    G_ApplyDamage(other, attacker, attacker, aim, answer.endpos, answer.plane.normal, damage, kick, DMGF_BULLET,
                  cause);
    return 0;
}

void W_DamageSkin(edict_t* target)
{
    if (G_ParentalLock())
        return;
    // Of the 100 values, 0 to 50 choose the body, 51 to 75 the legs and 76 to 99 the head. The
    // head uses object 0, the others one of objects 0 to 6.
    int n = G_Rand() % 100;
    int part = n >= 76 ? PART_HEAD : n >= 51 ? PART_LEGS : PART_BODY;
    int object = part == PART_HEAD ? 0 : G_Rand() % 7;
    mdxpart_t& p = target->state.parts[part];
    // An object with no bounds that is not marked hidden either is refused before its skin is
    // touched.
    if (p.object_bounds[object] == 0 && !(p.hidden_objects & (1 << object))) {
        gi.game_log("invalid request\n");
        return;
    }
    if (!target->art_skins || !target->art_skins[0])
        return;
    // With a maximum of 100, health below 50 gives the second damage skin, 50 up to but not
    // including 75 the first, and 75 or more changes nothing. Counting from base_skin keeps
    // repeated hits from running past the second. Dividing as a float keeps the half of an odd
    // maximum.
    float full = static_cast<float>(target->health_max);
    if (target->health < full / 2)
        p.skins[object] = static_cast<byte>(p.base_skin + 2);
    else if (target->health < full * 3 / 4)
        p.skins[object] = static_cast<byte>(p.base_skin + 1);
}

void AI_WarnOfShot(edict_t* shooter, const vec3_t start, const vec3_t dir, float speed)
{
    // On the lowest skill about three shots in four give no warning.
    if (skill->value == 0 && G_Random() > 0.25f)
        return;
    vec3_t end;
    Vec3_MA(start, SHOT_RANGE, dir, end);
    trace_result_t tr = G_ShotTrace(start, nullptr, nullptr, end, shooter, MASK_SHOT);
    edict_t* ch = tr.ent;
    // Only the first thing on the line is warned, and only if it is a living character with a
    // dodge handler. The speed must be above zero because it divides below.
    if (tr.fraction >= 1.0f || !ch || !G_IsCharacter(ch) || ch->health <= 0 || !ch->dodge || speed <= 0.0f)
        return;
    if (!AI_InViewCone(ch, shooter))
        return;
    // The last argument is the time until the shot arrives: 516 units away with maxs[0] of 16 at
    // speed 1000 gives 0.5 seconds.
    ch->dodge(ch, shooter, (Vec3_Distance(start, tr.endpos) - ch->maxs[0]) / speed);
}

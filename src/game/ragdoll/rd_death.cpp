// Handing dead characters to the ragdoll plug-in: the body class and death variant of each
// character type, the last hit of a body noted during damage, the death record queued for the
// plug-in, pushes of bodies it already holds, the queued push of a bullet, and the gib veto.
#include <cmath>
#include <utility>
#include <cstring>

#include "game/ragdoll/rd_local.h"

namespace {

constexpr int ENTSVFLAG_NOT_SENT = SVFLAG_NOT_SENT;

// A death move of a character type, by its first and last animation frame.
struct death_move_t {
    int first, last;
    int variant;
    int test;                 // what g_ragdoll_testdeath selects
};

// Selects a move table in MovesOf. It is separate from the body class, which several types share:
// thug, sitting thug, punk and sitting bum are all class 1.
enum class body_type { none, thug, thug_sit, punk, bum_sit, runt, shorty, bitch, whore };

struct type_row_t {
    const char* classname;
    body_type type;
    int body_class;
    bool own_die;             // only while it dies by its type's die function
};

// A character without a row here gets class 0 and is not handed to the plug-in. Names are matched
// exactly, including case.
const type_row_t type_rows[] = {
    {"cast_thug", body_type::thug, 1, true},      {"cast_punk2", body_type::thug, 1, true},
    {"cast_thug_sit", body_type::thug_sit, 1, false}, {"cast_punk", body_type::punk, 1, false},
    {"cast_bum_sit", body_type::bum_sit, 1, false}, {"cast_runt", body_type::runt, 2, false},
    {"cast_shorty", body_type::shorty, 2, false}, {"cast_bitch", body_type::bitch, 3, true},
    {"cast_lirra", body_type::bitch, 3, true},    {"cast_whore", body_type::whore, 3, false},
};

// Rows are matched on both first and last frame, so each pair must equal the animation's range
// exactly. The variant goes into the death record and need not equal the test number: test 2 here
// plays frames 485 to 503, which is variant 3.
const death_move_t thug_moves[] = {{469, 484, 1, 1}, {485, 503, 3, 2}, {504, 517, 4, 3},
                                   {518, 532, 5, 4}, {533, 550, 6, 5}, {551, 569, 2, 6}};
// The same six deaths as the standing thug's, 276 frames later: 469 to 484 becomes 745 to 760,
// with equal variants and test numbers.
const death_move_t thug_sit_moves[] = {{745, 760, 1, 1}, {761, 779, 3, 2}, {780, 793, 4, 3},
                                       {794, 808, 5, 4}, {809, 826, 6, 5}, {827, 845, 2, 6}};
const death_move_t punk_moves[] = {{363, 381, 1, 1}, {382, 397, 2, 2}, {398, 425, 3, 3}, {426, 438, 4, 4}, {517, 528, 9, 9}};
const death_move_t bum_sit_moves[] = {{205, 220, 1, 1}, {221, 237, 3, 2}};
const death_move_t runt_moves[] = {{590, 611, 1, 1}, {612, 625, 3, 2}, {626, 644, 4, 3}, {645, 661, 5, 4},
                                   {662, 680, 6, 5}, {901, 919, 2, 6}, {920, 930, 8, 7}};
const death_move_t shorty_moves[] = {{281, 302, 1, 1}, {303, 321, 2, 2}, {322, 338, 3, 3}, {339, 354, 4, 4},
                                     {355, 367, 5, 5}, {368, 379, 6, 6}, {380, 392, 7, 7}, {393, 403, 8, 8},
                                     {511, 529, 9, 9}, {530, 544, 10, 10}};
const death_move_t bitch_moves[] = {{543, 557, 1, 1}, {558, 573, 3, 2}, {574, 589, 4, 3}, {590, 611, 5, 4},
                                    {612, 644, 6, 5}, {760, 777, 2, 6}, {778, 797, 8, 7}, {815, 842, 10, 8}};
const death_move_t whore_moves[] = {{284, 298, 1, 1}, {299, 314, 3, 2}, {315, 330, 4, 3},
                                    {331, 352, 5, 4}, {501, 516, 2, 6}, {517, 539, 8, 7}};

struct move_table_t {
    const death_move_t* rows;
    int count;
};

// Takes the row count from the array's type, so adding a row to a table needs no other change.
template <int N>
constexpr move_table_t Table(const death_move_t (&rows)[N])
{
    return {rows, N};
}

move_table_t MovesOf(body_type t)
{
    switch (t) {
    case body_type::thug: return Table(thug_moves);
    case body_type::thug_sit: return Table(thug_sit_moves);
    case body_type::punk: return Table(punk_moves);
    case body_type::bum_sit: return Table(bum_sit_moves);
    case body_type::runt: return Table(runt_moves);
    case body_type::shorty: return Table(shorty_moves);
    case body_type::bitch: return Table(bitch_moves);
    case body_type::whore: return Table(whore_moves);
    default: return {nullptr, 0};
    }
}

const ragdoll_moves_t cast_moves = {Cast_DeathMoveFrames, Cast_DeathMoveOf, Cast_DiesOwnWay};
// The functions used to look up animation moves. They start as the cast's own and can be replaced
// through G_RagdollSetMoves; each pointer is tested before it is called.
ragdoll_moves_t moves = cast_moves;

const type_row_t* TypeOf(const edict_t* ent)
{
    if (!ent->classname)
        return nullptr;
    for (const type_row_t& r : type_rows)
        if (std::strcmp(ent->classname, r.classname) == 0)
            return &r;
    return nullptr;
}

// The row of the death move the body plays, or null.
const death_move_t* CurrentDeathMove(const edict_t* ent, body_type type)
{
    int first, last;
    if (!moves.frames_of || !ent->currentmove || !moves.frames_of(ent->currentmove, &first, &last))
        return nullptr;
    move_table_t t = MovesOf(type);
    for (int i = 0; i < t.count; i++)
        if (t.rows[i].first == first && t.rows[i].last == last)
            return &t.rows[i];
    return nullptr;
}

// Switches to the table row with this test number. The current move stays if no row has the number
// or the character has no such move.
void PlayTestMove(edict_t* ent, body_type type, int test)
{
    move_table_t t = MovesOf(type);
    for (int i = 0; i < t.count; i++) {
        if (t.rows[i].test != test)
            continue;
        if (moveset_t* m = moves.move_of ? moves.move_of(ent, t.rows[i].first, t.rows[i].last) : nullptr)
            ent->currentmove = m;
        return;
    }
}

// The testing variables may swap the death move a body plays for another of its type.
void ApplyTestDeath(edict_t* ent, body_type type)
{
    const death_move_t* now = CurrentDeathMove(ent, type);
    if (!now)
        return;
    float v = gi.cvar_find_or_create("g_ragdoll_testdeath", "0", 0)->value;
    float v1 = gi.cvar_find_or_create("g_ragdoll_testdeath1", "0", 0)->value;
    if (v != std::floor(v))
        return;   // only whole test numbers pick a move
    int test = static_cast<int>(v);
    // The second variable matters only to the two thug types and only while the first is 0. It
    // selects test 1, except when the body already plays the row with test 6.
    if ((type == body_type::thug || type == body_type::thug_sit) && test == 0 && v1 != 0.0f && now->test != 6)
        test = 1;
    if (test >= 1)
        PlayTestMove(ent, type, test);
}

// Decides whether a body is fit for the plug-in: a dead non-player of a known class, sent to
// clients, with models in its first three parts. The move it plays is checked separately through
// the variant.
bool Candidate(const edict_t* ent, int body_class)
{
    return ent->in_use && !G_IsPlayer(ent) && body_class && ent->health < 1 && ent->damage_mode && ent->dead_state == DEAD &&
           !(ent->server_flags & ENTSVFLAG_NOT_SENT) && ent->state.part_count >= 3 && ent->state.parts[0].model_index &&
           ent->state.parts[1].model_index && ent->state.parts[2].model_index;
}

// Prefers the centre of the posed limbs and falls back to the middle of the bounding box. With
// mins z at -24 and maxs z at 48, the fallback lies 12 above the origin.
void BodyCentre(edict_t* ent, vec3_t out)
{
    ragdoll_limb_set_t set;
    if (G_RagdollLimbs(ent, &set)) {
        Vec3_Copy(set.centre, out);
        return;
    }
    for (int i = 0; i < 3; i++)
        out[i] = ent->state.origin[i] + (ent->mins[i] + ent->maxs[i]) * 0.5f;
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. Null restores the cast's
// functions.
void G_RagdollSetMoves(const ragdoll_moves_t* m)
{
    moves = m ? *m : cast_moves;
}

// Returns 0 for characters the plug-in doesn't take. Rows with own_die also need the move
// functions to confirm that the character dies its own way, so without that function they give 0.
int G_RagdollClassOf(const edict_t* ent)
{
    const type_row_t* row = ent ? TypeOf(ent) : nullptr;
    if (!row || (row->own_die && !(moves.own_die && moves.own_die(ent))))
        return 0;
    return row->body_class;
}

// Returns 0 when the class is 0 or the current move is not in the type's table. G_RagdollDeath
// treats that as a body to keep out of the plug-in.
int G_RagdollDeathVariant(int body_class, const edict_t* ent)
{
    const type_row_t* row = body_class ? TypeOf(ent) : nullptr;
    const death_move_t* m = row ? CurrentDeathMove(ent, row->type) : nullptr;
    return m ? m->variant : 0;
}

// Handles one hit in one of two ways. With no saved velocity, it pushes a body at once through the
// installed hook. With one, it stores the hit in the target's slot, where G_RagdollDeath picks it
// up if the target dies in the same frame.
void G_RagdollNoteHit(edict_t* target, edict_t* inflictor, const vec3_t dir_in, const vec3_t point, int damage,
                      int knockback, int dflags, int cause, const vec3_t saved_velocity)
{
    int n = RD_EntityNumber(target);
    if (!n || !rd_session.enabled)
        return;
    vec3_t dir;
    Vec3_Copy(dir_in, dir);
    float strength = static_cast<float>(knockback);
    if ((cause & ~KILL_FRIENDLY_FIRE) == KILL_FLAMETHROWER && damage > 0) {
        // Fire may carry no knockback, so the damage stands in for it: knockback 0 with damage 7
        // gives strength 7. The no-knockback flag is cleared, as it would cancel the push further
        // down.
        strength = static_cast<float>(knockback > 0 ? knockback : damage);
        dflags &= ~DMGF_NO_KNOCKBACK;
        if (RD_FiniteVec(dir) && dir[0] == 0 && dir[1] == 0 && dir[2] == 0 && inflictor &&
            RD_FiniteVec(inflictor->state.origin)) {
            vec3_t centre;
            BodyCentre(target, centre);
            Vec3_Subtract(centre, inflictor->state.origin, dir);
        }
    }
    int area = (dflags & DMGF_AREA) ? 1 : 0;
    // For area damage the passed direction is replaced by one from the source to the body's
    // centre. Without an inflictor, the hit point serves as the source.
    if (area) {
        const float* from = inflictor ? inflictor->state.origin : point;
        if (RD_FiniteVec(from)) {
            vec3_t centre;
            BodyCentre(target, centre);
            Vec3_Subtract(centre, from, dir);
        }
    }
    ragdoll_handle_t handle;
    // Pushes need a current handle, known limbs, finite vectors and a positive strength; otherwise
    // the hit is dropped.
    if (!saved_velocity) {
        ragdoll_limb_set_t set;
        if (!RD_HooksInstalled() || strength <= 0 || (dflags & DMGF_NO_KNOCKBACK) || !RD_FiniteVec(point) ||
            !RD_FiniteVec(dir) || !G_RagdollLimbs(target, &set) || !RD_CurrentHandle(target, &handle))
            return;
        float kick[2];
        G_RagdollKickForCause(cause, area, kick);
        float impulse = kick[0] * strength, second = kick[1] * strength;
        // A zero or negative main impulse is still sent if the second value is not zero.
        if (RD_Finite(impulse) && RD_Finite(second) && (impulse > 0 || second != 0))
            rd_hooks.apply_impulse(&handle, point, dir, impulse, second, area);
        return;
    }

    rd_pending_hit_t& hit = rd_hits[n];
    bool alive = target->in_use && target->dead_state != DEAD;
    if (alive) {
        // Each hit on a living target starts by clearing the old note, so a weak or unusable hit
        // can't leave an earlier one behind to be taken as the cause of death.
        hit.hit_present = hit.knockback_present = hit.rocket_mark = hit.rocket_saved = hit.area = 0;
        float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        // The length test comes before the division below, so a zero direction never gets
        // normalised.
        if (strength > 0 && !(dflags & DMGF_NO_KNOCKBACK) && RD_FiniteVec(dir) && RD_FiniteVec(point) &&
            RD_CurrentHandle(target, &handle) && len > 1e-12f) {
            hit.handle = handle;
            Vec3_Copy(point, hit.point);
            Vec3_Scale(dir, 1.0f / len, hit.dir);
            hit.kick_scale = hit.kick_second = 1.0f;
            hit.frame = rd_session.frame;
            hit.hit_present = 1;
            hit.strength = strength;
            if (RD_FiniteVec(saved_velocity) && RD_FiniteVec(target->velocity)) {
                // The velocity this hit added: the current velocity minus the one saved
                // beforehand. From (50, 0, 0) to (170, 0, 60), the stored knockback is (120, 0,
                // 60).
                Vec3_Subtract(target->velocity, saved_velocity, hit.knockback_velocity);
                hit.knockback_present = RD_FiniteVec(hit.knockback_velocity);
            }
        }
    }
    // Also reached when the target is already dead. The stored point, direction and strength then
    // stay, while the kick factors and area flag follow the newest cause.
    if (hit.hit_present) {
        float kick[2];
        G_RagdollKickForCause(cause, area, kick);
        hit.kick_scale = kick[0];
        hit.kick_second = kick[1];
        hit.area = area;
    }
    // For a rocket, the velocity and gravity of this moment are kept, so that G_RagdollDeath can
    // put them back if the die function alters them.
    if (alive && inflictor && inflictor->classname && std::strcmp(inflictor->classname, "rocket") == 0 &&
        RD_FiniteVec(saved_velocity) && RD_FiniteVec(target->velocity) && RD_Finite(target->gravity_scale) &&
        RD_CurrentHandle(target, &handle)) {
        hit.handle = handle;
        hit.frame = rd_session.frame;
        hit.rocket_mark = hit.rocket_saved = 1;
        hit.saved_gravity = target->gravity_scale;
        Vec3_Copy(target->velocity, hit.saved_velocity);
    }
}

// Builds the record that tells the plug-in to take a dead body or to leave it to its animation.
// With first set, it may swap the move for testing and uses up the pending hit. Without it, a
// takeable body just has the hidden objects of its queued record updated.
void G_RagdollDeath(edict_t* ent, int first)
{
    int n = RD_EntityNumber(ent);
    if (!n)
        return;
    ragdoll_death_t r{};
    r.version = RAGDOLL_GAME_VERSION;
    r.size = RAGDOLL_DEATH_BYTES;
    if (!RD_CurrentHandle(ent, &r.handle))
        return;
    int body_class = G_RagdollClassOf(ent);
    const type_row_t* type = TypeOf(ent);
    bool candidate = Candidate(ent, body_class);
    // Must run before the variant is computed, since the variant is read from the move this call
    // may replace.
    if (candidate && first && type)
        ApplyTestDeath(ent, type->type);
    int variant = G_RagdollDeathVariant(body_class, ent);
    rd_pending_hit_t& hit = rd_hits[n];

    if (candidate && variant) {
        if (!first) {
            // No second take record is queued for the same death. If the first has already left
            // the queue, nothing happens.
            if (ragdoll_death_t* queued = G_RagdollFindQueuedDeath(&r.handle))
                for (int p = 0; p < 3; p++)
                    queued->part_hidden[p] = ent->state.parts[p].hidden_objects;
            return;
        }
        r.kind = RAGDOLL_DEATH_TAKE;
        r.body_class = body_class;
        r.variant = variant;
        r.frame = rd_session.frame;
        for (int p = 0; p < 8; p++) {
            r.part_models[p] = ent->state.parts[p].model_index;
            r.part_hidden[p] = ent->state.parts[p].hidden_objects;
        }
        Vec3_Copy(ent->state.origin, r.origin);
        Vec3_Copy(ent->state.angles, r.angles);
        // A hit counts only if it was noted in this frame for this same handle. That rules out old
        // hits and those on an earlier entity in the slot.
        bool current = hit.frame == rd_session.frame && G_RagdollHandlesEqual(&hit.handle, &r.handle);
        // The restore has to come before the velocity is copied into the record, or the plug-in
        // would start from the changed value.
        if (hit.rocket_mark && hit.rocket_saved && current) {
            Vec3_Copy(hit.saved_velocity, ent->velocity);   // the die function may have changed it
            ent->gravity_scale = hit.saved_gravity;
        }
        Vec3_Copy(ent->velocity, r.velocity);
        r.scale_offset = ent->state.scale;
        // Without a usable hit the zeroed fields stay, and the record carries the body's velocity
        // but no push.
        if (hit.hit_present && current) {
            r.hit_present = 1;
            Vec3_Copy(hit.point, r.hit_point);
            Vec3_Copy(hit.dir, r.hit_dir);
            r.hit_strength = hit.strength;
            r.knockback_present = hit.knockback_present;
            Vec3_Copy(hit.knockback_velocity, r.knockback_velocity);
            r.kick_present = 1;
            r.kick_scale = hit.kick_scale;
            r.area_hit = hit.area;
            r.kick_second_present = 1;
            r.kick_second_scale = hit.kick_second;
        }
    } else {
        // A keep record carries no models, origin or velocity; those fields remain zero from the
        // initialiser.
        r.kind = RAGDOLL_DEATH_KEEP;
        r.body_class = body_class;
        r.variant = variant;
        r.frame = rd_session.frame;
        if (first && ent->health < 1 && gi.cvar_find_or_create("cl_ragdoll_debug", "0", 0)->value != 0.0f) {
            // Tested in order: no class, then a known variant, which means Candidate turned the
            // body down, and last a move that is not in the table.
            const char* reason = !body_class ? "unsupported class/animation variant"
                                 : variant   ? "gib, hidden, or incomplete model"
                                             : "unsupported death move";
            gi.game_log("cl_ragdoll: original death slot=%u class=%s reason=%s\n", static_cast<unsigned>(n),
                        ent->classname ? ent->classname : "<none>", reason);
        }
    }
    // The pending hit is spent with the first death call, so a later call can't apply it twice.
    if (first) {
        hit.hit_present = 0;
        hit.rocket_mark = 0;
    }
    G_RagdollDropCorpseCache();
    G_RagdollQueueDeath(&r);
}

// Blocks gibs for supported characters while the cvar is exactly 1; another value, even a nonzero
// one, lets them gib.
bool G_RagdollPreventsGib(edict_t* ent)
{
    int n = RD_EntityNumber(ent);
    return rd_session.enabled && n && ent->in_use && !G_IsPlayer(ent) && G_RagdollClassOf(ent) &&
           gi.cvar_find_or_create("cl_ragdoll_nogib", "1", 1)->value == 1.0f;
}

// Queues a bullet's push as a line for the plug-in to apply, for sessions where the hooks are not
// installed; with hooks, G_RagdollNoteHit pushes directly. The line is cut at the first wall or
// solid box, so bodies behind it are not pushed.
void G_RagdollImpulse(edict_t* shooter, const vec3_t start, const vec3_t end, float kick, int cause,
                      uint32_t reference)
{
    int cause_only = cause & ~KILL_FRIENDLY_FIRE;
    // Blackjack and crowbar are excluded, and a reference beyond the current death sequence is
    // refused because it names a death that has not happened.
    if (RD_HooksInstalled() || !rd_session.enabled || !RD_TableUsable() || !RD_EntityNumber(shooter) || kick <= 0 ||
        cause_only == KILL_BLACKJACK || cause_only == KILL_CROWBAR || reference > rd_session.death_sequence ||
        !RD_FiniteVec(start) || !RD_FiniteVec(end))
        return;
    trace_result_t tr = gi.trace(start, nullptr, nullptr, end, shooter, MASK_SOLID);
    // Written as a negated range so that a fraction that is not a number is refused too.
    if (tr.allsolid || tr.startsolid || !(tr.fraction >= 0.0f && tr.fraction <= 1.0f))
        return;
    float f = tr.fraction;
    vec3_t d;
    Vec3_Subtract(end, start, d);
    int last = g_export.num_edicts;
    for (int n = 1; n < last; n++) {
        edict_t* e = &g_edicts[n];
        if (e == shooter || !e->in_use || e->solid != ENTSOLID_BOX)
            continue;
        // A body the plug-in already held when the shot was fired lets the shot through.
        if (n < RAGDOLL_ENTITY_SLOTS && rd_session.slots[n].death_state == 1 &&
            rd_session.slots[n].last_death_sequence <= reference)
            continue;
        if (!RD_FiniteVec(e->world_box_min) || !RD_FiniteVec(e->world_box_max))
            continue;
        // Slab test: each axis narrows the part of the line inside the box, and the line misses
        // once that part is empty. A shot along x from 0 to 1000 at a box from 300 to 332 gives
        // enter 0.3 and leave 0.332.
        float enter = 0.0f, leave = 1.0f;
        bool miss = false;
        for (int i = 0; i < 3 && !miss; i++) {
            // A line that doesn't move on this axis can't be divided by its length there; it
            // misses unless the start lies between the two faces.
            if (d[i] == 0.0f) {
                miss = start[i] < e->world_box_min[i] || start[i] > e->world_box_max[i];
                continue;
            }
            // When the line runs in the negative direction the far face comes out first, so the
            // two values are swapped.
            float t0 = (e->world_box_min[i] - start[i]) / d[i], t1 = (e->world_box_max[i] - start[i]) / d[i];
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::fmax(enter, t0);
            leave = std::fmin(leave, t1);
            miss = leave < enter;
        }
        // Keeps the nearest entry over all boxes and the wall. A start inside a box gives enter 0,
        // which shortens the line to nothing.
        if (!miss && enter < f)
            f = enter;
    }
    float pair[2];
    G_RagdollKickForCause(cause, 0, pair);
    ragdoll_impulse_t r{};
    r.version = RAGDOLL_GAME_VERSION;
    r.size = RAGDOLL_IMPULSE_BYTES;
    r.session = rd_session.id;
    r.frame = rd_session.frame;
    r.death_reference = reference;
    Vec3_Copy(start, r.start);
    // The fraction applies to the full line from start to end: with f at 0.3, a 1000-unit shot is
    // stored as 300 units.
    Vec3_MA(start, f, d, r.end);
    r.impulse = pair[0] * kick;
    r.second_present = 1;
    r.second = pair[1] * kick;
    // The comparison with the largest float refuses an infinite or not-a-number impulse, and a
    // push with no effect in either value is not queued.
    if (r.impulse <= RD_FLT_MAX && RD_Finite(r.second) && (r.impulse > 0 || r.second != 0))
        G_RagdollQueueImpulse(&r);
}

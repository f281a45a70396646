// The game's table for the ragdoll plug-in: its session, the generation of every entity slot
// (so a handle never names the next user of a slot), the death and push queues the plug-in
// empties each frame, and the hooks it installs.
#include <cmath>
#include <cstring>

#include "game/ragdoll/rd_local.h"

// Keeps the state shared by the game and the ragdoll plug-in, and hands the plug-in a table of
// functions to work on it. BeginSession starts a session under a rising id, SetHooks must follow
// because a new session clears the hooks, and AdvanceFrame then moves the frame on. The game
// queues deaths and pushes into two rings, and the plug-in drains them with TakeDeaths and
// TakeImpulses. A handle joins session id, slot number and slot generation, so it stops matching
// once its slot is reused or a new session begins.
ragdoll_session_t rd_session;
ragdoll_game_hooks_t rd_hooks;
rd_pending_hit_t rd_hits[RAGDOLL_ENTITY_SLOTS];
rd_deferred_blast_t rd_blasts[RAGDOLL_ENTITY_SLOTS];

namespace {

// Generations and sequences stop here and do not wrap, since a wrapped number could match an old
// handle or record.
constexpr uint32_t LAST_VALUE = 0xFFFFFFFFu;

// Queued records are discarded, but the id and the slots stay. Only BeginSession with a higher id
// can enable the session again.
void Disable()
{
    rd_session.enabled = 0;
    rd_session.death_count = 0;
    rd_session.impulse_count = 0;
}

void CountDropped(uint32_t& counter)
{
    if (counter != LAST_VALUE)
        counter++;
}

void ClearEntitySlots(int n)
{
    std::memset(&rd_hits[n], 0, sizeof rd_hits[n]);
    std::memset(&rd_blasts[n], 0, sizeof rd_blasts[n]);
}

// Gives the slot a new user: handles of the last one stop matching, and a death may be queued
// again. Fails without a session, and a used-up generation count disables the whole session.
bool NewGeneration(int n)
{
    if (!rd_session.id)
        return false;
    rd_entity_slot_t& s = rd_session.slots[n];
    if (s.generation == LAST_VALUE) {
        Disable();
        return false;
    }
    s.in_use = 1;
    s.generation++;
    s.death_state = 0;
    s.generation_frame = rd_session.frame;
    s.last_death_sequence = 0;
    return true;
}

bool SlotHandle(uint32_t n, ragdoll_handle_t* out)
{
    const rd_entity_slot_t& s = rd_session.slots[n];
    // Generation 0 means the slot has had no user in this session.
    if (!s.in_use || !s.generation)
        return false;
    *out = {rd_session.id, n, s.generation};
    return true;
}

// Class and variant pairs a ragdoll death may carry.
bool VariantAllowed(int body_class, int variant)
{
    switch (body_class) {
    case 1: return (variant >= 1 && variant <= 6) || variant == 9;
    case 2: return variant >= 1 && variant <= 10;
    case 3: return (variant >= 1 && variant <= 6) || variant == 8 || variant == 10;
    default: return false;
    }
}

// Checks the record by itself; G_RagdollQueueDeath compares it with the slot.
bool RecordValid(const ragdoll_death_t* r)
{
    if (r->version != RAGDOLL_GAME_VERSION || r->size != RAGDOLL_DEATH_BYTES || !G_RagdollHandleValid(&r->handle))
        return false;
    // Such a record carries no body data that matters, so the fields below are not looked at.
    if (r->kind == RAGDOLL_DEATH_KEEP)
        return true;
    if (r->kind != RAGDOLL_DEATH_TAKE || !VariantAllowed(r->body_class, r->variant))
        return false;
    if (!RD_FiniteVec(r->origin) || !RD_FiniteVec(r->angles) || !RD_FiniteVec(r->velocity) || !RD_Finite(r->scale_offset))
        return false;
    for (int32_t flag : {r->hit_present, r->knockback_present, r->area_hit, r->kick_second_present})
        if (flag != 0 && flag != 1)
            return false;
    // An optional value is checked only when its flag says it is present, so it may hold anything
    // otherwise.
    if (r->kick_second_present && !RD_Finite(r->kick_second_scale))
        return false;
    if (r->knockback_present && !RD_FiniteVec(r->knockback_velocity))
        return false;
    if (r->hit_present && (!RD_Finite(r->hit_strength) || r->hit_strength <= 0.0f || !RD_FiniteVec(r->hit_point) ||
                           !RD_FiniteVec(r->hit_dir)))
        return false;
    return true;
}

// An id that is zero or not above the last is refused, and the running session is disabled too:
// with session 5 active, a second call with 5 returns 0 and ends it. Beginning with enabled at 0
// is a valid request and returns 1.
int32_t BeginSession(uint32_t id, int32_t enabled, uint32_t start_frame)
{
    G_RagdollDropCorpseCache();
    // Hooks, pending hits and deferred blasts are cleared even when the call is then refused.
    std::memset(&rd_hooks, 0, sizeof rd_hooks);
    std::memset(rd_hits, 0, sizeof rd_hits);
    std::memset(rd_blasts, 0, sizeof rd_blasts);
    if (!id || id <= rd_session.id || (enabled != 0 && enabled != 1)) {
        Disable();
        return 0;
    }
    std::memset(&rd_session, 0, sizeof rd_session);
    rd_session.id = id;
    rd_session.enabled = enabled == 1;
    // Must be set before the slots below are opened, because each generation records this frame as
    // its start.
    rd_session.frame = start_frame;
    if (!rd_session.enabled)
        return 1;
    if (!RD_TableUsable()) {
        Disable();
        return 0;
    }
    int last = g_export.num_edicts < RAGDOLL_ENTITY_SLOTS ? g_export.num_edicts : RAGDOLL_ENTITY_SLOTS;
    // Entities that already exist get their first generation here; without it they would have no
    // handle until respawned.
    for (int n = 1; n < last; n++)
        if (g_edicts[n].in_use && !NewGeneration(n))
            return 0;
    return 1;
}

// The same frame may be given twice, but a step back disables the session.
int32_t AdvanceFrame(uint32_t frame)
{
    if (!rd_session.id)
        return 0;
    int32_t result = 1;
    if (frame < rd_session.frame) {
        Disable();
        result = 0;
    } else {
        rd_session.frame = frame;
    }
    // Limbs move between frames, so the cached ones must not serve the new frame.
    G_RagdollDropCorpseCache();
    if (rd_session.enabled && RD_TableUsable())
        G_RagdollRetryBlasts();
    return result;
}

// Removes records in the order they were queued and returns how many it copied. Stale ones are
// removed without counting: with five queued, the second stale and room for four, the buffer gets
// the first, third, fourth and fifth.
int32_t TakeDeaths(ragdoll_death_t* buffer, int32_t count)
{
    if (!buffer || count < 1 || count > RAGDOLL_DEATH_RING || !rd_session.enabled || !rd_session.death_count)
        return 0;
    int32_t given = 0;
    while (given < count && rd_session.death_count > 0) {
        const ragdoll_death_t& r = rd_session.deaths[rd_session.death_read];
        rd_session.death_read = (rd_session.death_read + 1) % RAGDOLL_DEATH_RING;
        rd_session.death_count--;
        uint32_t n = r.handle.entity;
        ragdoll_handle_t now{};
        if (!rd_session.enabled || n < 1 || n >= RAGDOLL_ENTITY_SLOTS || !SlotHandle(n, &now) ||
            !G_RagdollHandlesEqual(&now, &r.handle))
            continue;   // its entity was freed or reused since
        buffer[given++] = r;
    }
    return given;
}

// Leaves out zeroed whenever it returns 0.
int32_t EntityHandle(uint32_t n, uint32_t frame, ragdoll_handle_t* out)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof *out);
    if (!RD_TableUsable() || n < 1 || n >= RAGDOLL_ENTITY_SLOTS || n >= static_cast<uint32_t>(g_export.num_edicts) ||
        !g_edicts[n].in_use || !rd_session.enabled || !SlotHandle(n, out))
        return 0;
    const rd_entity_slot_t& s = rd_session.slots[n];
    // The asked frame must fall within the life of this slot's user. If the generation began at
    // frame 40 and the session is at 45, frames 40 to 45 succeed while 39 and 46 fail.
    if (s.generation_frame <= frame && frame <= rd_session.frame)
        return 1;
    std::memset(out, 0, sizeof *out);
    return 0;
}

int32_t TakeImpulses(ragdoll_impulse_t* buffer, int32_t count)
{
    if (!buffer || count < 1 || count > RAGDOLL_IMPULSE_RING || !rd_session.enabled)
        return 0;
    int32_t given = 0;
    while (rd_session.impulse_count > 0 && given < count) {
        const ragdoll_impulse_t& r = rd_session.impulses[rd_session.impulse_read];
        rd_session.impulse_read = (rd_session.impulse_read + 1) % RAGDOLL_IMPULSE_RING;
        rd_session.impulse_count--;
        if (r.session == rd_session.id)
            buffer[given++] = r;
    }
    return given;
}

// Null removes the hooks and counts as success. A refused table also leaves none installed, as the
// old ones are cleared first.
int32_t SetHooks(const ragdoll_game_hooks_t* hooks)
{
    G_RagdollDropCorpseCache();
    // Members beyond a smaller table's size stay null, and G_RagdollQueryLimbs tests the optional
    // ones for that before calling them.
    std::memset(&rd_hooks, 0, sizeof rd_hooks);
    if (!hooks)
        return 1;
    if (hooks->version != RAGDOLL_GAME_VERSION || !hooks->query_limbs || !hooks->apply_impulse ||
        (hooks->size != RAGDOLL_HOOKS_MIN_BYTES && hooks->size != RAGDOLL_HOOKS_ALT_BYTES &&
         hooks->size != RAGDOLL_HOOKS_MAX_BYTES))
        return 0;
    // Only the members the given size covers are read.
    std::memcpy(&rd_hooks, hooks, static_cast<size_t>(hooks->size));
    return 1;
}

const ragdoll_game_api_t game_table = {RAGDOLL_GAME_VERSION, RAGDOLL_GAME_API_SIZE, BeginSession, AdvanceFrame,
                                       TakeDeaths,           EntityHandle,          TakeImpulses, SetHooks};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ragdoll_game_api_t* DV_RagdollGameAPI(int32_t version,
                                                                                             int32_t size)
{
    return version == RAGDOLL_GAME_VERSION && size == RAGDOLL_GAME_API_SIZE ? &game_table : nullptr;
}

// NaN fails both comparisons and the infinities lie outside the range.
bool RD_Finite(float v) { return v >= -RD_FLT_MAX && v <= RD_FLT_MAX; }
bool RD_FiniteVec(const float* v) { return RD_Finite(v[0]) && RD_Finite(v[1]) && RD_Finite(v[2]); }
bool RD_HooksInstalled() { return rd_hooks.query_limbs && rd_hooks.apply_impulse; }

bool RD_TableUsable()
{
    // The edict size must agree because this code indexes g_edicts as an array of its own edict_t.
    return g_edicts && g_export.edicts == g_edicts && g_export.edict_size == EDICT_SIZE && g_export.max_edicts > 0 &&
           game.maxentities > 0 && g_export.num_edicts >= 0 && g_export.num_edicts <= g_export.max_edicts &&
           g_export.num_edicts <= game.maxentities;
}

// Slot 0 is never returned as an entity, which leaves 0 free to mean none.
int RD_EntityNumber(const edict_t* ent)
{
    if (!ent || !RD_TableUsable() || ent < g_edicts)
        return 0;
    std::ptrdiff_t n = ent - g_edicts;
    if (n < 1 || n >= g_export.num_edicts || n >= RAGDOLL_ENTITY_SLOTS)
        return 0;
    return static_cast<int>(n);
}

bool G_RagdollHandleValid(const ragdoll_handle_t* h)
{
    return h && h->session && h->entity >= 1 && h->entity < RAGDOLL_ENTITY_SLOTS && h->generation;
}

bool G_RagdollHandlesEqual(const ragdoll_handle_t* a, const ragdoll_handle_t* b)
{
    return a->session == b->session && a->entity == b->entity && a->generation == b->generation;
}

// Also false while the session is disabled, since EntityHandle refuses then.
bool RD_CurrentHandle(const edict_t* ent, ragdoll_handle_t* out)
{
    int n = RD_EntityNumber(ent);
    std::memset(out, 0, sizeof *out);
    return n && EntityHandle(static_cast<uint32_t>(n), rd_session.frame, out) && G_RagdollHandleValid(out);
}

uint32_t G_RagdollDeathSequence() { return rd_session.enabled ? rd_session.death_sequence : 0; }

// Each slot goes from no death to a taken one, and from there at most to a kept one; a further
// death needs a new generation. A taken death gets the next sequence number, which is also written
// into the caller's record.
int G_RagdollQueueDeath(ragdoll_death_t* r)
{
    if (!r || !RecordValid(r) || !rd_session.enabled)
        return 0;
    rd_entity_slot_t& s = rd_session.slots[r->handle.entity];
    ragdoll_handle_t now{rd_session.id, r->handle.entity, s.generation};
    // The record must name the slot's present user and a frame from that user's life.
    if (!s.in_use || !s.generation || !G_RagdollHandlesEqual(&now, &r->handle) || r->frame < s.generation_frame ||
        r->frame > rd_session.frame)
        return 0;
    if ((r->kind == RAGDOLL_DEATH_TAKE && s.death_state != 0) || (r->kind == RAGDOLL_DEATH_KEEP && s.death_state != 1))
        return 0;
    // Tested before a sequence number is spent or the state changes, so a dropped death uses up
    // neither.
    if (rd_session.death_count >= RAGDOLL_DEATH_RING) {
        CountDropped(rd_session.deaths_dropped);
        return 0;
    }
    if (r->kind == RAGDOLL_DEATH_TAKE && rd_session.death_sequence == LAST_VALUE) {
        Disable();
        return 0;
    }
    if (r->kind == RAGDOLL_DEATH_TAKE) {
        r->sequence = ++rd_session.death_sequence;
        s.last_death_sequence = r->sequence;
    }
    // The write place follows from the read place and the count. In a ring of 8 with read at 6 and
    // 3 queued, the next record goes to place 1.
    rd_session.deaths[(rd_session.death_read + rd_session.death_count) % RAGDOLL_DEATH_RING] = *r;
    rd_session.death_count++;
    s.death_state = r->kind == RAGDOLL_DEATH_TAKE ? 1 : 2;
    return 1;
}

// Unlike a death, a push must belong to the current frame exactly and arrive with sequence 0; it
// gets its number here once it is accepted.
int G_RagdollQueueImpulse(ragdoll_impulse_t* r)
{
    if (!r || !rd_session.enabled || r->version != RAGDOLL_GAME_VERSION || r->size != RAGDOLL_IMPULSE_BYTES ||
        r->session != rd_session.id || r->frame != rd_session.frame || r->sequence != 0 ||
        r->death_reference > rd_session.death_sequence || !RD_Finite(r->impulse) || r->impulse < 0.0f ||
        (r->second_present != 0 && r->second_present != 1) || (r->second_present && !RD_Finite(r->second)))
        return 0;
    // A push of zero is refused unless its second value is present and not zero.
    if (r->impulse == 0.0f && (!r->second_present || r->second == 0.0f))
        return 0;
    if (!RD_FiniteVec(r->start) || !RD_FiniteVec(r->end))
        return 0;
    double d2 = 0;
    for (int i = 0; i < 3; i++)
        d2 += (static_cast<double>(r->end[i]) - r->start[i]) * (static_cast<double>(r->end[i]) - r->start[i]);
    // Start and end must be more than a millionth and at most a million units apart, so the push
    // has a usable direction.
    if (!(d2 > 1e-12 && d2 <= 1e12) || rd_session.impulse_sequence == LAST_VALUE)
        return 0;
    if (rd_session.impulse_count >= RAGDOLL_IMPULSE_RING) {
        CountDropped(rd_session.impulses_dropped);
        return 0;
    }
    r->sequence = ++rd_session.impulse_sequence;
    rd_session.impulses[(rd_session.impulse_read + rd_session.impulse_count) % RAGDOLL_IMPULSE_RING] = *r;
    rd_session.impulse_count++;
    return 1;
}

// Searches from the newest back, for a taken death of the current frame. The pointer leads into
// the ring, so use it at once: the place is reused after the plug-in has taken the record.
ragdoll_death_t* G_RagdollFindQueuedDeath(const ragdoll_handle_t* handle)
{
    for (int i = rd_session.death_count - 1; i >= 0; i--) {
        ragdoll_death_t& r = rd_session.deaths[(rd_session.death_read + i) % RAGDOLL_DEATH_RING];
        if (r.kind == RAGDOLL_DEATH_TAKE && r.frame == rd_session.frame && G_RagdollHandlesEqual(&r.handle, handle))
            return &r;
    }
    return nullptr;
}

// Call it once the entity is marked in use, or it does nothing. Hits and blasts left by the slot's
// last user are cleared so they cannot reach the new one.
void G_RagdollNewEntity(edict_t* ent)
{
    int n = RD_EntityNumber(ent);
    if (!n || !ent->in_use)
        return;
    ClearEntitySlots(n);
    NewGeneration(n);
}

void G_RagdollReleaseEntity(edict_t* ent)
{
    int n = RD_EntityNumber(ent);
    if (!n)
        return;
    // The cache holds pointers to entities, so it must not go on listing one that is being freed.
    G_RagdollDropCorpseCache();
    ClearEntitySlots(n);
    // The generation is kept, so the next user gets a higher one. Deaths still queued for this
    // slot now fail the handle check in TakeDeaths.
    rd_session.slots[n].in_use = 0;
    rd_session.slots[n].death_state = 0;
}

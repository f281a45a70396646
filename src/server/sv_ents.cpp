// Client frames: what one client may see this frame (areas, the fat visibility row, the
// hearing row for beams), the ring of 16 frames per client with the shared ring of frame
// entities and the store of the states they refer to, the player-state and entity-list deltas
// against an acknowledged frame, and the server demo frame.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/sv_local.h"

namespace {

constexpr int FAT_LEAFS = 64;              // leafs gathered around the eye
constexpr float FAT_REACH = 8.0f;          // units around the eye that count as seen from it
constexpr float SOUND_ONLY_REACH = 400.0f; // sound-only entities are sent this close at most
constexpr int ENTITY_RESERVE = 128;        // bytes kept free in the frame message
constexpr int ORIGIN_REFRESH = 20;         // every this many frames an entity sends its full origin
constexpr int DEMO_MESSAGE = 32768;

// The fat visibility row, one buffer kept between frames.
uint32_t* fat_row;
int fat_words;

cvar_t* map_noareas;
cvar_t* net_origin_offset;

bool NoAreas()
{
    if (!map_noareas) map_noareas = Cvar_FindOrCreate("map_noareas", "0", 0);
    return map_noareas->value != 0;
}

bool OriginOffsets()
{
    if (!net_origin_offset) net_origin_offset = Cvar_FindOrCreate("net_origin_offset", "1", 0);
    return net_origin_offset->value != 0;
}

bool RowHas(const byte* row, int cluster) { return cluster >= 0 && (row[cluster >> 3] & (1 << (cluster & 7))); }

// The int32 the game keeps `index` words after the ping of its client record, read only when
// the module declared the feature that gives it a meaning.
int FeatureWord(const game_client_t* client, int index)
{
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const byte*>(client) + offsetof(game_client_t, ping) + 4 * (index + 1),
                sizeof value);
    return value;
}

// Full-precision origin and velocity of a player, in eighths.
void FullPrecision(const game_client_t* client, int* origin, int* velocity)
{
    // The six words must lie inside the client record the module shares with us.
    constexpr int words = 6 * static_cast<int>(sizeof(int32_t));
    int offset = svs.game.client_ext_offset;
    if (sv.extended && svs.game.extended && offset > 0 && offset <= GAME_CLIENT_SIZE - words) {
        const byte* words = reinterpret_cast<const byte*>(client) + svs.game.client_ext_offset;
        std::memcpy(origin, words, 3 * sizeof(int32_t));
        std::memcpy(velocity, words + 3 * sizeof(int32_t), 3 * sizeof(int32_t));
        return;
    }
    for (int i = 0; i < 3; i++) {
        origin[i] = client->ps.move.origin[i];
        velocity[i] = client->ps.move.velocity[i];
    }
}

// Entities one frame may hold: half the frame ring, so that a frame never overwrites its own
// entries, nor (when a message is cut) the base entries it copies behind them.
int FrameCapacity() { return svs.client_entity_count / 2; }

sv_frame_entity_t& RingAt(int64_t index) { return svs.client_entities[index % svs.client_entity_count]; }

// Steps through the ring from a running index: one division to start, none per entry.
struct ring_walk_t {
    sv_frame_entity_t* at;
    explicit ring_walk_t(int64_t index) : at(svs.client_entity_count > 0 ? &RingAt(index) : svs.client_entities) {}
    void Next()
    {
        if (++at == svs.client_entities + svs.client_entity_count) at = svs.client_entities;
    }
    // Reads `count` entries (no more than the ring holds) from the walk's place.
    void Get(sv_frame_entity_t* into, size_t count)
    {
        Stretches(count, [&](sv_frame_entity_t* run, size_t n) {
            std::memcpy(into, run, n * sizeof *into);
            into += n;
        });
    }
    // Writes `count` entries (no more than the ring holds) at the walk's place and steps past them.
    void Put(const sv_frame_entity_t* from, size_t count)
    {
        Stretches(count, [&](sv_frame_entity_t* run, size_t n) {
            std::memcpy(run, from, n * sizeof *from);
            from += n;
        });
    }

private:
    // Hands `each` the ring's stretches of the next `count` entries, split where the ring wraps.
    template <typename F>
    void Stretches(size_t count, F&& each)
    {
        while (count > 0) {
            size_t room = static_cast<size_t>(svs.client_entities + svs.client_entity_count - at);
            size_t n = count < room ? count : room;
            each(at, n);
            at += n;
            if (at == svs.client_entities + svs.client_entity_count) at = svs.client_entities;
            count -= n;
        }
    }
};

// The state store: a ring of entity states, each stored once and referred to by every frame
// that holds it unchanged. An entity keeps its slot while its state stays the same and the slot
// is younger than half the store; a state a frame keeps unsent is copied forward as it grows
// old. A frame is a base only while its oldest slot is kept.
struct renewal_t {
    int64_t from, to;
};
ent_state_t* store;
renewal_t* renewals;   // per store slot: where its state was last copied forward to
int store_size;
int64_t next_state = 1;
int64_t* entity_slot;   // per entity number: its latest stored state, 0 none
unsigned* entity_pass;  // per entity number: the pass that last compared it
int entity_limit;
unsigned pass = 1;

// The bytes one client's message got for an entity's change between two stored states, kept
// for the next client that asks for the same change: clients that acknowledged the same frame
// share every record. A stored state never changes, so the slots and the writer's inputs
// decide the bytes.
constexpr int SHARED_DELTA_BYTES = 64;
struct shared_delta_t {
    int64_t from, to;   // state slots; `to` 0 holds nothing
    int32_t version, protocol;
    uint8_t from_view, to_view, small, length;
    byte bytes[SHARED_DELTA_BYTES];
};
shared_delta_t* shared_deltas;   // per entity number
bool share_work;                 // see SV_ShareAmongClients


// A pass stores at most one state per entity (besides the rare copies forward) and an unchanged
// state is shared for half the store: so with up to 1024 entities changing every frame a base's
// states outlive the oldest base allowed. A base whose states left the store all the same gets
// a full frame.
void SizeStore(int limit)
{
    int size = 2 * SV_FRAME_RING * MAX_EDICTS_LEGACY;
    if (size < 2 * limit) size = 2 * limit;
    if (size > store_size) {
        void* grown = std::realloc(store, static_cast<size_t>(size) * sizeof(ent_state_t));
        if (grown) store = static_cast<ent_state_t*>(grown);
        void* copies = std::realloc(renewals, static_cast<size_t>(size) * sizeof(renewal_t));
        if (copies) renewals = static_cast<renewal_t*>(copies);
        if (!grown || !copies) Com_RaiseError(ERR_FATAL, "SV_CollectVisibleEntities: out of memory");
        std::memset(renewals, 0, static_cast<size_t>(size) * sizeof(renewal_t));
        store_size = size;
        next_state += size;   // slots under the old size are all gone
    }
    if (limit > entity_limit) {
        void* slots = std::realloc(entity_slot, static_cast<size_t>(limit) * sizeof(int64_t));
        if (slots) entity_slot = static_cast<int64_t*>(slots);
        void* passes = std::realloc(entity_pass, static_cast<size_t>(limit) * sizeof(unsigned));
        if (passes) entity_pass = static_cast<unsigned*>(passes);
        void* deltas = std::realloc(shared_deltas, static_cast<size_t>(limit) * sizeof(shared_delta_t));
        if (deltas) shared_deltas = static_cast<shared_delta_t*>(deltas);
        if (!slots || !passes || !deltas) Com_RaiseError(ERR_FATAL, "SV_CollectVisibleEntities: out of memory");
        for (int e = entity_limit; e < limit; e++) {
            entity_slot[e] = 0;
            entity_pass[e] = 0;
            shared_deltas[e].to = 0;
        }
        entity_limit = limit;
    }
}

bool SlotKept(int64_t slot) { return slot > 0 && next_state - slot <= store_size; }
bool SlotYoung(int64_t slot) { return slot > 0 && next_state - slot < store_size / 2; }

// A state is read only while the store still holds it; the next slot is the one written.
ent_state_t& StoreAt(int64_t slot)
{
    assert(SlotKept(slot) || slot == next_state);
    return store[slot % store_size];
}

int64_t StoreState(const ent_state_t& state)
{
    StoreAt(next_state) = state;
    return next_state++;
}

// The slot holding entity e's current state: its previous one when nothing changed.
int64_t StateSlot(int e, const ent_state_t& state)
{
    int64_t& slot = entity_slot[e];
    if (entity_pass[e] == pass) return slot;
    entity_pass[e] = pass;
    if (!SlotYoung(slot) || std::memcmp(&StoreAt(slot), &state, sizeof state) != 0) slot = StoreState(state);
    return slot;
}

// A kept slot, or the young copy of its state when it has grown old: the states a frame keeps
// without sending them (the base's rest after a cut) may be older than any entity's own. Frames
// that kept the same old state share its copy.
int64_t Renewed(int64_t slot)
{
    if (SlotYoung(slot)) return slot;
    renewal_t& r = renewals[slot % store_size];
    if (r.from != slot || !SlotYoung(r.to)) r = {slot, StoreState(StoreAt(slot))};
    return r.to;
}

// The state as the client holds it; `scratch` takes a copy when its view changes it.
const ent_state_t* Viewed(const sv_frame_entity_t& e, ent_state_t* scratch)
{
    const ent_state_t* s = &StoreAt(e.state);
    if (!e.view) return s;
    *scratch = *s;
    if (e.view & SV_VIEW_UNSOLID) scratch->solid = 0;
    if (e.view & SV_VIEW_HIDDEN) {
        scratch->model_index = 0;
        scratch->part_count = 0;
        scratch->solid = 0;
    }
    return scratch;
}

// An entity's change from the base's record to this frame's, as MSG_PutEntityDelta writes it;
// the bytes of an earlier client's identical change are copied when the message has room for
// them, so no write can overflow part way in either form.
void PutSharedDelta(const sv_frame_entity_t& olde, const sv_frame_entity_t& newe, int small, int version, szbuf_t* msg)
{
    shared_delta_t* memo = share_work && newe.number < entity_limit ? &shared_deltas[newe.number] : nullptr;
    if (memo && memo->to == newe.state && memo->from == olde.state && memo->from_view == olde.view &&
        memo->to_view == newe.view && memo->small == small && memo->version == version &&
        memo->protocol == msg->protocol && msg->maxsize - msg->cursize >= memo->length) {
        SZ_Write(msg, memo->bytes, memo->length);
        return;
    }
    // The same stored state seen the same way is passed as one record: the writer then skips
    // the byte comparisons of its parts and lights.
    ent_state_t old_view, new_view;
    const ent_state_t* news = Viewed(newe, &new_view);
    bool same = olde.state == newe.state && olde.view == newe.view;
    int start = msg->cursize, overflowed = msg->overflowed;
    MSG_PutEntityDelta(same ? news : Viewed(olde, &old_view), news, msg, 0, 0, small, version);
    int length = msg->cursize - start;
    if (!memo || msg->overflowed != overflowed || length < 0 || length > SHARED_DELTA_BYTES) return;
    memo->from = olde.state;
    memo->to = newe.state;
    memo->version = version;
    memo->protocol = msg->protocol;
    memo->from_view = olde.view;
    memo->to_view = newe.view;
    memo->small = static_cast<uint8_t>(small);
    memo->length = static_cast<uint8_t>(length);
    std::memcpy(memo->bytes, msg->data + start, static_cast<size_t>(length));
}

// The entity list's bytes one client's message got for a change from its base's entities to
// a shared list, for the next clients with the same base entities and the same list: the
// writer would give them the same bytes wherever every entity written passes the reserve test
// again and, when the first was cut, the next one fails it again. A cut frame's record is
// still rebuilt by each client from where the bytes stop.
struct list_delta_t {
    uint64_t to = 0;   // the new frame's shared list; 0 holds nothing
    int frame_num = 0, version = 0, protocol = 0;
    bool offsets = false;
    std::vector<sv_frame_entity_t> base;   // the base's entities
    int last = 0;                          // bytes written before the last entity
    bool cut = false;                      // the reserve test stopped the list after `bytes`
    int old_taken = 0, new_taken = 0;      // entities of the base and of the frame written
    unsigned used = 0;
    std::vector<byte> bytes;
};

// Whether a frame's entities are the ones kept.
bool SameEntries(const std::vector<sv_frame_entity_t>& kept, const sv_client_frame_t& frame)
{
    if (static_cast<int>(kept.size()) != frame.entity_count) return false;
    const sv_frame_entity_t* at = kept.data();
    size_t count = kept.size();
    int64_t index = frame.first_entity;
    while (count > 0) {
        const sv_frame_entity_t* ring = &RingAt(index);
        size_t room = static_cast<size_t>(svs.client_entities + svs.client_entity_count - ring);
        size_t n = count < room ? count : room;
        for (size_t i = 0; i < n; i++)
            if (ring[i].number != at[i].number || ring[i].view != at[i].view || ring[i].state != at[i].state)
                return false;
        at += n;
        count -= n;
        index += static_cast<int64_t>(n);
    }
    return true;
}
constexpr int LIST_DELTAS = 4;
list_delta_t list_deltas[LIST_DELTAS];
unsigned list_delta_clock;

bool Differs3(const float* a, const float* b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }
// Truncation toward zero, clamped so that no float reaches an undefined conversion.
int Trunc(float v)
{
    if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
    if (v > 2147483520.0f) return INT32_MAX;
    return static_cast<int>(v);
}
int SignedByte4(float v) { return Trunc(v * 4) & 0xFF; }

void PutGunIndex(szbuf_t* msg, int value)
{
    if (msg->protocol == PROTOCOL_DVX) MSG_PutShort(msg, value);
    else MSG_PutByte(msg, value);
}

// The view weapon's parts: a mask of the parts whose record differs, then for each what travels.
void PutGunParts(szbuf_t* msg, const playerinfo_t& from, const playerinfo_t& to)
{
    int mask = 0;
    for (int i = 0; i < MAX_MODEL_PARTS; i++)
        if (std::memcmp(&from.gun_parts[i], &to.gun_parts[i], sizeof(mdxpart_t)) != 0) mask |= 1 << i;
    MSG_PutByte(msg, mask);
    for (int i = 0; i < MAX_MODEL_PARTS; i++) {
        if (!(mask & (1 << i))) continue;
        const mdxpart_t& a = from.gun_parts[i];
        const mdxpart_t& b = to.gun_parts[i];
        int skins = 0;
        for (int k = 0; k < 8; k++)
            if (a.skins[k] != b.skins[k]) skins |= 1 << k;
        int sub = (a.model_index != b.model_index ? GUNPART_MODEL : 0) |
                  (a.hidden_objects != b.hidden_objects ? GUNPART_BASE_SKIN : 0) | (skins ? GUNPART_SKINS : 0);
        MSG_PutByte(msg, sub);
        if (sub & GUNPART_MODEL) PutGunIndex(msg, b.model_index);
        if (sub & GUNPART_BASE_SKIN) MSG_PutByte(msg, b.hidden_objects);
        if (sub & GUNPART_SKINS) {
            MSG_PutByte(msg, skins);
            for (int k = 0; k < 8; k++)
                if (skins & (1 << k)) MSG_PutByte(msg, b.skins[k]);
        }
    }
}

void PutRemoval(szbuf_t* msg, int number)
{
    if (number < 256) {
        MSG_PutByte(msg, EDB_REMOVE);
        MSG_PutByte(msg, number);
    } else {
        MSG_PutByte(msg, EDB_REMOVE | EDB_MORE1);
        MSG_PutByte(msg, EDB_NUMBER16 >> 8);
        MSG_PutShort(msg, number);
    }
}

bool Visible(const edict_t* ent, int player_area, const vec3_t eye, const byte* phs, bool by_distance = true)
{
    if (!NoAreas() && !CM_AreasJoined(player_area, ent->area_num)) {
        if (!ent->area_num2 || !CM_AreasJoined(player_area, ent->area_num2)) return false;
    }
    if (ent->state.render_flags & RF_BEAM) return ent->cluster_count > 0 && RowHas(phs, ent->clusters[0]);
    const byte* fat = reinterpret_cast<const byte*>(fat_row);
    if (ent->cluster_count == -1) {
        if (!CM_SubtreeVisible(ent->head_node, fat)) return false;
    } else {
        int i = 0;
        for (; i < ent->cluster_count && i < ENT_MAX_CLUSTERS; i++)
            if (RowHas(fat, ent->clusters[i])) break;
        if (i == ent->cluster_count || i == ENT_MAX_CLUSTERS) return false;
    }
    if (by_distance && !ent->state.model_index && !ent->state.part_count) {
        vec3_t delta;
        Vec3_Subtract(eye, ent->state.origin, delta);
        if (Vec3_Magnitude(delta) > SOUND_ONLY_REACH) return false;
    }
    return true;
}

// Which entities pass the tests that depend on the viewer's area, clusters and fat row alone,
// kept for the next clients of the same pass that see from the same place: the walk over
// every entity is made once per place, not once per client. Distance and the viewer's own
// entity are decided per client.
struct seen_entity_t {
    int number;
    bool near_only;   // sound only: sent within SOUND_ONLY_REACH of the eye
    bool numbered;    // its state carried its own number when the set was made
    edict_t* ent;
    const edict_t* owner;   // what each client compares, kept so that no client reads the entity
};
struct seen_set_t {
    unsigned pass = 0;   // 0 holds nothing
    int area = 0, cluster = 0, count = 0;
    bool no_areas = false;
    std::vector<uint32_t> row;
    std::vector<seen_entity_t> entities;
    unsigned used = 0;   // for replacing the least recently used
    // The entry each entity of the set gets in the frame of any client that has no part of its
    // own in it (number, no view, this pass's state), filled by the set's first client; the
    // indices whose entry may differ per client (sound only, owned, unnumbered) are listed.
    std::vector<sv_frame_entity_t> ready;
    std::vector<size_t> special;
    std::vector<int64_t> oldest_before, oldest_from;   // the oldest ready state before / from each index
    bool filled = false;
    uint64_t list_id = 0;   // names the ready entries; a new one for every set made
};
constexpr int SEEN_SETS = 4;
seen_set_t seen_sets[SEEN_SETS];
unsigned seen_clock;
uint64_t list_clock;   // never reset: a list number is never given twice

bool Sendable(const edict_t* ent)
{
    if (!ent || (ent->server_flags & SVFLAG_NOT_SENT)) return false;
    const ent_state_t& s = ent->state;
    return s.model_index || s.part_count || s.effects || s.sound || s.event;
}

seen_set_t& SeenFrom(int player_area, int player_cluster, const byte* phs, int count)
{
    bool no_areas = NoAreas();
    size_t words = static_cast<size_t>(fat_words);
    seen_set_t* oldest = &seen_sets[0];
    for (seen_set_t& set : seen_sets) {
        if (share_work && set.pass == pass && set.area == player_area && set.cluster == player_cluster && set.count == count &&
            set.no_areas == no_areas && set.row.size() == words &&
            std::memcmp(set.row.data(), fat_row, words * sizeof(uint32_t)) == 0) {
            set.used = ++seen_clock;
            return set;
        }
        if (set.used < oldest->used) oldest = &set;
    }
    seen_set_t& set = *oldest;
    set.pass = share_work ? pass : 0;
    set.area = player_area;
    set.cluster = player_cluster;
    set.count = count;
    set.no_areas = no_areas;
    set.row.assign(fat_row, fat_row + words);
    set.used = ++seen_clock;
    set.entities.clear();
    set.special.clear();
    set.filled = false;
    set.list_id = ++list_clock;
    const vec3_t nowhere = {0, 0, 0};   // the distance is left to each client
    for (int e = 1; e < count; e++) {
        edict_t* ent = SV_EntityAt(e);
        if (!Sendable(ent)) continue;
        bool near_only = !(ent->state.render_flags & RF_BEAM) && !ent->state.model_index && !ent->state.part_count;
        if (!Visible(ent, player_area, nowhere, phs, false)) continue;
        set.entities.push_back({e, near_only, ent->state.number == e, ent, ent->owner});
        if (near_only || ent->owner || ent->state.number != e) set.special.push_back(set.entities.size() - 1);
    }
    set.ready.resize(set.entities.size());
    return set;
}

}  // namespace

void SV_FatPVS(const vec3_t point)
{
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = point[i] - FAT_REACH;
        maxs[i] = point[i] + FAT_REACH;
    }
    int leafs[FAT_LEAFS];
    int count = CM_CollectBoxLeafs(mins, maxs, leafs, FAT_LEAFS, nullptr);
    if (count < 1) Com_RaiseError(ERR_FATAL, "SV_FatPVS: count < 1");

    int words = (CM_ClusterCount() + 31) / 32;
    if (words < 1) words = 1;
    if (words > fat_words) {
        void* grown = std::realloc(fat_row, static_cast<size_t>(words) * sizeof(uint32_t));
        if (!grown) Com_RaiseError(ERR_FATAL, "SV_FatPVS: out of memory");
        fat_row = static_cast<uint32_t*>(grown);
        fat_words = words;
    }
    for (int i = 0; i < count; i++) leafs[i] = CM_LeafCluster(leafs[i]);

    std::memcpy(fat_row, CM_PvsRow(leafs[0]), static_cast<size_t>(words) * sizeof(uint32_t));
    for (int i = 1; i < count; i++) {
        int j = 0;
        while (j < i && leafs[j] != leafs[i]) j++;
        if (j < i) continue;   // already in
        uint32_t word;
        const byte* row = CM_PvsRow(leafs[i]);
        for (int w = 0; w < words; w++) {
            std::memcpy(&word, row + 4 * w, sizeof word);
            fat_row[w] |= word;
        }
    }
}

int SV_NoEntitiesFlag(const game_client_t* client) { return FeatureWord(client, 2); }

const byte* SV_FatRow() { return reinterpret_cast<const byte*>(fat_row); }

void SV_CollectVisibleEntities(sv_client_t* client)
{
    edict_t* player = client->entity;
    if (!player || !player->client_record) return;
    const game_client_t* gc = player->client_record;

    sv_client_frame_t& frame = client->frames[sv.frame_num % SV_FRAME_RING];
    frame.frame_num = sv.frame_num;
    frame.sent_time = svs.real_time;
    FullPrecision(gc, frame.origin32, frame.velocity32);

    vec3_t eye;
    for (int i = 0; i < 3; i++) eye[i] = static_cast<float>(frame.origin32[i]) / 8.0f + gc->ps.viewoffset[i];

    int leaf = CM_LeafCount() > 0 ? CM_LeafAtPoint(eye, 0) : 0;
    int player_area = CM_LeafArea(leaf);
    int player_cluster = CM_LeafCluster(leaf);

    // The record carries 256 areas; a map with more keeps its connections on the server side.
    int areas = CM_AreaCount();
    frame.area_bytes = (areas + 7) / 8;
    if (frame.area_bytes > SV_AREA_BYTES) frame.area_bytes = SV_AREA_BYTES;
    std::memset(frame.area_bits, 0, sizeof frame.area_bits);
    int area_limit = areas < SV_AREA_BYTES * 8 ? areas : SV_AREA_BYTES * 8;
    if (NoAreas()) {
        std::memset(frame.area_bits, 0xFF, static_cast<size_t>(frame.area_bytes));
    } else {
        for (int n = 0; n < area_limit; n++)
            if (player_area == 0 || CM_AreasJoined(n, player_area)) frame.area_bits[n >> 3] |= 1 << (n & 7);
    }

    frame.ps = gc->ps;

    SV_FatPVS(eye);
    const byte* phs = CM_PhsRow(player_cluster);

    SizeStore(sv.limits.max_entities);
    frame.entity_count = 0;
    frame.first_entity = svs.next_client_entity;
    frame.oldest_state = next_state;
    frame.list_id = 0;
    if ((svs.game.features & GAMEFEAT_NO_ENTITIES) && FeatureWord(gc, 2) != 0) return;

    int capacity = FrameCapacity();
    int followed = (svs.game.features & GAMEFEAT_POV) ? FeatureWord(gc, 0) + 1 : -1;
    // Numbers past the level's entity limit have no baseline and cannot travel.
    int count = ge ? (ge->num_edicts < sv.limits.max_entities ? ge->num_edicts : sv.limits.max_entities) : 0;
    // The entities seen from here, with the viewer's own merged in at its place.
    seen_set_t& seen = SeenFrom(player_area, player_cluster, phs, count);
    int own = player->state.number > 0 && player->state.number < count && SV_EntityAt(player->state.number) == player
                  ? player->state.number
                  : -1;
    if (own < 0)
        for (int e = 1; e < count && own < 0; e++)
            if (SV_EntityAt(e) == player) own = e;
    if (own >= 0 && !Sendable(player)) own = -1;
    size_t next = 0, total = seen.entities.size();
    ring_walk_t out(svs.next_client_entity);
    // After the set's first client of the pass, the stretches between the entries this client
    // may see differently (its own entity's place, the one it follows, the set's special ones)
    // are copied from the set's ready entries; the first client fills them as it goes.
    bool fill = share_work && !seen.filled, copy = share_work && seen.filled;
    auto place = [&](int number) {
        return static_cast<size_t>(std::lower_bound(seen.entities.begin(), seen.entities.end(), number,
                                                    [](const seen_entity_t& a, int n) { return a.number < n; }) -
                                   seen.entities.begin());
    };
    size_t own_at = copy && own >= 0 ? place(own) : total;
    size_t followed_at = copy && followed > 0 ? place(followed) : total;
    size_t special_at = 0;
    bool exact = true;   // every entry so far is the ready one at its place
    while (frame.entity_count < capacity) {
        if (copy) {
            while (special_at < seen.special.size() && seen.special[special_at] < next) special_at++;
            size_t stop = special_at < seen.special.size() ? seen.special[special_at] : total;
            if (own >= 0 && own_at < stop) stop = own_at;
            if (followed_at >= next && followed_at < stop) stop = followed_at;
            size_t room = static_cast<size_t>(capacity - frame.entity_count);
            if (stop - next > room) stop = next + room;
            if (stop > next) {
                const sv_frame_entity_t* run = seen.ready.data() + next;
                size_t length = stop - next;
                out.Put(run, length);
                int64_t oldest = next == 0 ? seen.oldest_before[stop] : stop == total ? seen.oldest_from[next] : INT64_MAX;
                if (next != 0 && stop != total)
                    for (size_t i = 0; i < length; i++) oldest = run[i].state < oldest ? run[i].state : oldest;
                if (oldest < frame.oldest_state) frame.oldest_state = oldest;
                frame.entity_count += static_cast<int>(length);
                svs.next_client_entity += static_cast<int64_t>(length);
                next = stop;
                continue;
            }
        }
        int e;
        const seen_entity_t* s = nullptr;
        if (next < seen.entities.size() && (own < 0 || seen.entities[next].number <= own)) {
            s = &seen.entities[next++];
            e = s->number;
            if (e == own) {
                own = -1;
            } else if (s->near_only) {
                vec3_t delta;
                Vec3_Subtract(eye, s->ent->state.origin, delta);
                if (Vec3_Magnitude(delta) > SOUND_ONLY_REACH) {
                    exact = false;
                    continue;
                }
            }
        } else if (own >= 0) {
            e = own;
            own = -1;
            exact = false;
        } else {
            break;
        }
        edict_t* ent = s ? s->ent : SV_EntityAt(e);

        if (!(s && s->numbered) && ent->state.number != e) {
            Com_PrintAreaDebug(LOG_AREA_SERVER, "FIXING ENT->S.NUMBER!!!\n");
            ent->state.number = e;
        }
        const edict_t* owner = s ? s->owner : ent->owner;
        sv_frame_entity_t& entry = *out.at;
        out.Next();
        svs.next_client_entity++;
        entry.number = e;
        entry.view = (owner == player ? SV_VIEW_UNSOLID : 0) | (e == followed && ent != player ? SV_VIEW_HIDDEN : 0);
        entry.state = StateSlot(e, ent->state);
        if (entry.state < frame.oldest_state) frame.oldest_state = entry.state;
        frame.entity_count++;
        if (fill && s) seen.ready[next - 1] = {e, 0, entry.state};
        if (entry.view) exact = false;
    }
    if (fill && next == total) {
        seen.filled = true;
        // Special entries take no part: a stretch copied never holds one.
        seen.oldest_before.resize(total + 1);
        seen.oldest_from.resize(total + 1);
        seen.oldest_before[0] = seen.oldest_from[total] = INT64_MAX;
        for (size_t i = 0, k = 0; i < total; i++) {
            bool special = k < seen.special.size() && seen.special[k] == i;
            if (special) k++;
            int64_t state = special ? INT64_MAX : seen.ready[i].state;
            seen.oldest_before[i + 1] = state < seen.oldest_before[i] ? state : seen.oldest_before[i];
        }
        for (size_t i = total, k = seen.special.size(); i-- > 0;) {
            bool special = k > 0 && seen.special[k - 1] == i;
            if (special) k--;
            int64_t state = special ? INT64_MAX : seen.ready[i].state;
            seen.oldest_from[i] = state < seen.oldest_from[i + 1] ? state : seen.oldest_from[i + 1];
        }
    }
    if (share_work && seen.filled && exact && next == total && own < 0) frame.list_id = seen.list_id;
}

void SV_NewFramePass() { pass++; }

void SV_ShareAmongClients(bool on) { share_work = on; }

ent_state_t SV_FrameEntity(const sv_client_frame_t& frame, int index)
{
    ent_state_t copy;
    const ent_state_t* s = Viewed(RingAt(frame.first_entity + index), &copy);
    return s == &copy ? copy : *s;
}

void SV_AppendFrameEntity(const ent_state_t& state)
{
    SizeStore(sv.limits.max_entities);
    RingAt(svs.next_client_entity++) = {state.number, 0, StoreState(state)};
}

bool SV_FrameStatesKept(const sv_client_frame_t& frame) { return !frame.entity_count || SlotKept(frame.oldest_state); }

void SV_WritePlayerInfoDelta(const sv_client_frame_t* from, const sv_client_frame_t* to, szbuf_t* msg)
{
    static const sv_client_frame_t zero{};
    if (!from) from = &zero;
    const playerinfo_t& a = from->ps;
    const playerinfo_t& b = to->ps;
    bool wide = msg->protocol == PROTOCOL_DVX;

    bool origin_moved, velocity_moved;
    if (wide) {
        origin_moved = std::memcmp(from->origin32, to->origin32, sizeof to->origin32) != 0;
        velocity_moved = std::memcmp(from->velocity32, to->velocity32, sizeof to->velocity32) != 0;
    } else {
        origin_moved = std::memcmp(a.move.origin, b.move.origin, sizeof b.move.origin) != 0;
        velocity_moved = std::memcmp(a.move.velocity, b.move.velocity, sizeof b.move.velocity) != 0;
    }
    int bits = PI_GUNINDEX;
    if (a.move.move_type != b.move.move_type) bits |= PI_MOVETYPE;
    if (origin_moved) bits |= PI_ORIGIN;
    if (velocity_moved) bits |= PI_VELOCITY;
    if (a.move.timer != b.move.timer) bits |= PI_TIMER;
    if (a.move.flags != b.move.flags) bits |= PI_MOVEFLAGS;
    if (a.move.gravity != b.move.gravity) bits |= PI_GRAVITY;
    if (std::memcmp(a.move.delta_angles, b.move.delta_angles, sizeof b.move.delta_angles) != 0)
        bits |= PI_DELTAANGLES;
    if (Differs3(a.viewoffset, b.viewoffset)) bits |= PI_VIEWOFFSET;
    if (Differs3(a.viewangles, b.viewangles)) bits |= PI_VIEWANGLES;
    if (Differs3(a.kick_angles, b.kick_angles)) bits |= PI_KICKANGLES;
    if (a.blend[0] != b.blend[0] || a.blend[1] != b.blend[1] || a.blend[2] != b.blend[2] || a.blend[3] != b.blend[3])
        bits |= PI_BLEND;
    if (a.fov != b.fov) bits |= PI_FOV;
    if (a.gunframe != b.gunframe) bits |= PI_GUNFRAME;
    if (a.rdflags != b.rdflags) bits |= PI_RDFLAGS;

    MSG_PutByte(msg, svc_playerinfo);
    MSG_PutShort(msg, bits);
    if (bits & PI_MOVETYPE) MSG_PutByte(msg, b.move.move_type);
    if (bits & PI_ORIGIN)
        for (int i = 0; i < 3; i++) wide ? MSG_PutLong(msg, to->origin32[i]) : MSG_PutShort(msg, b.move.origin[i]);
    if (bits & PI_VELOCITY)
        for (int i = 0; i < 3; i++)
            wide ? MSG_PutLong(msg, to->velocity32[i]) : MSG_PutShort(msg, b.move.velocity[i]);
    if (bits & PI_TIMER) MSG_PutByte(msg, b.move.timer);
    if (bits & PI_MOVEFLAGS) MSG_PutByte(msg, b.move.flags);
    if (bits & PI_GRAVITY) MSG_PutShort(msg, b.move.gravity);
    if (bits & PI_DELTAANGLES)
        for (int i = 0; i < 3; i++) MSG_PutShort(msg, b.move.delta_angles[i]);
    if (bits & PI_VIEWOFFSET) {
        MSG_PutChar(msg, SignedByte4(b.viewoffset[0]));
        MSG_PutChar(msg, SignedByte4(b.viewoffset[1]));
        MSG_PutShort(msg, MSG_AngleToShort(b.viewoffset[2]));
    }
    if (bits & PI_VIEWANGLES)
        for (int i = 0; i < 3; i++) MSG_PutShort(msg, MSG_AngleToShort(b.viewangles[i]));
    if (bits & PI_KICKANGLES)
        for (int i = 0; i < 3; i++) MSG_PutChar(msg, SignedByte4(b.kick_angles[i]));
    PutGunIndex(msg, b.gunindex);
    PutGunParts(msg, a, b);
    if (bits & PI_GUNFRAME) {
        wide ? MSG_PutShort(msg, b.gunframe) : MSG_PutByte(msg, b.gunframe);
        for (int i = 0; i < 3; i++) MSG_PutChar(msg, SignedByte4(b.gunoffset[i]));
        for (int i = 0; i < 3; i++) MSG_PutChar(msg, SignedByte4(b.gunangles[i]));
    }
    if (bits & PI_BLEND)
        for (int i = 0; i < 4; i++) MSG_PutByte(msg, Trunc(b.blend[i] * 255));
    if (bits & PI_FOV) MSG_PutByte(msg, Trunc(b.fov));
    if (bits & PI_RDFLAGS) MSG_PutByte(msg, b.rdflags);

    uint32_t stats = 0;
    for (int i = 0; i < MAX_STATS; i++)
        if (a.stats[i] != b.stats[i]) stats |= 1u << i;
    MSG_PutLong(msg, static_cast<int>(stats));
    for (int i = 0; i < MAX_STATS; i++)
        if (stats & (1u << i)) MSG_PutShort(msg, b.stats[i]);
}

void SV_WritePacketEntities(const sv_client_frame_t* from, sv_client_frame_t* to, szbuf_t* msg, int version)
{
    MSG_PutByte(msg, svc_packetentities);
    int old_count = from ? from->entity_count : 0;
    int new_count = to->entity_count;
    int oi = 0, ni = 0;
    bool offsets = OriginOffsets();

    list_delta_t* kept = nullptr;
    bool reused = false;
    if (share_work && from && to->list_id && (old_count || new_count) && old_count <= svs.client_entity_count) {
        kept = &list_deltas[0];
        for (list_delta_t& d : list_deltas) {
            if (d.to == to->list_id && d.frame_num == sv.frame_num && d.version == version &&
                d.protocol == msg->protocol && d.offsets == offsets && SameEntries(d.base, *from)) {
                int room = msg->maxsize - msg->cursize, length = static_cast<int>(d.bytes.size());
                // Every entity written passes the reserve test here too, and a cut one fails it again.
                bool same_end = d.cut ? room - length < ENTITY_RESERVE : true;
                if (room - d.last >= ENTITY_RESERVE && room >= length + 2 && same_end) {
                    d.used = ++list_delta_clock;
                    SZ_Write(msg, d.bytes.data(), length);
                    oi = d.old_taken;
                    ni = d.new_taken;
                    reused = true;
                    break;
                }
            }
            if (d.used < kept->used) kept = &d;
        }
    }
    int start = msg->cursize, last = start, overflowed = msg->overflowed;

    ent_state_t new_view;
    ring_walk_t old_walk(from ? from->first_entity : 0), new_walk(to->first_entity);
    while (!reused && (oi < old_count || ni < new_count)) {
        if (msg->maxsize - msg->cursize < ENTITY_RESERVE) break;
        last = msg->cursize;
        const sv_frame_entity_t* olde = oi < old_count ? old_walk.at : nullptr;
        const sv_frame_entity_t* newe = ni < new_count ? new_walk.at : nullptr;
        int oldnum = olde ? olde->number : 0x7FFFFFFF;
        int newnum = newe ? newe->number : 0x7FFFFFFF;
        if (newnum == oldnum) {
            int small = offsets && (sv.frame_num + newnum) % ORIGIN_REFRESH != 0;
            PutSharedDelta(*olde, *newe, small, version, msg);
            oi++;
            old_walk.Next();
            ni++;
            new_walk.Next();
        } else if (newnum < oldnum) {
            const ent_state_t* base = sv.baselines ? &sv.baselines[newnum] : nullptr;
            static const ent_state_t none{};
            MSG_PutEntityDelta(base ? base : &none, Viewed(*newe, &new_view), msg, 1, 1, 0, version);
            ni++;
            new_walk.Next();
        } else {
            PutRemoval(msg, oldnum);
            oi++;
            old_walk.Next();
        }
    }
    bool whole = ni == new_count && oi == old_count;
    if (kept && !reused && msg->overflowed == overflowed && !msg->overflowed && msg->cursize >= start) {
        kept->to = to->list_id;
        kept->frame_num = sv.frame_num;
        kept->version = version;
        kept->protocol = msg->protocol;
        kept->offsets = offsets;
        kept->last = last - start;
        kept->cut = !whole;
        kept->old_taken = oi;
        kept->new_taken = ni;
        kept->used = ++list_delta_clock;
        kept->bytes.assign(msg->data + start, msg->data + msg->cursize);
        kept->base.resize(static_cast<size_t>(old_count));
        ring_walk_t(from->first_entity).Get(kept->base.data(), kept->base.size());
    }
    MSG_PutShort(msg, 0);
    if (whole) return;

    // Cut short: the record becomes what the client rebuilds from this message, the entities
    // written so far and the base's untouched rest, so the next delta assumes nothing unsent.
    // The frame was the last one appended to the ring, so its tail may be rewritten in place.
    int keep = ni;
    svs.next_client_entity = to->first_entity + keep;
    ring_walk_t rest(from ? from->first_entity + oi : 0), out(svs.next_client_entity);
    for (; oi < old_count && keep < svs.client_entity_count; oi++, keep++) {
        sv_frame_entity_t entry = *rest.at;
        rest.Next();
        entry.state = Renewed(entry.state);
        if (entry.state < to->oldest_state) to->oldest_state = entry.state;
        *out.at = entry;
        out.Next();
        svs.next_client_entity++;
    }
    to->entity_count = keep;
    to->list_id = 0;
}

void SV_WriteDemoFrame()
{
    if (!svs.demo_file) return;
    static byte storage[DEMO_MESSAGE];
    szbuf_t msg;
    SZ_Init(&msg, storage, sizeof storage, sv.extended ? PROTOCOL_DVX : PROTOCOL_LEGACY);
    MSG_PutByte(&msg, svc_frame);
    MSG_PutLong(&msg, sv.frame_num);
    MSG_PutByte(&msg, svc_packetentities);
    static const ent_state_t none{};
    int count = ge ? (ge->num_edicts < sv.limits.max_entities ? ge->num_edicts : sv.limits.max_entities) : 0;
    for (int e = 1; e < count; e++) {
        edict_t* ent = SV_EntityAt(e);
        if (!ent || !ent->in_use || !ent->state.number || (ent->server_flags & SVFLAG_NOT_SENT)) continue;
        const ent_state_t& s = ent->state;
        if (!ent->client_record && !s.part_count && !s.model_index && !s.effects && !s.sound && !s.event) continue;
        MSG_PutEntityDelta(&none, &s, &msg, 0, 1, 0, 100);
    }
    MSG_PutShort(&msg, 0);
    SZ_Write(&msg, svs.demo_multicast.data, svs.demo_multicast.cursize);
    SZ_Clear(&svs.demo_multicast);

    byte length[4];
    LE_WriteU32(length, static_cast<uint32_t>(msg.cursize));
    std::fwrite(length, 1, sizeof length, svs.demo_file);
    std::fwrite(msg.data, 1, static_cast<size_t>(msg.cursize), svs.demo_file);
}

void SV_FreeFrameBuffers()
{
    std::free(fat_row);
    fat_row = nullptr;
    fat_words = 0;
    std::free(store);
    store = nullptr;
    std::free(renewals);
    renewals = nullptr;
    store_size = 0;
    std::free(entity_slot);
    entity_slot = nullptr;
    std::free(entity_pass);
    entity_pass = nullptr;
    std::free(shared_deltas);
    shared_deltas = nullptr;
    for (seen_set_t& set : seen_sets) set = seen_set_t{};
    for (list_delta_t& d : list_deltas) d = list_delta_t{};
    share_work = false;
    entity_limit = 0;
}

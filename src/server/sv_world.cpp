// World areas: the small spatial tree over the map that holds every linked solid and trigger
// entity, linking with the absolute box, packed size, clusters and areas, box queries, point
// contents and traces that see entities as well as the world.
#include <cmath>
#include <cstring>
#include <vector>

#include "common/cmodel.h"
#include "server/sv_local.h"

// Entities are filed into a binary tree of area nodes, and box queries walk that tree to find the
// candidates that traces and point checks then test against collision hulls. SV_ClearWorld must
// build the tree first; until then, linking files nothing in it and queries return zero. Linking
// computes an entity's absolute box and stores the entity at the deepest node whose half wholly
// contains that box. Traces and point contents ask the collision model about the world, then
// gather solids into one shared scratch list and merge in each entity's result.
bool sv_entity_contents = true;

namespace {

struct area_node_t {
    int axis;   // -1 for a leaf node
    float dist;
    area_node_t* children[2];   // high side, low side
    area_link_t trigger_edicts;
    area_link_t solid_edicts;
};

area_node_t area_nodes[SV_AREA_NODES];
int area_node_count;

constexpr int MAX_LINK_LEAFS = 128;

// Heap lists for point contents and traces, grown when a level needs more.
std::vector<edict_t*> touch_list;

// An empty list is a head pointing at itself, so inserting and removing need no null checks.
void ClearLink(area_link_t* l) { l->prev = l->next = l; }

void RemoveLink(area_link_t* l)
{
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

void InsertLinkBefore(area_link_t* l, area_link_t* before)
{
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

// Steps back from the embedded link to its entity. Valid only for links inside an edict, so list
// walks must stop at the head before calling this.
edict_t* EdictOfLink(area_link_t* l)
{
    return reinterpret_cast<edict_t*>(reinterpret_cast<char*>(l) - offsetof(edict_t, area_link));
}

// Depth 4 makes 31 nodes and depth 7 makes 255; area_nodes must have room for the larger tree.
int TreeDepth() { return Cvar_ValueOf("dv_extlimits_world") != 0 ? 7 : 4; }

area_node_t* CreateAreaNode(int depth, int max_depth, const vec3_t mins, const vec3_t maxs)
{
    area_node_t* node = &area_nodes[area_node_count++];
    ClearLink(&node->trigger_edicts);
    ClearLink(&node->solid_edicts);
    if (depth == max_depth) {
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    vec3_t size;
    Vec3_Subtract(maxs, mins, size);
    // Splits the longer horizontal side, with ties going to y. Height is never split.
    node->axis = size[0] > size[1] ? 0 : 1;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
    vec3_t mins1, maxs1, mins2, maxs2;
    Vec3_Copy(mins, mins1);
    Vec3_Copy(mins, mins2);
    Vec3_Copy(maxs, maxs1);
    Vec3_Copy(maxs, maxs2);
    maxs1[node->axis] = mins2[node->axis] = node->dist;
    node->children[0] = CreateAreaNode(depth + 1, max_depth, mins2, maxs2);
    node->children[1] = CreateAreaNode(depth + 1, max_depth, mins1, maxs1);
    return node;
}

// Packed box the client predicts against: 31 marks a brush model, 0 nothing solid.
int PackSolid(const edict_t* ent)
{
    // Each part is in units of 8, clamped and packed as 5 bits of half width, 5 of depth below the
    // origin and 6 of height plus 32. With maxs x 16, mins z -24 and maxs z 32, the parts are 2, 3
    // and 8, giving 8 * 1024 + 3 * 32 + 2 = 8290. The lower clamps of 1 make the smallest box
    // 1057, so no box can be mistaken for the brush marker 31.
    if (ent->solid == ENTSOLID_BOX && !(ent->server_flags & SVFLAG_CORPSE)) {
        int x = static_cast<int>(ent->maxs[0] / 8);
        int zd = static_cast<int>(-ent->mins[2] / 8);
        int zu = static_cast<int>((ent->maxs[2] + 32) / 8);
        x = x < 1 ? 1 : x > 31 ? 31 : x;
        zd = zd < 1 ? 1 : zd > 31 ? 31 : zd;
        zu = zu < 1 ? 1 : zu > 63 ? 63 : zu;
        return zu * 1024 + zd * 32 + x;
    }
    if (ent->solid == ENTSOLID_BRUSH) return 31;
    return 0;
}

bool BoxesTouch(const edict_t* e, const vec3_t mins, const vec3_t maxs)
{
    // Boxes that merely share a face count as touching.
    for (int i = 0; i < 3; i++)
        if (e->world_box_min[i] > maxs[i] || e->world_box_max[i] < mins[i]) return false;
    return true;
}

struct box_query_t {
    const float* mins;
    const float* maxs;
    edict_t** list;
    int count;
    int capacity;
    int kind;
};

void AreaEdicts_r(area_node_t* node, box_query_t& q)
{
    area_link_t* start = q.kind == AREA_SOLID ? &node->solid_edicts : &node->trigger_edicts;
    for (area_link_t* l = start->next; l != start; l = l->next) {
        edict_t* check = EdictOfLink(l);
        // The solid type may have changed since the entity was linked, so it is tested again here.
        if (check->solid == ENTSOLID_NONE) continue;
        if (!BoxesTouch(check, q.mins, q.maxs)) continue;
        // Further hits are dropped with a message rather than written past the caller's array.
        if (q.count == q.capacity) {
            Com_PrintMessage("SV_AreaEdicts: MAXCOUNT\n");
            return;
        }
        q.list[q.count++] = check;
    }
    if (node->axis == -1) return;
    // Both halves are visited when the box straddles the plane. The strict comparisons match those
    // in SV_LinkIntoWorld: an entity filed on the high side starts beyond dist, so a query ending
    // exactly at dist cannot touch it.
    if (q.maxs[node->axis] > node->dist) AreaEdicts_r(node->children[0], q);
    if (q.mins[node->axis] < node->dist) AreaEdicts_r(node->children[1], q);
}

// Collects the solid entities touching a box into the heap list, sized so it never runs full.
int CollectSolids(const vec3_t mins, const vec3_t maxs)
{
    size_t want = static_cast<size_t>(sv.limits.max_entities > 0 ? sv.limits.max_entities : LIMITS_CLASSIC.max_entities);
    if (ge && ge->max_edicts > 0 && static_cast<size_t>(ge->max_edicts) > want)
        want = static_cast<size_t>(ge->max_edicts);
    // The list only grows. Its contents last until the next trace or point check, which overwrites
    // them.
    if (touch_list.size() < want) touch_list.resize(want);
    return SV_EdictsInBox(mins, maxs, touch_list.data(), static_cast<int>(touch_list.size()), AREA_SOLID);
}

int HullForEntity(const edict_t* ent)
{
    if (ent->solid == ENTSOLID_BRUSH) {
        int index = ent->state.model_index;
        cmodel_t* model = nullptr;
        // The index is checked against the model limit before the lookup; a brush entity without a
        // model is a fatal error, as there is no hull to clip against.
        if (sv.models && index > 0 && index < sv.limits.max_models) model = sv.models[index];
        if (!model) Com_RaiseError(ERR_FATAL, "MOVETYPE_PUSH with a non bsp model");
        return model->headnode;
    }
    return CM_BoxHeadNode(ent->mins, ent->maxs);
}

struct move_clip_t {
    vec3_t boxmins, boxmaxs;
    const float* mins;
    const float* maxs;
    const float* start;
    const float* end;
    trace_result_t trace;
    edict_t* passedict;
    int contentmask;
};

void ClipMoveToEntities(move_clip_t& clip)
{
    int count = CollectSolids(clip.boxmins, clip.boxmaxs);
    for (int i = 0; i < count; i++) {
        edict_t* touch = touch_list[i];
        if (touch->solid == ENTSOLID_NONE || touch == clip.passedict) continue;
        // Once the move is entirely inside something solid, no other entity can change the
        // outcome.
        if (clip.trace.allsolid) return;
        // An entity passes through what it owns and through its own owner, so a projectile does
        // not hit its shooter.
        if (clip.passedict) {
            if (touch->owner == clip.passedict) continue;
            if (clip.passedict->owner == touch) continue;
        }
        if ((touch->server_flags & SVFLAG_CORPSE) && !(clip.contentmask & CONTENTS_DEADMONSTER)) continue;
        int headnode = HullForEntity(touch);
        static const vec3_t no_angles = {0, 0, 0};
        // Only brush models turn; box entities are clipped as axis-aligned whatever their angles
        // say.
        const float* angles = touch->solid == ENTSOLID_BRUSH ? touch->state.angles : no_angles;
        trace_result_t trace = CM_TraceBoxMoved(clip.start, clip.end, clip.mins, clip.maxs, headnode,
                                                clip.contentmask, touch->state.origin, angles);
        // A trace starting inside an entity replaces the current result even if its fraction is
        // not smaller.
        if (trace.allsolid || trace.startsolid || trace.fraction < clip.trace.fraction) {
            trace.ent = touch;
            if (clip.trace.startsolid) {
                clip.trace = trace;
                // Keeps the flag from an earlier hit, which the nearer result would otherwise
                // erase.
                clip.trace.startsolid = 1;
            } else {
                clip.trace = trace;
            }
        }
    }
}

}  // namespace

void SV_ClearWorld()
{
    // Only the nodes are reset; link pointers held inside entities are not touched.
    std::memset(area_nodes, 0, sizeof area_nodes);
    area_node_count = 0;
    static const vec3_t zero = {0, 0, 0};
    const float* mins = zero;
    const float* maxs = zero;
    if (sv.models && sv.models[1]) {
        mins = sv.models[1]->mins;
        maxs = sv.models[1]->maxs;
    }
    CreateAreaNode(0, TreeDepth(), mins, maxs);
}

void SV_UnlinkFromWorld(edict_t* ent)
{
    // A null prev marks an entity as not in the tree, which makes repeated unlinking harmless.
    // RemoveLink leaves the entity's own pointers stale, so they are cleared below to keep that
    // marker true.
    if (!ent->area_link.prev) return;
    RemoveLink(&ent->area_link);
    ent->area_link.prev = ent->area_link.next = nullptr;
}

void SV_LinkIntoWorld(edict_t* ent)
{
    // Relinking is how a changed origin, size or solid type reaches the tree, so the old link must
    // come out first. The world, entity 0, is never filed; SV_TraceBox handles it separately.
    if (ent->area_link.prev) SV_UnlinkFromWorld(ent);
    if (SV_EntityNumber(ent) == 0 || !ent->in_use) return;

    Vec3_Subtract(ent->maxs, ent->mins, ent->size);
    ent->state.solid = PackSolid(ent);

    // A turned brush model may reach anywhere within the distance of its farthest corner:
    // the largest single extent alone misses the corners once it turns.
    const float* origin = ent->state.origin;
    const float* angles = ent->state.angles;
    if (ent->solid == ENTSOLID_BRUSH && (angles[0] || angles[1] || angles[2])) {
        vec3_t corner;
        // Takes the farther side on each axis, since the origin need not be centred. Extents of
        // 64, 64 and 8 give a radius of about 90.9, where the largest extent alone would give 64.
        for (int i = 0; i < 3; i++) corner[i] = std::fmax(std::fabs(ent->mins[i]), std::fabs(ent->maxs[i]));
        float radius = Vec3_Magnitude(corner);
        for (int i = 0; i < 3; i++) {
            ent->world_box_min[i] = origin[i] - radius;
            ent->world_box_max[i] = origin[i] + radius;
        }
    } else {
        Vec3_Add(origin, ent->mins, ent->world_box_min);
        Vec3_Add(origin, ent->maxs, ent->world_box_max);
    }
    // One unit of margin lets queries find entities that lie just short of contact.
    for (int i = 0; i < 3; i++) {
        ent->world_box_min[i] -= 1;
        ent->world_box_max[i] += 1;
    }

    ent->cluster_count = 0;
    ent->area_num = ent->area_num2 = 0;
    int leafs[MAX_LINK_LEAFS];
    int topnode = 0;
    int count = CM_CollectBoxLeafs(ent->world_box_min, ent->world_box_max, leafs, MAX_LINK_LEAFS, &topnode);
    for (int i = 0; i < count; i++) {
        int area = CM_LeafArea(leafs[i]);
        if (!area) continue;
        // An entity can record two areas, as when it straddles a boundary. Leaf areas 3, 5, 3, 7
        // end as 3 and 7: a third area overwrites the second, with a debug message only while
        // loading.
        if (ent->area_num && ent->area_num != area) {
            if (ent->area_num2 && ent->area_num2 != area && sv.state == SS_LOADING)
                Com_PrintDebug("Object touching 3 areas at %f %f %f\n", ent->world_box_min[0],
                               ent->world_box_min[1], ent->world_box_min[2]);
            ent->area_num2 = area;
        } else {
            ent->area_num = area;
        }
    }
    // A full leaf array may be cut short, so its clusters can't be relied on. A count of -1 tells
    // readers to use head_node instead.
    if (count >= MAX_LINK_LEAFS) {
        ent->cluster_count = -1;
        ent->head_node = topnode;
    } else {
        for (int i = 0; i < count; i++) {
            int cluster = CM_LeafCluster(leafs[i]);
            if (cluster == -1) continue;
            int j = 0;
            while (j < ent->cluster_count && ent->clusters[j] != cluster) j++;
            // Several leaves can share a cluster, and each is stored once to save the limited
            // slots.
            if (j < ent->cluster_count) continue;
            if (ent->cluster_count == ENT_MAX_CLUSTERS) {
                ent->cluster_count = -1;
                ent->head_node = topnode;
                // Must leave the loop here, because cluster_count is now -1 and no longer a valid
                // index.
                break;
            }
            ent->clusters[ent->cluster_count++] = cluster;
        }
    }

    // On the first link there is no earlier position, so the old origin starts equal to the
    // current one.
    if (ent->link_count == 0) Vec3_Copy(ent->state.origin, ent->state.old_origin);
    ent->link_count++;

    // Non-solid entities still get their box, areas and clusters above, but stay out of the tree.
    if (ent->solid == ENTSOLID_NONE || area_node_count == 0) return;

    area_node_t* node = area_nodes;
    // Descends while the box lies strictly on one side. A box from 100 to 140 against a plane at
    // 128 stops at that node, so each entity sits in exactly one list and a query can't return it
    // twice.
    while (node->axis != -1) {
        if (ent->world_box_min[node->axis] > node->dist)
            node = node->children[0];
        else if (ent->world_box_max[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    area_link_t* list = ent->solid == ENTSOLID_TRIGGER ? &node->trigger_edicts : &node->solid_edicts;
    InsertLinkBefore(&ent->area_link, list);
}

int SV_EdictsInBox(const vec3_t mins, const vec3_t maxs, edict_t** list, int capacity, int kind)
{
    if (area_node_count == 0 || !list || capacity <= 0) return 0;
    box_query_t q{mins, maxs, list, 0, capacity, kind};
    AreaEdicts_r(area_nodes, q);
    return q.count;
}

int SV_PointContents(const vec3_t point)
{
    int contents = CM_LeafContents(CM_LeafAtPoint(point, 0));
    int count = CollectSolids(point, point);
    for (int i = 0; i < count; i++) {
        edict_t* hit = touch_list[i];
        // With sv_entity_contents off, only brush models add to the world's contents.
        if (hit->solid != ENTSOLID_BRUSH && !sv_entity_contents) continue;
        int headnode = HullForEntity(hit);
        contents |= CM_ContentsAtPointMoved(point, headnode, hit->state.origin, hit->state.angles);
    }
    return contents;
}

trace_result_t SV_TraceBox(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           edict_t* passedict, int contentmask)
{
    static const vec3_t zero = {0, 0, 0};
    if (!mins) mins = zero;
    if (!maxs) maxs = zero;

    move_clip_t clip{};
    clip.trace = CM_TraceBox(start, end, mins, maxs, 0, contentmask);
    clip.trace.ent = SV_EntityAt(0);
    // The world already blocks the move at its start, so no entity could stop it sooner.
    if (clip.trace.fraction == 0) return clip.trace;

    clip.contentmask = contentmask;
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.passedict = passedict;
    // Bounds the whole sweep plus one unit. Moving from x 0 to 100 with a box of -16 to 16
    // searches -17 to 117.
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            clip.boxmins[i] = start[i] + mins[i] - 1;
            clip.boxmaxs[i] = end[i] + maxs[i] + 1;
        } else {
            clip.boxmins[i] = end[i] + mins[i] - 1;
            clip.boxmaxs[i] = start[i] + maxs[i] + 1;
        }
    }
    ClipMoveToEntities(clip);
    return clip.trace;
}

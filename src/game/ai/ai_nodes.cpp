// The level's navigation graph: its table of nodes (position, kind, link, water level, visible
// neighbours, next hops, attached entity), the 32 x 32 grid that lists the nodes near a point, the
// reach tests between points, node creation and the closest-node search, and its node file in
// the game folder's "navdata" (written by nav_save, nav_clear and a changed dynamic graph at the
// level's end, read when the map loads).
#include <sys/stat.h>

#include <cstdarg>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/ai/ai_nav.h"
#include "game/g_ipfilter.h"
#include "shared/byteorder.h"

namespace {

// NAV_CreateNode switches nav_dynamic off as soon as the graph holds this many nodes.
constexpr int NODES_BEFORE_STATIC = 695;
constexpr int NAV_FILE_VERSION = 4;
constexpr int NAV_FILE_OLDEST = 3;       // older files hold no nodes
constexpr int FILE_HEADER = 6;           // version, node count
// The count of visible nodes sits at offset 66, so the list that starts at 36 has room for 15
// two-byte entries; the writer and ParseFile agree just as long as NAV_VIS is 15. That is also the
// largest position a route nibble can hold. A version 3 record has no group byte and is one byte
// shorter.
constexpr int RECORD_FIXED = 68;         // a record's fields before its route nibbles (version 4)
// Route lengths are stored in 16 bits, so a length is capped here before the cast; past 65535 it
// would wrap round to a short one.
constexpr int ROUTE_DIST_CAP = 60000;
constexpr size_t MAP_NAME_CHARS = 64;

nav_node_t* const nodes = nav_nodes;
auto& routes = nav_routes;
int& node_count = nav_node_count;
bool& nodes_changed = nav_changed;
std::vector<int16_t> grid[32 * 32];   // cell x * 32 + y
// A time of 0 means no search yet, which is also what emptying the graph leaves behind.
std::vector<float> search_times;      // by entity: its last closest-node search
// Rows and columns from here on hold no route written since the last clear (never below
// node_count): a clear then costs the graph in use, not the whole table, on every level load.
int route_reach = MAX_NODES;

// Must run before a row or column at or past route_reach is written. Otherwise the next
// ClearRoutes stops short of it and the old routes show up in a later graph.
void ReachRoutes(int count)
{
    if (count > route_reach)
        route_reach = count;
}

// A map name that can only name a file inside the game folder's navdata folder.
bool SafeMapName(const char* map)
{
    // At most 63 characters pass. Two dots in a row are refused wherever they stand, so a name
    // such as "a..b" fails as well.
    if (!map || !map[0] || std::strlen(map) >= MAP_NAME_CHARS || std::strstr(map, ".."))
        return false;
    for (const char* p = map; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < 32)
            return false;
    return true;
}

// An unset or empty folder cvar becomes ".", since an empty root joined to "/" and the game folder
// would name a path from the top of the file system.
std::string Root(const char* cvar)
{
    const char* value = gi.cvar_find_or_create(cvar, ".", 0)->string;
    return value && value[0] ? value : ".";
}

// Gives the hop's position in the visible list counted from 1, because 0 stands for no route in
// the file. With the visible nodes 7 and 12, hop 12 gives 2, and ParseFile turns it back with
// vis[k - 1]. A hop missing from the list gives -1.
int Nibble(const nav_node_t& n, int hop)
{
    for (int k = 0; k < n.vis_count; k++)
        if (n.vis[k] == hop)
            return k + 1;
    return -1;
}

// One record in the file's layout; the next hops as positions in the visible list.
void WriteRecord(std::vector<byte>& out, int index)
{
    const nav_node_t& n = nodes[index];
    size_t at = out.size();
    // Two destinations share a byte and an odd count rounds up, so 5 nodes take 3 bytes. The new
    // bytes are zero, which the OR of the nibbles below relies on. The record is kept as an offset
    // until now because resizing can move the buffer.
    out.resize(at + RECORD_FIXED + static_cast<size_t>(node_count + 1) / 2);
    byte* r = out.data() + at;
    LE_WriteFloat(r, n.create_time);
    for (int i = 0; i < 3; i++) {
        LE_WriteFloat(r + 4 + 4 * i, n.origin[i]);
        LE_WriteFloat(r + 16 + 4 * i, n.jump_velocity[i]);
    }
    LE_WriteU16(r + 28, static_cast<uint16_t>(n.flags));
    LE_WriteU16(r + 30, static_cast<uint16_t>(n.link));
    r[32] = static_cast<byte>(n.water_level);
    LE_WriteU16(r + 33, static_cast<uint16_t>(n.yaw));
    // One byte is all the file keeps of the group, so a value above 255 would come back changed.
    r[35] = static_cast<byte>(n.group);
    for (int k = 0; k < NAV_VIS; k++)
        LE_WriteU16(r + 36 + 2 * k, static_cast<uint16_t>(k < n.vis_count ? n.vis[k] : -1));
    LE_WriteU16(r + 66, static_cast<uint16_t>(n.vis_count));
    for (int d = 0; d < node_count; d++) {
        int hop = routes[index][d].next_node;
        // A missing route and the node's route to itself are both written as 0, and both read back
        // as -1.
        int k = hop < 0 || d == index ? 0 : Nibble(n, hop);
        if (k < 0) {
            gi.game_log("NAV_WriteNode: unreachable path index in route (%i - %i)\n", index, d);
            k = 0;
        }
        // Even destinations take the high half of the byte and odd ones the low half: destination
        // 5 lies in the low half of byte 2.
        r[RECORD_FIXED + d / 2] |= static_cast<byte>(d % 2 ? k : k << 4);
    }
}

bool ReadFile(const std::string& path, std::vector<byte>& out)
{
    // An empty path counts as a file not found. An empty file does count as found, and ParseFile
    // then refuses it as too short.
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    byte chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    std::fclose(f);
    return true;
}

// A refusal's reason, as the load's log line gives it.
__attribute__((format(printf, 2, 3))) bool Refuse(std::string& why, const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    why = text;
    return false;
}

// The nodes of a file's bytes; false (nothing taken) with the reason when the file is too short
// for its header, counts more nodes than a graph holds, is cut short, holds a value that is not a
// number or names a node outside its graph.
bool ParseFile(const byte* data, size_t size, std::string& why)
{
    if (size < 4)
        return Refuse(why, "is too short (%zu bytes) to hold its version", size);
    int version = LE_ReadS32(data);
    // Success with no nodes relies on the caller having emptied the graph first, as node_count is
    // left as it stands.
    if (version < NAV_FILE_OLDEST)
        return true;   // an old file: no nodes
    if (size < FILE_HEADER)
        return Refuse(why, "is too short (%zu bytes) to hold its node count", size);
    int count = LE_ReadS16(data + 4);
    if (count < 0 || count > MAX_NODES)
        return Refuse(why, "counts %i nodes, where a graph holds 0 to %i", count, MAX_NODES);
    int group_bytes = version >= 4 ? 1 : 0;
    // For 10 nodes a version 4 record takes 68 + 5 = 73 bytes, so the file needs 6 + 730 = 736; in
    // version 3 the record takes 72.
    size_t record = static_cast<size_t>(RECORD_FIXED - 1 + group_bytes) + static_cast<size_t>(count + 1) / 2;
    size_t needed = FILE_HEADER + record * static_cast<size_t>(count);
    // This one check covers every read below, since all of them stay inside the records. Bytes
    // after the last record are ignored.
    if (size < needed)
        return Refuse(why, "is cut short: %i nodes need %zu bytes, the file holds %zu", count, needed, size);
    // Raised before the first route is written, so that a file refused halfway still has its rows
    // wiped by the clear that follows in NAV_ReadNodeBytes.
    ReachRoutes(count);
    for (int i = 0; i < count; i++) {
        const byte* r = data + FILE_HEADER + record * static_cast<size_t>(i);
        nav_node_t& n = nodes[i];
        n = {};
        n.index = i;
        n.create_time = LE_ReadFloat(r);
        for (int a = 0; a < 3; a++) {
            n.origin[a] = LE_ReadFloat(r + 4 + 4 * a);
            n.jump_velocity[a] = LE_ReadFloat(r + 16 + 4 * a);
        }
        bool finite = std::isfinite(n.create_time);
        for (int a = 0; a < 3; a++)
            finite = finite && std::isfinite(n.origin[a]) && std::isfinite(n.jump_velocity[a]);
        if (!finite)   // no distance, cell or route length comes of it
            return Refuse(why, "gives node %i a time, position or jump that is not a number", i);
        n.flags = LE_ReadS16(r + 28);
        n.link = LE_ReadS16(r + 30);
        n.water_level = r[32];
        n.yaw = LE_ReadS16(r + 33);
        n.group = group_bytes ? r[35] : 0;
        // The list starts at offset 36, or 35 where there is no group byte; everything after it is
        // found from here, so both versions share the code below.
        const byte* vis = r + 35 + group_bytes;
        n.vis_count = LE_ReadS16(vis + 2 * NAV_VIS);
        if (n.link < -1 || n.link >= count)
            return Refuse(why, "links node %i to node %i, outside its graph of %i", i, n.link, count);
        // The count has to be in range before it is used to judge the entries and the route
        // nibbles that index them.
        if (n.vis_count < 0 || n.vis_count > NAV_VIS)
            return Refuse(why, "lists %i visible nodes for node %i, where a node holds 0 to %i", n.vis_count, i, NAV_VIS);
        for (int k = 0; k < NAV_VIS; k++) {
            n.vis[k] = LE_ReadS16(vis + 2 * k);
            if (k < n.vis_count && (n.vis[k] < 0 || n.vis[k] >= count))
                return Refuse(why, "lets node %i see node %i, outside its graph of %i", i, n.vis[k], count);
        }
        const byte* nibbles = vis + 2 * NAV_VIS + 2;
        for (int d = 0; d < count; d++) {
            int k = d % 2 ? nibbles[d / 2] & 0xf : nibbles[d / 2] >> 4;
            if (k > n.vis_count)
                return Refuse(why, "routes node %i through visible entry %i of its %i", i, k, n.vis_count);
            // The file holds next hops but no lengths, so the length stays 0 until
            // NAV_ReadNodeBytes calls NAV_ComputeRouteDistances.
            routes[i][d] = {static_cast<int16_t>(k ? n.vis[k - 1] : -1), 0};
        }
    }
    // Set last, so a file refused at any point above has not put a single node into the graph's
    // count.
    node_count = count;
    return true;
}

uint16_t StraightLength(int from, int to)
{
    vec3_t v;
    Vec3_Subtract(nodes[to].origin, nodes[from].origin, v);
    float length = std::sqrt(Vec3_Dot(v, v));
    return static_cast<uint16_t>(length > ROUTE_DIST_CAP ? ROUTE_DIST_CAP : length);
}

void ClearRoutes()
{
    // route_reach starts at MAX_NODES because the tables begin as zeros, and a zero next hop would
    // read as a route through node 0; the first clear turns them all into -1. Later clears cover
    // just the square that was in use. A caller that empties the graph must set node_count to 0
    // before this, or the reach does not shrink to nothing.
    for (int i = 0; i < route_reach; i++)
        std::fill_n(routes[i], route_reach, nav_route_t{-1, 0});
    route_reach = node_count;
}


}  // namespace


nav_node_t nav_nodes[MAX_NODES];
nav_route_t nav_routes[MAX_NODES][MAX_NODES];
int nav_node_count;
bool nav_changed;
int nav_generation;

namespace {

bool DynamicOn() { return G_CvarValue("nav_dynamic", "0") != 0; }

// Gives a reference the caller can both read and update. An entity outside the table gets a shared
// slot reset to 0, so it looks as if it had not searched yet. The reference must not be held
// across NAV_ClearDroppedNodes, which empties the vector.
float& SearchTime(const edict_t* e)
{
    static float none;
    int n = static_cast<int>(e - g_edicts);
    if (n < 0 || n >= game.maxentities)
        return none = 0;
    if (search_times.size() < static_cast<size_t>(game.maxentities))
        search_times.resize(static_cast<size_t>(game.maxentities), 0);
    return search_times[static_cast<size_t>(n)];
}

// The match is exact, with no tolerance: it recognises an entity when the point tested was copied
// from that entity's own origin.
bool SameOrigin(const edict_t* e, const vec3_t p)
{
    return e->state.origin[0] == p[0] && e->state.origin[1] == p[1] && e->state.origin[2] == p[2];
}

// The floor under a probe point: solid start, no floor within 44 units, or lava and slime fail.
bool FloorProbe(const vec3_t p, const vec3_t mins, const vec3_t maxs)
{
    // The box is what drops 44 units, so its underside counts: with the -8 bottom that NAV_CanWalk
    // passes, a floor is found down to about 52 units below the point.
    vec3_t down = {p[0], p[1], p[2] - 44};
    trace_result_t tr = gi.trace(p, mins, maxs, down, nullptr, 0x30003);
    return !tr.startsolid && tr.fraction < 1 && !(tr.contents & 0x18);
}

// Lists the node in its nearest cell and in the next cell on the side it leans to, along each
// axis, so in up to four cells. A lookup can then read a single cell and still find nodes just
// over its border. A cell is 312.5 units wide: x = 100 gives 16.32, so cell 16 and also 17, while
// x = 200 gives 16.64, so cell 17 and also 16.
void GridInsert(int index)
{
    const nav_node_t& n = nodes[index];
    int cell[2], near[2];
    for (int a = 0; a < 2; a++) {
        float c = std::clamp(n.origin[a], -4999.0f, 4999.0f);
        cell[a] = NAV_GridCell(n.origin[a]);
        float v = c / 5000 * 16 + 16;
        near[a] = v <= static_cast<float>(cell[a]) ? cell[a] - 1 : cell[a] + 1;
        if (near[a] < 0 || near[a] > 31)
            near[a] = -1;
    }
    // Nodes are appended in the order they are added, which is why the searches walk a cell's list
    // backwards to meet the latest first.
    auto put = [index](int x, int y) { grid[x * 32 + y].push_back(static_cast<int16_t>(index)); };
    put(cell[0], cell[1]);
    if (near[0] >= 0)
        put(near[0], cell[1]);
    if (near[1] >= 0)
        put(cell[0], near[1]);
    if (near[0] >= 0 && near[1] >= 0)
        put(near[0], near[1]);
}

void ClearGrid()
{
    for (auto& cell : grid)
        cell.clear();
}

// A full list drops the newcomer without notice, so one node can list another that does not list
// it back.
void AppendVis(nav_node_t& n, int other)
{
    if (n.vis_count < NAV_VIS)
        n.vis[n.vis_count++] = static_cast<int16_t>(other);
}

// The untaken entity of a class nearest the node by the given measure.
template <typename Measure>
edict_t* Nearest(const char* classname, Measure measure, float& best)
{
    // The best distance passed in is the limit to beat and comes back as the distance found, or
    // unchanged if nothing was. A negative measure rules an entity out. Taken entities are told by
    // dead_state, which AttachNode sets, and entity 0, the world, is skipped.
    edict_t* found = nullptr;
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (!e->in_use || e->dead_state || !e->classname || std::strcmp(e->classname, classname) != 0)
            continue;
        float d = measure(e);
        if (d >= 0 && d < best) {
            best = d;
            found = e;
        }
    }
    return found;
}

void AttachNode(nav_node_t& n)
{
    // The distance is taken to the nearer of two opposite corners of the button's box and must be
    // below 256. Marking the button taken keeps the next button node from claiming it too, and its
    // nav_flags bit makes NAV_FindClosestNode answer with this node instead of searching.
    if (n.flags & NODE_BUTN) {
        float best = 1e30f;
        edict_t* b = Nearest("func_button", [&n](const edict_t* e) {
            return std::min(NAV_Distance(n.origin, e->world_box_min), NAV_Distance(n.origin, e->world_box_max));
        }, best);
        if (b && best < 256) {
            n.attached = b;
            b->dead_state = 1;
            b->nav_flags |= 1;
            b->nav_last_node = static_cast<int16_t>(n.index);
        } else if (G_CvarValue("developer", "0")) {
            gi.game_log("NAV: Unable to locate a button to match button node\n");
        }
    }
    // A path_corner at or below the node and within 512 units is looked for first, and its
    // distance then becomes the limit for the movers. With a corner 100 units away, a train or
    // lift replaces it if it is less than 100 away on the flat, and a lift must also beat the
    // train. With no corner the limit is lifted, and the 512 test below decides.
    if (n.flags & NODE_PLAT) {
        float best = 512;
        edict_t* corner = Nearest("path_corner", [&n](const edict_t* e) {
            return e->state.origin[2] <= n.origin[2] ? NAV_Distance(n.origin, e->state.origin) : -1.0f;
        }, best);
        if (corner) {
            corner->dead_state = 1;
            corner->nav_last_node = static_cast<int16_t>(n.index);
        } else {
            gi.game_log("NAV: Unable to locate a path_corner to mark\n");
            best = 99999;
        }
        edict_t* pick = corner;
        // Height is left out, and the distance runs to the box's maximum corner rather than its
        // middle.
        auto flat = [&n](const edict_t* e) { return std::hypot(n.origin[0] - e->world_box_max[0], n.origin[1] - e->world_box_max[1]); };
        for (const char* cls : {"func_train", "func_lift"})
            if (edict_t* m = Nearest(cls, flat, best))
                pick = m;
        if (pick && best < 512) {
            n.attached = pick;
            pick->nav_last_node = static_cast<int16_t>(n.index);
        } else if (G_CvarValue("developer", "0")) {
            gi.game_log("NAV: Unable to locate a plat to attach to node\n");
        }
    }
}

}  // namespace

float NAV_Distance(const vec3_t a, const vec3_t b) { return Vec3_Distance(a, b); }

bool NAV_IsCharacter(const edict_t* e) { return (e->server_flags & SVFLAG_CHARACTER) != 0; }

bool NAV_Crouched(const edict_t* e) { return e->maxs[2] < 30; }

// A client passes through a node's block; others must wait until blocked_until has gone by.
bool NAV_Usable(const edict_t* e, const nav_node_t& n) { return e->client_record || n.blocked_until < level.level_time; }

const std::vector<int16_t>& NAV_CellNodes(const vec3_t p) { return grid[NAV_GridCell(p[0]) * 32 + NAV_GridCell(p[1])]; }

const std::vector<int16_t>& NAV_CellNodesAt(int x, int y) { return grid[std::clamp(x, 0, 31) * 32 + std::clamp(y, 0, 31)]; }

void NAV_DebugPrint(const char* format, ...)
{
    if (!G_CvarValue("nav_debug", "0"))
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gi.print_to_all(PRINT_HIGH, "%s", text);
}

// Rounds to the nearest of the grid's steps: 0 gives cell 16, 157 gives 17, and 5000 would give 32
// and is held at 31. NaN and far-off values are replaced first, since turning them into an int is
// undefined.
int NAV_GridCell(float c)
{
    if (std::isnan(c))
        c = 0;
    if (c < -5000)
        c = -4999;
    if (c > 5000)
        c = 4999;
    return std::clamp(static_cast<int>(std::floor(c / 5000 * 16 + 16 + 0.5f)), 0, 31);
}

int NAV_CanSeePoint(const vec3_t a, const vec3_t b, int kind, int ducking)
{
    // Kind 0 tests a bare line. Any other kind sweeps a box 32 units wide, with its bottom at -8
    // for kind 1 and at -24 otherwise, and its top at 4 when ducking or 48 when not.
    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
    if (kind) {
        Vec3_Set(mins, -16, -16, kind == 1 ? -8 : -24);
        Vec3_Set(maxs, 16, 16, ducking ? 4 : 48);
    }
    int mask = DynamicOn() ? 0x30003 : 0x2030003;
    trace_result_t tr = gi.trace(a, mins, maxs, b, nullptr, mask);
    // The trace often begins inside the body of the entity whose origin was passed in, so a hit on
    // an entity placed exactly at the start is traced again without it. A hit on one placed
    // exactly at the end means the point was reached.
    if (tr.ent && tr.ent != g_edicts && SameOrigin(tr.ent, a))
        tr = gi.trace(a, mins, maxs, b, tr.ent, mask);
    if (tr.ent && tr.ent != g_edicts && SameOrigin(tr.ent, b))
        return 1;
    return !tr.startsolid && !tr.allsolid && tr.fraction == 1;
}

int NAV_CanWalk(const vec3_t a, const vec3_t b, int wa, int wb, int ducking, int step)
{
    // Going from shallow into deep water needs no floor; it passes if the target is less than 16
    // units above the start. Deep to deep passes outright, while climbing out of deep water goes
    // on to the floor probes.
    if (wa <= 2 && wb > 2)
        return b[2] < a[2] + 16;
    if (wa > 2 && wb > 2)
        return 1;
    vec3_t mins = {-16, -16, -8}, maxs = {16, 16, ducking ? 4.0f : 32.0f};
    vec3_t d, p;
    Vec3_Subtract(b, a, d);
    float length = std::sqrt(Vec3_Dot(d, d));
    for (int i = 0; i < 3; i++)
        p[i] = a[i] + d[i] / 2;
    // The midpoint is probed whatever the length, so even a walk shorter than one step needs a
    // floor in its middle.
    if (!FloorProbe(p, mins, maxs))
        return 0;
    if (length < static_cast<float>(step))
        return 1;
    // Leaves out the first and last 16 units. A walk of 100 with a step of 32 is probed at 16, 48
    // and 80, besides the midpoint at 50. A step below 1 is raised to 1, or the loop would not
    // end.
    for (float at = 16; at < length - 16; at += static_cast<float>(std::max(step, 1))) {
        for (int i = 0; i < 3; i++)
            p[i] = a[i] + d[i] * at / length;
        if (!FloorProbe(p, mins, maxs))
            return 0;
    }
    return 1;
}

// Sweeps a small box from the entity to the point, ignoring the entity itself. Being stopped by
// the given target still counts as clear; with a null target the way must be fully open.
int NAV_ClearTrace(edict_t* e, const vec3_t p, edict_t* t)
{
    vec3_t mins = {-8, -8, 0}, maxs = {8, 8, 2};
    trace_result_t tr = gi.trace(e->state.origin, mins, maxs, p, e, 0x2030003);
    return tr.fraction == 1 || (t && tr.ent == t);
}

// The spacing of NAV_CanWalk's floor probes: a smaller step costs more traces and catches narrower
// gaps. A client without a trail is judged by the tests below like anything else.
int NAV_StepForEntity(const edict_t* e)
{
    if (e->client_record && e->nav_trail)
        return 4;
    if (NAV_IsCharacter(e))
        return 32;
    return e->item ? 16 : 4;
}

void NAV_ClearDroppedNodes()
{
    // Comes before ClearRoutes, which takes its new reach from this count. Entities keep their old
    // nav_last_node, so the new generation and the emptied search times are what stop an index
    // from the old graph being used in the next one.
    node_count = 0;
    nodes_changed = false;
    nav_generation++;
    ClearRoutes();
    ClearGrid();
    search_times.clear();
}

int NAV_NodeCount() { return node_count; }

// The pointer leads into the shared table, so it must not be kept past a clear: the same slot is
// then filled by another node.
const nav_node_t* NAV_Node(int index) { return index >= 0 && index < node_count ? &nodes[index] : nullptr; }

const nav_route_t* NAV_Route(int from, int to)
{
    return from >= 0 && from < node_count && to >= 0 && to < node_count ? &routes[from][to] : nullptr;
}

void NAV_AttachEntity(int index, edict_t* ent)
{
    if (index >= 0 && index < node_count)
        nodes[index].attached = ent;
}

int NAV_CreateNode(edict_t* creator, const vec3_t point, const vec3_t second, int flags, int linked, int water_level)
{
    if (node_count >= MAX_NODES) {
        NAV_DebugPrint("MAX_NODES reached, unable to create node\n");
        return -1;
    }
    int index = node_count;
    ReachRoutes(index + 1);
    nav_node_t& n = nodes[index];
    n = {};
    n.index = index;
    n.create_time = level.level_time;
    Vec3_Copy(point, n.origin);
    if (flags & NODE_JUMP)
        Vec3_Copy(second, n.jump_velocity);
    n.flags = flags;
    // The count does not include the new node yet, so a node cannot be linked to itself; a bad
    // link becomes -1.
    n.link = linked >= 0 && linked < node_count ? linked : -1;
    // A creator standing on the ground in shallow water makes a dry node, so NAV_CanWalk asks for
    // a floor there; a level of 3 is kept.
    n.water_level = creator && creator->groundentity && (water_level == 1 || water_level == 2) ? 0 : water_level;
    n.yaw = creator ? static_cast<int>(creator->state.angles[1]) : 0;
    const edict_t* territory = creator ? creator->last_territory_touched : nullptr;
    n.group = territory && territory->cast_group > 1 ? territory->cast_group : 0;
    node_count++;
    nodes_changed = true;
    GridInsert(index);

    // The nodes it reaches straight away, its own link first.
    std::fill_n(n.vis, NAV_VIS, int16_t{-1});
    // The link goes in without any sight or floor test, and just in this direction: the linked
    // node does not get this one in return.
    if (n.link >= 0)
        AppendVis(n, n.link);
    bool ducking = (flags & NODE_DUCKING) != 0;
    const std::vector<int16_t>& cell_list = NAV_CellNodes(n.origin);
    for (auto it = cell_list.rbegin(); it != cell_list.rend(); ++it) {   // the latest first
        int other = *it;
        if (n.vis_count >= NAV_VIS)
            break;
        nav_node_t& c = nodes[other];
        // The node is already in the grid by now and so meets itself in the list.
        if (other == index || other == n.link || c.link == index)
            continue;
        float d = NAV_Distance(n.origin, c.origin);
        if (d > 512 || !NAV_CanSeePoint(n.origin, c.origin, 1, ducking))
            continue;
        // Within 48 units sight alone is enough; farther off, up to 512, there must also be a
        // floor all the way.
        if (d > 48 && !NAV_CanWalk(n.origin, c.origin, n.water_level, c.water_level, ducking, 4))
            continue;
        // One test from the new node's side serves both directions.
        AppendVis(n, other);
        AppendVis(c, index);
    }
    if (!n.vis_count)
        gi.game_log("none visible\n");
    // Has to follow the neighbour search, as the routes are built from the visible lists.
    int unreachable = NAV_ComputeNewNodeRoutes(index);
    if (creator) {
        creator->nav_last_node = static_cast<int16_t>(index);
        if (nav_trail_t* t = NAV_Trail(creator))
            t->current = index;
    }
    AttachNode(n);
    const char* kind = flags & NODE_JUMP ? "JUMP " : flags & NODE_LAND ? "LAND " : flags & NODE_PLAT ? "PLAT "
                     : flags & NODE_TELE ? "TELE " : flags & NODE_BUTN ? "BUTN " : "New  ";
    NAV_DebugPrint("%s%snode #%3i: %2i vis, %3i noroute\n", kind, ducking ? " (ducking) " : "", node_count, n.vis_count,
                   unreachable);
    if (node_count >= NODES_BEFORE_STATIC) {
        gi.cvar_set("nav_dynamic", "0");   // a nearly full graph takes no more dropped nodes
        NAV_DebugPrint("MAX_NODES reached, nav_dynamic disabled.\n");
    }
    return index;
}

void NAV_RebuildRoutes(nav_graph_t* graph)
{
    (void)graph;   // the level's nodes are the module's table
    // Puts back just the routes to direct neighbours with their straight lengths; all others are
    // left at -1.
    ClearRoutes();
    for (int i = 0; i < node_count; i++)
        for (int k = 0; k < nodes[i].vis_count; k++)
            routes[i][nodes[i].vis[k]] = {nodes[i].vis[k], StraightLength(i, nodes[i].vis[k])};
}

bool NAV_SaveNodes(nav_graph_t* graph, const char* map_name)
{
    (void)graph;
    std::string game_folder = Root("basedir") + "/" + G_GameFolder();
    std::string folder = game_folder + "/navdata";
    std::string path = folder + "/" + (map_name ? map_name : "") + ".nav";
    std::FILE* f = nullptr;
    if (SafeMapName(map_name)) {
        // The folders are made from the outside in, since mkdir makes one level at a time. A
        // refused map name skips this and ends in the same failure as a file that will not open.
        for (const std::string& d : {game_folder, folder})
            mkdir(d.c_str(), 0755);   // one already there is as good
        f = std::fopen(path.c_str(), "wb");
    }
    if (!f) {
        gi.game_log("Couldn't open %s for writing.\n", path.c_str());
        return false;
    }
    std::vector<byte> out(FILE_HEADER);
    LE_WriteU32(out.data(), NAV_FILE_VERSION);
    LE_WriteU16(out.data() + 4, static_cast<uint16_t>(node_count));
    for (int i = 0; i < node_count; i++)
        WriteRecord(out, i);
    bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered bytes may first fail to reach the disk at the close, so its result counts too. The
    // close stands first in the expression so that it runs even after a failed write.
    written = std::fclose(f) == 0 && written;
    if (!written) {
        gi.game_log("Couldn't open %s for writing.\n", path.c_str());
        return false;
    }
    // Cleared on success alone; after a failure the graph still counts as changed.
    nodes_changed = false;
    if (G_CvarValue("nav_debug", "0"))
        gi.game_log("Saved nodes.\n\n");
    return true;
}

void NAV_InitNodes(nav_graph_t* graph)
{
    if (graph)
        std::memset(static_cast<void*>(graph), 0, NAV_GRAPH_SIZE);
    NAV_ClearDroppedNodes();
    const char* const names[][2] = {{"nav_dynamic", "0"}, {"nav_debug", "0"}, {"nav_optimize", "1000"}, {"nav_aipath", "0"}};
    for (const auto& n : names)
        gi.cvar_find_or_create(n[0], n[1], 0);
}

bool NAV_ReadNodeBytes(const byte* data, size_t size, std::string* why)
{
    NAV_ClearDroppedNodes();
    std::string reason;
    if (!ParseFile(data, size, reason)) {
        if (why)
            *why = reason;
        // A refused file may have written some routes already; this second clear removes them.
        NAV_ClearDroppedNodes();
        return false;
    }
    // Runs after the whole file has been accepted. AttachNode looks through the live entities, so
    // the level's buttons, corners and movers must exist by now.
    for (int i = 0; i < node_count; i++) {
        GridInsert(i);
        AttachNode(nodes[i]);
    }
    NAV_ComputeRouteDistances();
    nodes_changed = false;
    return true;
}

void NAV_LoadNodes(nav_graph_t* graph, const char* map_name)
{
    NAV_InitNodes(graph);
    if (!SafeMapName(map_name))
        return;
    std::string game_dir = G_GameFolder();
    std::vector<byte> file;
    bool found = false;
    // The game's own folder is tried under both roots before "main" is. The first file that can be
    // read ends the search, so if that one is refused, no other is tried.
    for (int pass = 0; pass < 2 && !found; pass++) {
        std::string dir = pass == 0 ? game_dir : "main";
        if (pass == 1 && game_dir == "main")
            break;
        for (const char* root : {"basedir", "cddir"}) {
            std::string host = Sys_ResolveNoCase(Root(root), dir + "/navdata/" + map_name + ".nav");
            if ((found = ReadFile(host, file)))
                break;
        }
    }
    if (!found)
        return;
    std::string why;
    if (!NAV_ReadNodeBytes(file.data(), file.size(), &why)) {
        gi.game_log("NAV: %s.nav %s; no nodes loaded\n", map_name, why.c_str());
        return;
    }
    if (G_CvarValue("nav_debug", "0"))
        gi.game_log("%i nodes loaded, %ik used\n", node_count, node_count * 2928 / 1024);
}

void NAV_FreeNodes(nav_graph_t* graph)
{
    // The save has to come before the clear, which empties the table and drops the changed mark.
    if (nodes_changed && DynamicOn())
        NAV_SaveNodes(graph, level.mapname);
    NAV_ClearDroppedNodes();
}

// Keeps the nodes themselves but stops NAV_FreeNodes from writing them out.
void NAV_ForgetChanges() { nodes_changed = false; }

const nav_node_t* NAV_FindClosestNode(edict_t* e, int kind, int force, int weigh)
{
    float now = level.level_time;
    float& searched = SearchTime(e);
    vec3_t to_enemy = {0, 0, 0};
    float enemy_distance = 1e30f;
    if (e->enemy) {
        Vec3_Subtract(e->enemy->state.origin, e->state.origin, to_enemy);
        enemy_distance = Vec3_UnitCopy(to_enemy, to_enemy);
    }
    bool character = NAV_IsCharacter(e);
    // Nodes on the enemy's side are marked down for a character whose enemy is closer than 2048
    // units, when the caller asks for it.
    bool weighs = character && weigh && e->enemy && enemy_distance < 2048;
    auto toward_enemy = [&](const nav_node_t& n) {
        vec3_t d;
        Vec3_Subtract(n.origin, e->state.origin, d);
        Vec3_UnitCopy(d, d);
        return Vec3_Dot(d, to_enemy);
    };
    if (!force) {
        // An entity tied to a node by AttachNode gets that node back with no search. A stored 0 is
        // taken as no answer, and the search then runs at most once in 3 seconds.
        if (e->nav_flags & 1) {
            if (e->nav_last_node != 0)
                return NAV_Node(e->nav_last_node);
            if (searched > 0 && now - searched < 3)
                return nullptr;
        } else if (const nav_node_t* n = NAV_Node(e->nav_last_node); n && searched > 0) {
            // The last node is handed back untested for half a second. After that it is kept, and
            // its time renewed, while it is usable, within 128 units, in sight and not on the
            // enemy's side where that matters; otherwise the full search runs. The check for an
            // earlier search keeps out an index left from an emptied graph.
            if (now - searched < 0.5f)
                return n;
            bool keep = NAV_Usable(e, *n) && NAV_Distance(e->state.origin, n->origin) < 128 &&
                        !(weighs && toward_enemy(*n) > 0) &&
                        NAV_CanSeePoint(e->state.origin, n->origin, 1, NAV_Crouched(e)) &&
                        (!character || NAV_ClearTrace(e, n->origin, nullptr));
            if (keep) {
                searched = now;
                return n;
            }
        } else if (e->nav_last_node < 0 && !e->nav_trail && searched > 0 && now - searched < 0.2f) {
            return nullptr;
        }
    }
    int step = NAV_StepForEntity(e);
    const nav_node_t* best = nullptr;
    float best_d = 1e30f;
    const std::vector<int16_t>& cell_list = NAV_CellNodes(e->state.origin);
    for (auto it = cell_list.rbegin(); it != cell_list.rend(); ++it) {   // the latest first
        int index = *it;
        const nav_node_t& n = nodes[index];
        if (!NAV_Usable(e, n))
            continue;
        float d = NAV_Distance(e->state.origin, n.origin);
        if (weighs) {
            float dot = toward_enemy(n);
            // A node 100 units away straight towards the enemy counts as 4 * 356 = 1424, while one
            // sideways or behind stays at 100.
            if (dot > 0)
                d = (3 * dot + 1) * (d + 256);
        }
        bool ducking = (n.flags & NODE_DUCKING) != 0;
        // The distance is compared first because it is cheap, and the traces run just for a node
        // that could win.
        if (d > best_d || !NAV_CanSeePoint(e->state.origin, n.origin, kind, ducking) ||
            (character && !NAV_ClearTrace(e, n.origin, nullptr)) ||
            !NAV_CanWalk(e->state.origin, n.origin, e->water_level, n.water_level, ducking, step))
            continue;
        best = &n;
        best_d = d;
        // Under 64 units is near enough to stop, so a slightly closer node later in the list may
        // be passed over. A marked-down node counts as more than 256 and cannot end the search.
        if (d < 64)
            break;
    }
    // A failure is stored too, as -1 with the time, so that the waits above apply to it.
    e->nav_last_node = static_cast<int16_t>(best ? best->index : -1);
    searched = now;
    return best;
}

bool NAV_FreeSpotOutside(edict_t* e, const vec3_t mins, const vec3_t maxs, vec3_t spot)
{
    float& searched = SearchTime(e);
    if (const nav_node_t* n = NAV_Node(e->nav_last_node); n && searched > 0 && level.level_time - searched < 0.5f) {
        Vec3_Copy(n->origin, spot);
        return true;
    }
    const std::vector<int16_t>& cell_list = NAV_CellNodes(e->state.origin);
    for (auto it = cell_list.rbegin(); it != cell_list.rend(); ++it) {   // the latest first
        int index = *it;
        const nav_node_t& n = nodes[index];
        bool inside = true;
        // A node exactly on a face of the box counts as outside.
        for (int a = 0; a < 3; a++)
            inside = inside && n.origin[a] > mins[a] && n.origin[a] < maxs[a];
        if (!NAV_Usable(e, n) || inside || !NAV_CanSeePoint(e->state.origin, n.origin, 1, 0) ||
            (NAV_IsCharacter(e) && !NAV_ClearTrace(e, n.origin, nullptr)) ||
            !NAV_CanWalk(e->state.origin, n.origin, e->water_level, n.water_level, 0, 4))
            continue;
        // Takes the first node that passes, which is the latest made and not necessarily the
        // nearest. If none does, the spot and the entity's last node are left as they were.
        e->nav_last_node = static_cast<int16_t>(index);
        searched = level.level_time;
        Vec3_Copy(n.origin, spot);
        return true;
    }
    return false;
}

bool NAV_NodeOrigin(const edict_t* ent, int node, vec3_t origin)
{
    (void)ent;   // one graph per level
    const nav_node_t* n = NAV_Node(node);
    // When the index names no node, the caller's origin is left untouched and the result is false.
    if (n)
        Vec3_Copy(n->origin, origin);
    return n != nullptr;
}

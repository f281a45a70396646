// The least of the navigation graph until the characters' route finder is built: the level's
// table of nodes (position, kind, link, water level, visible neighbours, next hops, attached
// entity), emptied at every map, and its node file in the game folder's "navdata" (written by
// nav_save, nav_clear and a changed dynamic graph at the level's end, read when the map loads).
// Routes are only reset to the direct neighbours; nothing plans longer ones yet.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/g_ipfilter.h"
#include "shared/byteorder.h"

namespace {

constexpr int NODES_BEFORE_STATIC = 695;
constexpr int NAV_FILE_VERSION = 4;
constexpr int NAV_FILE_OLDEST = 3;       // older files hold no nodes
constexpr int FILE_HEADER = 6;           // version, node count
constexpr int RECORD_FIXED = 68;         // a record's fields before its route nibbles (version 4)
constexpr int ROUTE_DIST_CAP = 60000;
constexpr size_t MAP_NAME_CHARS = 64;

nav_node_t nodes[MAX_NODES];
nav_route_t routes[MAX_NODES][MAX_NODES];   // by node, then destination
int node_count;
// Rows and columns from here on hold no route written since the last clear (never below
// node_count): a clear then costs the graph in use, not the whole table, on every level load.
int route_reach = MAX_NODES;
bool nodes_changed;

void ReachRoutes(int count)
{
    if (count > route_reach)
        route_reach = count;
}

// A map name that can only name a file inside the game folder's navdata folder.
bool SafeMapName(const char* map)
{
    if (!map || !map[0] || std::strlen(map) >= MAP_NAME_CHARS || std::strstr(map, ".."))
        return false;
    for (const char* p = map; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < 32)
            return false;
    return true;
}

std::string Root(const char* cvar)
{
    const char* value = gi.cvar_find_or_create(cvar, ".", 0)->string;
    return value && value[0] ? value : ".";
}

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
    r[35] = static_cast<byte>(n.group);
    for (int k = 0; k < NAV_VIS; k++)
        LE_WriteU16(r + 36 + 2 * k, static_cast<uint16_t>(k < n.vis_count ? n.vis[k] : -1));
    LE_WriteU16(r + 66, static_cast<uint16_t>(n.vis_count));
    for (int d = 0; d < node_count; d++) {
        int hop = routes[index][d].next_node;
        int k = hop < 0 || d == index ? 0 : Nibble(n, hop);
        if (k < 0) {
            gi.game_log("NAV_WriteNode: unreachable path index in route (%i - %i)\n", index, d);
            k = 0;
        }
        r[RECORD_FIXED + d / 2] |= static_cast<byte>(d % 2 ? k : k << 4);
    }
}

bool ReadFile(const std::string& path, std::vector<byte>& out)
{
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

// The nodes of a file's bytes; false (nothing taken) when a count or an index lies outside the
// graph or the file is cut short.
bool ParseFile(const std::vector<byte>& file)
{
    if (file.size() < 4 || LE_ReadS32(file.data()) < NAV_FILE_OLDEST)
        return true;   // an old file: no nodes
    int version = LE_ReadS32(file.data());
    if (file.size() < FILE_HEADER)
        return false;
    int count = LE_ReadS16(file.data() + 4);
    int group_bytes = version >= 4 ? 1 : 0;
    size_t record = static_cast<size_t>(RECORD_FIXED - 1 + group_bytes) + static_cast<size_t>(count + 1) / 2;
    if (count < 0 || count > MAX_NODES || file.size() < FILE_HEADER + record * static_cast<size_t>(count))
        return false;
    ReachRoutes(count);
    for (int i = 0; i < count; i++) {
        const byte* r = file.data() + FILE_HEADER + record * static_cast<size_t>(i);
        nav_node_t& n = nodes[i];
        n = {};
        n.create_time = LE_ReadFloat(r);
        for (int a = 0; a < 3; a++) {
            n.origin[a] = LE_ReadFloat(r + 4 + 4 * a);
            n.jump_velocity[a] = LE_ReadFloat(r + 16 + 4 * a);
        }
        n.flags = LE_ReadS16(r + 28);
        n.link = LE_ReadS16(r + 30);
        n.water_level = r[32];
        n.yaw = LE_ReadS16(r + 33);
        n.group = group_bytes ? r[35] : 0;
        const byte* vis = r + 35 + group_bytes;
        n.vis_count = LE_ReadS16(vis + 2 * NAV_VIS);
        if (n.link < -1 || n.link >= count || n.vis_count < 0 || n.vis_count > NAV_VIS)
            return false;
        for (int k = 0; k < NAV_VIS; k++) {
            n.vis[k] = LE_ReadS16(vis + 2 * k);
            if (k < n.vis_count && (n.vis[k] < 0 || n.vis[k] >= count))
                return false;
        }
        const byte* nibbles = vis + 2 * NAV_VIS + 2;
        for (int d = 0; d < count; d++) {
            int k = d % 2 ? nibbles[d / 2] & 0xf : nibbles[d / 2] >> 4;
            if (k > n.vis_count)
                return false;
            routes[i][d] = {static_cast<int16_t>(k ? n.vis[k - 1] : -1), 0};
        }
    }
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

// Route lengths are not in the file: a known next hop's straight length stands for its route.
void DirectLengths()
{
    for (int i = 0; i < node_count; i++)
        for (int d = 0; d < node_count; d++)
            if (routes[i][d].next_node >= 0)
                routes[i][d].route_dist = StraightLength(i, routes[i][d].next_node);
}

void ClearRoutes()
{
    for (int i = 0; i < route_reach; i++)
        std::fill_n(routes[i], route_reach, nav_route_t{-1, 0});
    route_reach = node_count;
}


}  // namespace

void NAV_ClearDroppedNodes()
{
    node_count = 0;
    nodes_changed = false;
    ClearRoutes();
}

int NAV_NodeCount() { return node_count; }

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
        gi.game_log("MAX_NODES reached, unable to create node\n");
        return -1;
    }
    int index = node_count;
    ReachRoutes(index + 1);
    nav_node_t& n = nodes[index];
    n = {};
    n.create_time = level.level_time;
    Vec3_Copy(point, n.origin);
    if (flags & NODE_JUMP)
        Vec3_Copy(second, n.jump_velocity);
    n.flags = flags;
    n.link = linked >= 0 && linked < node_count ? linked : -1;
    n.water_level = creator && creator->groundentity && (water_level == 1 || water_level == 2) ? 0 : water_level;
    n.yaw = creator ? static_cast<int>(creator->state.angles[1]) : 0;
    if (n.link >= 0) {   // the linked node leads the visible list, and is a route of one hop
        n.vis[n.vis_count++] = static_cast<int16_t>(n.link);
        routes[index][n.link] = {static_cast<int16_t>(n.link), StraightLength(index, n.link)};
    }
    if (creator)
        creator->nav_last_node = static_cast<int16_t>(index);
    node_count++;
    nodes_changed = true;
    if (node_count >= NODES_BEFORE_STATIC)
        gi.cvar_set("nav_dynamic", "0");   // a nearly full graph takes no more dropped nodes
    return index;
}

int NAV_RouteNextNode(edict_t* ent, edict_t* start, edict_t* goal, int a, int b, int c, float* distance)
{
    (void)ent;
    (void)start;
    (void)goal;
    (void)a;
    (void)b;
    (void)c;
    if (distance)
        *distance = 0;
    return 0;   // no routes are planned yet: nothing is known to be reachable
}

void NAV_RebuildRoutes(nav_graph_t* graph)
{
    (void)graph;   // the level's nodes are the module's table
    ClearRoutes();
    for (int i = 0; i < node_count; i++)
        for (int k = 0; k < nodes[i].vis_count; k++)
            routes[i][nodes[i].vis[k]] = {nodes[i].vis[k], 0};
    DirectLengths();
}

bool NAV_SaveNodes(nav_graph_t* graph, const char* map_name)
{
    (void)graph;
    std::string game_folder = Root("basedir") + "/" + G_GameFolder();
    std::string folder = game_folder + "/navdata";
    std::string path = folder + "/" + (map_name ? map_name : "") + ".nav";
    std::FILE* f = nullptr;
    if (SafeMapName(map_name)) {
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
    written = std::fclose(f) == 0 && written;
    if (!written) {
        gi.game_log("Couldn't open %s for writing.\n", path.c_str());
        return false;
    }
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

void NAV_LoadNodes(nav_graph_t* graph, const char* map_name)
{
    NAV_InitNodes(graph);
    if (!SafeMapName(map_name))
        return;
    std::string game_dir = G_GameFolder();
    std::vector<byte> file;
    bool found = false;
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
    if (!ParseFile(file)) {
        gi.game_log("NAV: %s.nav names nodes outside its graph; no nodes loaded\n", map_name);
        NAV_ClearDroppedNodes();
        return;
    }
    DirectLengths();
    nodes_changed = false;
    if (G_CvarValue("nav_debug", "0"))
        gi.game_log("%i nodes loaded, %ik used\n", node_count, node_count * 2928 / 1024);
}

void NAV_FreeNodes(nav_graph_t* graph)
{
    if (nodes_changed && G_CvarValue("nav_dynamic", "0"))
        NAV_SaveNodes(graph, level.mapname);
    NAV_ClearDroppedNodes();
}

void NAV_ForgetChanges() { nodes_changed = false; }

// No navigation graph is built yet: no node is ever near.
edict_t* NAV_FindClosestNode(edict_t* ent, int a, int b, int c)
{
    (void)ent;
    (void)a;
    (void)b;
    (void)c;
    return nullptr;
}

bool NAV_NodeOrigin(const edict_t* ent, int node, vec3_t origin)
{
    (void)ent;
    (void)node;
    (void)origin;
    return false;
}

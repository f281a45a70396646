// Map builder: turns a small scene (convex brushes, brush models, areas joined by portals,
// entities) into a BSP map file with a real node tree, visibility clusters, areas and
// portals and entity text, in the standard or the extended layout. The bytes depend only on
// the scene, so the same scene always gives the same file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct bsp_brush_t {
    std::array<float, 3> mins{};
    std::array<float, 3> maxs{};
    int contents = 1;                  // solid
    std::string texture = "dvx/wall";
    int surface_flags = 0;
    int surface_value = 0;
    // Further outward planes (normal x, y, z, distance) that cut the box, e.g. a ramp's slope.
    std::vector<std::array<float, 4>> extra_planes;
    // Further frames of an animated texture, in order; the chain returns to `texture`.
    std::vector<std::string> animation;
    bool unlit = false;                // its faces carry no light samples
    bool own_light = false;            // its faces take `light` as their one style-0 map
    std::array<float, 3> light{};      // 0..255 per channel
};

// One light map every lit face carries: a uniform colour (0..255 per channel) in a style.
struct bsp_light_t {
    std::array<float, 3> rgb{};
    int style = 0;
};

struct bsp_area_box_t {
    std::array<float, 3> mins{};
    std::array<float, 3> maxs{};
};

// A portal joins two areas (numbers from 1); portal i of the scene has portal number i + 1.
struct bsp_portal_t {
    int area1 = 1;
    int area2 = 2;
};

using bsp_entity_t = std::vector<std::pair<std::string, std::string>>;

struct bsp_scene_t {
    std::vector<bsp_brush_t> brushes;                 // the world
    std::vector<std::vector<bsp_brush_t>> models;     // brush models *1, *2, ...
    // Areas 1..n: a leaf takes the first box holding its centre (area 1 when none does or
    // no boxes are given).
    std::vector<bsp_area_box_t> areas;
    std::vector<bsp_portal_t> portals;
    // Entities; a worldspawn is put first when the first entity is not one. raw_entities,
    // when not empty, is written instead as it is.
    std::vector<bsp_entity_t> entities;
    std::string raw_entities;
    bool extended = false;        // "QBSP" ident with the wider records
    bool visibility = true;       // false: no visibility lump
    bool clusters = true;         // false: every leaf in cluster -1, as a map compiled without visibility
    float cluster_size = 512;     // edge of the cells empty leafs are grouped into clusters by
    // Light maps of the faces (at most 4); none and no brush of its own light: no lighting lump.
    std::vector<bsp_light_t> lights;
    std::string sky;              // the worldspawn's sky key when not empty
};

// Faces are cut where they span more than this many units along a texture axis.
constexpr float kBspFaceSplit = 240;

// Builds the map file. Returns false with a reason for a scene that cannot be built
// (no world brush, a bad portal area, a degenerate brush).
bool Tool_BuildBsp(const bsp_scene_t& scene, std::vector<uint8_t>& out, std::string* error = nullptr);
std::vector<uint8_t> Tool_BuildBsp(const bsp_scene_t& scene);   // empty on failure

// The six walls, floor and ceiling of a hollow room whose inside spans mins..maxs.
void Tool_AddRoom(bsp_scene_t& scene, std::array<float, 3> mins, std::array<float, 3> maxs, float thickness = 16);

// A closed lit room from -256,-256,0 to 256,256,256 (inside) with a player start and two
// deathmatch spawn points on the floor.
bsp_scene_t Tool_BoxRoomScene();
std::vector<uint8_t> Tool_BuildBoxRoom();

// A lit room open to the sky, with a pool of water in its middle and a crate in one corner:
// the sample game's textures (textures/dvx/...) and sky "dvxsky".
bsp_scene_t Tool_LitRoomScene();

// The box room furnished for the game's entities: items on the floor, one in the air and one
// stuck in a wall, a spinning brush (model *1) on the floor, two cash spawners, the two
// teams' safe bags and banners, and deathmatch spawn points.
bsp_scene_t Tool_ItemRoomScene();

// A large room filled with a grid of pillars and steps: about brush_count brushes in all.
bsp_scene_t Tool_GridScene(int brush_count);

// Entity text as the map stores it: {"key" "value" ...} blocks.
std::string Tool_EntityText(const std::vector<bsp_entity_t>& entities);

// Reads a scene description (one statement per line, see dvx_mkmap). Returns false with
// the line and reason on an error.
bool Tool_ParseScene(const std::string& text, bsp_scene_t& scene, std::string* error);

// Map file format shared by the collision model, the renderer, the file system's map reader
// and the map builder: the header's idents, version and lump numbers.
#pragma once

constexpr char BSP_IDENT[4] = {'I', 'B', 'S', 'P'};            // the standard layout
constexpr char BSP_IDENT_EXTENDED[4] = {'Q', 'B', 'S', 'P'};   // 32-bit records of the extended layout
// Header: the ident, the version and 19 lump entries (offset and length each).
constexpr int BSP_VERSION = 38;
constexpr int BSP_LUMP_COUNT = 19;
constexpr int BSP_HEADER_SIZE = 8 + BSP_LUMP_COUNT * 8;   // 160 bytes

enum bsp_lump_index_t : int {
    LUMP_ENTITIES = 0,
    LUMP_PLANES = 1,
    LUMP_VERTEXES = 2,
    LUMP_VISIBILITY = 3,
    LUMP_NODES = 4,
    LUMP_TEXINFO = 5,
    LUMP_FACES = 6,
    LUMP_LIGHTING = 7,
    LUMP_LEAFS = 8,
    LUMP_LEAFFACES = 9,
    LUMP_LEAFBRUSHES = 10,
    LUMP_EDGES = 11,
    LUMP_SURFEDGES = 12,
    LUMP_MODELS = 13,
    LUMP_BRUSHES = 14,
    LUMP_BRUSHSIDES = 15,
    LUMP_RESERVED = 16,
    LUMP_AREAS = 17,
    LUMP_AREAPORTALS = 18,
};

// Texture-info flags of the map's faces that the map builder writes and the renderer reads.
enum bsp_surface_flag_t : int {
    SURF_LIGHT = 0x1,            // a light-emitting face
    SURF_SKY = 0x4,
    SURF_WARP = 0x8,             // water, slime, lava: wobbling texture, no lightmap
    SURF_TRANS33 = 0x10,
    SURF_TRANS66 = 0x20,
    SURF_FLOWING = 0x40,
    SURF_ALPHATEST = 0x1000,
    SURF_TRANS_LIT = 0x10000,    // translucent face that keeps its lightmap
};
constexpr int BSP_MAX_LIGHT_STYLES = 4;     // light maps per face
constexpr int BSP_LIGHT_GRID = 16;           // units per light sample
constexpr int BSP_TEXINFO_NAME = 32;         // texture name field, NUL included

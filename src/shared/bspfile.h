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

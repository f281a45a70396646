// The drawable side of a built map read back from its file, for the map builder's tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "shared/bspfile.h"
#include "shared/byteorder.h"

// The drawable side of a built map as the file holds it (standard layout).
struct MapFaces {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<int, 2>> edges;
    // Signed edge numbers; a negative one walks its edge from the second vertex to the first.
    std::vector<int> surfedges;
    struct Face {
        int plane, side, first_edge, edge_count, texinfo;
        uint8_t styles[4];
        // Byte offset of the first sample in light_bytes, or -1 for a face without samples.
        int light_offset;
    };
    std::vector<Face> faces;
    std::vector<int> texinfo_next;
    // Two texture axes of four floats each: a direction, then an offset.
    std::vector<std::array<float, 8>> texinfo_axes;
    size_t lighting = 0;
    std::vector<uint8_t> light_bytes;
    // Face counts summed over all leafs and all nodes, so a face listed twice is counted twice.
    int leaf_faces = 0, node_faces = 0;

    explicit MapFaces(const std::vector<uint8_t>& map)
    {
        // Finds a lump through the header, where entry i holds its offset at byte 8 + i * 8 and
        // its length at 12 + i * 8; for lump 3 these are bytes 32 and 36. It returns the start and
        // the number of whole records. The pointer leads into the caller's bytes, so everything
        // kept is copied out.
        auto lump = [&](int i, size_t record) {
            const uint8_t* at = map.data() + LE_ReadU32(map.data() + 8 + i * 8);
            return std::make_pair(at, LE_ReadU32(map.data() + 12 + i * 8) / record);
        };
        auto [v, nv] = lump(LUMP_VERTEXES, 12);
        for (size_t i = 0; i < nv; i++) vertices.push_back({LE_ReadFloat(v + i * 12), LE_ReadFloat(v + i * 12 + 4), LE_ReadFloat(v + i * 12 + 8)});
        auto [e, ne] = lump(LUMP_EDGES, 4);
        for (size_t i = 0; i < ne; i++) edges.push_back({LE_ReadU16(e + i * 4), LE_ReadU16(e + i * 4 + 2)});
        auto [s, ns] = lump(LUMP_SURFEDGES, 4);
        for (size_t i = 0; i < ns; i++) surfedges.push_back(LE_ReadS32(s + i * 4));
        auto [f, nf] = lump(LUMP_FACES, 20);
        for (size_t i = 0; i < nf; i++) {
            const uint8_t* r = f + i * 20;
            Face face{LE_ReadU16(r), LE_ReadS16(r + 2), LE_ReadS32(r + 4), LE_ReadS16(r + 8), LE_ReadS16(r + 10), {}, LE_ReadS32(r + 16)};
            // The four style bytes sit between the texinfo number and the light offset.
            std::memcpy(face.styles, r + 12, 4);
            faces.push_back(face);
        }
        auto [t, nt] = lump(LUMP_TEXINFO, 76);
        for (size_t i = 0; i < nt; i++) {
            std::array<float, 8> axes;
            for (int k = 0; k < 8; k++) axes[k] = LE_ReadFloat(t + i * 76 + k * 4);
            texinfo_axes.push_back(axes);
            texinfo_next.push_back(LE_ReadS32(t + i * 76 + 72));
        }
        auto [l, nl] = lump(LUMP_LIGHTING, 1);
        lighting = nl;
        light_bytes.assign(l, l + nl);
        auto [leafs, nleafs] = lump(LUMP_LEAFS, 28);
        for (size_t i = 0; i < nleafs; i++) leaf_faces += LE_ReadU16(leafs + i * 28 + 22);
        auto [nodes, nnodes] = lump(LUMP_NODES, 28);
        for (size_t i = 0; i < nnodes; i++) node_faces += LE_ReadU16(nodes + i * 28 + 26);
    }
    // The face's corners in order.
    std::vector<std::array<float, 3>> Corners(const Face& face) const
    {
        std::vector<std::array<float, 3>> out;
        for (int i = 0; i < face.edge_count; i++) {
            const int e = surfedges[face.first_edge + i];
            // Each entry gives only the vertex where its edge starts, as the next one supplies the
            // end. An entry of -7 starts at the second vertex of edge 7.
            out.push_back(vertices[e >= 0 ? edges[e][0] : edges[-e][1]]);
        }
        return out;
    }
    // Splits the face into a fan of triangles from corner 0 and halves the length of their summed
    // cross products. A 4 x 3 rectangle gives 12 + 12 = 24, so 12. The winding does not matter,
    // and fewer than three corners give 0.
    double Area(const Face& face) const
    {
        const auto c = Corners(face);
        double n[3] = {0, 0, 0};
        for (size_t i = 1; i + 1 < c.size(); i++) {
            double a[3], b[3];
            for (int k = 0; k < 3; k++) {
                a[k] = c[i][k] - c[0][k];
                b[k] = c[i + 1][k] - c[0][k];
            }
            n[0] += a[1] * b[2] - a[2] * b[1];
            n[1] += a[2] * b[0] - a[0] * b[2];
            n[2] += a[0] * b[1] - a[1] * b[0];
        }
        return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
    }
};


// Visibility rows of clusters, area flooding through open portals, the saved portal state and
// the brush enumeration of a brush model.
#include <cstring>
#include <vector>

#include "common/cm_local.h"
#include "common/files.h"
#include "shared/byteorder.h"

namespace {

// The two expanded rows that CM_PvsRow and CM_PhsRow hand out. Each is one shared buffer: the next
// call of the same kind overwrites the row a caller still holds, so a row needed longer must be
// copied.
std::vector<byte> pvs_row;
std::vector<byte> phs_row;
// Stamp of the current flood. An area belongs to this pass when its flood_valid equals the stamp,
// so raising the counter marks all areas unvisited without clearing them.
int flood_valid_counter;

// Expands one run-length row of the visibility lump; the row never passes its end and the
// reader never passes the lump's.
void ExpandVisRow(int offset, byte* out)
{
    // One bit per cluster, rounded up to bytes: 17 clusters give (17 + 7) >> 3 = 3.
    int row = (cm.num_clusters + 7) >> 3;
    if (cm.vis_size == 0) {
        std::memset(out, 0xff, row);
        return;
    }
    const byte* in = cm.visibility.get() + offset;
    const byte* in_end = cm.visibility.get() + cm.vis_size;
    byte* p = out;
    byte* end = out + row;
    while (p < end && in < in_end) {
        // A nonzero byte stands for itself; a zero is followed by the length of a run of zeros.
        // The bytes 5, 0, 3 expand to 5, 0, 0, 0.
        if (*in) {
            *p++ = *in++;
            continue;
        }
        // A zero in the lump's last byte has no count after it. The rest of the row then stays
        // zero, as Row cleared it beforehand.
        if (in + 1 >= in_end) break;
        int count = in[1];
        in += 2;
        if (p + count > end) {
            count = static_cast<int>(end - p);
            Com_PrintAreaDebug(LOG_AREA_MAP, "warning: Vis decompression overrun\n");
        }
        std::memset(p, 0, count);
        p += count;
    }
}

// Gives a row for a cluster that is out of range too: all zeros, so nothing is seen from it.
const byte* Row(std::vector<byte>& row, int cluster, int kind)
{
    CM_EnsureVisRows();
    std::memset(row.data(), 0, row.size());
    if (cluster == -1 || cm.name.empty() || cluster < 0 || cluster >= cm.num_clusters) return row.data();
    if (cm.vis_size && cluster >= cm.vis_clusters) {
        // A leaf's cluster without a row of its own sees everything, as a map without data.
        std::memset(row.data(), 0xff, (cm.num_clusters + 7) >> 3);
        return row.data();
    }
    // Skips one 4-byte word, then takes one of two offsets per cluster, kind 0 or 1: cluster 3
    // with kind 1 reads at 4 + 7 * 4 = 32.
    int offset = cm.vis_size ? LE_ReadS32(cm.visibility.get() + 4 + (cluster * 2 + kind) * 4) : 0;
    ExpandVisRow(offset, row.data());
    return row.data();
}

void FloodArea(int start, int number)
{
    // Iterative: a chain of thousands of areas must not exhaust the stack.
    std::vector<int> stack{start};
    while (!stack.empty()) {
        int index = stack.back();
        stack.pop_back();
        cm_area_t& area = cm.areas[index];
        // Reaching an area again under the same number is normal, since portals lead back and an
        // area can be pushed twice. A different number means a one-way link: if area 2 leads to 1
        // but 1 not to 2, flood 1 ends without 2, and flood 2 then runs into 1.
        if (area.flood_valid == flood_valid_counter) {
            if (area.flood_number == number) continue;
            Com_RaiseError(ERR_DROP, "FloodArea_r: reflooded");
        }
        area.flood_number = number;
        area.flood_valid = flood_valid_counter;
        for (int i = 0; i < area.portal_count; i++) {
            const cm_areaportal_t& p = cm.area_portals[area.first_portal + i];
            if (cm.portal_open[p.portal_number]) stack.push_back(p.other_area);
        }
    }
}

}  // namespace

void CM_EnsureVisRows()
{
    // Rounded up to whole 32-bit words: 33 clusters reserve 8 bytes though the row fills 5. The
    // buffers only grow, and growing may move them, which invalidates rows handed out earlier.
    size_t bytes = 4 * ((static_cast<size_t>(cm.num_clusters) + 31) / 32);
    if (bytes < 4) bytes = 4;
    if (pvs_row.size() < bytes) pvs_row.assign(bytes, 0);
    if (phs_row.size() < bytes) phs_row.assign(bytes, 0);
}

const byte* CM_PvsRow(int cluster) { return Row(pvs_row, cluster, 0); }
const byte* CM_PhsRow(int cluster) { return Row(phs_row, cluster, 1); }

// Walks the tree below node and stops at the first leaf whose cluster has its bit set in row.
// Negative numbers are leafs: -1 is leaf 0, -2 is leaf 1.
bool CM_SubtreeVisible(int node, const byte* row)
{
    std::vector<int> stack{node};
    while (!stack.empty()) {
        int n = stack.back();
        stack.pop_back();
        if (n < 0) {
            int leaf = -1 - n;
            if (leaf >= CM_LeafLimit()) continue;
            int cluster = cm.leafs[leaf].cluster;
            if (cluster == -1 || cluster >= cm.num_clusters) continue;
            // Cluster 10 is bit 2 of byte 1.
            if (row[cluster >> 3] & (1 << (cluster & 7))) return true;
            continue;
        }
        if (n >= CM_NodeLimit()) continue;
        stack.push_back(cm.nodes[n].children[0]);
        stack.push_back(cm.nodes[n].children[1]);
    }
    return false;
}

void CM_ClearPortals()
{
    if (cm.portal_open) std::memset(cm.portal_open.get(), 0, sizeof(int32_t) * cm.portal_open_size);
}

// Numbers each group of areas linked by open portals, from 1 up. Area 0 starts no flood of its
// own.
void CM_FloodAllAreas()
{
    flood_valid_counter++;
    int number = 0;
    for (int i = 1; i < cm.num_areas; i++) {
        if (cm.areas[i].flood_valid == flood_valid_counter) continue;
        number++;
        FloodArea(i, number);
    }
}

void CM_SetPortalOpen(int portal, int open)
{
    if (portal < 0 || portal > cm.num_area_portals || portal >= cm.portal_open_size)
        Com_RaiseError(ERR_DROP, "areaportal > numareaportals");
    cm.portal_open[portal] = open;
    // Flood numbers are derived from portal_open, so CM_AreasJoined would answer from the old
    // state without this.
    CM_FloodAllAreas();
}

int CM_AreasJoined(int area1, int area2)
{
    if (!map_noareas) map_noareas = Cvar_FindOrCreate("map_noareas", "0", 0);
    // A nonzero cvar joins everything, even area numbers the range check below would refuse.
    if (map_noareas->value != 0) return 1;
    if (area1 < 0 || area2 < 0 || area1 >= cm.num_areas || area2 >= cm.num_areas)
        Com_RaiseError(ERR_DROP, "area > numareas");
    return cm.areas[area1].flood_number == cm.areas[area2].flood_number;
}

void CM_LoadPortalState(FILE* stream)
{
    CM_EnsureEmptyMap();
    byte bytes[CM_SAVED_PORTALS * 4];
    FS_Read(bytes, sizeof bytes, stream);
    for (int i = 0; i < CM_SAVED_PORTALS; i++) cm.portal_open[i] = LE_ReadS32(bytes + i * 4);
    // Only the portal states are saved; the flood numbers are rebuilt from them.
    CM_FloodAllAreas();
}

void CM_WritePortalState(FILE* stream)
{
    CM_EnsureEmptyMap();
    byte bytes[CM_SAVED_PORTALS * 4];
    for (int i = 0; i < CM_SAVED_PORTALS; i++) LE_WriteU32(bytes + i * 4, static_cast<uint32_t>(cm.portal_open[i]));
    std::fwrite(bytes, 1, sizeof bytes, stream);
}

// Marks the brushes of all leafs below the model's head node, then calls back once per marked
// brush in index order, however many leafs share it. Malformed data returns false, possibly after
// some brushes were already delivered.
bool CM_ForEachModelBrush(int model, cm_brush_fn callback, void* user)
{
    if (!callback || model < 0 || model >= cm.num_models) return false;
    if (!cm.models || !cm.nodes || !cm.leafs || !cm.leaf_brushes || !cm.brushes || !cm.brush_sides || !cm.planes ||
        cm.num_nodes < 1 || cm.num_leafs < 1 || cm.num_leaf_brushes < 1 || cm.num_brushes < 1 ||
        cm.num_brush_sides < 1 || cm.num_planes < 1)
        return false;

    std::vector<byte> node_seen(cm.num_nodes, 0), leaf_seen(cm.num_leafs, 0), brush_marked(cm.num_brushes, 0);
    std::vector<int> stack;
    stack.reserve(static_cast<size_t>(cm.num_nodes) + 1);
    stack.push_back(cm.models[model].headnode);
    while (!stack.empty()) {
        int n = stack.back();
        stack.pop_back();
        if (n < 0) {
            int leaf = -1 - n;
            if (leaf >= cm.num_leafs) return false;
            if (leaf_seen[leaf]) continue;
            leaf_seen[leaf] = 1;
            const cm_leaf_t& l = cm.leafs[leaf];
            if (l.first_leaf_brush < 0 || l.leaf_brush_count < 0 ||
                static_cast<int64_t>(l.first_leaf_brush) + l.leaf_brush_count > cm.num_leaf_brushes)
                return false;
            for (int k = 0; k < l.leaf_brush_count; k++) {
                int b = cm.leaf_brushes[l.first_leaf_brush + k];
                if (b < 0 || b >= cm.num_brushes) return false;
                brush_marked[b] = 1;
            }
            continue;
        }
        // A node met twice means a loop or a shared subtree, so the walk is refused; a repeated
        // leaf is merely skipped.
        if (n >= cm.num_nodes || node_seen[n]) return false;
        node_seen[n] = 1;
        // A binary tree of N nodes has N + 1 leafs, so a sound tree never has more entries
        // pending.
        if (stack.size() + 2 > static_cast<size_t>(cm.num_nodes) + 1) return false;
        stack.push_back(cm.nodes[n].children[0]);
        stack.push_back(cm.nodes[n].children[1]);
    }

    std::vector<double> planes;
    for (int b = 0; b < cm.num_brushes; b++) {
        if (!brush_marked[b]) continue;
        const cm_brush_t& brush = cm.brushes[b];
        // Fewer than four planes cannot enclose a volume.
        if (brush.first_side < 0 || brush.side_count < 4 ||
            static_cast<int64_t>(brush.first_side) + brush.side_count > cm.num_brush_sides)
            return false;
        // Four doubles per side, the normal and then the distance. The buffer is reused for the
        // next brush, so the callback must copy what it keeps.
        planes.assign(static_cast<size_t>(brush.side_count) * 4, 0);
        for (int s = 0; s < brush.side_count; s++) {
            const plane_t* p = cm.brush_sides[brush.first_side + s].plane;
            if (!p || p < cm.planes.get() || p >= cm.planes.get() + cm.num_planes) return false;
            planes[s * 4 + 0] = p->normal[0];
            planes[s * 4 + 1] = p->normal[1];
            planes[s * 4 + 2] = p->normal[2];
            planes[s * 4 + 3] = p->dist;
        }
        // A callback that returns false ends the enumeration, and the caller gets false as well.
        if (!callback(brush.contents, planes.data(), brush.side_count, user)) return false;
    }
    return true;
}

int CM_PointsConnected(const vec3_t p1, const vec3_t p2, bool hearing)
{
    const int leaf1 = CM_LeafAtPoint(p1, 0);
    const int cluster1 = CM_LeafCluster(leaf1);
    const int area1 = CM_LeafArea(leaf1);
    const byte* row = hearing ? CM_PhsRow(cluster1) : CM_PvsRow(cluster1);
    const int leaf2 = CM_LeafAtPoint(p2, 0);
    const int cluster2 = CM_LeafCluster(leaf2);
    const int area2 = CM_LeafArea(leaf2);
    if (row) {
        // The row holds one bit per cluster of the loaded map; anything beyond it is unseen.
        if (cluster2 < 0 || cluster2 >= CM_ClusterCount()) return 0;
        if (!(row[cluster2 >> 3] & (1 << (cluster2 & 7)))) return 0;
    }
    // A visible cluster is not enough: a closed portal between the two areas still separates the
    // points.
    return CM_AreasJoined(area1, area2) ? 1 : 0;
}

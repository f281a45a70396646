#include "tools/lib/nav_writer.h"

#include <cstdint>

#include "tools/lib/byte_writer.h"

namespace {

constexpr int32_t NAV_FILE_VERSION = 4;
constexpr int VIS_SLOTS = 15;
constexpr int16_t NO_NODE = -1;   // no jump link, an empty visible slot

}  // namespace

std::string Tool_NavChainFile(const std::vector<std::array<float, 3>>& origins, int group)
{
    const int count = static_cast<int>(origins.size());
    std::string out;
    Tool_PutInt(out, NAV_FILE_VERSION);
    Tool_PutShort(out, static_cast<int16_t>(count));
    for (int i = 0; i < count; i++) {
        std::vector<int> vis;   // the node before, then the node after
        if (i > 0)
            vis.push_back(i - 1);
        if (i + 1 < count)
            vis.push_back(i + 1);
        Tool_PutFloat(out, 0);   // creation time
        for (float v : origins[i])
            Tool_PutFloat(out, v);
        for (int a = 0; a < 3; a++)
            Tool_PutFloat(out, 0);   // jump velocity
        Tool_PutShort(out, 0);         // flags
        Tool_PutShort(out, NO_NODE);   // jump link
        out.push_back(0);              // water level
        Tool_PutShort(out, 0);         // yaw
        out.push_back(static_cast<char>(group));
        for (int k = 0; k < VIS_SLOTS; k++)
            Tool_PutShort(out, k < static_cast<int>(vis.size()) ? static_cast<int16_t>(vis[k]) : NO_NODE);
        Tool_PutShort(out, static_cast<int16_t>(vis.size()));
        // A nibble a destination: 1 + the visible entry of the next node toward it, 0 for none.
        std::string nibbles(static_cast<size_t>(count + 1) / 2, '\0');
        for (int d = 0; d < count; d++) {
            int hop = d < i ? i - 1 : d > i ? i + 1 : -1;
            int k = 0;
            for (size_t s = 0; s < vis.size(); s++)
                if (vis[s] == hop)
                    k = static_cast<int>(s) + 1;
            nibbles[static_cast<size_t>(d / 2)] = static_cast<char>(nibbles[static_cast<size_t>(d / 2)] | (d % 2 ? k : k << 4));
        }
        out += nibbles;
    }
    return out;
}

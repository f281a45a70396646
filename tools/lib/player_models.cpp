#include "tools/lib/player_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"

namespace {

// Every frame the game plays on a player: the menu's idle range and gestures come first, and the
// crouched death ends the range on frame 385. Eight vertices a frame keep that cheap.
constexpr int kFrames = 386;
constexpr float kFeet = -24;   // the figure's soles, below its origin
constexpr float kPi = 3.14159265f;

// The deaths' frame ranges, standing and crouched: the body falls forward to lie on the floor
// by two thirds of the way and lies there to the end.
constexpr int kDeaths[][2] = {{230, 249}, {249, 265}, {265, 293}, {293, 306}, {373, 385}};
// The shots and swings, standing and crouched: the upper body kicks back and the arms swing.
constexpr int kShots[][2] = {{32, 36}, {101, 104}, {190, 196}, {197, 202}, {203, 208}, {334, 339}, {363, 367}};

struct pose_t {
    float fall = 0;    // forward, 0..1 of a right angle, about the feet
    float kick = 0;    // the parts above the hips back along x
    float bob = 0;     // the whole figure up
};

pose_t FigurePose(int frame)
{
    pose_t pose;
    // A death's last frame opens the next death's range: lying wins, as a death ends on it.
    for (const auto& d : kDeaths)
        if (frame >= d[0] && frame <= d[1]) {
            pose.fall = std::max(pose.fall, std::min(1.0f, 1.5f * (frame - d[0]) / static_cast<float>(d[1] - d[0])));
        }
    if (pose.fall > 0) return pose;
    for (const auto& r : kShots)
        if (frame >= r[0] && frame <= r[1]) {
            pose.kick = 3 * std::sin(kPi * (frame - r[0] + 1) / static_cast<float>(r[1] - r[0] + 2));
            return pose;
        }
    pose.bob = 1.5f * std::sin(static_cast<float>(frame) * 0.4f);
    return pose;
}

// The frame holding the points, quantised over their own bounds.
md2_frame_t QuantisedFrame(const std::string& name, const std::array<std::array<float, 3>, 8>& points, const md2_frame_t& like)
{
    md2_frame_t f = like;
    f.name = name;
    for (int a = 0; a < 3; a++) {
        float lo = points[0][a], hi = points[0][a];
        for (const auto& p : points) lo = std::min(lo, p[a]), hi = std::max(hi, p[a]);
        f.translate[a] = lo;
        f.scale[a] = std::max(hi - lo, 0.01f) / 255.0f;
        for (int c = 0; c < 8; c++)
            f.verts[static_cast<size_t>(4 * c + a)] =
                static_cast<uint8_t>(std::lround(std::clamp((points[c][a] - lo) / f.scale[a], 0.0f, 255.0f)));
    }
    return f;
}

// A box part posed frame by frame, as MDX with one object; `upper` parts (above the hips) kick.
std::string PartBytes(const float mins[3], const float maxs[3], bool upper)
{
    md2_model_t m = Tool_Md2Box(mins, maxs, 1, "");
    const md2_frame_t still = m.frames[0];
    m.frames.clear();
    for (int i = 0; i < kFrames; i++) {
        const pose_t pose = FigurePose(i);
        const float a = pose.fall * kPi / 2;
        std::array<std::array<float, 3>, 8> points;
        for (int c = 0; c < 8; c++) {
            // Corner c has x from bit 0, y from bit 1, z from bit 2.
            float x = c & 1 ? maxs[0] : mins[0], y = c & 2 ? maxs[1] : mins[1], z = c & 4 ? maxs[2] : mins[2];
            if (upper) x -= pose.kick;
            // Falling forward about the feet; nothing sinks into the floor.
            const float up = z - kFeet;
            points[c] = {x * std::cos(a) + up * std::sin(a), y,
                         std::max(kFeet, kFeet - x * std::sin(a) + up * std::cos(a) + pose.bob)};
        }
        m.frames.push_back(QuantisedFrame("frame" + std::to_string(i + 1), points, still));
    }
    return Tool_Md2Bytes(Tool_MdxOneObject(m));
}

// A skin: the model's colour, shaded by part and code, with a darker band across it.
std::string SkinBytes(const uint8_t colour[3], int part, int variant)
{
    tool_rgba_t pic;
    pic.width = pic.height = 64;
    pic.rgba.resize(64 * 64 * 4);
    const int shade = 40 * part + 30 * variant;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t* p = &pic.rgba[static_cast<size_t>(4 * (y * 64 + x))];
            const bool band = y >= 28 && y < 36;
            for (int c = 0; c < 3; c++) {
                const int v = (colour[c] + shade * (c + 1) / 3) % 256;
                p[c] = static_cast<uint8_t>(band ? v / 2 : v);
            }
            p[3] = 255;
        }
    const std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 24, tga_kind_t::Plain);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<pak_file_t> Tool_PlayerModelFiles(const tool_player_model_t& model)
{
    struct part_t {
        const char* name;
        float mins[3], maxs[3];
    };
    static const part_t kParts[] = {
        {"legs", {-6, -8, -24}, {6, 8, 0}},
        {"body", {-7, -10, 0}, {7, 10, 22}},
        {"head", {-5, -5, 22}, {5, 5, 32}},
        // The weapons in the hand, one for each the game shows a player holding; the pipe is
        // the one a death-match player starts with.
        {"w_pipe", {0, 6, 10}, {18, 8, 12}},
        {"w_pistol", {0, 6, 10}, {10, 8, 14}},
        {"w_shotgun", {0, 6, 10}, {24, 9, 13}},
        {"w_tommygun", {0, 5, 9}, {22, 9, 14}},
        {"w_heavy machinegun", {-2, 4, 8}, {28, 10, 15}},
        {"w_grenade launcher", {0, 5, 9}, {22, 10, 14}},
        {"w_bazooka", {-8, 5, 12}, {26, 11, 18}},
        {"w_flamethrower", {0, 5, 8}, {24, 10, 14}},
    };
    const std::string dir = "players/" + model.folder + "/";
    std::vector<pak_file_t> files;
    for (const part_t& p : kParts)
        files.push_back({dir + p.name + ".mdx", PartBytes(p.mins, p.maxs, std::string(p.name) != "legs")});
    for (const std::string& extra : model.extra_parts) {
        const float mins[3] = {-4, -4, 32}, maxs[3] = {4, 4, 36};   // a cap on the head
        files.push_back({dir + extra + ".mdx", PartBytes(mins, maxs, true)});
    }
    std::string skins = dir;
    if (!model.skin_folder.empty()) {
        skins += model.skin_folder + "/";
        files.push_back({dir + "skinfolder.txt", skins.substr(0, skins.size() - 1) + "\n"});
    }
    static const char* const kPrefixes[] = {"head_", "body_", "legs_"};
    for (int part = 0; part < 3; part++)
        for (size_t v = 0; v < model.codes.size(); v++)
            files.push_back({skins + kPrefixes[part] + model.codes[v] + ".tga",
                             SkinBytes(model.colour, part, static_cast<int>(v))});
    if (!model.extras_text.empty()) files.push_back({dir + "extras.txt", model.extras_text});
    return files;
}

#include "tools/lib/player_models.h"

#include <cmath>

#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"

namespace {

// Every frame the game plays on a player: the menu's idle range and gestures come first, and the
// crouched death ends the range on frame 385. Eight vertices a frame keep that cheap.
constexpr int kFrames = 386;

// A box part whose frames bob up and down a little, as MDX with one object.
std::string PartBytes(const float mins[3], const float maxs[3])
{
    md2_model_t m = Tool_Md2Box(mins, maxs, 1, "");
    const md2_frame_t still = m.frames[0];
    m.frames.clear();
    for (int i = 0; i < kFrames; i++) {
        md2_frame_t f = still;
        f.name = "frame" + std::to_string(i + 1);
        f.translate[2] += 1.5f * std::sin(static_cast<float>(i) * 0.4f);
        m.frames.push_back(f);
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
        {"w_shotgun", {0, 6, 10}, {24, 9, 13}},
        {"w_pipe", {0, 6, 10}, {18, 8, 12}},   // the weapon a death-match player starts with
    };
    const std::string dir = "players/" + model.folder + "/";
    std::vector<pak_file_t> files;
    for (const part_t& p : kParts) files.push_back({dir + p.name + ".mdx", PartBytes(p.mins, p.maxs)});
    for (const std::string& extra : model.extra_parts) {
        const float mins[3] = {-4, -4, 32}, maxs[3] = {4, 4, 36};   // a cap on the head
        files.push_back({dir + extra + ".mdx", PartBytes(mins, maxs)});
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

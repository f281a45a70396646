// The sample game's item, weapon and gib models: see sample_models.h.
#include "tools/lib/sample_models.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"

namespace {

struct sample_model_t {
    const char* name;
    const char* skin;          // the skin the model names, written beside it
    float mins[3], maxs[3];
    uint8_t colour[3];
};

// Pickups stand on their origin; weapons' world models lie flat; view weapons sit ahead of the
// eye (forward +x, left +y) with their hands below and to the side.
const sample_model_t kModels[] = {
    {"models/pu_icon/health/tris.md2", "models/pu_icon/health/skin.tga", {-8, -8, 0}, {8, 8, 12}, {220, 40, 40}},
    {"models/pu_icon/health_s/tris.md2", "models/pu_icon/health_s/skin.tga", {-5, -5, 0}, {5, 5, 8}, {230, 90, 90}},
    {"models/pu_icon/ammo/tris.md2", "models/pu_icon/ammo/skin.tga", {-6, -4, 0}, {6, 4, 8}, {200, 170, 60}},
    {"models/pu_icon/armor/tris.md2", "models/pu_icon/armor/skin.tga", {-8, -6, 0}, {8, 6, 14}, {70, 90, 120}},
    {"models/pu_icon/cash/tris.md2", "models/pu_icon/cash/skin.tga", {-6, -3, 0}, {6, 3, 3}, {60, 160, 70}},
    {"models/pu_icon/key/tris.md2", "models/pu_icon/key/skin.tga", {-5, -2, 0}, {5, 2, 6}, {210, 200, 90}},
    {"models/weapons/g_pistol/tris.md2", "models/weapons/g_pistol/skin.tga", {-6, -1, 0}, {6, 1, 4}, {90, 90, 100}},
    {"models/weapons/g_shotgun/tris.md2", "models/weapons/g_shotgun/skin.tga", {-14, -1, 0}, {14, 1, 4}, {110, 80, 50}},
    {"models/weapons/g_crowbar/tris.md2", "models/weapons/g_crowbar/skin.tga", {-12, -1, 0}, {12, 1, 2}, {150, 40, 35}},
    {"models/weapons/g_tomgun/tris.md2", "models/weapons/g_tomgun/skin.tga", {-12, -2, 0}, {12, 2, 5}, {70, 60, 50}},
    {"models/weapons/g_hmg/tris.md2", "models/weapons/g_hmg/skin.tga", {-16, -2, 0}, {16, 2, 6}, {60, 65, 70}},
    {"models/weapons/g_grenade_launcher/tris.md2", "models/weapons/g_grenade_launcher/skin.tga", {-14, -3, 0}, {14, 3, 6},
     {70, 80, 70}},
    {"models/weapons/g_rocket_launcher/tris.md2", "models/weapons/g_rocket_launcher/skin.tga", {-16, -3, 0}, {16, 3, 6},
     {80, 90, 60}},
    {"models/pu_icon/flame_shell/tris.md2", "models/pu_icon/flame_shell/skin.tga", {-14, -3, 0}, {14, 3, 6},
     {150, 90, 40}},
    // The weapons a character's death leaves on the floor.
    {"models/weapons/e_pistol/tris.md2", "models/weapons/e_pistol/skin.tga", {-6, -1, 0}, {6, 1, 4}, {90, 90, 100}},
    {"models/weapons/e_shotgun/tris.md2", "models/weapons/e_shotgun/skin.tga", {-14, -1, 0}, {14, 1, 4}, {110, 80, 50}},
    {"models/weapons/e_tomgun/tris.md2", "models/weapons/e_tomgun/skin.tga", {-12, -2, 0}, {12, 2, 5}, {70, 60, 50}},
    {"models/weapons/e_hmg/tris.md2", "models/weapons/e_hmg/skin.tga", {-16, -2, 0}, {16, 2, 6}, {60, 65, 70}},
    {"models/weapons/e_rocket_launcher/tris.md2", "models/weapons/e_rocket_launcher/skin.tga", {-16, -3, 0}, {16, 3, 6},
     {80, 90, 60}},
    {"models/weapons/e_flamegun/tris.md2", "models/weapons/e_flamegun/skin.tga", {-14, -3, 0}, {14, 3, 6}, {150, 90, 40}},
    {"models/weapons/e_grenade_launcher/tris.md2", "models/weapons/e_grenade_launcher/skin.tga", {-14, -3, 0}, {14, 3, 6},
     {70, 80, 70}},
    {"models/weapons/blakjak/blakjak.mdx", "models/weapons/blakjak/pipe.tga", {8, -7, -12}, {30, -5, -10}, {80, 80, 85}},
    {"models/weapons/blakjak/hand.mdx", "models/weapons/blakjak/hand.tga", {6, -9, -15}, {12, -3, -9}, {190, 150, 120}},
    {"models/weapons/crowbar/crowbar.mdx", "models/weapons/crowbar/crowbar.tga", {8, -7, -12}, {32, -5, -10}, {150, 40, 35}},
    {"models/weapons/crowbar/hand.mdx", "models/weapons/crowbar/hand.tga", {8, -9, -13}, {14, -3, -8}, {190, 150, 120}},
    {"models/weapons/v_colt/pistol.mdx", "models/weapons/v_colt/pistol.tga", {10, -6, -9}, {22, -4, -6}, {60, 60, 70}},
    {"models/weapons/v_colt/handr.mdx", "models/weapons/v_colt/handr.tga", {8, -8, -13}, {13, -3, -8}, {190, 150, 120}},
    {"models/weapons/v_colt/handl.mdx", "models/weapons/v_colt/handl.tga", {8, -3, -13}, {13, 2, -8}, {190, 150, 120}},
    // The pistol with its damage mod, as the game swaps the view to it.
    {"models/weapons/v_colt/magnum.mdx", "models/weapons/v_colt/magnum.tga", {10, -6, -9.5f}, {24, -4, -5.5f}, {75, 70, 80}},
    {"models/weapons/v_colt/clip.mdx", "models/weapons/v_colt/pistol.tga", {11, -5.5f, -11}, {13, -4.5f, -9}, {60, 60, 70}},
    {"models/weapons/shotgun/shotgun.mdx", "models/weapons/shotgun/shotgun.tga", {6, -6, -10}, {34, -4, -7}, {110, 80, 50}},
    {"models/weapons/shotgun/hand.mdx", "models/weapons/shotgun/hand.tga", {14, -8, -13}, {20, -2, -8}, {190, 150, 120}},
    // The pistol with its silencer, the mod that swaps it, its hands and its clip.
    {"models/weapons/silencer_mdx/pistol.mdx", "models/weapons/silencer_mdx/pistol.tga", {10, -6, -9}, {28, -4, -6},
     {50, 50, 55}},
    {"models/weapons/silencer_mdx/magnum.mdx", "models/weapons/silencer_mdx/magnum.tga", {10, -6, -9.5f}, {30, -4, -5.5f},
     {65, 60, 70}},
    {"models/weapons/silencer_mdx/handr.mdx", "models/weapons/silencer_mdx/handr.tga", {8, -8, -13}, {13, -3, -8},
     {190, 150, 120}},
    {"models/weapons/silencer_mdx/handl.mdx", "models/weapons/silencer_mdx/handl.tga", {8, -3, -13}, {13, 2, -8},
     {190, 150, 120}},
    {"models/weapons/silencer_mdx/clip.mdx", "models/weapons/silencer_mdx/pistol.tga", {11, -5.5f, -11}, {13, -4.5f, -9},
     {50, 50, 55}},
    // The long guns, each with the hands and clips the game draws beside it.
    {"models/weapons/v_tomgun/tomgun.mdx", "models/weapons/v_tomgun/tomgun.tga", {6, -6, -11}, {32, -4, -7}, {70, 60, 50}},
    {"models/weapons/v_tomgun/rhand.mdx", "models/weapons/v_tomgun/rhand.tga", {8, -8, -13}, {13, -3, -8}, {190, 150, 120}},
    {"models/weapons/v_tomgun/lhand.mdx", "models/weapons/v_tomgun/lhand.tga", {20, -6, -13}, {25, -1, -9}, {190, 150, 120}},
    {"models/weapons/v_hmg/hmg.mdx", "models/weapons/v_hmg/hmg.tga", {6, -7, -12}, {36, -4, -7}, {60, 65, 70}},
    {"models/weapons/v_hmg/lhand.mdx", "models/weapons/v_hmg/lhand.tga", {20, -6, -14}, {25, -1, -9}, {190, 150, 120}},
    {"models/weapons/v_hmg/clip.mdx", "models/weapons/v_hmg/hmg.tga", {14, -6, -14}, {18, -4, -12}, {60, 65, 70}},
    {"models/weapons/v_hmgcool/hmgcool.mdx", "models/weapons/v_hmgcool/hmgcool.tga", {6, -7, -12}, {36, -4, -7},
     {70, 90, 110}},
    {"models/weapons/v_grenade_launcher/grenade_launcher.mdx", "models/weapons/v_grenade_launcher/grenade_launcher.tga",
     {6, -7, -12}, {30, -4, -7}, {70, 80, 70}},
    {"models/weapons/v_grenade_launcher/lhand.mdx", "models/weapons/v_grenade_launcher/lhand.tga", {18, -6, -14},
     {23, -1, -9}, {190, 150, 120}},
    {"models/weapons/v_grenade_launcher/clip.mdx", "models/weapons/v_grenade_launcher/grenade_launcher.tga", {12, -6, -14},
     {16, -4, -12}, {70, 80, 70}},
    {"models/weapons/v_rocket_launcher/rlaunch.mdx", "models/weapons/v_rocket_launcher/rlaunch.tga", {4, -8, -11},
     {36, -3, -5}, {80, 90, 60}},
    {"models/weapons/v_rocket_launcher/hand.mdx", "models/weapons/v_rocket_launcher/hand.tga", {10, -8, -14}, {15, -3, -9},
     {190, 150, 120}},
    {"models/weapons/v_rocket_launcher/shell_a.mdx", "models/weapons/v_rocket_launcher/rlaunch.tga", {30, -6, -9},
     {34, -5, -7}, {80, 90, 60}},
    {"models/weapons/v_rocket_launcher/clip.mdx", "models/weapons/v_rocket_launcher/rlaunch.tga", {16, -6, -13},
     {20, -4, -11}, {80, 90, 60}},
    {"models/weapons/v_flamegun/flamegun.mdx", "models/weapons/v_flamegun/flamegun.tga", {6, -7, -12}, {30, -4, -7},
     {150, 90, 40}},
    {"models/weapons/v_flamegun/hand.mdx", "models/weapons/v_flamegun/hand.tga", {10, -8, -14}, {15, -3, -9},
     {190, 150, 120}},
    // The parked motorcycle, its frame and its chrome (forward +x, standing on its wheels).
    {"models/props/moto/moto.mdx", "models/props/moto/moto.tga", {-36, -8, -25}, {36, 8, 8}, {40, 40, 45}},
    {"models/props/moto/chrome.mdx", "models/props/moto/chrome.tga", {10, -10, -6}, {30, 10, 10}, {200, 200, 210}},
};

// The cut-scene room's creatures: the bum sitting against a wall (two parts), a rat and a
// shrimp, each holding its box through every frame its animations play.
const sample_model_t kCreatures[] = {
    {"models/actors/bum_seg/parta.mdx", "models/actors/bum_seg/bum.tga", {-16, -30, -25}, {43, 31, 0}, {110, 95, 70}},
    {"models/actors/bum_seg/partb.mdx", "models/actors/bum_seg/bum.tga", {-6, -6, 0}, {6, 6, 13}, {110, 95, 70}},
    {"models/actors/rat/rat.mdx", "models/actors/rat/rat.tga", {-8, -3, 0}, {8, 3, 5}, {90, 80, 75}},
    {"models/actors/shrimp/shrimp.mdx", "models/actors/shrimp/shrimp.tga", {-6, -2, 0}, {6, 2, 4}, {230, 120, 100}},
};
constexpr int kCreatureFrames = 256;

constexpr int kGibs = 5;   // models/props/gibs/gib1.mdx .. gib5.mdx, loaded with every map
// The client's gib bursts play frames up to about 200; a gib holds its box through them all.
constexpr int kGibFrames = 256;

struct offset_t {
    float x = 0, y = 0, z = 0;
};
using pose_fn = offset_t (*)(int frame);

offset_t Still(int) { return {}; }

// How far through frames first..last a frame is (0..1), or -1 outside them.
float Through(int frame, int first, int last)
{
    if (frame < first || frame > last) return -1;
    return static_cast<float>(frame - first) / static_cast<float>(std::max(1, last - first));
}

// The view weapons' frame ranges as the game plays them: raised from below the view while
// drawn, kicked back and up by a shot (swung across for the pipe), dipped while reloading,
// held still while idle and lowered away.
offset_t RaiseAndLower(int frame, int draw_last, int idle_last, int holster_last)
{
    float t;
    if ((t = Through(frame, 0, draw_last)) >= 0) return {0, 0, -8 * (1 - t)};
    if ((t = Through(frame, idle_last + 1, holster_last)) >= 0) return {0, 0, -8 * t};
    return {};
}
offset_t PipePose(int frame)
{
    const float t = Through(frame, 6, 13);
    if (t >= 0) return {4 * std::sin(t * 3.14159f), 10 * std::sin(t * 3.14159f), 3 * std::cos(t * 3.14159f)};
    return RaiseAndLower(frame, 5, 31, 36);
}
offset_t PistolPose(int frame)
{
    float t;
    if ((t = Through(frame, 6, 10)) >= 0) return {-3 * std::sin(t * 3.14159f), 0, 1.5f * std::sin(t * 3.14159f)};
    if ((t = Through(frame, 11, 28)) >= 0) return {0, 0, -4 * std::sin(t * 3.14159f)};
    return RaiseAndLower(frame, 5, 44, 49);
}
offset_t ShotgunPose(int frame)
{
    float t;
    if ((t = Through(frame, 6, 16)) >= 0) return {-5 * std::sin(t * 3.14159f), 0, 2.5f * std::sin(t * 3.14159f)};
    if ((t = Through(frame, 17, 32)) >= 0) return {0, 0, -4 * std::sin(t * 3.14159f)};
    return RaiseAndLower(frame, 5, 40, 45);
}
pose_fn ViewWeaponPose(const std::string& name)
{
    if (name.find("/blakjak/") != std::string::npos || name.find("/crowbar/") != std::string::npos) return PipePose;
    if (name.find("/v_colt/") != std::string::npos) return PistolPose;
    if (name.find("/shotgun/") != std::string::npos) return ShotgunPose;
    return Still;
}

// The model's skin: its colour with a darker band, so the faces show their texture.
std::string SkinBytes(const uint8_t colour[3])
{
    tool_rgba_t pic{32, 32, {}};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const bool band = (x / 4 + y / 4) % 2 == 0;
            for (int c = 0; c < 3; c++) pic.rgba.push_back(static_cast<uint8_t>(band ? colour[c] * 3 / 4 : colour[c]));
            pic.rgba.push_back(255);
        }
    const std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 24, tga_kind_t::Plain);
    return std::string(bytes.begin(), bytes.end());
}

// The reference hand: grey shading of knuckles and creases on the hand (columns 0..175) and a
// cuff on the wrist, which the painted hand skins keep.
std::string ReferenceHandBytes()
{
    tool_rgba_t pic{256, 128, {}};
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++) {
            float v = x < 176 ? 150 + 40 * std::sin(x * 0.2f) * std::cos(y * 0.15f) : (y % 16 < 3 ? 90.0f : 130.0f);
            const uint8_t g = static_cast<uint8_t>(std::lround(v));
            pic.rgba.insert(pic.rgba.end(), {g, g, g, 255});
        }
    const std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 24, tga_kind_t::Plain);
    return std::string(bytes.begin(), bytes.end());
}

// A box as MD2, or as MDX with one object and its box in every frame.
std::string BoxBytes(const std::string& name, const float mins[3], const float maxs[3], const char* skin, int frames,
                     pose_fn pose = Still)
{
    // Every frame holds the one box, moved by the pose: a box growing a unit a frame would
    // enclose the eye by a view weapon's idle frames and never be seen.
    md2_model_t m = Tool_Md2Box(mins, maxs, 1, skin ? skin : "");
    const md2_frame_t still = m.frames[0];
    m.frames.clear();
    for (int i = 0; i < frames; i++) {
        md2_frame_t f = still;
        f.name = "frame" + std::to_string(i + 1);
        const offset_t o = pose(i);
        f.translate[0] += o.x;
        f.translate[1] += o.y;
        f.translate[2] += o.z;
        m.frames.push_back(f);
    }
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mdx") != 0) return Tool_Md2Bytes(m);
    m.mdx = true;
    m.texcoords.clear();
    m.num_objects = 1;
    m.vertex_objects.assign(static_cast<size_t>(m.num_xyz), 1);
    for (const md2_frame_t& f : m.frames)
        for (int corner = 0; corner < 2; corner++)
            for (int a = 0; a < 3; a++) m.bbox.push_back(f.translate[a] + corner * 255 * f.scale[a]);
    return Tool_Md2Bytes(m);
}

}  // namespace

constexpr int kViewWeaponFrames = 128;

std::vector<pak_file_t> Tool_SampleModelFiles()
{
    std::vector<pak_file_t> files;
    for (const sample_model_t& m : kModels) {
        // View weapons run through the game's whole frame range for their animations.
        const std::string name = m.name;
        const bool view_weapon = name.starts_with("models/weapons/") && !name.starts_with("models/weapons/g_") &&
                                 !name.starts_with("models/weapons/e_");
        files.push_back({m.name, BoxBytes(m.name, m.mins, m.maxs, m.skin, view_weapon ? kViewWeaponFrames : 1,
                                          view_weapon ? ViewWeaponPose(name) : Still)});
        bool written = false;
        for (const pak_file_t& f : files) written = written || f.name == m.skin;
        if (!written) files.push_back({m.skin, SkinBytes(m.colour)});
    }
    for (const sample_model_t& m : kCreatures) {
        files.push_back({m.name, BoxBytes(m.name, m.mins, m.maxs, m.skin, kCreatureFrames)});
        bool written = false;
        for (const pak_file_t& f : files) written = written || f.name == m.skin;
        if (!written) files.push_back({m.skin, SkinBytes(m.colour)});
    }
    const uint8_t flesh[3] = {150, 40, 40};
    files.push_back({"models/props/gibs/gib.tga", SkinBytes(flesh)});
    for (int i = 1; i <= kGibs; i++) {
        const float size = 2.0f + i;
        const float mins[3] = {-size, -size, -size}, maxs[3] = {size, size, size};
        const std::string name = "models/props/gibs/gib" + std::to_string(i) + ".mdx";
        files.push_back({name, BoxBytes(name, mins, maxs, "models/props/gibs/gib.tga", kGibFrames)});
    }
    files.push_back({"models/weapons/v_colt/handskin.tga", ReferenceHandBytes()});
    return files;
}

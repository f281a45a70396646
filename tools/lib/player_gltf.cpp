#include "tools/lib/player_gltf.h"

#include <cmath>

namespace {

constexpr int kFigureFrames = 386;   // the parts' frames, played ten a second

}  // namespace

gltf_model_t Tool_PlayerBodyGltf()
{
    gltf_model_t m = Tool_GltfTwoBone();
    m.joints[0].name = "hips";
    m.joints[1].name = "chest";
    // The two boxes (0.2 wide, one unit tall each) grown to the body's 14 x 20 x 22 units; glTF's
    // y is the game's up and its z the game's -y.
    for (gltf_vertex_t& v : m.vertices) {
        v.position[0] *= 70;
        v.position[1] *= 11;
        v.position[2] *= 100;
    }
    m.joints[1].translation[1] = 11;
    m.inverse_bind[1][13] = -11;
    gltf_clip_t sway;
    sway.name = "sway";
    gltf_channel_t twist;
    twist.joint = 1;
    twist.path = "rotation";
    const float last = static_cast<float>(kFigureFrames - 1) / 10;
    for (int k = 0; static_cast<float>(k) < last; k++) twist.times.push_back(static_cast<float>(k));
    twist.times.push_back(last);
    for (size_t k = 0; k < twist.times.size(); k++) {
        const float degrees = k % 2 ? 20.0f : -20.0f;
        const float half = degrees * 3.14159265f / 360;
        twist.values.insert(twist.values.end(), {0, std::sin(half), 0, std::cos(half)});
    }
    sway.channels.push_back(twist);
    m.clips = {sway};
    return m;
}

std::vector<pak_file_t> Tool_PlayerGltfFiles(const std::string& folder)
{
    return {{"players/" + folder + "/body.glb", Tool_GltfBytes(Tool_PlayerBodyGltf())}};
}

// Animated glTF replacements of the sample game's player figures.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/gltf_writer.h"
#include "tools/lib/pak_writer.h"

// The body of a figure as a skinned glTF: hips and chest joints under the body's box (the
// MDX part's bounds), the chest twisting 20 degrees left and right once a second through the
// clip "sway", which covers the part's 386 game frames at ten a second.
gltf_model_t Tool_PlayerBodyGltf();
// players/FOLDER/body.glb, which replaces the figure's body.mdx.
std::vector<pak_file_t> Tool_PlayerGltfFiles(const std::string& folder);

// Animation declarations (X.frames) of the sample game's models: the box figures' parts play
// their idle range and three gestures as states, and the shotgun kicks back and sounds when
// its fire state starts. The view weapons declare their states and throw shell casings, whose
// numbers are in the X.eject beside them.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

// The declarations as game paths beside the player model's parts under players/<folder>/.
std::vector<pak_file_t> Tool_PlayerSidecarFiles(const std::string& folder);

// The view pistol's and shotgun's declarations and casing descriptors (models/weapons/...),
// with the casings' models and skins.
std::vector<pak_file_t> Tool_ViewWeaponSidecarFiles();

// Writes the characters' content: box-shaped MDX parts under each type's model folder
// (models/actors/<type>/), each with one object whose bounds the game reads for hit tests and
// with as many frames as the type's move sets play, a skin for each part, and the sounds the
// characters' start-up, water and shots name.
#pragma once

#include <vector>

#include "tools/lib/pak_writer.h"

std::vector<pak_file_t> Tool_CharacterModelFiles();
std::vector<pak_file_t> Tool_CharacterSoundFiles();

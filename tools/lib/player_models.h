// Writes player models: box figures in MDX parts (legs, body, head, and each weapon in the
// hand) that bob while idle, kick back on their shots and fall to lie on the floor through
// their deaths, with head, body and legs skins as TGA files, and the optional
// skinfolder.txt and extras.txt that the player setup menu reads. The sample game and the menu
// tests build their models here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

struct tool_player_model_t {
    std::string folder;                  // the folder name under players/
    std::vector<std::string> codes;      // skin codes ("001"): one head, body and legs skin each
    std::string skin_folder;             // a sub-folder for the skins (named in skinfolder.txt), or ""
    std::string extras_text;             // extras.txt, or "" for none
    std::vector<std::string> extra_parts;   // extra part models to write beside the figure
    uint8_t colour[3] = {160, 120, 80};
};

// The model's files as game paths under players/<folder>/.
std::vector<pak_file_t> Tool_PlayerModelFiles(const tool_player_model_t& model);

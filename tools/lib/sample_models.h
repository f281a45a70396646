// The sample game's item, weapon, gib and creature models: box-shaped MD2 pickups with skins of
// their own colour, the view weapons of the pipe, pistol and shotgun with hand parts drawn with
// hand skins (raised, kicked or swung, dipped and lowered through the frames the game plays),
// the weapons' world models, the five gib chunks, the cut-scene room's bum, rat and shrimp, and
// the reference hand texture whose shading the view weapon's hand skin takes.
#pragma once

#include <vector>

#include "tools/lib/pak_writer.h"

std::vector<pak_file_t> Tool_SampleModelFiles();

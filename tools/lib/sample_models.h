// The sample game's item, weapon and gib models: box-shaped MD2 pickups with skins of their
// own colour, the view weapons of the pipe, pistol and shotgun with hand parts drawn with hand
// skins, the weapons' world models, the five gib chunks, and the reference hand texture whose
// shading the view weapon's hand skin takes.
#pragma once

#include <vector>

#include "tools/lib/pak_writer.h"

std::vector<pak_file_t> Tool_SampleModelFiles();

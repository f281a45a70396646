// The few engine services a renderer benchmark hands the renderer: cvars kept in a table,
// files served from memory, quiet prints, and a fixed 640x480 mode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shared/ref_api.h"

namespace benchhost {

constexpr int WIDTH = 640, HEIGHT = 480;

// Files the renderer may read, by game path.
extern std::map<std::string, std::vector<uint8_t>> files;

// The sample game's pictures the renderer loads at start (palette, console font, background).
void AddSamplePictures();
// Those pictures and the sample game's wall and sky textures.
void AddSampleWorld();

void CvarSet(const char* name, const char* value);

// The import table over these services (every log area at info level).
ref_import_t Import();

// Binds the renderer's export table over Import() and starts it with the screen cleared each
// frame and no wait for the display; false when either step fails.
bool StartRenderer(GetRefAPIEx_fn bind, ref_export_t& re);

// Two frames drawn in turn for rounds each: the best (shortest) seconds of each, kept in the
// bests (which start where the caller set them).
void BestOfInterleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b, double* best_a,
                       double* best_b);

}  // namespace benchhost

// Wall textures and sky faces for generated maps.
#include "tools/lib/wall_pics.h"

// Paints small procedural images and turns them into TGA files, each paired with the pak path it
// is stored under. The painter picks one of two colours, or a hole, for each texel. The sky
// builder calls it with the flat pattern once for each face, and the sample set calls both over
// its tables and gathers the results in one list. Nothing is shared between calls, so the same
// arguments give the same pixels.
tool_rgba_t Tool_WallTexture(wall_pattern_t pattern, tool_rgb_t a, tool_rgb_t b, int size)
{
    tool_rgba_t pic{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            bool first = true, hole = false;
            switch (pattern) {
            case wall_pattern_t::Flat: break;
            // Integer division groups the columns by eight: x 0-7 gives `a`, 8-15 gives `b`, 16-23
            // `a` again. A width that is a multiple of 16 therefore tiles without a seam.
            case wall_pattern_t::Striped: first = (x / 8) % 2 == 0; break;
            case wall_pattern_t::Checker: first = (x / 8 + y / 8) % 2 == 0; break;
            // `first` stays true, so a hole keeps the colour `a` and differs in alpha alone; `b`
            // is ignored here.
            case wall_pattern_t::AlphaTest: hole = (x / 8 + y / 8) % 2 != 0; break;
            }
            const tool_rgb_t& c = first ? a : b;
            uint8_t* p = &pic.rgba[(static_cast<size_t>(y) * size + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = hole ? 0 : 255;
        }
    return pic;
}

std::vector<pak_file_t> Tool_SkyFaceFiles(const std::string& name, const std::array<tool_rgb_t, 6>& colours, int size)
{
    std::vector<pak_file_t> files;
    for (int i = 0; i < 6; i++) {
        // `colours` runs in the order of kSkySuffixes, so index 4 is "up" and 5 is "dn". The faces
        // are opaque, so 24 bits suffice.
        const auto bytes = Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, colours[i], {}, size), 24,
                                          tga_kind_t::Plain);
        files.push_back({"env/" + name + kSkySuffixes[i] + ".tga", std::string(bytes.begin(), bytes.end())});
    }
    return files;
}

std::vector<pak_file_t> Tool_SampleWorldFiles()
{
    struct Wall {
        const char* name;
        wall_pattern_t pattern;
        tool_rgb_t a, b;
    };
    const Wall walls[] = {
        {"wall", wall_pattern_t::Striped, {120, 100, 80}, {100, 84, 66}},
        {"floor", wall_pattern_t::Checker, {90, 90, 96}, {60, 60, 66}},
        {"ceiling", wall_pattern_t::Flat, {110, 110, 110}, {}},
        {"water", wall_pattern_t::Striped, {30, 60, 110}, {50, 90, 130}},
        {"glass", wall_pattern_t::AlphaTest, {160, 200, 220}, {}},
        {"crate", wall_pattern_t::Checker, {120, 90, 40}, {90, 66, 30}},
        {"sky", wall_pattern_t::Flat, {110, 150, 210}, {}},   // sky faces draw the box, but name a texture
    };
    std::vector<pak_file_t> files;
    for (const Wall& w : walls) {
        // 32 bits keep the alpha channel, without which the holes of "glass" would be lost.
        const auto bytes = Tool_EncodeTga(Tool_WallTexture(w.pattern, w.a, w.b), 32, tga_kind_t::Plain);
        files.push_back({std::string("textures/dvx/") + w.name + ".tga", std::string(bytes.begin(), bytes.end())});
    }
    // The liquids whose brushes name them so: lava glows, water ripples in stripes.
    const Wall liquids[] = {
        {"*lava", wall_pattern_t::Checker, {230, 90, 20}, {170, 40, 10}},
        {"*water", wall_pattern_t::Striped, {30, 60, 110}, {50, 90, 130}},
    };
    for (const Wall& w : liquids) {
        // These go straight under textures/, not textures/dvx/, and the star is part of the file
        // name.
        const auto bytes = Tool_EncodeTga(Tool_WallTexture(w.pattern, w.a, w.b), 24, tga_kind_t::Plain);
        files.push_back({std::string("textures/") + w.name + ".tga", std::string(bytes.begin(), bytes.end())});
    }
    for (pak_file_t& f : Tool_SkyFaceFiles("dvxsky", {{{70, 110, 170}, {80, 120, 180}, {70, 110, 170}, {80, 120, 180},
                                                        {110, 150, 210}, {40, 40, 50}}}))
        files.push_back(std::move(f));
    // The sky "jx" the game names for a map whose worldspawn names none: a grey dusk.
    for (pak_file_t& f : Tool_SkyFaceFiles("jx", {{{60, 60, 75}, {66, 66, 80}, {60, 60, 75}, {66, 66, 80}, {90, 90, 105},
                                                   {30, 30, 34}}}))
        files.push_back(std::move(f));
    // What windows reflect under each sky.
    for (const auto& [sky, rgb] : {std::pair<const char*, tool_rgb_t>{"dvxsky", {150, 180, 215}}, {"jx", {110, 110, 125}}}) {
        const auto reflection = Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, rgb, {}, 32), 24, tga_kind_t::Plain);
        files.push_back({std::string("env/") + sky + "winrefl.tga", std::string(reflection.begin(), reflection.end())});
    }
    return files;
}

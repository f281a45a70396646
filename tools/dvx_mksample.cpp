// dvx_mksample: builds the sample game folder the run command and the tests start on.
//
//   dvx_mksample OUT_DIR      writes OUT_DIR/main/pak0.pak
//
// The pak holds default.cfg, which defines the aliases the engine's start-up runs:
// "dedicated_start" for a dedicated server without "+" commands, "d1" for a client, and the
// first map, maps/box.bsp: a closed room with a player start and two deathmatch spawn points;
// and maps/items.bsp, the same room with items, a spinning brush and the team game's entities;
// maps/lit.bsp, a lit room open to the sky with a pool of water, with the wall textures and
// sky faces they draw with.
// The renderer's palette (pics/colormap.pcx), console font (pics/conchars.tga) and console
// background (pics/conback.tga) are our own, made by the picture writer, and so are the menu
// pictures; the menus' new game ("newgame") starts the box room. The short sounds of pickups,
// weapons, doors, pain and the menus come from the WAV writer.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lib/bsp_writer.h"
#include "tools/lib/hazard_scene.h"
#include "tools/lib/hud_pics.h"
#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"
#include "tools/lib/wav_writer.h"

namespace {
constexpr const char* kDefaultCfg =
    "// Sample game defaults, executed first at every start.\n"
    "alias dedicated_start \"echo Dedicated server ready: type commands, quit ends it.\"\n"
    "alias d1 \"echo No single-player episode in the sample game.\"\n"
    "alias newgame \"map box\"\n"
    // Walking keys, so that the game run.sh starts can be played at once.
    "bind w +forward\nbind s +back\nbind a +moveleft\nbind d +moveright\nbind SPACE +moveup\n";
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvx_mksample OUT_DIR\n");
        return 2;
    }
    std::filesystem::path main_dir = std::filesystem::path(argv[1]) / "main";
    std::error_code ec;
    std::filesystem::create_directories(main_dir, ec);
    if (ec) {
        std::fprintf(stderr, "dvx_mksample: cannot create %s: %s\n", main_dir.c_str(), ec.message().c_str());
        return 1;
    }
    std::vector<uint8_t> box = Tool_BuildBoxRoom();
    std::vector<uint8_t> items = Tool_BuildBsp(Tool_ItemRoomScene());
    std::vector<uint8_t> lit = Tool_BuildBsp(Tool_LitRoomScene());
    std::vector<pak_file_t> files = {{"default.cfg", kDefaultCfg},
                                     {"maps/box.bsp", std::string(box.begin(), box.end())},
                                     {"maps/items.bsp", std::string(items.begin(), items.end())},
                                     {"maps/lit.bsp", std::string(lit.begin(), lit.end())}};
    // maps/hazards.bsp: a deadly drop and a lava pool; maps/flooded.bsp: a room under water.
    std::vector<uint8_t> hazards = Tool_BuildBsp(Tool_HazardRoomScene());
    files.push_back({"maps/hazards.bsp", std::string(hazards.begin(), hazards.end())});
    std::vector<uint8_t> flooded = Tool_BuildBsp(Tool_FloodedRoomScene());
    files.push_back({"maps/flooded.bsp", std::string(flooded.begin(), flooded.end())});
    // The start-server menu's map lists: one map a line, file name and title.
    files.push_back({"maps.lst", "box \"The Box\"\r\nitems \"Item Room\"\r\nlit \"Lit Room\"\r\n"});
    files.push_back({"teammaps.lst", "items \"Item Room\"\r\n"});
    for (pak_file_t& pic : Tool_SamplePictureFiles()) files.push_back(std::move(pic));
    for (pak_file_t& pic : Tool_SampleWorldFiles()) files.push_back(std::move(pic));
    for (pak_file_t& pic : Tool_MenuPictureFiles()) files.push_back(std::move(pic));
    for (pak_file_t& sound : Tool_SampleSoundFiles()) files.push_back(std::move(sound));
    for (pak_file_t& pic : Tool_HudPictureFiles()) files.push_back(std::move(pic));
    std::string pak = (main_dir / "pak0.pak").string();
    if (!Tool_WritePak(pak, files)) {
        std::fprintf(stderr, "dvx_mksample: cannot write %s\n", pak.c_str());
        return 1;
    }
    return 0;
}

// dvx_mkmap: builds a BSP map file from a scene description.
//
//   dvx_mkmap SCENE.txt OUT.bsp     (SCENE "-" reads standard input; "box" builds the box room)
//
// Scene statements, one per line ('#' starts a comment):
//   extended | novis | cluster_size N
//   room X0 Y0 Z0 X1 Y1 Z1 [THICKNESS]         hollow room around the given inside
//   brush X0 Y0 Z0 X1 Y1 Z1 [contents N] [texture NAME] [flags N] [value N] [anim NAME]...
//         [unlit] [light R G B]                 anim: further frames; light: its own style-0 map
//   light R G B [style N]                        a light map (0..255) on every lit face; at most 4
//   sky NAME                                     the worldspawn's sky (env/NAMErt.tga ...)
//   plane NX NY NZ DIST                          cuts the last brush (outward normal)
//   model | world                                following brushes go to a new brush model / the world
//   area X0 Y0 Z0 X1 Y1 Z1                      the next area's box
//   portal AREA1 AREA2                           the next portal number joins two areas
//   entity "key" "value" ...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/lib/bsp_writer.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dvx_mkmap SCENE.txt|-|box OUT.bsp\n");
        return 2;
    }
    bsp_scene_t scene;
    std::string source = argv[1];
    if (source == "box") {
        scene = Tool_BoxRoomScene();
    } else {
        std::string text;
        if (source == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(source, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "dvx_mkmap: cannot read %s\n", source.c_str());
                return 1;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::string error;
        if (!Tool_ParseScene(text, scene, &error)) {
            std::fprintf(stderr, "dvx_mkmap: %s: %s\n", source.c_str(), error.c_str());
            return 1;
        }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!Tool_BuildBsp(scene, bytes, &error)) {
        std::fprintf(stderr, "dvx_mkmap: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "dvx_mkmap: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

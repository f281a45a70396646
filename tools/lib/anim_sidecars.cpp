#include "tools/lib/anim_sidecars.h"

namespace {

// The box figures' 78 frames: idle 0..31, then three gestures (the player setup menu's ranges).
constexpr const char* kFigureStates =
    "# The idle range loops; the gestures play once and blend back.\n"
    "state stand 0 32 loop\n"
    "state wave 37 10\n"
    "state point 47 16\n"
    "state salute 63 15\n"
    "blend * stand 0.2 smooth\n"
    "blend stand * 0.1\n";

}  // namespace

std::vector<pak_file_t> Tool_PlayerSidecarFiles(const std::string& folder)
{
    const std::string dir = "players/" + folder + "/";
    std::vector<pak_file_t> files;
    files.push_back({dir + "figure.frames", kFigureStates});
    for (const char* part : {"legs", "body", "head"}) files.push_back({dir + part + ".frames", "use figure.frames\n"});
    files.push_back({dir + "w_shotgun.frames",
                     "use figure.frames\n"
                     "# The barrel kicks up and back on each shot while standing or waving.\n"
                     "layer kick rigid offset -2 0 0.5 angles -4 0 0 shot enter wave out 0.15 max 2\n"
                     "layer rest rigid angles 2 0 0 hold stand in 0.3 out 0.3 smooth\n"
                     "event frame 37 sound weapons/shotgun/fire.wav volume -3\n"});
    return files;
}

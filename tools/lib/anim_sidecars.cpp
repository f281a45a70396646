#include "tools/lib/anim_sidecars.h"

#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"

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

namespace {

// The view weapons' frames as the game module plays them: drawn, fired (the frame after the
// shot is the first the server shows), reloaded, idle (looping) and put away.
constexpr const char* kPistolStates =
    "state draw 0 6\n"
    "state fire 6 5\n"
    "state reload 11 18\n"
    "state idle 29 16 loop\n"
    "state holster 45 5\n"
    "# The slide throws the casing as the shot's frame shows.\n"
    "event frame 7 eject\n";
constexpr const char* kShotgunStates =
    "state draw 0 6\n"
    "state fire 6 11\n"
    "state reload 17 16\n"
    "state idle 33 8 loop\n"
    "state holster 41 5\n"
    "# The pump throws the spent shell two frames after the shot.\n"
    "event frame 9 eject\n";

// Up and forward to the right out of the port on the gun's right side, so that the casing
// stays in sight until it clinks on the floor.
constexpr const char* kPistolEject =
    "# The colt's brass.\n"
    "model = models/weapons/shell_md2/tris.md2\n"
    "port = 15, -8, -6\n"
    "speed = 100, 15\n"
    "yaw = -25, 8\n"
    "pitch = 45, 8\n"
    "life = 4\n"
    "fade = 1\n"
    "max = 16\n"
    "sound = weapons/bullethit_tin.wav\n"
    "sound volume = -12\n";
constexpr const char* kShotgunEject =
    "# The shotgun's red shell, thrown lower and slower by the pump.\n"
    "model = models/weapons/shotgun/shell.md2\n"
    "port = 18, -8, -7.5\n"
    "speed = 80, 10\n"
    "yaw = -30, 8\n"
    "pitch = 40, 8\n"
    "spin pitch = 3000, 800\n"
    "life = 4\n"
    "fade = 1\n"
    "max = 8\n"
    "sound = weapons/bullethit_tin2.wav\n"
    "sound volume = -16\n";

// A casing: a small box with a plain skin of its colour.
void AddCasingModel(std::vector<pak_file_t>& files, const std::string& name, const std::string& skin, float length,
                    float width, const uint8_t colour[3])
{
    const float mins[3] = {-length / 2, -width / 2, -width / 2}, maxs[3] = {length / 2, width / 2, width / 2};
    files.push_back({name, Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, skin))});
    tool_rgba_t pic{8, 8, {}};
    for (int i = 0; i < 64; i++) pic.rgba.insert(pic.rgba.end(), {colour[0], colour[1], colour[2], 255});
    const std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 24, tga_kind_t::Plain);
    files.push_back({skin, std::string(bytes.begin(), bytes.end())});
}

}  // namespace

std::vector<pak_file_t> Tool_ViewWeaponSidecarFiles()
{
    std::vector<pak_file_t> files;
    files.push_back({"models/weapons/v_colt/pistol.frames", kPistolStates});
    files.push_back({"models/weapons/v_colt/pistol.eject", kPistolEject});
    files.push_back({"models/weapons/shotgun/shotgun.frames", kShotgunStates});
    files.push_back({"models/weapons/shotgun/shotgun.eject", kShotgunEject});
    const uint8_t brass[3] = {200, 160, 60}, red[3] = {170, 30, 25};
    AddCasingModel(files, "models/weapons/shell_md2/tris.md2", "models/weapons/shell_md2/skin.tga", 1.4f, 0.7f, brass);
    AddCasingModel(files, "models/weapons/shotgun/shell.md2", "models/weapons/shotgun/shell.tga", 2.4f, 1.0f, red);
    return files;
}

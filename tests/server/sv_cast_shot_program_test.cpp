// The real program with the real game module: in a room of its own, a probe player outside
// death-match fires one pistol shot at the body of a standing character of every kind, and each
// one is hurt by exactly a body shot's damage. Each character has that much health and tells
// it through its health targets: one relay sounds when the health fell to 0 or below, another
// when it fell below 0.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/bsp_writer.h"

using namespace udptest;

namespace shotroom {

constexpr float kPi = 3.14159265f;
constexpr float kRing = 100;        // the characters stand round the probe at this distance
constexpr float kFeet = 0;          // the floor's top
constexpr int kPistolDamage = 10;   // a pistol bullet outside death-match
// Bullets that strike within 64 units of the shooter do double damage: from this far off the
// character's box (its half width is 16), no shot does.
constexpr float kFarEnough = 96;

struct kind_t {
    const char* classname;
    const char* model;        // the part it is known by
    int slot;
    int struck_part_factor;   // the region's factor on the easy skills: body x2, the dog's one part x3
    float aim_height;         // above the origin: the middle of the part aimed at
};

const std::vector<kind_t> kKinds = {
    {"cast_runt", "models/actors/runt/body.mdx", 2, 2, 19},
    {"cast_thug", "models/actors/thug/body.mdx", 2, 2, 19},
    {"cast_bitch", "models/actors/bitch/body.mdx", 2, 2, 19},
    {"cast_punk", "models/actors/punk/body.mdx", 2, 2, 19},
    {"cast_shorty", "models/actors/shorty/body.mdx", 2, 2, 19},
    {"cast_whore", "models/actors/whore/body.mdx", 2, 2, 19},
    {"cast_thug_sit", "models/actors/thug_sit/body.mdx", 2, 2, 19},
    {"cast_dog", "models/actors/enemy_dog/enemy_dog.mdx", 0, 3, 0},
};

// Where the character known by its part stands now; false when it is not in sight.
bool Locate(const dvxbot::ProtocolBot& bot, const kind_t& k, float at[3])
{
    const int index = bot.ModelIndex(k.model);
    for (const ent_state_t& s : bot.Frame().entities) {
        if (s.part_count <= k.slot || s.parts[k.slot].model_index != index) continue;
        for (int i = 0; i < 3; i++) at[i] = static_cast<float>(s.origin[i]);
        return true;
    }
    return false;
}

std::string Point(float x, float y, float z)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g %g %g", x, y, z);
    return text;
}

// Where the i-th kind stands.
void Spot(size_t i, float& x, float& y)
{
    float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(kKinds.size());
    x = std::round(kRing * std::cos(a));
    y = std::round(kRing * std::sin(a));
}

// The room: the probe's spot in the middle, the ring of characters facing it, and per kind two
// relays to speakers heard everywhere.
bsp_scene_t ShotRoom()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-384, -384, 0}, {384, 384, 256});
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Shot room"}},
        {{"classname", "info_player_start"}, {"origin", "0 0 25"}, {"angle", "0"}},
        {{"classname", "info_player_coop"}, {"origin", "0 0 25"}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "0 0 200"}, {"light", "600"}},
    };
    for (size_t i = 0; i < kKinds.size(); i++) {
        const kind_t& k = kKinds[i];
        const int damage = kPistolDamage * k.struck_part_factor;
        float x, y;
        Spot(i, x, y);
        const std::string name = k.classname;
        int facing = static_cast<int>(std::lround(std::atan2(-y, -x) * 180 / kPi));
        scene.entities.push_back({{"classname", k.classname},
                                  {"origin", Point(x, y, kFeet + 25)},
                                  {"angle", std::to_string(facing)},
                                  // One shot's worth: the shot one falls and shoots no one back.
                                  {"health", std::to_string(damage)},
                                  {"health_target", "over_" + name},
                                  {"health_threshold", "0"},
                                  {"health_target2", "hurt_" + name},
                                  {"health_threshold2", "1"}});
        for (const char* what : {"over_", "hurt_"}) {
            scene.entities.push_back({{"classname", "trigger_relay"},
                                      {"targetname", what + name},
                                      {"target", std::string("say_") + what + name}});
            scene.entities.push_back({{"classname", "target_speaker"},
                                      {"targetname", std::string("say_") + what + name},
                                      {"noise", std::string("probe/") + what + name + ".wav"},
                                      {"attenuation", "-1"},
                                      {"origin", "0 0 100"}});
        }
    }
    return scene;
}

short Angle16(float degrees)
{
    return static_cast<short>(static_cast<int>(std::lround(degrees * 65536.0 / 360.0)) & 0xffff);
}

bool Heard(const dvxbot::ProtocolBot& bot, int index)
{
    for (const dvxbot::BotSound& s : bot.Sounds())
        if (s.index == index) return true;
    return false;
}

// No other character still standing is within reach of the line from the probe to the target;
// the bodies of the ones shot lie below the shot.
bool LineClear(const dvxbot::ProtocolBot& bot, float px, float py, const float at[3], size_t target,
               const std::vector<bool>& shot)
{
    const float dx = at[0] - px, dy = at[1] - py, length2 = dx * dx + dy * dy;
    for (size_t i = 0; i < kKinds.size(); i++) {
        float other[3];
        if (i == target || shot[i] || !Locate(bot, kKinds[i], other)) continue;
        float t = length2 > 0 ? ((other[0] - px) * dx + (other[1] - py) * dy) / length2 : 0;
        t = std::fmax(0.0f, std::fmin(1.0f, t));
        if (std::hypot(px + t * dx - other[0], py + t * dy - other[1]) < 24) return false;   // its half width, and some
    }
    return true;
}

}  // namespace shotroom

TEST(ProgramShots, APistolBulletHurtsAStandingCharacterOfEveryKindByABodyShotsDamage)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "maxclients", "2",
                                 "+set", "skill", "1", "+set", "cheats", "1", "+set", "developer", "1", "+map", "fight"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    const std::vector<uint8_t> map = Tool_BuildBsp(shotroom::ShotRoom());
    std::filesystem::create_directories(server.Dir() + "/main/maps");
    std::ofstream(server.Dir() + "/main/maps/shotroom.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    server.Command("map shotroom");
    // The second level spawned is the room.
    auto spawned = [&] {
        const std::string out = server.Output();
        size_t first = out.find(" special teams");
        return first != std::string::npos && out.find(" special teams", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(dvxtest::Eventually(spawned, 60)) << server.Output();

    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    for (const char* c : {"immortal", "notarget", "give Pistol", "give Bullets 99", "use Pistol"}) bot.SendCommand(c);

    // One step: facing a point, the trigger held or not.
    // Steps back while the point is nearer than `keep`.
    auto step = [&](float x, float y, float z, bool fire, float keep = 0) {
        const auto& ps = bot.Frame().ps;
        float px = static_cast<float>(ps.move.origin[0]) / 8, py = static_cast<float>(ps.move.origin[1]) / 8;
        float eye = static_cast<float>(ps.move.origin[2]) / 8 + ps.viewoffset[2];
        float yaw = std::atan2(y - py, x - px) * 180 / shotroom::kPi;
        float pitch = -std::atan2(z - eye, std::hypot(x - px, y - py)) * 180 / shotroom::kPi;
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.angles[1] = static_cast<short>(shotroom::Angle16(yaw) - ps.move.delta_angles[1]);
        cmd.angles[0] = static_cast<short>(shotroom::Angle16(pitch) - ps.move.delta_angles[0]);
        cmd.forwardmove = std::hypot(x - px, y - py) < keep ? -200 : 0;
        cmd.buttons = fire ? 1 : 0;
        cmd.lightlevel = 100;
        bot.SendMove(cmd);
        bot.Pump(50);
    };
    // Settle: the weapon is up and the characters stand on the floor.
    for (int t = 0; t < 2000; t += 50) step(shotroom::kRing, 0, 43, false);

    // Then, one at a time, whichever character still standing is far enough off and has no other
    // in the way: the probe turns to it and taps the trigger once, and its answer is awaited. The
    // characters walk about meanwhile, so the order is theirs.
    const size_t count = shotroom::kKinds.size();
    std::vector<bool> done(count, false);
    std::vector<std::string> answers(count, "never shot");
    std::vector<int> shots(count, 0);
    auto me = [&](float& px, float& py) {
        px = bot.Frame().ps.move.origin[0] / 8.0f;
        py = bot.Frame().ps.move.origin[1] / 8.0f;
    };
    auto ready = [&](size_t i, float at[3]) {
        float px, py;
        me(px, py);
        return shotroom::Locate(bot, shotroom::kKinds[i], at) &&
               std::hypot(at[0] - px, at[1] - py) >= shotroom::kFarEnough && shotroom::LineClear(bot, px, py, at, i, done);
    };
    for (int t = 0; t < 60000 && std::find(done.begin(), done.end(), false) != done.end(); t += 50) {
        float at[3];
        size_t pick = count;
        for (size_t i = 0; i < count && pick == count; i++)
            if (!done[i] && ready(i, at)) pick = i;
        if (pick == count) {
            // None free: back away from the nearest one still standing.
            float px, py, best = 1e9f, near[3] = {0, 0, 43};
            me(px, py);
            for (size_t i = 0; i < count; i++) {
                float o[3];
                if (!done[i] && shotroom::Locate(bot, shotroom::kKinds[i], o) && std::hypot(o[0] - px, o[1] - py) < best) {
                    best = std::hypot(o[0] - px, o[1] - py);
                    std::copy(o, o + 3, near);
                }
            }
            step(near[0], near[1], near[2] + 19, false, shotroom::kFarEnough + 16);
            continue;
        }
        const shotroom::kind_t& k = shotroom::kKinds[pick];
        bot.SendCommand("use Pistol");   // a weapon picked up on the way may have taken its place
        // Fired only once the probe has turned and the character has stood still for a few
        // frames: on a loaded machine a shot aimed at one that walks would pass behind it.
        bool steady = true;
        int still = 0;
        for (int turn = 0; (turn < 600 || still < 4) && turn < 5000 && steady; turn += 50) {
            const float was[3] = {at[0], at[1], at[2]};
            step(at[0], at[1], at[2] + k.aim_height, false);
            steady = ready(pick, at);
            still = std::hypot(at[0] - was[0], at[1] - was[1]) < 0.5f ? still + 1 : 0;
        }
        if (!steady || still < 4) continue;
        step(at[0], at[1], at[2] + k.aim_height, true);
        done[pick] = true;
        const int hurt = bot.SoundIndex(std::string("probe/hurt_") + k.classname + ".wav");
        const int over = bot.SoundIndex(std::string("probe/over_") + k.classname + ".wav");
        bool answered = false;
        for (int wait = 0; wait < 5000 && !answered; wait += 50) {
            step(at[0], at[1], at[2] + k.aim_height, false);
            answered = shotroom::Heard(bot, hurt) || shotroom::Heard(bot, over);
        }
        answers[pick] = shotroom::Heard(bot, over) ? "more" : shotroom::Heard(bot, hurt) ? "exactly" : "less";
        // A shot that drew no answer may have passed a character that stepped off as it went; a
        // few more tries tell a miss from a bullet that does not hurt.
        if (answers[pick] == "less" && ++shots[pick] < 3) done[pick] = false;
    }
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(answers[i], "exactly") << shotroom::kKinds[i].classname << ": a body shot of "
                                         << shotroom::kPistolDamage * shotroom::kKinds[i].struck_part_factor;
    bot.SendCommand("disconnect");
}

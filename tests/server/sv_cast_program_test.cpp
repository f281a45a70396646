// The real program with the real game module and a probe client on the sample game's cast room:
// every character type spawns, stands in its idle frames, is hurt by the blasts that start after
// a while, dies in its death frames and stays as a body the probe keeps seeing.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/cast_scene.h"

using namespace udptest;

namespace {

// What the probe expects of each type: the part it is known by, its idle frames, and the last
// frames of its death sets (a body rests on one of them).
struct expected_t {
    const char* part_model;
    int slot;
    int stand_first, stand_last;
    std::vector<int> death_ends;
};

const std::map<std::string, expected_t> kTypes = {
    {"bitch", {"models/actors/bitch/body.mdx", 2, 0, 47, {557, 573, 589, 611, 644}}},
    {"bum_sit", {"models/actors/bum_sit/body.mdx", 2, 0, 51, {220, 237}}},
    {"dog", {"models/actors/enemy_dog/enemy_dog.mdx", 0, 0, 11, {130}}},
    {"punk", {"models/actors/punk/body.mdx", 2, 663, 693, {381, 397, 425, 438}}},   // a shotgun punk
    {"runt", {"models/actors/runt/body.mdx", 2, 0, 19, {611, 625, 644, 661, 680}}},
    {"shorty", {"models/actors/shorty/body.mdx", 2, 0, 21, {302, 321, 338, 354}}},
    {"thug", {"models/actors/thug/body.mdx", 2, 0, 41, {484, 503, 517, 532, 550}}},
    {"thug_sit", {"models/actors/thug_sit/body.mdx", 2, 47, 70, {760, 779, 793, 808, 826}}},
    {"whore", {"models/actors/whore/body.mdx", 2, 792, 808, {298, 314, 330, 352}}},   // a shotgun whore
};

struct seen_t {
    bool stood = false, hurt = false;
    int still_dead = 0;   // frames in a row shown on the same last frame of a death
    int last_frame = -1;
};

bool In(int frame, int a, int b) { return frame >= a && frame <= b; }

// Walks the probe (facing east) north past the wall's end, east across and south down the other
// side, to the east twin of its start; false when it gets stuck.
bool WalkAroundTheWall(dvxbot::ProtocolBot& bot)
{
    struct leg {
        int axis;
        float until;
        bool up;               // the coordinate grows on this leg
        short forward, side;   // facing east: forward is +x, a move to the right is -y
    } legs[] = {{1, NAVWALL_GAP_Y + 150, true, 0, -300},
                {0, -NAVWALL_START_X, true, 300, 0},
                {1, NAVWALL_START_Y, false, 0, 300}};
    for (const leg& l : legs) {
        bool there = false;
        for (int t = 0; t < 15000 && !there; t += 50) {
            movecmd_t cmd{};
            cmd.msec = 50;
            cmd.forwardmove = l.forward;
            cmd.sidemove = l.side;
            bot.SendMove(cmd);
            bot.Pump(50);
            float at = static_cast<float>(bot.Frame().ps.move.origin[l.axis]) / 8;
            there = l.up ? at >= l.until : at <= l.until;
        }
        if (!there) return false;
    }
    return true;
}

int Count(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

}  // namespace

TEST(ProgramCast, EveryTypeStandsIsHurtDiesInItsDeathFramesAndStaysAsABody)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "dm_cast", "1", "+set", "maxclients", "2",
                                 "+map", "cast"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    std::map<int, std::string> by_model;
    for (const auto& [type, e] : kTypes) {
        int index = bot.ModelIndex(e.part_model);
        ASSERT_GT(index, 0) << e.part_model;
        by_model[index] = type;
    }
    std::map<std::string, seen_t> seen;
    constexpr int kBodyFrames = 20;   // two seconds on the last death frame
    auto done = [&] {
        if (seen.size() != kTypes.size()) return false;
        for (const auto& [type, s] : seen)
            if (!s.stood || !s.hurt || s.still_dead < kBodyFrames) return false;
        return true;
    };
    for (int t = 0; t < 60000 && !done(); t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        bot.SendMove(cmd);
        if (bot.Pump(50) <= 0) continue;
        for (const ent_state_t& s : bot.Frame().entities) {
            for (const auto& [index, type] : by_model) {
                const expected_t& e = kTypes.at(type);
                if (s.part_count <= e.slot || s.parts[e.slot].model_index != index) continue;
                seen_t& mine = seen[type];
                if (!mine.hurt && In(s.frame, e.stand_first, e.stand_last)) mine.stood = true;
                // Once it stood, any other frame is a reaction to the blasts: pain or death.
                if (mine.stood && !In(s.frame, e.stand_first, e.stand_last)) mine.hurt = true;
                bool at_end = std::find(e.death_ends.begin(), e.death_ends.end(), s.frame) != e.death_ends.end();
                mine.still_dead = mine.hurt && at_end && s.frame == mine.last_frame ? mine.still_dead + 1 : 0;
                mine.last_frame = s.frame;
            }
        }
    }
    std::string report;
    for (const auto& [type, s] : seen)
        report += type + ": stood " + std::to_string(s.stood) + " hurt " + std::to_string(s.hurt) + " body " +
                  std::to_string(s.still_dead) + "\n";
    EXPECT_TRUE(done()) << report << "---\n" << server.Output();
    EXPECT_EQ(server.Output().find("doesn't have a spawn function"), std::string::npos) << server.Output();
    EXPECT_EQ(server.Output().find(" in solid at "), std::string::npos) << server.Output();
    bot.SendCommand("disconnect");
}

// The gang's turf: the probe stands armed in the territory facing a gang member 300 units off. He
// is warned with a spoken line and given 4 seconds to comply; staying armed, he is attacked.
TEST(ProgramCast, AnArmedPlayerOnTheTurfIsWarnedThenAttacked)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "dm_cast", "1", "+set", "maxclients", "2",
                                 "+set", "ai_debug_memory", "1", "+set", "cl_captions", "1", "+map", "turf"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    const std::string warned = "Weapon not holstered, you have 4 seconds to comply";
    const std::string attacked = "Weapon not holstered, attacking!";
    std::string out;
    for (int t = 0; t < 40000; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.lightlevel = 100;   // he stands in the light
        bot.SendMove(cmd);
        bot.Pump(50);
        if (t % 500 == 0 && (out = server.Output()).find(attacked) != std::string::npos) break;
    }
    out = server.Output();
    size_t warning = out.find(warned);
    size_t attack = out.find(attacked);
    ASSERT_NE(warning, std::string::npos) << out;
    ASSERT_NE(attack, std::string::npos) << out;
    EXPECT_LT(warning, attack);
    // The warning was spoken: one of the two turf lines, its caption under the speaker's name.
    size_t caption = out.find("Moe : ");
    ASSERT_NE(caption, std::string::npos) << out;
    EXPECT_TRUE(out.compare(caption, 36, "Moe : This is our street. Walk away.") == 0 ||
                out.compare(caption, 33, "Moe : You're on our turf, friend.") == 0)
        << out.substr(caption, 60);
    EXPECT_LT(caption, attack);
    EXPECT_EQ(out.find("doesn't have a spawn function"), std::string::npos) << out;
    bot.SendCommand("disconnect");
}

// The probe's walk around the wall (in coop, as a dedicated server plays no single player) lays a
// graph down; saved, and read again with the map, it
// routes the walker back to its start around the wall's end, not through it.
TEST(ProgramCast, AWalkAroundAWallBuildsAGraphThatRoutesAroundIt)
{
    svtest::StartEngine();
    // A dedicated server plays deathmatch unless it plays coop: the graph grows in coop too.
    Server server(RealModule(), {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "nav_dynamic", "1",
                                 "+set", "nav_debug", "1", "+map", "navwall"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    int nodes = 0;
    {
        dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
        ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
        ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
        ASSERT_TRUE(WalkAroundTheWall(bot)) << server.Output();
        bot.SendCommand("nav_save");
        ASSERT_TRUE(bot.WaitFor([&] { return server.File("main/navdata/navwall.nav").size() >= 6; }))
            << server.Output();
        // The file: version 4 and the count of nodes the walk made, each of which the walker was
        // told of (the print of the last may still be on its way when the file is written).
        std::string file = server.File("main/navdata/navwall.nav");
        ASSERT_GE(file.size(), 6u);
        EXPECT_EQ(file[0], 4);
        nodes = static_cast<unsigned char>(file[4]) | static_cast<unsigned char>(file[5]) << 8;
        EXPECT_GE(nodes, 8);   // the walk is some 2000 units; a node drops within every 128
        EXPECT_TRUE(bot.WaitFor([&] { return Count(bot.Prints(), "node #") == nodes; }))
            << Count(bot.Prints(), "node #") << " node prints for " << nodes << " nodes";
        bot.SendCommand("disconnect");
    }

    server.Command("nav_dynamic 0");   // the second walk reads the graph, adds nothing
    server.Command("map navwall");
    const std::string loaded = std::to_string(nodes) + " nodes loaded";
    ASSERT_TRUE(dvxtest::Eventually([&] { return server.Output().find(loaded) != std::string::npos; }, 60))
        << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    bot.SendCommand("nav_showpath");   // the destination where the probe starts
    ASSERT_TRUE(WalkAroundTheWall(bot)) << server.Output();
    // Now 600 units east of the start, straight through the wall; the route goes round its end.
    int distance = -1;
    for (const std::string& line : bot.Prints())
        if (line.rfind("Path distance = ", 0) == 0) distance = std::atoi(line.c_str() + 16);
    EXPECT_GT(distance, 2 * (NAVWALL_GAP_Y - NAVWALL_START_Y)) << server.Output();
    EXPECT_EQ(Count(bot.Prints(), "node #"), 0);
    bot.SendCommand("disconnect");
}

namespace {

// The probe's walk in the plat room, one leg at a time: moves until the coordinate passes the
// mark, looking at every frame on the way; false when he never gets there.
bool WalkLeg(dvxbot::ProtocolBot& bot, int axis, float until, bool up, short forward, short side,
             const std::function<void()>& look, int deadline_ms = 20000)
{
    for (int t = 0; t < deadline_ms; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.forwardmove = forward;
        cmd.sidemove = side;
        bot.SendMove(cmd);
        if (bot.Pump(50) > 0) look();
        float at = static_cast<float>(bot.Frame().ps.move.origin[axis]) / 8;
        if (up ? at >= until : at <= until) return true;
    }
    return false;
}

// Stands still, looking at every frame, until the condition holds; false when it never does.
bool StandUntil(dvxbot::ProtocolBot& bot, const std::function<bool()>& done, const std::function<void()>& look,
                int deadline_ms)
{
    for (int t = 0; t < deadline_ms; t += 50) {
        movecmd_t cmd{};
        cmd.msec = 50;
        bot.SendMove(cmd);
        if (bot.Pump(50) > 0) look();
        if (done()) return true;
    }
    return false;
}

}  // namespace

// The plat room: the probe walks through the follow marker (which hires the thug of his group),
// presses the button that sends the raised plat down, rides it up to the ledge (his ride leaves
// a plat node where he got on and a landing node where he got off) and walks on east. The thug follows him over the graph his walk lays down, rides the plat too, and ends
// beside him on the ledge.
TEST(ProgramCast, AHiredFollowerFollowsTheProbeAcrossTheMapAndRidesThePlat)
{
    svtest::StartEngine();
    Server server(RealModule(), {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "nav_dynamic", "1",
                                 "+set", "nav_debug", "1", "+map", "navplat"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();

    const int plat_model = bot.ModelIndex("*1");
    const int thug_model = bot.ModelIndex("models/actors/thug/body.mdx");
    ASSERT_GT(plat_model, 0);
    ASSERT_GT(thug_model, 0);
    float plat_z = 0;
    vec3_t thug = {0, 0, -9999};
    // Seen standing on the plat's top, his box over its footprint, while it is half way between
    // the floor and the ledge. He may board at its edge: his origin then lies off the footprint.
    bool rode = false;
    auto look = [&] {
        for (const ent_state_t& s : bot.Frame().entities)
            if (s.model_index == plat_model) plat_z = s.origin[2];
        for (const ent_state_t& s : bot.Frame().entities) {
            if (s.part_count > 2 && s.parts[2].model_index == thug_model) {
                Vec3_Copy(s.origin, thug);
                const float half = 16;   // his box
                bool over = thug[0] > NAVPLAT_PLAT_X0 - half && thug[0] < NAVPLAT_PLAT_X1 + half &&
                            std::fabs(thug[1]) < NAVPLAT_PLAT_HALF + half;
                bool on_top = std::fabs(thug[2] - 24 - (plat_z + NAVPLAT_LEDGE_Z)) < 2;
                bool mid_way = plat_z > -NAVPLAT_LEDGE_Z + 16 && plat_z < -16;
                if (over && on_top && mid_way) rode = true;
            }
        }
    };
    auto probe = [&](int axis) { return static_cast<float>(bot.Frame().ps.move.origin[axis]) / 8; };

    // East to the button (facing east: forward is +x, a move to the right is -y).
    ASSERT_TRUE(WalkLeg(bot, 0, NAVPLAT_BUTTON_X - 20, true, 300, 0, look)) << server.Output();
    // South onto the plat once it is down, and up with it. Should it leave without him (the
    // thug stepped on first), he walks back out from under it and tries again.
    bool up = false;
    for (int attempt = 0; attempt < 4 && !up; attempt++) {
        ASSERT_TRUE(StandUntil(bot, [&] { return plat_z <= -NAVPLAT_LEDGE_Z + 1; }, look, 20000)) << plat_z << server.Output();
        ASSERT_TRUE(WalkLeg(bot, 1, 0, false, 0, 300, look)) << server.Output();
        auto left_without = [&] { return plat_z + NAVPLAT_LEDGE_Z > probe(2) - 24 + 16; };   // its top above his feet
        StandUntil(bot, [&] { return probe(2) >= 24 + NAVPLAT_LEDGE_Z - 2 || left_without(); }, look, 15000);
        up = probe(2) >= 24 + NAVPLAT_LEDGE_Z - 2;
        if (!up) {
            ASSERT_TRUE(WalkLeg(bot, 1, NAVPLAT_START_Y - 100, true, 0, -300, look)) << server.Output();
        }
    }
    ASSERT_TRUE(up) << probe(0) << " " << probe(1) << " " << probe(2) << " plat " << plat_z << "\n" << server.Output();
    ASSERT_TRUE(WalkLeg(bot, 0, NAVPLAT_FAR_X, true, 300, 0, look)) << server.Output();

    auto beside = [&] {
        float dx = thug[0] - probe(0), dy = thug[1] - probe(1);
        return thug[2] > NAVPLAT_LEDGE_Z && std::sqrt(dx * dx + dy * dy) < 300;
    };
    EXPECT_TRUE(StandUntil(bot, [&] { return rode && beside(); }, look, 90000))
        << "rode " << rode << " thug at " << thug[0] << " " << thug[1] << " " << thug[2] << "\n" << server.Output();
    // His ride left its pair of nodes however the last frames of the plat and his step off it fell.
    EXPECT_EQ(Count(bot.Prints(), "PLAT node #"), 1);
    EXPECT_EQ(Count(bot.Prints(), "LAND node #"), 1);
    bot.SendCommand("disconnect");
}

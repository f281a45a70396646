// The real program with the real game module and a probe client in the sample game's fight
// room: the gang in front of him draws and fires at the armed probe, who walks up to the dog and
// the pipe thug and fires a burst at each one, then hurts and kills every one of them with his
// Tommygun; the gunmen leave their weapons behind.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"
#include "tools/lib/fight_scene.h"

using namespace udptest;

namespace {

struct fighter_t {
    const char* model;   // the part it is known by
    int slot;
    std::vector<std::pair<int, int>> pains;    // frame ranges of its flinches
    std::vector<std::pair<int, int>> strikes;  // frame ranges of its bites or swings
    std::vector<int> death_ends;
};

const std::map<std::string, fighter_t> kFighters = {
    {"cast_runt", {"models/actors/runt/body.mdx", 2, {{446, 515}, {752, 803}}, {}, {611, 625, 644, 661, 680, 930, 919}}},
    {"cast_thug", {"models/actors/thug/body.mdx", 2, {{299, 374}, {615, 634}}, {{209, 255}, {707, 712}},
                   {484, 503, 517, 532, 550, 569}}},
    {"cast_bitch", {"models/actors/bitch/body.mdx", 2, {{440, 542}}, {}, {557, 573, 589, 611, 644, 777, 797, 842}}},
    {"cast_punk", {"models/actors/punk/body.mdx", 2, {{269, 350}, {451, 472}}, {}, {381, 397, 425, 438, 528}}},
    {"cast_shorty", {"models/actors/shorty/body.mdx", 2, {{193, 264}, {413, 441}}, {}, {302, 321, 338, 354, 529, 544}}},
    {"cast_whore", {"models/actors/whore/body.mdx", 2, {{212, 272}, {400, 431}}, {}, {298, 314, 330, 352, 516, 539}}},
    {"cast_thug_sit", {"models/actors/thug_sit/body.mdx", 2, {{575, 602}, {891, 910}}, {},
                       {760, 779, 793, 808, 826, 845}}},
    {"cast_dog", {"models/actors/enemy_dog/enemy_dog.mdx", 0, {{97, 113}}, {{72, 96}}, {130}}},
};

struct watch_t {
    int number = 0;
    float x = 0, y = 0;
    bool fired = false, struck = false, hurt = false;
    int dead_frames = 0, last_frame = -1;
    std::string trail;   // the frames seen, for the failure report
    bool Dead() const { return dead_frames >= 10; }
};

bool InAny(int frame, const std::vector<std::pair<int, int>>& ranges)
{
    for (const auto& [a, b] : ranges)
        if (frame >= a && frame <= b) return true;
    return false;
}

short Angle16(float degrees) { return static_cast<short>(static_cast<int>(std::lround(degrees * 65536.0 / 360.0)) & 0xffff); }

}  // namespace

TEST(ProgramFight, AProbeFightsAMixedGangAndADogWhoFireHurtDieAndDropTheirWeapons)
{
    svtest::StartEngine();
    // The easiest skill: every pain past its wait flinches, so the flinches counted do not hang on chance.
    Server server(RealModule(), {"+set", "deathmatch", "1", "+set", "dm_cast", "1", "+set", "maxclients", "2",
                                 "+set", "developer", "1", "+set", "cheats", "1", "+set", "skill", "0", "+map", "fight"});
    ASSERT_TRUE(server.Ready()) << server.Output();
    dvxbot::ProtocolBot bot({.name = "probe", .userinfo_extra = "\\skin\\male_thug/001 002 003\\ver\\120"});
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error() << server.Output();
    ASSERT_TRUE(bot.SignOn()) << bot.Error() << server.Output();
    for (const char* c : {"immortal", "give Tommygun", "give Bullets 999", "use Tommygun"}) bot.SendCommand(c);

    std::map<int, std::string> by_model;
    for (const auto& [type, f] : kFighters) {
        int index = bot.ModelIndex(f.model);
        ASSERT_GT(index, 0) << f.model;
        by_model[index] = type;
    }
    std::set<int> gun_sounds;
    for (const char* name : {"weapons/machinegun/machgf1b.wav", "weapons/shotgun/shotgf1b.wav", "weapons/hmg/hmg.wav"})
        gun_sounds.insert(bot.SoundIndex(name));
    std::map<std::string, watch_t> seen;
    std::set<int> models_seen;   // the probe may pick a dropped weapon up on his way
    auto look = [&] {
        for (const ent_state_t& s : bot.Frame().entities) models_seen.insert(s.model_index);
        for (const ent_state_t& s : bot.Frame().entities)
            for (const auto& [index, type] : by_model) {
                const fighter_t& f = kFighters.at(type);
                if (s.part_count <= f.slot || s.parts[f.slot].model_index != index) continue;
                watch_t& w = seen[type];
                w.number = s.number;
                w.x = static_cast<float>(s.origin[0]);
                w.y = static_cast<float>(s.origin[1]);
                w.struck = w.struck || InAny(s.frame, f.strikes);
                w.hurt = w.hurt || InAny(s.frame, f.pains);
                bool at_end = std::find(f.death_ends.begin(), f.death_ends.end(), s.frame) != f.death_ends.end();
                w.dead_frames = at_end && s.frame == w.last_frame ? w.dead_frames + 1 : 0;
                if (s.frame != w.last_frame && w.trail.size() < 600) w.trail += " " + std::to_string(s.frame);
                w.last_frame = s.frame;
            }
        for (auto& [type, w] : seen) {
            for (const auto& [number, kind] : bot.CharacterFlashes())
                if (number == w.number) w.fired = true;
            for (const auto& sound : bot.Sounds())
                if (sound.entity == w.number && gun_sounds.count(sound.index)) w.fired = true;
        }
    };
    // One step of the probe: toward (or facing) a point, the trigger held or not.
    auto step = [&](float x, float y, bool walk, bool fire) {
        const auto& ps = bot.Frame().ps;
        float px = static_cast<float>(ps.move.origin[0]) / 8, py = static_cast<float>(ps.move.origin[1]) / 8;
        float yaw = std::atan2(y - py, x - px) * 180.0f / 3.14159265f;
        movecmd_t cmd{};
        cmd.msec = 50;
        cmd.angles[1] = static_cast<short>(Angle16(yaw) - ps.move.delta_angles[1]);
        cmd.angles[0] = static_cast<short>(Angle16(8) - ps.move.delta_angles[0]);   // a little down, at the body
        cmd.forwardmove = walk && std::hypot(x - px, y - py) > 40 ? 200 : 0;
        cmd.buttons = fire ? 1 : 0;
        cmd.lightlevel = 100;
        bot.SendMove(cmd);
        bot.Pump(50);
        look();
    };
    // Armed in front of the gang: the gunmen warn, then open fire.
    for (int t = 0; t < 10000; t += 50) step(0, 0, false, false);
    // Then each in turn: up to the dog and the pipe thug, a short burst at each one, and a wait
    // for its answer.
    for (const fight_member_t& m : Tool_FightGang()) {
        watch_t& w = seen[m.classname];
        bool melee = !m.dropped;
        auto answered = [&] { return melee ? w.struck : w.fired; };
        const auto& ps = bot.Frame().ps;
        for (int t = 0; t < 8000 && melee; t += 50) {
            float px = static_cast<float>(ps.move.origin[0]) / 8, py = static_cast<float>(ps.move.origin[1]) / 8;
            if (std::hypot(w.x - px, w.y - py) < 70) break;
            step(w.x, w.y, true, false);
        }
        for (int t = 0; t < 300; t += 50) step(w.x, w.y, false, true);
        for (int t = 0; t < 3000 && !answered(); t += 50) step(w.x, w.y, false, false);
    }
    // Then the Tommygun, at each one still standing, nearest first.
    for (int t = 0; t < 90000; t += 50) {
        const watch_t* target = nullptr;
        const auto& ps = bot.Frame().ps;
        float px = static_cast<float>(ps.move.origin[0]) / 8, py = static_cast<float>(ps.move.origin[1]) / 8;
        for (const auto& [type, w] : seen)
            if (!w.Dead() && (!target || std::hypot(w.x - px, w.y - py) < std::hypot(target->x - px, target->y - py)))
                target = &w;
        if (!target) break;
        step(target->x, target->y, std::hypot(target->x - px, target->y - py) > 200, true);
    }
    std::string report;
    for (const auto& [type, w] : seen)
        report += type + ": fired " + std::to_string(w.fired) + " struck " + std::to_string(w.struck) + " hurt " +
                  std::to_string(w.hurt) + " dead " + std::to_string(w.Dead()) + " frames" + w.trail + "\n";
    ASSERT_EQ(seen.size(), kFighters.size()) << report << server.Output();
    // Gunmen that lost the probe run after him, which the route-following AI keeps doing; most of
    // them answer him with fire first.
    int fired = 0;
    for (const fight_member_t& m : Tool_FightGang()) fired += m.dropped && seen[m.classname].fired;
    EXPECT_GE(fired, 4) << report;
    int hurt = 0;
    for (const auto& [type, w] : seen) {
        EXPECT_TRUE(w.Dead()) << type << "\n" << report << server.Output();
        hurt += w.hurt;
    }
    EXPECT_GE(hurt, 3) << report;
    // The gunmen's weapons lie where they fell; the pipe and the dog leave none.
    for (const fight_member_t& m : Tool_FightGang()) {
        if (!m.dropped) continue;
        int index = bot.ModelIndex(m.dropped);
        EXPECT_GT(index, 0) << m.dropped;
        EXPECT_TRUE(models_seen.count(index)) << m.classname << " " << m.dropped;
    }
    EXPECT_EQ(server.Output().find(" in solid at "), std::string::npos) << server.Output();
    bot.SendCommand("disconnect");
}

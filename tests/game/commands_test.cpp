// Client commands through the module's command entry: the dispatcher and its gates, the shop
// words, chat with flood protection, teams, the cheat gate, the scoreboard layouts, inventory
// and weapon keys, the chase camera and the intermission.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/player/p_cmds.h"
#include "shared/byteorder.h"
#include "tests/game/game_helpers.h"
#include "tests/support/paths.h"

using gametest::At;
using gametest::game_harness;

namespace {

const std::string cmd_world = "{ \"classname\" \"worldspawn\" }\n";

struct cmd_printed_t {
    int slot;   // entity number, 0 for the console
    int level;
    std::string text;
};
struct cmd_sent_t {
    int slot;
    int reliable;
    std::vector<unsigned char> bytes;
};

std::string cmd_arg_line;
std::vector<cmd_printed_t> cmd_printed;
std::vector<cmd_sent_t> cmd_sent;

const char* CmdArgLine() { return cmd_arg_line.c_str(); }

void CmdPrintTo(edict_t* ent, int level, const char* format, ...)
{
    char text[4096];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    cmd_printed.push_back({ent ? G_EntityNumber(ent) : 0, level, text});
}

void CmdSendTo(edict_t* ent, int reliable)
{
    cmd_sent.push_back({G_EntityNumber(ent), reliable, gametest::fake_engine::current->pending});
    gametest::fake_engine::current->pending.clear();
}

// A game with the module's prints and sends to each player recorded.
struct commands_fixture {
    game_harness h;

    explicit commands_fixture(std::initializer_list<std::pair<const char*, const char*>> cvars,
                              const std::string& map = cmd_world + At("info_player_deathmatch", 0, 0, 24))
        : h(true, std::vector<std::pair<const char*, const char*>>(cvars))
    {
        h.Spawn(map);
        gi.arg_line = CmdArgLine;
        gi.print_to_client = CmdPrintTo;
        gi.send_to_client = CmdSendTo;
        cmd_printed.clear();
        cmd_sent.clear();
    }
    // The player's words as the engine hands them over: the word list and the line after word 0.
    void Run(edict_t* player, const std::vector<std::string>& words)
    {
        h.engine.args = words;
        cmd_arg_line.clear();
        for (size_t i = 1; i < words.size(); i++)
            cmd_arg_line += (i > 1 ? " " : "") + words[i];
        h.api->client_command(player);
    }
    std::string To(int slot) const
    {
        std::string out;
        for (const cmd_printed_t& p : cmd_printed)
            if (p.slot == slot)
                out += p.text;
        return out;
    }
};

bool CmdHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string CmdLayout(const cmd_sent_t& s)
{
    if (s.bytes.empty() || s.bytes[0] != svc_layout)
        return {};
    return std::string(s.bytes.begin() + 1, s.bytes.end() - 1);
}

int CmdCount(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The dispatcher

TEST(PlayerCommands, PlayersListsConnectedSlotsInOrderWithTheirFrags)
{
    commands_fixture f({{"deathmatch", "1"}, {"maxclients", "4"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    edict_t* ann = gametest::Join(f.h, 3, "Ann");
    bob->client_record->ps.stats[STAT_FRAGS] = 3;
    ann->client_record->ps.stats[STAT_FRAGS] = -1;
    cmd_printed.clear();
    f.Run(ann, {"PLAYERS"});
    EXPECT_EQ(f.To(3), "  1 - Bob (3 frags)\n  3 - Ann (-1 frags)\n\n2 players\n");
}

TEST(PlayerCommands, KillWaitsFiveSecondsAfterASpawn)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    bob->client_record->respawn_time = level.level_time;
    level.level_time += 4.9f;
    f.Run(bob, {"kill"});
    EXPECT_GT(bob->health, 0);
    EXPECT_TRUE(cmd_printed.empty());
    level.level_time += 0.2f;
    f.Run(bob, {"kill"});
    EXPECT_LE(bob->health, 0);
    EXPECT_EQ(bob->dead_state, DEAD);
}

TEST(PlayerCommands, SmallCommands)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    f.Run(bob, {"gear_up"});
    f.Run(bob, {"gear_down"});
    EXPECT_EQ(f.To(1), "You aren't in a vehicle, can't change gears.\nYou aren't in a vehicle, can't change gears.\n");

    f.Run(bob, {"togglecam"});
    EXPECT_NE(bob->flags & ENTFLAG_TOGGLECAM, 0);
    f.Run(bob, {"togglecam"});
    EXPECT_EQ(bob->flags & ENTFLAG_TOGGLECAM, 0);

    cmd_sent.clear();
    f.Run(bob, {"hud"});
    ASSERT_EQ(cmd_sent.size(), 1u);
    EXPECT_EQ(cmd_sent[0].bytes, (std::vector<unsigned char>{svc_hud}));
    EXPECT_EQ(cmd_sent[0].reliable, 1);

    itemdef_t* light = G_ItemByName("Flashlight");
    ASSERT_NE(light, nullptr);
    f.Run(bob, {"flashlight"});
    EXPECT_EQ(bob->client_record->flashlight_on, 0);   // none held
    bob->client_record->pers.inventory[G_ItemIndex(light)] = 1;
    f.Run(bob, {"flashlight"});
    EXPECT_EQ(bob->client_record->flashlight_on, 1);
    f.Run(bob, {"flashlight"});
    EXPECT_EQ(bob->client_record->flashlight_on, 0);
}

TEST(PlayerCommands, UnknownWordsAreSaidAndTheGatesHoldThemBack)
{
    commands_fixture f({{"deathmatch", "1"}, {"maxclients", "2"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    gametest::Join(f.h, 2, "Ann");
    cmd_printed.clear();
    f.Run(bob, {"hello"});
    f.Run(bob, {"Key1", "there"});   // the key words' prefix test is case-sensitive
    level.level_time += 2.0f;
    EXPECT_EQ(f.To(2), ":Bob: hello \n:Bob: Key1 there\n");
    EXPECT_EQ(cmd_printed.back().level, PRINT_CHAT);

    // During the intermission only the first words act: say does, a bare word and kill do not.
    level.intermission_time = level.level_time;
    cmd_printed.clear();
    f.Run(bob, {"hello"});
    f.Run(bob, {"kill"});
    EXPECT_TRUE(cmd_printed.empty());
    EXPECT_GT(bob->health, 0);
    f.Run(bob, {"say", "gg"});
    EXPECT_EQ(f.To(2), ":Bob: gg\n");
    level.intermission_time = 0;

    // With the shop open a say line is said, a bare word is dropped.
    level.shop_open = 1;
    cmd_printed.clear();
    level.level_time += 2.0f;
    f.Run(bob, {"hello"});
    f.Run(bob, {"say", "deal"});
    EXPECT_EQ(f.To(2), ":Bob: deal\n");
}

TEST(PlayerCommands, TheShopIsDrivenByItsWordsToAPurchase)
{
    game_harness h;
    h.Spawn("{ \"classname\" \"worldspawn\" \"episode\" \"6\" }\n{ \"classname\" \"hock_a_rama\" \"origin\" \"10 20 30\" }\n");
    gi.arg_line = CmdArgLine;
    edict_t* p = &g_edicts[1];
    p->in_use = 1;
    p->client_record = &game.client_array[0];
    p->health = p->health_max = 100;
    p->solid = ENTSOLID_BOX;
    edict_t* vendor = ED_Alloc();
    vendor->classname = G_CopyToLevel("cast_runt");
    level.shop_open = 1;
    p->client_record->pers.cash = 750;
    p->client_record->pers.max_ammo[5] = 120;
    h.Frames(45);   // the vendor greets the player and holds the keys two seconds
    auto word = [&](const char* w) {
        h.engine.args = {w};
        h.api->client_command(p);
        h.Frames(4);   // the shop takes input again
    };
    word("rightarrow");
    for (int i = 0; i < 3; i++)
        word("downarrow");
    EXPECT_EQ(Shop_Cursor().price, 750);
    word("invuse");
    EXPECT_EQ(Shop_Cursor().offer, 1);
    word("key1");
    EXPECT_EQ(p->client_record->pers.cash, 0);
    EXPECT_EQ(p->client_record->pers.inventory[G_ItemIndex(G_ItemByName("Heavy machinegun"))], 1);
}

// ---------------------------------------------------------------------------------------
// Chat and teams

TEST(Chat, FifthLineWithinFourSecondsLocksTheSender)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    level.level_time = 10.0f;
    cmd_printed.clear();
    for (int i = 0; i < 4; i++) {
        f.Run(bob, {"say", "line" + std::to_string(i)});
        level.level_time += 0.5f;
    }
    EXPECT_EQ(cmd_printed.size(), 4u);
    f.Run(bob, {"say", "line4"});
    EXPECT_EQ(cmd_printed.back().text, "Flood protection:  You can't talk for 10 seconds.\n");
    level.level_time += 9.0f;
    f.Run(bob, {"say", "later"});
    EXPECT_EQ(cmd_printed.back().text, "You can't talk for 1 more seconds\n");
}

TEST(Chat, LinesAreCutQuotesStrippedAndFloodSettingsHeldToTheRing)
{
    commands_fixture f({{"deathmatch", "1"}, {"flood_msgs", "12"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    cmd_printed.clear();
    f.Run(bob, {"say", std::string(300, 'x')});
    ASSERT_EQ(cmd_printed.size(), 1u);
    EXPECT_EQ(cmd_printed[0].text, ":Bob: " + std::string(150 - 6, 'x') + "\n");
    struct {
        const char* typed;
        const char* said;
    } cases[] = {{"\"hi there\"", ":Bob: hi there\n"}, {"\"hi", ":Bob: h\n"}, {"\"", ":Bob: \"\n"}};
    for (auto c : cases) {
        level.level_time += 5.0f;
        cmd_printed.clear();
        f.Run(bob, {"say", c.typed});
        ASSERT_EQ(cmd_printed.size(), 1u) << c.typed;
        EXPECT_EQ(cmd_printed[0].text, c.said) << c.typed;
    }
}

TEST(Chat, TeamLinesReachOnlyTeamMatesAndSkinTeamsCompareBothTexts)
{
    commands_fixture f({{"deathmatch", "1"}, {"teamplay", "1"}, {"maxclients", "3"}});
    edict_t* a = gametest::Join(f.h, 1, "Al");
    edict_t* b = gametest::Join(f.h, 2, "Bo");
    edict_t* c = gametest::Join(f.h, 3, "Cy");
    a->client_record->pers.team = b->client_record->pers.team = 1;
    c->client_record->pers.team = 2;
    cmd_printed.clear();
    f.Run(a, {"say_team", "push"});
    EXPECT_EQ(f.To(1), ":(Al): push\n");
    EXPECT_EQ(f.To(2), ":(Al): push\n");
    EXPECT_EQ(f.To(3), "");
    EXPECT_TRUE(G_SameTeam(a, b));
    EXPECT_FALSE(G_SameTeam(a, c));

    f.h.engine.Set("teamplay", "0", 0, false);
    f.h.engine.Set("dmflags", "128", 0, false);
    Info_Store(a->client_record->pers.userinfo, "skin", "male_thug/001 002 003");
    Info_Store(b->client_record->pers.userinfo, "skin", "male_thug/001 002 003");
    Info_Store(c->client_record->pers.userinfo, "skin", "male_thug/009 002 003");
    EXPECT_TRUE(G_SameTeam(a, b));
    EXPECT_FALSE(G_SameTeam(a, c));
}

TEST(Teams, JoinMatchesATeamNamePrefix)
{
    commands_fixture f({{"deathmatch", "1"}, {"teamplay", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    f.Run(bob, {"join", "lv"});
    EXPECT_EQ(f.To(1), "Un-matched team: lv\n");
    f.Run(bob, {"join", "HAL"});
    EXPECT_EQ(bob->client_record->pers.team, 1);
    EXPECT_TRUE(CmdHas(f.h.engine.log, "Bob joined Halvetts\n"));
    cmd_printed.clear();
    f.Run(bob, {"team", "halvetts"});
    EXPECT_EQ(f.To(1), "Already a member of Halvetts\n");
}

TEST(Teams, SpectatorOnceAndRejoinAfterASecond)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    f.h.Frames(2);
    f.h.engine.log.clear();
    f.Run(bob, {"spec"});
    f.Run(bob, {"spectator"});
    EXPECT_EQ(CmdCount(f.h.engine.log, "Bob became a spectator\n"), 1);
    EXPECT_EQ(bob->solid, ENTSOLID_NONE);
    f.Run(bob, {"join"});
    EXPECT_EQ(f.To(1), "Overflow protection: Unable to rejoin yet\n");
    level.frame_number += 10;
    f.Run(bob, {"use", "anything"});   // a spectator's use rejoins
    EXPECT_EQ(bob->client_record->spectator, 0);
    EXPECT_NE(bob->solid, ENTSOLID_NONE);
}

// ---------------------------------------------------------------------------------------
// Cheats

TEST(Cheats, GateAndGive)
{
    struct {
        const char* deathmatch;
        const char* developer;
        const char* cheats;
        const char* answer;
        bool given;
    } cases[] = {
        {"0", "0", "0", "You must run the game with '+set developer 1' to enable this command.\n", false},
        {"1", "0", "1", "You must run the game with '+set developer 1' to enable this command.\n", false},
        {"1", "0", "0", "You must run the game with '+set developer 1' to enable this command.\n", false},
        {"1", "1", "0", "You must run the server with '+set cheats 1' to enable this command.\n", false},
        {"1", "1", "1", "", true},
        {"0", "1", "0", "", true},
    };
    for (auto c : cases) {
        commands_fixture f({{"deathmatch", c.deathmatch}, {"developer", c.developer}, {"cheats", c.cheats}},
                           cmd_world + At("info_player_start", 0, 0, 24) + At("info_player_deathmatch", 0, 0, 24));
        edict_t* bob = gametest::Join(f.h, 1, "Bob");
        int& shells = bob->client_record->pers.inventory[G_ItemIndex(G_ItemByName("Shells"))];
        shells = 0;
        cmd_printed.clear();
        f.Run(bob, {"give", "Shells"});
        SCOPED_TRACE(std::string(c.deathmatch) + c.developer + c.cheats);
        EXPECT_EQ(f.To(1), c.answer);
        EXPECT_EQ(shells, c.given ? 10 : 0);
        if (!c.given) {
            // The toggles share the gate and its one-line answer.
            cmd_printed.clear();
            f.Run(bob, {"immortal"});
            EXPECT_EQ(f.To(1), c.answer);
            EXPECT_EQ(bob->flags & ENTFLAG_IMMORTAL, 0);
            continue;
        }
        f.Run(bob, {"give", "Shells", "30"});
        EXPECT_EQ(shells, 30);
        cmd_printed.clear();
        f.Run(bob, {"immortal"});
        f.Run(bob, {"noclip"});
        f.Run(bob, {"noclip"});
        f.Run(bob, {"give", "weapons", "5"});
        EXPECT_EQ(f.To(1), "Immortal ON\nnoclip ON\nnoclip OFF\nnot a valid item\n");
        EXPECT_EQ(bob->movetype, ENTMOVE_PLAYER);
    }
}

// The cheat sets every character near the player on fire; each cries out a line of its voice's
// flame-death table, and one without a voice (the dog) burns silently.
TEST(Cheats, ExtraCrispySetsCharactersOnFireCryingTheirFlameDeathLines)
{
    commands_fixture f({{"deathmatch", "0"}, {"maxclients", "1"}, {"developer", "1"}},
                       cmd_world + At("info_player_start", 0, 0, 24) + At("cast_thug", 100, 0, 24) +
                           At("cast_bitch", 0, 100, 24) + At("cast_dog", -100, 0, 24));
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    f.Run(bob, {"extracrispy"});
    struct {
        const char* classname;
        int table;   // -1: says nothing
        const char* sounds[2];
    } rows[] = {
        {"cast_thug", VOICE_MALE_FLAME_DEATH, {"actors/male/flamedeath1.wav", "actors/male/flamedeath2.wav"}},
        {"cast_bitch", VOICE_FEMALE_FLAME_DEATH, {"actors/female/f_flamedeath1.wav", "actors/female/f_flamedeath2.wav"}},
        {"cast_dog", -1, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.classname);
        edict_t* c = f.h.Find(r.classname);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->burn_level, 100);
        EXPECT_EQ(c->onfireent, c);
        int cries = 0;
        for (const auto& played : f.h.engine.entity_sounds) {
            std::string name = played.ent == c ? f.h.engine.SoundName(played.sound) : "";
            cries += r.table >= 0 && (name == r.sounds[0] || name == r.sounds[1]);
        }
        if (r.table < 0) {
            EXPECT_EQ(c->last_talk_line, nullptr);
            continue;
        }
        EXPECT_TRUE(c->last_talk_line == Voice_Line(r.table, 0) || c->last_talk_line == Voice_Line(r.table, 1));
        EXPECT_EQ(cries, 1);
    }
}

TEST(Cheats, SpawnStopsShortOfTheEntityLimit)
{
    commands_fixture f({{"deathmatch", "1"}, {"cheats", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    for (int i = 0; i < 2 * game.maxentities && cmd_printed.empty(); i++)
        f.Run(bob, {"spawn", "info_notnull"});   // never the fatal "no free edicts"
    EXPECT_EQ(f.To(1), "Too many entities to spawn info_notnull\n");
    EXPECT_LT(f.h.api->num_edicts, game.maxentities);
}

TEST(Cheats, NavClearIsACheat)
{
    commands_fixture f({{"maxclients", "1"}}, cmd_world + At("info_player_start", 0, 0, 24));
    edict_t* solo = gametest::Join(f.h, 1, "Solo");
    f.Run(solo, {"nav_clear"});
    EXPECT_EQ(f.h.engine.commands, "");
    f.h.engine.Set("developer", "1", 0, false);
    f.Run(solo, {"nav_clear"});
    EXPECT_TRUE(CmdHas(f.h.engine.commands, "Cleared Navigational Data, closing down server."));
}

// ---------------------------------------------------------------------------------------
// Navigation files

namespace {

std::vector<unsigned char> NavBytes(const std::string& path)
{
    std::vector<unsigned char> out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return out;
}

void NavPutFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A single-player level with a scratch game folder and three nodes: 1 leads to 0, 2 to 1.
struct nav_fixture {
    std::string base = dvxtest::ScratchDir();
    commands_fixture f{{{"maxclients", "1"}, {"game", ""}}, cmd_world + At("info_player_start", 0, 0, 24)};
    edict_t* solo = gametest::Join(f.h, 1, "Solo");
    nav_fixture()
    {
        f.h.engine.Set("basedir", base.c_str(), 0, false);
        const vec3_t points[] = {{0, 0, 24}, {300, 0, 24}, {300, 400, 24}};
        for (int i = 0; i < 3; i++)
            NAV_CreateNode(solo, points[i], points[i], 0, i - 1, 0);
    }
    std::string File() const { return base + "/main/navdata/testmap.nav"; }
};

}  // namespace

TEST(NavCommands, SaveWritesTheNodesAndTheirNextHopsAndLoadingReadsThemBack)
{
    nav_fixture n;
    n.f.Run(n.solo, {"nav_rebuild"});   // each node's route to its one neighbour
    n.f.Run(n.solo, {"nav_save"});
    std::vector<unsigned char> file = NavBytes(n.File());
    const size_t record = 68 + 2;   // three destinations: two nibble bytes
    ASSERT_EQ(file.size(), 6 + 3 * record);
    EXPECT_EQ(LE_ReadS32(file.data()), 4);
    EXPECT_EQ(LE_ReadS16(file.data() + 4), 3);
    struct {
        int node;
        float x;
        int link, vis_count;
        unsigned char routes0, routes1;   // destination 0 high nibble, 1 low; 2 high, the last low 0
    } cases[] = {{0, 0, -1, 0, 0x00, 0x00}, {1, 300, 0, 1, 0x10, 0x00}, {2, 300, 1, 1, 0x01, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        const unsigned char* r = file.data() + 6 + record * static_cast<size_t>(c.node);
        EXPECT_FLOAT_EQ(LE_ReadFloat(r + 4), c.x);
        EXPECT_EQ(LE_ReadS16(r + 30), c.link);
        EXPECT_EQ(LE_ReadS16(r + 66), c.vis_count);
        EXPECT_EQ(LE_ReadS16(r + 36), c.link);   // the link leads the visible list; -1 fills it
        EXPECT_EQ(r[68], c.routes0);
        EXPECT_EQ(r[69], c.routes1);
    }

    NAV_ClearDroppedNodes();
    NAV_LoadNodes(level.nav_graph, "testmap");
    ASSERT_EQ(NAV_NodeCount(), 3);
    EXPECT_FLOAT_EQ(NAV_Node(2)->origin[1], 400);
    EXPECT_EQ(NAV_Node(2)->link, 1);
    EXPECT_EQ(NAV_Route(2, 1)->next_node, 1);
    EXPECT_EQ(NAV_Route(2, 1)->route_dist, 400);
    EXPECT_EQ(NAV_Route(0, 1)->next_node, -1);
}

// Clearing the graph forgets every route it held, however far into the table it reached: a
// graph built again in its place finds no route it did not make.
TEST(NavCommands, RoutesOfAClearedGraphAreGoneFromTheNextOne)
{
    nav_fixture n;
    ASSERT_EQ(NAV_Route(2, 1)->next_node, 1);
    NAV_ClearDroppedNodes();
    const vec3_t points[] = {{0, 0, 24}, {300, 0, 24}, {300, 400, 24}};
    for (const vec3_t& p : points)
        NAV_CreateNode(n.solo, p, p, 0, -1, 0);
    ASSERT_EQ(NAV_NodeCount(), 3);
    for (int from = 0; from < 3; from++)
        for (int to = 0; to < 3; to++)
            EXPECT_EQ(NAV_Route(from, to)->next_node, -1) << from << " to " << to;
}

TEST(NavCommands, ClearWritesAnEmptyFileAndLoadingRefusesDamagedOnes)
{
    nav_fixture n;
    n.f.h.engine.Set("developer", "1", 0, false);
    n.f.Run(n.solo, {"nav_clear"});
    EXPECT_EQ(NavBytes(n.File()), (std::vector<unsigned char>{4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(NAV_NodeCount(), 0);
    EXPECT_TRUE(CmdHas(n.f.h.engine.commands, "disconnect"));

    // Each damaged file loads no node, reaches nothing past the graph and says why in its line.
    std::vector<unsigned char> two(6 + 2 * 69, 0);
    two[0] = 4;
    two[4] = 2;
    for (int i = 0; i < 2; i++) {
        unsigned char* r = two.data() + 6 + 69 * i;
        LE_WriteU16(r + 30, 0xffff);
        for (int k = 0; k < 15; k++)
            LE_WriteU16(r + 36 + 2 * k, 0xffff);
    }
    std::vector<unsigned char> bad_vis = two;   // node 0 sees node 5 of two
    LE_WriteU16(bad_vis.data() + 6 + 36, 5);
    LE_WriteU16(bad_vis.data() + 6 + 66, 1);
    std::vector<unsigned char> bad_link = two;   // node 1 links to node 2 of two
    LE_WriteU16(bad_link.data() + 6 + 69 + 30, 2);
    std::vector<unsigned char> many_vis = two;   // node 1 lists 16 visible nodes
    LE_WriteU16(many_vis.data() + 6 + 69 + 66, 16);
    std::vector<unsigned char> bad_route = two;   // node 0 routes to node 1 through an entry it lacks
    bad_route[6 + 68] = 0x02;
    std::vector<unsigned char> not_a_number = two;
    LE_WriteFloat(not_a_number.data() + 6 + 69 + 4, std::nanf(""));   // node 1's x
    std::vector<unsigned char> too_many = {4, 0, 0, 0, 0xbd, 0x02};   // 701 nodes
    std::vector<unsigned char> version_only = {4, 0, 0, 0};
    std::vector<unsigned char> cut(two.begin(), two.end() - 10);
    std::vector<unsigned char> old = two;
    old[0] = 2;
    struct {
        const char* name;
        const std::vector<unsigned char>* bytes;
        int nodes;
        const char* line;   // the refusal, null for none
    } cases[] = {
        {"whole", &two, 2, nullptr},
        {"version 2", &old, 0, nullptr},
        {"four bytes", &version_only, 0, "is too short (4 bytes) to hold its node count"},
        {"cut short", &cut, 0, "is cut short: 2 nodes need 144 bytes, the file holds 134"},
        {"x not a number", &not_a_number, 0, "gives node 1 a time, position or jump that is not a number"},
        {"701 nodes", &too_many, 0, "counts 701 nodes, where a graph holds 0 to 700"},
        {"vis past the count", &bad_vis, 0, "lets node 0 see node 5, outside its graph of 2"},
        {"link past the count", &bad_link, 0, "links node 1 to node 2, outside its graph of 2"},
        {"16 visible nodes", &many_vis, 0, "lists 16 visible nodes for node 1, where a node holds 0 to 15"},
        {"route past the list", &bad_route, 0, "routes node 0 through visible entry 2 of its 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavPutFile(n.File(), *c.bytes);
        n.f.h.engine.log.clear();
        NAV_LoadNodes(level.nav_graph, "testmap");
        EXPECT_EQ(NAV_NodeCount(), c.nodes);
        if (c.line) {
            EXPECT_TRUE(CmdHas(n.f.h.engine.log, std::string("NAV: testmap.nav ") + c.line + "; no nodes loaded\n"))
                << n.f.h.engine.log;
        } else {
            EXPECT_FALSE(CmdHas(n.f.h.engine.log, "no nodes loaded")) << n.f.h.engine.log;
        }
    }
}

TEST(NavCommands, SaveNamesOnlyFilesInTheNavigationFolder)
{
    nav_fixture n;
    for (const char* map : {"../escape", "sub/map", ""}) {
        SCOPED_TRACE(map);
        n.f.h.engine.log.clear();
        EXPECT_FALSE(NAV_SaveNodes(level.nav_graph, map));
        EXPECT_TRUE(CmdHas(n.f.h.engine.log, "Couldn't open ")) << n.f.h.engine.log;
    }
    EXPECT_FALSE(std::filesystem::exists(n.base + "/main/escape.nav"));
    EXPECT_TRUE(NAV_SaveNodes(level.nav_graph, "testmap"));
}

// ---------------------------------------------------------------------------------------
// Scoreboards

TEST(Scoreboard, RowsByClientVersionAndTheTotalLine)
{
    std::string map = cmd_world;
    for (int i = 0; i < 20; i++)
        map += At("info_player_deathmatch", i * 64, 0, 24);
    commands_fixture f({{"deathmatch", "1"}, {"maxclients", "20"}}, map);
    for (int i = 1; i <= 20; i++)
        gametest::Join(f.h, i, ("P" + std::to_string(i)).c_str())->client_record->resp.score = i % 5;
    edict_t* viewer = &g_edicts[1];
    struct {
        int version;
        int ds_rows, text_rows;
    } cases[] = {{120, 14, 0}, {114, 14, 0}, {113, 0, 7}, {100, 0, 7}};
    for (auto c : cases) {
        viewer->client_record->pers.version = c.version;
        viewer->client_record->show_scores = 0;
        cmd_sent.clear();
        f.Run(viewer, {"score"});
        ASSERT_EQ(cmd_sent.size(), 1u);
        EXPECT_EQ(cmd_sent[0].reliable, 0);
        std::string layout = CmdLayout(cmd_sent[0]);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CmdCount(layout, " ds "), c.ds_rows);
        EXPECT_EQ(CmdCount(layout, " dmstr 99"), c.text_rows + 1);   // the rows and the total line
        EXPECT_TRUE(layout.ends_with(" ( 20 total players )\" ")) << layout;
        // Highest score first; equal scores keep slot order (slot 3 is player 4).
        EXPECT_EQ(layout.rfind("leader 3 ", 0), 0u) << layout;
    }
}

TEST(Scoreboard, StatusValuesFollowTheLayouts)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    bob->client_record->resp.score = 7;
    f.h.Frames(1);
    const short* stats = bob->client_record->ps.stats;
    EXPECT_EQ(stats[STAT_FRAGS], 7);
    EXPECT_EQ(stats[HUD_STAT_CASH], 7);   // the frag count in deathmatch
    EXPECT_EQ(stats[13] & 1, 0);
    f.Run(bob, {"score"});
    f.h.Frames(1);
    EXPECT_EQ(stats[13] & 1, 1);
    f.Run(bob, {"putaway"});
    f.h.Frames(1);
    EXPECT_EQ(stats[13] & 1, 0);
}

// The HUD's two follower panels: the first two hired followers of the player, dead ones before
// the first living one passed over, health in percent and the standing order.
TEST(Scoreboard, FollowerValuesShowTheFirstTwoHiredFollowers)
{
    commands_fixture f({{"maxclients", "1"}}, cmd_world + At("info_player_start", 0, 0, 24));
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    const short* stats = bob->client_record->ps.stats;
    auto follower = [&](int health, int full, int aiflags, bool hired) {
        edict_t* e = ED_Alloc();
        e->classname = const_cast<char*>("follower");
        EXPECT_EQ(AI_RegisterCharacter(e), 1);
        e->leader = bob;
        e->health = health;
        e->health_max = full;
        e->aiflags = aiflags;
        if (hired)
            AI_MarkCarriedFollower(e, bob);
        return e;
    };
    f.h.Frames(1);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_HEALTH], 0);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_HEALTH + 1], 0);

    follower(0, 100, 0, true);              // dead before any living one: passed over
    follower(80, 100, 0, false);            // led but never hired
    follower(50, 200, 0x40000, true);       // holds its position
    edict_t* second = follower(30, 30, 0, true);
    edict_t* foe = follower(10, 10, 0, false);
    foe->leader = nullptr;
    second->enemy = foe;
    f.h.Frames(1);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_HEALTH], 25);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_ORDER], 2);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_HEALTH + 1], 100);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_ORDER + 1], 3);   // its enemy lives

    // A dead second follower ends the walk: its panel empties, its order stays as it was.
    second->health = 0;
    f.h.Frames(1);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_HEALTH], 25);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_HEALTH + 1], 0);
    EXPECT_EQ(stats[HUD_STAT_HIRED1_ORDER + 1], 3);
}

// ---------------------------------------------------------------------------------------
// Inventory and weapons

TEST(InventoryCommands, InvenTogglesThePanelAndUseRefusals)
{
    commands_fixture f({{"maxclients", "1"}}, cmd_world + At("info_player_start", 0, 0, 24));
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    cmd_sent.clear();
    f.Run(bob, {"inven"});
    ASSERT_EQ(cmd_sent.size(), 1u);
    EXPECT_EQ(cmd_sent[0].bytes.size(), 1u + 2 * 256);
    EXPECT_EQ(cmd_sent[0].bytes[0], svc_inventory);
    f.Run(bob, {"inven"});
    EXPECT_EQ(cmd_sent.size(), 1u);
    EXPECT_EQ(bob->client_record->show_inventory, 0);

    cmd_printed.clear();
    f.Run(bob, {"use", "Nothing At All"});
    f.Run(bob, {"drop", "Nothing At All"});
    f.Run(bob, {"use", "Shotgun"});
    EXPECT_EQ(f.To(1), "not a valid item: Nothing At All\nnot a valid item: Nothing At All\nOut of item: Shotgun\n");
}

TEST(InventoryCommands, WeapNextTakesTheNearestOwnedWeaponAboveAndWraps)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    game_client_t* client = bob->client_record;
    std::vector<int> owned;
    for (int& count : client->pers.inventory)
        count = 0;
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        const itemdef_t& row = g_item_list[i];
        if ((row.item_flags & IT_WEAPON) && row.use_fn && row.ammo_name == nullptr) {
            client->pers.inventory[i] = 1;
            owned.push_back(i);
        }
    }
    ASSERT_GE(owned.size(), 2u);
    client->pers.weapon = &g_item_list[owned[0]];
    client->newweapon = nullptr;
    client->weaponstate = WEAPON_READY;
    f.Run(bob, {"weapnext"});
    EXPECT_EQ(client->newweapon, &g_item_list[owned[1]]);
    client->pers.weapon = &g_item_list[owned[0]];
    client->newweapon = nullptr;
    f.Run(bob, {"weapprev"});
    EXPECT_EQ(client->newweapon, &g_item_list[owned.back()]);
}

// ---------------------------------------------------------------------------------------
// Chase camera and intermission

TEST(ChaseCamera, PitchIsLimitedAndAJumpLiftsTheCamera)
{
    commands_fixture f({{"deathmatch", "1"}, {"maxclients", "2"}});
    edict_t* watcher = gametest::Join(f.h, 1, "Watcher");
    edict_t* target = gametest::Join(f.h, 2, "Target");
    f.Run(watcher, {"spec"});
    f.Run(watcher, {"+activate"});
    ASSERT_EQ(watcher->client_record->chase_target, target);

    edict_t ground{};
    target->groundentity = &ground;
    Vec3_Set(target->state.origin, 0, 0, 0);
    target->eye_height = 0;
    Vec3_Set(target->client_record->view_angles, 89, 0, 0);
    Player_ChaseCamUpdate(watcher);
    EXPECT_FLOAT_EQ(watcher->client_record->ps.viewangles[0], 89.0f);
    // From behind at pitch 56: back 64 along the limited forward, up 24 along the limited up.
    float pitch = 56.0f * static_cast<float>(M_PI) / 180.0f;
    EXPECT_NEAR(watcher->state.origin[0], -64 * std::cos(pitch) + 24 * std::sin(pitch), 0.01);
    float standing = watcher->state.origin[2];
    EXPECT_NEAR(standing, 64 * std::sin(pitch) + 24 * std::cos(pitch), 0.01);
    EXPECT_EQ(watcher->client_record->ps.move.move_type, MOVE_FREEZE);

    target->groundentity = nullptr;
    Player_ChaseCamUpdate(watcher);
    EXPECT_NEAR(watcher->state.origin[2], standing + 16.0f, 0.01);

    // A target that turns spectator ends the chase at the next update.
    target->solid = ENTSOLID_NONE;
    Player_ChaseCamUpdate(watcher);
    EXPECT_EQ(watcher->client_record->chase_target, nullptr);
}

TEST(Intermission, OneOfTheFirstFourSpotsAndNoSpotKeepsPlayersInPlace)
{
    std::string map = cmd_world + At("info_player_deathmatch", 0, 0, 24);
    for (int i = 1; i <= 6; i++)
        map += At("info_player_intermission", i * 100, 0, 0);
    std::vector<bool> used(7);
    commands_fixture f({{"deathmatch", "1"}}, map);
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    for (int round = 0; round < 40; round++) {
        level.intermission_time = 0;
        G_StartIntermission(nullptr);
        int spot = static_cast<int>(level.intermission_origin[0]) / 100;
        ASSERT_GE(spot, 1);
        used[static_cast<size_t>(spot)] = true;
        EXPECT_FLOAT_EQ(bob->state.origin[0], level.intermission_origin[0]);
    }
    EXPECT_EQ(bob->client_record->show_scores, 1);
    EXPECT_EQ(bob->solid, ENTSOLID_NONE);
    EXPECT_TRUE(used[1] && used[2] && used[3] && used[4]);
    EXPECT_FALSE(used[5] || used[6]);
}

TEST(Intermission, WithoutAnySpotPlayersStayWhereTheyStand)
{
    commands_fixture f({{"deathmatch", "1"}});
    edict_t* bob = gametest::Join(f.h, 1, "Bob");
    for (edict_t* e = nullptr; (e = f.h.Find("info_player_deathmatch", e));)
        e->classname = G_CopyToLevel("info_gone");
    Vec3_Set(bob->state.origin, 33, 44, 55);
    G_StartIntermission(nullptr);
    EXPECT_FLOAT_EQ(bob->state.origin[0], 33.0f);
    EXPECT_FLOAT_EQ(bob->state.origin[2], 55.0f);
}

// A version-3 file (no group byte) loads with every group 0 and the rest in place; a mod folder
// without a file takes the one under "main".
TEST(NavCommands, OlderFilesAndModFoldersLoad)
{
    nav_fixture n;
    n.f.Run(n.solo, {"nav_rebuild"});
    ASSERT_TRUE(NAV_SaveNodes(level.nav_graph, "testmap"));
    std::vector<unsigned char> v4 = NavBytes(n.File()), v3(v4.begin(), v4.begin() + 6);
    v3[0] = 3;
    v4[6 + 70 * 2 + 35] = 7;   // node 2 in the territory of gang 7
    for (int i = 0; i < 3; i++) {
        auto r = v4.begin() + 6 + 70 * i;
        v3.insert(v3.end(), r, r + 35);   // without the group byte
        v3.insert(v3.end(), r + 36, r + 70);
    }
    struct {
        const char* name;
        const char* game;
        const std::vector<unsigned char>* bytes;
        int group;
    } cases[] = {{"version 3", "", &v3, 0}, {"mod without a file", "mymod", &v4, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavPutFile(n.File(), *c.bytes);
        n.f.h.engine.Set("game", c.game, 0, false);
        NAV_LoadNodes(level.nav_graph, "testmap");
        ASSERT_EQ(NAV_NodeCount(), 3);
        EXPECT_EQ(NAV_Node(2)->group, c.group);
        EXPECT_EQ(NAV_Route(2, 1)->next_node, 1);
        EXPECT_FLOAT_EQ(NAV_Node(2)->origin[1], 400);
    }
}

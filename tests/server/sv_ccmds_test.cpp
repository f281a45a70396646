// Operator commands against an in-process game with protocol bots connected: player selection,
// kick and kickban, the status table, userinfo dumps, console chat, moveall and server demos.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/server/sv_bot_env.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

using namespace svtest;
using namespace svbot;

namespace {

// Compares whole strings, so an expected print has to carry its trailing newline.
bool Has(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The checks here do not stop the test: a bot that failed to connect or sign on is still returned.
// Callers therefore look up its slot and assert that it is not null before using it. The caller
// owns the bot and has to keep it alive for as long as the player is needed.
std::unique_ptr<dvxbot::ProtocolBot> Joined(int port, const std::string& name, const std::string& extra = "")
{
    auto bot = Bot({.name = name, .userinfo_extra = extra});
    EXPECT_TRUE(bot->Connect(port)) << bot->Error();
    EXPECT_TRUE(bot->SignOn()) << bot->Error();
    return bot;
}

// Waits for done() while the bot keeps sending moves, so that its acknowledgements let the
// server's reliable messages through.
bool Until(dvxbot::ProtocolBot& bot, const std::function<bool()>& done)
{
    return bot.WaitFor([&] {
        bot.SendMove(movecmd_t{});
        return done();
    });
}

// The slot must point into svs.clients; the result is its index there, the number that kick
// accepts.
int SlotNumber(const sv_client_t* slot) { return static_cast<int>(slot - svs.clients); }

// A deathmatch for four on the box room with the real game module (its address filter); the
// game port.
int RealDeathmatch()
{
    StartEngine({"+set", "deathmatch", "1"});
    UseSystemPort();
    Set("maxclients", "4");
    Set("deathmatch", "1");
    Set("dv_extlimits_game", "0");
    Set("sv_dvx_force", "0");
    // The directory is set before RunMap so that the map starts with the game module found there;
    // the copy is bounded by the size of the array.
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", dvxtest::BinDir().c_str());
    // The scene has to be written out before RunMap asks for it by name.
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    return GamePort();
}

}  // namespace

// No bot joins here, so every slot is empty. That separates two refusals: 300 is outside the slot
// range, while 3 and 7 are inside it but unused. A wrong argument count gives the usage line
// instead, and for dumpuser that line names the command "info".
TEST(OperatorCommands, PlayerSelectionRefusalsNameTheSlotOrName)
{
    StartGame();
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {"kick 300", "Bad client slot: 300\n"},
        {"kick 3", "Clinet 3 is not active\n"},
        {"kick nobody", "Userid nobody is not on the server\n"},
        {"kick", "Usage: kick <userid>\n"},
        {"kick a b", "Usage: kick <userid>\n"},
        {"kickban", "Usage: kickban <userid>\n"},
        {"dumpuser", "Usage: info <userid>\n"},
        {"dumpuser 7", "Clinet 7 is not active\n"},
        {"moveall", "Usage: moveall <address:port>\n"},
        {"moveall 255.255.255.255:27910", "Bad server address.\n"},
        {"moveall ..bad:1", "Bad server address.\n"},
        {"moveall host;quit", "Bad server address.\n"},
        {"serverstop", "Not doing a serverrecord.\n"},
        {"serverrecord", "serverrecord <demoname>\n"},
        {"setmaster 1.2.3.4", "Only dedicated servers use masters.\n"},
    };
    // Each line runs under its own capture, so one command's text cannot satisfy the next row. The
    // search is for a substring, which lets a command print more than the expected text, but the
    // spelling has to match exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(Printed([&] { Cmd_RunLine(c.line); }).find(c.text), std::string::npos);
    }
}

// Two players are needed because the kick has two audiences: the kicked player gets a message of
// his own, and the one who stays gets the announcement.
TEST(OperatorCommands, KickDropsTheNamedPlayerAndTellsEveryone)
{
    int port = StartGame();
    auto stays = Joined(port, "stays");
    auto goes = Joined(port, "goes");
    sv_client_t* kept = Slot("stays");
    ASSERT_NE(kept, nullptr);
    sv_client_t* slot = Slot("goes");
    ASSERT_NE(slot, nullptr);

    Printed([] { Cmd_RunLine("kick goes"); });
    // A kicked slot turns zombie and is not cleared at once, so the pointer taken before the kick
    // can still be examined.
    EXPECT_EQ(slot->state, SVCL_ZOMBIE);
    // Exact equality holds because the server is not stepped between the command and this check.
    EXPECT_EQ(slot->last_message, svs.real_time);
    EXPECT_EQ(kept->state, SVCL_SPAWNED);
    // The slot is already a zombie here, yet the farewell print and the disconnect still have to
    // reach the bot, so the bot keeps polling for them.
    ASSERT_TRUE(Until(*goes, [&] { return goes->Disconnected(); }));
    EXPECT_TRUE(Has(goes->Prints(), "You were kicked from the game\n"));
    ASSERT_TRUE(Until(*stays, [&] { return Has(stays->Prints(), "goes was kicked\n"); }));

    // A slot number selects too.
    auto second = Joined(port, "9lives");
    // The name starts with a digit on purpose of the parse: "9lives" is read as slot 9, which is
    // outside the range, and the refusal quotes 9 and not the whole word.
    sv_client_t* nine = Slot("9lives");
    ASSERT_NE(nine, nullptr);
    // A leading digit means a slot: the name does not select.
    EXPECT_NE(Printed([] { Cmd_RunLine("kick 9lives"); }).find("Bad client slot: 9\n"), std::string::npos);
    // The refused command must leave the player of that name untouched.
    EXPECT_EQ(nine->state, SVCL_SPAWNED);
    // The server picks the slot when the bot connects, so the number is worked out from the
    // pointer and not assumed.
    Printed([&] { Cmd_RunLine(("kick " + std::to_string(SlotNumber(nine))).c_str()); });
    EXPECT_EQ(nine->state, SVCL_ZOMBIE);
}

TEST(OperatorCommands, KickbanQueuesTheFilterForThePlayersAddressOrKicks)
{
    int port = StartGame();
    auto bot = Joined(port, "banned");
    sv_client_t* slot = Slot("banned");
    ASSERT_NE(slot, nullptr);
    // The address comes from the server's copy of the userinfo; the bot did not put this key there
    // itself.
    std::string ip = Info_Lookup(slot->userinfo, "ip");
    ASSERT_FALSE(ip.empty());
    // Kickban does two things at different times: the kick takes effect at once, while the filter
    // commands are only appended to the command buffer. The size before the command is the
    // baseline for seeing that text arrive.
    int pending = Cbuf_Pending();
    Printed([] { Cmd_RunLine("kickban banned"); });
    EXPECT_EQ(slot->state, SVCL_ZOMBIE);
    // This has to be checked before the buffer is next executed, since running the queued text
    // would shrink it again.
    EXPECT_GT(Cbuf_Pending(), pending);
    ASSERT_TRUE(Until(*bot, [&] { return bot->Disconnected(); }));
    EXPECT_TRUE(Has(bot->Prints(), "You were kicked from the game\n"));

    // Without an address the player is only kicked.
    auto plain = Joined(port, "noip");
    sv_client_t* noip = Slot("noip");
    ASSERT_NE(noip, nullptr);
    // The key is emptied in the server's own copy after sign-on, because the server fills it in
    // when the player connects.
    Info_Store(noip->userinfo, "ip", "");
    std::string out = Printed([] { Cmd_RunLine("kickban noip"); });
    EXPECT_NE(out.find("Unkown ip for noip, kicking instead\n"), std::string::npos);
    EXPECT_EQ(noip->state, SVCL_ZOMBIE);
    // Runs any filter commands still queued, so that they do not carry over into a later test.
    Cbuf_ExecuteAll();
}

TEST(OperatorCommands, UserinfoWithNoRoomForTheAddressIsIgnored)
{
    int port = StartGame();
    auto bot = Joined(port, "roomy");
    sv_client_t* slot = Slot("roomy");
    ASSERT_NE(slot, nullptr);
    // A real copy is needed: slot->userinfo is the server's buffer, and a pointer to it would
    // compare equal to itself whatever happened.
    std::string before = slot->userinfo;
    // 511 characters: the address cannot be added.
    std::string full = "\\name\\cramped\\pad\\";
    // The prefix is 18 characters long, so 493 x's bring the string to 511.
    full += std::string(511 - full.size(), 'x');
    bot->SendUserinfo(full);
    // The chat that follows shows the name the server then held.
    bot->SendCommand("say hello");
    // A refused userinfo produces nothing to wait for, so the chat sent after it acts as a marker.
    // Once the line comes back, the server has already dealt with the userinfo that went ahead of
    // it.
    std::string line;
    ASSERT_TRUE(Until(*bot, [&] {
        for (const auto& p : bot->Prints())
            if (p.find("hello") != std::string::npos) line = p;
        return !line.empty();
    }));
    // The old name still finds the same slot and the new one finds none, so neither the name nor
    // the stored string was partly updated.
    EXPECT_EQ(Slot("roomy"), slot);
    EXPECT_EQ(Slot("cramped"), nullptr);
    EXPECT_EQ(std::string(slot->userinfo), before);
}

TEST(OperatorCommands, StatusTableColumns)
{
    int port = StartGame();
    auto bot = Joined(port, "statusbot");
    sv_client_t* slot = Slot("statusbot");
    ASSERT_NE(slot, nullptr);
    // The value is too wide for the four-character ping column and is shown capped, as 9999.
    slot->ping = 123456;
    // The score column is read from this stat, so the 7 set here is the 7 expected in the row
    // below.
    slot->entity->client_record->ps.stats[14] = 7;
    std::string out = Printed([] { Cmd_RunLine("status"); });
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Five lines is the minimum: map, heading, rule, one player and the closing blank line. The
    // check guards the fixed indexes used below.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], "map              : arena");
    EXPECT_EQ(all[1], "num score ping name            lastmsg address               pelport ver");
    EXPECT_EQ(all[2], "--- ----- ---- --------------- ------- --------------------- ----- ----");
    const std::string& row = all[3];
    char expect[64];
    std::snprintf(expect, sizeof expect, "%3i     7 9999 statusbot       ", SlotNumber(slot));
    // The compared part is 31 characters: number 3, score 5, ping 4 and name 15, each followed by
    // a space. It stops before the lastmsg column, whose value depends on timing.
    EXPECT_EQ(row.substr(0, std::strlen(expect)), expect);
    // Address from column 39 for 22, then the pelport and the version.
    std::string address = NET_AddressToText(slot->channel.remote_address);
    // The address is padded to its column, so just its own length is compared.
    EXPECT_EQ(row.substr(39, address.size()), address);
    // 39 + 22 + 6 + 4 gives 71 characters, which also shows that the last column is padded.
    EXPECT_EQ(row.size(), 39u + 22u + 6u + 4u);
    // getline yields an empty last string only if the output ends with a blank line of its own.
    EXPECT_EQ(all.back(), "");
}

TEST(OperatorCommands, StatusShowsConnectingPlayersAsCnct)
{
    int port = StartGame();
    auto bot = Bot({.name = "halfway"});
    // Connecting without signing on leaves the player short of spawned, the state in which CNCT
    // takes the place of the ping.
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    std::string out = Printed([] { Cmd_RunLine("status"); });
    EXPECT_NE(out.find("CNCT halfway "), std::string::npos) << out;
}

TEST(OperatorCommands, DumpuserPrintsThePlayersUserinfo)
{
    int port = StartGame();
    auto bot = Joined(port, "dumped", "\\skin\\male/grunt");
    std::string out = Printed([] { Cmd_RunLine("dumpuser dumped"); });
    // The heading, its rule, then the pairs.
    EXPECT_EQ(out.rfind("userinfo\n--------\n", 0), 0u) << out;
    EXPECT_NE(out.find("male/grunt"), std::string::npos) << out;
    // An absent skin would give npos, which is larger than any position, so this order check means
    // something only together with the one above.
    EXPECT_GT(out.find("male/grunt"), out.find("--------\n")) << out;
}

TEST(OperatorCommands, SayReachesEverySpawnedPlayerWithoutTheQuotes)
{
    int port = StartGame();
    auto a = Joined(port, "hearer1");
    auto b = Joined(port, "hearer2");
    // Each is still on: the later sign-on must not have timed the earlier one out.
    for (const char* name : {"hearer1", "hearer2"}) ASSERT_NE(Slot(name), nullptr) << name;
    // The dedicated-only registration is covered by the program test; call it here directly.
    if (Cmd_Exists("say")) Cmd_RemoveCommand("say");
    // The registration of "say" depends on this setting, so it is raised just around the call. The
    // old command was removed first, because a name that already exists is reported and not
    // registered again.
    Set("dedicated", "1");
    {
        dvxtest::PrintCapture capture;   // the others are there already and say so
        SV_AddOperatorCommands();
        EXPECT_EQ(capture.Text().find("say already defined"), std::string::npos) << capture.Text();
    }
    // The command stays registered after the setting is put back, so it can be run below in the
    // ordinary test setup.
    Set("dedicated", "0");
    ASSERT_TRUE(Cmd_Exists("say"));
    // The quotes group the words into one argument on the command line and must not appear in the
    // chat that players receive.
    Cmd_RunLine("say \"hello there\"");
    for (auto* bot : {a.get(), b.get()})
        EXPECT_TRUE(Until(*bot, [&] { return Has(bot->Prints(), "console: hello there\n"); }));
}

TEST(OperatorCommands, MoveallSendsEveryPlayerTheConnectCommand)
{
    int port = StartGame();
    auto a = Joined(port, "mover1");
    auto b = Joined(port, "mover2");
    for (const char* name : {"mover1", "mover2"}) ASSERT_NE(Slot(name), nullptr) << name;
    Cmd_RunLine("moveall 127.0.0.1:27999");
    // The order arrives as stuffed console text, not as a print, and its newline is what ends the
    // command on the client.
    for (auto* bot : {a.get(), b.get()})
        EXPECT_TRUE(Until(*bot, [&] { return Has(bot->Stuffed(), "connect 127.0.0.1:27999\n"); }));
}

TEST(OperatorCommands, ServerRecordWritesTheStartBlockThenFrames)
{
    std::string dir = StartEngine();
    StartGame();
    // A name that climbs out of the demo directory is refused before a file is opened, so
    // demo_file stays null.
    EXPECT_NE(Printed([] { Cmd_RunLine("serverrecord ../escape"); }).find("Invalid demo name"), std::string::npos);
    EXPECT_EQ(svs.demo_file, nullptr);

    EXPECT_NE(Printed([] { Cmd_RunLine("serverrecord opdemo"); }).find("recording to "), std::string::npos);
    // A second serverrecord is refused while this pointer is set, so the rest of the test needs it
    // to be non-null.
    ASSERT_NE(svs.demo_file, nullptr);
    EXPECT_NE(Printed([] { Cmd_RunLine("serverrecord again"); }).find("Already recording.\n"), std::string::npos);
    for (int i = 0; i < 3; i++) Step();
    EXPECT_NE(Printed([] { Cmd_RunLine("serverstop"); }).find("Recording completed.\n"), std::string::npos);
    // The recording has to be stopped before the file is read back, since buffered output may not
    // be on disk until it is closed.
    EXPECT_EQ(svs.demo_file, nullptr);

    std::string path = std::string(FS_GameDirName()) + "/demos/opdemo.dm2";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 4u);
    // The first four bytes are the little-endian length of the start block, not counting
    // themselves. The length is checked against the file size before it is used to cut out the
    // block.
    uint32_t first = LE_ReadU32(bytes.data());
    ASSERT_LE(4u + first, bytes.size());
    // The start block holds the configstrings: the level's name among them.
    std::string block(bytes.begin() + 4, bytes.begin() + 4 + first);
    EXPECT_EQ(static_cast<uint8_t>(block[0]), svc_configstring);
    EXPECT_NE(block.find("arena"), std::string::npos);
    // Then one record per frame, each with its length.
    size_t at = 4 + first;
    int frames = 0;
    // Each turn jumps over one length word and its data. With a start block of 100 bytes the first
    // frame record begins at 104, and if that record holds 30 bytes the next one begins at 138.
    while (at + 4 <= bytes.size()) {
        uint32_t n = LE_ReadU32(bytes.data() + at);
        ASSERT_LE(at + 4 + n, bytes.size());
        EXPECT_EQ(bytes[at + 4], svc_frame);
        at += 4 + n;
        frames++;
    }
    // Landing exactly on the end shows that no partial record and no closing marker follows the
    // last frame.
    EXPECT_EQ(at, bytes.size());
    EXPECT_GE(frames, 1);
}

TEST(OperatorCommands, TellReachesOnlyItsTarget)
{
    int port = StartGame();
    auto told = Joined(port, "told");
    auto other = Joined(port, "other");
    for (const char* name : {"told", "other"}) ASSERT_NE(Slot(name), nullptr) << name;
    // A target without a message is refused with the usage line; an unknown target is reported
    // only once there is a message.
    EXPECT_NE(Printed([] { Cmd_RunLine("tell told"); }).find("Usage: tell <userid> <message>\n"), std::string::npos);
    EXPECT_NE(Printed([] { Cmd_RunLine("tell nobody hi"); }).find("Userid nobody is not on the server\n"),
              std::string::npos);
    Cmd_RunLine("tell told meet me at the door");
    ASSERT_TRUE(Until(*told, [&] { return Has(told->Prints(), "console: meet me at the door\n"); }));
    // The other player sees frames go by, and never the line.
    int frames = other->FramesDecoded();
    ASSERT_TRUE(Until(*other, [&] { return other->FramesDecoded() >= frames + 5; }));
    for (const std::string& line : other->Prints()) EXPECT_EQ(line.find("meet me"), std::string::npos) << line;
}

// On the real game module, whose filter list refuses banned addresses.
TEST(OperatorCommands, KickbanBansTheRealAddressWhateverTheUserinfoClaims)
{
    int port = RealDeathmatch();
    // The checks below mean nothing unless the map really started, so the test stops here if it
    // did not.
    ASSERT_EQ(sv.state, SS_GAME);
    const std::string skin = "\\skin\\male_thug/001 002 003\\ver\\120";

    auto bot = Joined(port, "evader", skin);
    sv_client_t* slot = Slot("evader");
    ASSERT_NE(slot, nullptr);
    // The stored value is the address with its port, hence the colon in the prefix test that
    // follows.
    std::string real = Info_Lookup(slot->userinfo, "ip");
    ASSERT_EQ(real.rfind("127.0.0.1:", 0), 0u) << real;
    // A new userinfo naming an innocent address: the channel's address is written back.
    bot->SendUserinfo("\\name\\evader2\\ip\\10.9.8.7" + skin);
    // The new name appearing shows that the userinfo was applied. The slot pointer stays good
    // because a rename does not move the player.
    ASSERT_TRUE(Until(*bot, [&] { return Slot("evader2") != nullptr; }));
    EXPECT_EQ(std::string(Info_Lookup(slot->userinfo, "ip")), real);
    // One without the key gets it too.
    bot->SendUserinfo("\\name\\evader3" + skin);
    ASSERT_TRUE(Until(*bot, [&] { return Slot("evader3") != nullptr; }));
    EXPECT_EQ(std::string(Info_Lookup(slot->userinfo, "ip")), real);

    Printed([] { Cmd_RunLine("kickban evader3"); });
    ASSERT_TRUE(Until(*bot, [&] { return bot->Disconnected(); }));
    Printed([] { Cbuf_ExecuteAll(); });   // "sv addip" and "sv writeip"
    // The file is opened only after the buffer has run, because the ban and the write of this list
    // are queued commands.
    std::ifstream file(std::string(FS_GameDirName()) + "/listip.cfg");
    std::string list((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(list.find("127.0.0.1"), std::string::npos) << list;
    EXPECT_EQ(list.find("10.9.8.7"), std::string::npos) << list;
    // This bot uses a name other than the one that was banned, so the refusal has to come from the
    // address.
    auto again = Bot({.name = "evader", .userinfo_extra = skin});
    EXPECT_FALSE(again->Connect(port, 1500));
    // The game keeps its filters across levels: later tests connect from this address.
    Printed([] { Cmd_RunLine("sv removeip 127.0.0.1"); Cmd_RunLine("sv writeip"); });
}

TEST(OperatorCommands, KickbannedPlayerIsRefusedOnReconnect)
{
    RealDeathmatch();
    ASSERT_EQ(sv.state, SS_GAME);
    // The port is read again from the running game; it is the same value that RealDeathmatch
    // returns.
    const int port = GamePort();
    const std::string skin = "\\skin\\male_thug/001 002 003\\ver\\120";

    auto bot = Joined(port, "banned", skin);
    Printed([] { Cmd_RunLine("kickban banned"); });
    ASSERT_TRUE(Until(*bot, [&] { return bot->Disconnected(); }));
    Printed([] { Cbuf_ExecuteAll(); });   // "sv addip" and "sv writeip"
    EXPECT_TRUE(std::filesystem::exists(std::string(FS_GameDirName()) + "/listip.cfg"));

    auto again = Bot({.name = "banned", .userinfo_extra = skin});
    EXPECT_FALSE(again->Connect(port, 1500));
    // The error text tells a refusal from a plain timeout, which would also make Connect fail.
    EXPECT_NE(again->Error().find("Connection refused"), std::string::npos) << again->Error();
    // Lifting the ban lets the address in again.
    Printed([] { Cmd_RunLine("sv removeip 127.0.0.1"); });
    auto welcome = Bot({.name = "banned", .userinfo_extra = skin});
    EXPECT_TRUE(welcome->Connect(port)) << welcome->Error();
    // Removing the address changed the running filter list, which was enough for the bot to get
    // in. The file keeps the old entry until it is written again here.
    Printed([] { Cmd_RunLine("sv writeip"); });
}

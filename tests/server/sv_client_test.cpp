// Clients of the in-process server through the protocol bot: sign-on under protocols 32 and 33,
// frames the bot decodes against the server's own records under packet loss, the client
// command table, malformed records, rate control, the delta-base checks and the memory a
// player's slot gives back when the player leaves.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/oob.h"
#include "tests/server/sv_bot_env.h"
#include "tests/support/heap_use.h"

using namespace svtest;
using namespace svbot;

namespace {

struct ProtocolCase {
    const char* name;
    bool extended;
    int protocol;
};
const ProtocolCase protocol_cases[] = {{"classic", false, 32}, {"extended", true, 33}};

std::vector<byte> Encoded(const std::function<void(szbuf_t*)>& write, int protocol)
{
    static byte storage[65536];
    szbuf_t msg;
    SZ_Init(&msg, storage, sizeof storage, protocol);
    write(&msg);
    return std::vector<byte>(msg.data, msg.data + msg.cursize);
}

// True when no difference the wire can carry remains between what the bot decoded and the
// server's frame record: both encode to the same bytes from nothing.
// A state as the wire can hold it: written whole and read back.
ent_state_t Canonical(const ent_state_t& state, int protocol)
{
    static const ent_state_t none{};
    std::vector<byte> bytes = Encoded([&](szbuf_t* m) { MSG_PutEntityDelta(&none, &state, m, 1, 1, 0, 100); }, protocol);
    szbuf_t sb;
    SZ_Init(&sb, bytes.data(), static_cast<int>(bytes.size()), protocol);
    sb.cursize = static_cast<int>(bytes.size());
    uint32_t bits;
    int number = MSG_GetEntityHeader(&sb, &bits);
    ent_state_t out{};
    MSG_GetEntityDelta(&sb, &none, &out, number, bits);
    Vec3_Copy(state.old_origin, out.old_origin);
    return out;
}

// Origins sent as offsets may drift by rounding until the next full origin: with slack > 0
// they need only agree that closely.
void ExpectSameFrame(const dvxbot::BotFrame& got, const sv_client_frame_t& want, int protocol, float slack = 0)
{
    sv_client_frame_t decoded{};
    decoded.ps = got.ps;
    std::memcpy(decoded.origin32, got.origin32, sizeof decoded.origin32);
    std::memcpy(decoded.velocity32, got.velocity32, sizeof decoded.velocity32);
    // Parts carry only some of their bytes: the rest is the server's.
    for (int i = 0; i < MAX_MODEL_PARTS; i++) {
        mdxpart_t p = want.ps.gun_parts[i];
        p.model_index = got.ps.gun_parts[i].model_index;
        p.hidden_objects = got.ps.gun_parts[i].hidden_objects;
        std::memcpy(p.skins, got.ps.gun_parts[i].skins, sizeof p.skins);
        decoded.ps.gun_parts[i] = p;
    }
    decoded.ps.gun_part_count = want.ps.gun_part_count;
    decoded.ps.game_word = want.ps.game_word;
    EXPECT_EQ(Encoded([&](szbuf_t* m) { SV_WritePlayerInfoDelta(nullptr, &decoded, m); }, protocol),
              Encoded([&](szbuf_t* m) { SV_WritePlayerInfoDelta(nullptr, &want, m); }, protocol))
        << "frame " << got.number;

    ASSERT_EQ(static_cast<int>(got.entities.size()), want.entity_count) << "frame " << got.number;
    static const ent_state_t none{};
    for (int i = 0; i < want.entity_count; i++) {
        const ent_state_t server = SV_FrameEntity(want, i);
        ent_state_t bot = got.entities[i];
        ASSERT_EQ(bot.number, server.number);
        // The previous origin travels only for beams; the receiver keeps its own.
        if (!(server.render_flags & RF_BEAM)) Vec3_Copy(server.old_origin, bot.old_origin);
        if (slack > 0) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(bot.origin[k], server.origin[k], slack);
            Vec3_Copy(server.origin, bot.origin);
        }
        ent_state_t a = Canonical(bot, protocol), b = Canonical(server, protocol);
        EXPECT_EQ(Encoded([&](szbuf_t* m) { MSG_PutEntityDelta(&none, &a, m, 1, 1, 0, 100); }, protocol),
                  Encoded([&](szbuf_t* m) { MSG_PutEntityDelta(&none, &b, m, 1, 1, 0, 100); }, protocol))
            << "entity " << server.number << " in frame " << got.number;
    }
}

movecmd_t Forward(int msec, int speed)
{
    movecmd_t c{};
    c.msec = static_cast<byte>(msec);
    c.forwardmove = static_cast<short>(speed);
    c.angles[1] = 4096;
    return c;
}

}  // namespace

TEST(ClientSignOn, BotReachesTheFirstFrameUnderBothProtocols)
{
    for (const auto& c : protocol_cases) {
        SCOPED_TRACE(c.name);
        int port = StartGame({.movers = 20, .extended = c.extended});
        auto bot = Bot({.name = std::string("signon_") + c.name, .extended = c.extended});
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        ASSERT_TRUE(bot->SignOn()) << bot->Error() << " stuffed " << bot->Stuffed().size();
        EXPECT_EQ(bot->Protocol(), c.protocol);
        EXPECT_EQ(bot->Configstrings().at(CS_NAME), "arena");
        EXPECT_FALSE(bot->Baselines().empty());

        sv_client_t* slot = Slot(std::string("signon_") + c.name);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->state, SVCL_SPAWNED);
        EXPECT_EQ(slot->protocol, c.protocol);
        // The movers and the player's own entity (a player model) are in the frame.
        EXPECT_EQ(bot->Frame().entities.size(), 21u);
        EXPECT_EQ(bot->Frame().ps.fov, 90.0f);
        EXPECT_NEAR(bot->Frame().ps.viewoffset[2], 28.498f, 0.001f);

        // Sign-on replies stop once the reliable message holds the budget: one record may pass it.
        int budget = c.protocol == 33 ? 32768 : 700;
        for (int size : bot->SignonPackets()) EXPECT_LT(size, budget + MAX_CS_CHARS + 40);
    }
}

// Beside the in-process server the bot runs the server's frames while it waits, as fast as they
// go. The server counts a client's silence in its own time: the bot must be heard every frame,
// whatever a frame costs on the wall clock, or a fast frame or a slow machine times it out. Here
// the server gives up on a client after one second of its time, ten frames.
TEST(ClientSignOn, AWaitingBotIsHeardEveryFrameAndIsNeverTimedOut)
{
    for (const auto& c : protocol_cases) {
        SCOPED_TRACE(c.name);
        int port = StartGame({.extended = c.extended});
        struct Patience {
            Patience() { Set("timeout", "1"); }
            ~Patience() { Set("timeout", "125"); }
        } patience;
        const std::string name = std::string("heard_") + c.name;
        auto bot = Bot({.name = name, .extended = c.extended});
        int longest = 0;   // the longest the server went without a packet of the bot, after a frame
        bot->SetIdle([&] {
            Step();
            if (const sv_client_t* slot = Slot(name)) longest = std::max(longest, svs.real_time - slot->last_message);
        });
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        ASSERT_TRUE(bot->SignOn()) << bot->Error() << " heard last " << longest << " ms of game time before";
        int first = bot->Frame().number;
        ASSERT_TRUE(bot->WaitFor([&] { return bot->Frame().number >= first + 100 || bot->Disconnected(); }));
        EXPECT_FALSE(bot->Disconnected());
        EXPECT_LE(longest, 100);
        ASSERT_NE(Slot(name), nullptr);
        EXPECT_EQ(Slot(name)->state, SVCL_SPAWNED);
    }
}

// A connect line lost on the way (or the server's answer to it) is sent again, as a client does,
// until the server answers: the handshake does not hang on one lost packet.
TEST(ClientSignOn, ALostConnectIsSentAgainUntilTheServerAnswers)
{
    StartEngine();
    udptest::Peer server;
    dvxbot::ProtocolBot bot({.name = "patient"});
    std::vector<std::string> connects;
    bot.SetIdle([&] {
        std::string packet;
        while (server.Receive(packet, 0)) {
            char line[OOB_LINE_CHARS];
            OOB_FirstLine(reinterpret_cast<const byte*>(packet.data()), static_cast<int>(packet.size()), line, sizeof line);
            std::string text = line;
            if (text.rfind("getchallenge", 0) == 0) {
                server.Send(bot.Port(), "challenge 77\n");
            } else if (text.rfind("connect ", 0) == 0) {
                connects.push_back(text);
                if (connects.size() == 2) server.Send(bot.Port(), OOB_CLIENT_CONNECT);   // the first is lost
            }
        }
    });
    ASSERT_TRUE(bot.Connect(server.Port())) << bot.Error();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1], connects[0]);   // the same line: the same pelport and challenge
    EXPECT_NE(connects[0].find(" 77 "), std::string::npos) << connects[0];
}

TEST(ClientFrames, DecodedStatesEqualTheServersOverAThousandFramesWithLoss)
{
    for (const auto& c : protocol_cases) {
        SCOPED_TRACE(c.name);
        // Enough movers that a classic message is cut short now and then. Full origins every
        // frame, so that the states must agree to the bit.
        int port = StartGame({.movers = 300, .spread = 800, .extended = c.extended});
        Set("net_origin_offset", "0");
        auto bot = Bot({.name = std::string("eq_") + c.name, .extended = c.extended, .seed = 7});
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        // Sign on without loss: a lost sign-on piece waits for the server's once-a-second
        // packet to a connecting client, a wall-clock wait that says nothing about frames.
        ASSERT_TRUE(bot->SignOn()) << bot->Error();
        bot->SetLoss(0.1);
        bot->SetIdle(nullptr);
        sv_client_t* slot = Slot(std::string("eq_") + c.name);
        ASSERT_NE(slot, nullptr);

        int compared = 0, deltas = 0;
        for (int i = 0; i < 1000; i++) {
            bot->SendMove(Forward(100, i % 200 < 100 ? 200 : -200));
            Step();
            bot->Pump(2);
            const dvxbot::BotFrame& f = bot->Frame();
            if (f.number != sv.frame_num) continue;   // lost on the way
            ExpectSameFrame(f, slot->frames[f.number % SV_FRAME_RING], c.protocol);
            if (HasFatalFailure()) return;
            compared++;
            if (f.delta > 0) deltas++;
        }
        EXPECT_TRUE(bot->Error().empty()) << bot->Error();
        EXPECT_GT(compared, 800);
        EXPECT_GT(deltas, compared / 2);   // most frames travel as deltas
    }
}

// A cut frame keeps the unsent rest of its base by reference: over many cut frames without loss
// every frame is a delta on the last one and holds what the client holds.
TEST(ClientFrames, CutFramesKeepTheirBasesRestAndStayBases)
{
    int port = StartGame({.movers = 600, .spread = 200});   // all in sight: every frame is cut
    Set("net_origin_offset", "0");
    auto bot = Bot({.name = "unsent"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    bot->SetIdle(nullptr);
    sv_client_t* slot = Slot("unsent");
    ASSERT_NE(slot, nullptr);
    int compared = 0, deltas = 0;
    for (int i = 0; i < 250; i++) {
        bot->SendMove(Forward(100, 0));
        Step();
        bot->Pump(2);
        const dvxbot::BotFrame& f = bot->Frame();
        if (f.number != sv.frame_num) continue;
        ExpectSameFrame(f, slot->frames[f.number % SV_FRAME_RING], PROTOCOL_LEGACY);
        if (HasFatalFailure()) return;
        compared++;
        if (f.delta > 0) deltas++;
    }
    EXPECT_GT(compared, 240);
    EXPECT_EQ(deltas, compared);
}

// Offsets are quarter units truncated against the server's own base: without loss the drift
// stays below a quarter unit for each of the 19 frames between two full origins.
TEST(ClientFrames, OriginOffsetsDriftAtMostAQuarterUnitPerFrameUntilTheFullOrigin)
{
    int port = StartGame({.movers = 60});
    Set("net_origin_offset", "1");
    auto bot = Bot({.name = "offsets"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    bot->SetIdle(nullptr);
    sv_client_t* slot = Slot("offsets");
    ASSERT_NE(slot, nullptr);
    int compared = 0;
    for (int i = 0; i < 300; i++) {
        bot->SendMove(Forward(100, 0));
        Step();
        bot->Pump(2);
        const dvxbot::BotFrame& f = bot->Frame();
        if (f.number != sv.frame_num) continue;
        ExpectSameFrame(f, slot->frames[f.number % SV_FRAME_RING], 32, 0.25f * 19);
        if (HasFatalFailure()) return;
        compared++;
    }
    EXPECT_GT(compared, 200);
}

TEST(ClientCommands, TableRunsSignOnCommandsOnlyBeforeBeginAndPassesTheRestToTheGame)
{
    int port = StartGame();
    auto bot = Bot({.name = "table"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    sv_client_t* slot = Slot("table");
    ASSERT_NE(slot, nullptr);
    std::string spawn = std::to_string(svs.spawn_count);

    struct {
        std::string command;
        const char* console;   // expected on the server console ("" none)
        const char* to_bot;    // expected among the bot's prints ("" none)
    } cases[] = {
        {"new", "New not valid -- already spawned\n", ""},
        {"configstrings " + spawn + " 0", "configstrings not valid -- already spawned\n", ""},
        {"baselines " + spawn + " 0", "baselines not valid -- already spawned\n", ""},
        {"info", "maxclients", ""},
        {"jump $hostname", "", "game got jump $hostname\n"},   // peer text never expands
        {"New", "", "game got New \n"},                        // the table is case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        size_t prints = bot->Prints().size();
        std::string out = Printed([&] {
            bot->SendCommand(c.command);
            for (int i = 0; i < 5; i++) {
                Step();
                bot->Pump(2);
            }
        });
        if (c.console[0]) {
            EXPECT_NE(out.find(c.console), std::string::npos) << out;
        }
        bool got = false;
        for (size_t i = prints; i < bot->Prints().size(); i++) got |= bot->Prints()[i] == c.to_bot;
        EXPECT_EQ(got, c.to_bot[0] != 0);
        EXPECT_EQ(slot->state, SVCL_SPAWNED);
    }

    // disconnect drops the slot.
    bot->SendCommand("disconnect");
    Step();
    EXPECT_EQ(slot->state, SVCL_ZOMBIE);
}

TEST(ClientCommands, StaleSpawnCountRestartsTheSignOnAndStartIndexesAreClamped)
{
    int port = StartGame({.movers = 5});
    auto bot = Bot({.name = "stale"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    sv_client_t* slot = Slot("stale");
    ASSERT_NE(slot, nullptr);
    sv_client = slot;

    // A stale count answers with the server data again.
    std::string out = Printed([] { SV_ExecuteClientCommand("configstrings 1 0"); });
    EXPECT_NE(out.find("SV_Configstrings_f from different level\n"), std::string::npos) << out;
    EXPECT_GT(slot->channel.message.cursize, 0);
    EXPECT_EQ(slot->channel.message.data[0], svc_serverdata);

    // A negative start begins at the first entry, a huge one goes on to the next step at once.
    std::string spawn = std::to_string(svs.spawn_count);
    struct {
        std::string command;
        std::string tail;
        int least;   // bytes the reply holds at least
    } cases[] = {
        {"configstrings " + spawn + " -5", "arena", 40},
        {"configstrings " + spawn + " 99999999999", "cmd baselines " + spawn + " 0\n", 0},
        {"baselines " + spawn + " -1", "precache " + spawn + "\n", 60},
        {"baselines " + spawn + " 2147483647", "precache " + spawn + "\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SZ_Clear(&slot->channel.message);
        SV_ExecuteClientCommand(c.command.c_str());
        std::string text(reinterpret_cast<const char*>(slot->channel.message.data), slot->channel.message.cursize);
        EXPECT_NE(text.find(c.tail), std::string::npos);
        if (c.least) {
            EXPECT_GT(slot->channel.message.cursize, c.least);
        } else {
            EXPECT_LT(slot->channel.message.cursize, 32);   // only the next step
        }
    }
    SZ_Clear(&slot->channel.message);
}

TEST(ClientMessages, UnknownRecordAndTruncatedRecordsDropTheClient)
{
    struct {
        const char* name;
        std::vector<byte> bytes;
        const char* message;
    } cases[] = {
        {"unknown byte", {9}, "SV_ReadClientMessage: unknown command char\n"},
        {"truncated move", {clmsg_move, 0, 1, 2}, "SV_ReadClientMessage: badread\n"},
        {"unterminated command", {clmsg_command, 'n', 'e', 'w'}, "SV_ReadClientMessage: badread\n"},
        {"unterminated userinfo", {clmsg_userinfo, '\\', 'a'}, "SV_ReadClientMessage: badread\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = StartGame();
        auto bot = Bot({.name = "bad"});
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        ASSERT_TRUE(bot->SignOn()) << bot->Error();
        sv_client_t* slot = Slot("bad");
        ASSERT_NE(slot, nullptr);
        int thinks = Value("mm_thinks");
        std::string out = Printed([&] {
            bot->SendRaw(c.bytes);
            Step();
        });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(slot->state, SVCL_ZOMBIE);
        EXPECT_EQ(Value("mm_thinks"), thinks);   // nothing ran with missing values
        EXPECT_TRUE(bot->WaitFor([&] { return bot->Disconnected(); }));
    }
}

TEST(ClientMessages, MovesRunOncePerMessageAndNeedTheirChecksum)
{
    int port = StartGame();
    auto bot = Bot({.name = "mover"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    bot->SetIdle(nullptr);
    sv_client_t* slot = Slot("mover");
    ASSERT_NE(slot, nullptr);

    int thinks = Value("mm_thinks");
    bot->SendMove(Forward(50, 100));
    Step();
    EXPECT_EQ(Value("mm_thinks"), thinks + 1);
    EXPECT_EQ(slot->last_command.forwardmove, 100);

    // A wrong checksum: the move is refused, the rest of the message too.
    byte storage[256];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    movecmd_t zero{}, c = Forward(50, 100);
    MSG_PutByte(&sb, clmsg_move);
    MSG_PutByte(&sb, 0);
    MSG_PutLong(&sb, -1);
    MSG_PutMoveDelta(&sb, &zero, &c);
    MSG_PutMoveDelta(&sb, &c, &c);
    MSG_PutMoveDelta(&sb, &c, &c);
    int right = Com_MoveChecksum(sb.data + 2, sb.cursize - 2, bot->Channel().outgoing_sequence, slot->challenge) & 0xFF;
    storage[1] = static_cast<byte>(right ^ 0x55);
    MSG_PutByte(&sb, clmsg_command);
    MSG_PutString(&sb, "jump");
    thinks = Value("mm_thinks");
    size_t prints = bot->Prints().size();
    bot->SendRaw(std::vector<byte>(sb.data, sb.data + sb.cursize));
    Step();
    bot->Pump(5);
    EXPECT_EQ(Value("mm_thinks"), thinks);
    EXPECT_EQ(bot->Prints().size(), prints);
    EXPECT_EQ(slot->state, SVCL_SPAWNED);
}

TEST(ClientRate, OverrunShowsAsTheSuppressedCount)
{
    int port = StartGame({.movers = 30});
    auto bot = Bot({.name = "slow", .rate = 100});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    bot->SetIdle(nullptr);
    sv_client_t* slot = Slot("slow");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->rate, 100);
    int most = 0;
    for (int i = 0; i < 40; i++) {
        bot->SendMove(Forward(100, 0));
        Step();
        bot->Pump(2);
        most = std::max(most, bot->Frame().suppressed);
    }
    EXPECT_GT(most, 0);
}

TEST(ClientFrames, BaseFromTheFutureOrTooOldGetsAFullFrame)
{
    int port = StartGame({.movers = 10});
    auto bot = Bot({.name = "future"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    bot->SetIdle(nullptr);
    sv_client_t* slot = Slot("future");
    ASSERT_NE(slot, nullptr);

    for (int i = 0; i < 3; i++) {
        bot->SendMove(Forward(100, 0));
        Step();
        bot->Pump(2);
    }
    EXPECT_GT(bot->Frame().delta, 0);
    struct {
        const char* name;
        int offset;   // acknowledged frame relative to the current one
    } cases[] = {{"future", 5}, {"thirteen behind", -13}, {"slot reused", -16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = sv.frame_num;
        slot->last_frame = before + 1 + c.offset;
        Step();   // builds frame before + 1
        bot->Pump(5);
        ASSERT_EQ(bot->Frame().number, before + 1);
        EXPECT_EQ(bot->Frame().delta, -1);
        ExpectSameFrame(bot->Frame(), slot->frames[bot->Frame().number % SV_FRAME_RING], 32);
    }
}

namespace {
// A player joins, plays a little, leaves and its slot is freed again.
void JoinPlayAndLeave(int port, bool extended)
{
    {
        auto bot = Bot({.name = "cycle", .extended = extended});
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        ASSERT_TRUE(bot->SignOn()) << bot->Error();
        for (int i = 0; i < 10; i++) {
            bot->SendMove(Forward(100, 200));
            bot->SendCommand("say hello");
            Step();
            bot->Pump(2);
        }
    }   // the bot says "disconnect" as it goes
    for (int i = 0; i < 200 && svs.clients[0].state != SVCL_FREE; i++) Step();
    ASSERT_EQ(svs.clients[0].state, SVCL_FREE);
}
}  // namespace

TEST(ClientSlots, PlayersJoiningAndLeavingGiveBackTheirMemory)
{
    for (const auto& c : protocol_cases) {
        SCOPED_TRACE(c.name);
        int port = StartGame({.movers = 4, .extended = c.extended, .maxclients = 4});
        for (int warm = 0; warm < 2; warm++) JoinPlayAndLeave(port, c.extended);
        int blocks = Z_BlockCount();
        long long zone = Z_ByteCount();
        long long heap = dvxtest::HeapInUse();
        for (int i = 0; i < 20; i++) JoinPlayAndLeave(port, c.extended);
        // Texts the game keeps (a score, a time) may change length; nothing may stay behind.
        EXPECT_EQ(Z_BlockCount(), blocks);
        EXPECT_LT(std::abs(Z_ByteCount() - zone), 64);
        // A buffer of any slot kept per player would add 20 of itself; what the first players
        // grew once stays below a few kilobytes.
        EXPECT_LT(dvxtest::HeapInUse() - heap, 8 * 1024);
    }
}

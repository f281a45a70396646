// Client message records in detail (lost moves replayed, pause, two moves, seven commands,
// userinfo), sounds and multicasts to bots, and the server demo: its frame record and the
// playback's refusal of bad block lengths.
#include <cstdio>
#include <cstring>

#include "tests/server/sv_bot_env.h"

using namespace svtest;
using namespace svbot;

namespace {

// Owns the bot but merely borrows the slot, which points into the server's client array and is
// null if the name was not found.
struct Connected {
    std::unique_ptr<dvxbot::ProtocolBot> bot;
    sv_client_t* slot = nullptr;
};

// Starts a new game on each call, so a loop that calls it gets a new player each time. Failures to
// connect are recorded without stopping, which is why callers assert the slot.
Connected SignedOn(const std::string& name, const GameSetup& setup = {})
{
    Connected c;
    int port = StartGame(setup);
    c.bot = Bot({.name = name});
    EXPECT_TRUE(c.bot->Connect(port)) << c.bot->Error();
    EXPECT_TRUE(c.bot->SignOn()) << c.bot->Error();
    // The idle callback is dropped only after sign-on has finished. From here on the tests step
    // the server themselves and decide when a frame runs.
    c.bot->SetIdle(nullptr);
    c.slot = Slot(name);
    return c;
}

// The forward value doubles as a label: it shows which of several commands the server kept as the
// last one.
movecmd_t Cmd(int forward)
{
    movecmd_t c{};
    c.msec = 10;
    c.forwardmove = static_cast<short>(forward);
    return c;
}

// A move record as a client writes it, for the packet the bot sends next.
void PutMove(szbuf_t* sb, dvxbot::ProtocolBot& bot, const sv_client_t& slot, const movecmd_t (&cmds)[3])
{
    MSG_PutByte(sb, clmsg_move);
    // Remembers where the checksum byte goes. It is written as 0 first, because its value depends
    // on the bytes that follow it.
    int at = sb->cursize;
    MSG_PutByte(sb, 0);
    // A last frame of -1 tells the server that the client has no frame to build a delta on.
    MSG_PutLong(sb, -1);
    movecmd_t zero{};
    // The three commands run from oldest to newest, each coded as a difference from the one
    // before; the first is coded against an empty command.
    MSG_PutMoveDelta(sb, &zero, &cmds[0]);
    MSG_PutMoveDelta(sb, &cmds[0], &cmds[1]);
    MSG_PutMoveDelta(sb, &cmds[1], &cmds[2]);
    // The checksum covers the bytes after its own and also depends on the outgoing sequence. The
    // record therefore has to be built after any change to the sequence and before the packet is
    // sent.
    sb->data[at] = static_cast<byte>(
        Com_MoveChecksum(sb->data + at + 1, sb->cursize - at - 1, bot.Channel().outgoing_sequence, slot.challenge));
}

void PutCommand(szbuf_t* sb, const char* text)
{
    MSG_PutByte(sb, clmsg_command);
    MSG_PutString(sb, text);
}

void Send(dvxbot::ProtocolBot& bot, const szbuf_t& sb)
{
    bot.SendRaw(std::vector<byte>(sb.data, sb.data + sb.cursize));
    Step();
    bot.Pump(5);
}

// Counts exact matches over everything printed so far, so the newline must be part of the text.
int GameReplies(const dvxbot::ProtocolBot& bot, const std::string& text)
{
    int n = 0;
    for (const std::string& p : bot.Prints()) n += p == text;
    return n;
}

}  // namespace

TEST(ClientMoves, LostPacketsReplayTheStoredAndOlderCommands)
{
    // With 5 packets lost, the stored command runs three times, the two older commands in the
    // packet run once each and then the new one runs, 6 in all. A gap of 19 is still made up in
    // full, giving 20 runs; at 25 nothing is replayed and only the new command runs.
    struct {
        int lost;
        int runs;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {19, 20}, {25, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("lost " + std::to_string(c.lost));
        Connected k = SignedOn("lossy");
        ASSERT_NE(k.slot, nullptr);
        k.bot->Channel().outgoing_sequence += c.lost;   // the server sees a gap of that many
        byte storage[256];
        szbuf_t sb;
        SZ_Init(&sb, storage, sizeof storage);
        movecmd_t cmds[3] = {Cmd(1), Cmd(2), Cmd(3)};
        PutMove(&sb, *k.bot, *k.slot, cmds);
        // The counter is read before the packet goes out, because sign-on may already have raised
        // it.
        int before = Value("mm_thinks");
        Send(*k.bot, sb);
        EXPECT_EQ(Value("mm_thinks") - before, c.runs);
        // Whatever was replayed, the newest command is the one kept for the next gap.
        EXPECT_EQ(k.slot->last_command.forwardmove, 3);
    }
}

TEST(ClientMoves, PausedMovesAreRememberedNotRunAndASecondMoveEndsTheMessage)
{
    Connected k = SignedOn("paused");
    ASSERT_NE(k.slot, nullptr);
    byte storage[256];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    movecmd_t cmds[3] = {Cmd(1), Cmd(2), Cmd(7)};

    Set("paused", "1");
    PutMove(&sb, *k.bot, *k.slot, cmds);
    int before = Value("mm_thinks");
    Send(*k.bot, sb);
    EXPECT_EQ(Value("mm_thinks"), before);
    // The command is stored although it did not run, so it is the one on hand when play resumes.
    EXPECT_EQ(k.slot->last_command.forwardmove, 7);
    Set("paused", "0");

    // move, move, command: the second move ends the message.
    SZ_Clear(&sb);
    // Both records go into one packet and so share a sequence number. Each checksum covers just
    // its own record, so the second is well formed and is turned away for being a second move.
    PutMove(&sb, *k.bot, *k.slot, cmds);
    PutMove(&sb, *k.bot, *k.slot, cmds);
    PutCommand(&sb, "jump");
    before = Value("mm_thinks");
    Send(*k.bot, sb);
    // No packet was lost, so the first move accounts for exactly one run and the second adds none.
    EXPECT_EQ(Value("mm_thinks"), before + 1);
    EXPECT_EQ(GameReplies(*k.bot, "game got jump \n"), 0);
}

TEST(ClientMessages, OnlySevenStringCommandsOfAMessageRun)
{
    Connected k = SignedOn("chatty");
    ASSERT_NE(k.slot, nullptr);
    byte storage[512];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    for (int i = 0; i < 10; i++) PutCommand(&sb, "jump");
    Send(*k.bot, sb);
    // The extra steps give all the replies time to arrive; they would also expose commands that
    // were put off to a later frame and not dropped.
    for (int i = 0; i < 5; i++) {
        Step();
        k.bot->Pump(2);
    }
    // Of the ten commands sent, the last three are discarded.
    EXPECT_EQ(GameReplies(*k.bot, "game got jump \n"), 7);
}

TEST(ClientMessages, UserinfoRecordIsKeptAndApplied)
{
    Connected k = SignedOn("before");
    ASSERT_NE(k.slot, nullptr);
    int applied = Value("mm_userinfo");
    k.bot->SendUserinfo("\\name\\after\\rate\\20000\\msg\\1");
    Step();
    EXPECT_STREQ(k.slot->name, "after");
    // The requested rate of 20000 is above the limit and is cut to 15000.
    EXPECT_EQ(k.slot->rate, 15000);
    EXPECT_EQ(k.slot->message_level, 1);
    EXPECT_EQ(Value("mm_userinfo"), applied + 1);
}

TEST(Sounds, AttenuationZeroAndTheNoHearingFlagReachEveryClient)
{
    Connected k = SignedOn("listener", {.movers = 2});
    ASSERT_NE(k.slot, nullptr);
    // Entity 0 is the world and the players take the next numbers, so this is the first entity
    // after the client slots.
    edict_t* source = SV_EntityAt(SV_MaxClients() + 1);
    // The second row sets the reliable flag and still expects the unreliable path: together with
    // the no-hearing flag it has no effect. The third row shows the flag working on its own.
    struct {
        const char* name;
        int channel;
        float attenuation;
        bool reliable;
    } cases[] = {
        {"attenuation 0", 1, 0.0f, false},
        {"voice, no hearing row, reliable flag", CHAN_VOICE | CHAN_NO_PHS | CHAN_RELIABLE, 1.0f, false},
        {"reliable", 1 | CHAN_RELIABLE, 0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both buffers are emptied first, so that whichever one is filled afterwards shows which
        // path this sound took.
        SZ_Clear(&k.slot->datagram);
        SZ_Clear(&k.slot->channel.message);
        size_t heard = k.bot->Sounds().size();
        sv_import.start_sound(nullptr, source, c.channel, 5, 1.0f, c.attenuation, 0);
        EXPECT_EQ(k.slot->channel.message.cursize > 0, c.reliable);
        EXPECT_EQ(k.slot->datagram.cursize > 0, !c.reliable);
        // The step after this move sends the buffers out; the bot's sound list keeps growing
        // across rows, hence the comparison with the earlier count.
        k.bot->SendMove(Cmd(0));
        Step();
        EXPECT_TRUE(k.bot->WaitFor([&] { return k.bot->Sounds().size() > heard; }));
        if (k.bot->Sounds().size() > heard) {
            const dvxbot::BotSound& s = k.bot->Sounds().back();
            EXPECT_EQ(s.index, 5);
            EXPECT_EQ(s.entity, SV_EntityNumber(source));
            // Just the low three bits of the channel reach the client; the flags above them steer
            // delivery and are stripped.
            EXPECT_EQ(s.channel, c.channel & 7);
        }
    }
}

TEST(ServerDemo, FrameRecordHoldsTheEntitiesAndTheMulticastsSinceTheLast)
{
    StartGame({.movers = 3});
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The demo file is set before the multicast, because the server keeps multicasts for the demo
    // while one is being recorded.
    svs.demo_file = file;
    SV_ResetDemoMulticast();
    SZ_Clear(&sv.multicast);
    MSG_PutByte(&sv.multicast, svc_stufftext);
    MSG_PutString(&sv.multicast, "echo hi\n");
    SV_Multicast(nullptr, MC_ALL_RELIABLE);
    SV_WriteDemoFrame();
    // The server must let go of the file before the test closes it, or a later frame would write
    // to a closed file.
    svs.demo_file = nullptr;

    std::rewind(file);
    std::vector<byte> bytes(65536);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ASSERT_GE(n, 4u);
    int length = LE_ReadS32(bytes.data());
    // The length leaves out its own four bytes, and equality shows that exactly one record was
    // written.
    ASSERT_EQ(static_cast<size_t>(length) + 4, n);
    szbuf_t sb;
    SZ_Init(&sb, bytes.data() + 4, length);
    // A freshly set up buffer counts as empty, so the size is set by hand to make the loaded bytes
    // readable.
    sb.cursize = length;
    EXPECT_EQ(MSG_GetByte(&sb), svc_frame);
    EXPECT_EQ(MSG_GetLong(&sb), sv.frame_num);
    EXPECT_EQ(MSG_GetByte(&sb), svc_packetentities);
    std::vector<int> numbers;
    for (;;) {
        uint32_t bits;
        int number = MSG_GetEntityHeader(&sb, &bits);
        if (number <= 0) break;
        static const ent_state_t none{};
        ent_state_t to{};
        // The values are not used, but the delta has to be read to bring the position to the next
        // entity header. A number of 0 ends the list.
        MSG_GetEntityDelta(&sb, &none, &to, number, bits);
        numbers.push_back(number);
    }
    EXPECT_EQ(numbers.size(), 3u);   // the three movers; no player is in the game
    EXPECT_EQ(MSG_GetByte(&sb), svc_stufftext);
    EXPECT_STREQ(MSG_GetString(&sb), "echo hi\n");
    // Writing the frame empties the store, so the same multicast is not repeated in the next
    // record.
    EXPECT_EQ(svs.demo_multicast.cursize, 0);
}

TEST(ServerDemo, PlaybackEndsOnANegativeLengthAndRefusesABlockLongerThanAMessage)
{
    // Any negative length ends playback quietly, not just -1, while one byte over the maximum
    // drops with an error.
    struct {
        const char* name;
        int length;
        const char* drop;
    } cases[] = {
        {"negative", -5, ""},
        {"minus one", -1, ""},
        {"too long", MAX_PACKETLEN + 1, "SV_SendClientMessages: msglen > MAX_MSGLEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartGame();
        FILE* file = std::tmpfile();
        byte block[4 + 2] = {2, 0, 0, 0, svc_nop, svc_nop};
        std::fwrite(block, 1, sizeof block, file);
        byte word[4];
        LE_WriteU32(word, static_cast<uint32_t>(c.length));
        std::fwrite(word, 1, 4, file);
        // Besides going back to the start, the rewind is required by C between writing to a stream
        // and reading from it.
        std::rewind(file);
        sv.state = SS_DEMO;
        sv.demo_file = file;
        SV_ResetDemoSeek();
        Set("paused", "0");
        Set("timedemo", "0");
        // With this setting the end of the demo leaves the game paused, which is how the end is
        // recognised below.
        Set("cl_demowait", "1");

        EXPECT_EQ(DropText([] { SV_SendClientMessages(); }), "");   // the first block plays
        std::string drop = DropText([] { SV_SendClientMessages(); });
        EXPECT_EQ(drop, c.drop);
        if (!c.drop[0]) {
            EXPECT_EQ(Value("paused"), 1);   // ended: waits at the end
        }
        // Playback may have closed the file and cleared the pointer already; closing it regardless
        // could close it twice.
        if (sv.demo_file) {
            std::fclose(sv.demo_file);
            sv.demo_file = nullptr;
        }
        sv.state = SS_GAME;
        Set("paused", "0");
    }
}

namespace {
std::vector<int> parsed;   // lengths the client was handed while seeking; -1 marks "forget effects"
void RecordSeek(const byte* packet, int length) { parsed.push_back(packet ? length : -1); }
}  // namespace

TEST(ServerDemo, SeekingForwardDoesNothingAndBackReplaysFromTheFirstPacket)
{
    StartGame();
    FILE* file = std::tmpfile();
    // Each record is 7 bytes, a 4-byte length and 3 of data, so packet i starts at offset 7 * i.
    for (int i = 0; i < 20; i++) {
        byte block[4 + 3] = {3, 0, 0, 0, svc_nop, static_cast<byte>(i), svc_nop};
        std::fwrite(block, 1, sizeof block, file);
    }
    std::rewind(file);
    sv.state = SS_DEMO;
    sv.demo_file = file;
    SV_ResetDemoSeek();
    Set("paused", "0");
    sv_demo_seek_hook = RecordSeek;
    // The local player joins while packet 2 is read: that packet is the first playable one.
    sv_client_active_fn local_active = sv_local_client_active;
    // A lambda used as a plain function pointer cannot capture, so the counter is static. It
    // answers false for packets 0 and 1 and true from the third call on.
    static int reads;
    reads = 0;
    sv_local_client_active = [] { return ++reads > 2; };
    // Fifteen calls read packets 0 to 14, so the next one to play is 15.
    for (int i = 0; i < 15; i++) SV_SendClientMessages();
    sv_local_client_active = local_active;

    // The status line's figures; counting the file leaves playback where it was.
    const long reading = std::ftell(file);
    sv_demo_status_t status;
    ASSERT_TRUE(SV_DemoStatus(&status));
    EXPECT_EQ(status.current, 15);
    EXPECT_EQ(status.count, 20);
    EXPECT_EQ(status.ended, 0);
    EXPECT_EQ(std::ftell(file), reading);

    parsed.clear();
    SV_DemoSeek(5, false);
    EXPECT_TRUE(parsed.empty());

    SV_DemoSeek(-10, false);   // from packet 14 back to 4: packets 2..3 are parsed again
    // The -1 comes first because old effects are forgotten before the replay; the two 3s are the
    // lengths of packets 2 and 3.
    EXPECT_EQ(parsed, (std::vector<int>{-1, 3, 3}));
    // Offset 28 is the start of packet 4, the next to be read.
    EXPECT_EQ(std::ftell(file), 4 * 7L);

    // Paused: the seek shows one packet, then each step one more.
    Set("paused", "1");
    // The first call shows packet 4 and the second is held by the pause, so the position stops at
    // 5.
    for (int i = 0; i < 2; i++) SV_SendClientMessages();
    ASSERT_TRUE(SV_DemoStatus(&status));
    EXPECT_EQ(status.current, 5);
    // A step lets one more packet through the pause, so two further calls move on by one, to 6.
    SV_DemoStep();
    for (int i = 0; i < 2; i++) SV_SendClientMessages();
    ASSERT_TRUE(SV_DemoStatus(&status));
    EXPECT_EQ(status.current, 6);
    EXPECT_EQ(status.count, 20);
    Set("paused", "0");

    // The hook is global, so it is cleared to keep later tests from recording into this list.
    sv_demo_seek_hook = nullptr;
    std::fclose(sv.demo_file);
    sv.demo_file = nullptr;
    sv.state = SS_GAME;
}

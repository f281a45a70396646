// The client's readers in process: server messages on a connected client, frames with their
// delta bases, configstring limits, light references, compressed packets and private lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_private.h"
#include "client/scene/scene.h"
#include "tests/client/fake_server.h"
#include "tests/support/engine_core.h"

namespace {
using dvxtest::MessageBytes;

// A stored (uncompressed) DEFLATE block around the bytes.
std::vector<uint8_t> StoredBlock(const std::vector<uint8_t>& data)
{
    MessageBytes b;
    // The 1 marks the final block with type stored. Then come the length and its complement,
    // masked to 16 bits, and the bytes as they are. Seven bytes of data give 01 07 00 F8 FF and
    // then the data, five bytes more than went in.
    b.Byte(1).Short(static_cast<int>(data.size())).Short(~static_cast<int>(data.size()) & 0xFFFF).Raw(data);
    return b.bytes;
}

// The fixture holds a client that is connected but not yet active, on the legacy protocol at ten
// updates a second, so one frame lasts 100 ms. Parse feeds it one packet and turns a raised error
// into text, which lets the tests compare faults and successes the same way.
class ClientParse : public testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Cvar_FindOrCreate("dv_extlimits_game", "1", 0);
        CL_EnsureParseEntities(nullptr);
        net_address_t loopback{};
        // Replies from the client collect in this channel's message buffer, where the update rate
        // test looks for them.
        Netchan_Open(NET_SIDE_CLIENT, &cls.netchan, loopback, 0);
        // Not active on purpose: the frame test watches a valid frame make that change.
        cls.state = CA_CONNECTED;
        cls.protocol = PROTOCOL_LEGACY;
        cls.frame_ms = 100;
        cls.update_rate = 10;
        cls.server_rate = 0;
        // The notice about compressed packets prints only while armed, and one of the tests waits
        // for it.
        cls.cpacket_notice_armed = 1;
    }

    // Parses the bytes as one packet; the error text, "" when none was raised.
    std::string Parse(const MessageBytes& m)
    {
        return dvxtest::ParseAsPacket(m);
    }
};

TEST_F(ClientParse, FaultsDropWithTheirTexts)
{
    MessageBytes cut_print;
    cut_print.Byte(svc_print).Byte(2).Raw({'h', 'i'});   // no terminator: reads past the end
    MessageBytes cut_configstring;
    // The slot number takes two bytes and only one is here, so the read runs out before any string
    // begins.
    cut_configstring.Byte(svc_configstring).Byte(1);
    MessageBytes flash_zero;
    // Entity 0 is the world, which cannot fire.
    flash_zero.Byte(svc_muzzlflash3).Short(0).Byte(1);
    MessageBytes sound_far;
    // The entity number sits above the low three bits of this short, so 2048 << 3 names entity
    // 2048, the number the error text repeats.
    sound_far.Byte(svc_sound).Byte(SOUNDMSG_ENTITY).Byte(1).Short(2048 << 3);
    MessageBytes cs_total;
    cs_total.Byte(svc_configstring).Short(3104).String("x");
    MessageBytes loose_frame_part;
    // This command is valid only as part of a svc_frame, not as a command of its own.
    loose_frame_part.Byte(svc_packetentities);
    MessageBytes pointer;
    // The command has a name, but the reader must refuse it like any unknown number.
    pointer.Byte(svc_configstring_pointer).Long(1234);
    MessageBytes cpacket_long;
    // The block claims 100 bytes and one follows, so the length has to be checked against what is
    // left in the packet.
    cpacket_long.Byte(svc_cpacket).Short(100).Byte(1);
    MessageBytes baseline_number;   // a 16-bit number, 4096
    // The first flag byte announces a second one, and the second says that the entity number is 16
    // bits wide. Its flag is shifted down by 8 because it travels in that second byte.
    baseline_number.Byte(svc_spawnbaseline).Byte(EDB_MORE1).Byte(EDB_NUMBER16 >> 8).Short(4096);

    struct row_t {
        const char* name;
        MessageBytes message;
        std::string text;
    } const rows[] = {
        {"bad command", MessageBytes().Byte(27), "CL_ParseServerMessage: Illegible server message"},
        {"zero command", MessageBytes().Byte(0), "CL_ParseServerMessage: Illegible server message"},
        {"cut print", cut_print, "CL_ParseServerMessage: Bad server message"},
        {"cut configstring", cut_configstring, "CL_ParseServerMessage: Bad server message"},
        {"muzzle flash on the world", flash_zero, "CL_ParseMuzzleFlash3: bad entity"},
        {"sound on a missing entity", sound_far, "CL_ParseStartSoundPacket: ent = 2048"},
        {"configstring past the table", cs_total, "configstring > MAX_CONFIGSTRINGS"},
        {"frame part alone", loose_frame_part, "Out of place frame data"},
        {"configstring pointer", pointer, "CL_ParseServerMessage: Illegible server message"},
        {"compressed block past the end", cpacket_long, "CL_ParseServerMessage: bad svc_cpacket length 100"},
        {"baseline past the entities", baseline_number, "CL_ParseServerMessage: bad baseline number 4096"},
        {"disconnect", MessageBytes().Byte(svc_disconnect), "Server disconnected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole text is compared, so a fault caught by the wrong check fails as well.
        EXPECT_EQ(Parse(row.message), row.text);
    }
}

TEST_F(ClientParse, ConfigstringLengthFollowsTheSlot)
{
    struct row_t {
        int index;
        // The length without the terminator. Slots are 64 bytes apart, and a string in slot 7 may
        // run on up to slot 29: (29 - 7) x 64 - 1 = 1407. Slot 28 has only its own 64 bytes left
        // before that border, hence 63.
        size_t kept;
    } const rows[] = {{7, 1407}, {28, 63}, {29, 63}, {33, 63}};
    // Longer than the largest limit, so every row is cut.
    std::string long_text(2000, 'q');
    for (const auto& row : rows) {
        MessageBytes m;
        m.Byte(svc_configstring).Short(row.index).String(long_text);
        // An overlong string is shortened and raises no error.
        ASSERT_EQ(Parse(m), "");
        // Checked right after its own packet, since a long string in slot 7 also covers the slots
        // behind it.
        EXPECT_EQ(std::strlen(CL_ConfigString(row.index)), row.kept) << row.index;
    }
}

TEST_F(ClientParse, LightStylesAndLightReferences)
{
    MessageBytes m;
    // Letters count from 'a' with 'm' as full brightness: a is 0 / 12 = 0, m is 12 / 12 = 1 and z
    // is 25 / 12 = 2.083.
    m.Byte(svc_configstring).Short(cl.caps.cs_lightstyles).String("amz");
    // The numbers are the origin, three for the colour, the intensity and the style.
    m.Byte(svc_configstring).Short(cl.caps.cs_lights).String("1 2 3 0.5 0.5 0.5 100 4");
    m.Byte(svc_configstring).Short(cl.caps.cs_lights + 9).String("4 5 6 1 1 1 50 2");
    // Two plain lights bring the list to four entries, so that light number 4 exists for the word
    // read below.
    for (int i = 0; i < 2; i++) m.Byte(svc_configstring).Short(cl.caps.cs_lights + 20 + i).String("0 0 0 0 0 0 1 0");
    ASSERT_EQ(Parse(m), "");
    const cl_lightstyle_t& style = cl.lightstyles[0];
    EXPECT_EQ(style.length, 3);
    EXPECT_FLOAT_EQ(style.value[0], 0.0f);
    EXPECT_FLOAT_EQ(style.value[1], 1.0f);
    EXPECT_NEAR(style.value[2], 2.083f, 0.001);
    ASSERT_EQ(cl.num_lightsources, 4);   // in arrival order, whatever the slot

    // Lighting word 0x1001: fields 1 and 4 name the lights 0 and 3; field 3 is 0 and ends it.
    ent_state_t from{}, to{};
    MessageBytes delta;
    // Each field is 10 bits wide and holds the list index plus one, which leaves 0 free as the end
    // mark: 0x1001 is 1 | 4 << 10.
    delta.Long(0x1001);
    // The entity reader is called directly here, so the test loads the engine's message itself.
    // Reading has to begin after the write, to start at the first byte.
    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, delta.bytes.data(), static_cast<int>(delta.bytes.size()));
    MSG_BeginReading(&net_message);
    // EDB_LIGHTS is the only flag given, so the reader takes nothing but the lighting word.
    CL_ReadEntityDelta(&net_message, &from, &to, 5, EDB_LIGHTS);
    ASSERT_EQ(to.num_lights, 2);
    EXPECT_EQ(to.light_index[0], 0);
    EXPECT_EQ(to.light_index[1], 3);
    EXPECT_FLOAT_EQ(to.light_origin[0][2], 3.0f);
    EXPECT_FLOAT_EQ(to.light_intensity[0], 100.0f);
    EXPECT_EQ(to.light_style[0], 4);

    // A light number at the limit is skipped and the next valid one takes the slot.
    delta = MessageBytes();
    // Field 513 would be index 512, which is past the limit. Field 2 is index 1, the light that
    // starts at 4 5 6.
    delta.Long(513 | (2 << 10));
    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, delta.bytes.data(), static_cast<int>(delta.bytes.size()));
    MSG_BeginReading(&net_message);
    CL_ReadEntityDelta(&net_message, &from, &to, 5, EDB_LIGHTS);
    // The target still held two lights from the first read, so the count is replaced and not added
    // to.
    ASSERT_EQ(to.num_lights, 1);
    EXPECT_EQ(to.light_index[0], 1);
    EXPECT_FLOAT_EQ(to.light_origin[0][0], 4.0f);
}

TEST_F(ClientParse, FramesNeedAUsableBaseAndTheFirstValidOneMakesTheClientActive)
{
    // A frame whose base is not in the ring stays invalid.
    MessageBytes stale;
    // Frame 40 asks for frame 7 as its base, which this client never received.
    stale.Byte(svc_frame).Long(40).Long(7).Byte(0).Byte(0);
    // An unusable frame still carries its player and entity parts, and they must be read to keep
    // the place in the packet.
    stale.Byte(svc_playerinfo).Short(0x2000).Byte(0).Byte(0).Long(0).Byte(svc_packetentities).Short(0);
    dvxtest::PrintCapture capture;
    ASSERT_EQ(Parse(stale), "");
    EXPECT_NE(capture.Text().find("Delta frame too old.\n"), std::string::npos) << capture.Text();
    // An invalid frame must not start the game.
    EXPECT_EQ(cls.state, CA_CONNECTED);

    // Delta 0 needs no base; 40 area bytes keep the first 32.
    MessageBytes first;
    first.Byte(svc_frame).Long(41).Long(0).Byte(0).Byte(40);
    // All 40 bytes have to be consumed even though fewer are kept, or the player part after them
    // would be read from the wrong place.
    for (int i = 0; i < 40; i++) first.Byte(i);
    // The 0x0002 flag announces the three origin values. They are in eighths of a unit, so -16
    // becomes the -2.0 checked below.
    first.Byte(svc_playerinfo).Short(0x2000 | 0x0002).Short(80).Short(-16).Short(8).Byte(0).Byte(0).Long(0);
    first.Byte(svc_packetentities);
    // The two flags bring one coordinate each, again in eighths: 200 / 8 = 25, which the next
    // frame must still show.
    first.Byte(0x01 | 0x02).Byte(9).Short(100).Short(200);   // entity 9 from its baseline
    first.Short(0);
    ASSERT_EQ(Parse(first), "");
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(cl.frame.areabits[31], 31);
    EXPECT_EQ(cl.frame.origin32[0], 80);
    EXPECT_FLOAT_EQ(cl.predicted_origin[1], -2.0f);
    ASSERT_EQ(cl.frame.num_entities, 1);

    // The next frame deltas from it: entity 9 and the player's origin carry over unchanged.
    MessageBytes next;
    next.Byte(svc_frame).Long(42).Long(41).Byte(0).Byte(0);
    // This time the origin flag is missing, so the old origin has to come from frame 41.
    next.Byte(svc_playerinfo).Short(0x2000).Byte(0).Byte(0).Long(0);
    next.Byte(svc_packetentities).Short(0);
    ASSERT_EQ(Parse(next), "");
    EXPECT_TRUE(cl.frame.valid);
    EXPECT_EQ(cl.frame.origin32[0], 80);
    ASSERT_EQ(cl.frame.num_entities, 1);
    // The frame stores a running number, and the mask turns it into a place in the ring.
    const ent_state_t& carried = cl_parse_entities.ring[static_cast<size_t>(cl.frame.parse_entities & cl_parse_entities.mask)];
    EXPECT_EQ(carried.number, 9);
    EXPECT_FLOAT_EQ(carried.origin[1], 25.0f);

    // A removal of an entity the base does not hold is reported; the old list still advances.
    MessageBytes remove;
    remove.Byte(svc_frame).Long(43).Long(42).Byte(0).Byte(0);
    remove.Byte(svc_playerinfo).Short(0x2000).Byte(0).Byte(0).Long(0);
    // The packet removes entity 4, but the base holds only entity 9.
    remove.Byte(svc_packetentities).Byte(0x40).Byte(4).Short(0);
    capture.Clear();
    ASSERT_EQ(Parse(remove), "");
    EXPECT_NE(capture.Text().find("U_REMOVE: oldnum != newnum\n"), std::string::npos);
    // The mismatched removal steps past entity 9 as well, so nothing is left in the frame.
    EXPECT_EQ(cl.frame.num_entities, 0);
}

TEST_F(ClientParse, CompressedPacketLeavesTheReceivedMessageAlone)
{
    // The engine's received message holds another packet, part read.
    const byte held[] = {svc_nop, svc_print, 2, 'h', 'e', 'l', 'd', 0};
    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, held, sizeof held);
    // Set off zero so that a reader which rewinds this message would be noticed.
    net_message.readcount = 1;
    // This copies the pointer and the counters, not the bytes behind them, so the contents are
    // compared with held separately at the end.
    const szbuf_t before = net_message;

    std::vector<uint8_t> block = StoredBlock({svc_print, 2, 'z', 'i', 'p', '\n', 0});
    MessageBytes m;
    m.Byte(svc_cpacket).Short(static_cast<int>(block.size())).Raw(block);
    m.Byte(svc_print).Byte(2).Raw({'a', 'f', 't', 'e', 'r', '\n', 0});
    // The packet lives in a buffer of its own, apart from net_message, so the test can tell
    // whether unpacking disturbs the engine's message.
    byte storage[256];
    szbuf_t packet;
    SZ_Init(&packet, storage, sizeof storage);
    SZ_Write(&packet, m.bytes.data(), static_cast<int>(m.bytes.size()));
    MSG_BeginReading(&packet);

    dvxtest::PrintCapture capture;
    ASSERT_NO_THROW(CL_ProcessPacket(&packet));
    // Both prints arrive in order: the packet resumes after its block.
    EXPECT_NE(capture.Text().find("zip\nafter\n"), std::string::npos) << capture.Text();
    EXPECT_GE(packet.readcount, packet.cursize);   // read to its end
    // Once the block is done, the packet must point at its own storage again.
    EXPECT_EQ(packet.data, storage);
    // The waiting print must not run as part of this packet.
    EXPECT_EQ(capture.Text().find("held"), std::string::npos);
    EXPECT_EQ(net_message.data, before.data);
    EXPECT_EQ(net_message.cursize, before.cursize);
    EXPECT_EQ(net_message.readcount, before.readcount);
    EXPECT_EQ(net_message.maxsize, before.maxsize);
    EXPECT_EQ(std::memcmp(net_message.data, held, sizeof held), 0);
}

TEST_F(ClientParse, CompressedPackets)
{
    // A stored DEFLATE block holding a print.
    std::vector<uint8_t> inner = {svc_print, 2, 'z', 'i', 'p', '\n', 0};
    MessageBytes m;
    std::vector<uint8_t> block = StoredBlock(inner);
    // The command after the block makes the reader carry on in the outer message once the block is
    // finished.
    m.Byte(svc_cpacket).Short(static_cast<int>(block.size())).Raw(block).Byte(svc_nop);
    dvxtest::PrintCapture capture;
    ASSERT_EQ(Parse(m), "");
    EXPECT_NE(capture.Text().find("zip\n"), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("dvded2: the server sends compressed packets (net_compress)\n"),
              std::string::npos);
    EXPECT_EQ(net_message.data[0], svc_cpacket);   // the outer message is back

    // A block inside a block.
    std::vector<uint8_t> nested = {svc_cpacket};
    // The inner block is 7 + 5 = 12 bytes. With a command byte and a length in front it makes 15,
    // and wrapping those once more gives an outer block of 20.
    MessageBytes nested_len;
    nested_len.Short(static_cast<int>(block.size())).Raw(block);
    nested.insert(nested.end(), nested_len.bytes.begin(), nested_len.bytes.end());
    std::vector<uint8_t> outer = StoredBlock(nested);
    MessageBytes twice;
    twice.Byte(svc_cpacket).Short(static_cast<int>(outer.size())).Raw(outer);
    // One level of compression is the limit. The inner block is valid in itself, so the nesting
    // alone causes the error.
    EXPECT_EQ(Parse(twice), "CL_ParseServerMessage: svc_cpacket inside svc_cpacket");

    // A bad block.
    MessageBytes bad;
    // The low three bits of 0x07 are all set, which DEFLATE reads as a final block of the reserved
    // type, so it cannot be unpacked.
    bad.Byte(svc_cpacket).Short(1).Byte(0x07);
    // Searching back from position 0 makes this a test of the beginning only and leaves the rest
    // of the message open.
    EXPECT_EQ(Parse(bad).rfind("Packet decompression error (-2: ", 0), 0u);
}

TEST_F(ClientParse, ServerDataChecksTheGameFolder)
{
    struct row_t {
        const char* folder;
        bool good;
    } const rows[] = {{"", true}, {"main", true}, {"mymod", true}, {"../x", false}, {"a/b", false},
                      {"..", false},   {".hidden", false}, {"c:", false}, {"a\\b", false}};
    for (const auto& row : rows) {
        MessageBytes m;
        // The folder name is the only part that differs between rows, so it alone decides whether
        // the packet passes.
        m.Byte(svc_serverdata).Long(32).Long(1).Byte(0).String(row.folder).Short(0).String("box");
        std::string error = Parse(m);
        // Path separators, a colon or a leading dot raise an error, while an empty name is
        // accepted.
        EXPECT_EQ(error.empty(), row.good) << row.folder << ": " << error;
    }
}

// Splitting is tested without the fixture, because it only takes a line apart and does not act on
// it.
TEST(ClientPrivate, SplitLines)
{
    struct row_t {
        // A private line begins with the byte 0x7f and a p. The hex escape ends before the p,
        // since p is not a hex digit.
        const char* line;
        int code;
        int v1, v2;
        const char* text;
    } const rows[] = {
        {"echo hi", PRIV_NONE, 0, 0, ""},
        {"\x7fp dlr 0 1", PRIV_DLR, 0, 1, ""},
        {"\x7fp dlr", PRIV_DLR, 0, 0, ""},
        {"\x7fp dlrx", PRIV_OTHER, 0, 0, "dlrx"},
        {"\x7fp cmp\n", PRIV_CMP, 0, 0, ""},
        {"\x7fp error \"bad thing\" more", PRIV_ERROR, 0, 0, "bad thing"},
        {"\x7fp error plain\r\n", PRIV_ERROR, 0, 0, "plain"},
        {"\x7fp modstack -  \r\n", PRIV_MODSTACK, 0, 0, "-"},
        {"\x7fp rgt   tune/a.txt \n", PRIV_RGT, 0, 0, "tune/a.txt"},
        {"\x7fp   fps 40", PRIV_FPS, 40, 0, ""},
        {"\x7fp upd 20", PRIV_UPD, 20, 0, ""},
        {"\x7fp snp", PRIV_SNP, 0, 0, ""},
        {"\x7fp wibble now", PRIV_OTHER, 0, 0, "wibble"},
    };
    for (const auto& row : rows) {
        // Left unset on purpose: the split has to fill in both values and the text, even for a
        // line that is not private.
        cl_private_command_t c;
        EXPECT_EQ(CL_SplitPrivateCommand(row.line, &c), row.code) << row.line;
        EXPECT_EQ(c.value1, row.v1) << row.line;
        EXPECT_EQ(c.value2, row.v2) << row.line;
        EXPECT_STREQ(c.text, row.text) << row.line;
    }
}

TEST_F(ClientParse, ServerFrameRateAndUpdateRateSetTheFrameLength)
{
    struct row_t {
        // The lines run in order on one client. With 40 and 20 the frame lasts 1000 / 20 = 50 ms,
        // and with 30 it is 1000 / 30 = 33 after rounding down. The values fps 45 and upd 5 are
        // refused and leave the old numbers in place.
        std::vector<const char*> lines;
        int server_rate;
        int frame_ms;
    } const rows[] = {
        {{"\x7fp fps 40", "\x7fp upd 20"}, 40, 50},
        {{"\x7fp fps 40", "\x7fp upd 30"}, 40, 33},
        {{"\x7fp fps 45"}, 0, 100},
        {{"\x7fp upd 5"}, 0, 100},
        {{"\x7fp upd 20"}, 0, 50},
    };
    for (const auto& row : rows) {
        // The rates live in the global client state, so each row starts again from the defaults.
        cls.server_rate = 0;
        cls.update_rate = 10;
        cls.frame_ms = 100;
        // A refused value still returns 1: the line was private and has been dealt with, so it
        // must not go on as an ordinary command.
        for (const char* line : row.lines) EXPECT_EQ(CL_RunPrivateCommand(line), 1);
        EXPECT_EQ(cls.server_rate, row.server_rate) << row.lines.back();
        EXPECT_EQ(cls.frame_ms, row.frame_ms) << row.lines.back();
    }
    // An ordinary line returns 0 and is left to the caller.
    EXPECT_EQ(CL_RunPrivateCommand("say hi"), 0);
}

TEST_F(ClientParse, UpdateRateIsSentOnceUntilItChanges)
{
    Cvar_FindOrCreate("cl_updaterate", "20", 0);
    // Zero means no rate has been sent yet, so the first one is not held back as a repeat.
    cls.last_update_sent = 0;
    // Learning the server's frame rate is what prompts the client to answer with its own wish.
    CL_RunPrivateCommand("\x7fp fps 40");
    int after_first = cls.netchan.message.cursize;
    EXPECT_GT(after_first, 0);
    // The buffer holds a command byte, the text and a terminator. Skipping the first byte and
    // counting two fewer leaves just the text.
    std::string sent(reinterpret_cast<const char*>(cls.netchan.message.data) + 1,
                     static_cast<size_t>(after_first - 2));
    EXPECT_EQ(sent, "\x7fp upd 20");
    CL_SendUpdateRate();
    // The wish is still 20, so the second call adds nothing to the buffer.
    EXPECT_EQ(cls.netchan.message.cursize, after_first);
}
}  // namespace

namespace {
TEST_F(ClientParse, SkinListUpdateOfAPreparedLevelCarriesItsEntryLength)
{
    // The flag decides whether a skin string is followed by a length byte, so the same kind of
    // message reads differently in the two halves of this test.
    cl_level_prepared = true;
    MessageBytes m;
    // The 4 is the length of one entry, and the twelve letters make three of them.
    m.Byte(svc_configstring).Short(cl.caps.cs_skins + 3).String("aaaabbbbcccc").Byte(4);
    // This print comes through only if the length byte was consumed; left unread, the 4 would be
    // taken for a command.
    m.Byte(svc_print).Byte(2).String("after\n");
    dvxtest::PrintCapture capture;
    EXPECT_EQ(Parse(m), "");
    EXPECT_STREQ(CL_ConfigString(cl.caps.cs_skins + 3), "aaaabbbbcccc");
    EXPECT_NE(capture.Text().find("after\n"), std::string::npos);
    cl_level_prepared = false;
    // Before the level is prepared there is no length byte: a byte after it is the next command.
    m = MessageBytes();
    // Command 27 is unknown, so the error proves that the byte was read as a command and not
    // skipped as a length.
    m.Byte(svc_configstring).Short(cl.caps.cs_skins + 3).String("aaaa").Byte(27);
    EXPECT_EQ(Parse(m), "CL_ParseServerMessage: Illegible server message");
}
}  // namespace

namespace {
// Frame numbers are the server's: any of them times the frame length keeps the client's clock
// within one frame of the frame's time, wrapping as the clock does, never overflowing.
TEST_F(ClientParse, FarFrameNumbersKeepTheClockInTheirWindow)
{
    // At 10 updates a second, 21474837 x 100 = 2147483700 passes the largest int by 53, which
    // makes it the nearest miss in the table. The others include both ends of the int range and a
    // plain first frame.
    struct {
        int number;
        int updates;   // a second: the frame length is 1000 / updates
    } const cases[] = {{335569921, 40}, {2147483647, 10}, {-2147483647 - 1, 10}, {1, 10}, {21474837, 10}};
    for (const auto& c : cases) {
        MessageBytes m = dvxtest::ServerData(32);
        // The rate comes before the frame in the packet, because the frame's time is worked out
        // from the frame length in force when it is read.
        m.Byte(svc_stufftext).String("\x7fp upd " + std::to_string(c.updates) + "\n");
        m.Raw(dvxtest::EmptyFrame(c.number).bytes);
        EXPECT_EQ(Parse(m), "") << c.number;
        EXPECT_EQ(cl.frame.serverframe, c.number);
        const int length = 1000 / c.updates;
        EXPECT_EQ(cls.frame_ms, length);
        // Unsigned subtraction gives the right distance even when the clock has wrapped between
        // the two times. A client clock ahead of the frame would show up as a huge number and fail
        // the check.
        const unsigned behind = static_cast<unsigned>(cl.frame.servertime) - static_cast<unsigned>(cl_time);
        EXPECT_LE(behind, static_cast<unsigned>(length)) << c.number;
        // The product is taken unsigned, since it then wraps in a defined way where a signed one
        // would overflow. For the first row, 335569921 x 25 = 8389248025, which wraps to
        // 4094280729.
        EXPECT_EQ(static_cast<unsigned>(cl.frame.servertime),
                  static_cast<unsigned>(c.number) * static_cast<unsigned>(length))
            << c.number;
    }
}
}  // namespace

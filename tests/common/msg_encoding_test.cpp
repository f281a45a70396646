// Message encoding: primitives, coordinates, strings, move deltas, directions, the capability
// record and the move checksum, as bytes on the wire under both protocols.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/msg.h"
#include "shared/game_api.h"
#include "shared/protocol.h"

namespace {

using bytes_t = std::vector<byte>;

// A write buffer plus a reader over what was written, both under the protocol the test picks.
struct MsgFixture : ::testing::Test {
    byte storage[4096];
    szbuf_t sb{};

    // Tests that loop over cases call this again to start each one with an empty buffer, and set
    // the protocol after it.
    void SetUp() override { SZ_Init(&sb, storage, sizeof storage); }
    // net_message is global, so it is left empty and under the legacy protocol for whichever test
    // runs next.
    void TearDown() override
    {
        MSG_ResetNetMessage();
        SZ_Clear(&net_message);
        net_message.protocol = PROTOCOL_LEGACY;
    }
    void Protocol(int p) { sb.protocol = p; }
    bytes_t Written() const { return bytes_t(storage, storage + sb.cursize); }
    // Puts raw bytes into the received message for the readers without a buffer argument.
    void Receive(const bytes_t& b)
    {
        MSG_ResetNetMessage();
        SZ_Clear(&net_message);
        // The reader takes the writer's protocol, since that decides how many bytes a coordinate
        // occupies.
        net_message.protocol = sb.protocol;
        // An empty vector may return a null data pointer, so nothing is written for it; the
        // message then simply has no bytes.
        if (!b.empty()) SZ_Write(&net_message, b.data(), static_cast<int>(b.size()));
        // Comes last, so that reading starts at the first byte just written.
        MSG_BeginReading(&net_message);
    }
    void ReceiveWritten() { Receive(Written()); }
};

TEST_F(MsgFixture, PrimitivesAreLittleEndian)
{
    // Only the low byte is sent, so 0x1FF goes out as 0xFF and reads back as 255.
    MSG_PutByte(&sb, 0x1FF);
    MSG_PutShort(&sb, -2);
    MSG_PutLong(&sb, 0x01020304);
    MSG_PutFloat(&sb, 1.0f);
    MSG_PutString(&sb, "ab");
    // A null string is written as a lone terminator and reads back as an empty string.
    MSG_PutString(&sb, nullptr);
    EXPECT_EQ(Written(), (bytes_t{0xFF, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3F,
                                  'a', 'b', 0, 0}));
    MSG_BeginReading(&sb);
    EXPECT_EQ(MSG_GetByte(&sb), 255);
    EXPECT_EQ(MSG_GetShort(&sb), -2);
    EXPECT_EQ(MSG_GetLong(&sb), 0x01020304);
    EXPECT_EQ(MSG_GetFloat(&sb), 1.0f);
    EXPECT_STREQ(MSG_GetString(&sb), "ab");
    EXPECT_STREQ(MSG_GetString(&sb), "");
    // Reading exactly up to the end does not count as reading past it.
    EXPECT_FALSE(MSG_ReadPastEnd(&sb));
}

TEST_F(MsgFixture, ShortReadsGiveMinusOneAndAdvanceByFullWidth)
{
    struct {
        int available;
        int (*read)(szbuf_t*);
        int width;
    } cases[] = {
        {0, MSG_GetByte, 1}, {0, MSG_GetChar, 1}, {1, MSG_GetShort, 2}, {3, MSG_GetLong, 4},
    };
    // A read that does not fit gives -1 but still moves the position by its full width. With 3
    // bytes present, reading a long leaves readcount at 4, and that excess is how the later
    // past-end check notices the short message.
    for (const auto& c : cases) {
        SZ_Clear(&sb);
        for (int i = 0; i < c.available; i++) MSG_PutByte(&sb, 0x7F);
        MSG_BeginReading(&sb);
        EXPECT_EQ(c.read(&sb), -1) << "width " << c.width;
        EXPECT_EQ(sb.readcount, c.width);
        EXPECT_TRUE(MSG_ReadPastEnd(&sb));
    }
}

TEST_F(MsgFixture, CoordinatesFollowTheProtocolWidth)
{
    // 4096.5 x 8 = 32772: its low 16 bits read back negative under the narrow protocol.
    struct {
        int protocol;
        float value;
        bytes_t wire;
        float back;
    } cases[] = {
        {PROTOCOL_LEGACY, 4096.5f, {0x04, 0x80}, -4095.5f},
        {PROTOCOL_DVX, 4096.5f, {0x04, 0x80, 0x00, 0x00}, 4096.5f},
        {PROTOCOL_LEGACY, -0.1f, {0x00, 0x00}, 0.0f},        // truncation toward zero
        {PROTOCOL_LEGACY, -1.3f, {0xF6, 0xFF}, -1.25f},
        {PROTOCOL_DVX, 1e30f, {0xFF, 0xFF, 0xFF, 0x7F}, 268435456.0f},   // clamped, not undefined
        {PROTOCOL_DVX, -1e30f, {0x00, 0x00, 0x00, 0x80}, -268435456.0f},
        {PROTOCOL_DVX, NAN, {0, 0, 0, 0}, 0.0f},
    };
    // Coordinates travel as eighths, cut toward zero: -1.3 x 8 = -10.4 becomes -10, the bytes F6
    // FF, and reads back as -1.25. Under the narrow protocol 32772 reads as 32772 - 65536 =
    // -32764, which is -4095.5. The largest 32-bit value divided by 8 rounds to 268435456 as a
    // float.
    for (const auto& c : cases) {
        SetUp();
        Protocol(c.protocol);
        MSG_PutCoord(&sb, c.value);
        EXPECT_EQ(Written(), c.wire) << c.value;
        ReceiveWritten();
        EXPECT_EQ(MSG_GetCoordFrom(&net_message), c.back) << c.value;
    }
}

TEST_F(MsgFixture, ShortCoordinateReadsAsMinusOneEighth)
{
    Protocol(PROTOCOL_DVX);
    Receive({0x01, 0x02});
    // Two of four bytes are there, so the read yields -1, and -1 / 8 is -0.125.
    EXPECT_EQ(MSG_GetCoordFrom(&net_message), -0.125f);
    Receive({});
    // The same -1 taken as an angle: one step of 360 / 256 = 1.40625 degrees, negative.
    EXPECT_EQ(MSG_GetAngle(&net_message), -1.40625f);
}

TEST_F(MsgFixture, AnglesAreOneSignedByte)
{
    struct {
        float value;
        int wire;
        float back;
    } cases[] = {
        {90.0f, 64, 90.0f}, {-90.0f, 192, -90.0f}, {359.0f, 255, -1.40625f}, {1.0f, 0, 0.0f}, {1e20f, 0xFF, -1.40625f},
    };
    // The circle is divided into 256 steps and the fraction is dropped: 90 gives 64, and 1 degree
    // is 0.71 steps and gives 0. The byte is read back as signed, so 359 degrees, step 255,
    // returns as -1.40625, nearly the same direction but not the same number.
    for (const auto& c : cases) {
        SetUp();
        MSG_PutAngle(&sb, c.value);
        ASSERT_EQ(sb.cursize, 1);
        EXPECT_EQ(storage[0], c.wire) << c.value;
        ReceiveWritten();
        EXPECT_EQ(MSG_GetAngle(&net_message), c.back) << c.value;
    }
}

TEST_F(MsgFixture, LongStringIsCutButConsumedToItsTerminator)
{
    std::string text(3000, 'x');
    MSG_PutString(&sb, text.c_str());
    MSG_PutByte(&sb, 42);
    MSG_BeginReading(&sb);
    // The reader returns 2047 of the 3000 characters but moves past the terminator, so the 42
    // behind it is read as its own value.
    EXPECT_EQ(std::strlen(MSG_GetString(&sb)), 2047u);
    // The tail past the limit must not be read as the next record.
    EXPECT_EQ(MSG_GetByte(&sb), 42);
    EXPECT_FALSE(MSG_ReadPastEnd(&sb));
}

TEST_F(MsgFixture, StringAndLineTerminators)
{
    // A string ends at 0 or at 0xFF. A line ends at a newline as well as at 0, so "c" and "d" come
    // from one stretch of text.
    Receive({'a', 0xFF, 'b', 0, 'c', '\n', 'd', 0});
    EXPECT_STREQ(MSG_GetString(&net_message), "a");
    EXPECT_STREQ(MSG_GetString(&net_message), "b");
    EXPECT_STREQ(MSG_GetLine(&net_message), "c");
    EXPECT_STREQ(MSG_GetLine(&net_message), "d");
    EXPECT_FALSE(MSG_ReadPastEnd(&net_message));
    // Unterminated text ends at the message end, which marks the message short.
    Receive({'e', 'f'});
    EXPECT_STREQ(MSG_GetLine(&net_message), "ef");
    // The missing terminator is looked for one byte beyond the message, and that attempt is what
    // marks it as read past the end.
    EXPECT_TRUE(MSG_ReadPastEnd(&net_message));
}

TEST_F(MsgFixture, MoveDeltaSendsChangedFieldsThenMsecAndLight)
{
    movecmd_t from{};
    movecmd_t cmd{};
    cmd.msec = 16;
    cmd.lightlevel = 99;
    cmd.angles[1] = -2;
    cmd.sidemove = 300;
    cmd.impulse = 7;
    MSG_PutMoveDelta(&sb, &from, &cmd);
    // A flag byte naming the changed fields comes first, then those fields in a fixed order: -2 as
    // FE FF, 300 (0x012C) as 2C 01, impulse 7. Msec 16 and light 99 close the record and have no
    // flag.
    EXPECT_EQ(Written(), (bytes_t{MDB_ANGLE1 | MDB_SIDE | MDB_IMPULSE, 0xFE, 0xFF, 0x2C, 0x01, 7, 16, 99}));

    MSG_BeginReading(&sb);
    movecmd_t back{};
    MSG_GetMoveDelta(&sb, &from, &back);
    // Fields that were not sent are taken from the base command. Both structs start zeroed, so
    // comparing their whole memory is meaningful.
    EXPECT_EQ(std::memcmp(&back, &cmd, sizeof cmd), 0);

    // Identical commands still carry the two trailing bytes.
    SZ_Clear(&sb);
    MSG_PutMoveDelta(&sb, &cmd, &cmd);
    // The flag byte is 0, meaning nothing changed, yet 16 and 99 are sent although the base holds
    // the same values.
    EXPECT_EQ(Written(), (bytes_t{0, 16, 99}));
}

TEST_F(MsgFixture, MoveDeltaPastTheEndReadsEveryFieldAsMinusOne)
{
    movecmd_t from{};
    from.forwardmove = 5;
    movecmd_t cmd{};
    MSG_BeginReading(&sb);
    // The buffer is empty, so the flag byte itself reads as -1, which has each flag set. The
    // fields are then read too and give -1 again, or 255 where they are stored as a byte; the 5 in
    // the base command is not kept. A caller has to check for a short message before using the
    // result.
    MSG_GetMoveDelta(&sb, &from, &cmd);
    EXPECT_EQ(cmd.forwardmove, -1);
    EXPECT_EQ(cmd.angles[2], -1);
    EXPECT_EQ(cmd.buttons, 255);
    EXPECT_EQ(cmd.msec, 255);
    EXPECT_TRUE(MSG_ReadPastEnd(&sb));
}

TEST_F(MsgFixture, DirectionTableIsUnitVectorsWithFixedEnds)
{
    EXPECT_FLOAT_EQ(vertex_normals[0][0], -0.525731f);
    EXPECT_FLOAT_EQ(vertex_normals[0][2], 0.850651f);
    EXPECT_FLOAT_EQ(vertex_normals[161][0], -0.688191f);
    EXPECT_FLOAT_EQ(vertex_normals[161][1], -0.587785f);
    EXPECT_FLOAT_EQ(vertex_normals[161][2], -0.425325f);
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        EXPECT_NEAR(std::sqrt(Vec3_Dot(vertex_normals[i], vertex_normals[i])), 1.0f, 1e-5f) << i;
        // Turning a table entry into an index must give that same entry back, or a direction would
        // change on its way over the wire.
        EXPECT_EQ(MSG_DirToIndex(vertex_normals[i]), i);
        // Two nearly equal entries would make the choice of index depend on rounding, so each pair
        // is kept apart.
        for (int j = 0; j < i; j++) EXPECT_LT(Vec3_Dot(vertex_normals[i], vertex_normals[j]), 0.999f) << i << " " << j;
    }
}

TEST_F(MsgFixture, DirectionWritesAndReads)
{
    vec3_t zero = {0, 0, 0};
    // A null pointer and a zero vector have no direction and are both sent as index 0.
    MSG_PutDir(&sb, nullptr);
    MSG_PutDir(&sb, zero);
    MSG_PutDir(&sb, vertex_normals[77]);
    EXPECT_EQ(Written(), (bytes_t{0, 0, 77}));
    ReceiveWritten();
    vec3_t d;
    // The first two reads use up the zeros; only the third result, entry 77, is compared.
    MSF_ReadDir(&net_message, d);
    MSF_ReadDir(&net_message, d);
    MSF_ReadDir(&net_message, d);
    EXPECT_EQ(d[0], vertex_normals[77][0]);
    EXPECT_EQ(d[2], vertex_normals[77][2]);

    // Index 162 is the first one after the last entry, 161. The empty message stands for a short
    // read. Each must raise an error instead of reading outside the table.
    for (const bytes_t& bad : {bytes_t{162}, bytes_t{255}, bytes_t{}}) {
        Receive(bad);
        EXPECT_ANY_THROW(MSF_ReadDir(&net_message, d));
    }
}

TEST_F(MsgFixture, CapabilityLayoutsOfBothLimitSets)
{
    server_caps_t classic, extended;
    MSG_ClassicServerCaps(&classic);
    MSG_ExtendedServerCaps(&extended);
    // Lists the bases in layout order, so one comparison covers the whole chain.
    auto bases = [](const server_caps_t& c) {
        return std::vector<int>{c.cs_models, c.cs_sounds, c.cs_images, c.cs_skins, c.cs_lightstyles, c.cs_items,
                                c.cs_playerskins, c.cs_flares, c.cs_lights, c.cs_general, c.cs_total};
    };
    // Each base is the one before it plus the size of the block between them: 32 + 256 models =
    // 288, then 384 sounds lead to 672. In the extended set 32 + 4096 models give 4128. Changing
    // one limit therefore moves the bases behind it.
    EXPECT_EQ(bases(classic), (std::vector<int>{32, 288, 672, 928, 1184, 1440, 1696, 1952, 2080, 2592, 3104}));
    EXPECT_EQ(bases(extended),
              (std::vector<int>{32, 4128, 8224, 12320, 16416, 16672, 16928, 17184, 21280, 37664, 38176}));
    EXPECT_TRUE(MSG_ServerCapsValid(&classic));
    EXPECT_TRUE(MSG_ServerCapsValid(&extended));
}

// The capability record both peers fill, the game module's limits block and the accepted ranges
// all come from the limits tables; each field must land where the table says.
TEST(LimitsTable, CapabilityRecordAndLimitsBlockFollowTheTable)
{
    struct {
        const char* what;
        void (*fill)(server_caps_t*);
        const table_limits_t& table;
        const extlimits_t& block;
    } sets[] = {
        {"classic", MSG_ClassicServerCaps, LIMITS_CLASSIC, EXTLIMITS_CLASSIC},
        {"extended", MSG_ExtendedServerCaps, LIMITS_EXTENDED, EXTLIMITS_ENGINE},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(set.what);
        server_caps_t caps;
        set.fill(&caps);
        const table_limits_t& t = set.table;
        // Both lists must keep the same order, since values are compared by position only.
        EXPECT_EQ((std::vector<int>{caps.max_entities, caps.max_models, caps.max_sounds, caps.max_images,
                                    caps.max_flares, caps.max_lightsources, caps.max_clients,
                                    caps.max_message_size}),
                  (std::vector<int>{t.max_entities, t.max_models, t.max_sounds, t.max_images, t.max_flares,
                                    t.max_lightsources, t.max_clients, t.max_message_size}));
        const extlimits_t& b = set.block;
        // max_entities stands in the list twice because the game's block stores it in two fields,
        // and both must follow the table.
        EXPECT_EQ((std::vector<int>{caps.max_entities, caps.max_models, caps.max_sounds, caps.max_images,
                                    caps.max_flares, caps.max_lightsources, caps.max_clients, caps.max_entities,
                                    caps.coord_bits, caps.cs_models, caps.cs_sounds, caps.cs_images,
                                    caps.cs_skins, caps.cs_lightstyles, caps.cs_items, caps.cs_playerskins,
                                    caps.cs_flares, caps.cs_lights, caps.cs_general, caps.cs_total}),
                  (std::vector<int>{b.max_entities, b.max_models, b.max_sounds, b.max_images,
                                    b.max_light_flares, b.max_light_sources, b.max_clients, b.max_entities2,
                                    b.coord_bits, b.cs_models, b.cs_sounds, b.cs_images, b.cs_skins,
                                    b.cs_lightstyles, b.cs_items, b.cs_playerskins, b.cs_lightflares,
                                    b.cs_lightsources, b.cs_general, b.cs_total}));
        EXPECT_TRUE(MSG_ServerCapsValid(&caps));
    }
}

TEST(LimitsTable, EachLimitIsAcceptedFromTheClassicValueToThePeerMaximum)
{
    // Member pointers tie a record field to its table limit, so one loop can probe each limit
    // alone while the others keep their classic values.
    struct {
        const char* what;
        int server_caps_t::*field;
        int32_t table_limits_t::*limit;
    } rows[] = {
        {"entities", &server_caps_t::max_entities, &table_limits_t::max_entities},
        {"models", &server_caps_t::max_models, &table_limits_t::max_models},
        {"sounds", &server_caps_t::max_sounds, &table_limits_t::max_sounds},
        {"images", &server_caps_t::max_images, &table_limits_t::max_images},
        {"flares", &server_caps_t::max_flares, &table_limits_t::max_flares},
        {"light sources", &server_caps_t::max_lightsources, &table_limits_t::max_lightsources},
        {"clients", &server_caps_t::max_clients, &table_limits_t::max_clients},
        {"message size", &server_caps_t::max_message_size, &table_limits_t::max_message_size},
    };
    for (const auto& row : rows) {
        const int lo = LIMITS_CLASSIC.*row.limit, hi = LIMITS_PEER_MAX.*row.limit;
        const struct {
            int value;
            // The values on both edges are accepted and the ones just outside are refused.
            bool valid;
        } probes[] = {{lo - 1, false}, {lo, true}, {hi, true}, {hi + 1, false}};
        for (const auto& probe : probes) {
            server_caps_t caps;
            MSG_ClassicServerCaps(&caps);
            caps.*row.field = probe.value;
            // The configuration bases depend on the limits, so they are recomputed after the edit
            // to keep the record consistent.
            MSG_ComputeConfigLayout(&caps);
            EXPECT_EQ(MSG_ServerCapsValid(&caps), probe.valid) << row.what << " " << probe.value;
        }
    }
}

TEST_F(MsgFixture, CapabilityRecordOnTheWire)
{
    server_caps_t caps;
    MSG_ExtendedServerCaps(&caps);
    MSG_PutServerCaps(&sb, &caps);
    ASSERT_EQ(sb.cursize, SERVER_CAPS_WIRE_SIZE);
    // The record opens with two 16-bit values, 1 and 32, followed by the 32-bit value 0x4000 =
    // 16384. A change in a field's width or order shows up here first.
    EXPECT_EQ(bytes_t(storage, storage + 8), (bytes_t{1, 0, 32, 0, 0x00, 0x40, 0, 0}));
    EXPECT_EQ(bytes_t(storage + 32, storage + 40), (bytes_t{0, 0, 1, 0, 15, 0, 0, 0}));
    ReceiveWritten();
    server_caps_t back;
    // The return value is the layout's total, equal to cs_total of the extended set.
    EXPECT_EQ(MSG_GetServerCaps(&net_message, &back), 38176);
    // The comparison covers the configuration bases too, so the reader has to fill them in as well
    // as the limits.
    EXPECT_EQ(std::memcmp(&back, &caps, sizeof caps), 0);
}

TEST_F(MsgFixture, CapabilityRangesDecideAcceptance)
{
    struct {
        const char* what;
        void (*edit)(server_caps_t*);
        bool valid;
    } cases[] = {
        {"300 clients", [](server_caps_t* c) { c->max_clients = 300; }, true},
        {"16 models", [](server_caps_t* c) { c->max_models = 16; }, false},
        {"version 2", [](server_caps_t* c) { c->version = 2; }, false},
        {"24-bit coordinates", [](server_caps_t* c) { c->coord_bits = 24; }, false},
        {"message 1399", [](server_caps_t* c) { c->max_message_size = 1399; }, false},
        {"total above 65534", [](server_caps_t* c) { c->max_lightsources = 32768; c->max_models = 16384; }, false},
        {"huge limits", [](server_caps_t* c) { c->max_models = c->max_sounds = c->max_images = 0x7FFFFFFF; }, false},
    };
    for (const auto& c : cases) {
        SetUp();
        server_caps_t caps;
        MSG_ClassicServerCaps(&caps);
        // The record is edited without recomputing its layout and then sent through the buffer;
        // the verdict is on what the reader makes of it. The three limits of 0x7FFFFFFF would
        // overflow an int when summed, and the record still has to be refused.
        c.edit(&caps);
        MSG_PutServerCaps(&sb, &caps);
        ReceiveWritten();
        server_caps_t back;
        MSG_GetServerCaps(&net_message, &back);
        EXPECT_EQ(MSG_ServerCapsValid(&back), c.valid) << c.what;
    }
}

TEST_F(MsgFixture, TruncatedCapabilityRecordIsRefused)
{
    server_caps_t caps;
    MSG_ClassicServerCaps(&caps);
    MSG_PutServerCaps(&sb, &caps);
    // The cut at 30 bytes falls inside max_clients, while max_lightsources just before it is
    // complete and reads as 512. From there on fields read as -1, which no limit allows, so a
    // short record is refused by the ordinary range check.
    Receive(bytes_t(storage, storage + 30));
    server_caps_t back;
    MSG_GetServerCaps(&net_message, &back);
    EXPECT_EQ(back.max_lightsources, 512);
    EXPECT_EQ(back.max_clients, -1);
    EXPECT_EQ(back.features, -1);
    EXPECT_FALSE(MSG_ServerCapsValid(&back));
}

TEST_F(MsgFixture, MoveChecksumCoversSixtyBytesSequenceAndChallenge)
{
    byte data[80];
    // The product is cut to a byte, giving a fixed pattern that is the same in each run.
    for (int i = 0; i < 80; i++) data[i] = static_cast<byte>(i * 7);
    int base = Com_MoveChecksum(data, 40, 100, 5555);
    EXPECT_EQ(Com_MoveChecksum(data, 40, 100, 5555), base);

    // Each input must move the result for at least one of a few neighbouring values; a single
    // 8-bit collision is possible, several in a row are not.
    auto moves = [&](auto fn) {
        // Only the low 8 bits are compared. One changed input may hit the same value by chance, so
        // four are tried and one difference is enough.
        for (int k = 1; k <= 4; k++)
            if ((fn(k) & 0xFF) != (base & 0xFF)) return true;
        return false;
    };
    EXPECT_TRUE(moves([&](int k) { return Com_MoveChecksum(data, 40, 100 + k, 5555); }));
    EXPECT_TRUE(moves([&](int k) { return Com_MoveChecksum(data, 40, 100, 5555 + k); }));
    EXPECT_TRUE(moves([&](int k) {
        byte copy[80];
        std::memcpy(copy, data, sizeof copy);
        // Index 39 is the last of the 40 bytes passed in, so this also shows that the end of the
        // data is covered.
        copy[39] ^= static_cast<byte>(k);
        return Com_MoveChecksum(copy, 40, 100, 5555);
    }));
    // Bytes past the first 60 are not covered.
    byte tail[80];
    std::memcpy(tail, data, sizeof tail);
    tail[70] ^= 0xFF;
    // The change at index 70 lies inside the given length of 80 but behind the first 60 bytes, so
    // it must not matter.
    EXPECT_EQ(Com_MoveChecksum(tail, 80, 9, 9), Com_MoveChecksum(data, 80, 9, 9));
    // Lengths 80 and 60 give the same result, so the length itself is limited to 60 before it can
    // affect the checksum.
    EXPECT_EQ(Com_MoveChecksum(data, 80, 9, 9), Com_MoveChecksum(data, 60, 9, 9));
}

}  // namespace

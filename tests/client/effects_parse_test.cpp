// Effect messages read field for field: each temporary-entity kind consumes exactly its
// payload under both position widths, unknown kinds and bad shooters drop the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/scene/scene.h"
#include "common/msg.h"
#include "tests/support/engine_core.h"

namespace {
struct payload_t {
    int kind;
    int positions;   // 6 bytes each under protocol 32, 12 under 33
    int bytes;       // every other field: bytes, directions, angles, shorts (2)
};
// From the payload table of temporary entities.
constexpr payload_t kPayloads[] = {
    {0, 1, 1},  {1, 1, 1},  {2, 1, 1},  {3, 1, 1},  {4, 2, 1},  {5, 1, 1},  {6, 1, 3},  {7, 1, 0},
    {8, 1, 0},  {9, 1, 0},  {10, 1, 1}, {11, 1, 1}, {12, 1, 3}, {13, 2, 0}, {14, 1, 1}, {15, 1, 1},
    {16, 1, 1}, {17, 1, 3}, {18, 2, 2}, {19, 1, 0}, {20, 1, 0}, {21, 2, 2}, {22, 1, 0}, {23, 1, 0},
    {24, 1, 0}, {25, 2, 0}, {26, 3, 2}, {27, 1, 3}, {28, 1, 1}, {29, 1, 1}, {30, 1, 0}, {31, 1, 3},
    {32, 1, 2}, {33, 1, 2}, {34, 1, 1}, {37, 1, 8}, {38, 1, 10}, {40, 0, 0}, {41, 0, 0}, {42, 1, 1},
    {43, 1, 5}, {44, 1, 0}, {45, 1, 2}, {46, 1, 2}, {47, 1, 3}, {48, 1, 1}, {49, 1, 3}, {50, 1, 6},
    {51, 2, 4}, {52, 1, 1}, {53, 1, 6}, {54, 2, 0}, {55, 1, 5}, {56, 1, 2}, {58, 1, 2},
};

class EffectMessages : public ::testing::Test {
protected:
    void SetUp() override { dvxtest::StartCore(); }
    // A message holding bytes, read under protocol.
    szbuf_t Message(const std::vector<byte>& bytes, int protocol)
    {
        data_ = bytes;
        data_.resize(bytes.size() + 1);
        szbuf_t sb;
        SZ_Init(&sb, data_.data(), static_cast<int>(data_.size()), protocol);
        SZ_Write(&sb, bytes.data(), static_cast<int>(bytes.size()));
        MSG_BeginReading(&sb);
        return sb;
    }
    std::vector<byte> data_;
};

TEST_F(EffectMessages, EachKindConsumesExactlyItsPayload)
{
    for (int protocol : {PROTOCOL_LEGACY, PROTOCOL_DVX}) {
        int position_bytes = protocol == PROTOCOL_DVX ? 12 : 6;
        for (const payload_t& p : kPayloads) {
            int payload = p.positions * position_bytes + p.bytes;
            std::vector<byte> bytes(static_cast<size_t>(1 + payload + 8), 7);   // trailing bytes stay unread
            bytes[0] = static_cast<byte>(p.kind);
            szbuf_t sb = Message(bytes, protocol);
            EXPECT_EQ(CL_ParseTEnt(&sb), p.kind);
            EXPECT_EQ(sb.readcount, 1 + payload) << "kind " << p.kind << " protocol " << protocol;
        }
    }
}

TEST_F(EffectMessages, UnknownOrMissingKindDropsTheConnection)
{
    for (std::vector<byte> bytes :
         {std::vector<byte>{35}, {36}, {39}, {57}, {59}, {200}, {255}, std::vector<byte>{}}) {
        szbuf_t sb = Message(bytes, PROTOCOL_LEGACY);
        EXPECT_THROW(CL_ParseTEnt(&sb), com_unwind_t);
        EXPECT_STREQ(Com_LastError(), "CL_ParseTEnt: bad type");
    }
}

TEST_F(EffectMessages, MuzzleFlashesReadShooterAndKind)
{
    struct {
        std::vector<byte> bytes;
        int limit;
        bool dropped;
    } const cases[] = {
        {{0x01, 0x00, 0x80}, 0, false},         // entity 1, silenced kind 0; limit defaults to 2048
        {{0xFF, 0x07, 0x05}, 0, false},         // 2047, the last below the default limit
        {{0x00, 0x08, 0x05}, 0, true},          // 2048
        {{0x00, 0x00, 0x05}, 2048, true},       // entity 0
        {{0xFF, 0x0F, 0x05}, 4096, false},      // a larger server limit
        {{0x05}, 2048, true},                   // ended inside the entity number
        {{}, 2048, true},
    };
    for (const auto& c : cases) {
        for (bool second : {false, true}) {
            szbuf_t sb = Message(c.bytes, PROTOCOL_DVX);
            auto parse = [&] {
                if (second)
                    CL_ParseMuzzleFlash2(&sb, c.limit);
                else
                    CL_ParseMuzzleFlash(&sb, c.limit);
            };
            if (c.dropped) {
                EXPECT_THROW(parse(), com_unwind_t);
                EXPECT_STREQ(Com_LastError(),
                             second ? "CL_ParseMuzzleFlash2: bad entity" : "CL_ParseMuzzleFlash: bad entity");
            } else {
                parse();
                EXPECT_EQ(sb.readcount, 3);
            }
        }
    }
}
}  // namespace

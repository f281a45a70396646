// Entity deltas: the exact bytes of the change bits and fields under both protocols, and the
// reader rebuilding the state the writer described.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/msg.h"

namespace {

using bytes_t = std::vector<byte>;
using edit_fn = void (*)(ent_state_t*);

// The edit for a state that stays all zero. Table rows use it as the base, and as the target too
// when nothing should differ.
void Nothing(ent_state_t*) {}

struct EntityDelta : ::testing::Test {
    byte storage[4096];
    szbuf_t sb{};

    void SetUp() override { SZ_Init(&sb, storage, sizeof storage); }
    // Copies just the cursize bytes written so far, so leftovers from an earlier, longer message
    // in storage never enter a comparison. The copy also outlives a later SZ_Clear.
    bytes_t Written() const { return bytes_t(storage, storage + sb.cursize); }

    // Writes to over from, reads it back over from and checks the wire fields came through.
    ent_state_t RoundTrip(const ent_state_t& from, const ent_state_t& to, int newentity = 0, int small = 0,
                          int version = 100)
    {
        // Starts the message at byte zero, because the reader below rewinds to the start and must
        // meet this delta first.
        SZ_Clear(&sb);
        // force is 1 here, so even two equal states leave a header to read back.
        MSG_PutEntityDelta(&from, &to, &sb, 1, newentity, small, version);
        MSG_BeginReading(&sb);
        uint32_t bits = 0;
        // The header must be read first: it yields the change bits that tell MSG_GetEntityDelta
        // which fields follow, and the entity number.
        int number = MSG_GetEntityHeader(&sb, &bits);
        EXPECT_EQ(number, to.number);
        // Declared without an initializer: the reader has to fill it from the base state and then
        // apply the fields it finds.
        ent_state_t back;
        MSG_GetEntityDelta(&sb, &from, &back, number, bits);
        EXPECT_EQ(sb.readcount, sb.cursize) << "reader and writer disagree on the layout";
        return back;
    }
};

// One table row: two edits applied to zeroed states, the arguments of the write, and the exact
// bytes expected. what names the row in a failure message.
struct golden_t {
    const char* what;
    int protocol;
    int number;
    edit_fn from;
    edit_fn to;
    // Passed on in this order to MSG_PutEntityDelta. A row ending in 0, 0, 1, 100 is not forced,
    // not a new entity, may use small moves and is written for version 100.
    int force, newentity, small, version;
    // Change bits come first, one to four bytes. Bit 0x80 in each of the first three says that
    // another follows. Then comes the entity number, in two bytes when 0x01 is set in the second
    // bit byte, then the fields. Number 300 is 0x012C, hence 0x90, 0x01, 0x2C, 0x01.
    bytes_t wire;
};

// Pins the layout byte by byte, then lets the reader walk the same bytes. Rebuilt values are not
// compared here, since some rows lose data on purpose: model index 300 goes out as the single byte
// 0x2C under PROTOCOL_LEGACY.
TEST_F(EntityDelta, GoldenBytes)
{
    // Coordinates travel as eighths: -1 becomes -8, or 0xF8, 0xFF. A small move is a byte holding
    // 128 plus quarters of the difference, so 3 gives 140, while 32 would need 256 and goes in
    // full. Angles map 360 degrees onto 256 steps, so -90 wraps to 192. Packed lights store index
    // + 1 in each 10-bit field: indexes 0 and 3 make 1 + (4 << 10) = 0x1001. The counted form
    // sends at most three lights, even when num_lights is 9.
    const golden_t cases[] = {
        {"small move (3,4,0)", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { Vec3_Set(e->origin, 3, 4, 0); }, 0, 0, 1, 100,
         {0x23, 5, 140, 144}},
        {"move of exactly 32 goes in full", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->origin[0] = 32; }, 0, 0, 1, 100,
         {0x01, 5, 0x00, 0x01}},
        {"small moves not allowed", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->origin[1] = -1; }, 0, 0, 0, 100,
         {0x02, 5, 0xF8, 0xFF}},
        {"number 300 needs two bit bytes", PROTOCOL_LEGACY, 300, Nothing,
         [](ent_state_t* e) { e->frame = 3; }, 0, 0, 0, 100,
         {0x90, 0x01, 0x2C, 0x01, 3}},
        {"solid alone needs four bit bytes", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->solid = 0x1234; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x08, 5, 0x34, 0x12}},
        {"skin 70000 sets both skin bits", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->skin = 70000; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x81, 0x02, 5, 0x70, 0x11, 0x01, 0x00}},
        {"skin 300 is two bytes", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->skin = 300; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x02, 5, 0x2C, 0x01}},
        {"forced unchanged entity", PROTOCOL_LEGACY, 7, Nothing, Nothing, 1, 0, 0, 100,
         {0x00, 7}},
        {"unchanged entity 256 goes unforced", PROTOCOL_LEGACY, 256, Nothing, Nothing, 0, 0, 0, 100,
         {0x80, 0x01, 0x00, 0x01}},
        {"model index narrow", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->model_index = 300; }, 0, 0, 0, 100,
         {0x80, 0x08, 5, 0x2C}},
        {"model index wide", PROTOCOL_DVX, 5, Nothing,
         [](ent_state_t* e) { e->model_index = 300; }, 0, 0, 0, 100,
         {0x80, 0x08, 5, 0x2C, 0x01}},
        {"frame, effects and render flags by width", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->frame = 400; e->effects = 40000; e->render_flags = 0x100; e->render_flags2 = 1; },
         0, 0, 0, 100,
         {0x80, 0xC0, 0x0E, 5, 0x90, 0x01, 0x40, 0x9C, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}},
        {"render flags or past 32767 go as two longs", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->render_flags2 = 0x8000; }, 0, 0, 0, 100,
         {0x80, 0x90, 0x04, 5, 0, 0, 0, 0, 0x00, 0x80, 0, 0}},
        {"new entity sends its old origin; event and sound", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { Vec3_Set(e->old_origin, 1, 2, 3); e->event = 9; e->sound = 12; }, 0, 1, 0, 100,
         {0x80, 0xA0, 0x80, 0x05, 5, 8, 0, 16, 0, 24, 0, 12, 9}},
        {"beam always sends its old origin", PROTOCOL_DVX, 5,
         [](ent_state_t* e) { e->render_flags = RF_BEAM; },
         [](ent_state_t* e) { e->render_flags = RF_BEAM; Vec3_Set(e->old_origin, 0, 0, -1); }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x01, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF}},
        {"sound at 256 is wide", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->sound = 256; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x10, 5, 0x00, 0x01}},
        {"angles in order 0,1,2", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { Vec3_Set(e->angles, 90, 180, -90); }, 0, 0, 0, 100,
         {0x8C, 0x04, 5, 64, 128, 192}},
        {"shade as a byte", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->shade = 0.5f; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x80, 5, 190}},
        {"shade beyond 1 saturates", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->shade = 7.0f; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x80, 5, 255}},
        {"lights packed in 10-bit fields", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->num_lights = 2; e->light_index[0] = 0; e->light_index[1] = 3; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x40, 5, 0x01, 0x10, 0x00, 0x00}},
        {"lights as a count and shorts", PROTOCOL_DVX, 5, Nothing,
         [](ent_state_t* e) { e->num_lights = 9; e->light_index[0] = 600; e->light_index[1] = 1; e->light_index[2] = 2; },
         0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x40, 5, 3, 0x58, 0x02, 1, 0, 2, 0}},
        {"negative light count sends none", PROTOCOL_DVX, 5, Nothing,
         [](ent_state_t* e) { e->num_lights = -4; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x40, 5, 0}},
        {"light change in unsent bytes still flags the block", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->light_color[2][1] = 1.0f; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x40, 5, 0, 0, 0, 0}},
        {"part model index, base skin and skins", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) {
             // On the wire the count 2 comes first, then a mask of changed parts: 0x02 stands for
             // part 1 alone.
             e->part_count = 2;
             e->parts[1].model_index = 7;
             // With the model index and skins also changed, the field mask of this part is 0x07,
             // followed by the bytes 7 and 3.
             e->parts[1].hidden_objects = 3;
             // Skins have a mask of their own: slots 2 and 7 give 0x04 | 0x80 = 0x84, then one
             // byte for each, lowest slot first.
             e->parts[1].skins[2] = 4;
             e->parts[1].skins[7] = 5;
         },
         0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x30, 5, 2, 0x02, 0x07, 7, 3, 0x84, 4, 5}},
        {"part that differs only in unsent bytes", PROTOCOL_LEGACY, 5, Nothing,
         [](ent_state_t* e) { e->parts[6].object_bounds[0] = 1; }, 0, 0, 0, 100,
         {0x80, 0x80, 0x80, 0x20, 5, 0x40, 0x00}},
        {"player model: three parts, no model index, part 3 model", PROTOCOL_DVX, 5,
         [](ent_state_t* e) { e->model_index = 255; },
         [](ent_state_t* e) {
             // Both states hold 255, so the entity's model index is unchanged and the row shows
             // only how the parts are treated.
             e->model_index = 255;
             // The count differs from the base, yet no count byte and no count bit appear in the
             // expected bytes.
             e->part_count = 4;
             // This change is left out: the field mask of part 0 is 0x04, skins only, though its
             // model index went from 0 to 9.
             e->parts[0].model_index = 9;
             e->parts[0].skins[0] = 1;
             // Goes last as the two bytes 0xFF, 0x00 under a change bit of its own, outside the
             // part mask.
             e->parts[3].model_index = 255;
             // Part 4 lies beyond the three parts sent in this form, so the part mask stays 0x01.
             e->parts[4].skins[0] = 1;
         },
         0, 0, 0, 114,
         {0x80, 0x80, 0xA0, 0x20, 5, 0x01, 0x04, 0x01, 1, 0xFF, 0x00}},
        {"player model ignored for old clients", PROTOCOL_LEGACY, 5,
         [](ent_state_t* e) { e->model_index = 255; },
         [](ent_state_t* e) { e->model_index = 255; e->part_count = 1; }, 0, 0, 0, 113,
         {0x80, 0x80, 0x80, 0x10, 5, 1}},
    };
    for (const golden_t& c : cases) {
        // The framework calls SetUp once per test, so each row calls it again to begin with an
        // empty buffer. The protocol is assigned afterwards, so that initialising the buffer
        // cannot replace it.
        SetUp();
        sb.protocol = c.protocol;
        ent_state_t from{}, to{};
        c.from(&from);
        c.to(&to);
        // Set after the edits and equal on both sides, so the number itself never counts as a
        // difference.
        from.number = to.number = c.number;
        MSG_PutEntityDelta(&from, &to, &sb, c.force, c.newentity, c.small, c.version);
        EXPECT_EQ(Written(), c.wire) << c.what;
        if (c.wire.empty()) continue;
        // The reader must land exactly at the end of what was written.
        MSG_BeginReading(&sb);
        uint32_t bits;
        int number = MSG_GetEntityHeader(&sb, &bits);
        EXPECT_EQ(number, c.number) << c.what;
        ent_state_t back;
        MSG_GetEntityDelta(&sb, &from, &back, number, bits);
        EXPECT_EQ(sb.readcount, sb.cursize) << c.what;
    }
}

// Entity numbers come from the engine itself: a bad one is a fault that ends the program.
TEST_F(EntityDelta, BadEntityNumbersAreFatal)
{
    // In this style googletest runs the test program anew for each death check, and the child
    // process works through this test up to the statement that should die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ent_state_t from{}, to{};
    // Both states are zeroed, so the number is 0, which counts as unset.
    EXPECT_DEATH(MSG_PutEntityDelta(&from, &to, &sb, 1, 0, 0, 100), "Unset entity number");
    to.number = 2048;
    EXPECT_DEATH(MSG_PutEntityDelta(&from, &to, &sb, 1, 0, 0, 100), "Entity number >= MAX_EDICTS");
    sb.protocol = PROTOCOL_DVX;
    // Under PROTOCOL_DVX the largest number accepted is 65534, so the two values on either side of
    // the limit are tried.
    to.number = 65535;
    EXPECT_DEATH(MSG_PutEntityDelta(&from, &to, &sb, 1, 0, 0, 100), "Entity number >= MAX_EDICTS");
    to.number = 65534;
    // The fatal calls ran in child processes, so the buffer here is still empty and holds only
    // this write: the two-byte number flag and 65534 as 0xFE, 0xFF.
    MSG_PutEntityDelta(&from, &to, &sb, 1, 0, 0, 100);
    EXPECT_EQ(Written(), (bytes_t{0x80, 0x01, 0xFE, 0xFF}));
}

// Holds for numbers that fit in one byte. From 256 up a header goes out even for an unchanged
// entity, as the golden row for 256 shows.
TEST_F(EntityDelta, UnchangedEntityIsNotWrittenWithoutForce)
{
    ent_state_t e{};
    e.number = 12;
    // A nonzero origin makes sure the state is compared with its base and not with zero.
    e.origin[0] = 5;
    MSG_PutEntityDelta(&e, &e, &sb, 0, 0, 1, 120);
    EXPECT_EQ(sb.cursize, 0);
}

// Passes one pointer as both base and target. Whatever the writer does with that, its output must
// match a comparison with a separate equal state, including rows where an unchanged entity still
// produces bytes.
TEST_F(EntityDelta, StateAgainstItselfWritesWhatAnEqualCopyWould)
{
    const struct {
        const char* what;
        int number;
        edit_fn edit;
    } cases[] = {
        {"plain model", 12, [](ent_state_t* e) { e->model_index = 3; }},
        {"number above 255: the header goes anyway", 300, [](ent_state_t* e) { e->model_index = 3; }},
        {"parts and lights", 12,
         [](ent_state_t* e) {
             e->part_count = 2;
             e->parts[1].model_index = 4;
             e->parts[1].skins[2] = 7;
             e->num_lights = 1;
             e->light_index[0] = 5;
         }},
        {"one-frame event", 12, [](ent_state_t* e) { e->event = 2; }},
        {"beam", 12, [](ent_state_t* e) { e->render_flags = RF_BEAM; }},
        {"player model with its weapon part", 12,
         [](ent_state_t* e) {
             // With model index 255 the writer may take the player form, which treats part 3 apart
             // from the others. Version 100 is tried as well as 114.
             e->model_index = PLAYER_MODEL_INDEX;
             e->parts[3].model_index = PLAYER_MODEL_INDEX;   // the weapon part
         }},
        {"origin that is not a number", 12, [](ent_state_t* e) { e->origin[1] = std::nanf(""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ent_state_t e{};
        e.number = c.number;
        c.edit(&e);
        // Taken after the edit, so both states have equal contents and differ only in address. The
        // NaN row matters here: a NaN compares unequal even to itself, so a comparison by value
        // can report a change.
        ent_state_t copy = e;
        for (int version : {100, 114}) {   // 114: a client that knows player models
            SZ_Clear(&sb);
            MSG_PutEntityDelta(&copy, &e, &sb, 0, 0, 1, version);
            bytes_t against_copy = Written();
            SZ_Clear(&sb);
            MSG_PutEntityDelta(&e, &e, &sb, 0, 0, 1, version);
            EXPECT_EQ(Written(), against_copy) << "version " << version;
        }
    }
}

// Values are chosen to survive both protocols without rounding, so exact equality is a fair check,
// and to use wide fields: number 900 and frame 1000 do not fit in a byte.
TEST_F(EntityDelta, ReaderRebuildsTheState)
{
    for (int protocol : {PROTOCOL_LEGACY, PROTOCOL_DVX}) {
        sb.protocol = protocol;
        ent_state_t from{};
        from.number = 900;
        Vec3_Set(from.origin, 100, -200, 300);
        // The base has an event and the target has none. A reader that copied the whole base would
        // bring back 4.
        from.event = 4;
        ent_state_t to = from;
        // Both changed coordinates are multiples of 1/8, the step used on the wire. The unchanged
        // y need not be sent.
        Vec3_Set(to.origin, 101.5f, -200, 250.25f);
        Vec3_Set(to.angles, 45, 0, -45);
        // Kept below 256, because a larger index would lose its high byte under PROTOCOL_LEGACY.
        to.model_index = 200;
        to.frame = 1000;
        to.skin = 65535;
        to.effects = 255;
        to.render_flags = 0x4000;
        to.render_flags2 = 0x2;
        to.solid = 0xABCD;
        to.sound = 3;
        to.event = 0;
        to.shade = -1.0f;
        to.part_count = 3;
        to.parts[2].model_index = 77;
        to.parts[2].skins[5] = 200;
        to.num_lights = 2;
        to.light_index[0] = 17;
        // Packed as 501, which still fits a 10-bit field with its limit of 1023.
        to.light_index[1] = 500;
        ent_state_t back = RoundTrip(from, to);
        EXPECT_EQ(back.number, 900);
        EXPECT_EQ(back.origin[0], 101.5f);
        EXPECT_EQ(back.origin[2], 250.25f);
        // The target's old_origin is zero and is not sent, so 100 can only come from the base
        // origin.
        EXPECT_EQ(back.old_origin[0], 100.0f) << "old origin starts as the previous origin";
        EXPECT_EQ(back.angles[0], 45.0f);
        EXPECT_EQ(back.angles[2], -45.0f);
        EXPECT_EQ(back.model_index, 200);
        EXPECT_EQ(back.frame, 1000);
        EXPECT_EQ(back.skin, 65535u);
        EXPECT_EQ(back.effects, 255);
        EXPECT_EQ(back.render_flags, 0x4000u);
        EXPECT_EQ(back.render_flags2, 0x2u);
        EXPECT_EQ(back.solid, 0xABCD);
        EXPECT_EQ(back.sound, 3);
        EXPECT_EQ(back.event, 0) << "events last one frame";
        EXPECT_EQ(back.shade, -1.0f);
        EXPECT_EQ(back.part_count, 3);
        EXPECT_EQ(back.parts[2].model_index, 77);
        EXPECT_EQ(back.parts[2].skins[5], 200);
        EXPECT_EQ(back.num_lights, 2);
        EXPECT_EQ(back.light_index[0], 17);
        EXPECT_EQ(back.light_index[1], 500);
    }
}

// The differences 10.25 and -9.5 are 41 and -38 quarters, both within a byte around 128. The
// reader must add them to the base, 1000 + 41 / 4 = 1010.25, and keep z, which did not change.
TEST_F(EntityDelta, SmallMoveRebuildsFromTheBaseOrigin)
{
    ent_state_t from{};
    from.number = 3;
    Vec3_Set(from.origin, 1000, 1000, 1000);
    ent_state_t to = from;
    Vec3_Set(to.origin, 1010.25f, 990.5f, 1000);
    ent_state_t back = RoundTrip(from, to, 0, 1);
    EXPECT_EQ(back.origin[0], 1010.25f);
    EXPECT_EQ(back.origin[1], 990.5f);
    EXPECT_EQ(back.origin[2], 1000.0f);
}

TEST_F(EntityDelta, LightWordWithEmptyFirstFieldHoldsNoLights)
{
    // A zero field ends the list whatever follows it.
    byte wire[] = {0x80, 0x80, 0x80, 0x40, 5, 0x00, 0x10, 0x00, 0x00};
    // The message is made by hand: the array already holds the bytes, so cursize is set directly
    // instead of writing them. The light word is 0x1000, with zero in the first field and 4,
    // meaning index 3, in the second.
    szbuf_t in{};
    SZ_Init(&in, wire, sizeof wire);
    in.cursize = sizeof wire;
    uint32_t bits;
    int number = MSG_GetEntityHeader(&in, &bits);
    ent_state_t from{}, back;
    // The base has two lights, so a result of 0 proves that the word replaced the list and that
    // the base count was not kept.
    from.num_lights = 2;
    MSG_GetEntityDelta(&in, &from, &back, number, bits);
    EXPECT_EQ(back.num_lights, 0);
}

TEST_F(EntityDelta, ShortMessageIsDetectedAfterReading)
{
    ent_state_t from{}, to{};
    to.number = 5;
    to.skin = 70000;
    MSG_PutEntityDelta(&from, &to, &sb, 0, 0, 0, 100);
    // Skin 70000 takes four bytes at the end of the message. Cutting two leaves the header and
    // number whole and makes the skin itself run out of data.
    sb.cursize -= 2;
    MSG_BeginReading(&sb);
    uint32_t bits;
    int number = MSG_GetEntityHeader(&sb, &bits);
    ent_state_t back;
    MSG_GetEntityDelta(&sb, &from, &back, number, bits);
    // The shortage shows on the buffer afterwards, so a caller has to make this check before using
    // the rebuilt state.
    EXPECT_TRUE(MSG_ReadPastEnd(&sb));
}

}  // namespace

namespace {

// A listen server and its client write and read under different protocols at the same moment:
// each buffer carries its own, so writes and reads may interleave freely.
TEST(MessageProtocol, BuffersOfBothProtocolsInterleaveInOneProcess)
{
    // Keeps a buffer together with what its protocol should yield: three coordinates of two or
    // four bytes each, and model index 300 cut to 44 or kept whole.
    struct side_t {
        int protocol;
        byte storage[1024];
        szbuf_t sb;
        int coord_bytes;   // one position on the wire
        int model_back;    // model index 300 as its reader sees it
    } sides[2] = {{PROTOCOL_LEGACY, {}, {}, 6, 300 & 0xFF}, {PROTOCOL_DVX, {}, {}, 12, 300}};
    for (side_t& s : sides) SZ_Init(&s.sb, s.storage, sizeof s.storage, s.protocol);

    // Multiples of 1/8 that also fit a signed 16-bit count of eighths: -4000.5 becomes -32004,
    // just inside the limit of -32768.
    const float coords[] = {1000.125f, -4000.5f, 12.875f};
    for (int round = 0; round < 3; round++) {
        // The sides alternate inside each round, so a protocol kept in one shared place would be
        // wrong for every second write.
        for (side_t& s : sides) {
            const int before = s.sb.cursize;
            vec3_t pos = {coords[round], -coords[round], coords[(round + 1) % 3]};
            MSG_PutPosition(&s.sb, pos);
            EXPECT_EQ(s.sb.cursize - before, s.coord_bytes) << s.protocol;
            ent_state_t from{}, to{};
            from.number = to.number = 1500 + round;
            to.model_index = 300;
            Vec3_Copy(pos, to.origin);
            MSG_PutEntityDelta(&from, &to, &s.sb, 0, 0, 0, 120);
        }
    }

    for (side_t& s : sides) MSG_BeginReading(&s.sb);
    for (int round = 0; round < 3; round++) {
        // Reads alternate the same way, and each side must consume fields in the order they were
        // written: position, header, delta.
        for (side_t& s : sides) {
            SCOPED_TRACE(s.protocol);
            const float x = coords[round], z = coords[(round + 1) % 3];
            EXPECT_EQ(MSG_GetCoordFrom(&s.sb), x);
            EXPECT_EQ(MSG_GetCoordFrom(&s.sb), -x);
            EXPECT_EQ(MSG_GetCoordFrom(&s.sb), z);
            uint32_t bits;
            const int number = MSG_GetEntityHeader(&s.sb, &bits);
            EXPECT_EQ(number, 1500 + round);
            ent_state_t from{}, back;
            MSG_GetEntityDelta(&s.sb, &from, &back, number, bits);
            EXPECT_EQ(back.model_index, s.model_back);
            EXPECT_EQ(back.origin[0], x);
            EXPECT_EQ(back.origin[1], -x);
            EXPECT_EQ(back.origin[2], z);
        }
    }
    for (const side_t& s : sides) EXPECT_EQ(s.sb.readcount, s.sb.cursize) << s.protocol;
}

}  // namespace

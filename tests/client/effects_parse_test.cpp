// Effect messages read field for field: each temporary-entity kind consumes exactly its
// payload under both position widths, unknown kinds and bad shooters drop the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "shared/protocol.h"
#include "tests/client/fake_server.h"
#include "tests/client/scene_fixture.h"
#include "tests/support/collision_world.h"
#include "tools/lib/bsp_writer.h"
#include "tests/support/engine_core.h"

namespace {
// One row gives the size of a message after its kind byte, as positions times the position width
// plus bytes. Kind 26, with 3 positions and 2 other bytes, takes 3 * 6 + 2 = 20 bytes under
// protocol 32 and 3 * 12 + 2 = 38 under 33. A new kind needs a row here, or the payload test below
// does not cover it.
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
        // The buffer is a member because the returned szbuf_t reads from it after this call has
        // ended. Each call overwrites it, so only the newest message may be read.
        data_ = bytes;
        // The extra byte keeps the size above zero when the message is empty, which the
        // missing-kind case relies on.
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
            // The eight spare bytes let a parser that reads too far show up as a readcount that is
            // too large, instead of running into the end of the message.
            std::vector<byte> bytes(static_cast<size_t>(1 + payload + 8), 7);   // trailing bytes stay unread
            bytes[0] = static_cast<byte>(p.kind);
            szbuf_t sb = Message(bytes, protocol);
            EXPECT_EQ(CL_ParseTEnt(&sb), p.kind);
            // The kind byte counts as read too: kind 0 ends at 1 + 6 + 1 = 8 under protocol 32 and
            // at 1 + 12 + 1 = 14 under 33.
            EXPECT_EQ(sb.readcount, 1 + payload) << "kind " << p.kind << " protocol " << protocol;
        }
    }
}

TEST_F(EffectMessages, UnknownOrMissingKindDropsTheConnection)
{
    // 35, 36, 39 and 57 are the gaps in the payload table, and 59 and up lie past its last row.
    // The empty message has no kind byte to read and must fail with the same error text.
    for (std::vector<byte> bytes :
         {std::vector<byte>{35}, {36}, {39}, {57}, {59}, {200}, {255}, std::vector<byte>{}}) {
        szbuf_t sb = Message(bytes, PROTOCOL_LEGACY);
        EXPECT_THROW(CL_ParseTEnt(&sb), com_unwind_t);
        EXPECT_STREQ(Com_LastError(), "CL_ParseTEnt: bad type");
    }
}

TEST_F(EffectMessages, MuzzleFlashesReadShooterAndKind)
{
    // Each message is a low byte first entity number and a kind byte, so 0xFF, 0x07 is entity
    // 2047. Valid entities run from 1 to one below the limit: 0x0FFF is 4095 and passes a limit of
    // 4096, while 2048 fails the default limit of 2048.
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
        // Both parsers share the layout and the bounds, so each case runs through the two of them;
        // only the name in the error text differs.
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

// The effects the messages leave behind, as the renderer and the screen receive them.
namespace fx_test {

// Only the kind and flags of a spawned effect are kept. The tests count the calls, so positions
// and the remaining arguments are dropped by the recorder.
struct effect_call_t {
    unsigned kind;
    int flags;
};
std::vector<effect_call_t> effects;
std::vector<std::vector<float>> quads;   // corners of each gradient quad drawn, then its edge alpha

void SpawnEffect(unsigned kind, int flags, const float*, const float*, int, float, float, float, float, float, float,
                 float, float)
{
    effects.push_back({kind, flags});
}
void GradientQuad(const float* corners, const float* colours)
{
    // Four corners as x, y pairs fill elements 0 to 7, and the alpha of the first colour lands at
    // element 8. The hurt indicator test reads the quads by these indices.
    quads.emplace_back(corners, corners + 8);
    quads.back().push_back(colours[3]);
}

// Messages built here go through the real parsers, and the tests then look at what is left in the
// client's pools, the scene's counts and the two recorders above. Nearly all of that state is
// global, so SetUp must put it back before each test, and a test may call SetUp again between its
// rows.
class Effects : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartClassicClient();
        CL_EnsureParseEntities(&cl.caps);
        V_EnsurePools();
        CL_ResetSceneEffects();
        // Emptying the whole table first leaves just the two recording entries set, so no entry
        // from an earlier test can be called.
        vid_ref_state = {};
        vid_ref_state.re.R_SpawnEffect = SpawnEffect;
        vid_ref_state.re.Draw_GradientQuad = GradientQuad;
        effects.clear();
        quads.clear();
        cls.state = CA_ACTIVE;
        // The tests move time by hand from these values: cls.realtime drives the hurt indicator,
        // while cl_time drives particles, light styles and explosions. Both are in milliseconds.
        cls.realtime = 50000;
        cl_time = 1000;
        cl.frame.valid = 1;
        cl.frame.serverframe = 10;
        ClearView();
    }
    void TearDown() override { vid_ref_state = {}; }
    // Only the counts go back to zero and old elements stay in the arrays, so check a count before
    // reading an element. num_weather is not among them; the weather test resets it itself.
    static void ClearView() { cl_scene.num_entities = cl_scene.num_lights = cl_scene.num_particles = cl_scene.num_light_spots = 0; }
    // Parses one temporary entity under protocol 32; the bytes it consumed.
    static int TempEntity(const dvxtest::MessageBytes& m)
    {
        std::vector<byte> data(m.bytes.begin(), m.bytes.end());
        // As in Message above, one spare byte makes the buffer larger than the message. The buffer
        // can be local here because parsing ends before the function returns.
        data.push_back(0);
        szbuf_t sb;
        SZ_Init(&sb, data.data(), static_cast<int>(data.size()), PROTOCOL_LEGACY);
        SZ_Write(&sb, m.bytes.data(), static_cast<int>(m.bytes.size()));
        MSG_BeginReading(&sb);
        CL_ParseTEnt(&sb);
        return sb.readcount;
    }
    // Sends one muzzle flash under protocol 32 with a limit of 0, which selects the default of
    // 2048. Bit 7 of flash marks the silenced form, so 0x81 is kind 1 silenced.
    static void Flash(int entity, int flash, bool second = false)
    {
        dvxtest::MessageBytes m;
        m.Short(entity).Byte(flash);
        std::vector<byte> data(m.bytes.begin(), m.bytes.end());
        szbuf_t sb;
        SZ_Init(&sb, data.data(), static_cast<int>(data.size()), PROTOCOL_LEGACY);
        // The bytes are already in place, so the message length is set directly instead of being
        // built up through SZ_Write.
        sb.cursize = static_cast<int>(data.size());
        MSG_BeginReading(&sb);
        if (second)
            CL_ParseMuzzleFlash2(&sb, 0);
        else
            CL_ParseMuzzleFlash(&sb, 0);
    }
    // The sum is a count only as long as active holds 0 or 1.
    static int ActiveEmitters()
    {
        int n = 0;
        for (int i = 0; i < CL_MAX_EMITTERS; i++) n += CL_Emitters()[i].active;
        return n;
    }
    // A radius of 0 marks a free slot. A light past its die time still counts until CL_RunDLights
    // has cleared it.
    static int LitDlights()
    {
        int n = 0;
        for (const cl_dlight_t& l : cl_dlights) n += l.radius != 0;
        return n;
    }
};

// Protocol 32 sends a coordinate as a short in eighths of a unit, so 100 units go out as 800 and a
// position takes 6 bytes. Whole units beyond 4095 would overflow the short. The message is
// returned so that further fields can be chained.
dvxtest::MessageBytes& Pos(dvxtest::MessageBytes& m, int x, int y, int z) { return m.Short(x * 8).Short(y * 8).Short(z * 8); }

TEST_F(Effects, RailUnderThirtyTwoUnitsConsumesItsPayloadAndSpawnsNothing)
{
    struct {
        int length;
        size_t beams;
        bool debris;
    } const rows[] = {{20, 0, false}, {31, 0, false}, {100, 8, true}};
    for (const auto& r : rows) {
        // Starts each row from empty pools and recorders; otherwise the effects, emitters and
        // lights of one row would be counted in the next.
        SetUp();
        dvxtest::MessageBytes m;
        m.Byte(TE_RAIL);
        Pos(m, 0, 0, 0);
        Pos(m, r.length, 0, 0).Byte(5);
        // The kind byte, two 6-byte positions and one more byte. The short rails must read all of
        // it as well, or the next message would start in the wrong place.
        EXPECT_EQ(TempEntity(m), 1 + 12 + 1);
        EXPECT_EQ(effects.size(), r.beams) << r.length;
        EXPECT_EQ(ActiveEmitters() > 0, r.debris) << r.length;
        EXPECT_EQ(LitDlights(), r.debris ? 1 : 0) << r.length;
    }
}

TEST_F(Effects, KindsWithoutPayloadTakeOneByteAndDoNothing)
{
    for (int kind : {40, 41}) {
        dvxtest::MessageBytes m;
        m.Byte(kind).Byte(TE_RAIL);   // the next message's byte stays unread
        EXPECT_EQ(TempEntity(m), 1);
        EXPECT_TRUE(effects.empty());
        EXPECT_EQ(CL_ActiveParticles(), 0);
    }
}

TEST_F(Effects, MuzzleLightsKeepAThirdOfTheirRadiusWithoutALocalServer)
{
    // The scaling checked below applies while no local server runs, so this premise is settled
    // before any radius is compared.
    ASSERT_EQ(Com_GetServerState(), 0);
    struct {
        int flash;
        // Radii before scaling; the gap of 31 is the random part. Flash 1 gives 500 to 531, which
        // becomes 150 to 159.3 after the factor 0.3.
        float low, high;
    } const rows[] = {
        {1, 500, 531},   {0x81, 300, 331},   // silenced
        {3, 200, 231},   {0x89, 300, 331},   // the teleport kind keeps the silenced default
        {20, 1, 1},      {0x95, 1, 1},       // melee: radius 1 either way
        {12, 500, 531},
    };
    for (const auto& r : rows) {
        Flash(3, r.flash);
        const cl_dlight_t* l = nullptr;
        for (const cl_dlight_t& d : cl_dlights)
            if (d.key == 3) l = &d;
        ASSERT_NE(l, nullptr);
        EXPECT_GE(l->radius, r.low * 0.3f - 0.01f) << r.flash;
        EXPECT_LE(l->radius, r.high * 0.3f + 0.01f) << r.flash;
        EXPECT_EQ(l->minlight, 32);
    }
    int keyed = 0;
    for (const cl_dlight_t& d : cl_dlights) keyed += d.key == 3;
    EXPECT_EQ(keyed, 1);   // one entity, one light, refreshed by each flash

    cl.entities[7].serverframe = cl.frame.serverframe;
    Flash(7, 5, true);
    const hurt_cue_t* cues = CL_HurtCues();
    EXPECT_EQ(cues[0].cls, HURT_CUE_MUZZLE);
    EXPECT_EQ(cues[0].kind, -105);
    for (const cl_dlight_t& d : cl_dlights)
        if (d.key == 7) {
            EXPECT_GE(d.radius, 200);   // other shooters' lights are not scaled
        }
}

// A style is a string of letters with one step per 100 ms, starting over at its end. A letter's
// value is its distance from 'a' divided by 12, so 'a' is 0, 'm' is 12 / 12 = 1 and 'z' is 25 /
// 12.
TEST_F(Effects, LightStylesStepEveryTenthOfASecond)
{
    CL_SetLightStyle(0, "az");
    CL_SetLightStyle(1, "");
    CL_SetLightStyle(2, "m");
    for (int step = 0; step < 6; step++) {
        // The middle of each step keeps the check away from the boundaries: 50 ms falls on 'a',
        // 150 ms on 'z', and 250 ms is back at 'a'.
        cl_time = step * 100 + 50;
        CL_RunLightStyles();
        EXPECT_NEAR(CL_LightStyleValue(0), step % 2 ? 25.0f / 12 : 0.0f, 1e-4) << step;
        EXPECT_FLOAT_EQ(CL_LightStyleValue(1), 1);
        EXPECT_FLOAT_EQ(CL_LightStyleValue(2), 1);
    }
    // A string of 64 characters is refused with an error that reports its length.
    EXPECT_THROW(CL_SetLightStyle(3, std::string(64, 'a').c_str()), com_unwind_t);
    EXPECT_STREQ(Com_LastError(), "svc_lightstyle length=64");
}

TEST_F(Effects, ParticlesFadeBackIntoTheirPool)
{
    const vec3_t at = {0, 0, 0};
    CL_ParticleBurst(at, 8, 10);
    EXPECT_EQ(CL_ActiveParticles(), 10);
    // Adding the particles hands the living ones to the scene and returns the faded ones to the
    // pool, so the active count drops only when this runs.
    CL_AddParticles();
    EXPECT_EQ(cl_scene.num_particles, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_LE(cl_scene.particles[static_cast<size_t>(i)].alpha, 1);
        EXPECT_GE(cl_scene.particles[static_cast<size_t>(i)].colour, 8);
    }
    cl_time += 900;   // every burst particle has faded by 0.8 s
    ClearView();
    CL_AddParticles();
    EXPECT_EQ(cl_scene.num_particles, 0);
    EXPECT_EQ(CL_ActiveParticles(), 0);

    // The ring burst takes the whole pool, which can only come out at the full count if the faded
    // particles above were given back.
    dvxtest::MessageBytes ring;
    ring.Byte(TE_RING_BURST);
    Pos(ring, 0, 0, 0);
    TempEntity(ring);
    EXPECT_EQ(CL_ActiveParticles(), SCENE_PARTICLES[0]);
    CL_ParticleBurst(at, 8, 10);   // the pool is empty: nothing more
    EXPECT_EQ(CL_ActiveParticles(), SCENE_PARTICLES[0]);
}

TEST_F(Effects, OnlyTheFirstExpiredLightGoesOutEachFrame)
{
    // cl_time is 1000, so lights 3 and 7 with die 500 have expired, while light 9 lives until 5000
    // and loses 100 units of radius a second.
    for (int i : {3, 7, 9}) {
        cl_dlight_t& l = cl_dlights[i];
        l.radius = 300;
        l.die = i == 9 ? 5000.0f : 500.0f;
        l.decay = i == 9 ? 100.0f : 0.0f;
    }
    cls.frametime = 0.5f;
    CL_RunDLights();
    EXPECT_EQ(cl_dlights[3].radius, 0);
    EXPECT_EQ(cl_dlights[7].radius, 300);
    EXPECT_EQ(cl_dlights[9].radius, 300);   // not aged this frame: the pass ended at light 3
    CL_RunDLights();
    EXPECT_EQ(cl_dlights[7].radius, 0);
    EXPECT_EQ(cl_dlights[9].radius, 300);
    CL_RunDLights();
    // With no expired light left the pass reaches light 9 and ages it for the first time: 300 -
    // 100 * 0.5 = 250.
    EXPECT_FLOAT_EQ(cl_dlights[9].radius, 250);
    // An expired light is taken again; a keyed one is found by its key even while it lives.
    EXPECT_EQ(CL_AllocDlight(0), &cl_dlights[0]);
    cl_dlights[9].key = 42;
    EXPECT_EQ(CL_AllocDlight(42), &cl_dlights[9]);
}

TEST_F(Effects, ExplosionLightsTheViewUntilItsLastStep)
{
    cl.frame.servertime = 1000;
    cls.frame_ms = 100;
    dvxtest::MessageBytes m;
    m.Byte(TE_EXPLOSION);
    Pos(m, 64, 0, 0);
    EXPECT_EQ(TempEntity(m), 7);
    EXPECT_EQ(CL_HurtCues()[0].cls, HURT_CUE_EXPLOSION);
    EXPECT_EQ(CL_ActiveParticles(), 256);
    // The last two rows are one millisecond apart and pin the moment the light ends.
    struct {
        int time;
        bool lit;
    } const steps[] = {{1000, true}, {1900, true}, {2699, true}, {2700, false}};
    for (const auto& s : steps) {
        cl_time = s.time;
        // CL_AddExplosions adds to the scene's lights, so without this a light from the previous
        // step would hide that the explosion had gone out.
        ClearView();
        CL_AddExplosions();
        EXPECT_EQ(cl_scene.num_lights > 0, s.lit) << s.time;
    }
}

TEST_F(Effects, LightSpotsReachTheViewOnceAndPaintRadiusIsBounded)
{
    // Radii of 0, -5 and 30000 leave no spot, yet their messages are read to the end like the
    // valid one.
    struct {
        int radius;
        int spots;
    } const rows[] = {{100, 1}, {0, 0}, {-5, 0}, {30000, 0}};
    for (const auto& r : rows) {
        dvxtest::MessageBytes m;
        m.Byte(TE_PAINT_SPOT);
        Pos(m, 1, 2, 3).Short(r.radius).Byte(255).Byte(0).Byte(0).Byte(254);
        EXPECT_EQ(TempEntity(m), 1 + 6 + 6);
        ClearView();
        CL_AddLightSpots();
        EXPECT_EQ(cl_scene.num_light_spots, r.spots) << r.radius;
        if (r.spots) {
            EXPECT_FLOAT_EQ(cl_scene.light_spots[0].radius, static_cast<float>(r.radius));
            EXPECT_FLOAT_EQ(cl_scene.light_spots[0].strength, 1);
            EXPECT_FLOAT_EQ(cl_scene.light_spots[0].colour[0], 1);
        }
        ClearView();
        CL_AddLightSpots();
        EXPECT_EQ(cl_scene.num_light_spots, 0);   // handed on once
    }
}

TEST_F(Effects, HurtTestLightsTheEdgeOfTheSourceAndFadesIn1450Ms)
{
    viddef = {640, 480};
    // The view is turned to 30 degrees, and 90 still has to light the right edge, so the command's
    // angle counts clockwise from the view direction and not from the world's axes.
    cl_refdef.viewangles[1] = 30;
    struct {
        const char* command;
        int edge;   // 0 top, 1 right
    } const rows[] = {{"cl_hurt_test 90\n", 1}, {"cl_hurt_test\n", 0}};
    for (const auto& r : rows) {
        quads.clear();
        Cbuf_AddText(r.command);
        Cbuf_ExecuteAll();
        cls.realtime += 100;
        CL_HurtDrawIndicator();
        ASSERT_FALSE(quads.empty()) << r.command;
        const std::vector<float>* strongest = &quads[0];
        for (const std::vector<float>& q : quads) {
            if (q[8] > (*strongest)[8]) strongest = &q;
            // The opposite edge stays dark.
            const bool left = q[0] == 0 && q[2] == 0, bottom = q[1] == 480 && q[3] == 480;
            EXPECT_FALSE(r.edge == 1 ? left : bottom) << r.command;
        }
        if (r.edge == 1)
            EXPECT_FLOAT_EQ((*strongest)[0], 640) << r.command;
        else
            EXPECT_FLOAT_EQ((*strongest)[1], 0) << r.command;
        quads.clear();
        // 100 + 1350 ms since the command is the full 1450. The draw call itself notices the
        // expiry and clears the active flag.
        cls.realtime += 1350;
        CL_HurtDrawIndicator();
        EXPECT_TRUE(quads.empty());
        EXPECT_EQ(cl_hurt_indicator.active, 0);
    }
}

TEST_F(Effects, DamageAfterAnExplosionPointsAtIt)
{
    // Plays one server frame: it becomes the current frame, is taken as a snapshot, and CL_Hurt
    // then compares it with what came before. stats[1] holds the health. The player stays at the
    // origin, so directions depend on the source alone.
    auto frame = [](int serverframe, int health) {
        cl_frame_t f = {};
        f.valid = 1;
        f.serverframe = serverframe;
        f.playerinfo.stats[1] = static_cast<short>(health);
        f.playerinfo.viewoffset[2] = 22;
        cl.frame = f;
        CL_HurtTakeSnapshot(f);
        CL_Hurt();
    };
    // The first frame only sets the health to compare with, so no indicator appears yet.
    frame(10, 100);
    EXPECT_EQ(cl_hurt_indicator.active, 0);
    const vec3_t blast = {0, 200, 0};
    CL_HurtRecordExplosion(blast);
    // A loss of 30 health gives 0.65 + 0.36 = 1.01, which is held at 1. The blast lies along +y
    // from the player, hence the yaw of 90.
    frame(11, 70);
    EXPECT_EQ(cl_hurt_indicator.active, 1);
    EXPECT_NEAR(cl_hurt_indicator.yaw, 90, 0.01);
    EXPECT_NEAR(cl_hurt_indicator.strength, 1.0f, 1e-4);   // 0.65 + 0.012 * 30
    const int start = cl_hurt_indicator.start;
    // The clock has to move, or an indicator wrongly started again would carry the same start time
    // and pass the check.
    cls.realtime += 50;
    frame(11, 70);   // the same frame again: nothing new
    EXPECT_EQ(cl_hurt_indicator.start, start);
}

TEST_F(Effects, TrailsLayOneParticlePerStepFromTheirStart)
{
    // The first particle sits at the start and the end point gets none. The blaster rows fit a
    // step of 5: length 5 lays one, length 12 lays three at 0, 5 and 10, and a zero length lays
    // nothing.
    struct {
        void (*trail)(const vec3_t, const vec3_t);
        float length;
        int particles;
    } const rows[] = {
        {CL_BlasterTrail, 0, 0}, {CL_BlasterTrail, 4, 1}, {CL_BlasterTrail, 5, 1}, {CL_BlasterTrail, 12, 3},
        {CL_ZigzagTrail, 11, 3}, {CL_BubbleTrail, 100, 4},
    };
    for (const auto& r : rows) {
        CL_ClearParticles();
        const vec3_t from = {10, 0, 0}, to = {10 + r.length, 0, 0};
        r.trail(from, to);
        EXPECT_EQ(CL_ActiveParticles(), r.particles) << r.length;
    }
}

TEST_F(Effects, WeaponLikeSoundsAreThreats)
{
    // Channel 1 makes a sound a threat by itself, as misc/door.wav shows against the same name on
    // channel 0, but pain and ricochet names are exempt. On channels 2 and 3 the name decides, and
    // letter case does not matter.
    struct {
        int channel;
        const char* name;
        int threat;
    } const rows[] = {
        {1, "", 1},          {0, "", 0},          {1, "player/pain25.wav", 0}, {1, "weapons/ric1.wav", 0},
        {1, "misc/door.wav", 1}, {0, "misc/door.wav", 0}, {2, "Weapons/Pistol/x.wav", 1}, {3, "actors/melee1.wav", 1},
        {0, "world/step1.wav", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(CL_HurtClassifySound(r.channel, r.name), r.threat) << r.channel << " " << r.name;
}

TEST_F(Effects, RainAndSnowFallToTheFloorWithinTheirBounds)
{
    // The drops need a world with a floor to fall to, so a box room is loaded before any weather
    // is spawned.
    dvxtest::CollisionLoadMap(Tool_BuildBoxRoom());
    struct {
        int kind, count, width;
        int kept;
        float alpha;
    } const rows[] = {
        {TE_RAIN, 50, 0, 50, 0.4f},   // no width: every drop straight above the point
        {TE_SNOW, 40, 64, 40, 0.25f},
        {TE_RAIN, 32767, 16, SCENE_WEATHER[0], 0.4f},   // stops once the pool is full
        {TE_RAIN, -3, 16, 0, 0.4f},
    };
    for (const auto& r : rows) {
        CL_ClearParticles();
        dvxtest::MessageBytes m;
        m.Byte(r.kind);
        Pos(m, 0, 0, 64).Short(r.count).Short(r.width).Short(r.width).Short(0);
        // Snow carries one more short than rain, which makes its payload 10 bytes after the
        // position instead of 8.
        if (r.kind == TE_SNOW) m.Short(0);
        EXPECT_EQ(TempEntity(m), 1 + 6 + (r.kind == TE_SNOW ? 10 : 8));
        EXPECT_EQ(CL_ActiveWeather(), r.kept) << r.count;
        cl_scene.num_weather = 0;
        CL_AddWeatherParticles();
        ASSERT_EQ(cl_scene.num_weather, r.kept);
        for (int i = 0; i < std::min(r.kept, 100); i++) {
            const particle_t& p = cl_scene.weather[static_cast<size_t>(i)];
            // The width is the full extent around the point, so 64 allows 32 units to either side
            // and 0 allows none.
            EXPECT_LE(std::fabs(p.origin[0]), static_cast<float>(r.width / 2)) << r.count;
            EXPECT_LE(p.origin[2], 65);
            EXPECT_FLOAT_EQ(p.alpha, r.alpha);
        }
    }
}

// The default flash colour is orange within its small spread, whatever range the C library's
// generator has: a character's gunfire lights the room orange, not in colours of thousands.
TEST_F(Effects, DefaultMuzzleLightsStayOrange)
{
    // A fixed seed repeats the same colours on every run with the same C library.
    std::srand(1);
    for (int shot = 0; shot < 40; shot++) {
        const bool second = shot % 2 == 1;
        // Entity 5 fires each time, so all 40 shots refresh the same keyed light and the loop
        // below finds the colour of the latest one.
        Flash(5, 12, second);   // kind 12 keeps the defaults
        const cl_dlight_t* l = nullptr;
        for (const cl_dlight_t& d : cl_dlights)
            if (d.key == 5) l = &d;
        ASSERT_NE(l, nullptr);
        EXPECT_GE(l->colour[0], 0.9f) << shot;
        EXPECT_LE(l->colour[0], 1.0f) << shot;
        EXPECT_GE(l->colour[1], 0.4f) << shot;
        EXPECT_LE(l->colour[1], 0.6f) << shot;
        EXPECT_EQ(l->colour[2], 0.0f) << shot;
    }
}

}  // namespace fx_test

// Players and the view weapon as the renderer receives them: other players drawn from their
// client-info parts with the reload animation, the local player faded by the chase camera, and
// the first-person weapon built from the player state's gun parts with its hands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "tests/client/scene_fixture.h"

namespace players_test {

rmodel_t* const kRegistered = reinterpret_cast<rmodel_t*>(0x3000);
image_t* const kHandSkin = reinterpret_cast<image_t*>(0x4000);
std::vector<std::string> registered;
std::string hand_model_asked;

rmodel_t* RegisterModel(const char* name)
{
    registered.emplace_back(name);
    return kRegistered;
}
rmodel_t* RefuseModel(const char* name)
{
    registered.emplace_back(name);
    return nullptr;
}
image_t* HandSkinFor(rmodel_t*, image_t*, const char* model)
{
    hand_model_asked = model;
    return kHandSkin;
}

constexpr int kSlot = 3;   // the other player's client slot; its entity is kSlot + 1

class Players : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartSceneClient();
        vid_ref_state.re.R_MapRegistrationModel = RegisterModel;
        cl_model_draw.clear();
        registered.clear();
        V_EnsurePools();
        cl_scene.num_entities = cl_scene.num_lights = 0;
        CL_ResetReloads();
        cls.state = CA_ACTIVE;
        cl.playernum = 40;
        cl.frame.valid = 1;
        cl.frame.serverframe = 10;
        cl.frame.servertime = 1000;
        cl.frame.playerinfo.fov = 90;
        cl_time = 1000;
        cl_lerpfrac = cl_position_lerp = 1;
        std::vector<cl_player_t>& players = CL_Players();
        players.assign(64, cl_player_t{});
        cl_player_t& p = players[kSlot];
        for (int k = 0; k < 3; k++) {
            p.model[k] = 10 + k;   // handles without a renderer model: the records carry no model
            p.skin[k] = 20 + k;
        }
        cl_weapon_models = {"w_tommygun.mdx"};
    }
    void TearDown() override
    {
        vid_ref_state = {};
        CL_Players().clear();
        cl_weapon_models.clear();
        cl_gun_test_frame = 0;
        cl.configstrings.clear();
    }
    static void Set(int index, const char* text) { std::snprintf(CL_ConfigString(index), MAX_CS_CHARS, "%s", text); }
    static ent_state_t& Add(int number)
    {
        cl_entity_t& c = cl.entities[static_cast<size_t>(number)];
        c.prev = {};
        c.prev.number = number;
        c.current = c.prev;
        const unsigned at = (cl.frame.parse_entities + static_cast<unsigned>(cl.frame.num_entities)) &
                            static_cast<unsigned>(cl_parse_entities.mask);
        cl.frame.num_entities++;
        cl_parse_entities.ring[at] = c.current;
        return cl_parse_entities.ring[at];
    }
    // The other player, reloading by the server's bit, carrying its weapon.
    static ent_state_t& ReloadingPlayer()
    {
        ent_state_t& s = Add(kSlot + 1);
        s.model_index = 255;
        s.skin = kSlot;
        s.part_count = 4;
        s.parts[3].model_index = 255;
        s.render_flags2 = 0x10000;
        return s;
    }
    static void Build()
    {
        cl_scene.num_entities = cl_scene.num_lights = 0;
        CL_AddFrameEntities(cl.frame);
    }
};

TEST_F(Players, ReloadTiltsOrBorrowsACharacter)
{
    struct Case {
        const char* skin_text;
        bool refuse;          // the renderer has no actor models
        int elapsed;          // ms into a 2400 ms machine-gun reload
        float pitch, roll;    // tilt of head and body
        int frame, oldframe;  // with borrowed models
        float weight;
    };
    const float quarter = std::sin(static_cast<float>(M_PI) * 0.25f);
    const Case cases[] = {
        {"Mr X\\male_other/001 001 001", false, 1200, 14, 9, 0, 0, 0},
        {"Mr X\\male_other/001 001 001", false, 600, 14 * quarter, 9 * quarter, 0, 0, 0},
        {"Mr X\\male_thug/001 001 001", true, 1200, 14, 9, 0, 0, 0},       // nothing to borrow
        {"Mr X\\male_thug/001 001 001", false, 1200, 0, 0, 57, 56, 0.5f},  // punk frames 49..64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.skin_text) + " " + std::to_string(c.elapsed));
        CL_ResetReloads();
        vid_ref_state.re.R_MapRegistrationModel = c.refuse ? RefuseModel : RegisterModel;
        Set(cl.caps.cs_playerskins + kSlot, c.skin_text);
        cl.frame.num_entities = 0;
        ReloadingPlayer();
        cl_time = 1000;
        Build();   // the reload starts
        cl_time = 1000 + c.elapsed;
        Build();
        // Head, legs, body; the carried weapon only when a borrowed one stands in for it.
        ASSERT_EQ(cl_scene.num_entities, c.frame ? 4 : 3);
        for (int k = 0; k < 3; k++) {
            const render_entity_t& r = cl_scene.entities[static_cast<size_t>(k)];
            SCOPED_TRACE(k);
            const bool borrowed = c.frame && k != 1;
            EXPECT_NEAR(r.angles[0], k == 1 ? 0 : c.pitch, 1e-4);
            EXPECT_NEAR(r.angles[2], k == 1 ? 0 : c.roll, 1e-4);
            EXPECT_EQ(r.model, borrowed ? kRegistered : nullptr);
            if (borrowed) {
                EXPECT_EQ(r.frame, c.frame);
                EXPECT_EQ(r.oldframe, c.oldframe);
                EXPECT_FLOAT_EQ(r.backlerp, c.weight);
            }
        }
    }
    // The borrowed head and body come from the punk's folder.
    EXPECT_NE(std::find(registered.begin(), registered.end(), "models/actors/punk/body.mdx"), registered.end());
    EXPECT_NE(std::find(registered.begin(), registered.end(), "models/actors/punk/head.mdx"), registered.end());

    // Switched off, nothing tilts.
    Cvar_SetString("cl_reload_anim", "0");
    Set(cl.caps.cs_playerskins + kSlot, "Mr X\\male_other/001 001 001");
    Build();
    EXPECT_FLOAT_EQ(cl_scene.entities[0].angles[0], 0);
    Cvar_SetString("cl_reload_anim", "1");
}

TEST_F(Players, ReloadSoundsStartAndRestartTheAnimation)
{
    Set(cl.caps.cs_playerskins + kSlot, "Mr X\\male_other/001 001 001");
    render_entity_t record = {};
    cl_reload_record_t out;
    ent_state_t s = {};
    s.number = kSlot + 1;
    s.part_count = 4;
    s.parts[3].model_index = 255;
    const cl_player_t& info = CL_Players()[kSlot];

    // "clip_in" alone: the pistol reload (1800 ms) seen from 800 ms in, so 900 ms is halfway
    // when heard 100 ms ago.
    cl_time = 5000;
    CL_NoteReloadSound(kSlot + 1, "weapons/pistol/clip_in.wav");
    cl_time = 5100;
    ASSERT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 1);
    EXPECT_NEAR(out.pitch, 14, 1e-4);

    // Shotgun shells while the server's bit holds: each one restarts the 800 ms cycle.
    CL_ResetReloads();
    cl_weapon_models = {"w_shotgun.mdx"};
    s.render_flags2 = 0x10000;
    cl_time = 8000;
    ASSERT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 1);
    cl_time = 8600;
    CL_NoteReloadSound(kSlot + 1, "weapons/shotgun/shotgload.wav");
    cl_time = 9000;   // 400 ms into the restarted cycle: halfway
    ASSERT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 1);
    EXPECT_NEAR(out.pitch, 14, 1e-4);

    // A dead player (frames from 231) shows none and forgets it; so does a corpse's entity.
    s.frame = 231;
    EXPECT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 0);
    s.frame = 0;
    s.render_flags2 = 0;
    EXPECT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 0);
    s.render_flags2 = 0x10000;
    s.number = kSlot + 2;
    EXPECT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 0);

    // Weapon kinds by model name, first match in order.
    const std::pair<const char*, int> kinds[] = {{"w_pistol.mdx", 0}, {"w_tommygun.mdx", 1}, {"w_SHOTGUN.mdx", 2},
                                                 {"w_heavy.mdx", 3},  {"w_bazooka.mdx", 5},  {"w_flamethrower.mdx", 6},
                                                 {"w_crowbar.mdx", 3}, {"w_fists.mdx", -1},  {"", -1}};
    for (const auto& [name, kind] : kinds) EXPECT_EQ(CL_WeaponKindOfModel(name), kind) << name;
}

// A shot ends a reload that only its sound started; one the server flags goes on, and another
// player's shot changes nothing.
TEST_F(Players, AShotEndsAReloadOnlyItsSoundStarted)
{
    Set(cl.caps.cs_playerskins + kSlot, "Mr X\\male_other/001 001 001");
    const cl_player_t& info = CL_Players()[kSlot];
    struct {
        int flags2;      // the server's reloading bit, or 0
        int shooter;     // entity of the muzzle flash, 0 for none
        int drawn;       // the reload record after the flash
    } const rows[] = {
        {0, 0, 1},             // heard, no shot: still reloading
        {0, kSlot + 1, 0},     // heard, then its own shot
        {0, kSlot + 2, 1},     // someone else's shot
        {0x10000, kSlot + 1, 1},   // flagged by the server: the shot does not end it
    };
    for (const auto& r : rows) {
        CL_ResetReloads();
        ent_state_t s = {};
        s.number = kSlot + 1;
        s.part_count = 4;
        s.parts[3].model_index = 255;
        s.render_flags2 = r.flags2;
        render_entity_t record = {};
        cl_reload_record_t out;
        cl_time = 5000;
        CL_NoteReloadSound(kSlot + 1, "weapons/pistol/clip_out.wav");
        ASSERT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), 1) << r.flags2;
        if (r.shooter) {
            byte data[3] = {static_cast<byte>(r.shooter), 0, 1};   // entity, machine-gun flash
            szbuf_t sb;
            SZ_Init(&sb, data, sizeof data, PROTOCOL_LEGACY);
            sb.cursize = sizeof data;
            MSG_BeginReading(&sb);
            CL_ParseMuzzleFlash(&sb, 0);
            ASSERT_EQ(sb.readcount, 3);
        }
        cl_time = 5100;
        EXPECT_EQ(CL_SetupPlayerParts(s, &info, record, kSlot, 0, &out), r.drawn)
            << "flags2 " << r.flags2 << " shooter " << r.shooter;
    }
}

TEST_F(Players, ChaseViewFadesTheLocalPlayer)
{
    Set(cl.caps.cs_models + 1, "models/box/tris.md2");
    cl.playernum = 0;
    cl.frame.playerinfo.move.flags = MOVEFLAG_CAMERA_TOGGLE;
    struct Case {
        float distance;
        int move_type;
        int drawn;
        float alpha;   // 0: opaque
    };
    const Case cases[] = {
        {40, MOVE_NORMAL, 1, 0}, {36, MOVE_NORMAL, 1, 0},      {24, MOVE_NORMAL, 1, 0.5f},
        {13.5f, MOVE_NORMAL, 1, 1.5f / 24}, {13, MOVE_NORMAL, 0, 0}, {5, MOVE_DEAD, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        cl.frame.num_entities = 0;
        Add(1).model_index = 1;
        cl.frame.playerinfo.move.move_type = c.move_type;
        cl_chase_distance = c.distance;   // what the last chase view found
        Build();
        ASSERT_EQ(cl_scene.num_entities, c.drawn);
        if (!c.drawn) continue;
        const render_entity_t& r = cl_scene.entities[0];
        EXPECT_EQ((r.flags & RENDER_TRANSLUCENT) != 0, c.alpha > 0);
        EXPECT_NEAR(r.alpha, c.alpha, 1e-5);
    }
}

TEST_F(Players, ViewWeaponPartsAlphaFovAndHands)
{
    vid_ref_state.re.R_HandSkinFor = HandSkinFor;
    Set(cl.caps.cs_models + 1, "models/weapons/v_tommy/tris.md2");
    Set(cl.caps.cs_models + 2, "models/weapons/v_tommy/tommy.mdx");
    Set(cl.caps.cs_models + 3, "models/weapons/v_tommy/LHand_tommy.mdx");
    Set(cl.caps.cs_playerskins + kSlot, "Me\\male_thug/001 001 001");
    cl.playernum = kSlot;
    playerinfo_t& ps = cl.frame.playerinfo;
    ps.gunindex = 1;
    ps.gunframe = 4;
    ps.gun_parts[0].model_index = 2;
    ps.gun_parts[0].hidden_objects = 0x6;
    ps.gun_parts[2].model_index = 3;
    struct Case {
        const char* alpha;
        const char* anyfov;
        float fov;
        int drawn;
        int flags;
    };
    const Case cases[] = {
        {"1", "1", 90, 2, 0x15},   {"0.5", "1", 90, 2, 0x35}, {"2", "1", 90, 2, 0x15}, {"0", "1", 90, 0, 0},
        {"1", "0", 91, 0, 0},      {"1", "1", 91, 2, 0x15},   {"1", "0", 90, 2, 0x15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alpha) + " " + c.anyfov + " " + std::to_string(c.fov));
        Cvar_SetString("cl_gunalpha", c.alpha);
        Cvar_SetString("cl_gunanyfov", c.anyfov);
        ps.fov = c.fov;
        cl_scene.num_entities = 0;
        CL_AddGunModel(ps, ps);
        ASSERT_EQ(cl_scene.num_entities, c.drawn);
        EXPECT_EQ(CL_ViewWeaponThisFrame().valid, c.drawn > 0);
        for (int i = 0; i < c.drawn; i++) {
            const render_entity_t& r = cl_scene.entities[static_cast<size_t>(i)];
            EXPECT_EQ(r.flags, c.flags);
            EXPECT_FLOAT_EQ(r.alpha, c.flags & RENDER_TRANSLUCENT ? 0.5f : 0);
            EXPECT_EQ(r.frame, 4);
            EXPECT_EQ(r.has_parts, 1);
        }
    }
    Cvar_SetString("cl_gunalpha", "1");
    Cvar_SetString("cl_gunanyfov", "1");

    // The hand part wears the hand skin only in a multiplayer game with a body skin to match;
    // the weapon keeps its own.
    struct HandCase {
        int server_state;
        const char* deathmatch;
        image_t* skin;
    };
    const HandCase hands[] = {{0, "0", kHandSkin}, {2, "1", kHandSkin}, {2, "0", nullptr}};
    for (const HandCase& h : hands) {
        SCOPED_TRACE(h.server_state);
        Com_SetServerState(h.server_state);
        Cvar_SetString("deathmatch", h.deathmatch);
        hand_model_asked.clear();
        cl_scene.num_entities = 0;
        CL_AddGunModel(ps, ps);
        ASSERT_EQ(cl_scene.num_entities, 2);
        EXPECT_EQ(cl_scene.entities[0].skin, nullptr);
        EXPECT_EQ(cl_scene.entities[0].object_mask, 0x6);
        EXPECT_EQ(cl_scene.entities[1].skin, h.skin);
        EXPECT_EQ(hand_model_asked, h.skin ? "male_thug" : "");
    }
    Com_SetServerState(0);
    Cvar_SetString("deathmatch", "0");

    // gun_next from frame 0 shows frame 1 without lerping from the real frame.
    cl_gun_test_frame = 1;
    cl_scene.num_entities = 0;
    CL_AddGunModel(ps, ps);
    ASSERT_EQ(cl_scene.num_entities, 2);
    EXPECT_EQ(cl_scene.entities[0].frame, 1);
    EXPECT_EQ(cl_scene.entities[0].oldframe, 1);
}

}  // namespace players_test

namespace players_test {

TEST_F(Players, VehicleBodySpringsAfterTheView)
{
    Set(cl.caps.cs_models + 1, "models/box/tris.md2");
    cl.playernum = 0;
    playerinfo_t& ps = cl.frame.playerinfo;
    ps.move.move_type = MOVE_THRUST;   // standing still: no sway
    ps.move.flags = MOVEFLAG_CAMERA_TOGGLE;
    cl_chase_distance = 100;
    cl.viewangles[0] = 12;
    cl.body_angles[2] = 10;   // the ground tilts the body
    cls.frametime = 0.1f;
    CL_ResetVehicleBody();
    auto build = [] {
        cl.frame.num_entities = 0;
        Add(1).model_index = 1;
        Build();
        EXPECT_EQ(cl_scene.num_entities, 1);
        return cl_scene.entities[0];
    };
    // The roll's spring: stiffness min(60, (10 / 2 + 1) * 2) = 12 gives a speed of
    // 0.1 * 12 * 7.5 = 9 degrees a second, 0.9 degrees in the frame.
    const render_entity_t first = build();
    EXPECT_FLOAT_EQ(first.angles[0], 12);   // the view's pitch
    EXPECT_FLOAT_EQ(first.angles[1], 0);
    EXPECT_NEAR(first.angles[2], 0.9f, 1e-5);
    EXPECT_NEAR(cl_local_player.angles[2], 0.9f, 1e-5);
    // It keeps closing in and never overshoots the tilt.
    float last = first.angles[2];
    for (int i = 0; i < 40; i++) {
        const float roll = build().angles[2];
        EXPECT_GE(roll, last);
        EXPECT_LE(roll, 10 + 1e-4f);
        last = roll;
    }
    EXPECT_NEAR(last, 10, 0.01);
    CL_ResetVehicleBody();
    cl.body_angles[2] = 0;
    cl.viewangles[0] = 0;
    cls.frametime = 0;
}

// Off the thrust mode a still body picks a new small sway every half second: it stays within a
// few degrees of the body's own angles, however often it is picked.
TEST_F(Players, VehicleBodySwayStaysSmall)
{
    Set(cl.caps.cs_models + 1, "models/box/tris.md2");
    cl.playernum = 0;
    playerinfo_t& ps = cl.frame.playerinfo;
    ps.move.move_type = MOVE_LOWGRAVITY;
    ps.move.flags = MOVEFLAG_CAMERA_TOGGLE;
    cl_chase_distance = 100;
    cls.frametime = 0.1f;
    CL_ResetVehicleBody();
    std::srand(7);
    const int start = cl_time;
    for (int i = 0; i < 200; i++) {
        cl_time = start + i * 100;
        cl.frame.num_entities = 0;
        Add(1).model_index = 1;
        Build();
        ASSERT_EQ(cl_scene.num_entities, 1);
        for (int k = 0; k < 3; k++) ASSERT_LT(std::fabs(cl_scene.entities[0].angles[k]), 10) << "frame " << i << " axis " << k;
    }
    cl_time = start;
    CL_ResetVehicleBody();
    cls.frametime = 0;
}

}  // namespace players_test

// The frame message byte for byte: player state fields and widths per protocol, entity removal
// records, the origin-offset permission, the list cut at the message's reserve; and what a
// client's frame takes in (sound-only reach, its own entity, the per-frame allowance).
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/server/sv_bot_env.h"

using namespace svtest;
using namespace svbot;

namespace {

std::vector<byte> Bytes(const szbuf_t& sb) { return std::vector<byte>(sb.data, sb.data + sb.cursize); }

// A frame whose entities are appended to the server's ring now.
sv_client_frame_t RingFrame(const std::vector<ent_state_t>& states)
{
    sv_client_frame_t f{};
    f.frame_num = sv.frame_num;
    f.first_entity = svs.next_client_entity;
    for (const ent_state_t& s : states) SV_AppendFrameEntity(s);
    f.entity_count = static_cast<int>(states.size());
    return f;
}

ent_state_t Entity(int number, float x = 0)
{
    ent_state_t s{};
    s.number = number;
    s.model_index = 1;
    s.origin[0] = x;
    return s;
}

}  // namespace

TEST(FrameMessage, PlayerInfoBytesPerProtocol)
{
    StartGame();
    sv_client_frame_t view{};
    view.ps.viewoffset[2] = 28.5f;   // 28.5 x 65536 / 360 = 5188.27: the int16 5188

    sv_client_frame_t moved{};
    moved.ps.move.origin[0] = 800;
    moved.origin32[0] = 800;
    moved.origin32[1] = -100000;     // the full-precision value only protocol 33 carries
    moved.ps.move.origin[1] = -1;
    moved.ps.gunindex = 300;
    moved.ps.gunframe = 2;

    struct {
        const char* name;
        const sv_client_frame_t* frame;
        int protocol;
        std::vector<byte> bytes;
    } cases[] = {
        {"view offset", &view, 32, {19, 0x00, 0x21, 0, 0, 0x44, 0x14, 0, 0, 0, 0, 0, 0}},
        {"origin 32", &moved, 32,
         {19, 0x02, 0x60, 0x20, 0x03, 0xFF, 0xFF, 0, 0, 0x2C, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"origin 33", &moved, 33,
         {19, 0x02, 0x60, 0x20, 0x03, 0, 0, 0x60, 0x79, 0xFE, 0xFF, 0, 0, 0, 0, 0x2C, 0x01, 0, 0x02, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        byte storage[256];
        szbuf_t sb;
        SZ_Init(&sb, storage, sizeof storage, c.protocol);
        SV_WritePlayerInfoDelta(nullptr, c.frame, &sb);
        EXPECT_EQ(Bytes(sb), c.bytes);
    }
}

TEST(FrameMessage, GunPartsSendOnlyWhatChanged)
{
    StartGame();
    sv_client_frame_t a{}, b{};
    b.ps.gun_parts[1].model_index = 9;
    b.ps.gun_parts[1].skins[3] = 4;
    b.ps.gun_parts[2].base_skin = 5;   // not sent: mask bit with an empty sub-mask
    byte storage[256];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    SV_WritePlayerInfoDelta(&a, &b, &sb);
    std::vector<byte> want = {19, 0x00, 0x20, 0, 0x06, GUNPART_MODEL | GUNPART_SKINS, 9, 0x08, 4, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(sb), want);
}

TEST(FrameMessage, RemovalRecordsBelowAndAbove256)
{
    StartGame();
    sv_client_frame_t old = RingFrame({Entity(5), Entity(300)});
    sv_client_frame_t now = RingFrame({});
    byte storage[256];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    SV_WritePacketEntities(&old, &now, &sb, 100);
    std::vector<byte> want = {20, 0x40, 5, 0xC0, 0x01, 0x2C, 0x01, 0, 0};
    EXPECT_EQ(Bytes(sb), want);
}

TEST(FrameMessage, OriginOffsetsAreWithheldEveryTwentiethFrameOfEachEntity)
{
    StartGame();
    struct {
        const char* offsets;
        int frame;
        bool small;
    } cases[] = {{"1", 13, false}, {"1", 14, true}, {"1", 33, false}, {"0", 14, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offsets) + " frame " + std::to_string(c.frame));
        Set("net_origin_offset", c.offsets);
        sv.frame_num = c.frame;
        sv_client_frame_t old = RingFrame({Entity(7, 10)});
        sv_client_frame_t now = RingFrame({Entity(7, 11)});
        byte storage[256];
        szbuf_t sb;
        SZ_Init(&sb, storage, sizeof storage);
        SV_WritePacketEntities(&old, &now, &sb, 100);
        uint32_t bits;
        sb.readcount = 1;
        EXPECT_EQ(MSG_GetEntityHeader(&sb, &bits), 7);
        EXPECT_EQ((bits & EDB_SMALL_MOVE) != 0, c.small);
    }
}

TEST(FrameMessage, ListIsCutAtTheReserveAndTheRecordKeepsWhatWasSent)
{
    StartGame({.movers = 10});
    std::vector<ent_state_t> many;
    for (int n = 1; n <= 300; n++) {
        ent_state_t s = Entity(n, static_cast<float>(n * 3));
        s.frame = n;
        s.angles[1] = static_cast<float>(n);
        many.push_back(s);
    }
    // The base holds entities the cut leaves untouched: the record keeps them as the client does.
    std::vector<ent_state_t> base_states = {Entity(2, 6), Entity(1500, 1)};
    sv_client_frame_t old = RingFrame(base_states);
    sv_client_frame_t now = RingFrame(many);
    byte storage[MAX_PACKETLEN];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    sb.allowoverflow = 1;
    SV_WritePacketEntities(&old, &now, &sb, 100);
    ASSERT_FALSE(sb.overflowed);
    EXPECT_EQ(storage[sb.cursize - 1], 0);
    EXPECT_EQ(storage[sb.cursize - 2], 0);

    // Read back: the numbers written, then the record is them plus the base's untouched rest.
    sb.readcount = 1;
    std::vector<int> sent;
    for (;;) {
        uint32_t bits;
        int n = MSG_GetEntityHeader(&sb, &bits);
        if (n <= 0) break;
        ent_state_t to{};
        MSG_GetEntityDelta(&sb, &sv.baselines[n], &to, n, bits);
        sent.push_back(n);
    }
    ASSERT_LT(sent.size(), 300u);
    ASSERT_EQ(now.entity_count, static_cast<int>(sent.size()) + 1);
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_EQ(svs.client_entities[(now.first_entity + i) % svs.client_entity_count].number, sent[i]);
    EXPECT_EQ(svs.client_entities[(now.first_entity + sent.size()) % svs.client_entity_count].number, 1500);
    EXPECT_EQ(svs.next_client_entity, now.first_entity + now.entity_count);
}

TEST(ClientFrameContents, SoundOnlyReachOwnEntityAndFeatureFlags)
{
    int port = StartGame({.movers = 4, .spread = 100});
    auto bot = Bot({.name = "viewer"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    sv_client_t* slot = Slot("viewer");
    ASSERT_NE(slot, nullptr);
    edict_t* self = slot->entity;
    int first = SV_MaxClients() + 1;
    edict_t* near_sound = SV_EntityAt(first);
    edict_t* far_sound = SV_EntityAt(first + 1);
    edict_t* hidden = SV_EntityAt(first + 2);
    for (edict_t* e : {near_sound, far_sound}) {
        e->state.model_index = 0;
        e->state.sound = 3;
    }
    Vec3_Set(near_sound->state.origin, self->state.origin[0] + 300, self->state.origin[1], 40);
    Vec3_Set(far_sound->state.origin, self->state.origin[0] - 450, self->state.origin[1], 40);
    for (edict_t* e : {near_sound, far_sound}) SV_LinkIntoWorld(e);
    hidden->server_flags |= SVFLAG_NOT_SENT;

    auto numbers = [&] {
        SV_CollectVisibleEntities(slot);
        const sv_client_frame_t& f = slot->frames[sv.frame_num % SV_FRAME_RING];
        std::vector<int> out;
        for (int i = 0; i < f.entity_count; i++)
            out.push_back(svs.client_entities[(f.first_entity + i) % svs.client_entity_count].number);
        return out;
    };
    std::vector<int> seen = numbers();
    auto has = [&](int n) { return std::find(seen.begin(), seen.end(), n) != seen.end(); };
    EXPECT_TRUE(has(SV_EntityNumber(self)));
    EXPECT_TRUE(has(first));           // sound only, 300 units away
    EXPECT_FALSE(has(first + 1));      // sound only, beyond 400 units
    EXPECT_FALSE(has(first + 2));      // never sent
    EXPECT_TRUE(has(first + 3));

    // The player's own entity with nothing to show is left out of its own frame.
    int model = self->state.model_index;
    self->state.model_index = 0;
    seen = numbers();
    EXPECT_FALSE(has(SV_EntityNumber(self)));
    self->state.model_index = model;

    // The no-entities feature with the player's flag set leaves the frame empty.
    svs.game.features |= GAMEFEAT_NO_ENTITIES;
    int32_t on = 1;
    std::memcpy(reinterpret_cast<byte*>(self->client_record) + offsetof(game_client_t, ping) + 12, &on, sizeof on);
    EXPECT_TRUE(numbers().empty());
    svs.game.features &= ~GAMEFEAT_NO_ENTITIES;
}

// Clients that share the send's work (one walk over the entities per place, one record per
// change) get each what the plain walk and writer give them alone: their own entity, what they
// own, sound-only entities within reach of each, the same bytes.
TEST(ClientFrameContents, SharedWorkGivesEachClientWhatItGetsAlone)
{
    int port = StartGame({.movers = 200, .spread = 300});
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    std::vector<sv_client_t*> slots;
    for (const char* name : {"s0", "s1", "s2"}) {
        bots.push_back(Bot({.name = name}));
        ASSERT_TRUE(bots.back()->Connect(port)) << bots.back()->Error();
        ASSERT_TRUE(bots.back()->SignOn()) << bots.back()->Error();
    }
    for (const char* name : {"s0", "s1", "s2"}) {
        slots.push_back(Slot(name));
        ASSERT_NE(slots.back(), nullptr);
        ASSERT_NE(slots.back()->entity, nullptr);
    }
    // A sound-only entity near the first client, and a mover the first client owns.
    int first = SV_MaxClients() + 1;
    edict_t* sound = SV_EntityAt(first);
    sound->state.model_index = 0;
    sound->state.sound = 3;
    const float* eye = slots[0]->entity->state.origin;
    Vec3_Set(sound->state.origin, eye[0] + 300, eye[1], eye[2]);
    SV_LinkIntoWorld(sound);
    SV_EntityAt(first + 1)->owner = slots[0]->entity;
    // The second client follows a mover (the word after the ping holds its number less one).
    svs.game.features |= GAMEFEAT_POV;
    byte* follow_word = reinterpret_cast<byte*>(slots[1]->entity->client_record) + offsetof(game_client_t, ping) + 4;
    int32_t kept_word, followed = first + 2 - 1;
    std::memcpy(&kept_word, follow_word, sizeof kept_word);
    std::memcpy(follow_word, &followed, sizeof followed);

    struct sent_t {
        std::vector<std::pair<int, int>> entities;   // number, view
        std::vector<byte> bytes;
    };
    std::vector<sv_client_frame_t> bases;
    for (sv_client_t* slot : slots) {
        sv_client_frame_t base{};
        for (const sv_client_frame_t& f : slot->frames)
            if (f.frame_num > base.frame_num) base = f;
        bases.push_back(base);
    }
    int64_t start = svs.next_client_entity;
    auto send = [&](bool shared) {
        svs.next_client_entity = start;
        SV_NewFramePass();
        SV_ShareAmongClients(shared);
        std::vector<sent_t> out;
        for (size_t c = 0; c < slots.size(); c++) {
            SV_CollectVisibleEntities(slots[c]);
            sv_client_frame_t* frame = &slots[c]->frames[sv.frame_num % SV_FRAME_RING];
            sent_t sent;
            for (int i = 0; i < frame->entity_count; i++) {
                const sv_frame_entity_t& e = svs.client_entities[(frame->first_entity + i) % svs.client_entity_count];
                sent.entities.push_back({e.number, e.view});
            }
            static byte storage[MAX_PACKETLEN];
            szbuf_t sb;
            SZ_Init(&sb, storage, sizeof storage);
            sb.allowoverflow = 1;
            // Every client from the same base too, so that they share the records of its changes.
            SV_WritePacketEntities(&bases[0], frame, &sb, 100);
            sent.bytes.assign(storage, storage + sb.cursize);
            out.push_back(sent);
        }
        SV_ShareAmongClients(false);
        return out;
    };
    std::vector<sent_t> alone = send(false);
    for (int round = 0; round < 2; round++) {   // the second round finds every record kept
        std::vector<sent_t> shared = send(true);
        for (size_t c = 0; c < slots.size(); c++) {
            SCOPED_TRACE(testing::Message() << "client " << c << ", round " << round);
            EXPECT_EQ(shared[c].entities, alone[c].entities);
            EXPECT_EQ(shared[c].bytes, alone[c].bytes);
        }
    }
    svs.game.features &= ~GAMEFEAT_POV;
    std::memcpy(follow_word, &kept_word, sizeof kept_word);
    auto has = [](const sent_t& s, int n) {
        return std::any_of(s.entities.begin(), s.entities.end(), [n](auto& e) { return e.first == n; });
    };
    auto view = [](const sent_t& s, int n) {
        for (auto& e : s.entities)
            if (e.first == n) return e.second;
        return -1;
    };
    EXPECT_TRUE(has(alone[0], first));
    EXPECT_TRUE(has(alone[0], SV_EntityNumber(slots[0]->entity)));
    EXPECT_TRUE(has(alone[1], SV_EntityNumber(slots[1]->entity)));
    EXPECT_EQ(view(alone[0], first + 1), SV_VIEW_UNSOLID);
    EXPECT_EQ(view(alone[1], first + 1), 0);
    EXPECT_EQ(view(alone[1], first + 2), SV_VIEW_HIDDEN);
    EXPECT_EQ(view(alone[2], first + 2), 0);
}

// Clients that see the same list from the same list share its bytes only where their message
// leaves the room the first one had: one with less room is cut where it would be alone, and
// the record of a cut frame is what it would be alone.
TEST(ClientFrameContents, SharedListBytesFollowEachMessagesRoom)
{
    int port = StartGame({.movers = 40, .spread = 300});   // a whole frame fits a message
    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    std::vector<sv_client_t*> slots;
    for (const char* name : {"l0", "l1", "l2", "l3", "l4"}) {
        bots.push_back(Bot({.name = name}));
        ASSERT_TRUE(bots.back()->Connect(port)) << bots.back()->Error();
        ASSERT_TRUE(bots.back()->SignOn()) << bots.back()->Error();
        slots.push_back(Slot(name));
        ASSERT_NE(slots.back(), nullptr);
    }
    // Each client's frame is written into a message that already holds `filled[c]` bytes.
    std::vector<std::vector<ent_state_t>> records;
    auto send = [&](bool shared, const std::vector<sv_client_frame_t>& bases, const std::vector<int>& filled) {
        SV_NewFramePass();
        SV_ShareAmongClients(shared);
        std::vector<std::vector<byte>> out;
        records.clear();
        for (size_t c = 0; c < slots.size(); c++) {
            SV_CollectVisibleEntities(slots[c]);
            static byte storage[MAX_PACKETLEN];
            szbuf_t sb;
            SZ_Init(&sb, storage, sizeof storage);
            sb.allowoverflow = 1;
            std::memset(SZ_GetSpace(&sb, filled[c]), 0, static_cast<size_t>(filled[c]));
            const sv_client_frame_t* base = bases.empty() ? nullptr : &bases[c];
            const sv_client_frame_t& frame = slots[c]->frames[sv.frame_num % SV_FRAME_RING];
            SV_WritePacketEntities(base, &slots[c]->frames[sv.frame_num % SV_FRAME_RING], &sb, 100);
            out.emplace_back(storage + filled[c], storage + sb.cursize);
            records.emplace_back();
            for (int i = 0; i < frame.entity_count; i++) records.back().push_back(SV_FrameEntity(frame, i));
        }
        SV_ShareAmongClients(false);
        return out;
    };
    // The bases: frames made while sharing, each whole; then the movers move.
    Step();
    send(true, {}, {0, 0, 0, 0, 0});
    std::vector<sv_client_frame_t> bases;
    for (sv_client_t* slot : slots) bases.push_back(slot->frames[sv.frame_num % SV_FRAME_RING]);
    Step();
    int64_t start = svs.next_client_entity;
    // The last three have room for a few entities only, the very last for a few more.
    const std::vector<int> filled = {0, 0, MAX_PACKETLEN - 160, MAX_PACKETLEN - 160, MAX_PACKETLEN - 200};
    std::vector<std::vector<byte>> alone = send(false, bases, filled);
    std::vector<std::vector<ent_state_t>> alone_records = records;
    svs.next_client_entity = start;
    std::vector<std::vector<byte>> shared = send(true, bases, filled);
    for (size_t c = 0; c < slots.size(); c++) {
        EXPECT_EQ(shared[c], alone[c]) << "client " << c;
        ASSERT_EQ(records[c].size(), alone_records[c].size()) << "client " << c;
        for (size_t i = 0; i < records[c].size(); i++)
            EXPECT_EQ(std::memcmp(&records[c][i], &alone_records[c][i], sizeof(ent_state_t)), 0) << c << " " << i;
    }
    EXPECT_EQ(alone[1], alone[0]);
    EXPECT_LT(alone[2].size(), alone[0].size());   // cut
    EXPECT_EQ(alone[3], alone[2]);
    EXPECT_GT(alone[4].size(), alone[2].size());
    EXPECT_LT(alone[4].size(), alone[0].size());
}

TEST(ClientFrameContents, AreaBitsOfAMapWithMoreThan256AreasStayWithinTheRecord)
{
    StartGame();   // the engine and its settings; the map below replaces the level
    Set("dv_extlimits_game", "1");
    Set("dv_extlimits_world", "1");
    Set("sv_dvx_force", "1");
    bsp_scene_t scene = WideRoom(512);
    scene.extended = true;
    scene.areas.push_back({{-512, -512, -64}, {512, 512, 512}});   // area 1: the room
    for (int i = 0; i < 299; i++) {
        float x = -500.0f + static_cast<float>(i % 20) * 2;
        float y = -250.0f + static_cast<float>(i / 20) * 2;
        scene.areas.push_back({{x, y, 1}, {x + 1, y + 1, 2}});   // small areas no leaf falls into
    }
    WriteMap("manyareas", scene);
    RunMap("manyareas");
    ASSERT_EQ(sv.state, SS_GAME);
    ASSERT_GT(CM_AreaCount(), 256);

    int port = NET_LocalPort(NET_SIDE_SERVER);
    auto bot = Bot({.name = "areas", .extended = true});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    sv_client_t* slot = Slot("areas");
    ASSERT_NE(slot, nullptr);
    const sv_client_frame_t& f = slot->frames[sv.frame_num % SV_FRAME_RING];
    EXPECT_EQ(f.area_bytes, SV_AREA_BYTES);
    EXPECT_EQ(bot->Frame().area_bytes, SV_AREA_BYTES);
    EXPECT_EQ(std::memcmp(bot->Frame().area_bits, f.area_bits, SV_AREA_BYTES), 0);
}

TEST(FrameMessage, UnchangedStatesGiveTheSameMessageAndAChangedOneTravels)
{
    // Enough entities in sight that the frame is cut, with a base whose rest the record keeps.
    int port = StartGame({.movers = 600, .spread = 200});
    auto bot = Bot({.name = "cut"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    sv_client_t* slot = Slot("cut");
    ASSERT_NE(slot, nullptr);
    // The base: the latest frame the client was sent (kept by value; its entities stay in the ring).
    sv_client_frame_t base{};
    for (const sv_client_frame_t& f : slot->frames)
        if (f.frame_num > base.frame_num) base = f;
    ASSERT_GT(base.frame_num, 0);
    ASSERT_GT(base.entity_count, 0);

    struct result_t {
        std::vector<byte> bytes;
        std::vector<ent_state_t> record;
    };
    int64_t start = svs.next_client_entity;
    auto write = [&] {
        svs.next_client_entity = start;
        SV_NewFramePass();
        SV_CollectVisibleEntities(slot);
        sv_client_frame_t* frame = &slot->frames[sv.frame_num % SV_FRAME_RING];
        static byte storage[MAX_PACKETLEN];
        szbuf_t sb;
        SZ_Init(&sb, storage, sizeof storage);
        sb.allowoverflow = 1;
        SV_WritePacketEntities(&base, frame, &sb, 100);
        result_t r{std::vector<byte>(storage, storage + sb.cursize), {}};
        for (int i = 0; i < frame->entity_count; i++) r.record.push_back(SV_FrameEntity(*frame, i));
        return r;
    };
    result_t first = write();
    result_t again = write();   // every state is the one stored before
    ASSERT_GT(first.bytes.size(), static_cast<size_t>(MAX_PACKETLEN - 256));   // it was cut
    EXPECT_EQ(again.bytes, first.bytes);
    ASSERT_EQ(again.record.size(), first.record.size());
    for (size_t i = 0; i < first.record.size(); i++)
        EXPECT_EQ(std::memcmp(&again.record[i], &first.record[i], sizeof(ent_state_t)), 0) << i;

    // The game changes the first entity written between passes: the record and message follow.
    SV_EntityAt(first.record[0].number)->state.frame += 7;
    result_t changed = write();
    ASSERT_FALSE(changed.record.empty());
    EXPECT_EQ(changed.record[0].number, first.record[0].number);
    EXPECT_EQ(changed.record[0].frame, first.record[0].frame + 7);
    EXPECT_NE(changed.bytes, first.bytes);
}

// More unreliable effects than one packet holds: the frame still goes out, and every effect
// that travels is whole; those without room are left out.
TEST(ClientDatagram, EffectsWithoutRoomAreLeftOutWholeAndTheFrameGoesOut)
{
    struct {
        const char* name;
        int movers;   // 600 fill the frame up to its reserve
        int trails;   // 14 bytes each under protocol 32
    } cases[] = {
        {"more effects than a datagram holds", 0, 200},
        {"a frame without room for the datagram", 600, 60},
        {"both", 600, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = StartGame({.movers = c.movers, .spread = 200});
        auto bot = Bot({.name = "crowd"});
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        ASSERT_TRUE(bot->SignOn()) << bot->Error();
        size_t before = bot->TempEntityKinds().size();
        std::string out = Printed([&] {
            for (int i = 0; i < c.trails; i++) {
                const vec3_t from = {static_cast<float>(i), 0, 40}, to = {static_cast<float>(i), 64, 40};
                MSG_PutByte(&sv.multicast, svc_temp_entity);
                MSG_PutByte(&sv.multicast, TE_BUBBLE_TRAIL);
                MSG_PutPosition(&sv.multicast, from);
                MSG_PutPosition(&sv.multicast, to);
                SV_Multicast(from, MC_ALL);
            }
            Step();
        });
        int sent = sv.frame_num;
        ASSERT_TRUE(bot->WaitFor([&] { return bot->Frame().number >= sent; })) << bot->Error();
        EXPECT_EQ(out.find("overflow"), std::string::npos) << out;
        EXPECT_EQ(bot->Error(), "");
        std::vector<int> kinds(bot->TempEntityKinds().begin() + static_cast<long>(before), bot->TempEntityKinds().end());
        EXPECT_GT(kinds.size(), 0u);
        EXPECT_LT(kinds.size(), static_cast<size_t>(c.trails));
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), TE_BUBBLE_TRAIL), static_cast<long>(kinds.size()));
    }
}

// A reliable layout that finds the player's reliable message nearly full (many prints at once)
// waits, and arrives after them once the message has room again.
TEST(ReliableLayout, WaitsForRoomAndArrivesAfterThePrintsThatFilledTheMessage)
{
    int port = StartGame();
    auto bot = Bot({.name = "reader"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    sv_client_t* slot = Slot("reader");
    ASSERT_NE(slot, nullptr);
    size_t prints_before = bot->Prints().size();
    int lines = 0;
    while (slot->channel.message.maxsize - slot->channel.message.cursize > 200)
        SV_ClientPrint(slot, PRINT_HIGH, "line %02i of the obituaries that fill it\n", lines++);
    std::string text(300, 'x');
    PF_MsgByte(svc_layout);
    PF_MsgString(text.c_str());
    PF_SendToClient(slot->entity, 1);
    ASSERT_NE(slot->waiting_layout, nullptr);

    ASSERT_TRUE(bot->WaitFor([&] { return !bot->Layouts().empty() && bot->Layouts().back() == text; })) << bot->Error();
    EXPECT_EQ(slot->waiting_layout, nullptr);
    EXPECT_EQ(bot->Prints().size(), prints_before + static_cast<size_t>(lines));   // every print came first
}

// A burst of reliable prints larger than one reliable message (obituaries of many deaths in one
// frame) waits whole and arrives in order; only a burst past the waiting limit drops the client.
TEST(ReliableMessages, ABurstLargerThanTheMessageArrivesWholeAndInOrder)
{
    int port = StartGame();
    auto bot = Bot({.name = "witness"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    ASSERT_TRUE(bot->SignOn()) << bot->Error();
    sv_client_t* slot = Slot("witness");
    ASSERT_NE(slot, nullptr);
    size_t before = bot->Prints().size();
    constexpr int kLines = 150;   // about 6000 bytes
    for (int i = 0; i < kLines; i++) {
        if (i % 2)
            SV_ClientPrint(slot, PRINT_HIGH, "b%03i was cut down by a burst of fire\n", i);
        else
            PF_PrintToAll(PRINT_HIGH, "b%03i was cut down by a burst of fire\n", i);
    }
    ASSERT_TRUE(bot->WaitFor([&] { return bot->Prints().size() >= before + kLines; })) << bot->Error();
    for (int i = 0; i < kLines; i++) {
        char want[64];
        std::snprintf(want, sizeof want, "b%03i was cut down by a burst of fire\n", i);
        EXPECT_EQ(bot->Prints()[before + static_cast<size_t>(i)], want);
    }
    EXPECT_EQ(slot->state, SVCL_SPAWNED);

    std::string flood(1000, 'f');
    int sent = 0;
    for (; !slot->channel.message.overflowed && sent < 2 * SV_BACKLOG_LIMIT / 1000; sent++)
        SV_ClientPrint(slot, PRINT_HIGH, "%s\n", flood.c_str());
    EXPECT_GT(sent, SV_BACKLOG_LIMIT / 1004);   // the whole waiting room was used first
    Step();
    EXPECT_NE(slot->state, SVCL_SPAWNED);   // dropped as overflowed
}

// A reply to a client command, and a stuffed line, written while reliable messages already
// wait for room keep their place behind them: the client reads every waiting print first.
TEST(ReliableMessages, RepliesWrittenWhileMessagesWaitArriveAfterThem)
{
    struct {
        const char* name;
        std::function<void(sv_client_t*)> write;
        std::function<size_t(const dvxbot::ProtocolBot&)> count;   // records of the kind written
    } cases[] = {
        {"download refusal",
         [](sv_client_t* slot) {
             sv_client = slot;
             SV_ExecuteClientCommand("download nothing/here.pcx");
         },
         [](const dvxbot::ProtocolBot& bot) { return bot.Downloads().size(); }},
        {"vote settings",
         [](sv_client_t* slot) {
             slot->vote_capable = 1;
             SV_SendVoteConfig(slot);
         },
         [](const dvxbot::ProtocolBot& bot) {
             return static_cast<size_t>(std::count_if(bot.Stuffed().begin(), bot.Stuffed().end(), [](const std::string& s) {
                 return s.rfind("\x7Fp vcfg", 0) == 0;
             }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = StartGame();
        auto bot = Bot({.name = "queued"});
        ASSERT_TRUE(bot->Connect(port)) << bot->Error();
        ASSERT_TRUE(bot->SignOn()) << bot->Error();
        sv_client_t* slot = Slot("queued");
        ASSERT_NE(slot, nullptr);
        size_t before = bot->Prints().size();
        size_t written_before = c.count(*bot);
        int lines = 0;
        while (!slot->backlog_size) SV_ClientPrint(slot, PRINT_HIGH, "line %03i of what waits for room\n", lines++);
        for (int i = 0; i < 60; i++) SV_ClientPrint(slot, PRINT_HIGH, "line %03i of what waits for room\n", lines++);
        c.write(slot);

        size_t prints_on_arrival = 0;
        ASSERT_TRUE(bot->WaitFor([&] {
            if (c.count(*bot) == written_before) return false;
            prints_on_arrival = bot->Prints().size();
            return true;
        })) << bot->Error();
        EXPECT_EQ(prints_on_arrival, before + static_cast<size_t>(lines));
        EXPECT_EQ(slot->state, SVCL_SPAWNED);
    }
}

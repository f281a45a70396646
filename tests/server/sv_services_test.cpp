// Engine services of the import table: configstrings and their limits, the message writers,
// unicast with the layout reserve and the layout that waits for room, find-or-add sections, skins and the object-bounds cache.
#include <cstring>

#include "common/msg.h"
#include "tests/server/sv_test_env.h"

using namespace svtest;

namespace {

// The fatal check at the end returns only from this helper, so a test goes on after a failed
// start. FreshTestModule ends the game before it but does not reset tm_features, which is why each
// start sets it anew.
void StartGame(const char* features = "0")
{
    StartEngine();
    FreshTestModule();   // a single-player game, whatever an earlier test left set
    Set("dv_extlimits_game", "1");
    Set("tm_features", features);
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    ASSERT_EQ(sv.state, SS_GAME);
}

// Takes the bytes the writers have gathered and empties the buffer, so the next check sees only
// what is written after it.
std::vector<uint8_t> Multicast()
{
    std::vector<uint8_t> bytes(sv.multicast.data, sv.multicast.data + sv.multicast.cursize);
    SZ_Clear(&sv.multicast);
    return bytes;
}

// An .mdx file with the header words the engine reads and the box frames after it.
std::vector<uint8_t> Mdx(int frames, int objects)
{
    const int header = 23 * 4;
    // The header is 23 words, 92 bytes, and a box is 24 bytes, six floats. The vector starts
    // zeroed, so whatever is not set below reads as 0.
    std::vector<uint8_t> bytes(header + static_cast<size_t>(frames) * objects * 24);
    LE_WriteU32(&bytes[9 * 4], frames);
    LE_WriteU32(&bytes[12 * 4], objects);
    LE_WriteU32(&bytes[20 * 4], header);
    // Boxes lie object by object, all frames of one object together. The first float of each is
    // object * 100 + frame, so a value read back tells which box it came from: object 2, frame 1
    // gives 201.
    for (int o = 0; o < objects; o++)
        for (int f = 0; f < frames; f++) LE_WriteFloat(&bytes[header + (o * frames + f) * 24], static_cast<float>(o * 100 + f));
    return bytes;
}

}  // namespace

TEST(Configstrings, LengthLimitsAndBadIndex)
{
    StartGame();
    std::string text(1500, 'x');
    std::string out = Printed([&] { PF_SetConfigstring(7, text.c_str()); });
    // 1407 characters and a terminator make 1408 bytes, which is 22 slots of 64. The message in
    // the warning has 3 bytes more, 1411.
    EXPECT_EQ(std::strlen(SV_Configstring(7)), 1407u);
    // Too long for a classic message: kept, not broadcast, and the server goes on.
    EXPECT_NE(out.find("WARNING: configstring 7 is too long to send (1411 bytes)"), std::string::npos) << out;
    EXPECT_EQ(sv.multicast.cursize, 0);
    PF_SetConfigstring(7, "short layout");
    EXPECT_STREQ(SV_Configstring(7), "short layout");
    PF_SetConfigstring(40, text.c_str());
    // This index keeps a single 64-byte slot: 63 characters and the terminator, cut without a
    // drop.
    EXPECT_EQ(std::strlen(SV_Configstring(40)), 63u);
    PF_SetConfigstring(41, nullptr);
    EXPECT_STREQ(SV_Configstring(41), "");
    // An index out of range is a drop, unlike a text that is too long. A drop ends the game, as
    // GameErrors checks, so the second call has to be answered without a running level.
    EXPECT_EQ(DropText([] { PF_SetConfigstring(3104, "x"); }), "configstring: bad index 3104");
    EXPECT_EQ(DropText([] { PF_SetConfigstring(-1, "x"); }), "configstring: bad index -1");
}

TEST(Configstrings, FindOrAddSectionsLowerCaseACopy)
{
    StartGame();
    // A writable array, so lower-casing the caller's text in place would show up in the check
    // below.
    char name[] = "Models/Thing.MD2";
    int a = SV_FindOrAddModel(name);
    EXPECT_STREQ(name, "Models/Thing.MD2");   // the caller's text stays as it was
    EXPECT_EQ(SV_FindOrAddModel("models/thing.md2"), a);
    EXPECT_STREQ(SV_Configstring(sv.limits.cs_models + a), "models/thing.md2");
    EXPECT_EQ(SV_FindOrAddModel(""), 0);
    // 64 characters leave no room for the terminator in a slot. Such a name gets index 0, as the
    // empty one does, and no drop is raised.
    EXPECT_EQ(SV_FindOrAddModel(std::string(64, 'm').c_str()), 0);
    int s = SV_FindOrAddSound("world/Hum.wav");
    EXPECT_GT(s, 0);
    EXPECT_STREQ(SV_Configstring(sv.limits.cs_sounds + s), "world/hum.wav");

    char skin[] = "ABC";
    // The result is the skin's character offset in the model's skin text, not a running number.
    // With three characters a skin, "abc" is at 0 and "def" at 3, and asking for "abc" again adds
    // nothing.
    int first = PF_FindOrAddSkin(a, skin);
    EXPECT_STREQ(skin, "ABC");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(PF_FindOrAddSkin(a, "def"), 3);
    EXPECT_EQ(PF_FindOrAddSkin(a, "abc"), 0);
    EXPECT_STREQ(SV_Configstring(sv.limits.cs_skins + a), "abcdef");
    // A model index outside the section answers 0 and does not drop.
    EXPECT_EQ(PF_FindOrAddSkin(-1, "abc"), 0);
    EXPECT_EQ(PF_FindOrAddSkin(100000, "abc"), 0);
}

TEST(Configstrings, FeaturePathIndexesPicturesAndOffersOtherFiles)
{
    StartEngine();
    FreshTestModule();
    Set("dv_extlimits_game", "1");
    Set("tm_features", "1");
    UseModule("ext_full");
    WriteMap("box", Tool_BoxRoomScene());
    RunMap("box");
    sv.state = SS_LOADING;   // offers are collected while spawning
    // Only the path with a leading slash gets a picture index. The path under models/ answers 0
    // but is still collected as an offer, while the name without a folder and the overlong one are
    // neither.
    EXPECT_EQ(SV_FindOrAddImage("models/skins/x.pcx"), 0);
    EXPECT_GT(SV_FindOrAddImage("/pics/x.pcx"), 0);
    EXPECT_EQ(SV_FindOrAddImage("noslash.pcx"), 0);
    EXPECT_EQ(SV_FindOrAddImage(std::string(70, 'a').c_str()), 0);
    std::string out = Printed([] {
        SV_FindOrAddImage("models/evil.so");
        SV_FindOrAddImage("models/../../x.pcx");
    });
    EXPECT_NE(out.find("WARNING: models/evil.so will not be offered for download\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: models/../../x.pcx will not be offered"), std::string::npos) << out;
    SV_FindOrAddImage("models/skins/x.pcx");   // offered once
    // Two offers remain of all these calls: the repeated path counts once and the refused files
    // leave no entry.
    ASSERT_EQ(sv.offer_count, 2);
    EXPECT_STREQ(sv.offers, "models/skins/x.pcx");
    // Offers are fixed records of MAX_CS_CHARS bytes, so the second starts one record on. Its
    // leading slash is dropped.
    EXPECT_STREQ(sv.offers + MAX_CS_CHARS, "pics/x.pcx");
    sv.state = SS_GAME;
}

TEST(MessageWriters, BytesOfEachWriter)
{
    StartGame();
    // Drops anything the map start may have left, since the byte list below must match from the
    // first byte.
    SZ_Clear(&sv.multicast);
    PF_MsgByte(0x1ff);
    PF_MsgShort(0x1234);
    PF_MsgLong(0x01020304);
    PF_MsgString(nullptr);
    PF_MsgAngle(90);
    PF_MsgAngle(359);
    PF_MsgAngle(360);
    vec3_t zero = {0, 0, 0};
    PF_MsgDirection(zero);
    PF_MsgDirection(vertex_normals[17]);
    PF_MsgDirection(nullptr);
    // Numbers keep their low bytes, lowest first, so 0x1ff becomes 0xff. A null string is just its
    // terminator. Angles are 256 steps a turn: 90 gives 64, 359 gives 255 and 360 wraps to 0. A
    // direction is sent as its index in vertex_normals, with 0 for a zero or null vector.
    std::vector<uint8_t> want = {0xff, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0x00, 64, 255, 0, 0, 17, 0};
    EXPECT_EQ(Multicast(), want);

    vec3_t p = {1, -2, 0.5f};
    PF_MsgPosition(p);
    EXPECT_EQ(Multicast().size(), 6u);   // classic level: 16-bit coordinates
}

TEST(Unicast, LayoutWaitsWhileTheReliableMessageIsNearlyFull)
{
    StartGame();
    sv_client_t& cl = svs.clients[0];
    // No real client connects here, so the channel of slot 0 is opened by hand before anything is
    // sent to it.
    Netchan_Open(NET_SIDE_SERVER, &cl.channel, net_address_t{}, 0);
    edict_t* player = cl.entity;
    szbuf_t& msg = cl.channel.message;
    // Leaves 120 bytes free. The first layout needs only about 40 and would fit, so what makes it
    // wait is the reserve kept for other messages, not a full buffer.
    SZ_GetSpace(&msg, msg.maxsize - 120);
    int before = msg.cursize;
    auto layout = [&](const char* text) {
        PF_MsgByte(svc_layout);
        PF_MsgString(text);
        PF_SendToClient(player, 1);
    };
    // The stored layout still begins with its command byte, so the text starts one byte in.
    auto waiting = [&] {
        return cl.waiting_layout ? std::string(reinterpret_cast<char*>(cl.waiting_layout) + 1) : std::string("none");
    };

    layout("a layout of forty characters..........");
    EXPECT_EQ(msg.cursize, before);
    // The write buffer is emptied even though the layout was held back; otherwise the next message
    // would carry it along.
    EXPECT_EQ(sv.multicast.cursize, 0);
    EXPECT_EQ(waiting(), "a layout of forty characters..........");
    layout("a newer layout replaces the waiting one");
    EXPECT_EQ(waiting(), "a newer layout replaces the waiting one");

    // The same free space takes a message that is not a layout at once.
    PF_MsgByte(svc_centerprint);
    PF_MsgString("not a layout");
    PF_SendToClient(player, 1);
    EXPECT_GT(msg.cursize, before);

    // With room again a layout goes straight in, and the older waiting one is forgotten.
    SZ_Clear(&msg);
    layout("short");
    // One command byte, five characters and the terminator.
    EXPECT_EQ(msg.cursize, 7);
    EXPECT_EQ(waiting(), "none");

    PF_MsgByte(1);
    PF_SendToClient(nullptr, 1);   // nobody: the buffer is left as it is
    EXPECT_EQ(sv.multicast.cursize, 1);
    SZ_Clear(&sv.multicast);
}

TEST(ObjectBounds, CacheReuseTenObjectsAndDamagedFiles)
{
    StartGame();
    std::filesystem::create_directories("main/models");
    WriteFile("main/models/ten.mdx", Mdx(3, 10));
    std::vector<uint8_t> short_file = Mdx(3, 2);
    // Cuts into the last box while the header stays whole, so only a check of the box data against
    // the file size can notice it. The 20-byte file below ends inside the header.
    short_file.resize(short_file.size() - 10);
    WriteFile("main/models/short.mdx", short_file);
    WriteFile("main/models/tiny.mdx", std::vector<uint8_t>(20));

    int32_t* count = ge->object_bounds_count();
    void** storage = ge->object_bounds_storage();
    // The count belongs to the game module and need not be 0 here, so every check is relative to
    // it.
    int start = *count;
    mdxpart_t part{};
    std::string out = Printed([&] { MDX_GetObjectBounds("models/ten.mdx", &part); });
    // Ten objects are in the file, but a part has room for eight and the rest are not stored.
    EXPECT_EQ(*count, start + 8);
    // The numbers are one-based, which leaves 0 for "no bounds". Number start + 3 therefore stands
    // for storage[start + 2], read below.
    for (int o = 0; o < 8; o++) EXPECT_EQ(part.object_bounds[o], start + o + 1);
    ASSERT_NE(part.object_bounds_file, nullptr);
    EXPECT_STREQ(part.object_bounds_file, "models/ten.mdx");
    EXPECT_FLOAT_EQ(static_cast<float*>(storage[start + 2])[6], 201.0f);   // object 2, frame 1

    mdxpart_t second{};
    MDX_GetObjectBounds("models/ten.mdx", &second);
    // The second part gets the same numbers without new storage, but its file name is a separate
    // string.
    EXPECT_EQ(*count, start + 8);
    EXPECT_EQ(std::memcmp(second.object_bounds, part.object_bounds, sizeof part.object_bounds), 0);
    EXPECT_NE(second.object_bounds_file, part.object_bounds_file);

    for (const char* bad : {"models/short.mdx", "models/tiny.mdx", "models/missing.mdx"}) {
        SCOPED_TRACE(bad);
        mdxpart_t p{};
        out = Printed([&] { MDX_GetObjectBounds(bad, &p); });
        EXPECT_NE(out.find("Using simple collision detection."), std::string::npos) << out;
        EXPECT_EQ(p.object_bounds[0], 0);
        // A damaged file must add nothing, not even the objects that could still be read.
        EXPECT_EQ(*count, start + 8);
    }
    MDX_ClearObjectBounds();
    EXPECT_EQ(sv.bounds_count, 0);
}

TEST(Visibility, PointsInOneRoomSeeAndHearEachOther)
{
    StartGame();
    vec3_t a = {-100, -100, 32}, b = {100, 100, 200}, in_floor = {0, 0, -8};
    EXPECT_EQ(PF_PointsVisible(a, b), 1);
    EXPECT_EQ(PF_PointsAudible(a, b), 1);
    EXPECT_EQ(PF_PointsVisible(a, in_floor), 0);   // a solid leaf belongs to no cluster
}

TEST(GameErrors, DropTexts)
{
    StartGame();
    // The lambdas capture nothing, so they convert to plain function pointers. Entity 5 is no
    // client because a single-player game has one slot, entity 1.
    struct {
        const char* expect;
        void (*call)(edict_t* other);
    } cases[] = {
        {"Game Error: bad 5", [](edict_t*) { sv_import.game_error("bad %d", 5); }},
        {"cprintf to a non-client", [](edict_t* other) { sv_import.print_to_client(other, 2, "hi"); }},
        {"PF_setmodel: NULL", [](edict_t* other) { PF_setmodel(other, nullptr); }},
        {"CM_InlineModel: bad number: *9, map \"box\" has 1 brush models", [](edict_t* other) { PF_setmodel(other, "*9"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        RunMap("box");   // every drop ends the game
        // Fetched anew for each case, as the drop before it ended the game the earlier pointer
        // came from.
        edict_t* other = SV_EntityAt(5);
        EXPECT_EQ(DropText([&] { c.call(other); }), c.expect);
        EXPECT_EQ(svs.initialised, 0);
    }
}

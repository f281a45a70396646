// The map overlay: its JSON value reader and map digest; generated overlays on a room read back
// from the window (a piece hiding a wall, unlit and lit by its HDR lightmap, its fog, water
// and drips); and refusals, each of which leaves the map drawn as without the overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/glimp.h"
#include "renderer/image/r_image_table.h"
#include "renderer/models/r_model.h"
#include "renderer/overlays/ovl_hdr.h"
#include "renderer/overlays/ovl_json.h"
#include "renderer/overlays/ovl_sha256.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/props/r_props.h"
#include "renderer/r_frame.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/world/r_world.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/overlay_writer.h"
#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

using rgb_t = std::array<int, 3>;
// The size UseSmallWindow is expected to give. Tests turn a pixel into a byte offset with (row *
// kWidth + column) * 4, so a window of another width would shift each read; SetUp checks the width
// for that reason. The 4:3 shape also matches the field of view that Draw sets.
constexpr int kWidth = 320, kHeight = 240;

// An 8x8 normal map of stripes two texels wide leaning left and right.
tool_rgba_t StripedNormals()
{
    // With the usual decoding c / 255 * 2 - 1, the reds 64 and 191 are about -0.5 and +0.5 and the
    // blue 238 is about 0.87, so the normals have unit length and lean some 30 degrees to either
    // side. Green 128 keeps them level along the other axis.
    tool_rgba_t normals;
    normals.width = normals.height = 8;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // Columns 0 and 1 give 64, columns 2 and 3 give 191, then the pair repeats, so the
            // picture tiles without a break across its edge.
            const uint8_t r = (x / 2) % 2 ? 191 : 64;
            normals.rgba.insert(normals.rgba.end(), {r, 128, 238, 255});
        }
    return normals;
}

// The overlay reads its strings as the model import does: the same extras text, the same value.
TEST(OverlayJson, StringsTurnEscapesAndRefuseWhatDoesNotFit)
{
    // Room for 15 characters and the terminator. The count returned leaves out the quotes and the
    // terminator, so the turned text AtB gives 3.
    char out[16];
    EXPECT_EQ(Gltf_JsonUnescape("\"\\u0041t\\u0042\"", out, sizeof out), 3);
    EXPECT_STREQ(out, "AtB");
    // An escape for a character outside ASCII still yields exactly one character, so the length
    // stays 1 and the text does not vanish from the name it belongs to.
    EXPECT_EQ(Gltf_JsonUnescape("\"\\u00e9\"", out, sizeof out), 1);
    EXPECT_STREQ(out, "?") << "outside ASCII";
    EXPECT_EQ(Gltf_JsonUnescape("\"open", out, sizeof out), -1) << "never ends";
    // After the C++ literal is read, the JSON text holds the escapes for a newline and a quote.
    // Each becomes one character: a, newline, b, quote, c, which makes 5. The escaped quote must
    // not be taken for the end of the string.
    EXPECT_EQ(Gltf_JsonUnescape("\"a\\nb\\\"c\"", out, sizeof out), 5);
    EXPECT_STREQ(out, "a\nb\"c");
    EXPECT_EQ(Gltf_JsonUnescape("\"0123456789abcdef\"", out, sizeof out), -1) << "16 characters do not fit 15";
    // A value that does not start with a quote is refused with the same -1 as an unended one, so a
    // caller can tell it from an empty string, whose length would be 0.
    EXPECT_EQ(Gltf_JsonUnescape("12", out, sizeof out), -1);
}

TEST(OverlayJson, NumbersAndBooleansKeepTheirForms)
{
    // One list as JSON text, the number of values asked for, and whether the reader must accept
    // it.
    struct Case {
        const char* text;
        int count;
        int want;
    };
    // The count must match exactly: two or four values are refused where three are asked for, and
    // an empty list passes for a count of 0. A leading plus, a bare .5 and 0x1 are not JSON
    // numbers although strtod would take them. The values 0.5, 1 and -0 pass while 2 is out of
    // range. A missing bracket or a quoted number is refused as well.
    const Case cases[] = {
        {"[0.5, 0.5, 0.5]", 3, 1}, {"[0.5, 0.5]", 3, 0},       {"[0.5, 0.5, 0.5, 0.5]", 3, 0},
        {"[+1, 0, 0]", 3, 0},      {"[.5, 0, 0]", 3, 0},       {"[0, 0, 2]", 3, 0},
        {"[]", 3, 0},              {"[]", 0, 1},               {"[0x1, 0, 0]", 3, 0},
        {"[-0, 1e-1, 1]", 3, 1},   {"[1, 0, 0", 3, 0},         {"\"1\"", 1, 0},
    };
    for (const Case& c : cases) {
        float v[4] = {};
        EXPECT_EQ(OVL_JsonNumbers(c.text, v, 0, c.count, 1), c.want) << c.text;
    }
    float one = 0;
    // The range passed here is wider, up to 2e9, so the refusal must come from the reader's own
    // limit and not from the caller's bounds. The limit itself is already outside.
    EXPECT_EQ(OVL_JsonNumber("1e9", &one, -2e9f, 2e9f), 0) << "strictly within 1e9";
    int b = -1;
    // The result says whether a boolean was read and b carries its value, so false gives 1 with b
    // at 0. The text trueish passes because the leading word is enough. Starting b at -1 shows
    // that the reader really wrote it.
    EXPECT_EQ(Gltf_JsonBool("trueish", &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Gltf_JsonBool("false", &b), 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(Gltf_JsonBool("1", &b), 0);
}

TEST(OverlayJson, MembersWalkInOrderAndLongKeysEndTheWalk)
{
    // 64 characters need 65 bytes with the terminator, one more than the key buffer below holds.
    const std::string long_key(64, 'k');
    // The value of a has a closing bracket inside a string, which must not end the array. The key
    // c comes after the key that is too long; it must stay unseen, since the walk stops there and
    // does not skip ahead.
    const std::string text = "{ \"a\" : [1, {\"x\": \"]\"}], \"b\":true, \"" + long_key + "\": 1, \"c\": 2}";
    const char* cursor = text.c_str();
    char key[64];
    const char* value = nullptr;
    std::vector<std::string> keys;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &value)) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));

    // The flag separates two reasons for a null result: the key is there but its value is not an
    // object (flag set), or there is no such key to judge (flag clear). The last call starts with
    // the flag still true from the one before, so it also shows that each call resets it.
    bool not_object = false;
    EXPECT_NE(OVL_ExtrasObject("{\"other\": 1, \"drovack\": {\"k\": 1}}", &not_object), nullptr);
    EXPECT_FALSE(not_object);
    EXPECT_EQ(OVL_ExtrasObject("{\"drovack\": [1]}", &not_object), nullptr);
    EXPECT_TRUE(not_object);
    EXPECT_EQ(OVL_ExtrasObject("[{\"drovack\": {}}]", &not_object), nullptr);
    EXPECT_FALSE(not_object);
    // Nesting beyond the skipper's depth is malformed, not a crash.
    const std::string deep = "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}";
    cursor = deep.c_str();
    EXPECT_EQ(OVL_JsonNextMember(&cursor, key, sizeof key, &value), 0);
}

// A Radiance file: its header for a picture of width x height, then the texel bytes given.
std::vector<uint8_t> HdrFile(int width, int height, const std::vector<uint8_t>& texels)
{
    // The empty line ends the header, and the resolution line that follows gives the height before
    // the width. Swapping the two would go unnoticed in the 4 x 4 cases but not in the 8 x 1 and 8
    // x 2 ones.
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                               std::to_string(width) + "\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), texels.begin(), texels.end());
    return file;
}

// Texels the header promises but the file lacks are refused before decoding, flat or run-length
// encoded (the decoder would read them from memory it never wrote, or as black), and so is a
// run of no texels (the decoder would wait for it for ever); whole files decode to their light.
TEST(OverlayHdr, TexelsShorterThanTheHeaderSaysAreRefused)
{
    const std::vector<uint8_t> texel = {10, 20, 30, 136};   // (10, 20, 30): exponent 136 scales by 1
    // Texels stored plainly, four bytes each. A 4 x 4 picture needs 64 bytes, so flat(15) with its
    // 60 is short by exactly one texel.
    auto flat = [&](int count) {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; i++) out.insert(out.end(), texel.begin(), texel.end());
        return out;
    };
    // One scanline of 8: its mark and length, then each channel as one run of 8.
    const std::vector<uint8_t> runs = {2, 2, 0, 8, 136, 10, 136, 20, 136, 30, 136, 136};
    // A count byte above 128 stands for a run of that many less 128 copies of the next byte, so
    // 136 is a run of 8. A count up to 128 announces that many separate values. Written literally,
    // the scanline is 4 + 4 * 9 = 40 bytes, against 12 as runs.
    std::vector<uint8_t> literal = {2, 2, 0, 8};   // the same as literal values, channel by channel
    for (uint8_t value : {10, 20, 30, 136}) {
        literal.push_back(8);
        literal.insert(literal.end(), 8, value);
    }
    const char* kShort = "texel data shorter than the header's size";
    // The sizes choose the decoder's path. Run-length scanlines start at a width of 8, so the 4 x
    // 4 cases are flat. A width of 8 takes either form, decided by whether the data opens with the
    // mark 2, 2; a first texel of 10, 20 does not. Each form appears whole and cut short, and one
    // encoded scanline must not pass for two.
    struct Case {
        const char* what;
        int width, height;
        std::vector<uint8_t> texels;
        const char* reason;   // null: decodes
    } const cases[] = {
        {"4 x 4, flat, one byte", 4, 4, {0x80}, kShort},
        {"4 x 4, flat, one texel short", 4, 4, flat(15), kShort},
        {"4 x 4, flat, whole", 4, 4, flat(16), nullptr},
        {"8 x 1, runs, whole", 8, 1, runs, nullptr},
        {"8 x 1, runs, the last value cut", 8, 1, std::vector<uint8_t>(runs.begin(), runs.end() - 1), kShort},
        {"8 x 1, runs, the mark cut", 8, 1, {2, 2, 0}, kShort},
        {"8 x 1, literal values, whole", 8, 1, literal, nullptr},
        {"8 x 1, literal values, three cut", 8, 1, std::vector<uint8_t>(literal.begin(), literal.end() - 3), kShort},
        {"8 x 1, a run of no texels", 8, 1, {2, 2, 0, 8, 0, 136, 10}, "a run of no texels in the run-length data"},
        {"8 x 2, the second scanline missing", 8, 2, runs, kShort},
        {"8 x 1 without the mark: flat, whole", 8, 1, flat(8), nullptr},
        {"8 x 2 without the mark: flat, one texel short", 8, 2, flat(15), kShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = HdrFile(c.width, c.height, c.texels);
        int width = 0, height = 0;
        std::vector<float> rgb;
        // Starts as an empty string and not null, so the comparison and the failure message below
        // always have text to print.
        const char* reason = "";
        const bool decoded = OVL_DecodeHdr(file.data(), file.size(), &width, &height, &rgb, &reason);
        if (c.reason) {
            EXPECT_FALSE(decoded);
            EXPECT_STREQ(reason, c.reason);
            // After a refusal the size and the texels are not looked at; the test asks nothing of
            // them.
            continue;
        }
        ASSERT_TRUE(decoded) << reason;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Fatal on purpose: the loop below takes the length from rgb itself in steps of three, and
        // a wrong size would make it read past the end or compare too few texels.
        ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
        for (size_t i = 0; i < rgb.size(); i += 3)
            EXPECT_EQ((std::array<float, 3>{rgb[i], rgb[i + 1], rgb[i + 2]}), (std::array<float, 3>{10, 20, 30})) << i / 3;
    }
}

TEST(OverlayDigest, EqualsTheStandardSha256AtEveryBlockBoundary)
{
    // 64 hexadecimal digits and the terminator.
    char hex[65];
    OVL_Sha256Hex(reinterpret_cast<const uint8_t*>("abc"), 3, hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // SHA-256 works in blocks of 64 bytes and appends one marker byte and an 8-byte length. 55
    // bytes is the longest message that still fits one block (55 + 1 + 8 = 64), and 56 spills into
    // a second. 119 is the same edge for two blocks, while 63, 64, 65 and 128 surround the block
    // size itself.
    for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 128, 1000}) {
        std::vector<uint8_t> bytes(length);
        // The factor 31 is odd, so the low byte takes 256 different values before it repeats.
        // Bytes swapped or dropped inside a block therefore change the digest.
        for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
        OVL_Sha256Hex(bytes.data(), bytes.size(), hex);
        // The tools' digest is what the tests write into an overlay as the hash of its map, so the
        // renderer's digest has to agree with it for the overlay to be accepted.
        EXPECT_EQ(std::string(hex), Tool_MapSha256(bytes)) << length << " bytes";
    }
}

// A closed room of one flat texture lit at 128; the eye at its middle looks along +x at the
// wall x = 256.
class Overlay : public ::testing::Test {
protected:
    // Sets up the window, the renderer and the plain room that each test starts from. The window
    // size is chosen before Init creates it. A fatal failure here, also one inside Texture or
    // WriteRoom, makes GoogleTest skip the test's body.
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        ASSERT_EQ(glimp.width, kWidth);
        // White at full strength for each style. The last number is the sum of the three colours,
        // 3 here; a test that dims a style changes both, as with 0.5 three times and 1.5.
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
        // At gamma 1 the colours read back follow from the texture and the light alone.
        host.SetCvar("vid_gamma", "1");
        // Under the renderer's texture intensity of 2 the texel 100, 50, 25 becomes 200, 100, 50.
        // Lit at 128 it is drawn as 200 * 128 / 255 = 100, and likewise 50 and 25. So the lit wall
        // happens to read back as the texture's own colour, and the unlit one as twice that.
        Texture("test/t", Tool_WallTexture(wall_pattern_t::Flat, {100, 50, 25}));
        WriteRoom(true);
    }
    // maps/room.bsp; without clusters every leaf is in cluster -1, as in a map compiled without
    // visibility.
    void WriteRoom(bool clusters)
    {
        // Builds the room from scratch, writes it over the former one, and leaves the same bytes
        // in map.
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/t";
        scene.lights = {{{128, 128, 128}, 0}};
        scene.clusters = clusters;
        std::string error;
        // The bytes stay in the fixture because WallOverlay takes the map's digest from them. A
        // test that changes the room must do so before it makes its overlay, or the overlay is
        // refused as made for another version.
        ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
        ASSERT_TRUE(host.WriteGameFile("maps/room.bsp", map));
    }
    // Runs after failed tests too. r_worldmodel is a global that outlives the host; cleared, it
    // cannot let the null check in Load pass on the model of an earlier test.
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    // Writes the picture where a map's texture name leads: test/t becomes textures/test/t.tga.
    void Texture(const std::string& name, const tool_rgba_t& pic)
    {
        ASSERT_TRUE(host.WriteGameFile("textures/" + name + ".tga", Tool_EncodeTga(pic, 32, tga_kind_t::Plain)));
    }
    // Loads the room afresh, and with it the overlay if r_overlay is on. The overlay file and that
    // variable must be set before the call; a change made later shows at the next Load. The check
    // is fatal to this function only, so a test whose load failed goes on with its next line.
    void Load()
    {
        host.exports.R_MapRegistrationStart("room");
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    }
    // Draws one frame and leaves it in the buffer: no end-of-frame call follows, so Pixel, Centre
    // and Picture read what was just drawn. By default the eye is in the middle of the room, 256
    // units from the wall it faces and 255 from the usual piece.
    void Draw(float time = 0, std::array<float, 3> eye = {0, 0, 128}, float pitch = 0)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view{};
        view.width = kWidth;
        view.height = kHeight;
        view.fov_x = 90;
        // The vertical angle that goes with 90 degrees across a 320 x 240 view: 2 * atan(240 /
        // 320) = 73.74 degrees. Pixels are therefore square, and a point at a slope of 1 lies 160
        // pixels from the middle.
        view.fov_y = 73.74f;
        for (int i = 0; i < 3; i++) view.vieworg[i] = eye[i];
        view.viewangles[0] = pitch;
        view.time = time;
        view.lightstyles = styles;
        // The view takes bare pointers into the fixture's vectors together with their counts, so
        // what a test leaves in lights or spots is part of each later Draw until it is cleared.
        view.dlights = lights.data();
        view.num_dlights = static_cast<int>(lights.size());
        view.light_spots = spots.data();
        view.num_light_spots = static_cast<int>(spots.size());
        host.exports.R_RenderRefdef(&view);
    }
    // Takes y from the top of the window, while OpenGL counts rows from the bottom: y = 120 in a
    // window 240 high reads row 119.
    rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    rgb_t Centre() { return Pixel(kWidth / 2, kHeight / 2); }
    // The whole window as RGBA bytes, bottom row first, unlike Pixel. Two pictures compare
    // directly, but an index built from a screen row counts upwards from the bottom.
    std::vector<uint8_t> Picture()
    {
        std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
        gl.glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    // The map's faces on the wall x = 256 that face the room.
    std::string WallFaces()
    {
        // Loads the map without its overlay, so that the face numbers are the map's own. The
        // variable is back at 1 on return, yet the loaded world remains the plain one until the
        // next Load.
        host.SetCvar("r_overlay", "0");
        Load();
        std::string list;
        // An overlay's surfaces stand after the map's in the same array, so taking off their count
        // leaves the map's faces.
        const int faces = r_worldmodel->surface_count - r_worldmodel->overlay_surface_count;
        for (int i = 0; i < faces; i++) {
            const rsurface_t& s = r_worldmodel->surfaces[i];
            // The plane's normal points along +x, out of the room. A face lying on the back of
            // that plane therefore looks into the room.
            if (s.plane->normal[0] == 1 && s.plane->dist == 256 && (s.flags & SURFACE_PLANE_BACK))
                list += (list.empty() ? "" : ", ") + std::to_string(i);
        }
        // The list has the form of JSON array items, such as 3, 4, and goes into hide_faces as it
        // is. Tests rely on the form twice more: the commas plus one give the number of faces, and
        // std::stoi reads the first of them.
        host.SetCvar("r_overlay", "1");
        return list;
    }
    // An overlay of one piece covering the wall 1 unit in front of it, facing the eye.
    overlay_file_t WallOverlay(const std::string& piece_keys, bool lightmap)
    {
        // The material is left at its defaults for the caller to change, and piece_keys becomes
        // the piece's own extras, such as hide_faces or lightmap.
        overlay_file_t f;
        f.map_sha256 = Tool_MapSha256(map);
        f.materials.push_back({});
        // The order of the two edges decides which way the quad looks: (0, 0, 256) x (0, 512, 0)
        // points along -x, towards the eye. Swapped, it would face the wall. The quad is two
        // triangles, which is why tests expect an overlay_surface_count of 2.
        f.pieces.push_back(Tool_OverlayQuad("wall", 0, {255, -256, 0}, {0, 0, 256}, {0, 512, 0}, lightmap, piece_keys));
        return f;
    }
    // The renderer looks for the overlay beside the map under the map's name, so one fixed path
    // serves and each call replaces the former file.
    void Write(const overlay_file_t& f) { ASSERT_TRUE(host.WriteGameFile("maps/room.overlay.glb", Tool_OverlayBytes(f))); }
    // Joins the host's printed lines that contain part; an empty result means that none did. Lines
    // pile up over several loads, so a test that wants those of one load clears host.prints first.
    std::string Lines(const std::string& part) const
    {
        std::string out;
        for (const HostLine& l : host.prints)
            if (l.text.find(part) != std::string::npos) out += l.text;
        return out;
    }

    RefHost host;
    lightstyle_t styles[256];
    // Both are handed to each Draw and are empty unless a test fills them.
    std::vector<dlight_t> lights;
    std::vector<light_spot_t> spots;
    std::vector<uint8_t> map;
};

// Compares channel by channel without ending the test, so one wrong colour is reported with its
// three values.
void ExpectNear(const rgb_t& got, const rgb_t& want, int within, const char* what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], within) << what << " channel " << c;
}

TEST_F(Overlay, AnUnlitPieceHidesTheWallUntilTheOverlayIsTurnedOff)
{
    const std::string faces = WallFaces();
    ASSERT_FALSE(faces.empty());
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
    // With green and blue at zero the piece is pure red, which the brown wall cannot be mistaken
    // for.
    f.materials[0].base_colour[1] = f.materials[0].base_colour[2] = 0;
    f.materials[0].drovack = "\"unlit\": true";
    Write(f);
    Load();
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    Draw();
    ExpectNear(Centre(), {255, 0, 0}, 2, "the unlit piece");
    EXPECT_NE(Lines("map overlay: maps/room.overlay.glb: 1 pieces"), "") << host.Prints();

    // The CPU lightmap path cannot draw the overlay: the wall comes back until it is left.
    host.SetCvar("gl_dynamic", "0");
    Draw();
    ExpectNear(Centre(), {100, 50, 25}, 2, "the wall under the CPU lightmap path");
    EXPECT_NE(Lines("map overlay: off while the CPU lightmap path is selected (gl_dynamic 0, gl_lightmap, "
                    "gl_saturatelighting or gl_monolightmap): the map draws as 1999\n"),
              "");
    // The change of path takes effect at the next Draw without a new Load, in both directions, and
    // each change prints its own line.
    host.SetCvar("gl_dynamic", "2");
    Draw();
    ExpectNear(Centre(), {255, 0, 0}, 2, "the piece again");
    EXPECT_NE(Lines("map overlay: on again\n"), "");

    // Unlike gl_dynamic, this needs a new load: the overlay's surfaces are part of the loaded
    // world, and the count falls to 0.
    host.SetCvar("r_overlay", "0");
    Load();
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
    Draw();
    ExpectNear(Centre(), {100, 50, 25}, 2, "the wall without the overlay");
}

TEST_F(Overlay, WithoutTheShaderLightingPathTheOverlayIsNotUsed)
{
    const std::string faces = WallFaces();
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
    f.materials[0].drovack = "\"unlit\": true";
    Write(f);
    // The number of texture units is lowered only while the map loads and is put back before
    // drawing. The load alone must decide that the overlay is not used and keep the wall's faces
    // visible.
    const int units = gl_layer.max_texture_image_units;
    gl_layer.max_texture_image_units = 4;
    Load();
    gl_layer.max_texture_image_units = units;
    // The surfaces are still loaded and counted although they are not drawn, so this count alone
    // does not tell whether an overlay is in use.
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 2);
    Draw();
    ExpectNear(Centre(), {100, 50, 25}, 2, "the wall, its faces not hidden");
    // The faces are listed with commas between them, so the commas plus one give their number.
    const std::string hidden = std::to_string(std::count(faces.begin(), faces.end(), ',') + 1);
    EXPECT_NE(Lines("map overlay: maps/room.overlay.glb: 1 pieces, 2 surfaces, " + hidden +
                    " faces hidden; NOT USED: the world lighting shader path is not available, the map draws as 1999\n"),
              "")
        << host.Prints();
    EXPECT_EQ(Lines("map overlay: off while"), "") << "said once, at the load";
}

TEST_F(Overlay, TheShotLogSaysWhetherTheOverlayWasDrawn)
{
    const std::string faces = WallFaces();
    const std::string hidden = std::to_string(std::count(faces.begin(), faces.end(), ',') + 1);
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
    f.materials[0].drovack = "\"unlit\": true";
    Write(f);
    Load();
    Draw();
    // The number given is only the label of the entry; what is reported is the frame drawn last.
    // The call therefore has to follow its Draw.
    OVL_LogShotLights(5);
    host.SetCvar("gl_dynamic", "0");
    Draw();
    OVL_LogShotLights(6);
    host.SetCvar("gl_dynamic", "2");
    std::ifstream in(host.GameDir() / "dvshotlights.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the whole file, so an additional line fails as well. In the second entry the
    // surfaces still exist (0 of 2), but no map face counts as hidden, because the wall is drawn
    // again.
    EXPECT_EQ(log, "map overlay: world frame 5: on, 2 of 2 overlay surfaces drawn, " + hidden +
                       " faces hidden\n  2 drawn, 0 differ from their host face; 0 zedirorazos taken over\n"
                       "map overlay: world frame 6: off, 0 of 2 overlay surfaces drawn, 0 faces hidden\n"
                       "  0 drawn, 0 differ from their host face; 0 zedirorazos taken over\n");
}

TEST_F(Overlay, AMarkOnAHiddenFacePaintsThePiecesOnIt)
{
    const std::string faces = WallFaces();
    // A lightmap of the block's size, of which the piece takes a corner: the processor's
    // builder can rebuild it.
    const int block = lm.block_width;
    ASSERT_GT(block, 16);
    ASSERT_TRUE(host.WriteGameFile("maps/room_lm.hdr",
                                   Tool_EncodeHdr(block, block, std::vector<float>(static_cast<size_t>(block) * block * 3, 64.0f))));
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "], \"lightmap\": \"maps/room_lm.hdr\"", true);
    // The quad's lightmap coordinates run from 0 to 1. Scaled by 8 / block they span 8 luxels in a
    // corner of the picture, small enough for the processor's builder, which the two checks after
    // the load confirm.
    for (auto& uv : f.pieces[0].lm)
        for (float& c : uv) c *= 8.0f / block;
    Write(f);
    Load();
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    // The overlay's two surfaces are the last two of the world. Each must have samples and lack
    // the flag of a surface that only the shader path rebuilds; otherwise the mark would test
    // another path.
    for (int i = 1; i <= 2; i++) {
        const rsurface_t& s = r_worldmodel->surfaces[r_worldmodel->surface_count - i];
        ASSERT_FALSE(s.flags & SURFACE_OVERLAY_BIG);
        ASSERT_NE(s.samples, nullptr);
    }
    Draw();
    const rgb_t before = Centre();
    OVL_LogShotLights(1);
    // A red mark centred 6 units before the hidden wall and 5 before the piece. The face it hits
    // is not drawn, so the paint must show on the piece instead.
    spots = {{0, {250, 0, 128}, 96, 1, {1, 0, 0}}};
    Draw();
    // Cleared after the frame is drawn, which keeps the mark out of later ones. The log call below
    // still reports the marked frame.
    spots.clear();
    OVL_LogShotLights(2);
    const rgb_t painted = Centre();
    EXPECT_GT(painted[0], before[0] + 40) << "the mark reddens the piece over the face it hit";
    EXPECT_NEAR(painted[1], before[1], 2);
    std::ifstream in(host.GameDir() / "dvshotlights.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("world frame 1: on, 2 of 2 overlay surfaces drawn"), std::string::npos) << log;
    EXPECT_NE(log.find("  2 drawn, 0 differ from their host face; 0 zedirorazos taken over\nmap overlay: world frame 2"),
              std::string::npos)
        << log;
    // The last count is 0 in the frame without the mark and 2 in the frame with it, while the
    // number of surfaces drawn stays the same.
    EXPECT_NE(log.find("  2 drawn, 0 differ from their host face; 2 zedirorazos taken over\n"), std::string::npos) << log;
}

TEST_F(Overlay, TheStatusLineAndTheBloomsQueueReportTheOverlay)
{
    const std::string faces = WallFaces();
    const std::string hidden = std::to_string(std::count(faces.begin(), faces.end(), ',') + 1);
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
    f.materials[0].emissive[0] = 1;   // glowing red: unlit and emissive
    // The overlay has neither relief nor rippled water, so nothing can use this light and the
    // status line must count it as ignored.
    f.lights.push_back({{128, 0, 128}, {1, 1, 1}, 683, 0});
    Write(f);
    Load();
    Draw();
    char line[1024];
    host.exports.R_StatusLine(1, line, sizeof line);
    EXPECT_NE(std::string(line).find(" overlay=maps/room.overlay.glb overlay_pieces=1 overlay_surfs=2 overlay_hidden_faces=" +
                                     hidden + " overlay_pages=1 overlay_used=1 overlay_lights_ignored=1"),
              std::string::npos)
        << line;
    // The queue belongs to the frame just drawn: one entry for each of the quad's two triangles,
    // and none after the frame in which the overlay is off.
    EXPECT_EQ(OVL_EmissiveQueue().size(), 2u) << "both glowing triangles were drawn";
    host.SetCvar("gl_dynamic", "0");
    Draw();
    EXPECT_TRUE(OVL_EmissiveQueue().empty()) << "nothing of the overlay is drawn under the CPU lightmap path";
    host.SetCvar("gl_dynamic", "2");
}

TEST_F(Overlay, AnEmissivePieceGlowsInItsOwnColourWhateverTheWallsIntensity)
{
    // Without this the test would prove nothing: at an intensity of 1 a piece that was wrongly
    // brightened would look the same as a correct one.
    ASSERT_EQ(ri.Cvar_FindOrCreate("intensity", "2", 0)->value, 2) << "the walls' textures are brightened";
    const std::string faces = WallFaces();
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
    f.materials[0].emissive[0] = 1;
    f.materials[0].emissive[1] = 0.5f;
    f.materials[0].emissive[2] = 0.25f;
    Write(f);
    Load();
    Draw();
    // The emission is linear and the picture is sRGB: 0.5 becomes 1.055 * 0.5^(1/2.4) - 0.055 =
    // 0.735, or 188 of 255, and 0.25 becomes 137. Doubled by the walls' intensity, the green would
    // have reached 255.
    ExpectNear(Centre(), {255, 188, 137}, 2, "the sRGB encoding of the emission");
}

TEST_F(Overlay, APieceOnOrBehindTheFacesItHidesIsSeenThroughThem)
{
    const std::string faces = WallFaces();
    struct Case {
        const char* what;
        float x;          // the piece's plane
        bool hosted;      // it lies on one of the hidden faces
    };
    // At 256 the piece shares the plane of the hidden faces and gets one of them as its host. At
    // 260 it is 4 units inside solid, where no leaf could show it, and has no host, given as -1.
    const Case cases[] = {{"on the wall", 256, true}, {"inside the wall's solid", 260, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
        f.pieces[0] = Tool_OverlayQuad("wall", 0, {c.x, -256, 0}, {0, 0, 256}, {0, 512, 0}, false,
                                       "\"hide_faces\": [" + faces + "]");
        f.materials[0].base_colour[1] = f.materials[0].base_colour[2] = 0;
        f.materials[0].drovack = "\"unlit\": true";
        Write(f);
        Load();
        ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        for (const ovlsurf_t& r : ovl.surfs) {
            // The list is padded to the form ", 3, 14," and searched for a blank, the number and a
            // comma, so host 4 does not match inside 14.
            if (c.hosted)
                EXPECT_NE((", " + faces + ",").find(" " + std::to_string(r.host) + ","), std::string::npos)
                    << "host " << r.host << " of " << faces;
            else
                EXPECT_EQ(r.host, -1);
        }
        Draw();
        ExpectNear(Centre(), {255, 0, 0}, 2, c.what);
    }
}

// The visibility line says which surfaces are seen through the faces they hide (inside the
// wall's solid, or in front of it) and which lie in no leaf: in solid with no hidden face near,
// or anywhere on a map without visibility, whose leaves are all in cluster -1.
TEST_F(Overlay, TheVisibilityLineCountsSurfacesSeenThroughHiddenFacesOrInNoLeaf)
{
    // Taken once from the room with clusters and used for both rooms: they have the same brushes,
    // and only their visibility differs.
    const std::string faces = WallFaces();
    struct Case {
        const char* what;
        float x;          // the piece's plane
        bool hides;       // it hides the wall's faces
        bool clusters;    // the map has them
        const char* counts;
    };
    // Each piece is two triangles, so a count is 0 or 2. At 250 or 260 with the wall hidden they
    // are seen through it, and at 260 they also count as inside solid. At 256 the faces host them,
    // so they need no such help. Without clusters they are in no leaf even in the open, and the
    // number in brackets is 2 only when no hidden face is near to explain it.
    const Case cases[] = {
        {"in front of the wall", 255, false, true, "0 surfaces seen through hidden faces (0 of them inside solid), 0 in no leaf (0"},
        {"on the wall, hiding it", 256, true, true, "0 surfaces seen through hidden faces (0 of them inside solid), 0 in no leaf (0"},
        {"in front of the wall, hiding it", 250, true, true, "2 surfaces seen through hidden faces (0 of them inside solid), 0 in no leaf (0"},
        {"inside the wall, hiding it", 260, true, true, "2 surfaces seen through hidden faces (2 of them inside solid), 0 in no leaf (0"},
        {"inside the wall", 260, false, true, "0 surfaces seen through hidden faces (0 of them inside solid), 2 in no leaf (2"},
        {"in front of the wall, no clusters", 255, false, false, "0 surfaces seen through hidden faces (0 of them inside solid), 2 in no leaf (2"},
        {"in front of the wall hiding it, no clusters", 250, true, false, "0 surfaces seen through hidden faces (0 of them inside solid), 2 in no leaf (0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before WallOverlay, which takes the digest of the map just built.
        WriteRoom(c.clusters);
        const std::string keys = c.hides ? "\"hide_faces\": [" + faces + "]" : "";
        overlay_file_t f = WallOverlay(keys, false);
        f.pieces[0] = Tool_OverlayQuad("wall", 0, {c.x, -256, 0}, {0, 0, 256}, {0, 512, 0}, false, keys);
        f.materials[0].drovack = "\"unlit\": true";
        Write(f);
        // The comparison below wants the whole text of the matching lines, so those of the former
        // case must be gone.
        host.prints.clear();
        Load();
        ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        EXPECT_EQ(Lines(": visibility: "), "map overlay: maps/room.overlay.glb: visibility: " + std::string(c.counts) +
                                                " inside solid with no hidden face near: covered by the map, never drawn)\n")
            << host.Prints();
    }
}

TEST_F(Overlay, TrianglesTilingAHiddenFaceBecomeItsOwnPolygon)
{
    // The wall face in the middle of the view, fanned into triangles at its own corners.
    const std::string faces = WallFaces();
    int middle = -1;
    const int count = r_worldmodel->surface_count;
    for (int i = 0; i < count && middle < 0; i++) {
        const rsurface_t& face = r_worldmodel->surfaces[i];
        if (!(face.plane->normal[0] == 1 && face.plane->dist == 256 && (face.flags & SURFACE_PLANE_BACK))) continue;
        // The box around the face's corners. The face wanted has y = 0 and z = 128 strictly inside
        // its box, which is where the eye's line of sight meets the wall; only there can Centre
        // show the result.
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (int v = 0; v < face.polys->vertex_count; v++)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], face.polys->verts[v][k]);
                hi[k] = std::max(hi[k], face.polys->verts[v][k]);
            }
        if (lo[1] < 0 && hi[1] > 0 && lo[2] < 128 && hi[2] > 128) middle = i;
    }
    ASSERT_GE(middle, 0);
    const rpoly_t* outline = r_worldmodel->surfaces[middle].polys;
    const int corners = outline->vertex_count;
    overlay_file_t f = WallOverlay("", false);
    overlay_piece_t& piece = f.pieces[0];
    // The quad's own geometry makes way for the face's outline, with one vertex for each corner
    // and a different texture coordinate on each. Sharing those vertices between the triangles is
    // what lets them merge.
    piece.positions.clear();
    piece.st.clear();
    piece.indices.clear();
    for (int v = 0; v < corners; v++) {
        piece.positions.push_back({outline->verts[v][0], outline->verts[v][1], outline->verts[v][2]});
        piece.st.push_back({static_cast<float>(v), 0});
    }
    // The face winds clockwise seen from the room; the triangles counter-clockwise.
    for (int v = 1; v + 1 < corners; v++) piece.indices.insert(piece.indices.end(), {0, uint32_t(v + 1), uint32_t(v)});
    piece.drovack = "\"hide_faces\": [" + std::to_string(middle) + "]";
    f.materials[0].base_colour[1] = f.materials[0].base_colour[2] = 0;
    f.materials[0].drovack = "\"unlit\": true";
    Write(f);
    Load();
    // One surface in place of corners - 2 triangles: the fan was recognised as the outline of the
    // face it hides.
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 1) << host.Prints();
    ASSERT_EQ(ovl.surfs.size(), 1u);
    EXPECT_TRUE(ovl.surfs[0].merged);
    EXPECT_EQ(ovl.surfs[0].host, middle);
    const rsurface_t& copy = r_worldmodel->surfaces[r_worldmodel->surface_count - 1];
    EXPECT_EQ(copy.polys->vertex_count, corners);
    EXPECT_EQ(copy.plane, r_worldmodel->surfaces[middle].plane) << "the host's plane";
    EXPECT_TRUE(copy.flags & SURFACE_PLANE_BACK);
    Draw();
    ExpectNear(Centre(), {255, 0, 0}, 2, "the copy in the hidden face's place");

    // One corner's coordinates differ between two triangles: a seam, so no merge.
    if (corners > 3) {
        // A second vertex at the place of corner 0 with other coordinates. The third index from
        // the end is the first of the last triangle: with four corners, 0 2 1 0 3 2 becomes 0 2 1
        // 4 3 2. The triangles now disagree about a corner they share, so each stays a surface of
        // its own. A face of three corners has no second triangle to disagree with.
        piece.positions.push_back(piece.positions[0]);
        piece.st.push_back({9, 9});
        piece.indices[piece.indices.size() - 3] = static_cast<uint32_t>(corners);
        Write(f);
        Load();
        EXPECT_EQ(r_worldmodel->overlay_surface_count, corners - 2);
        for (const ovlsurf_t& r : ovl.surfs) EXPECT_FALSE(r.merged);
    }
}

TEST_F(Overlay, ACopyOfAHiddenFaceWithItsOwnLightmapDrawsAsTheFace)
{
    host.SetCvar("r_overlay", "0");
    Load();
    Draw();
    // The reference picture of the map alone, taken before the overlay exists.
    const std::vector<uint8_t> without = Picture();
    // A wall face with a lightmap of one style: its outline, coordinates and samples.
    int face = -1;
    for (int i = 0; i < r_worldmodel->surface_count && face < 0; i++) {
        const rsurface_t& s = r_worldmodel->surfaces[i];
        // A face with one polygon and one light style can be copied exactly: one outline, and one
        // set of samples that a single picture can hold.
        if (s.plane->normal[0] == 1 && s.plane->dist == 256 && s.samples && s.polys && !s.polys->next &&
            Mod_StyleCount(&s) == 1)
            face = i;
    }
    ASSERT_GE(face, 0);
    const rsurface_t& f = r_worldmodel->surfaces[face];
    const int width = lm.block_width, height = lm.block_height, w = Mod_LightWidth(&f), h = Mod_LightHeight(&f);
    // The picture is as large as a lightmap page and the samples go to the very place the face has
    // on its page. Sample x = 1, y = 0 of a face at light_s 10, light_t 2 lands at texel (11, 2).
    // The face's lightmap coordinates can then be used unchanged.
    std::vector<float> light(static_cast<size_t>(width) * height * 3, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                light[(static_cast<size_t>(f.light_t + y) * width + f.light_s + x) * 3 + c] = f.samples[(y * w + x) * 3 + c];
    ASSERT_TRUE(host.WriteGameFile("maps/copy.hdr", Tool_EncodeHdr(width, height, light)));
    overlay_file_t file;
    file.map_sha256 = Tool_MapSha256(map);
    overlay_material_t m;
    m.drovack = "\"texture\": \"test/t\"";
    file.materials.push_back(m);
    overlay_piece_t piece;
    piece.name = "copy";
    piece.drovack = "\"hide_faces\": [" + std::to_string(face) + "], \"lightmap\": \"maps/copy.hdr\"";
    const rpoly_t* poly = f.polys;
    for (int v = 0; v < poly->vertex_count; v++) {
        const float* p = poly->verts[v];
        piece.positions.push_back({p[0], p[1], p[2]});
        // A vertex holds its position in p[0] to p[2], then the texture coordinates, then the
        // lightmap coordinates.
        piece.st.push_back({p[3], p[4]});
        piece.lm.push_back({p[5], p[6]});
    }
    // The map's outline winds the other way round from glTF's front.
    for (uint32_t k = 1; k + 1 < static_cast<uint32_t>(poly->vertex_count); k++)
        piece.indices.insert(piece.indices.end(), {0, k + 1, k});
    file.pieces.push_back(piece);
    Write(file);
    host.SetCvar("r_overlay", "1");
    host.SetCvar("developer", "1");
    Load();
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 1) << host.Prints();
    const rsurface_t& copy = r_worldmodel->surfaces[r_worldmodel->surface_count - 1];
    EXPECT_EQ(copy.texinfo, r_worldmodel->surfaces[face].texinfo);
    // The copy shares the face's page as well as its texture info, so its lightmap did not need a
    // page of its own.
    EXPECT_EQ(copy.lightmap_page, r_worldmodel->surfaces[face].lightmap_page);
    EXPECT_NE(Lines("1 surfaces: 1 copies of a hidden face (1 of those with its lightmap), 0 more on one"), "") << host.Prints();
    Draw();
    const std::vector<uint8_t> with = Picture();
    int differ = 0;
    // Adds one for each byte that differs by more than 2, which leaves room for rounding but not
    // for a shifted luxel or texel.
    for (size_t i = 0; i < with.size(); i++) differ += std::abs(with[i] - without[i]) > 2;
    EXPECT_EQ(differ, 0) << "the copy draws exactly as the face it hides";
}

TEST_F(Overlay, ALitPieceTakesItsLightFromTheHdrLightmap)
{
    // The Radiance value 128 is stored as the byte 128 (half a mantissa step back, then
    // rounded). A lit surface draws texel x byte / 255, its texel the material's sRGB-encoded
    // colour scaled by the wall textures' intensity of 2 (clamped) at vid_gamma 1: white gives
    // 255 x 128 / 255 = 128; a linear 0.2 grey, sRGB 124, gives 248 x 128 / 255 = 124.5.
    std::vector<float> light(4 * 4 * 3, 128.0f);
    ASSERT_TRUE(host.WriteGameFile("maps/room_lm.hdr", Tool_EncodeHdr(4, 4, light)));
    struct Case {
        const char* what;
        float colour[3];
        rgb_t want;
    };
    const Case cases[] = {{"white", {1, 1, 1}, {128, 128, 128}}, {"grey 0.2", {0.2f, 0.2f, 0.2f}, {124, 124, 124}}};
    for (const Case& c : cases) {
        overlay_file_t f = WallOverlay("\"lightmap\": \"maps/room_lm.hdr\"", true);
        // Copies the three colours and leaves the fourth value, the opacity, at its default.
        std::memcpy(f.materials[0].base_colour, c.colour, sizeof c.colour);
        Write(f);
        Load();
        ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        Draw();
        ExpectNear(Centre(), c.want, 2, c.what);
        // What a drop landing on the piece takes: the byte 128 under style 0 at 1.
        const float point[3] = {255, 0, 128};
        // Hides the picture's vector of the same name until the end of the loop's body.
        // OVL_LightAt fills it and returns 1, or returns 0 for an index past the overlay's last
        // surface.
        float light[3] = {};
        EXPECT_EQ(OVL_LightAt(0, point, light), 1);
        for (float v : light) EXPECT_NEAR(v, 128 / 255.0f, 1e-5f);
        EXPECT_EQ(OVL_LightAt(2, point, light), 0) << "the overlay has two surfaces";
    }
    // Its 4 x 4 page is not of the block's size: only the shader path rebuilds it.
    EXPECT_TRUE(r_worldmodel->surfaces[r_worldmodel->surface_count - 1].flags & SURFACE_OVERLAY_BIG);
    // A dynamic light in front of the piece brightens it; one beyond its reach does not.
    lights = {{{200, 0, 128}, {1, 1, 1}, 200, 0, {0, 0, 0}}};
    Draw();
    const rgb_t lit = Centre();
    // The overlay still loaded is that of the last case, the grey one at 124. The light is 55
    // units from the piece and has to raise it by more than 20.
    EXPECT_GT(lit[0], 124 + 20) << "the light reaches the piece";
    lights = {{{-200, 0, 128}, {1, 1, 1}, 200, 0, {0, 0, 0}}};
    Draw();
    ExpectNear(Centre(), {124, 124, 124}, 2, "a light 455 units away, reaching 200");
    lights.clear();
}

// A lightmap file cut after the first byte of its texels refuses the overlay with the decoder's
// text; the map draws as it does without one.
TEST_F(Overlay, ALightmapCutShortRefusesTheOverlay)
{
    // At a width of 4 the texels are stored flat, 4 * 4 * 4 = 64 bytes at the end of the file.
    // Taking off 64 and adding 1 leaves the header whole and a single byte of texels.
    std::vector<uint8_t> cut = Tool_EncodeHdr(4, 4, std::vector<float>(4 * 4 * 3, 128.0f));
    cut.resize(cut.size() - 4 * 4 * 4 + 1);
    ASSERT_TRUE(host.WriteGameFile("maps/room_lm.hdr", cut));
    Write(WallOverlay("\"lightmap\": \"maps/room_lm.hdr\"", true));
    Load();
    EXPECT_NE(Lines("refused for").find("map overlay: maps/room.overlay.glb refused for maps/room.bsp: lightmap "
                                        "maps/room_lm.hdr does not decode as a Radiance .hdr (texel data shorter than "
                                        "the header's size); the map draws as 1999\n"),
              std::string::npos)
        << host.Prints();
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
}

TEST_F(Overlay, LightmapCoordinatesBeyondThePictureTakeItsEdges)
{
    // A 4 x 4 lightmap, dark on the left half and bright on the right; the piece's TEXCOORD_1
    // runs from -3 to 4, far past both sides: its rectangle is clamped into the picture, so the
    // samples come from the picture only and nothing is written past the page.
    std::vector<float> light(4 * 4 * 3);
    // Columns 0 and 1 are dark, 2 and 3 bright. Nothing in the picture is darker than 32 or
    // brighter than 128, which gives the limits checked at the end.
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 3; c++) light[static_cast<size_t>(i) * 3 + c] = (i % 4) < 2 ? 32.0f : 128.0f;
    ASSERT_TRUE(host.WriteGameFile("maps/room_lm.hdr", Tool_EncodeHdr(4, 4, light)));
    overlay_file_t f = WallOverlay("\"lightmap\": \"maps/room_lm.hdr\"", true);
    // Coordinates of 0 become -3 and those of 1 become 4. The name lm here is the piece's list of
    // coordinates and hides the renderer's lightmap state inside the loop.
    for (auto& lm : f.pieces[0].lm)
        for (float& v : lm) v = v * 7 - 3;
    Write(f);
    Load();
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    for (int i = 0; i < 2; i++) {
        const rsurface_t& s = r_worldmodel->surfaces[r_worldmodel->surface_count - 2 + i];
        EXPECT_GE(s.light_s, 0);
        EXPECT_GE(s.light_t, 0);
        // Start and size together must stay within the 4 luxels of the picture; a start in range
        // is not enough.
        EXPECT_LE(s.light_s + Mod_LightWidth(&s), 4);
        EXPECT_LE(s.light_t + Mod_LightHeight(&s), 4);
    }
    Draw();
    EXPECT_TRUE(gl.glGetError() == GL_NO_ERROR);
    const rgb_t centre = Centre();
    EXPECT_GE(centre[0], 30) << "lit from the picture, not black";
    EXPECT_LE(centre[0], 130);
}

TEST_F(Overlay, AGameTextureDrawsWithTheMapsOwnTextureInfo)
{
    const std::string faces = WallFaces();
    overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
    f.materials[0].drovack = "\"unlit\": true, \"texture\": \"Test/T\"";
    Write(f);
    Load();
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    const rsurface_t& piece = r_worldmodel->surfaces[r_worldmodel->surface_count - 1];
    // std::stoi stops at the first comma, so this is the first of the wall's faces.
    const rtexinfo_t& own = *r_worldmodel->surfaces[std::stoi(faces)].texinfo;
    EXPECT_EQ(piece.texinfo->image, own.image) << "the map's image of the texture, matched without regard to case";
    EXPECT_EQ(piece.texinfo->flags, own.flags);
    EXPECT_EQ(piece.texinfo->material, own.material);
    Draw();
    // Twice the texture's 100, 50, 25, because the texture keeps the walls' intensity of 2 and an
    // unlit piece is not darkened by the lightmap's 128.
    ExpectNear(Centre(), {200, 100, 50}, 2, "the wall's texture at full bright");
}

TEST_F(Overlay, AFileBesideTheOverlayDrawnAsItIsIsOneImageForEveryUse)
{
    ASSERT_TRUE(host.WriteGameFile("maps/art/tile.png",
                                   Tool_EncodePng(Tool_WallTexture(wall_pattern_t::Flat, {200, 100, 40}, {}, 8), 4)));
    overlay_file_t f;
    f.map_sha256 = Tool_MapSha256(map);
    // Two untinted uses of the file, a tinted one, a glowing one, the file embedded plain and
    // tinted, and a colour without an image.
    const float tints[7][3] = {{1, 1, 1}, {1, 1, 1}, {1, 0.5f, 1}, {1, 1, 1}, {1, 1, 1}, {0.5f, 1, 1}, {0, 1, 0}};
    for (int i = 0; i < 7; i++) {
        overlay_material_t m;
        m.name = "m" + std::to_string(i);
        std::copy(tints[i], tints[i] + 3, m.base_colour);
        m.drovack = "\"unlit\": true";
        if (i < 4) m.colour_uri = "art/tile.png";
        if (i == 3) m.emissive[0] = m.emissive[1] = m.emissive[2] = 1;
        if (i == 4 || i == 5) m.colour_png = Tool_EncodePng(Tool_WallTexture(wall_pattern_t::Flat, {200, 100, 40}, {}, 8), 4);
        f.materials.push_back(m);
        // Seven pieces 48 units wide, one every 64 units from y = -224. The last ends at 160 + 48
        // = 208, so they neither overlap nor leave the wall.
        f.pieces.push_back(Tool_OverlayQuad("p" + std::to_string(i), i, {255, -224.0f + 64 * i, 96}, {0, 0, 64},
                                            {0, 48, 0}, false, ""));
    }
    Write(f);
    Load();
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 14) << host.Prints();
    std::vector<const image_t*> images;
    // Each piece gives two surfaces in the order of the file, so every second one of the last 14
    // is the first triangle of a piece.
    for (int i = 0; i < 7; i++) images.push_back(r_worldmodel->surfaces[r_worldmodel->surface_count - 14 + 2 * i].texinfo->image);
    char file[] = "maps/art/tile.png";
    EXPECT_EQ(images[0], GL_FindImage(file, IK_WALL)) << "the image loader's own image of the file";
    EXPECT_EQ(images[1], images[0]);
    // A plain use bears the file's path alone. Changed texels add the material to it, and images
    // that come from inside the overlay are named after the overlay. The names must differ, or a
    // tinted image could be handed out for the plain one.
    const char* names[7] = {"maps/art/tile.png", "maps/art/tile.png", "maps/art/tile.png#m2", "maps/art/tile.png#m3",
                            "maps/room.overlay.glb#4", "maps/room.overlay.glb#5.m5", "maps/room.overlay.glb#c6"};
    for (int i = 0; i < 7; i++) EXPECT_STREQ(images[i]->name, names[i]) << "material " << i;

    // Missing, the untinted file is named in the refusal.
    f.materials.resize(1);
    f.pieces.resize(1);
    // A path relative to the overlay: the refusal must name it with the folder of the map in
    // front.
    f.materials[0].colour_uri = "art/none.png";
    Write(f);
    Load();
    EXPECT_NE(Lines("refused for maps/room.bsp: material 'm0': image maps/art/none.png not found; the map draws as 1999\n"), "")
        << host.Prints();
}

TEST_F(Overlay, ATextureTheMapDoesNotUseTakesItsMaterialFromItsOwnProperties)
{
    // Three textures of one grey: one without a file of properties, one that its file tints,
    // flows and gives a missing reflection image, one whose reflection image exists.
    for (const char* name : {"test/plain", "test/lamp", "test/glass"})
        Texture(name, Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
    // Each line sets one property. The lamp's env names a file that does not exist, and the
    // glass's names the wall texture, which does.
    const std::string lamp = "lighting rgb = 255 128 0\nflow speed = 12\nenv = maps/none.tga\n",
                      glass = "env = textures/test/t.tga\n";
    ASSERT_TRUE(host.WriteGameFile("textures/test/lamp.tga.props", std::vector<uint8_t>(lamp.begin(), lamp.end())));
    ASSERT_TRUE(host.WriteGameFile("textures/test/glass.tga.props", std::vector<uint8_t>(glass.begin(), glass.end())));
    // Returns the material of the overlay's last surface. It belongs to the world just loaded, and
    // the next call loads another, so each result is read before the next call.
    auto load = [&](const char* texture) -> const surfmaterial_t* {
        overlay_file_t f = WallOverlay("", false);
        f.materials[0].drovack = std::string("\"unlit\": true, \"texture\": \"") + texture + "\"";
        Write(f);
        Load();
        // Not fatal, since the fatal checks of GoogleTest cannot be used in a function that
        // returns a value.
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        return r_worldmodel->surfaces[r_worldmodel->surface_count - 1].texinfo->material;
    };
    const surfmaterial_t* plain = load("test/plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->alpha_mode, 0);
    EXPECT_EQ(plain->alpha_value, 1);
    EXPECT_EQ(plain->rgb[0], 1);
    EXPECT_EQ(plain->differs, 0) << "a face's defaults without flags";
    Draw();
    // The baseline for the tint: the lamp's texture has the same grey, so only its properties can
    // change the colour.
    const rgb_t grey = Centre();

    const surfmaterial_t* own = load("test/lamp");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->flow_speed, 12);
    EXPECT_EQ(own->differs & 0x24, 0x24);
    // A mode of 1 goes with a null image and 2 with an image of the texture's own, as the glass
    // shows below.
    EXPECT_EQ(own->env_mode, 1) << "a missing reflection image leaves the engine's";
    EXPECT_EQ(own->env_image, nullptr);
    Draw();
    // Red is multiplied by 255 / 255, green by 128 / 255 and blue by 0. A grey of 200 would give
    // 200, 100, 0.
    ExpectNear(Centre(), {grey[0], grey[1] * 128 / 255, 0}, 2, "tinted by its lighting rgb");

    own = load("test/glass");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->env_mode, 2);
    ASSERT_NE(own->env_image, nullptr);
    EXPECT_STREQ(own->env_image->name, "textures/test/t.tga");
}

TEST_F(Overlay, ALargeLightmapIsRebuiltByTheShaderPathOnly)
{
    // 64 x 64 luxels over the wall: more than a block of the processor's builder holds.
    std::vector<float> light(64 * 64 * 3, 128.0f);
    ASSERT_TRUE(host.WriteGameFile("maps/room_lm.hdr", Tool_EncodeHdr(64, 64, light)));
    Write(WallOverlay("\"lightmap\": \"maps/room_lm.hdr\"", true));
    Load();
    ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    rsurface_t* big = &r_worldmodel->surfaces[r_worldmodel->surface_count - 1];
    ASSERT_TRUE(big->flags & SURFACE_OVERLAY_BIG);
    // Half strength in each colour and half the sum. White under the stored 128 draws as 128, so
    // this style must bring it to 64.
    styles[0] = {{0.5f, 0.5f, 0.5f}, 1.5f};
    Draw();
    ExpectNear(Centre(), {64, 64, 64}, 2, "the shader path lights it by the style at half");
    // The classic update leaves it alone rather than build it past its block.
    bool updated = true;
    // The call still returns the surface's page, so that the caller has one to bind, but it clears
    // updated, which was set to true beforehand to show that the call writes it.
    EXPECT_EQ(R_UpdateSurfaceLightmap(big, false, &updated), big->lightmap_page);
    EXPECT_FALSE(updated);
}

TEST_F(Overlay, TheOverlaysFogReplacesTheViewsAndTintsItsPieces)
{
    overlay_file_t f = WallOverlay("", false);
    f.materials[0].drovack = "\"unlit\": true";
    // Pure red, so that the fog leaves the white piece's red channel at 255 and takes from green
    // and blue only.
    f.asset_drovack = "\"fog\": {\"color\": [1, 0, 0], \"density\": 0.002}";
    Write(f);
    host.SetCvar("gl_fog", "1");
    Load();
    Draw();
    // The piece lies 255 units ahead: white mixed into red by 1 - exp(-0.002 x 255).
    const float keep = std::exp(-0.002f * 255);
    ExpectNear(Centre(), {255, static_cast<int>(255 * keep + 0.5f), static_cast<int>(255 * keep + 0.5f)}, 2,
               "the fogged piece");
    // The word off is a setting of its own: gl_fog is still 1, and the piece is drawn without fog.
    f.asset_drovack = "\"fog\": \"off\"";
    Write(f);
    Load();
    Draw();
    ExpectNear(Centre(), {255, 255, 255}, 2, "fog off");
}

TEST_F(Overlay, TheOverlaysBloomGlowsWhereTheMapAsksForIt)
{
    // A small white unlit square in the middle of the wall; its glow spreads around it.
    auto square = [&](const std::string& bloom) {
        overlay_file_t f;
        f.map_sha256 = Tool_MapSha256(map);
        f.materials.push_back({});
        f.materials[0].drovack = "\"unlit\": true";
        // 32 units wide around the middle of the view. From 255 units away its edge is 16 / 255 *
        // 160 = 10 pixels from the centre, so the pixel read 40 to the right lies on bare wall and
        // can change only through the glow.
        f.pieces.push_back(Tool_OverlayQuad("square", 0, {255, -16, 112}, {0, 0, 32}, {0, 32, 0}, false, ""));
        f.asset_drovack = bloom;
        Write(f);
        Load();
        Draw();
        // Beside the square and not on it, where white could not get any brighter.
        return Pixel(kWidth / 2 + 40, kHeight / 2);
    };
    host.SetCvar("r_post", "1");
    host.SetCvar("r_bloom", "1");
    const rgb_t plain = square("");
    const rgb_t glowing = square("\"bloom\": {\"strength\": 4, \"threshold\": 0.2, \"radius\": 10}");
    ExpectNear(plain, {100, 50, 25}, 2, "the wall beside the square");
    EXPECT_GT(glowing[0] + glowing[1] + glowing[2], plain[0] + plain[1] + plain[2] + 30) << "the square's glow";
    host.SetCvar("r_bloom", "0");
    // The overlay still asks for bloom here; the player's variable has the last word, and the
    // pixel is the same as without the request.
    ExpectNear(square("\"bloom\": {\"strength\": 4, \"threshold\": 0.2, \"radius\": 10}"), plain, 2,
               "no bloom with r_bloom 0");
}

TEST_F(Overlay, AnEmissivePieceGlowsByItsEmissionUnlessTheSceneCoversIt)
{
    // A red bulb in the middle of the wall, and with `covered` a black unlit board before it.
    auto bulb = [&](float emissive, bool covered) {
        overlay_file_t f;
        f.map_sha256 = Tool_MapSha256(map);
        f.materials.push_back({});
        f.materials[0].emissive[0] = 1;
        f.pieces.push_back(Tool_OverlayQuad("bulb", 0, {255, -16, 112}, {0, 0, 32}, {0, 32, 0}, false, ""));
        if (covered) {
            f.materials.push_back({});
            f.materials[1].base_colour[0] = f.materials[1].base_colour[1] = f.materials[1].base_colour[2] = 0;
            f.materials[1].drovack = "\"unlit\": true";
            // The board lies between the eye and the bulb and reaches from y -100 to 100 and z 28
            // to 228, well past the bulb's edges as seen from the eye.
            f.pieces.push_back(Tool_OverlayQuad("board", 1, {200, -100, 28}, {0, 0, 200}, {0, 200, 0}, false, ""));
        }
        char bloom[160];
        std::snprintf(bloom, sizeof bloom,
                      "\"bloom\": {\"strength\": 2, \"threshold\": 0.65, \"radius\": 10, \"emissive\": %g}",
                      static_cast<double>(emissive));
        f.asset_drovack = bloom;
        Write(f);
        Load();
        Draw();
        // The bulb is queued behind the board too. Hiding its glow is therefore not left to this
        // list but has to happen when the glow is drawn.
        EXPECT_EQ(OVL_EmissiveQueue().size(), 2u) << host.Prints();
        return Picture();
    };
    auto beside = [](const std::vector<uint8_t>& p) {
        // The bulb's edge is 10 pixels from the centre, so 12 to the right is just outside it,
        // where its glow is strongest. The row counts from the bottom, as Picture stores it.
        const size_t at = (static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2 + 12) * 4;
        return rgb_t{p[at], p[at + 1], p[at + 2]};
    };
    host.SetCvar("r_post", "1");
    host.SetCvar("r_bloom", "1");
    // The glow has to come out the same way in both settings, so the whole comparison runs once
    // for each.
    for (const char* frame : {"0", "1"}) {
        SCOPED_TRACE(std::string("r_post_frame ") + frame);
        host.SetCvar("r_post_frame", frame);
        const rgb_t shown = beside(bulb(0, false)), glowing = beside(bulb(4, false));
        EXPECT_GT(glowing[0], shown[0] + 20) << "the emission glows more than the bulb's display value";
        EXPECT_NEAR(glowing[1], shown[1], 2) << "in the bulb's own colour";
        EXPECT_NEAR(glowing[2], shown[2], 2);
        // Behind the board the bulb is drawn but its glow stays hidden.
        const std::vector<uint8_t> dark = bulb(0, true), bright = bulb(16, true);
        int most = 0;
        // The greatest difference over the whole picture. An emission of 16 against 0 would show
        // beside the board's edges too if it leaked round it.
        for (size_t i = 0; i < dark.size(); i++) most = std::max(most, std::abs(dark[i] - bright[i]));
        EXPECT_LE(most, 2) << "no glow through the board";
    }
    EXPECT_EQ(Lines("post effects:").find("bulbs glow"), std::string::npos) << host.Prints();
}

TEST_F(Overlay, ADripFallsOntoTheFloorAndItsDropsAreCounted)
{
    overlay_file_t f;
    f.map_sha256 = Tool_MapSha256(map);
    overlay_drip_t drip;
    drip.name = "tap";
    drip.position = {64, 0, 100};
    // A drop falls for sqrt(2 * 100 / 800) = 0.5 s from z = 100 to the floor. At four a second and
    // without jitter, about two are in the air at a time.
    drip.drip = "{\"gravity\": 800, \"rate\": 4, \"jitter\": 0}";
    f.drips.push_back(drip);
    Write(f);
    host.SetCvar("developer", "1");
    Load();
    EXPECT_NE(Lines("map overlay: maps/room.overlay.glb: drip 'tap' at (64 0 100): 4.0 drops/s, falls 100.0 units in "
                    "0.50 s onto the map\n"),
              "")
        << host.Prints();
    host.SetCvar("r_dripstats", "1");
    host.prints.clear();
    // The time is well past the first drops, and the eye looks along +x at the column 64 units
    // ahead, so the emitter is not culled.
    Draw(10.1f, {0, 0, 64}, 0);
    const std::string stats = Lines("drips: ");
    EXPECT_EQ(stats.find("drips: 1 emitters, 0 culled, "), 0u) << host.Prints();
    EXPECT_NE(stats.find(" over the cap of 256\n"), std::string::npos) << stats;
    EXPECT_EQ(stats.find("0 drops drawn"), std::string::npos) << "drops fall at 4 a second: " << stats;
}

TEST_F(Overlay, WaterMixesWithWhatLiesBehindAndFlowsWithTime)
{
    Texture("test/water", Tool_WallTexture(wall_pattern_t::Striped, {0, 60, 120}, {120, 0, 60}));
    // Loads a sheet of water of the given opacity; keys is the value of water, either true or an
    // object with its settings. BLEND is accepted here because the material is water; elsewhere it
    // is refused.
    auto water = [&](float opacity, const std::string& keys) {
        overlay_file_t f;
        f.map_sha256 = Tool_MapSha256(map);
        overlay_material_t m;
        m.name = "pool";
        m.alpha_mode = "BLEND";
        m.base_colour[3] = opacity;
        m.drovack = "\"texture\": \"test/water\", \"water\": " + keys;
        f.materials.push_back(m);
        // A sheet of water 56 units ahead of the wall, facing the eye.
        f.pieces.push_back(Tool_OverlayQuad("sheet", 0, {200, -256, 0}, {0, 0, 256}, {0, 512, 0}, false, ""));
        Write(f);
        Load();
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    };
    host.SetCvar("r_overlay", "0");
    Load();
    Draw();
    // The view without water, which a half transparent sheet must let through by half.
    const std::vector<uint8_t> wall = Picture();
    host.SetCvar("r_overlay", "1");
    water(1, "true");
    Draw();
    const std::vector<uint8_t> full = Picture();
    water(0.5f, "true");
    Draw();
    const std::vector<uint8_t> half = Picture();
    // For each colour byte the half opaque picture must lie within 3 of the mean of the wall and
    // the opaque water. The count of bytes in which those two differ shows that water was in view;
    // without it, three equal pictures would pass.
    int compared = 0;
    for (size_t i = 0; i < half.size(); i++) {
        if (i % 4 == 3) continue;
        const int even = (wall[i] + full[i] + 1) / 2;
        if (std::abs(half[i] - even) > 3) {
            ADD_FAILURE() << "byte " << i << ": " << int(half[i]) << " is not the even mix " << even;
            // One report is enough; a wrong mix would fail for nearly the whole picture.
            break;
        }
        compared += full[i] != wall[i];
    }
    EXPECT_GT(compared, 1000) << "the water covers the view";

    water(1, "{\"flow\": 32}");
    // Starts the clock at 1 s. A quarter of a second moves the texture by 32 * 0.25 = 8 texels,
    // and two seconds by 64, which brings the same picture back.
    Draw(1.0f);
    const std::vector<uint8_t> now = Picture();
    Draw(1.25f);
    EXPECT_FALSE(Picture() == now) << "a flow of 32 texels a second moves the stripes by one in a quarter second";
    Draw(3.0f);
    EXPECT_TRUE(Picture() == now) << "a whole texture width (64 texels, 2 s) later it repeats";
}

TEST_F(Overlay, RippledWaterShinesWithTheNearestLampsThatSeeIt)
{
    Texture("test/water", Tool_WallTexture(wall_pattern_t::Flat, {0, 60, 120}));
    tool_rgba_t flat;
    flat.width = flat.height = 8;
    // The normal that points straight out of the surface. The sheet then acts as a plane mirror,
    // and the place of the lamp's highlight can be told in advance.
    for (int i = 0; i < 64; i++) flat.rgba.insert(flat.rgba.end(), {128, 128, 255, 255});
    auto water = [&](const std::vector<overlay_light_t>& lamps) {
        overlay_file_t f;
        f.map_sha256 = Tool_MapSha256(map);
        overlay_material_t m;
        m.name = "pool";
        m.alpha_mode = "BLEND";
        m.base_colour[3] = 0.5f;
        m.normal_png = Tool_EncodePng(flat, 4);
        m.roughness = 0.2f;
        m.drovack = "\"texture\": \"test/water\", \"water\": true";
        f.materials.push_back(m);
        // A sheet of water 56 units ahead of the wall, facing the eye.
        f.pieces.push_back(Tool_OverlayQuad("sheet", 0, {200, -256, 0}, {0, 0, 256}, {0, 512, 0}, false, ""));
        // The lamps are the only thing that differs between the pictures made here.
        f.lights = lamps;
        Write(f);
        host.prints.clear();
        Load();
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        Draw();
        return Picture();
    };
    host.SetCvar("developer", "1");
    const std::vector<uint8_t> dark = water({});
    EXPECT_NE(Lines("map overlay: maps/room.overlay.glb: 2 water surfaces with ripples, 0 lights, 0 light-surface pairs "
                    "(0 left out: the map is in between)\n"),
              "")
        << host.Prints();

    // Between the eye and the water, the lamp's mirror image shines at the middle of the view.
    const overlay_light_t lamp{{100, 0, 128}, {1, 1, 1}, 683 * 40000, 0};
    water({lamp});
    // The slots hold indices into the file's list of lamps, nearest first, with -1 for an empty
    // one.
    EXPECT_EQ(ovl.surfs[0].water_lights[0], 0);
    const rgb_t shine = Centre();
    // The offset of the middle pixel in the stored picture. It counts from the bottom, so this is
    // the row above the one Centre reads, which makes no difference on flat water.
    const size_t middle = (static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4;
    const rgb_t plain = {dark[middle], dark[middle + 1], dark[middle + 2]};
    // Near white the highlight is softly limited: the blue of this water barely rises.
    for (int c = 0; c < 3; c++) EXPECT_GE(shine[c], plain[c]) << "channel " << c;
    EXPECT_GT(shine[0] + shine[1] + shine[2], plain[0] + plain[1] + plain[2] + 120);

    struct Case {
        const char* what;
        overlay_light_t lamp;
        int left_out;
    };
    // At 230 the lamp is behind the sheet at 200. At -200 it is 400 units away with a range of
    // 100. At -300 it is outside the room, whose wall stands at -256. The first two are ruled out
    // by plane and distance and count as 0 left out; only the third has the map in between, once
    // for each of the two triangles.
    const Case unseen[] = {{"behind the water's plane", {{230, 0, 128}, {1, 1, 1}, 683 * 10000, 0}, 0},
                           {"beyond its range", {{-200, 0, 128}, {1, 1, 1}, 683 * 10000, 100}, 0},
                           {"outside the room's wall", {{-300, 0, 128}, {1, 1, 1}, 683 * 10000, 0}, 2}};
    for (const Case& c : unseen) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(water({c.lamp}) == dark);
        EXPECT_EQ(ovl.surfs[0].water_lights[0], -1);
        EXPECT_EQ(ovl.water_left_out, c.left_out);
    }

    // Of ten lamps, the eight nearest: the file lists them farthest first.
    std::vector<overlay_light_t> ten;
    // The lamps stand at x = 60, 70 up to 150, and the sheet is at 200, so the last is the
    // nearest. Slots 0 to 7 must hold 9 down to 2, and 0 and 1 are dropped. Eight lamps on two
    // surfaces make 16 pairs.
    for (int k = 0; k < 10; k++) ten.push_back({{60.0f + 10 * k, 0, 128}, {1, 1, 1}, 683, 0});
    water(ten);
    for (int k = 0; k < 8; k++) EXPECT_EQ(ovl.surfs[0].water_lights[k], 9 - k) << "slot " << k;
    EXPECT_EQ(ovl.water_pairs, 16);
}

TEST_F(Overlay, ReliefChangesNothingWithoutLampsAndShadesWithOne)
{
    const tool_rgba_t normals = StripedNormals();
    // The normal map is present in each variant, so what differs is only whether the material asks
    // for relief and whether there is a lamp. The lamp stands 55 units before the wall and far to
    // one side, so that its light strikes the stripes at a slant.
    auto wall = [&](bool relief, bool lamp) {
        overlay_file_t f = WallOverlay("", false);
        f.materials[0].normal_png = Tool_EncodePng(normals, 4);
        if (relief) f.materials[0].drovack = "\"relief\": {\"direct\": 1}";
        if (lamp) f.lights.push_back({{200, -200, 128}, {1, 1, 1}, 683 * 10000, 0});
        Write(f);
        Load();
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        Draw();
        return Picture();
    };
    const std::vector<uint8_t> flat = wall(false, false);
    EXPECT_TRUE(wall(true, false) == flat) << "relief without lamps leaves the picture";
    EXPECT_TRUE(wall(false, true) == flat) << "a lamp alone lights nothing";
    EXPECT_FALSE(wall(true, true) == flat) << "the lamp shades the relief";
}

TEST_F(Overlay, ReliefHighlightsNeedALampAndADetailTileModulatesNearTheEye)
{
    const tool_rgba_t normals = StripedNormals();
    tool_rgba_t grey;
    grey.width = grey.height = 8;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // A checkerboard of 160 and 96, whose mean is 128, or 0.50: it lightens as much as it
            // darkens, as a detail tile has to.
            const uint8_t g = (x + y) % 2 ? 96 : 160;
            grey.rgba.insert(grey.rgba.end(), {g, g, g, 255});
        }
    auto wall = [&](const std::string& relief, bool lamp, bool detail) {
        overlay_file_t f = WallOverlay("", false);
        overlay_material_t& m = f.materials[0];
        // A dark base leaves room above it; on a white wall an added highlight would be cut off at
        // 255.
        m.base_colour[0] = m.base_colour[1] = m.base_colour[2] = 0.1f;
        m.roughness = 0.3f;
        m.normal_png = Tool_EncodePng(normals, 4);
        if (!relief.empty()) m.drovack = "\"relief\": " + relief;
        if (detail) {
            m.detail_png = Tool_EncodePng(grey, 4);
            m.detail = "\"tiling\": 2, \"fade\": [0, 2000]";
        }
        if (lamp) f.lights.push_back({{200, -200, 128}, {1, 1, 1}, 683 * 10000, 0});
        Write(f);
        Load();
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        Draw();
        return Picture();
    };
    const std::vector<uint8_t> flat = wall("", false, false);
    const std::string shiny = "{\"direct\": 1, \"specular\": 100}";
    EXPECT_TRUE(wall(shiny, false, false) == flat) << "no lamp, no highlight";
    const std::vector<uint8_t> shaded = wall("{\"direct\": 1}", true, false);
    const std::vector<uint8_t> shining = wall(shiny, true, false);
    long added = 0;
    for (size_t i = 0; i < shaded.size(); i++) {
        if (i % 4 == 3) continue;
        // One step of rounding is allowed. Beyond that a highlight may not darken a single byte,
        // and the sum below shows that it adds something.
        ASSERT_GE(shining[i] + 1, shaded[i]) << "byte " << i << ": a highlight only adds";
        added += shining[i] - shaded[i];
    }
    EXPECT_GT(added, 10000) << "the lamp's highlight";

    const std::vector<uint8_t> detailed = wall("{\"direct\": 1}", false, true);
    EXPECT_FALSE(detailed == flat) << "the tile modulates the wall without any lamp";
    host.SetCvar("r_overlay_detail", "0");
    EXPECT_TRUE(wall("{\"direct\": 1}", false, true) == flat) << "without detail the flat relief changes nothing";
    host.SetCvar("r_overlay_detail", "1");

    // A tile that is not centred on mid-grey is refused.
    for (uint8_t& c : grey.rgba) c = static_cast<uint8_t>(c * 0.6f);
    // The darkening above went over the alpha bytes too; they return to 255 so that the tile is
    // refused for its mean alone. 160 and 96 have become 96 and 57, a mean of 76.5 / 255 = 0.30,
    // below the 0.35 required.
    for (size_t i = 3; i < grey.rgba.size(); i += 4) grey.rgba[i] = 255;
    overlay_file_t f = WallOverlay("", false);
    f.materials[0].drovack = "\"relief\": {\"direct\": 1}";
    f.materials[0].normal_png = Tool_EncodePng(normals, 4);
    f.materials[0].detail_png = Tool_EncodePng(grey, 4);
    Write(f);
    host.prints.clear();
    Load();
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
    Draw();
    EXPECT_NE(Lines("map overlay: maps/room.overlay.glb refused for maps/room.bsp: material 'surface': detail texture: "
                    "the mean of its red channel is 0.30; a detail texture modulates the surface and must be centred on "
                    "mid-grey (every channel's mean 0.35..0.65, 0.5 ideal): a base colour or a normal map?; the map "
                    "draws as 1999\n"),
              "")
        << host.Prints();
}

TEST_F(Overlay, ReliefFramesComeFromTheFileOrFromMikkTSpace)
{
    const tool_rgba_t normals = StripedNormals();
    using tangent_t = std::array<float, 4>;
    struct Case {
        const char* what;
        std::vector<tangent_t> tangents;
        bool flat_st;                 // the first triangle's coordinates enclose no area
        float mirror;                 // the node's scale along y
        const char* line;             // of the relief summary, or the refusal
        // Left at zeros, a frame is not compared: with flat_st the first triangle has none, and in
        // the other such cases the overlay must be refused. A real frame has 1 or -1 as its last
        // value, so the two cannot be confused.
        tangent_t frame;              // of the first relief vertex
    };
    // One tangent for each of the quad's four corners, pointing up the wall. Vertex 0 is changed
    // in the two copies below, once in length and once in handedness.
    const std::vector<tangent_t> given(4, tangent_t{0, 0, 1, 1});
    std::vector<tangent_t> long_one = given, mixed = given;
    long_one[0] = {0, 0, 2, 1};
    mixed[0][3] = -1;
    // The quad's six corners (two triangles of three) are counted either as generated or as taken
    // from the file. Mirroring the node along y turns the generated handedness from -1 to 1, while
    // the tangent itself still points up.
    const Case cases[] = {
        {"made by MikkTSpace", {}, false, 1, "tangents 6 generated / 0 from TANGENT, 0 triangles without TEXCOORD_0 area",
         {0, 0, 1, -1}},
        {"from TANGENT", given, false, 1, "tangents 0 generated / 6 from TANGENT, 0 triangles without TEXCOORD_0 area",
         {0, 0, 1, 1}},
        {"mirrored", {}, false, -1, "tangents 6 generated / 0 from TANGENT", {0, 0, 1, 1}},
        {"without texture area", {}, true, 1,
         "tangents 6 generated / 0 from TANGENT, 1 triangles without TEXCOORD_0 area drawn without relief", {}},
        {"a long tangent", long_one, false, 1,
         "piece 'wall': TANGENT of vertex 0 has an xyz length of 2 and w = 1 (1 +- 0.01 and +-1 are required)", {}},
        {"mixed handedness", mixed, false, 1,
         "piece 'wall': TANGENT: the corners of triangle 0 have different handedness (w); glTF leaves its tangent space "
         "undefined",
         {}},
    };
    host.SetCvar("developer", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_file_t f = WallOverlay("", false);
        f.materials[0].normal_png = Tool_EncodePng(normals, 4);
        f.materials[0].drovack = "\"relief\": {\"direct\": 1}";
        f.pieces[0].tangents = c.tangents;
        f.pieces[0].scale[1] = c.mirror;
        // Two corners of the first triangle now share one texture coordinate, so it encloses no
        // area there. The second triangle does not use vertex 1 and keeps its relief.
        if (c.flat_st) f.pieces[0].st[1] = f.pieces[0].st[0];
        Write(f);
        host.prints.clear();
        Load();
        Draw();
        EXPECT_NE(Lines(c.line), "") << host.Prints();
        // Zeros in the frame without flat_st mark the cases that end in a refusal.
        if (c.frame[3] == 0 && !c.flat_st) {
            EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
            continue;
        }
        ASSERT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
        // The surface without relief is still there and still drawn; it is marked by a
        // first_relief of -1.
        if (c.flat_st) {
            EXPECT_EQ(ovl.surfs[0].first_relief, -1);
            EXPECT_GE(ovl.surfs[1].first_relief, 0);
            continue;
        }
        ASSERT_GE(ovl.surfs[0].first_relief, 0);
        const float* t = ovl.relief_verts[static_cast<size_t>(ovl.surfs[0].first_relief)].tangent;
        for (int k = 0; k < 4; k++) EXPECT_NEAR(t[k], c.frame[k], 1e-4) << "component " << k;
    }

    // A primitive whose corners all lie at one point gives the tangent generator nothing to
    // spread: its triangle has no frame (and no surface), the wall's are made as before.
    overlay_file_t f = WallOverlay("", false);
    f.materials[0].normal_png = Tool_EncodePng(normals, 4);
    f.materials[0].drovack = "\"relief\": {\"direct\": 1}";
    overlay_piece_t dot = f.pieces[0];
    dot.name = "dot";
    // The four corners of the copied quad at one point, which makes both of its triangles
    // degenerate.
    dot.positions.assign(4, {100, 0, 100});
    f.pieces.push_back(dot);
    Write(f);
    host.prints.clear();
    Load();
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 2) << host.Prints();
    // Corners are counted before the degenerate triangles are dropped: two quads of two triangles
    // with three corners each make 12, though only the wall's two surfaces remain.
    EXPECT_NE(Lines("tangents 12 generated / 0 from TANGENT, 0 triangles without TEXCOORD_0 area"), "") << host.Prints();
    EXPECT_NE(Lines("2 degenerate triangles (no area)"), "") << host.Prints();
}

TEST_F(Overlay, EachRefusalSaysWhyAndLeavesTheMapAsItWas)
{
    host.SetCvar("r_overlay", "0");
    Load();
    Draw();
    const std::vector<uint8_t> without = Picture();
    host.SetCvar("r_overlay", "1");
    // WallFaces loads the map without the overlay once more and leaves r_overlay at 1, so the
    // loads in the loop do read the overlay.
    const std::string faces = WallFaces();
    struct Case {
        const char* what;
        std::string reason;
        // Spoils one thing in an otherwise valid overlay, so the refusal can only come from that.
        std::function<void(overlay_file_t&)> edit;
    };
    const Case cases[] = {
        {"another map's hash", "made for another version of the map",
         [](overlay_file_t& f) { f.map_sha256 = Tool_MapSha256({1, 2, 3}); }},
        {"upper-case digest", "made for another version of the map",
         [](overlay_file_t& f) {
             // The digest is right apart from its case: it has to be written in lower case to
             // match.
             for (char& c : f.map_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"10 indices", "piece 'wall': a triangle list of 10 indices",
         [](overlay_file_t& f) { f.pieces[0].indices = {0, 1, 2, 0, 2, 3, 0, 1, 2, 3}; }},
        {"texture coordinates not finite", "piece 'wall': a texture coordinate that is not a finite number",
         [](overlay_file_t& f) { f.pieces[0].st[1][0] = std::nanf(""); }},
        {"a face out of range", "piece 'wall': hide_faces: face 100000 is out of range",
         [](overlay_file_t& f) { f.pieces[0].drovack = "\"hide_faces\": [100000]"; }},
        {"fog without density", "asset.extras.drovack.fog needs both color and density",
         [](overlay_file_t& f) { f.asset_drovack = "\"fog\": {\"color\": [1, 1, 1]}"; }},
        {"more surfaces than the map's hunk holds", "out of memory for ",
         [](overlay_file_t& f) {
             // 300000 triangles over the same three corners. The file stays valid, and what runs
             // out is the memory for the surfaces.
             f.pieces[0].indices.clear();
             for (int i = 0; i < 300000; i++) f.pieces[0].indices.insert(f.pieces[0].indices.end(), {0, 1, 2});
         }},
        {"a game texture that is missing", "material 'surface': texture textures/test/none.tga not found",
         [](overlay_file_t& f) { f.materials[0].drovack = "\"unlit\": true, \"texture\": \"test/None\""; }},
        {"blend without water", "material 'surface': alphaMode BLEND is not supported on an overlay",
         [](overlay_file_t& f) { f.materials[0].alpha_mode = "BLEND"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_file_t f = WallOverlay("\"hide_faces\": [" + faces + "]", false);
        f.materials[0].drovack = "\"unlit\": true";
        // Applied after the common settings, so an edit may replace them.
        c.edit(f);
        Write(f);
        host.prints.clear();
        Load();
        Draw();
        const std::string line = Lines("refused for");
        EXPECT_NE(line.find("map overlay: maps/room.overlay.glb refused for maps/room.bsp: " + c.reason), std::string::npos)
            << host.Prints();
        EXPECT_NE(line.find("; the map draws as 1999\n"), std::string::npos) << line;
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
        // Compared byte for byte with no tolerance. The overlay hides the wall's faces, so a
        // refusal that came after hiding them would leave a hole here.
        EXPECT_TRUE(Picture() == without) << "the picture differs from the map's own";
    }
}

TEST_F(Overlay, AnAccessorOffTheAlignmentOfItsComponentsIsRefused)
{
    overlay_file_t f = WallOverlay("", false);
    f.materials[0].drovack = "\"unlit\": true";
    std::vector<uint8_t> bytes = Tool_OverlayBytes(f);
    // The positions' view moved by one byte (the text keeps its length).
    const std::string from = "\"byteOffset\":0,", to = "\"byteOffset\":1,";
    std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    // Both texts have the same length, so the lengths and offsets in the rest of the file still
    // hold. The first match is the view of the positions; its offset of 1 is not a multiple of a
    // float's 4 bytes.
    text.replace(at, from.size(), to);
    ASSERT_TRUE(host.WriteGameFile("maps/room.overlay.glb", text));
    Load();
    EXPECT_NE(Lines("refused for maps/room.bsp: accessor 0 is not aligned to the size of its components; the map draws "
                    "as 1999"),
              "")
        << host.Prints();
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
}

TEST_F(Overlay, PagesBeyondTheLimitOfTheMapAreRefused)
{
    // A tall room whose faces fill more than 64 lightmap pages; the overlay then adds as many
    // pages as the limit of 128 leaves room for, and one more.
    bsp_scene_t scene;
    // The room is 7600 units along each side and textured alike, so its lightmaps alone take more
    // than half of the pages allowed.
    Tool_AddRoom(scene, {-3800, -3800, -3800}, {3800, 3800, 3800});
    for (bsp_brush_t& b : scene.brushes) b.texture = "test/t";
    scene.lights = {{{128, 128, 128}, 0}};
    std::string error;
    ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
    ASSERT_TRUE(host.WriteGameFile("maps/room.bsp", map));
    host.SetCvar("r_overlay", "0");
    Load();
    // The number of the map's own pages, which the refusal below must quote.
    const int map_pages = lm.current_page - 1;
    ASSERT_GT(map_pages, 64) << "the room must leave fewer pages than an overlay may have";
    Draw();
    const std::vector<uint8_t> without = Picture();
    host.SetCvar("r_overlay", "1");
    // One page of the 128 goes to neither side. With 70 pages for the map, 57 are left: an overlay
    // with 57 must load and one with 58 must be refused.
    const int room_left = 128 - map_pages - 1;
    for (int pages : {room_left, room_left + 1}) {
        SCOPED_TRACE(pages);
        overlay_file_t f;
        f.map_sha256 = Tool_MapSha256(map);
        f.materials.push_back({});
        for (int i = 0; i < pages; i++) {
            const std::string path = "maps/lm" + std::to_string(i) + ".hdr";
            ASSERT_TRUE(host.WriteGameFile(path, Tool_EncodeHdr(1, 1, {64, 64, 64})));
            // Each piece names a picture of its own, so each costs a page although the picture is
            // one texel. The pieces are 3 units wide and 4 apart, 10 units above the floor, and do
            // not touch.
            f.pieces.push_back(Tool_OverlayQuad("p" + std::to_string(i), 0, {-100, -100 + i * 4.0f, -3790}, {4, 0, 0},
                                                {0, 3, 0}, true, "\"lightmap\": \"" + path + "\""));
        }
        Write(f);
        host.prints.clear();
        Load();
        Draw();
        const std::string refusal = Lines("refused for");
        if (pages == room_left) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(r_worldmodel->overlay_surface_count, 2 * pages);
            continue;
        }
        EXPECT_NE(refusal.find("map overlay: maps/room.overlay.glb refused for maps/room.bsp: the map has " +
                               std::to_string(map_pages) + " lightmap pages and the overlay " + std::to_string(pages) +
                               ": more than 128; the map draws as 1999\n"),
                  std::string::npos)
            << host.Prints();
        EXPECT_EQ(r_worldmodel->overlay_surface_count, 0);
        EXPECT_TRUE(Picture() == without);
    }
}

TEST(OverlaySample, TheLitRoomsOverlayAddsPiecesRippledWaterReliefFogAndDrips)
{
    // This test does without the fixture, since it loads a map of its own, and so it repeats the
    // setup here and the shutdown at its end.
    RefHost host;
    BindObjects(host);
    host.UseSmallWindow();
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    std::vector<uint8_t> map;
    std::string error;
    ASSERT_TRUE(Tool_BuildBsp(Tool_LitRoomScene(), map, &error)) << error;
    ASSERT_TRUE(host.WriteGameFile("maps/lit.bsp", map));
    for (const pak_file_t& f : Tool_SampleWorldFiles()) ASSERT_TRUE(host.WriteGameFile(f.name, f.data));
    // Made from the bytes of the map just built, because the overlay carries that map's digest.
    for (const overlay_output_t& o : Tool_SampleLitOverlay(map)) ASSERT_TRUE(host.WriteGameFile(o.path, o.bytes));
    lightstyle_t styles[256];
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    // Draws the sample from a fixed eye at the given time and returns its pixels; pictures taken
    // at the same time differ only by what was loaded.
    auto draw = [&](float time) {
        host.exports.R_BeginFrame(0);
        refdef_t view{};
        view.width = kWidth;
        view.height = kHeight;
        view.fov_x = 90;
        view.fov_y = 73.74f;
        view.vieworg[0] = -256;
        view.vieworg[2] = 96;
        view.viewangles[0] = 10;
        view.viewangles[1] = 30;
        view.time = time;
        view.lightstyles = styles;
        host.exports.R_RenderRefdef(&view);
        std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
        gl.glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    };
    // The first load leaves the overlay out, for the comparison further down; the map is then
    // registered a second time with it.
    host.SetCvar("r_overlay", "0");
    host.exports.R_MapRegistrationStart("lit");
    host.exports.R_MapRegistrationEnd();
    const std::vector<uint8_t> plain = draw(1);
    host.SetCvar("r_overlay", "1");
    host.SetCvar("r_dripstats", "1");
    host.exports.R_MapRegistrationStart("lit");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(r_worldmodel, nullptr);
    EXPECT_EQ(r_worldmodel->overlay_surface_count, 6) << host.Prints();
    for (const char* line :
         {"map overlay: maps/lit.overlay.glb: 3 pieces, 6 surfaces, 0 faces hidden, 1 lights (relief and water "
          "highlights)\n",
          "map overlay: maps/lit.overlay.glb: 2 water surfaces with ripples, 1 lights, 2 light-surface pairs (0 left out: "
          "the map is in between)\n",
          "map overlay: maps/lit.overlay.glb: relief on 2 surfaces, 1 normal maps (0.0 MB with mips), 1 of 1 lights used, 2 "
          "light-surface pairs (0 left out), tangents 6 generated / 0 from TANGENT, 0 triangles without TEXCOORD_0 area "
          "drawn without relief, 2 surfaces with specular\n",
          "map overlay: maps/lit.overlay.glb: fog 0.5 0.55 0.6, density 0.0008; 2 water surfaces (lit, translucent pass), 0 "
          "water or translucent face ids hidden\n",
          "map overlay: maps/lit.overlay.glb: 6 surfaces: 0 copies of a hidden face (0 of those with its lightmap), 0 more "
          "on one, 2 world-shader only, 2 unlit; 2 lightmap pages\n"})
        EXPECT_NE(host.Prints().find(line), std::string::npos) << line << host.Prints();
    // Drops the lines of the load, so that the count of emitters found next was printed by the
    // drawing itself.
    host.prints.clear();
    const std::vector<uint8_t> first = draw(1);
    EXPECT_NE(host.Prints().find("drips: 2 emitters"), std::string::npos) << host.Prints();
    // The index counts within the overlay's own surfaces: 4 is the fifth of its six.
    EXPECT_EQ(ovl.drips[1].surface, 4) << "the pool's drops land on the overlay's water above the map's";
    EXPECT_TRUE(ovl.drips[1].on_water);
    EXPECT_FALSE(first == plain) << "the overlay changes the picture";
    // A surface that was found visible carries the number of the current frame. The two first
    // overlay surfaces are the panel's, and both must have been reached from this eye.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(r_worldmodel->surfaces[ovl.first_surface + i].visible_frame, rv.frame_count) << "the panel faces the room";
    EXPECT_FALSE(draw(1.25f) == first) << "the water flows and the drops fall";
    host.Shutdown();
    // The global would otherwise still point at this map's world when the next test starts.
    r_worldmodel = nullptr;
}

}  // namespace

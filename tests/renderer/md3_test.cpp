// MD3 models from our writer: the reader's refusals of broken files, the mapping of game frames
// onto MD3 frames by range lines, and the replacement built over an MD2/MDX original (its
// surfaces, runs, materials, tag markers and effect entries), or standing alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_local.h"
#include "renderer/models/r_md3.h"
#include "renderer/props/r_props.h"
#include "shared/vertex_normals.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/md3_writer.h"
#include "tools/lib/pic_writer.h"

namespace {

// A cube of 32 units a side, used for the MD3 boxes and for the MD2 original alike, so a
// replacement built from one covers the other. Whole numbers store exactly in MD3's 1/64 units,
// which lets the bounds be compared with plain values later.
const float kMd3Mins[3] = {-16, -16, 0}, kMd3Maxs[3] = {16, 16, 32};

// One surface named "box" with 24 vertices (four for each of six faces) and 12 triangles. The {0,
// 0, 1} step lifts each frame one unit above the one before, so data read from the wrong frame
// shows up in z.
md3_model_t Md3Box(int frames = 2) { return Tool_Md3Box(kMd3Mins, kMd3Maxs, frames, {0, 0, 1}, "box", "models/w/skin.tga"); }

// Parses the bytes and keeps only the verdict: 1 for accepted, 0 for refused with the text in
// *reject. The path given here is the one that must lead reject->message.
int ParseBytes(const std::string& bytes, rmreject_t* reject)
{
    md3info_t info;
    return MD3_Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "models/w/gun.md2", &info, false, reject);
}

TEST(Md3Read, BrokenFilesAreRefusedWithTheirReasons)
{
    const std::string good = Tool_Md3Bytes(Md3Box());
    rmreject_t reject;
    ASSERT_EQ(ParseBytes(good, &reject), 1) << reject.message;
    // With two frames this is 108 + 112 = 220, so surface + 80 patches byte 300, the surface's
    // numVerts. The sum holds only while the box has two frames and no tags; another frame count
    // in Md3Box would make the cases below damage the wrong fields.
    const int surface = 108 + 56 * 2;   // no tags: the surface follows the frames
    // Each case damages one field. Index 24 is the first one past the box's 24 vertices, and the
    // copies of 14 and 12 bytes include the terminating NUL. The values 0x7fffffff and 0x7ffffff0
    // are so near the int limit that 32-bit size or end arithmetic on them would wrap, so the
    // reader has to refuse them before trusting such a sum.
    const struct {
        std::function<void(std::string&)> damage;
        // Null where the exact text is not pinned down: the loop then accepts a reason that speaks
        // of a truncated file or of needed bytes.
        const char* reason;
    } cases[] = {
        {[](std::string& b) { b.resize(100); }, "file size 100 too small (an MD3 header is 108 bytes)"},
        {[](std::string& b) { b[0] = 'X'; }, "not an MD3 file (bad magic)"},
        {[](std::string& b) { Tool_PatchInt(b, MD3_OFS_VERSION, 16); }, "MD3 version 16, only 15 is supported"},
        {[](std::string& b) { std::memset(&b[8], 'a', 64); }, "the header's name has no NUL in its 64 bytes"},
        {[](std::string& b) { Tool_PatchInt(b, MD3_OFS_NUM_FRAMES, 1025); }, "numFrames 1025 (1 to 1024)"},
        {[](std::string& b) { Tool_PatchInt(b, MD3_OFS_NUM_TAGS, 65); }, "numTags 65 (0 to 64)"},
        {[](std::string& b) { Tool_PatchInt(b, MD3_OFS_NUM_SURFACES, 0); }, "numSurfaces 0 (1 to 256)"},
        {[](std::string& b) { Tool_PatchInt(b, MD3_OFS_OFS_END, 1 << 20); }, nullptr},
        {[](std::string& b) { Tool_PatchInt(b, 92, 1 << 20); }, nullptr},
        {[](std::string& b) { std::memset(&b[108 + 40], 'a', 16); }, "frame 0 name has no NUL in its 16 bytes"},
        {[&](std::string& b) { Tool_PatchInt(b, surface + 80, 40000); }, "surface 0 ('box'): numVerts 40000 (1 to 32768)"},
        {[&](std::string& b) { Tool_PatchInt(b, surface + 72, 3); }, "surface 0 ('box') has 3 frames, the header 2"},
        {[&](std::string& b) { Tool_PatchInt(b, surface + 108 + 68, 24); }, "surface 0 ('box') triangle 0 index 24 outside 0..23"},
        {[&](std::string& b) { Tool_PatchInt(b, surface + 84, 0x7fffffff); }, "surface 0 ('box'): numTriangles 2147483647 (0 to 1000000)"},
        {[&](std::string& b) { Tool_PatchInt(b, surface + 88, 0x7ffffff0); }, nullptr},
        {[&](std::string& b) { std::memcpy(&b[surface + 108], "pics/skin.bmp", 14); },
         "surface 0 ('box'): shader 'pics/skin.bmp' has an extension other than .tga, .png or .jpg"},
        {[&](std::string& b) { std::memcpy(&b[surface + 108], "../skin.tga", 12); },
         "surface 0 ('box'): shader '../skin.tga' is not a game-relative image path under 64 characters (no drive, no "
         "leading /, no .., no backslash)"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that damage does not add up and a refusal belongs to this
        // case alone.
        std::string bytes = good;
        c.damage(bytes);
        EXPECT_EQ(ParseBytes(bytes, &reject), 0) << c.reason;
        if (c.reason) {
            // The two texts differ in their prefix only: reason carries the "MD3 REJECTED: " tag,
            // message carries the file's path.
            EXPECT_EQ(std::string(reject.reason), std::string("MD3 REJECTED: ") + c.reason);
            EXPECT_EQ(std::string(reject.message), std::string("models/w/gun.md2: ") + c.reason);
        } else {
            EXPECT_NE(std::strstr(reject.reason, "truncated") ? 1 : std::strstr(reject.reason, "need bytes") ? 1 : 0, 0)
                << reject.reason;
        }
    }
    // Tags must keep their names in every frame.
    md3_model_t tagged = Md3Box(4);
    // Only the last of four frames departs from the name, so a reader that compared just the first
    // frames would miss it. The nine numbers are an identity rotation, which leaves the name as
    // the only thing to object to.
    for (int f = 0; f < 4; f++) tagged.frames[f].tags = {{f == 3 ? "tag_other" : "tag_flash", {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}};
    ASSERT_EQ(ParseBytes(Tool_Md3Bytes(tagged), &reject), 0);
    EXPECT_STREQ(reject.reason, "MD3 REJECTED: tag 0 of frame 3 differs from tag 0 of frame 0 ('tag_flash'): a tag must "
                                "be the same in every frame");
    // A shader without an extension names the .tga image; the first of two surfaces' shared image is one material.
    md3_model_t two = Md3Box();
    // Set before the surface is copied, so both surfaces name the same image. The copy also
    // doubles the vertices: 2 * 24 = 48.
    two.surfaces[0].shaders = {"models/w/skin"};
    two.surfaces.push_back(two.surfaces[0]);
    md3info_t info;
    const std::string two_bytes = Tool_Md3Bytes(two);
    ASSERT_EQ(MD3_Parse(reinterpret_cast<const uint8_t*>(two_bytes.data()), two_bytes.size(), "m.md2", &info, false, &reject), 1);
    ASSERT_EQ(info.images.size(), 1u);
    EXPECT_EQ(info.images[0], "models/w/skin.tga");
    // Material numbers count from 1: the single image is images[0] but material 1, and the second
    // surface shares it.
    EXPECT_EQ(info.surfaces[1].material, 1);
    EXPECT_EQ(info.total_verts, 48);
}

TEST(Md3Read, SubobjectSuffixesAndNames)
{
    // The digits must directly follow ".sub". A numeric tail such as ".001" after them is skipped,
    // so "arm.sub12.001" gives 12; any other tail, as in "arm.sub3x", means no number. With two
    // endings the last one counts: "a.sub1.sub2" gives 2.
    const struct {
        const char* name;
        int result, number;
    } cases[] = {{"arm.sub3", 1, 3}, {"arm.sub12.001", 1, 12}, {"arm.sub", 0, 0}, {"arm.sub3x", 0, 0}, {"arm", 0, 0}, {"a.sub1.sub2", 1, 2}};
    for (const auto& c : cases) {
        int number = 0;
        EXPECT_EQ(RM_SubobjectSuffix(c.name, &number), c.result) << c.name;
        if (c.result) { EXPECT_EQ(number, c.number) << c.name; }
    }
    // Room for the longest accepted name, 71 characters, and its NUL. The ending is matched
    // without regard to case and replaced by a lower-case ".md3".
    char name[72];
    EXPECT_EQ(Mod_Md3NameFor("models/w/gun.MDX", name), 1);
    EXPECT_STREQ(name, "models/w/gun.md3");
    EXPECT_EQ(Mod_Md3NameFor("models/w/gun.sp2", name), 0);
}

// Replacements read X.frames and print notes through the host.
class Md3Build : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        props_sink = Props_ConsoleSink;
    }
    // ASSERT_TRUE in a helper leaves only the helper: after a failed write the test is marked
    // failed but its body still runs on.
    void Write(const std::string& path, const std::string& text)
    {
        ASSERT_TRUE(host.WriteGameFile(path, text));
    }
    // The models made by Original, Replace and RM_StubFromMD3 hang on ctx, so tests never free
    // them one by one and must not keep a model pointer beyond the test's end.
    void TearDown() override { RM_FreeAllocs(&ctx); }
    aliasmodel_t* Original(const std::string& bytes)
    {
        return RM_Load(&ctx, "models/w/gun.mdx", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, &reject);
    }
    // Takes the game's own MDX path, not the .md3 one, since the range lines are looked up beside
    // that name. Returns null on refusal and leaves the reason in the fixture's reject.
    aliasmodel_t* Replace(const aliasmodel_t* original, const std::string& md3)
    {
        return RM_ReplaceFromMD3(&ctx, "models/w/gun.mdx", original, reinterpret_cast<const uint8_t*>(md3.data()), md3.size(),
                                 true, &reject);
    }
    RefHost host;
    rmload_t ctx{};
    rmreject_t reject{};
};

TEST_F(Md3Build, RangeLinesMapGameFramesOntoMd3Frames)
{
    md3framemap_t map;
    // The MD3's frame count comes first, the game's second. This part must run before the test
    // writes gun.frames: without range lines equal counts map one to one, and 40 against 41 is
    // refused.
    ASSERT_EQ(MD3_FrameMapping("models/w/gun.mdx", 40, 40, &map, &reject), 1) << reject.message;
    EXPECT_EQ(map.game_frames, 40);
    EXPECT_EQ(map.frame_a[17], 17);
    MD3_FreeFrameMapping(&map);
    EXPECT_EQ(MD3_FrameMapping("models/w/gun.mdx", 40, 41, &map, &reject), 0);
    EXPECT_STREQ(reject.reason, "MD3 REJECTED: the replacement has 40 frames, the original 41 (give range lines in X.frames, "
                                "or one frame per game frame)");

    // Ten game frames spread over 0 to 0.45 s are 0.45 / 9 = 0.05 s apart, and MD3 frames are 0.1
    // s apart. Game frame 1 thus falls halfway between MD3 frames 0 and 1, while frame 2 lands on
    // MD3 frame 1 exactly, so both of its ends are 1 and the fraction is 0. The state line is
    // passed over.
    Write("models/w/gun.frames", "state fire 0 4\nrange 0 10 md3 0 0.45\n");
    ASSERT_EQ(MD3_FrameMapping("models/w/gun.mdx", 10, 10, &map, &reject), 1) << reject.message;
    EXPECT_EQ(map.ranges_used, 1);
    EXPECT_EQ(map.frame_a[1], 0);
    EXPECT_EQ(map.frame_b[1], 1);
    EXPECT_FLOAT_EQ(map.fraction[1], 0.5f);
    EXPECT_EQ(map.frame_a[2], 1);
    EXPECT_EQ(map.frame_b[2], 1);
    EXPECT_FLOAT_EQ(map.fraction[2], 0);
    MD3_FreeFrameMapping(&map);

    // Ten MD3 frames at 10 per second last (10 - 1) / 10 = 0.9 s, so an end of 2 s is too late. In
    // the overlap case the first range covers frames 0 to 4 and the second 4 to 5, which makes
    // frame 4 the one reported.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"range 0 10 walk 0 0.45\n", "frame mapping names the clip 'walk': an MD3 file has one clip, 'md3' (MD3 frame i at i / 10 s)"},
        {"range 0 12 md3 0 0.45\n", "frame mapping: frames 0 to 11, the original has 10"},
        {"range 0 10 md3 0 2\n", "frame mapping: time 2.000 s is beyond the clip 'md3', which is 0.900 s long (10 frames at 10 per second)"},
        {"range 0 5 md3 0\nrange 4 2 md3 0\n", "frame mapping: frame 4 is in two ranges"},
        {"range 0 x md3 0\n", "frame mapping line 1: a number is not valid"},
    };
    for (const auto& c : cases) {
        // Each write replaces the frames file of the case before, and the mapping reads it anew on
        // every call.
        Write("models/w/gun.frames", c.text);
        EXPECT_EQ(MD3_FrameMapping("models/w/gun.mdx", 10, 10, &map, &reject), 0) << c.text;
        EXPECT_EQ(std::string(reject.reason), std::string("MD3 REJECTED: ") + c.reason);
        // A refused mapping leaves a null pointer, which is why this loop has no
        // MD3_FreeFrameMapping call.
        EXPECT_EQ(map.frame_a, nullptr) << "nothing stays allocated";
    }
}

TEST_F(Md3Build, ReplacementHasTheSurfacesRunsMaterialsAndTagMarkers)
{
    // The original: an MDX box of two objects with one effect entry at its top corner.
    md2_model_t mdx = Tool_Md2Box(kMd3Mins, kMd3Maxs, 2, "models/w/skin.tga");
    // An MD2 box shares its corners and has 8 vertices, against 24 in the MD3 box, hence the 8
    // vertex objects. The bounding data holds six numbers for each of two objects in each of two
    // frames; the counts have to move together.
    mdx.mdx = true;
    mdx.num_objects = 2;
    mdx.vertex_objects.assign(8, 1);
    mdx.sfx_defines.push_back({});
    md2_sfx_entry_t entry;
    entry.anchor = 7;
    mdx.sfx_entries.push_back(entry);
    mdx.bbox.assign(2 * 2 * 6, 0);
    const aliasmodel_t* original = Original(Tool_Md2Bytes(mdx));
    ASSERT_NE(original, nullptr) << reject.message;
    // Without a loaded entry the emitter tag would have nothing to name and the marker checks
    // further down would fail for an unrelated reason.
    ASSERT_EQ(original->num_sfx, 1);

    // Two surfaces in sub-objects 0 and 1, two images with one base name, and two tags.
    md3_model_t md3 = Md3Box();
    // Named before the copy, then the copy gets its own name and image. Both images have the base
    // name "skin", which forces the builder to make the second material's name unique.
    md3.surfaces[0].name = "body.sub0";
    md3.surfaces.push_back(md3.surfaces[0]);
    md3.surfaces[1].name = "lid.sub1";
    md3.surfaces[1].shaders = {"models/other/skin.png"};
    // The number in "emitter_0" picks the original's sfx entry 0. Its origin rises with the frame
    // so that a marker fixed at frame 0 would be noticed; "tag_flash" names no entry and must only
    // be reported as unused.
    for (size_t f = 0; f < md3.frames.size(); f++)
        md3.frames[f].tags = {{"emitter_0", {4, 5, 40.0f + f}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
                              {"tag_flash", {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}};
    // Remembers where the output stood, so that notes printed while loading the original are not
    // mistaken for the replacement's.
    const size_t lines = host.prints.size();
    const aliasmodel_t* m = Replace(original, Tool_Md3Bytes(md3));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->is_replacement, 1);
    EXPECT_EQ(m->is_md3, 1);
    EXPECT_EQ(m->num_frames, 2);
    EXPECT_EQ(m->num_xyz, 49) << "48 surface vertices and one tag marker";
    EXPECT_EQ(m->num_tag_markers, 1);
    ASSERT_EQ(m->num_runs, 2);
    EXPECT_EQ(m->runs[0].object, 0);
    EXPECT_EQ(m->runs[1].object, 1);
    // Each box has 12 triangles, 36 indices, and the runs lie end to end in one index array.
    // Indices are rebased on joining: the second surface's vertex 0 becomes 24.
    EXPECT_EQ(m->runs[1].first_index, 36);
    EXPECT_EQ(m->runs[1].num_indices, 36);
    EXPECT_EQ(m->indices[36], 24) << "the second surface's indices follow the first's vertices";
    ASSERT_EQ(m->num_src_materials, 2);
    EXPECT_STREQ(m->src_materials[0].name, "skin");
    EXPECT_STREQ(m->src_materials[1].name, "skin_2");
    EXPECT_STREQ(m->src_materials[1].shader_image, "models/other/skin.png");
    // Numbered from 1 here too: source_material 2 is src_materials[1].
    EXPECT_EQ(m->runs[1].source_material, 2);
    // The marker sits on the tag's origin in every frame and carries the effect entry.
    for (int f = 0; f < 2; f++) {
        // Positions are stored frame after frame, 49 vertices of three floats each, with the
        // marker last at 48. In frame 1 it starts at float (49 + 48) * 3 = 291.
        const float* p = &m->positions[(static_cast<size_t>(f) * 49 + 48) * 3];
        EXPECT_FLOAT_EQ(p[0], 4);
        EXPECT_FLOAT_EQ(p[2], 40.0f + f);
    }
    // The effect entry has moved from the original's vertex 7 to the marker, because vertex
    // numbers of the original mean nothing in the replacement.
    EXPECT_EQ(m->sfx[0].vert0, 48);
    EXPECT_EQ(m->sfx[0].kind, 0);
    // Positions and bounds come from the MD3's 1/64 units; frame 1 is one unit higher.
    EXPECT_FLOAT_EQ(m->frames[1].mins[2], 1);
    EXPECT_FLOAT_EQ(m->frames[1].maxs[2], 33);
    // Each vertex takes four bytes, the last being an index into vertex_normals. Vertex 20 is the
    // first of the sixth face, so byte 3 + 80 = 83 is its normal in frame 0.
    EXPECT_FLOAT_EQ(vertex_normals[m->verts[3 + 4 * 20]][2], 1) << "the +z face's normal points straight up";
    std::string printed;
    for (size_t i = lines; i < host.prints.size(); i++) printed += host.prints[i].text;
    EXPECT_NE(printed.find("1 tag(s) not used: 'tag_flash'"), std::string::npos) << printed;
    EXPECT_NE(printed.find("sfx entry 0 -> tag 'emitter_0' (marker vertex 48)"), std::string::npos) << printed;

    // Without sub-object endings the two objects of the original cannot be told apart.
    md3.surfaces[0].name = "body";
    md3.surfaces[1].name = "lid";
    EXPECT_EQ(Replace(original, Tool_Md3Bytes(md3)), nullptr);
    EXPECT_STREQ(reject.reason, "MD3 REJECTED: the original has 2 sub-objects but 2 surface(s) of the replacement have no "
                                "sub-object number ('body', 'lid'): end the surface's name in .sub<N>");
    // A tag naming an entry the original lacks.
    md3.surfaces[0].name = "body.sub0";
    md3.surfaces[1].name = "lid.sub1";
    for (md3_frame_t& f : md3.frames) f.tags[0].name = "emitter_3";
    EXPECT_EQ(Replace(original, Tool_Md3Bytes(md3)), nullptr);
    EXPECT_STREQ(reject.reason, "MD3 REJECTED: tag 'emitter_3' names sfx entry 3, which the original does not have (1 entries)");
}

// The same bytes are read twice: once to make a placeholder that plays the original's part, then
// as the replacement built over it. As both have three frames, the mapping is one to one without a
// frames file.
TEST_F(Md3Build, Md3OnlyModelStandsOnItsPlaceholder)
{
    md3_model_t md3 = Md3Box(3);
    md3.surfaces[0].name = "box.sub2";
    const std::string bytes = Tool_Md3Bytes(md3);
    const aliasmodel_t* stub = RM_StubFromMD3(&ctx, "models/w/gun.md2", reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), &reject);
    ASSERT_NE(stub, nullptr) << reject.message;
    EXPECT_EQ(stub->num_frames, 3);
    // The object count is the highest sub-object number plus one, so a lone ".sub2" surface gives
    // 3 objects and its run belongs to object 2.
    EXPECT_EQ(stub->num_objects, 3);
    EXPECT_EQ(stub->is_replacement, 0);
    EXPECT_EQ(stub->is_md3, 1);
    const aliasmodel_t* m = Replace(stub, bytes);
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->num_frames, 3);
    EXPECT_EQ(m->runs[0].object, 2);
    EXPECT_EQ(m->num_skin_names, 0);
}

// Game-folder ids of the replacement choice's files (a higher id has the higher priority).
std::map<std::string, int> choice_sources;
// Stands in for the FS_FileSource hook, a plain function pointer that cannot carry state, which is
// why the ids sit in a global map. A path missing from the map gives -1, meaning no such file.
int ChoiceFileSource(const char* path)
{
    const auto found = choice_sources.find(path);
    return found == choice_sources.end() ? -1 : found->second;
}

// The ".glb", ".gltf" and ".md3" beside an MDX: the highest game folder wins, files sharing it
// cancel each other, a candidate below the base file's folder is ignored, and each kind is
// looked for only while its cvar is on.
TEST_F(Md3Build, ReplacementFileChoiceByFolderAndCvars)
{
    R_RegisterCvars();
    ri.FS_FileSource = ChoiceFileSource;
    const std::string stem = "models/w/gun";
    // The MDX is in folder 1, so id 0 lies below it, 1 beside it and 2 or more above. A .glb at 1
    // loses to an .md3 at 3, but two files at 1 cancel out unless a cvar drops one of them. With
    // RMF_NO_BASE the base's folder does not count, and an .md3 at 0 is taken.
    const struct Case {
        std::map<std::string, int> files;   // ending -> folder id; the MDX itself is in folder 1
        int mode;
        const char *gltf, *md3;
        int kind;
        const char* said;                   // null: nothing
    } cases[] = {
        {{{".glb", 1}}, RMF_BASE_EXISTS, "1", "1", RMK_GLB, nullptr},
        {{{".gltf", 1}}, RMF_BASE_EXISTS, "1", "1", RMK_GLTF, nullptr},
        {{{".md3", 2}}, RMF_BASE_EXISTS, "1", "1", RMK_MD3, nullptr},
        {{{".glb", 2}, {".md3", 1}}, RMF_BASE_EXISTS, "1", "1", RMK_GLB, nullptr},
        {{{".glb", 1}, {".md3", 3}}, RMF_BASE_EXISTS, "1", "1", RMK_MD3, nullptr},
        {{{".glb", 1}, {".md3", 1}},
         RMF_BASE_EXISTS, "1", "1", RMK_NONE,
         "Mod_ForName: both models/w/gun.glb and models/w/gun.md3 exist in one game directory: neither is used (remove one)\n"},
        {{{".glb", 2}, {".gltf", 2}, {".md3", 2}},
         RMF_NO_BASE, "1", "1", RMK_NONE,
         "Mod_ForName: models/w/gun.glb, models/w/gun.gltf and models/w/gun.md3 exist in one game directory: none is used "
         "(remove two)\n"},
        {{{".md3", 0}},
         RMF_BASE_EXISTS, "1", "1", RMK_NONE,
         "Mod_ForName: models/w/gun.md3 ignored, models/w/gun.mdx comes from a higher-priority game directory\n"},
        {{{".md3", 0}}, RMF_NO_BASE, "1", "1", RMK_MD3, nullptr},
        {{{".glb", 1}, {".md3", 1}}, RMF_BASE_EXISTS, "0", "1", RMK_MD3, nullptr},
        {{{".glb", 1}, {".md3", 1}}, RMF_BASE_EXISTS, "1", "0", RMK_GLB, nullptr},
        {{{".md3", 1}}, RMF_BASE_EXISTS, "1", "0", RMK_NONE, nullptr},
    };
    for (const Case& c : cases) {
        // Starts over with the MDX alone; ids left from the previous case would offer candidates
        // that this one does not list.
        choice_sources = {{stem + ".mdx", 1}};
        std::string label;
        for (const auto& [ending, id] : c.files) {
            // The contents spell out the file's own ending, so the returned bytes prove which file
            // was really opened, not just which kind was reported.
            Write(stem + ending, "bytes of " + ending);
            choice_sources[stem + ending] = id;
            label += ending + "@" + std::to_string(id) + " ";
        }
        SCOPED_TRACE(label + "r_gltf " + c.gltf + " r_md3 " + c.md3 + " mode " + std::to_string(c.mode));
        host.SetCvar("r_gltf", c.gltf);
        host.SetCvar("r_md3", c.md3);
        host.prints.clear();
        // Neither start value is a valid answer, so a call that forgot to set kind would fail the
        // comparison.
        int length = -1, kind = -1;
        void* bytes = Mod_FindReplacementFile((stem + ".mdx").c_str(), &length, &kind, c.mode);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(bytes != nullptr, c.kind != RMK_NONE);
        if (bytes) {
            // Indexed by the RMK_ kind, so the order here must follow those constants, with the
            // empty string in RMK_NONE's place.
            const char* endings[] = {"", ".glb", ".gltf", ".md3"};
            EXPECT_EQ(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)),
                      std::string("bytes of ") + endings[c.kind]);
            // The caller owns the returned buffer and gives it back through the host's allocator.
            ri.Z_Free(bytes);
        }
        if (c.said)
            EXPECT_EQ(host.Prints(), c.said);
        else
            EXPECT_EQ(host.Prints(), "");
        // The files go as well as their ids, so that no later case can open a leftover.
        for (const auto& [ending, id] : c.files) std::filesystem::remove(host.GameDir() / (stem + ending));
    }
    host.SetCvar("r_gltf", "1");
    host.SetCvar("r_md3", "1");

    // Only MD2/MDX names of at most 71 characters have candidates.
    char glb[MOD_REPLACEMENT_NAME];
    EXPECT_TRUE(Mod_GlbNameFor("models/w/gun.MD2", glb));
    EXPECT_STREQ(glb, "models/w/gun.glb");
    // 7 + 60 + 4 = 71 characters. Its first 67 plus ".glb" are 71 again, which with the NUL is the
    // most the name buffer is tested with; one more letter in front is refused.
    const std::string longest = "models/" + std::string(60, 'a') + ".mdx";
    ASSERT_EQ(longest.size(), 71u);
    EXPECT_TRUE(Mod_GlbNameFor(longest.c_str(), glb));
    EXPECT_EQ(std::string(glb), longest.substr(0, 67) + ".glb");
    EXPECT_FALSE(Mod_GlbNameFor(("m" + longest).c_str(), glb));
    EXPECT_FALSE(Mod_GlbNameFor("models/w/gun.sp2", glb));
    int length = 0, kind = 0;
    // An .md3 is present and known to the folder map, so the null result comes from the .sp2 name
    // and not from a missing file.
    Write("models/w/gun.md3", "md3");
    choice_sources = {{"models/w/gun.md3", 1}};
    EXPECT_EQ(Mod_FindReplacementFile("models/w/gun.sp2", &length, &kind, RMF_NO_BASE), nullptr);
    EXPECT_EQ(kind, RMK_NONE);
}

}  // namespace

// Range lines read as the frames file writes them: optional and "-" ends, a seventh word, cut
// clip names, comments and statements, and each refusal with its line.
TEST(FramesMapping, RangeLinesAndTheirRefusals)
{
    const std::string long_clip(40, 'c');
    const struct {
        std::string text;
        int count;                 // ranges read; -1 refused
        float start, end;          // of the last range
        const char* reason;
    } cases[] = {
        {"state idle 0 4\n# comment\n\nevent 3 step\n", 0, 0, 0, nullptr},
        {"range 0 10 run 0\n", 1, 0, 0.9f, nullptr},
        {"range 0 10 run 0 -\n", 1, 0, 0.9f, nullptr},
        {"range 0 10 run 0.5 2\n", 1, 0.5f, 2, nullptr},
        {"range 0 10 run 0.5 2 extra\n", 1, 0.5f, 2, nullptr},
        {"range 10 1 idle 1.25\n", 1, 1.25f, 1.25f, nullptr},
        {"range 0 10 run 0 # walk\n", 1, 0, 0.9f, nullptr},
        {"range 0 1 a 0; range 1 1 b 0\n", 2, 0, 0, nullptr},
        {"RANGE 0 10 run 0\nRange 10 10 run 1\n", 2, 1, 1.9f, nullptr},
        {"range 0 10 " + long_clip + " 0\n", 1, 0, 0.9f, nullptr},
        {"range 0 0 run 0\n", -1, 0, 0, "frame mapping line 1: frames 0 + 0 out of range"},
        {"\nrange -1 5 run 0\n", -1, 0, 0, "frame mapping line 2: frames -1 + 5 out of range"},
        {"range 0 5 run x\n", -1, 0, 0, "frame mapping line 1: a number is not valid"},
        {"range 0 5x run 0\n", -1, 0, 0, "frame mapping line 1: a number is not valid"},
        {"range 0 5 run 0 -1\n", -1, 0, 0, "frame mapping line 1: a number is not valid"},
        {"range 0 5 run\n", -1, 0, 0, "frame mapping line 1: expected 'range FIRST COUNT CLIP START [END]'"},
        {"range 0 5 run 0 1 2 3\n", -1, 0, 0, "frame mapping line 1: expected 'range FIRST COUNT CLIP START [END]'"},
        {"state" + std::string(64, ' ') + "\nstate" + [] {
             std::string words;
             for (int i = 0; i < 64; i++) words += " w";
             return words;
         }() + "\n",
         -1, 0, 0, "frame mapping line 2: too many items"},
    };
    // The reader is given no capacity for this array, so it must hold FRAMES_MAX_RANGES entries.
    std::vector<framerange_t> ranges(FRAMES_MAX_RANGES);
    for (const auto& c : cases) {
        int count = -1;
        char message[200] = "";
        const int ok = Frames_ReadMapping(c.text.c_str(), ranges.data(), &count, message, sizeof message);
        if (c.count < 0) {
            EXPECT_EQ(ok, 0) << c.text;
            EXPECT_STREQ(message, c.reason) << c.text;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.text << ": " << message;
        ASSERT_EQ(count, c.count) << c.text;
        // A text without range lines is accepted with count 0; there is then no last range, and
        // count - 1 would index outside the vector.
        if (!count) continue;
        EXPECT_FLOAT_EQ(ranges[static_cast<size_t>(count - 1)].start, c.start) << c.text;
        EXPECT_FLOAT_EQ(ranges[static_cast<size_t>(count - 1)].end, c.end) << c.text;
    }
    int count = 0;
    char message[200];
    ASSERT_EQ(Frames_ReadMapping(("range 0 10 " + long_clip + " 0\n").c_str(), ranges.data(), &count, message, sizeof message), 1);
    // A clip name keeps its first 31 characters; a longer one is cut without a refusal.
    EXPECT_EQ(std::string(ranges[0].clip), long_clip.substr(0, 31));
    std::string many;
    // The <= writes one line more than the limit. All of them claim frame 0, yet the refusal is
    // about their number: the overlap of ranges is reported by MD3_FrameMapping, as tested above.
    for (int i = 0; i <= FRAMES_MAX_RANGES; i++) many += "range 0 1 a 0\n";
    EXPECT_EQ(Frames_ReadMapping(many.c_str(), ranges.data(), &count, message, sizeof message), 0);
    EXPECT_STREQ(message, "frame mapping: too many ranges");
}

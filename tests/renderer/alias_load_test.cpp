// The MD2/MDX reader on generated files: a valid model's counts, bounds and skins; each broken
// header or count refused with its texts; glcmd groups turned into triangles; the repairs of
// damaged tables; and the trial and kept loads measuring the same memory.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "renderer/models/r_alias.h"
#include "renderer/r_local.h"
#include "tools/lib/md2_writer.h"

namespace {

const float kMins[3] = {-16, -16, -24};
const float kMaxs[3] = {16, 16, 32};

md2_model_t Box(int frames = 3) { return Tool_Md2Box(kMins, kMaxs, frames, "models/box/skin.pcx"); }

// One load on the heap; the blocks are freed with the fixture.
struct Loaded {
    rmload_t ctx{};
    rmreject_t reject{};
    aliasmodel_t* model = nullptr;
    Loaded(const std::string& bytes, const char* name = "models/t.md2", bool report = false, bool extlimits = false)
    {
        ctx.extlimits = extlimits;
        model = RM_Load(&ctx, name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), report, &reject);
    }
    ~Loaded() { RM_FreeAllocs(&ctx); }
};

std::vector<std::string> notes;
void CaptureChannel(int, int, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    notes.push_back(text);
}

// A model of one vertex whose single strip has `count` distinct (s, t, vertex) triples.
std::string WideStrip(int count)
{
    md2_model_t m = Box(1);
    m.groups.clear();
    md2_group_t g;
    for (int i = 0; i < count; i++) g.verts.push_back({static_cast<float>(i), 0.5f, i % 8});
    m.groups.push_back(g);
    return Tool_Md2Bytes(m);
}

TEST(AliasLoad, BoxHasItsCountsBoundsSkinAndTriangles)
{
    Loaded l(Tool_Md2Bytes(Box(3)));
    ASSERT_NE(l.model, nullptr) << l.reject.reason;
    const aliasmodel_t& m = *l.model;
    EXPECT_EQ(m.is_mdx, 0);
    EXPECT_EQ(m.num_frames, 3);
    EXPECT_EQ(m.num_xyz, 8);
    EXPECT_EQ(m.num_tris, 12);
    EXPECT_EQ(m.num_tris_drawn, 12);
    ASSERT_EQ(m.num_skin_names, 1);
    EXPECT_STREQ(m.skin_names[0], "models/box/skin.pcx");
    // Frame boxes are the quantisation range: translate .. scale x 255 + translate.
    for (int f = 0; f < 3; f++)
        for (int a = 0; a < 3; a++) {
            EXPECT_FLOAT_EQ(m.frames[f].mins[a], kMins[a] - f);
            EXPECT_NEAR(m.frames[f].maxs[a], kMaxs[a] + f, 1e-4);
        }
    EXPECT_STREQ(m.frames[2].name, "frame3");
    EXPECT_EQ(m.verts[4 * 8 * 2 + 4 * 7], 255);   // corner 7 of frame 3
    // Six fans of four: 12 triangles in one run; no render vertex twice.
    EXPECT_EQ(m.num_indices, 36);
    ASSERT_EQ(m.num_runs, 1);
    EXPECT_EQ(m.runs[0].first_index, 0);
    EXPECT_EQ(m.runs[0].num_indices, 36);
    std::set<std::tuple<float, float, int>> seen;
    for (int i = 0; i < m.num_render_verts; i++) {
        const rendervert_t& v = m.render_verts[i];
        EXPECT_TRUE(seen.insert({v.s, v.t, v.xyz}).second);
        EXPECT_EQ(v.xyz_mod10, v.xyz % 10);
    }
    for (int i = 0; i < m.num_indices; i++) EXPECT_LT(m.indices[i], m.num_render_verts);
    EXPECT_EQ(m.positions, nullptr);   // plain frames, three of them
    EXPECT_EQ(m.max_glcmd_object, -1);
    EXPECT_EQ(m.stats.groups, 6);
    EXPECT_EQ(m.stats.fans, 6);
    EXPECT_EQ(m.stats.unterminated, 0);
    EXPECT_EQ(m.warnings, 0);
}

struct refusal_case_t {
    const char* what;
    bool mdx;
    std::function<void(std::string&)> damage;
    const char* reason;
    const char* message;
};

TEST(AliasLoad, BrokenFilesAreRefusedWithTheirTexts)
{
    auto set = [](int offset, int32_t v) { return [=](std::string& b) { Tool_PatchInt(b, offset, v); }; };
    const std::vector<refusal_case_t> cases = {
        {"7 bytes", false, [](std::string& b) { b.resize(7); }, "REJECTED: file shorter than 8 bytes",
         "model models/t.md2: file shorter than 8 bytes"},
        {"ident", false, [](std::string& b) { b.replace(0, 4, "ABCD"); }, "NOT MD2/MDX: ident 0x44434241",
         "Mod_NumForName: unknown fileid for models/t.md2"},
        {"short header", false, [](std::string& b) { b.resize(60); }, "REJECTED: file shorter than the header",
         "model models/t.md2: file shorter than the header"},
        {"md2 version 4", false, set(MD2_OFS_VERSION, 4), "REJECTED: version 4",
         "models/t.md2 has wrong version number (4 should be 8)"},
        {"mdx version 8", true, set(MD2_OFS_VERSION, 8), "REJECTED: version 8",
         "models/t.md2 has wrong version number (8 should be 4)"},
        {"ofs_end 0", false, set(MD2_OFS_OFS_END, 0), "REJECTED: ofs_end 0 (retail's hunk block is 0x200000)",
         "Hunk_Alloc overflow (model models/t.md2, ofs_end 0)"},
        {"ofs_end 2097153", false, set(MD2_OFS_OFS_END, 2097153),
         "REJECTED: ofs_end 2097153 (retail's hunk block is 0x200000)",
         "Hunk_Alloc overflow (model models/t.md2, ofs_end 2097153)"},
        {"skin 481", false, set(MD2_OFS_SKINHEIGHT, 481), "REJECTED: skin taller than 480",
         "model models/t.md2 has a skin taller than 480"},
        {"no vertices", false, set(MD2_OFS_NUM_XYZ, 0), "REJECTED: num_xyz 0", "model models/t.md2 has no vertices"},
        {"2049 vertices", false, set(MD2_OFS_NUM_XYZ, 2049), "REJECTED: num_xyz 2049",
         "model models/t.md2 has too many vertices"},
        {"no st", false, set(MD2_OFS_NUM_ST, 0), "REJECTED: no st vertices", "model models/t.md2 has no st vertices"},
        {"no triangles", false, set(MD2_OFS_NUM_TRIS, 0), "REJECTED: no triangles", "model models/t.md2 has no triangles"},
        {"no frames", false, set(MD2_OFS_NUM_FRAMES, 0), "REJECTED: no frames", "model models/t.md2 has no frames"},
        {"1025 frames", false, set(MD2_OFS_NUM_FRAMES, 1025), "REJECTED: 1025 frames",
         "model models/t.md2 has too many frames (1025)"},
        {"frame size", false, set(MD2_OFS_FRAMESIZE, 71), "REJECTED: framesize 71",
         "model models/t.md2 has a bad frame size (71)"},
        {"65 skins", false, set(MD2_OFS_NUM_SKINS, 65), "REJECTED: 65 skins", "model models/t.md2 has a bad skin count (65)"},
        {"-1 skins", false, set(MD2_OFS_NUM_SKINS, -1), "REJECTED: -1 skins", "model models/t.md2 has a bad skin count (-1)"},
        {"negative glcmds", false, set(MD2_OFS_NUM_GLCMDS, -3), "REJECTED: negative count -3",
         "model models/t.md2 has a negative count"},
        {"negative sfx entries", true, set(MDX_OFS_NUM_SFX_ENTRIES, -2), "REJECTED: negative count -2",
         "model models/t.md2 has a negative count"},
        {"negative frames offset", false, set(MD2_OFS_OFS_FRAMES, -8), "REJECTED: negative offset -8",
         "model models/t.md2 has a negative offset"},
        {"frame outside", false, [](std::string& b) { Tool_PatchInt(b, MD2_OFS_OFS_FRAMES, Tool_ReadInt(b, MD2_OFS_OFS_END) - 40); },
         "REJECTED: frame 0 lies outside the model", "model models/t.md2: frame 0 lies outside the model"},
        {"second frame outside", false, [](std::string& b) { Tool_PatchInt(b, MD2_OFS_FRAMESIZE, 1 << 30); },
         "REJECTED: frame 1 lies outside the model", "model models/t.md2: frame 1 lies outside the model"},
        {"bbox table", true,
         [](std::string& b) { Tool_PatchInt(b, MDX_OFS_NUM_OBJECTS, 16777216 / 6 / 3 + 1); },
         "REJECTED: bbox table too large (932068 objects)", "model models/t.md2: bbox table too large (932068 objects)"},
    };
    for (const refusal_case_t& c : cases) {
        md2_model_t box = Box(3);
        box.mdx = c.mdx;
        std::string bytes = Tool_Md2Bytes(box);
        c.damage(bytes);
        Loaded l(bytes);
        EXPECT_EQ(l.model, nullptr) << c.what;
        EXPECT_STREQ(l.reject.reason, c.reason) << c.what;
        EXPECT_STREQ(l.reject.message, c.message) << c.what;
    }
}

TEST(AliasLoad, LimitsLoadAtTheirEdge)
{
    const std::vector<std::pair<const char*, std::function<void(md2_model_t&)>>> cases = {
        {"2048 vertices", [](md2_model_t& m) {
             m.num_xyz = 2048;
             for (md2_frame_t& f : m.frames) f.verts.resize(4 * 2048);
         }},
        {"1024 frames", [](md2_model_t& m) { m = Box(1024); }},
        {"skin 480", [](md2_model_t& m) { m.skinheight = 480; }},
        {"64 skins", [](md2_model_t& m) { m.skins.assign(64, "models/box/skin.pcx"); }},
    };
    for (const auto& [what, change] : cases) {
        md2_model_t m = Box(2);
        change(m);
        Loaded l(Tool_Md2Bytes(m));
        ASSERT_NE(l.model, nullptr) << what << ": " << l.reject.reason;
    }
    // ofs_end at the block's size loads: the data past the tables is never read.
    std::string bytes = Tool_Md2Bytes(Box(2));
    Tool_PatchInt(bytes, MD2_OFS_OFS_END, 2097152);
    Loaded l(bytes);
    ASSERT_NE(l.model, nullptr) << l.reject.reason;
    EXPECT_EQ(l.model->data_size, 2097152);
    EXPECT_EQ(l.model->warnings & RMW_PAST_FILE_END, 0) << "every table lies inside the file";
}

TEST(AliasLoad, RenderVertexLimitIs65535OrTheExtendedOne)
{
    Loaded full(WideStrip(65535));
    ASSERT_NE(full.model, nullptr) << full.reject.reason;
    EXPECT_EQ(full.model->num_render_verts, 65535);
    EXPECT_EQ(full.model->num_indices, 3 * 65533);

    const std::string over = WideStrip(65536);
    Loaded refused(over);
    EXPECT_EQ(refused.model, nullptr);
    EXPECT_STREQ(refused.reject.reason, "REJECTED: more than 65535 render vertices");
    EXPECT_STREQ(refused.reject.message, "model models/t.md2 has too many render vertices");

    Loaded extended(over, "models/t.md2", false, true);
    ASSERT_NE(extended.model, nullptr) << extended.reject.reason;
    EXPECT_EQ(extended.model->num_render_verts, 65536);
}

TEST(AliasLoad, GlcmdGroupsBecomeTrianglesAndBadGroupsAreDropped)
{
    md2_model_t m = Box(1);
    m.groups.clear();
    md2_group_t strip, fan, bad, again;
    for (int i = 0; i < 5; i++) strip.verts.push_back({0.1f * i, 0, i});
    fan.fan = true;
    for (int i = 0; i < 5; i++) fan.verts.push_back({0.5f, 0.1f * i, 7 - i});
    bad.verts = {{0, 0, 1}, {0, 1, 8}, {1, 1, 2}};   // vertex 8 of 8
    again.verts = {{0, 0, 0}, {0.1f, 0, 1}, {0.2f, 0, 2}};   // the strip's first three triples
    m.groups = {strip, fan, bad, again};
    const std::string bytes = Tool_Md2Bytes(m);

    notes.clear();
    const auto saved = ri.VID_RefPrintChannel;
    ri.VID_RefPrintChannel = CaptureChannel;
    Loaded kept(bytes, "models/t.md2", true);
    Loaded trial(bytes, "models/t.md2", false);
    ri.VID_RefPrintChannel = saved;
    ASSERT_NE(kept.model, nullptr) << kept.reject.reason;
    ASSERT_NE(trial.model, nullptr);
    ASSERT_EQ(notes.size(), 1u) << "only the kept load notes the drop";
    EXPECT_EQ(notes[0], "models/t.md2: glcmd group 2 dropped (vertex index outside 0..7)\n");

    const aliasmodel_t& a = *kept.model;
    EXPECT_EQ(a.stats.dropped_groups, 1);
    EXPECT_EQ(a.stats.bad_indices, 1);
    EXPECT_EQ(a.stats.strips, 3);
    EXPECT_EQ(a.stats.fans, 1);
    // 5 + 5 distinct triples, then the bad group's first vertex stays; the last group adds none.
    EXPECT_EQ(a.num_render_verts, 11);
    ASSERT_EQ(a.num_indices, 3 * (3 + 3 + 1));
    const int* t = a.indices;
    // Strip: even k keeps the order, odd k swaps the first two.
    EXPECT_EQ(std::vector<int>(t, t + 9), (std::vector<int>{0, 1, 2, 2, 1, 3, 2, 3, 4}));
    // Fan: every triangle starts at its first vertex.
    EXPECT_EQ(std::vector<int>(t + 9, t + 18), (std::vector<int>{5, 6, 7, 5, 7, 8, 5, 8, 9}));
    // The repeated triples are the strip's render vertices.
    EXPECT_EQ(std::vector<int>(t + 18, t + 21), (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(a.num_runs, 1);
    EXPECT_EQ(a.runs[0].num_indices, 21);
}

TEST(AliasLoad, FrameFormsDecidePositions)
{
    md2_model_t m = Box(2);
    for (md2_frame_t& f : m.frames) {
        f.fractions.assign(24, 0);
        f.fractions[0] = 64;     // vertex 0, x: + 0.25
        f.fractions[1] = -1;     // vertex 0, y: 0 - 1 / 256 kept at 0
        f.fractions[3] = -128;   // vertex 1, x: 0 - 0.5 kept at 0
        f.fractions[4] = 127;    // vertex 1, y: 0 + 127 / 256
    }
    Loaded precise(Tool_Md2Bytes(m));
    ASSERT_NE(precise.model, nullptr) << precise.reject.reason;
    ASSERT_NE(precise.model->positions, nullptr);
    const float* p = precise.model->positions + 3 * 8;   // frame 2
    EXPECT_FLOAT_EQ(p[0], 0.25f);
    EXPECT_FLOAT_EQ(p[1], 0.0f);
    EXPECT_FLOAT_EQ(p[3], 254.5f);   // vertex 1 has x 255
    EXPECT_FLOAT_EQ(p[4], 127 / 256.0f);
    EXPECT_FLOAT_EQ(p[3 * 7 + 2], 255.0f);

    // Another frame size: the rest of each frame is ignored and there are no positions.
    md2_model_t odd = Box(2);
    std::string bytes = Tool_Md2Bytes(odd);
    Tool_PatchInt(bytes, MD2_OFS_FRAMESIZE, 40 + 5 * 8);
    bytes.append(8 * 2, '\0');
    Tool_PatchInt(bytes, MD2_OFS_OFS_END, static_cast<int32_t>(bytes.size()));
    Loaded other(bytes);
    ASSERT_NE(other.model, nullptr) << other.reject.reason;
    EXPECT_EQ(other.model->positions, nullptr);
}

TEST(AliasLoad, TablesPastTheFileReadAsZerosAndAreMarked)
{
    std::string bytes = Tool_Md2Bytes(Box(1));
    const int32_t end = Tool_ReadInt(bytes, MD2_OFS_OFS_END);
    Tool_PatchInt(bytes, MD2_OFS_NUM_GLCMDS, 100000);   // runs past ofs_end
    Tool_PatchInt(bytes, MD2_OFS_OFS_END, end + 4000);  // and past the file
    Loaded l(bytes);
    ASSERT_NE(l.model, nullptr) << l.reject.reason;
    EXPECT_NE(l.model->warnings & RMW_PAST_FILE_END, 0);
    EXPECT_NE(l.model->warnings & RMW_PAST_DATA_END, 0);
    EXPECT_EQ(l.model->num_indices, 36);
    EXPECT_EQ(l.model->stats.unterminated, 0);

    // Without the end marker the walk stops at the data's end.
    std::string cut = Tool_Md2Bytes(Box(1));
    cut.resize(cut.size() - 4);
    Tool_PatchInt(cut, MD2_OFS_NUM_GLCMDS, Tool_ReadInt(cut, MD2_OFS_NUM_GLCMDS) - 1);
    Tool_PatchInt(cut, MD2_OFS_OFS_END, static_cast<int32_t>(cut.size()));
    Loaded open(cut);
    ASSERT_NE(open.model, nullptr);
    EXPECT_EQ(open.model->stats.past_end, 1);
    EXPECT_EQ(open.model->stats.unterminated, 1);

    // A negative skin table reads as zeros.
    std::string skins = Tool_Md2Bytes(Box(1));
    Tool_PatchInt(skins, MD2_OFS_OFS_SKINS, -64);
    Loaded zeros(skins);
    ASSERT_NE(zeros.model, nullptr);
    EXPECT_NE(zeros.model->warnings & RMW_NEGATIVE_START, 0);
    EXPECT_STREQ(zeros.model->skin_names[0], "");
}

// A header may name far more triangles than its file holds: the table reads as zeros past the
// file, and only the triangles inside the file are the drawn count that the statistics add up.
TEST(AliasLoad, TrianglesPastTheFileAreNotCountedAsDrawn)
{
    std::string bytes = Tool_Md2Bytes(Box(1));
    constexpr int kOfsTris = 52;   // the header's triangle table offset
    const int32_t ofs_tris = Tool_ReadInt(bytes, kOfsTris);
    const int32_t inside = (static_cast<int32_t>(bytes.size()) - ofs_tris) / 12;
    struct row_t {
        int32_t num_tris;
        int32_t drawn;
    } rows[] = {{12, 12}, {inside, inside}, {inside + 1, inside}, {2147483647, inside}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.num_tris);
        Tool_PatchInt(bytes, MD2_OFS_NUM_TRIS, row.num_tris);
        Loaded l(bytes);
        ASSERT_NE(l.model, nullptr) << l.reject.reason;
        EXPECT_EQ(l.model->num_tris, row.num_tris);
        EXPECT_EQ(l.model->num_tris_drawn, row.drawn);
        EXPECT_EQ(l.model->num_indices, 36);   // the glcmd groups are what is drawn
    }
}

md2_model_t MdxBox()
{
    md2_model_t m = Box(2);
    m.mdx = true;
    m.texcoords.clear();
    m.num_objects = 2;
    m.vertex_objects.assign(8, 1);
    m.vertex_objects[7] = 2;
    for (size_t g = 3; g < m.groups.size(); g++) m.groups[g].object = 1;
    m.bbox.resize(2 * 2 * 6);
    for (size_t i = 0; i < m.bbox.size(); i++) m.bbox[i] = static_cast<float>(i);
    m.sfx_defines.resize(5);
    m.sfx_defines[4][16] = 99;
    md2_sfx_entry_t vertex{7, 4, 0, {}};
    vertex.data[127] = 42;
    m.sfx_entries = {vertex, {2, 1, 1, {}}, {0, 0, 2, {}}, {0, 0, -1, {}}, {0, 5, 0, {}}, {8, 0, 0, {}}};
    return m;
}

TEST(AliasLoad, MdxObjectsBoxesAndEffectAnchors)
{
    const std::string bytes = Tool_Md2Bytes(MdxBox());
    notes.clear();
    const auto saved = ri.VID_RefPrintChannel;
    ri.VID_RefPrintChannel = CaptureChannel;
    Loaded l(bytes, "models/props/crate.mdx", true);
    ri.VID_RefPrintChannel = saved;
    ASSERT_NE(l.model, nullptr) << l.reject.reason;
    const aliasmodel_t& m = *l.model;
    EXPECT_EQ(m.is_mdx, 1);
    EXPECT_EQ(m.mdx_layout, 1);
    EXPECT_EQ(m.num_objects, 2);
    EXPECT_EQ(m.vertex_objects[7], 2);
    EXPECT_FLOAT_EQ(m.bbox_frames[23], 23.0f);
    EXPECT_EQ(m.max_glcmd_object, 1);
    EXPECT_EQ(m.warnings & (RMW_OBJECT_RANGE | RMW_OBJECT_32), 0);
    ASSERT_EQ(m.num_runs, 2);
    EXPECT_EQ(m.runs[1].object, 1);
    EXPECT_EQ(m.runs[1].first_index, 18);
    EXPECT_EQ(m.num_sfx_defines_kept, 5);
    EXPECT_EQ(m.sfx_defines[4][16], 99);
    // Kept: the vertex anchor and the triangle anchor; dropped: kind 2, kind -1 (silently),
    // definition 5 of 5 and vertex 8 of 8.
    ASSERT_EQ(m.num_sfx, 2);
    EXPECT_EQ(m.sfx[0].vert0, 7);
    EXPECT_EQ(m.sfx[0].object, 2);
    EXPECT_EQ(m.sfx[0].data[127], 42);
    EXPECT_EQ(m.sfx[1].kind, 1);
    EXPECT_EQ(m.sfx[1].file_index, 1);
    EXPECT_EQ(m.sfx[1].vert0, 1);   // the box's triangle 2: corners 1, 5, 7
    EXPECT_EQ(m.sfx[1].vert1, 5);
    EXPECT_EQ(m.sfx[1].vert2, 7);
    EXPECT_EQ(m.stats.dropped_sfx, 4);
    EXPECT_NE(m.warnings & RMW_SFX_DEFINE, 0);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "models/props/crate.mdx: sfx entry 2 dropped (kind 2, vertex 0, define 0)\n",
                         "models/props/crate.mdx: sfx entry 4 dropped (kind 0, vertex 0, define 5)\n",
                         "models/props/crate.mdx: sfx entry 5 dropped (kind 0, vertex 8, define 0)\n"}));

    // An object number past the object count is marked.
    md2_model_t wide = MdxBox();
    wide.groups[0].object = 40;
    Loaded marked(Tool_Md2Bytes(wide), "models/t.mdx");
    ASSERT_NE(marked.model, nullptr);
    EXPECT_EQ(marked.model->warnings & (RMW_OBJECT_RANGE | RMW_OBJECT_32), RMW_OBJECT_RANGE | RMW_OBJECT_32);
}

TEST(AliasLoad, PlayerPartsTakeTheirSkinsFromTheEngine)
{
    const std::string bytes = Tool_Md2Bytes(MdxBox());
    const std::vector<std::pair<const char*, int>> cases = {
        {"players/male/head.mdx", 0},
        {"models/actors/thug/bald_head.mdx", 0},
        {"models/actors/thug/legs.mdx", 0},
        {"models/props/head.mdx", 1},
        {"players/male/weapon.mdx", 1},
    };
    for (const auto& [name, skins] : cases) {
        Loaded l(bytes, name);
        ASSERT_NE(l.model, nullptr) << name;
        EXPECT_EQ(l.model->num_skin_names, skins) << name;
    }
}

TEST(AliasLoad, TrialAndKeptLoadsMeasureTheSameMemory)
{
    const std::string bytes = Tool_Md2Bytes(MdxBox());
    Loaded trial(bytes);
    ASSERT_NE(trial.model, nullptr);
    ASSERT_GT(trial.ctx.total, 0);
    void* base = Hunk_Begin(static_cast<size_t>(trial.ctx.total) + 4096);
    rmload_t keep{};
    keep.keep = 1;
    rmreject_t reject{};
    const auto saved = ri.VID_RefPrintChannel;
    ri.VID_RefPrintChannel = CaptureChannel;
    aliasmodel_t* m = RM_Load(&keep, "models/t.md2", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, &reject);
    ri.VID_RefPrintChannel = saved;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(keep.total, trial.ctx.total);
    EXPECT_EQ(static_cast<int>(Hunk_Used()), keep.total);
    EXPECT_EQ(keep.num_blocks, 0);
    EXPECT_EQ(m->num_render_verts, trial.model->num_render_verts);
    Hunk_Free(base);
}

}  // namespace

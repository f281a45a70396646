// The HUD through a renderer table that records its 2D calls: layout tokens and their
// positions, conditionals, digit fields, score lines, the drop errors of bad operands, the
// suppression countdown, status widgets, the HUD scale, the centre print, the debug graph and
// the screen commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_demo.h"
#include "client/hud/scr_draw.h"
#include "client/cl_local.h"
#include "client/cl_models.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"
#include "common/common.h"
#include "tests/support/engine_core.h"
#include "tools/lib/bsp_writer.h"

namespace hud_test {

struct call_t {
    std::string kind;   // pic, scaled, char, high, fill, fillcolor
    int x, y, w, h;
    std::string name;   // picture name, or the character
    float alpha;
    float rgb[3];
};
std::vector<call_t> calls;
float set_scale = 0;

void PicAlpha(int x, int y, const char* name, float a) { calls.push_back({"pic", x, y, 0, 0, name, a, {}}); }
void PicAt(int x, int y, const char* name) { calls.push_back({"pic", x, y, 0, 0, name, 1, {}}); }
void Scaled(int x, int y, int w, int h, const char* name, float a) { calls.push_back({"scaled", x, y, w, h, name, a, {}}); }
void Char(int x, int y, int c) { calls.push_back({"char", x, y, 0, 0, std::string(1, static_cast<char>(c)), 1, {}}); }
void High(int x, int y, int c, const float* rgb, float, float a)
{
    calls.push_back({"high", x, y, 0, 0, std::string(1, static_cast<char>(c)), a, {rgb[0], rgb[1], rgb[2]}});
}
void Fill(int x, int y, int w, int h, int c) { calls.push_back({"fill", x, y, w, h, std::to_string(c), 1, {}}); }
void FillColor(int x, int y, int w, int h, float, float, float, float a)
{
    calls.push_back({"fillcolor", x, y, w, h, "", a, {}});
}
void Size(int* w, int* h, const char* name)
{
    // Every picture is 24 x 24 but the icon, which is 40 x 20.
    *w = std::strcmp(name, "i_icon") == 0 ? 40 : 24;
    *h = std::strcmp(name, "i_icon") == 0 ? 20 : 24;
}
void Set2DScale(float s) { set_scale = s; }
// Model views: the view and a copy of its entities; models stand for their names.
struct view_call_t {
    refdef_t view;
    std::vector<render_entity_t> entities;
};
std::vector<view_call_t> views;
std::vector<std::string> model_names;
void RenderView(const refdef_t* v)
{
    views.push_back({*v, std::vector<render_entity_t>(v->entities, v->entities + v->num_entities)});
    set_scale = 1;   // drawing a view resets the 2D projection
}
rmodel_t* ModelFor(const char* name)
{
    model_names.emplace_back(name);
    return reinterpret_cast<rmodel_t*>(model_names.size());
}
std::string ModelName(const rmodel_t* m)
{
    const size_t i = reinterpret_cast<size_t>(m);
    return i >= 1 && i <= model_names.size() ? model_names[i - 1] : "";
}

class Hud : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        SCR_Startup();
        Key_Startup();   // the demo wheel's keys go through the key handler and its cvars
        cls = {};
        cls.state = CA_ACTIVE;
        cl = {};
        MSG_ClassicServerCaps(&cl.caps);
        cl.configstrings.assign(static_cast<size_t>(cl.caps.cs_total) * MAX_CS_CHARS, 0);
        cl_level_prepared = true;
        viddef = {640, 480};
        SCR_ResetLayoutState();
        Cvar_SetString("hudsize", "5");
        vid_ref_state = {};
        ref_export_t& re = vid_ref_state.re;
        re.Draw_PicAtAlpha = PicAlpha;
        re.Draw_PicAt = PicAt;
        re.Draw_PicScaledAlpha = Scaled;
        re.Draw_ConChar = Char;
        re.Draw_HighCharColored = High;
        re.Draw_Fill = Fill;
        re.Draw_FillColor = FillColor;
        re.Draw_PicSize = Size;
        re.R_Set2DScale = Set2DScale;
        re.R_RenderRefdef = RenderView;
        re.R_MapRegistrationModel = ModelFor;
        views.clear();
        model_names.clear();
        V_ClearPartHandles();
        calls.clear();
        set_scale = 0;
    }
    void TearDown() override
    {
        Key_Shutdown();
        vid_ref_state = {};
        cl.configstrings.clear();
        cl_level_prepared = false;
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
    }
    static void Stat(int i, int v) { cl.frame.playerinfo.stats[i] = static_cast<short>(v); }
    static void Config(int index, const char* text) { std::snprintf(CL_ConfigString(index), MAX_CS_CHARS, "%s", text); }
    static std::vector<call_t> Of(const std::string& kind)
    {
        std::vector<call_t> out;
        for (const call_t& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    static std::string Text(const std::string& kind)
    {
        std::string s;
        for (const call_t& c : calls)
            if (c.kind == kind) s += c.name;
        return s;
    }
    static std::string Names()
    {
        std::string s;
        for (const call_t& c : calls) s += (s.empty() ? "" : " ") + c.name;
        return s;
    }
};

TEST_F(Hud, NumDrawsTheStatRightAlignedFromTheLayoutPosition)
{
    Stat(1, 42);
    SCR_RunLayout("xl 10 yb -24 num 3 1", 2);
    ASSERT_EQ(calls.size(), 2u);
    // A field of three digits: the two digits stand in its last two places.
    EXPECT_EQ(calls[0].name, "/pics/hud_4.tga");
    EXPECT_EQ(calls[0].x, 10 + 2 + 16);
    EXPECT_EQ(calls[0].y, 480 - 24);
    EXPECT_FLOAT_EQ(calls[0].alpha, 0.75f);
    EXPECT_EQ(calls[1].name, "/pics/hud_2.tga");
    EXPECT_EQ(calls[1].x, 10 + 2 + 32);
}

TEST_F(Hud, PositioningTokensAtTheScreenSize)
{
    viddef = {1024, 768};
    struct row_t {
        const char* layout;
        int x, y;
        float alpha;
    };
    const row_t rows[] = {
        {"xr -50 yt 7 picn p", 974, 7, 0.75f},
        {"xv 10 yv 10 picn p", 1024 / 2 - 160 + 10, 768 / 2 - 120 + 10, 0.75f},
        {"xm -3 ym 4 pica 40 picn p", 509, 388, 0.4f},
        {"xl 1 yb -1 alpha 3.5 picn p", 1, 767, 1.0f},
        {"xl 1 yt 1 pica -20 picn p", 1, 1, 0.0f},
        // The operand after pic is a token of its own, ignored; unknown tokens are skipped alone.
        {"xl 5 pic 3 rnum yt 9 picn p", 5, 9, 0.75f},
    };
    for (const row_t& r : rows) {
        calls.clear();
        SCR_RunLayout(r.layout, 2);
        ASSERT_EQ(calls.size(), 1u) << r.layout;
        EXPECT_EQ(calls[0].x, r.x) << r.layout;
        EXPECT_EQ(calls[0].y, r.y) << r.layout;
        EXPECT_FLOAT_EQ(calls[0].alpha, r.alpha) << r.layout;
    }
}

// Layout numbers come from the server: huge operands move the position far off the screen, on
// the side they point to, without any sum overflowing; moderate ones are kept as they are.
TEST_F(Hud, HugeOperandsMovePositionsFarOffTheScreenWithoutOverflow)
{
    viddef = {1024, 768};
    const std::string ds3 = " ds 900 999 1 2 3 ds 900 999 1 2 3 ds 900 999 1 2 3";
    struct row_t {
        std::string layout;
        std::string kind;   // of the last call, whose position is checked
        int x_side, y_side;  // -1 left of / above the screen, 1 right of / below it, 0 exactly x, y
        int x, y;
    };
    const row_t rows[] = {
        {"xl 100000 yt -100000 picn p", "pic", 0, 0, 100000, -100000},
        {"xv 2147483647 yb 2147483647 picn p", "pic", 1, 1, 0, 0},
        {"xr 2147483647 ym -2147483648 picn p", "pic", 1, -1, 0, 0},
        {"xm -2147483648 yv 2147483647 picn p", "pic", -1, 1, 0, 0},
        {"xr 99999999999 yb -99999999999 picn p", "pic", 1, -1, 0, 0},
        {"client 2147483647 2147483647 u 0 1 2 3", "char", 1, 1, 0, 0},
        {"ctf -2147483648 -2147483648 0 1 2", "char", -1, -1, 0, 0},
        {"yb 2147483647 yi 2147483647" + ds3 + ds3 + ds3, "high", 0, 1, 0, 0},
        {"yt -2147483648 yi -2147483648" + ds3 + ds3 + ds3, "high", 0, -1, 0, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.layout);
        calls.clear();
        SCR_RunLayout(r.layout.c_str(), 2);
        const std::vector<call_t> drawn = Of(r.kind);
        ASSERT_FALSE(drawn.empty());
        const call_t& last = drawn.back();
        if (r.x_side == 0 && r.y_side == 0) {
            EXPECT_EQ(last.x, r.x);
            EXPECT_EQ(last.y, r.y);
        }
        if (r.x_side != 0) {
            EXPECT_GT(last.x * r.x_side, 1024 * 100);
        }
        if (r.y_side != 0) {
            EXPECT_GT(last.y * r.y_side, 768 * 100);
        }
    }
    // A team score's stat index far outside the stats reads state 0 and score 0.
    for (const char* layout : {"tscore 2147483647", "tscore -2147483648"}) {
        calls.clear();
        SCR_RunLayout(layout, 2);
        EXPECT_EQ(Names(), "/pics/ghud_0.tga") << layout;
    }
}

TEST_F(Hud, ConditionalsSkipToTheFirstEndif)
{
    struct row_t {
        const char* layout;
        int stat5;
        const char* drawn;
    };
    const row_t rows[] = {
        {"if 5 picn a endif picn b", 0, "b"},
        {"if 5 picn a endif picn b", 1, "a b"},
        {"if 5 picn a picn b", 0, ""},                          // no endif: the text ends
        {"if 5 if 6 picn a endif picn b endif picn c", 0, "b c"},   // blocks do not nest
        {"if endif picn a", 0, "a"},                              // the operand ends the skip
        {"if 40 picn a endif picn b", 1, "b"},                    // no stat 40: zero
        {"if -3 picn a endif picn b", 1, "b"},
    };
    for (const row_t& r : rows) {
        calls.clear();
        Stat(5, r.stat5);
        SCR_RunLayout(r.layout, 2);
        EXPECT_EQ(Names(), r.drawn) << r.layout;
    }
}

TEST_F(Hud, DigitFieldsCutAndClampTheirWidth)
{
    struct row_t {
        int width, value;
        std::vector<std::pair<int, char>> digits;   // x, character
    };
    const row_t rows[] = {
        {0, 5, {}},
        {7, 12, {{2 + 3 * 16, '1'}, {2 + 4 * 16, '2'}}},   // 7 counts as 5
        {5, 123456, {{2, '1'}, {18, '2'}, {34, '3'}, {50, '4'}, {66, '5'}}},
        {3, -7, {{2 + 16, '-'}, {2 + 32, '7'}}},
    };
    for (const row_t& r : rows) {
        calls.clear();
        SCR_DrawDigits(0, 0, 2, r.width, r.value, nullptr, 0.5f);
        ASSERT_EQ(calls.size(), r.digits.size()) << r.value;
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ(calls[i].x, r.digits[i].first);
            // Appended in place: g++ 12 at -O2 misreads a chain of + on a short string as overflowing.
            EXPECT_EQ(calls[i].name, std::string("/pics/rhud_").append(1, r.digits[i].second).append(".tga"));
        }
    }
}

TEST_F(Hud, ScoreLinesNamesColoursAndIncrements)
{
    Config(cl.caps.cs_playerskins + 3, "AVeryLongPlayerName\\male/001 001 001");
    Config(cl.caps.cs_playerskins + 4, "NoModel");
    SCR_RunLayout("yi 10 ds 990 999 1 2 3", 2);
    EXPECT_EQ(Text("high"), "   1    2     3");
    EXPECT_FLOAT_EQ(Of("high")[0].rgb[0], 0.9f);
    EXPECT_FLOAT_EQ(Of("high")[0].rgb[2], 0.0f);

    calls.clear();
    SCR_RunLayout("yi 10 ds 900 3 1 2 3 ds 9 4 1 2 3 ds 000 -7 0 0 0", 2);
    const std::vector<call_t> high = Of("high");
    ASSERT_EQ(high.size(), 3u * (13 + 15));
    EXPECT_EQ(Text("high").substr(0, 28), "AVeryLongPlay   1    2     3");
    // A client without a model text, a short colour (white) and a bad client number.
    EXPECT_EQ(Text("high").substr(28, 13), "(unknown)    ");
    EXPECT_FLOAT_EQ(high[28].rgb[1], 1.0f);
    EXPECT_EQ(Text("high").substr(56, 13), "(unknown)    ");
    EXPECT_EQ(high[28].y, 10);
    EXPECT_EQ(high[56].y, 20);
    EXPECT_EQ(high[1].x - high[0].x, 10);

    calls.clear();
    SCR_RunLayout("yi 8 dt 12 3 hello dmstr 999 hi", 2);
    EXPECT_EQ(Text("high"), "AVeryLongPlayhellohi");
    EXPECT_FLOAT_EQ(Of("high")[0].rgb[0], 1.0f);      // fewer than three characters: white
    EXPECT_FLOAT_EQ(Of("high").back().rgb[0], 0.8f);  // dmstr counts from '1'
    EXPECT_EQ(Of("high").back().y, 8);
}

TEST_F(Hud, BadOperandsRaiseTheirDropErrors)
{
    Stat(2, 300);    // a picture beyond the image table
    Stat(3, 4000);   // beyond the configstrings
    Stat(4, 5);
    struct row_t {
        const char* layout;
        const char* error;
    };
    const row_t rows[] = {
        {"client 0 0 0 256 1 2 3", "client >= MAX_CLIENTS"},
        {"ctf 0 0 -1 1 2", "client >= MAX_CLIENTS"},
        {"leader 999", "client >= MAX_CLIENTS"},
        {"stat_string 4 2", "Pic >= MAX_IMAGES"},
        {"stat_string 3 4", "Bad stat_string index"},
        {"stat_string 32 4", "Bad stat_string index"},
        {"stat_string -1 4", "Bad stat_string index"},
    };
    for (const row_t& r : rows) {
        EXPECT_THROW(SCR_RunLayout(r.layout, 2), com_unwind_t) << r.layout;
        EXPECT_STREQ(Com_LastError(), r.error) << r.layout;
    }
    // A negative picture stat draws nothing and raises nothing.
    Stat(2, -4);
    calls.clear();
    EXPECT_NO_THROW(SCR_RunLayout("stat_string 4 2 picn after", 2));
    EXPECT_EQ(Names(), "after");
}

TEST_F(Hud, StatStringDrawsThePickupIconAndCount)
{
    Config(cl.caps.cs_images + 7, "i_icon");
    Stat(8, 7);
    Stat(17, 255);
    Stat(0, 3);
    SCR_RunLayout("stat_string 4 8", 2);
    const std::vector<call_t> icon = Of("scaled");
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(icon[0].name, "i_icon");
    EXPECT_EQ(icon[0].x, 320 - 18);
    EXPECT_EQ(icon[0].y, 480 - 42);
    EXPECT_EQ(icon[0].w, 32);
    EXPECT_EQ(icon[0].h, 16);
    const std::vector<call_t> count = Of("pic");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0].name, "/pics/ghud_3.tga");
    EXPECT_EQ(count[0].x, 320 + 15 + 2 + 32);
    EXPECT_FLOAT_EQ(count[0].alpha, 0.75f);
}

TEST_F(Hud, SuppressionHidesTheHudForEightCallsAfterStat30)
{
    Stat(30, 1);
    SCR_RunLayout("picn a", 2);
    EXPECT_TRUE(calls.empty());
    Stat(30, 0);
    for (int i = 0; i < 8; i++) SCR_RunLayout("picn a", 2);
    EXPECT_TRUE(calls.empty());
    SCR_RunLayout("picn a", 2);
    EXPECT_EQ(calls.size(), 1u);
    // An empty text draws nothing and leaves the countdown alone; a connection not yet active too.
    SCR_RunLayout("", 2);
    cls.state = CA_CONNECTED;
    SCR_RunLayout("picn a", 2);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Hud, TeamScoresByState)
{
    cl_time = 0;   // blink phase 0
    struct row_t {
        int state;
        const char* first;
    };
    const row_t rows[] = {{0, "/pics/ghud_1.tga"}, {2, "/pics/rhud_1.tga"}, {3, "/pics/rrhud_1.tga"},
                          {7, "/pics/hud_1.tga"}};   // no style of its own: plain digits
    for (const row_t& r : rows) {
        calls.clear();
        Stat(28, r.state);
        Stat(26, 1);
        SCR_RunLayout("tscore 1", 2);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, r.first) << r.state;
    }
    // teams: state 1 shows its number only on the odd blink phase.
    Stat(28, 1);
    Stat(29, 0);
    calls.clear();
    SCR_RunLayout("teams", 2);
    EXPECT_EQ(Names(), "/pics/team1_icon.tga /pics/team2_icon.tga /pics/ghud_0.tga");
    cl_time = 255;
    calls.clear();
    SCR_RunLayout("teams", 2);
    EXPECT_EQ(Names(), "/pics/team1_icon.tga /pics/ghud_1.tga /pics/team2_icon.tga /pics/ghud_0.tga");
    EXPECT_EQ(calls[0].x, 640 - 37);
    EXPECT_EQ(calls[0].y, 480 / 2 + 20);
    EXPECT_EQ(calls[1].y, 480 / 2 + 20 + 36);
}

TEST_F(Hud, DesignGridAnchoredAndStretched)
{
    viddef = {1024, 768};
    EXPECT_EQ(SCR_HudX(570, -14), 940);
    EXPECT_EQ(SCR_HudY(6, 8), 14);
    EXPECT_EQ(SCR_HudX(300, 0), 512 + 300 - 320);
    EXPECT_EQ(SCR_HudY(200, 0), 384 + 200 - 240);
    Cvar_SetString("hudsize", "-1");
    EXPECT_EQ(SCR_HudX(570, -14), 912);
    EXPECT_EQ(SCR_HudY(6, 8), 9);
}

TEST_F(Hud, HudScaleFromHudsize)
{
    struct row_t {
        const char* hudsize;
        int w, h;
        float scale;
    };
    const row_t rows[] = {{"10", 1920, 1080, 1.8f}, {"5", 1920, 1080, 2160.0f / 1680}, {"0", 1920, 1080, 1.0f},
                          {"10", 800, 600, 1.0f},   {"-1", 1920, 1080, 1.0f},          {"5", 1024, 768, 768.0f / 684}};
    for (const row_t& r : rows) {
        viddef = {r.w, r.h};
        Cvar_SetString("hudsize", r.hudsize);
        EXPECT_NEAR(SCR_HudScale(), r.scale, 1e-4) << r.hudsize << " " << r.h;
    }
    // In force: the virtual screen, and the real one back afterwards.
    viddef = {1920, 1080};
    Cvar_SetString("hudsize", "10");
    SCR_BeginHudScale();
    EXPECT_FLOAT_EQ(set_scale, 1.8f);
    EXPECT_EQ(viddef.width, 1066);
    EXPECT_EQ(viddef.height, 600);
    SCR_RunLayout("xr -10 yb -20 picn p", 2);
    SCR_EndHudScale();
    EXPECT_FLOAT_EQ(set_scale, 1.0f);
    EXPECT_EQ(viddef.width, 1920);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, 1056);
    EXPECT_EQ(calls[0].y, 580);
    // A renderer without the 2D scale: no scale.
    vid_ref_state.re.R_Set2DScale = nullptr;
    EXPECT_FLOAT_EQ(SCR_HudScale(), 1.0f);
}

TEST_F(Hud, BodyFigureAndEndPicture)
{
    Stat(9, 5);
    SCR_RunLayout("hnum picn after", 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "/pics/end.tga");
    EXPECT_FLOAT_EQ(calls[0].alpha, 0.5f);

    Stat(9, 0);
    Stat(1, 80);
    Stat(6, 1100);   // heavy legs of 76: green
    Stat(5, 10);     // light body of 10: red while the blink phase is 0
    cl_time = 0;
    calls.clear();
    SCR_RunLayout("hnum", 2);
    const std::string names = Names();
    EXPECT_NE(names.find("/pics/armor_hv_l.tga /pics/armor_lg.tga"), std::string::npos) << names;
    EXPECT_NE(names.find("/pics/armor_lt_b.tga /pics/armor_br.tga"), std::string::npos) << names;
    EXPECT_EQ(names.find("armor_hg"), std::string::npos) << names;
    // The legs' number 76 at half scale, right-aligned in 25 pixels from nx = 1.
    std::vector<call_t> scaled = Of("scaled");
    ASSERT_GE(scaled.size(), 2u);
    EXPECT_EQ(scaled[0].name, "/pics/hud_7.tga");
    EXPECT_EQ(scaled[0].x, 1 + (50 - 32) / 2);
    EXPECT_EQ(scaled[0].w, 12);
}

TEST_F(Hud, CashItemsHiredAndAmmo)
{
    Stat(16, 12000);
    Stat(20, 1 | (1 << 9));
    SCR_RunLayout("cnum", 1);   // mode 1: no cash widget
    EXPECT_TRUE(calls.empty());
    SCR_RunLayout("cnum", 2);
    const std::vector<call_t> pics = Of("pic");
    ASSERT_EQ(pics.size(), 3u);   // the burning icon and two flames, no digits
    EXPECT_EQ(pics[0].name, "/pics/h_money.tga");
    EXPECT_FLOAT_EQ(pics[0].alpha, 1.0f);
    const std::vector<call_t> items = Of("scaled");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "/pics/h_bat.tga");
    EXPECT_EQ(items[0].y, 45);
    EXPECT_EQ(items[1].name, "/pics/h_ticket.tga");
    EXPECT_EQ(items[1].y, 80);

    calls.clear();
    Stat(26, 0);
    Stat(27, 55);
    SCR_RunLayout("hire", 2);
    EXPECT_EQ(Names(), "/pics/h_man50.tga");
    EXPECT_EQ(calls[0].x, 640 - 126);

    // Ammo -1: the operand is met as a token of its own, the position stays.
    calls.clear();
    Stat(3, -1);
    SCR_RunLayout("xl 4 yt 5 anum 7 picn p", 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, 4);
    EXPECT_EQ(calls[0].y, 5);
    // With ammunition, the position is the digits'.
    calls.clear();
    Stat(3, 9);
    Stat(7, 0);
    SCR_RunLayout("anum 7 picn p", 2);
    EXPECT_EQ(calls.back().x, SCR_HudX(562, -22));
    EXPECT_EQ(calls.back().y, SCR_HudY(453, -13));
}

TEST_F(Hud, CentrePrintPlacesAndCutsLines)
{
    SCR_SetCenterText("a\nb\nc\nd\ne");
    calls.clear();
    SCR_DrawCenterText();
    EXPECT_EQ(calls[0].y, 48);
    SCR_SetCenterText("a\nb\nc\nd");
    EXPECT_FLOAT_EQ(SCR_CenterTimeLeft(), 2.5f);
    calls.clear();
    SCR_DrawCenterText();
    EXPECT_EQ(calls[0].y, static_cast<int>(480 * 0.35f));
    SCR_SetCenterText(std::string(50, 'x').c_str());
    calls.clear();
    SCR_DrawCenterText();
    ASSERT_EQ(calls.size(), 40u);
    EXPECT_EQ(calls[0].x, (640 - 320) / 2);
    // Centred lines of the layout: a 10-character line stands 15 columns in.
    calls.clear();
    SCR_RunLayout("xl 0 yt 0 cstring2 \"0123456789\"", 2);
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].x, 120);
    EXPECT_EQ(static_cast<unsigned char>(calls[0].name[0]), '0' ^ 0x80);
}

TEST_F(Hud, DebugGraphColumnsAndBackground)
{
    scr_view = {0, 0, 100, 300};
    Cvar_SetString("debuggraph", "1");
    Cvar_SetString("graphheight", "1000");
    SCR_GraphSample(5000, 7);
    SCR_GraphSample(-5, 9);
    SCR_DrawDebugGraph();
    const std::vector<call_t> bg = Of("fillcolor");
    ASSERT_EQ(bg.size(), 1u);
    EXPECT_EQ(bg[0].h, 300);
    const std::vector<call_t> columns = Of("fill");
    // The newest (-5) draws nothing; the one before it fills the whole height one pixel left.
    ASSERT_GE(columns.size(), 1u);
    EXPECT_EQ(columns[0].x, 98);
    EXPECT_EQ(columns[0].h, 300);
    EXPECT_EQ(columns[0].name, "7");
    calls.clear();
    Cvar_SetString("graphalpha", "0");
    Cvar_SetString("graphheight", "0");
    SCR_DrawDebugGraph();
    EXPECT_TRUE(Of("fillcolor").empty());
    EXPECT_EQ(Of("fill")[0].h, 1);
    Cvar_SetString("debuggraph", "0");
    Cvar_SetString("graphalpha", "0.5");
    Cvar_SetString("graphheight", "32");

    // A parsed message: two dropped packets, one suppressed, and a move back after 300 ms.
    Cvar_SetString("netgraph", "1");
    cls.netchan.dropped = 2;
    cl.suppress_count = 1;
    cls.netchan.incoming_acknowledged = 70;
    cl.cmd_time[70 & (CMD_BACKUP - 1)] = 1000;
    cls.realtime = 1300;
    SCR_AddNetGraph();
    calls.clear();
    SCR_DrawDebugGraph();
    const std::vector<call_t> net = Of("fill");
    ASSERT_GE(net.size(), 4u);
    const std::pair<int, const char*> newest[] = {{20, "208"}, {30, "223"}, {30, "64"}, {30, "64"}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(net[static_cast<size_t>(k)].x, 99 - k);
        EXPECT_EQ(net[static_cast<size_t>(k)].h, newest[k].first);
        EXPECT_EQ(net[static_cast<size_t>(k)].name, newest[k].second);
    }
    // While the time graph runs, messages add nothing.
    Cvar_SetString("timegraph", "1");
    SCR_AddNetGraph();
    calls.clear();
    SCR_DrawDebugGraph();
    EXPECT_EQ(Of("fill")[0].name, "208");
    Cvar_SetString("timegraph", "0");
    Cvar_SetString("netgraph", "0");
}

// Players in the box room (walls at +-256) seen from its middle, looking along +x.
TEST_F(Hud, CrosshairNamesPickTheNearestPlayerInSightAndColourTeams)
{
    std::vector<uint8_t> map = Tool_BuildBoxRoom();
    ASSERT_NE(CM_LoadMapFromMemory("maps/box.bsp", map.data(), map.size(), nullptr), nullptr);
    cl_parse_entities.ring.assign(16, ent_state_t{});
    cl_parse_entities.mask = 15;
    Vec3_Set(cl_refdef.vieworg, 0, 0, 50);
    Vec3_Set(cl_view_forward, 1, 0, 0);
    cl.playernum = 0;
    const int skins = cl.caps.cs_playerskins;
    struct player_t {
        int number;
        float x, y;
        const char* skin;
    };
    auto place = [](std::initializer_list<player_t> players) {
        int i = 0;
        for (const player_t& p : players) {
            ent_state_t& s = cl_parse_entities.ring[static_cast<size_t>(i++)];
            s = {};
            s.number = p.number;
            s.solid = 1;
            Vec3_Set(s.origin, p.x, p.y, 50);
            Config(cl.caps.cs_playerskins + p.number - 1, p.skin);
        }
        cl.frame.parse_entities = 0;
        cl.frame.num_entities = i;
    };
    struct row_t {
        const char* what;
        std::initializer_list<player_t> players;
        const char* fog;
        const char* name;
    };
    const row_t rows[] = {
        {"in sight", {{2, 200, 0, "Ann\\m/aaaaaaaaaX"}}, "", "( Ann )"},
        {"the nearer of two", {{2, 200, 0, "Ann\\m/a"}, {3, 100, 5, "Bob\\m/a"}}, "", "( Bob )"},
        {"without a skin", {{2, 100, 0, ""}}, "", ""},
        {"outside the cone", {{2, 150, 100, "Ann\\m/a"}}, "", ""},
        {"behind the wall", {{2, 400, 0, "Ann\\m/a"}}, "", ""},
        {"lost in fog", {{2, 200, 0, "Ann\\m/a"}}, "0.02", ""},
        {"a skin without its mark", {{2, 200, 0, "Ann"}}, "", ""},
        {"the player's own entity", {{1, 200, 0, "Me\\m/a"}}, "", ""},
    };
    for (const row_t& r : rows) {
        place(r.players);
        Config(2, r.fog);
        EXPECT_STREQ(SCR_CrosshairName().text, r.name) << r.what;
        Config(2, "");
    }

    // Grey without a team game; then green for the player's team and red for the other.
    place({{2, 200, 0, "Ann\\m/aaaaaaaaaX"}});
    Config(skins, "Me\\m/bbbbbbbbbX");
    EXPECT_FLOAT_EQ(SCR_CrosshairName().rgb[1], 0.5f);
    Config(CS_STATUSBAR, "teams 1");
    EXPECT_FLOAT_EQ(SCR_CrosshairName().rgb[1], 0.8f);
    Config(skins, "Me\\m/bbbbbbbbbY");
    EXPECT_FLOAT_EQ(SCR_CrosshairName().rgb[0], 0.8f);
    Config(skins, "Me");
    EXPECT_FLOAT_EQ(SCR_CrosshairName().rgb[0], 0.5f);

    // Drawn under the crosshair, centred on the view.
    scr_view = {0, 0, 640, 480};
    scr_crosshair.height = 16;
    SCR_DrawCrosshairNames();
    ASSERT_EQ(Text("high"), "( Ann )");
    EXPECT_EQ(Of("high")[0].x, 320 - 5 * 7);
    EXPECT_EQ(Of("high")[0].y, 240 + 8 + 8);
    CM_FreeMap();
    cl_parse_entities = {};
}

TEST_F(Hud, SizeCommandsStepTheViewSize)
{
    Cvar_SetString("viewsize", "100");
    Cmd_RunLine("sizeup\n");
    EXPECT_FLOAT_EQ(Cvar_ValueOf("viewsize"), 110);
    Cmd_RunLine("sizedown\n");
    Cmd_RunLine("sizedown\n");
    EXPECT_FLOAT_EQ(Cvar_ValueOf("viewsize"), 90);
    Cvar_SetString("viewsize", "100");
    EXPECT_NE(Cvar_Lookup("scr_hud"), nullptr);
    EXPECT_STREQ(Cvar_StringOf("graphalpha"), "0.5");
}

TEST_F(Hud, MoneyBagViewInRealPixelsUnderTheHudScale)
{
    // hudsize 10 at 1600 x 1200: HUD scale 2, an 800 x 600 HUD.
    viddef = {1600, 1200};
    Cvar_SetString("hudsize", "10");
    cls.realtime = 4000;
    SCR_BeginHudScale();
    SCR_DrawMoneyModel(600, 440);
    EXPECT_FLOAT_EQ(set_scale, 2.0f);   // put back after the view
    SCR_EndHudScale();
    ASSERT_EQ(views.size(), 1u);
    const refdef_t& v = views[0].view;
    EXPECT_EQ(v.x, 1200);
    EXPECT_EQ(v.y, 880);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 64);
    EXPECT_EQ(v.rdflags, VIEW_INTERFACE_MODEL);
    EXPECT_FLOAT_EQ(v.fov_x, 40);
    EXPECT_NEAR(v.fov_y, 40, 1e-4);
    EXPECT_FLOAT_EQ(v.time, 4.0f);
    ASSERT_EQ(views[0].entities.size(), 1u);
    const render_entity_t& bag = views[0].entities[0];
    EXPECT_EQ(ModelName(bag.model), "models/pu_icon/money/money_lg.md2");
    EXPECT_FLOAT_EQ(bag.angles[1], 4.0f * 22.5f);
    EXPECT_FLOAT_EQ(bag.origin[0], 61);
    EXPECT_FLOAT_EQ(bag.oldorigin[2], 5);
    EXPECT_EQ(bag.flags, 0x10010);
    EXPECT_EQ(bag.flags2, 0xa01f);
    EXPECT_EQ(bag.light_count, 2);
    EXPECT_FLOAT_EQ(bag.light_radius[0], 512);
    EXPECT_FLOAT_EQ(bag.light_origin[0][1], 100);
    EXPECT_FLOAT_EQ(bag.light_colour[1][0], 0.2f);

    // Through the layout at scale 1: beside the bag's cash, the 2D scale left alone.
    viddef = {640, 480};
    views.clear();
    set_scale = 0;
    Stat(21, 5);
    SCR_RunLayout("bagcash", 2);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].view.x, SCR_HudX(585, -15));
    EXPECT_EQ(views[0].view.y, SCR_HudY(32, 24));
    EXPECT_EQ(views[0].view.width, 32);
    EXPECT_FLOAT_EQ(set_scale, 1.0f);
}

TEST_F(Hud, LeaderViewHoldsThePartsPresentAndTheFurtherModel)
{
    std::vector<cl_player_t>& players = CL_Players();
    const std::vector<cl_player_t> saved = players;
    players.assign(4, cl_player_t{});
    std::snprintf(players[3].name, sizeof players[3].name, "Ann");
    players[3].model[0] = 1;   // parts 0 and 2, part 1 empty
    players[3].model[2] = 2;
    Vec3_Set(cl_refdef.viewangles, 0, 90, 0);
    cls.realtime = 1000;
    struct row_t {
        const char* hudsize;
        int width, height;
        float fov_x, fov_y;
    };
    const float tan225 = std::tan(22.5f * static_cast<float>(M_PI) / 180);
    const float tan20 = std::tan(20.0f * static_cast<float>(M_PI) / 180);
    const row_t rows[] = {
        // Anchored: 640 x 0.5 + 40 + 480 x 0.16 = 436.8.
        {"5", 436, 480, static_cast<float>(std::atan(436 / (480 / tan225)) * 360 / M_PI), 45},
        // Stretched: two thirds of the width, four pixels taller than the screen.
        {"-1", 426, 484, 40, static_cast<float>(std::atan(480 / (426 / tan20)) * 360 / M_PI)},
    };
    for (const row_t& r : rows) {
        Cvar_SetString("hudsize", r.hudsize);
        views.clear();
        calls.clear();
        SCR_RunLayout("leader 3", 2);
        ASSERT_EQ(views.size(), 1u) << r.hudsize;
        const refdef_t& v = views[0].view;
        EXPECT_EQ(v.x, 0);
        EXPECT_EQ(v.width, r.width) << r.hudsize;
        EXPECT_EQ(v.height, r.height) << r.hudsize;
        EXPECT_NEAR(v.fov_x, r.fov_x, 1e-3) << r.hudsize;
        EXPECT_NEAR(v.fov_y, r.fov_y, 1e-3) << r.hudsize;
        EXPECT_EQ(v.rdflags, VIEW_INTERFACE_MODEL);
        ASSERT_EQ(views[0].entities.size(), 3u) << r.hudsize;
        for (const render_entity_t& e : views[0].entities) {
            EXPECT_FLOAT_EQ(e.angles[1], 200);
            EXPECT_FLOAT_EQ(e.origin[0], 120);
            EXPECT_EQ(e.flags, 0x10010);
            EXPECT_EQ(e.flags2, 0x2400);
            EXPECT_EQ(e.frame, views[0].entities[0].frame);   // one frame number for every part
            // The key light stands 128 units along the view's forward vector (yaw 90: +y).
            EXPECT_NEAR(e.light_origin[0][1], 128, 1e-3);
            EXPECT_NEAR(e.light_origin[0][0], 0, 1e-3);
            EXPECT_FLOAT_EQ(e.light_radius[0], 384);
            EXPECT_FLOAT_EQ(e.light_colour[1][2], 0.15f);
        }
        EXPECT_EQ(Text("high"), "Current DrovackAnn");
    }
    players = saved;
    Vec3_Clear(cl_refdef.viewangles);
}

TEST_F(Hud, LeaderAnimationStepsIdlesAndGestures)
{
    scr_leader_anim_t a = {0, 0, 0, 31, 0};
    // The first call starts the idle round; then a step each 200 ms with a back-lerp of the
    // part of the step still to come.
    EXPECT_FLOAT_EQ(SCR_LeaderAnimStep(&a, 1010), 1 - (1010 * 0.005f - 5));
    EXPECT_EQ(a.oldframe, 0);
    EXPECT_EQ(a.frame, 1);
    SCR_LeaderAnimStep(&a, 1199);
    EXPECT_EQ(a.frame, 1);
    EXPECT_FLOAT_EQ(SCR_LeaderAnimStep(&a, 1250), 0.75f);
    EXPECT_EQ(a.oldframe, 1);
    EXPECT_EQ(a.frame, 2);

    // Round after round: after frame 31 either the idle round again or a gesture, which
    // always returns to the idle round; the new sequence blends from the last frame shown.
    Com_SeedRand(12345);
    const int gesture_firsts[] = {37, 47, 63};
    int t = 1250, rounds = 0, gestures = 0;
    while (rounds < 400) {
        const int before = a.frame, first_before = a.first;
        t += 200;
        SCR_LeaderAnimStep(&a, t);
        if (a.first == first_before && a.frame == before + 1) continue;
        EXPECT_EQ(a.oldframe, before);
        if (first_before == 0) {
            EXPECT_EQ(before, 31);
            rounds++;
            if (a.first != 0) {
                gestures++;
                EXPECT_NE(std::find(std::begin(gesture_firsts), std::end(gesture_firsts), a.first), std::end(gesture_firsts));
                EXPECT_EQ(a.frame, a.first);
            } else {
                EXPECT_EQ(a.frame, 0);
            }
        } else {
            EXPECT_EQ(before, a.first == 0 ? (first_before == 37 ? 46 : first_before == 47 ? 62 : 77) : -1);
            EXPECT_EQ(a.first, 0);
            EXPECT_EQ(a.last, 31);
            EXPECT_EQ(a.frame, 0);
        }
    }
    // About one round in five ends in a gesture.
    EXPECT_GT(gestures, 400 / 10);
    EXPECT_LT(gestures, 400 * 3 / 10);
}

// The server's demo player as the wheel reaches it.
struct demo_fake_t {
    int current = 12, count = 340, ended = 0;
    int steps = 0;
    std::vector<std::pair<int, bool>> seeks;
};
demo_fake_t demo_fake;
const cl_demo_player_t kFakeDemoPlayer = {
    [](int* current, int* count, int* ended) {
        *current = demo_fake.current;
        *count = demo_fake.count;
        *ended = demo_fake.ended;
        return true;
    },
    [] { demo_fake.steps++; },
    [](int delta, bool rewind) { demo_fake.seeks.emplace_back(delta, rewind); }};

TEST_F(Hud, DemoWheelPausesStepsSeeksAndChangesSpeed)
{
    CL_SetDemoPlayer(kFakeDemoPlayer);
    cl.attractloop = 1;
    cl.playernum = 0;
    cls.key_dest = KEY_GAME;
    struct row_t {
        const char* what;
        const char *timescale, *paused;
        int direction;
        bool ctrl, shift;
        int ended;
        const char *timescale_after, *paused_after;
        int steps;
        std::vector<std::pair<int, bool>> seeks;
    };
    const row_t rows[] = {
        {"3 is as near 2 as 4: up", "3", "0", 1, false, false, 0, "4", "0", 0, {}},
        {"3 is as near 2 as 4: down", "3", "0", -1, false, false, 0, "1", "0", 0, {}},
        {"the slowest step pauses", "0.25", "0", -1, false, false, 0, "0.25", "1", 0, {}},
        {"the fastest stays", "8", "0", 1, false, false, 0, "8", "0", 0, {}},
        {"paused: up plays slowly", "1", "1", 1, false, false, 0, "0.25", "0", 0, {}},
        {"paused: down seeks back", "1", "1", -1, false, false, 0, "1", "1", 0, {{-10, false}}},
        {"paused: shift rewinds", "1", "1", -1, false, true, 0, "1", "1", 0, {{-10, true}}},
        {"ctrl up pauses and steps", "2", "0", 1, true, false, 0, "2", "1", 1, {}},
        {"ctrl up at the end", "2", "1", 1, true, false, 1, "2", "1", 0, {}},
        {"ctrl down steps back", "2", "0", -1, true, false, 0, "2", "1", 0, {{-1, false}}},
    };
    for (const row_t& r : rows) {
        Cvar_SetString("timescale", r.timescale);
        Cvar_SetString("paused", r.paused);
        demo_fake = {};
        demo_fake.ended = r.ended;
        cls.realtime = 10000;
        Key_HandleEvent(r.ctrl ? K_CTRL : K_SHIFT, r.ctrl || r.shift, 1);
        Key_HandleEvent(r.direction > 0 ? K_MWHEELUP : K_MWHEELDOWN, true, 1);
        Key_HandleEvent(r.direction > 0 ? K_MWHEELUP : K_MWHEELDOWN, false, 1);
        Key_HandleEvent(r.ctrl ? K_CTRL : K_SHIFT, false, 1);
        EXPECT_FLOAT_EQ(Cvar_ValueOf("timescale"), std::stof(r.timescale_after)) << r.what;
        EXPECT_FLOAT_EQ(Cvar_ValueOf("paused"), std::stof(r.paused_after)) << r.what;
        EXPECT_EQ(demo_fake.steps, r.steps) << r.what;
        EXPECT_EQ(demo_fake.seeks, r.seeks) << r.what;
        EXPECT_EQ(cl_demo_status_until, 11500) << r.what;
    }
    // The status line shows for a moment after the wheel, and only while a demo plays.
    cls.realtime = 11499;
    EXPECT_TRUE(CL_DemoStatusShown());
    cls.realtime = 11500;
    EXPECT_FALSE(CL_DemoStatusShown());
    cl.attractloop = 0;
    cls.realtime = 20000;
    Cvar_SetString("timescale", "1");
    CL_DemoWheel(1, false, false);
    EXPECT_FLOAT_EQ(Cvar_ValueOf("timescale"), 1);
    EXPECT_EQ(cl_demo_status_until, 11500);
    Cvar_SetString("paused", "0");
    CL_SetDemoPlayer({});
}

TEST_F(Hud, DemoStatusLineSaysSpeedPauseAndEnd)
{
    CL_SetDemoPlayer(kFakeDemoPlayer);
    cl.attractloop = 1;
    cl.playernum = 0;
    struct row_t {
        const char *timescale, *paused;
        int ended;
        const char* line;
    };
    const row_t rows[] = {
        {"2", "0", 0, "DEMO 2x (12/340)"},
        {"0.25", "0", 0, "DEMO 0.25x (12/340)"},
        {"1", "1", 0, "DEMO PAUSED (12/340)"},
        {"1", "1", 1, "DEMO EOF (12 packets)"},
    };
    for (const row_t& r : rows) {
        Cvar_SetString("timescale", r.timescale);
        Cvar_SetString("paused", r.paused);
        demo_fake = {};
        demo_fake.ended = r.ended;
        calls.clear();
        SCR_DrawDemoStatus();
        EXPECT_EQ(Text("char"), r.line);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].x, (640 - 8 * static_cast<int>(std::strlen(r.line))) / 2) << r.line;
        EXPECT_EQ(calls[0].y, 480 - 24) << r.line;
    }
    // No demo: no line.
    cl.attractloop = 0;
    calls.clear();
    SCR_DrawDemoStatus();
    EXPECT_TRUE(calls.empty());
    Cvar_SetString("timescale", "1");
    Cvar_SetString("paused", "0");
    CL_SetDemoPlayer({});
}

TEST_F(Hud, TextsAreReadAgainWhenTheyChangeAndLongTokensKeepTheirLimits)
{
    // The same storage with a new text: the new tokens are drawn.
    char text[32] = "xl 1 picn a";
    SCR_RunLayout(text, 2);
    std::snprintf(text, sizeof text, "xl 2 picn b");
    SCR_RunLayout(text, 2);
    SCR_RunLayout("xl 3 picn c", 2);   // a third text pushes out the first
    std::snprintf(text, sizeof text, "xl 1 picn a");
    SCR_RunLayout(text, 2);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(Names(), "a b c a");
    EXPECT_EQ(calls[1].x, 2);

    // An ordinary operand of more than 127 characters reads empty; a note's second text holds 255.
    const std::string long_word(200, 'n');
    calls.clear();
    SCR_RunLayout(("picn " + long_word + " picnote x " + long_word).c_str(), 2);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "");
    EXPECT_EQ(Of("char").size(), 1u + 200u);   // "x", then the whole second text
    calls.clear();
    SCR_RunLayout(("picnote x " + std::string(256, 'n')).c_str(), 2);
    EXPECT_EQ(Of("char").size(), 1u);
}

}  // namespace hud_test

// Console, notify and chat drawing through a renderer table that records its 2D calls: the
// panel's background rules, its lines and scroll-back marks, notify selection and expiry, kill
// boxes, and the chat input line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "client/hud/scr_draw.h"
#include "client/cl_local.h"
#include "client/cl_netstats.h"
#include "client/cl_ref.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/scene/scene.h"
#include "common/log.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {

struct call_t {
    std::string name;
    int x, y, c;
    float alpha;
    float blue = 0;   // of the colour, where the entry takes one
};
std::vector<call_t> calls;

void RecChar(int x, int y, int c) { calls.push_back({"char", x, y, c, 1}); }
void RecCharEx(int x, int y, int c, const float*) { calls.push_back({"charex", x, y, c, 1}); }
void RecHigh(int x, int y, int c, const float* rgb, float, float alpha)
{
    calls.push_back({"high", x, y, c, alpha, rgb[2]});
}
void RecFill(int x, int y, int w, int h, float, float, float, float a)
{
    calls.push_back({"fill", x, y, w * 100000 + h, a});
}
void RecPicAlpha(int x, int y, int, int, const char*, float a) { calls.push_back({"picalpha", x, y, 0, a}); }
void RecPic(int x, int y, int, int, const char*) { calls.push_back({"pic", x, y, 0, 1}); }
void RecHighChar(int x, int y, int c) { calls.push_back({"highchar", x, y, c, 1}); }
void RecQuad(const float*, const float* colours) { calls.push_back({"quad", 0, 0, 0, colours[3]}); }

class Draw : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Log_Init();
        Log_ApplyLevelText("con_loglevel", "info", "info", log_console_levels);
        Log_UpdateGate();
        Key_Startup();
        SCR_Startup();
        cls = {};
        cls.state = CA_DISCONNECTED;
        cls.key_dest = KEY_GAME;
        viddef = {SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
        Con_Startup();
        Con_ClearNotify();
        scr_dirty = {0, 0, -1, -1};
        scr_loading_status[0] = '\0';
        scr_hide_hud = false;
        cl_level_prepared = false;
        // A loading plaque an earlier test left up, or a minimised window, would hold every redraw.
        scr_plaque_mode = PLAQUE_NONE;
        scr_plaque_start = 0;
        scr_plaque_request = false;
        vid_window.minimised = false;
        vid_ref_state = {};
        ref_export_t& re = vid_ref_state.re;
        re.Draw_ConChar = RecChar;
        re.Draw_ConCharEx = RecCharEx;
        re.Draw_HighCharColored = RecHigh;
        re.Draw_FillColor = RecFill;
        re.Draw_PicScaledAlpha = RecPicAlpha;
        re.Draw_PicScaled = RecPic;
        re.Draw_GradientQuad = RecQuad;
        re.Draw_HighChar = RecHighChar;
        calls.clear();
    }
    void TearDown() override
    {
        Key_Shutdown();
        log_console_sink = nullptr;
        vid_ref_state = {};
    }

    static std::vector<call_t> Of(const std::string& name)
    {
        std::vector<call_t> out;
        for (const call_t& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
    // The characters drawn on row y, in x order of drawing.
    static std::string Row(int y, const char* kind = "char")
    {
        std::string s;
        for (const call_t& c : calls)
            if (c.name == kind && c.y == y) s += static_cast<char>(c.c & 0x7F);
        return s;
    }
    static void Notify(const char* text, int mention = 0) { Con_AppendLine(text, 0, LOG_LEVEL_INFO, true, mention); }
};

TEST(NotifySelection, Table)
{
    auto line_of = [](const std::vector<notify_candidate_t>& c, int max, std::vector<int> expect) {
        int out[CON_NOTIFY_MAX];
        const int n = CL_SelectNotifyLines(c.data(), static_cast<int>(c.size()), max, 8000, 12000, out);
        EXPECT_EQ(std::vector<int>(out, out + n), expect);
    };
    // All fit; an unmarked line past the notify time and a marked one past the keep time drop out.
    line_of({{1, 9000, 0}, {2, 11000, 1}, {3, 13000, 1}, {4, 100, 0}}, 4, {2, 4});
    // A limit of 0 shows nothing; more than 32 is 32.
    line_of({{1, 10, 0}}, 0, {});
    std::vector<notify_candidate_t> many;
    for (int i = 0; i < 40; i++) many.push_back({i, 5000 - i * 10, 0});
    std::vector<int> newest32;
    for (int i = 8; i < 40; i++) newest32.push_back(i);
    line_of(many, 50, newest32);
    // A young kill message that would be cut stays before the newest lines.
    many[5] = {5, 2000, 1};
    line_of(many, 4, {5, 37, 38, 39});
    // An old one (3 s or more) does not.
    many[5] = {5, 3000, 1};
    line_of(many, 4, {36, 37, 38, 39});
}

TEST_F(Draw, PanelBackgroundFollowsAlphaAndBrightness)
{
    cls.state = CA_ACTIVE;
    struct row_t {
        const char* brightness;
        const char* alpha;
        float fill;      // -1: none
        float picture;   // -1: none; 2: opaque
    } const rows[] = {
        {"1", "0.5", -1, 0.5f},
        {"0", "0.5", 0.5f, -1},
        {"1", "1", -1, 2},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.brightness) + " " + row.alpha);
        Cvar_SetString("con_brightness", row.brightness);
        Cvar_SetString("con_alpha", row.alpha);
        calls.clear();
        Con_DrawPanel(0.5f);
        const auto fills = Of("fill");
        if (row.fill < 0) {
            EXPECT_TRUE(fills.empty());
        } else {
            ASSERT_EQ(fills.size(), 1u);
            EXPECT_FLOAT_EQ(fills[0].alpha, row.fill);
            EXPECT_EQ(fills[0].c, SCR_DEFAULT_WIDTH * 100000 + SCR_DEFAULT_HEIGHT / 2);
        }
        const auto alpha_pics = Of("picalpha");
        const auto pics = Of("pic");
        if (row.picture < 0) {
            EXPECT_TRUE(alpha_pics.empty() && pics.empty());
        } else if (row.picture > 1) {
            ASSERT_EQ(pics.size(), 1u);
            EXPECT_EQ(pics[0].y, SCR_DEFAULT_HEIGHT / 2 - SCR_DEFAULT_HEIGHT);
        } else {
            ASSERT_EQ(alpha_pics.size(), 1u);
            EXPECT_FLOAT_EQ(alpha_pics[0].alpha, row.picture);
        }
    }
}

TEST_F(Draw, PanelShowsLinesInputAndScrollBackMarks)
{
    Con_AppendLine("first line\n", 0, LOG_LEVEL_INFO, false, 0);
    Con_AppendLine("a warning\n", 0, LOG_LEVEL_WARN, false, 0);
    Con_AppendLine("last line\n", 0, LOG_LEVEL_INFO, false, 0);
    std::snprintf(key_lines[edit_line], KEY_LINE_CHARS, "]echo hi");
    key_linepos = 8;
    cls.realtime = 0;   // cursor off
    const int h = SCR_DEFAULT_HEIGHT / 2;
    Con_DrawPanel(0.5f);
    // The newest line at h - 30, older ones above; the blank line after the last newline first.
    std::string rows;
    for (int y = h - 30; y > h - 30 - 8 * 4; y -= 8) rows += "[" + Row(y) + Row(y, "charex") + "]";
    EXPECT_NE(rows.find("[last line"), std::string::npos) << rows;
    EXPECT_NE(rows.find("[a warning"), std::string::npos) << rows;
    EXPECT_NE(rows.find("[first line"), std::string::npos) << rows;
    // The warning is drawn in its colour through the coloured entry.
    EXPECT_NE((Row(h - 30 - 8, "charex") + Row(h - 30 - 16, "charex")).find("a warning"), std::string::npos) << rows;
    // The input line at h - 22 from x = 6.
    EXPECT_EQ(Row(h - 22).substr(0, 8), "]echo hi");
    // Version at h - 12.
    EXPECT_EQ(Row(h - 12), std::string("v") + DVX_RELEASE);

    // Scrolled back: a row of marks at the bottom every 32 pixels.
    con.display = con.current - 1;
    calls.clear();
    Con_DrawPanel(0.5f);
    const std::string marks = Row(h - 30);
    EXPECT_EQ(marks, std::string(static_cast<size_t>((con.linewidth * 8 + 31) / 32), '^'));
}

int draw_frames_begun, draw_frames_presented;
void DrawRecBegin(float) { draw_frames_begun++; }
void DrawRecPresent() { draw_frames_presented++; }

// Enter on a line typed while disconnected redraws the screen at once: the full console shows
// the line among its rows and the frame is presented, before the command has run.
TEST_F(Draw, LineTypedWhileDisconnectedIsRedrawnAtOnce)
{
    vid_ref_state.re.R_BeginFrame = DrawRecBegin;
    vid_ref_state.re.GLimp_EndFrame = DrawRecPresent;
    draw_frames_begun = draw_frames_presented = 0;
    cls.key_dest = KEY_CONSOLE;
    std::snprintf(key_lines[edit_line], KEY_LINE_CHARS, "]");
    key_linepos = 1;
    for (const char c : std::string("echo typed")) Key_HandleChar(c);
    EXPECT_EQ(draw_frames_begun, 0) << "typing alone draws nothing";
    calls.clear();
    Key_HandleEvent(K_ENTER, true, 0);
    Key_HandleEvent(K_ENTER, false, 0);
    EXPECT_EQ(draw_frames_begun, 1);
    EXPECT_EQ(draw_frames_presented, 1);
    const int h = SCR_DEFAULT_HEIGHT;   // the console fills the screen while disconnected
    std::string rows;
    for (int y = h - 30; y > h - 30 - 8 * 3; y -= 8) rows += "[" + Row(y) + "]";
    EXPECT_NE(rows.find("[]echo typed"), std::string::npos) << rows;
    EXPECT_EQ(Row(h - 22), "]") << "the input line starts again";

    // While playing the line waits for the next frame.
    cls.state = CA_ACTIVE;
    for (const char c : std::string("echo later")) Key_HandleChar(c);
    Key_HandleEvent(K_ENTER, true, 0);
    Key_HandleEvent(K_ENTER, false, 0);
    EXPECT_EQ(draw_frames_begun, 1);
}

// The present's start and end reach the lag trace's frame record: its swap column holds the
// time the present took, and its present column when it ended.
void DrawSlowPresent()
{
    const double start = CL_PerfNowMs();
    while (CL_PerfNowMs() - start < 20) {
    }
    draw_frames_presented++;
}

TEST_F(Draw, PresentTimesReachTheLagTrace)
{
    vid_ref_state.re.R_BeginFrame = DrawRecBegin;
    vid_ref_state.re.GLimp_EndFrame = DrawSlowPresent;
    draw_frames_presented = 0;
    CL_LagTraceStartup();
    Cvar_SetString("cl_lagtrace", "10");
    CL_LagTraceFrame(10, cl_loop_stamps_t{});
    ASSERT_TRUE(CL_LagTraceRunning());
    const double before = CL_PerfNowMs();
    SCR_DrawFrame();
    ASSERT_EQ(draw_frames_presented, 1);
    CL_LagTraceFrameEnd(0);
    CL_LagTraceDump("test");
    CL_LagTraceShutdown();
    const std::string frames = dvxtest::ReadFile(std::string(FS_GameDirName()) + "/dvlag_eng.csv");
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(frames);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream cells_in(line);
        for (std::string cell; std::getline(cells_in, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 2u) << frames;
    const auto column = [&](const std::string& name) {
        const auto at = std::find(rows[0].begin(), rows[0].end(), name);
        return at == rows[0].end() ? -1 : static_cast<int>(at - rows[0].begin());
    };
    const int swap = column("swap_ms"), present = column("t_present_ms");
    ASSERT_GE(swap, 0) << frames;
    ASSERT_GE(present, 0) << frames;
    ASSERT_LT(static_cast<size_t>(std::max(swap, present)), rows[1].size()) << frames;
    EXPECT_GE(std::stod(rows[1][swap]), 19.5) << frames;
    EXPECT_GE(std::stod(rows[1][present]), before + 19.5) << frames;
}

TEST_F(Draw, NotifyLinesExpireAndFollowTheLineCount)
{
    cls.realtime = 1000;
    Notify("old line\n");
    cls.realtime = 5000;
    Notify("second\n");
    Notify("third\n");
    cls.realtime = 8000;
    Con_DrawNotify();
    EXPECT_EQ(Row(0).substr(0, 8), "old line");
    EXPECT_EQ(Row(8).substr(0, 6), "second");
    EXPECT_EQ(Row(16).substr(0, 5), "third");
    // Past the notify time (8 s) the first line is gone.
    cls.realtime = 9001;
    calls.clear();
    Con_DrawNotify();
    EXPECT_EQ(Row(0).substr(0, 6), "second");
    // One line at most with con_notifylines 0.
    Cvar_SetString("con_notifylines", "0");
    calls.clear();
    Con_DrawNotify();
    EXPECT_EQ(Row(0).substr(0, 5), "third");
    EXPECT_TRUE(Row(8).empty());
    // Nothing while the console has the keys.
    cls.key_dest = KEY_CONSOLE;
    calls.clear();
    Con_DrawNotify();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Draw, KillMessageNamingThePlayerGetsABoxAndStaysForTheKeepTime)
{
    cls.realtime = 1000;
    Notify("MrX fragged Bob\n", 2);
    cls.realtime = 1000 + 11000;   // past the notify time, within the keep time
    Con_DrawNotify();
    EXPECT_FALSE(Of("quad").empty());
    EXPECT_FLOAT_EQ(Of("quad")[0].alpha, 0.9f);
    EXPECT_EQ(Row(1, "charex").substr(0, 15), "MrX fragged Bob");
    // Fading over the last 800 ms.
    cls.realtime = 1000 + 12000 - 400;
    calls.clear();
    Con_DrawNotify();
    ASSERT_FALSE(Of("quad").empty());
    EXPECT_NEAR(Of("quad")[0].alpha, 0.45f, 1e-4);
    // Without the quad entry, five stepped rectangles.
    vid_ref_state.re.Draw_GradientQuad = nullptr;
    calls.clear();
    Con_DrawNotify();
    EXPECT_EQ(Of("fill").size(), 5u);
    // Gone after the keep time.
    cls.realtime = 1000 + 12001;
    calls.clear();
    Con_DrawNotify();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Draw, ChatLineShowsItsPromptAndText)
{
    cls.key_dest = KEY_MESSAGE;
    chat_team = false;
    std::snprintf(chat_buffer, sizeof chat_buffer, "hello");
    chat_linepos = 5;
    Con_DrawNotify();
    std::string text;
    std::vector<int> xs;
    for (const call_t& c : Of("high")) {
        text += static_cast<char>(c.c);
        xs.push_back(c.x);
    }
    EXPECT_EQ(text, "say:hello");
    ASSERT_EQ(xs.size(), 9u);
    EXPECT_EQ(xs[0], 8);
    EXPECT_EQ(xs[4], 6 * 5 + 8);
}


// While a level is prepared the bottom row shows what it is doing; the scroll-back marks win.
TEST_F(Draw, PanelShowsTheLoadingStatusWhileTheLevelIsPrepared)
{
    Con_AppendLine("older line\n", 0, LOG_LEVEL_INFO, false, 0);
    const int h = SCR_DEFAULT_HEIGHT / 2;
    std::snprintf(scr_loading_status, sizeof scr_loading_status, "loading models");
    Con_DrawPanel(0.5f);
    EXPECT_EQ(Row(h - 30), "loading models");
    EXPECT_NE(Row(h - 38).find("older line"), std::string::npos) << Row(h - 38);
    // The panel's rows are the screen's dirty part.
    EXPECT_EQ(scr_dirty.x1, 0);
    EXPECT_EQ(scr_dirty.y1, 0);
    EXPECT_EQ(scr_dirty.x2, SCR_DEFAULT_WIDTH - 1);
    EXPECT_EQ(scr_dirty.y2, h - 1);

    cl_level_prepared = true;
    calls.clear();
    Con_DrawPanel(0.5f);
    EXPECT_EQ(Row(h - 30).find("loading"), std::string::npos);
    cl_level_prepared = false;
    con.display = con.current - 1;
    calls.clear();
    Con_DrawPanel(0.5f);
    EXPECT_EQ(Row(h - 30)[0], '^');
}

TEST_F(Draw, NotifyRowsAreDirtyAndAHiddenHudDrawsNothing)
{
    cls.realtime = 1000;
    Notify("one\n");
    Notify("two\n");
    Con_DrawNotify();
    EXPECT_EQ(scr_dirty.y1, 0);
    EXPECT_EQ(scr_dirty.x2, SCR_DEFAULT_WIDTH - 1);
    EXPECT_EQ(scr_dirty.y2, 16);
    scr_hide_hud = true;
    calls.clear();
    Con_DrawNotify();
    EXPECT_TRUE(calls.empty());
}

// The chat box: recent chat lines oldest first, ending at 360 HUD units, long lines wrapped at
// a word past 24 columns; a quote in its own colour; fading over the second notify time.
TEST_F(Draw, ChatBoxShowsRecentChatLinesOldestFirst)
{
    auto rows = [] {
        std::vector<std::pair<int, std::string>> out;   // y, text with spaces at skipped columns
        for (const call_t& c : Of("high")) {
            if (out.empty() || out.back().first != c.y) out.push_back({c.y, ""});
            std::string& text = out.back().second;
            const size_t column = static_cast<size_t>(c.x / 6 - 1);
            if (text.size() < column) text.resize(column, ' ');
            text += static_cast<char>(c.c);
        }
        return out;
    };
    cls.realtime = 1000;
    Con_AppendLine("\x01" "Ann: hi all\n", 0, LOG_LEVEL_INFO | CON_LEVEL_CHAT, true, 0);
    Notify("a notify line stays out of the box\n");
    cls.realtime = 2000;
    Con_AppendLine("\x01" "Bob: the quick brown fox jumps over the lazy dog\n", 0, LOG_LEVEL_INFO | CON_LEVEL_CHAT,
                   true, 0);
    Con_AppendLine("\x01" ">quoted\n", 0, LOG_LEVEL_INFO | CON_LEVEL_CHAT, true, 0);
    cls.realtime = 3000;
    Con_DrawNotify();
    // Four rows of 9 pixels end at 360.
    EXPECT_EQ(scr_chat_top, 360 - 4 * 9);
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 4u);
    const std::pair<int, std::string> expected[] = {
        {324, "Ann: hi all"}, {333, "Bob: the quick brown fox"}, {342, "jumps over the lazy dog"}, {351, ">quoted"}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(shown[i].first, expected[i].first) << i;
        // The wrapping space opens the next row at column 1.
        std::string text = shown[i].second;
        text.erase(0, text.find_first_not_of(' '));
        EXPECT_EQ(text, expected[i].second) << i;
    }
    for (const call_t& c : Of("high")) {
        const bool quote = c.y == 351;
        EXPECT_FLOAT_EQ(c.alpha, quote ? 1.0f : 0.5f);
        EXPECT_FLOAT_EQ(c.blue, quote ? 0.5f : 1.0f);
    }
    // cl_chatlines 1 keeps the newest line only; at 12 s (1.5 notify times) Ann's line is at
    // half its alpha, at 16 s and beyond it is gone.
    Cvar_SetString("cl_chatlines", "1");
    calls.clear();
    Con_DrawNotify();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].second, ">quoted");
    Cvar_SetString("cl_chatlines", "8");
    cls.realtime = 1000 + 12000;
    calls.clear();
    Con_DrawNotify();
    ASSERT_FALSE(Of("high").empty());
    EXPECT_FLOAT_EQ(Of("high")[0].alpha, 0.25f);
    cls.realtime = 1000 + 16001;
    calls.clear();
    Con_DrawNotify();
    ASSERT_FALSE(rows().empty());
    EXPECT_EQ(rows()[0].second.substr(0, 4), "Bob:");
    // The old chat style keeps chat lines among the notify lines: no box.
    Cvar_SetString("cl_oldchat", "1");
    calls.clear();
    Con_DrawNotify();
    EXPECT_TRUE(Of("high").empty());
}

class Inventory : public Draw {
protected:
    void SetUp() override
    {
        Draw::SetUp();
        cl.caps = {};
        cl.configstrings.assign(static_cast<size_t>(3104) * MAX_CS_CHARS, 0);
        for (short& c : cl.inventory) c = 0;
        cl.frame.playerinfo.stats[12] = 0;
    }
    void TearDown() override
    {
        cl.configstrings.clear();
        for (short& c : cl.inventory) c = 0;
        Draw::TearDown();
    }
    static void Item(int index, const char* name, int count)
    {
        std::snprintf(CL_ConfigString(1440 + index), MAX_CS_CHARS, "%s", name);
        cl.inventory[index] = static_cast<short>(count);
    }
    // The text of the overlay's row at y (bit 7 kept), and whether it is dimmed.
    static std::string Text(int y, bool* dimmed = nullptr)
    {
        std::string s;
        bool all = true;
        for (const call_t& c : calls)
            if (c.name == "highchar" && c.y == y) {
                s += static_cast<char>(c.c & 0x7F);
                all = all && (c.c & 0x80);
            }
        if (dimmed) *dimmed = all && !s.empty();
        return s;
    }
};

TEST_F(Inventory, EmptyListDrawsTheBackgroundAndHeaderOnly)
{
    viddef = {640, 480};
    CL_DrawInventory();
    ASSERT_EQ(Of("pic").size(), 1u);
    const int x = 2 * ((640 - 256) / 2), y = (480 - 240) / 4;
    EXPECT_EQ(Text(y), "hotkey ### item");
    EXPECT_EQ(Text(y + 8), "------ --- ----");
    EXPECT_TRUE(Text(y + 16).empty());
    EXPECT_EQ(Of("highchar")[0].x, x);
}

TEST_F(Inventory, OriginFollowsTheScreenWidth)
{
    struct row_t {
        int width, height, x, y;
    } const rows[] = {{256, 240, 0, 0}, {1281, 1000, 1024, 190}, {640, 480, 384, 60}};
    for (const row_t& row : rows) {
        viddef = {row.width, row.height};
        calls.clear();
        CL_DrawInventory();
        ASSERT_FALSE(Of("highchar").empty());
        EXPECT_EQ(Of("highchar")[0].x, row.x) << row.width;
        EXPECT_EQ(Of("highchar")[0].y, row.y) << row.width;
    }
}

TEST_F(Inventory, RowsShowKeyCountAndNameWithTheSelectedOneBright)
{
    viddef = {256, 240};
    Item(3, "Shotgun", 1);
    Item(7, "Bullets", 50);
    Item(9, "Health", 0);
    Key_Bind('s', "USE shotgun");     // case does not matter
    Key_Bind('b', "use Bullets;wait"); // another command text: no key
    cl.frame.playerinfo.stats[12] = 7;
    CL_DrawInventory();
    bool dimmed = false;
    EXPECT_EQ(Text(16, &dimmed), "     s   1 Shotgun");
    EXPECT_TRUE(dimmed);
    EXPECT_EQ(Text(24, &dimmed), "        50 Bullets");
    EXPECT_FALSE(dimmed);
    EXPECT_TRUE(Text(32).empty());
    // A selected item without a count brightens no row.
    cl.frame.playerinfo.stats[12] = 9;
    calls.clear();
    CL_DrawInventory();
    Text(16, &dimmed);
    EXPECT_TRUE(dimmed);
    Text(24, &dimmed);
    EXPECT_TRUE(dimmed);
    Key_Bind('s', nullptr);
    Key_Bind('b', nullptr);
}

TEST_F(Inventory, ListScrollsToKeepTheSelectionInView)
{
    viddef = {256, 240};
    char name[16];
    for (int i = 0; i < 50; i++) {
        std::snprintf(name, sizeof name, "item%02d", i);
        Item(i, name, 1);
    }
    struct row_t {
        int selected;
        const char* first;
        const char* last;
    } const rows[] = {{45, "item10", "item49"}, {5, "item00", "item39"}};
    for (const row_t& row : rows) {
        cl.frame.playerinfo.stats[12] = static_cast<short>(row.selected);
        calls.clear();
        CL_DrawInventory();
        EXPECT_NE(Text(16).find(row.first), std::string::npos) << Text(16);
        EXPECT_NE(Text(16 + 39 * 8).find(row.last), std::string::npos) << Text(16 + 39 * 8);
        EXPECT_TRUE(Text(16 + 40 * 8).empty());
    }
}

}  // namespace

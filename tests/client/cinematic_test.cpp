// The cinematic player: the frame coding shared with the movie writer, the sound each frame
// carries, a movie played through its frames with pauses, dropped frames and its end, the
// stills and their fades, and the bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/cl_cin.h"
#include "client/hud/scr_draw.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/console.h"
#include "client/cl_window.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"
#include "common/common.h"
#include "common/files.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"
#include "tools/lib/cin_writer.h"
#include "tools/lib/pic_writer.h"

namespace cin_test {

TEST(CinCodec, SoundSamplesPerFrame)
{
    for (int n = 0; n < 30; n++) EXPECT_EQ(CIN_SoundSamples(n, 22050), 1575) << n;
    // 11025 Hz does not divide by 14: the counts alternate and a second's worth adds up.
    int total = 0;
    for (int n = 0; n < 14; n++) {
        int c = CIN_SoundSamples(n, 11025);
        EXPECT_TRUE(c == 787 || c == 788) << n;
        total += c;
    }
    EXPECT_EQ(total, 11025);
    EXPECT_EQ(CIN_SoundSamples(0, 11025), 787);
    EXPECT_EQ(CIN_SoundSamples(1, 11025), 788);
}

TEST(CinCodec, EncodedFramesDecodeToTheirPixelsAndBrokenOnesStayInBounds)
{
    std::mt19937 rng(7);
    tool_cin_t movie;
    movie.width = 32;
    movie.height = 16;
    for (int f = 0; f < 3; f++) {
        std::vector<uint8_t> pixels(32 * 16);
        for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng() % (f == 0 ? 4 : 256));
        movie.frames.push_back(pixels);
    }
    std::vector<uint8_t> file = Tool_EncodeCin(movie);
    auto tables = std::make_unique<cin_huffman_t>();
    CIN_BuildHuffmanTables(file.data() + CIN_HEADER_BYTES, *tables);
    for (const std::vector<uint8_t>& pixels : movie.frames) {
        std::vector<uint8_t> coded = Tool_CinEncodeFrame(*tables, pixels);
        std::vector<uint8_t> out(pixels.size() + 16, 0xEE);
        cin_decode_result_t r = CIN_HuffmanDecode(*tables, coded.data(), static_cast<int>(coded.size()), out.data(),
                                                  static_cast<int>(pixels.size()));
        EXPECT_EQ(r.declared, static_cast<int>(pixels.size()));
        EXPECT_EQ(r.written, static_cast<int>(pixels.size()));
        EXPECT_EQ(r.used, static_cast<int>(coded.size()));
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin()));
        EXPECT_EQ(out[pixels.size()], 0xEE);
    }

    // Noise with a huge declared count, and trees with no leaves at all: nothing is written
    // past the capacity and nothing read past the data.
    std::vector<uint8_t> zero_counts(CIN_COUNT_TABLE_BYTES, 0);
    auto empty = std::make_unique<cin_huffman_t>();
    CIN_BuildHuffmanTables(zero_counts.data(), *empty);
    for (int round = 0; round < 50; round++) {
        std::vector<uint8_t> noise(4 + rng() % 64);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
        noise[3] = 0x7F;
        std::vector<uint8_t> out(40, 0);
        for (const cin_huffman_t* t : {tables.get(), empty.get()}) {
            cin_decode_result_t r = CIN_HuffmanDecode(*t, noise.data(), static_cast<int>(noise.size()), out.data(), 40);
            EXPECT_LE(r.written, 40);
            EXPECT_LE(r.used, static_cast<int>(noise.size()));
        }
    }
}

// Recorded screen calls.
struct screen_t {
    std::vector<std::string> calls;
    std::vector<uint8_t> palette;   // the last palette set
    std::vector<uint8_t> raw;       // the last raw image
    float fill_alpha = -1;
};
screen_t screen;

void BeginFrame(float) {}
void EndFrame() {}
void SetPalette(const byte* p)
{
    screen.calls.push_back(p ? "palette" : "palette none");
    if (p) screen.palette.assign(p, p + 768);
}
void RawImage(int x, int y, int w, int h, int columns, int rows, const byte* pixels)
{
    screen.calls.push_back("raw " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                           std::to_string(h) + " " + std::to_string(columns) + "x" + std::to_string(rows));
    screen.raw.assign(pixels, pixels + columns * rows);
}
void PicScaled(int, int, int, int, const char* name) { screen.calls.push_back(std::string("pic ") + name); }
void FillColor(int, int, int, int, float, float, float, float a)
{
    screen.calls.push_back("fill");
    screen.fill_alpha = a;
}

std::vector<uint8_t> Palette(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; i++) {
        p[static_cast<size_t>(i) * 3] = r;
        p[static_cast<size_t>(i) * 3 + 1] = g;
        p[static_cast<size_t>(i) * 3 + 2] = static_cast<uint8_t>(b + i);
    }
    return p;
}

class Cinematic : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dvxtest::ScratchDir());
        std::filesystem::create_directories("main/video");
        std::filesystem::create_directories("main/pics");
        dvxtest::StartCore();
        FS_Startup();
        Cvar_FindOrCreate("s_khz", "22", 0);   // the movies' rate: no sound restart
        cls = {};
        cl = {};
        cls.state = CA_CONNECTED;
        cls.key_dest = KEY_GAME;
        cls.realtime = 100000;
        cl.servercount = 7;
        SZ_Init(&cls.netchan.message, message_, sizeof message_);
        viddef = {640, 480};
        vid_ref_state = {};
        ref_export_t& re = vid_ref_state.re;
        re.R_BeginFrame = BeginFrame;
        re.GLimp_EndFrame = EndFrame;
        re.R_SetScreenPalette = SetPalette;
        re.Draw_RawImage = RawImage;
        re.Draw_PicScaled = PicScaled;
        re.Draw_FillColor = FillColor;
        screen = {};
        scr_plaque_mode = PLAQUE_NONE;
        scr_plaque_start = 0;
        scr_plaque_request = false;
        scr_initialized = con.initialized = true;   // the screen update draws once both are up
        vid_window.minimised = false;   // nor while the window is minimised
    }
    void TearDown() override
    {
        CIN_Stop();
        // A movie that ended in play put the loading plaque up for the next level: it goes with
        // the test, or every later redraw of the process waits out its two minutes.
        scr_plaque_mode = PLAQUE_NONE;
        scr_plaque_start = 0;
        scr_plaque_request = false;
        FS_Shutdown();
        std::filesystem::current_path(old_cwd_);
    }
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream("main/" + path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Message() const
    {
        return std::string(reinterpret_cast<const char*>(message_), static_cast<size_t>(cls.netchan.message.cursize));
    }
    // A movie of frames whose pixels are all the frame's number; a new palette at frame 3.
    static tool_cin_t Movie(int frames, int rate = 22050, int width = 2, int channels = 1)
    {
        tool_cin_t m;
        m.width = 8;
        m.height = 4;
        m.rate = rate;
        m.sample_width = width;
        m.channels = channels;
        for (int n = 0; n < frames; n++) m.frames.emplace_back(32, static_cast<uint8_t>(n + 1));
        m.palettes.resize(4);
        m.palettes[0] = Palette(10, 20, 30);
        m.palettes[3] = Palette(200, 100, 0);
        return m;
    }
    static int Shown()
    {
        cin_view_t v = CIN_View();
        return v.picture ? v.picture[0] : -1;
    }
    // Runs the advance with the real time at ms after the movie's frame 0.
    static void RunAt(int start, int ms)
    {
        cls.realtime = start + ms;
        CIN_RunFrame();
    }

    std::filesystem::path old_cwd_;
    byte message_[1024] = {};
};

TEST_F(Cinematic, MoviePlaysInItsPaletteShowsTheFrameBeforeTheLastReadAndEnds)
{
    Write("video/test.cin", Tool_EncodeCin(Movie(6)));
    dvxtest::PrintCapture prints;
    CIN_Play("test.cin");
    cin_view_t v = CIN_View();
    ASSERT_GT(v.time, 0);
    EXPECT_TRUE(v.file_open);
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(Shown(), 1);
    const int start = v.time;

    SCR_DrawFrame();
    ASSERT_EQ(screen.calls.size(), 2u);
    EXPECT_EQ(screen.calls[0], "palette");
    EXPECT_EQ(screen.calls[1], "raw 0 0 640 480 8x4");
    EXPECT_EQ(screen.palette, Palette(10, 20, 30));
    EXPECT_EQ(screen.raw, std::vector<uint8_t>(32, 1));

    RunAt(start, 72);    // one frame read already: nothing due
    EXPECT_EQ(Shown(), 1);
    RunAt(start, 143);   // frame 1 read while frame 0 stays up
    EXPECT_EQ(Shown(), 1);
    RunAt(start, 215);
    EXPECT_EQ(Shown(), 2);
    RunAt(start, 286);   // frame 3 read: its new palette goes to the renderer at the next draw
    EXPECT_EQ(Shown(), 3);
    screen = {};
    SCR_DrawFrame();
    EXPECT_EQ(screen.palette, Palette(200, 100, 0));

    // The console pauses the movie: the clock follows the frame on screen.
    cls.key_dest = KEY_CONSOLE;
    RunAt(start, 5000);
    EXPECT_EQ(Shown(), 3);
    cls.key_dest = KEY_GAME;
    const int resumed = CIN_View().time;
    RunAt(resumed, 358);
    EXPECT_EQ(Shown(), 4);

    // Late: the clock is moved back instead of frames being skipped.
    RunAt(resumed, 2000);
    EXPECT_NE(prints.Text().find("Dropped frame: 28 > 6\n"), std::string::npos);
    EXPECT_EQ(Shown(), 5);
    EXPECT_EQ(Message(), "");

    // The end: everything released and the next level asked for.
    const int late = CIN_View().time;
    RunAt(late, 1000);
    EXPECT_EQ(CIN_View().time, 0);
    EXPECT_FALSE(CIN_View().file_open);
    EXPECT_EQ(Message(), std::string("\x04") + "nextserver 7\n" + std::string(1, '\0'));
}

TEST_F(Cinematic, EachFrameCarriesItsSoundAndABrokenFrameDropsTheConnection)
{
    // 22050 Hz 16-bit stereo: 6300 bytes a frame; a wrong count would misread the next record.
    Write("video/stereo.cin", Tool_EncodeCin(Movie(4, 22050, 2, 2)));
    Cvar_SetString("s_khz", "22");
    CIN_Play("stereo.cin");
    const int start = CIN_View().time;
    for (int n = 1; n <= 4; n++) RunAt(start, n * 1000 / 14 + 1);
    EXPECT_EQ(Shown(), 3);
    EXPECT_EQ(Message(), "");
    RunAt(start, 5 * 1000 / 14 + 1);   // the last frame read is where the movie ends
    EXPECT_NE(Message().find("nextserver 7"), std::string::npos);
    CIN_Stop();

    std::vector<uint8_t> broken = Tool_EncodeCin(Movie(1));
    const size_t size_at = CIN_HEADER_BYTES + CIN_COUNT_TABLE_BYTES + 4 + CIN_PALETTE_BYTES;
    std::memset(broken.data() + size_at, 0, 4);
    Write("video/broken.cin", broken);
    EXPECT_THROW(CIN_Play("broken.cin"), com_unwind_t);
    EXPECT_STREQ(Com_LastError(), "Bad compressed frame size");
}

TEST_F(Cinematic, MissingOrBadMoviesAskForTheNextLevelAtOnce)
{
    tool_cin_t wide = Movie(1);
    std::vector<uint8_t> bad = Tool_EncodeCin(wide);
    std::memset(bad.data() + 8, 0xFF, 4);   // a rate no sound system runs at
    Write("video/bad.cin", bad);
    Write("video/short.cin", std::vector<uint8_t>(10, 1));
    dvxtest::PrintCapture prints;
    for (const char* name : {"absent.cin", "bad.cin", "short.cin"}) {
        cls.netchan.message.cursize = 0;
        CIN_Play(name);
        EXPECT_EQ(CIN_View().time, 0) << name;
        EXPECT_EQ(Message(), std::string("\x04") + "nextserver 7\n" + std::string(1, '\0')) << name;
    }
    EXPECT_NE(prints.Text().find("Bad cinematic header in video/bad.cin\n"), std::string::npos);

    // A button a second into a movie skips it, but not half a second.
    Write("video/long.cin", Tool_EncodeCin(Movie(30)));
    cls.netchan.message.cursize = 0;
    CIN_Play("long.cin");
    const int start = CIN_View().time;
    cls.realtime = start + 500;
    CIN_ButtonPressed();
    EXPECT_EQ(Message(), "");
    cls.realtime = start + 1500;
    CIN_ButtonPressed();
    EXPECT_NE(Message().find("nextserver 7"), std::string::npos);
}

TEST_F(Cinematic, StillsLoadFadeAndReportBadFiles)
{
    std::vector<uint8_t> indices(20 * 10, 9);
    std::vector<uint8_t> palette = Palette(1, 2, 3);
    Write("pics/title.pcx", Tool_EncodePcx(indices.data(), 20, 10, palette.data()));
    CIN_Play("title.pcx");
    cin_view_t v = CIN_View();
    EXPECT_EQ(v.time, 1);
    ASSERT_NE(v.picture, nullptr);
    EXPECT_EQ(v.width, 20);
    EXPECT_EQ(v.height, 10);
    EXPECT_EQ(v.picture[199], 9);
    EXPECT_EQ(std::vector<uint8_t>(v.palette, v.palette + 768), palette);

    // A TGA still fades in from black, shows, and fades out over nine seconds.
    CIN_Play("end.tga");
    v = CIN_View();
    EXPECT_EQ(v.time, cls.realtime + 9000);
    EXPECT_STREQ(v.still_name, "/pics/end.tga");
    const int end = v.time;
    const struct {
        int left_ms;
        float alpha;
    } fades[] = {{7500, 0.4995f}, {4500, 0}, {1500, 0.5005f}};
    for (const auto& f : fades) {
        cls.realtime = end - f.left_ms;
        screen = {};
        SCR_DrawFrame();
        ASSERT_EQ(screen.calls.size(), 2u);
        EXPECT_EQ(screen.calls[0], "pic /pics/end.tga");
        EXPECT_NEAR(screen.fill_alpha, f.alpha, 1e-3) << f.left_ms;
    }

    // The credits still opens the main menu with the scrolling credits on top of it at once.
    cls.key_dest = KEY_GAME;
    CIN_Play("credits.tga");
    ASSERT_STREQ(CIN_View().still_name, "/pics/credits.tga");
    screen = {};
    SCR_DrawFrame();
    EXPECT_EQ(screen.calls, std::vector<std::string>{"fill"});
    EXPECT_FLOAT_EQ(screen.fill_alpha, 1);
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    screen = {};
    M_DrawMenus();
    ASSERT_FALSE(screen.calls.empty());
    EXPECT_EQ(screen.calls[0], "pic /pics/credits.tga");
    M_HandleKey(K_ESCAPE);   // back to the main menu under it
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    screen = {};
    M_DrawMenus();
    EXPECT_TRUE(std::find(screen.calls.begin(), screen.calls.end(), "pic /pics/credits.tga") == screen.calls.end());
    M_CloseAll();
    CIN_Stop();

    dvxtest::PrintCapture prints;
    CIN_Play("nope.pcx");
    EXPECT_EQ(CIN_View().time, 0);
    std::vector<uint8_t> pcx = Tool_EncodePcx(indices.data(), 20, 10, palette.data());
    std::vector<uint8_t> bad_version = pcx;
    bad_version[1] = 3;
    Write("pics/version.pcx", bad_version);
    // 101 x 101 pixels from a file of 896 bytes: the rows run out before the picture is full.
    std::vector<uint8_t> cut(pcx.begin(), pcx.begin() + 128);
    cut[8] = cut[10] = 100;
    cut[9] = cut[11] = 0;
    cut.resize(128 + 768, 5);
    Write("pics/cut.pcx", cut);
    std::vector<uint8_t> picture;
    uint8_t pal[768];
    int w = 0, h = 0;
    EXPECT_FALSE(CIN_LoadPcx("pics/version.pcx", picture, pal, &w, &h));
    EXPECT_FALSE(CIN_LoadPcx("pics/cut.pcx", picture, pal, &w, &h));
    EXPECT_TRUE(picture.empty());
    std::string text = prints.Text();
    EXPECT_NE(text.find("pics/nope.pcx not found.\n"), std::string::npos);
    EXPECT_NE(text.find("Bad pcx file pics/version.pcx\n"), std::string::npos);
    EXPECT_NE(text.find("PCX file pics/cut.pcx was malformed"), std::string::npos);
}

}  // namespace cin_test

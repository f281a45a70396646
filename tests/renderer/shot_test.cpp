// Screenshots of a cleared window in each format, their numbering, the full folder, and the
// image file writer's rows, descriptor and refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "renderer/screen/r_shot.h"
#include "tests/renderer/gl_context.h"
#include "tests/renderer/ref_host.h"
#include "tools/lib/pic_writer.h"

namespace {

// Returns an empty vector both for an empty file and for one that can't be opened, since the
// iterator over a failed stream equals the end iterator at once. The screenshot tests rely on
// this: they assert that the bytes aren't empty to learn whether a shot was written.
std::vector<unsigned char> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each test runs with its own started renderer. SetUp sets gl_clear before Init, and a fatal
// failure there keeps the test body from running, so the tests can take a started host for
// granted.
class Screenshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Load());
        ASSERT_EQ(host.BindExtended(), 1);
        host.SetCvar("gl_clear", "1");   // the frame start clears to the start-up clear colour
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        shots = host.GameDir() / "scrnshot";
    }
    void TearDown() override { host.Shutdown(); }

    // Takes one screenshot of a frame in which nothing is drawn. The command runs after the frame
    // start has cleared the window and before GLimp_EndFrame closes the frame, so the picture
    // holds the clear colour alone. A failed assertion leaves this helper but not the calling
    // test, which is why callers go on to check the folder or the printed text.
    void Shoot()
    {
        host.exports.R_BeginFrame(0);
        ASSERT_TRUE(host.Command("screenshot"));
        host.exports.GLimp_EndFrame();
    }

    RefHost host;
    std::filesystem::path shots;
};

// The start-up clear colour (1, 0, 0.5) in every format, within the format's error.
TEST_F(Screenshot, ClearedViewHasTheClearColourInEveryFormat)
{
    // The rows share one folder and run in order, so the numbers climb from 000 to 002, and moving
    // a row changes the expected names. The last row asks for png but expects a .jpg: a quality of
    // 95 selects JPEG whatever the format says, while quality 0 leaves the choice to the format.
    struct Case {
        const char* quality;
        const char* format;
        const char* file;
        // Largest allowed difference per colour channel: 1 covers rounding in the lossless
        // formats, 8 covers what JPEG compression changes.
        int tolerance;
    };
    const Case cases[] = {
        {"0", "TGA", "drovack000.tga", 1},
        {"0", "png", "drovack001.png", 1},
        {"95", "png", "drovack002.jpg", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        host.SetCvar("screenshot_quality", c.quality);
        host.SetCvar("screenshot_format", c.format);
        Shoot();
        int w = 0, h = 0, n = 0;
        const auto bytes = ReadBytes(shots / c.file);
        ASSERT_FALSE(bytes.empty()) << host.Prints();
        // The final 3 makes stb_image deliver three bytes per pixel whatever the file holds, so
        // the index 3 * at fits all three formats.
        unsigned char* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 3);
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(w, 1024);
        EXPECT_EQ(h, 768);
        // The first pixel, one near the middle and the last. With 1024 x 768 the middle one is
        // 393216 + 17, which is column 17 of row 384, so a picture that is cut short or has
        // shifted rows would show.
        for (int at : {0, w * h / 2 + 17, w * h - 1}) {
            EXPECT_NEAR(rgb[3 * at], 255, c.tolerance);
            EXPECT_NEAR(rgb[3 * at + 1], 0, c.tolerance);
            // A channel of 0.5 is 127.5 of 255, so with a tolerance of 1 both 127 and 128 pass.
            EXPECT_NEAR(rgb[3 * at + 2], 128, c.tolerance);
        }
        stbi_image_free(rgb);
    }
}

TEST_F(Screenshot, NumbersCountUpPastExistingFilesOfAnyExtension)
{
    // The folder has to be made first, as an ofstream doesn't create missing directories.
    std::filesystem::create_directories(shots);
    std::ofstream(shots / "drovack000.png") << "x";
    std::ofstream(shots / "drovack001.tga") << "x";
    Shoot();   // defaults: JPEG of quality 95
    EXPECT_TRUE(std::filesystem::exists(shots / "drovack002.jpg")) << host.Prints();
    EXPECT_EQ(ReadBytes(shots / "drovack000.png").size(), 1u);   // never overwritten
}

// Once 000 to 999 are all taken, the command must print its message and leave the folder as it
// was.
TEST_F(Screenshot, FullFolderGivesTheMessage)
{
    std::filesystem::create_directories(shots);
    for (int i = 0; i < 1000; i++) {
        char name[32];
        // Even numbers become jpg and odd ones tga, so neither extension alone fills the range.
        // The folder is full just because numbers are shared between extensions.
        std::snprintf(name, sizeof name, "drovack%03d.%s", i, i % 2 ? "tga" : "jpg");
        std::ofstream(shots / name) << "x";
    }
    // Drops the start-up text, so the message found below must come from this shot.
    host.prints.clear();
    Shoot();
    EXPECT_NE(host.Prints().find("SCR_ScreenShot_f: Couldn't create a file\n"), std::string::npos);
    // Still 1000 entries: the refused shot neither added a file under some other name nor removed
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shots), std::filesystem::directory_iterator()), 1000);
}

// Console text in the sample game's font through the library's entries, read back from a
// screenshot: every pixel of each character's cell is the glyph's colour where the font is
// opaque and the clear colour where it is transparent.
TEST(ConsoleShot, SampleFontTextShowsInTheScreenshot)
{
    RefHost host;
    ASSERT_TRUE(host.Load());
    ASSERT_EQ(host.BindExtended(), 1);
    const tool_rgba_t font = Tool_ConsoleFont();
    // Written before Init, so the font is already in the game folder when the renderer starts. The
    // 32-bit form keeps the alpha channel, which the pixel check below depends on.
    Tool_WriteFile((host.GameDir() / "pics/conchars.tga").string(), Tool_EncodeTga(font, 32, tga_kind_t::RunLength));
    host.UseSmallWindow();
    host.SetCvar("screenshot_quality", "0");
    host.SetCvar("screenshot_format", "tga");
    ASSERT_EQ(host.Init(), 1) << host.Prints();
    const std::string text = "]hello, World";
    // Cells are 8 x 8 pixels, so character i starts at x = 16 + 8 * i. The 13 characters take x 16
    // to 119, and the amber character goes in the row right below, at y = 48.
    const int x0 = 16, y0 = 40;
    host.exports.R_BeginFrame(0);
    for (size_t i = 0; i < text.size(); i++) host.exports.Draw_ConChar(x0 + 8 * static_cast<int>(i), y0, text[i]);
    host.exports.Draw_ConChar(x0, y0 + 8, 'A' | 0x80);   // the amber half of the font
    ASSERT_TRUE(host.Command("screenshot"));
    host.exports.GLimp_EndFrame();
    // The renderer can stop here because the remaining checks need just the written file and the
    // font in memory; the host object still supplies the folder and the printed text.
    host.Shutdown();

    const auto bytes = ReadBytes(host.GameDir() / "scrnshot/drovack000.tga");
    ASSERT_FALSE(bytes.empty()) << host.Prints();
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(w, 320);
    int glyph_pixels = 0;
    // Compares one 8 x 8 cell of the screenshot at (x, y) with the glyph of the given code, and
    // adds the cell's opaque pixels to glyph_pixels. A failed assertion leaves the lambda at the
    // first wrong channel, and the remaining cells are still checked.
    auto check_cell = [&](int code, int x, int y) {
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++) {
                // The font is a 16 x 16 grid of 8 x 8 glyphs in a picture 128 texels wide: the
                // high four bits of the code pick the grid row, the low four the column. 'A' is
                // 0x41, so its glyph starts at texel (8, 32), byte (32 * 128 + 8) * 4 = 16416;
                // with 0x80 added it starts at (8, 96).
                const uint8_t* texel = &font.rgba[(((code >> 4) * 8 + row) * 128 + (code & 15) * 8 + col) * 4];
                const unsigned char* p = &rgb[3 * ((y + row) * w + x + col)];
                // Alpha of 153 or less counts as transparent, and the clear colour is then
                // expected to show through.
                const bool opaque = texel[3] > 153;
                glyph_pixels += opaque;
                for (int k = 0; k < 3; k++) {
                    const int want = opaque ? texel[k] : (k == 0 ? 255 : k == 1 ? 0 : 128);
                    ASSERT_NEAR(p[k], want, 1) << "code " << code << " at " << col << "," << row;
                }
            }
    };
    // The cast keeps the code in 0 to 255 even where char is signed, so it can't turn into a
    // negative glyph index.
    for (size_t i = 0; i < text.size(); i++) check_cell(static_cast<unsigned char>(text[i]), x0 + 8 * static_cast<int>(i), y0);
    check_cell('A' | 0x80, x0, y0 + 8);
    // With a blank font each cell would match the clear colour and the checks above would pass;
    // this count rules that out.
    EXPECT_GT(glyph_pixels, 100);   // the text is there, not only the clear colour
    stbi_image_free(rgb);
}

TEST(ImageFile, TgaRowsAndDescriptor)
{
    RefHost host;
    BindObjects(host);
    // Two rows of two pixels: red, green / blue, white.
    const unsigned char pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The same pixels are written twice. The flag must change the descriptor byte alone: the rows
    // stay in the order given, and the descriptor tells a reader which end of the picture comes
    // first.
    for (int bottom_up : {0, 1}) {
        const auto path = host.GameDir() / (bottom_up ? "up.tga" : "down.tga");
        ASSERT_EQ(R_WriteImageFile(path.c_str(), pixels, 2, 2, bottom_up, IMAGE_TGA, 0), 1);
        const auto bytes = ReadBytes(path);
        // An 18-byte header and 2 x 2 pixels of 3 bytes, with nothing after them.
        ASSERT_EQ(bytes.size(), 18u + 12u);
        // TGA header fields: byte 2 is the image type, where 2 means uncompressed true colour; 12
        // and 14 are the low bytes of width and height; 16 is the bits per pixel.
        EXPECT_EQ(bytes[2], 2);
        EXPECT_EQ(bytes[12], 2);
        EXPECT_EQ(bytes[14], 2);
        EXPECT_EQ(bytes[16], 24);
        // Bit 0x20 of the descriptor says that the first row is the top one; with the bit clear,
        // the first row is the bottom one.
        EXPECT_EQ(bytes[17], bottom_up ? 0 : 0x20);
        // The rows in the order given, each pixel blue, green, red.
        const unsigned char expect[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
        EXPECT_TRUE(std::equal(std::begin(expect), std::end(expect), bytes.begin() + 18));
    }
}

TEST(ImageFile, RefusesEmptyPicturesAndExistingFiles)
{
    RefHost host;
    BindObjects(host);
    const unsigned char pixel[3] = {1, 2, 3};
    const auto empty = host.GameDir() / "empty.png";
    // A height of 0 and a null pixel pointer are refused before a file is made, so the same path
    // can serve both calls.
    EXPECT_EQ(R_WriteImageFile(empty.c_str(), pixel, 1, 0, 0, IMAGE_PNG, 0), 0);
    EXPECT_EQ(R_WriteImageFile(empty.c_str(), nullptr, 1, 1, 0, IMAGE_PNG, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(empty));

    const auto existing = host.GameDir() / "existing.png";
    std::ofstream(existing) << "keep";
    EXPECT_EQ(R_WriteImageFile(existing.c_str(), pixel, 1, 1, 0, IMAGE_PNG, 0), 0);
    // The four bytes of "keep" are still there, so the refusal comes before the file is opened for
    // writing and truncated.
    EXPECT_EQ(ReadBytes(existing).size(), 4u);
}

// Quality 0 must give the same bytes as 1, and 250 the same as 100. The last check, that 1 and 100
// differ, proves that quality has an effect at all; a writer that ignored it would pass the two
// equalities.
TEST(ImageFile, JpegQualityIsClamped)
{
    RefHost host;
    BindObjects(host);
    std::vector<unsigned char> pixels(64 * 64 * 3);
    // The bytes climb by 7 and wrap at 256 (index 37 gives 259, stored as 3), so the picture has
    // enough detail for the quality to change the output.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<unsigned char>(i * 7);
    const auto low = host.GameDir() / "q0.jpg", one = host.GameDir() / "q1.jpg";
    const auto high = host.GameDir() / "q250.jpg", hundred = host.GameDir() / "q100.jpg";
    ASSERT_EQ(R_WriteImageFile(low.c_str(), pixels.data(), 64, 64, 0, IMAGE_JPEG, 0), 1);
    ASSERT_EQ(R_WriteImageFile(one.c_str(), pixels.data(), 64, 64, 0, IMAGE_JPEG, 1), 1);
    ASSERT_EQ(R_WriteImageFile(high.c_str(), pixels.data(), 64, 64, 0, IMAGE_JPEG, 250), 1);
    ASSERT_EQ(R_WriteImageFile(hundred.c_str(), pixels.data(), 64, 64, 0, IMAGE_JPEG, 100), 1);
    EXPECT_EQ(ReadBytes(low), ReadBytes(one));
    EXPECT_EQ(ReadBytes(high), ReadBytes(hundred));
    EXPECT_NE(ReadBytes(one), ReadBytes(hundred));
}

// The map registration tells the renderer the map: with screenshot_name 1 the screenshots
// are named after it, made safe for a file name; without a registration, with
// screenshot_name 0 and after a restart the base stays drovack.
TEST(ScreenshotName, ShotsAreNamedAfterTheRegisteredMap)
{
    struct Case {
        const char* map;   // null: no registration
        const char* name;  // screenshot_name
        const char* file;
    };
    // In "ha rb:or.v2" the space, the colon and the dot each become an underscore, and 000 follows
    // directly, hence v2000. Of a path just the last component stays, so "../../etc/evil" can't
    // lead out of the folder, and ".." turns into "__". An empty name counts as no map.
    const Case cases[] = {
        {"harbor", "1", "harbor000.jpg"},
        {"harbor", "0", "drovack000.jpg"},
        {nullptr, "1", "drovack000.jpg"},
        {"ha rb:or.v2", "1", "ha_rb_or_v2000.jpg"},
        {"..", "1", "__000.jpg"},
        {"../../etc/evil", "1", "evil000.jpg"},
        {"", "1", "drovack000.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map ? c.map : "(none)");
        // A new host for each row, so that no map name or numbering carries over and the single
        // file expected below is this row's shot.
        RefHost host;
        ASSERT_TRUE(host.Load());
        ASSERT_EQ(host.BindExtended(), 1);
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        if (c.map) {
            // None of these maps exists: the registration drops, and its name stays.
            try {
                host.exports.R_MapRegistrationStart(c.map);
            } catch (const RefHostError&) {
            }
            // Called even when the start threw, so that the registration is closed before the
            // frame begins.
            host.exports.R_MapRegistrationEnd();
        }
        // Set after the registration, so the cvar takes effect when the shot is taken and not when
        // the map is registered.
        host.SetCvar("screenshot_name", c.name);
        host.exports.R_BeginFrame(0);
        ASSERT_TRUE(host.Command("screenshot"));
        // Collects the names found in the folder, so a failure shows what the shot was called
        // instead.
        std::string made;
        for (const auto& entry : std::filesystem::directory_iterator(host.GameDir() / "scrnshot"))
            made += entry.path().filename().string() + " ";
        EXPECT_TRUE(std::filesystem::exists(host.GameDir() / "scrnshot" / c.file)) << made;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host.GameDir() / "scrnshot"),
                                std::filesystem::directory_iterator()),
                  1);
        // A new start knows no map until the engine registers it again.
        host.Shutdown();
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        // Rows whose first shot was already drovack000.jpg are skipped, because a second one would
        // be numbered 001. In the others the first shot bears the map's name, so drovack000.jpg
        // can come only from the shot after the restart.
        if (std::string(c.file) != "drovack000.jpg") {
            host.exports.R_BeginFrame(0);
            ASSERT_TRUE(host.Command("screenshot"));
            EXPECT_TRUE(std::filesystem::exists(host.GameDir() / "scrnshot" / "drovack000.jpg")) << host.Prints();
        }
        host.Shutdown();
    }
}

}  // namespace

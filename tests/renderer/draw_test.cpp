// 2D drawing and the frame's views read back from the window: a console character in its
// 8 x 8 cell, fills and the dimmed screen in their colours, a model view's grey inside its
// rectangle only; and the errors of bad fill colours, missing and refused pictures and a
// missing world.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/pic_writer.h"

namespace {

using rgb_t = std::array<int, 3>;

// A font whose every cell is filled with its own opaque colour.
rgb_t CellColour(int code) { return {code, 255 - code, (code * 37) & 255}; }

// Each 8 x 8 block is one character cell, 16 cells to a row, so the cell number doubles as the
// character code. Pixel (8, 32) gives row 4, column 1: 4 * 16 + 1 = 65, 'A', whose colour is {65,
// 190, 101}. Alpha is 255 throughout, so a cell that should not be drawn, such as the space, would
// show if it were.
tool_rgba_t CellFont()
{
    tool_rgba_t font;
    font.width = font.height = 128;
    font.rgba.resize(128 * 128 * 4);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const rgb_t c = CellColour((y / 8) * 16 + x / 8);
            uint8_t* p = &font.rgba[(y * 128 + x) * 4];
            p[0] = static_cast<uint8_t>(c[0]);
            p[1] = static_cast<uint8_t>(c[1]);
            p[2] = static_cast<uint8_t>(c[2]);
            p[3] = 255;
        }
    return font;
}

// Gives each test a freshly started renderer in a small window, with the coloured-cell font on
// disk and a frame already begun. The tests draw through host.exports and read the result back
// with Pixel before the frame is presented.
class Draw2D : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        Tool_WriteFile((host.GameDir() / "pics/conchars.tga").string(), Tool_EncodeTga(CellFont(), 32, tga_kind_t::Plain));
        // Runs after the plain font is written and before Init, so a derived fixture can add files
        // or replace the font and have them in place when the renderer starts.
        WriteMoreFiles();
        host.UseSmallWindow();
        // A fatal failure in SetUp makes gtest skip the test body, though TearDown still runs.
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        // The tests use fixed pixel positions, such as the mark at x 300 to 319, so a window of
        // another width would make their results meaningless.
        ASSERT_EQ(glimp.width, 320);
        host.exports.R_BeginFrame(0);
    }
    void TearDown() override
    {
        // The world pointer is a global that outlives the fixture. Clearing it keeps one test's
        // world from reaching the next, which matters to the test that expects none.
        r_worldmodel = nullptr;
        host.Shutdown();
    }
    virtual void WriteMoreFiles() {}

    // The pixel at (x, y) counted from the window's top left, as drawn so far.
    rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        // Reads the back buffer, because the tests look at a frame that has not been presented
        // yet.
        gl.glReadBuffer(GL_BACK);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // OpenGL counts rows from the bottom while the tests count from the top, hence the flip:
        // in a window 240 high, y = 24 reads row 215.
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // Checks the channels separately with non-fatal expectations, so one bad pixel reports each
    // wrong channel. The tolerance absorbs rounding in blending and in the conversion to 8 bits.
    static void ExpectNear(const rgb_t& got, const rgb_t& want, int tolerance, const char* where)
    {
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], want[i], tolerance) << where << " channel " << i;
    }

    RefHost host;
    const rgb_t clear{255, 0, 128};   // the start-up clear colour (1, 0, 0.5)
};

TEST_F(Draw2D, ConsoleCharacterFillsItsCell)
{
    // The braces turn 'A' into an int, since the list must have a single element type. 0xC1 is 'A'
    // with bit 7 set, a different cell here, and 255 is the last cell of the font.
    for (int code : {int{'A'}, 0xC1, 1, 255}) {
        SCOPED_TRACE(code);
        host.exports.R_BeginFrame(0);
        host.exports.Draw_ConChar(40, 24, code);
        for (int y = 24; y < 32; y++)
            for (int x = 40; x < 48; x++) ExpectNear(Pixel(x, y), CellColour(code), 2, "inside");
        // The cell covers x 40 to 47 and y 24 to 31, so these four samples lie one pixel beyond
        // each edge and catch a quad that is too large or shifted.
        ExpectNear(Pixel(39, 24), clear, 1, "left");
        ExpectNear(Pixel(48, 31), clear, 1, "right");
        ExpectNear(Pixel(40, 23), clear, 1, "above");
        ExpectNear(Pixel(47, 32), clear, 1, "below");
    }
}

TEST_F(Draw2D, CharactersUseOnlyTheirLowByteAndSkipSpacesAndRowsAbove)
{
    // 0x141 is 321, and 321 & 255 = 65, so the cell of 'A' is expected.
    host.exports.Draw_ConChar(0, 0, 0x141);   // 'A' with a stray high bit
    ExpectNear(Pixel(3, 3), CellColour('A'), 2, "masked");
    host.exports.Draw_ConChar(16, 0, ' ');
    // 32 | 128 = 160 has its own opaque cell in this font, so the clear colour here shows that the
    // character was skipped, not that its cell was empty.
    host.exports.Draw_ConChar(32, 0, ' ' | 128);
    ExpectNear(Pixel(19, 3), clear, 1, "space");
    ExpectNear(Pixel(35, 3), clear, 1, "space with bit 7");
    host.exports.Draw_ConChar(48, -8, 'B');   // the last row that still draws
    host.exports.Draw_ConChar(64, -9, 'B');
    ExpectNear(Pixel(50, 0), clear, 1, "y = -8 covers rows -8..-1 only");
    const float amber[3] = {1, 0, 0};
    // The tint multiplies the texel: cell 127 is {127, 128, 91}, and (1, 0, 0) leaves {127, 0, 0}.
    host.exports.Draw_ConCharEx(80, 0, 0x7F, amber);
    const rgb_t c = CellColour(0x7F);
    ExpectNear(Pixel(83, 3), {c[0], 0, 0}, 2, "tinted");
}

TEST_F(Draw2D, FillsAndDimmedScreenHaveTheirColours)
{
    host.exports.Draw_Fill(10, 10, 20, 20, 100);
    // The palette holds four bytes per entry, so entry 100 starts at byte 400.
    const uint8_t* entry = &r_images.palette[100 * 4];
    ExpectNear(Pixel(15, 15), {entry[0], entry[1], entry[2]}, 1, "palette fill");
    ExpectNear(Pixel(30, 15), clear, 1, "beside the fill");
    host.exports.Draw_Fill(40, 10, 5, 5, 255);
    entry = &r_images.palette[255 * 4];
    ExpectNear(Pixel(42, 12), {entry[0], entry[1], entry[2]}, 1, "entry 255, alpha unused");

    host.exports.Draw_FillColor(60, 10, 20, 20, 0.25f, 0.5f, 0.75f, 1);
    ExpectNear(Pixel(65, 15), {64, 128, 191}, 2, "opaque colour fill");
    // Half of each colour is mixed: red 0.5 * 0 + 0.5 * 255 = 127.5, and blue 0.5 * 255 + 0.5 *
    // 128 = 191.5.
    host.exports.Draw_FillColor(90, 10, 20, 20, 0, 0, 1, 0.5f);
    ExpectNear(Pixel(95, 15), {128, 0, 191}, 2, "half colour over the clear colour");

    // Dimming leaves a fifth of what is already there: 255 becomes 51, 128 becomes 26, and the
    // fill's 64 becomes 13. It must follow the fills, since it darkens only what was drawn before
    // it.
    host.exports.Draw_DimScreen();
    ExpectNear(Pixel(200, 200), {51, 0, 26}, 2, "dimmed clear colour");
    ExpectNear(Pixel(65, 15), {13, 26, 38}, 2, "dimmed fill");
}

TEST_F(Draw2D, ModelViewIsGreyInsideItsRectangleOnly)
{
    refdef_t view{};
    view.x = 40;
    view.y = 30;
    view.width = 100;
    view.height = 80;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    // No world is loaded in this fixture, and a view without flags would end in the error that
    // ViewWithoutWorldIsDropped expects.
    view.rdflags = VIEW_MODEL_ONLY;
    host.exports.R_RenderRefdef(&view);
    const rgb_t grey{77, 77, 77};
    ExpectNear(Pixel(40, 30), grey, 1, "top left");
    // The last pixel inside is 40 + 100 - 1 = 139 across and 30 + 80 - 1 = 109 down. Sampling
    // opposite corners and their outer neighbours catches a rectangle that is off by one or placed
    // from the wrong edge of the window.
    ExpectNear(Pixel(139, 109), grey, 1, "bottom right");
    ExpectNear(Pixel(39, 30), clear, 1, "left of it");
    ExpectNear(Pixel(140, 109), clear, 1, "right of it");
    ExpectNear(Pixel(40, 29), clear, 1, "above it");
    ExpectNear(Pixel(139, 110), clear, 1, "below it");
    // The 2D state is back: a fill lands where 2D puts it.
    host.exports.Draw_Fill(0, 0, 4, 4, 0);
    ExpectNear(Pixel(1, 1), {r_images.palette[0], r_images.palette[1], r_images.palette[2]}, 1, "2D after the view");
}

TEST_F(Draw2D, RawFrameIsStretchedThroughTheScreenPalette)
{
    // The screen palette is 256 entries of three bytes with no alpha, unlike the four-byte entries
    // of r_images.palette.
    std::vector<uint8_t> palette(768, 0);
    palette[3 * 7 + 1] = 255;   // 7: green
    palette[3 * 9 + 2] = 255;   // 9: blue
    host.exports.R_SetScreenPalette(palette.data());
    host.exports.R_BeginFrame(0);
    // Two columns (7 then 9), three rows, drawn 40 x 30.
    const uint8_t pixels[6] = {7, 9, 7, 9, 7, 9};
    // Each source column becomes 20 pixels wide: entry 7 covers x 100 to 119 and entry 9 covers
    // 120 to 139. The samples at 105 and 135 stay clear of the seam, and the three rows are alike,
    // so the row sampled does not matter.
    host.exports.Draw_RawImage(100, 100, 40, 30, 2, 3, pixels);
    ExpectNear(Pixel(105, 115), {0, 255, 0}, 1, "left half");
    ExpectNear(Pixel(135, 115), {0, 0, 255}, 1, "right half");
    ExpectNear(Pixel(99, 115), clear, 1, "outside");
    host.exports.Draw_RawImage(0, 0, 10, 10, 0, 3, pixels);   // no columns: nothing
    host.exports.Draw_RawImage(0, 0, 10, 10, 2, 3, nullptr);
    ExpectNear(Pixel(5, 5), clear, 1, "refused frames draw nothing");
}

TEST_F(Draw2D, BadFillColourEndsTheGame)
{
    // 256 is the first index past the palette, and -1 covers the lower end. The valid ends, 0 and
    // 255, are drawn by other tests.
    for (int index : {256, 1000, -1}) {
        SCOPED_TRACE(index);
        try {
            host.exports.Draw_Fill(0, 0, 4, 4, index);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // indices are still tried.
            ADD_FAILURE() << "no error";
        } catch (const RefHostError& error) {
            EXPECT_EQ(error.code, ERR_FATAL);
            EXPECT_STREQ(error.what(), "Draw_Fill: bad color");
        }
    }
}

TEST_F(Draw2D, MissingPicturesAreSaidForTheDrawingSlotsOnly)
{
    // Drops the start-up messages, so that only lines caused by the calls below are counted.
    host.prints.clear();
    int w = 0, h = 0;
    // A missing picture reports its size as -1 by -1. The starting zeros prove that the call wrote
    // both values.
    host.exports.Draw_PicSize(&w, &h, "nothere");
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    host.exports.Draw_PicAtAlpha(0, 0, "nothere", 0.5f);
    const float tint[4] = {1, 1, 1, 1};
    host.exports.Draw_PicTinted(0, 0, "nothere", tint);
    // Joins the lines that begin with the message; rfind with position 0 is a starts-with test. It
    // scans the whole list on each call, so the second use covers everything since the clear.
    auto said = [&] {
        std::string lines;
        for (const auto& line : host.prints)
            if (line.text.rfind("Can't find pic", 0) == 0) lines += line.text;
        return lines;
    };
    EXPECT_EQ(said(), "");
    host.exports.Draw_PicAt(0, 0, "nothere");
    // Each slot gets its own name, so the expected text shows which call printed which line and in
    // what order.
    host.exports.Draw_PicScaled(0, 0, 8, 8, "nothere2");
    host.exports.Draw_PicScaledAlpha(0, 0, 8, 8, "nothere3", 1);
    host.exports.Draw_TilePic(0, 0, 8, 8, "nothere4");
    EXPECT_EQ(said(),
              "Can't find pic: nothere\nCan't find pic: nothere2\nCan't find pic: nothere3\nCan't find pic: nothere4\n");
}

// A console background cut short is said once and drawn as the missing-picture texture;
// every frame is still presented.
TEST_F(Draw2D, RefusedPictureIsSaidOnceAndFramesGoOn)
{
    tool_rgba_t pic{64, 64, std::vector<uint8_t>(64 * 64 * 4, 90)};
    std::vector<uint8_t> cut = Tool_EncodeTga(pic, 32, tga_kind_t::Plain);
    // The header still promises 64 x 64 pixels of four bytes, 16384 bytes in all, but the file now
    // ends before that much data.
    cut.resize(cut.size() - 100);
    ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "pics/conback.tga").string(), cut));
    host.prints.clear();
    // A different mark per frame proves that the pixels read belong to the current frame and not
    // to an earlier one.
    const rgb_t marks[] = {{0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (const rgb_t& mark : marks) {
        host.exports.R_BeginFrame(0);
        ASSERT_NO_THROW(host.exports.Draw_PicScaled(0, 0, 320, 240, "/pics/conback.tga"));
        host.exports.Draw_FillColor(300, 0, 20, 20, mark[0] / 255.0f, mark[1] / 255.0f, mark[2] / 255.0f, 1);
        // The frame to be presented: its own mark over the stretched 8 x 8 red-dot tiling.
        ExpectNear(Pixel(310, 10), mark, 2, "the frame's mark");
        // Stretching 8 x 8 texels over 320 x 240 makes each one 40 x 30 pixels. (100, 75) is the
        // centre of texel (2, 2) and (20, 15) the centre of texel (0, 0), so filtering between
        // neighbours cannot blur either sample.
        ExpectNear(Pixel(100, 75), {255, 0, 0}, 2, "a dot of the missing-picture texture");
        ExpectNear(Pixel(20, 15), {0, 0, 0}, 2, "between its dots");
        // Presenting comes after the reads, because the back buffer's contents are undefined once
        // the buffers are swapped.
        ASSERT_NO_THROW(host.exports.GLimp_EndFrame());
    }
    // Counts a line that names the file anywhere in it, so a second message in other words would
    // also break the count of one over three frames.
    int said = 0;
    for (const auto& line : host.prints)
        if (line.text.find("pics/conback.tga") != std::string::npos) {
            said++;
            EXPECT_EQ(line.text, "Corrupt tga file pics/conback.tga\n\nPlease un-install, then re-install Drovack from the CD.\n");
        }
    EXPECT_EQ(said, 1) << host.Prints();
    // Outside the 2D layer the same file is still the drop error.
    char name[] = "pics/conback.tga";
    EXPECT_THROW(GL_FindImage(name, IK_PIC), RefHostError);
}

TEST_F(Draw2D, PicturesAreFoundByShortNameAndGamePath)
{
    tool_rgba_t pic;
    pic.width = 16;
    pic.height = 8;
    pic.rgba.assign(16 * 8 * 4, 255);
    for (size_t i = 0; i < pic.rgba.size(); i += 4) pic.rgba[i + 1] = 0;   // magenta
    Tool_WriteFile((host.GameDir() / "pics/box.tga").string(), Tool_EncodeTga(pic, 32, tga_kind_t::Plain));
    std::filesystem::create_directories(host.GameDir() / "textures");
    Tool_WriteFile((host.GameDir() / "textures/foo.tga").string(), Tool_EncodeTga(pic, 32, tga_kind_t::Plain));
    int w = 0, h = 0;
    // The short name stands for pics/box.tga, while a leading slash marks a path from the game
    // directory.
    host.exports.Draw_PicSize(&w, &h, "box");
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    host.exports.Draw_PicSize(&w, &h, "/textures/foo.tga");
    EXPECT_EQ(w, 16);
    host.exports.Draw_PicSize(&w, &h, "/textures/foo");   // a game path is taken as given
    EXPECT_EQ(w, -1);
    host.exports.Draw_PicAt(200, 100, "box");
    // Drawn at (200, 100), the 16 x 8 picture ends at pixel (215, 107), so this is its last corner
    // and x = 216 is already outside.
    ExpectNear(Pixel(215, 107), {255, 0, 255}, 1, "picture at its size");
    ExpectNear(Pixel(216, 107), clear, 1, "beside the picture");
}

TEST_F(Draw2D, ViewWithoutWorldIsDropped)
{
    refdef_t view{};
    view.width = 100;
    view.height = 100;
    view.fov_x = view.fov_y = 90;
    try {
        host.exports.R_RenderRefdef(&view);
        ADD_FAILURE() << "no error";
    } catch (const RefHostError& error) {
        // A missing world is a drop error, unlike the fatal one for a bad fill colour.
        EXPECT_EQ(error.code, ERR_DROP);
        EXPECT_STREQ(error.what(), "R_RenderView: NULL worldmodel");
    }
    view.rdflags = VIEW_INTERFACE_MODEL;   // the interface's model view needs no world
    EXPECT_NO_THROW(host.exports.R_RenderRefdef(&view));
}

TEST_F(Draw2D, TranslucentEntitiesDrawFarthestFirstAndTheViewWeaponLast)
{
    // With the eye at the origin, the x coordinate is the distance. Entities 1 and 4 tie at 30 and
    // keep their input order, then come 3 at 20 and 0 at 10, with the flagged entity 2 last.
    render_entity_t e[5]{};
    const float distances[5] = {10, 30, 0, 20, 30};
    for (int i = 0; i < 5; i++) e[i].origin[0] = distances[i];
    e[2].flags = RENDER_VIEW_WEAPON;
    const int indices[5] = {0, 1, 2, 3, 4};
    const vec3_t eye = {0, 0, 0};
    float keys[5];
    int order[5];
    // The count is asserted because the next line reads that many entries from order.
    ASSERT_EQ(R_SortEntities(e, indices, 5, eye, keys, order), 5);
    EXPECT_EQ(std::vector<int>(order, order + 5), (std::vector<int>{1, 4, 3, 0, 2}));
}

TEST_F(Draw2D, InterfaceModelViewKeepsThe2DAroundAndBehindIt)
{
    // The fill covers exactly the view's rectangle. A VIEW_MODEL_ONLY view would paint it grey,
    // while this kind must leave it visible.
    host.exports.Draw_Fill(40, 30, 100, 80, 100);
    refdef_t view{};
    view.x = 40;
    view.y = 30;
    view.width = 100;
    view.height = 80;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    view.rdflags = VIEW_INTERFACE_MODEL;
    view.blend[3] = 0;
    host.exports.R_RenderRefdef(&view);
    const uint8_t* entry = &r_images.palette[100 * 4];
    ExpectNear(Pixel(60, 50), {entry[0], entry[1], entry[2]}, 1, "2D behind the model view");
}

TEST_F(Draw2D, FrameRateFollowsTheClockSteps)
{
    host.SetCvar("r_sfx_gametime", "1");
    refdef_t view{};
    view.width = view.height = 16;
    view.fov_x = view.fov_y = 90;
    view.rdflags = VIEW_INTERFACE_MODEL;
    struct Step {
        // The rate is one over the time since the previous view, so the steps depend on their
        // order. 10.0 to 10.5 gives 1 / 0.5 = 2, and 12.5 to 12.75 gives 4. The first view and the
        // two-second gap both give 99, and a repeated time gives 1000000 in place of a division by
        // zero.
        float time, fps;
    } steps[] = {{10.0f, 99}, {10.5f, 2}, {10.5f, 1000000}, {12.5f, 99}, {12.75f, 4}};
    for (const Step& s : steps) {
        view.time = s.time;
        host.exports.R_RenderRefdef(&view);
        EXPECT_FLOAT_EQ(rv.fps, s.fps) << s.time;
    }
}

TEST_F(Draw2D, ScaleBelowOneKeepsTheUnscaledProjection)
{
    // If 0.5 were applied, the fill at (300, 220) would land near (150, 110) and the sample at
    // (305, 225) would miss it.
    host.exports.R_Set2DScale(0.5f);
    host.exports.Draw_Fill(300, 220, 10, 10, 100);
    const uint8_t* entry = &r_images.palette[100 * 4];
    ExpectNear(Pixel(305, 225), {entry[0], entry[1], entry[2]}, 1, "scale 0.5 as 1");
    host.exports.R_Set2DScale(2);
    host.exports.Draw_Fill(10, 10, 5, 5, 100);
    // At scale 2 the 5 x 5 fill at (10, 10) covers pixels 20 to 29 both ways, so 28 is inside and
    // 31 outside.
    ExpectNear(Pixel(28, 28), {entry[0], entry[1], entry[2]}, 1, "scale 2 doubles");
    ExpectNear(Pixel(31, 31), clear, 1, "beyond the doubled fill");
}

}  // namespace

namespace {

// With the same texel everywhere, neither filtering nor the choice of cell can change the colour,
// so a wrong result must come from tint, blend or alpha test.
tool_rgba_t Uniform(int size, std::array<uint8_t, 4> texel)
{
    tool_rgba_t pic;
    pic.width = pic.height = size;
    for (int i = 0; i < size * size; i++) pic.rgba.insert(pic.rgba.end(), texel.begin(), texel.end());
    return pic;
}

// Characters drawn one after another share their state; whatever is drawn next must still see
// alpha testing on, blending off, replace and white, so a tint or blend left over would show.
// Opaque white glyphs show their colour alone, beside a solid and a mostly transparent picture.
class CharRun : public Draw2D {
protected:
    void WriteMoreFiles() override
    {
        const auto dir = host.GameDir() / "pics";
        Tool_WriteFile((dir / "solid.tga").string(), Tool_EncodeTga(Uniform(8, {40, 200, 90, 255}), 32, tga_kind_t::Plain));
        // The expected result for this picture is the clear colour: alpha 100 must fail the alpha
        // test. With that test and blending both off it would show as {250, 250, 0}, and with
        // blending on it would mix into the background.
        Tool_WriteFile((dir / "faint.tga").string(), Tool_EncodeTga(Uniform(8, {250, 250, 0, 100}), 32, tga_kind_t::Plain));
        WriteFont();
    }
    virtual void WriteFont() = 0;

    enum kind_t { CHAR, CHAR_EX, SOLID_PIC, FAINT_PIC, FILL, CHAR2 };
    // For the character kinds code is the character, for FILL it is the palette index, and the
    // picture kinds ignore it. want is the colour expected inside the step's 8 x 8 square.
    struct step_t {
        kind_t kind;
        int code;
        rgb_t want;
    };
    // Draws the steps left to right 16 pixels apart, then reads each back.
    void DrawAndCheck(const std::vector<step_t>& steps)
    {
        const float blue[3] = {0, 0, 1};
        int x = 0;
        // The whole run is drawn before anything is read, so no read-back comes between two draws
        // and state left by one step meets the next directly. At 16 pixels a step, the 320-pixel
        // window holds 20 steps.
        for (const step_t& step : steps) {
            switch (step.kind) {
            case CHAR: host.exports.Draw_ConChar(x, 16, step.code); break;
            case CHAR_EX: host.exports.Draw_ConCharEx(x, 16, step.code, blue); break;
            case SOLID_PIC: host.exports.Draw_PicScaled(x, 16, 8, 8, "solid"); break;
            case FAINT_PIC: host.exports.Draw_PicScaled(x, 16, 8, 8, "faint"); break;
            case FILL: host.exports.Draw_Fill(x, 16, 8, 8, step.code); break;
            case CHAR2: host.exports.Draw_ConChar2(x, 16, step.code); break;
            }
            x += 16;
        }
        x = 0;
        for (const step_t& step : steps) {
            SCOPED_TRACE(x / 16);
            ExpectNear(Pixel(x + 3, 19), step.want, 2, "inside");
            x += 16;
        }
    }
    // The colour of a FILL step with code 100, whose entry starts at byte 400.
    rgb_t Grey() const { return {r_images.palette[400], r_images.palette[401], r_images.palette[402]}; }
    const rgb_t white{255, 255, 255}, blue{0, 0, 255}, solid{40, 200, 90};
};

// Adds the high font beside the base fixture's plain one. The plain font stays in use for code 1
// and for Draw_ConChar2, which is why those steps expect cell colours and not white.
class HighFontRun : public CharRun {
    void WriteFont() override
    {
        Tool_WriteFile((host.GameDir() / "pics/conchars_high_11x11.tga").string(),
                       Tool_EncodeTga(Uniform(256, {255, 255, 255, 255}), 32, tga_kind_t::Plain));
    }
};

// A console font wider than 128 is filtered and drawn blended.
class FilteredFontRun : public CharRun {
    void WriteFont() override
    {
        // Replaces the font the base SetUp has just written. No coloured cells remain, so
        // Draw_ConChar2 is expected to give white here, unlike in HighFontRun.
        Tool_WriteFile((host.GameDir() / "pics/conchars.tga").string(),
                       Tool_EncodeTga(Uniform(256, {255, 255, 255, 255}), 32, tga_kind_t::Plain));
    }
};

TEST_F(HighFontRun, CharactersBetweenOtherDrawsKeepEveryColour)
{
    ASSERT_EQ(host.Cvar("r_conchar_high")->string, std::string("1"));
    const rgb_t amber{255, 219, 115};
    // Tinted characters stand before and after the other kinds of draw. If the amber tint leaked,
    // the solid picture {40, 200, 90} would come out near {40, 172, 41}, well beyond the tolerance
    // of 2.
    DrawAndCheck({
        {CHAR, 'A', white}, {CHAR, 'A' | 128, amber}, {SOLID_PIC, 0, solid}, {CHAR, 'B' | 128, amber},
        {FAINT_PIC, 0, clear}, {CHAR_EX, 'C', blue}, {FILL, 100, Grey()}, {CHAR, 'D' | 128, amber},
        {CHAR, 1, CellColour(1)}, {CHAR, 'E' | 128, amber}, {CHAR2, 'F', CellColour('F')}, {CHAR, 'G', white},
        {SOLID_PIC, 0, solid},
    });
}

TEST_F(FilteredFontRun, CharactersBetweenOtherDrawsKeepEveryColour)
{
    // Without the filtered path the steps below would exercise different drawing code, so the test
    // stops here if it is not active.
    ASSERT_TRUE(draw_fonts.filtered_console);
    // Blue precedes the solid and the faint picture. Left over, it would cut the solid one down to
    // {0, 0, 90}.
    DrawAndCheck({
        {CHAR, 'A', white}, {CHAR_EX, 'B', blue}, {SOLID_PIC, 0, solid}, {CHAR_EX, 'C', blue}, {FAINT_PIC, 0, clear},
        {CHAR, 'D', white}, {FILL, 100, Grey()}, {CHAR_EX, 'E', blue}, {CHAR2, 'F', white}, {CHAR, 'G', white},
        {SOLID_PIC, 0, solid},
    });
}

}  // namespace

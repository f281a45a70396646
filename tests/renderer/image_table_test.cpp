// Image table against the driver: lookups, replacements and their priority, upload sizes, mip
// levels and filters read back from the driver, the built-in images, imagelist and the
// readers' refusals as the game sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "renderer/image/r_builtin.h"
#include "renderer/image/r_image_table.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/pic_writer.h"

namespace {

std::map<std::string, int> file_sources;   // game path -> folder id; missing: 1

// Stands in for the engine's file lookup: -1 means that the file does not exist, otherwise the
// folder id. A higher id outranks a lower one, as ReplacementPriority relies on. It is a plain
// function without an object, so it finds the folder through RefHost::current and the ids in a
// global map.
int TestFileSource(const char* path)
{
    // With an error code the existence check reports trouble as "not there" instead of throwing
    // through the renderer.
    std::error_code ec;
    if (!std::filesystem::exists(RefHost::current->GameDir() / path, ec))
        return -1;
    auto it = file_sources.find(path);
    return it == file_sources.end() ? 1 : it->second;
}

tool_rgba_t Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    tool_rgba_t p{w, h, {}};
    for (int i = 0; i < w * h; i++)
        p.rgba.insert(p.rgba.end(), {r, g, b, a});
    return p;
}

// Starts the image table on a real context with a game folder that holds little but the palette.
// Each test writes the files it needs and then asks for them by name, as the game would.
class ImageTableTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked for
        // here before any call reaches the driver.
        if (HasFatalFailure())
            return;
        // The map is global, so ids set by an earlier test would otherwise still rank this one's
        // files.
        file_sources.clear();
        ri.FS_FileSource = TestFileSource;
        // The palette must be on disk before GL_InitImages reads it; MissingPaletteIsFatal shows
        // what happens without it.
        Write("pics/colormap.pcx", Tool_SampleColormapPcx());
        GL_InitImages();
        // The filter mode outlives a restart of the table; an earlier test's choice must not reach
        // this one.
        GL_SetTextureFilterMode("GL_LINEAR_MIPMAP_NEAREST");
    }
    void TearDown() override
    {
        // The images go first, while what the base fixture set up is still there.
        GL_ShutdownImages();
        GLTest::TearDown();
    }
    // A failed assertion here returns only from this helper; the test itself goes on and fails
    // later when the file is missing.
    void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::path full = host.GameDir() / path;
        std::filesystem::create_directories(full.parent_path());
        ASSERT_TRUE(Tool_WriteFile(full.string(), bytes));
    }
    // Fills the whole picture with one palette index. Index 255 makes it transparent, which the
    // JPEG case uses.
    void WritePcx(const std::string& path, int w, int h, uint8_t index)
    {
        std::vector<uint8_t> idx(static_cast<size_t>(w) * h, index);
        std::vector<uint8_t> pal = Tool_SamplePalette();
        Write(path, Tool_EncodePcx(idx.data(), w, h, pal.data()));
    }
    // GL_FindImage folds the name to lower case in the caller's buffer, so the name is copied to a
    // writable array first. Names longer than 127 characters would be cut.
    image_t* Find(const std::string& name, int type)
    {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
        return GL_FindImage(buffer, type);
    }
    int Param(image_t* image, GLenum name) { return TextureParam(image, name); }
    // Levels the driver holds: the first level with width 0 ends them.
    int Levels(image_t* image)
    {
        GL_BindTexture(image->texnum);
        int level = 0;
        for (;; level++) {
            GLint w = 0;
            gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
            // The bound on the level ends the loop even if the driver did not report a width of 0.
            if (w == 0 || level > 20)
                return level;
        }
    }
    // Reads level 0 at the uploaded size, which may differ from the reported width and height: a
    // 320x200 picture can be held as 256x256.
    std::vector<uint8_t> ReadBack(image_t* image)
    {
        GL_BindTexture(image->texnum);
        std::vector<uint8_t> px(static_cast<size_t>(image->upload_width) * image->upload_height * 4);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

// Compares the texels in the driver with the ones the builder makes, so the path through the
// upload must not change them.
TEST_F(ImageTableTest, BuiltinImagesReadBackWithTheirLevels)
{
    R_MakeBuiltinTextures();
    ASSERT_NE(r_notexture, nullptr);
    ASSERT_NE(r_particle_image, nullptr);
    EXPECT_STREQ(r_notexture->name, "***r_notexture***");
    EXPECT_STREQ(r_particle_image->name, "***particle***");
    uint8_t want[256];
    R_BuildNoTexturePixels(want);
    EXPECT_EQ(ReadBack(r_notexture), std::vector<uint8_t>(want, want + 256));
    EXPECT_EQ(Levels(r_notexture), 4);   // 8, 4, 2, 1
    EXPECT_EQ(r_notexture->mip_levels, 4);
    EXPECT_EQ(r_particle_image->has_alpha, 1);
    EXPECT_EQ(r_notexture->has_alpha, 0);
    // A map change keeps both.
    r_images.registration_sequence++;
    // After the sequence has moved on, the images count as not used by the current map. The
    // built-in two must survive this all the same.
    GL_FreeUnusedImages();
    EXPECT_NE(r_notexture->texnum, 0u);
    EXPECT_NE(r_particle_image->texnum, 0u);
}

TEST_F(ImageTableTest, NamesAreCaseFoldedAndShortNamesRefused)
{
    WritePcx("textures/foo.pcx", 16, 16, 20);
    // An array and not a literal, because the call changes the name in place, as the next check
    // shows.
    char upper[] = "textures/Foo.PCX";
    image_t* a = GL_FindImage(upper, IK_WALL);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(upper, "textures/foo.pcx");
    EXPECT_EQ(Find("textures/foo.pcx", IK_WALL), a);
    // The count is kept to show that a refused name takes no record from the table.
    int used = r_images.used;
    EXPECT_EQ(Find("a.tg", IK_WALL), nullptr);
    EXPECT_EQ(r_images.used, used);
    EXPECT_EQ(Find("textures/none.pcx", IK_WALL), nullptr);
}

// Two sizes are kept for each image: the one uploaded, and the one reported to the game. A
// replacement may have more texels, but it must report the size of the original so that it is
// drawn just as large.
TEST_F(ImageTableTest, PictureGoesUpAtPowersOfTwoAndItsReplacementAtItsOwnSize)
{
    WritePcx("pics/title.pcx", 320, 200, 40);
    image_t* pic = Find("pics/title.pcx", IK_PIC);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->upload_width, 256);
    EXPECT_EQ(pic->upload_height, 256);
    EXPECT_EQ(pic->width, 320);
    EXPECT_EQ(pic->height, 200);
    EXPECT_EQ(Levels(pic), 1);
    EXPECT_EQ(Param(pic, GL_TEXTURE_MIN_FILTER), GL_LINEAR);   // no mipmap filter without levels

    // A new name is needed, because title.pcx is already in the table and a second lookup would
    // return that image without reading any file.
    WritePcx("pics/logo.pcx", 320, 200, 40);
    Write("pics/logo.png", Tool_EncodePng(Solid(640, 400, 9, 8, 7, 255), 3));
    image_t* logo = Find("pics/logo.pcx", IK_PIC);
    ASSERT_NE(logo, nullptr);
    // Neither rounded to powers of two nor held at 256, unlike the PCX above.
    EXPECT_EQ(logo->upload_width, 640);
    EXPECT_EQ(logo->upload_height, 400);
    EXPECT_EQ(logo->width, 320);   // reported as the picture it replaces
    EXPECT_EQ(logo->height, 200);
    EXPECT_NE(host.Prints().find("pics/logo.png replaces pics/logo.pcx (decoded 640x400, reported 320x200)"),
              std::string::npos) << host.Prints();
}

// The uploaded width tells which file won: the originals are 16 wide, pictures in the same folder
// 32, and those under hires/ 64. Each case uses a new name so that no earlier image is found
// instead.
TEST_F(ImageTableTest, ReplacementPriority)
{
    // A PNG from a lower-priority folder than the PCX is ignored.
    WritePcx("textures/low.pcx", 16, 16, 40);
    Write("textures/low.png", Tool_EncodePng(Solid(32, 32, 1, 2, 3, 255), 4));
    // The PCX has the higher id, 3 against 2, so its folder outranks the one with the PNG.
    file_sources["textures/low.pcx"] = 3;
    file_sources["textures/low.png"] = 2;
    image_t* low = Find("textures/low.pcx", IK_WALL);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->upload_width, 16);
    EXPECT_NE(host.Prints().find("textures/low.png ignored, textures/low.pcx comes from a higher-priority game directory"),
              std::string::npos);

    // A JPEG never replaces a PCX with a transparent index.
    WritePcx("textures/holes.pcx", 16, 16, 255);
    Write("textures/holes.jpg", Tool_EncodeJpeg(Solid(32, 32, 1, 2, 3, 255), 90));
    image_t* holes = Find("textures/holes.pcx", IK_WALL);
    ASSERT_NE(holes, nullptr);
    // A JPEG has no alpha channel, so taking it would fill the holes that index 255 makes.
    EXPECT_EQ(holes->upload_width, 16);
    EXPECT_NE(host.Prints().find("textures/holes.jpg ignored: JPEG cannot replace textures/holes.pcx, which has alpha"),
              std::string::npos);

    // hires/ replaces only when no same-folder picture does.
    WritePcx("textures/wall.pcx", 16, 16, 40);
    Write("hires/textures/wall.tga", Tool_EncodeTga(Solid(64, 64, 5, 5, 5, 255), 24, tga_kind_t::RunLength));
    image_t* wall = Find("textures/wall.pcx", IK_WALL);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->upload_width, 64);
    // The texels come from the hires/ file, while the reported width remains that of the PCX.
    EXPECT_EQ(wall->width, 16);
    WritePcx("textures/both.pcx", 16, 16, 40);
    Write("textures/both.png", Tool_EncodePng(Solid(32, 32, 1, 2, 3, 255), 3));
    Write("hires/textures/both.tga", Tool_EncodeTga(Solid(64, 64, 5, 5, 5, 255), 24, tga_kind_t::Plain));
    image_t* both = Find("textures/both.pcx", IK_WALL);
    ASSERT_NE(both, nullptr);
    // With both candidates present, 32 shows that the PNG beside the original is taken before the
    // one under hires/.
    EXPECT_EQ(both->upload_width, 32);
    // r_hires 0: no hires/ lookup.
    host.SetCvar("r_hires", "0");
    WritePcx("textures/plain.pcx", 16, 16, 40);
    Write("hires/textures/plain.tga", Tool_EncodeTga(Solid(64, 64, 5, 5, 5, 255), 24, tga_kind_t::Plain));
    image_t* plain = Find("textures/plain.pcx", IK_WALL);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->upload_width, 16);
}

TEST_F(ImageTableTest, MipLevelsAndFilters)
{
    // The entry point is set before the table is started again, because GL_InitImages decides on
    // multitexture from what it finds then. The assertion below confirms that it did.
    glproc.glActiveTexture = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(GLProc_GetProcAddress("glActiveTexture"));
    GL_InitImages();
    ASSERT_TRUE(r_images.multitexture);
    Write("textures/solid.tga", Tool_EncodeTga(Solid(64, 32, 100, 100, 100, 255), 24, tga_kind_t::Plain));
    image_t* wall = Find("textures/solid.tga", IK_WALL);
    ASSERT_NE(wall, nullptr);
    // The longer side sets the count: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(Levels(wall), 7);   // 64x32 .. 1x1
    EXPECT_EQ(Param(wall, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    // An alpha wall through the default driver name goes up as one level, with a plain filter.
    Write("textures/grate.tga", Tool_EncodeTga(Solid(16, 16, 100, 100, 100, 128), 32, tga_kind_t::Plain));
    image_t* grate = Find("textures/grate.tga", IK_WALL);
    ASSERT_NE(grate, nullptr);
    EXPECT_EQ(Levels(grate), 1);
    EXPECT_EQ(Param(grate, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    // Mode names are accepted in any case, and a change reaches textures that are already loaded,
    // as the wall shows.
    GL_SetTextureFilterMode("gl_linear_mipmap_linear");
    EXPECT_EQ(Param(wall, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    // The grate has only one level, so it must keep the plain filter: under a mipmap filter a
    // texture without its other levels is incomplete.
    EXPECT_EQ(Param(grate, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    host.prints.clear();
    GL_SetTextureFilterMode("GL_LINEAR_MIPMAP_LINER");
    EXPECT_EQ(host.Prints(), "bad filter name\n");
    // The misspelt name leaves the mode chosen before it in force.
    EXPECT_EQ(r_images.filter_min, GL_LINEAR_MIPMAP_LINEAR);
}

// Every level the driver holds, read back, against the scalar copy through the colour table and
// the mip chain made from it: powers of two and not, small and large, with a table (gamma,
// intensity or both) and without one, npot allowed or not. Large pictures through a table go up
// in bands of rows, of wide rows and narrower, and one texel below opaque among them sends level 0
// again with its alpha.
TEST_F(ImageTableTest, UploadedLevelsMatchTheCopyAndItsMipChain)
{
    // The intensity table is the same for all cases; gamma is rebuilt inside the loop.
    GL_BuildIntensityTable(2.0f, r_images.intensity);
    struct upload_case_t {
        int w, h;
        bool npot, intensity;
        float gamma;
        int translucent = -1;   // the texel given alpha 7, or -1 for an opaque picture
    };
    // 2048 * 63 + 5 is texel 5 of the last row in a 2048x64 picture, so its alpha is met only
    // after the earlier rows. The 0 in the last case puts it in the very first texel instead.
    const upload_case_t cases[] = {{64, 64, false, true, 1.0f},   {128, 32, true, true, 1.4f}, {64, 16, false, false, 1.4f},
                                   {64, 16, false, false, 1.0f},  {2, 64, true, true, 1.0f},   {64, 2, false, false, 1.0f},
                                   {48, 20, true, true, 1.4f},    {48, 20, true, false, 1.0f}, {512, 512, false, true, 1.4f},
                                   {512, 256, true, false, 1.0f}, {1024, 1024, false, true, 1.0f}, {2048, 64, true, true, 1.4f},
                                   {2048, 64, false, true, 1.0f, 2048 * 63 + 5}, {512, 512, true, true, 1.4f, 0}};
    std::mt19937 rng(3);
    uint32_t texture = 0;
    gl.glGenTextures(1, &texture);
    // Translucent levels go up whole rather than as one level under this driver name.
    const bool multitexture = r_images.multitexture;
    r_images.multitexture = false;
    for (const upload_case_t& c : cases) {
        std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = (i & 3) == 3 ? 255 : static_cast<uint8_t>(rng());
        if (c.translucent >= 0)
            px[static_cast<size_t>(c.translucent) * 4 + 3] = 7;
        GL_BuildGammaTable(c.gamma, r_images.gamma);
        uint8_t table[256];
        // The expected table is intensity first and gamma on its result, or gamma alone when the
        // case does not allow intensity.
        for (int i = 0; i < 256; i++)
            table[i] = r_images.gamma[c.intensity ? r_images.intensity[i] : i];
        // Only the reference is made on the scalar path. The choice is given back before the
        // upload, which therefore runs on the path it would normally take.
        GL_ForceTexelPath(TEXEL_SCALAR);
        std::vector<uint8_t> want(px.size());
        GL_CopyMapped(px.data(), want.data(), px.size() / 4, table);
        GL_ForceTexelPath(-1);
        // GL_Upload32 takes its rules from r_load and leaves its sizes there, so each case starts
        // from a cleared record. The driver's own limit is used so that no picture is scaled down.
        r_load = image_load_t{};
        r_load.size_limit = GL_MaxTextureSize();
        r_load.npot_allowed = c.npot;
        r_load.intensity_allowed = c.intensity;
        GL_BindTexture(texture);
        // The result is 1 when any texel is not opaque, even if it is a single one.
        EXPECT_EQ(GL_Upload32(px.data(), c.w, c.h, true), c.translucent >= 0 ? 1 : 0) << c.w << "x" << c.h;
        // These stop the test, because the buffers and the level loop below rely on exactly these
        // sizes.
        ASSERT_EQ(r_load.upload_width, c.w);
        ASSERT_EQ(r_load.upload_height, c.h);
        ASSERT_EQ(r_load.upload_levels, GL_MipLevelCount(c.w, c.h));
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        int w = c.w, h = c.h;
        for (int level = 0; level < r_load.upload_levels; level++) {
            std::vector<uint8_t> got(static_cast<size_t>(w) * h * 4);
            gl.glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
            // The length comes from got: want keeps its full size, and only its front holds the
            // current level.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()))
                << c.w << "x" << c.h << (c.npot ? " npot" : "") << (c.intensity ? " intensity" : "") << " gamma " << c.gamma
                << " level " << level;
            GL_ForceTexelPath(TEXEL_SCALAR);
            // Turns want into the next level in place, after the current one has been compared.
            GL_MipLevel(want.data(), w, h, c.npot);
            GL_ForceTexelPath(-1);
            // A side that has reached 1 stays there while the other goes on: 64x2 is followed by
            // 32x1, 16x1 and so on down to 1x1.
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
    }
    r_images.multitexture = multitexture;
    gl.glDeleteTextures(1, &texture);
    // The record is global and must not carry this test's rules into a later load.
    r_load = image_load_t{};
}

// Clarity has nothing to strengthen in a picture of one colour, so the texels must equal the plain
// table lookup even at strength 4.
TEST_F(ImageTableTest, ClarityLeavesUniformWallsAlone)
{
    host.SetCvar("gl_tex_clarity", "4");
    GL_InitImages();
    EXPECT_EQ(r_images.clarity.strength, 4.0f);
    Write("textures/flat.tga", Tool_EncodeTga(Solid(32, 32, 90, 140, 30, 255), 24, tga_kind_t::Plain));
    image_t* flat = Find("textures/flat.tga", IK_WALL);
    ASSERT_NE(flat, nullptr);
    std::vector<uint8_t> px = ReadBack(flat);
    auto mapped = [](int v) { return r_images.gamma[r_images.intensity[v]]; };   // walls take both tables
    // The three channels are packed into one number so that a single comparison covers the whole
    // texel.
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_EQ(px[i] << 16 | px[i + 1] << 8 | px[i + 2], mapped(90) << 16 | mapped(140) << 8 | mapped(30)) << i / 4;
    host.SetCvar("gl_tex_clarity", "5");
    host.prints.clear();
    GL_InitImages();
    EXPECT_NE(host.Prints().find("gl_tex_clarity \"5\" rejected: "), std::string::npos);
    // A refused value is replaced in the cvar by the last accepted one.
    EXPECT_STREQ(host.Cvar("gl_tex_clarity")->string, "4");
}

// The fixture does not make the built-in images, so these two are all that the total counts.
TEST_F(ImageTableTest, ImageListCountsWallMips)
{
    Write("textures/w64.tga", Tool_EncodeTga(Solid(64, 64, 1, 1, 1, 255), 24, tga_kind_t::Plain));
    Write("pics/p32.tga", Tool_EncodeTga(Solid(32, 32, 1, 1, 1, 255), 24, tga_kind_t::Plain));
    ASSERT_NE(Find("textures/w64.tga", IK_WALL), nullptr);
    ASSERT_NE(Find("pics/p32.tga", IK_PIC), nullptr);
    host.prints.clear();
    GL_ListImages_f();
    std::string out = host.Prints();
    // Searching backwards from position 0 can match only at the start, so this tests what the
    // output begins with.
    EXPECT_EQ(out.rfind("------------------\n", 0), 0u);
    EXPECT_NE(out.find("W  64  64 RGB: textures/w64.tga\n"), std::string::npos) << out;
    EXPECT_NE(out.find("P  32  32 RGB: pics/p32.tga\n"), std::string::npos) << out;
    // 21299 for the wall with its mips and 1024 for the picture.
    EXPECT_NE(out.find("Total texel count (counting mipmaps aprox): 22323\n"), std::string::npos) << out;
}

TEST_F(ImageTableTest, MaterialMapsUploadTheirLevels)
{
    std::vector<uint8_t> one = {10, 20, 30, 40};
    image_t* a = GL_LoadPbr(1, 1, 3, nullptr, "*data1", one.data());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mip_levels, 1);
    EXPECT_EQ(Levels(a), 1);
    EXPECT_NE(host.Prints().find("GL_LoadPbr: *data1 uploaded as a pbr data image at 1x1, 1 mip levels\n"),
              std::string::npos) << host.Prints();
    // Water normals pointing opposite ways: level 1 keeps alpha 1.
    std::vector<uint8_t> water;
    // Up and down alternate along the row, and rows are four texels long, so each 2x2 block holds
    // two of each and the mean cancels out.
    for (int i = 0; i < 8; i++)
        water.insert(water.end(), {128, 128, static_cast<uint8_t>(i % 2 ? 0 : 255), 255});
    image_t* b = GL_LoadPbr(4, 2, 5, nullptr, "maps/water_n.png", water.data());
    ASSERT_NE(b, nullptr);
    // 4x2, 2x1 and 1x1.
    EXPECT_EQ(b->mip_levels, 3);
    EXPECT_EQ(Levels(b), 3);
    EXPECT_EQ(b->upload_kind, 5);
    // The lookup needs the exact name and the same kind. Unlike GL_FindImage it does not fold
    // case, so the upper-case name below finds nothing.
    EXPECT_EQ(GL_FindLoadedImage("maps/water_n.png", 5), b);
    EXPECT_EQ(GL_FindLoadedImage("maps/water_n.png", 0), nullptr);
    EXPECT_EQ(GL_FindLoadedImage("maps/WATER_n.png", 5), nullptr);
    GL_BindTexture(b->texnum);
    uint8_t level1[2 * 1 * 4];
    gl.glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, level1);
    EXPECT_EQ(level1[3], 1);
    // A sampler's nearest filter is kept; a linear one follows the mode.
    pbr_sampler_t nearest{GL_CLAMP_TO_EDGE, GL_REPEAT, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST};
    image_t* c = GL_LoadPbr(2, 2, 2, &nearest, "*n2", water.data());
    ASSERT_NE(c, nullptr);
    // The sampler's fields are given in the order wrap S, wrap T, min, mag; two different wrap
    // modes show that S and T are not swapped.
    EXPECT_EQ(Param(c, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_NEAREST);
    EXPECT_EQ(Param(c, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(Param(c, GL_TEXTURE_WRAP_T), GL_REPEAT);
    // A side of 0 is refused with a null image.
    EXPECT_EQ(GL_LoadPbr(0, 2, 2, nullptr, "*bad", water.data()), nullptr);
}

// The grey copy and its source point at each other, so finding the copy twice gives one image and
// freeing the source must take the copy with it.
TEST_F(ImageTableTest, EmbeddedTintedAndGreyCopies)
{
    std::vector<uint8_t> png = Tool_EncodePng(Solid(16, 8, 200, 100, 50, 255), 4);
    image_t* e = GL_LoadEmbedded("models/a.glb#0", png.data(), png.size());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->upload_width, 16);
    EXPECT_EQ(ReadBack(e)[0], 200);   // no gamma, no intensity
    // Only 7 bytes are offered, fewer than the 8 of a PNG signature.
    EXPECT_EQ(GL_LoadEmbedded("models/a.glb#1", png.data(), 7), nullptr);
    EXPECT_NE(host.Prints().find("GL_LoadEmbedded: can't decode models/a.glb#1: file too short\n"), std::string::npos);

    // Only the first colour factor is changed, so the other channels show whether they are left at
    // full strength.
    embedded_material_t m;
    m.colour[0] = 0.5f;
    m.scale_mode = 3;   // raw
    m.sampler = {GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST};
    // No image bytes are passed, so the result is a small picture of the material colour alone.
    image_t* t = GL_LoadEmbeddedTinted("models/a.glb#m0", nullptr, 0, m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->upload_width, 4);
    std::vector<uint8_t> px = ReadBack(t);
    // 127.5 rounds up to 128.
    EXPECT_EQ(px[0], 128);   // round(255 * 0.5)
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(Param(t, GL_TEXTURE_WRAP_S), GL_MIRRORED_REPEAT);
    EXPECT_EQ(Param(t, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(t->min_filter, GL_NEAREST);

    image_t* grey = GL_FindTintImage(e);
    ASSERT_NE(grey, nullptr);
    EXPECT_STREQ(grey->name, "models/a.glb#0#tint");
    EXPECT_EQ(grey->tint_source, e);
    EXPECT_EQ(e->tinted, grey);
    std::vector<uint8_t> g = ReadBack(grey);
    // The grey of (200, 100, 50) is its brightest channel; the mean would be about 117.
    EXPECT_EQ(g[0], 200);
    EXPECT_EQ(g[1], 200);
    EXPECT_EQ(g[2], 200);
    EXPECT_EQ(GL_FindTintImage(e), grey);
    // Freeing the source frees its copy.
    GL_FreeImage(e);
    // A texture number of 0 marks the copy's record as free.
    EXPECT_EQ(grey->texnum, 0u);
}

TEST_F(ImageTableTest, DecodeImageFileByExtension)
{
    pic_rgba_t pic;
    const char* reason = nullptr;
    WritePcx("textures/d.pcx", 4, 2, 15);
    // The name is a literal in mixed case, yet the lower-case file is found.
    ASSERT_TRUE(GL_DecodeImageFile("textures/D.PCX", &pic, &reason));
    EXPECT_EQ(pic.width, 4);
    EXPECT_EQ(pic.rgba[0], 255);   // entry 15 of the sample palette is white
    // The file does not exist either, but the ending is judged first, so the reason names the
    // type.
    EXPECT_FALSE(GL_DecodeImageFile("textures/d.bmp", &pic, &reason));
    EXPECT_STREQ(reason, "not a PNG, JPEG, TGA or PCX file");
    EXPECT_FALSE(GL_DecodeImageFile("textures/none.png", &pic, &reason));
    EXPECT_STREQ(reason, "no such file");
    // 64 equal bytes have a PNG name but no PNG signature, so the file is found and then refused.
    Write("textures/junk.png", std::vector<uint8_t>(64, 7));
    EXPECT_FALSE(GL_DecodeImageFile("textures/junk.png", &pic, &reason));
    EXPECT_STREQ(reason, "does not decode");
    EXPECT_FALSE(GL_DecodeImageFile("a.tg", &pic, &reason));
}

// Works on the records alone: the texture numbers are set by hand, because a record counts as
// taken only while its number is not 0.
TEST_F(ImageTableTest, TableLimitsAndNameLength)
{
    EXPECT_EQ(r_images.capacity, kMaxGlTextures);
    std::string long_name(64, 'x');
    try {
        GL_AllocImage("Draw_LoadPic", long_name.c_str(), 8, 8, IK_PIC);
        ADD_FAILURE() << "a 64-character name was taken";
    } catch (const RefHostError& e) {
        EXPECT_EQ(e.code, ERR_DROP);
        EXPECT_EQ(std::string(e.what()), "Draw_LoadPic: \"" + long_name + "\" is too long");
    }
    // A freed record is reused before the table grows.
    image_t* first = GL_AllocImage("t", "pics/a.pcx", 8, 8, IK_PIC);
    first->texnum = 1;
    image_t* second = GL_AllocImage("t", "pics/b.pcx", 8, 8, IK_PIC);
    second->texnum = 2;
    first->texnum = 0;
    EXPECT_EQ(GL_AllocImage("t", "pics/c.pcx", 8, 8, IK_PIC), first);
    // Marked as taken again, so the loop below has to grow the table instead of getting this
    // record back.
    first->texnum = 1;
    // Every new record gets a number other than 0 at once; otherwise the next call would hand out
    // the same one again and the table would not fill.
    for (int i = r_images.used; i < kMaxGlTextures; i++)
        GL_AllocImage("t", "pics/n.pcx", 8, 8, IK_PIC)->texnum = static_cast<uint32_t>(100 + i);
    try {
        GL_AllocImage("t", "pics/full.pcx", 8, 8, IK_PIC);
        ADD_FAILURE() << "the table grew past its size";
    } catch (const RefHostError& e) {
        EXPECT_STREQ(e.what(), "MAX_GLTEXTURES (1024)");
    }
    // The extended world limits, as read at start, make the larger table.
    gl_config.extlimits_world = true;
    GL_InitImages();
    EXPECT_EQ(r_images.capacity, kMaxGlTexturesExtended);
    // The configuration is global, so the limit is put back for the tests that follow.
    gl_config.extlimits_world = false;
}

TEST_F(ImageTableTest, ReadersRefuseWithTheirTexts)
{
    std::vector<uint8_t> tga = Tool_EncodeTga(Solid(8, 8, 1, 2, 3, 255), 24, tga_kind_t::Plain);
    // Describes one damage to a good file: a byte to overwrite, its new value, and how many bytes
    // to cut from the end.
    struct Case {
        const char* path;
        size_t offset;
        uint8_t value;
        size_t cut;
        const char* error;
    };
    // In a TGA header byte 2 is the image type and byte 16 the bits per texel. The third case
    // leaves the header alone and takes 5 bytes off the texels.
    const Case cases[] = {
        {"textures/t1.tga", 2, 1, 0, "LoadTGA: Only type 2 and 10 targa RGB images supported 1\n"},
        {"textures/t2.tga", 16, 16, 0, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n"},
        {"textures/t3.tga", 0, 0, 5,
         "Corrupt tga file textures/t3.tga\n\nPlease un-install, then re-install Drovack from the CD.\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = tga;
        // Offset 0 means that no byte is changed: the first byte is written back as it was.
        bad[c.offset] = c.offset ? c.value : bad[0];
        bad.resize(bad.size() - c.cut);
        Write(c.path, bad);
        try {
            Find(c.path, IK_WALL);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const RefHostError& e) {
            EXPECT_EQ(e.code, ERR_DROP);
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // A cut player-skin part is removed and shows as transparent black.
    std::vector<uint8_t> skin = tga;
    skin.resize(skin.size() - 5);
    Write("models/thug/legs_001.tga", skin);
    // The same kind of cut that raises an error for a wall is tolerated here, and the game goes on
    // with an invisible part.
    image_t* legs = Find("models/thug/legs_001.tga", IK_MODEL_SKIN);
    ASSERT_NE(legs, nullptr);
    EXPECT_EQ(legs->has_alpha, 1);
    // The damaged file itself is deleted from the game folder.
    EXPECT_FALSE(std::filesystem::exists(host.GameDir() / "models/thug/legs_001.tga"));
    // A bad PCX header prints its text.
    std::vector<uint8_t> pcx(1000, 0);
    Write("pics/bad.pcx", pcx);
    // Earlier messages are dropped so that the whole output can be compared, not just searched.
    host.prints.clear();
    EXPECT_EQ(Find("pics/bad.pcx", IK_PIC), nullptr);
    EXPECT_EQ(host.Prints(), "Bad pcx file pics/bad.pcx\n");
}

}  // namespace

namespace {

// Through the loaded library: start-up makes the image table and the built-in images and
// registers imagelist and gl_strings.
class ImageStartup : public ::testing::Test {
protected:
    // The order matters: the library is loaded, then its extended interface is bound, then the
    // renderer starts. Each step asserts, so a failure stops before the next.
    void SetUp() override
    {
        ASSERT_TRUE(host.Load());
        ASSERT_EQ(host.BindExtended(), 1);
        ASSERT_EQ(host.Init(), 1) << host.Prints();
    }
    RefHost host;
};

TEST_F(ImageStartup, BuiltinImagesAndCommands)
{
    host.prints.clear();
    ASSERT_TRUE(host.Command("imagelist"));
    std::string list = host.Prints();
    EXPECT_NE(list.find("S   8   8 RGB: ***particle***\n"), std::string::npos) << list;
    EXPECT_NE(list.find("W   8   8 RGB: ***r_notexture***\n"), std::string::npos) << list;
    // 64 for the particle image, 64 * 5.2 for the wall.
    EXPECT_NE(list.find("Total texel count (counting mipmaps aprox): 396\n"), std::string::npos) << list;

    host.prints.clear();
    ASSERT_TRUE(host.Command("gl_strings"));
    // One print for each of the four strings, so the loop below can match them by position.
    ASSERT_EQ(host.prints.size(), 4u) << host.Prints();
    const char* heads[] = {"GL_VENDOR: ", "GL_RENDERER: ", "GL_VERSION: ", "GL_EXTENSIONS: "};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(host.prints[static_cast<size_t>(i)].text.rfind(heads[i], 0), 0u) << host.prints[static_cast<size_t>(i)].text;
    // The extension list on one line (the test host keeps the first 4 KB of a print).
    const std::string& ext = host.prints[3].text;
    EXPECT_NE(ext.find("GL_ARB_multitexture"), std::string::npos);
    // The line break comes last. When the list fills the 4095 characters that are kept, it has
    // been cut off, so none is expected.
    EXPECT_EQ(std::count(ext.begin(), ext.end(), '\n'), ext.size() >= 4095 ? 0 : 1);
}

// SetUp has already started once with the palette in place, so the renderer is shut down before
// the file is removed and the start is tried again.
TEST_F(ImageStartup, MissingPaletteIsFatal)
{
    host.Shutdown();
    std::filesystem::remove(host.GameDir() / "pics/colormap.pcx");
    try {
        host.Init();
        ADD_FAILURE() << "started without a palette";
    } catch (const RefHostError& e) {
        // The error is fatal and not a drop, unlike the one for a broken texture: without the
        // palette the renderer cannot start.
        EXPECT_EQ(e.code, ERR_FATAL);
        EXPECT_STREQ(e.what(), "Couldn't load pics/colormap.pcx");
    }
}

}  // namespace

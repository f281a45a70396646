// Property files: the parser's records and error texts, block headers, the whole-file
// rejection, choosing the file beside a thing, surface material settings, effect properties and
// the content checks of normal maps; and pictures drawn with an image's and the beam's .props.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/props/r_props.h"
#include "renderer/props/r_props_model.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/pic_writer.h"

namespace {

// Collects what the property code says, one entry per message. It sits at file scope because the
// sink is a plain function with nowhere else to put its lines. ParseProps empties it before each
// parse; tests that go through Props_LoadForImage, Props_Load or the effect calls empty it by hand
// when they compare the whole text.
std::vector<std::string> props_said;
void PropsCapture(const char* line) { props_said.push_back(line); }

// Joins the captured messages with a newline after each, the last included, so an expected text
// compared with EXPECT_EQ must end in "\n" too.
std::string PropsSaid()
{
    std::string all;
    for (const std::string& s : props_said) all += s + "\n";
    return all;
}

// Parses with the capturing sink into a fresh record.
std::unique_ptr<propsfile_t> ParseProps(propsfilekind_t kind, const std::string& text)
{
    // Messages of an earlier parse in the same test would otherwise count in this one's
    // `props_said.size()` and texts.
    props_said.clear();
    props_sink = PropsCapture;
    auto out = std::make_unique<propsfile_t>();
    Props_Parse(text.c_str(), "t.props", kind, out.get());
    return out;
}

// Writes one file under the host's game folder, making the folders of its path first, since an
// output stream creates none. Writing to a path that exists replaces the whole content, which
// later tests use to swap one .props text for another.
void WriteGameFile(const RefHost& host, const std::string& path, const std::string& bytes)
{
    const std::filesystem::path full = host.GameDir() / path;
    std::filesystem::create_directories(full.parent_path());
    // Binary mode keeps the byte count exact, which the size limit test depends on. The stream is
    // a temporary, so the file is flushed and closed at the end of this statement, before the
    // caller asks the renderer to read it.
    std::ofstream(full, std::ios::binary) << bytes;
}

}  // namespace

TEST(PropsParse, AcceptedLinesAndTheirValues)
{
    // `count` is how many numbers the line itself gave, while `numbers` is what the record must
    // hold afterwards, defaults included. So "alpha = mask" has count 0 and still expects 0.5, and
    // "dlight response = origin" has count 0 and expects 256. An empty `numbers` leaves the
    // record's numbers unchecked.
    struct Case {
        propsfilekind_t kind;
        const char* text;
        int key, keyword, count;
        std::vector<float> numbers;
        const char* file;
    };
    // What `keyword` holds depends on the key. For a word it is the word's index, so alpha gives 1
    // for opaque, 2 for mask and 3 for blend. For "skin 63" it is the skin number 63. A file name
    // or a pair of distances has an index of its own: 2 for a reflection picture and 2 for "fade
    // near = 10, 200".
    const Case cases[] = {
        {PROPS_MODEL, "Lighting   RGB\t= 255, 128, 0", PK_LIGHTING_RGB, 0, 3, {255, 128, 0}, ""},
        {PROPS_MODEL, "lighting rgb = 255,128,0 # a comment, 7", PK_LIGHTING_RGB, 0, 3, {255, 128, 0}, ""},
        {PROPS_MODEL, "lighting lights = 12, 3", PK_LIGHTING_LIGHTS, 0, 2, {12, 3}, ""},
        {PROPS_MODEL, "lighting lights = 2", PK_LIGHTING_LIGHTS, 0, 1, {2}, ""},
        {PROPS_MODEL, "skin 63 = models/a/skin.tga", PK_SKIN_N, 63, 0, {}, "models/a/skin.tga"},
        {PROPS_MODEL, "skin = EMBEDDED", PK_SKIN, 1, 0, {}, ""},
        {PROPS_MODEL, "alpha = mask", PK_ALPHA, 2, 0, {0.5f}, ""},
        {PROPS_MODEL, "alpha = mask 0.25", PK_ALPHA, 2, 1, {0.25f}, ""},
        {PROPS_MODEL, "alpha = blend", PK_ALPHA, 3, 0, {1}, ""},
        {PROPS_MODEL, "reflection = auto , Alpha", PK_REFLECTION, 0, 0, {}, ""},
        {PROPS_MODEL, "reflection = env/chrome.tga", PK_REFLECTION, 2, 0, {}, "env/chrome.tga"},
        {PROPS_MODEL, "dlight response = origin, linear, 128", PK_DLIGHT_RESPONSE, 0, 1, {128}, ""},
        {PROPS_MODEL, "dlight response = origin", PK_DLIGHT_RESPONSE, 0, 0, {256}, ""},
        {PROPS_MODEL, "dlight response = world", PK_DLIGHT_RESPONSE, 2, 0, {}, ""},
        {PROPS_MODEL, "shadow = retail", PK_SHADOW, 3, 0, {}, ""},
        {PROPS_MODEL, "glow = -0, 1e1, .5", PK_GLOW, 0, 3, {0, 10, 0.5f}, ""},
        {PROPS_IMAGE, "texture max size = 16384", PK_TEXTURE_MAX_SIZE, 0, 1, {16384}, ""},
        {PROPS_IMAGE, "texture scale = RAW", PK_TEXTURE_SCALE, 3, 0, {}, ""},
        {PROPS_IMAGE, "lighting rgb = 0, 0, 1024", PK_LIGHTING_RGB, 0, 3, {0, 0, 1024}, ""},
        {PROPS_IMAGE, "alpha = opaque", PK_ALPHA, 1, 0, {1}, ""},
        {PROPS_IMAGE, "texture clarity radius = 0.5", PK_TEXTURE_CLARITY_RADIUS, 0, 1, {0.5f}, ""},
        {PROPS_EFFECTS, "fade near = 10, 200", PK_FADE_NEAR, 2, 2, {10, 200}, ""},
        {PROPS_EFFECTS, "fade far = off", PK_FADE_FAR, 1, 0, {}, ""},
        {PROPS_EFFECTS, "ramp = 1,2,3,4,5,6,7,8,9,0.5", PK_RAMP, 0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f}, ""},
        {PROPS_EFFECTS, "texture = sprites/flame.tga", PK_TEXTURE, 0, 0, {}, "sprites/flame.tga"},
        {PROPS_SPRITE, "blend = modulate", PK_BLEND, 3, 0, {}, ""},
        {PROPS_SPRITE, "alpha = blend 0.5", PK_ALPHA, 3, 1, {0.5f}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto file = ParseProps(c.kind, c.text);
        // Fatal, because a line with an error is not stored, and the checks below read `lines[0]`.
        ASSERT_EQ(file->error_count, 0) << PropsSaid();
        ASSERT_EQ(file->line_count, 1);
        const propsline_t& l = file->lines[0];
        EXPECT_EQ(l.key, c.key);
        EXPECT_EQ(l.keyword, c.keyword);
        EXPECT_EQ(l.count, c.count);
        // Runs over the expected list rather than `l.count`, so that defaults the parser filled in
        // are compared as well as the numbers in the text.
        for (size_t i = 0; i < c.numbers.size(); i++) EXPECT_FLOAT_EQ(l.numbers[i], c.numbers[i]) << i;
        EXPECT_STREQ(l.file, c.file);
        // Lines are numbered from 1, as the messages print them.
        EXPECT_EQ(l.line, 1);
        EXPECT_EQ(l.in_block, 0);
    }
}

TEST(PropsParse, ErrorTextsOfBadValuesAndPlaces)
{
    // Each case is a single bad line for a given kind of file. The same line can be right in one
    // kind and wrong in another, so the kind belongs to the expectation: "lighting ambient = 0.5"
    // is good for a model and refused for a picture.
    struct Case {
        propsfilekind_t kind;
        const char* text;
        const char* message;
    };
    // The longer text, with the number range, is for a known word followed by bad numbers, such as
    // "blend 2" or "auto 0.5". A word that is not known at all, such as "half", gets the same text
    // without "(numbers 0..1)".
    const char* const bad_alpha = "expected 'auto', 'opaque', 'mask CUTOFF' or 'blend [FACTOR]' (numbers 0..1)";
    // Neighbouring cases pin the order of the checks. For "texture max size", 16.5 fails as not
    // whole, while 8 and 16385 are whole and fail the range, whose top 16384 is accepted in the
    // test above. For "glow", 2e9 is refused while the number is being read, but 1e9 can be read
    // and then fails the key's own range.
    const Case cases[] = {
        {PROPS_MODEL, "skin 64 = a.tga", "unknown key"},
        {PROPS_MODEL, "lightingrgb = 1, 1, 1", "unknown key"},
        {PROPS_MODEL, "lighting rgb =", "no value"},
        {PROPS_MODEL, "alpha = auto 0.5", bad_alpha},
        {PROPS_MODEL, "alpha = blend 2", bad_alpha},
        {PROPS_MODEL, "alpha = mask 0.1 0.2", bad_alpha},
        {PROPS_MODEL, "alpha = half", "expected 'auto', 'opaque', 'mask CUTOFF' or 'blend [FACTOR]'"},
        {PROPS_MODEL, "env = none, alpha", "unexpected ',' in the value"},
        {PROPS_MODEL, "reflection = auto, beta", "unexpected ',' in the value"},
        {PROPS_MODEL, "dlight response = origin 0", "the dlight divisor must be a number from 1 to 65536"},
        {PROPS_MODEL, "dlight response = origin 65537", "the dlight divisor must be a number from 1 to 65536"},
        {PROPS_MODEL, "dlight response = vertex linear", "expected 'origin [linear] [N]', 'vertex' or 'world'"},
        {PROPS_MODEL, "dlight response = origin linear linear linear 5",
         "expected 'origin [linear] [N]', 'vertex' or 'world'"},
        {PROPS_IMAGE, "texture max size = 16.5", "expected a whole number"},
        {PROPS_IMAGE, "texture max size = 8", "number out of range"},
        {PROPS_IMAGE, "texture max size = 16385", "number out of range"},
        {PROPS_MODEL, "lighting lights = 4, 5", "expected 'lights[, static]': whole numbers, at most 12 lights and 3 static ones"},
        {PROPS_MODEL, "lighting lights = 2.5", "expected 'lights[, static]': whole numbers, at most 12 lights and 3 static ones"},
        {PROPS_MODEL, "lighting rgb = 1, 2", "expected three numbers"},
        {PROPS_MODEL, "lighting ambient = 0.1 0.2", "expected one number"},
        {PROPS_MODEL, "lighting ambient = 1.5", "number out of range"},
        {PROPS_MODEL, "glow = 1, 2, 3x", "expected numbers"},
        {PROPS_MODEL, "glow = 1, 2, nan", "expected numbers"},
        {PROPS_MODEL, "glow = 1, 2, 2e9", "expected numbers"},
        {PROPS_MODEL, "glow = 1, 2, 1e9", "number out of range"},
        {PROPS_MODEL, "specular = 0.5", "expected 0 or 1"},
        {PROPS_MODEL, "shading = metal", "expected 'retail' or 'pbr'"},
        {PROPS_MODEL, "normals = bent", "unknown value"},
        {PROPS_MODEL, "skin = ../etc/passwd",
         "expected 'engine', 'embedded' or a game-relative file name (no '..', no drive, no leading slash, under 64 characters)"},
        {PROPS_MODEL, "mr texture = c:/x.tga",
         "expected a keyword or a game-relative file name (no '..', no drive, no leading slash, under 64 characters)"},
        {PROPS_MODEL, "skin 2 = /abs.tga",
         "expected a game-relative file name (no '..', no drive, no leading slash, under 64 characters)"},
        {PROPS_EFFECTS, "size = 1 2 3", "wrong count of numbers"},
        {PROPS_EFFECTS, "frames = 2", "wrong count of numbers"},
        {PROPS_EFFECTS, "frames = 2.5, 2", "expected whole numbers"},
        {PROPS_EFFECTS, "ramp = 1,2,3,4,5,6,7,8,9,1", "expected 9 colour values 0..1024 and a threshold between 0 and 1 (exclusive)"},
        {PROPS_EFFECTS, "fade far = auto", "expected 'off' or two distances 'D0, D1'"},
        {PROPS_EFFECTS, "fade far = 5", "expected 'off' or two distances 'D0, D1' (0 <= D0 < D1 <= 65536)"},
        {PROPS_EFFECTS, "fade near = 100, 100", "expected 'auto', 'off' or two distances 'D0, D1' (0 <= D0 < D1 <= 65536)"},
        {PROPS_MODEL, "texture scale = raw",
         "texture scale / texture max size / texture wrap / texture clarity / texture clarity radius / texture sharpen / "
         "flow speed / dlight belong in the image's own .props"},
        {PROPS_MODEL, "color = 1, 1, 1",
         "an effect key: it belongs in sprites/effects.props, beside the effect's image or beside a sprite model"},
        {PROPS_IMAGE, "lighting ambient = 0.5", "a model key in a texture's .props"},
        {PROPS_IMAGE, "skin = a.tga", "a texture's .props cannot name a skin"},
        {PROPS_IMAGE, "skin 3 = a.tga", "a texture's .props cannot name a skin"},
        {PROPS_EFFECTS, "lighting = flat", "not an effect key"},
        {PROPS_SPRITE, "metallic = 1", "not an effect key"},
        {PROPS_EFFECTS, "alpha = opaque", "an effect's alpha is 'auto', 'blend [FACTOR]' or 'mask CUTOFF'"},
        {PROPS_MODEL, "just words", "expected 'key = value'"},
        {PROPS_MODEL, "material 1", "expected 'key = value'"},
        {PROPS_IMAGE, "Material 1:", "only a model's .props has material blocks"},
        {PROPS_SPRITE, "effect beam:", "a sprite model's .props has no effect blocks"},
        {PROPS_MODEL, "effect beam:", "effect blocks belong in sprites/effects.props"},
        {PROPS_EFFECTS, "effect 256:",
         "expected 'effect N:' (0..255), 'effect particle:', 'effect particle N:' (0, 50, 51, 52), 'effect weather:', "
         "'effect beam:' or 'effect *:'"},
        {PROPS_EFFECTS, "effect particle 7:",
         "expected 'effect N:' (0..255), 'effect particle:', 'effect particle N:' (0, 50, 51, 52), 'effect weather:', "
         "'effect beam:' or 'effect *:'"},
        {PROPS_EFFECTS, "effects", "expected 'effect N:' (0..255), 'effect particle:', 'effect particle N:' (0, 50, 51, 52), "
                                   "'effect weather:', 'effect beam:' or 'effect *:'"},
        {PROPS_MODEL, "material :", "expected 'material NAME:' or 'material N:'"},
        {PROPS_MODEL, "material abcdefghijklmnopqrstuvwxyz0123456:", "expected 'material NAME:' or 'material N:'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto file = ParseProps(c.kind, c.text);
        // One bad line must give exactly one error, so that a problem is not reported a second
        // time by a later check, and the line must leave nothing in `lines`.
        ASSERT_EQ(file->error_count, 1);
        EXPECT_EQ(file->line_count, 0);
        ASSERT_EQ(file->kept_errors, 1);
        EXPECT_EQ(file->errors[0].line, 1);
        // The record keeps each error in a buffer of kPropsErrorSize characters, the last of them
        // for the terminator, so a long text is cut there. The message sent to the sink is not
        // cut, which is why the check on `props_said` uses the full text.
        const std::string kept = std::string(c.message).substr(0, kPropsErrorSize - 1);
        EXPECT_EQ(file->errors[0].text, kept);
        ASSERT_EQ(props_said.size(), 1u);
        EXPECT_EQ(props_said[0], std::string("t.props line 1: ") + c.message);
    }
}

TEST(PropsParse, BlocksGiveTheirLinesNumberNameOrTarget)
{
    auto model = ParseProps(PROPS_MODEL, "reflection = none\n"
                                         "material 2:\n"
                                         "reflection = auto\n"
                                         "material 1000:\n"
                                         "specular = 1\n"
                                         "MATERIAL   Body :\n"
                                         "alpha = blend\n"
                                         "lighting = flat\n");
    EXPECT_EQ(model->error_count, 1) << "a model key inside a block";
    EXPECT_EQ(model->errors[0].line, 8);
    EXPECT_STREQ(model->errors[0].text, "a model key inside a material block");
    ASSERT_EQ(model->line_count, 4);
    EXPECT_EQ(model->lines[0].in_block, 0);
    EXPECT_EQ(model->lines[1].in_block, 1);
    // A block named by a small number has that number in `block` and an empty name. Otherwise
    // `block` is -1 and `block_name` holds the text: that happens for "Body", and also for "1000",
    // which is handled as a name.
    EXPECT_EQ(model->lines[1].block, 2);
    EXPECT_STREQ(model->lines[1].block_name, "");
    EXPECT_EQ(model->lines[2].block, -1);
    EXPECT_STREQ(model->lines[2].block_name, "1000");
    EXPECT_EQ(model->lines[3].block, -1);
    // Keywords match in either letter case, and the spaces around the name are dropped, but the
    // name itself keeps the case it was written in.
    EXPECT_STREQ(model->lines[3].block_name, "Body");
    EXPECT_EQ(model->lines[3].line, 7);

    auto effects = ParseProps(PROPS_EFFECTS, "size = 2\n"
                                             "effect Particle 51:\n"
                                             "color = 1, 2, 3\n"
                                             "effect *:\n"
                                             "soft = 4\n"
                                             "effect particle:\n"
                                             "width = 2\n"
                                             "effect 17:\n"
                                             "blend = add\n"
                                             "effect BEAM:\n"
                                             "width = 3\n"
                                             "effect weather:\n"
                                             "fog = off\n");
    ASSERT_EQ(effects->error_count, 0) << PropsSaid();
    // Expected targets in the order of the stored lines. The first entry is only a filler: "size =
    // 2" stands before the first header and has no block, so the loop starts at 1. A plain "effect
    // 17:" uses its number as the target.
    const int targets[] = {0, FXT_PARTICLE_51, FXT_EVERY, FXT_EVERY_PARTICLE, 17, FXT_BEAM, FXT_WEATHER};
    ASSERT_EQ(effects->line_count, 7);
    for (int i = 1; i < 7; i++) {
        EXPECT_EQ(effects->lines[i].in_block, 1);
        EXPECT_EQ(effects->lines[i].block, targets[i]) << i;
    }
    // The name keeps the header's own spelling, here with a capital P, although the target was
    // matched without regard to case.
    EXPECT_STREQ(effects->lines[1].block_name, "Particle 51");
}

TEST(PropsParse, LinesCommentsMarksAndLimits)
{
    // A byte-order mark, carriage returns, a '#' in a value and an over-long line.
    const std::string long_line(600, 'x');
    auto file = ParseProps(PROPS_MODEL, "\xEF\xBB\xBFlighting = flat\r\n"
                                        "\n"
                                        "# only a comment\n"
                                        "skin = a.tga#b.tga\n" +
                                            long_line + "\n" + "lighting ambient = 0.5");
    EXPECT_EQ(file->error_count, 1);
    EXPECT_EQ(file->errors[0].line, 5);
    ASSERT_EQ(file->line_count, 3);
    // Keyword 2 is `flat`. It can only match if the mark was skipped before the key and the
    // carriage return was dropped after the value.
    EXPECT_EQ(file->lines[0].keyword, 2);
    // A '#' starts a comment even in the middle of a value with no space before it, so a file name
    // cannot contain one.
    EXPECT_STREQ(file->lines[1].file, "a.tga");
    EXPECT_EQ(file->lines[1].line, 4);
    EXPECT_EQ(file->lines[2].line, 6);

    // The 257th key line stops the parse: a later error is not counted.
    std::string many;
    for (int i = 0; i < 257; i++) many += "metallic = 0.5\n";
    many += "bogus = 1\n";
    file = ParseProps(PROPS_MODEL, many);
    EXPECT_EQ(file->line_count, 256);
    EXPECT_EQ(file->error_count, 1);
    EXPECT_STREQ(file->errors[0].text, "more than 256 lines");
    EXPECT_EQ(file->errors[0].line, 257);

    // Errors past the 32 kept are counted and said.
    std::string bad;
    for (int i = 0; i < 40; i++) bad += "bogus = 1\n";
    file = ParseProps(PROPS_IMAGE, bad);
    EXPECT_EQ(file->error_count, 40);
    EXPECT_EQ(file->kept_errors, 32);
    // The limit of 32 concerns the record only. The sink still gets one message per error, and
    // `error_count` holds the true total.
    EXPECT_EQ(props_said.size(), 40u);
}

TEST(PropsParse, NumberListsAndGamePaths)
{
    struct Case {
        const char* text;
        // The number of values found, or -1 when a token is not a plain decimal number. Too many
        // values are no failure here: five with a limit of 4 give 5, more than the limit, and the
        // caller can tell from that.
        int limit, result;
    };
    // Spaces and commas both separate, and repeated ones make no empty values, so " , ,1,, 2 "
    // gives 2. Forms that C's own number functions read, such as "0x10" and "inf", are refused, as
    // are a bare "-", an exponent without digits and a ';'.
    const Case cases[] = {
        {"", 4, 0},          {" , ,1,, 2 ", 4, 2}, {"1 2 3 4 5", 4, 5}, {"1e", 4, -1},    {"-", 4, -1},
        {"+.5", 4, 1},       {"1.5.2", 4, -1},     {"0x10", 4, -1},     {"inf", 4, -1},   {"-1e9", 4, 1},
        {"1,2;3", 4, -1},    {"7", 1, 1},          {"7 8", 1, 2},
    };
    for (const Case& c : cases) {
        // Larger than the limits used here, 4 and 1, so the checks are about the returned count
        // and not about the space behind the pointer.
        float out[10];
        EXPECT_EQ(Props_ParseNumbers(c.text, out, c.limit), c.result) << c.text;
    }
    // A token of 71 characters, whose value is also far beyond what a float can hold. It must give
    // -1 like other bad numbers.
    const std::string long_number = "1" + std::string(70, '0');
    float out[4];
    EXPECT_EQ(Props_ParseNumbers(long_number.c_str(), out, 4), -1) << "a number token is bounded";

    EXPECT_TRUE(Props_IsGamePath("models/a b/skin.tga"));
    // The refused forms are the empty name, a step up with "..", a leading slash of either kind, a
    // colon, the marks ? | and the double quote, control characters with 0x7f, and bytes outside
    // ASCII. A space inside a name is allowed, as the check above shows.
    for (const char* bad : {"", "a/../b", "/a", "\\a", "c:a", "a?b", "a|b", "a\"b", "a\x01", "a\x7f", "a\xc3\xa9"})
        EXPECT_FALSE(Props_IsGamePath(bad)) << bad;
    // 63 characters is the longest accepted name. With its terminator it fills 64 bytes, the size
    // of the name arrays the picture tests hand to GL_FindImage.
    EXPECT_TRUE(Props_IsGamePath(std::string(63, 'a').c_str()));
    EXPECT_FALSE(Props_IsGamePath(std::string(64, 'a').c_str()));
}

// Binds the renderer's imports to a host with its own game folder, without starting the renderer:
// Init is not called, so these tests need no window and no pictures. Messages reach two places,
// the captured sink and the host's prints, and each test looks in the one its call writes to.
class PropsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        props_said.clear();
        props_sink = PropsCapture;
    }
    std::string Chosen(const std::string& name, int search)
    {
        // The array is read only when a file was found. It is copied into the returned string
        // before it goes out of scope, and "(none)" cannot be mistaken for a path.
        char path[kPropsFoundPathSize];
        return Props_FindFile(name.c_str(), search, path) ? path : "(none)";
    }
    RefHost host;
};

TEST_F(PropsFiles, TheFileBesideAModelOrImage)
{
    WriteGameFile(host, "x/tris.md2.props", "lighting = flat\n");
    WriteGameFile(host, "x/tris.props", "lighting = table\n");
    // Neither "x/tris.md2" nor most other things named in this test exist on disk; the choice is
    // made from the property files beside them. The full name wins over the bare one, and the
    // loser is reported so that its author knows why it has no effect.
    EXPECT_EQ(Chosen("x/tris.md2", PROPS_FIND_MODEL), "x/tris.md2.props");
    EXPECT_NE(host.Prints().find("x/tris.props: warning: not read: x/tris.md2.props exists and is used instead"),
              std::string::npos)
        << host.Prints();

    host.prints.clear();
    WriteGameFile(host, "y/skin.props", "texture scale = raw\n");
    // The content is not a picture and need not be, because the existence of the file is enough to
    // make the bare "y/skin.props" ambiguous. Neither candidate is then chosen, and the message
    // gives both new names that would settle it.
    WriteGameFile(host, "y/skin.tga", "not really");
    EXPECT_EQ(Chosen("y/skin.md2", PROPS_FIND_MODEL), "(none)");
    EXPECT_NE(host.Prints().find("y/skin.props: ambiguous: the model y/skin.md2 and the image y/skin.tga could both "
                                 "use it. Rename it y/skin.md2.props for the model or y/skin.tga.props for the image"),
              std::string::npos)
        << host.Prints();

    host.prints.clear();
    WriteGameFile(host, "z/wall.props", "texture scale = raw\n");
    // With no model to compete for it, a bare name still works for a picture, but it draws a
    // message that it is deprecated.
    EXPECT_EQ(Chosen("z/wall.tga", PROPS_FIND_IMAGE), "z/wall.props");
    EXPECT_NE(host.Prints().find("z/wall.props: deprecated: the bare name is deprecated (removed in the next format "
                                 "version): rename it z/wall.tga.props"),
              std::string::npos);

    host.prints.clear();
    WriteGameFile(host, "w/pic.png.props", "texture scale = raw\n");
    EXPECT_EQ(Chosen("w/pic.pcx", PROPS_FIND_IMAGE), "w/pic.png.props") << "a replacement picture's file";
    WriteGameFile(host, "w/pic.pcx.props", "texture scale = raw\n");
    // The file for the .png was good enough a moment ago when it stood alone. Now a second one
    // describes the same picture, and instead of ranking them the search reads neither.
    EXPECT_EQ(Chosen("w/pic.pcx", PROPS_FIND_IMAGE), "(none)");
    EXPECT_NE(host.Prints().find("w/pic.pcx.props: more than one properties file describes w/pic.pcx (w/pic.pcx.props, "
                                 "w/pic.png.props): keep one, none is read"),
              std::string::npos)
        << host.Prints();
    EXPECT_EQ(Chosen(std::string(64, 'a'), PROPS_FIND_IMAGE), "(none)");
}

TEST_F(PropsFiles, SizeLimitAndWholeFileRejection)
{
    const std::string line = "metallic = 0.5\n";
    // Exactly the size limit: one key line, then spaces up to kPropsFileMax. The spaces form a
    // single line far longer than the 600 characters that are an error in the line test, yet the
    // file is accepted, so blank padding is not counted as too long a line.
    std::string exact(kPropsFileMax, ' ');
    exact.replace(0, line.size(), line);
    WriteGameFile(host, "a.tga.props", exact);
    // A single byte more than the limit, to place the boundary exactly.
    WriteGameFile(host, "b.tga.props", exact + " ");
    // The returned record belongs to the caller, hence the unique_ptr. A null result means that no
    // settings apply, whether the file was too large, rejected or held nothing but comments.
    std::unique_ptr<propsfile_t> a(Props_LoadForImage("a.tga"));
    ASSERT_NE(a, nullptr) << PropsSaid();
    EXPECT_EQ(a->line_count, 1);
    EXPECT_EQ(Props_LoadForImage("b.tga"), nullptr);
    EXPECT_NE(PropsSaid().find("b.tga.props is larger than 64 KB (ignored)"), std::string::npos) << PropsSaid();

    // One unknown key rejects the good lines with it.
    props_said.clear();
    WriteGameFile(host, "c.tga.props", "texture scale = raw\nbogus = 1\nflow speed = 3\n");
    EXPECT_EQ(Props_LoadForImage("c.tga"), nullptr);
    EXPECT_EQ(PropsSaid(), "c.tga.props line 2: unknown key\n"
                           "c.tga.props rejected: 1 error(s), none of the file is applied\n");
    // A file of comments only is as none.
    WriteGameFile(host, "d.tga.props", "# nothing yet\n");
    EXPECT_EQ(Props_LoadForImage("d.tga"), nullptr);
}

TEST(PropsSurface, MaterialFromFlagsAndTheImageFile)
{
    // `flags` are the surface's own bits and `text` is the file of its image. `differs` marks
    // which settings ended up other than the flags alone would give, and `applied` is the
    // function's return value, the number of lines it used.
    struct Case {
        uint32_t flags;
        const char* text;   // null: no file
        int alpha_mode;
        float alpha_value;
        int differs, applied;
    };
    // A line can be applied without changing anything: "alpha = auto" counts 1 and leaves
    // `differs` at 0, since the flags already gave 0.66. In the case with "texture scale = raw"
    // and "flow speed = 10" the count is 1, because the scale is no setting of the surface and
    // only the flow speed is used.
    const Case cases[] = {
        {0x1000 | 0x10, nullptr, 1, 0.6f, 0, 0},
        {0x10, nullptr, 2, 0.33f, 0, 0},
        {0, nullptr, 0, 1, 0, 0},
        {0x20, "alpha = blend 0.5", 2, 0.5f, 0x8, 1},
        {0x20, "alpha = auto", 2, 0.66f, 0, 1},
        {0x20, "alpha = opaque", 0, 1, 0x8, 1},
        {0, "texture scale = raw\nflow speed = 10", 0, 1, 0x20, 1},
        {0, "lighting rgb = 255, 0, 255\nroughness = 0.5\ndlight = off", 0, 1, 0x1 | 0x4 | 0x40, 3},
        {0, "env = env/sky.tga\nreflection strength = 0.2", 0, 1, 0x2 | 0x10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        std::unique_ptr<propsfile_t> props;
        if (c.text) {
            props = ParseProps(PROPS_IMAGE, c.text);
            ASSERT_EQ(props->error_count, 0) << PropsSaid();
        }
        surfmaterial_t m;
        EXPECT_EQ(Props_BuildSurfaceMaterial(&m, c.flags, props.get()), c.applied);
        // These mode numbers are not the parser's keywords. The parser stores 1 for opaque and 3
        // for blend, while the surface holds 0 and 2.
        EXPECT_EQ(m.alpha_mode, c.alpha_mode);
        EXPECT_FLOAT_EQ(m.alpha_value, c.alpha_value);
        EXPECT_EQ(m.differs, c.differs);
    }
    surfmaterial_t m;
    // A null record stands for an image without a file, so all the values checked below come from
    // the flag bits. Code that changes these defaults changes how surfaces without a .props are
    // drawn.
    Props_BuildSurfaceMaterial(&m, 0x400 | 0x4000 | 0x40 | 0x10000000, nullptr);
    EXPECT_EQ(m.specular, 1);
    EXPECT_FLOAT_EQ(m.reflection_strength, 0.1f);
    EXPECT_FLOAT_EQ(m.flow_speed, 32);
    EXPECT_EQ(m.flag28, 1);
    EXPECT_EQ(m.env_mode, 1);
    EXPECT_FLOAT_EQ(m.env_strength, 0.4f);
}

TEST(PropsSurface, NormalMapChecks)
{
    // Makes a picture of one repeated texel, four bytes each in the order red, green, blue, alpha.
    auto fill = [](int w, int h, std::array<uint8_t, 4> texel) {
        std::vector<uint8_t> rgba;
        for (int i = 0; i < w * h; i++) rgba.insert(rgba.end(), texel.begin(), texel.end());
        return rgba;
    };
    char message[256];
    std::vector<uint8_t> grey = fill(10, 10, {200, 200, 200, 255});
    // The check returns true when it found a problem, not when the map is good, and then writes
    // the reason into `message`.
    EXPECT_TRUE(Img_CheckNormalMap(grey.data(), 10, 10, message, sizeof message));
    EXPECT_NE(std::string(message).find("every texel is grey (R = G = B): a height map"), std::string::npos);

    // Flat normals pass; 1 % of the texels with low blue still pass, a little more fails.
    std::vector<uint8_t> flat = fill(100, 100, {128, 128, 255, 255});
    EXPECT_FALSE(Img_CheckNormalMap(flat.data(), 100, 100, message, sizeof message)) << message;
    // Byte 2 of a texel is blue, and 127 is the first value below 128. A hundred changed texels of
    // 10000 are exactly 1 %, the most that still passes.
    for (int i = 0; i < 100; i++) flat[static_cast<size_t>(i) * 4 + 2] = 127;
    EXPECT_FALSE(Img_CheckNormalMap(flat.data(), 100, 100, message, sizeof message)) << message;
    // The 101st texel: 101 of 10000 is 1.01 %, over the limit, although the message rounds it to
    // "1.0 %".
    flat[100 * 4 + 2] = 127;
    EXPECT_TRUE(Img_CheckNormalMap(flat.data(), 100, 100, message, sizeof message));
    EXPECT_NE(std::string(message).find("1.0 % of the texels have blue below 128"), std::string::npos) << message;

    // A map of strong, uniform values that is only 7 texels wide gives no complaint about its
    // green, however tall it is.
    std::vector<uint8_t> narrow = fill(7, 1024, {255, 0, 128, 255});
    EXPECT_FALSE(Img_CheckNormalGreen(narrow.data(), 7, 1024, message));
    std::vector<uint8_t> flat_green = fill(16, 16, {128, 128, 255, 255});
    EXPECT_FALSE(Img_CheckNormalGreen(flat_green.data(), 16, 16, message)) << "a flat map passes";

    EXPECT_TRUE(Img_GreenEqualsBlue(grey.data(), 10, 10));
    EXPECT_FALSE(Img_GreenEqualsBlue(flat_green.data(), 16, 16));
    // With no texels there is nothing to compare, and the answer must be false without reading the
    // null pointer.
    EXPECT_FALSE(Img_GreenEqualsBlue(nullptr, 0, 0));
}

TEST(PropsEffects, LinesApplyToTheirTargets)
{
    // Takes one effects text through the steps for one target. The copy of the record is made
    // after the type's defaults and before the lines, so `differs` shows what the file changed and
    // not what the type itself brings. The messages are cleared in between, which leaves only
    // those of applying the lines.
    auto run = [](const std::string& text, int target, fx_props_t* fx) {
        auto file = ParseProps(PROPS_EFFECTS, text);
        EXPECT_EQ(file->error_count, 0) << PropsSaid();
        Props_EffectDefaults(fx);
        Props_SfxTypeDefaults(fx, target, nullptr, false, nullptr);
        const fx_props_t defaults = *fx;
        props_said.clear();
        Props_ApplyEffectLines(fx, target, file.get(), 5, "sprites/effects.props");
        Props_EffectDiffers(fx, &defaults);
    };
    fx_props_t fx;
    run("effect particle 0:\nlifetime = 2\n", FXT_PARTICLE_0, &fx);
    EXPECT_EQ(fx.lines_applied, 0);
    // The block names particle 0 and nothing else, so a key that cannot work there is worth a
    // message. Under "effect *:" the same line is meant for whatever can use it, and the next case
    // expects silence.
    EXPECT_EQ(PropsSaid(), "sprites/effects.props line 2: lifetime applies to SFX sprite types only (line ignored here)\n");
    run("effect *:\nlifetime = 2\n", FXT_PARTICLE_0, &fx);
    EXPECT_EQ(fx.lines_applied, 0);
    EXPECT_TRUE(props_said.empty()) << "skipped silently for the particles";
    run("effect *:\nlifetime = 2\n", 12, &fx);
    EXPECT_FLOAT_EQ(fx.lifetime, 2);
    EXPECT_EQ(fx.differs, FXD_LIFETIME);

    run("ramp = 1,2,3,4,5,6,7,8,9,0.5\n", FXT_PARTICLE_51, &fx);
    EXPECT_FLOAT_EQ(fx.ramp[8], 9);
    EXPECT_EQ(fx.differs, FXD_RAMP);
    // A line outside a block is treated like a general one: the ramp works for particle 51 above
    // and is skipped for particle 0 without a message.
    run("ramp = 1,2,3,4,5,6,7,8,9,0.5\n", FXT_PARTICLE_0, &fx);
    EXPECT_EQ(fx.lines_applied, 0);
    EXPECT_TRUE(props_said.empty());

    // A single number sets both sizes, and two numbers set them one by one, as the next case
    // shows.
    run("size = 3\n", 5, &fx);
    EXPECT_FLOAT_EQ(fx.size[0], 3);
    EXPECT_FLOAT_EQ(fx.size[1], 3);
    run("effect particle:\nsize = 3, 2\n", FXT_PARTICLE_52, &fx);
    EXPECT_FLOAT_EQ(fx.size[1], 2);
    // "effect particle:" reaches the particle targets, 52 among them, but not the weather, which
    // has its own header.
    run("effect particle:\nsize = 3, 2\n", FXT_WEATHER, &fx);
    EXPECT_EQ(fx.lines_applied, 0);

    // Setting a value equal to the default is no difference, so blending with a factor of 1 leaves
    // the FXD_ALPHA bit clear. Here blend is mode 1 and mask is mode 2, another numbering than the
    // parser's 3 and 2.
    run("alpha = blend 1\n", 5, &fx);
    EXPECT_EQ(fx.alpha_mode, 1);
    EXPECT_EQ(fx.differs & FXD_ALPHA, 0u);
    run("alpha = mask 0.5\n", 5, &fx);
    EXPECT_EQ(fx.alpha_mode, 2);
    EXPECT_EQ(fx.differs, FXD_ALPHA);
    // 512 is above 255, and the colour then carries a second bit, FXD_COLOR_OVER, beside the
    // ordinary one for a changed colour.
    run("color = 512, 255, 255\n", 5, &fx);
    EXPECT_EQ(fx.differs, FXD_COLOR | FXD_COLOR_OVER);
    run("frames = 4, 4\n", 116, &fx);
    EXPECT_EQ(fx.differs, 0u) << "type 116 draws from a 4 by 4 sheet already";
    run("frames = 4, 4\n", 115, &fx);
    EXPECT_EQ(fx.differs, FXD_FRAMES);
    // The block for type 7 must leave the beam alone. Only the two lines under "effect beam:"
    // count, and the blend bit stays clear.
    run("effect 7:\nblend = add\neffect beam:\nwidth = 2\nfade far = 10, 20\n", FXT_BEAM, &fx);
    EXPECT_EQ(fx.differs, FXD_WIDTH | FXD_FADE_FAR);
    EXPECT_EQ(fx.lines_applied, 2);

    fx_props_t sfx;
    Props_EffectDefaults(&sfx);
    Props_SfxTypeDefaults(&sfx, 8, "sprites/s_exp.sp2", true, nullptr);
    EXPECT_EQ(sfx.default_blend, 2);
    EXPECT_STREQ(sfx.texture, "sprites/s_exp.sp2");
    // The same type on the same record, now without a texture and with the flag off. The blend
    // default drops from 2 to 1, so the call sets it afresh each time and does not keep the
    // earlier answer.
    Props_SfxTypeDefaults(&sfx, 8, nullptr, false, nullptr);
    EXPECT_EQ(sfx.default_blend, 1);

    // An image's file first, then the effects file: the effects file wins where both set a key.
    auto image_file = ParseProps(PROPS_IMAGE, "color = 10, 20, 30\nintensity = 2\n");
    auto effects_file = ParseProps(PROPS_EFFECTS, "effect 3:\ncolor = 40, 50, 60\n");
    Props_EffectDefaults(&fx);
    // The lines of the image's file carry no block and so reach target 3 as well. They are applied
    // with priority 4 and those of the effects file with 5.
    Props_ApplyEffectLines(&fx, 3, image_file.get(), 4, "x.tga.props");
    Props_ApplyEffectLines(&fx, 3, effects_file.get(), 5, "sprites/effects.props");
    EXPECT_FLOAT_EQ(fx.color[0], 40);
    EXPECT_FLOAT_EQ(fx.intensity, 2);
    // Counts both calls together: two lines from the image's file and one from the effects file.
    // The first colour line counts although the second replaced its value.
    EXPECT_EQ(fx.lines_applied, 3);

    char label[kPropsNameSize];
    // Targets 0 to 255 print as their number. The special ones follow from 256 on, and a code that
    // means nothing prints as "?" so that a message always has something to show.
    const std::pair<int, const char*> labels[] = {{0, "0"},        {255, "255"},        {256, "particle 0"},
                                                  {258, "particle 51"}, {260, "weather"}, {261, "beam"}, {-3, "?"}};
    for (const auto& [target, text] : labels) EXPECT_STREQ(Props_EffectName(target, label), text);
}

int PropsLowerFolderSource(const char* path)
{
    // The model is in the mod's folder (2); its .props only in the base game's (1).
    return std::string(path).find(".props") != std::string::npos ? 1 : 2;
}

// A properties file is read only if it does not come from a folder of lower priority than the
// thing it describes. Otherwise a file made for the base game's model would alter the different
// model of a mod.
TEST_F(PropsFiles, AFileFromALowerPriorityFolderIsIgnored)
{
    WriteGameFile(host, "models/m/tris.md2.props", "lighting = flat\n");
    char* text = nullptr;
    char path[kPropsFoundPathSize];
    ASSERT_TRUE(Props_Load("models/m/tris.md2", PROPS_FIND_MODEL, "models/m/tris.md2", &text, path));
    EXPECT_STREQ(path, "models/m/tris.md2.props");
    EXPECT_STREQ(text, "lighting = flat\n");
    // Props_Load hands over an array made with new[], and the caller frees it.
    delete[] text;
    ri.FS_FileSource = PropsLowerFolderSource;
    EXPECT_FALSE(Props_Load("models/m/tris.md2", PROPS_FIND_MODEL, "models/m/tris.md2", &text, path));
    // `text` still held the freed address from the first load, so null here proves that a refused
    // load resets it. Without that a caller that frees it after a failure would free it twice.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(PropsSaid(), "models/m/tris.md2.props ignored: models/m/tris.md2 comes from a higher-priority game directory\n");
    // The folder function is still the one that caused the refusal. With a null owner there is
    // nothing to compare priorities with, so the same file loads.
    EXPECT_TRUE(Props_Load("models/m/tris.md2", PROPS_FIND_MODEL, nullptr, &text, path)) << "without an owner";
    delete[] text;
}

TEST_F(PropsFiles, SpriteModelKeepsItsPropertiesOnlyWhenTheyChangeSomething)
{
    fx_props_t fx;
    // False means that the sprite has no settings of its own to keep. The record is filled with
    // the defaults all the same, and its texture is the image passed in.
    EXPECT_FALSE(Props_ResolveSprite(&fx, "sprites/fire.sp2", "sprites/fire_0.tga"));
    EXPECT_STREQ(fx.texture, "sprites/fire_0.tga");
    WriteGameFile(host, "sprites/fire.sp2.props", "lifetime = 2\nsize = 0.5\nramp = 1,2,3,4,5,6,7,8,9,0.5\n");
    ASSERT_TRUE(Props_ResolveSprite(&fx, "sprites/fire.sp2", "sprites/fire_0.tga")) << PropsSaid();
    EXPECT_EQ(fx.differs, FXD_LIFETIME | FXD_SIZE);
    EXPECT_EQ(fx.lines_applied, 2) << "a ramp is no sprite's";
    // The lifetime line is good, but the block header is an error in a sprite's file, so the whole
    // file is rejected. The record built before this call had a lifetime of 2; the check below
    // finds the default 1 again.
    WriteGameFile(host, "sprites/fire.sp2.props", "lifetime = 2\neffect beam:\n");
    EXPECT_FALSE(Props_ResolveSprite(&fx, "sprites/fire.sp2", "sprites/fire_0.tga"));
    EXPECT_NE(PropsSaid().find("sprites/fire.sp2.props line 2: a sprite model's .props has no effect blocks"),
              std::string::npos);
    EXPECT_FLOAT_EQ(fx.lifetime, 1);
}

// Builds the input of RM_PropsResolve by hand, without loading a model. `model` holds plain
// pointers into `keys`, `slots` and `sources`, so the vectors are members and stay unresized while
// the model is in use. Each helper writes the .props, releases the old model, fills a new one and
// returns the number of errors, 0 for success.
class PropsModel : public PropsFiles {
protected:
    // An MD2 or MDX model whose runs use these object numbers.
    int ResolveObjects(const std::string& name, bool mdx, std::vector<int> objects, const std::string* text)
    {
        if (text) WriteGameFile(host, name + ".props", *text);
        // Release must come before the assignment of a blank model, which would overwrite the
        // pointers to whatever the last resolve allocated.
        RM_PropsRelease(&model);
        model = props_model_t{};
        model.mdx = mdx;
        keys = std::move(objects);
        // One slot per run, set to -1 so that a run the resolver does not reach can be told from
        // one that got slot 0.
        slots.assign(keys.size(), -1);
        model.run_count = static_cast<int>(keys.size());
        model.run_keys = keys.data();
        model.run_slots = slots.data();
        props_said.clear();
        return RM_PropsResolve(&model, name.c_str(), 0);
    }
    // A glTF replacement with these materials; runs use materials 1 and 2.
    int ResolveGltf(const std::string& name, std::vector<props_source_material_t> materials, bool pbr, const std::string& text)
    {
        WriteGameFile(host, name + ".props", text);
        RM_PropsRelease(&model);
        model = props_model_t{};
        model.replacement = RMR_GLTF;
        model.own_normals = true;
        model.pbr_allowed = pbr;
        // Moved into the member first, because `model.sources` points at the vector's elements and
        // must stay valid after this call returns.
        sources = std::move(materials);
        model.source_count = static_cast<int>(sources.size());
        model.sources = sources.data();
        // Keys 1 and 2 are the two materials most tests pass in. 0 and 9 are there for the runs
        // that have no such material.
        keys = {1, 2, 0, 9};
        slots.assign(keys.size(), -1);
        model.run_count = 4;
        model.run_keys = keys.data();
        model.run_slots = slots.data();
        props_said.clear();
        return RM_PropsResolve(&model, name.c_str(), 0);
    }
    void TearDown() override { RM_PropsRelease(&model); }
    props_model_t model;
    std::vector<int> keys, slots;
    std::vector<props_source_material_t> sources;
};

props_source_material_t SourceMaterial(const char* name, int shading)
{
    props_source_material_t m;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    // 1 asks for pbr in the glTF file itself and 0 does not. Body is given -1 in the test of the
    // pbr rules, where the .props line decides.
    m.shading = shading;
    // Above the 0.01 at which a material that is not drawn as pbr gets its highlight, which the
    // test of refused pbr checks.
    m.metallic = 0.5f;
    return m;
}

TEST_F(PropsModel, KindDefaultsWithoutAFile)
{
    // Two runs share object 3. The materials are the distinct numbers in the order they first
    // appear, 3 then 5, and the runs get slots 0, 1 and 0.
    EXPECT_EQ(ResolveObjects("models/a/tris.md2", false, {3, 5, 3}, nullptr), 0);
    EXPECT_EQ(model.props.directional, 1);
    EXPECT_EQ(model.props.shadow, 1);
    EXPECT_EQ(model.props.skin_texture_scale, 1);
    EXPECT_EQ(model.props.normals, 0);
    EXPECT_EQ(model.props.differs, 0);
    ASSERT_EQ(model.material_count, 2);
    EXPECT_STREQ(model.materials[0].name, "3");
    EXPECT_STREQ(model.materials[1].name, "5");
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 0}));

    // The second kind of model starts from other defaults for the directional light, the shadow
    // and the skin's scale. Even without runs it has one material, named "0", so there is
    // something for top-level lines to apply to.
    EXPECT_EQ(ResolveObjects("models/a/tris.mdx", true, {}, nullptr), 0);
    EXPECT_EQ(model.props.directional, 0);
    EXPECT_EQ(model.props.shadow, 2);
    EXPECT_EQ(model.props.skin_texture_scale, 2);
    ASSERT_EQ(model.material_count, 1);
    EXPECT_STREQ(model.materials[0].name, "0");
}

TEST_F(PropsModel, FileSetsTheModelAndItsMaterials)
{
    // Top-level lines come first, then a block for one of the two materials. "skin 2" appears
    // twice on purpose: the later line replaces the earlier, so one numbered skin is kept and it
    // is the blue one.
    const std::string text = "lighting = flat\n"
                             "lighting lights = 2\n"
                             "lighting rgb = 255, 127.5, 0\n"
                             "dlight response = vertex\n"
                             "shadow = retail\n"
                             "reflection = none\n"
                             "material 5:\n"
                             "reflection = env/chrome.tga\n"
                             "skin 2 = models/a/red.tga\n"
                             "skin 2 = models/a/blue.tga\n"
                             "specular = 1\n";
    ASSERT_EQ(ResolveObjects("models/b/tris.mdx", true, {3, 5}, &text), 0) << PropsSaid();
    const modelprops_t& p = model.props;
    EXPECT_EQ(p.lighting, 2);
    EXPECT_EQ(p.lights, 2);
    EXPECT_EQ(p.static_lights, 2) << "3 lowered to the light count";
    // The file gives colours on a scale of 255 and the record holds them as fractions: 127.5 / 255
    // = 0.5. The description below prints them back on the file's scale.
    EXPECT_FLOAT_EQ(p.rgb[1], 0.5f);
    EXPECT_EQ(p.dlight_response, 1);
    EXPECT_FLOAT_EQ(p.dlight_divisor, 256);
    // `retail` is resolved to what this kind of model does by itself, which is 2 for MDX as the
    // test above shows. It is not the parser's keyword number 3.
    EXPECT_EQ(p.shadow, 2);
    EXPECT_EQ(p.differs, 0x1 | 0x10 | 0x400 | 0x800);
    EXPECT_EQ(p.has_specular, 1);
    const propsmaterial_t& m3 = model.materials[0];
    const propsmaterial_t& m5 = model.materials[1];
    EXPECT_EQ(m3.reflection_mode, 1) << "a top-level line applies to every material";
    // The block's own line beats the top-level "reflection = none" for material 5, while material
    // 3 keeps the top-level value.
    EXPECT_EQ(m5.reflection_mode, 2);
    EXPECT_STREQ(m5.reflection_path, "env/chrome.tga");
    EXPECT_EQ(m5.skin_n_count, 1);
    EXPECT_STREQ(m5.skin_n[0].path, "models/a/blue.tga");
    EXPECT_EQ(m3.differs, 0x20);
    EXPECT_EQ(m5.differs, 0x20 | 0x40);
    // A line in the block of material 5 must not leak into material 3. The model as a whole still
    // notes in `has_specular` that one of its materials has a highlight.
    EXPECT_EQ(m3.specular, 0);

    char line[kPropsDescribeSize];
    Props_Describe(&model, line);
    // Both sides are cut to 140 characters, which ends the comparison inside the dlight entry. The
    // part for the materials is looked for separately below.
    EXPECT_EQ(std::string(line).substr(0, 140),
              std::string("lighting=flat directional=lights rgb=255,127.5,0 ambient=0.05 min=0.1 point=0.4 lights=2,2 "
                          "fullbright=1 dim=0.8 glow=0.02,7,0.2 dlight=vertex,256")
                  .substr(0, 140));
    EXPECT_NE(std::string(line).find(" | mat 5 \"5\": skin=engine skin2=models/a/blue.tga alpha=auto,1 "
                                     "reflection=map:env/chrome.tga,1 spec=1"),
              std::string::npos)
        << line;
}

TEST_F(PropsModel, ProblemsAgainstTheModelRejectTheWholeFile)
{
    // Both lines parse without error. The second is a problem only for this model, so it shows up
    // when the file is resolved, and the good first line is dropped with it.
    const std::string pbr = "lighting = flat\nshading = pbr\n";
    EXPECT_EQ(ResolveObjects("models/c/tris.md2", false, {0}, &pbr), 1);
    EXPECT_EQ(model.props.lighting, 0) << "nothing of the file applies";
    EXPECT_EQ(PropsSaid(), "models/c/tris.md2.props line 2: shading = pbr needs a glTF model (X.glb / X.gltf); this "
                           "model is the original MD2 / MDX art\n"
                           "models/c/tris.md2.props rejected: 1 error(s), none of the file is applied\n");
    const std::string missing = "lighting = flat\nmaterial 4:\nspecular = 1\nmaterial Arm:\nspecular = 1\n";
    EXPECT_EQ(ResolveObjects("models/d/tris.md2", false, {0}, &missing), 2);
    // The line reported is the one that has the key, 3 and 5 here, not that of the block header
    // above it. Each missing material counts, which gives the return value 2.
    EXPECT_NE(PropsSaid().find("line 3: no material '4' in this model"), std::string::npos);
    EXPECT_NE(PropsSaid().find("line 5: no material 'Arm' in this model"), std::string::npos);
    EXPECT_EQ(model.props.lighting, 0);
}

TEST_F(PropsModel, ReplacementMaterialsAndThePbrRules)
{
    const std::string text = "material body:\nshading = pbr\nmaterial Cloth:\nenv strength = 0.2\n";
    ASSERT_EQ(ResolveGltf("models/e/tris.md2", {SourceMaterial("Body", -1), SourceMaterial("cloth", 1)}, true, text), 0)
        << PropsSaid();
    ASSERT_EQ(model.material_count, 3);
    // Slot 0 is the default material, with number -1, and the two from the glTF file follow as 1
    // and 2. Run key 0 goes to the default, and so does 9, which names no material here, so a run
    // never ends up without one.
    EXPECT_EQ(slots, (std::vector<int>{1, 2, 0, 0}));
    EXPECT_EQ(model.materials[0].number, -1);
    const propsmaterial_t& body = model.materials[1];
    const propsmaterial_t& cloth = model.materials[2];
    EXPECT_EQ(body.shading, 1) << "a block in other letter case names the material";
    // Values that a pbr material starts from: the embedded skin, no reflection, no retail
    // highlight and a full environment strength. They fill in what the file did not set, so Cloth
    // keeps its 0.2.
    EXPECT_EQ(body.skin_mode, 1);
    EXPECT_EQ(body.reflection_mode, 1);
    EXPECT_FLOAT_EQ(body.env_strength, 1);
    EXPECT_EQ(body.specular, 0);
    EXPECT_FLOAT_EQ(cloth.env_strength, 0.2f) << "the file's value stays under the pbr defaults";
    EXPECT_EQ(model.props.has_pbr, 1);
    EXPECT_EQ(model.props.directional, 0);
    EXPECT_EQ(model.props.normals, 1);
    EXPECT_EQ(model.props.shell_normals, 1);

    // Both materials ask for pbr while the model does not allow it. That is no error: the result
    // is still 0, the shading falls back to 0 and the refusal is noted on the material and on the
    // model.
    ASSERT_EQ(ResolveGltf("models/f/tris.md2", {SourceMaterial("a", 1), SourceMaterial("b", 1)}, false, "# none\n"), 0);
    EXPECT_EQ(model.materials[1].shading, 0);
    EXPECT_EQ(model.materials[2].pbr_refused, 1);
    EXPECT_EQ(model.props.pbr_refused, 1);
    EXPECT_EQ(model.props.has_pbr, 0);
    EXPECT_EQ(model.materials[1].specular, 1) << "a metallic factor above 0.01";
}

TEST_F(PropsModel, SmoothNormalsAgreeWithTheFilesNormals)
{
    // One square in the z = 0 plane, wound so that its faces point up, in two frames.
    const float positions[] = {0, 0, 0, 8, 0, 0, 8, 8, 0, 0, 8, 0,    // frame 0
                               0, 0, 0, 16, 0, 0, 16, 16, 0, 0, 16, 0};
    // There are four vertices, so 99 lies outside them. That triangle has to be passed over,
    // without reading past the positions and without spoiling the normals of vertices 0 and 1.
    const int indices[] = {0, 1, 2, 0, 2, 3, 0, 1, 99};   // the last triangle names a missing vertex
    const float table[2][3] = {{0, 0, 1}, {0, 0, -1}};
    for (uint8_t file_normal : {0, 1}) {
        SCOPED_TRACE(file_normal ? "the file's normals point down" : "the file's normals point up");
        // One entry for each vertex of each frame, 2 * 4 = 8, all of them pointing at the same
        // normal in `table`.
        const std::vector<uint8_t> normal_indices(8, file_normal);
        props_mesh_t mesh;
        mesh.frames = 2;
        mesh.vertices = 4;
        mesh.positions = positions;
        mesh.normal_indices = normal_indices.data();
        mesh.table = table;
        mesh.table_size = 2;
        mesh.index_count = 9;
        mesh.indices = indices;
        const std::string text = "normals = smooth\n";
        RM_PropsRelease(&model);
        model = props_model_t{};
        model.mesh = &mesh;
        WriteGameFile(host, "models/s/tris.md2.props", text);
        ASSERT_EQ(RM_PropsResolve(&model, "models/s/tris.md2", 0), 0) << PropsSaid();
        ASSERT_NE(model.smooth_normals, nullptr);
        // The winding gives +z in both passes: (8,0,0) x (8,8,0) = (0,0,64). When the file's
        // normals point down, the smooth ones must be turned to agree with them, or the light
        // would fall on the wrong side.
        const float z = file_normal ? -1 : 1;
        for (int i = 0; i < 8; i++) {
            EXPECT_FLOAT_EQ(model.smooth_normals[i * 3 + 0], 0) << i;
            EXPECT_FLOAT_EQ(model.smooth_normals[i * 3 + 2], z) << i;
        }
    }
    // A skeletal model keeps its skinned normals.
    RM_PropsRelease(&model);
    model = props_model_t{};
    model.skeletal = true;
    props_said.clear();
    // The .props written in the loop is still on disk and still asks for smooth normals. The
    // request is ignored with a message and not counted as an error; `normals` becomes 1, the
    // value that the replacement with its own normals also gets, and no array is built.
    ASSERT_EQ(RM_PropsResolve(&model, "models/s/tris.md2", 0), 0);
    EXPECT_EQ(model.props.normals, 1);
    EXPECT_EQ(model.smooth_normals, nullptr);
    EXPECT_EQ(PropsSaid(), "normals = smooth: a skeletal model is lit with its own skinned normals (ignored)\n");
}

TEST_F(PropsModel, PbrMaterialsAreCheckedAgainstTheirProperties)
{
    // The skin's own settings file, which sets a scale that does not go with a pbr material. The
    // picture itself is not written, as the check looks at the .props.
    WriteGameFile(host, "models/g/base.tga.props", "texture scale = raw\n");
    props_source_material_t body = SourceMaterial("body", 1);
    body.has_normal_texture = true;
    props_source_material_t cloth = SourceMaterial("cloth", 0);
    cloth.has_normal_texture = cloth.has_occlusion_texture = true;
    const std::string text = "lighting directional = vertex3\n"
                             "material body:\n"
                             "skin = models/g/base.tga\n"
                             "specular floor = 0.5\n";
    ASSERT_EQ(ResolveGltf("models/g/tris.md2", {body, cloth}, true, text), 0) << PropsSaid();
    // Set by hand after the resolve, which starts from a blank model. They stand for what would
    // have been found in the glTF file's geometry.
    model.gltf.bad_normals = 2;
    std::snprintf(model.gltf.first_bad_normal, sizeof model.gltf.first_bad_normal, "(0, 0, 0)");
    model.gltf.tangents_generated = true;
    model.gltf.split_vertices = 3;
    host.prints.clear();
    // Five problems, although six texts are looked for below: the one about the tangents is a note
    // and is not counted. The two bad normals are reported together and count once.
    EXPECT_EQ(RM_CheckPbrMaterials(&model, "models/g/tris.md2"), 5) << host.Prints();
    const std::string said = host.Prints();
    for (const char* part : {
             "models/g/tris.glb: material 'body': `specular floor` belongs to the retail highlight",
             "models/g/tris.glb: material 'body': the .props of models/g/base.tga sets texture scale",
             "models/g/tris.glb: material 'cloth': its normalTexture and occlusionTexture need shading = pbr: set "
             "extras.drovack.shading to \"pbr\" on the material (or `shading = pbr` in models/g/tris.md2.props)",
             "models/g/tris.glb: `lighting directional = vertex3` with a pbr material",
             "models/g/tris.glb: 2 NORMAL value(s) are zero, not finite or not of unit length (1 +- 0.01), first: (0, 0, 0)",
             "models/g/tris.glb: note: tangents generated with MikkTSpace, 3 vertices split where the tangents of one "
             "vertex differ",
         })
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
    EXPECT_EQ(said.find("(shading = pbr): base colour"), std::string::npos) << "no notes for a material with errors";

    // Without problems a pbr material gets its notes only.
    ASSERT_EQ(ResolveGltf("models/h/tris.mdx", {body}, true, "# none\n"), 0);
    host.prints.clear();
    EXPECT_EQ(RM_CheckPbrMaterials(&model, "models/h/tris.mdx"), 0);
    EXPECT_NE(host.Prints().find("models/h/tris.glb: note: material 'body' (shading = pbr): base colour = the "
                                 "baseColorFactor alone; sRGB, vid_gamma applies, intensity does not"),
              std::string::npos)
        << host.Prints();
    // Body has a normal texture and is drawn as pbr, which is the combination asked for here.
    EXPECT_TRUE(RM_HasNormalMappedPbr(&model));
}

TEST(PropsMaterialLines, TheModelsOwnFileWinsWhateverTheOrder)
{
    auto model_file = ParseProps(PROPS_MODEL, "skin = models/a/own.tga\n");
    auto image_file = ParseProps(PROPS_IMAGE, "alpha = blend 0.5\nroughness = 0.3\n");
    // Parsed as a model's file, since a picture's file that names a skin would be refused. It is
    // then applied with the image's priority of 4 to make both sources set the skin.
    auto image_skin = ParseProps(PROPS_MODEL, "skin = models/a/image.tga\nroughness = 0.9\n");
    // Priority 5 must win whether its lines come first or last. A test of one order alone would
    // also pass if the last line simply won.
    for (bool model_first : {true, false}) {
        propsmaterial_t m{};
        auto apply = [&](const propsfile_t* f, int priority) {
            for (int i = 0; i < f->line_count; i++) RM_PropsApplyMaterialLine(&m, &f->lines[i], priority);
        };
        if (model_first) apply(model_file.get(), 5);
        apply(image_skin.get(), 4);
        // At equal priority the later line wins: the roughness goes from 0.9 to 0.3. The blend is
        // taken as well, since the model's own file says nothing about alpha.
        apply(image_file.get(), 4);
        if (!model_first) apply(model_file.get(), 5);
        EXPECT_STREQ(m.skin_path, "models/a/own.tga") << model_first;
        EXPECT_EQ(m.alpha_mode, 3);
        EXPECT_FLOAT_EQ(m.roughness, 0.3f);
    }
    propsmaterial_t m{};
    propsline_t skin{};
    skin.key = PK_SKIN_N;
    // Nine skin numbers, all with the same empty path, so skins are told apart by number. Once the
    // table is full, a new number is dropped and nothing is written past its end.
    for (int n = 0; n < 9; n++) {
        skin.keyword = n;
        RM_PropsApplyMaterialLine(&m, &skin, 5);
    }
    EXPECT_EQ(m.skin_n_count, kMaxSkinN) << "a ninth distinct skin is dropped";
}

// Pictures drawn with their .props: an image's own file and the beam's block of the effects file.
class PropsPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        Tool_WriteFile((host.GameDir() / "pics/conchars.tga").string(),
                       Tool_EncodeTga(Solid(128, 128, 255, 255, 255), 32, tga_kind_t::Plain));
        host.UseSmallWindow();
        // A fatal failure here skips the test's body but not TearDown, so Shutdown also runs after
        // an Init that failed.
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        // Opens a frame for the tests to draw into. It is never ended, so what they draw stays in
        // the back buffer, where At reads it.
        host.exports.R_BeginFrame(0);
    }
    void TearDown() override { host.Shutdown(); }
    static tool_rgba_t Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b)
    {
        tool_rgba_t p{w, h, {}};
        for (int i = 0; i < w * h; i++) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
        return p;
    }
    std::array<int, 3> At(int x, int y)
    {
        uint8_t p[4] = {};
        gl.glReadBuffer(GL_BACK);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Callers count y from the top and OpenGL from the bottom. In a window 240 high, y = 120
        // reads row 119.
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    static void Near(const std::array<int, 3>& got, const std::array<int, 3>& want, const char* where)
    {
        // Two steps of 255 are allowed for rounding in the colour arithmetic.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], 2) << where << " channel " << i;
    }
    void DrawBeam()
    {
        render_entity_t beam{};
        beam.flags = RENDER_BEAM;
        // The beam crosses the view from side to side at a distance of 100. With a width of 320
        // and a field of view of 90 degrees, one unit there is 160 / 100 = 1.6 pixels, so radius 4
        // covers about 6 pixels either side of row 120. Four times as wide it covers about 25, and
        // row 135 tells the two apart.
        Vec3_Set(beam.origin, 100, -60, 0);
        Vec3_Set(beam.oldorigin, 100, 60, 0);
        beam.frame = 8;                 // radius 4
        beam.skinnum = BeamColour();
        beam.alpha = 1;
        refdef_t view{};
        view.width = 320;
        view.height = 240;
        view.fov_x = 90;
        // Matches the 320 by 240 view: 2 * atan(120 / 160) is 73.74 degrees, so a pixel covers the
        // same distance both ways.
        view.fov_y = 73.74f;
        view.rdflags = VIEW_MODEL_ONLY;
        view.entities = &beam;
        view.num_entities = 1;
        host.exports.R_RenderRefdef(&view);
    }
    // A palette colour with some green in it and room to brighten.
    static int BeamColour()
    {
        // The lower bound makes the green easy to tell from black, and the upper one leaves it
        // short of 255 when it is brightened. If no colour fits, index 0 is returned, and the beam
        // test stops at once if its green is too low.
        for (int i = 0; i < 255; i++) {
            const uint8_t* e = &r_images.palette[i * 4];
            if (e[1] >= 64 && e[1] <= 160) return i;
        }
        return 0;
    }
    RefHost host;
};

TEST_F(PropsPictures, ImageUploadsWithItsOwnSettings)
{
    Tool_WriteFile((host.GameDir() / "pics/plain.tga").string(), Tool_EncodeTga(Solid(8, 8, 100, 60, 40), 32, tga_kind_t::Plain));
    Tool_WriteFile((host.GameDir() / "pics/bright.tga").string(), Tool_EncodeTga(Solid(8, 8, 100, 60, 40), 32, tga_kind_t::Plain));
    WriteGameFile(host, "pics/bright.tga.props", "texture scale = intensity   # as walls are\ntexture wrap = clamp\n");
    host.exports.Draw_PicAt(10, 10, "plain");
    host.exports.Draw_PicAt(30, 10, "bright");
    Near(At(13, 13), {100, 60, 40}, "a picture without a file");
    const float intensity = host.Cvar("intensity")->value;
    // The drawn colour is the stored one times the `intensity` setting, which is read from the
    // host so that the test does not depend on its default.
    Near(At(33, 13), {static_cast<int>(100 * intensity), static_cast<int>(60 * intensity), static_cast<int>(40 * intensity)},
         "the same picture brightened by its file");

    char name[64] = "pics/bright.tga";
    image_t* bright = GL_FindImage(name, IK_PIC);
    ASSERT_NE(bright, nullptr);
    ASSERT_NE(bright->props, nullptr);
    EXPECT_EQ(TextureParam(bright, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    char plain_name[64] = "pics/plain.tga";
    image_t* plain = GL_FindImage(plain_name, IK_PIC);
    ASSERT_NE(plain, nullptr);
    // No file gives a null `props`, the same as a rejected file further down. The wrap mode is
    // then the ordinary repeat.
    EXPECT_EQ(plain->props, nullptr);
    EXPECT_EQ(TextureParam(plain, GL_TEXTURE_WRAP_S), GL_REPEAT);

    // A wall limited by its file, and a rejected file that leaves the wall as it is.
    std::filesystem::create_directories(host.GameDir() / "textures");
    Tool_WriteFile((host.GameDir() / "textures/big.tga").string(), Tool_EncodeTga(Solid(64, 64, 9, 9, 9), 32, tga_kind_t::Plain));
    Tool_WriteFile((host.GameDir() / "textures/bad.tga").string(), Tool_EncodeTga(Solid(64, 64, 9, 9, 9), 32, tga_kind_t::Plain));
    WriteGameFile(host, "textures/big.tga.props", "texture max size = 16\n");
    // The first line alone would be valid and would limit the wall to 16. The second is below the
    // smallest allowed size, so the file is rejected and the wall keeps its full 64.
    WriteGameFile(host, "textures/bad.tga.props", "texture max size = 16\ntexture max size = 8\n");
    char big_name[64] = "textures/big.tga", bad_name[64] = "textures/bad.tga";
    image_t* big = GL_FindImage(big_name, IK_WALL);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->upload_width, 16);
    image_t* bad = GL_FindImage(bad_name, IK_WALL);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->upload_width, 64);
    EXPECT_EQ(bad->props, nullptr);
    EXPECT_NE(host.Prints().find("textures/bad.tga.props line 2: number out of range"), std::string::npos) << host.Prints();
    EXPECT_NE(host.Prints().find("textures/bad.tga.props rejected: 1 error(s), none of the file is applied"),
              std::string::npos);
}

TEST_F(PropsPictures, ImageFileChoosesScaleLimitAndClarity)
{
    struct Case {
        const char* text;   // null: no file
        int type;
        int scale, limit, clarity_mode;
        float strength, radius, sharpen;
    };
    // Where the file is silent, the expected clarity values are the current settings, so they are
    // taken from the renderer and not written as numbers.
    const clarity_settings_t cvars = r_images.clarity;   // strength 0 by default
    // "texture sharpen = 2" by itself also switches clarity on, with a strength of 1.4, because a
    // strength of 0 would leave nothing to sharpen with. A clarity of 0 switches it off again. The
    // limit of 16384 is legal in the file but is lowered to the largest texture the driver takes.
    const Case cases[] = {
        {nullptr, IK_WALL, 0, 0, 0, cvars.strength, cvars.radius, cvars.sharpen},
        {"texture scale = gamma\ntexture max size = 64", IK_SKIN, 2, 64, 0, cvars.strength, cvars.radius, cvars.sharpen},
        {"texture max size = 16384", IK_SKIN, 0, GL_MaxTextureSize(), 0, cvars.strength, cvars.radius, cvars.sharpen},
        {"texture sharpen = 2", IK_PIC, 0, 0, 2, 1.4f, cvars.radius, 2},
        {"texture clarity = 0.5\ntexture clarity radius = 4", IK_SKIN, 0, 0, 2, 0.5f, 4, cvars.sharpen},
        {"texture clarity = 0", IK_WALL, 0, 0, 0, 0, cvars.radius, cvars.sharpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Takes away the last case's file, so that a case without one cannot pick it up. Removing
        // a file that does not exist is no error.
        std::filesystem::remove(host.GameDir() / "textures/c.tga.props");
        if (c.text) WriteGameFile(host, "textures/c.tga.props", c.text);
        // GL_LoadImageProps reports through this shared record besides its return value, so the
        // record is blanked to keep one case from showing through in the next.
        r_load = image_load_t{};
        std::unique_ptr<propsfile_t> props(GL_LoadImageProps("textures/c.tga", c.type));
        EXPECT_EQ(props != nullptr, c.text != nullptr);
        EXPECT_EQ(r_load.scale_mode, c.scale);
        EXPECT_EQ(r_load.props_limit, c.limit);
        // The limit in use is compared only where the file sets one; in the other cases it comes
        // from elsewhere and is left alone.
        if (c.limit) { EXPECT_EQ(r_load.size_limit, c.limit); }
        EXPECT_EQ(r_load.clarity_mode, c.clarity_mode);
        EXPECT_FLOAT_EQ(r_load.clarity.strength, c.strength);
        EXPECT_FLOAT_EQ(r_load.clarity.radius, c.radius);
        EXPECT_FLOAT_EQ(r_load.clarity.sharpen, c.sharpen);
    }
    // Leaves the shared record blank, so the last case's settings do not reach a picture loaded
    // afterwards.
    r_load = image_load_t{};
}

TEST_F(PropsPictures, BeamTakesWidthColourAndBlendFromTheEffectsFile)
{
    const uint8_t* entry = &r_images.palette[BeamColour() * 4];
    ASSERT_GE(entry[1], 64) << "the sample palette has a green to draw with";
    const vec3_t no_fog = {0, 0, 0};
    // This call also reads the effects file again, so it must follow each rewrite of
    // "sprites/effects.props" below, or the beam would be drawn with the old settings.
    host.exports.R_SetMapFog(0, no_fog, 0, no_fog);   // no effects file: built-in beams
    DrawBeam();
    const std::array<int, 3> axis = At(160, 120);
    for (int c = 0; c < 3; c++)
        EXPECT_GE(axis[c], std::min(255, 77 + entry[c]) - 2) << "an additive beam over the grey of the view, channel " << c;
    Near(At(160, 135), {77, 77, 77}, "15 pixels off the thin beam");

    WriteGameFile(host, "sprites/effects.props", "effect beam:\nblend = alpha\ncolor = 0, 255, 0\nwidth = 4\n");
    host.exports.R_SetMapFog(0, no_fog, 0, no_fog);
    EXPECT_NE(host.Prints().find("effect beam: 3 .props line(s) apply (differs 8003)"), std::string::npos) << host.Prints();
    DrawBeam();
    // The file's 255 keeps the palette's green as it is, and the zeros remove red and blue. The
    // grey of 77 is gone as well, because the beam's alpha is 1 and it is blended instead of
    // added.
    Near(At(160, 120), {0, entry[1], 0}, "a green beam, blended over the view");
    Near(At(160, 135), {0, entry[1], 0}, "15 pixels off the axis of the wider beam");

    // Intensity brightens the beam as the effect programs' tint would.
    WriteGameFile(host, "sprites/effects.props", "effect beam:\nblend = alpha\ncolor = 0, 100, 0\nintensity = 2\n");
    host.exports.R_SetMapFog(0, no_fog, 0, no_fog);
    DrawBeam();
    // 100 / 255 doubled is 200 / 255: a palette green of 100 would come out as 78. The file is
    // written whole each time, so the width of 4 from before no longer applies.
    Near(At(160, 120), {0, std::min(255, entry[1] * 200 / 255), 0}, "colour 100 twice as bright");

    // A rejected effects file leaves every beam built-in.
    WriteGameFile(host, "sprites/effects.props", "effect beam:\nwidth = 4\nwidth = 9\n");
    host.exports.R_SetMapFog(0, no_fog, 0, no_fog);
    EXPECT_NE(host.Prints().find("sprites/effects.props rejected: 1 error(s), none of the file is applied"),
              std::string::npos);
    DrawBeam();
    Near(At(160, 135), {77, 77, 77}, "thin again");
}

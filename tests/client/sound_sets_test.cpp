// Sound-set property files: the parser's values, defaults and blocks, and its refusals, each
// reported with file and line; a file with any error has no effect.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/sound/snd_sets.h"

namespace {
// The callback handed to the parser in Parse captures nothing, so the text it collects has to live
// at namespace scope. Parse clears it first and copies it out last, so a parsed_t keeps its own
// messages when a later Parse runs.
std::string printed;

// Owns the set through a pointer, so a reference to *p.set holds for as long as the parsed_t does.
struct parsed_t {
    std::unique_ptr<sound_set_t> set = std::make_unique<sound_set_t>();
    int errors = 0;
    std::string messages;
};

// The path of the file is fixed, so the expected messages can all start with the same text. The
// sound name is passed separately because the parser compares a 'use' value with it: 'use =
// weapons/shot.WAV' is refused although its case differs.
parsed_t Parse(const std::string& text, const char* sound = "weapons/shot.wav")
{
    parsed_t p;
    printed.clear();
    // The length goes along with the pointer, so a text with a zero byte inside reaches the parser
    // whole.
    p.errors = S_ParseSoundSet(text.data(), static_cast<int>(text.size()), "sound/weapons/shot.wav.props", sound,
                               p.set.get(), [](const char* line) { printed += line; });
    p.messages = printed;
    return p;
}

TEST(SoundSets, ExampleGivesTwoLayers)
{
    parsed_t p = Parse(
        "variation = random\n"
        "layer body:\n"
        "files = a.wav, b.wav, c.wav\n"
        "volume = -3, 0\n"
        "layer tail:\n"
        "files = tail1.ogg\n"
        "delay = 120\n"
        "fade in = 200, 800\n"
        "listener = other\n");
    ASSERT_EQ(p.errors, 0) << p.messages;
    EXPECT_EQ(p.messages, "");
    const sound_set_t& s = *p.set;
    EXPECT_EQ(s.variation, SS_RANDOM);
    // A fatal check, because the lines below index both layers.
    ASSERT_EQ(s.layer_count, 2);
    EXPECT_STREQ(s.layers[0].name, "body");
    EXPECT_EQ(s.layers[0].file_count, 3);
    EXPECT_STREQ(s.layers[0].files[2], "c.wav");
    EXPECT_EQ(s.layers[0].volume[0], -3);
    EXPECT_EQ(s.layers[0].volume[1], 0);
    EXPECT_EQ(s.layers[0].voices, 2) << "the default";
    EXPECT_EQ(s.layers[0].cut_fade, 5) << "the default";
    EXPECT_STREQ(s.layers[1].name, "tail");
    // The line of the 'layer tail:' header itself, counted from 1: variation, layer body, files,
    // volume, layer tail.
    EXPECT_EQ(s.layers[1].line, 5);
    EXPECT_EQ(s.layers[1].delay, 120);
    EXPECT_EQ(s.layers[1].fade_in_set, 1);
    EXPECT_EQ(s.layers[1].fade_in[0], 200);
    EXPECT_EQ(s.layers[1].fade_in[1], 800);
    EXPECT_EQ(s.layers[1].listener, SS_LISTENER_OTHER);
    // The mask holds only keys that were written. This layer has a voices value too, but from the
    // built-in default, so there is no SS_KEY_VOICES bit.
    EXPECT_EQ(s.layers[1].keys, SS_KEY_FILES | SS_KEY_DELAY | SS_KEY_FADE_IN | SS_KEY_LISTENER);
}

TEST(SoundSets, DefaultsAboveTheBlocksApplyToEveryLayer)
{
    // One text carries all the looseness the parser must accept: a UTF-8 byte order mark, a CRLF
    // ending beside LF ones, a leading tab, upper case in keys, a trailing comment and a run of
    // spaces inside a key.
    parsed_t p = Parse(
        "\xEF\xBB\xBF# defaults\r\n"
        "\tVOICES = 4   # comment\n"
        "Cut   Fade = 20\n"
        "pitch = -100, 100\n"
        "layer a:\n"
        "files = a.wav\n"
        "voices = 1\n"
        "layer B:\n"
        "files = b.ogg\n");
    ASSERT_EQ(p.errors, 0) << p.messages;
    const sound_set_t& s = *p.set;
    ASSERT_EQ(s.layer_count, 2);
    EXPECT_EQ(s.layers[0].voices, 1) << "the block's own value";
    EXPECT_EQ(s.layers[1].voices, 4) << "the default";
    EXPECT_EQ(s.layers[1].cut_fade, 20) << "'Cut   Fade' is 'cut fade'";
    EXPECT_EQ(s.layers[1].pitch[0], -100);
    // Block B itself writes only 'files'. The other three bits come from the keys above the
    // blocks, so an inherited key counts as written, unlike a built-in default.
    EXPECT_EQ(s.layers[1].keys, SS_KEY_FILES | SS_KEY_VOICES | SS_KEY_CUT_FADE | SS_KEY_PITCH);

    // Without a 'layer' line the keys make one layer with an empty name.
    parsed_t single = Parse("files = x.wav\nvolume = 3\n");
    ASSERT_EQ(single.errors, 0) << single.messages;
    ASSERT_EQ(single.set->layer_count, 1);
    EXPECT_STREQ(single.set->layers[0].name, "");
    EXPECT_EQ(single.set->layers[0].volume[0], 3);
    EXPECT_EQ(single.set->layers[0].volume[1], 3) << "one number stands for both ends";
}

TEST(SoundSets, RefusalsNameFileAndLine)
{
    const std::string f = "sound/weapons/shot.wav.props";
    struct row_t {
        std::string text;
        std::string message;   // the first message printed
    };
    // Each text is built so that the wanted refusal comes first; later ones may follow, as with
    // 'bogus' after the second layer A, a name that matches 'a' without regard to case. A fault of
    // a whole block is reported at its 'layer' line, a fault of the whole set without a line. The
    // row with the zero byte gives its length, 14 characters for the first line plus 2, because a
    // plain literal would end at the zero.
    const row_t rows[] = {
        {"files = a.wav\nbogus = 1\n", f + " line 2: unknown key 'bogus'\n"},
        {"files =\n", f + " line 1: 'files': no value\n"},
        {"files = a.wav\nvolume = 3, -3\n",
         f + " line 2: 'volume': the second number must not be smaller than the first (decibels from -60 to 6)\n"},
        {"files = a.wav\nvolume = 7\n", f + " line 2: 'volume': out of range: expected decibels from -60 to 6\n"},
        {"files = a.wav\npitch = x\n", f + " line 2: 'pitch': not a number: expected cents from -1200 to 1200\n"},
        {"files = a.wav\nvoices = 2.5\n", f + " line 2: 'voices': expected a whole number from 1 to 8\n"},
        {"files = a.wav\nvoices = 9\n", f + " line 2: 'voices': expected a whole number from 1 to 8\n"},
        {"files = a.wav\ndelay = 2001\n", f + " line 2: 'delay': expected milliseconds from 0 to 2000\n"},
        {"files = a.wav\nfade in = 5\n",
         f + " line 2: 'fade in': expected two numbers, two distances D0, D1 from 0 to 10000 units, D0 < D1\n"},
        {"files = a.wav\nfade out = 5, 5\n",
         f + " line 2: 'fade out': the second number must be larger than the first (two distances D0, D1 from 0 to "
             "10000 units, D0 < D1)\n"},
        {"files = a.wav, , b.wav\n",
         f + " line 1: 'files': expected 1 to 16 sound names separated by commas (an empty name)\n"},
        {"files = ../a.wav\n",
         f + " line 1: 'files': '../a.wav' is not a sound name: a .wav or .ogg name below sound/, relative, no '..', "
             "drive, '*' or '#', printable, under 64 characters\n"},
        {"files = a.wav\nfiles = b.wav\n", f + " line 2: 'files' is written twice\n"},
        {"layer a:\nfiles = a.wav\nfiles = b.wav\n", f + " line 3: 'files' is written twice in this block\n"},
        {"layer a:\nvariation = random\nfiles = a.wav\n",
         f + " line 2: 'variation' is a key of the whole set: write it above the first 'layer' block\n"},
        {"variation = loud\nfiles = a.wav\n", f + " line 1: 'variation': expected shuffle, random or sequence\n"},
        {"files = a.wav\njust words\n", f + " line 2: expected 'key = value' or 'layer NAME:'\n"},
        {"layer two words:\nfiles = a.wav\n",
         f + " line 1: expected 'layer NAME:' (a name of up to 31 characters, no spaces)\n"},
        {"layer a:\nfiles = a.wav\nlayer A:\nbogus\n", f + " line 3: a layer of this name is declared twice\n"},
        {"layer a:\nfiles = a.wav\nlayer b:\nvolume = 1\n", f + " line 3: layer 'b' has no 'files'\n"},
        {"volume = 1\n", f + ": the set has no 'files'\n"},
        {"layer a:\nfiles = a.wav, b.wav, c.wav\nlayer b:\nfiles = a.wav, b.wav, c.wav, d.wav\n",
         f + " line 3: 'pick = together' layers must have the same number of files: 'a' has 3, 'b' has 4 (or write "
             "'pick = own')\n"},
        {"files = a.wav\nfade in = 100, 200\nfade out = 10, 50\n",
         f + ": 'fade in' (silent up to 100) and 'fade out' (silent from 50) leave it silent at every distance\n"},
        {"use = weapons/other.wav\nvolume = 1\n",
         f + " line 1: 'use' must be the only key in the file (the set of weapons/other.wav is used whole)\n"},
        {"use = weapons/shot.WAV\n", f + " line 1: 'use' names this sound itself\n"},
        {"use = a.wav\nuse = b.wav\n", f + " line 2: 'use' is written twice\n"},
        {std::string("files = a.wav\n\0\n", 16), f + " line 2: a zero byte: not a text file\n"},
    };
    for (const row_t& r : rows) {
        parsed_t p = Parse(r.text);
        EXPECT_GE(p.errors, 1) << r.text;
        // Cuts the output after its first newline. If nothing was printed, find gives npos, npos +
        // 1 wraps to 0, and the empty string fails the comparison.
        EXPECT_EQ(p.messages.substr(0, p.messages.find('\n') + 1), r.message) << r.text;
    }
}

TEST(SoundSets, BoundsOfTheFile)
{
    std::string exact = "files = a.wav\n";
    // Pads with spaces, which add bytes but no content, so only the size limit is at stake; one
    // more space makes 65537 bytes.
    exact.resize(65536, ' ');
    EXPECT_EQ(Parse(exact).errors, 0) << "exactly 64 KB is read";
    std::string over = exact + " ";
    EXPECT_EQ(Parse(over).messages, "sound/weapons/shot.wav.props: larger than 64 KB (65537 bytes)\n");

    std::string lines = "files = a.wav\n";
    for (int i = 0; i < 255; i++) lines += "\n";
    EXPECT_EQ(Parse(lines).errors, 0) << "256 lines";
    EXPECT_EQ(Parse(lines + "x").messages, "sound/weapons/shot.wav.props line 257: more than 256 lines\n");

    std::string layers;
    for (int i = 0; i < 9; i++) layers += "layer l" + std::to_string(i) + ":\nfiles = a.wav\n";
    EXPECT_EQ(Parse(layers).messages, "sound/weapons/shot.wav.props line 17: more than 8 layers\n");

    std::string files = "files = ";
    // Names f0.wav to f16.wav, one more than the 16 allowed.
    for (int i = 0; i < 17; i++) files += (i ? ", f" : "f") + std::to_string(i) + ".wav";
    EXPECT_EQ(Parse(files).messages, "sound/weapons/shot.wav.props line 1: 'files': more than 16 files\n");

    // Keys after a bad 'layer' line are skipped, not reported again.
    parsed_t p = Parse("layer bad name:\nvolume = 99\nlayer good:\nfiles = a.wav\n");
    // The one error is the space in 'bad name'. 'volume = 99' is out of range and would be a
    // second one if the block's keys were still read.
    EXPECT_EQ(p.errors, 1) << p.messages;
}

TEST(SoundSets, PickOwnAndUseAndWarnings)
{
    // Counts of 3 and 4 are refused between layers that pick together; 'pick = own' takes layer b
    // out of that comparison.
    parsed_t own = Parse("layer a:\nfiles = a.wav, b.wav, c.wav\nlayer b:\npick = own\nfiles = a.wav, b.wav, c.wav, d.wav\n");
    EXPECT_EQ(own.errors, 0) << own.messages;

    parsed_t use = Parse("use = weapons/x.wav\n");
    EXPECT_EQ(use.errors, 0) << use.messages;
    EXPECT_STREQ(use.set->use, "weapons/x.wav");
    EXPECT_EQ(use.set->layer_count, 0) << "a 'use' file has no layers";

    parsed_t others = Parse("files = a.wav\nlistener = other\n");
    // Warnings are counted apart from errors, so a file that only warns is still accepted.
    EXPECT_EQ(others.errors, 0);
    EXPECT_EQ(others.set->warnings, 1);
    EXPECT_EQ(others.messages,
              "sound/weapons/shot.wav.props: warning: no layer plays for the listener's own sound (every layer is "
              "'listener = other' or has a 'fade in'): it is silent when it is your own\n");
    parsed_t mine = Parse("files = a.wav\nlistener = own\n");
    EXPECT_EQ(mine.set->warnings, 1);
    // The opposite case: 'listener = own' leaves nothing for other entities. Only the start of the
    // warning is compared.
    EXPECT_NE(mine.messages.find("warning: no layer plays for another entity's sound"), std::string::npos);
}
}  // namespace

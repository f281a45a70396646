// Animation declarations: the statement texts a broken X.frames is refused with, the states,
// layers and events a good one makes, the packed record with its digest, the X.frames read
// beside a model (use files, eject files, clip events, the size limit), and the frame weights
// of the frame's animation requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "renderer/models/r_alias.h"
#include "renderer/models/r_anim.h"
#include "renderer/r_entries.h"
#include "renderer/r_local.h"
#include "renderer/models/r_sidecar.h"
#include "renderer/models/r_skel.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/anim_sidecars.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wav_writer.h"

namespace {

// Used files of the parse tests, by path.
std::map<std::string, std::string> sidecar_used_files;

// Stands in for the file system when a declaration says "use". Returns the number of bytes copied,
// or -1 for an unknown path or a text longer than capacity; one of exactly capacity bytes fits. No
// terminating zero is added, so the length is all the caller has to go by.
int SidecarTestReader(const char*, const char* path, char* buffer, int capacity)
{
    const auto it = sidecar_used_files.find(path);
    if (it == sidecar_used_files.end() || static_cast<int>(it->second.size()) > capacity) return -1;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return static_cast<int>(it->second.size());
}

// Sounds that exist for the parse tests.
int SidecarTestSource(const char* path)
{
    // Returns 0 for the two sounds that exist and -1 for anything else. The step sound exists as
    // .ogg alone, while the tests name steps/step.wav, so those declarations pass only because the
    // parser accepts the .ogg in place of the .wav.
    return !std::strcmp(path, "sound/weapons/fire.wav") || !std::strcmp(path, "sound/steps/step.ogg") ? 0 : -1;
}

// Parses a text on construction and keeps the result for the checks: ok, the message and the
// filled parse state. The parse state points to the message buffer inside this object, so the
// object must stay where it was built.
struct SidecarParse {
    std::unique_ptr<sidecarparse_t> p{new sidecarparse_t()};
    char message[SIDECAR_MESSAGE] = "";
    int ok = 0;
    SidecarParse(const std::string& text, int frames = 10, const char (*names)[SIDECAR_FRAME_NAME] = nullptr)
    {
        p->frame_count = frames;
        // Null stands for a model without frame names, which is what "states auto" is refused for.
        // The array is borrowed and needs one name per frame.
        p->frame_names = names;
        p->use_reader = SidecarTestReader;
        p->error = message;
        p->error_size = sizeof message;
        p->file_source = SidecarTestSource;
        ok = Sidecar_Parse(p.get(), text.c_str(), "sidecar", 0);
    }
};

// Each text must fail with exactly the message listed, line number included. The messages are what
// someone writing an X.frames file sees, so a changed wording has to be changed here too.
TEST(SidecarParse, BrokenDeclarationsGiveTheirTexts)
{
    // A chain for the nesting limit: the text uses a, a uses b, b uses c and c uses d, which makes
    // four levels. The fifth, e.frames, is refused, and the message names d.frames because the
    // statement that went too deep stands there.
    sidecar_used_files = {{"a.frames", "use b.frames"}, {"b.frames", "use c.frames"}, {"c.frames", "use d.frames"},
                          {"d.frames", "use e.frames"}, {"e.frames", "state x 0 1"}};
    std::string many_items;
    // 65 words in a single statement. The expected message is about their number and not about the
    // unknown keyword x, so the count is checked first.
    for (int i = 0; i < 65; i++) many_items += "x ";
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"jump 1 2", "sidecar line 1: unknown keyword 'jump'"},
        {"skin x", "sidecar line 1: the 'skin' line was removed (format version 1): write 'skin = embedded' (or 'skin = "
                   "PATH', 'skin = engine') in the model's X.mdx.props"},
        {"state a 0 1; state b 0", "sidecar line 2: expected 'state NAME FIRST COUNT [loop] [free SECONDS]'"},
        {"state a 0 4\nstate b 3 2", "sidecar line 2: state 'b' overlaps state 'a'"},
        {"state a 0 4\nstate A 5 1", "sidecar line 2: state 'A' is declared twice"},
        {"state * 0 4", "sidecar line 1: '*' is not a valid state name"},
        {"state a x 4", "sidecar line 1: state 'a': FIRST and COUNT must be numbers"},
        {"state a 8 4", "sidecar line 1: state 'a': frames 8 + 4 do not fit the model's 10 frames"},
        {"state a 0 4 free 0.0005", "sidecar line 1: state 'a': free period 0.0005 is below the minimum of 0.001 seconds"},
        {"state a 0 4 free 61", "sidecar line 1: state 'a': free needs seconds above 0"},
        {"state a 0 4 bounce", "sidecar line 1: state 'a': unexpected 'bounce'"},
        {"blend a b 0.2\nstate a 0 1", "sidecar line 1: blend: unknown state 'a'"},
        {"state a 0 1\nblend a * 11", "sidecar line 2: blend: '11' is not a time between 0 and 10 seconds"},
        {"state a 0 1\nblend a * 1 cubic", "sidecar line 2: blend: expected linear or smooth, not 'cubic'"},
        {"blendmode global", "sidecar line 1: expected 'blendmode local|linear'"},
        {"layer l add x", "sidecar line 1: additive clip layers are not supported"},
        {"layer l rigid offset 0 0 65 hold a", "sidecar line 1: layer 'l': '65' is not a valid offset (at most 64)"},
        {"layer l rigid angles 0 0", "sidecar line 1: layer 'l': angles needs three numbers"},
        {"layer l rigid offset 0 0 1", "sidecar line 1: layer 'l': expected 'hold' or 'shot'"},
        {"layer l rigid hold run", "sidecar line 1: layer 'l': unknown state 'run'"},
        {"layer l rigid shot muzzleflash", "sidecar line 1: layer 'l': the muzzleflash trigger is not supported"},
        {"layer l rigid shot frame 12", "sidecar line 1: layer 'l': frame 12 is outside the model's 10 frames"},
        {"layer l rigid shot frame 1 2 3 4 5 6 7 8 9", "sidecar line 1: layer 'l': at most 8 frame numbers"},
        {"layer l rigid shot frame 1 in 0 out 0", "sidecar line 1: layer 'l': in + out must be above 0"},
        {"state a 0 1\nlayer l rigid hold a jitter 1", "sidecar line 2: layer 'l': unexpected 'jitter'"},
        {"layer l rigid shot frame 1 while x", "sidecar line 1: layer 'l': while needs known states, not x"},
        {"event frame 10 sound weapons/fire.wav",
         "sidecar line 1: event frame: position 10 is outside the model's 10 frames (0 to below 10)"},
        {"event frame 1 sound ../x.wav", "sidecar line 1: event: '../x.wav' is not a sound name (a .wav or .ogg name below "
                                         "sound/, relative, no '..', drive, '*' or '#', under 64 characters)"},
        {"event frame 1 sound gone.wav", "sidecar line 1: event: sound/gone.wav does not exist"},
        {"event frame 1 sound weapons/fire.wav volume 7",
         "sidecar line 1: event: expected 'volume DB' (-60 to 6) after the sound, not 'volume'"},
        {"event frame 1 eject now", "sidecar line 1: event eject: unexpected 'now' (an eject event takes no sound and no volume)"},
        {"event loop 1", "sidecar line 1: expected 'event frame POS sound NAME [volume DB]' or 'event clip CLIP SECONDS "
                         "sound NAME [volume DB]' (or 'eject' in place of the sound)"},
        {"mute weapons/fire.wav", "sidecar line 1: expected 'mute sound NAME'"},
        {"use", "sidecar line 1: expected 'use PATH'"},
        {"use missing.frames", "sidecar line 1: cannot read 'missing.frames'"},
        {"use a.frames", "d.frames line 1: use nested more than 4 deep"},
        {"states auto", "sidecar line 1: 'states auto' needs frame names, and this model has none (an original MD2 / MDX "
                        "has them, a replacement does not)"},
        {many_items.c_str(),
         "sidecar line 1: too many items"},
    };
    for (const auto& c : cases) {
        SidecarParse parse(c.text);
        EXPECT_EQ(parse.ok, 0) << c.text;
        EXPECT_STREQ(parse.message, c.message) << c.text;
    }
}

// A text can be valid and still declare nothing: the parse then succeeds, and any_declaration
// stays 0 to tell this apart from a declaration that counts.
TEST(SidecarParse, StatementsCommentsAndRangesAreCountedAsLines)
{
    // Comments, empty statements and range lines declare nothing.
    SidecarParse empty("# only comments ; state a 0 1\n\n;;range 0 4 md3 0\n");
    // The comment runs to the end of its line, so the semicolon inside it doesn't start a
    // statement and state a is never declared.
    EXPECT_EQ(empty.ok, 1) << empty.message;
    EXPECT_EQ(empty.p->any_declaration, 0);
    EXPECT_EQ(empty.p->num_states, 0);

    // The three leading bytes are a UTF-8 byte order mark, which must not become part of the first
    // keyword. The second state gives free before loop, to show that the order of the options
    // doesn't matter.
    SidecarParse two("\xEF\xBB\xBFstate a 0 2 loop; state b 2 3 free 0.5 loop\n");
    ASSERT_EQ(two.ok, 1) << two.message;
    ASSERT_EQ(two.p->num_states, 2);
    EXPECT_EQ(two.p->states[0].state_flags, SIDECAR_STATE_LOOP);
    EXPECT_EQ(two.p->states[1].first_frame, 2);
    EXPECT_EQ(two.p->states[1].frame_count, 3);
    EXPECT_EQ(two.p->states[1].state_flags, SIDECAR_STATE_LOOP | SIDECAR_STATE_FREE);
    EXPECT_FLOAT_EQ(two.p->states[1].free_seconds, 0.5f);
}

// Neighbouring frames whose names match once the trailing digits are removed form one state. Frame
// run4 comes after the stand frames, so it can't join frames 0 to 2 and begins a second state,
// which gets the name run~2 to stay unique.
TEST(SidecarParse, StatesAutoGroupsRunsOfFrameNames)
{
    const char names[6][SIDECAR_FRAME_NAME] = {"run1", "run2", "run3", "stand01", "stand02", "run4"};
    // The frame count must equal the length of names, here 6. The word loop applies to each of the
    // generated states.
    SidecarParse parse("states auto loop", 6, names);
    ASSERT_EQ(parse.ok, 1) << parse.message;
    ASSERT_EQ(parse.p->num_states, 3);
    const struct {
        const char* name;
        int first, count;
    } want[] = {{"run", 0, 3}, {"stand", 3, 2}, {"run~2", 5, 1}};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(parse.p->states[i].name, want[i].name);
        EXPECT_EQ(parse.p->states[i].first_frame, want[i].first);
        EXPECT_EQ(parse.p->states[i].frame_count, want[i].count);
        EXPECT_EQ(parse.p->states[i].state_flags, SIDECAR_STATE_LOOP);
    }
}

TEST(SidecarParse, LayersAndEventsKeepTheirValues)
{
    SidecarParse parse("state fire 0 4\nstate idle 4 2\n"
                       "layer kick rigid offset 0 0 -2 shot frame 3 7 max 2\n"
                       "layer aim rigid angles 0 10 0 hold fire,IDLE smooth in 0.3\n"
                       "event frame 2.5 sound weapons/fire.wav volume 0\n"
                       "event frame 1 sound steps/step.wav volume -20\n"
                       "event frame 3 eject\n");
    ASSERT_EQ(parse.ok, 1) << parse.message;
    const sidecarlayer_t& kick = parse.p->layers[0];
    EXPECT_EQ(kick.layer_kind, SIDECAR_LAYER_SHOT);
    EXPECT_EQ(kick.trigger, SIDECAR_TRIGGER_FRAMES);
    ASSERT_EQ(kick.num_trigger_frames, 2);
    EXPECT_EQ(kick.trigger_frames[0], 3);
    EXPECT_EQ(kick.trigger_frames[1], 7);
    // Neither "in" nor "out" is given for this layer, so these two are the defaults of a shot
    // layer.
    EXPECT_FLOAT_EQ(kick.fade_in, 0.02f);
    EXPECT_FLOAT_EQ(kick.fade_out, 0.1f);
    EXPECT_EQ(kick.max_shots, 2);
    EXPECT_FLOAT_EQ(kick.offset[2], -2);
    // Without a "while" list the layer isn't tied to particular states, which is stored as all
    // bits set.
    for (uint32_t w : kick.state_set) EXPECT_EQ(w, 0xffffffffu);
    const sidecarlayer_t& aim = parse.p->layers[1];
    EXPECT_EQ(aim.layer_kind, SIDECAR_LAYER_HOLD);
    // One bit per state in order of declaration: fire is bit 0 and idle bit 1, so the set is 1 + 2
    // = 3. IDLE finds idle because names ignore case.
    EXPECT_EQ(aim.state_set[0], 3u);
    EXPECT_EQ(aim.fade_interp, 1);
    EXPECT_FLOAT_EQ(aim.fade_in, 0.3f);
    // Events keep the order of the text and aren't sorted by position: the one at 2.5 stays ahead
    // of the one at 1.
    ASSERT_EQ(parse.p->num_events, 3);
    EXPECT_EQ(parse.p->events[0].gain, 1.0f) << "0 dB is exactly 1";
    EXPECT_FLOAT_EQ(parse.p->events[0].position, 2.5f);
    // Decibels become an amplitude factor: 10 to the power of -20 / 20 is 0.1.
    EXPECT_NEAR(parse.p->events[1].gain, 0.1f, 1e-6);
    EXPECT_EQ(parse.p->events[1].decl_line, 6);
    EXPECT_EQ(parse.p->events[2].event_kind, SIDECAR_EVENT_EJECT);
    EXPECT_EQ(parse.p->events[2].gain, 0.0f);
    // The eject event is among the three events but not among the sound events.
    EXPECT_EQ(parse.p->num_sound_events, 2);
}

// Packs a text for a model of 10 frames without frame names. The caller owns the result and hands
// it to Sidecar_Free. Null means either an error, with its text in message, or that nothing was
// declared, with message empty.
sidecar_t* PackForTest(const std::string& text, char* message)
{
    return Sidecar_Pack(text.c_str(), 10, nullptr, "", message, SidecarTestSource, SidecarTestReader);
}

// The digest covers states, blends, layers and the blend mode, but not events and mutes. Two
// declarations that differ in their sounds alone therefore share one digest.
TEST(SidecarPack, DigestCoversStatesBlendsLayersAndMode)
{
    const std::string base = "state a 0 4 loop\nstate b 4 2\nblend a b 0.2\nlayer l rigid offset 1 0 0 hold a\n";
    char message[SIDECAR_MESSAGE];
    // Packs the text, checks that the stored digest equals one computed anew from the packed
    // record, and frees the record. A failed pack gives 0, which the check on plain would catch.
    auto digest = [&](const std::string& text) {
        sidecar_t* s = PackForTest(text, message);
        EXPECT_NE(s, nullptr) << text << ": " << message;
        const uint32_t d = s ? s->digest : 0;
        if (s) { EXPECT_EQ(d, Sidecar_Digest(s)); }
        Sidecar_Free(s);
        return d;
    };
    const uint32_t plain = digest(base);
    EXPECT_NE(plain, 0u);
    EXPECT_EQ(digest(base + "event frame 1 sound weapons/fire.wav\nmute sound steps/step.wav\n"), plain)
        << "events and mutes stay out of the digest";
    // Each text differs from the base in one thing: the loop flag is gone, the blend takes 0.3
    // instead of 0.2, the offset is 2 instead of 1, or a blendmode line is added.
    for (const std::string& changed : {std::string("state a 0 4\nstate b 4 2\nblend a b 0.2\nlayer l rigid offset 1 0 0 hold a\n"),
                                       std::string("state a 0 4 loop\nstate b 4 2\nblend a b 0.3\nlayer l rigid offset 1 0 0 hold a\n"),
                                       std::string("state a 0 4 loop\nstate b 4 2\nblend a b 0.2\nlayer l rigid offset 2 0 0 hold a\n"),
                                       base + "blendmode linear\n"})
        EXPECT_NE(digest(changed), plain) << changed;

    sidecar_t* s = PackForTest(base + "event frame 1 sound weapons/fire.wav\nmute sound steps/step.wav\n", message);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->num_states, 2);
    EXPECT_EQ(s->num_blends, 1);
    EXPECT_EQ(s->num_layers, 1);
    EXPECT_EQ(s->num_events, 1);
    EXPECT_EQ(s->num_mutes, 1);
    EXPECT_STREQ(s->mutes[0], "steps/step.wav");
    // The record is one packed block: the blends start right behind the two states, with no gap
    // between the arrays.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s->blends), reinterpret_cast<uint8_t*>(s->states) + 2 * sizeof(sidecarstate_t));
    EXPECT_EQ(s->anim_kind, SIDECAR_KIND_FRAMES);
    Sidecar_Free(s);

    EXPECT_EQ(PackForTest("# nothing\n", message), nullptr);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(PackForTest("state a 0 1\nmute sound steps/step.wav\nevent frame 1 eject\n", message), nullptr);
    EXPECT_STREQ(message, "sidecar line 2: 'mute sound' needs at least one 'event' in the same declaration (the events "
                          "replace the muted sound)");
}

// X.frames beside a model in the test host's game folder.
class SidecarLoad : public ::testing::Test {
protected:
    // Binds the host to the renderer code linked into the test, so Sidecar_Load can be called
    // directly and reads from this host's game folder.
    void SetUp() override { BindObjects(host); }
    void Write(const std::string& path, const std::string& text)
    {
        ASSERT_TRUE(host.WriteGameFile(path, text));
    }
    // Loads the declaration beside the named model into a fresh model of 10 frames. The result is
    // 1 when a sidecar was attached, 0 when there is no file or it declares nothing, and -1 on an
    // error, with the text in message.
    int Load(const char* name = "models/w/gun.md2")
    {
        // Has to come before the model is reset, since the reset clears the one pointer to the
        // previous sidecar.
        Sidecar_Free(model.sidecar);
        model = aliasmodel_t{};
        model.num_frames = 10;
        return Sidecar_Load(&model, name, message);
    }
    // Frees whatever the last load attached. A test that frees the sidecar itself must set the
    // pointer to null, or it would be freed twice.
    void TearDown() override { Sidecar_Free(model.sidecar); }
    RefHost host;
    aliasmodel_t model{};
    char message[SIDECAR_MESSAGE] = "";
};

TEST_F(SidecarLoad, UseFilesEjectFilesAndLimits)
{
    EXPECT_EQ(Load(), 0) << "no file";
    Write("models/w/gun.frames", "# comments only\n");
    EXPECT_EQ(Load(), 0);
    EXPECT_STREQ(message, "");

    Write("models/w/common.frames", "# nothing here\n");
    // The used path is taken relative to the folder of the file that names it, here models/w. A
    // "use" line counts as a declaration even when the used file is empty, which is why this gives
    // 1 and the comment-only file above gives 0.
    Write("models/w/gun.frames", "use common.frames\n");
    ASSERT_EQ(Load(), 1) << message;
    EXPECT_EQ(model.sidecar->num_states, 0) << "an empty declaration is still attached";

    // A path that climbs out with ".." is refused with the same text as a file that can't be read.
    Write("models/w/gun.frames", "use ../secret.frames\n");
    EXPECT_EQ(Load(), -1);
    EXPECT_STREQ(message, "sidecar line 1: cannot read '../secret.frames'");

    // An eject event names no file of its own: it takes the .eject file with the same base name as
    // the .frames file it is written in, so gun.frames leads to gun.eject.
    Write("models/w/gun.eject", "1\n");
    Write("models/w/gun.frames", "state fire 0 3\nevent frame 1 eject\n");
    ASSERT_EQ(Load(), 1) << message;
    EXPECT_STREQ(model.sidecar->eject_file, "models/w/gun.eject");
    Sidecar_Free(model.sidecar);
    model.sidecar = nullptr;

    // The event in shells.frames stands for shells.eject and the one in gun.frames for gun.eject.
    // One sidecar holds a single eject_file, so the two can't be combined.
    Write("models/w/shells.frames", "event frame 2 eject\n");
    Write("models/w/gun.frames", "event frame 1 eject\nuse shells.frames\n");
    EXPECT_EQ(Load(), -1);
    EXPECT_STREQ(message, "sidecar line 1: event eject: the eject events of one declaration must come from one file "
                          "(models/w/gun.eject and models/w/shells.eject)");

    // Clip events need a skeletal model, and the fixture's model has no skel.
    Write("models/w/gun.frames", "event clip fire 0.5 eject\n");
    EXPECT_EQ(Load(), -1);
    EXPECT_STREQ(message, "sidecar line 1: event clip 'fire': this model has no clips (an original MD2 / MDX, or a "
                          "replacement that is not skeletal): use 'event frame'");

    // Exactly 65536 bytes is still accepted, and being one long comment it declares nothing, so
    // the result is 0. A single byte more is refused.
    Write("models/w/gun.frames", std::string(65536, '#'));
    EXPECT_EQ(Load(), 0) << message;
    Write("models/w/gun.frames", std::string(65537, '#'));
    EXPECT_EQ(Load(), -1);
    EXPECT_STREQ(message, "models/w/gun.frames is larger than 65536 bytes");
}

TEST_F(SidecarLoad, SkeletalLoopStatesLieInOneRange)
{
    // Four frames in two ranges: 0 and 1 belong to the first, 2 and 3 to the second. Within a
    // range the two frames are 0.1 s apart.
    const int32_t frame_range[4] = {0, 0, 1, 1};
    const float frame_time[4] = {0, 0.1f, 0, 0.1f};
    // Two frames 0.1 s apart reach their loop point at 2 * 0.1 = 0.2 s. The walk clip is 0.2 s
    // long and just gets there; the run clip ends at 0.1 s, so looping it is refused.
    const skelclip_t clips[2] = {{"walk", 0.2f, nullptr}, {"run", 0.1f, nullptr}};
    const skelrange_t ranges[2] = {{0, 2, 0, 0, 0.1f}, {2, 2, 1, 0, 0.1f}};
    skelmodel_t skel{};
    skel.num_clips = 2;
    skel.clips = clips;
    skel.num_ranges = 2;
    skel.ranges = ranges;
    skel.num_frames = 4;
    skel.frame_range = frame_range;
    skel.frame_time = frame_time;
    // State both covers frames 1 and 2, which lie in different ranges, so it can't loop. The last
    // row names the clip as WALK to show that clip names ignore case.
    const struct {
        const char* text;
        int result;
        const char* message;
    } cases[] = {
        {"state walk 0 2 loop\n", 1, ""},
        {"state both 1 2 loop\n", -1, "loop state 'both' must lie in one range of the skeletal mapping"},
        {"state run 2 2 loop\n", -1, "loop state 'run' needs the clip 'run' to run to 0.200 s (the loop point), it is 0.100 s long"},
        {"state walk 0 2\nevent clip WALK 0.05 eject\n", 1, ""},
    };
    for (const auto& c : cases) {
        Write("models/w/gun.frames", c.text);
        Write("models/w/gun.eject", "1\n");
        // Nothing leaks in this reset, as the end of each round frees the sidecar and clears the
        // pointer.
        model = aliasmodel_t{};
        model.num_frames = 4;
        // The model borrows skel, which lives on the test's stack; the fixture frees the sidecar
        // alone.
        model.skel = &skel;
        EXPECT_EQ(Sidecar_Load(&model, "models/w/gun.md2", message), c.result) << c.text << message;
        if (c.result < 0 && c.message[0]) { EXPECT_STREQ(message, c.message); }
        if (model.sidecar) { EXPECT_EQ(model.sidecar->anim_kind, SIDECAR_KIND_SKELETAL); }
        Sidecar_Free(model.sidecar);
        model.sidecar = nullptr;
    }
    // A clip event lands on its range's frames.
    Write("models/w/gun.frames", "event clip walk 0.05 sound weapons/fire.wav\n");
    // Four bytes are enough here, as loading the declaration needs the sound file to be present
    // but not playable.
    Write("sound/weapons/fire.wav", "RIFF");
    model = aliasmodel_t{};
    model.num_frames = 4;
    model.skel = &skel;
    ASSERT_EQ(Sidecar_Load(&model, "models/w/gun.md2", message), 1) << message;
    // Frames are 0.1 s apart, so 0.05 s into the clip is position 0.5, halfway between frames 0
    // and 1.
    EXPECT_NEAR(model.sidecar->events[0].position, 0.5f, 1e-5);
}

// Builds a request from the listed samples and leaves the rest zero. The list must not be longer
// than the samples array.
anim_request_t Request(std::initializer_list<anim_sample_t> samples)
{
    anim_request_t r{};
    for (const anim_sample_t& s : samples) r.samples[r.sample_count++] = s;
    return r;
}

// A position between two frames splits its weight: 3.25 gives 0.75 to frame 3 and 0.25 to frame 4.
// Frames shared by several samples are added up, and at most limit frames are returned.
TEST(AnimWeights, RequestsGiveTheirFramesAndWeights)
{
    aliasmodel_t model{};
    model.num_frames = 10;
    // At 7.5 in a range of 4 frames from 4, the looping sample blends frame 7 with 4, the other
    // one 7 with 8. Samples 2.5 and 3.0 at half weight each give frame 3 a total of 0.25 + 0.5.
    // Position 12.5 is held at the last frame, 9, and a weight of 1e-7 yields no frame. The
    // results come in the reverse of the order in which the samples bring in their frames, not by
    // weight.
    const struct {
        anim_request_t request;
        int limit;
        std::vector<std::pair<int, float>> want;
    } cases[] = {
        {Request({{3.0f, 0, 0, 0, 1}}), 2, {{3, 1}}},
        {Request({{3.25f, 0, 0, 0, 1}}), 2, {{4, 0.25f}, {3, 0.75f}}},
        {Request({{7.5f, 4, 4, 1, 1}}), 2, {{4, 0.5f}, {7, 0.5f}}},
        {Request({{7.5f, 4, 4, 0, 1}}), 2, {{8, 0.5f}, {7, 0.5f}}},
        {Request({{2.5f, 0, 0, 0, 0.5f}, {3.0f, 0, 0, 0, 0.5f}}), 2, {{3, 0.75f}, {2, 0.25f}}},
        {Request({{12.5f, 0, 0, 0, 1}}), 2, {{9, 1}}},
        {Request({{1.5f, 0, 0, 0, 1e-7f}}), 2, {}},
    };
    for (const auto& c : cases) {
        int frames[3];
        float weights[3];
        const int n = Anim_PickFrames(&model, &c.request, c.limit, frames, weights);
        ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.request.samples[0].position;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(frames[i], c.want[i].first) << c.request.samples[0].position;
            EXPECT_NEAR(weights[i], c.want[i].second, 1e-6) << c.request.samples[0].position;
        }
    }
    // Four samples over six frames cut to the two heaviest, renormalised.
    const anim_request_t spread =
        Request({{0.5f, 0, 0, 0, 0.1f}, {2.0f, 0, 0, 0, 0.4f}, {3.5f, 0, 0, 0, 0.2f}, {5.0f, 0, 0, 0, 0.3f}});
    anim_pair_t pairs[ANIM_MAX_PAIRS];
    int count = 0;
    // The six frames get 0.05, 0.05, 0.4, 0.1, 0.1 and 0.3, in order from 0 to 5.
    Anim_FrameWeights(&spread, 10, pairs, &count);
    EXPECT_EQ(count, 6);
    // The counter runs on across calls, so the test compares its growth: six frames less the two
    // kept makes 4.
    const int dropped = anim_dropped_frames;
    int frames[3];
    float weights[3];
    ASSERT_EQ(Anim_PickFrames(&model, &spread, 2, frames, weights), 2);
    EXPECT_EQ(anim_dropped_frames - dropped, 4);
    EXPECT_EQ(frames[0], 5);
    EXPECT_EQ(frames[1], 2);
    EXPECT_NEAR(weights[0] + weights[1], 1.0f, 1e-6);
    // Frames 2 and 5 keep 0.4 and 0.3, a sum of 0.7. Dividing by it brings the total back to 1 and
    // gives frame 2 about 0.571.
    EXPECT_NEAR(weights[1], 0.4f / 0.7f, 1e-6);
}

// Handles count from 1, so handle h means request h - 1, and 0 means that the entity has no
// request. Of 300 requests the first 256 stay, which makes 256 the last handle that finds one; a
// count of -1 leaves the table empty.
TEST(AnimWeights, TheFrameTableKeepsAtMost256Requests)
{
    std::vector<anim_request_t> requests(300, Request({{1, 0, 0, 0, 1}}));
    // The flags are shared with other tests and are put back at the end. The checks in between are
    // EXPECTs, which don't leave the test early, so that line is reached.
    const int32_t flags = ri.capability_flags;
    ri.capability_flags |= REF_CAP_ANIM_REQUESTS;
    render_entity_t e{};
    const struct {
        int count, handle;
        bool found;
    } cases[] = {{300, 256, true}, {300, 257, false}, {-1, 1, false}, {1, 1, true}, {1, 0, false}};
    for (const auto& c : cases) {
        R_SetAnimRequests(requests.data(), c.count);
        e.anim_request = static_cast<uint16_t>(c.handle);
        EXPECT_EQ(R_AnimRequestFor(&e) != nullptr, c.found) << c.count << " " << c.handle;
    }
    requests[0].sample_count = 0;
    R_SetAnimRequests(requests.data(), 1);
    e.anim_request = 1;
    EXPECT_EQ(R_AnimRequestFor(&e), nullptr) << "a request without samples is ignored";
    ri.capability_flags = flags;
}

}  // namespace

namespace {

// The sample game's declarations load beside the figures' parts with its sounds present.
TEST_F(SidecarLoad, SampleFiguresDeclareTheirStatesAndTheShotgunItsKick)
{
    for (const pak_file_t& file : Tool_PlayerSidecarFiles("male_thug")) Write(file.name, file.data);
    // The sounds must be in place before the load, because an event whose sound doesn't exist
    // makes the declaration fail.
    for (const pak_file_t& file : Tool_SampleSoundFiles()) Write(file.name, file.data);
    // Filled by the first part in the list, the body, and compared with the others, so the body
    // has to stay first.
    uint32_t body_digest = 0;
    for (const char* part : {"body", "legs", "head", "w_shotgun"}) {
        const std::string name = std::string("players/male_thug/") + part + ".mdx";
        model = aliasmodel_t{};
        model.num_frames = 78;
        ASSERT_EQ(Sidecar_Load(&model, name.c_str(), message), 1) << name << ": " << message;
        const sidecar_t* s = model.sidecar;
        EXPECT_EQ(s->num_states, 4) << name;
        EXPECT_EQ(s->states[0].state_flags, SIDECAR_STATE_LOOP) << name;
        if (!body_digest) body_digest = s->digest;
        // strcmp gives nonzero for a difference, so this branch is for the three figure parts,
        // which must share one digest. The shotgun has the same number of states but adds two
        // layers, and layers count towards the digest; its sound event alone would leave it
        // unchanged.
        if (std::strcmp(part, "w_shotgun")) {
            EXPECT_EQ(s->digest, body_digest) << name;
        } else {
            EXPECT_NE(s->digest, body_digest);
            ASSERT_EQ(s->num_layers, 2);
            EXPECT_EQ(s->layers[0].trigger, SIDECAR_TRIGGER_ENTER);
            // State indices start at 0, so the first layer is set off by entering the second
            // declared state.
            EXPECT_EQ(s->layers[0].enter_state, 1);
            ASSERT_EQ(s->num_events, 1);
            EXPECT_STREQ(s->events[0].sound, "weapons/shotgun/fire.wav");
        }
        Sidecar_Free(model.sidecar);
        model.sidecar = nullptr;
    }
}

// The sample view weapons declare their five states and throw a casing from the X.eject
// beside them on the frame their shot (or pump) shows.
TEST_F(SidecarLoad, SampleViewWeaponsEjectOnTheirFireFrames)
{
    for (const pak_file_t& file : Tool_ViewWeaponSidecarFiles()) Write(file.name, file.data);
    const struct {
        const char* model;
        const char* eject;
        float position;
        int idle;   // the looping state's first frame
    } cases[] = {{"models/weapons/v_colt/pistol.mdx", "models/weapons/v_colt/pistol.eject", 7, 29},
                 {"models/weapons/shotgun/shotgun.mdx", "models/weapons/shotgun/shotgun.eject", 9, 33}};
    for (const auto& c : cases) {
        model = aliasmodel_t{};
        // Sidecar_Load takes the frame count from the model it is given, so the test sets one that
        // has room for the declared states and events without loading a model file.
        model.num_frames = 128;
        ASSERT_EQ(Sidecar_Load(&model, c.model, message), 1) << c.model << ": " << message;
        const sidecar_t* s = model.sidecar;
        EXPECT_STREQ(s->eject_file, c.eject);
        ASSERT_EQ(s->num_states, 5) << c.model;
        // The looping idle is the fourth state, index 3. The check depends on the order in which
        // the sample files declare their states.
        EXPECT_EQ(s->states[3].first_frame, c.idle) << c.model;
        EXPECT_EQ(s->states[3].state_flags, SIDECAR_STATE_LOOP) << c.model;
        ASSERT_EQ(s->num_events, 1) << c.model;
        EXPECT_EQ(s->events[0].event_kind, SIDECAR_EVENT_EJECT);
        EXPECT_FLOAT_EQ(s->events[0].position, c.position);
        Sidecar_Free(model.sidecar);
        model.sidecar = nullptr;
    }
}

}  // namespace

// Sound sets at play: a sound's set loads with it (or is refused whole), file choices follow
// the set's variation from the seed of the sound's name, delayed layers start on their exact
// frame, distance fades set the voice's gain, voice limits fade out the oldest voice, and the
// capture log records set layers and the clock lines.
#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/sound/snd_sets.h"
#include "common/cmodel.h"
#include "tools/lib/bsp_writer.h"
#include "tests/client/sound_fixture.h"

namespace {
using soundtest::Play;
using soundtest::SoundCore;
using soundtest::view;
using soundtest::WriteGameFile;

// A 22050 Hz mono 16-bit file of one constant value.
void WriteConstantWav(const std::string& name, int frames, int16_t value, int channels = 1)
{
    tool_wav_t wav;
    wav.channels = channels;
    // One value for each channel of each frame. Dividing by 32768, a power of two, is exact in
    // float for every int16_t.
    wav.samples.assign(static_cast<size_t>(frames) * channels, value / 32768.0f);
    WriteGameFile("sound/" + name, Tool_EncodeWav(wav));
}

void WriteProps(const std::string& sound, const std::string& text)
{
    // The set's file stands beside the sound under its full name, extension included: sets/one.wav
    // has sound/sets/one.wav.props.
    WriteGameFile("sound/" + sound + ".props", std::vector<uint8_t>(text.begin(), text.end()));
}

// A silent sound whose set is the given text, registered; null unless it loads with its set.
sfx_t* SetSound(const std::string& sound, const std::string& props)
{
    // Both files must exist before the registration below, since that is what loads the set.
    WriteConstantWav(sound, 100, 0);
    WriteProps(sound, props);
    sfx_t* sfx = S_RegisterSfx(sound.c_str());
    // A refused set leaves a valid sound without a set. Turning that into null lets the callers
    // check both with one ASSERT_NE.
    return sfx && sfx->set ? sfx : nullptr;
}

std::vector<snd_voice_view_t> Voices()
{
    std::vector<snd_voice_view_t> v(32);
    // S_VoiceViews returns how many entries it filled, and the vector is cut to that, so size() is
    // the number of voices. It is a snapshot: take a new one after painting further.
    v.resize(static_cast<size_t>(S_VoiceViews(v.data(), 32)));
    return v;
}

// The level a constant sample reaches at full volume, s_volume 1 and gain 1.
int Level(int sample) { return static_cast<int>((int64_t{sample} * 255 * 256 * 65536 >> 24) >> 8); }

// The rule of the set's choices, written out here as the oracle.
struct reference_t {
    // The generator's whole state. Every draw changes it, so the oracle agrees with the set only
    // while both draw equally often and in the same order.
    uint32_t x;
    // Hashes the name in the way of 32-bit FNV-1a: xor a byte in, then multiply, with unsigned
    // wraparound.
    explicit reference_t(const std::string& name)
    {
        x = 0x811c9dc5u;
        for (char c : name) {
            // Lower case makes the seed independent of how the name is written. The inner cast is
            // needed because tolower is undefined for a negative char.
            x ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
            x *= 16777619u;
        }
        // Zero would stay zero through every shift and xor in Next, so it is replaced.
        if (!x) x = 0x9e3779b9u;
    }
    // A xorshift step. The order of the three shifts matters, and a state that is not zero never
    // becomes zero.
    uint32_t Next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // Scales a 32-bit draw to 0..n-1 by keeping the high half of the product: with n = 3, a draw
    // of 0x80000000 gives 1.5, cut to 1. The product needs 64 bits.
    int Below(int n) { return static_cast<int>((uint64_t{Next()} * static_cast<uint32_t>(n)) >> 32); }
    // Gives the file indices of the first n starts of a set with count files. It uses up generator
    // state, so the tests make a fresh reference_t for each sound.
    std::vector<int> Picks(int variation, int count, int n)
    {
        std::vector<int> out;
        // Starting with position at count makes the first pass shuffle, and last = -1 equals no
        // index, so the first round is never corrected for a repeat. order has room for the 16
        // files a layer may name.
        int order[16], position = count, last = -1;
        for (int k = 0; k < n; k++) {
            int r;
            if (variation == SS_RANDOM) {
                r = Below(count);
            } else if (variation == SS_SEQUENCE) {
                // Plain rotation, with no draw from the generator.
                r = k % count;
            } else {
                if (position >= count) {
                    // Each round starts again from 0, 1, 2 and so on, not from the order of the
                    // round before; shuffling the old order would give other results from the same
                    // draws.
                    for (int i = 0; i < count; i++) order[i] = i;
                    // A Fisher-Yates shuffle from the top down: three files take Below(3) and then
                    // Below(2).
                    for (int j = count; j >= 2; j--) std::swap(order[j - 1], order[Below(j)]);
                    // Keeps a file from playing twice in a row across two rounds. If 2 played last
                    // and the new order is 2, 0, 1, a Below(2) of 1 swaps slots 0 and 2 and gives
                    // 1, 0, 2. With two files slot 1 is the only choice, and no draw is spent on
                    // it.
                    if (order[0] == last) std::swap(order[0], order[1 + (count - 1 == 1 ? 0 : Below(count - 1))]);
                    position = 0;
                }
                r = order[position++];
            }
            last = r;
            out.push_back(r);
        }
        return out;
    }
};

// Plays a sound for the listener from a quiet output and gives the first frame's left value.
int PlayFirstValue(sfx_t* sfx)
{
    // Ends the voice of the previous start, which would otherwise be mixed into the value read
    // here. The set's place in its variation has to survive this, because the choices test expects
    // one unbroken run over 12 calls.
    S_StopAll();
    soundtest::Drain();
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    // Samples alternate left and right, so index 0 is the left value of the first frame.
    return Play(4)[0];
}

TEST_F(SoundCore, SetChoicesFollowTheVariationAndTheNameSeed)
{
    // Level assumes s_volume 1.
    Cvar_SetString("s_volume", "1");
    // Level turns these into 996, 1992 and 2988, so the value heard tells which file was chosen.
    const int16_t values[3] = {1000, 2000, 3000};
    for (int i = 0; i < 3; i++) WriteConstantWav("sets/f" + std::to_string(i) + ".wav", 4000, values[i]);
    struct row_t {
        const char* sound;
        const char* variation;
        int kind;
    };
    // The kind must agree with the variation text beside it, since one goes to the oracle and the
    // other into the file. Two sounds shuffle so that their orders can be compared at the end.
    const row_t rows[] = {{"sets/one.wav", "shuffle", SS_SHUFFLE},
                          {"sets/two.wav", "shuffle", SS_SHUFFLE},
                          {"sets/three.wav", "random", SS_RANDOM},
                          {"sets/four.wav", "sequence", SS_SEQUENCE}};
    std::vector<std::vector<int>> shuffles;
    for (const row_t& r : rows) {
        // The sound's own file is silent: if it played instead of the set, the value would be 0,
        // match no file and stop the test below.
        WriteConstantWav(r.sound, 100, 0);
        WriteProps(r.sound, std::string("variation = ") + r.variation +
                                "\nfiles = sets/f0.wav, sets/f1.wav, sets/f2.wav\n");
        sfx_t* sfx = S_RegisterSfx(r.sound);
        ASSERT_NE(sfx, nullptr);
        ASSERT_NE(sfx->set, nullptr) << r.sound;
        // Four full rounds of three files, which gives the shuffle three round boundaries to
        // cross.
        const int n = 12;
        std::vector<int> heard;
        for (int k = 0; k < n; k++) {
            int v = PlayFirstValue(sfx);
            int index = -1;
            for (int i = 0; i < 3; i++)
                if (v == Level(values[i])) index = i;
            ASSERT_GE(index, 0) << r.sound << " start " << k << " gave " << v;
            heard.push_back(index);
        }
        // The oracle starts from the seed, so these must be the set's first 12 starts; playing the
        // sound earlier in the test would shift the run.
        EXPECT_EQ(heard, reference_t(r.sound).Picks(r.kind, 3, n)) << r.sound;
        if (r.kind == SS_SHUFFLE) {
            // Includes the step from one round to the next, which a shuffle without the correction
            // could get wrong.
            for (int k = 1; k < n; k++) EXPECT_NE(heard[k], heard[k - 1]) << r.sound << " repeats at " << k;
            // Within each round of three every file is heard exactly once.
            for (int k = 0; k < n; k += 3) {
                std::vector<int> round(heard.begin() + k, heard.begin() + k + 3);
                std::sort(round.begin(), round.end());
                EXPECT_EQ(round, (std::vector<int>{0, 1, 2})) << r.sound << " round " << k / 3;
            }
            shuffles.push_back(heard);
        }
    }
    EXPECT_NE(shuffles[0], shuffles[1]) << "another name gives another order";
    EXPECT_EQ(SS_NameSeed("Sets/One.WAV"), SS_NameSeed("sets/one.wav"));
}

TEST_F(SoundCore, DelayedLayerStartsOnItsFrame)
{
    Cvar_SetString("s_volume", "1");
    WriteConstantWav("sets/body.wav", 4000, 1000);
    WriteConstantWav("sets/tail.wav", 4000, 2000);
    // The two layers have different constant levels, so a sum in the output shows that both are
    // sounding.
    sfx_t* sfx =
        SetSound("sets/shot.wav", "layer body:\nfiles = sets/body.wav\nlayer tail:\nfiles = sets/tail.wav\ndelay = 120\n");
    ASSERT_NE(sfx, nullptr);
    soundtest::Drain();
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    std::vector<int16_t> out = Play(3000);
    EXPECT_EQ(out[0], Level(1000));
    // Frame f has its left value at f * 2 and its right one at f * 2 + 1. The delay is 22050 *
    // 0.12 = 2646 frames, so frame 2645 is the last without the tail.
    EXPECT_EQ(out[2645 * 2], Level(1000)) << "the tail waits 120 ms";
    EXPECT_EQ(out[2646 * 2], Level(1000) + Level(2000)) << "and starts on frame 2646 at 22050 Hz";
    // The right value of the last frame read. Both files are 4000 frames long, so neither has
    // ended by then.
    EXPECT_EQ(out[2999 * 2 + 1], Level(1000) + Level(2000));
}

TEST_F(SoundCore, FadeInSetsTheGainByDistance)
{
    view.active = true;
    WriteConstantWav("sets/far.wav", 4000, 1000);
    sfx_t* sfx = SetSound("sets/near.wav", "files = sets/far.wav\nfade in = 200, 800\n");
    ASSERT_NE(sfx, nullptr);
    struct row_t {
        float distance;
        bool own;
        int32_t gain;
    };
    // At 500 the sound is halfway between 200 and 800, and the gain is 65536 * sqrt(0.5) = 46341,
    // not 32768: the fade follows power, not amplitude. Both ends are exact, and beyond 800 the
    // gain stays at 65536. The listener's own sound counts as distance 0, so it is silent.
    const row_t rows[] = {{500, false, 46341}, {200, false, 0}, {800, false, 65536}, {950, false, 65536},
                          {0, true, 0}};
    for (const row_t& r : rows) {
        S_StopAll();
        const float origin[3] = {r.distance, 0, 0};
        // Attenuation 0 is passed, so the set's fade is the only thing here that depends on
        // distance.
        S_PlaySound(r.own ? nullptr : origin, r.own ? S_ListenerEntity() : 5, 0, sfx, 1.0f, 0.0f, 0.0f);
        // A start waits in a list until painting reaches its time; one frame is enough to turn it
        // into a voice.
        S_PaintUpTo(s_paintedtime + 1);
        std::vector<snd_voice_view_t> v = Voices();
        // A layer with gain 0 still gets a voice, so the silent rows expect one as well.
        ASSERT_EQ(v.size(), 1u) << r.distance;
        EXPECT_EQ(v[0].gain, r.gain) << "at " << r.distance << (r.own ? " (own)" : "");
    }
}

TEST_F(SoundCore, VoiceLimitFadesOutTheOldest)
{
    WriteConstantWav("sets/step.wav", 4000, 1000);
    // 'channel = free' stops a new start from cutting the last one on the same entity and channel,
    // which leaves the limit of two voices as the only reason for a voice to end.
    sfx_t* sfx = SetSound("sets/steps.wav", "files = sets/step.wav\nchannel = free\nvoices = 2\n");
    ASSERT_NE(sfx, nullptr);
    const uint32_t t = static_cast<uint32_t>(s_paintedtime);
    // Starts at t, t + 100 and t + 200, all on entity 7 and channel 1.
    for (uint32_t k = 0; k < 3; k++) S_StartSoundSet(nullptr, 7, 1, sfx, 255, 1, 1, t + k * 100);
    // 50 frames past the third start, in the middle of the fade it causes.
    S_PaintUpTo(static_cast<int32_t>(t) + 250);
    std::vector<snd_voice_view_t> v = Voices();
    ASSERT_EQ(v.size(), 3u);
    // 110.25 + 0.5, cut to 110 frames.
    const int cut = static_cast<int>(22050 * 5 * 0.001 + 0.5);   // the 5 ms default
    EXPECT_EQ(v[0].fade_total, cut) << "the oldest fades out when the third starts";
    // 110 - 50 = 60 frames of the fade are left.
    EXPECT_EQ(v[0].fade_left, cut - 50);
    EXPECT_EQ(v[1].fade_total, 0);
    EXPECT_EQ(v[2].fade_total, 0);
    // The fade ends at t + 200 + 110 = t + 310. The files run for 4000 frames, so by t + 400 only
    // the fade can have removed a voice.
    S_PaintUpTo(static_cast<int32_t>(t) + 400);
    EXPECT_EQ(Voices().size(), 2u) << "and is gone after its cut fade";

    // 'channel = original' on a channel: a new start cuts the voice of the last one.
    sfx_t* shots = SetSound("sets/shots.wav", "files = sets/step.wav\ncut fade = 0\n");
    // This set has 'cut fade = 0', so a voice that is cut ends at once and does not linger in the
    // count.
    ASSERT_NE(shots, nullptr);
    S_StopAll();
    S_StartSoundSet(nullptr, 7, 2, shots, 255, 1, 1, static_cast<uint32_t>(s_paintedtime));
    // s_paintedtime has not moved since the first start, so this one is exactly 10 frames later,
    // and painting 20 frames passes both.
    S_StartSoundSet(nullptr, 7, 2, shots, 255, 1, 1, static_cast<uint32_t>(s_paintedtime) + 10);
    S_PaintUpTo(s_paintedtime + 20);
    EXPECT_EQ(Voices().size(), 1u);
}

TEST_F(SoundCore, PitchAndPendingLimit)
{
    // 22050 frames are one second at this rate.
    WriteConstantWav("sets/second.wav", 22050, 1000);
    sfx_t* sfx = SetSound("sets/fast.wav", "files = sets/second.wav\n");
    ASSERT_NE(sfx, nullptr);
    const int32_t t = s_paintedtime;
    // The argument before the start time is the pitch factor.
    S_StartSoundSet(nullptr, S_ListenerEntity(), 0, sfx, 255, 1, 2, static_cast<uint32_t>(t));
    S_PaintUpTo(t + 1);
    std::vector<snd_voice_view_t> v = Voices();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].end - t, 11025) << "pitch factor 2 ends a one-second file after half a second";
    // The end frame is exclusive: once painting has reached it, the voice is gone.
    S_PaintUpTo(t + 11025);
    EXPECT_TRUE(Voices().empty());

    // 128 layer starts wait at most; a tag cancels what waits.
    S_SetEventTag(9);
    // Two starts more than the limit, set 100000 frames ahead so that none becomes a voice before
    // the count below.
    for (int k = 0; k < 130; k++)
        S_StartSoundSet(nullptr, 3, 0, sfx, 255, 1, 1, static_cast<uint32_t>(s_paintedtime + 100000));
    // The tag applies to every start made while it is set, so it is cleared before anything else
    // can start.
    S_SetEventTag(0);
    // The return value is the number of starts removed; a second call for the same tag finds
    // nothing.
    EXPECT_EQ(S_CancelTaggedStarts(9), 128);
    EXPECT_EQ(S_CancelTaggedStarts(9), 0);
}

TEST_F(SoundCore, SetFilesAreCheckedAndUseTakesAnotherSet)
{
    WriteConstantWav("sets/a.wav", 100, 1000);
    WriteConstantWav("sets/b.wav", 100, 1000);
    WriteConstantWav("sets/c.wav", 100, 1000);
    WriteConstantWav("sets/looped.wav", 100, 1000);
    {
        // A file with a loop point never ends by itself, so a layer may not use it.
        tool_wav_t wav;
        wav.samples.assign(1000, 0.1f);
        wav.loop_start = 10;
        WriteGameFile("sound/sets/loop.wav", Tool_EncodeWav(wav));
    }
    WriteProps("sets/a.wav", "files = sets/a.wav\n");   // its own file as its one layer
    WriteProps("sets/b.wav", "use = sets/a.wav\n");
    WriteProps("sets/c.wav", "use = sets/b.wav\n");
    // Two faults in one file: both must be reported before the file is refused as a whole.
    // sets/missing.wav is deliberately never written.
    WriteProps("sets/looped.wav", "files = sets/loop.wav, sets/missing.wav\n");
    struct row_t {
        const char* sound;
        const char* printed;   // empty: the sound has a set
        const char* owner;
    };
    // A 'use' shares the set of the sound it names, so b has a as its owner. c names b, which only
    // borrows its set, and is refused.
    const row_t rows[] = {
        {"sets/a.wav", "", "sets/a.wav"},
        {"sets/b.wav", "", "sets/a.wav"},
        {"sets/c.wav",
         "sound/sets/c.wav.props line 1: 'use': sound/sets/b.wav is itself a 'use' of another sound (no chains: name "
         "the sound that holds the set)\nsound/sets/c.wav.props rejected: 1 error(s), none of the file is applied\n",
         nullptr},
        {"sets/looped.wav",
         "sound/sets/looped.wav.props: 'files': sound/sets/loop.wav has a loop point (a cue chunk): a layer file must "
         "end\nsound/sets/looped.wav.props: 'files': sound/sets/missing.wav does not exist\n"
         "sound/sets/looped.wav.props rejected: 2 error(s), none of the file is applied\n",
         nullptr},
    };
    for (const row_t& r : rows) {
        // A new capture for each row, so only what this registration prints is compared.
        dvxtest::PrintCapture printed;
        sfx_t* sfx = S_RegisterSfx(r.sound);
        // A refused set does not refuse the sound: it still registers, only without a set.
        ASSERT_NE(sfx, nullptr);
        EXPECT_EQ(printed.Text(), r.printed) << r.sound;
        if (r.owner) {
            ASSERT_NE(sfx->set, nullptr) << r.sound;
            EXPECT_STREQ(sfx->set->owner->name, r.owner);
        } else {
            EXPECT_EQ(sfx->set, nullptr) << r.sound;
        }
    }
    // Only b counts as a user; the refused c leaves no trace.
    EXPECT_EQ(S_FindName("sets/a.wav", false)->set->uses, 1);
    dvxtest::PrintCapture printed;
    Cmd_RunLine("s_setlist");
    char use_line[96];
    // The name is padded to 44 columns, as the list prints it.
    std::snprintf(use_line, sizeof use_line, "%-44s use = sets/a.wav\n", "sets/b.wav");
    EXPECT_NE(printed.Text().find(use_line), std::string::npos) << printed.Text();
    // One set, though two sounds have it: b points to a's set and holds no copy.
    EXPECT_NE(printed.Text().find("1 set(s), 17 KB"), std::string::npos) << printed.Text();
    // Must clear the pointer in every sound that shares a set, not only in its owner, or b would
    // point to freed memory. With set_tried back at 0 the sound counts as not looked up yet.
    S_FreeSoundSets();
    EXPECT_EQ(S_FindName("sets/a.wav", false)->set, nullptr);
    EXPECT_EQ(S_FindName("sets/b.wav", false)->set, nullptr);
    EXPECT_EQ(S_FindName("sets/b.wav", false)->set_tried, 0);
}

TEST_F(SoundCore, CaptureLogRecordsLayersAndClockLines)
{
    WriteConstantWav("sets/body.wav", 400, 1000);
    // One number stands for both ends of the range, so the gain is not random: 10^(-6/20) =
    // 0.5012, the value looked for in the log.
    sfx_t* sfx = SetSound("sets/bang.wav", "layer body:\nfiles = sets/body.wav\nvolume = -6\n");
    ASSERT_NE(sfx, nullptr);
    view.frame_seconds = 0.05f;
    view.event_anchor = true;
    view.client_time = 1000;
    Cvar_SetString("s_capture", "log.wav");
    // The capture begins in an update, so this one must run before the sound starts or the start
    // would not be logged.
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s_capturing);
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    // 50 ms on, in step with frame_seconds, so the two frame lines can be told apart by their
    // client time.
    view.client_time = 1050;
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    Cvar_SetString("s_capture", "");
    // The cvar is acted on in an update, so one more has to run before the log is read.
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    std::string log = dvxtest::ReadFile("main/log.wav.log");
    // Only part of the line is searched for, since it begins with text the test does not fix.
    EXPECT_NE(log.find(" vol 255 attn 1 ent 1 chan 0 sets/body.wav set sets/bang.wav layer body file 0 gain 0.5012 "
                       "pitch 1.0000 dist 0.0 env any echo 0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" frame cl 1000 soundtime "), std::string::npos) << log;
    EXPECT_NE(log.find(" frame cl 1050 soundtime "), std::string::npos) << log;
    EXPECT_NE(log.find(" evanchor cl 1000 st "), std::string::npos) << log;
}
}  // namespace

namespace {
// The sample game's files as loose files: each of the four shots the pistol plays
// (weapons/pistol/pistola1..4.wav) plays the one set, shot and ricochet.
TEST_F(SoundCore, SampleGamePistolPlaysItsSet)
{
    for (const pak_file_t& file : Tool_SampleSoundFiles())
        WriteGameFile(file.name, std::vector<uint8_t>(file.data.begin(), file.data.end()));
    dvxtest::PrintCapture printed;
    sfx_t* sfx = S_RegisterSfx("weapons/pistol/pistola1.wav");
    ASSERT_NE(sfx, nullptr);
    ASSERT_NE(sfx->set, nullptr) << printed.Text();
    // The other three shots must reach the same set object, so pointers are compared, not
    // contents.
    for (const char* other : {"weapons/pistol/pistola2.wav", "weapons/pistol/pistola3.wav", "weapons/pistol/pistola4.wav"}) {
        sfx_t* shot = S_RegisterSfx(other);
        ASSERT_NE(shot, nullptr) << other;
        S_PrepareSfx(shot);
        EXPECT_EQ(shot->set, sfx->set) << other << ": " << printed.Text();
    }
    EXPECT_EQ(printed.Text(), "") << "no error and no warning";
    ASSERT_EQ(sfx->set->layer_count, 2);
    // Playing only queues the layers; s_paintedtime, read next, is still the frame of the start.
    S_PlaySound(nullptr, S_ListenerEntity(), 1, sfx, 1.0f, 1.0f, 0.0f);
    const int32_t t = s_paintedtime;
    S_PaintUpTo(t + 1);
    std::vector<snd_voice_view_t> v = Voices();
    ASSERT_EQ(v.size(), 1u) << "the shot at once";
    EXPECT_STREQ(v[0].sfx->name, "weapons/pistol/fire.wav");
    // At least -2 dB: 65536 * 0.7943 = 52057, less 1 for rounding. A bound is enough, so the test
    // does not depend on the exact volume drawn.
    EXPECT_GE(v[0].gain, static_cast<int32_t>(65536 * std::pow(10.0, -2 / 20.0)) - 1);
    // The ricochet begins on frame 1985 after the start, so painting up to 1984 must not bring it
    // in, while 1986 includes it.
    S_PaintUpTo(t + 1984);
    EXPECT_EQ(Voices().size(), 1u) << "not before 90 ms";
    S_PaintUpTo(t + 1986);   // (int)(22050 x 0.09 + 0.5) = 1985 frames later
    v = Voices();
    ASSERT_EQ(v.size(), 2u) << "the ricochet 90 ms later";
    // The set chooses among several files, so only the first 11 characters, 'weapons/ric', are
    // compared.
    EXPECT_EQ(std::string(v[1].sfx->name).substr(0, 11), "weapons/ric");
    // At most -8 dB: 65536 * 0.3981 = 26090, plus 1 because the comparison is strict.
    EXPECT_LT(v[1].gain, static_cast<int32_t>(65536 * std::pow(10.0, -8 / 20.0)) + 1);
}
}  // namespace

namespace {
// Indoor and outdoor layers follow s_setenv, and s_setplay forces either for one start.
TEST_F(SoundCore, EnvironmentLayersFollowTheForcedPlace)
{
    WriteConstantWav("sets/in.wav", 1000, 1000);
    WriteConstantWav("sets/out.wav", 1000, 1000);
    sfx_t* sfx = SetSound("sets/door.wav",
                          "layer inside:\nfiles = sets/in.wav\nenvironment = indoor\n"
                          "layer outside:\nfiles = sets/out.wav\nenvironment = outdoor\n");
    ASSERT_NE(sfx, nullptr);
    // One layer with an 'environment' key is enough for the set to need the indoor test at its
    // start.
    EXPECT_EQ(sfx->set->needs_environment, 1);
    struct row_t {
        const char* setenv;
        const char* command;   // null: a plain start of the listener's own sound
        const char* heard;
    };
    // An s_setenv of 0 forces indoor and 1 outdoor. The two rows with a command set the cvar to
    // the opposite of the word given, so they pass only if the word wins.
    const row_t rows[] = {{"0", nullptr, "sets/in.wav"},
                          {"1", nullptr, "sets/out.wav"},
                          {"0", "s_setplay sets/door.wav outdoor", "sets/out.wav"},
                          {"1", "s_setplay sets/door.wav indoor", "sets/in.wav"},
                          {"-1", nullptr, "sets/out.wav"}};   // the listener counts as outdoors until a roof is found
    for (const row_t& r : rows) {
        S_StopAll();
        Cvar_SetString("s_setenv", r.setenv);
        if (r.command)
            Cmd_RunLine(r.command);
        else
            S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
        S_PaintUpTo(s_paintedtime + 1);
        std::vector<snd_voice_view_t> v = Voices();
        // Exactly one voice: the layer for the other place must not start at all, not merely be
        // silent.
        ASSERT_EQ(v.size(), 1u) << r.setenv << " " << (r.command ? r.command : "");
        EXPECT_STREQ(v[0].sfx->name, r.heard) << r.setenv << " " << (r.command ? r.command : "");
    }
    dvxtest::PrintCapture printed;
    // An unknown word gets one message that lists what is accepted.
    Cmd_RunLine("s_setplay sets/door.wav sideways");
    EXPECT_EQ(printed.Text(), "s_setplay: 'sideways' is not own, other, a distance, indoor or outdoor\n");
}
}  // namespace

namespace {
// Layer files with sets of their own, nested deeply: the chain stops at a bound, and the deeper
// sounds find their sets when they load for themselves.
TEST_F(SoundCore, NestedSetsStopAtABound)
{
    // Sounds s0 to s6, each naming the next as its layer file; s6 ends the chain and has no set
    // file.
    const int chain = 7;
    for (int i = 0; i < chain; i++) {
        const std::string name = "chain/s" + std::to_string(i) + ".wav";
        WriteConstantWav(name, 100, 1000);
        if (i + 1 < chain) WriteProps(name, "files = chain/s" + std::to_string(i + 1) + ".wav\n");
    }
    sfx_t* first = S_RegisterSfx("chain/s0.wav");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->set, nullptr);
    // s4 was reached as a file of s3, but its own set file was not read, so nothing has asked for
    // s5.
    EXPECT_EQ(S_FindName("chain/s5.wav", false), nullptr) << "named only by the set not looked for yet";
    int with_sets = 0, untried = -1;
    for (int i = 0; i < 5; i++) {
        sfx_t* sfx = S_FindName(("chain/s" + std::to_string(i) + ".wav").c_str(), false);
        ASSERT_NE(sfx, nullptr) << i;
        // Adds 1 for each sound that has a set: s0 to s3.
        with_sets += sfx->set != nullptr;
        if (!sfx->set_tried && untried < 0) untried = i;
    }
    EXPECT_EQ(with_sets, 4);
    ASSERT_EQ(untried, 4);
    sfx_t* deeper = S_FindName("chain/s4.wav", false);
    // The bound applies to one load only. Preparing s4 itself starts a new one, which finds its
    // set.
    ASSERT_NE(S_PrepareSfx(deeper), nullptr);
    EXPECT_NE(deeper->set, nullptr) << "loaded when the sound itself is prepared";
}
}  // namespace

namespace {
// The indoor test on generated rooms: a ceiling far above is indoor, one within 64 units or a
// sky ceiling is outdoor.
TEST_F(SoundCore, OutdoorTestLooksUpAtTheCeiling)
{
    struct row_t {
        bool lit;
        float z;
        int expected;
    };
    // The first two rows use the same box at two heights: from 25 the ceiling is more than 64
    // units up, from 200 it is nearer than that. The third repeats height 25 under a sky ceiling,
    // so only the ceiling can change the result.
    const row_t rows[] = {{false, 25, SS_ENV_INDOOR}, {false, 200, SS_ENV_OUTDOOR}, {true, 25, SS_ENV_OUTDOOR}};
    for (const row_t& r : rows) {
        std::vector<uint8_t> map = r.lit ? Tool_BuildBsp(Tool_LitRoomScene()) : Tool_BuildBoxRoom();
        CM_LoadMapFromMemory("maps/test.bsp", map.data(), map.size(), nullptr);
        const float point[3] = {-100, 0, r.z};
        EXPECT_EQ(S_TestOutdoor(point, true), r.expected) << (r.lit ? "lit room" : "box") << " at height " << r.z;
        // Freed in each pass, while the bytes it was loaded from are still alive, and before the
        // next map is loaded.
        CM_FreeMap();
    }
}
}  // namespace

#include "client/cl_local.h"
#include "client/scene/scene.h"

namespace {
// The frame's entity events play the sample game's sounds: a footstep one of its surface's
// four steps (none while cl_footsteps is 0), a short fall its surface's landing, a spawn the
// teleport sound; other events play nothing.
TEST_F(SoundCore, EntityEventsPlayTheirSurfacesSteps)
{
    for (const pak_file_t& file : Tool_SampleSoundFiles())
        WriteGameFile(file.name, std::vector<uint8_t>(file.data.begin(), file.data.end()));
    // Comes after the files are written, so the effect sounds can be found.
    CL_PrecacheEffectSounds();
    // The mask is the size less one, which works only for a power of two.
    cl_parse_entities.ring.assign(16, ent_state_t{});
    cl_parse_entities.mask = 15;
    cl_frame_t frame{};
    // The frame covers one entity starting at ring index 3, so ring[3] is the only entry the
    // events are read from.
    frame.parse_entities = 3;
    frame.num_entities = 1;
    // Event 13, the landing, plays even with cl_footsteps 0, while step event 2 does not. Events 0
    // and 23 expect nothing.
    const struct {
        int event;
        const char* footsteps;
        const char* sound;   // the start of the started sound's name, or "" for none
        int channel;
    } cases[] = {
        {2, "1", "actors/player/step pavement/step", 4}, {9, "1", "actors/player/step wood/step", 4},
        {10, "1", "actors/player/step water/step", 4},   {2, "0", "", 0},
        {13, "0", "actors/player/step gravel/land1.wav", 4}, {22, "1", "misc/tele1.wav", 1},
        {0, "1", "", 0},                                 {23, "1", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.event << " cl_footsteps " << c.footsteps);
        // Also empties the waiting list, so what is found there below comes from this case alone.
        S_StopAll();
        Cvar_SetString("cl_footsteps", c.footsteps);
        cl_parse_entities.ring[3].number = S_ListenerEntity();   // heard at full volume
        cl_parse_entities.ring[3].event = c.event;
        CL_PlayEntityEvents(frame);
        std::vector<const snd_pending_t*> started;
        // s_pending is the head of a circular list and holds no start itself, so the walk ends
        // when it comes back to it. Nothing has been painted, so every start is still waiting
        // here.
        for (const snd_pending_t* p = s_pending.next; p != &s_pending; p = p->next) started.push_back(p);
        if (!c.sound[0]) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        // rfind with position 0 can match only at the beginning, so this tests a prefix; the
        // step's number is chosen at play and left open.
        EXPECT_EQ(std::string(started[0]->sfx->name).rfind(c.sound, 0), 0u) << started[0]->sfx->name;
        EXPECT_EQ(started[0]->entnum, S_ListenerEntity());
        EXPECT_EQ(started[0]->entchannel, c.channel);
    }
    // The cvar and the ring are global and outlive this test, so both are put back for the tests
    // that follow.
    Cvar_SetString("cl_footsteps", "1");
    cl_parse_entities.ring.clear();
}
}  // namespace

// Ogg music: which file a CD track plays, the loop rule (the looping track so many times, then
// cd_looptrack for good) seen in the raw ring, the volume held at the top of the ring as the
// output plays it, the "ogg" command, and ogg_enable switched off and on again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/scene/scene.h"
#include "common/files.h"
#include "tests/client/sound_fixture.h"

namespace {
using soundtest::EncodeOgg;
using soundtest::WriteGameFile;
using bytes_t = std::vector<uint8_t>;

// A steady sine of the given peak, through the encoder.
bytes_t Track(int rate, int channels, float seconds, float hz, float amplitude)
{
    tool_wav_t wav;
    wav.rate = rate;
    wav.channels = channels;
    // The fraction is cut off: 0.05 s at 22050 Hz is 1102 frames.
    int frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; i++) {
        float v = amplitude * static_cast<float>(std::sin(2 * 3.14159265358979 * hz * i / rate));
        for (int c = 0; c < channels; c++) wav.samples.push_back(v);
    }
    return EncodeOgg(wav);
}

// Gives the samples as the decoder returns them, interleaved. Vorbis changes the values slightly,
// so tests that compare exactly need this as their reference and not the sine that was encoded.
// After a failed decode the result is empty.
std::vector<float> Decoded(const bytes_t& ogg)
{
    float* samples = nullptr;
    int frames = 0, channels = 0, rate = 0;
    const char* reason = OGG_DecodeAll(ogg.data(), static_cast<int>(ogg.size()), &samples, &frames, &channels, &rate);
    EXPECT_EQ(reason, nullptr) << reason;
    std::vector<float> out(samples, samples + static_cast<size_t>(frames) * channels);
    std::free(samples);
    return out;
}

// Adds the music and CD layers to the sound core in memory. They start after the core and shut
// down before it.
class Music : public soundtest::SoundCore {
protected:
    void SetUp() override
    {
        SoundCore::SetUp();
        Music_Startup();
        CDAudio_Init();
    }
    void TearDown() override
    {
        CDAudio_Shutdown();
        SoundCore::TearDown();
    }
};

// Gives the path Music_TrackPath found, or "none", so that a missing file compares as text like
// any other result.
std::string PathOf(int track)
{
    char path[64];
    return Music_TrackPath(track, path, sizeof path) ? path : "none";
}

// Walks through the ranking step by step: within one folder the Track name wins over the bare
// number, but the folder counts more than the name, so any file of the mod beats any file of the
// base.
TEST_F(Music, TrackFileFollowsTheFolderRank)
{
    bytes_t ogg = Track(22050, 1, 0.05f, 440, 0.5f);
    EXPECT_EQ(PathOf(5), "none");
    WriteGameFile("music/05.ogg", ogg);
    EXPECT_EQ(PathOf(5), "music/05.ogg");
    WriteGameFile("music/Track05.ogg", ogg);
    EXPECT_EQ(PathOf(5), "music/Track05.ogg") << "the same folder: the Track name first";
    std::filesystem::remove("main/music/Track05.ogg");
    WriteGameFile("music/Track05.ogg", ogg, "mod");
    FS_ChangeGameDir("mod");
    EXPECT_EQ(PathOf(5), "music/Track05.ogg") << "the mod's Track05 over the base's 05";
    // Back to the base folder before the mod's files are changed; the next FS_ChangeGameDir then
    // looks at the new set.
    FS_ChangeGameDir("");
    std::filesystem::remove("mod/music/Track05.ogg");
    WriteGameFile("music/05.ogg", ogg, "mod");
    WriteGameFile("music/Track05.ogg", ogg);
    FS_ChangeGameDir("mod");
    EXPECT_EQ(PathOf(5), "music/05.ogg") << "the mod's 05 over the base's Track05";
    FS_ChangeGameDir("");
    // File names carry two digits, so numbers below 0 and above 99 have no file.
    EXPECT_EQ(PathOf(-1), "none");
    EXPECT_EQ(PathOf(100), "none");
}

TEST_F(Music, LoopingTrackPlaysLoopCountTimesThenTheLoopTrack)
{
    bytes_t two = Track(22050, 1, 0.1f, 300, 0.5f);
    bytes_t six = Track(22050, 1, 0.12f, 900, 0.3f);
    WriteGameFile("music/Track02.ogg", two);
    WriteGameFile("music/06.ogg", six);
    // The reference for the ring: what the decoder gives for each track, compared value by value
    // below.
    std::vector<float> two_pcm = Decoded(two), six_pcm = Decoded(six);
    const int two_frames = static_cast<int>(two_pcm.size()), six_frames = static_cast<int>(six_pcm.size());
    ASSERT_GT(two_frames, 2000);
    dvxtest::RunCommands("cd_loopcount 4; cd_looptrack 6");

    CDAudio_StartTrack(2, true);
    ASSERT_EQ(Music_CurrentTrack(), 2);
    const int32_t start = s_paintedtime;
    int32_t first_six = -1;
    // Runs until four plays of track 2 and three of track 6 are in the ring. At 2205 and 2646
    // frames that is 8820 + 7938 = 16758 frames, all of which must fit in the ring at once, or the
    // early ones would be overwritten before the comparison.
    while (s_rawend < start + 4 * two_frames + 3 * six_frames) {
        // The raw end may lie behind the painted time when the music starts, so the later of the
        // two is the point to extend from.
        int32_t before = std::max(s_rawend, s_paintedtime);
        Music_Update(before + 100);
        ASSERT_GT(s_rawend, before) << "the music stopped";
        // Notes the raw end after the first step that reached track 6. Steps are 100 frames, so it
        // lies at most 100 past the true switch: above 8820 and no higher than 8920.
        if (Music_CurrentTrack() == 6 && first_six < 0) first_six = s_rawend;
        if (first_six < 0) {
            ASSERT_EQ(Music_CurrentTrack(), 2) << "at raw frame " << s_rawend - start;
        }
    }
    EXPECT_EQ(Music_CurrentTrack(), 6) << "track 6 keeps looping";
    EXPECT_GT(first_six - start, 4 * two_frames) << "track 2 played four times in all";
    EXPECT_LE(first_six - start, 4 * two_frames + 100);

    // The ring holds track 2 four times, then track 6 over and over, at ogg_volume 0.7.
    auto expected = [](float v) { return static_cast<int>(std::clamp(0.7f * v, -1.0f, 1.0f) * 32767) << 8; };
    // Up to 4 * two_frames the position wraps within track 2, afterwards within track 6. Ring
    // values carry 8 extra fraction bits: a sample of 0.5 becomes 0.35 * 32767 = 11468, stored as
    // 11468 << 8. The mask picks the slot, which requires S_RAW_FRAMES to be a power of two.
    for (int t = 0; t < 4 * two_frames + 3 * six_frames; t++) {
        float v = t < 4 * two_frames ? two_pcm[t % two_frames] : six_pcm[(t - 4 * two_frames) % six_frames];
        const snd_paint_t& p = s_rawsamples[(start + t) & (S_RAW_FRAMES - 1)];
        ASSERT_EQ(p.left, expected(v)) << "raw frame " << t;
        ASSERT_EQ(p.right, p.left) << "mono plays on both sides";
    }
}

TEST_F(Music, VolumeIsHeldAtTheTopOfTheRing)
{
    // A loud stereo track at 44100 Hz goes through the resampler to the 22050 Hz output.
    WriteGameFile("music/Track03.ogg", Track(44100, 2, 1.0f, 200, 0.9f));
    struct row_t {
        const char* volume;
        int low, high;   // the loudest value the output plays
    };
    // At volume 2 the peak of 0.9 would be 1.8, so it is held at 32767. At 0.25 it is 0.225 *
    // 32767, about 7370; the range around it leaves room for what encoding and resampling change.
    const row_t rows[] = {{"2", 32767, 32767}, {"0.25", 6500, 8200}};
    for (const row_t& r : rows) {
        Cvar_SetString("ogg_volume", r.volume);
        dvxtest::RunCommands("ogg play 3");
        ASSERT_EQ(Music_CurrentTrack(), 3);
        int loudest = 0, at_top = 0, total = 0;
        // Twenty rounds of mixing and then playing 1000 frames stay below the track's 22050 output
        // frames, so the music doesn't end during the measurement.
        for (int frame = 0; frame < 20; frame++) {
            float zero[3] = {0, 0, 0};
            S_Update_(zero, zero, zero, zero);
            std::vector<int16_t> out = soundtest::Play(1000);
            for (int16_t v : out) {
                loudest = std::max(loudest, static_cast<int>(v));
                at_top += v == 32767;
                total++;
            }
        }
        EXPECT_GE(loudest, r.low) << "ogg_volume " << r.volume;
        EXPECT_LE(loudest, r.high) << "ogg_volume " << r.volume;
        // A sine driven to 1.8 is above 1 for about 31% of each period, so a tenth of all samples
        // is a cautious limit. A value that wrapped around instead of being held would rarely be
        // exactly 32767.
        if (r.low == 32767) {
            EXPECT_GT(at_top, total / 10) << "a clipped tone stays at the top";
        }
        dvxtest::RunCommands("ogg stop");
        EXPECT_EQ(Music_CurrentTrack(), 0);
        S_ClearOutput();   // what was decoded ahead is dropped too
    }
}

TEST_F(Music, CommandsAndTheEnableSwitch)
{
    EXPECT_EQ(dvxtest::RunCommands("ogg info"), "no Ogg music playing\n");
    EXPECT_EQ(dvxtest::RunCommands("ogg"), "usage: ogg play N | loop N | stop | pause | resume | info\n");
    EXPECT_EQ(dvxtest::RunCommands("ogg play 7"), "no music/Track07.ogg or music/07.ogg\n");
    EXPECT_FALSE(Cmd_Exists("cd")) << "no CD drive, no cd command";

    bytes_t ogg = Track(22050, 1, 0.5f, 500, 0.5f);
    WriteGameFile("music/07.ogg", ogg);
    dvxtest::RunCommands("ogg loop 7");
    ASSERT_EQ(Music_CurrentTrack(), 7);
    // The info line counts decoded frames, which run ahead of the 3000 asked for: 3072 is three
    // blocks of 1024. The total is 0.5 s * 22050 = 11025.
    Music_Update(s_paintedtime + 3000);
    EXPECT_EQ(dvxtest::RunCommands("ogg info"), "Currently looping track 7: music/07.ogg, 22050 Hz, mono, 3072 of 11025 sample frames\n");
    dvxtest::RunCommands("ogg pause");
    int32_t end = s_rawend;
    Music_Update(s_paintedtime + 6000);
    EXPECT_EQ(s_rawend, end) << "paused music decodes nothing";
    EXPECT_EQ(dvxtest::RunCommands("ogg info").substr(0, 27), "Paused looping track 7: mus");
    dvxtest::RunCommands("ogg resume; ogg play 7");
    EXPECT_EQ(dvxtest::RunCommands("ogg info"), "Currently playing track 7: music/07.ogg, 22050 Hz, mono, 0 of 11025 sample frames\n")
        << "play again starts from the beginning";

    // Switched off the music closes; on again, the last requested track starts anew.
    Cvar_SetString("ogg_enable", "0");
    // Setting the cvar alone changes nothing yet; Music_Frame notices the switch and closes or
    // restarts the music.
    Music_Frame();
    EXPECT_EQ(Music_CurrentTrack(), 0);
    EXPECT_EQ(dvxtest::RunCommands("ogg play 7"), "no music/Track07.ogg or music/07.ogg (ogg_enable is 0)\n");
    Cvar_SetString("ogg_enable", "1");
    Music_Frame();
    EXPECT_EQ(Music_CurrentTrack(), 7);
}

// The level's track configstring: a prepared level changes its music at once, one still
// loading leaves it to the preparation.
TEST_F(Music, TrackConfigstringChangesTheMusicOfAPreparedLevel)
{
    WriteGameFile("music/03.ogg", Track(22050, 1, 0.5f, 500, 0.5f));
    WriteGameFile("music/05.ogg", Track(22050, 1, 0.5f, 300, 0.5f));
    // Sets the global that decides whether CL_ReadConfigString starts the track itself. While it
    // is false the string "3" must leave the music alone, though music/03.ogg exists.
    cl_level_prepared = false;
    CL_ReadConfigString(nullptr, "3", CS_CDTRACK);
    EXPECT_EQ(Music_CurrentTrack(), 0);
    cl_level_prepared = true;
    CL_ReadConfigString(nullptr, "5", CS_CDTRACK);
    EXPECT_EQ(Music_CurrentTrack(), 5);
    EXPECT_EQ(dvxtest::RunCommands("ogg info").substr(0, 40), "Currently looping track 5: music/05.ogg,");
    // The flag is a global and outlives the fixture, so it is put back for the tests that follow.
    cl_level_prepared = false;
}

TEST_F(Music, BrokenTracksStopTheMusicWithTheirReason)
{
    bytes_t ogg = Track(22050, 1, 0.5f, 500, 0.5f);
    // Half the file has no end-of-stream page, so the page check refuses it and no track is
    // started.
    WriteGameFile("music/08.ogg", bytes_t(ogg.begin(), ogg.begin() + static_cast<long>(ogg.size() / 2)));
    dvxtest::PrintCapture capture;
    CDAudio_StartTrack(8, true);
    EXPECT_EQ(Music_CurrentTrack(), 0);
    EXPECT_NE(capture.Text().find("music/08.ogg: rejected: truncated"), std::string::npos) << capture.Text();

    // The loop track is missing: the music stops once the looping track has had its turns.
    WriteGameFile("music/09.ogg", Track(22050, 1, 0.05f, 500, 0.5f));
    // One play of track 9, then a change to track 10, for which no file is written.
    Cvar_SetString("cd_loopcount", "1");
    Cvar_SetString("cd_looptrack", "10");
    capture.Clear();
    CDAudio_StartTrack(9, true);
    ASSERT_EQ(Music_CurrentTrack(), 9);
    // Asks for far more than the track's 1102 frames, so its end and the failed change both happen
    // within this one call.
    Music_Update(s_paintedtime + 5000);
    EXPECT_EQ(Music_CurrentTrack(), 0);
    EXPECT_NE(capture.Text().find("music: no music/Track10.ogg or music/10.ogg for cd_looptrack 10; music stopped\n"),
              std::string::npos)
        << capture.Text();
}
}  // namespace

namespace {
// Through SDL's disk driver: a loud track at ogg_volume 2 reaches the output held at 32767.
TEST(MusicOutput, DiskDriverPlaysTheTrackHeldAtTheTop)
{
    // This test doesn't use the fixture, so it saves and restores the working directory itself.
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dvxtest::ScratchDir());
    // Made absolute because the capture is read after the old working directory is restored.
    const std::string raw_path = std::filesystem::absolute("out.raw").string();
    WriteGameFile("music/Track02.ogg", Track(22050, 2, 0.4f, 200, 0.9f));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw_path.c_str(), 1);
    dvxtest::StartCore();
    FS_Startup();
    soundtest::view = {};
    soundtest::view.no_device = false;
    soundtest::InstallHooks();
    S_Startup();
    unsetenv("SDL_AUDIODRIVER");
    Music_Startup();
    CDAudio_Init();
    bool started = S_Started();
    int top = 0;
    // A failed start skips the playing but still reaches the cleanup below; the ASSERT on it comes
    // only after that.
    if (started) {
        Cvar_SetString("ogg_volume", "2");
        // Without looping the track closes at its end, which the wait below relies on:
        // Music_CurrentTrack goes back to 0. The track has 0.4 s * 22050 = 8820 frames, and 4096
        // more give the device time to play them out.
        CDAudio_StartTrack(2, false);
        EXPECT_EQ(Music_CurrentTrack(), 2);
        int start_time = s_soundtime;
        // The track plays to its end and closes; the device then plays past it.
        bool played = dvxtest::Eventually(
            [&] {
                S_Update_(nullptr, nullptr, nullptr, nullptr);
                return Music_CurrentTrack() == 0 && s_soundtime > start_time + 8820 + 4096;
            },
            30);
        EXPECT_TRUE(played);
    }
    CDAudio_Shutdown();
    S_Close();
    S_SetClientHooks({});
    std::filesystem::current_path(old_cwd);
    ASSERT_TRUE(started);
    std::string raw = dvxtest::ReadFile(raw_path);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    int loudest = 0;
    for (int16_t v : samples) {
        loudest = std::max(loudest, static_cast<int>(v));
        top += v == 32767;
    }
    EXPECT_EQ(loudest, 32767);
    // Both sides are counted, 17640 samples for the track, so 2205 is an eighth of them; about 31%
    // are expected at the top.
    EXPECT_GT(top, 8820 / 4) << "the clipped tone stays at the top on both sides";
}
}  // namespace

namespace {
// The sample game's box room names music track 2; its generated file streams into the ring.
TEST_F(Music, SampleGameTrackPlays)
{
    const std::string track = dvxtest::BinDir() + "/../sample/main/music/Track02.ogg";
    std::string bytes = dvxtest::ReadFile(track);
    ASSERT_GT(bytes.size(), 1000u) << track << " (made by dvx_mksample with oggenc)";
    WriteGameFile("music/Track02.ogg", bytes_t(bytes.begin(), bytes.end()));
    CDAudio_StartTrack(2, true);
    ASSERT_EQ(Music_CurrentTrack(), 2);
    // Starts at the later of the raw end and the painted time, so the second checked below holds
    // only new music frames.
    const int32_t start = std::max(s_rawend, s_paintedtime);
    Music_Update(start + 22050);
    ASSERT_EQ(s_rawend, start + 22050);
    int loud = 0;
    // The shift by 8 drops the ring's fraction bits and gives 16-bit values. A quarter of the
    // frames must exceed 1000, which near-silence would not reach.
    for (int32_t t = start; t < s_rawend; t++) loud += std::abs(s_rawsamples[t & (S_RAW_FRAMES - 1)].left >> 8) > 1000;
    EXPECT_GT(loud, 22050 / 4) << "a second of the tune is heard";
}
}  // namespace

// Output capture: the WAV file holds what the mixer gave the output, frame for frame; it grows
// by the output rate per second of game time whatever the frame rate; names outside the game
// folder are refused; a write that fails leaves no file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/byteorder.h"
#include "tests/client/sound_fixture.h"

namespace {
using soundtest::SoundCore;
using soundtest::view;

// Runs one sound update with a listener that has neither position nor direction. Changes to
// s_capture take effect inside this update, so the tests set the cvar first and call Frame()
// before they look at s_capturing or the file.
void Frame()
{
    float zero[3] = {0, 0, 0};
    S_Update_(zero, zero, zero, zero);
}

// Reads the header at fixed offsets: RIFF size at 4, data size at 40, samples from 44. Nothing
// here checks the length, so bytes must hold at least 44; with less, size() - 44 would wrap to a
// huge count.
struct wav_file_t {
    std::string bytes;
    uint32_t riff_size() const { return LE_ReadU32(bytes.data() + 4); }
    uint32_t data_size() const { return LE_ReadU32(bytes.data() + 40); }
    std::vector<int16_t> samples() const
    {
        std::vector<int16_t> out((bytes.size() - 44) / 2);
        std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
        return out;
    }
};

// A short file is reported and then padded with zeros to 44 bytes, so the accessors of wav_file_t
// stay in bounds and the test can go on to its other checks.
wav_file_t ReadWav(const std::string& path)
{
    wav_file_t w{dvxtest::ReadFile(path)};
    EXPECT_GE(w.bytes.size(), 44u) << path;
    if (w.bytes.size() < 44) w.bytes.resize(44);
    return w;
}

TEST_F(SoundCore, CapturedWavEqualsTheMixerOutput)
{
    std::vector<int16_t> beep(3000);
    // A sawtooth of 100 samples from -15000 to 14700, so a shifted, dropped or doubled frame shows
    // up in the comparison.
    for (size_t i = 0; i < beep.size(); i++) beep[i] = static_cast<int16_t>((i % 100) * 300 - 15000);
    sfx_t* sfx = soundtest::MakeSound("test/beep.wav", beep);
    view.frame_seconds = 0.05f;
    soundtest::Drain();   // the device has played everything painted so far
    int32_t last = s_paintedtime;
    Cvar_SetString("s_capture", "cap.wav");
    dvxtest::PrintCapture printed;
    Frame();   // the capture starts and paints ahead of its clock
    ASSERT_TRUE(s_capturing) << printed.Text();
    const std::string started = "s_capture: writing ./main/cap.wav (22050 Hz, the mixer clock follows the frame time)\n"
                                "s_capture: the first sample is painted time ";
    std::string text = printed.Text();
    ASSERT_EQ(text.substr(0, started.size()), started);
    EXPECT_EQ(std::atoi(text.c_str() + started.size()), last) << "the capture begins where painting stood";
    std::vector<int16_t> played;
    // Plays exactly the frames painted since the last call and moves the mark. It has to follow
    // each painting Frame(), or played and the file no longer cover the same span.
    auto play_painted = [&] {
        std::vector<int16_t> out = soundtest::Play(s_paintedtime - last);
        played.insert(played.end(), out.begin(), out.end());
        last = s_paintedtime;
    };
    play_painted();
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1, 1, 0);
    // Ten frames of 0.05 s are 11025 output frames, enough for the whole beep of 3000.
    for (int i = 0; i < 10; i++) {
        Frame();
        play_painted();
    }
    Cvar_SetString("s_capture", "");
    // This frame closes the file and is not played back: the file must end with the last frame
    // that went into played.
    Frame();
    EXPECT_FALSE(s_capturing);
    EXPECT_NE(printed.Text().find("s_capture: closed, " + std::to_string(played.size() / 2) + " sample pairs\n"),
              std::string::npos)
        << printed.Text();

    wav_file_t wav = ReadWav("main/cap.wav");
    EXPECT_EQ(wav.bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(LE_ReadU32(wav.bytes.data() + 24), 22050u);
    EXPECT_EQ(wav.data_size(), wav.bytes.size() - 44);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 on top of the data.
    EXPECT_EQ(wav.riff_size(), wav.data_size() + 36);
    std::vector<int16_t> captured = wav.samples();
    ASSERT_EQ(captured.size(), played.size());
    EXPECT_EQ(captured, played);
    // Two silent buffers would also be equal, so the peak shows that the beep was really recorded.
    int loudest = 0;
    for (int16_t v : captured) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    EXPECT_GT(loudest, 10000) << "the sound is in the capture";
    std::string log = dvxtest::ReadFile("main/cap.wav.log");
    // Volume 1 is logged as 255, and ent 1 is the listener's entity.
    EXPECT_NE(log.find(" vol 255 attn 1 ent 1 chan 0 test/beep.wav\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists("main/cap.wav.part"));
}

class CaptureRate : public SoundCore, public ::testing::WithParamInterface<float> {};

TEST_P(CaptureRate, GrowsByTheOutputRatePerSecondOfGameTime)
{
    const float seconds = GetParam();
    view.frame_seconds = seconds;
    Cvar_SetString("s_capture", "rate.wav");
    const int32_t first = s_paintedtime;
    Frame();
    ASSERT_TRUE(s_capturing);
    // The first frame starts the capture and paints ahead, so growth is counted from here, while
    // the file's length is counted from first.
    int32_t start = s_paintedtime;
    // The added 0.5 rounds to the nearest count: 200, 20 and 8 frames for the three parameters.
    int frames = static_cast<int>(2 / seconds + 0.5f);
    for (int i = 0; i < frames; i++) Frame();   // two seconds of game time; the device plays nothing
    // A frame of 0.25 s is 5512.5 output frames. Dropping the half each time would lose 4 over the
    // 8 frames, more than the tolerance of 2, so the remainder has to carry over.
    EXPECT_NEAR(s_paintedtime - start, 2 * 22050, 2) << seconds << " s frames";
    const int32_t painted = s_paintedtime;
    Cvar_SetString("s_capture", "");
    Frame();
    wav_file_t wav = ReadWav("main/rate.wav");
    EXPECT_EQ(wav.data_size(), wav.bytes.size() - 44);
    // One frame is 4 bytes: two channels of 16 bits.
    EXPECT_EQ(wav.data_size() / 4, static_cast<uint32_t>(painted - first)) << "every painted frame, none skipped";
}
INSTANTIATE_TEST_SUITE_P(FrameTimes, CaptureRate, ::testing::Values(0.01f, 0.1f, 0.25f));

TEST_F(SoundCore, CaptureNamesOutsideTheGameFolderAreRefused)
{
    const char* names[] = {"../out.wav", "/tmp/dvx_capture.wav", "a\\b.wav", "c:x.wav", "nofolder/x.wav"};
    for (const char* name : names) {
        // A new capture for each name, so that the exact comparison sees one message.
        dvxtest::PrintCapture printed;
        Cvar_SetString("s_capture", name);
        Frame();
        EXPECT_FALSE(s_capturing) << name;
        EXPECT_EQ(printed.Text(), std::string("s_capture: cannot write ./main/") + name + "\n");
    }
    // From main, ../out.wav would land here in the working folder.
    EXPECT_FALSE(std::filesystem::exists("out.wav"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/dvx_capture.wav"));
}

TEST_F(SoundCore, FailedCaptureWriteSavesNothing)
{
    // The capture writes to the .part name first. Through this link it opens /dev/full, where
    // writes fail with "No space left on device".
    std::filesystem::create_symlink("/dev/full", "main/full.wav.part");
    dvxtest::PrintCapture printed;
    Cvar_SetString("s_capture", "full.wav");
    Frame();
    EXPECT_FALSE(s_capturing);
    EXPECT_NE(printed.Text().find("s_capture: cannot write ./main/full.wav (No space left on device); capture stopped, "
                                  "nothing saved\n"),
              std::string::npos)
        << printed.Text();
    EXPECT_FALSE(std::filesystem::exists("main/full.wav"));
    // symlink_status looks at the link itself and not at the device behind it, so this passes once
    // the .part entry is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("main/full.wav.part")));
}
}  // namespace

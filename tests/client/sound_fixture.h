// The sound core under test: an engine core, sound started over a ring in memory (or a real
// SDL device for the output tests), hooks the test sets, and sounds made from known samples.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/sound/snd_local.h"
#include "common/files.h"
#include "tests/support/engine_core.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tools/lib/wav_writer.h"

namespace soundtest {

// What the hooks answer; tests change it.
struct client_view_t {
    bool active = false;
    bool paused = false;
    bool loading = false;
    bool no_device = true;
    int player_number = 0;
    int server_time = 0;
    float frame_seconds = 0;
    int client_time = 0;
    bool event_anchor = false;
    std::vector<snd_loop_entity_t> loops;
    std::vector<sfx_t*> sounds;   // by index
};
inline client_view_t view;

inline void InstallHooks()
{
    snd_client_hooks_t h{};
    h.active = [] { return view.active; };
    h.paused = [] { return view.paused; };
    h.loading = [] { return view.loading; };
    h.no_device = [] { return view.no_device; };
    h.player_number = [] { return view.player_number; };
    h.server_time = [] { return view.server_time; };
    h.frame_seconds = [] { return view.frame_seconds; };
    h.client_time = [] { return view.client_time; };
    h.event_anchor = [] { return view.event_anchor; };
    h.frame_loops = [](std::vector<snd_loop_entity_t>& out) { out = view.loops; };
    h.sound_for_index = [](int i) { return i >= 0 && i < static_cast<int>(view.sounds.size()) ? view.sounds[i] : nullptr; };
    S_SetClientHooks(h);
}

// A registered sound holding the given 16-bit mono (or interleaved stereo) samples.
inline sfx_t* MakeSound(const char* name, const std::vector<int16_t>& samples, bool stereo = false, int loop = -1)
{
    sfx_t* sfx = S_TryFindName(name);
    int frames = static_cast<int>(samples.size()) / (stereo ? 2 : 1);
    std::free(sfx->samples);
    sfx->samples = S_AllocSamples(frames, stereo ? 2 : 1, 2);
    sfx->samples->loop_start = loop;
    std::memcpy(sfx->samples->data(), samples.data(), samples.size() * 2);
    return sfx;
}

// Left and right values the device plays next, frame by frame.
inline std::vector<int16_t> Play(int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    SndOut_PlayMemory(frames, out.data());
    return out;
}

// Lets the device play up to the painted time, so that the next start is heard at once.
inline void Drain()
{
    int ring = dma.samples / 2;
    int cursor = SndOut_DevicePosition() / 4;
    SndOut_PlayMemory(((s_paintedtime & (ring - 1)) - cursor) & (ring - 1), nullptr);
}

// Ogg files come from the distribution's encoder.
inline std::vector<uint8_t> EncodeOgg(const tool_wav_t& wav)
{
    std::string dir = dvxtest::ScratchDir("ogg");
    std::vector<uint8_t> in = Tool_EncodeWav(wav);
    std::ofstream(dir + "/in.wav", std::ios::binary).write(reinterpret_cast<const char*>(in.data()), in.size());
    dvxtest::run_result_t r = dvxtest::RunProgram("oggenc", dir, {"-Q", "-o", "out.ogg", "in.wav"}, "");
    EXPECT_EQ(r.exit_code, 0) << "oggenc (vorbis-tools, installed by scripts/setup.sh): " << r.output;
    std::string out = dvxtest::ReadFile(dir + "/out.ogg");
    return std::vector<uint8_t>(out.begin(), out.end());
}

// A file under a game folder ("main" unless another is named).
inline void WriteGameFile(const std::string& path, const std::vector<uint8_t>& bytes, const std::string& folder = "main")
{
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
    std::ofstream(folder + "/" + path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class SoundCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dvxtest::ScratchDir());
        std::filesystem::create_directories("main/sound");
        dvxtest::StartCore();
        FS_Startup();
        view = {};
        InstallHooks();
        S_Startup();   // no device: the cvars and commands only
        SndOut_InitMemory(22050);
        S_Activate();
    }
    void TearDown() override
    {
        S_Close();
        S_SetClientHooks({});
        std::filesystem::current_path(old_cwd_);
    }
    std::filesystem::path old_cwd_;
};

}  // namespace soundtest

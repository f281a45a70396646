// The sample game's loud sounds through the real mixer: a gang's volley, every heavy weapon's
// shot started in one frame beside the player, mixes within the output's range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/sound_fixture.h"
#include "tools/lib/character_models.h"
#include "tools/lib/wav_writer.h"

namespace {
using soundtest::Play;
using soundtest::SoundCore;
using soundtest::WriteGameFile;

// Starts six shots before a single mixer update, so they are summed from the same frame, then
// counts output samples at either end of the 16-bit range. Such a sample is taken as clipped.
TEST_F(SoundCore, SampleGangsVolleyMixesWithoutClipping)
{
    const char* const volley[] = {"weapons/pistol/pistola1.wav",       "weapons/machinegun/machgf1b.wav",
                                  "weapons/shotgun/shotgf1b.wav",      "weapons/hmg/single.wav",
                                  "weapons/rocket_launcher/rl_fire.wav", "weapons/grenade_launcher/gl_fire.wav"};
    std::vector<pak_file_t> files = Tool_SampleSoundFiles();
    for (const pak_file_t& f : Tool_CharacterSoundFiles())
        files.push_back(f);
    for (const pak_file_t& f : files)
        WriteGameFile(f.name, std::vector<uint8_t>(f.data.begin(), f.data.end()));
    S_BeginRegistration();
    std::vector<sfx_t*> shots;
    for (const char* name : volley)
        shots.push_back(S_RegisterSfx(name));
    S_EndRegistration();
    Cvar_SetString("s_volume", "0.7");   // the sample's own volume
    // Lets the device catch up with the painted time, so that the volley falls into the quarter
    // second read below.
    soundtest::Drain();
    for (size_t i = 0; i < shots.size(); i++) {
        ASSERT_NE(shots[i], nullptr);
        ASSERT_NE(shots[i]->samples, nullptr) << volley[i];
        // Each shot gets its own channel, 1 to 6, on the listener's entity; a shared channel would
        // let a later shot replace an earlier one.
        S_PlaySound(nullptr, S_ListenerEntity(), static_cast<int>(i + 1), shots[i], 1.0f, 1.0f, 0.0f);
    }
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    const std::vector<int16_t> out = Play(22050 / 4);
    int clamped = 0, loudest = 0;
    for (int16_t v : out) {
        clamped += v == 32767 || v == -32768;
        loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    }
    EXPECT_EQ(clamped, 0);
    // Without this lower bound, a silent mix would pass the clipping check.
    EXPECT_GT(loudest, 8000) << "the volley is heard";
}

}  // namespace

// WAV writer: RIFF chunks, the fmt and data chunks of every format the engine reads, loop
// points, and the sample game's generated sounds.
#include "tools/lib/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // The low half goes first: 0x12345678 is written as 78 56 34 12. Negative values arrive
    // already wrapped to their two's complement bits.
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// These follow the two-byte format tag in the extensible header, making up its 16-byte sub-format
// field.
constexpr uint8_t kSubFormatBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct sample_sound_t {
    const char* path;
    // The tone slides from `hz` to `end_hz` over its length. `noise` is the share of noise in the
    // mix, from 0 (pure tone) to 1 (noise alone).
    float seconds, hz, end_hz, noise;
    // Rows that leave it out get 1. A gain of 0.4 peaks at 0.6 * 0.4 = 0.24, and 1.1 at 0.66;
    // above about 1.66 the encoder would start to clip.
    float gain = 1;   // on the tone's 0.6 peak: shots and blasts at a quarter of full scale, so
                      // that a gang's fire mixes without clipping; steps soft
};
// Pickups ring high, weapons crack with noise, doors rumble low, pain falls.
constexpr sample_sound_t kSampleSounds[] = {
    {"sound/world/pickups/generic.wav", 0.25f, 880, 1320, 0.0f},
    {"sound/world/pickups/health.wav", 0.3f, 660, 990, 0.0f},
    {"sound/world/pickups/cash.wav", 0.2f, 1200, 1800, 0.05f},
    {"sound/misc/w_pkup.wav", 0.25f, 700, 1400, 0.05f},
    {"sound/items/s_health.wav", 0.25f, 520, 780, 0.0f},
    {"sound/items/n_health.wav", 0.25f, 560, 840, 0.0f},
    {"sound/items/l_health.wav", 0.3f, 600, 900, 0.0f},
    {"sound/items/m_health.wav", 0.35f, 640, 960, 0.0f},
    {"sound/weapons/ric1.wav", 0.15f, 2400, 900, 0.5f, 0.5f},
    {"sound/weapons/ric2.wav", 0.15f, 2000, 800, 0.5f, 0.5f},
    {"sound/weapons/ric3.wav", 0.15f, 1800, 700, 0.5f, 0.5f},
    {"sound/weapons/bullethit_tin.wav", 0.1f, 1500, 1200, 0.6f, 0.5f},
    {"sound/weapons/bullethit_tin2.wav", 0.1f, 1400, 1100, 0.6f, 0.5f},
    {"sound/weapons/bullethit_tin3.wav", 0.1f, 1300, 1000, 0.6f, 0.5f},
    {"sound/weapons/bullethit_wood1.wav", 0.1f, 500, 300, 0.5f, 0.5f},
    {"sound/weapons/bullethit_wood2.wav", 0.1f, 450, 280, 0.5f, 0.5f},
    {"sound/weapons/bullethit_wood3.wav", 0.1f, 420, 260, 0.5f, 0.5f},
    {"sound/weapons/bullethit_armor1.wav", 0.12f, 900, 600, 0.4f, 0.5f},
    {"sound/weapons/bullethit_armor2.wav", 0.12f, 850, 560, 0.4f, 0.5f},
    {"sound/weapons/bullethit_armor3.wav", 0.12f, 800, 520, 0.4f, 0.5f},
    // The pistol: four shots a little apart, short and loud, and the sound its set layers.
    {"sound/weapons/pistol/fire.wav", 0.2f, 300, 80, 0.8f, 0.4f},
    {"sound/weapons/pistol/pistola1.wav", 0.2f, 320, 80, 0.8f, 0.4f},
    {"sound/weapons/pistol/pistola2.wav", 0.2f, 300, 75, 0.8f, 0.4f},
    {"sound/weapons/pistol/pistola3.wav", 0.2f, 280, 70, 0.8f, 0.4f},
    {"sound/weapons/pistol/pistola4.wav", 0.2f, 340, 85, 0.8f, 0.4f},
    {"sound/weapons/pistol/pistolf1.wav", 0.15f, 500, 150, 0.9f, 0.8f},   // silenced
    {"sound/weapons/pistol/pistolf2.wav", 0.15f, 480, 140, 0.9f, 0.8f},
    {"sound/weapons/pistol/pistolf3.wav", 0.15f, 460, 130, 0.9f, 0.8f},
    {"sound/weapons/pistol/pistolf4.wav", 0.15f, 520, 160, 0.9f, 0.8f},
    {"sound/weapons/pistol/clip_in.wav", 0.08f, 1200, 900, 0.3f, 0.6f},
    {"sound/weapons/pistol/clip_out.wav", 0.08f, 900, 1200, 0.3f, 0.6f},
    {"sound/weapons/pistol/holster.wav", 0.15f, 400, 300, 0.5f, 0.5f},
    {"sound/weapons/pistol/silencer.wav", 0.2f, 1000, 700, 0.3f, 0.5f},
    {"sound/weapons/pistol/silencerattatch.wav", 0.2f, 700, 1000, 0.3f, 0.5f},
    {"sound/weapons/shotgun/fire.wav", 0.3f, 200, 60, 0.9f, 0.4f},
    {"sound/weapons/shotgun/shotgf1b.wav", 0.3f, 190, 55, 0.9f, 0.4f},
    {"sound/weapons/shotgun/sshotf1b.wav", 0.35f, 170, 50, 0.9f, 0.4f},
    {"sound/weapons/shotgun/shotgr1b.wav", 0.25f, 600, 400, 0.4f, 0.6f},
    {"sound/weapons/shotgun/shotgload.wav", 0.12f, 800, 600, 0.3f, 0.6f},
    {"sound/weapons/machinegun/machgf1b.wav", 0.12f, 350, 120, 0.8f, 0.35f},
    {"sound/weapons/machinegun/machgf2b.wav", 0.12f, 330, 110, 0.8f, 0.35f},
    {"sound/weapons/machinegun/machgf3b.wav", 0.12f, 370, 130, 0.8f, 0.35f},
    {"sound/weapons/machinegun/machgf4b.wav", 0.12f, 310, 100, 0.8f, 0.35f},
    {"sound/weapons/machinegun/machgf5b.wav", 0.12f, 390, 140, 0.8f, 0.35f},
    {"sound/weapons/machinegun/machgcock.wav", 0.15f, 700, 500, 0.4f, 0.6f},
    {"sound/weapons/hmg/hmg.wav", 0.15f, 150, 60, 0.9f, 0.4f},
    {"sound/weapons/hmg/hmgcock.wav", 0.2f, 500, 350, 0.4f, 0.6f},
    {"sound/weapons/grenade_launcher/gl_fire.wav", 0.3f, 120, 50, 0.7f, 0.35f},
    {"sound/weapons/grenade_launcher/reload.wav", 0.2f, 600, 450, 0.4f, 0.6f},
    {"sound/weapons/grenade_launcher/grenade bounce1.wav", 0.1f, 700, 500, 0.3f, 0.6f},
    {"sound/weapons/grenade_launcher/grenade bounce2.wav", 0.1f, 650, 470, 0.3f, 0.6f},
    {"sound/weapons/grenade_launcher/grenade bounce3.wav", 0.1f, 600, 440, 0.3f, 0.6f},
    {"sound/weapons/rocket_launcher/rl_fire.wav", 0.5f, 100, 40, 0.8f, 0.35f},
    {"sound/weapons/rocket_launcher/reload.wav", 0.25f, 500, 380, 0.4f, 0.6f},
    {"sound/weapons/flame_thrower/flame1.wav", 0.4f, 90, 80, 0.95f, 0.9f},
    {"sound/weapons/flame_thrower/flame2.wav", 0.4f, 85, 75, 0.95f, 0.9f},
    {"sound/weapons/flame_thrower/flame3.wav", 0.4f, 95, 85, 0.95f, 0.9f},
    {"sound/weapons/flame_thrower/flameend.wav", 0.3f, 80, 40, 0.95f, 0.7f},
    {"sound/weapons/flame_thrower/flamepilot.wav", 0.5f, 70, 70, 0.9f, 0.3f},
    {"sound/weapons/melee/swing.wav", 0.2f, 200, 600, 0.9f, 0.6f},   // a whoosh rising
    {"sound/weapons/melee/pipehitbody.wav", 0.15f, 150, 90, 0.5f, 1.0f},
    {"sound/weapons/melee/pipehithead.wav", 0.15f, 180, 100, 0.5f, 1.1f},
    {"sound/weapons/melee/pipehitcboard.wav", 0.12f, 300, 200, 0.7f, 0.8f},
    {"sound/weapons/melee/pipehitcement.wav", 0.15f, 600, 400, 0.6f, 1.0f},
    {"sound/weapons/melee/pipehitgravel.wav", 0.15f, 500, 400, 0.9f, 0.9f},
    {"sound/weapons/melee/pipehittile.wav", 0.12f, 1400, 1000, 0.4f, 0.9f},
    {"sound/weapons/melee/pipehittin.wav", 0.2f, 1800, 1500, 0.3f, 0.9f},
    {"sound/weapons/melee/pipehitwood.wav", 0.12f, 350, 250, 0.5f, 0.9f},
    {"sound/weapons/noammo.wav", 0.06f, 1500, 1500, 0.2f, 0.5f},
    {"sound/weapons/laser2.wav", 0.2f, 2000, 600, 0.1f},
    {"sound/weapons/blastf1a.wav", 0.25f, 900, 200, 0.3f, 0.3f},
    {"sound/weapons/hyprbf1a.wav", 0.2f, 1100, 300, 0.3f, 1.1f},
    {"sound/weapons/railgf1a.wav", 0.4f, 1600, 200, 0.4f, 0.3f},
    {"sound/world/doors/dr1_strt.wav", 0.3f, 90, 110, 0.2f},
    {"sound/world/doors/dr1_mid.wav", 0.5f, 100, 100, 0.2f},
    {"sound/world/doors/dr1_end.wav", 0.3f, 110, 70, 0.3f},
    {"sound/world/doors/dr2_strt.wav", 0.3f, 120, 140, 0.2f},
    {"sound/world/doors/dr2_mid.wav", 0.5f, 130, 130, 0.2f},
    {"sound/world/doors/dr2_endb.wav", 0.3f, 140, 90, 0.3f},
    {"sound/world/doors/dr3_strt.wav", 0.3f, 150, 170, 0.3f},
    {"sound/world/doors/dr3_mid.wav", 0.5f, 160, 160, 0.3f},
    {"sound/world/doors/dr3_endb.wav", 0.3f, 170, 110, 0.3f},
    {"sound/world/doors/dr4_strt.wav", 0.3f, 70, 90, 0.4f},
    {"sound/world/doors/dr4_mid.wav", 0.5f, 80, 80, 0.4f},
    {"sound/world/doors/dr4_end.wav", 0.3f, 90, 60, 0.4f},
    {"sound/world/doors/dr5_strt.wav", 0.3f, 200, 220, 0.2f},
    {"sound/world/doors/dr5_mid.wav", 0.5f, 210, 210, 0.2f},
    {"sound/world/doors/dr5_end.wav", 0.3f, 220, 150, 0.3f},
    {"sound/world/doors/dr6_strt.wav", 0.3f, 250, 270, 0.5f},
    {"sound/world/doors/dr6_mid.wav", 0.5f, 260, 260, 0.5f},
    {"sound/world/doors/dr6_end.wav", 0.3f, 270, 180, 0.5f},
    {"sound/world/doors/dr7_strt.wav", 0.3f, 60, 80, 0.6f},
    {"sound/world/doors/dr7_mid.wav", 0.5f, 70, 70, 0.6f},
    {"sound/world/doors/dr7_end.wav", 0.3f, 80, 50, 0.6f},
    {"sound/world/doors/dr_locked.wav", 0.2f, 300, 250, 0.4f, 0.8f},
    {"sound/world/doors/dr_unlock.wav", 0.2f, 900, 1200, 0.2f, 0.7f},
    {"sound/world/doors/drawer_m1.wav", 0.3f, 400, 350, 0.6f, 0.6f},
    {"sound/world/doors/drawer_m2.wav", 0.3f, 380, 330, 0.6f, 0.6f},
    {"sound/world/doors/drawer_w1.wav", 0.3f, 250, 220, 0.6f, 0.6f},
    {"sound/world/doors/drawer_w2.wav", 0.3f, 240, 210, 0.6f, 0.6f},
    // Plats hum on their way; buttons and switches click.
    {"sound/world/plats/pt1_strt.wav", 0.3f, 60, 90, 0.3f},
    {"sound/world/plats/pt1_mid.wav", 0.6f, 90, 90, 0.3f, 0.7f},
    {"sound/world/plats/pt1_end.wav", 0.3f, 90, 50, 0.4f},
    {"sound/world/switches/butn2.wav", 0.08f, 1800, 1400, 0.2f, 0.8f},
    {"sound/world/switches/pushbutton.wav", 0.08f, 1600, 1300, 0.2f, 0.8f},
    {"sound/world/switches/console switch.wav", 0.08f, 2200, 1800, 0.2f, 0.7f},
    {"sound/world/switches/thunk switch.wav", 0.12f, 300, 150, 0.4f, 0.9f},
    {"sound/world/switches/valve.wav", 0.4f, 200, 260, 0.6f, 0.6f},
    {"sound/world/switches/wall.wav", 0.1f, 900, 700, 0.3f, 0.8f},
    {"sound/world/switches/wheel.wav", 0.4f, 250, 300, 0.5f, 0.6f},
    // The world's effects: crashes of rubbish and crates, blasts, sparks, hums.
    {"sound/world/trash1.wav", 0.25f, 400, 200, 0.8f, 0.8f},
    {"sound/world/trash2.wav", 0.25f, 380, 190, 0.8f, 0.8f},
    {"sound/world/trash3.wav", 0.25f, 360, 180, 0.8f, 0.8f},
    {"sound/world/crate1.wav", 0.2f, 220, 140, 0.6f, 0.9f},
    {"sound/world/crate2.wav", 0.2f, 200, 130, 0.6f, 0.9f},
    {"sound/world/crate3.wav", 0.2f, 180, 120, 0.6f, 0.9f},
    {"sound/world/explosion1.wav", 0.8f, 80, 30, 0.9f, 0.4f},
    {"sound/world/explosion2.wav", 0.8f, 70, 25, 0.9f, 0.4f},
    {"sound/world/shock.wav", 0.3f, 2500, 1500, 0.7f, 0.9f},
    {"sound/world/arc.wav", 0.4f, 3000, 2800, 0.8f, 0.7f},
    {"sound/world/quake.wav", 1.0f, 40, 30, 0.8f, 0.3f},
    {"sound/world/brickfall.wav", 0.5f, 200, 80, 0.9f, 1.0f},
    {"sound/world/alarm.wav", 0.6f, 700, 900, 0.0f, 0.8f},
    {"sound/world/fire.wav", 0.8f, 100, 100, 0.95f, 0.5f},
    {"sound/world/amb4.wav", 1.0f, 110, 115, 0.3f, 0.3f},
    {"sound/world/amb10.wav", 1.0f, 75, 80, 0.4f, 0.3f},
    {"sound/world/mov_watr.wav", 0.5f, 300, 250, 0.9f, 0.4f},
    {"sound/world/stp_watr.wav", 0.3f, 250, 150, 0.9f, 0.4f},
    {"sound/world/hockarama/counter.wav", 0.1f, 1200, 1200, 0.0f, 0.6f},
    {"sound/world/hockarama/menu.wav", 0.15f, 900, 700, 0.0f, 0.6f},
    {"sound/misc/menu1.wav", 0.05f, 1000, 1000, 0.0f},
    {"sound/misc/menu3.wav", 0.1f, 800, 500, 0.0f},
    {"sound/misc/menuamb.wav", 0.4f, 150, 150, 0.02f},
    {"sound/misc/windfly.wav", 1.0f, 300, 250, 0.95f, 0.4f},
    {"sound/misc/lasfly.wav", 0.5f, 1200, 1150, 0.2f, 0.4f},
    {"sound/misc/alarm.wav", 0.6f, 900, 700, 0.0f, 0.8f},
    {"sound/misc/cashmatch_alarm.wav", 0.6f, 1000, 800, 0.0f, 0.8f},
    {"sound/misc/bigtele.wav", 0.8f, 200, 900, 0.3f, 0.9f},
    {"sound/misc/tele1.wav", 0.5f, 300, 1200, 0.3f, 0.8f},
    {"sound/misc/secret.wav", 0.5f, 660, 990, 0.0f, 0.8f},
    {"sound/misc/talk.wav", 0.1f, 1200, 1000, 0.0f, 0.7f},
    {"sound/misc/trigger1.wav", 0.2f, 800, 1000, 0.0f, 0.7f},
    {"sound/misc/jetpack_on.wav", 0.3f, 100, 300, 0.8f, 0.8f},
    {"sound/misc/jetpack_off.wav", 0.3f, 300, 100, 0.8f, 0.8f},
    {"sound/motorcycle/idle.wav", 0.6f, 60, 60, 0.5f, 0.6f},
    {"sound/motorcycle/running.wav", 0.6f, 90, 90, 0.5f, 0.7f},
    {"sound/motorcycle/accel1.wav", 0.5f, 60, 120, 0.5f, 0.7f},
    {"sound/motorcycle/accel2.wav", 0.5f, 80, 140, 0.5f, 0.7f},
    {"sound/motorcycle/accel3.wav", 0.5f, 100, 160, 0.5f, 0.7f},
    {"sound/motorcycle/decel.wav", 0.5f, 120, 60, 0.5f, 0.7f},
    {"sound/scenaric/bikenobattery.wav", 0.3f, 200, 100, 0.3f, 0.6f},
    // Bodies burning, falling to pieces and splashing.
    {"sound/actors/player/bodyfalls/jibs.wav", 0.4f, 150, 60, 0.8f, 1.0f},
    {"sound/actors/player/burn1.wav", 0.5f, 120, 110, 0.9f, 0.7f},
    {"sound/actors/player/burn2.wav", 0.5f, 110, 100, 0.9f, 0.7f},
    {"sound/actors/player/lava_in.wav", 0.5f, 200, 80, 0.9f, 0.9f},
    {"sound/actors/specific/spec3.wav", 0.4f, 500, 400, 0.2f, 0.6f},
    {"sound/actors/bum/bum.wav", 0.5f, 180, 140, 0.2f, 0.7f},
};

// The sounds each figure plays (under actors/player/<figure>/), at its voice's pitch: pain falls,
// death falls far, jumps rise; each variant a little apart from the one before.
struct voice_sound_t {
    // The bare file name: Tool_SampleSoundFiles puts the figure's folder before it and ".wav"
    // after it.
    const char* name;
    float seconds, hz, end_hz, noise, gain;
};
// Each row is made once for each entry of kVoices, so a new row adds a file for both figures.
constexpr voice_sound_t kVoiceSounds[] = {
    {"pain25_1", 0.3f, 420, 260, 0.1f, 1}, {"pain25_2", 0.3f, 440, 250, 0.1f, 1},
    {"pain50_1", 0.3f, 400, 240, 0.1f, 1}, {"pain50_2", 0.3f, 410, 230, 0.1f, 1},
    {"pain75_1", 0.35f, 380, 220, 0.1f, 1}, {"pain75_2", 0.35f, 390, 210, 0.1f, 1},
    {"pain100_1", 0.4f, 360, 200, 0.1f, 1}, {"pain100_2", 0.4f, 370, 190, 0.1f, 1},
    {"death1", 0.6f, 340, 90, 0.1f, 1}, {"death2", 0.7f, 360, 100, 0.15f, 1},
    {"death3", 0.6f, 320, 80, 0.1f, 1}, {"death4", 0.8f, 350, 70, 0.2f, 1},
    {"jump1", 0.15f, 300, 420, 0.05f, 0.8f}, {"jump2", 0.15f, 310, 440, 0.05f, 0.8f},
    {"jump3", 0.15f, 290, 400, 0.05f, 0.8f},
    {"gurp1", 0.3f, 200, 150, 0.6f, 0.7f}, {"gurp2", 0.3f, 190, 140, 0.6f, 0.7f},
    {"gasp1", 0.4f, 250, 350, 0.7f, 0.7f}, {"gasp2", 0.4f, 260, 380, 0.7f, 0.7f},
    {"fall1", 0.25f, 300, 180, 0.2f, 0.9f}, {"fall2", 0.3f, 280, 160, 0.2f, 0.9f},
    {"fry", 0.5f, 400, 300, 0.8f, 0.8f}, {"drown1", 0.6f, 300, 120, 0.5f, 0.8f},
    {"watr_in", 0.3f, 300, 150, 0.9f, 0.6f}, {"watr_out", 0.3f, 150, 300, 0.9f, 0.5f},
    {"watr_un", 0.4f, 120, 100, 0.9f, 0.4f},
};
// The female figure speaks higher.
constexpr struct {
    const char* folder;
    // Scales both ends of the slide but not the length: the female "pain25_1" falls from 420 * 1.6
    // = 672 Hz to 416 Hz.
    float pitch;
} kVoices[] = {{"male", 1.0f}, {"female", 1.6f}};

// The surfaces' steps (step1..4) and landings (land1), soft: each surface with a sound of its
// own, from the muffled rug to the ringing tin.
constexpr struct {
    // Goes into the path as it stands, spaces included.
    const char* folder;
    // The base pitch: the four steps and the landing are all derived from it.
    float hz, noise;
} kSurfaces[] = {
    {"step pavement", 180, 0.7f}, {"step rug", 90, 0.9f},  {"step gravel", 400, 0.95f},
    {"step metal heavy", 140, 0.4f}, {"step metal light", 420, 0.35f}, {"step tin", 900, 0.3f},
    {"step marble", 320, 0.5f}, {"step wood", 220, 0.5f},  {"step water", 260, 0.9f},
};
// On the tone's 0.6 peak these give at most 0.3 for a step and 0.42 for a landing.
constexpr float kStepGain = 0.5f, kLandGain = 0.7f;
}  // namespace

// `id` must hold four characters, so short names are padded with a space, as in "fmt " and "cue ".
std::vector<uint8_t> Tool_RiffChunk(const char id[4], const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(id, id + 4);
    // The size counts the payload alone, without the eight header bytes or the padding below.
    // Three bytes of payload are recorded as 3 but make a chunk of 12 bytes.
    Put32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    // RIFF chunks start on even offsets; without this byte a reader would look for the next chunk
    // one byte too far on.
    if (bytes.size() & 1) out.push_back(0);
    return out;
}

// Joins chunks in the order given. They must come from Tool_RiffChunk, since neither headers nor
// padding are added here.
std::vector<uint8_t> Tool_RiffWave(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // Counts "WAVE" and the chunks but not the "RIFF" id or this field, so it is the file's length
    // less 8.
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The plain form is 16 bytes long. The extensible one is 40: the same 16, a two-byte length, and
// the 22 bytes that length announces.
std::vector<uint8_t> Tool_WavFormat(const tool_wav_t& wav)
{
    std::vector<uint8_t> f;
    // The standard format tags: 3 is IEEE float, 1 is integer PCM.
    int tag = wav.floating ? 3 : 1;
    // Bytes in one frame across all channels: stereo at 16 bits gives 2 * 16 / 8 = 4. The byte
    // rate below is this times the frame rate.
    int align = wav.channels * wav.bits / 8;
    // 0xFFFE marks the extensible form; the real tag then moves into the sub-format field further
    // down.
    Put16(f, wav.extensible ? 0xFFFE : tag);
    Put16(f, wav.channels);
    Put32(f, wav.rate);
    Put32(f, wav.rate * align);
    Put16(f, align);
    Put16(f, wav.bits);
    if (wav.extensible) {
        // The size of what follows: 2 for the valid bits, 4 for the speaker mask, 2 for the tag
        // and 14 for the fixed bytes.
        Put16(f, 22);
        // Zero valid bits means that the whole container is used.
        Put16(f, wav.valid_bits ? wav.valid_bits : wav.bits);
        Put32(f, wav.channels == 2 ? 3 : 4);   // front left and right, or centre
        Put16(f, tag);
        f.insert(f.end(), kSubFormatBase, kSubFormatBase + sizeof kSubFormatBase);
    }
    return f;
}

// Writes the samples in the order they are stored, so those of several channels must already be
// interleaved. `floating` is tested before `bits` and writes four bytes a sample, so a floating
// wav needs bits = 32 for its format chunk to agree with its data.
std::vector<uint8_t> Tool_WavData(const tool_wav_t& wav)
{
    std::vector<uint8_t> d;
    for (float s : wav.samples) {
        // Working in double keeps the 24- and 32-bit scaling exact where float would round the
        // limits.
        double v = std::clamp(static_cast<double>(s), -1.0, 1.0);
        if (wav.floating) {
            float f = static_cast<float>(v);
            uint32_t u;
            // Copies the float's bit pattern; a cast would convert the value to an integer
            // instead.
            std::memcpy(&u, &f, 4);
            Put32(d, u);
        } else if (wav.bits == 8) {
            // Eight-bit WAV samples are unsigned with silence at 128: -1 gives 0, 0 gives 128, and
            // 1 gives 256, which is clamped to 255.
            d.push_back(static_cast<uint8_t>(std::clamp(std::lround(v * 128) + 128, 0L, 255L)));
        } else if (wav.bits == 16) {
            // The positive side is one step shorter than the negative: 1.0 scales to 32768 and is
            // held at 32767, as it would otherwise wrap to -32768 and click.
            Put16(d, static_cast<uint16_t>(std::clamp(std::lround(v * 32768), -32768L, 32767L)));
        } else if (wav.bits == 24) {
            // The scale is 2 to the 23rd. The low three bytes of the two's complement value are
            // written, lowest first.
            long x = std::clamp(std::lround(v * 8388608), -8388608L, 8388607L);
            d.push_back(static_cast<uint8_t>(x));
            d.push_back(static_cast<uint8_t>(x >> 8));
            d.push_back(static_cast<uint8_t>(x >> 16));
        } else {
            // Takes every remaining bit depth as 32. The clamp is done in double before the cast
            // because 2147483648 does not fit an int32_t, nor a long on platforms where that has
            // 32 bits.
            Put32(d, static_cast<uint32_t>(static_cast<int32_t>(std::clamp(v * 2147483648.0, -2147483648.0, 2147483647.0))));
        }
    }
    return d;
}

// The format chunk goes before the data, as readers need it to interpret the samples; the loop
// chunks come last.
std::vector<uint8_t> Tool_EncodeWav(const tool_wav_t& wav)
{
    std::vector<std::vector<uint8_t>> chunks = {Tool_RiffChunk("fmt ", Tool_WavFormat(wav)),
                                                Tool_RiffChunk("data", Tool_WavData(wav))};
    // A negative start means no loop, whereas 0 is a real loop from the beginning. A loop length
    // is ignored without a start.
    if (wav.loop_start >= 0) {
        std::vector<uint8_t> cue;
        Put32(cue, 1);                // one cue point
        Put32(cue, 0);                // its id
        Put32(cue, wav.loop_start);   // position
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        // Chunk start and block start: both are zero for uncompressed samples in a single data
        // chunk.
        Put32(cue, 0);
        Put32(cue, 0);
        Put32(cue, wav.loop_start);   // sample offset: the loop start
        chunks.push_back(Tool_RiffChunk("cue ", cue));
        // Without a positive length just the cue point is written, which gives a loop start and no
        // end.
        if (wav.loop_length > 0) {
            // An "adtl" list whose labelled-text entry carries the loop length and the "mark" purpose.
            std::vector<uint8_t> list = {'a', 'd', 't', 'l', 'l', 't', 'x', 't'};
            // The entry's size, which must match the fields below: id, length and purpose at four
            // bytes each, then eight zero bytes.
            Put32(list, 20);
            // Must equal the id given to the cue point above, which ties the length to that start.
            Put32(list, 0);                // cue id
            Put32(list, wav.loop_length);  // sample length
            list.insert(list.end(), {'m', 'a', 'r', 'k'});
            Put32(list, 0);
            Put32(list, 0);
            chunks.push_back(Tool_RiffChunk("LIST", list));
        }
    }
    return Tool_RiffWave(chunks);
}

// Makes one mono sound: a sine sliding between two pitches, mixed with noise and shaped by an
// envelope. The result stays within 0.6 either side of zero, whatever the mix, as long as `noise`
// lies between 0 and 1.
std::vector<float> Tool_ToneSamples(int rate, float seconds, float hz, float end_hz, float noise)
{
    // Rounds down. Too short a time gives 0 frames and an empty result, and the division by
    // `frames` below is never reached. `seconds` must not be negative.
    int frames = static_cast<int>(rate * seconds);
    std::vector<float> out(frames);
    // The phase is summed step by step because the pitch changes with each sample; the wave then
    // stays continuous through the slide.
    double phase = 0;
    // A fixed seed makes each build produce identical files; two sounds with the same noise share
    // also draw the same noise sequence.
    uint32_t seed = 12345;
    for (int i = 0; i < frames; i++) {
        double t = static_cast<double>(i) / frames;
        // Advances by the pitch at this moment: a slide from 880 to 1320 Hz is at 1100 Hz halfway
        // through.
        phase += 2 * 3.14159265358979323846 * (hz + (end_hz - hz) * t) / rate;
        // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits;
        // a signed type would overflow.
        seed = seed * 1103515245 + 12345;
        // Takes the higher bits, since the low bits of such a generator repeat quickly. Their
        // range 0-32767 maps to -1 up to just under 1.
        double n = ((seed >> 16) & 0x7fff) / 16384.0 - 1;
        // The rise takes 5 ms, which is 40 frames at a rate of 8000. Starting from zero and fading
        // towards zero avoids a click at either end.
        double envelope = std::min(1.0, i / (rate * 0.005)) * (1 - t);   // short attack, linear fade
        out[i] = static_cast<float>(0.6 * envelope * ((1 - noise) * std::sin(phase) + noise * n));
    }
    return out;
}

std::vector<pak_file_t> Tool_SampleSoundFiles()
{
    std::vector<pak_file_t> files;
    // Rate, channels and format keep the defaults of tool_wav_t. The gain is applied before
    // encoding, so whatever it pushes past full scale is clamped there.
    auto add = [&files](const std::string& path, float seconds, float hz, float end_hz, float noise, float gain) {
        tool_wav_t wav;
        wav.samples = Tool_ToneSamples(wav.rate, seconds, hz, end_hz, noise);
        for (float& v : wav.samples) v *= gain;
        std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
        files.push_back({path, std::string(bytes.begin(), bytes.end())});
    };
    for (const sample_sound_t& s : kSampleSounds) add(s.path, s.seconds, s.hz, s.end_hz, s.noise, s.gain);
    for (const auto& voice : kVoices)
        for (const voice_sound_t& v : kVoiceSounds)
            add(std::string("sound/actors/player/") + voice.folder + "/" + v.name + ".wav", v.seconds,
                v.hz * voice.pitch, v.end_hz * voice.pitch, v.noise, v.gain);
    for (const auto& surface : kSurfaces) {
        const std::string dir = std::string("sound/actors/player/") + surface.folder + "/";
        // The four steps start at 0.97, 1.04, 1.11 and 1.18 times the surface's pitch and end at
        // 0.6 of it. On pavement (180 Hz) the first slides from about 175 to 108 Hz.
        for (int i = 1; i <= 4; i++)
            add(dir + "step" + std::to_string(i) + ".wav", 0.12f, surface.hz * (0.9f + 0.07f * i), surface.hz * 0.6f,
                surface.noise, kStepGain);
        // A landing is lower, longer and louder than a step: on pavement it slides from 144 to 72
        // Hz.
        add(dir + "land1.wav", 0.2f, surface.hz * 0.8f, surface.hz * 0.4f, surface.noise, kLandGain);
    }
    // The pistol's sound set: the shot varies a little from shot to shot and a ricochet
    // follows it.
    // The set is the first shot's; the other three shots use it.
    for (int i = 2; i <= 4; i++)
        files.push_back({"sound/weapons/pistol/pistola" + std::to_string(i) + ".wav.props",
                         "use = weapons/pistol/pistola1.wav\n"});
    // The adjacent literals join into one text, so each line needs its own newline. The recordings
    // named here are made from kSampleSounds; renaming one there means changing it here too.
    files.push_back({"sound/weapons/pistol/pistola1.wav.props",
                     "# The pistol shot, a little different each time, and a ricochet after it.\n"
                     "layer shot:\n"
                     "files = weapons/pistol/fire.wav\n"
                     "volume = -2, 0\n"
                     "pitch = -40, 40\n"
                     "layer ricochet:\n"
                     "files = weapons/ric1.wav, weapons/ric2.wav, weapons/ric3.wav\n"
                     "pick = own\n"
                     "delay = 90\n"
                     "volume = -12, -8\n"});
    return files;
}

// Turns each word into one tone, longer for longer words, with a pause after it. `pitch` is in Hz.
// Text that is empty or all spaces gives no samples.
std::vector<float> Tool_SpokenSamples(int rate, const std::string& text, float pitch)
{
    constexpr float kGap = 0.05f;   // seconds between words
    std::vector<std::string> words;
    std::string word;
    // The added space closes the last word, which would otherwise never be stored.
    for (char c : text + " ") {
        if (c == ' ') {
            // Skips the empty words that leading or repeated spaces would make; the call to back()
            // below relies on this.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    std::vector<float> out;
    for (size_t i = 0; i < words.size(); i++) {
        // Two characters last 0.14 s; from nine on the length stays at 0.35 s. The size is in
        // bytes, so punctuation counts too.
        const float seconds = std::min(0.35f, 0.08f + 0.03f * static_cast<float>(words[i].size()));
        // i * 7 % 5 runs 0, 2, 4, 1, 3 and repeats, giving factors of 0.84, 1, 1.16, 0.92 and
        // 1.08, so that neighbouring words differ in pitch. The cast to int comes before the
        // subtraction because an unsigned 0 - 2 would wrap to a huge number.
        const float hz = pitch * (1 + 0.08f * static_cast<float>(static_cast<int>(i * 7 % 5) - 2));
        // Just the last word can ask, and the question mark must be its final character. Its tone
        // then rises by 30%, where the others fall by 15%.
        const bool asks = i + 1 == words.size() && words[i].back() == '?';
        std::vector<float> syllable = Tool_ToneSamples(rate, seconds, hz, asks ? hz * 1.3f : hz * 0.85f, 0.1f);
        out.insert(out.end(), syllable.begin(), syllable.end());
        // The pause follows the last word as well, so speech ends in 0.05 s of silence: 400
        // samples at a rate of 8000.
        out.insert(out.end(), static_cast<size_t>(static_cast<float>(rate) * kGap), 0.0f);
    }
    return out;
}

/*
 * Generates model, skin and sound files in memory and returns them as named pak entries. For the
 * characters, a table gives each type's folder, frame count, variants and base colour; a loop
 * turns each part into a box model and a flat skin, both named from the same part name. The dog
 * has a single box for its whole body and is added after the loop. Sounds are synthesised tones,
 * independent of the models.
 */
#include "tools/lib/character_models.h"

#include <string>

#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wav_writer.h"

namespace {

struct box_t {
    float mins[3], maxs[3];
};

// Where each part sits on a standing figure (origin 24 above the feet, box top at 48).
const box_t kLegs = {{-6, -8, -24}, {6, 8, 4}};
// The body begins where the legs end, at z = 4, and the head where the body ends, at 34, so the
// three boxes stack without a gap.
const box_t kBody = {{-8, -11, 4}, {8, 11, 34}};
const box_t kHead = {{-5, -5, 34}, {5, 5, 46}};
const box_t kWeapon = {{0, 6, 12}, {26, 9, 16}};
const box_t kPistolLeft = {{0, -9, 12}, {14, -6, 16}};
const box_t kCigar = {{4, -1, 38}, {9, 1, 39}};
// Starts 2 units below the head's top at 46 and is a unit wider on each side, so the head does not
// hide it.
const box_t kHat = {{-6, -6, 44}, {6, 6, 49}};
const box_t kDog = {{-16, -8, -24}, {16, 8, 24}};

struct type_t {
    const char* folder;
    int frames;                       // one past the highest frame its move sets play
    std::vector<const char*> heads;   // head variants beside head.mdx
    std::vector<const char*> weapons;
    bool accessories;
    uint8_t colour[3];
};

// Frame counts differ by type, but every part of a type is built with the same count, so one frame
// number is valid for its head, body and weapon alike.
const type_t kTypes[] = {
    {"bitch", 930, {"bald_head", "pony_head"}, {"pipe", "gun"}, false, {170, 60, 90}},
    {"bum_sit", 238, {}, {}, true, {110, 100, 70}},
    {"punk", 910, {"bald_head", "ski_head", "weld_head"},
     {"tommygun", "shotgun", "hmg", "rocket_lnch", "flamethrower", "grenade_lnch"}, true, {60, 120, 60}},
    {"runt", 968, {}, {"pipe", "R_pstl", "L_pstl", "R_tolm_Pstl", "L_tolm_Pstl"}, true, {90, 90, 150}},
    {"shorty", 709, {"bald_head", "ski_head", "weld_head"},
     {"tommygun", "shotgun", "hmg", "rocket_lnch", "grenade_lnch"}, false, {150, 130, 50}},
    {"thug", 725, {"bald_head", "ski_head", "weld_head"}, {"pipe", "R_pstl", "L_pstl"}, true, {130, 80, 60}},
    {"thug_sit", 1001, {"bald_head", "ski_head", "weld_head"}, {"pipe", "R_pstl", "L_pstl"}, true, {100, 70, 120}},
    {"whore", 1024, {"bald_head", "pony_head"}, {"tommygun", "shotgun", "hmg", "rocket_lnch", "grenade_lnch"}, false,
     {180, 90, 140}},
};
constexpr int kDogFrames = 165;

// A box part with `frames` frames that sway a little, as an MDX of one object.
std::string PartBytes(const box_t& box, int frames, const std::string& skin)
{
    // One frame is built and then copied, so the frames of a part differ in name and offset alone.
    md2_model_t m = Tool_Md2Box(box.mins, box.maxs, 1, skin);
    const md2_frame_t still = m.frames[0];
    m.frames.clear();
    for (int i = 0; i < frames; i++) {
        md2_frame_t f = still;
        f.name = std::string("f").append(std::to_string(i));
        // Adding to the frame's translation shifts the whole box along x and leaves its packed
        // vertices alone. Frame 13 moves by 13 % 8 = 5 steps, or 1.25 units; each copy starts from
        // the still frame, so offsets do not add up.
        f.translate[0] += static_cast<float>(i % 8) * 0.25f;
        m.frames.push_back(f);
    }
    return Tool_Md2Bytes(Tool_MdxOneObject(m));
}

std::string SkinBytes(const uint8_t colour[3], int shade)
{
    tool_rgba_t pic;
    pic.width = pic.height = 16;
    pic.rgba.resize(16 * 16 * 4);
    for (int i = 0; i < 16 * 16; i++) {
        // The shade tells the parts of one type apart. Sums over 255 wrap: red 170 with a weapon's
        // shade 120 is 290, stored as 34.
        for (int c = 0; c < 3; c++)
            pic.rgba[static_cast<size_t>(4 * i + c)] = static_cast<uint8_t>((colour[c] + shade) % 256);
        pic.rgba[static_cast<size_t>(4 * i + 3)] = 255;
    }
    const std::vector<uint8_t> bytes = Tool_EncodeTga(pic, 24, tga_kind_t::Plain);
    return std::string(bytes.begin(), bytes.end());
}

// rfind with position 0 tests the prefix alone, so L_pstl and L_tolm_Pstl get the left-hand box
// and other names the right-hand one.
const box_t& WeaponBox(const std::string& name) { return name.rfind("L_", 0) == 0 ? kPistolLeft : kWeapon; }

}  // namespace

std::vector<pak_file_t> Tool_CharacterModelFiles()
{
    std::vector<pak_file_t> files;
    for (const type_t& t : kTypes) {
        const std::string dir = std::string("models/actors/") + t.folder + "/";
        // Adds a model and its skin as a pair. The skin path written into the model is the one the
        // second entry is stored under, so a change to the naming has to reach both. The thug gets
        // 3 basic parts, 3 heads, 3 weapons, a cigar and 3 hats: 13 calls, 26 files.
        auto part = [&](const std::string& name, const box_t& box, int shade) {
            const std::string skin = dir + name + "_001.tga";
            files.push_back({dir + name + ".mdx", PartBytes(box, t.frames, skin)});
            files.push_back({skin, SkinBytes(t.colour, shade)});
        };
        part("head", kHead, 60);
        part("legs", kLegs, 0);
        part("body", kBody, 30);
        for (const char* h : t.heads)
            part(h, kHead, 70);
        for (const char* w : t.weapons)
            part(w, WeaponBox(w), 120);
        if (t.accessories) {
            part("cigar", kCigar, 150);
            for (const char* hat : {"fedora", "stetson", "cap"})
                part(hat, kHat, 90);
        }
    }
    const std::string dog = "models/actors/enemy_dog/";
    const uint8_t brown[3] = {120, 80, 40};
    files.push_back({dog + "enemy_dog.mdx", PartBytes(kDog, kDogFrames, dog + "enemy_dog_001.tga")});
    files.push_back({dog + "enemy_dog_001.tga", SkinBytes(brown, 0)});
    return files;
}

std::vector<pak_file_t> Tool_CharacterSoundFiles()
{
    struct sound_t {
        const char* name;
        float seconds, hz, end_hz, noise;
        float gain = 1;   // on the tone's 0.6 peak; the shot as the sample's other shots
    };
    // The characters' own sounds; the shots and water sounds they share with the players
    // come from the sample's sound table.
    static const sound_t kSounds[] = {
        {"infantry/inflies1.wav", 1.0f, 220, 230, 0.3f},
        {"weapons/hmg/single.wav", 0.15f, 200, 70, 0.85f, 0.4f},
    };
    std::vector<pak_file_t> files;
    for (const sound_t& s : kSounds) {
        tool_wav_t wav;
        wav.samples = Tool_ToneSamples(wav.rate, s.seconds, s.hz, s.end_hz, s.noise);
        // Applied after synthesis, so a peak of 0.6 at gain 0.4 ends at 0.24.
        for (float& v : wav.samples) v *= s.gain;
        std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
        files.push_back({std::string("sound/") + s.name, std::string(bytes.begin(), bytes.end())});
    }
    return files;
}

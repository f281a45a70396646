// dvx_mksample: builds the sample game folder the run command and the tests start on.
//
//   dvx_mksample OUT_DIR      writes OUT_DIR/main/pak0.pak
//
// The pak holds default.cfg, which defines the aliases the engine's start-up runs:
// "dedicated_start" for a dedicated server without "+" commands, "d1" for a client, and the
// keys of a match. The maps: maps/arena.bsp, the death-match arena of two floors the run command starts (see
// arena_scene.h); maps/box.bsp: a closed room with a player start, two deathmatch spawn points, a
// door raised by a wall button and a plat;
// and maps/items.bsp, the plain room with items, a spinning brush and the team game's entities;
// maps/lit.bsp, a lit room open to the sky with a pool of water, with the wall textures and
// sky faces they draw with, and its map overlay (maps/lit.overlay.glb: pieces, flowing water, a
// haze and drips, with the HDR lightmap maps/lit_panel.hdr).
// The renderer's palette (pics/colormap.pcx), console font (pics/conchars.tga) and console
// background (pics/conback.tga) are our own, made by the picture writer, and so are the menu
// pictures, the crosshairs and the high-resolution font; "d1" and the menus' new game
// ("newgame") start the sample episode's bar, maps/bar_jx1.bsp, in single player. Every sound
// the game, the client and the figures play comes from the
// WAV writer's table, and so does the music, main/music/Track02.ogg, and the track cd_looptrack plays after it, Track06.ogg,
// encoded by the distribution's oggenc (without it the sample has no music).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/lib/anim_sidecars.h"
#include "tools/lib/arena_scene.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/cast_fear_scene.h"
#include "tools/lib/cast_scene.h"
#include "tools/lib/fight_scene.h"
#include "tools/lib/episode_scene.h"
#include "tools/lib/story_texts.h"
#include "tools/lib/player_voices.h"
#include "tools/lib/voice_texts.h"
#include "tools/lib/character_models.h"
#include "tools/lib/cin_writer.h"
#include "tools/lib/fx_pics.h"
#include "tools/lib/hazard_scene.h"
#include "tools/lib/hud_pics.h"
#include "tools/lib/overlay_writer.h"
#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/player_gltf.h"
#include "tools/lib/player_models.h"
#include "tools/lib/prop_scene.h"
#include "tools/lib/sample_models.h"
#include "tools/lib/trigger_scene.h"
#include "tools/lib/cutscene_scene.h"
#include "tools/lib/wall_pics.h"
#include "tools/lib/wav_writer.h"

namespace {
constexpr const char* kDefaultCfg =
    "// Sample game defaults, executed first at every start.\n"
    "alias dedicated_start \"echo Dedicated server ready: type commands, quit ends it.\"\n"
    // The sample episode, alone: the bar of the first district.
    "alias d1 \"killserver; deathmatch 0; coop 0; maxclients 1; map bar_jx1\"\n"
    "alias newgame d1\n"
    // Walking keys, so that the game run.sh starts can be played at once.
    "bind w +forward\nbind s +back\nbind a +moveleft\nbind d +moveright\nbind SPACE +moveup\n"
    // and the fire and weapon keys, so that it can be fought in too.
    "bind CTRL +attack\nbind MOUSE1 +attack\nbind e +activate\nbind MWHEEL_U weapnext\nbind MWHEEL_D weapprev\n"
    "bind 1 \"use pipe\"\nbind 2 \"use pistol\"\nbind 3 \"use shotgun\"\nbind 4 \"use tommygun\"\n"
    "bind 5 \"use heavy machinegun\"\nbind 6 \"use grenade launcher\"\nbind 7 \"use bazooka\"\n"
    "bind 8 \"use flamethrower\"\n"
    // The scores, the inventory and the rest a match needs without the console.
    "bind TAB score\nbind i inven\nbind ENTER invuse\nbind r reload\nbind f flashlight\n"
    "bind c +movedown\nbind SHIFT +speed\nbind t messagemode\nbind y messagemode2\n"
    // Talking to characters (yes or follow, orders, no or hold) and putting the weapon away.
    "bind z key1\nbind x key2\nbind v key3\nbind q holster\n"
    // What the characters say is shown as well as heard.
    "set cl_captions 1\n"
    // W runs, so that steps sound, and Shift walks quietly; the crosshair shows where shots go.
    "set cl_run 1\nset crosshair 1\n";
extern "C" char** environ;

// A short looping tune: a run of tones, half a second each, as main/music/Track<track>.ogg.
bool WriteMusic(const std::filesystem::path& main_dir, const char* track, const std::vector<float>& notes)
{
    tool_wav_t wav;
    for (float hz : notes) {
        std::vector<float> tone = Tool_ToneSamples(wav.rate, 0.5f, hz, hz, 0.0f);
        wav.samples.insert(wav.samples.end(), tone.begin(), tone.end());
    }
    std::filesystem::path dir = main_dir / "music";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string name = std::string("Track") + track;
    const std::string in = (dir / (name + ".wav")).string(), out = (dir / (name + ".ogg")).string();
    std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> args = {"oggenc", "-Q", "-o", out, in};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = 0;
    bool ok = posix_spawnp(&pid, "oggenc", nullptr, nullptr, argv.data(), environ) == 0 &&
              waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::filesystem::remove(in, ec);
    if (!ok) std::filesystem::remove(out, ec);
    return ok;
}

// A flashlight where each player starts, so that F lights the way from the first spawn on: the
// game lights it only for a player who holds one.
bsp_scene_t WithFlashlights(bsp_scene_t scene)
{
    std::set<std::string> spots;
    for (const bsp_entity_t& e : scene.entities) {
        std::string classname, origin;
        for (const auto& [key, value] : e) {
            if (key == "classname") classname = value;
            if (key == "origin") origin = value;
        }
        if ((classname == "info_player_start" || classname == "info_player_deathmatch") && !origin.empty())
            spots.insert(origin);
    }
    for (const std::string& origin : spots)
        scene.entities.push_back({{"classname", "item_flashlight"}, {"origin", origin}});
    return scene;
}

// The death-match room with movers: a panel door in the east half that a wall button raises,
// and a plat in the north-west corner that rises when stepped on.
bsp_scene_t BoxRoomWithMovers()
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    auto brush = [](std::array<float, 3> mins, std::array<float, 3> maxs, const char* texture) {
        bsp_brush_t b;
        b.mins = mins;
        b.maxs = maxs;
        b.texture = texture;
        return b;
    };
    scene.models.push_back({brush({192, -64, 0}, {208, 64, 120}, "dvx/crate")});     // *1 the door
    scene.models.push_back({brush({248, -112, 40}, {256, -80, 56}, "dvx/crate")});   // *2 the button
    scene.models.push_back({brush({-224, 160, 0}, {-160, 224, 64}, "dvx/floor")});   // *3 the plat
    std::vector<bsp_entity_t> movers = {
        {{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"targetname", "door1"}, {"spawnflags", "2"}},
        {{"classname", "func_button"}, {"model", "*2"}, {"angle", "0"}, {"target", "door1"}, {"spawnflags", "1"}},
        {{"classname", "func_plat"}, {"model", "*3"}},
    };
    scene.entities.insert(scene.entities.end(), movers.begin(), movers.end());
    return scene;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvx_mksample OUT_DIR\n");
        return 2;
    }
    std::filesystem::path main_dir = std::filesystem::path(argv[1]) / "main";
    std::error_code ec;
    std::filesystem::create_directories(main_dir, ec);
    if (ec) {
        std::fprintf(stderr, "dvx_mksample: cannot create %s: %s\n", main_dir.c_str(), ec.message().c_str());
        return 1;
    }
    std::vector<uint8_t> box = Tool_BuildBsp(BoxRoomWithMovers());
    std::vector<uint8_t> items = Tool_BuildBsp(Tool_ItemRoomScene());
    std::vector<uint8_t> lit = Tool_BuildBsp(Tool_LitRoomScene());
    std::vector<pak_file_t> files = {{"default.cfg", kDefaultCfg},
                                     {"maps/box.bsp", std::string(box.begin(), box.end())},
                                     {"maps/items.bsp", std::string(items.begin(), items.end())},
                                     {"maps/lit.bsp", std::string(lit.begin(), lit.end())}};
    // maps/arena.bsp: the death-match arena the run command starts.
    std::vector<uint8_t> arena = Tool_BuildBsp(WithFlashlights(Tool_ArenaScene()));
    if (arena.empty()) {
        std::fprintf(stderr, "dvx_mksample: the arena cannot be built\n");
        return 1;
    }
    files.push_back({"maps/arena.bsp", std::string(arena.begin(), arena.end())});
    // The lit room's map overlay: pieces, water with a flow, a haze and drips.
    for (const overlay_output_t& o : Tool_SampleLitOverlay(lit))
        files.push_back({o.path, std::string(o.bytes.begin(), o.bytes.end())});
    // maps/hazards.bsp: a deadly drop and a lava pool; maps/flooded.bsp: a room under water.
    std::vector<uint8_t> hazards = Tool_BuildBsp(Tool_HazardRoomScene());
    files.push_back({"maps/hazards.bsp", std::string(hazards.begin(), hazards.end())});
    std::vector<uint8_t> flooded = Tool_BuildBsp(Tool_FloodedRoomScene());
    files.push_back({"maps/flooded.bsp", std::string(flooded.begin(), flooded.end())});
    // maps/triggers.bsp: a welcome trigger, a hurting floor, a light source and a flare.
    std::vector<uint8_t> triggers = Tool_BuildBsp(Tool_TriggerRoomScene());
    files.push_back({"maps/triggers.bsp", std::string(triggers.begin(), triggers.end())});
    // maps/families.bsp: one of every trigger, target, marker, clock and light class.
    std::vector<uint8_t> families = Tool_BuildBsp(Tool_FamilyRoomScene());
    files.push_back({"maps/families.bsp", std::string(families.begin(), families.end())});
    // maps/props.bsp: every props class in one room; box models under the props' model names.
    std::vector<uint8_t> props = Tool_BuildBsp(Tool_PropRoomScene());
    files.push_back({"maps/props.bsp", std::string(props.begin(), props.end())});
    for (pak_file_t& model : Tool_PropModelFiles()) files.push_back(std::move(model));
    // Items, weapons (view, world and the hand reference) and gib chunks.
    for (pak_file_t& model : Tool_SampleModelFiles()) files.push_back(std::move(model));
    // maps/cutscene.bsp: a cut-scene trigger at the deathmatch spot, fires, a cloud and creatures.
    std::vector<uint8_t> cutscene = Tool_BuildBsp(Tool_CutsceneRoomScene());
    files.push_back({"maps/cutscene.bsp", std::string(cutscene.begin(), cutscene.end())});
    // maps/cast.bsp: one of every character type, blasted after a while; their models and sounds.
    std::vector<uint8_t> cast = Tool_BuildBsp(Tool_CastRoomScene());
    files.push_back({"maps/cast.bsp", std::string(cast.begin(), cast.end())});
    for (pak_file_t& file : Tool_CharacterModelFiles()) files.push_back(std::move(file));
    for (pak_file_t& file : Tool_CharacterSoundFiles()) files.push_back(std::move(file));
    // maps/turf.bsp: a gang's territory; the voices' texts (a loose file the game reads) and recordings.
    std::vector<uint8_t> turf = Tool_BuildBsp(Tool_TurfRoomScene());
    files.push_back({"maps/turf.bsp", std::string(turf.begin(), turf.end())});
    for (pak_file_t& file : Tool_VoiceSoundFiles()) files.push_back(std::move(file));
    // maps/navwall.bsp: a wall to walk around, for the navigation graph a player lays down.
    std::vector<uint8_t> navwall = Tool_BuildBsp(Tool_NavWallScene());
    files.push_back({"maps/navwall.bsp", std::string(navwall.begin(), navwall.end())});
    // maps/fear.bsp: a frightened gunman and the hidden spot he runs to; the node file is loose, as
    // the game reads it from the game folder.
    std::vector<uint8_t> fear = Tool_BuildBsp(Tool_FearRoomScene());
    files.push_back({"maps/fear.bsp", std::string(fear.begin(), fear.end())});
    std::filesystem::create_directories(main_dir / "navdata", ec);
    std::ofstream(main_dir / "navdata" / "fear.nav", std::ios::binary) << Tool_FearRoomNodes();
    // maps/navplat.bsp: a plat up to a ledge and its button, for a follower that rides it.
    std::vector<uint8_t> navplat = Tool_BuildBsp(Tool_NavPlatScene());
    files.push_back({"maps/navplat.bsp", std::string(navplat.begin(), navplat.end())});
    // maps/fight.bsp: a gang of every kind of fighter and a dog facing the player's spot.
    std::vector<uint8_t> fight = Tool_BuildBsp(Tool_FightRoomScene());
    files.push_back({"maps/fight.bsp", std::string(fight.begin(), fight.end())});
    std::filesystem::create_directories(main_dir / "voice", ec);
    std::ofstream(main_dir / "voice" / "voices.txt", std::ios::binary) << Tool_VoiceTexts() << Tool_PlayerVoiceTexts();
    for (pak_file_t& file : Tool_PlayerVoiceSoundFiles()) files.push_back(std::move(file));
    // maps/bar_jx1.bsp: the sample episode's bar, and the story data the episodes read.
    std::vector<uint8_t> bar = Tool_BuildBsp(Tool_EpisodeBarScene());
    files.push_back({"maps/bar_jx1.bsp", std::string(bar.begin(), bar.end())});
    std::filesystem::create_directories(main_dir / "episodes", ec);
    std::ofstream(main_dir / "episodes" / "story.txt", std::ios::binary) << Tool_StoryTexts();
    for (pak_file_t& file : Tool_StorySoundFiles()) files.push_back(std::move(file));
    for (pak_file_t& file : Tool_EpisodeBarSoundFiles()) files.push_back(std::move(file));
    std::filesystem::create_directories(main_dir / "navdata", ec);
    std::ofstream(main_dir / "navdata" / "bar_jx1.nav", std::ios::binary) << Tool_EpisodeBarNav();
    // The start-server menu's map lists: one map a line, file name and title.
    files.push_back({"maps.lst", "box \"The Box\"\r\nitems \"Item Room\"\r\nlit \"Lit Room\"\r\narena \"The Arena\"\r\n"});
    files.push_back({"teammaps.lst", "items \"Item Room\"\r\n"});
    for (pak_file_t& pic : Tool_SamplePictureFiles()) files.push_back(std::move(pic));
    for (pak_file_t& pic : Tool_SampleWorldFiles()) files.push_back(std::move(pic));
    for (pak_file_t& pic : Tool_MenuPictureFiles()) files.push_back(std::move(pic));
    // Effect pictures: the corona of light glows, the rain streak of the weather and blood.
    for (pak_file_t& pic : Tool_SampleEffectFiles()) files.push_back(std::move(pic));
    for (pak_file_t& sound : Tool_SampleSoundFiles()) files.push_back(std::move(sound));
    // Player models for the player setup menu: box figures with two skins of each part; the
    // thug has a hat slot of extras, the chick keeps her skins in a folder of their own.
    {
        tool_player_model_t thug{"male_thug", {"001", "002"}, "", "1 hats\n+cap\n", {"cap"}, {150, 110, 70}};
        tool_player_model_t chick{"female_chick", {"001", "002"}, "skins", "", {}, {90, 130, 170}};
        for (const tool_player_model_t& model : {thug, chick})
            for (pak_file_t& file : Tool_PlayerModelFiles(model)) files.push_back(std::move(file));
    }
    // The male figure's body also as an animated glTF, which replaces its MDX when drawn.
    for (pak_file_t& file : Tool_PlayerGltfFiles("male_thug")) files.push_back(std::move(file));
    // Animation declarations of the figures' parts and their shotgun.
    for (const char* folder : {"male_thug", "female_chick"})
        for (pak_file_t& file : Tool_PlayerSidecarFiles(folder)) files.push_back(std::move(file));
    // The view weapons' states and the shell casings they throw.
    for (pak_file_t& file : Tool_ViewWeaponSidecarFiles()) files.push_back(std::move(file));
    // The box room's tune, Track02, and the calmer one cd_looptrack (6) plays on after
    // cd_loopcount rounds of it.
    if (!WriteMusic(main_dir, "02", {220, 277, 330, 440, 330, 277, 247, 294, 370, 494, 370, 294}) ||
        !WriteMusic(main_dir, "06", {196, 247, 294, 247, 220, 262, 330, 262, 175, 220, 262, 220}))
        std::fprintf(stderr, "dvx_mksample: no music (oggenc from vorbis-tools is needed for main/music/*.ogg)\n");
    for (pak_file_t& pic : Tool_HudPictureFiles()) files.push_back(std::move(pic));
    // video/intro.cin: the cinematic level ("map intro.cin") plays it.
    for (pak_file_t& video : Tool_SampleVideoFiles()) files.push_back(std::move(video));
    // Two writers making one file would leave the pak with a name whose copy depends on order.
    std::set<std::string> names;
    for (const pak_file_t& file : files)
        if (!names.insert(file.name).second) {
            std::fprintf(stderr, "dvx_mksample: %s is made twice\n", file.name.c_str());
            return 1;
        }
    std::string pak = (main_dir / "pak0.pak").string();
    if (!Tool_WritePak(pak, files)) {
        std::fprintf(stderr, "dvx_mksample: cannot write %s\n", pak.c_str());
        return 1;
    }
    return 0;
}

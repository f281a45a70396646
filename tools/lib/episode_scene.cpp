/*
 * Builds the content of one small map: its scene, its navigation file and its crowd sounds. The
 * three public functions are independent and can be called in any order, but they describe the
 * same place. The scene and the node chain both run along y 0 at height 25, from the player's spot
 * through the doorway, so moving the wall, the door or a spot means checking the other. The sounds
 * share no state with the map; only their names and lengths matter to the entity that plays them.
 */
#include "tools/lib/episode_scene.h"

#include <array>
#include <string>
#include <vector>

#include "tools/lib/nav_writer.h"
#include "tools/lib/wav_writer.h"

namespace {

// The texture stays at the default of bsp_brush_t, which the walls keep; the brush models get
// theirs in a loop later.
bsp_brush_t Block(std::array<float, 3> mins, std::array<float, 3> maxs)
{
    bsp_brush_t b;
    b.mins = mins;
    b.maxs = maxs;
    return b;
}

// Takes integers so that the origin text has no decimals: At(-400, 0, 25) gives "-400 0 25".
std::string At(int x, int y, int z) { return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z); }

}  // namespace

bsp_scene_t Tool_EpisodeBarScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-640, -384, 0}, {896, 384, 256});
    // The wall between the street and the bar, with the doorway the bar door fills.
    scene.brushes.push_back(Block({-16, -384, 0}, {16, -96, 256}));
    // Together with the piece before it this leaves a gap from y -96 to 96, 192 units wide.
    scene.brushes.push_back(Block({-16, 96, 0}, {16, 384, 256}));
    // The lintel closes the gap above z 128, so the opening is exactly as wide and as high as the
    // door model.
    scene.brushes.push_back(Block({-16, -96, 128}, {16, 96, 256}));
    // An entity finds its model by position in this list, counted from 1, so a new model belongs
    // at the end or the "*n" keys below must be renumbered. The door is 24 units thick in a wall
    // of 32, which leaves it 4 units back from each face.
    scene.models = {
        {Block({-12, -96, 0}, {12, 96, 128})},                                   // *1 the bar door
        {Block({448, 192, 0}, {576, 320, 16})},                                  // *2 a plat
        {Block({600, -320, 0}, {680, -240, 64})},                                // *3 the motorcycle trigger
        {Block({-600, -128, 0}, {-560, 128, 96})},                               // *4 the district's flag
    };
    for (auto& model : scene.models)
        for (bsp_brush_t& b : model)
            b.texture = "dvx/floor";
    // The cash lies at the very origin of the single-player start, and its 100 covers the hired
    // hand's price of 20. The cast_group values keep the sides apart: the hand is in 1, the door
    // guard in 2 and the two ambushers in 3.
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "The bar"}, {"episode", "1"}},
        {{"classname", "info_player_start"}, {"origin", At(EPISODE_PLAYER_X, 0, 25)}, {"angle", "0"}},
        {{"classname", "info_player_coop"}, {"origin", At(EPISODE_PLAYER_X, 96, 25)}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "-300 0 200"}, {"light", "600"}},
        {{"classname", "light"}, {"origin", "400 0 200"}, {"light", "600"}},
        {{"classname", "item_cashroll"}, {"origin", At(EPISODE_PLAYER_X, 0, 25)},
         {"currentcash", std::to_string(EPISODE_START_CASH)}},
        {{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"targetname", "bardoor_jx"}, {"key", "-1"},
         {"wait", "-1"}},
        {{"classname", "cast_thug"}, {"origin", At(EPISODE_GUARD_X, 0, 25)}, {"angle", "180"}, {"name", "Hurlo"},
         {"cast_group", "2"}},
        {{"classname", "cast_thug"}, {"origin", At(EPISODE_HAND_X, 0, 25)}, {"angle", "180"}, {"cast_group", "1"}, {"name", "Arbo"},
         {"currentcash", std::to_string(EPISODE_HAND_PRICE)}},
        {{"classname", "func_plat"}, {"model", "*2"}, {"height", "96"}},
        {{"classname", "props_motorcycle"}, {"origin", "640 -200 25"}, {"angle", "90"}},
        {{"classname", "trigger_motorcycle"}, {"model", "*3"}},
        {{"classname", "ep_jaxmere_flag"}, {"model", "*4"}},
        // The set pieces: the radio draws the ambushers from their posts; the alarm sends them
        // to their marker.
        {{"classname", "misc_jaxmere_radio"}, {"origin", "700 200 25"}, {"delay", "1"}, {"wait", "6"},
         {"speed", "4"}},
        {{"classname", "misc_jaxmere_ambush"}, {"origin", "400 -200 25"}},
        {{"classname", "cast_runt"}, {"origin", "800 -100 25"}, {"angle", "180"}, {"name", "Kesper"},
         {"cast_group", "3"}},
        {{"classname", "cast_runt"}, {"origin", "800 100 25"}, {"angle", "180"}, {"name", "Wendt"},
         {"cast_group", "3"}},
    };
    return scene;
}

std::string Tool_EpisodeBarNav()
{
    // The nodes at -100 and 60 lie on either side of the wall (x -16 to 16), so the link between
    // them passes through the doorway. The array is sized by the header's constant: a missing
    // value would silently become a node at x 0, inside the door.
    const float xs[EPISODE_NAV_NODES] = {-400, -250, -100, 60, 200, 400};
    std::vector<std::array<float, 3>> origins;
    for (float x : xs)
        origins.push_back({x, 0, 25});
    return Tool_NavChainFile(origins, 0);
}

std::vector<pak_file_t> Tool_EpisodeBarSoundFiles()
{
    struct cheer_t {
        const char* name;
        float seconds;   // as long as the radio waits before its next sound
        // Pitch runs from hz to end_hz over the sound. The rise ends at 500 where the hold begins,
        // and the hold ends at 480 where the fall begins, so the three join without a jump.
        float hz, end_hz, gain;
    };
    // Mostly noise: a crowd, not a tone.
    constexpr cheer_t cheers[] = {
        {"cheerlow", 1, 300, 280, 0.3f}, {"cheerup", 1, 300, 500, 0.6f},
        {"cheerhigh", 6, 500, 480, 0.7f}, {"cheerdown", 2, 480, 280, 0.5f},
    };
    std::vector<pak_file_t> files;
    for (const cheer_t& c : cheers) {
        tool_wav_t wav;
        // The samples are made at the rate the wav itself carries, so the encoded file lasts the
        // seconds asked for.
        wav.samples = Tool_ToneSamples(wav.rate, c.seconds, c.hz, c.end_hz, 0.8f);
        // The gain is applied to the finished samples, so it changes the loudness of a cheer and
        // not its pitch or length.
        for (float& v : wav.samples) v *= c.gain;
        std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
        files.push_back({std::string("sound/world/") + c.name + ".wav", std::string(bytes.begin(), bytes.end())});
    }
    return files;
}

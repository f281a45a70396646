// The model test (r_modeltest <listfile> [logfile]): every model of a list drawn through the
// alias drawing in 26 fixed configurations with the capture layer recording what would be
// drawn, and a hash of each recording logged, so that two builds can be compared line by line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/diag/r_capture.h"
#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/effects/r_effects.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/r_alias.h"
#include "renderer/models/r_md3.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/screen/r_shot.h"

namespace {

// The next model named by a list file: one a line, blanks around it, '#' lines and empty
// lines skipped, cut to a model name's length. False at the end of the file.
bool NextListedModel(FILE* list, std::string& name)
{
    char line[256];
    // The buffer holds 255 characters and the terminator. The line break stays in what fgets
    // returns and is stripped below with the trailing blanks.
    while (std::fgets(line, sizeof line, list)) {
        name = line;
        const size_t first = name.find_first_not_of(" \t");
        // npos means the piece holds nothing but spaces and tabs; without this test substr would
        // throw out_of_range. A line with only a line break passes here and is dropped below, when
        // the strip leaves it empty.
        if (first == std::string::npos) continue;
        name = name.substr(first);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        // 63 characters and a terminator fill a 64-byte name, the size WriteRecord uses. The '#'
        // test comes after the leading blanks are cut, so an indented '#' line is skipped as well.
        if (name.size() > 63) name.resize(63);
        if (!name.empty() && name[0] != '#') return true;
    }
    return false;
}


// One row of the test table: MakeEntity turns it into an entity, CaptureModel into cvar values and
// view lights. It is plain data, so the table can be constexpr.
struct mt_config_t {
    const char* name;
    // Both go into the entity unchanged. Bit 8192 of flags also makes CaptureModel draw the model
    // twice, the extra pass first.
    int flags, flags2;
    // The value given to r_directional_lighting; any value but 0 also hands the two dynamic lights
    // to the view.
    float directional;
    // Non-zero gives the entity its eight part skins, numbered 1 to 8, and, like directional, the
    // two dynamic lights.
    int parts;
    float hand, bbox;
    // Cast to a byte for the entity's object_mask, so it has to stay within 0 to 255: 42 sets bits
    // 1, 3 and 5, and 255 sets all eight.
    int mask;
    int frames;   // 0 same frame, 1 interpolated, 2 past the last frame
    float scale, alpha;
    int skin;
    // Non-zero sets the entity's own skin, which then wins over the one chosen by skin number.
    int custom;
};

// The order is part of the output: it is the order of the log lines and of the tiles in a picture,
// and the index file of a picture run names the configurations by it. Names have to stay under 16
// characters to fit a dump record whole.
constexpr mt_config_t kConfigs[] = {
    {"plain", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    {"lerp", 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"refl", 8192, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"refl_same", 8192, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    {"shell", 3072, 0, 0, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0},
    {"shell_same", 4128, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0},
    {"trans", 32, 0, 0, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0},
    {"dir", 0, 1024, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"dir_same", 0, 1024, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    {"dir_refl", 8192, 1024, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"parts", 0, 0, 0, 1, 0, 0, 42, 1, 0, 1, 0, 0},
    {"parts_dir_tr", 32, 1024, 1, 1, 0, 0, 1, 0, 0, 0.6f, 0, 0},
    {"parts_shell", 2048, 0, 0, 1, 0, 0, 4, 0, 0, 1, 0, 0},
    {"scale", 0, 0, 0, 0, 0, 0, 0, 1, 0.5f, 1, 0, 0},
    {"weapon", 21, 1024, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0},
    {"weapon_nodir", 21, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    {"fullbright", 520, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"dimlight", 65536, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"passlight", 0, 32777, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"passalpha", 0, 4096, 0, 0, 0, 0, 0, 1, 0, 0.4f, 0, 0},
    {"rf2_8", 0, 8, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
    {"modulus", 0, 4, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0},
    {"bbox", 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0},
    {"skinnum", 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 3, 0},
    {"customskin", 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1},
    {"mask_all", 0, 0, 0, 1, 0, 0, 255, 1, 0, 1, 0, 0},
};
constexpr int kConfigCount = sizeof kConfigs / sizeof kConfigs[0];
// The picture sheet has 5 columns and 6 rows, room for 30 tiles. Going past that needs a higher
// kPxSheetHeight, or tiles would be copied beyond the end of the sheet.
static_assert(kConfigCount == 26);

// Slots 0 to 63 serve as the model's skins, and slot 64 is the custom skin of the "customskin"
// configuration.
constexpr int kTestSkins = 66;
// Skin i gets texture name 60000 + i, so the custom skin is 60064. Fixed names keep the recorded
// texture numbers equal from run to run, which names handed out by GL would not promise.
constexpr uint32_t kTestSkinTexture = 60000;

// What the renderer is pointed at during a run: rv.view, the models' skin slots and the entities
// refer into this object, so it has to outlive every draw and may go only once rv is put back.
struct mt_state_t {
    image_t skins[kTestSkins];
    lightstyle_t styles[256];
    dlight_t lights[2];
    float floor[3];
};
// Valid from MT_Begin to MT_End, null outside a run; the helpers below use it without a test.
mt_state_t* mt;

// Fills the skins, styles and lights of a fresh state. It has to run after the view is snapped,
// because the lights are placed from the view origin.
void MakeTestSkins()
{
    for (int i = 0; i < kTestSkins; i++) {
        // Only the texture number is set, no pixels are uploaded: the recordings need a number to
        // tell skins apart, not a picture.
        mt->skins[i] = {};
        mt->skins[i].texnum = kTestSkinTexture + static_cast<uint32_t>(i);
    }
    for (lightstyle_t& s : mt->styles) s = {{1, 1, 1}, 3};
    mt->lights[0] = {};
    mt->lights[1] = {};
    const float at[2][3] = {{60, 0, 0}, {100, 30, -10}};
    const float colour[2][3] = {{1, 0.6f, 0.2f}, {0.2f, 0.8f, 1}};
    const float intensity[2] = {250, 400};
    for (int l = 0; l < 2; l++) {
        for (int k = 0; k < 3; k++) {
            // The offsets follow the world axes, not the view direction: with the view at x = 64
            // the first light stands at x = 124 and the second at x = 164.
            mt->lights[l].origin[k] = rv.view.vieworg[k] + at[l][k];
            mt->lights[l].colour[k] = colour[l][k];
        }
        mt->lights[l].intensity = intensity[l];
    }
}

// Rounds to the nearest multiple of step, halves away from zero: with step 32, 100 becomes 96
// (3.125 rounds to 3) and 112 becomes 128 (3.5 rounds to 4).
float Snap(float v, float step) { return std::round(v / step) * step; }

// Builds the entity for one configuration from constants, the row and the floor point alone, so
// the same row and frame count give the same entity each time. The result points into mt (custom
// skin) and at the model, and owns neither.
render_entity_t MakeEntity(const mt_config_t& c, rmodel_t* model, int frames)
{
    render_entity_t e{};
    e.model = model;
    e.angles[0] = 5;
    e.angles[1] = 100;
    e.angles[2] = 3;
    // Both origins start equal, so an entity has no movement to interpolate unless the
    // interpolated case below shifts the old one.
    for (int i = 0; i < 3; i++) e.origin[i] = e.oldorigin[i] = mt->floor[i];
    e.flags = c.flags;
    e.flags2 = c.flags2;
    e.object_mask = static_cast<byte>(c.mask);
    e.alpha = c.alpha;
    e.skinnum = c.skin;
    e.scale = c.scale;
    if (c.custom) e.skin = &mt->skins[64];
    if (c.parts) {
        e.has_parts = 1;
        for (int i = 0; i < 8; i++) e.object_skins[i] = static_cast<byte>(i + 1);
    }
    const float colours[3][3] = {{0.9f, 0.5f, 0.7f}, {0.7f, 0.6f, 0.7f}, {0.5f, 0.7f, 0.7f}};
    const float radius[3] = {300, 350, 400};
    const float offset[3][3] = {{-40, 0, 60}, {0, 25, 60}, {40, 50, 60}};
    // Three lights carried by the entity itself, placed from its origin; they are there in every
    // configuration, unlike the view's two dynamic lights.
    e.light_count = 3;
    for (int l = 0; l < 3; l++) {
        e.light_radius[l] = radius[l];
        for (int k = 0; k < 3; k++) {
            e.light_colour[l][k] = colours[l][k];
            e.light_origin[l][k] = e.origin[k] + offset[l][k];
        }
    }
    // The middle frame: 10 frames give 5, and a model with one frame or none gives 0.
    const int half = frames < 2 ? 0 : frames / 2;
    if (c.frames == 0) {
        e.frame = e.oldframe = half;
    } else if (c.frames == 1) {
        // Last frame against the middle one: with 10 frames, frame 9 and old frame 5 at a backlerp
        // of 0.35. The old origin is moved too, so that the movement between origins takes part in
        // the result.
        e.frame = frames - 1;
        e.oldframe = half;
        e.backlerp = 0.35f;
        e.oldorigin[0] += 1.5f;
        e.oldorigin[1] -= 2;
        e.oldorigin[2] += 0.5f;
    } else {
        // Both frame numbers lie outside the model: with 10 frames, 13 and 11. This runs the
        // drawing's handling of frame numbers past the end, which the other two cases don't reach.
        e.frame = frames + 3;
        e.oldframe = frames + 1;
        e.backlerp = 0.6f;
    }
    return e;
}

// Draws the model once for a row and leaves the recording in cap_stream, returning its length in
// words. Everything a draw may depend on is set first, so the result doesn't hang on the row
// before. The next call clears cap_stream, so a caller that needs two recordings has to copy the
// first.
int CaptureModel(const mt_config_t& c, rmodel_t* model, int frames)
{
    render_entity_t e = MakeEntity(c, model, frames);
    rv.current_entity = &e;
    rv.current_model = model;
    // The cvars are written for every row, zeros included, as the values of the last row would
    // otherwise carry over. MT_End puts the user's values back.
    if (r_directional_lighting) r_directional_lighting->value = c.directional;
    if (hand) hand->value = c.hand;
    if (r_showbbox) r_showbbox->value = c.bbox;
    rv.view.dlights = (c.directional != 0 || c.parts) ? mt->lights : nullptr;
    rv.view.num_dlights = (c.directional != 0 || c.parts) ? 2 : 0;
    // Zeroed so that a draw which doesn't fill in its lighting records zeros and not the words of
    // an earlier draw.
    std::memset(rm_test_hooks.lighting, 0, sizeof rm_test_hooks.lighting);
    rv.tick_mask = 31;   // emitters of every rate spawn
    rv.frame_count = 1000;
    // A fixed seed makes the random numbers taken during the draw repeat from one run to the next
    // with the same C library.
    std::srand(4242);
    // A known texture and environment mode to start from, set while recording is still off.
    GL_BindTexture(r_particle_image ? r_particle_image->texnum : 0);
    GL_SetTexEnvMode(GL_REPLACE);
    // Nothing a configuration drew before reaches the next one's words.
    Cap_BeginTestDraw();
    rv.frame_count++;
    // The stream is emptied before recording is switched on, so the words begin with the first
    // thing this draw does.
    Cap_Clear();
    cap_stream.on = true;
    // The extra pass comes before the normal one and lands in the same recording, so swapping the
    // two would change the words and the hash of these configurations.
    if (c.flags & 8192) {
        Prof_Count(PC_ALIAS_DRAWS);
        Prof_Count(PC_ALIAS_EXTRA_PASS);
        Prof_Begin(PZ_ALIAS_EXTRA_PASS);
        R_DrawAliasModel(&e, 1);
        Prof_End(PZ_ALIAS_EXTRA_PASS);
    }
    Prof_Count(PC_ALIAS_DRAWS);
    Prof_Begin(PZ_ALIAS_MODELS);
    R_DrawAliasModel(&e, 0);
    Prof_End(PZ_ALIAS_MODELS);
    // The words from here on are marked as trailer, apart from what the draw itself produced.
    cap_stream.current_section = CAP_SECTION_TRAILER;
    Cap_Put(CAP_TRAILER, CAP_INT);
    // The next random number shows how many the draw used: if one build takes a single number more
    // from the generator after the seed, this word differs even when the rest matches.
    Cap_Put(static_cast<uint32_t>(std::rand()), CAP_INT);
    // The lighting the draw left, with the skin in use in its word 16.
    const image_t* skin = e.skin ? e.skin : model->skins[R_SkinSlot(e.skinnum)];
    for (int i = 0; i < RM_LIGHTING_WORDS; i++) {
        const bool integer = i == RM_LIGHTING_SKIN || i == RM_LIGHTING_FLAGS;
        // The skin word is replaced by the texture number of the skin in use, 0 for an empty slot.
        // Skin and flags are marked as integers so that CompareRecordings demands an exact match
        // for them; the other words get its float tolerance.
        Cap_Put(i == RM_LIGHTING_SKIN ? (skin ? skin->texnum : 0) : rm_test_hooks.lighting[i], integer ? CAP_INT : CAP_FLOAT);
    }
    // Set back to the draw section for the next recording, which doesn't set it at its start.
    cap_stream.current_section = CAP_SECTION_DRAW;
    cap_stream.on = false;
    return static_cast<int>(cap_stream.value.size());
}

// The FNV-1a scheme with 32-bit words in place of bytes: xor, then multiply, wrapping at 32 bits.
// The order of words counts, and an empty recording gives the start value 811c9dc5. The kinds of
// the words are not part of the hash.
uint32_t WordHash(const std::vector<uint32_t>& words)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words) h = (h ^ w) * 16777619u;
    return h;
}

// What a run changes, kept to be put back.
struct mt_saved_t {
    // A copy of the whole of rv, not only of its view part, so the origin, axes, frustum and
    // counters come back with it.
    r_view_t view;
    // In the order r_directional_lighting, hand, r_showbbox, gl_shadows; MT_End reads them back by
    // the same positions. A cvar that doesn't exist is kept as 0 and not written back.
    float cvars[4];
    fx_spawn_hook_t hook;
    bool capture;
};
// Non-null only during a run. MT_End depends on it, so each MT_Begin needs exactly one MT_End, and
// runs can't be nested.
mt_saved_t* mt_saved;

// The run's set-up: the test skins, styles and lights, the view snapped to a grid, the floor,
// and (for the recordings) the capture layer with its hooks.
void MT_Begin(bool capture)
{
    // The copy of the old values is taken before anything below changes rv, the cvars or the hook.
    mt = new mt_state_t();
    mt_saved = new mt_saved_t{rv,
                              {r_directional_lighting ? r_directional_lighting->value : 0, hand ? hand->value : 0,
                               r_showbbox ? r_showbbox->value : 0, gl_shadows ? gl_shadows->value : 0},
                              fx_spawn_hook,
                              capture};
    // The view snapped to a grid, under full-bright styles: the same list gives the same words.
    for (int i = 0; i < 3; i++) {
        // An origin of 100 becomes 96 and an angle of 47 becomes 45, so standing slightly
        // differently gives the same words, as long as the position rounds to the same grid point.
        rv.view.vieworg[i] = Snap(rv.view.vieworg[i], 32);
        rv.view.viewangles[i] = Snap(rv.view.viewangles[i], 5);
    }
    // The values derived from the view are worked out again from the snapped one; otherwise the
    // axes and frustum would still belong to the unsnapped view.
    Vec3_Copy(rv.view.vieworg, rv.origin);
    Vec3_AnglesToAxes(rv.view.viewangles, rv.forward, rv.right, rv.up);
    R_BuildFrustum();
    rv.view.lightstyles = mt->styles;
    rm_test_hooks.model_test = true;
    MakeTestSkins();
    if (gl_shadows) gl_shadows->value = 1;
    // Found once per run; it is the origin of every test entity.
    MT_FindFloor(mt->floor);
    // A fixed time, so whatever the drawing derives from it repeats.
    rv.view.time = 0.5f;
    if (capture) {
        Cap_Install(true);
        fx_spawn_hook = Cap_RecordEffectSpawn;
        rm_test_hooks.capture = &cap_model_capture;
    }
}

// Undoes MT_Begin in an order that matters: the capture layer goes out first, rv is put back while
// mt still exists, and only then are the skins' textures and the two state objects freed.
void MT_End()
{
    if (mt_saved->capture) {
        rm_test_hooks.capture = nullptr;
        Cap_Install(false);
    }
    Cap_Clear();
    rm_test_hooks.model_test = false;
    // This also takes out the hook a picture run sets in Px_f, which doesn't put the old one back
    // itself.
    fx_spawn_hook = mt_saved->hook;
    if (r_directional_lighting) r_directional_lighting->value = mt_saved->cvars[0];
    if (hand) hand->value = mt_saved->cvars[1];
    if (r_showbbox) r_showbbox->value = mt_saved->cvars[2];
    if (gl_shadows) gl_shadows->value = mt_saved->cvars[3];
    // Has to come before mt is deleted, since the view's styles and dynamic lights point into it.
    rv = mt_saved->view;
    // The test skins' texture names were made by binding them; they go with the run.
    for (uint32_t n = 0; n < kTestSkins; n++) {
        const GLuint name = kTestSkinTexture + n;
        // GL ignores names that have no texture, so skins that were never bound do no harm here.
        gl.glDeleteTextures(1, &name);
    }
    // Binds texture 0 through the renderer's own call, after the deletes, so it doesn't go on with
    // one of the deleted names as the current texture.
    GL_BindTexture(0);
    delete mt;
    mt = nullptr;
    delete mt_saved;
    mt_saved = nullptr;
    GLimp_Begin2D();
}

// Counts configurations, not models: a replacement that is built adds 26 in total, one for each
// comparison. A rejected one adds nothing.
struct mt_compare_counts_t {
    int identical, near, different;
};

// Compares the recording of the model (a) with that of its replacement (b) word by word and
// logs the result of one configuration.
void CompareRecordings(FILE* log, const char* model, const char* config, const std::vector<uint32_t>& a,
                       const std::vector<uint8_t>& a_kind, const std::vector<uint32_t>& b, mt_compare_counts_t* counts)
{
    const size_t na = a.size(), nb = b.size();
    size_t i = 0;
    bool near = false, differs = false;
    double maxdiff = 0;
    // Walks the common length and stops at the first word that really differs. When the loop
    // breaks, i is that word; when it runs out, i is the shorter length.
    for (; i < na && i < nb; i++) {
        if (a[i] == b[i]) continue;
        // Integers and calls have to match bit for bit. Only the kinds of the first recording are
        // looked at, and the second one's word is read as the same kind.
        if (a_kind[i] != CAP_FLOAT) {
            differs = true;
            break;
        }
        float fa, fb;
        std::memcpy(&fa, &a[i], sizeof fa);
        std::memcpy(&fb, &b[i], sizeof fb);
        const double d = std::fabs(static_cast<double>(fa) - fb);
        // The allowance is one millionth of the larger value plus 0.0001: 1000 against 1000.001 is
        // near (0.0011 allowed), 1 against 1.001 is different (0.000101 allowed). Zero against
        // minus zero is near with a difference of 0. A NaN fails the test and counts as different,
        // unless the bits are equal, which the first test has already passed.
        if (d <= std::max(std::fabs(fa), std::fabs(fb)) * 0.000001 + 0.0001) {
            near = true;
            maxdiff = std::max(maxdiff, d);
            continue;
        }
        differs = true;
        break;
    }
    // Equal words are not enough: a recording that is only the beginning of the other also falls
    // through to the DIFFERENT line.
    if (!differs && na == nb) {
        if (near) {
            std::fprintf(log, "%s | %s | gltf NEAR %i maxdiff=%.3g\n", model, config, static_cast<int>(na), maxdiff);
            counts->near++;
        } else {
            std::fprintf(log, "%s | %s | gltf IDENTICAL %i\n", model, config, static_cast<int>(na));
            counts->identical++;
        }
        return;
    }
    // True only when the common part matched and one recording is longer. The kind can't be looked
    // up in that case, as i may lie past the end of a_kind, and the missing word is printed as 0.
    const bool past = i >= na || i >= nb;
    std::fprintf(log, "%s | %s | gltf DIFFERENT %i/%i first-word=%i (%s) %08x vs %08x\n", model, config,
                 static_cast<int>(na), static_cast<int>(nb), static_cast<int>(i),
                 past ? "length" : a_kind[i] == CAP_FLOAT ? "float" : "integer or call", i < na ? a[i] : 0u,
                 i < nb ? b[i] : 0u);
    counts->different++;
}

// One dump record: "RREC", the model and configuration names (NUL-padded), the replacement's
// word count, words, kinds and sections.
void WriteRecord(FILE* rec, const char* model, const char* config)
{
    // Zero-filled, so the bytes after each name are the same in every dump; snprintf cuts a longer
    // name and keeps a terminator.
    char model_name[64] = {}, config_name[16] = {};
    std::snprintf(model_name, sizeof model_name, "%s", model);
    std::snprintf(config_name, sizeof config_name, "%s", config);
    const uint32_t n = static_cast<uint32_t>(cap_stream.value.size());
    // Counts and words are written low byte first by hand, so the dump has the same layout
    // whatever the machine's byte order. With the tag and the names the fixed part is 4 + 64 + 16
    // + 4 = 88 bytes.
    const uint8_t count[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24)};
    std::fwrite("RREC", 1, 4, rec);
    std::fwrite(model_name, 1, sizeof model_name, rec);
    std::fwrite(config_name, 1, sizeof config_name, rec);
    std::fwrite(count, 1, 4, rec);
    for (uint32_t w : cap_stream.value) {
        const uint8_t b[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 24)};
        std::fwrite(b, 1, 4, rec);
    }
    std::fwrite(cap_stream.kind.data(), 1, cap_stream.kind.size(), rec);
    std::fwrite(cap_stream.section.data(), 1, cap_stream.section.size(), rec);
}

// The model's replacement, drawn in every configuration beside the model and compared.
void CompareReplacement(FILE* log, FILE* rec, const std::string& name, rmodel_t* model, mt_compare_counts_t* counts)
{
    int length = 0, kind = RMK_NONE;
    void* bytes = Mod_FindReplacementFile(name.c_str(), &length, &kind, RMF_BASE_EXISTS);
    // A model without a replacement file is no error: nothing is logged for it and no count
    // changes.
    if (!bytes) return;
    rmload_t ctx{};
    ctx.extlimits = gl_config.extlimits_world;
    ctx.quiet = 1;
    rmreject_t reject{};
    const bool md3 = kind == RMK_MD3;
    aliasmodel_t* r = RM_BuildReplacement(kind, &ctx, name.c_str(), model->alias, bytes, length, false, &reject);
    if (!r) {
        std::fprintf(log, "%s | %s | REJECTED %s\n", name.c_str(), md3 ? "md3" : "gltf",
                     reject.message[0] ? reject.message : reject.reason);
    } else {
        // A copy of the model's entry with only the geometry exchanged, so that both are drawn
        // with the same test skins and name. Its properties are resolved again, as they depend on
        // the replacement.
        rmodel_t entry = *model;
        entry.alias = r;
        RM_ResolveModelProperties(&entry, r);
        RMG_Upload(r, r->props);
        for (const mt_config_t& c : kConfigs) {
            // Each side is given its own frame count, so a replacement with more or fewer frames
            // is drawn at other frame numbers than the model.
            CaptureModel(c, model, model->alias->num_frames);
            // Copied because the second CaptureModel clears the stream. The dump and the
            // comparison below then read the replacement's recording straight from cap_stream.
            const std::vector<uint32_t> a = cap_stream.value;
            const std::vector<uint8_t> a_kind = cap_stream.kind;
            CaptureModel(c, &entry, r->num_frames);
            if (rec) WriteRecord(rec, name.c_str(), c.name);
            CompareRecordings(log, name.c_str(), c.name, a, a_kind, cap_stream.value, counts);
        }
        // The built model is released before the allocations of its load context, and the file's
        // bytes go last.
        RM_AliasRelease(r);
    }
    RM_FreeAllocs(&ctx);
    ri.Z_Free(bytes);
}

constexpr int kPxTileWidth = 256, kPxTileHeight = 192, kPxColumns = 5;
// 1280 x 1152 pixels. Of the 30 places the 26 configurations fill five rows and the first place of
// the sixth.
constexpr int kPxSheetWidth = kPxTileWidth * kPxColumns, kPxSheetHeight = kPxTileHeight * 6;
constexpr int kPxSkins = 10;

// One configuration drawn into a 256 x 192 tile at the window's lower left and read back.
void RenderTile(const mt_config_t& c, rmodel_t* model, bool fog, std::vector<unsigned char>* tile)
{
    // Errors left by earlier work are thrown away, so what Px_f counts after the tile comes from
    // this tile.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLimp_Begin2D();
    refdef_t view = rv.view;
    view.x = 0;
    // The view counts y from the top of the window while scissor and read-back count from the
    // bottom: with a window 768 high, y is 576, the same area as the GL rectangle starting at 0,
    // 0.
    view.y = glimp.height - kPxTileHeight;
    view.width = kPxTileWidth;
    view.height = kPxTileHeight;
    view.fov_x = 90;
    // Matches 90 degrees across at 256 x 192: the half angle has a tangent of 192 / 256 = 0.75, so
    // 36.87 degrees, doubled 73.74.
    view.fov_y = 73.74f;
    // Without a world loaded the view is marked as holding models only.
    view.rdflags = r_worldmodel ? 0 : VIEW_MODEL_ONLY;
    rv.view = view;
    R_BeginViewFrame();
    R_BuildFrustum();
    R_Begin3DView();
    // The scissor limits the clear to the tile; without it glClear would wipe the whole window.
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, 0, kPxTileWidth, kPxTileHeight);
    gl.glClearColor(0.3f, 0.32f, 0.4f, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glDepthRange(0, 1);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthMask(GL_TRUE);
    // Set after R_Begin3DView and on both branches, so the fog of a tile depends on the argument
    // alone. With this density, e^-1.1 or about a third of the model's own colour is left at a
    // distance of 100.
    if (fog) {
        const float colour[4] = {0.45f, 0.5f, 0.6f, 1};
        gl.glEnable(GL_FOG);
        gl.glFogi(GL_FOG_MODE, GL_EXP);
        gl.glFogf(GL_FOG_DENSITY, 0.011f);
        gl.glFogfv(GL_FOG_COLOR, colour);
    } else {
        gl.glDisable(GL_FOG);
    }
    CaptureModel(c, model, model->alias->num_frames);   // nothing is recorded: the layer is not in
    tile->assign(static_cast<size_t>(kPxTileWidth) * kPxTileHeight * 3, 0);
    // Rows without padding, as the tile buffer is sized for exactly 256 x 3 bytes a row.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, kPxTileWidth, kPxTileHeight, GL_RGB, GL_UNSIGNED_BYTE, tile->data());
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_FOG);
}

// Takes the effect spawns of a picture run and does nothing with them. CaptureModel lets emitters
// of every rate fire, so a hook is needed that keeps no record, the capture layer not being in.
void DropSpawn(unsigned, int, const float*, const float*, int, float, float, float, float, float, float, float, float) {}

// The replacement drawn in a picture run with "gltf": built against `base` from the bytes
// given (a replacement-only model's) or the file found beside the model; null, with the
// reason printed, when it is refused or its materials fail their check.
aliasmodel_t* PxReplacement(const std::string& name, const aliasmodel_t* base, const void* given, int given_length,
                            int given_kind, rmload_t* ctx)
{
    int length = given_length, kind = given_kind;
    // Bytes handed in stay the caller's; only a file found here is freed here. A model without a
    // replacement gives null with no message.
    void* found = given ? nullptr : Mod_FindReplacementFile(name.c_str(), &length, &kind, RMF_BASE_EXISTS);
    const void* bytes = given ? given : found;
    if (!bytes) return nullptr;
    rmreject_t reject{};
    aliasmodel_t* r = RM_BuildReplacement(kind, ctx, name.c_str(), base, bytes, length, false, &reject);
    // Freed as soon as the build is done, so a built model must not keep pointers into the file's
    // bytes.
    if (found) ri.Z_Free(found);
    if (!r) {
        R_Print("r_modeltest px: %s: replacement rejected: %s\n", name.c_str(), reject.message[0] ? reject.message : reject.reason);
        return nullptr;
    }
    // A throwaway entry, there so that the properties are resolved before the material check reads
    // them; it isn't kept.
    rmodel_t entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
    entry.kind = MOD_ALIAS;
    RM_ResolveModelProperties(&entry, r);
    if (RM_CheckPbrMaterials(r->props, name.c_str()) > 0) {
        R_Print("r_modeltest px: %s: replacement rejected (its materials, above): the original is drawn\n", name.c_str());
        RM_AliasRelease(r);
        return nullptr;
    }
    // The caller gets the model uploaded and ready to draw, and has to release it before it frees
    // the load context.
    RMG_Upload(r, r->props);
    return r;
}

// The picture run: each model's 26 configurations as one sheet of tiles.
void Px_f(FILE* list, const char* prefix, bool fog, bool gltf)
{
    char index_name[600], index_path[700];
    std::snprintf(index_name, sizeof index_name, "%s_index.txt", prefix);
    // Opened before any skin is made or hook set, so a failure can return with nothing to undo.
    FILE* index = Diag_GamePath(index_name, index_path, sizeof index_path) ? std::fopen(index_path, "w") : nullptr;
    if (!index) {
        R_Print("r_modeltest: can't write %s\n", index_name);
        return;
    }
    std::vector<unsigned char> sheet(static_cast<size_t>(kPxSheetWidth) * kPxSheetHeight * 3), tile;
    image_t* skins[kPxSkins];
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (int i = 0; i < kPxSkins; i++) {
        float level[3];
        // Each channel lies between 0.10 and 1.00, with the sine shifted by skin and by channel,
        // so the skins differ in colour.
        for (int k = 0; k < 3; k++) level[k] = 0.45f * std::sin(0.7f * i + 0.3f + 2.1f * k) + 0.55f;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Squares of 8 pixels. With the brightening from left to right added below, a
                // mirrored or shifted mapping shows in the picture. The factor runs from 0.3 to 1,
                // so the byte can't overflow: red of skin 0 is 52 at the top left and 174 at the
                // top right.
                const float checker = ((x / 8 + y / 8) & 1) ? 1.0f : 0.0f;
                for (int k = 0; k < 3; k++)
                    rgba[static_cast<size_t>((y * 64 + x) * 4 + k)] =
                        static_cast<uint8_t>(255 * level[k] * (0.3f + 0.35f * checker + 0.35f * x / 63.0f));
                rgba[static_cast<size_t>((y * 64 + x) * 4 + 3)] = 255;
            }
        char name[32];
        std::snprintf(name, sizeof name, "*pxskin%d", i);
        skins[i] = GL_UploadDecoded(name, rgba.data(), 64, 64, 64, 64, IK_SKIN);
    }
    fx_spawn_hook = DropSpawn;
    // Each batch is checked for a GL error as it is drawn, so the count names every faulty
    // draw and not only the first one a tile left standing.
    const int checks_were = rmg_totals.gl_error_checks, seen_before = rmg_totals.gl_errors_seen;
    rmg_totals.gl_error_checks = 1;
    int models = 0, cases = 0, errors = 0;
    std::string name;
    while (NextListedModel(list, name)) {
        void* file = nullptr;
        const int file_length = ri.FS_ReadWhole ? ri.FS_ReadWhole(name.c_str(), &file) : -1;
        // What is drawn: the game's model, or the placeholder of a replacement-only model, or
        // (with "gltf") its replacement; entries of the run's own, with the picture skins.
        rmodel_t drawn{};
        rmload_t ctx{};
        ctx.extlimits = gl_config.extlimits_world;
        ctx.quiet = 1;
        aliasmodel_t* stub = nullptr;
        aliasmodel_t* own = nullptr;
        void* only = nullptr;
        int only_length = 0, only_kind = RMK_NONE;
        if (!file) {
            // A name without a model file matters only when replacements are drawn; otherwise it
            // is passed over without a message or a number.
            if (!gltf) continue;
            only = Mod_FindReplacementFile(name.c_str(), &only_length, &only_kind, RMF_NO_BASE);
            if (!only) continue;
            // Asks the game's own loader for the same name, only to print whether it came from the
            // replacement file. The drawing below uses the run's own placeholder.
            const rmodel_t* looked = Mod_ForName(name.c_str(), false);
            const aliasmodel_t* la = looked && Mod_KindOf(looked) == MOD_ALIAS ? looked->alias : nullptr;
            const char* label = only_kind == RMK_MD3 ? "MD3" : "glTF";
            R_Print("r_modeltest px: %s: Mod_ForName loaded it from its %s file: %s (%i frames, %i vertices, %i triangles)\n",
                    name.c_str(), label, la && RM_ModelProps(la).has_pbr ? "yes" : "NO", la ? la->num_frames : 0,
                    la ? la->num_render_verts : 0, la ? la->num_indices / 3 : 0);
            rmreject_t reject{};
            stub = RM_BuildPlaceholder(only_kind, &ctx, name.c_str(), only, only_length, &reject);
            if (!stub) {
                R_Print("r_modeltest px: %s: %s-only model rejected: %s\n", name.c_str(), label,
                        reject.message[0] ? reject.message : reject.reason);
                RM_FreeAllocs(&ctx);
                ri.Z_Free(only);
                continue;
            }
            std::snprintf(drawn.name, sizeof drawn.name, "%s", name.c_str());
            drawn.kind = MOD_ALIAS;
            drawn.alias = stub;
            RM_ResolveModelProperties(&drawn, stub);
        } else {
            // The model of the run's own, from its MD2 or MDX file (not the game's entry, which
            // may hold its replacement).
            rmreject_t reject{};
            aliasmodel_t* a = file_length > 0 ? RM_Load(&ctx, name.c_str(), static_cast<const uint8_t*>(file),
                                                        static_cast<size_t>(file_length), false, &reject)
                                              : nullptr;
            // A file that is empty or refused by the loader is passed over, and its buffer and
            // allocations are freed here because the clean-up at the end of the loop is skipped.
            if (!a) {
                RM_FreeAllocs(&ctx);
                ri.Z_Free(file);
                continue;
            }
            std::snprintf(drawn.name, sizeof drawn.name, "%s", name.c_str());
            drawn.kind = MOD_ALIAS;
            drawn.alias = a;
            for (int k = 0; k < 3; k++) {
                drawn.mins[k] = -32;
                drawn.maxs[k] = 32;
            }
            RM_ResolveModelProperties(&drawn, a);
            own = a;
        }
        const bool replacement_only = stub != nullptr;
        // The replacement is built against whichever base was made above. For a replacement-only
        // model the bytes already read are passed on; otherwise they are null and the file is
        // looked up.
        aliasmodel_t* replacement = gltf ? PxReplacement(name, drawn.alias, only, only_length, only_kind, &ctx) : nullptr;
        if (replacement) drawn.alias = replacement;
        // Slots 8, 17, 26 and so on stay empty to run the drawing without a skin, and the others
        // repeat the eight pictures: slot 10 takes skin 1. A replacement-only model gets no skins
        // at all.
        for (int i = 0; i < 64; i++) drawn.skins[i] = replacement_only || i % 9 == 8 ? nullptr : skins[i % 9];
        // PxReplacement has already uploaded a replacement, so a base is uploaded only when it is
        // the one to be drawn.
        if (stub && !replacement) RMG_Upload(stub, stub->props);
        if (own && !replacement) RMG_Upload(own, own->props);
        // Clears the last model's tiles and leaves the four spare places black.
        std::fill(sheet.begin(), sheet.end(), 0);
        for (int n = 0; n < kConfigCount; n++) {
            RenderTile(kConfigs[n], &drawn, fog, &tile);
            while (gl.glGetError() != GL_NO_ERROR) errors++;
            // Tile 7 goes to column 2 of row 1. GL reads rows from the bottom up and the sheet is
            // kept from the top down, so row y of the tile comes from row 191 - y of the
            // read-back.
            const int column = n % kPxColumns, row = n / kPxColumns;
            for (int y = 0; y < kPxTileHeight; y++)
                std::memcpy(&sheet[(static_cast<size_t>(row * kPxTileHeight + y) * kPxSheetWidth + column * kPxTileWidth) * 3],
                            &tile[static_cast<size_t>(kPxTileHeight - 1 - y) * kPxTileWidth * 3],
                            static_cast<size_t>(kPxTileWidth) * 3);
        }
        // The replacement goes before the base it was built against, then the context's
        // allocations, then the file bytes.
        if (replacement) RM_AliasRelease(replacement);
        if (stub) RM_AliasRelease(stub);
        if (own) RM_AliasRelease(own);
        RM_FreeAllocs(&ctx);
        if (only) ri.Z_Free(only);
        if (file) ri.Z_Free(file);
        char pic[600], path[700];
        // The number counts drawn models only, so names passed over leave no gap, and it matches
        // the number in the index line below.
        std::snprintf(pic, sizeof pic, "%s_%03d.tga", prefix, models);
        if (Diag_GamePath(pic, path, sizeof path)) {
            // An older picture of this number is removed first, so a failed write can't leave it
            // standing as this run's result.
            std::remove(path);
            R_WriteImageFile(path, sheet.data(), kPxSheetWidth, kPxSheetHeight, 0, IMAGE_TGA, 0);
        }
        std::fprintf(index, "%03d %s\n", models, name.c_str());
        models++;
        cases += kConfigCount;
    }
    rmg_totals.gl_error_checks = checks_were;
    // Two sources are added: errors caught by the check after each batch, and those still standing
    // when a tile was finished.
    errors += rmg_totals.gl_errors_seen - seen_before;
    std::fprintf(index, "# configurations (row by row, %d per row):", kPxColumns);
    for (const mt_config_t& c : kConfigs) std::fprintf(index, " %s", c.name);
    std::fprintf(index, "\n");
    std::fclose(index);
    for (image_t* skin : skins)
        if (skin) GL_FreeImage(skin);
    R_Print("r_modeltest px: %i models, %i cases%s, GL errors seen %i, pictures %s_NNN.tga\n", models, cases,
            fog ? " (fog)" : "", errors, prefix);
}

}  // namespace

// Reads the arguments and chooses between the picture run and the recording run. The files are
// opened before MT_Begin, so an early return leaves the renderer's state untouched.
void Test_f()
{
    if (ri.Cmd_ArgCount() < 2) {
        R_Print("usage: r_modeltest <listfile> [logfile] [gltf | px [fog] [gltf]]\n");
        return;
    }
    const char* list_name = ri.Cmd_ArgAt(1);
    char list_path[512];
    FILE* list = Diag_GamePath(list_name, list_path, sizeof list_path) ? std::fopen(list_path, "r") : nullptr;
    if (!list) {
        R_Print("r_modeltest: can't open %s\n", list_name);
        return;
    }
    const bool px = ri.Cmd_ArgCount() >= 4 && !std::strcmp(ri.Cmd_ArgAt(3), "px");
    // Without a GL context a picture run doesn't start here; it goes on to the opening of the log,
    // which also asks for a context, and ends there with a message.
    if (px && ri.Cmd_ArgCount() >= 3 && glimp.context) {
        bool fog = false, gltf = false;
        // The words after "px" may come in any order, and unknown ones are ignored.
        for (int i = 4; i < ri.Cmd_ArgCount(); i++) {
            fog |= !std::strcmp(ri.Cmd_ArgAt(i), "fog");
            gltf |= !std::strcmp(ri.Cmd_ArgAt(i), "gltf");
        }
        MT_Begin(false);
        Px_f(list, ri.Cmd_ArgAt(2), fog, gltf);
        MT_End();
        std::fclose(list);
        return;
    }
    const char* log_name = ri.Cmd_ArgCount() >= 3 ? ri.Cmd_ArgAt(2) : "dvmodeltest.txt";
    const bool compare = ri.Cmd_ArgCount() >= 4 && !std::strcmp(ri.Cmd_ArgAt(3), "gltf");
    mt_compare_counts_t counts{};
    // "dump" counts only as the word right after "gltf", since the records hold the replacements'
    // recordings.
    const bool dump = compare && ri.Cmd_ArgCount() >= 5 && !std::strcmp(ri.Cmd_ArgAt(4), "dump");
    char log_path[512];
    FILE* log = Diag_GamePath(log_name, log_path, sizeof log_path) && glimp.context ? std::fopen(log_path, "w") : nullptr;
    if (!log) {
        R_Print("r_modeltest: can't write %s\n", log_name);
        std::fclose(list);
        return;
    }
    FILE* rec = nullptr;
    if (dump) {
        char rec_name[600], rec_path[700];
        std::snprintf(rec_name, sizeof rec_name, "%s.rec", log_name);
        rec = Diag_GamePath(rec_name, rec_path, sizeof rec_path) ? std::fopen(rec_path, "wb") : nullptr;
        // The comparison goes on without a dump; WriteRecord is called only when there is a file.
        if (!rec) R_Print("r_modeltest: can't write %s\n", rec_name);
    }
    MT_Begin(true);

    int models = 0, cases = 0, skipped = 0;
    std::string name;
    while (NextListedModel(list, name)) {
        void* file = nullptr;
        const int length = ri.FS_ReadWhole ? ri.FS_ReadWhole(name.c_str(), &file) : -1;
        // Not counted as skipped: that number holds only files that were there but could not be
        // loaded.
        if (!file) continue;   // a missing file is skipped silently
        // A model of the run's own, read from its MD2 or MDX file: the game's table (and the
        // replacement it may hold for the name) is not touched.
        rmload_t ctx{};
        ctx.extlimits = gl_config.extlimits_world;
        ctx.quiet = 1;
        rmreject_t reject{};
        aliasmodel_t* a = length > 0 ? RM_Load(&ctx, name.c_str(), static_cast<const uint8_t*>(file),
                                               static_cast<size_t>(length), false, &reject)
                                     : nullptr;
        if (!a) {
            skipped++;
            RM_FreeAllocs(&ctx);
            ri.Z_Free(file);
            continue;
        }
        rmodel_t model{};
        std::snprintf(model.name, sizeof model.name, "%s", name.c_str());
        model.kind = MOD_ALIAS;
        model.alias = a;
        for (int k = 0; k < 3; k++) {
            model.mins[k] = -32;
            model.maxs[k] = 32;
        }
        // Every ninth slot, from 8 to 62, is empty, so a draw that picks one of them runs the case
        // without a skin.
        for (int i = 0; i < 64; i++) model.skins[i] = i % 9 == 8 ? nullptr : &mt->skins[i];
        RM_ResolveModelProperties(&model, a);
        RMG_Upload(a, a->props);
        models++;
        cases += kConfigCount;
        // One line for each configuration: name, configuration, hash and word count. The hash is
        // taken at once, as the next capture clears the stream.
        for (const mt_config_t& c : kConfigs) {
            const int words = CaptureModel(c, &model, a->num_frames);
            std::fprintf(log, "%s | %s | OK %08x %i\n", name.c_str(), c.name, WordHash(cap_stream.value), words);
        }
        // Done while the model is still alive: the replacement is built against it, and the model
        // is drawn again beside it.
        if (compare) CompareReplacement(log, rec, name, &model, &counts);
        RM_AliasRelease(a);
        RM_FreeAllocs(&ctx);
        ri.Z_Free(file);
    }
    std::fclose(list);

    // Empties cap_stream and frees the test state, so recordings have to be used before this. The
    // summary below needs only the counters.
    MT_End();
    std::fprintf(log, "# %i models, %i cases, %i skipped\n", models, cases, skipped);
    if (compare)
        std::fprintf(log, "# gltf replacements: %i identical, %i near, %i different\n", counts.identical, counts.near,
                     counts.different);
    std::fclose(log);
    if (rec) std::fclose(rec);
    R_Print("r_modeltest: %i models, %i cases (%i skipped), log %s\n", models, cases, skipped, log_name);
}

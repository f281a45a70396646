// The shading test sheets (r_pbrtest CASEFILE PREFIX): each model of a case file drawn through
// the alias drawing into a row of square tiles, one per viewing direction and lighting set-up
// the file gives, written as one picture per model with an index.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/models/r_model.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/screen/r_shot.h"
#include "renderer/world/r_world.h"

namespace {

// At the largest tile size, 64 tiles make a strip 64 * 512 = 32768 pixels wide, which still fits
// the 16-bit width of a TGA header. Tile lines past this number are skipped without a message.
constexpr int kPbrMaxTiles = 64;
// Sizes the light array in RenderTile. Pbr_ParseTile refuses a line with more lights, so the copy
// there stays in bounds.
constexpr int kPbrMaxLights = 8;

// The values stay in force from model to model until a line changes them. A model is drawn only
// once its tiles are all read, so a size line after those tiles still applies to them.
struct pbr_case_t {
    int size = 64;
    float distance = 1024;
    float fov = 1.25f;
};

// An out-of-range size goes back to the default and isn't clamped: 600 gives 64, not 512.
void CheckSize(pbr_case_t* c)
{
    if (c->size < 8 || c->size > 512) c->size = 64;
}

struct pbr_model_t {
    char name[64];
    std::vector<pbr_tile_t> tiles;
};

// A zero vector is left as it is, which avoids dividing by zero.
void Normalise(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0)
        for (int i = 0; i < 3; i++) v[i] /= length;
}

// Draws one tile into the window's lower left and reads it back (size x size RGB).
void RenderTile(const pbr_tile_t& tile, rmodel_t* model, const pbr_case_t& c, const float floor[3],
                std::vector<unsigned char>* pixels)
{
    // The calls below overwrite parts of rv, so all of it is copied here and put back after the
    // read-back. The cvar values are handled the same way; an early return added between would
    // leave them changed.
    const r_view_t saved = rv;
    const float directional = r_directional_lighting ? r_directional_lighting->value : 0;
    const float shadows = gl_shadows ? gl_shadows->value : 0;
    const float lerp = r_lerpmodels ? r_lerpmodels->value : 0;
    // glGetError can hold several recorded errors and gives one per call, so the loop empties what
    // earlier drawing left.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    render_entity_t e{};
    e.model = model;
    // Both origins are the same point, so a blend between them can't move the model.
    for (int i = 0; i < 3; i++) e.origin[i] = e.oldorigin[i] = floor[i];
    const bool dir = tile.light.kind == 1;
    e.flags2 = dir ? 1024 : 0;
    if (r_directional_lighting) r_directional_lighting->value = dir ? 1 : 0;
    if (gl_shadows) gl_shadows->value = 0;

    refdef_t view{};
    view.x = 0;
    // The view's y counts from the top of the window, while GL counts from the bottom. With a
    // height of 1080 and a size of 64, y = 1016 is the lower left square that the scissor and
    // glReadPixels address as 0, 0.
    view.y = glimp.height - c.size;
    view.width = view.height = c.size;
    view.fov_x = view.fov_y = c.fov;
    for (int i = 0; i < 3; i++) view.vieworg[i] = floor[i] + tile.direction[i] * c.distance;
    const float horizontal = std::sqrt(tile.direction[0] * tile.direction[0] + tile.direction[1] * tile.direction[1]);
    // The camera sits out along the tile's direction and these angles turn it back to the model.
    // Direction (0, 1, 0) gives pitch 0 and yaw -90; (0, 0, 1), straight above, gives pitch 90,
    // since atan2 copes with a horizontal length of 0.
    view.viewangles[0] = static_cast<float>(std::atan2(tile.direction[2], horizontal) * 180 / M_PI);
    view.viewangles[1] = static_cast<float>(std::atan2(-tile.direction[1], -tile.direction[0]) * 180 / M_PI);
    dlight_t lights[kPbrMaxLights];
    for (int i = 0; i < tile.light_count; i++) {
        lights[i] = tile.lights[i];
        // The file gives light origins relative to the model, so the copy is moved to the floor
        // point and the tile itself stays unchanged.
        for (int k = 0; k < 3; k++) lights[i].origin[k] += floor[k];
    }
    view.dlights = lights;
    view.num_dlights = tile.light_count;
    // A fixed time keeps whatever depends on the view's time the same in every tile.
    view.time = 0.5f;
    view.lightstyles = saved.view.lightstyles;
    view.rdflags = r_worldmodel ? 0 : VIEW_MODEL_ONLY;
    R_CopyView(&view, &rv.view);
    R_BeginViewFrame();
    R_BuildFrustum();
    R_Begin3DView();

    // Set after R_Begin3DView so that these states win over what it set. The scissor is needed
    // because glClear ignores the viewport and would otherwise clear the whole window.
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, 0, c.size, c.size);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glDepthRange(0, 1);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_FOG);
    gl.glEnable(GL_TEXTURE_2D);

    // The hooks are global, so they are set only around this one draw and reset straight after it;
    // otherwise later alias draws would see the test light.
    rm_test_hooks.light = tile.light;
    rm_test_hooks.model_test = true;
    Prof_Count(PC_ALIAS_DRAWS);
    rv.current_entity = &e;
    rv.current_model = model;
    Prof_Begin(PZ_ALIAS_MODELS);
    R_DrawAliasModel(&e, 0);
    Prof_End(PZ_ALIAS_MODELS);
    rm_test_hooks.light = {};
    rm_test_hooks.model_test = false;

    pixels->assign(static_cast<size_t>(c.size) * c.size * 3, 0);
    // The default alignment of 4 pads RGB rows: a size of 65 has 195 bytes a row but would be
    // written as 196, past the end of the buffer.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, c.size, c.size, GL_RGB, GL_UNSIGNED_BYTE, pixels->data());
    gl.glDisable(GL_SCISSOR_TEST);
    rv = saved;
    if (r_directional_lighting) r_directional_lighting->value = directional;
    if (gl_shadows) gl_shadows->value = shadows;
    if (r_lerpmodels) r_lerpmodels->value = lerp;
    GLimp_Begin2D();
}

// The number is used up even when the model is refused here, so picture numbers can have gaps; the
// index lists only the models that got past this check.
void PtModel(const pbr_model_t& m, const pbr_case_t& c, const char* prefix, int number, FILE* index, const float floor[3])
{
    rmodel_t* model = m.name[0] ? Mod_ForName(m.name, false) : nullptr;
    if (!model || Mod_KindOf(model) != MOD_ALIAS || m.tiles.empty()) {
        R_Print("r_pbrtest: %s: not loaded or no tiles\n", m.name);
        return;
    }
    const int count = static_cast<int>(m.tiles.size());
    const int width = count * c.size;
    std::vector<unsigned char> strip(static_cast<size_t>(width) * c.size * 3, 0), tile;
    for (int t = 0; t < count; t++) {
        RenderTile(m.tiles[static_cast<size_t>(t)], model, c, floor, &tile);
        // GL returns the bottom row first and the strip holds the top row first, so with size 64
        // row 0 takes tile row 63. With three such tiles, row 1 of tile 2 starts at pixel 192 +
        // 128 = 320, byte 960.
        for (int y = 0; y < c.size; y++)
            std::memcpy(&strip[(static_cast<size_t>(y) * width + static_cast<size_t>(t) * c.size) * 3],
                        &tile[static_cast<size_t>(c.size - 1 - y) * c.size * 3], static_cast<size_t>(c.size) * 3);
    }
    char name[600], path[700];
    std::snprintf(name, sizeof name, "%s_%03d.tga", prefix, number);
    if (Diag_GamePath(name, path, sizeof path)) {
        std::remove(path);
        R_WriteImageFile(path, strip.data(), width, c.size, 0, IMAGE_TGA, 0);
    }
    std::fprintf(index, "model %03d %s %d\n", number, m.name, count);
    for (int t = 0; t < count; t++) std::fprintf(index, "tile %d %s\n", t, m.tiles[static_cast<size_t>(t)].name);
}

}  // namespace

// Probes up to 24 points ahead of the current view and takes the first where the light lookup
// reports a spot. The result is the probe point itself, not the spot that was hit.
void MT_FindFloor(float out[3])
{
    const float* o = rv.view.vieworg;
    float forward[3];
    Vec3_Copy(rv.forward, forward);
    for (int distance : {80, 50, 30, 10})
        for (int dz : {-20, -35, -10, 0, -50, -70}) {
            vec3_t p, light;
            for (int i = 0; i < 3; i++) p[i] = o[i] + forward[i] * static_cast<float>(distance);
            p[2] += static_cast<float>(dz);
            // Cleared before each lookup, so a spot left by an earlier one can't pass for a hit.
            Vec3_Clear(r_lightspot);
            R_LightColorAt(p, light);
            if (r_lightspot[0] != 0 || r_lightspot[1] != 0 || r_lightspot[2] != 0) {
                Vec3_Copy(p, out);
                R_Print("r_modeltest: floor found at forward %i, dz %i\n", distance, dz);
                return;
            }
        }
    // The fallback is the same point as the first probe: 80 forward and 20 down.
    for (int i = 0; i < 3; i++) out[i] = o[i] + forward[i] * 80;
    out[2] -= 20;
    R_Print("r_modeltest: no floor found, shadows will not be exercised\n");
}

// Takes the extra lights off the end of the line first, then reads name, direction and mode, then
// the mode's numbers. On false, the output may be partly filled and must be dropped.
bool Pbr_ParseTile(const char* line, pbr_tile_t* out)
{
    *out = {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Each " dl " brings one extra light of seven numbers.
    std::vector<std::string> pieces;
    for (size_t at; (at = text.rfind(" dl ")) != std::string::npos;) {
        pieces.push_back(text.substr(at + 4));
        text.resize(at);
    }
    if (pieces.size() > kPbrMaxLights) return false;
    // The pieces were cut from the end of the line, so walking them backwards restores the file's
    // order.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        float v[7];
        char tail = 0;
        // The last %c catches anything after the seventh number: an eighth value makes the result
        // 8, and the line is refused.
        if (std::sscanf(it->c_str(), "%f %f %f %f %f %f %f %c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &tail) != 7)
            return false;
        dlight_t& l = out->lights[out->light_count++];
        for (int k = 0; k < 3; k++) {
            l.origin[k] = v[k];
            l.colour[k] = v[3 + k];
        }
        l.intensity = v[6];
    }
    char mode[16] = "";
    int used = 0;
    // %n isn't counted in the result, so 5 means all fields were read; it gives the offset where
    // the mode's numbers start.
    if (std::sscanf(text.c_str(), "tile %31s %f %f %f %15s%n", out->name, &out->direction[0], &out->direction[1],
                    &out->direction[2], mode, &used) != 5)
        return false;
    std::vector<float> numbers;
    const char* p = text.c_str() + used;
    for (int n = 0; n < 48; n++) {
        char* end = nullptr;
        const float f = std::strtof(p, &end);
        // strtof leaves end at p when no number follows, which ends the list at the line's end or
        // at other text.
        if (end == p) break;
        if (!std::isfinite(f)) return false;   // "nan" and "inf" read as numbers but are none
        numbers.push_back(f);
        p = end;
    }
    Normalise(out->direction);
    out->light.on = true;
    if (!std::strcmp(mode, "dir")) {
        if (numbers.empty()) return false;
        const int a = Diag_Int(numbers[0]);
        // The first number is the light count, then come six per light: direction, then colour.
        // Two lights need 13 numbers; the second has its direction at 7 to 9 and its colour at 10
        // to 12.
        if (a < 0 || a > RM_TEST_LIGHTS || static_cast<int>(numbers.size()) < 6 * a + 1) return false;
        out->light.kind = 1;
        out->light.count = a;
        for (int i = 0; i < a; i++)
            for (int k = 0; k < 3; k++) {
                out->light.dirs[i][k] = numbers[static_cast<size_t>(1 + 6 * i + k)];
                out->light.colours[i][k] = numbers[static_cast<size_t>(4 + 6 * i + k)];
            }
        return true;
    }
    const bool table = !std::strcmp(mode, "table");
    if ((!table && std::strcmp(mode, "flat")) || numbers.empty()) return false;
    out->light.kind = table ? 0 : 2;
    // With fewer than three numbers the first serves all channels: "flat 0.5" gives 0.5, 0.5, 0.5.
    for (int k = 0; k < 3; k++) out->light.colour[k] = numbers.size() >= 3 ? numbers[static_cast<size_t>(k)] : numbers[0];
    return true;
}

void R_PbrTest_f()
{
    if (ri.Cmd_ArgCount() < 3) {
        R_Print("usage: r_pbrtest CASEFILE PREFIX   (development)\n");
        return;
    }
    const char* case_name = ri.Cmd_ArgAt(1);
    char case_path[512];
    FILE* cases = Diag_GamePath(case_name, case_path, sizeof case_path) ? std::fopen(case_path, "r") : nullptr;
    if (!cases) {
        R_Print("r_pbrtest: can't open %s\n", case_name);
        return;
    }
    char prefix[400];
    std::snprintf(prefix, sizeof prefix, "%s", ri.Cmd_ArgAt(2));
    char index_name[420], index_path[512];
    std::snprintf(index_name, sizeof index_name, "%s_index.txt", prefix);
    FILE* index = Diag_GamePath(index_name, index_path, sizeof index_path) ? std::fopen(index_path, "w") : nullptr;
    if (!index || !glimp.context) {
        R_Print("r_pbrtest: can't write %s\n", index_name);
        std::fclose(cases);
        if (index) std::fclose(index);
        return;
    }
    float floor[3];
    // Looked up once from the view at the time of the command, so all models and tiles share one
    // spot.
    MT_FindFloor(floor);
    pbr_case_t settings;
    pbr_model_t current{};
    bool have_model = false;
    int models = 0;
    // Called when the next model line arrives and again at the end of the file, as only then is
    // the tile list complete.
    auto render = [&] {
        if (have_model) PtModel(current, settings, prefix, models++, index, floor);
    };
    char line[1024];
    while (std::fgets(line, sizeof line, cases)) {
        char word[64];
        int n = 0;
        float f = 0;
        if (std::sscanf(line, "model %63s", word) == 1) {
            render();
            current = {};
            std::snprintf(current.name, sizeof current.name, "%s", word);
            have_model = true;
        } else if (!std::strncmp(line, "tile ", 5)) {
            // Tile lines before the first model line have nothing to belong to and are skipped.
            if (!have_model || current.tiles.size() >= kPbrMaxTiles) continue;
            pbr_tile_t tile;
            if (Pbr_ParseTile(line, &tile))
                current.tiles.push_back(tile);
            else
                R_Print("r_pbrtest: bad line: %s", line);
        } else if (std::sscanf(line, "size %d", &n) == 1) {
            settings.size = n;
            CheckSize(&settings);
        } else if (std::sscanf(line, "dist %f", &f) == 1) {
            settings.distance = f;
            CheckSize(&settings);
        } else if (std::sscanf(line, "fov %f", &f) == 1) {
            settings.fov = f;
            CheckSize(&settings);
        }
    }
    // The last model has no model line after it to start its drawing.
    render();
    std::fclose(cases);
    std::fclose(index);
    R_Print("r_pbrtest: %i models, tiles of %i pixels, pictures %s_NNN.tga\n", models, settings.size, prefix);
}

// Level preparation: the renderer learns the map and everything its configstrings name
// (models, pictures, players, skins, sky and fog) before the first view of the level is drawn,
// the loading line telling the player which step runs. Also the scene pools and the view
// weapon's test commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/cl_local.h"
#include "client/hud/hud.h"
#include "client/cl_ref.h"
#include "client/cl_window.h"
#include "client/console.h"
#include "client/scene/cl_casings.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/cmodel.h"
#include "common/files.h"
#include "common/log.h"
#include "common/map_timing.h"
#include "sys/sys.h"

// Turns the level's configstrings into renderer handles, kept at the same indices as the strings
// that name them. V_PrepareLevel runs the whole sequence: it clears the old handles, opens
// registration, loads the world, models, pictures, players, skins, sky and fog, closes
// registration, logs the timings and marks the level prepared. Step and PumpWindow keep the screen
// and window alive in between, and the V_Safe functions screen file names before the renderer sees
// them. V_EnsurePools sizes the scene's arrays, and the gun commands set the test model and frame.
std::vector<rmodel_t*> cl_model_draw;
std::vector<image_t*> cl_image_draw;
rmodel_t* cl_gib_models[5];
int cl_gun_test_frame;
rmodel_t* cl_gun_test_model;

namespace {

constexpr const char* kReservedPlayer = "#dvx_reserved_player";
constexpr int kReservedIndex = 255;
constexpr const char* kFirstWeapon = "w_tommygun.mdx";
constexpr int kLoadingNameChars = 37;

// Filled near the end of V_PrepareLevel. CL_RagdollAddPartEntity takes parts from it when a client
// has none of its own.
cl_player_t base_player;

void Status(const char* text) { Com_sprintf(scr_loading_status, sizeof scr_loading_status, "%s", text); }

// The loading line is drawn at once, and the window kept alive, between the steps.
void Step(const char* text)
{
    // A null text redraws with the line as it was.
    if (text) Status(text);
    SCR_DrawFrame();
}

void PumpWindow()
{
    if (!cls.headless && vid_ref_state.active) VID_PumpEvents();
}

int Elapsed(double since) { return static_cast<int>((Log_Seconds() - since) * 1000 + 0.5); }

// Does nothing when the size already fits, so repeated calls are cheap. A real resize can move the
// storage, so no pointer into a pool may be kept across it.
template <typename T>
void Resize(std::vector<T>& pool, int capacity, const char* what)
{
    if (static_cast<int>(pool.size()) == capacity) return;
    try {
        pool.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
        Com_RaiseError(ERR_FATAL, "V_EnsurePools: out of memory (%s %i)", what, capacity);
    }
}

// Both the index and the name must match; the name at another index is treated as an ordinary "#"
// entry.
bool ReservedAt(int index, const char* name) { return index == kReservedIndex && std::strcmp(name, kReservedPlayer) == 0; }

}  // namespace

const cl_player_t& CL_BasePlayer() { return base_player; }

void V_EnsurePools()
{
    // The cvar picks the column: 0 for the normal sizes, 1 for the extended ones.
    const int big = Cvar_ValueOf("dv_extlimits_world") != 0 ? 1 : 0;
    Resize(cl_scene.entities, SCENE_ENTITIES[big], "entities");
    Resize(cl_scene.particles, SCENE_PARTICLES[big], "particles");
    Resize(cl_scene.weather, SCENE_WEATHER[big], "weather particles");
}

bool V_SafeConfigName(const char* name)
{
    if (FS_ValidGamePath(name)) return true;
    Com_PrintMessage("Refused file name from the server: \"%s\"\n", name);
    return false;
}

// The slash is skipped for the check only. The renderer still receives the name as the server sent
// it.
bool V_SafePictureName(const char* name)
{
    // A picture named from the game folder's root starts with one '/': that form stays inside.
    if (FS_ValidGamePath(name[0] == '/' ? name + 1 : name)) return true;
    Com_PrintMessage("Refused file name from the server: \"%s\"\n", name);
    return false;
}

void V_PrepareLevel()
{
    const server_caps_t& caps = cl.caps;
    // Each base and count falls back to a fixed value when the server's capabilities leave it at
    // zero.
    const int models_base = caps.cs_models > 0 ? caps.cs_models : CS_SECTIONS_START;
    const int model_count = caps.max_models > 0 ? caps.max_models : 256;
    const int images_base = caps.cs_images > 0 ? caps.cs_images : 672;
    const int image_count = caps.max_images > 0 ? caps.max_images : 256;
    const int skins_base = caps.cs_skins > 0 ? caps.cs_skins : 928;
    const int players_base = caps.cs_playerskins > 0 ? caps.cs_playerskins : 1696;
    const int client_count = caps.max_clients > 0 ? caps.max_clients : 256;
    const char* world = CL_ConfigString(models_base + 1);
    const size_t length = std::strlen(world);
    // With no world named yet nothing is touched, and cl_level_prepared keeps its value.
    if (!length) return;
    SCR_DirtyWholeScreen();
    const ref_export_t& r = re();
    // Sized to the configstring range and filled with null, so no handle of the previous level
    // survives and each index below is in bounds.
    cl_model_draw.assign(static_cast<size_t>(model_count), nullptr);
    cl_image_draw.assign(static_cast<size_t>(image_count), nullptr);
    V_ClearPartHandles();
    CL_CasingsClear();

    // "maps/NAME.bsp" gives the renderer NAME; a longer name is cut to the buffer.
    const size_t start = std::min<size_t>(length, 5);
    // Both cuts are limited by the length, so the count cannot go negative. "maps/test.bsp" has 13
    // characters: 5 and 4 are taken off and "test" remains; a 7-character name leaves nothing.
    const size_t cut = std::min<size_t>(length - start, 4);
    char map[32];
    Com_sprintf(map, sizeof map, "%.*s", static_cast<int>(length - start - cut), world + start);
    const double began = Log_Seconds();
    // Counts at the start; the log line at the end reports the difference.
    const unsigned warnings = Log_CountAtLevel(LOG_LEVEL_WARN), errors = Log_CountAtLevel(LOG_LEVEL_ERROR);
    char status[SCR_LOADING_STATUS_CHARS];
    Com_sprintf(status, sizeof status, "Map: %s", map);
    if (!V_SafeConfigName(world)) {
        // Refused once, not every frame: the level counts as prepared with nothing in it.
        cl_level_prepared = true;
        return;
    }
    Step(status);
    if (r.R_MapRegistrationStart) r.R_MapRegistrationStart(map);
    const int world_ms = Elapsed(began);
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.world", "map=%s ms=%d", map, world_ms);

    Step("pics");
    for (int i = 0; i < 5; i++) {
        char name[64];
        Com_sprintf(name, sizeof name, "models/props/gibs/gib%i.mdx", i + 1);
        cl_gib_models[i] = r.R_MapRegistrationModel ? r.R_MapRegistrationModel(name) : nullptr;
    }
    // Entry 0 is fixed, and the "#" names met below are appended in configstring order, so a
    // weapon number is an index into this list.
    cl_weapon_models.assign(1, kFirstWeapon);

    // Models: inline ones ("*N") are the map's own; "#NAME" only names a view weapon.
    const double models_began = Log_Seconds();
    int models = 0;
    // Index 1 is the world itself, and the list ends at the first empty string. The count takes in
    // the world and the "#" names but not the inline models.
    for (int i = 1; i < model_count; i++) {
        const char* name = CL_ConfigString(models_base + i);
        if (!name[0]) break;
        // Skipped rather than ending the loop, since more models may follow the reserved entry.
        if (ReservedAt(i, name)) continue;
        if (name[0] != '*') {
            Com_sprintf(status, sizeof status, "%.*s", kLoadingNameChars, name);
            Status(status);
            models++;
            // A full redraw for each model happens only in developer mode; otherwise the new
            // status waits for the next drawn frame.
            if (Cvar_ValueOf("developer") != 0) SCR_DrawFrame();
        }
        PumpWindow();
        if (name[0] == '#') {
            // Names past the limit are dropped and long ones cut to 63 characters. The "#" entry
            // keeps a null model handle.
            if (cl_weapon_models.size() < CL_PLAYER_WEAPONS) cl_weapon_models.emplace_back(std::string(name + 1, std::min<size_t>(std::strlen(name + 1), 63)));
            continue;
        }
        if (name[0] == '*') {
            const int n = std::atoi(name + 1);
            // Number 0 is the world and the count is one past the last, so with 5 brush models
            // only "*1" to "*4" pass.
            if (n < 1 || n >= CM_ModelCount())
                Com_RaiseError(ERR_DROP, "CM_InlineModel: bad number: %s, map \"%s\" has %d brush models", name, CM_MapName(),
                               CM_ModelCount());
        } else if (!V_SafeConfigName(name)) {
            // A refused name leaves null at its own index, and the models after it keep theirs.
            continue;
        }
        if (r.R_MapRegistrationModel) cl_model_draw[static_cast<size_t>(i)] = r.R_MapRegistrationModel(name);
    }
    const int models_ms = Elapsed(models_began);
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.models", "count=%d ms=%d", models, models_ms);

    Step("images");
    const double images_began = Log_Seconds();
    int images = 0;
    for (int i = 1; i < image_count; i++) {
        const char* name = CL_ConfigString(images_base + i);
        if (!name[0]) break;
        images++;
        // Names starting with "@" and refused names are counted but not looked up, so their
        // handles stay null.
        if (name[0] == '@' || !V_SafePictureName(name)) continue;
        if (r.Draw_LookupPic) cl_image_draw[static_cast<size_t>(i)] = r.Draw_LookupPic(name);
        PumpWindow();
    }
    const int images_ms = Elapsed(images_began);
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.images", "count=%d ms=%d", images, images_ms);

    const double clients_began = Log_Seconds();
    int clients = 0;
    for (int i = 0; i < client_count; i++) {
        const char* text = CL_ConfigString(players_base + i);
        // Player slots can have gaps, so an empty one is passed over instead of ending the loop.
        if (!text[0]) continue;
        Com_sprintf(status, sizeof status, "client %i", i);
        Step(status);
        PumpWindow();
        CL_PlayerConfigChanged(i);
        clients++;
    }

    // A second pass, run once the handles are filled. Skins are added to the model at the same
    // index; where its handle is null, CL_ModelForIndex is asked instead.
    for (int i = 1; i < model_count; i++) {
        const char* name = CL_ConfigString(models_base + i);
        if (!name[0]) break;
        const char* skins = CL_ConfigString(skins_base + i);
        if (!skins[0] || ReservedAt(i, name)) continue;
        rmodel_t* model = cl_model_draw[static_cast<size_t>(i)];
        if (!model) CL_ModelForIndex(&model, i);
        else V_AddModelSkins(model, skins);
    }

    const double finish_began = Log_Seconds();
    const int clients_ms = Elapsed(clients_began);
    Log_Event(LOG_AREA_MAP, LOG_LEVEL_DEBUG, "map.clients", "count=%d ms=%d", clients, clients_ms);
    // Same "name\model/skin" form as a player's configstring.
    CL_SetupPlayerModel(&base_player, "unnamed\\male_thug/001 001 001");

    Step("sky");
    const char* sky = CL_ConfigString(CS_SKY);
    // An empty name goes through to the renderer unchecked by the path test; a refused one leaves
    // the sky call out.
    if (r.R_LoadSky && (!sky[0] || V_SafeConfigName(sky))) r.R_LoadSky(sky);
    if (r.R_SetMapFog) {
        // Zeroed first because sscanf stops at the first number it cannot read: "1 0.5" gives 1,
        // 0.5 and 0.
        vec3_t colour = {}, colour2 = {};
        std::sscanf(CL_ConfigString(3), "%f %f %f", &colour[0], &colour[1], &colour[2]);
        std::sscanf(CL_ConfigString(5), "%f %f %f", &colour2[0], &colour2[1], &colour2[2]);
        r.R_SetMapFog(static_cast<float>(std::atof(CL_ConfigString(2))), colour,
                      static_cast<float>(std::atof(CL_ConfigString(4))), colour2);
    }
    // The casing descriptors the models' declarations name are read now, not at the first shot.
    if (Cvar_ValueOf("cl_casings") != 0 && r.R_AnimTable)
        for (int i = 1; i < model_count && CL_ConfigString(models_base + i)[0]; i++) {
            rmodel_t* model = cl_model_draw[static_cast<size_t>(i)];
            const sidecar_t* declaration = model ? r.R_AnimTable(model) : nullptr;
            if (declaration && declaration->eject_file[0]) CL_CasingLoad(declaration->eject_file, true);
        }
    // The pictures are touched while registration is still open, so this stays ahead of
    // R_MapRegistrationEnd.
    SCR_TouchPics();
    if (r.R_MapRegistrationEnd) r.R_MapRegistrationEnd();
    Status("");
    CDAudio_StartTrack(std::atoi(CL_ConfigString(CS_CDTRACK)), true);   // the level's music, looping

    if (Log_Passes(LOG_AREA_MAP, LOG_LEVEL_INFO)) {
        char line[1024] = "";
        if (r.R_StatusLine) {
            // The leading space separates the renderer's text from the log line it is appended to,
            // so the renderer gets one byte less of the buffer.
            line[0] = ' ';
            r.R_StatusLine(1, line + 1, static_cast<int>(sizeof line) - 1);
        }
        // A local server's spawn of this very map times the load from the spawn's start, and
        // counts the warnings and errors since then.
        const sv_map_timing_t& spawn = com_map_timing;
        // The spawn record is used only if it is complete, a server runs in this process and the
        // map names agree, ignoring case.
        const bool spawned = spawn.complete && Com_GetServerState() != 0 && !Com_CompareNoCase(spawn.map, map);
        char spawn_text[256] = "";
        int ms = Elapsed(began);
        unsigned warnings_since = warnings, errors_since = errors;
        if (spawned) {
            // The record's times are on the system clock; step 4 began `client_ms` ago.
            const double now = Sys_Microseconds() * 1e-6;
            // Moves the start of this function onto the system clock. If now is 50.0 and 2.0
            // seconds have passed, step4 is 48.0; a spawn that ended at 47.5 then gives
            // connect_ms=500.
            const double step4 = now - (Log_Seconds() - began);
            auto rounded = [](double seconds) { return static_cast<int>(seconds * 1000 + 0.5); };
            Com_sprintf(spawn_text, sizeof spawn_text,
                        " kind=%s%s server_ms=%d collision_ms=%d entities_ms=%d brush_models=%d edicts=%d connect_ms=%d",
                        spawn.state_text, spawn.load_game ? " savegame=1" : "", rounded(spawn.end_time - spawn.start_time),
                        spawn.collision_ms, spawn.entity_ms, spawn.inline_models, spawn.edicts_in_use,
                        rounded(step4 - spawn.end_time));
            ms = rounded(now - spawn.start_time);
            // From here the differences count from the server's spawn, matching the longer time in
            // ms.
            warnings_since = spawn.warnings;
            errors_since = spawn.errors;
        }
        Log_Event(LOG_AREA_MAP, LOG_LEVEL_INFO, "map.load",
                  "map=%s spawned=%d ms=%d%s client_ms=%d world_ms=%d models=%d models_ms=%d images=%d images_ms=%d "
                  "clients=%d clients_ms=%d finish_ms=%d warnings=%u errors=%u%s",
                  map, spawned ? 1 : 0, ms, spawn_text, Elapsed(began), world_ms, models, models_ms, images, images_ms,
                  clients, clients_ms, Elapsed(finish_began), Log_CountAtLevel(LOG_LEVEL_WARN) - warnings_since,
                  Log_CountAtLevel(LOG_LEVEL_ERROR) - errors_since, line);
    }
    // Cleared even when the log line is turned off, so a later load cannot pick up this spawn's
    // times.
    com_map_timing.complete = 0;   // read once
    Con_ClearNotify();
    // Set before the last draw, so that frame already sees the level as prepared.
    cl_level_prepared = true;
    cl_force_refresh = true;
    SCR_DrawFrame();
}

void V_GunNext_f()
{
    cl_gun_test_frame++;
    Com_PrintMessage("frame %i\n", cl_gun_test_frame);
}

void V_GunPrev_f()
{
    // Stops at frame 0; V_GunNext_f has no upper limit.
    cl_gun_test_frame = std::max(0, cl_gun_test_frame - 1);
    Com_PrintMessage("frame %i\n", cl_gun_test_frame);
}

void V_GunModel_f()
{
    // Cleared first, so a call without exactly one argument, or with a refused name, switches the
    // test model off.
    cl_gun_test_model = nullptr;
    if (Cmd_ArgCount() != 2) return;
    char name[64];
    Com_sprintf(name, sizeof name, "models/%s/tris.md2", Cmd_ArgAt(1));
    if (V_SafeConfigName(name) && re().R_MapRegistrationModel) cl_gun_test_model = re().R_MapRegistrationModel(name);
}

// Level preparation: the renderer learns the map and everything its configstrings name
// (models, pictures, sky and fog) before the first view of the level is drawn.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "client/hud/hud.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "common/files.h"

std::vector<rmodel_t*> cl_model_draw;
std::vector<image_t*> cl_image_draw;

namespace {

void Status(const char* text)
{
    Com_sprintf(scr_loading_status, sizeof scr_loading_status, "%s", text);
}

}  // namespace

bool V_SafeConfigName(const char* name)
{
    if (FS_ValidGamePath(name)) return true;
    Com_PrintMessage("Refused file name from the server: \"%s\"\n", name);
    return false;
}

void V_PrepareLevel()
{
    const server_caps_t& caps = cl.caps;
    const int models_base = caps.cs_models > 0 ? caps.cs_models : CS_SECTIONS_START;
    const char* world = CL_ConfigString(models_base + 1);
    cl_level_prepared = true;
    cl_force_refresh = true;
    const size_t length = std::strlen(world);
    if (!length) return;
    SCR_DirtyWholeScreen();
    const ref_export_t& r = re();
    cl_model_draw.assign(static_cast<size_t>(std::max(caps.max_models, 1)), nullptr);
    cl_image_draw.assign(static_cast<size_t>(std::max(caps.max_images, 1)), nullptr);

    // "maps/NAME.bsp" gives the renderer NAME.
    const size_t start = std::min<size_t>(length, 5);
    const size_t cut = std::min<size_t>(length - start, 4);
    char map[32];
    Com_sprintf(map, sizeof map, "%.*s", static_cast<int>(length - start - cut), world + start);
    char status[SCR_LOADING_STATUS_CHARS];
    Com_sprintf(status, sizeof status, "Map: %s", map);
    Status(status);
    if (!V_SafeConfigName(world)) {
        Status("");
        return;
    }
    if (r.R_MapRegistrationStart) r.R_MapRegistrationStart(map);

    // Models: inline ones ("*N") are the map's own; "#NAME" only names a view weapon.
    for (int i = 1; i < caps.max_models; i++) {
        const char* name = CL_ConfigString(models_base + i);
        if (!name[0]) break;
        if (name[0] == '#') continue;
        if (name[0] != '*') {
            Com_sprintf(status, sizeof status, "%.37s", name);
            Status(status);
            if (!V_SafeConfigName(name)) continue;
        }
        if (r.R_MapRegistrationModel) cl_model_draw[static_cast<size_t>(i)] = r.R_MapRegistrationModel(name);
    }

    Status("images");
    for (int i = 1; i < caps.max_images; i++) {
        const char* name = CL_ConfigString(caps.cs_images + i);
        if (!name[0]) break;
        if (name[0] == '@' || !V_SafeConfigName(name)) continue;
        if (r.Draw_LookupPic) cl_image_draw[static_cast<size_t>(i)] = r.Draw_LookupPic(name);
    }

    Status("sky");
    const char* sky = CL_ConfigString(CS_SKY);
    if (r.R_LoadSky && (!sky[0] || V_SafeConfigName(sky))) r.R_LoadSky(sky);
    if (r.R_SetMapFog) {
        vec3_t colour = {}, colour2 = {};
        std::sscanf(CL_ConfigString(3), "%f %f %f", &colour[0], &colour[1], &colour[2]);
        std::sscanf(CL_ConfigString(5), "%f %f %f", &colour2[0], &colour2[1], &colour2[2]);
        r.R_SetMapFog(static_cast<float>(std::atof(CL_ConfigString(2))), colour,
                      static_cast<float>(std::atof(CL_ConfigString(4))), colour2);
    }
    SCR_TouchPics();
    if (r.R_MapRegistrationEnd) r.R_MapRegistrationEnd();
    Status("");
    CDAudio_StartTrack(std::atoi(CL_ConfigString(CS_CDTRACK)), true);   // the level's music, looping
}

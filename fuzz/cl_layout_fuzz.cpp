// Feeds arbitrary layout text to the HUD interpreter as a server would send it: the first 64
// bytes are the player's stats, the next 64 the text of player skin 0, the rest the layout.
// Every picture name and character the interpreter hands the renderer is read whole, so a name
// taken from outside the configstrings shows up; drop errors are the only way out.
#include <cstdint>
#include <cstring>
#include <string>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "fuzz/fuzz_client.h"

namespace {
volatile size_t sink;
void Name(const char* name) { sink = sink + std::strlen(name); }
void PicAlpha(int, int, const char* name, float) { Name(name); }
void Scaled(int, int, int, int, const char* name, float) { Name(name); }
void Size(int* w, int* h, const char* name)
{
    Name(name);
    *w = *h = 24;
}
void Char(int, int, int c) { sink = sink + static_cast<size_t>(c); }
void High(int, int, int c, const float* rgb, float, float) { sink = sink + static_cast<size_t>(c) + (rgb[2] > 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartClient();
    if (size < 128 || size > 8192) return 0;
    static bool prepared;
    if (!prepared) {
        prepared = true;
        MSG_ClassicServerCaps(&cl.caps);
        cl.configstrings.assign(static_cast<size_t>(cl.caps.cs_total) * MAX_CS_CHARS, 0);
        std::snprintf(CL_ConfigString(cl.caps.cs_images + 1), MAX_CS_CHARS, "i_icon");
        ref_export_t& re = vid_ref_state.re;
        re.Draw_PicAtAlpha = PicAlpha;
        re.Draw_PicScaledAlpha = Scaled;
        re.Draw_PicSize = Size;
        re.Draw_ConChar = Char;
        re.Draw_HighCharColored = High;
    }
    cls.state = CA_ACTIVE;
    cl_level_prepared = true;
    for (int i = 0; i < MAX_STATS; i++)
        cl.frame.playerinfo.stats[i] = static_cast<short>(data[2 * i] | (data[2 * i + 1] << 8));
    char* skin = CL_ConfigString(cl.caps.cs_playerskins);
    std::memcpy(skin, data + 64, MAX_CS_CHARS - 1);
    skin[MAX_CS_CHARS - 1] = 0;
    const std::string text(reinterpret_cast<const char*>(data + 128), size - 128);
    SCR_ResetLayoutState();
    try {
        SCR_RunLayout(text.c_str(), data[0] & 3);
    } catch (const com_unwind_t&) {
    }
    return 0;
}

// What the screen lays over the game view besides the console: the status bar and layout HUD,
// the centre print, the debug graph, the pause picture and the frame-rate counter; the digit
// and crosshair pictures of a level; and the screen's console commands and cvars.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_demo.h"
#include "client/hud/scr_draw.h"
#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/scene/scene.h"
#include "sys/sys.h"

// Draws the 2D layers over the game view and keeps the small state behind them: the centre text
// and its countdown, a ring of graph samples, a frame-rate window and the crosshair picture.
// SCR_DrawHudLayers sets the order of a normal frame: status bar, layout, inventory and link
// picture, then the centre text, then player names, graph and pause picture, and last the frame
// rate. Its omit bits drop the HUD or the message group. Producers such as SCR_AddNetGraph push
// samples into the ring, which SCR_DrawDebugGraph reads back newest first. SCR_HudStartup
// registers the cvars and console commands that steer all this.
scr_crosshair_t scr_crosshair;

namespace {

// A longer line is cut at this many characters, not wrapped.
constexpr int kCenterColumns = 40;
constexpr int kCenterChars = 1024;
constexpr int kNetPicLag = 63;   // packets unacknowledged before the link picture shows

char center_text[kCenterChars];
float center_time_left;
int center_lines;

struct graph_sample_t {
    float value;
    int colour;
};
// A ring indexed with SCR_GRAPH_SAMPLES - 1 as a mask, so the size must stay a power of two.
graph_sample_t graph[SCR_GRAPH_SAMPLES];
// Counts every sample written and is not reduced at the ring's end; only its low bits pick the
// slot, so unsigned wrap-around does no harm.
unsigned graph_count;

// One measuring window of at least a second. When it closes, text is rebuilt and the counts start
// over, while text itself stays on screen until the next window closes.
struct fps_window_t {
    double start;      // microseconds; 0: no window
    int frames;
    // Time of the last counted frame. It is kept when a window closes, so the frame that spans the
    // boundary is still measured in full.
    double previous;
    float longest_ms;
    char text[64];
};
fps_window_t fps;

void PicAt(int x, int y, const char* name)
{
    if (re().Draw_PicAt) re().Draw_PicAt(x, y, name);
}

// A HUD element under the HUD scale.
template <typename F>
void Scaled(F draw)
{
    SCR_BeginHudScale();
    draw();
    SCR_EndHudScale();
}

void SizeUp_f() { Cvar_SetNumber("viewsize", Cvar_FindOrCreate("viewsize", "100", CVAR_SAVED)->value + 10); }
void SizeDown_f() { Cvar_SetNumber("viewsize", Cvar_FindOrCreate("viewsize", "100", CVAR_SAVED)->value - 10); }

void Sky_f()
{
    if (Cmd_ArgCount() < 2) {
        Com_PrintArea(LOG_AREA_CLIENT, "Usage: sky <basename>\n");
        return;
    }
    if (re().R_LoadSky) re().R_LoadSky(Cmd_ArgAt(1));
}

void Loading_f() { SCR_ShowLoadingScreen(); }

void TimeRefresh_f()
{
    const ref_export_t& r = re();
    if (cls.state != CA_ACTIVE || !r.R_BeginFrame || !r.R_RenderRefdef || !r.GLimp_EndFrame) return;
    constexpr int kRenders = 128;
    const double start = Sys_Microseconds();
    // The count includes the command's own name, so 2 means one argument was given. Then all 128
    // renders share a single begin and end of frame; without an argument each render is a frame of
    // its own and is presented.
    const bool single = Cmd_ArgCount() == 2;
    if (single) r.R_BeginFrame(0);
    for (int i = 0; i < kRenders; i++) {
        if (!single) r.R_BeginFrame(0);
        // The 128 steps make one full turn: i = 32 looks 90 degrees round.
        cl_refdef.viewangles[1] = static_cast<float>(i) / kRenders * 360.0f;
        r.R_RenderRefdef(&cl_refdef);
        if (!single) r.GLimp_EndFrame();
    }
    if (single) r.GLimp_EndFrame();
    // The time is cut to whole milliseconds first: 640,000 microseconds become 0.64 seconds, which
    // prints as 200 fps.
    const float seconds = static_cast<float>(static_cast<int>((Sys_Microseconds() - start) / 1000)) / 1000.0f;
    Com_PrintArea(LOG_AREA_CLIENT, "%f seconds (%f fps)\n", seconds, kRenders / seconds);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Centre print

void SCR_SetCenterText(const char* text)
{
    std::strncpy(center_text, text, kCenterChars - 1);
    // strncpy writes no terminator when the text fills the space it is given, so the last byte is
    // set by hand.
    center_text[kCenterChars - 1] = 0;
    // Must follow the copy, because the line count is taken from the buffer.
    SCR_StartCenterPrint();
}

const char* SCR_CenterText() { return center_text; }

// Restarts the countdown for the text already stored and counts its lines as newlines plus one, so
// an empty text counts as one line.
void SCR_StartCenterPrint()
{
    center_time_left = Cvar_FindOrCreate("scr_centertime", "2.5", 0)->value;
    center_lines = 1;
    for (const char* p = SCR_CenterText(); *p; p++)
        if (*p == '\n') center_lines++;
}

float SCR_CenterTimeLeft() { return center_time_left; }

void SCR_DrawCenterText()
{
    const char* text = SCR_CenterText();
    // Up to four lines start 35 percent down the screen, at 168 for a height of 480; a longer text
    // starts near the top to leave it room.
    int y = center_lines <= 4 ? static_cast<int>(static_cast<float>(viddef.height) * 0.35f) : 48;
    while (*text) {
        const char* end = std::strchr(text, '\n');
        const int length = end ? static_cast<int>(end - text) : static_cast<int>(std::strlen(text));
        const int n = std::min(length, kCenterColumns);
        // Each line is centred by itself at 8 pixels a character: 10 characters on a width of 640
        // start at 280.
        const int x = (viddef.width - 8 * n) / 2;
        for (int k = 0; k < n; k++)
            if (re().Draw_ConChar) re().Draw_ConChar(x + 8 * k, y, static_cast<unsigned char>(text[k]));
        // The two opposite corners of the line's rectangle mark it as dirty.
        SCR_AddDirtyPoint(x, y);
        SCR_AddDirtyPoint(x + 8 * n, y + 8);
        y += 8;
        // The last line has no newline after it. An empty line in the middle draws nothing but
        // still moves y down by 8.
        if (!end) break;
        text = end + 1;
    }
}

// ---------------------------------------------------------------------------------------
// Debug graph and frame-rate counter

void SCR_GraphSample(float value, int colour)
{
    graph[graph_count & (SCR_GRAPH_SAMPLES - 1)] = {value, colour};
    graph_count++;
}

void SCR_AddNetGraph()
{
    // The time graph and the debug graph have the ring to themselves.
    if (Cvar_ValueOf("debuggraph") != 0 || Cvar_ValueOf("timegraph") != 0) return;
    // Dropped and suppressed packets each add a sample at 30, the same value the delay below is
    // capped at; the colour tells them apart.
    for (int i = 0; i < cls.netchan.dropped; i++) SCR_GraphSample(30, 0x40);
    for (int i = 0; i < cl.suppress_count; i++) SCR_GraphSample(30, 0xdf);
    const int sent = cl.cmd_time[cls.netchan.incoming_acknowledged & (CMD_BACKUP - 1)];
    // The delay since the acknowledged command was sent, in steps of 15 ms: 150 ms gives 10, and
    // 450 ms or more gives 30.
    SCR_GraphSample(static_cast<float>(std::min(30, (cls.realtime - sent) / 15)), 0xd0);
}

void SCR_DrawDebugGraph()
{
    if (Cvar_ValueOf("debuggraph") == 0 && Cvar_ValueOf("timegraph") == 0 && Cvar_ValueOf("netgraph") == 0) return;
    // std::clamp needs its lower bound not to exceed the upper one, so the upper bound is held at
    // 1 or more even when the view has no height.
    const int h = std::clamp(static_cast<int>(Cvar_ValueOf("graphheight")), 1, std::max(1, scr_view.height));
    const int base = scr_view.y + scr_view.height;
    const cvar_t* alpha_cvar = Cvar_Lookup("graphalpha");
    const float a = std::clamp(alpha_cvar ? alpha_cvar->value : 0.5f, 0.0f, 1.0f);
    if (a > 0 && re().Draw_FillColor) re().Draw_FillColor(scr_view.x, base - h, scr_view.width, h, 0.25f, 0.25f, 0.25f, a);
    const float scale = Cvar_ValueOf("graphscale"), shift = Cvar_ValueOf("graphshift");
    // k = 0 is the newest sample and sits at the right edge; older ones run to the left until the
    // view or the ring ends.
    for (int k = 0; k < scr_view.width && k < SCR_GRAPH_SAMPLES; k++) {
        // The subtraction is unsigned, so it wraps properly below zero before the mask. Slots not
        // yet written hold a value of zero.
        const graph_sample_t& s = graph[(graph_count - static_cast<unsigned>(k) - 1) & (SCR_GRAPH_SAMPLES - 1)];
        const float v = std::max(0.0f, s.value * scale + shift);
        // The value is capped while still a float, because converting a float too large for an int
        // is undefined. An infinite value fills the whole height.
        const int column = std::isfinite(v) ? static_cast<int>(std::min(v, static_cast<float>(h))) : h;
        if (column > 0 && re().Draw_Fill)
            re().Draw_Fill(scr_view.x + scr_view.width - 1 - k, base - column, 1, column, s.colour);
    }
}

void SCR_DrawFpsCounter()
{
    if (Cvar_FindOrCreate("showfps", "0", CVAR_SAVED)->value == 0) {
        // Clearing start makes the next enabled frame open a fresh window and wipe the old text,
        // so stale numbers don't return.
        fps.start = 0;
        return;
    }
    const double t = Sys_Microseconds();
    if (fps.start == 0) {
        fps = {};
        fps.start = fps.previous = t;
    }
    fps.frames++;
    fps.longest_ms = std::max(fps.longest_ms, static_cast<float>((t - fps.previous) / 1000));
    fps.previous = t;
    // The rate uses the real length of the window, not a flat second, and adds 0.5 to round: 60
    // frames in 1,005,000 microseconds are 59.7 and print as 60.
    if (t - fps.start >= 1000000) {
        std::snprintf(fps.text, sizeof fps.text, "%d fps  max %.1f ms",
                      static_cast<int>(fps.frames * 1000000.0 / (t - fps.start) + 0.5), fps.longest_ms);
        fps.start = t;
        fps.frames = 0;
        fps.longest_ms = 0;
    }
    // The text is empty until the first window closes, so nothing shows for the first second.
    if (!fps.text[0] || !re().Draw_ConChar) return;
    Scaled([] {
        const int n = static_cast<int>(std::strlen(fps.text));
        const int x = (viddef.width - 8 * n) / 2;
        for (int k = 0; k < n; k++) re().Draw_ConChar(x + 8 * k, viddef.height - 12, static_cast<unsigned char>(fps.text[k]));
    });
}

void SCR_DrawDemoStatus()
{
    cl_demo_status_t status;
    if (!CL_DemoStatus(&status)) return;
    char text[96];
    const cvar_t* paused = Cvar_Lookup("paused");
    const cvar_t* timescale = Cvar_Lookup("timescale");
    // The end of the demo wins over a pause, and a pause over the speed. A missing timescale cvar
    // reads as 1.
    if (status.ended)
        std::snprintf(text, sizeof text, "DEMO EOF (%d packets)", status.current);
    else if (paused && std::atof(paused->string) != 0)
        std::snprintf(text, sizeof text, "DEMO PAUSED (%d/%d)", status.current, status.count);
    else
        std::snprintf(text, sizeof text, "DEMO %.2gx (%d/%d)", timescale ? timescale->value : 1.0, status.current,
                      status.count);
    Scaled([&] {
        Con_DrawText((viddef.width - 8 * static_cast<int>(std::strlen(text))) / 2, viddef.height - 24, text);
    });
}

// ---------------------------------------------------------------------------------------
// Crosshair names

namespace {
constexpr float kNameReach = 2048;
constexpr int kSightTraces = 8;
constexpr int32_t kSeeThrough = CONTENTS_WINDOW | 0x80;   // windows and the clear-brush bit

// How far a trace from the eye gets toward a point, looking through see-through brushes up to
// eight times.
float SightFraction(const vec3_t eye, const vec3_t target, const vec3_t dir, float distance)
{
    static const vec3_t zero = {0, 0, 0};
    vec3_t start = {eye[0], eye[1], eye[2]};
    float fraction = 0;
    for (int i = 0; i < kSightTraces; i++) {
        trace_result_t tr = CL_TraceBox(start, zero, zero, target);
        fraction = tr.fraction;
        // Stops when the target is reached, when what was hit can't be seen through, or when the
        // trace made almost no headway.
        if (fraction >= 1 || !(tr.contents & kSeeThrough) || fraction <= 0.001f) break;
        // The next trace starts two units past the hit point, so that it doesn't stop at the same
        // surface again.
        for (int k = 0; k < 3; k++) start[k] = tr.endpos[k] + dir[k] * 2;
        vec3_t moved = {start[0] - eye[0], start[1] - eye[1], start[2] - eye[2]};
        // The step past a brush may carry the start beyond the target; nothing is then left to
        // block the view.
        if (Vec3_Magnitude(moved) >= distance) return 1;
    }
    return fraction;
}

// The team marker of a skin text: the character ten places after the "/" that follows its "\\".
int TeamMark(const char* skin)
{
    const char* slash = std::strchr(skin, '\\');
    if (!slash) return -1;
    const char* mark = std::strchr(slash + 1, '/');
    // With ten characters or fewer from the slash on, index 10 would be the terminator or lie past
    // it. The -1 tells the caller there is no marker.
    if (!mark || std::strlen(mark) <= 10) return -1;
    return static_cast<unsigned char>(mark[10]);
}
}  // namespace

// Picks the nearest other player close to the view direction and in sight, and returns the name
// with its colour. An empty text means nobody was found.
scr_crosshair_name_t SCR_CrosshairName()
{
    scr_crosshair_name_t out = {"", {0.5f, 0.5f, 0.5f}};
    const float fog = static_cast<float>(std::atof(CL_ConfigString(2)));
    const int max_clients = cl.caps.max_clients > 0 ? cl.caps.max_clients : 256;
    const float* eye = cl_refdef.vieworg;
    int best = -1;
    // Starts at the greatest reach and shrinks with each player accepted, so farther ones drop out
    // before any trace is made.
    float best_distance = kNameReach;
    for (int i = 0; i < cl.frame.num_entities; i++) {
        const ent_state_t& s = cl_parse_entities.ring[(cl.frame.parse_entities + static_cast<unsigned>(i)) &
                                                      static_cast<unsigned>(cl_parse_entities.mask)];
        // Entity numbers from 1 to max_clients are players, and playernum + 1 is the viewer's own.
        if (s.number > max_clients || s.number < 1 || !s.solid || s.number == cl.playernum + 1) continue;
        if (!CL_ConfigString(cl.caps.cs_playerskins + s.number - 1)[0]) continue;
        vec3_t d = {s.origin[0] - eye[0], s.origin[1] - eye[1], s.origin[2] - eye[2]};
        const float distance = Vec3_Magnitude(d);
        if (distance > best_distance) continue;
        vec3_t dir = {d[0], d[1], d[2]};
        if (distance > 0)
            for (float& c : dir) c /= distance;
        // Skips players of whom the fog leaves less than 5 percent: at a density of 0.002 that is
        // beyond about 1498 units.
        if (fog > 0 && std::exp(-fog * distance) < 0.05f) continue;
        // The least cosine allowed between view and target grows from 0.9 close up to 0.96 at 512
        // units and beyond, so a far player must be nearer the centre.
        const float cone = std::min(distance, 512.0f) * 0.0001171875f + 0.9f;
        if (Vec3_Dot(cl_view_forward, dir) <= cone) continue;
        const float seen = SightFraction(eye, s.origin, dir, distance);
        // The trace may end up to 20 units short of the player's origin: at a distance of 500 a
        // fraction of 0.96 is enough.
        if (distance - 20 <= distance * seen) {
            best = s.number;
            best_distance = distance;
        }
    }
    if (best < 0) return out;
    const char* skin = CL_ConfigString(cl.caps.cs_playerskins + best - 1);
    const char* cut = std::strchr(skin, '\\');
    if (!cut) return out;
    // The name is the part of the skin text before the backslash, at most 64 characters of it.
    std::snprintf(out.text, sizeof out.text, "( %.*s )", static_cast<int>(std::min<size_t>(cut - skin, 64)), skin);
    // Team colours apply only when the status bar's text has this word and both skins carry a
    // marker: green for the same marker, red for different ones. Otherwise the grey stays.
    if (SCR_StatusBarText().find("teams ") != std::string::npos) {
        const int mine = TeamMark(CL_ConfigString(cl.caps.cs_playerskins + cl.playernum));
        const int theirs = TeamMark(skin);
        if (mine >= 0 && theirs >= 0) {
            const float same[3] = {0.3f, 0.8f, 0.3f}, other[3] = {0.8f, 0.3f, 0.3f};
            std::memcpy(out.rgb, mine == theirs ? same : other, sizeof out.rgb);
        }
    }
    return out;
}

void SCR_DrawCrosshairNames()
{
    scr_crosshair_name_t name = SCR_CrosshairName();
    if (!name.text[0]) return;
    const int n = static_cast<int>(std::strlen(name.text));
    const int where = static_cast<int>(Cvar_FindOrCreate("crosshairnames", "1", CVAR_SAVED)->value);
    int x, y;
    // 0 puts the name above the crosshair and 1 below it; other values put it near the bottom of
    // the screen.
    if (where == 0 || where == 1) {
        const float size = std::clamp(Cvar_FindOrCreate("crosshairsize", "1", CVAR_SAVED)->value, 0.5f, 8.0f);
        // Half the drawn height, at least 4. A 32 pixel crosshair at size 1 gives 16, so the name
        // starts 36 above the centre or 24 below it.
        const int half = std::max(4, static_cast<int>(size * static_cast<float>(scr_crosshair.height)) / 2);
        x = scr_view.x + scr_view.width / 2 - 5 * n;
        y = where == 0 ? scr_view.y + scr_view.height / 2 - 20 - half : scr_view.y + scr_view.height / 2 + half + 8;
    } else {
        x = viddef.width / 2 - 5 * n;
        y = viddef.height - 32;
    }
    Con_DrawTextEx(x, y, name.text, name.rgb);
}

// ---------------------------------------------------------------------------------------
// Pictures of a level

void SCR_TouchPics()
{
    // The loop over the literal also visits its closing null, which the test on c leaves out.
    if (re().Draw_LookupPic)
        for (int style = 0; style < HUD_DIGIT_STYLES; style++)
            for (const char c : "0123456789-")
                if (c) re().Draw_LookupPic(SCR_DigitPic(style, c));
    cvar_t* crosshair = Cvar_FindOrCreate("crosshair", "0", CVAR_SAVED);
    if (crosshair->value == 0) return;
    if (crosshair->value > 30 || crosshair->value < 0) crosshair->value = 3;
    std::snprintf(scr_crosshair.name, sizeof scr_crosshair.name, "ch%i", static_cast<int>(crosshair->value));
    // Cleared first, so that a size that can't be had stays 0 and the name is emptied below.
    scr_crosshair.width = scr_crosshair.height = 0;
    if (re().Draw_PicSize) re().Draw_PicSize(&scr_crosshair.width, &scr_crosshair.height, scr_crosshair.name);
    if (scr_crosshair.width == 0) scr_crosshair.name[0] = 0;
}

// ---------------------------------------------------------------------------------------
// The layers of a normal frame

void SCR_DrawHudLayers(int omit)
{
    const int mode = static_cast<int>(Cvar_FindOrCreate("scr_hud", "2", 0)->value);
    const int layouts = SCR_Stat(CL_STAT_LAYOUTS);
    if (!(omit & SCR_SHOT_NOHUD)) {
        // Mode 0 hides the status bar only; the layout below is still run.
        if (mode != 0) {
            const std::string bar = SCR_StatusBarText();
            Scaled([&] { SCR_RunLayout(bar.c_str(), mode); });
        }
        if (layouts & 1) Scaled([&] { SCR_RunLayout(cl.layout, mode); });
        if (CL_LayoutShowsInventory()) Scaled([] { CL_DrawInventory(); });
        if (cls.state == CA_ACTIVE && cls.netchan.outgoing_sequence - cls.netchan.incoming_acknowledged >= kNetPicLag)
            Scaled([] {
                // The view's corner is in real pixels, but drawing here is scaled, so it is
                // divided first: a corner at 100 under a scale of 2 becomes 50, and the offset of
                // 64 is added in HUD pixels.
                const float s = SCR_UiScale();
                PicAt(static_cast<int>(static_cast<float>(scr_view.x) / s) + 64,
                      static_cast<int>(static_cast<float>(scr_view.y) / s), "/pics/net.tga");
            });
    }
    if (!(omit & SCR_SHOT_NOMSG)) {
        // The countdown runs here, so it stands still in frames that leave the messages out.
        center_time_left -= cls.frametime;
        if (center_time_left > 0) Scaled([] { SCR_DrawCenterText(); });
    }
    if (!(omit & SCR_SHOT_NOHUD)) {
        if (Com_GetServerState() == SS_DEAD || Cvar_ValueOf("deathmatch") != 0) SCR_DrawCrosshairNames();
        // Sampled before the graph is drawn, so the current frame is already in it: 16 ms gives
        // 4.8.
        if (Cvar_ValueOf("timegraph") != 0) SCR_GraphSample(cls.frametime * 300, 0);
        SCR_DrawDebugGraph();
        if (Cvar_ValueOf("scr_showpause") != 0 && Cvar_ValueOf("paused") != 0)
            Scaled([] {
                int w = 0, h = 0;
                if (re().Draw_PicSize) re().Draw_PicSize(&w, &h, "/pics/pause.tga");
                PicAt((viddef.width - w) / 2, viddef.height / 2 + 8, "/pics/pause.tga");
            });
    }
    if (!(omit & SCR_SHOT_NOMSG)) SCR_DrawFpsCounter();
}

// ---------------------------------------------------------------------------------------
// Cvars and commands

void SCR_HudStartup()
{
    struct cvar_default_t {
        const char* name;
        const char* value;
        int flags;
    };
    // Several of these are read through Cvar_ValueOf, which is given no default, so their defaults
    // come from this table. viewsize, scr_centertime and scr_hud also have theirs repeated where
    // they are used; keep both the same.
    static const cvar_default_t cvars[] = {
        {"viewsize", "100", CVAR_SAVED}, {"scr_conspeed", "3", 0},  {"scr_showturtle", "0", 0},
        {"scr_showpause", "1", 0},       {"scr_centertime", "2.5", 0}, {"scr_printspeed", "8", 0},
        {"netgraph", "0", 0},            {"timegraph", "0", 0},     {"debuggraph", "0", 0},
        {"graphheight", "32", 0},        {"graphscale", "1", 0},    {"graphshift", "0", 0},
        {"graphalpha", "0.5", CVAR_SAVED}, {"scr_drawall", "0", 0}, {"scr_hud", "2", 0},
        {"hudguys", "1", CVAR_SAVED},    {"hudtalk", "1", CVAR_SAVED},
    };
    for (const cvar_default_t& c : cvars) Cvar_FindOrCreate(c.name, c.value, c.flags);
    Cmd_AddCommand("timerefresh", TimeRefresh_f);
    Cmd_AddCommand("loading", Loading_f);
    Cmd_AddCommand("sizeup", SizeUp_f);
    Cmd_AddCommand("sizedown", SizeDown_f);
    Cmd_AddCommand("sky", Sky_f);
}

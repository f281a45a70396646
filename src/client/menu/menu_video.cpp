// The video menu: driver, window and fullscreen resolution, screen size, brightness and the
// rendering and display settings, accepted at once (the cvars are written and the renderer
// restarts) or reverted. The renderer rebuilds it at each start, after the window mode is set,
// so it always shows the running renderer's modes and values.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/cl_local.h"
#include "client/cl_window.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"
#include "common/files.h"

// Builds two pages of widgets from console variables and writes the chosen values back.
// VID_BuildMenu creates the cvars, lists the modes, picks each widget's index and lays out the
// rows; VideoDraw then selects a page by the OpenGL page's driver spin, and VideoKey works on that
// page through current. Choices wait in the widgets until ApplyChanges, apart from screen size,
// and brightness while vid_ref is "soft", which are written as they move. Reverting is simply
// another build, so the cvars hold the state that counts.
menu_page_t m_video_soft_page;
menu_page_t m_video_gl_page;

namespace {

constexpr int kModeNameChars = 32;
constexpr int kBuiltInModes = 7;
// A size's position here is its gl_mode number, so 0 is 640 x 480 and 6 is 1600 x 1200. Reordering
// the rows would change what a saved gl_mode selects.
constexpr int kBuiltIn[kBuiltInModes][2] = {{640, 480},  {800, 600},  {960, 720},  {1024, 768},
                                            {1152, 864}, {1280, 960}, {1600, 1200}};

// The mode spins point into these buffers, so the texts must stay in place after a build.
char mode_texts[VID_MAX_MODES][kModeNameChars];
const char* mode_names[VID_MAX_MODES + 1];

// Positions matter: ApplyChanges maps 0 to "soft", 1 to "opengl32" and 2 to "3dfxgl". The closing
// null, here and in the other lists, is how the widgets find the count.
constexpr const char* kDrivers[] = {"[software      ]", "[default OpenGL]", "[3Dfx OpenGL   ]", nullptr};
constexpr const char* kNoYes[] = {"no", "yes", nullptr};
constexpr const char* kFullscreenRes[] = {"same", "desktop", nullptr};
constexpr const char* kFov[] = {"vert-", "hor+", nullptr};
constexpr const char* kVsync[] = {"off", "on", "adaptive", nullptr};
constexpr const char* kFps[] = {"no limit", "30", "60", "75", "90", "100", "120", "144", "165", "200", "240", "300",
                                nullptr};
// Runs parallel to kFps. Pick counts the names but searches this table, so a name without a value
// would send the search past its end.
constexpr float kFpsValues[] = {0, 30, 60, 75, 90, 100, 120, 144, 165, 200, 240, 300};
constexpr const char* kHud[] = {"classic", "0 (smallest)", "2", "4", "5 (default)", "6", "8", "10 (largest)", nullptr};
constexpr float kHudValues[] = {-1, 0, 2, 4, 5, 6, 8, 10};
constexpr const char* kAniso[] = {"off", "2x", "4x", "8x", "16x", nullptr};
constexpr float kAnisoValues[] = {1, 2, 4, 8, 16};
constexpr const char* kAa[] = {"off", "2x", "4x", "8x", nullptr};
constexpr float kAaValues[] = {0, 2, 4, 8};
constexpr const char* kOffOnHybrid[] = {"off", "on", "hybrid", nullptr};
constexpr const char* kTeam[] = {"off", "100%", "150%", nullptr};
constexpr const char* kDynamic[] = {"none", "partial", "full", nullptr};
constexpr const char* kShadows[] = {"no", "yes", "auto", nullptr};
// Same order as kVsync, so "adaptive", index 2, is written as -1.
constexpr float kVsyncValues[] = {0, 1, -1};
constexpr float kCounting[] = {0, 1, 2};

// How a spin's index comes from its cvar.
enum class pick_t { not_zero, vsync, nearest, rounded3, three_way };

// A setting of the OpenGL page written only when its choice changed ("shadows", "fog" and
// "pain skins" are written always and kept apart).
struct setting_t {
    const char* label;
    const char* const* choices;   // null: a slider
    float min, max;               // slider bounds
    const char* cvar;
    const char* created;
    // Used only for rows with choices; slider rows are clamped to min and max instead.
    pick_t pick;
    const float* values;   // the cvar value of each choice; null: the index (or the slider)
    int gap;               // extra units before the row
};
// A row's index also addresses setting_spins, setting_sliders and built_index, and VID_BuildMenu
// places rows by number. Moving or inserting an entry means changing those numbers, and kHires,
// with it.
constexpr int kSettings = 16;
constexpr setting_t kSetting[kSettings] = {
    {"fullscreen resolution", kFullscreenRes, 0, 0, "vid_nativefs", "1", pick_t::not_zero, nullptr, 0},
    {"fov scaling", kFov, 0, 0, "cl_adjustfov", "1", pick_t::not_zero, nullptr, 0},
    {"vertical sync", kVsync, 0, 0, "gl_swapinterval", "0", pick_t::vsync, kVsyncValues, 0},
    {"fps limit", kFps, 0, 0, "r_maxfps", "120", pick_t::nearest, kFpsValues, 0},
    {"show fps", kNoYes, 0, 0, "showfps", "0", pick_t::not_zero, nullptr, 0},
    {"hud size", kHud, 0, 0, "hudsize", "5", pick_t::nearest, kHudValues, 0},
    {"anisotropic filter", kAniso, 0, 0, "gl_anisotropy", "16", pick_t::nearest, kAnisoValues, 0},
    {"anti-aliasing", kAa, 0, 0, "gl_multisample", "0", pick_t::nearest, kAaValues, 0},
    {"directional lighting", kOffOnHybrid, 0, 0, "r_directional_lighting", "2", pick_t::rounded3, kCounting, 10},
    {"bright team skins", kTeam, 0, 0, "r_brightteam", "0", pick_t::three_way, kCounting, 0},
    {"dynamic lighting", kDynamic, 0, 0, "gl_dynamic", "2", pick_t::three_way, kCounting, 0},
    {"flares", kNoYes, 0, 0, "r_lightflares", "1", pick_t::not_zero, nullptr, 0},
    {"fireworks", nullptr, 0, 3, "cl_fireworks", "1", pick_t::nearest, nullptr, 0},
    {"blood time", nullptr, 0, 10, "cl_bloodtime", "1", pick_t::nearest, nullptr, 0},
    {"dewobble models", kNoYes, 0, 0, "r_dewobble", "1", pick_t::not_zero, nullptr, 0},
    {"hires files", kNoYes, 0, 0, "r_hires", "1", pick_t::not_zero, nullptr, 0},
};
// Kept last so that loops up to kHires cover the settings that are always shown; this one depends
// on a folder.
constexpr int kHires = 15;

// One page's own widgets.
struct video_page_t {
    menu_spin_t driver, mode, fullscreen;
    menu_slider_t screen_size, brightness;
    menu_action_t revert, accept;
};
video_page_t soft, gl;
// For a given index only one of the two arrays is in use: the spin when the setting has choices,
// else the slider.
menu_spin_t setting_spins[kSettings];
menu_slider_t setting_sliders[kSettings];
int built_index[kSettings];   // the choice of each setting when the menu was built
menu_spin_t shadows_spin, fog_spin;
menu_slider_t painskins_slider;
bool hires_shown;
// False only until the first build, when there is no earlier driver choice to fall back on.
bool built_once;
// The page that keys act on and ApplyChanges reads.
menu_page_t* current = &m_video_gl_page;

struct mode_size_t {
    int width, height;
};

// "vid_size": two numbers apart by 'x', 'X' or spaces, within the sizes a window can take.
bool ParseSize(const char* text, mode_size_t* out)
{
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text) return false;
    const char* p = end;
    while (*p == ' ') p++;
    if (*p == 'x' || *p == 'X') p++;
    while (*p == ' ') p++;
    // The letter is optional once there are spaces: "1024 768" and "1024 x 768" both pass, while
    // "1024-768" arrives here with nothing skipped and is refused.
    if (p == end) return false;   // no separator
    const long h = std::strtol(p, &end, 10);
    if (end == p) return false;
    // Tested on the long values before they are narrowed to int, which also refuses negative
    // numbers and strtol's overflow results. On failure out is left untouched.
    if (w < 320 || w > 16384 || h < 240 || h > 16384) return false;
    *out = {static_cast<int>(w), static_cast<int>(h)};
    return true;
}

// The configured size is added last so that VID_BuildMenu can find and select it even if no
// display reports it. The -1 marks a size without a gl_mode number, which ApplyChanges stores as
// text in vid_size.
void BuildModeList()
{
    vid_mode_count = 0;
    for (int i = 0; i < kBuiltInModes; i++) VID_AddMode(kBuiltIn[i][0], kBuiltIn[i][1], i);
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        // SDL reports failure as a negative count, and then the loop does not run.
        const int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; i++) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
            if (SDL_BITSPERPIXEL(mode.format) >= 16 && mode.w >= 640 && mode.h >= 480) VID_AddMode(mode.w, mode.h, -1);
        }
    }
    mode_size_t size;
    if (ParseSize(Cvar_StringOf("vid_size"), &size)) VID_AddMode(size.width, size.height, -1);
}

// The strict comparison keeps the earlier entry on a tie: an r_maxfps of 82.5 is 7.5 away from
// both 75 and 90 and gives index 3, which is 75. A value beyond the table settles on its end, so
// 1000 shows as 300. The table needs at least one entry.
int Nearest(float value, const float* table, int count)
{
    int best = 0;
    for (int i = 1; i < count; i++)
        if (std::fabs(value - table[i]) < std::fabs(value - table[best])) best = i;
    return best;
}

int ChoiceCount(const char* const* names)
{
    int n = 0;
    while (names[n]) n++;
    return n;
}

// Turns a cvar value into a spin index. The two three-choice rules agree outside 0 to 2 but differ
// within: 0.4 gives 0 with rounded3 and 1 with three_way, which takes anything strictly between
// the limits as the middle choice.
int Pick(const setting_t& s, float value)
{
    switch (s.pick) {
    case pick_t::not_zero: return value != 0 ? 1 : 0;
    case pick_t::vsync: return value < 0 ? 2 : value > 0 ? 1 : 0;
    case pick_t::nearest: return Nearest(value, s.values, ChoiceCount(s.choices));
    case pick_t::rounded3: return value <= 0 ? 0 : value >= 2 ? 2 : static_cast<int>(std::lround(value));
    case pick_t::three_way: return value <= 0 ? 0 : value >= 2 ? 2 : 1;
    }
    return 0;
}

// The setting's current choice: a spin's index, or a slider's value.
int Current(int i)
{
    // Setting sliders start at a whole number and move by whole steps, so the cast loses nothing.
    return kSetting[i].choices ? setting_spins[i].index : static_cast<int>(setting_sliders[i].value);
}

// The reverse of Pick, used for writing; a setting without a value table writes the index itself.
float ValueOf(int i, int choice)
{
    return kSetting[i].values ? kSetting[i].values[choice] : static_cast<float>(choice);
}

// Whole values are written without decimals: a screen size of 11 gives viewsize "110", while pain
// skins at 0.5 gives "0.500000".
void WriteNumber(const char* cvar, float value)
{
    if (value == std::floor(value))
        Cvar_SetString(cvar, Com_FormatTemp("%d", static_cast<int>(value)));
    else
        Cvar_SetString(cvar, Com_FormatTemp("%f", value));
}

// Sets the flag by hand, for a cvar that must count as changed even if its text stays the same.
void MarkModified(const char* name)
{
    if (cvar_t* cvar = Cvar_FindOrCreate(name, "", 0)) cvar->modified = 1;
}

// Compares addresses, so the argument must be a reference to one of the two globals and not a
// copy.
video_page_t& Other(const video_page_t& page) { return &page == &soft ? gl : soft; }
video_page_t& PageWidgets(const menu_page_t* page) { return page == &m_video_soft_page ? soft : gl; }

// Runs after MenuPage_Adjust has stored the new index. The parent, set when the widget was
// appended, tells which page the change came from. The other page's spin has to follow, because
// VideoDraw looks at gl.driver alone.
void DriverChanged(menu_item_t* item)
{
    video_page_t& page = PageWidgets(item->parent);
    // The software renderer is gone: its choice springs back to the default OpenGL one.
    if (page.driver.index == 0) page.driver.index = 1;
    Other(page).driver.index = page.driver.index;
    current = &m_video_gl_page;
}

// Needs no accept, so a later revert reads the new viewsize and does not bring the old one back.
void ScreenSizeChanged(menu_item_t* item)
{
    WriteNumber("viewsize", reinterpret_cast<menu_slider_t*>(item)->value * 10);
}

void BrightnessChanged(menu_item_t* item)
{
    const float value = reinterpret_cast<menu_slider_t*>(item)->value;
    Other(PageWidgets(item->parent)).brightness.value = value;
    // The scales run in opposite directions: slider values 5 to 13 become a gamma of 1.3 down to
    // 0.5.
    if (std::strcmp(Cvar_StringOf("vid_ref"), "soft") == 0) WriteNumber("vid_gamma", 1.8f - value / 10);
}

// The rebuild resets the widgets from the cvars but leaves the cursor on its row.
void Revert(menu_item_t*) { VID_BuildMenu(); }

// Serves as the accept row's callback and is also called by VideoKey with null, so the argument is
// not used. The values come from the current page, and vid_ref is flagged on each accept, whether
// or not a choice changed.
void ApplyChanges(menu_item_t*)
{
    const video_page_t& page = PageWidgets(current);
    video_page_t& other = Other(page);
    other.fullscreen.index = page.fullscreen.index;
    other.brightness.value = page.brightness.value;
    other.driver.index = page.driver.index;

    WriteNumber("vid_gamma", 1.8f - page.brightness.value / 10);
    WriteNumber("vid_fullscreen", static_cast<float>(page.fullscreen.index));
    WriteNumber("gl_shadows", static_cast<float>(shadows_spin.index));
    WriteNumber("gl_fog", static_cast<float>(fog_spin.index));
    WriteNumber("r_painskins", painskins_slider.value);
    // Writing only changed choices preserves a value that lies between them: r_maxfps 125 shows as
    // 120 and stays 125 unless the row is moved to another choice.
    for (int i = 0; i < kHires; i++)
        if (Current(i) != built_index[i]) WriteNumber(kSetting[i].cvar, ValueOf(i, Current(i)));
    MarkModified("vid_ref");
    // Without the folder the spin is not filled by the build, so its index says nothing about
    // r_hires and must not be compared.
    if (hires_shown && Current(kHires) != built_index[kHires]) {
        WriteNumber("r_hires", static_cast<float>(Current(kHires)));
        MarkModified("vid_ref");
    }

    const int mode = page.mode.index;
    if (mode >= 0 && mode < vid_mode_count) {
        if (vid_modes[mode].refresh >= 0) {
            WriteNumber("gl_mode", static_cast<float>(vid_modes[mode].refresh));
            // The build prefers vid_size to gl_mode, so it has to be cleared for the numbered mode
            // to count.
            Cvar_SetString("vid_size", "");
        } else {
            Cvar_SetString("vid_size", Com_FormatTemp("%dx%d", vid_modes[mode].width, vid_modes[mode].height));
        }
    }

    switch (page.driver.index) {
    case 0: Cvar_SetString("vid_ref", "soft"); break;
    case 1:
        Cvar_SetString("vid_ref", "gl");
        Cvar_SetString("gl_driver", "opengl32");
        break;
    default:
        Cvar_SetString("vid_ref", "gl");
        Cvar_SetString("gl_driver", "3dfxgl");
        break;
    }
    if (std::strcmp(Cvar_StringOf("vid_ref"), "gl") == 0) {
        cvar_t* gamma = Cvar_Lookup("vid_gamma");
        if (gamma && gamma->modified) MarkModified("vid_ref");
        // This driver gets its gamma through the environment, on a scale that falls as vid_gamma
        // rises: 1.0 gives (0.8 - 0.5) * 2 + 1 = 1.6, and 0.5 gives 2.6. The modified flag is
        // cleared only after the test above has read it.
        if (std::strcmp(Cvar_StringOf("gl_driver"), "3dfxgl") == 0) {
            const float g = (0.8f - (Cvar_ValueOf("vid_gamma") - 0.5f)) * 2 + 1.0f;
            const char* text = Com_FormatTemp("%f", g);
            setenv("SSTV2_GAMMA", text, 1);
            setenv("SST_GAMMA", text, 1);
            if (gamma) gamma->modified = 0;
        }
        const cvar_t* driver = Cvar_Lookup("gl_driver");
        if (driver && driver->modified) MarkModified("vid_ref");
    }
    M_CloseAll();
}




// Has to run after the last row is appended, because MenuPage_Center measures the page by that
// row. It also works the nudges into the position, so they are zeroed first.
void Place(menu_page_t& page)
{
    page.x = M_Screen().width / 2;
    page.x_nudge = 0;
    page.y_nudge = 0;
    MenuPage_Center(&page);
    page.x -= 8;
    page.status_text = "press enter to accept changes, esc to cancel";
}

void VideoDraw()
{
    menu_page_t* page = gl.driver.index == 0 ? &m_video_soft_page : &m_video_gl_page;
    current = page;
    // A rebuild can leave fewer rows, when the hires row goes, with the cursor still past the end.
    if (page->cursor < 0 || page->cursor >= page->item_count) page->cursor = 0;
    MenuPage_StepCursor(page, 1);
    MenuPage_Draw(page);
}

// A move takes two steps: the cursor shifts by one, possibly off the page, and MenuPage_StepCursor
// wraps it and passes over separators. The result names the sound to play, null for escape.
const char* VideoKey(int key)
{
    menu_page_t* page = current;
    switch (key) {
    case K_ESCAPE: M_PopMenu(); return nullptr;
    case K_UPARROW:
    case K_KP_UPARROW:
        page->cursor--;
        MenuPage_StepCursor(page, -1);
        break;
    case K_DOWNARROW:
    case K_KP_DOWNARROW:
        page->cursor++;
        MenuPage_StepCursor(page, 1);
        break;
    case K_LEFTARROW:
    case K_KP_LEFTARROW: MenuPage_Adjust(page, -1); break;
    case K_RIGHTARROW:
    case K_KP_RIGHTARROW: MenuPage_Adjust(page, 1); break;
    case K_ENTER:
    case K_KP_ENTER:
        // Activation gives 0 on spins and sliders, so Enter there accepts the whole page, while on
        // the revert row it runs only that action.
        if (!MenuPage_Activate(page)) ApplyChanges(nullptr);
        break;
    default: break;
    }
    return MENU_SOUND_MOVE;
}

bool HiresFolderExists()
{
    std::error_code ec;
    const std::string base = std::string(Cvar_StringOf("basedir")) + "/main/hires";
    const std::string game = std::string(FS_GameDirName()) + "/hires";
    // The error_code overloads turn a missing or unreadable path into false where the plain ones
    // could throw.
    return std::filesystem::is_directory(base, ec) || std::filesystem::is_directory(game, ec);
}

}  // namespace

// Adds an aspect ratio when the size lies within 1% of a listed one: 1366 x 768 is 1.7786 against
// 1.7778, so it becomes "1366 x 768 - 16:9". A height of 0 gives ratio 0, which matches nothing,
// and the size is shown alone.
void VID_ModeName(int width, int height, char* out, int size)
{
    constexpr int kRatios[][2] = {{4, 3}, {5, 4}, {3, 2}, {16, 10}, {16, 9}, {21, 9}, {32, 9}};
    const double ratio = height > 0 ? static_cast<double>(width) / height : 0;
    for (const auto& r : kRatios) {
        const double want = static_cast<double>(r[0]) / r[1];
        if (std::fabs(ratio - want) <= want * 0.01) {
            std::snprintf(out, static_cast<size_t>(size), "%d x %d - %d:%d", width, height, r[0], r[1]);
            return;
        }
    }
    std::snprintf(out, static_cast<size_t>(size), "%d x %d", width, height);
}

// Refills both pages, so choices not yet accepted are lost. The cvars are created first because
// the mode list and the selections below read them by name.
void VID_BuildMenu()
{
    Cvar_FindOrCreate("gl_driver", "opengl32", 0);
    Cvar_FindOrCreate("gl_mode", "0", CVAR_SAVED | CVAR_IN_USERINFO);
    if (Cvar_FindOrCreate("gl_shadows", "2", CVAR_SAVED)->value > 2) Cvar_SetString("gl_shadows", "2");
    Cvar_FindOrCreate("gl_fog", "1", CVAR_SAVED);
    Cvar_FindOrCreate("r_painskins", "1", CVAR_SAVED);
    Cvar_FindOrCreate("sw_mode", "0", 0);

    Cvar_FindOrCreate("vid_size", "", CVAR_SAVED);
    BuildModeList();
    for (int i = 0; i < vid_mode_count; i++) {
        VID_ModeName(vid_modes[i].width, vid_modes[i].height, mode_texts[i], kModeNameChars);
        mode_names[i] = mode_texts[i];
    }
    mode_names[vid_mode_count] = nullptr;
    // A valid vid_size that is in the list wins, otherwise the mode numbered by gl_mode; if
    // neither matches, the first entry stays selected.
    int selected = 0;
    mode_size_t size;
    bool by_size = false;
    if (ParseSize(Cvar_StringOf("vid_size"), &size))
        for (int i = 0; i < vid_mode_count; i++)
            if (vid_modes[i].width == size.width && vid_modes[i].height == size.height) {
                selected = i;
                by_size = true;
            }
    if (!by_size) {
        const int number = static_cast<int>(Cvar_ValueOf("gl_mode"));
        for (int i = 0; i < vid_mode_count; i++)
            if (vid_modes[i].refresh == number) selected = i;
    }

    const float view = Cvar_FindOrCreate("viewsize", "110", CVAR_SAVED)->value / 10;
    // Undoes the formula used for writing: a gamma of 1 gives brightness 8.
    const float bright = (1.8f - Cvar_FindOrCreate("vid_gamma", "1", CVAR_SAVED)->value) * 10;
    const int fullscreen = static_cast<int>(Cvar_FindOrCreate("vid_fullscreen", "0", CVAR_SAVED)->value);
    const char* ref = Cvar_FindOrCreate("vid_ref", "gl", CVAR_SAVED)->string;
    // A vid_ref other than "soft" or "gl" keeps the driver chosen before, or the default OpenGL
    // entry on the first build.
    int driver = built_once ? gl.driver.index : 1;
    built_once = true;
    if (std::strcmp(ref, "soft") == 0)
        driver = 0;
    else if (std::strcmp(ref, "gl") == 0)
        driver = std::strcmp(Cvar_StringOf("gl_driver"), "3dfxgl") == 0 ? 2 : 1;

    for (int i = 0; i < kHires; i++) {
        const setting_t& s = kSetting[i];
        float value = Cvar_FindOrCreate(s.cvar, s.created, CVAR_SAVED)->value;
        if (s.choices) {
            built_index[i] = Pick(s, value);
        } else {
            // A slider setting is clamped and cut to a whole number, so cl_bloodtime 2.5 shows as
            // 2, but the cvar keeps 2.5 until the slider is moved.
            value = std::max(s.min, std::min(value, s.max));
            built_index[i] = static_cast<int>(value);
        }
    }
    built_index[kHires] = Cvar_FindOrCreate("r_hires", "1", CVAR_SAVED)->value != 0 ? 1 : 0;
    hires_shown = HiresFolderExists();

    // Filling clears each widget, its parent included, so the appends have to come after this
    // loop.
    for (video_page_t* p : {&soft, &gl}) {
        MenuSpin_Fill(&p->driver, "driver", 0, kDrivers, driver, DriverChanged);
        MenuSpin_Fill(&p->mode, "windowed resolution", 10, mode_names, selected, nullptr);
        MenuSpin_Fill(&p->fullscreen, "fullscreen", 0, kNoYes, fullscreen != 0 ? 1 : 0, nullptr);
        MenuSlider_Fill(&p->screen_size, "screen size", 0, 3, 12, view, ScreenSizeChanged);
        MenuSlider_Fill(&p->brightness, "brightness", 0, 5, 13, bright, BrightnessChanged);
        MenuItem_Fill(&p->revert, MITEM_ACTION, "revert to current", 0, Revert);
        MenuItem_Fill(&p->accept, MITEM_ACTION, "accept changes", 0, ApplyChanges);
    }

    menu_page_t& sp = m_video_soft_page;
    // Starting from an empty page makes a rebuild replace the rows and not add to them.
    sp.item_count = 0;
    soft.screen_size.generic.y = 20;
    soft.brightness.generic.y = 30;
    soft.fullscreen.generic.y = 40;
    soft.revert.generic.y = 60;
    soft.accept.generic.y = 70;
    // This order is the one the cursor follows, and its last row must also be the lowest for the
    // centring.
    for (void* w : {static_cast<void*>(&soft.driver), static_cast<void*>(&soft.mode),
                    static_cast<void*>(&soft.screen_size), static_cast<void*>(&soft.brightness),
                    static_cast<void*>(&soft.fullscreen), static_cast<void*>(&soft.revert),
                    static_cast<void*>(&soft.accept)})
        MenuPage_Append(&sp, w);
    Place(sp);

    menu_page_t& gp = m_video_gl_page;
    gp.item_count = 0;
    int y = 0;
    // Stacks rows downward, with the gap placed before the row. It overwrites the y given to the
    // fill calls, which is why they pass 0.
    auto add = [&](void* widget, int gap) {
        y += gap;
        MenuItem(widget)->y = y;
        MenuPage_Append(&gp, widget);
        y += MENU_ROW_HEIGHT;
    };
    add(&gl.driver, 0);
    add(&gl.mode, 0);
    auto add_setting = [&](int i) {
        const setting_t& s = kSetting[i];
        if (s.choices) {
            MenuSpin_Fill(&setting_spins[i], s.label, 0, s.choices, built_index[i], nullptr);
            add(&setting_spins[i], s.gap);
        } else {
            MenuSlider_Fill(&setting_sliders[i], s.label, 0, s.min, s.max, static_cast<float>(built_index[i]), nullptr);
            add(&setting_sliders[i], s.gap);
        }
    };
    add_setting(0);   // fullscreen resolution
    add(&gl.fullscreen, 0);
    for (int i = 1; i <= 4; i++) add_setting(i);   // fov scaling .. show fps
    add(&gl.screen_size, 10);
    add_setting(5);   // hud size
    add(&gl.brightness, 0);
    for (int i = 6; i <= 11; i++) add_setting(i);   // anisotropic filter .. flares
    MenuSpin_Fill(&shadows_spin, "shadows", 0, kShadows, std::clamp(static_cast<int>(Cvar_ValueOf("gl_shadows")), 0, 2),
             nullptr);
    add(&shadows_spin, 0);
    MenuSpin_Fill(&fog_spin, "fog", 0, kNoYes, Cvar_ValueOf("gl_fog") != 0 ? 1 : 0, nullptr);
    add(&fog_spin, 0);
    add_setting(12);   // fireworks
    add_setting(13);   // blood time
    // Unlike the setting sliders this one keeps a fraction: 0.5 is shown and written back as 0.5.
    const float painskins = std::clamp(Cvar_ValueOf("r_painskins"), 0.0f, 2.0f);
    MenuSlider_Fill(&painskins_slider, "pain skins", 0, 0, 2, painskins, nullptr);
    add(&painskins_slider, 0);
    add_setting(14);   // dewobble models
    if (hires_shown) add_setting(kHires);
    add(&gl.revert, 10);
    add(&gl.accept, 0);
    Place(gp);
    // Set here as well as in VideoDraw, so that a key arriving before the next draw reaches the
    // right page.
    current = driver == 0 ? &m_video_soft_page : &m_video_gl_page;
}

void M_MenuVideo_f()
{
    VID_BuildMenu();
    M_PushMenu(VideoDraw, VideoKey);
}

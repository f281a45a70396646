// The options menu: sound, input, crosshair, HUD, console and program settings as sliders and
// spin controls over cvars, each read when the menu opens and written back by its own change;
// and the ways on to the key bindings and the console.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"

// Builds one menu page from a table of rows, each tying a label to a cvar with a way to read it
// and a way to write it. Opening the page fills one widget for each shown row from its cvar and
// appends it; the widget carries its row's index, so a single change callback can find the row and
// write the new value at once. Rows that fit no common rule bring their own reader and writer. The
// crosshair and colour lists are rebuilt at each opening, because they depend on the pictures
// found and the colour text kept.
menu_page_t m_options_page;

namespace {

// How a control reads its cvar when the menu opens.
enum class read_t {
    scaled,      // slider: value times the row's scale
    not_zero,    // 1 when not 0
    clamped,     // clamped to 0..1 and written back, then the integer part
    in_range,    // the integer part when it is a choice, else the row's fallback
    nearest,     // the closest table value (a tie goes to the lower)
    custom,      // the row's own reader
};
// How a change is written.
enum class write_t {
    scaled,   // slider value times the row's scale
    index,    // the choice's index
    table,    // the table value of the choice
    toggle,   // 1 when the cvar is now 0, else 0
    custom,   // the row's own writer
};

using reader_fn = int (*)();
using writer_fn = void (*)(int index);

// One table entry describes a whole control. The fields are filled by position, so a new field
// must be added to each row in the same place, and a custom read or write needs its function
// pointer, which is called without a null check.
struct option_row_t {
    int group;
    const char* label;
    const char* const* choices;   // null: a slider
    float min, max;               // slider bounds
    const char* cvar;
    const char* created;          // default when the menu creates the cvar, else null
    read_t read;
    write_t write;
    // On an in-range row a negative value means clamping instead of a fallback; see ReadRow.
    float scale;                  // slider scale, or the in-range fallback
    const float* table;           // nearest and table rows: one value per choice
    reader_fn reader;
    writer_fn writer;
};

constexpr const char* kNoYes[] = {"no", "yes", nullptr};
constexpr const char* kCdMusic[] = {"disabled", "enabled", nullptr};
constexpr const char* kReverb[] = {"off", "water", "on", nullptr};
constexpr const char* kMixahead[] = {"50ms", "100ms", "140ms", "200ms", nullptr};
// Runs parallel to kMixahead, in seconds where the labels give milliseconds. The value tables have
// no terminator, so their length is taken from the label list and both must grow together.
constexpr float kMixaheadValues[] = {0.05f, 0.1f, 0.14f, 0.2f};
constexpr const char* kCrossSize[] = {"1x", "1.5x", "2x", "2.5x", "3x", "4x", nullptr};
constexpr float kCrossSizeValues[] = {1, 1.5f, 2, 2.5f, 3, 4};
constexpr const char* kCrossNames[] = {"above", "below", "bottom", nullptr};
constexpr const char* kConScale[] = {"auto", "100%", "125%", "150%", "175%", "200%", nullptr};
constexpr float kConScaleValues[] = {0, 1, 1.25f, 1.5f, 1.75f, 2};
constexpr const char* kConWidth[] = {"full", "40", "60", "80", "100", "120", "160", nullptr};
constexpr float kConWidthValues[] = {0, 40, 60, 80, 100, 120, 160};
constexpr const char* kNotify[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", nullptr};
constexpr const char* kChatLines[] = {"1", "2", "3", "4", "5", "6", "8", "10", "12", "16", nullptr};
// The labels skip some numbers, so the index cannot stand for the value as it does for the
// notification lines: index 6 means 8 lines.
constexpr float kChatLinesValues[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 16};
constexpr const char* kShotFormat[] = {"png",           "targa",          "jpeg (100% qual)", "jpeg (95% qual)",
                                       "jpeg (90% qual)", "jpeg (85% qual)", nullptr};
// Zero marks the two formats without a quality setting; ShotRead relies on the four jpeg qualities
// starting at index 2.
constexpr float kShotQuality[] = {0, 0, 100, 95, 90, 85};
constexpr const char* kShotNaming[] = {"default", "map name", nullptr};
constexpr const char* kF12Quit[] = {"no", "confirm", "yes", nullptr};
constexpr const char* kCrossColors[] = {"original", "white",   "green", "blue",   "yellow", "magenta",
                                        "cyan",     "red",     "health", "custom", nullptr};
// These two are positions in kCrossColors and must follow any change to that list's order.
constexpr int kCustomColor = 9;
constexpr int kHealthColor = 8;

// The crosshair list, built from the pictures present.
constexpr int kCrosshairs = 31;
char crosshair_names[kCrosshairs][16];
// One place more than there are crosshairs, for the null that ends the list. The row table points
// at this array, so refilling it in place is enough to change what the spin offers.
const char* crosshair_list[kCrosshairs + 1];
// Maps a list position to the crosshair's cvar number. The two differ once a picture is absent:
// without ch4 but with ch5, position 4 stands for number 5.
int crosshair_numbers[kCrosshairs];
int crosshair_count;
// ColorRead copies a custom cvar text here, so a player who steps on to another colour and back to
// "custom" gets the same text again. Opening the menu on a colour that is not custom empties it.
char custom_color[64];   // lasts from one opening to the next
const char* color_list[11];

// Returns the position of the table value closest to the given one; the table needs at least one
// value. With the crosshair sizes, 1.25 lies 0.25 from both 1 and 1.5, so the result is position
// 0, "1x".
int Nearest(float value, const float* table, int count)
{
    int best = 0;
    for (int i = 1; i < count; i++) {
        // Within rounding of the best is a tie, and a tie keeps the lower choice.
        const float slack = 1e-5f * std::max(1.0f, std::fabs(value));
        // The slack is needed because decimal steps are not exact in floats: 0.12 is meant to lie
        // midway between 0.1 and 0.14, and rounding alone could otherwise decide which one wins.
        if (std::fabs(value - table[i]) < std::fabs(value - table[best]) - slack) best = i;
    }
    return best;
}

// The cvar has the opposite sense of the row: cd_nocd 0, or no such cvar, reads as "enabled", and
// CdMusicWrite stores 1 for "disabled".
int CdMusicRead()
{
    const cvar_t* cd = Cvar_Lookup("cd_nocd");
    return !cd || cd->value == 0 ? 1 : 0;
}
void CdMusicWrite(int index) { Cvar_SetNumber("cd_nocd", index == 0 ? 1.0f : 0.0f); }

int InvertRead() { return Cvar_ValueOf("m_pitch") < 0 ? 1 : 0; }
// Flips the sign and keeps the size, so the player's own pitch speed survives: 0.022 becomes
// -0.022 and back. The index is not needed, since a two-way spin changes only to the other state.
void InvertWrite(int) { Cvar_SetNumber("m_pitch", -Cvar_ValueOf("m_pitch")); }

// Only the value 2 counts as raw input. Both 0 and 1 read as "no", and choosing "no" stores 1.
int RawMouseRead() { return Cvar_ValueOf("in_mouse") == 2 ? 1 : 0; }
void RawMouseWrite(int index) { Cvar_SetNumber("in_mouse", index == 1 ? 2.0f : 1.0f); }

int CrosshairRead()
{
    const int number = static_cast<int>(Cvar_ValueOf("crosshair"));
    for (int i = 0; i < crosshair_count; i++)
        if (crosshair_numbers[i] == number) return i;
    // A number whose picture is not in the list shows as "none"; the cvar itself stays as it is
    // until the row is changed.
    return 0;
}
void CrosshairWrite(int index)
{
    Cvar_SetNumber("crosshair", index >= 0 && index < crosshair_count ? static_cast<float>(crosshair_numbers[index]) : 0);
}

int ColorRead()
{
    const char* text = Cvar_StringOf("crosshaircolor");
    const bool three_digits = std::strlen(text) == 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                              std::isdigit(static_cast<unsigned char>(text[1])) &&
                              std::isdigit(static_cast<unsigned char>(text[2]));
    // A colour given as components, such as "255 0 0" or the three digits "070", counts as custom
    // and is kept word for word. This test comes before the numeric one, which would otherwise
    // read "070" as the number 70.
    if (std::strchr(text, ' ') || three_digits) {
        Com_sprintf(custom_color, sizeof custom_color, "%s", text);
        return kCustomColor;
    }
    custom_color[0] = 0;
    if (Com_CompareNoCase(text, "health") == 0) return kHealthColor;
    const int number = static_cast<int>(Cvar_ValueOf("crosshaircolor"));
    // Valid numbers are 0 to 8; anything else shows as the first choice, "original".
    return number >= 0 && number <= kHealthColor ? number : 0;
}
void ColorWrite(int index)
{
    if (index == kCustomColor) {
        if (custom_color[0])
            Cvar_SetString("crosshaircolor", custom_color);
        else
            Cvar_SetNumber("crosshaircolor", static_cast<float>(kCustomColor));
    } else if (index == kHealthColor) {
        // Health is stored as a word, though ColorRead also accepts its number, 8.
        Cvar_SetString("crosshaircolor", "health");
    } else {
        Cvar_SetNumber("crosshaircolor", static_cast<float>(index));
    }
}

int ShotRead()
{
    const float quality = Cvar_ValueOf("screenshot_quality");
    // Quality is looked at first, since a value above 0 means jpeg whatever the format cvar says.
    // For 92 the distances to 100, 95, 90 and 85 are 8, 3, 2 and 7, so the result is 2 + 2 = 4,
    // "jpeg (90% qual)".
    if (quality > 0) return 2 + Nearest(quality, kShotQuality + 2, 4);
    return Com_CompareNoCase(Cvar_StringOf("screenshot_format"), "tga") == 0 ? 1 : 0;
}
void ShotWrite(int index)
{
    index = std::clamp(index, 0, 5);
    // Writing 0 for the first two choices is what lets ShotRead go on to the format cvar; the jpeg
    // choices leave that cvar alone.
    Cvar_SetNumber("screenshot_quality", kShotQuality[index]);
    if (index == 0) Cvar_SetString("screenshot_format", "png");
    if (index == 1) Cvar_SetString("screenshot_format", "tga");
}

// A change of group between neighbouring rows makes the gap on the page, so rows of one group must
// stand together in the table.
enum group_t { kSound, kInput, kCrosshair, kHud, kConsole, kProgram };

// clang-format off
const option_row_t kRows[] = {
    {kSound, "effects volume", nullptr, 0, 10, "s_volume", nullptr, read_t::scaled, write_t::scaled, 10, nullptr, nullptr, nullptr},
    {kSound, "CD music", kCdMusic, 0, 0, "cd_nocd", nullptr, read_t::custom, write_t::custom, 0, nullptr, CdMusicRead, CdMusicWrite},
    {kSound, "mute when inactive", kNoYes, 0, 0, "s_focus", "1", read_t::not_zero, write_t::index, 0, nullptr, nullptr, nullptr},
    {kSound, "custom model sounds", kNoYes, 0, 0, "s_models", "1", read_t::not_zero, write_t::index, 0, nullptr, nullptr, nullptr},
    {kSound, "sound reverb", kReverb, 0, 0, "s_reverb", "1", read_t::in_range, write_t::index, 1, nullptr, nullptr, nullptr},
    {kSound, "sound buffer", kMixahead, 0, 0, "s_mixahead", "0.14", read_t::nearest, write_t::table, 0, kMixaheadValues, nullptr, nullptr},
    {kInput, "mouse speed", nullptr, 2, 22, "sensitivity", nullptr, read_t::scaled, write_t::scaled, 2, nullptr, nullptr, nullptr},
    {kInput, "invert mouse", kNoYes, 0, 0, "m_pitch", nullptr, read_t::custom, write_t::custom, 0, nullptr, InvertRead, InvertWrite},
    {kInput, "free look", kNoYes, 0, 0, "freelook", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kInput, "lookspring", kNoYes, 0, 0, "lookspring", nullptr, read_t::clamped, write_t::toggle, 0, nullptr, nullptr, nullptr},
    {kInput, "lookstrafe", kNoYes, 0, 0, "lookstrafe", nullptr, read_t::clamped, write_t::toggle, 0, nullptr, nullptr, nullptr},
    {kInput, "always run", kNoYes, 0, 0, "cl_run", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kInput, "raw mouse input", kNoYes, 0, 0, "in_mouse", "1", read_t::custom, write_t::custom, 0, nullptr, RawMouseRead, RawMouseWrite},
    {kInput, "use joystick", kNoYes, 0, 0, "in_joystick", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kCrosshair, "crosshair", crosshair_list, 0, 0, "crosshair", nullptr, read_t::custom, write_t::custom, 0, nullptr, CrosshairRead, CrosshairWrite},
    {kCrosshair, "crosshair size", kCrossSize, 0, 0, "crosshairsize", "1", read_t::nearest, write_t::table, 0, kCrossSizeValues, nullptr, nullptr},
    {kCrosshair, "crosshair color", color_list, 0, 0, "crosshaircolor", "0", read_t::custom, write_t::custom, 0, nullptr, ColorRead, ColorWrite},
    {kCrosshair, "crosshair names", kCrossNames, 0, 0, "crosshairnames", "1", read_t::in_range, write_t::index, 2, nullptr, nullptr, nullptr},
    {kHud, "talk icons", kNoYes, 0, 0, "hudtalk", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kHud, "hire icons", kNoYes, 0, 0, "hudguys", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kHud, "captions", kNoYes, 0, 0, "cl_captions", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kConsole, "console brightness", nullptr, 0, 10, "con_brightness", "1", read_t::scaled, write_t::scaled, 10, nullptr, nullptr, nullptr},
    {kConsole, "console opacity", nullptr, 1, 10, "con_alpha", "1", read_t::scaled, write_t::scaled, 10, nullptr, nullptr, nullptr},
    {kConsole, "console font size", kConScale, 0, 0, "con_scale", "0", read_t::nearest, write_t::table, 0, kConScaleValues, nullptr, nullptr},
    {kConsole, "console line width", kConWidth, 0, 0, "con_maxwidth", "0", read_t::nearest, write_t::table, 0, kConWidthValues, nullptr, nullptr},
    {kConsole, "notification lines", kNotify, 0, 0, "con_notifylines", "4", read_t::in_range, write_t::index, -1, nullptr, nullptr, nullptr},
    {kConsole, "chat display lines", kChatLines, 0, 0, "cl_chatlines", "8", read_t::nearest, write_t::table, 0, kChatLinesValues, nullptr, nullptr},
    {kConsole, "old chat display", kNoYes, 0, 0, "cl_oldchat", nullptr, read_t::clamped, write_t::index, 0, nullptr, nullptr, nullptr},
    {kProgram, "auto-redownload", kNoYes, 0, 0, "cl_redownload", "1", read_t::not_zero, write_t::index, 0, nullptr, nullptr, nullptr},
    {kProgram, "screenshot format", kShotFormat, 0, 0, "screenshot_quality", "95", read_t::custom, write_t::custom, 0, nullptr, ShotRead, ShotWrite},
    {kProgram, "screenshot naming", kShotNaming, 0, 0, "screenshot_name", "0", read_t::not_zero, write_t::index, 0, nullptr, nullptr, nullptr},
    {kProgram, "lower cpu usage", kNoYes, 0, 0, "cpusleep", "0", read_t::not_zero, write_t::index, 0, nullptr, nullptr, nullptr},
    {kProgram, "allow alt-tab/enter", kNoYes, 0, 0, "win_allowalttab", nullptr, read_t::not_zero, write_t::index, 0, nullptr, nullptr, nullptr},
    {kProgram, "allow f12 to quit", kF12Quit, 0, 0, "win_f12quit", "0", read_t::in_range, write_t::index, 0, nullptr, nullptr, nullptr},
};
// clang-format on
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
// Positions in kRows, counted from 0. Inserting, removing or moving a row before them means
// changing these numbers too.
constexpr int kCdMusicRow = 1, kCrosshairRow = 14, kCrossSizeRow = 15, kCrossColorRow = 16;

// Gives each row storage for either kind of control. All three views begin with the generic item,
// so the item pointer handed to Changed can be turned back into the union.
union option_widget_t {
    menu_item_t generic;
    menu_slider_t slider;
    menu_spin_t spin;
};
// Static because the page refers to these widgets after the opening function has returned;
// OptionsDraw also recognises rows by their addresses.
option_widget_t widgets[kRowCount];
menu_action_t actions[3];

int ChoiceCount(const char* const* choices)
{
    // Counts up to the null entry, so each choice list must end with one.
    int n = 0;
    while (choices[n]) n++;
    return n;
}

// The clamped read: the value is kept to 0..1 and written back as text, then read whole.
int ReadClamped(const char* name)
{
    // Merely opening the menu can therefore change the cvar: 3 becomes "1", -2 becomes "0", while
    // 0.5 is stored as "0.500000" and shows as choice 0.
    const float value = std::clamp(Cvar_ValueOf(name), 0.0f, 1.0f);
    char text[32];
    if (value == std::floor(value))
        Com_sprintf(text, sizeof text, "%i", static_cast<int>(value));
    else
        Com_sprintf(text, sizeof text, "%f", value);
    Cvar_SetString(name, text);
    return static_cast<int>(Cvar_ValueOf(name));
}

// Gives the starting index of a spin row. Slider rows do not come through here; M_MenuOptions_f
// scales their value itself, which is why the scaled case has nothing to work out.
int ReadRow(const option_row_t& row)
{
    const float value = Cvar_ValueOf(row.cvar);
    switch (row.read) {
    case read_t::not_zero: return value != 0 ? 1 : 0;
    case read_t::clamped: return ReadClamped(row.cvar);
    case read_t::in_range: {
        const int whole = static_cast<int>(value);
        const int count = ChoiceCount(row.choices);
        // The notification lines use this: 25 shows as 10 and -3 as 0. The other in-range rows
        // replace a bad value instead, so s_reverb 7 shows as choice 1, "water".
        if (row.scale < 0) return std::clamp(whole, 0, count - 1);   // clamped, not replaced
        return whole >= 0 && whole < count ? whole : static_cast<int>(row.scale);
    }
    case read_t::nearest: return Nearest(value, row.table, ChoiceCount(row.choices));
    case read_t::custom: return row.reader();
    case read_t::scaled: return 0;
    }
    return 0;
}

// Change callback shared by all the table's rows. It finds the row through the index stored at
// opening and writes the cvar straight away, so leaving the menu has no values left to collect.
void Changed(menu_item_t* item)
{
    const int r = item->local_data[0];
    if (r < 0 || r >= kRowCount) return;
    const option_row_t& row = kRows[r];
    const option_widget_t& w = *reinterpret_cast<option_widget_t*>(item);
    // The row decides which union member is live: a slider has no spin index to read.
    const int index = row.choices ? w.spin.index : 0;
    switch (row.write) {
    // The reverse of the opening read: with scale 10 a slider at 7 stores 0.7, and with scale 2
    // the mouse range of 2 to 22 stores 1 to 11.
    case write_t::scaled: Cvar_SetNumber(row.cvar, w.slider.value / row.scale); break;
    case write_t::index: Cvar_SetNumber(row.cvar, static_cast<float>(index)); break;
    case write_t::table: Cvar_SetNumber(row.cvar, row.table[std::clamp(index, 0, ChoiceCount(row.choices) - 1)]); break;
    // Goes by the cvar's present value, not the spin's index. Opening the menu has already clamped
    // these cvars, so a former 2 is 1 by now and toggles to 0.
    case write_t::toggle: Cvar_SetNumber(row.cvar, Cvar_ValueOf(row.cvar) == 0 ? 1.0f : 0.0f); break;
    case write_t::custom: row.writer(index); break;
    }
}

// Numbers 0 to 3 are listed without a check, and 4 to 30 only when their picture has a width.
// Names, numbers and list pointers are filled at the same position, so they stay in step.
void BuildCrosshairList()
{
    static constexpr const char* kBuiltIn[] = {"none", "cross", "dot", "angle"};
    crosshair_count = 0;
    for (int i = 0; i < kCrosshairs; i++) {
        if (i >= 4) {
            char pic[16];
            Com_sprintf(pic, sizeof pic, "ch%i", i);
            int w = 0, h = 0;
            // If the renderer offers no size query, the width stays 0 and the list ends up with
            // the four built-in names.
            if (re().Draw_PicSize) re().Draw_PicSize(&w, &h, pic);
            if (w <= 0) continue;
            Com_sprintf(crosshair_names[crosshair_count], sizeof crosshair_names[0], "%s", pic);
        } else {
            Com_sprintf(crosshair_names[crosshair_count], sizeof crosshair_names[0], "%s", kBuiltIn[i]);
        }
        crosshair_list[crosshair_count] = crosshair_names[crosshair_count];
        crosshair_numbers[crosshair_count++] = i;
    }
    crosshair_list[crosshair_count] = nullptr;
}

void GoToConsole(menu_item_t*)
{
    // While a demo is running the server is stopped and the menu stays open; the console is not
    // entered on this choice.
    if (Com_GetServerState() == SS_DEMO) {
        Cbuf_AddText("killserver\n");
        return;
    }
    Key_ClearConsoleLine();
    Con_ClearNotify();
    M_CloseAll();
    // Set last, so the console gets the keys whatever closing the menus leaves here.
    cls.key_dest = KEY_CONSOLE;
}

void OptionsDraw()
{
    menu_page_t& page = m_options_page;
    MenuPage_StepCursor(&page, 1);
    MenuPage_Draw(&page);
    const menu_item_t* under = MenuPage_CursorItem(&page);
    const int number = static_cast<int>(Cvar_ValueOf("crosshair"));
    // The cursor item may be null. The three rows concerned are neighbours, and the preview is
    // centred on the middle one.
    const bool crosshair_row = under && (under == &widgets[kCrosshairRow].generic ||
                                         under == &widgets[kCrossSizeRow].generic ||
                                         under == &widgets[kCrossColorRow].generic);
    const ref_export_t& r = re();
    // Number 0 is "none" and has no picture to show.
    if (!crosshair_row || number < 1 || !r.Draw_PicSize || !r.Draw_PicAt) return;
    char pic[16];
    Com_sprintf(pic, sizeof pic, "ch%i", number);
    int w = 0, h = 0;
    r.Draw_PicSize(&w, &h, pic);
    if (w < 1 || h < 1) return;
    // The crosshair's own colours: its tint comes with the screen's crosshair colour.
    r.Draw_PicAt(page.x + 150, page.y + widgets[kCrossSizeRow].generic.y - h / 2, pic);
}

const char* OptionsKey(int key)
{
    // The cvars are already up to date through Changed, so saving before the default handling is
    // enough to keep them.
    if (key == K_ESCAPE) CL_SaveConfig();
    return M_DefaultKey(&m_options_page, key);
}

}  // namespace

void M_MenuOptions_f()
{
    // This row has no default of its own in the table, so the cvar is created here, before the
    // loop reads it.
    Cvar_FindOrCreate("win_allowalttab", "1", CVAR_SAVED);
    const menu_screen_t s = M_Screen();
    menu_page_t& page = m_options_page;
    page.x = s.width / 2;
    page.y = s.height / 2 - 58;
    page.x_nudge = 30;
    page.y_nudge = -15;
    // The page and widgets are reused; without this reset each opening would append the rows
    // again.
    page.item_count = 0;
    // Must run before the rows are read, because CrosshairRead searches the list built here.
    BuildCrosshairList();

    const bool parental = Cvar_ValueOf("cl_parental_lock") != 0;
    int y = 0;
    int group = kRows[0].group;
    for (int i = 0; i < kRowCount; i++) {
        const option_row_t& row = kRows[i];
        if (row.created) Cvar_FindOrCreate(row.cvar, row.created, CVAR_SAVED);
        // Skipped before y advances, so the hidden row leaves no hole. Its widget is not appended
        // either.
        if (i == kCdMusicRow && parental) continue;
        if (row.group != group) {
            y += MENU_ROW_HEIGHT;   // a gap between groups
            group = row.group;
        }
        option_widget_t& w = widgets[i];
        // Clears what the previous opening left, such as the cursor or range fields of the other
        // union member.
        std::memset(&w, 0, sizeof w);
        menu_item_t& g = w.generic;
        g.name = row.label;
        g.y = y;
        g.local_data[0] = i;
        g.callback = Changed;
        if (!row.choices) {
            g.kind = MITEM_SLIDER;
            w.slider.min = row.min;
            w.slider.max = row.max;
            w.slider.value = Cvar_ValueOf(row.cvar) * row.scale;
        } else {
            g.kind = MITEM_SPIN;
            w.spin.names = row.choices;
            w.spin.index = ReadRow(row);
            if (i == kCrossColorRow) {
                // "custom" is offered only while a custom colour text is kept.
                int n = 0;
                for (; n < kCustomColor; n++) color_list[n] = kCrossColors[n];
                // Depends on ReadRow having just run ColorRead, which fills or empties
                // custom_color for this opening. The list has 11 places: ten colours and the null.
                if (custom_color[0]) color_list[n++] = kCrossColors[kCustomColor];
                color_list[n] = nullptr;
            }
        }
        MenuPage_Append(&page, &w);
        y += MENU_ROW_HEIGHT;
    }
    y += MENU_ROW_HEIGHT;
    struct action_row_t {
        const char* label;
        menu_item_fn effect;
    };
    static constexpr action_row_t kActions[] = {
        {"engine features", [](menu_item_t*) { M_MenuFeatures_f(); }},
        {"customize controls", [](menu_item_t*) { M_MenuKeys_f(); }},
        {"go to console", GoToConsole},
    };
    for (int i = 0; i < 3; i++) {
        MenuPage_AddAction(&page, &actions[i], kActions[i].label, y, 0, kActions[i].effect);
        y += MENU_ROW_HEIGHT;
    }
    // Comes after the last append, since centring has to take in all the items.
    MenuPage_Center(&page);
    M_PushMenu(OptionsDraw, OptionsKey);
}

// The launcher window on GTK 3: one fixed-size window whose controls sit at fixed client
// positions over a painted header and option panel. Every action goes to the launcher core;
// the process watchers and the updater's threads only wake the main loop, which then handles
// their reports on this thread.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/update/update.h"
#include "shared/shared.h"

namespace {

// Builds and runs the launcher's main window and carries data both ways between its controls and
// the launcher core. A user edit is read into the shared profile, the core normalises it and
// rebuilds the command preview, and a refresh writes the result back into the controls. A
// refreshing flag in the single window state keeps those writes from being taken for new edits.
// Worker threads schedule an idle call, and the reports are then pumped on the main loop. The
// controls must exist before the first refresh, and the updater is stopped before they are
// destroyed.
constexpr int WINDOW_WIDTH = 1036;
constexpr int WINDOW_HEIGHT = 610;
constexpr int HEADER_HEIGHT = 64;
constexpr const char* WINDOW_TITLE = "Drovack DVX Launcher";
constexpr const char* UPDATE_TITLE = "Drovack DVX Update";
constexpr const char* FIRST_INFO =
    "Select any mod layer or feature above to inspect what it does and whether it is DVX-compatible.";

// Components run from 0 to 255; SetColor divides them by 255 for cairo, which takes 0 to 1.
struct rgb_t {
    int r, g, b;
};
constexpr rgb_t HEADER_COLOR{20, 18, 16};
constexpr rgb_t ACCENT_COLOR{221, 161, 62};
constexpr rgb_t PANEL_COLOR{224, 224, 224};
constexpr rgb_t PANEL_FRAME_COLOR{196, 196, 196};
constexpr rgb_t TITLE_COLOR{239, 223, 154};
constexpr rgb_t SUBTITLE_COLOR{172, 158, 130};
constexpr rgb_t TAGLINE_COLOR{178, 170, 158};
constexpr rgb_t LAUNCH_EDGE{122, 81, 16};
// The DOWN colours serve the pressed launch button; released, it borrows ACCENT_COLOR for the face
// and TITLE_COLOR for the light strip.
constexpr rgb_t LAUNCH_FACE_DOWN{181, 124, 34};
constexpr rgb_t LAUNCH_TOP_DOWN{160, 108, 28};
constexpr rgb_t LAUNCH_BOTTOM{150, 102, 24};
constexpr rgb_t LAUNCH_TEXT{24, 20, 14};

// Layer and feature list columns: the check box, then texts.
enum { COL_ON, COL_TEXT0, COL_ROW = COL_TEXT0 + 5, COL_COUNT };

// The state of the one window, reached directly by the handlers, which is why the signals are
// connected with null user data. The widget pointers are null until CreateControls fills them, and
// window goes back to null once the window is destroyed.
struct window_t {
    GtkWidget* window = nullptr;
    GtkWidget *update_button = nullptr, *auto_arrow = nullptr, *mode = nullptr, *preset = nullptr;
    GtkWidget *base_mod = nullptr, *root = nullptr, *map = nullptr, *players = nullptr, *port = nullptr;
    GtkWidget *args = nullptr, *tabs = nullptr, *layers_scroll = nullptr, *features_scroll = nullptr;
    GtkWidget *layers_view = nullptr, *features_view = nullptr, *info = nullptr, *preview = nullptr;
    GtkWidget* launch = nullptr;
    // Shown together with the layer list and hidden on the other tab, see ShowTab.
    GtkWidget* layer_buttons[4] = {};
    GtkListStore *layers = nullptr, *features = nullptr;
    // Same order as the entries of the base_mod box, so an index here is also the index of the
    // entry.
    std::vector<std::string> base_mods;
    // True while code fills the controls. The edit, toggle and selection handlers return at once
    // then; otherwise a half-filled window would be read back into the profile.
    bool refreshing = false;
    // Swallows the first activation, which comes from opening the window, because
    // Launcher_RunWindow already asks for an update check at that point.
    bool skip_activation = true;
    bool closing = false;
    int exit_code = 0;
} w;

void SetColor(cairo_t* cr, rgb_t c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void FillRect(cairo_t* cr, rgb_t c, double x, double y, double width, double height)
{
    SetColor(cr, c);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

// One line of text in a pixel-sized font, vertically centred in its box; the width it took.
int DrawText(cairo_t* cr, const char* text, const char* font, rgb_t c, int x, int top, int bottom, int right,
             bool center = false)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text, -1);
    if (center) {
        // Pango measures in units of PANGO_SCALE per pixel. Centring needs a layout width; for
        // left-aligned text no width is set and right has no effect.
        pango_layout_set_width(layout, (right - x) * PANGO_SCALE);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    }
    int width, height;
    pango_layout_get_pixel_size(layout, &width, &height);
    SetColor(cr, c);
    // Half of the spare height goes above the text: in a box from 8 to 56 a text 30 pixels high
    // starts at 8 + (48 - 30) / 2 = 17.
    cairo_move_to(cr, x, top + (bottom - top - height) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return width;
}

// The header band with its accent line, the logo and the titles, and the option panel; the
// controls draw over it.
gboolean OnPaint(GtkWidget*, cairo_t* cr, gpointer)
{
    FillRect(cr, HEADER_COLOR, 0, 0, WINDOW_WIDTH, HEADER_HEIGHT);
    // Starts at 64, directly under the band, and so takes pixel rows 64 and 65.
    FillRect(cr, ACCENT_COLOR, 0, 64, WINDOW_WIDTH, 2);
    // The frame is a full rectangle one pixel larger on each side; the panel painted over it
    // leaves just the border visible.
    FillRect(cr, PANEL_FRAME_COLOR, 8, 286, 306, 176);
    FillRect(cr, PANEL_COLOR, 9, 287, 304, 174);
    // The logo: a 176 x 52 plate centred in the band.
    const int logo_y = (HEADER_HEIGHT - 52) / 2;
    FillRect(cr, ACCENT_COLOR, 12, logo_y, 176, 52);
    // Inset by 2 on all sides, which turns the accent plate into a 2 pixel border. With logo_y at
    // 6 the inner plate covers rows 8 to 55.
    FillRect(cr, HEADER_COLOR, 14, logo_y + 2, 172, 48);
    DrawText(cr, "DVX", "Sans Bold 26px", ACCENT_COLOR, 14, logo_y + 2, logo_y + 50, 186, true);
    const int title_width = DrawText(cr, "DROVACK DVX LAUNCHER", "Sans Bold 17px", TITLE_COLOR, 198, 11, 34, 620);
    // Follows the title as measured: it starts at 198 + title_width + 8, so another font width
    // moves it along.
    DrawText(cr, "(by Veyrune)", "Sans Italic 11px", SUBTITLE_COLOR, 206 + title_width, 15, 34, 620);
    char tagline[96];
    Launcher_Format(tagline, sizeof(tagline), "Multi-Mod Stacking & Extended Engine  -  v%s", LAUNCHER_VERSION);
    DrawText(cr, tagline, "Sans 12px", TAGLINE_COLOR, 198, 34, 53, 472);
    return FALSE;   // the controls follow
}

// The launch button drawn as the window's own: edge, face, light strip, shadow line, text.
gboolean OnPaintLaunch(GtkWidget* button, cairo_t* cr, gpointer)
{
    const int width = gtk_widget_get_allocated_width(button), height = gtk_widget_get_allocated_height(button);
    const GtkStateFlags state = gtk_widget_get_state_flags(button);
    // The active flag is set while the button is held down; it picks the darker colours and moves
    // the text by one pixel right and down.
    const bool pressed = (state & GTK_STATE_FLAG_ACTIVE) != 0;
    FillRect(cr, LAUNCH_EDGE, 0, 0, width, height);
    FillRect(cr, pressed ? LAUNCH_FACE_DOWN : ACCENT_COLOR, 1, 1, width - 2, height - 2);
    FillRect(cr, pressed ? LAUNCH_TOP_DOWN : TITLE_COLOR, 1, 1, width - 2, 2);
    FillRect(cr, LAUNCH_BOTTOM, 1, height - 2, width - 2, 1);
    const int shift = pressed ? 1 : 0;
    DrawText(cr, launcher.launch_label.c_str(), "Sans Bold 15px", LAUNCH_TEXT, shift, shift, height + shift,
             width + shift, true);
    if (gtk_widget_has_visible_focus(button)) {
        cairo_set_source_rgba(cr, LAUNCH_TEXT.r / 255.0, LAUNCH_TEXT.g / 255.0, LAUNCH_TEXT.b / 255.0, 0.6);
        // A single dash length is used for both strokes and gaps, giving a dotted line of one
        // pixel on, one off.
        const double dash = 1;
        cairo_set_dash(cr, &dash, 1, 0);
        cairo_set_line_width(cr, 1);
        // The half pixel puts the centre of the 1 pixel line in the middle of a pixel, so it stays
        // sharp instead of spreading over two.
        cairo_rectangle(cr, 4.5, 4.5, width - 9, height - 9);
        cairo_stroke(cr);
    }
    // TRUE ends the draw signal here, so GTK does not paint its own button and label over this
    // one.
    return TRUE;
}

// Sets position and size together and hands the widget back, so callers can create and place in
// one expression. GTK treats the requested size as a minimum: a widget whose own minimum is larger
// would grow past its place, which is why labels, entries and the style sheet lower theirs.
GtkWidget* Place(GtkWidget* fixed, GtkWidget* widget, int x, int y, int width, int height)
{
    gtk_widget_set_size_request(widget, width, height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, x, y);
    return widget;
}

GtkWidget* Label(GtkWidget* fixed, const char* text, int x, int y, int width, int height, const char* css_class = nullptr)
{
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    // The placed size decides, not the text: a longer text is cut with an ellipsis.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // One-line labels are 18 high. A taller one wraps and may use as many 18 pixel lines as fit:
    // 40 / 18 gives 2, and text beyond them is cut.
    if (height > 20) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_lines(GTK_LABEL(label), height / 18);
    }
    if (css_class) gtk_style_context_add_class(gtk_widget_get_style_context(label), css_class);
    return Place(fixed, label, x, y, width, height);
}

GtkWidget* Button(GtkWidget* fixed, const char* text, int x, int y, int width, int height, GCallback clicked)
{
    GtkWidget* button = gtk_button_new_with_label(text);
    g_signal_connect(button, "clicked", clicked, nullptr);
    return Place(fixed, button, x, y, width, height);
}

GtkWidget* Entry(GtkWidget* fixed, int x, int y, int width, int height)
{
    GtkWidget* entry = gtk_entry_new();
    // Lowers the entry's natural width to one character, so that narrow places such as the 56
    // pixel player count are kept.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    return Place(fixed, entry, x, y, width, height);
}

void SetButtonText(GtkWidget* button, const char* text, bool semibold)
{
    // The text is set on the button's own child label, as markup is needed for the weight; a
    // button holding anything else is left alone.
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
    if (!GTK_IS_LABEL(label)) return;
    // Escaped because the result is parsed as markup, where an ampersand or angle bracket in the
    // text would break it.
    gchar* escaped = g_markup_escape_text(text, -1);
    std::string markup = semibold ? std::string("<span weight=\"600\">") + escaped + "</span>" : escaped;
    g_free(escaped);
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
}

// Changes the core's copy and the visible text together, so the two stay in step. It needs w.info,
// which CreateControls makes just before its first call.
void SetInfo(const char* text)
{
    launcher.info = text;
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.info)), text, -1);
}

void SetEntry(GtkWidget* entry, const char* text)
{
    // An equal text is not set again: that would move the cursor and raise a needless changed
    // signal.
    if (std::strcmp(gtk_entry_get_text(GTK_ENTRY(entry)), text) != 0) gtk_entry_set_text(GTK_ENTRY(entry), text);
}

// ---- message boxes and dialogs

void MessageBox(const char* title, const char* text, bool error)
{
    // Without a window nothing is shown; that is so before the window is created and after it is
    // destroyed.
    if (!w.window) return;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL,
                                            error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), title);
    // Runs a nested main loop until the box is answered, so idle calls such as PumpReports can
    // still run while it is open.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// A file or folder chooser; the chosen path, or empty when cancelled.
std::string Choose(GtkFileChooserAction action, const char* title, const char* folder, const char* name)
{
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(w.window), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Folder choosers get no filter, since the pattern is meant for profile files.
    if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Drovack Profile (*.cfg)");
        gtk_file_filter_add_pattern(filter, "*.cfg");
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (folder && *folder) gtk_file_chooser_set_current_folder(chooser, folder);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, name);
    }
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(chooser);
        // The name is null when the choice has no local path; chosen then stays empty, as after a
        // cancel, and g_free accepts the null.
        if (path) chosen = path;
        g_free(path);
    }
    gtk_widget_destroy(dialog);
    // The dot is searched for after the last slash, so dots in folder names do not count: /a.b/run
    // becomes /a.b/run.cfg, while /a.b/run.txt stays.
    if (save && !chosen.empty() && chosen.find('.', chosen.find_last_of('/') + 1) == std::string::npos)
        chosen += ".cfg";   // the default extension
    return chosen;
}

// ---- the fields and the profile

// The window's fields into the profile (the core's reading then sets the mode and normalises).
void ReadControls()
{
    launch_profile_t& p = launcher.profile;
    Launcher_Format(p.map, sizeof(p.map), "%s", gtk_entry_get_text(GTK_ENTRY(w.map)));
    // An empty field reads as 0 here; Profile_ReadControls then passes the profile on to be
    // normalised.
    p.maxplayers = std::atoi(gtk_entry_get_text(GTK_ENTRY(w.players)));
    p.port = std::atoi(gtk_entry_get_text(GTK_ENTRY(w.port)));
    Launcher_Format(p.extra_args, sizeof(p.extra_args), "%s", gtk_entry_get_text(GTK_ENTRY(w.args)));
    // Entry 1 is the server. For entry 0 a profile still set to a server mode must first be moved
    // to client, because Profile_ReadControls keeps a server mode and would otherwise ignore the
    // choice. It then picks listen or client by whether a map is given.
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(w.mode)) == 1)
        p.mode = LAUNCH_DEDICATED;
    else if (p.mode == LAUNCH_DEDICATED || p.mode == LAUNCH_STOCK_DEDICATED)
        p.mode = LAUNCH_CLIENT;
    // Null when no entry is selected, as right after FillBaseMods; the profile then keeps its game
    // folder.
    if (gchar* game = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w.base_mod))) {
        Launcher_Format(p.gamedir, sizeof(p.gamedir), "%s", game);
        g_free(game);
    }
    Profile_ReadControls();
    // The preview has no changed handler, so writing it here does not lead back into this
    // function.
    SetEntry(w.preview, launcher.preview.c_str());
}

void FillBaseMods()
{
    // Emptying the box can raise its changed signal, and the handler would read the fields while
    // no mod is selected. The box is left without a selection, so callers follow with
    // Launcher_RefreshUi, which picks the profile's entry again.
    w.refreshing = true;
    w.base_mods = Launcher_BaseMods();
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w.base_mod));
    for (const std::string& mod : w.base_mods) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.base_mod), mod.c_str());
    w.refreshing = false;
}

void FillLayers()
{
    const launch_profile_t& p = launcher.profile;
    // Rebuilding the list drops the selection. Handlers that want to keep it call SelectRow after
    // the refresh.
    gtk_list_store_clear(w.layers);
    for (int row = 0; row < p.layer_count; ++row) {
        char contributor[PROFILE_NAME_SIZE * 2];
        Mod_ReadContributor(p.layer_names[row], contributor, sizeof(contributor));
        // The row number is stored along with the texts and serves as the index into the profile's
        // layer arrays. The store copies the strings, so the local contributor buffer may go out
        // of scope.
        gtk_list_store_insert_with_values(w.layers, nullptr, -1, COL_ON, p.layer_enabled[row] != 0, COL_TEXT0,
                                          p.layer_names[row], COL_TEXT0 + 1, Mod_Kind(p.layer_names[row]),
                                          COL_TEXT0 + 2, Mod_DvxCompatibility(p.layer_names[row]), COL_TEXT0 + 3,
                                          contributor, COL_ROW, row, -1);
    }
}

// The core's refresh reaches the controls here, with the user-edit handlers held off.
void Refresh()
{
    if (!w.window) return;
    const launch_profile_t& p = launcher.profile;
    // Held until all controls are filled. FillBaseMods ends by clearing the same flag, so it must
    // not be called from within this function.
    w.refreshing = true;
    // The comparison yields 0 or 1, which are exactly the two entries of the mode box.
    gtk_combo_box_set_active(GTK_COMBO_BOX(w.mode), p.mode == LAUNCH_DEDICATED || p.mode == LAUNCH_STOCK_DEDICATED);
    // The launch text is painted from launcher.launch_label and not held by a widget, so a new
    // label shows only after a redraw.
    gtk_widget_queue_draw(w.launch);
    gtk_combo_box_set_active(GTK_COMBO_BOX(w.preset), Feature_DetectPreset(&p));
    const char* game = p.gamedir[0] ? p.gamedir : "main";
    // Without a matching name the box keeps whatever selection it has.
    for (size_t i = 0; i < w.base_mods.size(); ++i)
        if (Launcher_SameName(w.base_mods[i].c_str(), game)) gtk_combo_box_set_active(GTK_COMBO_BOX(w.base_mod), (int)i);
    SetEntry(w.map, p.map);
    SetEntry(w.players, std::to_string(p.maxplayers).c_str());
    SetEntry(w.port, std::to_string(p.port).c_str());
    SetEntry(w.args, p.extra_args);
    GtkTreeIter it;
    // Feature rows never change in number, so their check marks are updated in place, which keeps
    // selection and scroll position. The layer list is rebuilt instead, as its rows can change.
    for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(w.features), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(w.features), &it)) {
        int row = 0;
        gtk_tree_model_get(GTK_TREE_MODEL(w.features), &it, COL_ROW, &row, -1);
        gtk_list_store_set(w.features, &it, COL_ON, p.features[row] != 0, -1);
    }
    FillLayers();
    SetEntry(w.preview, launcher.preview.c_str());
    w.refreshing = false;
}

void DescribeBaseMod() { SetInfo(Launcher_DescribeBaseMod().c_str()); }

// ---- user actions

void OnFieldEdited(GtkEditable*, gpointer)
{
    if (w.refreshing) return;
    // The edit reaches the profile and the preview at once, but no full refresh follows that would
    // write into the field being typed in. The changed mark makes OnClose save the profile.
    ReadControls();
    launcher.profile_changed = true;
    Launcher_TestDump();
}

// Digits only in the player count and port fields.
void OnDigitsInsert(GtkEditable* editable, const gchar* text, gint length, gint*, gpointer)
{
    for (gint i = 0; i < length && text[i]; ++i) {
        if (!g_ascii_isdigit(text[i])) {
            // Stops the signal before GTK's default handler inserts the text. One wrong character
            // refuses the whole insertion: pasting 12 34 with its blank adds nothing.
            g_signal_stop_emission_by_name(editable, "insert-text");
            gdk_display_beep(gdk_display_get_default());
            return;
        }
    }
}

void OnModeChanged(GtkComboBox* combo, gpointer)
{
    if (w.refreshing) return;
    // The core does the rest of the work: it sets and normalises the mode, refreshes the window
    // and saves the profile. An index of -1, no selection, counts as the game entry.
    Launcher_SelectMode(gtk_combo_box_get_active(combo) == 1 ? 1 : 0);
    DescribeBaseMod();
}

void OnPresetChanged(GtkComboBox* combo, gpointer)
{
    if (w.refreshing) return;
    const int preset = gtk_combo_box_get_active(combo);
    // The range test also drops -1, which the box reports when nothing is selected.
    if (preset < PRESET_VANILLA || preset > PRESET_FULL) return;   // "Custom" does nothing
    Profile_ApplyPreset(preset);
    Launcher_RefreshUi();
    DescribeBaseMod();
    Profile_SaveActive();
}

void OnBaseModChanged(GtkComboBox*, gpointer)
{
    if (w.refreshing) return;
    ReadControls();
    launcher.profile_changed = true;
    DescribeBaseMod();
    Launcher_TestDump();
}

void OnBrowse(GtkButton*, gpointer)
{
    const std::string chosen = Choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                      "Select Drovack Root Folder (contains main/)", launcher.settings.game_root, nullptr);
    if (chosen.empty()) return;
    char root[LAUNCHER_PATH_SIZE];
    Launcher_Format(root, sizeof(root), "%s", chosen.c_str());
    // Refresh does not write the folder field, so the new path has to be put there here.
    SetEntry(w.root, root);
    // Saves the settings, loads the active profile and scans the packs under the new folder. Its
    // own refresh still meets the old folder's base mods, hence the second refresh after the box
    // is refilled.
    Launcher_SetGameRoot(root);
    FillBaseMods();   // the new root's mods, then the profile's choice among them
    Launcher_RefreshUi();
}

int SelectedRow(GtkWidget* view)
{
    GtkTreeModel* model;
    GtkTreeIter it;
    // Stays -1 without a selection, which callers must test before using it as an index.
    int row = -1;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &it))
        gtk_tree_model_get(model, &it, COL_ROW, &row, -1);
    return row;
}

void SelectRow(GtkWidget* view, int row)
{
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), path);
    gtk_tree_path_free(path);
}

void MoveLayer(int delta)
{
    const int row = SelectedRow(w.layers_view);
    if (row < 0 || !Launcher_MoveLayer(row, delta)) return;
    // A successful move lets the selection follow the layer: row 2 moved by -1 is selected again
    // as row 1, so repeated clicks carry the same layer on.
    SelectRow(w.layers_view, row + delta);
}

void OnMoveUp(GtkButton*, gpointer) { MoveLayer(-1); }
void OnMoveDown(GtkButton*, gpointer) { MoveLayer(1); }

void OnAddFolder(GtkButton*, gpointer)
{
    const std::string chosen = Choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Select a pack folder inside the Drovack root",
                                      launcher.settings.game_root, nullptr);
    if (!chosen.empty()) Launcher_AddPackFolder(chosen.c_str());
}

void OnRescan(GtkButton*, gpointer)
{
    Launcher_ScanPacks();
    Launcher_RefreshUi();
}

void OnLayerToggled(GtkCellRendererToggle*, gchar* path, gpointer)
{
    if (w.refreshing) return;
    // The list is flat, so its path is just the row number as text, such as 3.
    const int row = std::atoi(path);
    launch_profile_t& p = launcher.profile;
    if (row < 0 || row >= p.layer_count) return;
    p.layer_enabled[row] = !p.layer_enabled[row];
    launcher.profile_changed = true;
    // The profile is changed first and the list is rebuilt from it; the toggle itself does not
    // touch the store. The rebuild loses the selection, so the row is selected again, which also
    // shows the layer's description.
    Launcher_RefreshUi();
    SelectRow(w.layers_view, row);
}

void OnFeatureToggled(GtkCellRendererToggle*, gchar* path, gpointer)
{
    if (w.refreshing) return;
    // Rows were added in feature_table order, so the path is also the feature's index.
    const int row = std::atoi(path);
    if (row < 0 || row >= FEATURE_COUNT) return;
    launch_profile_t& p = launcher.profile;
    p.features[row] = !p.features[row];
    launcher.profile_changed = true;
    Feature_NormalizeProfile(&p);   // a feature whose requirement is off goes back off
    Launcher_RefreshUi();
}

void OnLayerSelected(GtkTreeSelection*, gpointer)
{
    const int row = SelectedRow(w.layers_view);
    // The signal also comes when the selection is cleared, where row is -1, and during a rebuild,
    // when the flag is set.
    if (w.refreshing || row < 0 || row >= launcher.profile.layer_count) return;
    SetInfo(Launcher_LayerInfo(launcher.profile.layer_names[row]).c_str());
}

void OnFeatureSelected(GtkTreeSelection*, gpointer)
{
    const int row = SelectedRow(w.features_view);
    if (w.refreshing || row < 0 || row >= FEATURE_COUNT) return;
    const feature_t& f = feature_table[row];
    char text[1024];
    Launcher_Format(text, sizeof(text), "%s (%s) - %s [%s | %s | By: %s]", f.label, f.cvar,
                    f.description ? f.description : "", Feature_ApplyName(f.apply),
                    (f.compat_flags & 1) ? "Stock/dvded2 Net Safe" : "DVX Protocol Required",
                    f.contributor ? f.contributor : "-");
    SetInfo(text);
}

// Layers and features share the same area of the window, so exactly one of the two lists is
// visible. The layer buttons belong to tab 0 and go with its list.
void ShowTab(int tab)
{
    gtk_widget_set_visible(w.layers_scroll, tab == 0);
    for (GtkWidget* button : w.layer_buttons) gtk_widget_set_visible(button, tab == 0);
    gtk_widget_set_visible(w.features_scroll, tab == 1);
}

void OnTabSwitched(GtkNotebook*, GtkWidget*, guint page, gpointer) { ShowTab((int)page); }

void OnUpdateClicked(GtkButton*, gpointer)
{
    update_state_t* st = Launcher_Updates();
    // A click during a running check or install is ignored. Otherwise the same button installs an
    // update already found, or looks for one.
    if (st->busy) return;
    if (st->pending)
        Update_StartInstall(st, false);
    else
        Update_StartCheck(st, true);
}

void OnAutoUpdateToggled(GtkCheckMenuItem* item, gpointer)
{
    const bool on = gtk_check_menu_item_get_active(item);
    // The choice lives in two places, the launcher's saved settings and the updater's state; both
    // are set here, and the file is written before any install can begin.
    launcher.settings.auto_update = on ? 1 : 0;
    Settings_Write();
    SetInfo(on ? "Auto-update enabled: DVX will automatically install updates when available."
               : "Auto-update disabled: DVX will notify you when updates are available.");
    update_state_t* st = Launcher_Updates();
    // Clears the updater's record of the last automatic install before an install of the waiting
    // update is started below. The launcher's own saved copy is left as it is.
    if (on && st->pending && !st->busy) st->last_auto_version[0] = '\0';
    Update_SetAutoUpdate(st, on);
    if (on && st->pending && !st->busy) Update_StartInstall(st, true);
}

void OnAutoArrow(GtkButton* button, gpointer)
{
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_check_menu_item_new_with_label("Auto-update");
    // Set before the handler is connected, so showing the current choice does not count as a
    // toggle and write the settings.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), launcher.settings.auto_update != 0);
    g_signal_connect(item, "toggled", G_CALLBACK(OnAutoUpdateToggled), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(button), nullptr);
    // Right-aligned under the arrow.
    gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(button), GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST, nullptr);
}

// Built anew at each use, because the game root can change while the window is open.
std::string ProfilesFolder() { return std::string(launcher.settings.game_root) + "/main/profiles"; }

void OnLoadProfile(GtkButton*, gpointer)
{
    const std::string chosen = Choose(GTK_FILE_CHOOSER_ACTION_OPEN, "Load Profile", ProfilesFolder().c_str(), nullptr);
    if (chosen.empty()) return;
    if (!Profile_Read(&launcher.profile, chosen.c_str())) {
        Launcher_MessageBox(LAUNCHER_TITLE, "Failed to read profile file.", true);
        return;
    }
    // The loaded profile replaces the active one: packs are scanned and the window refreshed
    // before it is saved as active. A failed read returns above without saving.
    Launcher_ScanPacks();
    Launcher_RefreshUi();
    Profile_SaveActive();
}

void OnSaveProfile(GtkButton*, gpointer)
{
    // The fields are read first so the file holds what the window shows, and the folder is made
    // before the chooser opens in it. This writes a separate file; the mark for unsaved changes
    // stays as it was.
    ReadControls();
    Launcher_MakeDirs(ProfilesFolder().c_str());
    const std::string chosen =
        Choose(GTK_FILE_CHOOSER_ACTION_SAVE, "Save Profile", ProfilesFolder().c_str(), "custom_profile.cfg");
    if (!chosen.empty() && !Profile_Write(&launcher.profile, chosen.c_str()))
        Launcher_MessageBox(LAUNCHER_TITLE, "Failed to write profile file.", true);
}

void OnLaunch(GtkButton*, gpointer)
{
    // The folder field has no changed handler, so a path typed by hand reaches the settings here.
    // It must happen before the launch, which follows once the other fields are read.
    Launcher_Format(launcher.settings.game_root, sizeof(launcher.settings.game_root), "%s",
                    gtk_entry_get_text(GTK_ENTRY(w.root)));
    ReadControls();
    Launcher_Launch();
    Launcher_RefreshUi();
}

// ---- the updater's view of the window

void UpdateButton(void*, const char* text, bool semibold, bool enabled)
{
    SetButtonText(w.update_button, text, semibold);
    gtk_widget_set_sensitive(w.update_button, enabled);
}

void UpdateInfo(void*, const char* text) { SetInfo(text); }
void UpdateBox(void*, const char* title, const char* text, bool error) { Launcher_MessageBox(title, text, error); }

void UpdateLaunchEnabled(void*, bool enabled)
{
    gtk_widget_set_sensitive(w.launch, enabled);
    // The arrow is locked along with the launch button, so the update menu cannot be opened while
    // launching is held off.
    gtk_widget_set_sensitive(w.auto_arrow, enabled);
}

// Workers only schedule the pump on the main loop.
gboolean PumpReports(gpointer)
{
    Launcher_PumpMessages(0);
    // Removes the idle source after one run; each wake adds its own.
    return G_SOURCE_REMOVE;
}

// g_idle_add may be called from any thread, which is what lets a worker reach the main loop
// without touching a widget.
void WakeFromWorker() { g_idle_add(PumpReports, nullptr); }
void WakeFromUpdater(void*) { WakeFromWorker(); }

// ---- window messages

void OnActivated(GObject*, GParamSpec*, gpointer)
{
    // The property also changes when the window loses focus; only gaining it leads to a check.
    if (!gtk_window_is_active(GTK_WINDOW(w.window))) return;
    if (w.skip_activation) {
        w.skip_activation = false;
        return;
    }
    Update_AutoCheck(Launcher_Updates(), false);
}

gboolean OnClose(GtkWidget*, GdkEvent*, gpointer)
{
    if (launcher.profile_changed) {
        // Reads the fields once more so the saved profile matches the window, and does so while
        // the widgets still exist.
        ReadControls();
        Profile_SaveActive();
    }
    w.closing = true;
    gtk_main_quit();
    // TRUE keeps GTK from destroying the window now. Launcher_RunWindow does that after the main
    // loop has ended and the updater has been stopped.
    return TRUE;
}

GtkWidget* List(GtkWidget* fixed, GtkListStore* store, const std::vector<std::pair<const char*, int>>& columns,
                GCallback toggled, GCallback selected, int x, int y, int width, int height, GtkWidget** scroll)
{
    // Builds a checked list from a store laid out by the COL_ constants. The columns must not be
    // empty, as the check box shares the first one with its text. The view takes its own reference
    // to the store, and the scroll widget goes back to the caller for ShowTab to hide and show.
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_BOTH);
    GtkCellRenderer* check = gtk_cell_renderer_toggle_new();
    g_signal_connect(check, "toggled", toggled, nullptr);
    GtkTreeViewColumn* first = gtk_tree_view_column_new();
    gtk_tree_view_column_pack_start(first, check, FALSE);
    gtk_tree_view_column_add_attribute(first, check, "active", COL_ON);
    for (size_t i = 0; i < columns.size(); ++i) {
        GtkCellRenderer* text = gtk_cell_renderer_text_new();
        g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        // The first text joins the check box's column; later ones get columns of their own. Text i
        // reads store column COL_TEXT0 + i, so titles must follow the order in which the store is
        // filled.
        GtkTreeViewColumn* column = i == 0 ? first : gtk_tree_view_column_new();
        gtk_tree_view_column_set_title(column, columns[i].first);
        gtk_tree_view_column_pack_start(column, text, TRUE);
        gtk_tree_view_column_add_attribute(column, text, "text", COL_TEXT0 + (int)i);
        // Fixed sizing makes the given widths count instead of the content. In both lists they add
        // up to 643 of the 664 pixels, which leaves room for the frame and a scroll bar.
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, columns[i].second);
        gtk_tree_view_column_set_resizable(column, TRUE);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
    g_signal_connect(selection, "changed", selected, nullptr);
    *scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(*scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(*scroll), view);
    Place(fixed, *scroll, x, y, width, height);
    return view;
}

void CreateControls(GtkWidget* fixed)
{
    w.update_button = Button(fixed, "Check Updates", 654, 19, 130, 26, G_CALLBACK(OnUpdateClicked));
    // Placed at 654 + 130 = 784, flush with the update button, so the two look like one split
    // button.
    w.auto_arrow = Button(fixed, "\u25BE", 784, 19, 20, 26, G_CALLBACK(OnAutoArrow));
    Button(fixed, "Load Profile...", 810, 19, 98, 26, G_CALLBACK(OnLoadProfile));
    Button(fixed, "Save Profile...", 914, 19, 98, 26, G_CALLBACK(OnSaveProfile));

    Label(fixed, "Mode:", 14, 80, 294, 18);
    w.mode = Place(fixed, gtk_combo_box_text_new(), 14, 99, 294, 24);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.mode), "Play Game");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.mode), "Host Dedicated Server");
    g_signal_connect(w.mode, "changed", G_CALLBACK(OnModeChanged), nullptr);

    // Preset entries: the name, then its description in italics.
    Label(fixed, "Preset:", 14, 132, 294, 18);
    GtkListStore* presets = gtk_list_store_new(1, G_TYPE_STRING);
    // OnPresetChanged takes the entry's index as the preset number, so the entries must be added
    // in this order and without gaps.
    for (int preset = PRESET_VANILLA; preset <= PRESET_CUSTOM; ++preset) {
        const std::string name = Preset_Name(preset);
        // Splits a name such as Alpha (beta) at the blank before the bracket: the head is Alpha,
        // the tail beta without its closing bracket. A name without one is used whole, as substr
        // takes npos to mean the rest.
        const size_t open = name.find(" (");
        std::string markup;
        gchar* head = g_markup_escape_text(name.substr(0, open).c_str(), -1);
        markup = head;
        g_free(head);
        if (open != std::string::npos) {
            std::string tail = name.substr(open + 2);
            if (!tail.empty() && tail.back() == ')') tail.pop_back();
            gchar* escaped = g_markup_escape_text(tail.c_str(), -1);
            markup += std::string("  <i><span foreground=\"#737373\">") + escaped + "</span></i>";
            g_free(escaped);
        }
        gtk_list_store_insert_with_values(presets, nullptr, -1, 0, markup.c_str(), -1);
    }
    w.preset = Place(fixed, gtk_combo_box_new_with_model(GTK_TREE_MODEL(presets)), 14, 151, 294, 24);
    // The box holds its own reference to the store, so the one from creating it is given up.
    g_object_unref(presets);
    GtkCellRenderer* preset_text = gtk_cell_renderer_text_new();
    g_object_set(preset_text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(w.preset), preset_text, TRUE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(w.preset), preset_text, "markup", 0);
    g_signal_connect(w.preset, "changed", G_CALLBACK(OnPresetChanged), nullptr);

    Label(fixed, "Base Mod (Game Rules):", 14, 184, 294, 18);
    w.base_mod = Place(fixed, gtk_combo_box_text_new(), 14, 203, 294, 24);
    g_signal_connect(w.base_mod, "changed", G_CALLBACK(OnBaseModChanged), nullptr);

    Label(fixed, "Drovack Folder:", 14, 236, 294, 18);
    w.root = Entry(fixed, 14, 255, 212, 22);
    gtk_entry_set_text(GTK_ENTRY(w.root), launcher.settings.game_root);
    Button(fixed, "Browse...", 232, 254, 76, 24, G_CALLBACK(OnBrowse));

    Label(fixed, "Match / Server Options", 18, 294, 286, 18, "dvx-emphasis");
    Label(fixed, "Map:", 18, 320, 76, 18);
    w.map = Entry(fixed, 98, 317, 206, 22);
    Label(fixed, "Max Players:", 18, 350, 78, 18);
    w.players = Entry(fixed, 98, 347, 56, 22);
    Label(fixed, "Port:", 164, 350, 34, 18);
    w.port = Entry(fixed, 200, 347, 104, 22);
    Label(fixed, "Extra Args:", 18, 380, 76, 18);
    w.args = Entry(fixed, 98, 377, 206, 22);
    Label(fixed, "Leave Map blank to open the main menu. Pick a Map to jump right in or host.", 18, 412, 286, 40,
          "dvx-hint");
    for (GtkWidget* digits : {w.players, w.port}) {
        gtk_entry_set_input_purpose(GTK_ENTRY(digits), GTK_INPUT_PURPOSE_DIGITS);
        g_signal_connect(digits, "insert-text", G_CALLBACK(OnDigitsInsert), nullptr);
    }
    // Connected after the entries are made and still empty; later writes by Refresh are held off
    // by the refreshing flag.
    for (GtkWidget* field : {w.map, w.players, w.port, w.args})
        g_signal_connect(field, "changed", G_CALLBACK(OnFieldEdited), nullptr);

    // The tab control lies under the lists and their buttons, which sit at their own places.
    w.tabs = Place(fixed, gtk_notebook_new(), 324, 80, 688, 382);
    // The pages hold empty labels, since the notebook supplies just the tabs and the frame. It is
    // placed before the lists so that they are drawn over it.
    gtk_notebook_append_page(GTK_NOTEBOOK(w.tabs), gtk_label_new(""), gtk_label_new("Mods & Stack"));
    gtk_notebook_append_page(GTK_NOTEBOOK(w.tabs), gtk_label_new(""), gtk_label_new("Features & Settings"));
    // Connected after the pages are added: adding the first page already switches to it, and
    // ShowTab would then meet lists that do not exist yet.
    g_signal_connect(w.tabs, "switch-page", G_CALLBACK(OnTabSwitched), nullptr);

    // The types must match the COL_ constants in order: one boolean, five strings, one integer,
    // seven in all. The layer list leaves the fifth string unused.
    w.layers = gtk_list_store_new(COL_COUNT, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                  G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
    w.layers_view = List(fixed, w.layers,
                         {{"Mod / Asset Layer (Bottom Wins)", 222}, {"Type", 100}, {"DVX", 104}, {"Contributor", 217}},
                         G_CALLBACK(OnLayerToggled), G_CALLBACK(OnLayerSelected), 336, 114, 664, 304, &w.layers_scroll);
    w.layer_buttons[0] = Button(fixed, "Move Up", 336, 424, 162, 26, G_CALLBACK(OnMoveUp));
    w.layer_buttons[1] = Button(fixed, "Move Down", 504, 424, 161, 26, G_CALLBACK(OnMoveDown));
    w.layer_buttons[2] = Button(fixed, "Add Folder", 671, 424, 161, 26, G_CALLBACK(OnAddFolder));
    w.layer_buttons[3] = Button(fixed, "Refresh", 838, 424, 162, 26, G_CALLBACK(OnRescan));

    w.features = gtk_list_store_new(COL_COUNT, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                    G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
    // With no buttons below it this list is 32 pixels taller than the layer list, and ends at 450,
    // level with the bottom of those buttons.
    w.features_view =
        List(fixed, w.features,
             {{"Feature", 230}, {"Category", 82}, {"Applies", 96}, {"Scope", 50}, {"Contributor", 185}},
             G_CALLBACK(OnFeatureToggled), G_CALLBACK(OnFeatureSelected), 336, 114, 664, 336, &w.features_scroll);
    // Filled once, with all boxes unchecked; Refresh sets the check marks from the profile.
    for (int row = 0; row < FEATURE_COUNT; ++row) {
        const feature_t& f = feature_table[row];
        gtk_list_store_insert_with_values(w.features, nullptr, -1, COL_ON, FALSE, COL_TEXT0, f.label, COL_TEXT0 + 1,
                                          f.category ? f.category : "", COL_TEXT0 + 2, Feature_ApplyName(f.apply),
                                          COL_TEXT0 + 3, Feature_ScopeName(f.scope), COL_TEXT0 + 4,
                                          f.contributor ? f.contributor : "-", COL_ROW, row, -1);
    }

    GtkWidget* info_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(info_scroll), GTK_SHADOW_IN);
    // No horizontal scrolling makes the text wrap at the width of the box. The external policy
    // lets longer text scroll without a bar and without stretching the 44 pixel box.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(info_scroll), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    w.info = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(w.info), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(w.info), GTK_WRAP_WORD);
    gtk_container_add(GTK_CONTAINER(info_scroll), w.info);
    Place(fixed, info_scroll, 14, 472, 998, 44);
    SetInfo(FIRST_INFO);
    w.preview = Entry(fixed, 14, 524, 802, 34);
    gtk_editable_set_editable(GTK_EDITABLE(w.preview), FALSE);

    // Created without text, because OnPaintLaunch draws the label itself.
    w.launch = Button(fixed, "", 826, 520, 186, 40, G_CALLBACK(OnLaunch));
    g_signal_connect(w.launch, "draw", G_CALLBACK(OnPaintLaunch), nullptr);
}

// Margins of the edits, the panel's label colours and the emphasis font.
void ApplyStyle()
{
    GtkCssProvider* css = gtk_css_provider_new();
    // Themes give entries and buttons minimum sizes that could exceed the 22 to 26 pixels planned
    // here; zero minimums let the placed sizes hold.
    gtk_css_provider_load_from_data(css,
                                    "label.dvx-emphasis { font-weight: 600; }\n"
                                    "label.dvx-hint { color: rgb(80,80,80); }\n"
                                    "entry { padding-left: 3px; padding-right: 3px; min-height: 0; }\n"
                                    "button { min-height: 0; min-width: 0; padding: 0 4px; }\n",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

int Launcher_RunWindow(const char* saved_path, int* argc, char*** argv)
{
    // Fails when no display can be opened; -1 tells the caller that no window was run. The style
    // sheet needs the default screen and so comes after it.
    if (!gtk_init_check(argc, argv)) return -1;
    ApplyStyle();
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(w.window), WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_widget_set_size_request(w.window, WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(w.window), GDK_WINDOW_TYPE_HINT_DIALOG);   // minimise and close only
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(w.window), fixed);
    g_signal_connect(fixed, "draw", G_CALLBACK(OnPaint), nullptr);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(OnClose), nullptr);
    g_signal_connect(w.window, "notify::is-active", G_CALLBACK(OnActivated), nullptr);

    // From here on the core's refreshes and message boxes arrive in this window.
    launcher_window.refresh = Refresh;
    launcher_window.message_box = MessageBox;
    Launcher_SetWakeHook(WakeFromWorker);
    CreateControls(fixed);
    ShowTab(0);
    // The profile comes first, then the base mods, so that the closing refresh finds the entry to
    // select for it.
    Profile_LoadActive();
    FillBaseMods();
    Launcher_ScanPacks();
    Launcher_RefreshUi();
    gtk_widget_show_all(w.window);
    // gtk_widget_show_all has just made both lists visible, so the choice of tab must be applied
    // again.
    ShowTab(0);

    update_ui_t ui{};
    ui.button = UpdateButton;
    ui.info = UpdateInfo;
    ui.box = UpdateBox;
    ui.launch_enabled = UpdateLaunchEnabled;
    ui.restart = Launcher_Restart;
    ui.posted = WakeFromUpdater;
    // Started last, when the controls its callbacks write to exist. Launcher_StartUpdates adds its
    // own two callbacks for keeping versions, and true asks for a check at once.
    Launcher_StartUpdates(saved_path, ui, true);

    gtk_main();

    // The order of taking down matters: first the workers' wake and the core's callbacks are cut,
    // then the updater is stopped, and only then do the widgets go. Destroying the window earlier
    // would leave callbacks with dead widgets.
    Launcher_SetWakeHook(nullptr);
    launcher_window = {};
    Launcher_StopUpdates();
    gtk_widget_destroy(w.window);
    w.window = nullptr;
    return w.exit_code;
}

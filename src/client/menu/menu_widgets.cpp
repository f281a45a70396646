// Menu widgets: appending to a page and placing it, drawing a page with its widgets, cursor
// and status bar, cursor stepping, activation and value changes, and text-field editing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/cl_window.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"
#include "client/scene/scene.h"
#include "sys/sys.h"

namespace {

// Fills, places, draws and edits the widgets of a menu page. A widget is filled, then appended,
// which sets its parent, and the page is centred by its last row; after that, keys go through the
// step, adjust, activate and field functions, and MenuPage_Draw shows the result. They all work on
// the page's item array and cursor, and a widget's kind decides which struct its generic part is
// cast back to. Filling must come before appending, because it clears the parent.
constexpr int kAltSet = 128;          // added to a code: the alternate character set
constexpr int kBlinkMs = 250;         // cursor glyphs alternate this often
constexpr int kSliderCells = 10;      // bar characters between the two ends
constexpr int kSliderTravel = 72;     // knob travel over the bar, units
constexpr int kShownChars = 128;      // a field's shown text, terminator included

// A framework character: moved right by the menu column offset.
void Char(int x, int y, int c)
{
    // Nothing is drawn when the renderer does not provide this function.
    if (const auto draw = re().Draw_HighChar) draw(x + M_Screen().column, y, c);
}

// At 600 ms the quotient is 2, which is even, and at 800 ms it is 3, which is odd, so a full blink
// takes 500 ms.
bool BlinkOdd() { return (Sys_ClockMs() / kBlinkMs) % 2 != 0; }

void TextLeft(int x, int y, const char* text, int set)
{
    // The cast keeps codes above 127 from turning negative before set is added.
    for (int i = 0; text[i]; i++) Char(x + MENU_CHAR_WIDTH * i, y, static_cast<unsigned char>(text[i]) + set);
}

// Here x is the cell of the last character, not an edge: a three-letter text starts two character
// widths to the left of x.
void TextRight(int x, int y, const char* text, int set)
{
    const int n = static_cast<int>(std::strlen(text));
    for (int i = 0; i < n; i++)
        Char(x - MENU_CHAR_WIDTH * (n - 1 - i), y, static_cast<unsigned char>(text[i]) + set);
}

bool Selectable(const menu_item_t* item) { return item && item->kind != MITEM_SEPARATOR; }

// A list counts one slot for each name and none for its label, so MenuPage_Draw adds a row for
// that.
int SlotsOf(const menu_item_t* item)
{
    if (item->kind != MITEM_LIST) return 1;
    const auto* list = reinterpret_cast<const menu_list_t*>(item);
    int n = 0;
    while (list->names && list->names[n]) n++;
    return n;
}

// Stores the clamped fraction in the widget and places the knob by it. A value of 8 between 5 and
// 13 gives 3 / 8 = 0.375, or 27 of the 72 units. A value out of bounds puts the knob at an end,
// and equal bounds give 0 in place of a division by zero.
void DrawSlider(menu_slider_t* s, int px, int py)
{
    const menu_item_t& g = s->generic;
    const int x = px + g.x, y = py + g.y;
    MenuText_DrawAltRight(x - 16, y, g.name ? g.name : "");
    const float span = s->max - s->min;
    float fraction = span != 0 ? (s->value - s->min) / span : 0;
    s->fraction = std::clamp(fraction, 0.0f, 1.0f);
    Char(x + 16, y, 128);
    for (int i = 0; i < kSliderCells; i++) Char(x + 24 + MENU_CHAR_WIDTH * i, y, 129);
    Char(x + 104, y, 130);
    Char(static_cast<int>(static_cast<float>(x + 24) + s->fraction * kSliderTravel), y, 131);
}

void DrawList(menu_list_t* l, int px, int py)
{
    const menu_item_t& g = l->generic;
    const int x = px + g.x, y = py + g.y;
    if (g.name) MenuText_DrawAltRight(x - 16, y, g.name);
    // Filled before the names are drawn so that they lie over the bar; the + 1 skips the label's
    // row.
    if (const auto fill = re().Draw_Fill) fill(x - 112, y + MENU_ROW_HEIGHT * (l->index + 1), 128, MENU_ROW_HEIGHT, 16);
    for (int j = 0; l->names && l->names[j]; j++)
        MenuText_DrawAltRight(x - 16, y + MENU_ROW_HEIGHT + MENU_ROW_HEIGHT * j, l->names[j]);
}

void DrawAction(menu_action_t* a, int px, int py)
{
    menu_item_t& g = a->generic;
    const int x = px + g.x - 16, y = py + g.y;
    const int set = (g.flags & MITEMF_ALTCHARS) ? kAltSet : 0;
    if (g.name) {
        if (g.flags & MITEMF_LEFT)
            TextLeft(x, y, g.name, set);
        else
            TextRight(x, y, g.name, set);
    }
    // Runs after the name is drawn, and also for an action that has none.
    if (g.owner_draw) g.owner_draw(&g);
}

void DrawSpin(menu_spin_t* s, int px, int py)
{
    const menu_item_t& g = s->generic;
    const int x = px + g.x, y = py + g.y;
    if (g.name) MenuText_DrawAltRight(x - 16, y, g.name);
    int count = 0;
    while (s->names && s->names[count]) count++;
    // An index outside the list leaves the label standing alone.
    if (s->index < 0 || s->index >= count) return;
    const char* choice = s->names[s->index];
    const char* brk = std::strchr(choice, '\n');
    if (!brk) {
        MenuText_Draw(x + 16, y, choice);
        return;
    }
    char first[100];
    // Takes the part before the line break, at most 99 characters so that the terminator fits; the
    // rest goes on the next row.
    Com_sprintf(first, sizeof first, "%.*s", static_cast<int>(std::min<ptrdiff_t>(brk - choice, 99)), choice);
    MenuText_Draw(x + 16, y, first);
    MenuText_Draw(x + 16, y + MENU_ROW_HEIGHT, brk + 1);
}

void DrawField(menu_field_t* f, int px, int py, bool under_cursor)
{
    const menu_item_t& g = f->generic;
    const int x = px + g.x, y = py + g.y;
    int start = x + 24;
    if (g.name) {
        MenuText_DrawAltRight(x - 16, y, g.name);
        start = x + 16;
    } else {
        Char(x + 12, y, '>');
    }
    char shown[kShownChars] = {};
    const int length = static_cast<int>(strnlen(f->text, MENU_FIELD_CHARS));
    // The limits apply to local copies, so drawing leaves the field's own numbers as they are.
    const int offset = std::clamp(f->visible_offset, 0, length);
    const int count = std::clamp(f->visible_length, 0, kShownChars - 1);
    Com_sprintf(shown, sizeof shown, "%.*s", count, f->text + offset);
    MenuText_Draw(start, y, shown);
    if (under_cursor) {
        // Once the text has scrolled, the cursor stays just after the last visible cell.
        const int column = f->visible_offset != 0 ? f->visible_length : f->cursor;
        Char(start + MENU_CHAR_WIDTH * column, y, BlinkOdd() ? 11 : ' ');
    }
}

void DrawStatus(const char* text)
{
    if (!text) return;
    const menu_screen_t s = M_Screen();
    const int pad = s.scale > 1 ? 4 : 0;
    if (const auto fill = re().Draw_Fill) fill(0, s.height - pad - 8, s.width, pad + 8, 2);
    const int length = static_cast<int>(std::strlen(text));
    // Dividing the width by 16 gives half the screen in 8-unit characters: at width 320, a
    // ten-letter text starts at column 20 - 5 = 15.
    MenuText_Draw(MENU_CHAR_WIDTH * (s.width / 16 - length / 2), s.height - pad - 8, text);
}

}  // namespace

void MenuText_Draw(int x, int y, const char* text) { TextLeft(x, y, text, 0); }
void MenuText_DrawAltRight(int x, int y, const char* text) { TextRight(x, y, text, kAltSet); }

// Null covers a missing page, an empty one and a cursor out of range, so callers have to test the
// result.
menu_item_t* MenuPage_CursorItem(menu_page_t* page)
{
    if (!page || page->cursor < 0 || page->cursor >= page->item_count) return nullptr;
    return page->items[page->cursor];
}

// A full page ignores the widget and leaves its parent unset. The slots are counted afresh from
// all items, so a list needs its names before it is appended.
void MenuPage_Append(menu_page_t* page, void* widget)
{
    if (page->item_count == 0) page->slot_count = 0;
    if (page->item_count < MENU_MAX_ITEMS) {
        menu_item_t* item = MenuItem(widget);
        page->items[page->item_count++] = item;
        item->parent = page;
    }
    page->slot_count = 0;
    for (int i = 0; i < page->item_count; i++) page->slot_count += SlotsOf(page->items[i]);
}

// Wipes the whole generic part. Flags, x and status text must therefore be set after this call,
// and a widget that is filled again needs another append to regain its parent.
menu_item_t* MenuItem_Fill(void* widget, int kind, const char* name, int y, menu_item_fn callback)
{
    menu_item_t& g = *MenuItem(widget);
    g = {};
    g.kind = kind;
    g.name = name;
    g.y = y;
    g.callback = callback;
    return &g;
}

// Keeps the pointer to the names and not a copy, so the null-ended list must live as long as the
// widget is used. The index is not checked here; DrawSpin and MenuPage_Adjust cope with one out of
// range.
menu_item_t* MenuSpin_Fill(menu_spin_t* spin, const char* name, int y, const char* const* names, int index,
                           menu_item_fn callback)
{
    spin->names = names;
    spin->index = index;
    return MenuItem_Fill(spin, MITEM_SPIN, name, y, callback);
}

// The value is stored unclamped; the first adjustment brings it between min and max.
menu_item_t* MenuSlider_Fill(menu_slider_t* slider, const char* name, int y, float min, float max, float value,
                             menu_item_fn callback)
{
    slider->min = min;
    slider->max = max;
    slider->value = value;
    return MenuItem_Fill(slider, MITEM_SLIDER, name, y, callback);
}

menu_item_t* MenuPage_AddAction(menu_page_t* page, menu_action_t* action, const char* name, int y, int flags,
                                menu_item_fn callback)
{
    menu_item_t* g = MenuItem_Fill(action, MITEM_ACTION, name, y, callback);
    // Set after the fill, which would have cleared them.
    g->flags = flags;
    MenuPage_Append(page, action);
    return g;
}

// Puts 5/16 of the spare height above the page: a page of 80 on a screen of 240 gets 40 + 10 = 50.
// If the page would end below three quarters of the screen it moves up, so a page of 160 goes from
// 25 to 20, and y is at least 4. Since x_nudge is added to x on each call, callers set x first.
void MenuPage_Center(menu_page_t* page)
{
    if (page->item_count < 1) return;
    const int screen = M_Screen().height;
    const int h = page->items[page->item_count - 1]->y + MENU_ROW_HEIGHT;
    page->x += page->x_nudge;
    int y = (screen - h) / 4 + (screen - h) / 16 + page->y_nudge;
    if (y + h > 3 * screen / 4) y = 3 * screen / 4 - h;
    page->y = std::max(y, 4);
}

// The caller has already moved the cursor; this wraps it and moves on only while it rests on a row
// that cannot be selected. With five items, 5 becomes 0 and -1 becomes 4.
void MenuPage_StepCursor(menu_page_t* page, int direction)
{
    if (page->item_count < 1) {
        page->cursor = 0;
        return;
    }
    // One lap at most: a page without a selectable widget leaves the cursor where the lap ends.
    for (int lap = 0; lap <= page->item_count; lap++) {
        if (page->cursor >= page->item_count) page->cursor = 0;
        if (page->cursor < 0) page->cursor = page->item_count - 1;
        if (Selectable(MenuPage_CursorItem(page))) return;
        page->cursor += direction < 0 ? -1 : 1;
    }
    page->cursor = std::clamp(page->cursor, 0, page->item_count - 1);
}

// Returns 1 when Enter has been used up and 0 when the caller may give it a meaning of its own, as
// on a spin, a slider or a field without a callback. An action without a callback still returns 1.
int MenuPage_Activate(menu_page_t* page)
{
    menu_item_t* item = MenuPage_CursorItem(page);
    if (!item) return 0;
    switch (item->kind) {
    case MITEM_ACTION:
        if (item->callback) item->callback(item);
        return 1;
    case MITEM_FIELD:
        if (!item->callback) return 0;
        item->callback(item);
        return 1;
    default: return 0;
    }
}

void MenuPage_Adjust(menu_page_t* page, int delta)
{
    menu_item_t* item = MenuPage_CursorItem(page);
    if (!item) return;
    if (item->kind == MITEM_SLIDER) {
        auto* s = reinterpret_cast<menu_slider_t*>(item);
        // Steps by delta in the slider's own units and stops at the bounds.
        s->value = std::clamp(s->value + static_cast<float>(delta), s->min, s->max);
    } else if (item->kind == MITEM_SPIN) {
        auto* s = reinterpret_cast<menu_spin_t*>(item);
        int count = 0;
        while (s->names && s->names[count]) count++;
        // Stops at both ends: landing on the terminating null steps back to the last choice.
        s->index = std::clamp(s->index + delta, 0, std::max(count - 1, 0));
    } else {
        return;
    }
    // Called after the new value is stored, because handlers read it from the widget. It also runs
    // when the value was already at its end and did not change.
    if (item->callback) item->callback(item);
}

// Returns 1 for a key the field used up and 0 for one left to the caller. Keypad keys are
// translated first, so keypad Ins types 0 and does not reach the Shift+Ins paste.
int MenuField_Key(menu_field_t* f, int key)
{
    // Keypad keys type what they show; keypad Enter stays a key.
    static constexpr std::pair<int, int> kKeypad[] = {
        {K_KP_HOME, '7'}, {K_KP_UPARROW, '8'}, {K_KP_PGUP, '9'},    {K_KP_LEFTARROW, '4'}, {K_KP_5, '5'},
        {K_KP_RIGHTARROW, '6'}, {K_KP_END, '1'}, {K_KP_DOWNARROW, '2'}, {K_KP_PGDN, '3'},  {K_KP_INS, '0'},
        {K_KP_DEL, '.'},  {K_KP_SLASH, '/'},  {K_KP_MINUS, '-'},  {K_KP_PLUS, '+'}};
    for (auto [pad, typed] : kKeypad)
        if (key == pad) {
            key = typed;
            break;
        }
    // The record comes from a menu: keep its numbers inside the buffer whatever they hold.
    f->text[MENU_FIELD_CHARS - 1] = 0;
    // Stopping one below the buffer size leaves room for the terminator at index length.
    f->length = std::clamp(f->length, 0, MENU_FIELD_CHARS - 1);
    const int text_length = static_cast<int>(std::strlen(f->text));
    f->cursor = std::clamp(f->cursor, 0, text_length);

    if (((key == 'v' || key == 'V') && keys[K_CTRL].down) || (key == K_INS && keys[K_SHIFT].down)) {
        if (char* clip = VID_ClipboardText()) {
            const size_t cut = std::strcspn(clip, "\n\r\b");
            // A paste replaces the whole text. It ends at the first line break or backspace and
            // takes at most length - 1 characters, so 15 for a length of 16.
            const int n = static_cast<int>(std::min<size_t>(cut, static_cast<size_t>(std::max(f->length - 1, 0))));
            std::memcpy(f->text, clip, static_cast<size_t>(n));
            f->text[n] = 0;
            f->cursor = n;
            // Scrolls to show the end: 15 characters with a visible length of 10 give offset 5.
            f->visible_offset = std::max(f->cursor - f->visible_length, 0);
            std::free(clip);
        }
        return 1;
    }
    switch (key) {
    case K_TAB:
    case K_ENTER:
    case K_ESCAPE:
    case K_KP_ENTER: return 0;
    case K_BACKSPACE:
    case K_LEFTARROW:
        if (f->cursor > 0) {
            // Left arrow erases just as backspace does. The ranges overlap, hence memmove, and the
            // + 1 carries the terminator: "abc" with the cursor at 2 becomes "ac" with the cursor
            // at 1.
            std::memmove(f->text + f->cursor - 1, f->text + f->cursor, std::strlen(f->text + f->cursor) + 1);
            f->cursor--;
            if (f->visible_offset > 0) f->visible_offset--;
        }
        return 1;
    case K_DEL:
        if (f->text[f->cursor])
            std::memmove(f->text + f->cursor, f->text + f->cursor + 1, std::strlen(f->text + f->cursor + 1) + 1);
        return 1;
    default: break;
    }
    if (key > 127) return 0;
    if ((f->generic.flags & MITEMF_DIGITS) && (key < '0' || key > '9')) return 0;
    // Typing ends the text at the cursor and drops what followed. With a visible length of 8, the
    // ninth character scrolls the view by one. A full field takes the key without changing and
    // still returns 1.
    if (f->cursor < f->length) {
        f->text[f->cursor++] = static_cast<char>(key);
        f->text[f->cursor] = 0;
        if (f->cursor > f->visible_length) f->visible_offset++;
    }
    return 1;
}

// Paints in layers, each over the one before: backdrop, dark tint, widgets, cursor, status bar.
// The height is measured first because the backdrop call needs it.
void MenuPage_Draw(menu_page_t* page)
{
    // Where the page's rows end: a list's names follow its label, a two-line choice takes two.
    int bottom = 0;
    for (int i = 0; i < page->item_count; i++) {
        const menu_item_t* item = page->items[i];
        int rows = item->kind == MITEM_LIST ? SlotsOf(item) + 1 : 1;
        if (item->kind == MITEM_SPIN) {
            const auto* spin = reinterpret_cast<const menu_spin_t*>(item);
            // One choice with a line break reserves two rows even while another is shown, so the
            // measured height does not change with the selection.
            for (int j = 0; spin->names && spin->names[j]; j++)
                if (std::strchr(spin->names[j], '\n')) rows = 2;
        }
        bottom = std::max(bottom, page->y + item->y + MENU_ROW_HEIGHT * rows);
    }
    M_DrawBackdropUnder(bottom);
    const menu_screen_t s = M_Screen();
    if (const auto fill = re().Draw_FillColor) fill(0, 0, s.width, s.height, 0, 0, 0, 0.75f);
    menu_item_t* under = MenuPage_CursorItem(page);
    for (int i = 0; i < page->item_count; i++) {
        menu_item_t* item = page->items[i];
        switch (item->kind) {
        case MITEM_SLIDER: DrawSlider(reinterpret_cast<menu_slider_t*>(item), page->x, page->y); break;
        case MITEM_LIST: DrawList(reinterpret_cast<menu_list_t*>(item), page->x, page->y); break;
        case MITEM_ACTION: DrawAction(reinterpret_cast<menu_action_t*>(item), page->x, page->y); break;
        case MITEM_SPIN: DrawSpin(reinterpret_cast<menu_spin_t*>(item), page->x, page->y); break;
        case MITEM_SEPARATOR:
            if (item->name) MenuText_DrawAltRight(page->x + item->x, page->y + item->y, item->name);
            break;
        case MITEM_FIELD:
            DrawField(reinterpret_cast<menu_field_t*>(item), page->x, page->y, item == under);
            break;
        default: break;
        }
    }

    // The widget's own cursor function comes first, then the page's, then the default glyph. With
    // no widget under the cursor, only the page's function is tried.
    if (!under) {
        if (page->cursor_draw) page->cursor_draw(page);
    } else if (under->cursor_draw) {
        under->cursor_draw(under);
    } else if (page->cursor_draw) {
        page->cursor_draw(page);
    } else if (under->kind != MITEM_FIELD) {
        const int glyph = 12 + (BlinkOdd() ? 1 : 0);
        // Left-aligned action text starts at the widget's x - 16, so - 24 puts the glyph 8 units
        // before it. Otherwise the glyph is placed from the page's x, and the widget's x plays no
        // part.
        if (under->flags & MITEMF_LEFT)
            Char(page->x + under->x + under->cursor_offset - 24, page->y + under->y, glyph);
        else
            Char(page->x + under->cursor_offset, page->y + under->y, glyph);
    }

    // The widget under the cursor takes precedence over the page, and its hook over its text. A
    // hook has to draw the status itself, since the bar is then skipped.
    if (under && under->status_hook)
        under->status_hook(under);
    else if (under && under->status_text)
        DrawStatus(under->status_text);
    else
        DrawStatus(page->status_text);
}

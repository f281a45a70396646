// The key bindings menu: the player's actions with up to two keys each; Enter waits for a key
// to bind to the row's action, Backspace clears the action's keys. Bindings change through the
// command buffer, so a row shows its new key from the next frame on.
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"

// Shows a table of commands with the keys bound to them and lets the player rebind each one.
// Opening the menu makes one widget per table row, in table order, so the page's cursor, the
// widget's local_data[0] and the table index agree. The keys shown are looked up in the binding
// table on every draw, so nothing here has to be kept in step with it. m_keys_grab switches
// KeysKey between moving about the page and taking the next key as a binding.
menu_page_t m_keys_page;
bool m_keys_grab;

namespace {

struct key_row_t {
    const char* command;   // empty: a blank line
    const char* label;
};
constexpr key_row_t kKeyRows[] = {
    {"+attack", "attack"},
    {"+forward", "walk forward"},
    {"+back", "backpedal"},
    {"+left", "turn left"},
    {"+right", "turn right"},
    {"+speed", "sneak"},
    {"+moveleft", "step left"},
    {"+moveright", "step right"},
    {"+strafe", "sidestep"},
    {"+lookup", "look up"},
    {"+lookdown", "look down"},
    {"centerview", "center view"},
    {"+mlook", "mouse look"},
    {"+klook", "keyboard look"},
    {"+moveup", "up / jump"},
    {"+movedown", "down / crouch"},
    {"inven", "inventory"},
    {"invuse", "use item"},
    {"invdrop", "drop item"},
    {"invprev", "prev notebook page"},
    {"invnext", "next notebook page"},
    {"cmd help", "notebook"},
    {"+activate", "activate"},
    {"holster", "holster"},
    {"flashlight", "flashlight"},
    {"hud", "hud"},
    {"reload", "reload"},
    {"", ""},
    {"key1", "Positive / Follow"},
    {"key2", "Give Special Orders"},
    {"key3", "Negative /   Hold"},
    {"messagemode", "chat"},
    {"messagemode2", "team chat"},
    {"", ""},
    {"weapnext", "next weapon"},
    {"weapprev", "previous weapon"},
    {"use pipe", "pipe"},
    {"use pistol", "pistol"},
    {"use shotgun", "shotgun"},
    {"use tommygun", "tommygun"},
    {"use heavy machinegun", "heavy machinegun"},
    {"use grenade launcher", "grenade launcher"},
    {"use bazooka", "bazooka"},
    {"use flamethrower", "flamethrower"},
};
constexpr int kRows = static_cast<int>(sizeof kKeyRows / sizeof kKeyRows[0]);
// Each table row takes one slot in the page, blank lines included.
static_assert(kRows <= MENU_MAX_ITEMS);

constexpr const char* kStatusChange = "enter to change, backspace to clear";
constexpr const char* kStatusGrab = "press a key or button for this action";

menu_action_t row_actions[kRows];
menu_separator_t row_blanks[kRows];
// Set when the menu opens; the layout and GrabCursor must use the same value, or the cursor drifts
// away from its row.
int row_height = MENU_ROW_HEIGHT;

// The first two keys bound to the command, in key order; -1 for none.
void FindKeys(const char* command, int found[2])
{
    found[0] = found[1] = -1;
    int n = 0;
    // The whole binding must match, ignoring case: a key bound to the command along with something
    // else is not found.
    for (int k = 0; k < KEY_COUNT && n < 2; k++)
        if (keys[k].binding && Com_CompareNoCase(keys[k].binding, command) == 0) found[n++] = k;
}

// Clears every key with this binding, including a third or later one that the row does not show.
void ClearKeys(const char* command)
{
    for (int k = 0; k < KEY_COUNT; k++)
        if (keys[k].binding && Com_CompareNoCase(keys[k].binding, command) == 0) Key_Bind(k, "");
}

void ShowKeys(menu_item_t* item)
{
    const int row = item->local_data[0];
    if (row < 0 || row >= kRows) return;
    const menu_page_t* page = item->parent;
    const int y = page->y + item->y;
    int found[2];
    FindKeys(kKeyRows[row].command, found);
    if (found[0] < 0) {
        MenuText_Draw(page->x + 16, y, "???");
        return;
    }
    const char* first = Key_NumberToName(found[0]);
    MenuText_Draw(page->x + 16, y, first);
    if (found[1] < 0) return;
    const int n = static_cast<int>(std::strlen(first));
    // Leaves one blank column on either side of "or": for a first key with a 5-letter name, "or"
    // goes at page x + 64 and the second name at page x + 88.
    MenuText_Draw(page->x + 24 + 8 * n, y, "or");
    MenuText_Draw(page->x + 48 + 8 * n, y, Key_NumberToName(found[1]));
}

void GrabCursor(menu_page_t* page)
{
    const auto draw = re().Draw_ConChar;
    if (!draw) return;
    // '=' marks a row waiting for its key; otherwise glyphs 12 and 13 alternate every 250 ms.
    const int glyph = m_keys_grab ? '=' : 12 + static_cast<int>((Sys_ClockMs() / 250) & 1);
    draw(M_Screen().column + page->x, page->y + page->cursor * row_height, glyph);
}

// Both arguments are quoted because commands such as "use pipe" hold a space and must stay one
// argument of bind.
void BindRow(int key, const char* command)
{
    const char* name = Key_NumberToName(key);
    if (std::strchr(name, '"')) {
        // The double-quote key has no name the command line could carry inside quotes.
        Key_Bind(key, command);
        return;
    }
    char line[1024];
    Com_sprintf(line, sizeof line, "bind \"%s\" \"%s\"\n", name, command);
    Cbuf_InsertText(line);
}

void KeysDraw()
{
    MenuPage_StepCursor(&m_keys_page, 1);
    MenuPage_Draw(&m_keys_page);
}

// While grabbing, the key is consumed before the switch, so Enter, Backspace and the arrows can be
// bound too. Escape and the backquote cancel the grab and therefore cannot be bound here. One key
// ends the grab whether or not it was bound.
const char* KeysKey(int key)
{
    const menu_item_t* item = MenuPage_CursorItem(&m_keys_page);
    const int row = item ? item->local_data[0] : -1;
    const bool has_row = row >= 0 && row < kRows && kKeyRows[row].command[0];
    if (m_keys_grab) {
        if (key != K_ESCAPE && key != '`' && has_row) {
            int found[2];
            FindKeys(kKeyRows[row].command, found);
            // An action that already has two keys loses both before it gets the new one: bound to
            // A and B, pressing C leaves C alone. With one key bound, the new key becomes the
            // second. ClearKeys acts at once while the bind waits in the command buffer, so the
            // new binding is not wiped.
            if (found[1] >= 0) ClearKeys(kKeyRows[row].command);
            BindRow(key, kKeyRows[row].command);
        }
        m_keys_page.status_text = kStatusChange;
        m_keys_grab = false;
        return MENU_SOUND_MOVE;
    }
    switch (key) {
    case K_ENTER:
    case K_KP_ENTER:
        m_keys_grab = true;
        m_keys_page.status_text = kStatusGrab;
        return MENU_SOUND_MOVE;
    case K_BACKSPACE:
    case K_DEL:
    case K_KP_DEL:
        if (has_row) ClearKeys(kKeyRows[row].command);
        return MENU_SOUND_MOVE;
    default: return M_DefaultKey(&m_keys_page, key);
    }
}

}  // namespace

void M_MenuKeys_f()
{
    const menu_screen_t s = M_Screen();
    // The 44 rows take 440 units at the full height and 396 at 9 units each.
    row_height = s.height >= 560 ? MENU_ROW_HEIGHT : 9;
    menu_page_t& page = m_keys_page;
    page.x = s.width / 2;
    page.x_nudge = 10;
    page.y_nudge = -30;
    page.cursor_draw = GrabCursor;
    page.status_text = kStatusChange;
    // The page outlives the menu, so it is emptied first; appending the 44 rows a second time
    // would pass the 64-widget limit. The cursor is left alone and keeps its row from the last
    // visit.
    page.item_count = 0;
    m_keys_grab = false;
    for (int i = 0; i < kRows; i++) {
        const int y = i * row_height;
        if (kKeyRows[i].command[0]) {
            // No callback: KeysKey handles Enter itself.
            menu_item_t* g = MenuPage_AddAction(&page, &row_actions[i], kKeyRows[i].label, y, MITEMF_ALTCHARS, nullptr);
            g->owner_draw = ShowKeys;
            g->local_data[0] = i;
        } else {
            menu_item_t& g = row_blanks[i].generic;
            g = {};
            g.kind = MITEM_SEPARATOR;
            g.y = y;
            // Blank rows need their own index as well. Left at 0, a cursor on a blank row would
            // read as the first row, and Backspace there would clear the keys of "+attack".
            g.local_data[0] = i;
            MenuPage_Append(&page, &g);
        }
    }
    MenuPage_Center(&page);
    M_PushMenu(KeysDraw, KeysKey);
}

// The engine-features pages: the feature table's client rows, ten to a page, each an off/on
// switch over its cvar. Switches of features that take effect only at start-up show their
// cvar but stay as they are: the launcher or a profile changes those.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"

// Builds one menu page at a time from the feature table and writes changed switches back to their
// cvars. BuildPage filters the table, clamps the page number and refills the shared page object,
// so paging is a change of current_page followed by a rebuild. Each switch carries its table
// index, which SwitchChanged uses to find its row again.
std::span<const feature_t> m_feature_table{feature_table};
menu_page_t m_features_page;

namespace {

constexpr int kRowsPerPage = 10;
constexpr int kRowSpacing = 12;
constexpr int kMaxShown = FEATURE_COUNT;
constexpr const char* kOffOn[] = {"off", "on", nullptr};
constexpr const char* kOffOnRestart[] = {"off (restart)", "on (restart)", nullptr};

std::vector<int> shown;   // table indices of the client rows, in table order
int current_page;
menu_spin_t switches[kRowsPerPage];
menu_action_t previous_action, next_action;
char status[128];

// Rounds up, and gives 1 for an empty list so the title stays sensible: 21 rows make 3 pages.
int PageCount() { return std::max(1, (static_cast<int>(shown.size()) + kRowsPerPage - 1) / kRowsPerPage); }
// Zero-based, so 20 rows end on page 1. An empty list gives -1 / 10, which truncates to 0.
int LastPage() { return (static_cast<int>(shown.size()) - 1) / kRowsPerPage; }

// 1 when the cvar exists and holds the row's on value in any letter case.
int SwitchState(const feature_t& row)
{
    const cvar_t* var = Cvar_Lookup(row.cvar);
    return var && row.val_on && Com_CompareNoCase(var->string, row.val_on) == 0 ? 1 : 0;
}

void SwitchChanged(menu_item_t* item)
{
    const feature_t& row = m_feature_table[static_cast<size_t>(item->local_data[0])];
    // The cast relies on the item being the first part of the menu_spin_t that BuildPage
    // registered.
    auto* spin = reinterpret_cast<menu_spin_t*>(item);
    if (row.apply == FEATURE_APPLY_RESTART) {
        // The menu has already moved the switch, so it is set back to what the cvar holds.
        spin->index = SwitchState(row);
        Com_sprintf(status, sizeof status, "%s: startup-only (change via launcher/profile)", row.cvar);
        return;
    }
    const char* value = spin->index == 1 ? row.val_on : row.val_off;
    Cvar_SetString(row.cvar, value ? value : "");
    Com_sprintf(status, sizeof status, "%s = %s (%s)", row.cvar, value ? value : "", Feature_ApplyName(row.apply));
}

void BuildPage();

void ShowPrevious(menu_item_t*)
{
    // May go to -1; BuildPage raises it to 0 again.
    current_page--;
    BuildPage();
}

void ShowNext(menu_item_t*)
{
    if (current_page < LastPage()) current_page++;
    BuildPage();
}

void BuildPage()
{
    shown.clear();
    for (size_t i = 0; i < m_feature_table.size() && static_cast<int>(shown.size()) < kMaxShown; i++) {
        const feature_scope_t scope = m_feature_table[i].scope;
        if (scope == FEATURE_SCOPE_CLIENT || scope == FEATURE_SCOPE_BOTH) shown.push_back(static_cast<int>(i));
    }
    const int count = static_cast<int>(shown.size());
    current_page = std::max(current_page, 0);
    if (count > 0 && current_page * kRowsPerPage >= count) current_page = LastPage();

    menu_page_t& page = m_features_page;
    const menu_screen_t s = M_Screen();
    page.x = s.width / 2;
    page.y = s.height / 2 - 70;
    page.x_nudge = 50;
    page.y_nudge = 0;
    // The switch and action objects are reused, so the old items must be dropped before new ones
    // are appended.
    page.item_count = 0;
    status[0] = '\0';
    page.status_text = status;

    // With 23 rows, page 2 has first = 20 and end = 23, so three switches are shown. The
    // previous-page action then sits at 12 * 3 + 8 = 44, and no next-page action is added.
    const int first = current_page * kRowsPerPage, end = std::min(first + kRowsPerPage, count);
    const int n = std::max(end - first, 0);
    for (int k = 0; k < n; k++) {
        const int index = shown[static_cast<size_t>(first + k)];
        const feature_t& row = m_feature_table[static_cast<size_t>(index)];
        const char* const* choices = row.apply == FEATURE_APPLY_RESTART ? kOffOnRestart : kOffOn;
        menu_item_t* g =
            MenuSpin_Fill(&switches[k], row.label, kRowSpacing * k, choices, SwitchState(row), SwitchChanged);
        g->local_data[0] = index;
        MenuPage_Append(&page, &switches[k]);
    }
    int y = kRowSpacing * n + 8;
    if (current_page > 0) {
        MenuPage_AddAction(&page, &previous_action, "< previous page", y, 0, ShowPrevious);
        y += 10;
    }
    if (end < count) MenuPage_AddAction(&page, &next_action, "next page >", y, 0, ShowNext);
    MenuPage_Center(&page);
}

void FeaturesDraw()
{
    menu_page_t& page = m_features_page;
    char title[64];
    Com_sprintf(title, sizeof title, "ENGINE FEATURES (PAGE %d/%d)", current_page + 1, PageCount());
    const int length = static_cast<int>(std::strlen(title));
    const int x = M_Screen().width / 2 - 4 * length;
    if (const auto draw = re().Draw_ConChar)
        for (int i = 0; i < length; i++)
            draw(x + MENU_CHAR_WIDTH * i, page.y - 24, static_cast<unsigned char>(title[i]) + 128);
    MenuPage_StepCursor(&page, 1);
    MenuPage_Draw(&page);
}

const char* FeaturesKey(int key)
{
    // Leaving with escape saves the config first, so changed switches are kept; the key then gets
    // its usual handling.
    if (key == K_ESCAPE) CL_SaveConfig();
    return M_DefaultKey(&m_features_page, key);
}

}  // namespace

// Counts from 0, while the title shows the number plus one.
int M_FeaturesPage() { return current_page; }

void M_MenuFeatures_f()
{
    current_page = 0;
    // The page must be filled before the menu is pushed, since drawing and key handling work on it
    // directly.
    BuildPage();
    M_PushMenu(FeaturesDraw, FeaturesKey);
}

// The player's progress word, the episodes' help pages that its bits unlock, the paging of the
// help key and the help icon that lights when a page is unlocked.
#include <cstdio>
#include <cstring>

#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Keeps a player's progress bits in the client record with a copy on the entity, and turns newly
// set bits into help pages. A setter changes the word and calls EP_FlagsChanged, which marks the
// matching row as new, shows the icon and raises the change count. EP_HelpText later walks the
// same rows against the client's bits to find the page to show. The row table and current page are
// shared by the whole module, not kept per player, and EP_StartModule must reset them for a new
// game.
constexpr int MAX_ROWS = 13;
constexpr int ICON_FRAMES = 315;
// The icon stays full for 300 of its 315 frames and fades over the last 15. The fade step of 17
// fits these numbers, as 15 times 17 is the full 255.
constexpr int ICON_FADE_FRAMES = 15;
constexpr int ICON_FULL = 255;

struct help_row_t {
    // Row 0 has mask 0 because the opening note needs no bit.
    int mask;
    int is_new;
};

// The unlocking bit of each page, row 0 the opening note.
constexpr int row_masks[EP_EPISODES + 1][MAX_ROWS] = {
    {0},
    {0, first_district::CROWBAR_OFFERED, first_district::MAP_MARK, first_district::GANG_SEEN,
     first_district::FLAG_REACHED, first_district::RAVEK_SEEN, first_district::ERRAND_1, first_district::PRUETT_MET,
     first_district::BATTERY_HINT, first_district::MAP_MARK_2, first_district::DACE_ASKED, first_district::WATCH_GIVEN,
     first_district::WHISKEY_GIVEN},
    {0, toxic_district::SPECIALIST_REFUSED, toxic_district::ERRAND_2, toxic_district::JOB_2,
     toxic_district::PLANT_KEY_GIVEN, toxic_district::TAVIA_PLEADED, toxic_district::DEAD_DORVEL_FOUND,
     toxic_district::FUSE_NEEDED},
    {0, docks::HUXO_ANGERED, docks::GRINT_THIRD, docks::GRINT_CLOSING, docks::OILCAN_FOUND, docks::HIRELING_FIRST,
     docks::HIRELING_HIRED, docks::MIREL_HEAD_TAKEN, docks::TROPHY_HANDED},
    {0, steel_town::GRISTAN_AWAY, steel_town::KIDS_FIRST, steel_town::LUSK_MET, steel_town::TOLLIVER_MET,
     steel_town::MARROW_MET, steel_town::KIDS_SECOND, steel_town::EBRIN_FREED, steel_town::EBRIN_DIED_KNOWN,
     steel_town::EBRIN_DIED_UNKNOWN, steel_town::EBRIN_DEAD, steel_town::OFFICE_KEY_GIVEN},
    {0, rail_yards::TOLD, rail_yards::SECOND_TELLER_2, rail_yards::FUSE_NEEDED},
    {0, capital::JOB_TOLD, capital::TRAIN_TOLD, capital::YARROW_MET, capital::JOKER_REFUSED, capital::SHOT_HEARD},
};
// Counts include row 0 and must match the filled entries above. The rest of each row is zero, and
// a zero mask can never be unlocked, so a count set too high would only add dead pages.
constexpr int row_counts[EP_EPISODES + 1] = {0, 13, 8, 9, 12, 4, 6};

struct help_state_t {
    bool ready = false;
    help_row_t rows[EP_EPISODES + 1][MAX_ROWS];
    int page = 0;
};

// Builds the rows on first use and again after ready is cleared. At that point only the opening
// note is marked new.
help_state_t& Help()
{
    static help_state_t h;
    if (!h.ready) {
        for (int e = 1; e <= EP_EPISODES; e++)
            for (int r = 0; r < MAX_ROWS; r++)
                h.rows[e][r] = {row_masks[e][r], r == 0 ? 1 : 0};
        h.ready = true;
    }
    return h;
}

// Marks the page the bits unlock as the newest; 1 when one did.
int FlagHook(int episode, int bits)
{
    help_state_t& h = Help();
    int matched = 0;
    for (int r = 0; r < row_counts[episode]; r++) {
        // The mask must equal the bits exactly, so two page bits set in one call match no row.
        // Each call rewrites every row's mark, which leaves at most the latest page new.
        h.rows[episode][r].is_new = h.rows[episode][r].mask == bits ? 1 : 0;
        matched |= h.rows[episode][r].is_new;
    }
    return matched;
}

void SetText(char* dest, const char* text)
{
    // The limit is the size of help_text1 whichever buffer is given, so a destination must be at
    // least that large. Null text becomes an empty string.
    std::snprintf(dest, sizeof game.help_text1, "%s", text ? text : "");
}

}  // namespace

void EP_StartModule()
{
    // Clearing ready makes the Help call on the next line rebuild the rows, so the new marks of an
    // earlier game are gone before the page is set.
    Help().ready = false;
    Help().page = 0;
    ep_next_remark_time = 0;
    EP_ReadStory();
}

// Returns 0 for an episode out of range, which lets EP_HelpRowIsNew check both of its indexes with
// one comparison.
int EP_HelpRowCount(int episode) { return episode >= 1 && episode <= EP_EPISODES ? row_counts[episode] : 0; }

int EP_HelpRowIsNew(int episode, int row)
{
    if (row < 0 || row >= EP_HelpRowCount(episode))
        return 0;
    return Help().rows[episode][row].is_new;
}

void EP_ShowHelpIcon()
{
    // Removes the icon already running, so two countdowns never write the same brightness and a
    // new page gets the full time.
    if (edict_t* old = G_FindByField(nullptr, offsetof(edict_t, classname), "showhelp"))
        ED_Release(old);
    edict_t* icon = ED_Alloc();
    icon->classname = const_cast<char*>("showhelp");
    icon->think = EP_HelpIconThink;
    icon->misstime = ICON_FRAMES;
    icon->think_time = level.level_time + FRAMETIME;
    gi.link_entity(icon);
    level.help_icon = ICON_FULL;
}

void EP_HelpIconThink(edict_t* icon)
{
    // Other code can end the icon early by setting the brightness to 0; otherwise the countdown
    // ends it.
    if (level.help_icon == 0 || icon->misstime <= 0) {
        level.help_icon = 0;
        ED_Release(icon);
        return;
    }
    // From 15 frames left the brightness follows the count: 15 gives 255, 14 gives 238 and 1 gives
    // 17.
    if (icon->misstime <= ICON_FADE_FRAMES)
        level.help_icon = icon->misstime * 17;
    icon->misstime--;
    icon->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(EP_HelpIconThink);

void EP_FlagsChanged(edict_t* player, int bits)
{
    (void)player;
    int episode = EP_Current();
    if (!episode)
        return;
    if (FlagHook(episode, bits)) {
        EP_ShowHelpIcon();
        game.help_change_count++;
    }
}

// Does nothing if any of the given bits is already set: with 4 set, asking for 6 adds nothing.
// Pass one bit at a time. The early return also keeps the icon from lighting twice for the same
// event.
void EP_SetEpisodeFlags(edict_t* player, int bits)
{
    game_client_t* client = player ? player->client_record : nullptr;
    if (!client || (client->pers.episode_flags & bits))
        return;
    client->pers.episode_flags |= bits;
    player->episode_flags = client->pers.episode_flags;
    EP_FlagsChanged(player, bits);
}

void EP_AddFlagsDirect(edict_t* player, int bits)
{
    game_client_t* client = player ? player->client_record : nullptr;
    if (!client || (client->pers.episode_flags & bits))
        return;
    client->pers.episode_flags |= bits;
    // Adds to the entity's word instead of copying the client's over it, so bits held only by the
    // entity survive, unlike in EP_SetEpisodeFlags.
    player->episode_flags |= bits;
    EP_FlagsChanged(player, bits);
}

// Clears without calling EP_FlagsChanged, so no page mark or icon changes. The entity's word
// becomes a plain copy of the client's.
void EP_ClearFlags(edict_t* player, int bits)
{
    game_client_t* client = player ? player->client_record : nullptr;
    if (!client)
        return;
    client->pers.episode_flags &= ~bits;
    player->episode_flags = client->pers.episode_flags;
}

// Touches only the entity's copy. The client keeps the bit, and the next successful
// EP_SetEpisodeFlags or EP_ClearFlags copies it back.
void EP_ClearEntityFlags(edict_t* player, int bits)
{
    if (player)
        player->episode_flags &= ~bits;
}

void EP_HelpText(edict_t* player, int step)
{
    int episode = EP_Current();
    if (!episode || !player || !player->client_record)
        return;
    help_state_t& h = Help();
    help_row_t* rows = h.rows[episode];
    int n = row_counts[episode];
    SetText(game.help_text1, "");
    SetText(game.help_text2, "");
    h.page += step;
    // Leaving the range at either end goes to page 0, so stepping back from the first page does
    // not jump to the last.
    if (h.page < 0 || h.page >= n)
        h.page = 0;
    int flags = player->client_record->pers.episode_flags;
    int counter = 0, chosen = 0;
    // Pages count unlocked rows only. With rows 2 and 5 unlocked, page 2 raises the counter to 1
    // at row 2 and to 2 at row 5, which is chosen.
    for (int r = 1; r < n; r++) {
        if (flags & rows[r].mask)
            counter++;
        if (counter == h.page) {
            chosen = r;
            break;
        }
    }
    if (step == 0 || h.page == 0) {
        for (int r = 0; r < n; r++)
            if (rows[r].is_new) {
                chosen = r;
                break;
            }
    }
    char header[64];
    std::snprintf(header, sizeof header, " %s", rows[chosen].is_new ? "new entry" : "");
    SetText(game.help_text1, header);
    if (counter == 0) {
        h.page = 0;
        SetText(game.help_text2, EP_StoryHelp(episode, 0));
        return;
    }
    // Stepping past the last unlocked row finds nothing and leaves row 0, so paging returns to the
    // opening note. With two rows unlocked this happens at page 3.
    if (chosen == 0)
        h.page = 0;
    SetText(game.help_text2, EP_StoryHelp(episode, chosen));
    // A step of 0 shows the text without turning a page, so it makes no sound.
    if (step != 0)
        gi.entity_sound(player, CHAN_VOICE, gi.sound_index("world/pageturn.wav"), 1, 0, 0);
}

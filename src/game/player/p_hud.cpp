// HUD layouts and status values: the help note, the deathmatch scoreboard with its chase and
// spectator banners, the team scoreboard with the team choice, when each is sent, and the 32
// status values every player's state carries each frame.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_cmds.h"

namespace {

// Builds the layout strings a client draws over its view and the array of short values behind its
// status bar. The layout functions collect formatted pieces in a layout_t and write it as one
// message, which SendLayout, or whoever called the layout function, must then send. What goes in
// depends on show_scores, spectator, chase_target and the intermission, so ToggleScores changes
// its flag before building. HUD_SetStatusValues reads the same flags to set the layout bits in
// stats[13], so text and bits have to be kept in step.
constexpr int LAYOUT_CLASSIC = 1024;
constexpr int LAYOUT_EXTENDED = 16128;
constexpr int PIECE_CHARS = 1024;        // each piece is formatted here first
constexpr int DS_VERSION = 114;          // clients from this version draw `ds` rows
// Ten game frames to the second.
constexpr int FRAMES_PER_MINUTE = 600;
constexpr int SCORE_ENTRIES = 256;      // players a scoreboard sorts at most

const char* const SPECTATING_TEXT = "[SPECTATING - hit ACTIVATE to chase]";
const char* const JOIN_TEXT = "[use 'join' or a weapon key to play]";

// These four tests accept a cvar pointer that is still null and answer false for it.
bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool Coop() { return coop && coop->value != 0; }
bool Teamplay() { return teamplay && teamplay->value != 0; }
// Team play switches this off, matching the obituary, which counts deaths under the same
// condition.
bool RealMode() { return dm_realmode && dm_realmode->value != 0 && !Teamplay(); }

// The layout text with its limit; pieces that do not fit are left out.
struct layout_t {
    char text[LAYOUT_EXTENDED + 1] = "";
    int length = 0;
    int limit = G_ExtendedLimits() ? LAYOUT_EXTENDED : LAYOUT_CLASSIC;

    // The comparison is strict, so the text stays at least one short of the limit: 1023 characters
    // for the classic 1024. The terminator then fits as well.
    bool Fits(const char* piece) const { return length + static_cast<int>(std::strlen(piece)) < limit; }
    // A piece goes in whole or not at all, so the layout is not cut in the middle of a command.
    // After a refusal a shorter piece may still fit; callers that need their rows in order stop at
    // the first false.
    bool Add(const char* piece)
    {
        if (!Fits(piece))
            return false;
        int n = static_cast<int>(std::strlen(piece));
        std::memcpy(text + length, piece, static_cast<size_t>(n) + 1);
        length += n;
        return true;
    }
    __attribute__((format(printf, 2, 3))) bool Addf(const char* format, ...)
    {
        char piece[PIECE_CHARS];
        va_list args;
        va_start(args, format);
        // Text beyond 1023 characters is cut off here, before the limit is checked, so a single
        // piece has to stay shorter than that.
        std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        return Add(piece);
    }
    void Write() const
    {
        // This only puts the message in the buffer; a send_to_client must follow.
        gi.msg_byte(svc_layout);
        gi.msg_string(text);
    }
};

struct entry_t {
    int slot;   // client slot, 0-based
    // What the rows are sorted by: score less deaths in real mode, score plus deaths in a team
    // column, otherwise the plain score.
    int key;
};

// Entries in descending key order; an equal key goes after those already in, so slot order holds.
void Insert(entry_t* entries, int& count, entry_t e)
{
    int at = 0;
    while (at < count && entries[at].key >= e.key)
        at++;
    // The array needs room for one more entry, which the callers ensure by stopping at
    // SCORE_ENTRIES. With keys 9, 5, 5 a new 7 lands at index 1 and moves two entries; a new 5
    // lands at index 3 and moves none.
    std::memmove(entries + at + 1, entries + at, sizeof(entry_t) * static_cast<size_t>(count - at));
    entries[at] = e;
    count++;
}

// Entity 0 is the world, so client slot 0 is entity 1.
edict_t* SlotEntity(int slot) { return &g_edicts[slot + 1]; }

const char* RowColour(const edict_t* viewer, const edict_t* second, const edict_t* row)
{
    // The viewer's own colour wins if he is also the second entity. Only pointers are compared, so
    // second may be null.
    return row == viewer ? "990" : row == second ? "960" : "999";
}

void ChaseBanner(layout_t& layout, edict_t* ent)
{
    game_client_t* client = ent->client_record;
    edict_t* target = client->chase_target;
    if (!target || !target->client_record)
        return;
    // Cleared only once there is a banner to write; without a valid target the mark stays.
    client->chase_changed = 0;
    layout.Addf("xm -80 yb -68 dmstr 773 \"Chasing %s\" xm -230 yb -40 dmstr 552 \".. use [ and ] to cycle, "
                "ACTIVATE to disable ..\" ",
                target->client_record->pers.name);
}

void DeathmatchTable(layout_t& layout, edict_t* ent, edict_t* second)
{
    game_client_t* client = ent->client_record;
    bool intermission = level.intermission_time != 0.0f;
    entry_t entries[SCORE_ENTRIES];
    int count = 0;
    for (int slot = 0; slot < game.maxclients && count < SCORE_ENTRIES; slot++) {
        edict_t* e = SlotEntity(slot);
        if (!e->in_use || !e->client_record)
            continue;
        game_client_t* c = e->client_record;
        // Spectators join the table at the intermission. Before that they are missing from the
        // total in the last line as well.
        if (c->spectator && !intermission)
            continue;
        int key = c->resp.score - (RealMode() ? c->resp.deaths : 0);
        Insert(entries, count, {slot, key});
    }
    bool fresh = client->pers.version >= DS_VERSION;
    // Clients that know the short ds rows get twice as many, since such a row sends the slot
    // number in place of a padded name.
    int rows = std::min(count, fresh ? 14 : 7);
    if (rows > 0)
        layout.Addf("leader %i ", entries[0].slot);
    const int x = -370, y = -88;
    // The headings must match the two values computed per row below: hits and score in real mode,
    // minutes and hits otherwise.
    if (RealMode())
        layout.Addf(fresh ? "xr %i yv %i dmstr 442 \"NAME         ping hits score\" "
                          : "xr %i yv %i dmstr 442 \"            NAME   ping  hits  score\" ",
                    x, y);
    else
        layout.Addf(fresh ? "xr %i yv %i dmstr 442 \"NAME         ping time  hits\" "
                          : "xr %i yv %i dmstr 442 \"            NAME   ping  time   hits\" ",
                    x, y);
    int written = 0;
    for (; written < rows; written++) {
        edict_t* e = SlotEntity(entries[written].slot);
        game_client_t* c = e->client_record;
        // Whole minutes since entering: 1500 frames give 2. In real mode this column holds the
        // score, and the next one the sort key, which is score less deaths.
        int a = RealMode() ? c->resp.score : (level.frame_number - c->resp.enter_frame) / FRAMES_PER_MINUTE;
        int b = RealMode() ? entries[written].key : c->resp.score;
        const char* colour = RowColour(ent, second, e);
        // Rows are 16 apart, so the third one (written is 2) stands at -28.
        int row_y = -60 + 16 * written;
        bool added = fresh ? layout.Addf("yv %i ds %s %i %i %i %i ", row_y, colour, entries[written].slot, c->ping, a, b)
                           : layout.Addf("yv %i dmstr %s \"%16s   %4i   %3i   %4i\" ", row_y, colour, c->pers.name,
                                         c->ping, a, b);
        if (!added)
            break;
    }
    // Shown when players are left over, because of the row cap or because the text was full. With
    // 20 players and 14 rows it stands at 164, just below the last row.
    if (layout.length + 30 < layout.limit && written < count)
        layout.Addf("yv %i dmstr 999 \" ( %i total players )\" ", written * 16 - 60, count);
}

void Padded(char* out, size_t size, const char* name, int width)
{
    // The width pads a short name and the precision cuts a long one, so the columns line up. The
    // buffer must hold width + 1 characters; the callers use 16 for widths of 12 and 14.
    std::snprintf(out, size, "%-*.*s", width, width, name);
}

// False when a piece did not fit and the building stops.
bool TeamColumn(layout_t& layout, edict_t* ent, edict_t* second, int team, int x, int o)
{
    game_client_t* client = ent->client_record;
    layout.Addf("xm %i yv %i tscore %i xm %i dmstr 677 \"%s\" teampic %i ", x + 140, o - 109, team, x,
                team_names[team], team);
    entry_t entries[SCORE_ENTRIES];
    int count = 0;
    for (int slot = 0; slot < game.maxclients && count < SCORE_ENTRIES; slot++) {
        edict_t* e = SlotEntity(slot);
        // The obituary leaves resp.deaths alone in team play; here it is added to the score for
        // the order and printed under the "depst" heading.
        if (e->in_use && e->client_record && e->client_record->pers.team == team)
            Insert(entries, count, {slot, e->client_record->resp.score + e->client_record->resp.deaths});
    }
    bool fresh = client->pers.version >= DS_VERSION;
    bool in_team = client->pers.team != 0;
    // A viewer without a team gets fewer rows because the team choice takes up space and text
    // above the columns.
    int rows = std::min(count, fresh ? (in_team ? 10 : 7) : (in_team ? 5 : 3));
    layout.Addf("yv %i dmstr 663 \"%s\" ", o - 81, "NAME         ping hits depst");
    int written = 0;
    for (; written < rows; written++) {
        edict_t* e = SlotEntity(entries[written].slot);
        game_client_t* c = e->client_record;
        const char* colour = RowColour(ent, second, e);
        int y = o - 60 + 16 * written;
        bool added;
        if (fresh) {
            added = layout.Addf("yv %i ds %s %i %i %i %i ", y, colour, entries[written].slot, c->ping, c->resp.score,
                                c->resp.deaths);
        } else {
            char name[16];
            Padded(name, sizeof name, c->pers.name, 12);
            added = layout.Addf("yv %i dmstr %s \"%s %4i %4i %5i \" ", y, colour, name, c->ping, c->resp.score,
                                c->resp.deaths);
        }
        if (!added)
            break;
    }
    // When rows were cut short the count line is still tried, and its failure is what makes the
    // caller skip the next column.
    if (written < count && !layout.Addf("yv %i dmstr 777 \"(%i players)\" ", o - 54 + 16 * written, count))
        return false;
    return true;
}

void TeamChoice(layout_t& layout, edict_t* ent)
{
    int members[TEAM_COUNT] = {};
    for (int slot = 0; slot < game.maxclients; slot++) {
        edict_t* e = SlotEntity(slot);
        // The range test keeps the index inside members and leaves out players who have not chosen
        // a team.
        if (e->in_use && e->client_record && e->client_record->pers.team >= 1 && e->client_record->pers.team <= 2)
            members[e->client_record->pers.team]++;
    }
    const char* lines[] = {"You are a spectator!", "Press the corresponding number to join a team.",
                           "Valid teams are:"};
    const int ys[] = {-109, -79, -49};
    // Centres a line by counting ten units per character: the 16 characters of "Valid teams are:"
    // start at -80.
    for (int i = 0; i < 3; i++)
        layout.Addf("xm %i yv %i dmstr 999 \"%s\" ", -5 * static_cast<int>(std::strlen(lines[i])), ys[i], lines[i]);
    for (int t = 1; t <= 2; t++) {
        char name[16];
        Padded(name, sizeof name, team_names[t], 14);
        layout.Addf("xm %i yv %i dmstr 999 \"%i - %s (%i plyrs)\" ", -150, t == 1 ? -19 : 1, t, name, members[t]);
    }
    if (!ent->client_record->chase_target)
        layout.Addf("xm %i yb -50 dmstr 773 \"%s\" ", -115, "[hit ACTIVATE to chase]");
}

void SendLayout(edict_t* ent, edict_t* second, int reliable)
{
    HUD_ScoreboardLayout(ent, second);
    gi.send_to_client(ent, reliable);
}

// A watcher keeps a layout when the table closes: the chase or spectator banner is sent again.
void ToggleScores(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (client->show_scores) {
        client->show_scores = 0;
        // An ordinary player needs no new text: the cleared flag lets HUD_SetStatusValues take the
        // layout bit away. For a watcher the builder now finds show_scores at 0 and leaves the
        // table out.
        if (!client->chase_target && !client->spectator)
            return;
    } else {
        client->show_scores = 1;
    }
    // The obituary stored the killer in enemy, so his row gets the second colour.
    SendLayout(ent, ent->enemy, 0);
}

// Status values are shorts, so 40000 is sent as 32767 instead of wrapping to a negative number.
short Clamp16(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }

int Held(const game_client_t* client, const char* name)
{
    itemdef_t* item = G_ItemByName(name);
    // An unknown item name counts as none held.
    return item ? client->pers.inventory[G_ItemIndex(item)] : 0;
}

// The fade of a display that lasts until `until`: 255 while more than `full` seconds remain.
int Fade(float until, float full, float scale)
{
    float left = until - level.level_time;
    if (left > full)
        return 255;
    // Scale times full should be 255 so that the fade starts without a jump: 170 over 1.5 seconds
    // does this, and 0.75 seconds left gives 127. A time already past gives 0.
    int v = static_cast<int>(left * scale);
    return v < 0 ? 0 : v;
}

// Bits of the story items the status bar shows.
struct story_item_t {
    const char* name;
    // One bit per item, so new entries need an unused power of two. Battery and Watch together
    // give 5.
    int bit;
};
constexpr story_item_t story_items[] = {
    {"Battery", 1},   {"Coil", 2},        {"Watch", 4},       {"Safe docs", 8},  {"Fuse", 0x10},
    {"Valve", 0x20},  {"Mirel Head", 0x40}, {"Whiskey", 0x80}, {"Oil Can", 0x100}, {"Ticket", 0x200},
};

// The health (in percent) and order of the player's first two hired followers; dead ones before
// the first living one are passed over. The orders keep their last values without a follower.
void FollowerValues(const edict_t* ent, short* stats)
{
    stats[HUD_STAT_HIRED1_HEALTH] = 0;
    stats[HUD_STAT_HIRED1_HEALTH + 1] = 0;
    int found = 0;
    for (int i = 1; i < g_export.num_edicts && found < 2; i++) {
        const edict_t* f = &g_edicts[i];
        if (!AI_IsHiredFollower(f, ent))
            continue;
        bool alive = f->health > 0;
        // Only the first place insists on a living follower. With one dead, one at 50 of 200 and
        // another dead, the first place shows 25, while the last one takes the second place with
        // health 0 and ends the search.
        if (found == 0 && !alive)
            continue;
        if (alive) {
            // A follower with no maximum health shows 0 rather than dividing by zero.
            stats[HUD_STAT_HIRED1_HEALTH + found] = Clamp16(f->health_max > 0 ? f->health * 100 / f->health_max : 0);
            stats[HUD_STAT_HIRED1_ORDER + found] = AI_FollowerOrder(f);
        }
        found++;
    }
}

}  // namespace

void HUD_ScoreboardLayout(edict_t* ent, edict_t* killer)
{
    if (!ent->client_record)
        return;
    if (Teamplay()) {
        HUD_TeamScoreboardLayout(ent, killer);
        return;
    }
    game_client_t* client = ent->client_record;
    bool intermission = level.intermission_time != 0.0f;
    bool chasing = client->chase_target != nullptr;
    layout_t layout;
    ChaseBanner(layout, ent);
    // A player who neither spectates nor chases gets the table even with show_scores off. A
    // watcher has to ask for it or wait for the intermission.
    if (client->show_scores || intermission || (!client->spectator && !chasing))
        DeathmatchTable(layout, ent, killer);
    if (client->spectator && !chasing && !intermission)
        layout.Addf("xm %i yb -68 dmstr 773 \"%s\" xm %i yb -44 dmstr 552 \"%s\" ",
                    -5 * static_cast<int>(std::strlen(SPECTATING_TEXT)), SPECTATING_TEXT,
                    -5 * static_cast<int>(std::strlen(JOIN_TEXT)), JOIN_TEXT);
    layout.Write();
}

// Unlike HUD_ScoreboardLayout this does not test for a client, so a direct caller must pass an
// entity that has one.
void HUD_TeamScoreboardLayout(edict_t* ent, edict_t* killer)
{
    layout_t layout;
    ChaseBanner(layout, ent);
    game_client_t* client = ent->client_record;
    // Just the chase banner goes out, or an empty layout when nobody is being chased.
    if (!client->show_scores) {
        layout.Write();
        return;
    }
    int o = 0;
    if (client->pers.team == 0) {
        TeamChoice(layout, ent);
        // Moves both columns down to clear the team choice: the first row goes from -60 to 85.
        o = 145;
    }
    if (TeamColumn(layout, ent, killer, 1, -300, o))
        TeamColumn(layout, ent, killer, 2, -8, o);
    layout.Write();
}

void HUD_SendScoreboard(edict_t* ent) { SendLayout(ent, ent->enemy, 0); }

void PlayerCmd_Score_f(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    // The inventory and help panels are closed in every mode, though the scoreboard opens only in
    // deathmatch or co-op.
    client->show_inventory = 0;
    client->show_help = 0;
    if (Deathmatch() || Coop())
        ToggleScores(ent);
}

void HUD_HelpLayout(edict_t* ent, int step)
{
    game_client_t* client = ent->client_record;
    client->show_inventory = 0;
    if (Deathmatch()) {
        client->show_help = 0;
        ToggleScores(ent);
        return;
    }
    client->show_scores = 0;
    // A second press closes the note only if the help has not changed since it was last shown and
    // no step was asked for. Otherwise the note stays open and is built anew.
    if (client->show_help && client->help_change_seen == game.help_change_count && step == 0) {
        client->show_help = 0;
        return;
    }
    client->show_help = 1;
    client->help_changed = 0;
    client->help_change_seen = game.help_change_count;
    EP_HelpText(ent, step);
    // The status bar's notepad value is taken from this, so opening the note puts it out.
    level.help_icon = 0;
    layout_t layout;
    // The note is held to the classic size even where extended limits are on.
    layout.limit = LAYOUT_CLASSIC;
    layout.Addf("picnote \"%s\"  \"%s\" ", game.help_text1, game.help_text2);
    layout.Write();
    // Sent reliably, unlike the scoreboard, which goes out with 0.
    gi.send_to_client(ent, 1);
}

void HUD_SetStatusValues(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    short* stats = client->ps.stats;
    edict_t* chased = client->chase_target;
    if (chased && chased->client_record) {
        // A chaser sees the target's whole status bar as it stands at this moment. The entries
        // that follow are overwritten after the copy, and the 1 in stats[13] keeps the chaser's
        // own layout with the banner on show.
        std::memcpy(stats, chased->client_record->ps.stats, sizeof client->ps.stats);
        stats[13] = 1;
        stats[14] = 0;
        stats[22] = 0;
        return;
    }
    int base = G_ItemsBase();
    bool cash_shown = false;
    for (const char* name : {"Cash", "Large Cash Bag", "Small Cash Bag"}) {
        itemdef_t* item = G_ItemByName(name);
        // The pickup string is stored as the items base plus the item's index. The cash amount
        // stays only while that string names one of the three cash items.
        if (item && stats[STAT_PICKUP_STRING] == base + G_ItemIndex(item))
            cash_shown = true;
    }
    if (!cash_shown)
        stats[STAT_CASH] = 0;

    const char* armour[3][2] = {{"Helmet Armor", "Helmet Armor Heavy"},
                                {"Jacket Armor", "Jacket Armor heavy"},
                                {"Legs Armor", "Legs Armor Heavy"}};
    for (int i = 0; i < 3; i++) {
        int heavy = Held(client, armour[i][1]);
        // Heavy armour hides the light kind and is marked by adding 1024: 50 points of heavy are
        // sent as 1074, 50 of light as 50.
        stats[HUD_STAT_ARMOUR_HEAD + i] = Clamp16(heavy ? heavy + 1024 : Held(client, armour[i][0]));
    }
    stats[STAT_HEALTH] = Clamp16(ent->health);

    if (level.no_weapons_level) {
        stats[2] = 0;
        stats[HUD_STAT_AMMO] = 0;
        stats[HUD_STAT_COUNTER] = -1;
    } else {
        // Index 0 means no ammunition. Both ends are checked before the item table is read, and
        // ammo is then null, which gives icon 0 and count 0.
        itemdef_t* ammo = client->ammo_index > 0 && client->ammo_index < GAME_ITEM_ROWS ? &g_item_list[client->ammo_index]
                                                                                       : nullptr;
        stats[2] = static_cast<short>(ammo && ammo->icon ? gi.image_index(ammo->icon) : 0);
        stats[HUD_STAT_AMMO] = Clamp16(ammo ? client->pers.inventory[client->ammo_index] : 0);
        bool gas = ammo && ammo->display_name && std::strcmp(ammo->display_name, "Gas") == 0;
        int clip = client->clip_index >= 0 && client->clip_index < WEAPON_CLIP_KINDS ? client->clips[client->clip_index] : 0;
        // -1 takes the place of a clip count for gas, as it does on a level without weapons; 0
        // remains a real, empty clip.
        stats[HUD_STAT_COUNTER] = gas ? -1 : Clamp16(clip);
    }
    // Deathmatch without teams shows the score here, the other modes the cash carried.
    stats[HUD_STAT_CASH] = Clamp16(Deathmatch() && !Teamplay() ? client->resp.score : client->pers.cash);
    stats[HUD_STAT_TEAM_MODE] = level.shop_open ? 1 : 0;
    stats[HUD_STAT_HIDE_HUD] = level.cutscene_active != 0.0f ? 1 : 0;
    stats[31] = level.cutscene_camera_cut && (level.cutscene_active != 0.0f || level.cutscene_cut_countdown) ? 1 : 0;

    // Nothing sets a talk-head timer: the head stays off and only the gesture fades.
    stats[HUD_STAT_TALK_HEAD] = 0;
    if (level.level_time > client->gesture_until)
        stats[HUD_STAT_TALK_MOOD] = 0;
    else
        stats[HUD_STAT_TALK_MOOD_ALPHA] = static_cast<short>(Fade(client->gesture_until, 1.0f, 255.0f));

    FollowerValues(ent, stats);

    int items = 0;
    for (const story_item_t& s : story_items)
        if (Held(client, s.name))
            items |= s.bit;
    stats[HUD_STAT_ITEMS] = static_cast<short>(items);

    // Until the display time runs out the icon and string stay as they were set at the pickup;
    // after that both are cleared, and the cash test at the top fails from the next call on.
    if (level.level_time <= client->pickup_display_time) {
        stats[HUD_STAT_PICKUP_ALPHA] = static_cast<short>(Fade(client->pickup_display_time, 1.5f, 170.0f));
    } else {
        stats[STAT_PICKUP_ICON] = 0;
        stats[STAT_PICKUP_STRING] = 0;
        stats[HUD_STAT_PICKUP_ALPHA] = 0;
    }
    stats[STAT_SELECTED_ITEM] = Clamp16(client->pers.selected_item);

    int layouts = 0;
    if (Deathmatch()) {
        // A dead player, a spectator and the intermission have the layout on show without anyone
        // asking for it, so a layout must have been sent to them.
        if (ent->health <= 0 || level.intermission_time != 0.0f || client->show_scores || client->spectator)
            layouts |= 1;
    } else if (client->show_scores || client->show_help) {
        layouts |= 1;
    }
    // A second bit beside the layout bit, so scores and inventory together give 3. A dead player
    // loses the inventory bit even if its flag is still set.
    if (client->show_inventory && ent->health > 0)
        layouts |= 2;
    stats[13] = static_cast<short>(layouts);

    stats[STAT_FRAGS] = Clamp16(client->resp.score);
    stats[STAT_DEATHS] = Clamp16(client->resp.deaths);
    stats[HUD_STAT_NOTEPAD] = Clamp16(level.help_icon);

    if (Deathmatch() && Teamplay()) {
        for (int t = 1; t <= 2; t++) {
            stats[HUD_STAT_TEAM_SCORE_BASE + t] = Clamp16(team_score[t]);
            float deposit = team_deposit_time[t], robbery = team_robbery_time[t];
            int state = 0;
            // The later event wins and a tie goes to the deposit; it is shown for 3 seconds. The
            // test against 0 stops a level's first 3 seconds from showing a deposit when neither
            // has happened. A deposit at 100 and a robbery at 101 give 2 at time 103 and 0 at 105.
            if (deposit >= robbery && level.level_time - deposit <= 3.0f && deposit != 0)
                state = 1;
            else if (robbery > deposit && level.level_time - robbery <= 3.0f)
                state = 2;
            stats[HUD_STAT_TEAM_STATE_BASE + t] = static_cast<short>(state);
        }
        // Team deathmatch uses the talk-head value for the bagged cash, so this must stay after
        // the line above that sets it to 0.
        stats[HUD_STAT_TALK_HEAD] = Clamp16(client->pers.bagcash);
    }
}

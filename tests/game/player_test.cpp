// Players through the module's entry points: connecting with passwords and filters, the
// userinfo rules (rate, field of view, version, skins, cleaned names), entering with health
// and carried followers, leaving, spawn point choice per game mode, and the movement command
// with both position forms, the intermission hold and the jet pack.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "game/combat/c_services.h"
#include "game/g_ipfilter.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"

using gametest::game_harness;

namespace {

using cvars_t = std::vector<std::pair<const char*, const char*>>;

// Worldspawn has to lead each map text; the tests append Spot() blocks to this string, so it ends
// in a newline.
const std::string world = "{ \"classname\" \"worldspawn\" }\n";

// Builds one entity block of map text. The extra text goes in unchanged before the closing brace,
// so it must already be quoted key and value pairs, such as "style" "2"; a targetname or angle is
// passed the same way.
std::string Spot(const char* classname, int x, int y, int z, const char* extra = "")
{
    return "{ \"classname\" \"" + std::string(classname) + "\" \"origin\" \"" + std::to_string(x) + " " +
           std::to_string(y) + " " + std::to_string(z) + "\" " + extra + " }\n";
}

// A writable userinfo buffer of the size the module works with. The connect and userinfo calls
// edit the text in place, for example lowering the rate, so a string literal cannot be handed to
// them. A text that is too long is cut to fit and still ends in a null.
struct userinfo_t {
    char text[MAX_USERINFO_TEXT] = {};
    explicit userinfo_t(const char* s) { std::snprintf(text, sizeof text, "%s", s); }
};

// Carries version 120, the lowest that gets no old version notice, and leaves out password, rate,
// fov and ip so that a test can append just the key it is about.
const char* basic_info = "\\name\\Bob\\skin\\male_thug/001 002 003\\ver\\120";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Players count from 1 because g_edicts[0] is the world. Player n therefore uses client n - 1.
edict_t* Player(int n) { return &g_edicts[n]; }

// Connects and enters player n with the userinfo; returns the connect answer.
int Join(game_harness& h, int n, const char* info = basic_info)
{
    // The module edits this local copy, and the edits are lost on return. Tests that inspect the
    // rewritten userinfo call client_connect themselves with their own buffer.
    userinfo_t ui(info);
    int ok = h.api->client_connect(Player(n), ui.text);
    // A refused client must not enter, so client_begin runs only after an accepted connect.
    if (ok)
        h.api->client_begin(Player(n));
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Connecting

TEST(PlayerConnect, PasswordMustMatchExactly)
{
    struct row {
        const char* password;
        const char* sent;   // null: no password key
        int accepted;
    };
    // A missing password key counts as empty text, so it passes on a server without a password and
    // fails on one that has it. A password sent to a server that has none is refused too, and the
    // comparison is by case.
    const row rows[] = {
        {"", nullptr, 1}, {"", "", 1}, {"", "x", 0}, {"secret", "secret", 1},
        {"secret", "Secret", 0}, {"secret", nullptr, 0},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"maxclients", "2"}, {"password", r.password}});
        h.Spawn(world + Spot("info_player_start", 0, 0, 0));
        std::string info = basic_info;
        // A null row must leave the key out altogether, which is a different case from an empty
        // value; adding a null pointer to a std::string would also be undefined.
        if (r.sent)
            info += std::string("\\password\\") + r.sent;
        userinfo_t ui(info.c_str());
        EXPECT_EQ(h.api->client_connect(Player(1), ui.text), r.accepted)
            << "password '" << r.password << "' sent " << (r.sent ? r.sent : "(none)");
        // The connect line belongs to accepted clients alone, so its presence in the log has to
        // agree with the answer.
        EXPECT_EQ(Has(h.engine.log, "Bob connected\n"), r.accepted == 1);
    }
}

TEST(PlayerConnect, TheAddressFilterListDecides)
{
    struct row {
        const char* filterban;
        const char* addip;   // null: an empty list
        const char* address;
        int accepted;
    };
    const row rows[] = {
        {"1", nullptr, "10.1.2.3:27910", 1}, {"0", nullptr, "10.1.2.3:27910", 0},
        {"1", "192.168", "192.168.7.9:27910", 0}, {"1", "192.168", "192.169.7.9", 1},
        {"0", "192.168", "192.168.7.9:27910", 1}, {"0", "192.168", "10.0.0.1", 0},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"filterban", r.filterban}});
        h.Spawn(world + Spot("info_player_start", 0, 0, 0));
        if (r.addip) {
            // The fake engine serves the command words from args, so they must be in place before
            // server_command reads them. The list has to be filled before the connect below, which
            // is where it is consulted.
            h.engine.args = {"sv", "addip", r.addip};
            h.api->server_command();
        }
        // The filter takes the client's address from the ip key of the userinfo.
        std::string info = std::string(basic_info) + "\\ip\\" + r.address;
        userinfo_t ui(info.c_str());
        EXPECT_EQ(h.api->client_connect(Player(1), ui.text), r.accepted)
            << "filterban " << r.filterban << " list " << (r.addip ? r.addip : "(empty)") << " " << r.address;
    }
}

TEST(PlayerConnect, RateIsClampedAndTheNoticeComesTwoToFourSecondsLater)
{
    // The limit of 25000 lies below the 30000 the client asks for, so both the caller's text and
    // the copy kept in the client record must come back rewritten.
    game_harness h(true, {{"maxrate", "25000"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    userinfo_t ui("\\name\\Bob\\skin\\male_thug/001 002 003\\rate\\30000");
    ASSERT_EQ(h.api->client_connect(Player(1), ui.text), 1);
    EXPECT_STREQ(Info_Lookup(ui.text, "rate"), "25000");
    EXPECT_STREQ(Info_Lookup(Player(1)->client_record->pers.userinfo, "rate"), "25000");
    h.api->client_begin(Player(1));
    // Clearing the log after entering means that a match below can only come from the frames that
    // follow.
    h.engine.log.clear();
    // A frame is a tenth of a second. Nineteen frames reach 1.9 seconds, just short of the
    // earliest notice, and 22 more reach 4.1 seconds, just past the latest, so the test holds
    // whatever delay was drawn.
    h.Frames(19);
    EXPECT_FALSE(Has(h.engine.log, "Server restricting rate"));
    h.Frames(22);
    EXPECT_TRUE(Has(h.engine.log, "Server restricting rate to 25000\n"));

    // A rate within the limit is left alone.
    userinfo_t low("\\name\\Bob\\skin\\male_thug/001 002 003\\rate\\8000");
    h.api->client_userinfo_changed(Player(1), low.text);
    EXPECT_STREQ(Info_Lookup(low.text, "rate"), "8000");
}

TEST(PlayerUserinfo, FieldOfView)
{
    struct row {
        const char* fov;   // null: absent
        const char* deathmatch;
        const char* dmflags;
        float expected;
    };
    // Zero, absent, unreadable and negative values fall back to 90, while values above 160 are
    // held at 160 and fractions are dropped, 95.7 giving 95. The two very long numbers do not fit
    // an int and must still land on the proper side. The dmflags value 32768 fixes the view at 90,
    // but only when deathmatch is on.
    const row rows[] = {
        {"0", "0", "0", 90},     {nullptr, "0", "0", 90}, {"abc", "0", "0", 90},   {"200", "0", "0", 160},
        {"100", "0", "0", 100},  {"1", "0", "0", 1},      {"120", "1", "0", 120},  {"120", "1", "32768", 90},
        {"120", "0", "32768", 120}, {"99999999999999999999", "0", "0", 160}, {"-99999999999999999999", "0", "0", 90},
        {"95.7", "0", "0", 95},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", r.deathmatch}, {"dmflags", r.dmflags}});
        // The rows switch deathmatch on and off, and each mode looks for its own kind of spot, so
        // the map offers both.
        h.Spawn(world + Spot("info_player_start", 0, 0, 0) + Spot("info_player_deathmatch", 64, 0, 0));
        std::string info = basic_info;
        if (r.fov)
            info += std::string("\\fov\\") + r.fov;
        ASSERT_EQ(Join(h, 1, info.c_str()), 1);
        EXPECT_EQ(Player(1)->client_record->ps.fov, r.expected) << (r.fov ? r.fov : "(absent)") << " dm " << r.deathmatch;
    }
}

TEST(PlayerUserinfo, VersionNoticeForOldClientsInDeathmatch)
{
    struct row {
        const char* ver;
        int version;
        bool notice;
    };
    // A client that sends no version is recorded as 100 and so counts as old. The boundary is at
    // 120: 119 is told, 120 is not.
    const row rows[] = {{nullptr, 100, true}, {"119", 119, true}, {"120", 120, false}, {"200", 200, false}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}});
        h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
        std::string info = "\\name\\Bob\\skin\\male_thug/001 002 003";
        if (r.ver)
            info += std::string("\\ver\\") + r.ver;
        ASSERT_EQ(Join(h, 1, info.c_str()), 1);
        EXPECT_EQ(Player(1)->client_record->pers.version, r.version);
        // Calling back() on an empty list is undefined, so emptiness is tested first. Only the
        // last centred message counts, so anything centred after the notice would hide it from
        // this check.
        bool shown = !h.engine.centred.empty() && Has(h.engine.centred.back(), "You are using an old version\nof Drovack.");
        EXPECT_EQ(shown, r.notice) << (r.ver ? r.ver : "(absent)");
    }
}

TEST(PlayerUserinfo, TeamSkinsKeepTheFirstNumberAndTakeAnAllowedPair)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    game_client_t* client = Player(1)->client_record;
    // The team is written straight into the client after joining, so the skin rules for team 2
    // apply from the next userinfo change on.
    client->pers.team = 2;
    const std::set<std::string> thug_team2 = {"male_thug/005 031 031", "male_thug/005 035 032"};
    std::set<std::string> seen;
    // The pair 016 010 is not allowed for the team, so each round forces a new pick between two
    // pairs. With even odds, forty rounds miss one of them about twice in a million million runs.
    for (int i = 0; i < 40; i++) {
        userinfo_t ui("\\name\\Bob\\skin\\male_thug/005 016 010");
        h.api->client_userinfo_changed(Player(1), ui.text);
        std::string skin = Info_Lookup(ui.text, "skin");
        EXPECT_TRUE(thug_team2.count(skin)) << skin;
        seen.insert(skin);
    }
    EXPECT_EQ(seen.size(), 2u);

    // An allowed pair stays; an unknown model takes one of the three, compared without case.
    userinfo_t allowed("\\name\\Bob\\skin\\MALE_THUG/007 035 032");
    h.api->client_userinfo_changed(Player(1), allowed.text);
    // The answer uses the table's own spelling, so MALE_THUG comes back in lower case while 007
    // and the allowed pair stay as sent.
    EXPECT_STREQ(Info_Lookup(allowed.text, "skin"), "male_thug/007 035 032");
    std::set<std::string> models;
    for (int i = 0; i < 40; i++) {
        userinfo_t ui("\\name\\Bob\\skin\\robot/005 016 010");
        h.api->client_userinfo_changed(Player(1), ui.text);
        std::string skin = Info_Lookup(ui.text, "skin");
        models.insert(skin.substr(0, skin.find('/')));
        // The three characters after the slash are the first number. It must survive even when the
        // model in front of it is replaced.
        EXPECT_EQ(skin.substr(skin.find('/') + 1, 3), "005");
    }
    EXPECT_EQ(models, (std::set<std::string>{"female_chick", "male_thug", "male_runt"}));

    // Teams the table does not cover keep their numbers.
    client->pers.team = 7;
    // The pair 016 010 was rejected for team 2 above; with team 7 the same numbers pass through
    // untouched.
    userinfo_t other("\\name\\Bob\\skin\\male_runt/005 016 010");
    h.api->client_userinfo_changed(Player(1), other.text);
    EXPECT_STREQ(Info_Lookup(other.text, "skin"), "male_runt/005 016 010");
}

TEST(PlayerUserinfo, SinglePlayerSkinAndVoice)
{
    // With one client slot and no deathmatch the skin is fixed: whatever the client sends is
    // replaced, and the voice follows the replacement, not the female skin that was asked for.
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    userinfo_t ui("\\name\\Ann\\skin\\female_chick/001 001 001");
    ASSERT_EQ(h.api->client_connect(Player(1), ui.text), 1);
    EXPECT_STREQ(Info_Lookup(ui.text, "skin"), "male_thug/018 016 010");
    EXPECT_EQ(Player(1)->voice_kind, 1);
    // Player 1 owns the first string of the range. The text is name, backslash, skin, a space and
    // then the extras; no extras were sent, so it ends in the space.
    EXPECT_EQ(h.engine.configstrings[G_Limits().cs_playerskins], "Ann\\male_thug/018 016 010 ");
}

TEST(PlayerUserinfo, ClientTextIsCleanedAndBoundedBeforeItIsPublished)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
    struct row {
        const char* info;
        const char* configstring;
        int voice;
    };
    // Control characters are dropped, which turns the first name into Annie, and names are cut to
    // 15 characters. A skin with dots in its path or malformed numbers is replaced by a fixed one,
    // whereas an unknown but well formed model such as robot is kept with voice 0. A semicolon
    // rejects the whole userinfo, and the name becomes badinfo.
    const row rows[] = {
        {"\\name\\Ann\x01\x7f\tie\\skin\\female_chick/001 002 003\\extras\\7", "Annie\\female_chick/001 002 003 7", 2},
        {"\\name\\AVeryLongPlayerNameIndeed\\skin\\male_runt/001 002 003", "AVeryLongPlayer\\male_runt/001 002 003 ", 1},
        {"\\name\\Eve\\skin\\../../../etc/001 002 003", "Eve\\male_thug/009 019 017 ", 1},
        {"\\name\\Eve\\skin\\a.b/001 002 003", "Eve\\male_thug/009 019 017 ", 1},
        {"\\name\\Eve\\skin\\robot/1234567890x", "Eve\\male_thug/009 019 017 ", 1},
        {"\\name\\Eve\\skin\\robot/001 002 003", "Eve\\robot/001 002 003 ", 0},
        {"\\name\\Eve\\skin\\male_thug/001;02 003", "badinfo\\male_thug/009 019 017 0", 1},
    };
    // One join serves all rows, so each row also proves that nothing lingers from the one before:
    // the extras 7 of the first row must be gone in the second.
    ASSERT_EQ(Join(h, 1), 1);
    for (const row& r : rows) {
        userinfo_t ui(r.info);
        h.api->client_userinfo_changed(Player(1), ui.text);
        EXPECT_EQ(h.engine.configstrings[EXTLIMITS_ENGINE.cs_playerskins], r.configstring) << r.info;
        EXPECT_EQ(Player(1)->voice_kind, r.voice) << r.info;
        EXPECT_LE(std::strlen(Player(1)->client_record->pers.name), 15u);
    }
}

// ---------------------------------------------------------------------------------------
// Entering and leaving

TEST(PlayerEnter, OpeningMapsStartWithSixtyEightHealthForOnePlayer)
{
    struct row {
        const char* map;
        const char* maxclients;
        int health;
    };
    // Both conditions are needed for 68: one of the opening maps and a single client slot. The
    // last row has the right map but two slots and gets the full 100.
    const row rows[] = {{"jx1", "1", 68}, {"dvcut1", "1", 68}, {"jx2", "1", 100}, {"jx1", "2", 100}};
    for (const row& r : rows) {
        game_harness h(true, {{"maxclients", r.maxclients}});
        h.Spawn(world + Spot("info_player_start", 0, 0, 0), r.map);
        ASSERT_EQ(Join(h, 1), 1);
        EXPECT_EQ(Player(1)->health, r.health) << r.map << " " << r.maxclients;
        EXPECT_STREQ(Player(1)->classname, "player");
        EXPECT_EQ(Player(1)->client_record->pers.max_ammo[2], 25);
    }
}

TEST(PlayerEnter, PersistentStartPerMode)
{
    {
        // The block ends this harness before the next one is built, since both work on the same
        // global entities and game state.
        game_harness h(true, {{"maxclients", "1"}});
        h.Spawn(world + Spot("info_player_start", 0, 0, 0));
        ASSERT_EQ(Join(h, 1), 1);
        const client_persistent_t& pers = Player(1)->client_record->pers;
        itemdef_t* pipe = G_ItemByName("Pipe");
        ASSERT_TRUE(pipe);
        EXPECT_EQ(pers.selected_item, G_ItemIndex(pipe));
        EXPECT_EQ(pers.inventory[G_ItemIndex(pipe)], 1);
        // In single player the pipe is owned and selected but put away, so the player enters with
        // empty hands and weapon is null.
        EXPECT_EQ(pers.holsteredweapon, pipe);
        EXPECT_EQ(pers.weapon, nullptr);
        EXPECT_EQ(pers.max_health, 100);
    }
    {
        game_harness h(true, {{"deathmatch", "1"}});
        h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
        ASSERT_EQ(Join(h, 1), 1);
        const game_client_t* client = Player(1)->client_record;
        itemdef_t* pistol = G_ItemByName("pistol");
        itemdef_t* bullets = G_ItemByName("Bullets");
        // Stops the test before a missing item would be handed on to G_ItemIndex and W_ClipIndex.
        ASSERT_TRUE(pistol && bullets);
        EXPECT_EQ(client->pers.weapon, pistol);
        EXPECT_EQ(client->pers.selected_item, G_ItemIndex(pistol));
        EXPECT_EQ(client->pers.inventory[G_ItemIndex(G_ItemByName("Pipe"))], 1);
        // Fifty bullets, ten of them loaded into the pistol's clip.
        EXPECT_EQ(client->pers.inventory[G_ItemIndex(bullets)], 40);
        EXPECT_EQ(client->clips[W_ClipIndex(pistol)], 10);
        // The pistol's view model with its two hands and its clip.
        EXPECT_EQ(client->ps.gun_part_count, 4);
    }
}

TEST(PlayerEnter, AnnouncesAndFlashesInDeathmatch)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 100, 0, 0));
    // Spawning the map may already have sent something; after clearing, the first multicast must
    // be the flash of the entering player.
    h.engine.multicasts.clear();
    ASSERT_EQ(Join(h, 1), 1);
    EXPECT_TRUE(Has(h.engine.log, "Bob entered the game\n"));
    ASSERT_FALSE(h.engine.multicasts.empty());
    const auto& [kind, bytes] = h.engine.multicasts.front();
    EXPECT_EQ(kind, MC_SEE);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{svc_muzzleflash, 1, 0, 9}));
    EXPECT_EQ(Player(1)->state.origin[0], 100.0f);
    EXPECT_EQ(Player(1)->state.origin[2], 10.0f);   // raised off the spot's floor
    // Model index 255 is not an entry of the map's own models; clients draw such an entity from
    // the player's skin string.
    EXPECT_EQ(Player(1)->state.model_index, 255);
    EXPECT_EQ(Player(1)->movetype, ENTMOVE_PLAYER);
}

TEST(PlayerEnter, CarriedFollowersAtMostTwoStandBehindThePlayer)
{
    game_harness h(true, {{"maxclients", "1"}});
    // Angle 0 faces along +x, so behind the player means a smaller x, which the position check
    // further down relies on.
    h.Spawn(world + Spot("info_player_start", 0, 0, 0, "\"angle\" \"0\""));
    // Three records are offered so that the limit of two shows. The health values 40, 41 and 42
    // tell them apart and prove that the first two are the ones taken.
    for (int i = 0; i < 3; i++) {
        carried_follower_t& rec = game.carried[i];
        rec = {};
        std::snprintf(rec.classname, sizeof rec.classname, "info_box_intermission");
        std::snprintf(rec.name, sizeof rec.name, "follower%d", i);
        rec.health = 40 + i;
        rec.full_health = 80;
        rec.scale = 1.0f;
    }
    game.carried_count = 3;
    ASSERT_EQ(Join(h, 1), 1);
    // The list is emptied even though the third follower found no place, so no record can be used
    // a second time.
    EXPECT_EQ(game.carried_count, 0);
    int found = 0;
    // Passing the last hit to Find continues the search after it. The first follower is expected
    // at 48 units behind the player with health 40, the second at 96 units with health 41.
    for (edict_t* f = h.Find("info_box_intermission"); f; f = h.Find("info_box_intermission", f)) {
        ASSERT_LT(found, 2);
        EXPECT_EQ(f->leader, Player(1));
        EXPECT_EQ(f->health, 40 + found);
        EXPECT_EQ(f->health_max, 80);
        // No coop spot: 48 units behind the player per follower, one unit up.
        EXPECT_FLOAT_EQ(f->state.origin[0], Player(1)->state.origin[0] - 48.0f * (found + 1));
        EXPECT_FLOAT_EQ(f->state.origin[2], Player(1)->state.origin[2] + 1.0f);
        found++;
    }
    EXPECT_EQ(found, 2);
    EXPECT_TRUE(Has(h.engine.log, "Unable to find a coop spawn for info_box_intermission"));
}

TEST(PlayerEnter, CarriedFollowersTakeFreeCoopSpotsWithinRange)
{
    game_harness h(true, {{"maxclients", "1"}});
    // The spot at x 1000 comes first in the map but is too far from the player, so the followers
    // must skip it and take the two nearer ones.
    h.Spawn(world + Spot("info_player_start", 0, 0, 0) + Spot("info_player_coop", 1000, 0, 0) +
            Spot("info_player_coop", 100, 0, 0) + Spot("info_player_coop", 0, 200, 0));
    game.carried[0] = {};
    game.carried[1] = {};
    std::snprintf(game.carried[0].classname, 64, "info_box_intermission");
    std::snprintf(game.carried[1].classname, 64, "info_box_intermission");
    game.carried_count = 2;
    ASSERT_EQ(Join(h, 1), 1);
    edict_t* a = h.Find("info_box_intermission");
    ASSERT_TRUE(a);
    edict_t* b = h.Find("info_box_intermission", a);
    ASSERT_TRUE(b);
    // The followers take the spots in map order. The first one is marked as taken while the second
    // follower is placed, which is why b ends up at y 200 and not on top of a.
    EXPECT_FLOAT_EQ(a->state.origin[0], 100.0f);
    EXPECT_FLOAT_EQ(b->state.origin[1], 200.0f);
    EXPECT_FLOAT_EQ(b->state.origin[2], 1.0f);
    for (edict_t* s = h.Find("info_player_coop"); s; s = h.Find("info_player_coop", s))
        EXPECT_EQ(s->spawnflags, 0);   // the taken marks are gone again
}

TEST(PlayerDisconnect, FreesTheSlotAndLeavesNoReferences)
{
    // The rate limit of 1000 is below the 5000 Bob asks for, so his rate notice is still waiting
    // when he leaves.
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "4"}, {"maxrate", "1000"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0) + Spot("info_player_deathmatch", 300, 0, 0));
    ASSERT_EQ(Join(h, 1, "\\name\\Bob\\skin\\male_thug/001 002 003\\rate\\5000\\ver\\120"), 1);
    ASSERT_EQ(Join(h, 2, "\\name\\Sue\\skin\\female_chick/001 002 003\\ver\\120"), 1);
    edict_t* bob = Player(1);
    // From here to the disconnect, entities and a client are pointed at Bob in different ways: as
    // chase target, leader, enemy, owner and ground. Each pointer must be null afterwards, because
    // the slot can be given to someone else.
    Player(2)->client_record->chase_target = bob;
    edict_t* follower = ED_Alloc();
    follower->leader = bob;
    follower->enemy = bob;
    edict_t* rocket = ED_Alloc();
    rocket->owner = bob;
    Player(2)->groundentity = bob;
    h.engine.log.clear();

    h.api->client_disconnect(bob);
    // Either farewell is accepted, since the wording is not fixed.
    EXPECT_TRUE(Has(h.engine.log, "Bob fled the scene\n") || Has(h.engine.log, "Bob checked out\n"));
    EXPECT_EQ(bob->in_use, 0);
    EXPECT_STREQ(bob->classname, "disconnected");
    EXPECT_EQ(bob->client_record->pers.connected, 0);
    EXPECT_EQ(h.engine.configstrings[EXTLIMITS_ENGINE.cs_playerskins], "");
    EXPECT_EQ(Player(2)->client_record->chase_target, nullptr);
    EXPECT_EQ(Player(2)->groundentity, nullptr);
    EXPECT_EQ(follower->leader, nullptr);
    EXPECT_EQ(follower->enemy, nullptr);
    EXPECT_EQ(rocket->owner, nullptr);
    EXPECT_EQ(h.Find("rate_notice"), nullptr);   // its owner is gone; it must not reach the next one

    // The rate notice of a newcomer in the same slot is its own.
    h.Frames(50);
    EXPECT_FALSE(Has(h.engine.log, "Server restricting rate"));
}

// ---------------------------------------------------------------------------------------
// Spawn points

TEST(SpawnPoints, RandomDeathmatchAvoidsTheTwoSpotsNearestToLivingPlayers)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0) + Spot("info_player_deathmatch", 1000, 0, 0) +
            Spot("info_player_deathmatch", 2000, 0, 0) + Spot("info_player_deathmatch", 3000, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    ASSERT_EQ(Join(h, 2), 1);
    // Stand the two players on the first two spots.
    Vec3_Set(Player(1)->state.origin, 0, 0, 0);
    // The players are moved by hand because joining puts them on spots that the test cannot
    // foresee.
    Vec3_Set(Player(2)->state.origin, 1000, 0, 0);
    std::set<int> chosen;
    // With the spots at 0 and 1000 occupied, two remain. Sixty draws make it practically certain
    // that both are seen if the choice is even.
    for (int i = 0; i < 60; i++) {
        vec3_t origin, angles;
        Spawn_SelectPoint(Player(3), origin, angles);
        chosen.insert(static_cast<int>(origin[0]));
        // Choosing a spot lifts the position by 9 above the spot's origin; a player who enters
        // fully ends at 10, as the announcement test checks.
        EXPECT_EQ(origin[2], 9.0f);
    }
    EXPECT_EQ(chosen, (std::set<int>{2000, 3000}));
}

TEST(SpawnPoints, WithTwoSpotsEitherCanBeChosen)
{
    game_harness h(true, {{"deathmatch", "1"}});
    // Leaving out the two nearest spots would leave none here, so the rule must not apply when the
    // map has only two.
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0) + Spot("info_player_deathmatch", 500, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    std::set<int> chosen;
    for (int i = 0; i < 60; i++) {
        vec3_t origin, angles;
        Spawn_SelectPoint(Player(2), origin, angles);
        chosen.insert(static_cast<int>(origin[0]));
    }
    EXPECT_EQ(chosen, (std::set<int>{0, 500}));
}

TEST(SpawnPoints, FarthestWhenTheServerAsks)
{
    game_harness h(true, {{"deathmatch", "1"}, {"dmflags", "512"}});
    // Seen from the player at 0 the distances are 0, 400, 900 and 100. The farthest is neither
    // first nor last in the map, so picking by position in the list would fail, and ten rounds
    // show that chance plays no part.
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0) + Spot("info_player_deathmatch", 400, 0, 0) +
            Spot("info_player_deathmatch", 900, 0, 0) + Spot("info_player_deathmatch", 100, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    Vec3_Set(Player(1)->state.origin, 0, 0, 0);
    for (int i = 0; i < 10; i++) {
        vec3_t origin, angles;
        Spawn_SelectPoint(Player(2), origin, angles);
        EXPECT_EQ(origin[0], 900.0f);
    }
}

TEST(SpawnPoints, TeamSpots)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"dm_modern_entities", "0"}});
    // The style key gives a spot its team. From the player's place at x -5000 the distances are
    // 5000, 5100, 5200 and 5300, so of the two team 2 spots the one at 300 is always the farther.
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0, "\"style\" \"1\"") +
            Spot("info_player_deathmatch", 100, 0, 0, "\"style\" \"2\"") +
            Spot("info_player_deathmatch", 200, 0, 0) + Spot("info_player_deathmatch", 300, 0, 0, "\"style\" \"2\""));
    ASSERT_EQ(Join(h, 1), 1);
    game_client_t* client = Player(1)->client_record;
    client->pers.team = 2;
    Vec3_Set(Player(1)->state.origin, -5000, 0, 0);   // far from every spot: the farthest is the last that qualifies

    // Entering this very frame: the farthest spot of the player's own team.
    client->resp.enter_frame = level.frame_number;
    for (int i = 0; i < 20; i++) {
        vec3_t origin, angles;
        Spawn_SelectPoint(Player(1), origin, angles);
        EXPECT_EQ(origin[0], 300.0f);
    }
    // Later: a team spot 3 times in 10, otherwise a spot without a team; never team 1's.
    client->resp.enter_frame = level.frame_number - 5;
    // Three in ten of 400 draws is 120 on average with a spread of about 9, so the bounds of 60
    // and 180 leave more than six spreads on either side and chance alone will hardly break the
    // test.
    std::map<int, int> counts;
    for (int i = 0; i < 400; i++) {
        vec3_t origin, angles;
        Spawn_SelectPoint(Player(1), origin, angles);
        counts[static_cast<int>(origin[0])]++;
    }
    EXPECT_EQ(counts.count(0), 0u);
    EXPECT_EQ(counts.count(100), 0u);   // the nearer team spot is never the farthest
    EXPECT_GT(counts[300], 60);
    EXPECT_LT(counts[300], 180);
    // The two counts must add up to all the draws, which rules out any other spot.
    EXPECT_EQ(counts[300] + counts[200], 400);
}

TEST(SpawnPoints, TeamGameFallsBackToSpotsWithoutATeamThenTheFirst)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"dm_modern_entities", "0"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0, "\"style\" \"1\"") + Spot("info_player_deathmatch", 50, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    game_client_t* client = Player(1)->client_record;
    client->pers.team = 2;
    client->resp.enter_frame = level.frame_number;
    vec3_t origin, angles;
    // No spot belongs to team 2, so the one without a team is taken and the spot of team 1 is
    // passed over.
    Spawn_SelectPoint(Player(1), origin, angles);
    EXPECT_EQ(origin[0], 50.0f);

    // Now both spots belong to team 1 and nothing qualifies. The first spot in the map is then
    // used anyway, so the player still gets a position.
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0, "\"style\" \"1\"") +
            Spot("info_player_deathmatch", 70, 0, 0, "\"style\" \"1\""));
    Spawn_SelectPoint(Player(1), origin, angles);
    EXPECT_EQ(origin[0], 0.0f);
}

TEST(SpawnPoints, SinglePlayerAndCoopByTheSpawnPointName)
{
    game_harness h(true, {{"coop", "1"}, {"maxclients", "3"}});
    // Names are compared without case, so DOOR answers to door. The second client takes the first
    // matching coop spot, 30, and the third takes the next one, 50; the unnamed spot at 40 is
    // passed over.
    const std::string map = world + Spot("info_player_start", 10, 0, 0) +
                            Spot("info_player_start", 20, 0, 0, "\"targetname\" \"door\"") +
                            Spot("info_player_coop", 30, 0, 0, "\"targetname\" \"DOOR\"") +
                            Spot("info_player_coop", 40, 0, 0) + Spot("info_player_coop", 50, 0, 0, "\"targetname\" \"door\"");
    h.engine.log.clear();
    // The third argument is the spawn point name the spots are matched against; an empty one, as
    // used below, selects the spots that have no targetname.
    h.api->spawn_entities("m", map.c_str(), "door");
    vec3_t origin, angles;
    Spawn_SelectPoint(Player(1), origin, angles);   // the first client always takes the start
    EXPECT_EQ(origin[0], 20.0f);
    Spawn_SelectPoint(Player(2), origin, angles);
    EXPECT_EQ(origin[0], 30.0f);
    Spawn_SelectPoint(Player(3), origin, angles);
    EXPECT_EQ(origin[0], 50.0f);

    h.api->spawn_entities("m", map.c_str(), "");
    Spawn_SelectPoint(Player(2), origin, angles);   // the coop spot without a name
    EXPECT_EQ(origin[0], 40.0f);
    Spawn_SelectPoint(Player(1), origin, angles);
    EXPECT_EQ(origin[0], 10.0f);

    // A coop spot is no substitute for the start the first client needs, so the selection ends in
    // the game's error, which reaches the test as an exception.
    h.api->spawn_entities("m", (world + Spot("info_player_coop", 0, 0, 0)).c_str(), "");
    EXPECT_THROW(Spawn_SelectPoint(Player(1), origin, angles), gametest::game_error);
}

// ---------------------------------------------------------------------------------------
// Movement

namespace {

// A movement stand-in that moves the player 10 units along x per command in whichever
// position form it is handed.
void StepForward(move_context_t* ctx, int32_t* origin, int32_t* velocity)
{
    // A non-null origin means the full precision form, where the position lives outside the
    // context; otherwise it is the 16-bit state. Both count in eighths of a unit, so 80 is 10
    // units.
    if (origin) {
        origin[0] += 80;
        (void)velocity;
    } else {
        ctx->state.origin[0] = static_cast<short>(ctx->state.origin[0] + 80);
    }
    // The module copies the view height and box back to the player after each command, so the
    // movement function has to fill them in.
    ctx->view_height = 40;
    Vec3_Set(ctx->mins, -16, -16, -24);
    Vec3_Set(ctx->maxs, 16, 16, 48);
}

}  // namespace

TEST(PlayerThink, FullPrecisionOriginBeyondTheSixteenBitRange)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    edict_t* ent = Player(1);
    game_client_t* client = ent->client_record;
    h.engine.move = StepForward;
    // 4990 units plus the 10 of one step is 5000, or 40000 in eighths. That is past the 32767 a
    // signed 16-bit value can hold, so the classic state is capped while full_origin keeps the
    // true value.
    Vec3_Set(ent->state.origin, 4990, 0, 0);
    movecmd_t cmd{};
    cmd.forwardmove = 200;
    h.api->client_think(ent, &cmd);
    EXPECT_EQ(h.engine.extended_moves, 1);
    EXPECT_EQ(h.engine.classic_moves, 0);
    EXPECT_FLOAT_EQ(ent->state.origin[0], 5000.0f);
    EXPECT_EQ(client->full_origin[0], 40000);
    EXPECT_EQ(client->prev_full_origin[0], 40000);
    EXPECT_EQ(client->ps.move.origin[0], 32767);   // 4095.875 units in the 16-bit state
    h.Frames(1);
    EXPECT_EQ(client->full_origin[0], 40000);   // the end of the frame agrees

    // The same place again is no snap; a moved player is.
    move_context_t seen{};
    h.engine.move = [&](move_context_t* ctx, int32_t* o, int32_t* v) {
        // The context is copied before StepForward changes it, so the checks see what the module
        // passed in.
        seen = *ctx;
        StepForward(ctx, o, v);
    };
    h.api->client_think(ent, &cmd);
    EXPECT_EQ(seen.snap_initial, 0);
    // Moving the origin outside the movement code makes it differ from prev_full_origin, and that
    // difference is what asks for a snap.
    ent->state.origin[1] = 64;   // a teleport
    h.api->client_think(ent, &cmd);
    EXPECT_EQ(seen.snap_initial, 1);
    EXPECT_EQ(seen.state.gravity, 800);
    EXPECT_EQ(seen.trace, &Player_MoveTrace);
}

TEST(PlayerThink, ClassicStateHoldsTheTruncatedEighths)
{
    // The false argument selects an engine without the extended movement form, so the 16-bit state
    // is the only position there is.
    game_harness h(false, {{"deathmatch", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    edict_t* ent = Player(1);
    h.engine.move = StepForward;
    // The conversion cuts toward zero: 100.3 gives 802 from 802.4, and -20.9 gives -167 from
    // -167.2, where rounding down would give -168. The height becomes 40000, which wraps to -25536
    // in 16 bits.
    Vec3_Set(ent->state.origin, 100.3f, -20.9f, 5000.0f);
    movecmd_t cmd{};
    h.api->client_think(ent, &cmd);
    EXPECT_EQ(h.engine.classic_moves, 1);
    EXPECT_EQ(h.engine.extended_moves, 0);
    EXPECT_EQ(ent->client_record->ps.move.origin[0], 802 + 80);
    EXPECT_EQ(ent->client_record->ps.move.origin[1], -167);
    EXPECT_EQ(ent->client_record->ps.move.origin[2], static_cast<short>(40000));   // the low 16 bits
    EXPECT_FLOAT_EQ(ent->state.origin[0], (802 + 80) / 8.0f);
    EXPECT_EQ(ent->eye_height, 40);
}

TEST(PlayerThink, IntermissionKeyOnlyAfterElevenSeconds)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world + Spot("info_player_deathmatch", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    level.level_time = 5.0f;
    level.intermission_time = 5.0f;
    movecmd_t cmd{};
    cmd.buttons = 0x80;
    // This is 10.9 seconds into the intermission, so the key must do nothing yet; the later time
    // of 11.05 seconds lets it through.
    level.level_time = 15.9f;
    h.api->client_think(Player(1), &cmd);
    EXPECT_EQ(level.exit_intermission, 0);
    EXPECT_EQ(Player(1)->client_record->ps.move.move_type, MOVE_FREEZE);
    level.level_time = level.intermission_time + 11.05f;
    h.api->client_think(Player(1), &cmd);
    EXPECT_EQ(level.exit_intermission, 1);
    // The player is frozen through both commands, so the engine's movement must not have run at
    // all.
    EXPECT_EQ(h.engine.extended_moves, 0);
}

TEST(PlayerThink, CutsceneKeyOnlyFiveSecondsAfterTheCameraStopped)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    level.level_time = 20.0f;
    // The field holds the time the camera stopped and is also the flag that a cutscene is on. At
    // 20.0 only 4 seconds have passed and the key is ignored; at 21.1 it is 5.1 seconds and the
    // field returns to zero.
    level.cutscene_active = 16.0f;
    movecmd_t cmd{};
    cmd.buttons = 0x80;
    h.api->client_think(Player(1), &cmd);
    EXPECT_EQ(level.cutscene_active, 16.0f);
    level.level_time = 21.1f;
    h.api->client_think(Player(1), &cmd);
    EXPECT_EQ(level.cutscene_active, 0.0f);
}

TEST(PlayerThink, StandingOnACharacterThrowsThePlayerOffAndTheCharacterDucks)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    edict_t* character = ED_Alloc();
    character->server_flags |= SVFLAG_CHARACTER;
    character->stand_top = 48;
    character->maxs[2] = 48;
    // Only the ground entity is reported, so any velocity found afterwards comes from the module's
    // own reaction.
    h.engine.move = [&](move_context_t* ctx, int32_t*, int32_t*) { ctx->ground_entity = character; };
    movecmd_t cmd{};
    h.api->client_think(Player(1), &cmd);
    EXPECT_EQ(Player(1)->velocity[2], 200.0f);
    // The sideways push varies, so it is checked as a range; the upward push is always 200.
    EXPECT_GE(Player(1)->velocity[0], -200.0f);
    EXPECT_LT(Player(1)->velocity[0], 200.0f);
    EXPECT_EQ(character->maxs[2], 24.0f);
}

TEST(PlayerThink, ButtonsLatchAndTouchedEntitiesAreTouchedOnce)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    // A lambda must capture nothing to become a plain touch function pointer, so the counter is
    // static. It is set back by hand because a static outlives a single run of the test.
    static int touches;
    touches = 0;
    edict_t* thing = ED_Alloc();
    thing->touch = [](edict_t*, edict_t* other, plane_t*, cm_surface_t*) {
        touches++;
        EXPECT_EQ(other, &g_edicts[1]);
    };
    h.engine.move = [&](move_context_t* ctx, int32_t*, int32_t*) {
        // The movement may report the same entity several times in one command; three contacts
        // must still give one touch.
        ctx->touched_count = 3;
        ctx->touched[0] = thing;
        ctx->touched[1] = thing;
        ctx->touched[2] = thing;
    };
    movecmd_t cmd{};
    cmd.buttons = 1;
    cmd.lightlevel = 77;
    h.api->client_think(Player(1), &cmd);
    EXPECT_EQ(touches, 1);
    game_client_t* client = Player(1)->client_record;
    EXPECT_EQ(client->latched_buttons, 1);
    EXPECT_EQ(client->weapon_ran, 1);
    EXPECT_EQ(Player(1)->light, 77);
    h.api->client_think(Player(1), &cmd);
    // After the second command the buttons of the first have moved to old_buttons, which is how a
    // new press is told from a held one.
    EXPECT_EQ(client->old_buttons, 1);
}

TEST(PlayerThink, JumpSoundOnlyWhenLeavingTheGroundWithAnUpMoveOutOfWater)
{
    struct row {
        bool had_ground, ground_after;
        short upmove;
        int water_level;
        bool sound;
    };
    // The sound needs ground before the move, none after it, an up move of at least 10 and no
    // water; each silent row breaks one of these. The values 10 and 9 sit on either side of the
    // limit.
    const row rows[] = {
        {true, false, 200, 0, true}, {true, false, 10, 0, true}, {true, false, 9, 0, false},
        {false, false, 200, 0, false}, {true, true, 200, 0, false}, {true, false, 200, 1, false},
    };
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    for (const row& r : rows) {
        edict_t* ent = Player(1);
        // The command before this one replaced the ground entity with its own result, so each row
        // sets its starting ground again.
        ent->groundentity = r.had_ground ? g_edicts : nullptr;
        h.engine.move = [&](move_context_t* ctx, int32_t*, int32_t*) {
            ctx->ground_entity = r.ground_after ? g_edicts : nullptr;
            ctx->water_level = r.water_level;
        };
        h.engine.entity_sounds.clear();
        movecmd_t cmd{};
        cmd.upmove = r.upmove;
        h.api->client_think(ent, &cmd);
        bool jumped = false;
        for (const auto& p : h.engine.entity_sounds) {
            std::string name = h.engine.SoundName(p.sound);
            // Searching backwards from position 0 can match only at the start of the name, so this
            // is a prefix test that accepts any of the numbered jump sounds.
            jumped = jumped || (p.ent == ent && p.channel == 2 && name.rfind("*jump", 0) == 0);
        }
        EXPECT_EQ(jumped, r.sound) << r.had_ground << r.ground_after << " " << r.upmove << " " << r.water_level;
    }
}

TEST(PlayerThink, UsePullsTheNearestPullableProp)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    edict_t* ent = Player(1);
    static edict_t* pulled;
    static int marker;
    pulled = nullptr;
    marker = 0;
    auto make = [&](float x) {
        edict_t* e = ED_Alloc();
        e->solid = ENTSOLID_BOX;
        e->use_pullable = 1;
        e->touch = [](edict_t* self, edict_t*, plane_t* plane, cm_surface_t*) {
            pulled = self;
            // A pull passes a plane whose type is the marker 123 checked below; -1 would show that
            // the touch came without a plane.
            marker = plane ? plane->type : -1;
        };
        Vec3_Set(e->state.origin, ent->state.origin[0] + x, ent->state.origin[1], ent->state.origin[2]);
        // These props are not linked into the world, so their world box is filled in by hand. It
        // is a single point, which makes the distance from the player exactly x along one axis.
        Vec3_Copy(e->state.origin, e->world_box_min);
        Vec3_Copy(e->state.origin, e->world_box_max);
        return e;
    };
    // The farther prop is created first, so taking the first one found would fail. The one at 10
    // is nearest of all but not pullable, and it must be skipped, not end the search.
    make(40.0f);
    edict_t* near = make(20.0f);
    edict_t* unpullable = make(10.0f);
    unpullable->use_pullable = 0;
    h.engine.move = [&](move_context_t*, int32_t* origin, int32_t* velocity) {
        (void)origin;
        velocity[0] = 800;   // 100 units per second
    };
    movecmd_t cmd{};
    cmd.buttons = 4;
    h.api->client_think(ent, &cmd);   // the press latches
    h.api->client_think(ent, &cmd);
    EXPECT_EQ(pulled, near);
    EXPECT_EQ(marker, 123);
    // The movement sets 100 units per second afresh on each command, so this is a single slowdown
    // to an eighth, 100 / 8 = 12.5, and not one that builds up over the two commands.
    EXPECT_FLOAT_EQ(ent->velocity[0], 12.5f);
}

TEST(PlayerFrame, JetPackWarnsOnceSwitchesOffAndRecharges)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(world + Spot("info_player_start", 0, 0, 0));
    ASSERT_EQ(Join(h, 1), 1);
    edict_t* ent = Player(1);
    game_client_t* client = ent->client_record;
    // Just above the level at which the warning is given, so it falls due within the first ten
    // frames.
    client->jetpack_power = 5.2f;
    ent->flags |= ENTFLAG_JETPACK;
    h.engine.log.clear();
    h.Frames(10);
    size_t first = h.engine.log.find("SOUND TODO: WARNING: Jet Pack power is LOW\n");
    ASSERT_NE(first, std::string::npos);
    // The search resumes one character past the first hit, so a repeated warning would be found.
    EXPECT_EQ(h.engine.log.find("SOUND TODO: WARNING: Jet Pack power is LOW\n", first + 1), std::string::npos);
    // Together with the first ten frames this is 7 seconds, enough for the power to run out and
    // the recharge to begin.
    h.Frames(60);
    EXPECT_FALSE(ent->flags & ENTFLAG_JETPACK);
    EXPECT_LT(client->jetpack_power, 1.5f);   // recharging since it ran out
    h.Frames(400);
    // Charging stops once 15 is reached, so the value may overshoot by a small part of a step but
    // must not keep growing.
    EXPECT_GE(client->jetpack_power, 15.0f);
    EXPECT_LT(client->jetpack_power, 15.06f);
    // The warned mark is cleared by the recharge, so the next time the power runs low the player
    // is warned again.
    EXPECT_EQ(client->jetpack_warned, 0);
}

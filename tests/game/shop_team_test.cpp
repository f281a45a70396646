// The pawn shop's purchases, refusals, cursor and leaving; team joining, the cash spawner's
// limit, picking up cash pieces, robbing and camping on safe bags.
#include <gtest/gtest.h>

#include <string>

#include "tests/game/fake_engine.h"

using gametest::game_harness;

namespace {

// Plays the shop, the team join and the team-cash entities through a harness game and checks what
// they leave in the cursor, inventories, log and entity list. A test spawns a small map string,
// sets up players by hand, then calls a shop action or an entity's touch directly and runs frames
// of a tenth of a second, so waits are counted in frames. The shop tests share a fixture that also
// supplies a vendor and an exit trigger. The shop cursor and view, the count of cash pieces and
// the teams' cash are globals, so the spawn comes before a test sets or reads them.
bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Fills in a client slot directly instead of connecting one, so only the fields set here are
// prepared; a test that needs a team, ammo limits or userinfo sets them itself. Entity n goes with
// client n - 1 because entity 0 is the world.
edict_t* Player(int n = 1)
{
    edict_t* p = &g_edicts[n];
    p->in_use = 1;
    p->client_record = &game.client_array[n - 1];
    p->health = p->health_max = 100;
    p->solid = ENTSOLID_BOX;
    p->movetype = ENTMOVE_PLAYER;
    p->damage_mode = 2;
    return p;
}

// Answers a reference into the inventory, so the same call sets up what a player owns and reads
// what a purchase left.
int& Held(edict_t* player, const char* name)
{
    return player->client_record->pers.inventory[G_ItemIndex(G_ItemByName(name))];
}

// A shop map of the given episode with a vendor, an exit trigger and player 1 inside.
struct shop_fixture {
    game_harness h;
    edict_t* player;
    edict_t* vendor;
    // Static because the exit's touch is a plain function pointer and its lambda can capture
    // nothing. The constructor sets it back to 0, so one fixture's exits don't count in the next.
    static inline int exits;

    explicit shop_fixture(int episode)
    {
        h.Spawn("{ \"classname\" \"worldspawn\" \"episode\" \"" + std::to_string(episode) +
                "\" }\n{ \"classname\" \"hock_a_rama\" \"origin\" \"10 20 30\" }\n");
        player = Player();
        vendor = ED_Alloc();
        vendor->classname = G_CopyToLevel("cast_runt");
        edict_t* exit = ED_Alloc();
        exit->classname = G_CopyToLevel("trigger_multiple");
        exits = 0;
        exit->touch = [](edict_t*, edict_t*, plane_t*, cm_surface_t*) { exits++; };
        h.Frames(6);   // input opens after half a second
    }
    // Each key waits for the shop to take input again.
    void Key(void (*action)(edict_t*))
    {
        // The four frames come after the action, so checks that follow a key see the state 0.4 s
        // later. Tests that time something exactly, or look before the displays think, call the
        // action directly.
        action(player);
        h.Frames(4);
    }
};

}  // namespace

TEST(Shop, SpawnBuildsTheMenuDisplays)
{
    shop_fixture s(6);
    // One hock_a_rama in the map yields all 17 displays, numbered 0 to 16, and each takes its
    // position from that entity.
    for (int i = 0; i < 17; i++) {
        edict_t* d = Shop_Display(i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->classname, "hock_a_rama");
        EXPECT_FLOAT_EQ(d->state.origin[1], 20.0f);
        EXPECT_EQ(d->state.part_count, 1);
    }
    EXPECT_FLOAT_EQ(g_shop_view.active, 1.0f);
    EXPECT_FLOAT_EQ(g_shop_view.origin[2], 30.0f);
    EXPECT_EQ(Shop_Cursor().category_list, 1);
    EXPECT_EQ(Shop_Cursor().highlight, 1);
}

// Buys with cash equal to the price, the edge where a strict comparison would refuse: 750 - 750
// leaves 0. The sale also has to bring 30 rounds and make the gun the pending weapon.
TEST(Shop, HeavyMachinegunForExactlyItsPrice)
{
    shop_fixture s(6);
    s.player->client_record->pers.cash = 750;
    s.player->client_record->pers.max_ammo[5] = 120;
    s.Key(Shop_Right);   // weapons, entry 1
    for (int i = 0; i < 3; i++)
        s.Key(Shop_Down);
    EXPECT_EQ(Shop_Cursor().entry, 4);
    EXPECT_EQ(Shop_Cursor().price, 750);
    s.Key(Shop_Select);
    EXPECT_TRUE(Has(s.h.engine.log, "so do we have a deal?\n"));
    EXPECT_EQ(Shop_Cursor().offer, 1);
    s.Key(Shop_AcceptDeal);
    EXPECT_EQ(s.player->client_record->pers.cash, 0);
    EXPECT_EQ(Held(s.player, "308cal"), 30);
    EXPECT_EQ(Held(s.player, "Heavy machinegun"), 1);
    EXPECT_EQ(s.player->client_record->newweapon, G_ItemByName("Heavy machinegun"));
    EXPECT_FALSE(Has(s.h.engine.log, "does not have a correct vendor"));
}

TEST(Shop, RefusalsAndTooLittleCash)
{
    struct row_t {
        int episode;
        // Presses start from position 1, so 1 and 1 mean category 2, entry 2. The category presses
        // must come before Shop_Right, which moves the cursor into the entries.
        int category_downs;   // Down presses in the category list
        int entry_downs;
        void (*prepare)(edict_t*);
        bool offer;
    };
    // Several rows visit the same entry twice and differ only in what prepare does, so the refusal
    // is tied to that one condition: the modification at 1, 1 is refused bare and offered once a
    // pistol is held.
    const row_t rows[] = {
        {5, 0, 0, [](edict_t*) {}, false},                                  // episode 5 sells nothing
        {6, 0, 0, [](edict_t* p) { Held(p, "Pistol") = 1; }, false},       // already have it
        {6, 1, 1, [](edict_t*) {}, false},                                  // a modification needs the pistol
        {6, 1, 1, [](edict_t* p) { Held(p, "Pistol") = 1; }, true},
        {6, 4, 0, [](edict_t*) {}, false},                                  // full health
        {6, 4, 0, [](edict_t* p) { p->health = 50; }, true},
        {6, 2, 0, [](edict_t* p) { p->client_record->pers.max_ammo[0] = 10; Held(p, "Bullets") = 10; }, false},
        {3, 0, 3, [](edict_t*) {}, false},                                  // episode 3 has no heavy machinegun
    };
    for (const row_t& r : rows) {
        // A new fixture for each row puts the cursor back at the first category and drops any
        // offer left by the row before.
        shop_fixture s(r.episode);
        r.prepare(s.player);
        for (int i = 0; i < r.category_downs; i++)
            s.Key(Shop_Down);
        s.Key(Shop_Right);
        for (int i = 0; i < r.entry_downs; i++)
            s.Key(Shop_Down);
        s.Key(Shop_Select);
        // Packs the row into one number, for example episode 6 with 1 and 1 gives 611. Rows that
        // differ only in prepare share a number, so 611 and 640 each stand for two rows.
        SCOPED_TRACE(r.episode * 100 + r.category_downs * 10 + r.entry_downs);
        EXPECT_EQ(Shop_Cursor().offer, r.offer ? 1 : 0);
    }

    {
        // Episode 5 refuses every entry of every category.
        shop_fixture five(5);
        // These indices start at 0, unlike the cursor's, which start at 1: six categories of eight
        // entries make 48 checks.
        for (int c = 0; c < 6; c++)
            for (int e = 0; e < 8; e++)
                EXPECT_EQ(Shop_Available(c, e), 0);
    }

    shop_fixture poor(6);
    // One dollar short of the pistol's 50. Selecting still makes the offer, since the cash is only
    // checked when the deal is accepted.
    poor.player->client_record->pers.cash = 49;
    poor.Key(Shop_Right);
    poor.Key(Shop_Select);
    ASSERT_EQ(Shop_Cursor().offer, 1);
    poor.Key(Shop_AcceptDeal);
    EXPECT_EQ(Held(poor.player, "Pistol"), 0);
    EXPECT_EQ(poor.player->client_record->pers.cash, 49);
    // The failed deal has withdrawn the offer, so accepting again finds nothing selected and gives
    // the other message.
    poor.Key(Shop_AcceptDeal);
    EXPECT_TRUE(Has(poor.h.engine.log, "yo select something first\n"));
}

TEST(Shop, DownAtTheLastEntryWrapsAndTheDigitsFollow)
{
    shop_fixture s(6);
    s.Key(Shop_Right);
    s.Key(Shop_Up);   // from entry 1 up to entry 8
    EXPECT_EQ(Shop_Cursor().entry, 8);
    EXPECT_EQ(Shop_Cursor().price, 0);
    s.player->client_record->pers.cash = 0;
    // Called without Key so that no frame runs: the cursor has already moved while the displays
    // still show the old price.
    Shop_Down(s.player);
    EXPECT_EQ(Shop_Cursor().entry, 1);
    EXPECT_EQ(Shop_Cursor().price, 50);
    EXPECT_EQ(Shop_Display(7)->state.frame, 0);   // shown at the next display think
    s.h.Frames(1);
    EXPECT_EQ(Shop_Display(6)->state.frame, 0);
    // Displays 6 to 8 show the price's hundreds, tens and units, and a digit's frame is four times
    // the digit. A price of 50 reads 0, 5, 0, so only the middle one leaves frame 0, for frame 20.
    EXPECT_EQ(Shop_Display(7)->state.frame, 5 * 4);
    EXPECT_EQ(Shop_Display(8)->state.frame, 0);
    EXPECT_EQ(Shop_Display(5)->state.frame, 1);   // the entry light
}

TEST(Shop, LeavingTakesTwoPressesOrWaits)
{
    {
        shop_fixture s(6);
        s.Key(Shop_Up);   // category 8: leave
        ASSERT_EQ(Shop_Cursor().highlight, 8);
        // Pressed directly, because the 0.4 s that Key adds would shift the times counted from
        // this first press.
        Shop_Select(s.player);
        EXPECT_EQ(Shop_Cursor().exit_pending, 1);
        s.h.Frames(10);
        Shop_Select(s.player);   // within the first 2 s: ignored
        EXPECT_EQ(shop_fixture::exits, 0);
        s.h.Frames(15);
        Shop_Select(s.player);   // 2.5 s after the first press: leaves at once
        EXPECT_EQ(shop_fixture::exits, 1);
        EXPECT_FLOAT_EQ(g_shop_view.active, 0.0f);
    }
    {
        shop_fixture s(6);
        s.Key(Shop_Up);
        Shop_Select(s.player);
        // 3.4 s after the only press the shop is still open; the two frames after that carry it
        // past the 3.5 s limit with no second press.
        s.h.Frames(34);
        EXPECT_EQ(shop_fixture::exits, 0);
        s.h.Frames(2);   // 3.5 s: the shop closes by itself
        EXPECT_EQ(shop_fixture::exits, 1);
        EXPECT_EQ(Shop_Cursor().highlight, 8);
    }
}

TEST(Shop, ArmourPurchaseImprovesOrIsRefused)
{
    shop_fixture s(6);
    s.player->client_record->pers.cash = 1000;
    for (int i = 0; i < 5; i++)
        s.Key(Shop_Down);   // category 6: armour
    s.Key(Shop_Right);
    Held(s.player, "Helmet Armor Heavy") = 80;
    // At 80 the helmet can still be improved and the answer is 0. The call must not use up the
    // sale, because the select and accept below still raise it to 100 for 100 dollars; at 100 the
    // same call answers -1.
    EXPECT_EQ(Shop_ArmorPurchase(s.player, 1), 0);
    s.Key(Shop_Select);
    s.Key(Shop_AcceptDeal);
    EXPECT_EQ(Held(s.player, "Helmet Armor Heavy"), 100);
    EXPECT_EQ(s.player->client_record->pers.cash, 900);
    EXPECT_EQ(Shop_ArmorPurchase(s.player, 1), -1);
}

TEST(TeamJoin, AutoJoinFillsTheSmallerTeam)
{
    struct row_t {
        int team1, team2, expected;
    };
    // A tie goes to team 1, also when both teams are empty. With four client slots, a row can hold
    // at most three players besides the joiner.
    const row_t rows[] = {{3, 0, 2}, {1, 1, 1}, {0, 0, 1}, {1, 2, 1}};
    for (const row_t& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"maxclients", "4"}});
        // Joining puts the player in the game, which needs deathmatch spots.
        h.Spawn("{ \"classname\" \"worldspawn\" }\n"
                "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" }\n"
                "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"128 0 24\" }\n");
        int n = 1;
        for (int i = 0; i < r.team1; i++)
            Player(n++)->client_record->pers.team = 1;
        for (int i = 0; i < r.team2; i++)
            Player(n++)->client_record->pers.team = 2;
        edict_t* joiner = Player(n);
        // Starts the joiner hidden, so the flag being clear afterwards shows that joining put him
        // in the game.
        joiner->server_flags |= SVFLAG_NOT_SENT;
        std::snprintf(joiner->client_record->pers.userinfo, sizeof joiner->client_record->pers.userinfo,
                      "\\name\\Joiner\\skin\\male_thug/004 001 001");
        h.engine.log.clear();
        Team_AutoJoin(joiner);
        EXPECT_EQ(joiner->client_record->pers.team, r.expected);
        EXPECT_EQ(joiner->server_flags & SVFLAG_NOT_SENT, 0);
        EXPECT_EQ(joiner->movetype, ENTMOVE_PLAYER);
        EXPECT_TRUE(Has(h.engine.log, std::string("Joiner joined ") + (r.expected == 1 ? "Halvetts" : "Quillanes") + "\n"))
            << h.engine.log;
    }
}

namespace {

int PiecesInPlay(game_harness& h)
{
    int n = 0;
    for (edict_t* e = nullptr; (e = h.Find("item_cashroll", e));)
        n++;
    return n;
}

}  // namespace

TEST(CashSpawner, ElevenPiecesAtMostAndExpiryMakesRoom)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"g_cashspawndelay", "5"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n"
            "{ \"classname\" \"dm_cashspawn\" \"type\" \"cashroll\" \"origin\" \"0 0 64\" }\n");
    h.Frames(49);
    EXPECT_EQ(PiecesInPlay(h), 0);
    h.Frames(2);   // the first after one interval
    EXPECT_EQ(PiecesInPlay(h), 1);
    // With 5 s between throws, the pieces come at 5, 10 and so on up to 55 s, which makes eleven.
    h.Frames(600 - 51);   // t = 60: the twelfth is due but eleven are in play
    EXPECT_EQ(PiecesInPlay(h), 11);
    EXPECT_EQ(cash_pieces, 11);
    // A piece thrown at 5 s and gone at 65 s has lived 60 s. The entities found and cash_pieces
    // are both checked, so a piece freed without being counted out would show.
    h.Frames(60);   // the first expired at 65 s
    EXPECT_EQ(PiecesInPlay(h), 10);
    EXPECT_EQ(cash_pieces, 10);
    h.Frames(40);   // and the throw at 70 s fills its place
    EXPECT_EQ(PiecesInPlay(h), 11);
    EXPECT_EQ(cash_pieces, 11);
}

TEST(CashSpawner, OnlyInTeamGamesAndBagsHalfAsOften)
{
    {
        // Kept by the old entity rules, but idle outside a team game.
        game_harness off(true, {{"deathmatch", "1"}, {"teamplay", "0"}, {"dm_modern_entities", "0"}});
        off.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"dm_cashspawn\" }\n");
        EXPECT_FALSE(Team_CashGame());
        ASSERT_NE(off.Find("dm_cashspawn"), nullptr);
        EXPECT_EQ(off.Find("dm_cashspawn")->think, nullptr);
    }
    game_harness on(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"g_cashspawndelay", "5"}});
    on.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"dm_cashspawn\" }\n");
    edict_t* spawner = on.Find("dm_cashspawn");
    // A spawner without a type throws bags, and its interval is twice the configured 5 s.
    EXPECT_FLOAT_EQ(spawner->delay, 10.0f);
    EXPECT_FLOAT_EQ(spawner->speed, 10.0f);
    EXPECT_TRUE(Team_CashGame());
}

TEST(CashPieces, RestingRollNeedsACrouchBagsDoNot)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"g_cashspawndelay", "1"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n"
            "{ \"classname\" \"dm_cashspawn\" \"type\" \"cashroll\" }\n{ \"classname\" \"dm_cashspawn\" }\n");
    h.Frames(21);   // a roll after 1 s and a bag after 2 s
    edict_t* roll = h.Find("item_cashroll");
    edict_t* bag = h.Find("item_cashbagsmall");
    ASSERT_NE(roll, nullptr);
    ASSERT_NE(bag, nullptr);
    // Taken after both spawners have run, because the roll spawner's second throw may be in play
    // by now too. No frame runs before the last check, so only the two pickups can change the
    // count.
    int before = cash_pieces;
    edict_t* p = Player();
    // Set by hand so the crouch rule is tested whether or not the thrown roll has landed by
    // itself.
    roll->movetype = ENTMOVE_STATIC;   // resting
    roll->touch(roll, p, nullptr, nullptr);
    EXPECT_TRUE(roll->in_use);
    p->client_record->ps.move.flags |= 1;   // crouching
    roll->touch(roll, p, nullptr, nullptr);
    EXPECT_FALSE(roll->in_use);
    EXPECT_EQ(p->client_record->pers.cash, 10);
    p->client_record->ps.move.flags = 0;
    bag->touch(bag, p, nullptr, nullptr);
    EXPECT_FALSE(bag->in_use);
    EXPECT_EQ(cash_pieces, before - 2);
}

TEST(SafeBag, RobberyTakesWhatTheSafeHolds)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"maxclients", "4"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"dm_safebag\" \"style\" \"1\" }\n"
            "{ \"classname\" \"dm_safebag\" \"style\" \"3\" \"origin\" \"1 2 3\" }\n");
    EXPECT_TRUE(Has(h.engine.log, "dm_safebag has invalid \"style\" at (1 2 3), should be 1 or 2.\n"));
    edict_t* safe = h.Find("dm_safebag");
    ASSERT_NE(safe, nullptr);
    EXPECT_EQ(h.Find("dm_safebag", safe), nullptr);
    // team_cash is indexed by team number, so this is the safe of team 1, which the style 1 bag
    // belongs to.
    team_cash[1] = 30;
    edict_t* robber = Player(2);
    robber->client_record->pers.team = 2;
    h.Frames(1);
    safe->touch(safe, robber, nullptr, nullptr);
    // Stolen money goes to the robber's bagcash, not to his own cash.
    EXPECT_EQ(robber->client_record->pers.bagcash, 30);
    EXPECT_EQ(team_cash[1], 0);
    EXPECT_TRUE(Has(h.engine.log, "stole $30 from Halvetts's safe!\n"));

    edict_t* owner = Player(1);
    owner->client_record->pers.team = 1;
    owner->client_record->pers.cash = 40;
    owner->client_record->pers.bagcash = 60;
    h.Frames(11);
    safe->touch(safe, owner, nullptr, nullptr);
    // The robbery emptied the safe, so the 100 is all the owner's: 40 in cash and 60 in bagcash,
    // banked by one touch.
    EXPECT_EQ(team_cash[1], 100);
    EXPECT_EQ(owner->client_record->pers.cash, 0);
    EXPECT_EQ(owner->client_record->resp.deposited, 100);
    EXPECT_TRUE(Has(h.engine.log, "deposited $100\n"));
}

TEST(SafeBag, CampingOnOnesOwnBagKills)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"dm_safebag\" \"style\" \"2\" }\n");
    edict_t* safe = h.Find("dm_safebag");
    edict_t* p = Player();
    p->client_record->pers.team = 2;
    // Touches the bag on every frame, so the player never appears to step off it. He must outlive
    // 7.4 s and be dead by 7.8 s at the latest.
    for (int f = 0; f < 74; f++) {
        safe->touch(safe, p, nullptr, nullptr);
        h.Frames(1);
    }
    EXPECT_GT(p->health, 0);   // 7.4 s
    for (int f = 0; f < 4 && p->health > 0; f++) {
        safe->touch(safe, p, nullptr, nullptr);
        h.Frames(1);
    }
    EXPECT_LE(p->health, 0);
}

TEST(Banner, TeamColoursAndScale)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"dm_props_banner\" \"style\" \"2\" \"scale\" \"2\" }\n"
            "{ \"classname\" \"dm_props_banner\" \"origin\" \"4 5 6\" }\n");
    edict_t* b = h.Find("dm_props_banner");
    ASSERT_NE(b, nullptr);
    // The second banner has no style, so it is reported with its position and removed; only the
    // valid one is left to find.
    EXPECT_EQ(h.Find("dm_props_banner", b), nullptr);
    EXPECT_TRUE(Has(h.engine.log, "dm_props_banner has invalid style (should be 1 or 2) at (4 5 6)\n"));
    EXPECT_EQ(b->state.model_index, h.engine.models["models/props/flag/flag1.md2"]);
    EXPECT_FLOAT_EQ(b->state.scale, 1.0f);
    // The map's scale of 2 shows up as 1.0 in the entity state, and the entity's own scale field
    // no longer holds the key's value.
    EXPECT_FLOAT_EQ(b->scale, 0.6f);
    EXPECT_EQ(b->state.effects & 0x10000000, 0x10000000);
}

TEST(SafeBag, GuardsNearTheirBagUntilAnEnemyIsInSight)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}, {"maxclients", "4"}});
    h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"dm_safebag\" \"style\" \"1\" }\n");
    edict_t* guard = Player(1);
    guard->client_record->pers.team = 1;
    Vec3_Set(guard->state.origin, 100, 0, 0);
    edict_t* far = Player(2);
    far->client_record->pers.team = 1;
    Vec3_Set(far->state.origin, 300, 0, 0);
    // Starts above zero so that the 0 expected later proves a player 300 units away loses his
    // time, rather than never having gained it.
    far->client_record->pers.guard_time = 1.0f;
    h.Frames(97);   // guard thinks every 0.2 s from 2 s: 39 steps of 0.2 by 9.7 s
    EXPECT_EQ(guard->client_record->pers.guarding, 0);
    h.Frames(2);
    // The think at 9.8 s is the fortieth, and 40 steps of 0.2 reach the 8 s that make a guard. The
    // tolerance covers the rounding of forty float additions.
    EXPECT_NEAR(guard->client_record->pers.guard_time, 8.0f, 0.001f);
    EXPECT_EQ(guard->client_record->pers.guarding, 1);
    EXPECT_FLOAT_EQ(far->client_record->pers.guard_time, 0.0f);

    edict_t* enemy = Player(3);
    enemy->client_record->pers.team = 2;
    Vec3_Set(enemy->state.origin, -400, 0, 0);
    // Two frames are enough for one guard think, which must see the enemy and end the guarding at
    // once.
    h.Frames(2);
    EXPECT_EQ(guard->client_record->pers.guarding, 0);
}

TEST(Shop, FirstEpisodeTradesTheCoilForAPistol)
{
    shop_fixture s(1);
    Held(s.player, "Coil") = 1;
    s.player->client_record->pers.max_ammo[0] = 100;
    level.shop_open = 1;
    // The fixture has already run 6 frames, so these 16 bring the time to 2.2 s, just past the
    // greeting.
    s.h.Frames(16);   // the greeting runs 2 s after the spawn once the shop is open
    EXPECT_EQ(Held(s.player, "Coil"), 0);
    EXPECT_EQ(Held(s.player, "Pistol"), 1);
    EXPECT_EQ(Held(s.player, "Bullets"), 10);
    EXPECT_EQ(s.player->client_record->pers.weapon, G_ItemByName("Pistol"));
    EXPECT_EQ(s.player->client_record->pers.episode_flags & 8, 8);
    s.h.Frames(50);   // the pistol shows on the HUD 5 s later
    // The stat holds a string index, not an item number: the start of the item names plus the
    // pistol's own index.
    EXPECT_EQ(s.player->client_record->ps.stats[STAT_PICKUP_STRING],
              EXTLIMITS_ENGINE.cs_items + G_ItemIndex(G_ItemByName("Pistol")));
}

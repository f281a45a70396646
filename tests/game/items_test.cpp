// Items: the list, pickups by kind with their refusals and caps, the cash game's bag split,
// respawning in deathmatch, teams of items, droptofloor, dropping ammunition, the spawn rules
// of deathmatch and real mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tests/game/fake_engine.h"

using gametest::game_harness;

namespace {

// Entity text that the tests hand to Spawn, either alone or with their own entities appended, so
// worldspawn comes first in the text.
const std::string world = "{ \"classname\" \"worldspawn\" }\n";

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Fills edict 1 and client slot 0 by hand instead of connecting through the export table. A
// harness must be alive, since both arrays belong to the running game. Limits such as max_ammo are
// not set here, so a test that picks up ammunition sets its own first. Repeated calls give the
// same edict.
edict_t* Player()
{
    edict_t* p = &g_edicts[1];
    p->in_use = 1;
    p->client_record = &game.client_array[0];
    p->health = p->health_max = 100;
    p->solid = ENTSOLID_BOX;
    p->movetype = ENTMOVE_PLAYER;
    return p;
}

// Returns a reference into the player's inventory, so the same call sets the count before a touch
// and reads it afterwards. The name is the row's display name, not its classname.
int& Held(edict_t* player, const char* name)
{
    itemdef_t* item = G_ItemByName(name);
    EXPECT_NE(item, nullptr) << name;
    return player->client_record->pers.inventory[G_ItemIndex(item)];
}

// Builds an item as it stands once it has settled: a trigger with G_ItemTouch already in place. It
// skips the spawn function and droptofloor, so a test can touch it without running frames.
// Amounts, cash and spawnflags are left for the test to set.
edict_t* ItemEntity(const char* classname)
{
    edict_t* e = ED_Alloc();
    e->classname = G_CopyToLevel(classname);
    e->item = G_ItemByClassname(classname);
    EXPECT_NE(e->item, nullptr) << classname;
    e->solid = ENTSOLID_TRIGGER;
    e->touch = G_ItemTouch;
    return e;
}

}  // namespace

// Pins row numbers as well as contents, because inventory slots, configstrings and the pickup stat
// are all counted by item index; moving a row shifts all of them.
TEST(ItemList, RowsAndLookups)
{
    game_harness h;
    EXPECT_EQ(game.item_count, GAME_ITEM_ROWS);
    EXPECT_EQ(g_item_list[0].classname, nullptr);
    // The list holds one entry more than GAME_ITEM_ROWS, so this index is still inside the array.
    EXPECT_EQ(g_item_list[GAME_ITEM_ROWS].display_name, nullptr);   // the row of zeros
    // Row 0 is left out because it has no classname. With 53 rows, rows 1 to 52 are counted and 51
    // of them have one, so exactly one item cannot be found by classname.
    int with_class = 0;
    for (int i = 1; i < GAME_ITEM_ROWS; i++)
        with_class += g_item_list[i].classname != nullptr;
    EXPECT_EQ(with_class, 51);
    EXPECT_STREQ(g_item_list[52].display_name, "Pistol_Mods");
    // Both lookups ignore case: the list is searched here with capitals that differ from the names
    // used elsewhere.
    EXPECT_EQ(G_ItemIndex(G_ItemByClassname("WEAPON_BAZOOKA")), 15);
    EXPECT_EQ(G_ItemIndex(G_ItemByName("heavy MACHINEGUN")), 13);
    EXPECT_EQ(G_ItemIndex(G_ItemByClassname("item_pack")), 36);
    EXPECT_EQ(G_ItemByName("Health"), nullptr);
    EXPECT_EQ(G_ItemByClassname(nullptr), nullptr);
    // The amount is what one pickup gives, and the tag is the index into the player's max_ammo.
    // Bullets and the cylinder share tag 0, so they share one maximum.
    const struct {
        const char* classname;
        int amount, tag;
    } ammo[] = {{"ammo_grenades", 3, 3}, {"ammo_shells", 10, 1}, {"ammo_bullets", 20, 0}, {"ammo_rockets", 5, 2},
                {"ammo_308", 30, 5},     {"ammo_cylinder", 50, 0}, {"ammo_flametank", 50, 4}};
    for (const auto& a : ammo) {
        itemdef_t* r = G_ItemByClassname(a.classname);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->amount, a.amount) << a.classname;
        EXPECT_EQ(r->tag, a.tag) << a.classname;
    }
    // Names are published at their configstrings.
    h.Spawn(world);
    // An item's name sits at cs_items plus its index; the jacket armor is row 2.
    EXPECT_EQ(h.engine.configstrings[EXTLIMITS_ENGINE.cs_items + 2], "Jacket Armor");
    EXPECT_EQ(g_item_jacket_armor, G_ItemByName("Jacket Armor"));
}

// Each row sets two inventory counts, touches one armour piece and checks both counts. The item
// column is not always the piece touched: in the first two rows the touched piece is the one under
// other.
TEST(ItemPickup, RulesByKind)
{
    struct row_t {
        const char* classname;
        const char* item;        // inventory row checked
        int held_before;
        int other_before;        // the other piece of the region, or the ammunition maximum
        const char* other;
        int taken;
        int held_after;
        int other_after;
    };
    // Traced: a light helmet on a heavy one at 80 gives 80 + 25 = 105, cut to 100, and no light
    // helmet is added. A light jacket at 60 gives 60 + 50 = 110, also cut to 100.
    const row_t rows[] = {
        // Light helmet with a heavy one at 80: the heavy one gains 25, capped at 100.
        {"item_armor_helmet", "Helmet Armor Heavy", 80, 0, "Helmet Armor", 1, 100, 0},
        // Heavy helmet clears the light one.
        {"item_armor_helmet_heavy", "Helmet Armor", 50, 0, "Helmet Armor Heavy", 1, 0, 100},
        // A light piece at 100 is refused.
        {"item_armor_legs", "Legs Armor", 100, 0, "Legs Armor Heavy", 0, 100, 0},
        // A light piece on its own gains 50.
        {"item_armor_jacket", "Jacket Armor", 60, 0, "Jacket Armor Heavy", 1, 100, 0},
        // A heavy piece at 100 is refused.
        {"item_armor_jacket_heavy", "Jacket Armor Heavy", 100, 40, "Jacket Armor", 0, 100, 40},
    };
    // A new game for each row keeps armour and leftover item entities of one case out of the next.
    for (const row_t& r : rows) {
        game_harness h;
        h.Spawn(world);
        edict_t* p = Player();
        Held(p, r.item) = r.held_before;
        Held(p, r.other) = r.other_before;
        edict_t* it = ItemEntity(r.classname);
        G_ItemTouch(it, p, nullptr, nullptr);
        SCOPED_TRACE(r.classname);
        EXPECT_EQ(Held(p, r.item), r.held_after);
        EXPECT_EQ(Held(p, r.other), r.other_after);
        EXPECT_EQ(!it->in_use, r.taken == 1);   // taken outside deathmatch: freed
    }
}

TEST(ItemPickup, AmmunitionAtItsMaximumIsRefusedAndAdditionsAreCapped)
{
    game_harness h;
    h.Spawn(world);
    edict_t* p = Player();
    // The index is the tag of the shells row, 1; bullets use 0 further down.
    p->client_record->pers.max_ammo[1] = 50;   // shells
    Held(p, "Shells") = 50;
    edict_t* shells = ItemEntity("ammo_shells");
    G_ItemTouch(shells, p, nullptr, nullptr);
    // A refusal leaves no trace: the entity stays in use, the count is unchanged and no pickup
    // name is shown. That is why the same entity can be touched again below.
    EXPECT_TRUE(shells->in_use);
    EXPECT_EQ(Held(p, "Shells"), 50);
    EXPECT_EQ(p->client_record->ps.stats[STAT_PICKUP_STRING], 0);

    // One box gives 10, so 45 + 10 = 55 is cut to the maximum of 50. A partly used box still
    // counts as taken and is freed.
    Held(p, "Shells") = 45;
    G_ItemTouch(shells, p, nullptr, nullptr);
    EXPECT_FALSE(shells->in_use);
    EXPECT_EQ(Held(p, "Shells"), 50);
    // The stat carries a configstring index, not an item index, so the client can look up the name
    // directly.
    EXPECT_EQ(p->client_record->ps.stats[STAT_PICKUP_STRING],
              EXTLIMITS_ENGINE.cs_items + G_ItemIndex(G_ItemByName("Shells")));
    EXPECT_EQ(p->client_record->pers.selected_item, G_ItemIndex(G_ItemByName("Shells")));
    EXPECT_FLOAT_EQ(p->client_record->pickup_flash, 0.25f);

    // No count, however given, takes the inventory below zero or past the maximum.
    EXPECT_EQ(G_GiveAmmo(p, G_ItemByName("Shells"), -100), 0);
    Held(p, "Bullets") = 0;
    p->client_record->pers.max_ammo[0] = 100;
    // The count is far beyond the maximum of 100, yet the call reports success and fills only up
    // to that maximum.
    EXPECT_EQ(G_GiveAmmo(p, G_ItemByName("Bullets"), 1 << 30), 1);
    EXPECT_EQ(Held(p, "Bullets"), 100);
}

TEST(ItemPickup, HealthAndAdrenaline)
{
    game_harness h;
    h.Spawn(world);
    edict_t* p = Player();
    p->health = 100;
    edict_t* small = ItemEntity("item_health_sm");
    G_ItemTouch(small, p, nullptr, nullptr);
    EXPECT_TRUE(small->in_use);   // refused at full health
    p->health = 90;
    G_ItemTouch(small, p, nullptr, nullptr);
    EXPECT_EQ(p->health, 100);   // capped
    // The large pack adds 25, giving 75 with no cap involved; the adrenaline then brings 75 up to
    // the full 100.
    p->health = 50;
    G_ItemTouch(ItemEntity("item_health_lg"), p, nullptr, nullptr);
    EXPECT_EQ(p->health, 75);
    G_ItemTouch(ItemEntity("item_adrenaline"), p, nullptr, nullptr);
    EXPECT_EQ(p->health, 100);
}

TEST(ItemPickup, CashBagInTheCashGameKeepsTwoHundredAndDropsTheRest)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "1"}});
    h.Spawn(world + "{ \"classname\" \"dm_cashspawn\" \"origin\" \"0 0 64\" }\n");
    // Stops the test if deathmatch, teamplay and a cash spawner do not add up to a cash game,
    // because the split checked below belongs to that mode.
    ASSERT_TRUE(Team_CashGame());
    edict_t* p = Player();
    edict_t* bag = ItemEntity("item_cashbaglarge");
    // The bag's amount is negative and counts by its size: of 250 the player keeps 200, and the
    // remaining 50 goes into a new small bag, again stored as a negative number.
    bag->currentcash = -250;
    G_ItemTouch(bag, p, nullptr, nullptr);
    EXPECT_EQ(p->client_record->pers.bagcash, 200);
    edict_t* dropped = h.Find("item_cashbagsmall");
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->currentcash, -50);
    EXPECT_EQ(dropped->owner, p);
    EXPECT_EQ(dropped->spawnflags & ITEM_DROPPED, 0);   // dropped as a death drop: it stays like a placed item
    EXPECT_EQ(p->client_record->cash_flash, 2);

    // Rolls: refused above 150 carried, and what is carried stops at 150.
    p->client_record->pers.cash = 145;
    edict_t* roll = ItemEntity("item_cashroll");
    roll->currentcash = 10;
    G_ItemTouch(roll, p, nullptr, nullptr);
    EXPECT_EQ(p->client_record->pers.cash, 150);
    p->client_record->pers.cash = 151;
    edict_t* roll2 = ItemEntity("item_cashroll");
    roll2->currentcash = 10;
    G_ItemTouch(roll2, p, nullptr, nullptr);
    EXPECT_TRUE(roll2->in_use);
    EXPECT_EQ(p->client_record->pers.cash, 151);

    // No cash is set on this roll, so it is worth 0 and the player gets the counterfeit message.
    edict_t* fake = ItemEntity("item_cashroll");
    G_ItemTouch(fake, p, nullptr, nullptr);
    EXPECT_TRUE(Has(h.engine.log, "Counterfeit money! 0 dollars found\n"));
}

// Uses the extremes of a 32-bit int. The size of INT32_MIN, 2147483648, does not fit in an int32,
// so plainly negating it would overflow, and adding several such values would wrap a total below
// zero.
TEST(ItemPickup, CashValuesFromTheMapNeverWrapTheTotals)
{
    game_harness h;
    h.Spawn(world);
    edict_t* p = Player();
    const int values[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1};
    for (int v : values) {
        edict_t* cash = ItemEntity("item_cashbaglarge");
        cash->currentcash = v;
        G_ItemTouch(cash, p, nullptr, nullptr);
        G_ItemTouch(cash, p, nullptr, nullptr);   // freed: a second touch does nothing
    }
    EXPECT_GE(p->client_record->pers.bagcash, 0);
    EXPECT_LE(p->client_record->pers.bagcash, 1000000000);
    EXPECT_GE(p->client_record->pers.cash, 0);
    EXPECT_LE(p->client_record->pers.cash, 1000000000);
    // The stat stops at 32767, the largest signed 16-bit value, even when the cash itself is
    // larger.
    EXPECT_EQ(p->client_record->ps.stats[STAT_CASH], 32767);
}

TEST(ItemPickup, KeysInCooperativePlayStayAndFusesMatchTheirBits)
{
    game_harness h(true, {{"coop", "1"}, {"maxclients", "4"}});
    h.Spawn(world);
    edict_t* p = Player();
    edict_t* key = ItemEntity("key_key1");
    G_ItemTouch(key, p, nullptr, nullptr);
    EXPECT_EQ(Held(p, "StoreRoomKey"), 1);
    EXPECT_TRUE(key->in_use);   // stays for the other players
    // Since the key remains in the world, holding it already is what keeps a second touch from
    // adding another.
    G_ItemTouch(key, p, nullptr, nullptr);
    EXPECT_EQ(Held(p, "StoreRoomKey"), 1);   // refused: already held

    edict_t* fuse = ItemEntity("key_fuse");
    // Spawnflags 0x300 hold two bits, 0x100 and 0x200. Both go into fuse_bits, but the inventory
    // counts one fuse per pickup, not per bit.
    fuse->spawnflags = 0x300;
    G_ItemTouch(fuse, p, nullptr, nullptr);
    EXPECT_EQ(p->client_record->pers.fuse_bits, 0x300);
    EXPECT_EQ(Held(p, "Fuse"), 1);
    edict_t* same = ItemEntity("key_fuse");
    // Bit 0x100 is already within 0x300, so this fuse brings nothing new and the count stays at 1.
    same->spawnflags = 0x100;
    G_ItemTouch(same, p, nullptr, nullptr);
    EXPECT_EQ(Held(p, "Fuse"), 1);
}

TEST(ItemRespawn, DeathmatchPickupHidesAndReturnsWithAnEvent)
{
    game_harness h(true, {{"deathmatch", "1"}});
    h.Spawn(world + "{ \"classname\" \"item_armor_legs\" \"origin\" \"0 0 40\" }\n");
    // A placed item gets its trigger and touch function from a later think, so it cannot be picked
    // up until these frames have run.
    h.Frames(3);   // droptofloor
    edict_t* armor = h.Find("item_armor_legs");
    ASSERT_NE(armor, nullptr);
    EXPECT_EQ(armor->solid, ENTSOLID_TRIGGER);
    EXPECT_EQ(armor->touch, G_ItemTouch);
    edict_t* p = Player();
    // Clears earlier sounds so that the count of one below covers the pickup alone.
    h.engine.entity_sounds.clear();
    G_ItemTouch(armor, p, nullptr, nullptr);
    ASSERT_EQ(h.engine.entity_sounds.size(), 1u);
    EXPECT_EQ(h.engine.SoundName(h.engine.entity_sounds[0].sound), "world/pickups/generic.wav");
    EXPECT_EQ(h.engine.entity_sounds[0].channel, 3);   // the pickup channel
    EXPECT_TRUE(armor->in_use);
    EXPECT_EQ(armor->server_flags & SVFLAG_NOT_SENT, SVFLAG_NOT_SENT);
    EXPECT_EQ(armor->solid, ENTSOLID_NONE);
    EXPECT_EQ(armor->flags & ENTFLAG_RESPAWNING, 0);   // it waits hidden
    // Still hidden after 449 frames and back after 451, which brackets the respawn delay from both
    // sides.
    h.Frames(449);
    EXPECT_EQ(armor->server_flags & SVFLAG_NOT_SENT, SVFLAG_NOT_SENT);
    h.Frames(2);
    EXPECT_EQ(armor->server_flags & SVFLAG_NOT_SENT, 0);
    EXPECT_EQ(armor->solid, ENTSOLID_TRIGGER);
    EXPECT_EQ(armor->state.event, 1);   // item respawn; the server clears it after sending
}

TEST(ItemRespawn, TeamOfThreeShowsOneMemberAtATime)
{
    game_harness h(true, {{"deathmatch", "1"}});
    std::string text = world;
    for (int i = 0; i < 3; i++)
        text += "{ \"classname\" \"ammo_bullets\" \"team\" \"t1\" \"origin\" \"" + std::to_string(i * 64) + " 0 40\" }\n";
    h.Spawn(text);
    edict_t* p = Player();
    // Twelve rounds of 20 bullets come to 240, well under 1000. A player at the maximum would
    // refuse the item, and the team would then stop changing members.
    p->client_record->pers.max_ammo[0] = 1000;
    std::set<edict_t*> shown_over_time;
    h.Frames(3);
    for (int round = 0; round < 12; round++) {
        std::vector<edict_t*> shown;
        // Find continues after the entity passed in, so the loop visits the whole team; hidden
        // members are still in use and are told apart by SVFLAG_NOT_SENT.
        for (edict_t* e = nullptr; (e = h.Find("ammo_bullets", e));) {
            if (!(e->server_flags & SVFLAG_NOT_SENT))
                shown.push_back(e);
        }
        ASSERT_EQ(shown.size(), 1u) << "round " << round;
        shown_over_time.insert(shown[0]);
        G_ItemTouch(shown[0], p, nullptr, nullptr);
        // Long enough for the team to bring back a member, so the next round again finds exactly
        // one shown.
        h.Frames(301);
    }
    // Each game draws the same random numbers from its start, so this outcome does not vary from
    // run to run.
    EXPECT_GT(shown_over_time.size(), 1u);   // chosen at random each time
}

TEST(DropToFloor, StuckItemIsLoggedAndFreedOthersFallToTheFloor)
{
    game_harness h;
    h.Spawn(world + "{ \"classname\" \"ammo_bullets\" \"origin\" \"1 2 3\" }\n"
                    "{ \"classname\" \"key_fuse\" \"origin\" \"5 5 5\" \"spawnflags\" \"256\" }\n"
                    "{ \"classname\" \"ammo_shells\" \"origin\" \"0 0 100\" }\n");
    // Replaces the engine's trace after spawning. Everything but ammo_shells reports that it
    // starts inside a solid, while the shells travel half of the requested distance.
    h.engine.trace = [](const float* start, const float*, const float*, const float* end, edict_t* pass, int) {
        trace_result_t tr{};
        bool stuck = pass && pass->classname && (std::strcmp(pass->classname, "ammo_shells") != 0);
        tr.startsolid = stuck;
        tr.fraction = stuck ? 0.0f : 0.5f;
        for (int i = 0; i < 3; i++)
            tr.endpos[i] = stuck ? start[i] : start[i] + (end[i] - start[i]) * 0.5f;
        return tr;
    };
    // One frame leaves the think pending, so the test calls droptofloor itself and controls when
    // the traces happen.
    h.Frames(1);   // not yet due
    edict_t* bullets = h.Find("ammo_bullets");
    ASSERT_NE(bullets, nullptr);
    EXPECT_EQ(bullets->think, droptofloor);
    for (const char* c : {"ammo_bullets", "key_fuse", "ammo_shells"})
        droptofloor(h.Find(c));
    EXPECT_TRUE(Has(h.engine.log, "droptofloor: ammo_bullets startsolid at (1 2 3)\n"));
    EXPECT_EQ(h.Find("ammo_bullets"), nullptr);
    edict_t* fuse = h.Find("key_fuse");   // a stuck fuse stays, lifted a unit
    ASSERT_NE(fuse, nullptr);
    EXPECT_EQ(fuse->movetype, ENTMOVE_STATIC);
    EXPECT_FLOAT_EQ(fuse->state.origin[2], 6.0f);
    EXPECT_FLOAT_EQ(fuse->maxs[2], 16.0f);
    edict_t* shells = h.Find("ammo_shells");
    ASSERT_NE(shells, nullptr);
    // From z 100 the trace runs down to -28; half of that way is 64 units, so the item rests at
    // 36.
    EXPECT_FLOAT_EQ(shells->state.origin[2], 36.0f);   // half of the 128 units below
    EXPECT_EQ(shells->movetype, ENTMOVE_FALL);
    // The fuse's spawnflags of 256 are the bit 0x100 that tells fuses apart, so they must not be
    // reported the way flags on other items are.
    EXPECT_FALSE(Has(h.engine.log, "has invalid spawnflags"));
}

TEST(ItemSpawn, DeathmatchFlagsAndRealMode)
{
    game_harness h(true, {{"deathmatch", "1"}, {"dm_realmode", "1"}, {"dmflags", "2048"}});
    h.Spawn(world + "{ \"classname\" \"weapon_bazooka\" }\n{ \"classname\" \"ammo_rockets\" }\n"
                    "{ \"classname\" \"item_armor_helmet\" }\n{ \"classname\" \"weapon_shotgun\" }\n"
                    "{ \"classname\" \"ammo_bullets\" \"spawnflags\" \"4\" \"origin\" \"8 8 8\" }\n");
    // The swap changes the item pointer but not the classname, so the entity is still found as
    // weapon_bazooka while it gives Pistol_Mods. The rockets become shells in the same way, and
    // the shotgun keeps its own item.
    edict_t* bazooka = h.Find("weapon_bazooka");
    ASSERT_NE(bazooka, nullptr);
    EXPECT_STREQ(bazooka->item->display_name, "Pistol_Mods");
    EXPECT_EQ(bazooka->count, 3);
    edict_t* rockets = h.Find("ammo_rockets");
    ASSERT_NE(rockets, nullptr);
    EXPECT_STREQ(rockets->item->display_name, "Shells");
    EXPECT_EQ(h.Find("item_armor_helmet"), nullptr);   // no armour in this game
    EXPECT_STREQ(h.Find("weapon_shotgun")->item->display_name, "Shotgun");
    EXPECT_TRUE(Has(h.engine.log, "ammo_bullets at (8 8 8) has invalid spawnflags set\n"));
}

TEST(ItemDrop, DroppingAmmunitionNeverDuplicates)
{
    game_harness h;
    h.Spawn(world);
    edict_t* p = Player();
    p->client_record->pers.max_ammo[0] = 200;
    Held(p, "Bullets") = 7;
    itemdef_t* bullets = G_ItemByName("Bullets");
    // A drop normally takes the row's amount, 20 for bullets. With 7 held, only 7 leave the
    // inventory, and the dropped entity's count records that for the next pickup.
    bullets->drop_fn(p, bullets);
    edict_t* dropped = h.Find("ammo_bullets");
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->count, 7);   // no more than was held
    EXPECT_EQ(Held(p, "Bullets"), 0);
    bullets->drop_fn(p, bullets);   // nothing left: nothing dropped
    EXPECT_EQ(h.Find("ammo_bullets", dropped), nullptr);

    // The dropper cannot take it back for a second; then anyone can.
    dropped->touch(dropped, p, nullptr, nullptr);
    EXPECT_EQ(Held(p, "Bullets"), 0);
    h.Frames(11);
    ASSERT_EQ(dropped->touch, G_ItemTouch);
    dropped->touch(dropped, p, nullptr, nullptr);
    EXPECT_EQ(Held(p, "Bullets"), 7);

    // Grenades are their own weapon: the last of them cannot be dropped.
    Held(p, "Grenades") = 2;
    p->client_record->pers.weapon = G_ItemByName("Grenades");
    itemdef_t* grenades = G_ItemByName("Grenades");
    grenades->drop_fn(p, grenades);
    EXPECT_EQ(Held(p, "Grenades"), 2);
    EXPECT_TRUE(Has(h.engine.log, "Can't drop current weapon\n"));
}

TEST(ItemPrecache, BadPrecacheWordIsFatal)
{
    game_harness h;
    // Works on a copy, so the shared item list keeps its own precache words for later tests.
    itemdef_t row = g_item_list[17];
    row.precache_list = "weapons/ok.wav abc";
    // The harness turns the game's fatal error into a game_error exception, which lets the test
    // continue after it.
    EXPECT_THROW(PrecacheItem(&row), gametest::game_error);
    // The words are separated by blanks, and the ending decides where each goes: wav to sounds,
    // md2 to models, pcx to images. The word abc above has no such ending.
    row.precache_list = "weapons/ok.wav models/x/tris.md2 pics/p.pcx";
    PrecacheItem(&row);
    EXPECT_TRUE(h.engine.sounds.count("weapons/ok.wav"));
    EXPECT_TRUE(h.engine.models.count("models/x/tris.md2"));
    EXPECT_TRUE(h.engine.images.count("pics/p.pcx"));
}

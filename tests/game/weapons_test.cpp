// The weapons in hand: clip kinds and sizes, the state machine that raises, fires, reloads and
// lowers them, choosing, picking up and dropping them, the change to another weapon when the
// ammunition runs out, the noise record, the flashlight spot and the catalogue's shots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

// Named, not anonymous: the area's test files are built as one unit.
namespace weapons_test {

using gametest::game_harness;
using gametest::TempEntities;

// The single player of these tests sits in client slot 1. The returned entity belongs to the
// harness's game, so it must not be used after that harness goes.
edict_t* Join(game_harness& h) { return gametest::Join(h, 1, "Bob"); }

// The least level a deathmatch player can join: the world and one start point. Tests append
// further entities to this string, and the single player test adds its own kind of start.
const std::string map = "{ \"classname\" \"worldspawn\" }\n"
                        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 0\" }\n";

// Returns a reference into the inventory, so the same call reads a count or sets it. The name has
// to be in the item table, because the lookup goes unchecked into G_ItemIndex.
int& Held(edict_t* player, const char* item)
{
    return player->client_record->pers.inventory[G_ItemIndex(G_ItemByName(item))];
}

TEST(WeaponClips, KindsAndSizesByWeapon)
{
    struct row {
        const char* weapon;
        int size;
    };
    // Size 0 covers two cases: the pipe and crowbar, which use no rounds, and the flamethrower,
    // which has a clip kind of its own but burns its gas straight from the inventory.
    const row rows[] = {{"Pipe", 0},           {"Crowbar", 0},          {"Pistol", 10},   {"SPistol", 10},
                        {"Shotgun", 8},        {"Tommygun", 50},        {"Heavy machinegun", 30},
                        {"Grenade Launcher", 3}, {"Bazooka", 5},        {"FlameThrower", 0}};
    // No map is spawned here: the item table can be searched as soon as the game is up.
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    for (const row& r : rows) {
        itemdef_t* item = G_ItemByName(r.weapon);
        ASSERT_TRUE(item) << r.weapon;
        EXPECT_EQ(W_ClipSize(W_ClipIndex(item)), r.size) << r.weapon;
    }
    EXPECT_EQ(W_ClipIndex(G_ItemByName("FlameThrower")), CLIP_FLAMETHROWER);
    EXPECT_EQ(W_ClipIndex(nullptr), CLIP_NONE);
    // An index outside the clip kinds has to give size 0.
    EXPECT_EQ(W_ClipSize(static_cast<clipindex_t>(99)), 0);
}

TEST(WeaponDrop, TheOnlyWeaponInHandStaysAndWeaponsStayDropsNothing)
{
    struct row {
        const char* dmflags;
        int count;
        bool in_hand;
        int left;
        bool refused;
    };
    // With dmflags 0, a second tommygun can go while one stays in hand, and a lone one can go if
    // the pipe is in hand. With dmflags 4 the count never changes, and the refusal message is not
    // printed either, even for the weapon in hand.
    const row rows[] = {{"0", 1, true, 1, true}, {"0", 2, true, 1, false}, {"0", 1, false, 0, false},
                        {"4", 1, true, 1, false}, {"4", 1, false, 1, false}};
    // Each row starts a new game, so that dmflags holds from the start and no dropped weapon is
    // left over from the row before.
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}, {"dmflags", r.dmflags}});
        h.Spawn(map);
        edict_t* p = Join(h);
        itemdef_t* tommygun = G_ItemByName("Tommygun");
        Held(p, "Tommygun") = r.count;
        p->client_record->pers.weapon = r.in_hand ? tommygun : G_ItemByName("Pipe");
        // Emptied just before the drop, so that a refusal found in the log can only come from this
        // call.
        h.engine.log.clear();
        W_DropWeapon(p, tommygun);
        EXPECT_EQ(Held(p, "Tommygun"), r.left) << r.dmflags << " " << r.count << " " << r.in_hand;
        EXPECT_EQ(h.engine.log.find("Can't drop current weapon\n") != std::string::npos, r.refused);
    }
}

TEST(WeaponChange, RunningDryChoosesTheBestWeaponWithAmmunition)
{
    struct row {
        std::vector<std::pair<const char*, int>> held;
        const char* chosen;
    };
    // The rows pin the order of preference: tommygun before shotgun, grenade launcher before heavy
    // machinegun. Ammunition without its weapon counts for nothing, so 50 bullets and no tommygun
    // give the crowbar. The last row gets the pipe although its inventory count is 0: it is the
    // choice when nothing else is left.
    const std::vector<row> rows = {
        {{{"Shotgun", 1}, {"Shells", 4}, {"Tommygun", 1}, {"Bullets", 0}}, "Shotgun"},
        {{{"Shotgun", 1}, {"Shells", 4}, {"Tommygun", 1}, {"Bullets", 9}}, "Tommygun"},
        {{{"Bazooka", 1}, {"Rockets", 0}, {"Pistol", 1}, {"Bullets", 3}}, "Pistol"},
        {{{"Grenade Launcher", 1}, {"Grenades", 2}, {"Heavy machinegun", 1}, {"308cal", 5}}, "Grenade Launcher"},
        {{{"Crowbar", 1}, {"Tommygun", 0}, {"Bullets", 50}}, "Crowbar"},
        {{{"Tommygun", 0}, {"Bullets", 50}}, "Pipe"},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(map);
        edict_t* p = Join(h);
        // Anything the player was given on joining would compete with the row's own weapons, so
        // the inventory starts at zero.
        for (auto& count : p->client_record->pers.inventory)
            count = 0;
        for (const auto& [item, count] : r.held)
            Held(p, item) = count;
        W_NoAmmoWeaponChange(p);
        ASSERT_TRUE(p->client_record->newweapon);
        EXPECT_STREQ(p->client_record->newweapon->display_name, r.chosen);
    }
}

// The weapon in hand, raised and ready, with its clip filled from the given spare rounds.
edict_t* Armed(edict_t* p, const char* weapon, int spare)
{
    game_client_t* c = p->client_record;
    itemdef_t* w = G_ItemByName(weapon);
    Held(p, weapon) = 1;
    // All clips are emptied first, so the weapon's load comes from the spare rounds alone and does
    // not depend on an earlier row.
    for (int& clip : c->clips)
        clip = 0;
    if (w->ammo_name) {
        Held(p, w->ammo_name) = spare;
        // Rounds move out of the spares, they are not copied: a tommygun armed with 80 bullets has
        // 50 in the clip and 30 spare. The flamethrower's clip holds 0, so all its gas stays in
        // the inventory.
        W_FillEmptyClip(c, w, G_ItemByName(w->ammo_name));
    }
    c->newweapon = w;
    // Puts the weapon in hand directly, without lowering the one before it. It starts in
    // WEAPON_ACTIVATING at gun frame 0.
    W_ApplyNewWeapon(p);
    // The raising frames run with the level clock standing still, so a fire gate set by an earlier
    // shot comes no nearer. The limit of 40 turns a weapon that never gets ready into a failed
    // check instead of an endless loop.
    for (int i = 0; i < 40 && c->weaponstate != WEAPON_READY; i++)
        W_RunWeaponFrame(p);
    EXPECT_EQ(c->weaponstate, WEAPON_READY) << weapon;
    return p;
}

void Press(edict_t* p, bool down)
{
    // Bit 1 is the attack button. Held and latched state are set together, and a release clears
    // both, so no press is left waiting to fire a later shot.
    p->client_record->buttons = down ? 1 : 0;
    p->client_record->latched_buttons = down ? 1 : 0;
}

// One game frame of the weapon.
void Step(edict_t* p)
{
    // The clock is moved by hand because the fire gates are compared with the frame number. The
    // engine's run_frame is not called, so entities neither think nor move: a fired rocket stays
    // where it was spawned.
    level.frame_number++;
    level.level_time += FRAMETIME;
    W_RunWeaponFrame(p);
}

std::vector<int> MuzzleKinds(const gametest::fake_engine& e)
{
    std::vector<int> kinds;
    // A muzzle flash message is four bytes long, with the message type in byte 0 and the flash
    // kind in byte 3. The length is checked first, so shorter messages are never indexed.
    for (const auto& [to, bytes] : e.multicasts)
        if (bytes.size() == 4 && bytes[0] == svc_muzzleflash)
            kinds.push_back(bytes[3]);
    return kinds;
}

TEST(WeaponHandling, RaisingTakesHalfTheFramesInDeathmatch)
{
    struct row {
        const char* dm;
        int frames;   // runs from the pistol's first frame to ready
    };
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    for (const row& r : {row{"0", 6}, row{"1", 4}}) {
        // The setting is changed within the running game, so both rows share one player and one
        // level.
        h.engine.Set("deathmatch", r.dm, 0, false);
        Held(p, "Pistol") = 1;
        Held(p, "Bullets") = 20;
        c->newweapon = G_ItemByName("Pistol");
        W_ApplyNewWeapon(p);
        EXPECT_EQ(c->weaponstate, WEAPON_ACTIVATING);
        EXPECT_EQ(c->ps.gunframe, 0);
        int runs = 0;
        // The run that reaches WEAPON_READY is counted too. A pistol that never gets ready stops
        // at 20 and fails the count below.
        while (c->weaponstate != WEAPON_READY && runs < 20) {
            W_RunWeaponFrame(p);
            runs++;
        }
        EXPECT_EQ(runs, r.frames) << "dm " << r.dm;
        EXPECT_EQ(c->ps.gunframe, 29);   // the first idle frame
    }
}

TEST(WeaponHandling, TheCancelRuleGatesThePistolsSecondShot)
{
    struct row {
        const char* cancel;
        int mods;
        int wait;     // level frames after the first shot
        bool fires;
    };
    // With the cancel rule on, the gate opens 5 frames after a shot, or 3 with MOD_PISTOL_RATE, so
    // each pair of rows tries the last closed frame and the first open one. With the rule off, a
    // shot one frame later already fires.
    const row rows[] = {{"1", 0, 4, false}, {"1", 0, 5, true}, {"1", MOD_PISTOL_RATE, 3, true},
                        {"1", MOD_PISTOL_RATE, 2, false}, {"0", 0, 1, true}};
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    for (const row& r : rows) {
        h.engine.Set("g_weapon_cancel", r.cancel, 0, false);
        c->pers.weapon_mods = r.mods;
        Armed(p, "Pistol", 50);
        // A second shot in the row before leaves a gate some frames ahead of the clock, and arming
        // does not advance the clock. Without this reset the next row's first shot could be held
        // back.
        for (int& gate : c->next_fire_frame)
            gate = 0;
        h.engine.multicasts.clear();
        Press(p, true);
        Step(p);   // the request is taken: frame 6 fires at once
        ASSERT_EQ(c->weaponstate, WEAPON_FIRING) << r.cancel << " " << r.mods << " " << r.wait;
        EXPECT_EQ(c->clips[CLIP_PISTOL], 9);
        EXPECT_EQ(MuzzleKinds(h.engine), std::vector<int>{19});
        const int first = level.frame_number;
        // The gate is written whether or not the cancel rule is on; the row with the rule off
        // differs only in ignoring it.
        EXPECT_EQ(c->next_fire_frame[CLIP_PISTOL], first + ((r.mods & MOD_PISTOL_RATE) ? 3 : 5));
        // Back at the idle frames before the gate: a new request at the wait.
        c->weaponstate = WEAPON_READY;
        c->ps.gunframe = 29;
        // One less than the wait, because Step advances the frame before it runs the weapon. For a
        // wait of 4 the weapon runs at first + 4, one frame short of the gate at first + 5.
        level.frame_number = first + r.wait - 1;
        Press(p, true);
        Step(p);
        EXPECT_EQ(c->weaponstate == WEAPON_FIRING, r.fires) << r.cancel << " " << r.mods << " " << r.wait;
        Press(p, false);
    }
}

TEST(WeaponHandling, ASwitchDuringAReloadKeepsTheOldRoundsUnderTheCancelRule)
{
    struct row {
        const char* cancel;
        int clip_after;   // the tommygun's clip once the shotgun is chosen at the reload's first frame
    };
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    // With the rule on, the rounds wait for the reload's end, so the switch leaves clip 0 and 30
    // spare. With it off they moved when the reload began, so the clip has 30 and the spares 0.
    for (const row& r : {row{"1", 0}, row{"0", 30}}) {
        h.engine.Set("g_weapon_cancel", r.cancel, 0, false);
        Armed(p, "Tommygun", 80);
        c->clips[CLIP_TOMMYGUN] = 0;   // fired dry with 30 spare; the idle frames start the reload
        Step(p);
        ASSERT_EQ(c->weaponstate, WEAPON_RELOADING);
        Held(p, "Shotgun") = 1;
        Held(p, "Shells") = 8;
        c->newweapon = G_ItemByName("Shotgun");
        // The tommygun has to be lowered before the shotgun comes into hand, which takes several
        // frames.
        for (int i = 0; i < 40 && c->pers.weapon != G_ItemByName("Shotgun"); i++)
            Step(p);
        EXPECT_EQ(c->pers.weapon, G_ItemByName("Shotgun"));
        EXPECT_EQ(c->clips[CLIP_TOMMYGUN], r.clip_after) << r.cancel;
        // Whichever way the switch goes, no round is lost or made: clip and spares still add up to
        // 30.
        EXPECT_EQ(c->clips[CLIP_TOMMYGUN] + Held(p, "Bullets"), 30);
        EXPECT_EQ(c->pending_reload[0], 0);
    }
}

TEST(WeaponHandling, ReloadsMoveRoundsAtOnceOrAtTheAnimationsEnd)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    struct row {
        const char* cancel;
        int clip, spare;
        int clip_at_start, clip_at_end, spare_at_end;
    };
    // The clip holds 30, so a clip of 4 takes 26 of 30 spares and leaves 4. With only 10 spare it
    // takes them all and ends at 14. With none spare the clip stays at 2.
    const row rows[] = {{"0", 4, 30, 30, 30, 4}, {"1", 4, 30, 4, 30, 4}, {"1", 4, 10, 4, 14, 0}, {"0", 2, 0, 2, 2, 0}};
    for (const row& r : rows) {
        h.engine.Set("g_weapon_cancel", r.cancel, 0, false);
        // The single round only serves to get the weapon into hand; the next two lines replace
        // clip and spares with the row's numbers.
        Armed(p, "Heavy machinegun", 1);
        c->clips[CLIP_HMG] = r.clip;
        Held(p, "308cal") = r.spare;
        W_StartReload(p, 20, WEAPON_RELOADING, 30);
        EXPECT_EQ(c->ps.gunframe, 20);
        EXPECT_EQ(c->clips[CLIP_HMG], r.clip_at_start) << r.cancel << " " << r.spare;
        // With the rule on, this is where the waiting rounds reach the clip. With it off they have
        // already moved and must not move twice: the first row stays at 30 and 4.
        W_FinishReload(c);
        EXPECT_EQ(c->clips[CLIP_HMG], r.clip_at_end) << r.cancel << " " << r.spare;
        EXPECT_EQ(Held(p, "308cal"), r.spare_at_end);
        EXPECT_EQ(c->pending_reload[0], 0);
    }
}

TEST(WeaponSelect, SidearmsToggleAndEmptyWeaponsAreRefused)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    itemdef_t* pipe = G_ItemByName("Pipe");
    itemdef_t* crowbar = G_ItemByName("Crowbar");
    Held(p, "Crowbar") = 1;
    c->pers.weapon = crowbar;
    W_UseSidearm(p, pipe);
    EXPECT_EQ(c->newweapon, pipe);   // holding the crowbar, the pipe key gives the pipe
    // W_UseSidearm only names the next weapon in newweapon, so the change itself is made by hand
    // here before the key is pressed again.
    c->pers.weapon = pipe;
    c->newweapon = nullptr;
    W_UseSidearm(p, pipe);
    EXPECT_EQ(c->newweapon, crowbar);   // and again the crowbar

    struct row {
        const char* select_empty;
        int spare, clip;
        bool chosen;
    };
    // Spare rockets or rockets in the clip are each enough to choose the bazooka. It is refused
    // only when both are 0 and g_select_empty is 0.
    const row rows[] = {{"0", 0, 0, false}, {"0", 5, 0, true}, {"0", 0, 3, true}, {"1", 0, 0, true}};
    for (const row& r : rows) {
        h.engine.Set("g_select_empty", r.select_empty, 0, false);
        c->pers.weapon = pipe;
        c->newweapon = nullptr;
        Held(p, "Bazooka") = 1;
        Held(p, "Rockets") = r.spare;
        c->clips[CLIP_BAZOOKA] = r.clip;
        h.engine.log.clear();
        W_UseWeapon(p, G_ItemByName("Bazooka"));
        EXPECT_EQ(c->newweapon != nullptr, r.chosen) << r.select_empty << r.spare << r.clip;
        // The whole log is compared, so a successful choice must not print the refusal, and a
        // refused one must print nothing besides it.
        EXPECT_EQ(h.engine.log == "No Rockets for Bazooka.\n", !r.chosen);
    }
}

TEST(WeaponPickup, DeathmatchChangesOnlyFromThePistolOrPipe)
{
    struct row {
        const char* in_hand;
        bool changes;
    };
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // One gun for each row, since a gun that has been picked up is waiting to respawn.
    h.Spawn(map + gametest::At("weapon_tommygun", 300, 0, 0) + gametest::At("weapon_tommygun", 400, 0, 0) +
            gametest::At("weapon_tommygun", 500, 0, 0));
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    edict_t* gun = nullptr;
    for (const row& r : {row{"Shotgun", false}, row{"Pistol", true}, row{"Pipe", true}}) {
        // Count and clip go back to zero so that every row is a first pickup; bullets carry over,
        // which is why their number is read just before the pickup.
        Held(p, "Tommygun") = 0;
        c->clips[CLIP_TOMMYGUN] = 0;
        Held(p, r.in_hand) = 1;
        c->pers.weapon = G_ItemByName(r.in_hand);
        c->newweapon = nullptr;
        int bullets = Held(p, "Bullets");
        // The search goes on from the gun of the row before, so each row gets the next one.
        gun = h.Find("weapon_tommygun", gun);
        ASSERT_NE(gun, nullptr);
        EXPECT_EQ(W_PickupWeapon(gun, p), 1);
        EXPECT_EQ(Held(p, "Tommygun"), 1);
        EXPECT_EQ(c->newweapon == G_ItemByName("Tommygun"), r.changes) << r.in_hand;
        // The first load of bullets, the tommygun's clip filled from it.
        EXPECT_EQ(Held(p, "Bullets") + c->clips[CLIP_TOMMYGUN], bullets + G_ItemByName("Bullets")->amount);
        EXPECT_GT(c->clips[CLIP_TOMMYGUN], 0);
        EXPECT_TRUE(gun->flags & ENTFLAG_RESPAWNING);   // back in 30 s
    }
}

TEST(WeaponNoise, DeathmatchRecordsOnlyShotsAndTheRecordLastsTwoSeconds)
{
    struct row {
        const char* dm;
        int kind;
        bool recorded;
    };
    // Kind 1 is the shot. Kind 2 is recorded only outside deathmatch.
    const row rows[] = {{"1", 1, true}, {"1", 2, false}, {"0", 2, true}};
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    for (const row& r : rows) {
        h.engine.Set("deathmatch", r.dm, 0, false);
        Vec3_Set(p->state.origin, 10, 20, 30);
        // The clock does not move between rows, so a record left from the first row would carry
        // exactly the time expected here and make the second row look recorded.
        p->noise_time = 0;
        G_EmitNoise(p, r.kind);
        EXPECT_EQ(p->noise_time == level.level_time + 2.0f, r.recorded) << r.dm << " " << r.kind;
        if (r.recorded) {
            EXPECT_EQ(p->noise_kind, r.kind);
            EXPECT_TRUE(Vec3_Equal(p->noise_origin, p->state.origin));
        }
    }
}

TEST(WeaponFlashlight, TheSpotLiesWhereTheBeamEndsPastSeeThroughBrushes)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    Vec3_Clear(c->view_angles);
    std::vector<float> starts;
    // Each trace notes its start and then hits 100 units on. The start is stored before the size
    // is tested, so size 1 means the first trace.
    h.engine.trace = [&starts](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        starts.push_back(start[0]);
        trace_result_t tr{};
        tr.ent = g_edicts;
        tr.fraction = 0.01f;
        Vec3_Copy(end, tr.endpos);
        tr.endpos[0] = start[0] + 100;   // a see-through brush at 100, a wall 100 past it
        tr.contents = starts.size() == 1 ? 0x80 : CONTENTS_SOLID;
        return tr;
    };
    Player_FlashlightSpot(p);
    EXPECT_TRUE(starts.empty());   // switched off
    c->flashlight_on = 1;
    Player_FlashlightSpot(p);
    ASSERT_EQ(starts.size(), 2u);
    // The beam goes on 8 units past the first hit, 100 + 8 = 108, so that it does not meet the
    // same brush again. The second hit is then at 108 + 100 = 208.
    EXPECT_FLOAT_EQ(starts[1], p->state.origin[0] + 108);
    edict_t* spot = h.Find("flashlight_spot");
    ASSERT_NE(spot, nullptr);
    EXPECT_FLOAT_EQ(spot->state.origin[0], p->state.origin[0] + 208);
    EXPECT_TRUE(spot->state.render_flags & 0x80);
    EXPECT_TRUE(spot->state.effects & 0x200000);
    EXPECT_FLOAT_EQ(spot->think_time, level.level_time + FRAMETIME);
}

TEST(WeaponCatalogue, ViewPartsByWeapon)
{
    struct row {
        const char* weapon;
        int count;
        int slot;
        const char* model;
        int hidden;
    };
    // The part count is not the highest slot in use: the tommygun counts 3 parts, yet its left
    // hand is in slot 5.
    const row rows[] = {
        {"Pipe", 2, 2, "models/weapons/blakjak/hand.mdx", 0},
        {"Shotgun", 2, 1, "models/weapons/shotgun/hand.mdx", 0},
        {"Bazooka", 4, 4, "models/weapons/v_rocket_launcher/clip.mdx", 0},
        {"SPistol", 4, 3, "models/weapons/silencer_mdx/clip.mdx", 3},
        {"Tommygun", 3, 5, "models/weapons/v_tomgun/lhand.mdx", 0},
        {"Heavy machinegun", 3, 2, "models/weapons/v_hmg/clip.mdx", 0},
    };
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    for (const row& r : rows) {
        Held(p, r.weapon) = 1;
        c->newweapon = G_ItemByName(r.weapon);
        W_ApplyNewWeapon(p);
        EXPECT_EQ(c->ps.gun_part_count, r.count) << r.weapon;
        // Slot 0 is the gun itself, the same model as gunindex.
        EXPECT_EQ(c->ps.gun_parts[0].model_index, c->ps.gunindex);
        EXPECT_EQ(c->ps.gun_parts[r.slot].model_index, h.engine.models[r.model]) << r.weapon;
        EXPECT_EQ(c->ps.gun_parts[r.slot].hidden_objects, r.hidden) << r.weapon;
        // Others see the weapon by the second byte of the player's skin.
        EXPECT_EQ(p->state.skin >> 8, static_cast<unsigned>(W_ClipIndex(G_ItemByName(r.weapon)) + 1)) << r.weapon;
    }
}

TEST(WeaponCatalogue, EachGunFiresItsShotWithItsMuzzleFlash)
{
    struct row {
        const char* weapon;
        int spare;
        int flash;
        const char* projectile;
    };
    const row rows[] = {{"Pistol", 20, 19, nullptr},        {"Shotgun", 16, 2, nullptr},
                        {"Tommygun", 60, 1, nullptr},       {"Heavy machinegun", 60, 26, nullptr},
                        {"Grenade Launcher", 6, 8, "grenade"}, {"Bazooka", 10, 7, "rocket"}};
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    for (const row& r : rows) {
        Armed(p, r.weapon, r.spare);
        const int clip = W_ClipIndex(G_ItemByName(r.weapon));
        const int loaded = c->clips[clip];
        h.engine.multicasts.clear();
        Press(p, true);
        // Some shots may come a few frames into the firing animation, so up to 8 frames are
        // allowed. Stopping at the first flash keeps it to one shot, which the clip count below
        // relies on.
        for (int i = 0; i < 8 && MuzzleKinds(h.engine).empty(); i++)
            Step(p);
        Press(p, false);
        std::vector<int> kinds = MuzzleKinds(h.engine);
        ASSERT_FALSE(kinds.empty()) << r.weapon;
        EXPECT_EQ(kinds[0], r.flash) << r.weapon;
        EXPECT_EQ(c->clips[clip], loaded - 1) << r.weapon;
        EXPECT_EQ(c->fired_this_frame, 1);
        if (r.projectile) {
            edict_t* shot = h.Find(r.projectile);
            ASSERT_NE(shot, nullptr) << r.weapon;
            if (std::string(r.projectile) == "rocket") {
                // The rocket's direct damage varies from 100 to 120, while its blast is fixed.
                EXPECT_GE(shot->dmg, 100);
                EXPECT_LE(shot->dmg, 120);
                EXPECT_EQ(shot->radius_dmg, 120);
                EXPECT_FLOAT_EQ(shot->radius, 180.0f);
            } else {
                EXPECT_EQ(shot->dmg, 240);
                EXPECT_FLOAT_EQ(shot->radius, 360.0f);
            }
            // Step runs no entity, so the projectile would never explode and would stay in the
            // level for the remaining rows.
            ED_Release(shot);
        }
    }
}

TEST(WeaponCatalogue, TheFlamethrowerBurnsTwoGasABurstAndItsLastOne)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    Armed(p, "FlameThrower", 5);
    Press(p, true);
    std::vector<int> gas;
    for (int i = 0; i < 5; i++) {
        Step(p);
        gas.push_back(Held(p, "Gas"));
    }
    // 5, 3, 1 and the last burst with one gas left; then the click and the change of weapon.
    EXPECT_EQ(gas, (std::vector<int>{3, 1, 0, 0, 0}));
    EXPECT_NE(c->newweapon, nullptr);
    EXPECT_NE(c->newweapon, G_ItemByName("FlameThrower"));
}

TEST(WeaponShotgun, ReloadsShellByShellAndTheAttackButtonCutsItShort)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(map);
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    Armed(p, "Shotgun", 8);
    // Arming put all 8 shells in the clip. It is emptied again and 5 spares are given, so the
    // total to follow through the test is 5.
    c->clips[CLIP_SHOTGUN] = 0;
    Held(p, "Shells") = 5;
    Step(p);   // an empty clip starts the shell loop
    EXPECT_EQ(c->weaponstate, WEAPON_RELOAD_LOOP);
    for (int i = 0; i < 20 && c->clips[CLIP_SHOTGUN] == 0; i++)
        Step(p);
    EXPECT_EQ(c->clips[CLIP_SHOTGUN], 1);
    EXPECT_EQ(Held(p, "Shells"), 4);
    Press(p, true);   // a shell is in: the attack button ends the loop and fires it
    Step(p);
    EXPECT_EQ(c->reload_request, 0);
    EXPECT_EQ(c->weaponstate, WEAPON_FIRING);
    // The loop ends and the shot is fired within the same frame: the one loaded shell is gone, and
    // the 4 spares are untouched.
    EXPECT_EQ(c->clips[CLIP_SHOTGUN], 0);
    EXPECT_EQ(Held(p, "Shells"), 4);
    Press(p, false);
    // Skips the rest of the firing animation.
    c->weaponstate = WEAPON_READY;
    c->ps.gunframe = 33;
    // From the idle frames the loop starts again and runs until the spares are gone.
    for (int i = 0; i < 200 && !(Held(p, "Shells") == 0 && c->weaponstate == WEAPON_READY); i++)
        Step(p);
    EXPECT_EQ(Held(p, "Shells"), 0);
    EXPECT_EQ(c->clips[CLIP_SHOTGUN], 4);
    EXPECT_EQ(c->weaponstate, WEAPON_READY);
}

TEST(WeaponShells, OnlyInSinglePlayerAndTheyFadeOverTheLastTwoOfFourSeconds)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(map + gametest::At("info_player_start", 0, 0, 0));
    edict_t* p = Join(h);
    game_client_t* c = p->client_record;
    Armed(p, "Pistol", 20);
    Press(p, true);
    Step(p);
    Press(p, false);
    edict_t* shell = h.Find("shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->movetype, ENTMOVE_BOUNCE);
    EXPECT_EQ(shell->state.model_index, h.engine.models["models/weapons/shell_md2/tris.md2"]);
    EXPECT_TRUE(shell->state.render_flags2 & 0x2000);
    std::vector<int> fade;
    int thinks = 0;
    // The shell's think is called directly, a tenth of a second of its life each time, so 40 calls
    // make up the four seconds. The last one frees the shell, which is why only 39 values are
    // kept.
    while (shell->in_use && thinks < 50) {
        W_ShellThink(shell);
        thinks++;
        if (shell->in_use)
            fade.push_back(shell->state.effects);
    }
    EXPECT_EQ(thinks, 40);
    ASSERT_EQ(fade.size(), 39u);
    // Entry i is the value after think i + 1, so entry 18 belongs to the 19th think and entry 19
    // to the 20th, at two seconds.
    EXPECT_EQ(fade[18], 0);   // 2 s untouched
    EXPECT_EQ(fade[19], 1);   // then fading from level 1 by 12 a think
    EXPECT_EQ(fade[20], 13);

    h.engine.Set("deathmatch", "1", 0, false);
    // The first shot closed the pistol's gate for some frames, and only one frame is run below.
    for (int& gate : c->next_fire_frame)
        gate = 0;
    c->weaponstate = WEAPON_READY;
    c->ps.gunframe = 29;
    Press(p, true);
    Step(p);
    EXPECT_EQ(c->clips[CLIP_PISTOL], 8);   // a second shot, and no shell in deathmatch
    // The first shell was freed by its last think, so a shell found here could only have come from
    // the second shot.
    EXPECT_EQ(h.Find("shell"), nullptr);
}

}  // namespace weapons_test

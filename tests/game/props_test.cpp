// Gibs, debris, explosions and the props: gib velocities and sprays, breakable brushes and their
// chunks, debris fading, the catalogue's boxes and models, crates pushed and broken, falling
// shelves and walls, breakables, emitters and the deathmatch gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "game/player/p_services.h"
#include "game/props/pr_local.h"
#include "game/world/w_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"
#include "tests/game/phys_world.h"

using gametest::At;
using gametest::game_harness;
using gametest::TempEntities;
using gametest::phys_world;

namespace propstest {

const std::string world = "{ \"classname\" \"worldspawn\" }\n";
const vec3_t zero = {0, 0, 0};

// Passing the previous match back into the search makes it resume after that entity. The walk
// starts from null and ends when the search returns null.
int Count(const char* classname)
{
    int n = 0;
    for (edict_t* e = nullptr; (e = G_FindByField(e, offsetof(edict_t, classname), classname));)
        n++;
    return n;
}

// Counts debris entities showing one model. The lookup uses find, so a model the engine never
// registered gives 0 and adds no entry to the map. Slot 0 is skipped because it holds the world.
int CountModel(game_harness& h, const char* model)
{
    auto it = h.engine.models.find(model);
    if (it == h.engine.models.end())
        return 0;
    int n = 0;
    for (int i = 1; i < g_export.num_edicts; i++)
        n += g_edicts[i].in_use && g_edicts[i].state.model_index == it->second &&
             g_edicts[i].classname && std::strcmp(g_edicts[i].classname, "debris") == 0;
    return n;
}

// Deals plain damage: the attacker is also the inflictor, the point is the target's own origin,
// and direction, normal and knockback strength are zero. The outcome then depends on the damage
// number alone.
void Hurt(edict_t* target, edict_t* attacker, int damage)
{
    G_ApplyDamage(target, attacker, attacker, zero, target->state.origin, zero, damage, 0, 0, KILL_PISTOL);
}

// The spawn of one entity from its keys, as the map loader does.
edict_t* Place(const char* classname, float x, float y, float z, void (*keys)(edict_t*) = nullptr)
{
    edict_t* e = ED_Alloc();
    e->classname = const_cast<char*>(classname);
    Vec3_Set(e->state.origin, x, y, z);
    // The callback runs after the origin is set and before the spawn call, so the spawn function
    // sees its fields as if they had been read from the map text.
    if (keys)
        keys(e);
    ED_CallSpawn(e);
    return e;
}

bsp_scene_t Room()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    return scene;
}


TEST(Gibs, VelocityScaleChangesAtFiftyDamage)
{
    game_harness h;
    struct row_t {
        int damage;
        float scale;
    };
    // The two rows sit on either side of the threshold. At 49 the vertical speed must lie in 140
    // to 420 and the sideways speed within 210; at 50 these become 240 to 720 and 360.
    for (const row_t& r : {row_t{49, 0.7f}, row_t{50, 1.2f}}) {
        float top = 0, bottom = 1e9f, side = 0;
        // The velocity is random, so the test looks at the extremes of many draws. One of them has
        // to land in the top tenth of the vertical range, above 392 for damage 49 and above 672
        // for 50, which evenly spread draws would practically never miss in 400 tries.
        for (int i = 0; i < 400; i++) {
            vec3_t v;
            G_GibVelocity(r.damage, v);
            top = std::max(top, v[2]);
            bottom = std::min(bottom, v[2]);
            side = std::max(side, std::max(std::fabs(v[0]), std::fabs(v[1])));
        }
        SCOPED_TRACE(r.damage);
        EXPECT_GE(bottom, 200 * r.scale - 0.01f);
        EXPECT_LE(top, 600 * r.scale + 0.01f);
        EXPECT_GT(top, 560 * r.scale);   // the whole range is used, so the scale is exact
        EXPECT_LE(side, 300 * r.scale + 0.01f);
    }
}

TEST(Gibs, SpraySizeIsTwiceTheDamageCappedAt128)
{
    // Damage 80 would give 160 and is held at 128, while 30 stays under the cap and gives 60.
    for (const auto& [damage, spray] : {std::pair{80.0f, 128}, std::pair{30.0f, 60}}) {
        game_harness h;
        h.Spawn(world);
        // A bare allocated entity has no client record, so the call takes the path for bodies that
        // are not players.
        edict_t* body = ED_Alloc();
        edict_t* hitter = ED_Alloc();
        Vec3_Set(hitter->state.origin, -50, 0, 0);
        G_GibBody(body, hitter, damage);
        auto bursts = TempEntities(h.engine, TE_GIB_BURST);
        // Stops here when the burst is missing, since the next check indexes the list. One byte
        // comes before the kind in each message, so the position fills bytes 2 to 7, the direction
        // is byte 8, the 16 is byte 9 and the spray size is byte 10.
        ASSERT_EQ(bursts.size(), 1u);
        // kind, position (6 bytes here), direction (1), 16, then the spray size
        EXPECT_EQ(bursts[0][10], spray) << damage;
        EXPECT_EQ(body->damage_mode, 0);
        EXPECT_EQ(body->movetype, ENTMOVE_BOUNCE);   // a body that is not a player becomes a gib head
    }
}

TEST(Explosives, ChunksByMassAndMaterial)
{
    struct row_t {
        int mass;
        const char* type;
        int big, small;
        const char* big_model;
        const char* small_model;
    };
    // The expected counts fit one big chunk per 100 mass up to 8 and one small chunk per 25 mass
    // up to 16: 250 gives 2 and 10, 99 gives 0 and 3, and 1000 reaches both caps. Mass 0 still
    // throws 3 small chunks. A null type falls back to glass, and cloth throws nothing whatever
    // its mass.
    const row_t rows[] = {
        {0, nullptr, 0, 3, "models/props/glass/glass1.md2", "models/props/glass/glass2.md2"},
        {99, nullptr, 0, 3, "models/props/glass/glass1.md2", "models/props/glass/glass2.md2"},
        {1000, "wood", 8, 16, "models/props/wood/wood1.md2", "models/props/wood/wood2.md2"},
        {250, "metal", 2, 10, "models/props/metal/metal1.md2", "models/props/metal/metal2.md2"},
        {1000, "cloth", 0, 0, "models/props/glass/glass1.md2", "models/props/glass/glass2.md2"},
    };
    for (const row_t& r : rows) {
        // A new harness for each row keeps the debris of the row before out of the exact counts
        // below.
        game_harness h;
        h.Spawn(world);
        edict_t* e = ED_Alloc();
        e->classname = const_cast<char*>("func_explosive");
        e->mass = r.mass;
        e->type = const_cast<char*>(r.type);
        // The entity is put together by hand and never goes through its spawn function, so the
        // size has to be filled in before the shatter call.
        Vec3_Set(e->size, 64, 64, 64);
        SCOPED_TRACE(r.mass);
        explosive_shatter(e, e, g_edicts);
        int debris = Count("debris");
        EXPECT_EQ(debris, r.big + r.small);
        // The cloth row expects no debris, so its model names are fillers and are not looked up.
        if (r.big + r.small) {
            EXPECT_EQ(CountModel(h, r.big_model), r.big);
            EXPECT_EQ(CountModel(h, r.small_model), r.small);
        }
    }
}

TEST(Explosives, DamageDecidesExplosionAndSound)
{
    // The dmg key separates two endings: with 0 the brush breaks without an explosion or sound
    // entity, with 30 it produces one of each.
    for (int dmg : {0, 30}) {
        game_harness h;
        h.Spawn(world + At("func_explosive", 0, 0, 0, "\"model\" \"*1\" \"dmg\" \"" + std::to_string(dmg) + "\""));
        edict_t* e = h.Find("func_explosive");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->health, 100);
        EXPECT_EQ(e->damage_mode, 1);
        Hurt(e, g_edicts, 200);
        // The pointer still refers to a slot in the entity array, and that slot may already belong
        // to a chunk of debris. The brush counts as gone if the slot is free or carries another
        // class name.
        EXPECT_FALSE(e->in_use && e->classname && std::strcmp(e->classname, "func_explosive") == 0);
        EXPECT_EQ(TempEntities(h.engine, TE_EXPLOSION_DEBRIS).size(), dmg ? 1u : 0u) << dmg;
        EXPECT_EQ(Count("explosion_sound"), dmg ? 1 : 0);
    }
}

TEST(Explosives, RatIsNotExploded)
{
    game_harness h;
    h.Spawn(world);
    edict_t* rat = ED_Alloc();
    rat->classname = const_cast<char*>("props_rat");
    // The class name is the only thing set on this entity, so it alone must make the call return
    // with the entity still in use and no explosion sent.
    G_ExplodeAndFree(rat);
    EXPECT_TRUE(rat->in_use);
    EXPECT_TRUE(TempEntities(h.engine, TE_EXPLOSION_DEBRIS).empty());
}

TEST(Explosives, SavedGlassShattersIntoFourteenPiecesAndEndsByItsFooting)
{
    // Both passes shatter the same way and differ only in the closing effect. Glass resting on the
    // world sends temp entity 7, glass without ground sends the explosion, and neither pass may
    // send both.
    for (bool standing : {true, false}) {
        game_harness h;
        h.Spawn(world);
        edict_t* glass = ED_Alloc();
        glass->classname = const_cast<char*>("func_explosive");
        glass->dmg = 40;
        Vec3_Set(glass->size, 32, 32, 64);
        glass->groundentity = standing ? g_edicts : nullptr;
        // The die function is called directly on a hand-made entity, so dmg, size and ground are
        // the only state it is given. It must also free the glass, which the last count checks.
        glass_shatter_die(glass, glass, g_edicts, 100, nullptr, 0, 0);
        SCOPED_TRACE(standing);
        EXPECT_EQ(Count("debris"), 14);
        EXPECT_EQ(CountModel(h, "models/props/glass/glass3.md2"), 4);
        EXPECT_EQ(TempEntities(h.engine, 7).size(), standing ? 1u : 0u);
        EXPECT_EQ(TempEntities(h.engine, TE_EXPLOSION_DEBRIS).size(), standing ? 0u : 1u);
        EXPECT_EQ(Count("func_explosive"), 0);
    }
}

TEST(Debris, FadesBy17AndIsFreedOnThe21stThink)
{
    game_harness h;
    h.Spawn(world);
    edict_t* source = ED_Alloc();
    G_SpawnDebris(source, "models/props/glass/glass1.md2", 1, zero);
    edict_t* d = h.Find("debris");
    ASSERT_NE(d, nullptr);
    std::vector<int> seen;
    int thinks = 0;
    // Calling think by hand leaves the clock out of the test: only the number of calls matters.
    // The limit of 50 ends the loop if the debris is never freed.
    while (d->in_use && thinks < 50) {
        d->think(d);
        thinks++;
        // The use check comes first because the last think frees the entity, and its fade value no
        // longer counts after that.
        if (d->in_use && (d->state.render_flags2 & RF2_FADING))
            seen.push_back(d->state.effects);
    }
    EXPECT_EQ(thinks, 21);
    // Fourteen values climb from 18 to 239 in steps of 17. The next step would be 256, so the fade
    // is held at 255 for two thinks. With the think that frees the debris, that leaves four of the
    // 21 thinks without the fading flag.
    const std::vector<int> expected = {18, 35, 52, 69, 86, 103, 120, 137, 154, 171, 188, 205, 222, 239, 255, 255};
    EXPECT_EQ(seen, expected);
}

TEST(PropsCatalogue, BoxesModelsAndSkins)
{
    game_harness h;
    h.Spawn(world + At("props_cig_machine", 0, 0, 0, "\"angle\" \"90\"") +
            At("props_cola_machine", 100, 0, 0, "\"angle\" \"180\"") + At("props_crate_bust_48", 200, 0, 0) +
            At("props_trashbottle", 300, 0, 0) + At("props_shelf", 400, 0, 0, "\"skin\" \"2\"") +
            At("props_antenna1a", 500, 0, 0, "\"noshadow\" \"1\" \"lightit\" \"5\""));
    // An entity with no spawn function would be reported in the log. Checking this first explains
    // a failure better than a null pointer from one of the lookups below.
    EXPECT_EQ(h.engine.log.find("doesn't have a spawn function"), std::string::npos);
    edict_t* cig = h.Find("props_cig_machine");
    // A quarter turn has to turn the box as well: at angle 90 the machine reaches 16 along x and
    // 24 along y.
    EXPECT_FLOAT_EQ(cig->maxs[0], 16);
    EXPECT_FLOAT_EQ(cig->maxs[1], 24);
    EXPECT_EQ(cig->server_flags & SVFLAG_PROP, SVFLAG_PROP);
    EXPECT_EQ(cig->surface_material, MATERIAL_METAL_LIGHT);
    edict_t* cola = h.Find("props_cola_machine");
    EXPECT_FLOAT_EQ(cola->maxs[0], 24);   // 180 does not turn the box
    EXPECT_FLOAT_EQ(h.Find("props_crate_bust_48")->maxs[0], 24.1f);
    edict_t* bottle = h.Find("props_trashbottle");
    EXPECT_EQ(bottle->solid, ENTSOLID_NONE);
    EXPECT_FLOAT_EQ(bottle->maxs[2], 0);
    edict_t* shelf = h.Find("props_shelf");
    EXPECT_EQ(shelf->state.part_count, 5);
    EXPECT_EQ(shelf->state.parts[2].model_index, h.engine.models["models/props/shelf/pistol.mdx"]);
    // The one skin key is copied to all eight skin slots of a part. Checking part 4, the last of
    // the five, shows that the copying reaches the end of the part list.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(shelf->state.parts[4].skins[i], 2);
    edict_t* ant = h.Find("props_antenna1a");
    // The lightit value is kept in the low five bits of render_flags2 and its flag is set
    // separately.
    EXPECT_EQ(ant->state.render_flags2 & 0x1f, 5u);
    // Masking three flags and expecting just one of them also proves that the shadow and
    // directional bits are clear, which is what noshadow asks for.
    EXPECT_EQ(ant->state.render_flags2 & (RF2_LIGHTIT | RF_DIRECTIONAL_LIT | RF2_SHADOW), unsigned(RF2_LIGHTIT));
}

TEST(PropsCatalogue, DeathmatchGateFreesPropsButKeepsEmitters)
{
    struct row_t {
        const char* dm_props;
        const char* props;
        bool kept;
    };
    // Both variables have to be 1 for a prop to survive: either one at 0 removes it. The steam
    // machine and the smoke must be present in all three rows.
    for (const row_t& r : {row_t{"0", "1", false}, row_t{"1", "0", false}, row_t{"1", "1", true}}) {
        // The variables are given to the harness before the map is spawned, because the gate acts
        // while entities spawn. Setting them later would not bring a freed prop back.
        game_harness h(true, {{"deathmatch", "1"}, {"dm_props", r.dm_props}, {"props", r.props}});
        h.Spawn(world + At("props_tv", 0, 0, 0) + At("props2_vaseA", 50, 0, 0) + At("props_steam_machine", 100, 0, 0) +
                At("smoke_lg", 150, 0, 0) + At("func_explosive", 200, 0, 0, "\"model\" \"*1\""));
        SCOPED_TRACE(std::string(r.dm_props) + r.props);
        EXPECT_EQ(h.Find("props_tv") != nullptr, r.kept);
        EXPECT_EQ(h.Find("props2_vaseA") != nullptr, r.kept);
        EXPECT_EQ(h.Find("func_explosive") != nullptr, r.kept);
        EXPECT_NE(h.Find("props_steam_machine"), nullptr);
        EXPECT_NE(h.Find("smoke_lg"), nullptr);
    }
}

TEST(Crates, SpawnFlagsChooseModelsAndPushing)
{
    struct row_t {
        const char* flags;
        const char* model;
        bool breaks, pushable;
        int material;
    };
    // Flag values add up: 48 is 32 plus 16. On its own 32 selects the breakable card crate, and
    // with 16 added the crate is wooden and cannot be broken. Of these rows only flag 2 gives a
    // crate that cannot be pushed.
    const row_t rows[] = {
        {"48", "models/props/crate/stillcrate32.mdx", false, true, MATERIAL_WOOD},
        {"32", "models/props/crate/stillcard32.mdx", true, true, MATERIAL_RUG},
        {"8", "models/props/crate/stillcrate32_2.mdx", true, true, MATERIAL_WOOD},
        {"2", "models/props/crate/stillcrate32_1.mdx", true, false, MATERIAL_WOOD},
    };
    for (const row_t& r : rows) {
        game_harness h;
        h.Spawn(world + At("props_crate_bust_32", 0, 0, 0, std::string("\"spawnflags\" \"") + r.flags + "\""));
        edict_t* c = h.Find("props_crate_bust_32");
        SCOPED_TRACE(r.flags);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->state.parts[0].model_index, h.engine.models[r.model]);
        EXPECT_EQ(c->damage_mode == 1, r.breaks);
        // Pushing works through the touch function, so a crate that stays put has none, and its
        // movetype is static instead of stepper. Health 10 and mass 400 are the same for every
        // flag value.
        EXPECT_EQ(c->touch != nullptr, r.pushable);
        EXPECT_EQ(c->movetype, r.pushable ? ENTMOVE_STEPPER : ENTMOVE_STATIC);
        EXPECT_EQ(c->surface_material, r.material);
        EXPECT_EQ(c->health, 10);
        EXPECT_EQ(c->mass, 400);
    }
}

TEST(Crates, PlayerOfMass200PushesA400CrateOneUnitATouch)
{
    phys_world w(Room());
    edict_t* crate = Place("props_crate_bust_32", 0, 0, 16);
    w.Frames(3);   // settles on the floor
    ASSERT_EQ(crate->groundentity, g_edicts);
    // The pusher stands on the -x side at the same y, so a push must move the crate along +x only.
    // Touch is called directly, so the two boxes need not meet.
    edict_t* pusher = w.Box(ENTMOVE_STEPPER, G_TempVec(-40, 0, 16), 16, 32);
    pusher->mass = 200;
    pusher->groundentity = g_edicts;
    float x = crate->state.origin[0];
    // A null plane means an ordinary push. The pusher has half the crate's mass, and one call is
    // expected to move the crate one unit and to start the scraping sound.
    crate->touch(crate, pusher, nullptr, nullptr);
    EXPECT_NEAR(crate->state.origin[0] - x, 1.0f, 0.01f);
    EXPECT_NEAR(crate->state.origin[1], 0.0f, 0.01f);
    EXPECT_EQ(w.h.engine.SoundName(crate->state.sound), "world/crate1.wav");

    // A pull while the puller stands still moves nothing.
    Vec3_Copy(pusher->state.origin, pusher->state.old_origin);
    // The plane argument doubles as a signal: a zeroed plane whose type is the use marker tells
    // touch that the other entity is pulling.
    plane_t pull{};
    pull.type = PUSH_USE_MARKER;
    // The push has already moved the crate, so the starting position is read again before the pull
    // is measured.
    x = crate->state.origin[0];
    crate->touch(crate, pusher, &pull, nullptr);
    EXPECT_EQ(crate->state.origin[0], x);
    // Once it moves the crate follows it.
    pusher->state.old_origin[0] += 4;
    // The old origin now lies 4 units to the +x side of the present one, so the puller has moved 4
    // units toward -x. The crate follows in that direction, but by one unit, not four.
    crate->touch(crate, pusher, &pull, nullptr);
    EXPECT_NEAR(crate->state.origin[0] - x, -1.0f, 0.01f);
    EXPECT_EQ(crate->pulled, 1);
}

TEST(Crates, WoodenCrateBreaksDropsContentsAndFades)
{
    for (const char* item : {"", "item_armor_helmet"}) {
        game_harness h;
        // With no item the key is left out altogether instead of being written with an empty
        // value.
        std::string keys = item[0] ? std::string("\"item\" \"") + item + "\"" : "";
        h.Spawn(world + At("props_crate_bust_32", 0, 0, 0, keys));
        edict_t* c = h.Find("props_crate_bust_32");
        ASSERT_NE(c, nullptr);
        // Ten points equal the crate's default health. The break shows at once, before any frame
        // runs: the crate stops blocking and its first part changes to another model.
        Hurt(c, g_edicts, 10);
        EXPECT_EQ(c->solid, ENTSOLID_NONE);
        EXPECT_EQ(c->state.parts[0].model_index, h.engine.models["models/props/crate/crate32_1.mdx"]);
        int frames = 0;
        // The frame count is itself checked, so the loop runs one frame at a time. The limit of 40
        // ends it if the crate is never freed.
        while (c->in_use && frames < 40) {
            h.Frames(1);
            frames++;
        }
        SCOPED_TRACE(item);
        EXPECT_FALSE(c->in_use && c->classname && std::strcmp(c->classname, "props_crate_bust_32") == 0);
        EXPECT_EQ(frames, 22);   // 21 ticks of countdown after the first think
        // A crate holding an item drops it and throws no wood.
        EXPECT_EQ(Count("debris") > 0, item[0] == 0);
        EXPECT_EQ(h.Find("item_armor_helmet") != nullptr, item[0] != 0);
    }
}

TEST(Crates, AmmoCrateOpensToAPipeAndExplodesOtherwise)
{
    for (const char* weapon : {"Pipe", "pistol"}) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(world + At("info_player_deathmatch", -200, 0, 0) +
                At("props_ammocrate_bust", 0, 0, 0, "\"item\" \"item_armor_helmet\""));
        edict_t* p = gametest::Join(h, 1, "Bob");
        p->client_record->pers.weapon = G_ItemByName(weapon);
        // Confirms that the item name was found, since the outcome depends on the weapon the
        // attacker's client record holds and not on the kind of damage dealt.
        ASSERT_NE(p->client_record->pers.weapon, nullptr);
        edict_t* crate = h.Find("props_ammocrate_bust");
        ASSERT_NE(crate, nullptr);
        Hurt(crate, p, 10);
        // Thirty frames give the crate time to open or explode and then to fade, so the last count
        // can expect it gone in both cases.
        h.Frames(30);
        bool opened = std::strcmp(weapon, "Pipe") == 0;
        SCOPED_TRACE(weapon);
        EXPECT_EQ(TempEntities(h.engine, TE_EXPLOSION_DEBRIS).size(), opened ? 0u : 1u);
        // The helmet comes out only when the crate was opened with the pipe; the explosion leaves
        // no item behind.
        EXPECT_EQ(h.Find("item_armor_helmet") != nullptr, opened);
        EXPECT_EQ(Count("props_ammocrate_bust"), 0);   // faded out either way
    }
}

TEST(Breakables, DefaultHealthAndBurst)
{
    for (const char* health : {"", "10"}) {
        game_harness h;
        std::string keys = health[0] ? std::string("\"health\" \"") + health + "\"" : "";
        h.Spawn(world + At("props2_vaseA", 0, 0, 0, keys));
        edict_t* v = h.Find("props2_vaseA");
        ASSERT_NE(v, nullptr);
        // A vase without a health key breaks at 25. The first hit stops one point short, 24 or 9,
        // and must leave it breakable, so the single point that follows finds the exact limit.
        int needed = health[0] ? 10 : 25;
        Hurt(v, g_edicts, needed - 1);
        EXPECT_EQ(v->damage_mode, 1) << health;
        Hurt(v, g_edicts, 1);
        EXPECT_EQ(v->damage_mode, 0) << health;
        // Breaking switches damage off at once, but the vase is removed and its 14 pieces are
        // counted only after frames have run.
        h.Frames(2);
        EXPECT_EQ(Count("props2_vaseA"), 0);
        EXPECT_EQ(Count("debris"), 14);
    }
}

TEST(Breakables, DeadBodySpillsBloodAndLeavesItsItem)
{
    game_harness h;
    h.Spawn(world + At("props2_deadguy", 0, 0, 0, "\"item\" \"item_armor_helmet\"") + At("props3_dead_dorvel", 99, 0, 0, "\"item\" \"nothing\""));
    // An unknown item name is reported while the map spawns, with class name, position and item,
    // so the message is already in the log before anything is hit.
    EXPECT_NE(h.engine.log.find("props3_dead_dorvel at (99 0 0) has bad item: nothing"), std::string::npos);
    edict_t* body = h.Find("props2_deadguy");
    EXPECT_EQ(body->server_flags & (SVFLAG_PROP | SVFLAG_CORPSE), SVFLAG_PROP | SVFLAG_CORPSE);
    EXPECT_EQ(body->health, 50);
    Hurt(body, g_edicts, 50);
    // No frame runs between the hit and these checks: the 20 bursts, the 20 splashes, the removal
    // of the body and its item all have to come from the damage call itself.
    EXPECT_EQ(TempEntities(h.engine, TE_GIB_BURST).size(), 20u);
    EXPECT_EQ(TempEntities(h.engine, TE_SPLASH).size(), 20u);
    EXPECT_EQ(Count("props2_deadguy"), 0);
    EXPECT_NE(h.Find("item_armor_helmet"), nullptr);
}

TEST(FallingProps, ShelvesFallOnTheFirstHitAndStay)
{
    struct row_t {
        const char* classname;
        int limit;
        int extras;
        bool stops_blocking;
    };
    // The limit is the frame the fall ends on. Extras counts the additional entities that make up
    // the shelf, and the last column tells whether the fallen shelf lets players through.
    const row_t rows[] = {
        {"props_shelfB_fall", 75, 2, false},
        {"props_shelf_fall", 84, 1, false},
        {"props2_shelf_metal_A_fall", 62, 2, true},
        {"props2_shelf_metal_B_fall", 76, 2, true},
    };
    for (const row_t& r : rows) {
        game_harness h;
        h.Spawn(world + At(r.classname, 0, 0, 0, "\"skin\" \"3\""));
        edict_t* s = h.Find(r.classname);
        SCOPED_TRACE(r.classname);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->handle2, nullptr);
        // The second handle has just been asserted, so it accounts for the 1, and the first handle
        // adds another when it is set.
        EXPECT_EQ((s->handle != nullptr) + 1, r.extras);
        EXPECT_EQ(s->state.parts[0].skins[0], 3);
        EXPECT_EQ(s->handle2->state.parts[4].skins[0], 0);   // the extra entities keep skin 0
        Hurt(s, g_edicts, 1);
        EXPECT_EQ(s->damage_mode, 0);
        // The fall advances one frame a tick. Ten ticks more than needed show that the shelf and
        // its extra entity stop on the last frame and neither loop nor disappear.
        h.Frames(r.limit + 10);
        EXPECT_TRUE(s->in_use);
        EXPECT_EQ(s->state.frame, r.limit);
        EXPECT_EQ(s->handle2->state.frame, r.limit);
        EXPECT_EQ(s->solid, r.stops_blocking ? ENTSOLID_NONE : ENTSOLID_BOX);
    }
}

TEST(FallingProps, WallShowsOnFrameOneAndIsGoneAtFrameForty)
{
    game_harness h;
    h.Spawn(world + At("props_wall_fall", 0, 0, 0, "\"targetname\" \"w\""));
    edict_t* wall = h.Find("props_wall_fall");
    ASSERT_NE(wall, nullptr);
    EXPECT_TRUE(wall->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(wall->solid, ENTSOLID_NONE);
    wall->use(wall, g_edicts, g_edicts);
    int last_frame = -1, first_fade = -1;
    for (int tick = 1; tick <= 45 && wall->in_use; tick++) {
        h.Frames(1);
        // The check sits between the tick and the reads, so last_frame keeps the value from the
        // final tick on which the wall still existed.
        if (!wall->in_use)
            break;
        last_frame = wall->state.frame;
        EXPECT_FALSE(wall->server_flags & SVFLAG_NOT_SENT);
        if (first_fade < 0 && (wall->state.render_flags2 & RF2_FADING))
            first_fade = tick;
    }
    EXPECT_FALSE(wall->in_use);
    EXPECT_EQ(last_frame, 40);
    EXPECT_EQ(first_fade, 20);
}

TEST(Machines, EmittersClampTheirKeys)
{
    game_harness h;
    h.Spawn(world + At("smoke_sm", 0, 0, 0, "\"alphalevel\" \"15\"") + At("smoke_lg", 64, 0, 0) +
            At("props_steam_machine", 128, 0, 0, "\"firetype\" \"150\" \"deadticks\" \"-3\""));
    // Drops whatever was sent during the spawn, so the exact counts below cover only these two
    // frames.
    h.engine.multicasts.clear();
    h.Frames(2);
    auto smoke = TempEntities(h.engine, TE_SMOKE_BURST);
    ASSERT_EQ(smoke.size(), 2u);
    // kind, position (6), size, opacity
    EXPECT_EQ(smoke[0][8], 10);
    // An alphalevel of 15 is cut to 10. The second emitter has no such key and sends 0.
    EXPECT_EQ(smoke[0][9], 10);
    EXPECT_EQ(smoke[1][8], 30);
    EXPECT_EQ(smoke[1][9], 0);
    auto steam = TempEntities(h.engine, TE_SMOKE_COLUMN);
    ASSERT_EQ(steam.size(), 1u);
    // kind, position (6), direction (1), steps, puffs, spacing, size, opacity
    EXPECT_EQ(steam[0][9], 15);
    // The deadticks value of -3 travels as one unsigned byte, and 256 - 3 is 253.
    EXPECT_EQ(steam[0][10], 253);
    EXPECT_EQ(steam[0][11], 5);
}

TEST(Machines, ExtinguisherExplodesWithDefaultDamage)
{
    game_harness h;
    h.Spawn(world + At("props_extinguisherA", 0, 0, 0));
    edict_t* e = h.Find("props_extinguisherA");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dmg, 25);
    Hurt(e, g_edicts, 5);
    auto blasts = TempEntities(h.engine, TE_EXPLOSION_DEBRIS);
    ASSERT_EQ(blasts.size(), 1u);
    // The size byte fits half the default damage with the fraction dropped: 25 / 2 gives 12.
    EXPECT_EQ(blasts[0][9], 12);   // kind, position (6), direction (1), size
    h.Frames(2);
    EXPECT_EQ(Count("props_extinguisherA"), 0);
    EXPECT_EQ(Count("debris"), 14);
}

TEST(Machines, RadioWithHealth666NeverBreaks)
{
    game_harness h;
    h.Spawn(world + At("props_radio", 0, 0, 0, "\"health\" \"666\" \"target\" \"t\"") + At("props_radio", 64, 0, 0));
    edict_t* tough = h.Find("props_radio");
    // Passing the first radio makes the search continue after it, so the map text must list the
    // tough radio first.
    edict_t* plain = h.Find("props_radio", tough);
    EXPECT_EQ(tough->damage_mode, 0);
    EXPECT_EQ(plain->health, 25);
    Hurt(plain, g_edicts, 25);
    EXPECT_EQ(plain->damage_mode, 0);
    EXPECT_EQ(TempEntities(h.engine, 12).size(), 1u);
}

TEST(Scenery, LoopsGlassAndPinball)
{
    game_harness h;
    h.Spawn(world + At("props2_sign", 0, 0, 0) + At("props2_clothesline", 64, 0, 0, "\"spawnflags\" \"2\"") +
            At("props3_decanter", 128, 0, 0, "\"skin\" \"2\"") + At("props2_pinball_machine", 192, 0, 0, "\"spawnflags\" \"12\"") +
            At("props2_boat_animate", 400, 0, 0, "\"angle\" \"90\"") + At("props2_flag", 600, 0, 0, "\"spawnflags\" \"12\""));
    edict_t* sign = h.Find("props2_sign");
    int highest = 0;
    // The sign loops, so the frame it ends on says little. The highest frame over 50 ticks shows
    // where the loop turns back, and the same ticks prove that the clothesline with flag 2 stays
    // on frame 0.
    for (int i = 0; i < 50; i++) {
        h.Frames(1);
        highest = std::max(highest, sign->state.frame);
    }
    EXPECT_EQ(highest, 40);
    EXPECT_EQ(h.Find("props2_clothesline")->state.frame, 0);
    edict_t* boat = h.Find("props2_boat_animate");
    EXPECT_FLOAT_EQ(boat->maxs[1], 160);
    ASSERT_NE(boat->handle, nullptr);
    // The boat is made of two entities whose animations have to stay in step, here after 50 ticks.
    EXPECT_EQ(boat->handle->state.frame, boat->state.frame);
    EXPECT_EQ(h.Find("props2_flag")->state.model_index, h.engine.models["models/props/flag/flag1.md2"]);

    edict_t* pin = h.Find("props2_pinball_machine");
    EXPECT_EQ(pin->state.parts[0].model_index, h.engine.models["models/props/pin3/pinball_m.mdx"]);
    pin->use(pin, g_edicts, g_edicts);
    h.Frames(10);
    pin->use(pin, g_edicts, g_edicts);
    int frames = 0;
    // The run lasts 45 ticks and 10 have passed at the second use. Had that use restarted the
    // animation, 45 more would be needed instead of 35.
    while (pin->state.frame != 0 && frames < 100) {
        h.Frames(1);
        frames++;
    }
    EXPECT_EQ(frames, 45 - 10);   // a second use only re-arms the run

    // The decanter's glass shows the body's skin and a fixed fade.
    bool found = false;
    // The glass is an entity of its own, so it is looked up by the model of its first part.
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (e->in_use && e->state.parts[0].model_index == h.engine.models["models/props/decanter/glass.mdx"]) {
            found = true;
            EXPECT_EQ(e->state.effects, 100);
            EXPECT_EQ(e->state.parts[0].skins[0], 2);
            EXPECT_TRUE(e->state.render_flags2 & RF2_FADING);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace propstest

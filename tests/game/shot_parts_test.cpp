// A player's bullet against a character's model-part boxes with the real collision traces: a
// part box that reaches out of the character's own box (a dog turned a little, a hat above the
// head) still takes the shot that enters the character's box inside it.
#include <gtest/gtest.h>

#include <string>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/game_helpers.h"
#include "tests/game/phys_world.h"

namespace shot_parts_test {

using gametest::phys_world;

bsp_scene_t Range()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -256, 0}, {512, 256, 256});
    return scene;
}

TEST(ShotParts, ABulletEnteringTheCharactersBoxInsideAPartBoxStrikesThatPart)
{
    struct row_t {
        const char* name;
        float part_box[6];   // the body part's box about the character's origin
        int take;            // of a 10-point bullet, the body region doubling it on skill 1
    } rows[] = {
        {"inside its box", {-8, -11, -20, 8, 11, 30}, 20},
        {"reaching out in front", {-20, -11, -20, 20, 11, 30}, 20},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        phys_world w(Range(), {{"skill", "1"}, {"deathmatch", "0"}});
        w.h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_start", -200, 0, 24) +
                  gametest::At("cast_thug", 100, 0, 24));
        edict_t* shooter = gametest::Join(w.h, 1, "Bob");
        edict_t* c = w.h.Find("cast_thug");
        ASSERT_NE(c, nullptr);
        ASSERT_FLOAT_EQ(c->maxs[0], 16.0f);
        // One part, one object: the body.
        static float box[6];
        std::copy(r.part_box, r.part_box + 6, box);
        void** storage = G_ObjectBoundsStorage();
        int32_t* count = G_ObjectBoundsCount();
        void* saved = storage[0];
        const int32_t saved_count = *count;
        storage[0] = box;
        *count = 1;
        c->state.part_count = 3;
        for (int part : {PART_HEAD, PART_LEGS, PART_BODY})
            c->state.parts[part] = {};
        c->state.parts[PART_BODY].model_index = 1;
        c->state.parts[PART_BODY].object_bounds[0] = 1;
        Vec3_Clear(c->state.angles);
        phys_world::Link(c);
        c->health = c->health_max = 1000;

        const vec3_t muzzle = {0, 0, 40}, along_x = {1, 0, 0};
        W_FireBullet(shooter, muzzle, along_x, 10, 0, 0, 0, KILL_PISTOL);
        EXPECT_EQ(c->health, 1000 - r.take);
        storage[0] = saved;
        *count = saved_count;
    }
}

}  // namespace shot_parts_test

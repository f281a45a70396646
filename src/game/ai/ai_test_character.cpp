// A stand-in character for tests of damage until the character types are built: a standing box
// with head, legs and body parts (object bounds of the thug model), 100 health, a male voice,
// a pain reaction that turns it on its attacker and a die function that leaves its body.
#include "game/ai/ai_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

constexpr int TEST_CHARACTER_HEALTH = 100;
constexpr int TEST_CHARACTER_GIB_HEALTH = -40;

}  // namespace

static void test_character_pain(edict_t* self, edict_t* other, float kick, int damage, int part, int object)
{
    (void)kick, (void)damage, (void)part, (void)object;
    if (other && other != g_edicts)
        self->enemy = other;
}

static void test_character_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point,
                               int part, int object)
{
    (void)inflictor, (void)attacker, (void)damage, (void)point, (void)part, (void)object;
    self->dead_state = DEAD;
    self->movetype = ENTMOVE_FALL;
    gi.link_entity(self);
}

void test_character(edict_t* ent)
{
    if (!G_CvarValue("g_test_characters", "0")) {
        ED_Release(ent);
        return;
    }
    if (!AI_RegisterCharacter(ent)) {
        ED_Release(ent);
        return;
    }
    ent->server_flags |= SVFLAG_CHARACTER;
    ent->solid = ENTSOLID_BOX;
    ent->movetype = ENTMOVE_STEPPER;
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 48);
    ent->stand_top = 48;
    ent->eye_height = 40;
    ent->mass = 200;
    ent->health = ent->health_max = TEST_CHARACTER_HEALTH;
    ent->gib_health = TEST_CHARACTER_GIB_HEALTH;
    ent->damage_mode = 1;
    ent->voice_kind = 1;
    ent->pain = test_character_pain;
    ent->die = test_character_die;
    static const char* const part_files[3] = {"models/actors/thug/head.mdx", "models/actors/thug/legs.mdx",
                                              "models/actors/thug/body.mdx"};
    ent->state.part_count = 3;
    for (int p = 0; p < 3; p++) {
        mdxpart_t& part = ent->state.parts[p];
        part = {};
        part.model_index = gi.model_index(part_files[p]);
        gi.get_object_bounds(part_files[p], &part);
    }
    gi.link_entity(ent);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(test_character_pain);
G_SAVED_FUNCTION(test_character_die);

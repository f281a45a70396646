// Helpers the game module's scenario tests share: map text for an entity at a point, a target
// for fighters, a player joining through the export table, the temp entities multicast so far, and model parts with
// object bounds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/game/fake_engine.h"

namespace gametest {

inline std::string At(const char* classname, int x, int y, int z, const std::string& extra = "")
{
    return "{ \"classname\" \"" + std::string(classname) + "\" \"origin\" \"" + std::to_string(x) + " " +
           std::to_string(y) + " " + std::to_string(z) + "\" " + extra + " }\n";
}

// A still target for a fighter's shots and blows: it takes damage and never dies of it.
inline edict_t* FightProbe(float x, float y, float z)
{
    edict_t* p = ED_Alloc();
    p->classname = const_cast<char*>("probe");
    Vec3_Set(p->state.origin, x, y, z);
    Vec3_Set(p->mins, -16, -16, -24);
    Vec3_Set(p->maxs, 16, 16, 48);
    p->solid = ENTSOLID_BOX;
    p->health = 100000;
    p->damage_mode = 1;
    p->eye_height = 40;
    return p;
}

// Client n connects with a name and a skin and enters the game.
inline edict_t* Join(game_harness& h, int n, const char* name, const char* skin = "male_thug/001 002 003")
{
    char info[MAX_USERINFO_TEXT];
    std::snprintf(info, sizeof info, "\\name\\%s\\skin\\%s\\ver\\120", name, skin);
    edict_t* ent = &g_edicts[n];
    EXPECT_EQ(h.api->client_connect(ent, info), 1);
    h.api->client_begin(ent);
    return ent;
}

// Multicasts whose temp-entity kind is the given one.
inline std::vector<std::vector<unsigned char>> TempEntities(const fake_engine& e, int kind)
{
    std::vector<std::vector<unsigned char>> out;
    for (const auto& [to, bytes] : e.multicasts)
        if (bytes.size() >= 2 && bytes[0] == svc_temp_entity && bytes[1] == kind)
            out.push_back(bytes);
    return out;
}

// Two object-bounds boxes in the game's storage while it lives: id 1 a head (z 40..56), id 2 a
// leg (z -24..10). Given to an entity: the head (part 0), two leg objects of which the second is
// hidden (part 1), and the held weapon (part 3), which is never struck.
class object_bounds_scope {
public:
    object_bounds_scope()
    {
        void** storage = G_ObjectBoundsStorage();
        saved_count_ = *G_ObjectBoundsCount();
        for (int i = 0; i < 2; i++)
            saved_[i] = storage[i];
        storage[0] = head_;
        storage[1] = leg_;
        *G_ObjectBoundsCount() = 2;
    }
    ~object_bounds_scope()
    {
        void** storage = G_ObjectBoundsStorage();
        for (int i = 0; i < 2; i++)
            storage[i] = saved_[i];
        *G_ObjectBoundsCount() = saved_count_;
    }
    object_bounds_scope(const object_bounds_scope&) = delete;
    object_bounds_scope& operator=(const object_bounds_scope&) = delete;
    static void GiveParts(edict_t* e)
    {
        e->state.part_count = 4;
        for (int p : {0, 1, 3}) {
            e->state.parts[p].model_index = 1;
            e->state.parts[p].object_bounds[0] = p == 0 ? 1 : 2;
        }
        e->state.parts[1].object_bounds[1] = 2;
        e->state.parts[1].hidden_objects = 2;
    }

private:
    float head_[6] = {-4, -4, 40, 4, 4, 56};
    float leg_[6] = {-8, -6, -24, 8, 6, 10};
    void* saved_[2] = {};
    int32_t saved_count_ = 0;
};

}  // namespace gametest

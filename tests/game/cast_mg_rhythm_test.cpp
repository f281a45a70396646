// The whore's heavy machine gun keeps its own rhythm: three shots, the burst sound on the first,
// then six quiet calls; two such characters firing side by side keep their own pace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ai/ai_local.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::FightProbe;
using gametest::game_harness;

namespace {

constexpr int HMG = 0x10;

int BurstSounds(const gametest::fake_engine& engine, const edict_t* e)
{
    int n = 0;
    for (const auto& s : engine.entity_sounds)
        if (s.ent == e && s.channel == 1 && engine.SoundName(s.sound) == "weapons/hmg/hmg.wav")
            n++;
    return n;
}

// One call of the crouched machine-gun frame; true when it fired (a shot's noise lasts beyond
// its frame).
bool FireOnce(edict_t* e)
{
    e->maxs[2] = 24;   // the crouch set: no burst limit
    e->noise_time = -1;
    Cast_FireHeavyWeapon(e);
    return e->noise_time >= level.level_time;
}

}  // namespace

TEST(CastMachineGunRhythm, TwoWhoresFiringSideBySideKeepTheirOwnPace)
{
    game_harness h(true, {{"skill", "0"}});
    const std::string keys = "\"spawnflags\" \"" + std::to_string(HMG) + "\"";
    h.Spawn(std::string("{ \"classname\" \"worldspawn\" }\n") + At("info_player_start", -400, 0, 0) +
            At("cast_whore", 0, 0, 0, keys) + At("cast_whore", 0, 300, 0, keys));
    std::vector<edict_t*> whores;
    for (edict_t* e = nullptr; (e = G_FindByField(e, offsetof(edict_t, classname), "cast_whore"));)
        whores.push_back(e);
    ASSERT_EQ(whores.size(), 2u);
    for (edict_t* w : whores) {
        w->groundentity = g_edicts;
        w->enemy = FightProbe(300, w->state.origin[1], 0);
    }

    // Each one's own calls: fire, fire, fire, then six quiet ones, over and over.
    const std::string pattern = "FFF......FFF......";
    std::string fired[2];
    for (size_t call = 0; call < pattern.size(); call++) {
        level.level_time += 0.1f;
        for (int i = 0; i < 2; i++)
            fired[i] += FireOnce(whores[i]) ? 'F' : '.';
    }
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fired[i], pattern);
        EXPECT_EQ(BurstSounds(h.engine, whores[i]), 2);   // on the first shot of each burst
    }
}

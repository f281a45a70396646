// The sample's character models against the move sets: every frame a type's sets play is a frame
// of every part the sample's builder writes for that type, and every set of the module is found
// among some type's sets, so that a new set cannot slip past this check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/ai/ai_local.h"
#include "game/ai/ai_services.h"
#include "tools/lib/character_models.h"

namespace {

void Add(std::set<const moveset_t*>& out, const moveset_t* m)
{
    if (m)
        out.insert(m);
}

void AddList(std::set<const moveset_t*>& out, moveset_t* const* list)
{
    for (; list && *list; list++)
        out.insert(*list);
}

// The sets a type's tables and its own named sets hold.
std::set<const moveset_t*> SetsOf(int kind)
{
    std::set<const moveset_t*> out;
    const cast_type_t& t = Cast_Type(kind);
    for (moveset_t* m : {t.moves.stand, t.moves.crstand, t.moves.run, t.moves.runwalk, t.moves.crwalk, t.moves.jump,
                         t.moves.crouch_down, t.moves.stand_up, t.moves.avoid_walk, t.moves.avoid_run,
                         t.moves.avoid_reverse_walk, t.moves.avoid_reverse_run, t.moves.avoid_crwalk,
                         t.moves.lside_step, t.moves.rside_step, t.moves.start_climb, t.moves.end_climb, t.moves.evade,
                         t.moves.stand_evade, t.pain_head, t.death_head, t.burning, t.evade_stand, t.evade_turn})
        Add(out, m);
    for (moveset_t* m : t.pain_body)
        Add(out, m);
    for (moveset_t* m : t.pain_legs)
        Add(out, m);
    AddList(out, t.talk);
    AddList(out, t.deaths);
    if (const pistol_sets_t* p = Cast_PistolSets(kind)) {
        for (moveset_t* m : {p->draw, p->shoot, p->reload, p->draw_turn, p->draw_turn_back, p->turn_shoot,
                             p->shoot_crouch, p->advance_shoot, p->run_shoot, p->retreat_shoot, p->backaway_shoot,
                             p->dodge_left, p->dodge_right, p->melee_low, p->lunge})
            Add(out, m);
        for (moveset_t* m : p->melee)
            Add(out, m);
        for (moveset_t* m : p->melee_crouch)
            Add(out, m);
    }
    if (const heavy_sets_t* h = Cast_HeavySets(kind)) {
        for (int w = 0; w < HEAVY_WEAPONS; w++)
            for (moveset_t* m : {h->shoot[w], h->advance_shoot[w], h->run_shoot[w], h->dodge_left[w], h->dodge_right[w]})
                Add(out, m);
        for (moveset_t* m : {h->shotgun_walk_advance, h->retreat_shoot, h->shoot_crouch, h->reload, h->fidget})
            Add(out, m);
        for (int i = 0; i < 3; i++)
            Add(out, h->mg_recover[i]), Add(out, h->rocket_recover[i]);
    }
    // The sets a type's own code takes by name.
    switch (kind) {
    case CAST_BITCH: Add(out, &bitch_avoid_crwalk); break;
    case CAST_RUNT: Add(out, &runt_stand_evade_bold), Add(out, &runt_evade_stand_bold); break;
    case CAST_PUNK: Add(out, &punk_runwalk_beam), AddList(out, punk_talk_shotgun); break;
    case CAST_SHORTY: Add(out, &shorty_runwalk_beam); break;
    case CAST_WHORE: Add(out, &whore_runwalk_beam), AddList(out, whore_talk_shotgun); break;
    case CAST_THUG_SIT:
        Add(out, &thug_sit_standing_idle), Add(out, &thug_sit_rise);
        AddList(out, thug_sit_seated_gestures), AddList(out, thug_sit_talk_gestures);
        break;
    case CAST_DOG:
        for (moveset_t* m : {&dog_alert_stand, &dog_sniff, &dog_bark, &dog_bite_low, &dog_bite_high, &dog_leap})
            Add(out, m);
        break;
    case CAST_BUM_SIT: Add(out, &bum_sit_burning); break;
    default: break;
    }
    return out;
}

int HighestFrame(const moveset_t* m) { return m->first_frame > m->last_frame ? m->first_frame : m->last_frame; }

// Frame counts of the builder's model files, by path.
std::map<std::string, int> ModelFrames()
{
    std::map<std::string, int> out;
    for (const pak_file_t& f : Tool_CharacterModelFiles()) {
        if (f.name.size() < 4 || f.name.compare(f.name.size() - 4, 4, ".mdx") != 0)
            continue;
        constexpr size_t frames_at = 36;   // ident, version, skin size, frame size, counts before it
        EXPECT_GE(f.data.size(), frames_at + 4) << f.name;
        if (f.data.size() < frames_at + 4)
            continue;
        int32_t frames = 0;
        std::memcpy(&frames, f.data.data() + frames_at, 4);
        out[f.name] = frames;
    }
    return out;
}

}  // namespace

TEST(SampleCharacterModels, EveryPartHoldsEveryFrameOfItsTypesMoveSets)
{
    const std::map<std::string, int> models = ModelFrames();
    for (int kind = 0; kind < CAST_KINDS; kind++) {
        const cast_type_t& t = Cast_Type(kind);
        const std::string dir = std::string("models/actors/") + t.folder + "/";
        int highest = -1;
        const moveset_t* widest = nullptr;
        for (const moveset_t* m : SetsOf(kind))
            if (HighestFrame(m) > highest)
                highest = HighestFrame(m), widest = m;
        ASSERT_NE(widest, nullptr) << t.classname;
        int parts = 0;
        for (const auto& [name, frames] : models) {
            if (name.rfind(dir, 0) != 0)
                continue;
            parts++;
            EXPECT_GT(frames, highest) << name << " of " << t.classname << " lacks frame " << highest << " (set "
                                       << widest->first_frame << "-" << widest->last_frame << ")";
        }
        EXPECT_GT(parts, 0) << "no model parts under " << dir;
    }
}

TEST(SampleCharacterModels, EveryCharacterSetBelongsToAType)
{
    std::set<const moveset_t*> owned;
    for (int kind = 0; kind < CAST_KINDS; kind++)
        for (const moveset_t* m : SetsOf(kind))
            owned.insert(m);
    // The fighters' on-demand pain and death sets are picked by the pain and death code alone and
    // the episode's scripted walks belong to its people, not to a type.
    std::set<const moveset_t*> others;
    for (int i = 0; i < Cast_PainDeathSetCount(); i++)
        others.insert(Cast_PainDeathSet(i));
    int numbered = 0;
    for (int n = 1; const moveset_t* m = AI_MoveSetOfNumber(n); n++) {
        numbered++;
        if (others.count(m) || EP_MoveSetNumber(m) > 0)
            continue;
        EXPECT_TRUE(owned.count(m)) << "set " << n << " (" << m->first_frame << "-" << m->last_frame
                                    << ") is in no type's sets";
    }
    EXPECT_GT(numbered, static_cast<int>(owned.size()) / 2);
}

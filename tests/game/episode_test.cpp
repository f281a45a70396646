// The episode layer: neutral hooks without an episode, the help pages and icon, the bar door
// guard's fee, hiring (ordinary and the last episode's gang leaders) and the first district's
// radio and alarm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/episode/ep_local.h"
#include "game/player/p_cmds.h"
#include "game/player/p_services.h"
#include "tests/game/game_helpers.h"

using gametest::game_harness;

namespace eptest {

// A single-player map of an episode (0: no key) with one player.
struct ep_fixture {
    game_harness h{true, {{"deathmatch", "0"}, {"maxclients", "1"}}};
    edict_t* player;
    explicit ep_fixture(int episode, const std::string& extra = "", const char* map = "testmap", int past = 50)
    {
        std::string world = episode ? "{ \"classname\" \"worldspawn\" \"episode\" \"" + std::to_string(episode) + "\" }\n"
                                    : "{ \"classname\" \"worldspawn\" }\n";
        h.Spawn(world + gametest::At("info_player_start", 0, 0, 24) + extra, map);
        player = gametest::Join(h, 1, "Bob");
        h.Frames(past);   // answers and sightings need a past
    }
    // A registered character of a cast name at x.
    edict_t* Cast(const char* name, int group, float x = 64)
    {
        edict_t* c = ED_Alloc();
        c->classname = const_cast<char*>("cast_thug");
        c->server_flags |= SVFLAG_CHARACTER;
        c->talk = [](edict_t*, edict_t*) {};
        c->cast_group = group;
        c->health = 100;
        c->voice_kind = 1;
        c->name = G_CopyToLevel(name);
        c->state.origin[0] = x;
        EXPECT_EQ(AI_RegisterCharacter(c), 1);
        EP_SetNameIndex(c);
        return c;
    }
    int Icons()
    {
        int n = 0;
        for (edict_t* e = nullptr; (e = h.Find("showhelp", e));)
            n++;
        return n;
    }
    // Runs one frame, advancing the level time by the frame.
    void Frame() { h.Frames(1); }
    bool Said(const char* owner, const char* role, int n = 0)
    {
        return EP_Line(owner, role, n)->last_spoken == level.level_time;
    }
};

// Presses key1 (yes) or key3 (no) at a character that holds an answer function.
void Answer(edict_t* player, edict_t* c, int answer)
{
    aimemory_t* r = AI_Memory(c, player);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->response, nullptr);
    r->response(player, c, answer);
}

}  // namespace eptest

using eptest::ep_fixture;

TEST(EpisodeDispatch, WithoutAnEpisodeEveryHookIsNeutralAndLogsItsLookups)
{
    for (int episode : {0, 7, -1}) {
        SCOPED_TRACE(episode);
        ep_fixture f(episode);
        EXPECT_EQ(level.current_episode, 0);   // outside 1..6 counts as none
        edict_t* guard = f.Cast("Hurlo", 2);
        EXPECT_EQ(guard->name_index, 18);
        edict_t* stranger = f.Cast("Nobody", 2);
        EXPECT_EQ(stranger->name_index, -1);
        EXPECT_NE(f.h.engine.log.find("EP_SetNameIndex: Un-matched \"name\" (Nobody)"), std::string::npos);
        EXPECT_EQ(EP_GetCharacter("ghost"), nullptr);
        EXPECT_NE(f.h.engine.log.find("EP_GetCharacter: couldn't find ghost"), std::string::npos);
        EXPECT_EQ(EP_GetCharacter("HURLO"), guard);

        aimemory_t* r = EP_RecordOf(guard, f.player);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(EP_CheckSighting(guard, f.player, r), 0);
        EXPECT_EQ(EP_SpeechHook(guard, f.player, SPEECH_OPENS), 0);
        EXPECT_EQ(EP_OrderResponse(f.player, guard), 1);
        EXPECT_EQ(EP_IsOrderScripted(f.player, guard), 0);
        EXPECT_EQ(EP_NoticeDeadBody(guard, guard), 0);
        std::snprintf(game.help_text2, sizeof game.help_text2, "kept");
        EP_HelpText(f.player, 1);
        EXPECT_STREQ(game.help_text2, "kept");
        EP_SetEpisodeFlags(f.player, 0x1);
        EXPECT_EQ(f.Icons(), 0);   // no episode lights the icon
    }
}

TEST(EpisodeCast, FirstCharacterOfANameDecidesAndTheDeadAreNotFound)
{
    ep_fixture f(1);
    edict_t* first = f.Cast("hurlo", 2);
    edict_t* second = f.Cast("Hurlo", 2, 128);
    EXPECT_EQ(EP_FindCast(18), first);
    first->health = 0;
    EXPECT_EQ(EP_FindCast(18), nullptr);
    EXPECT_EQ(EP_GetCharacter("Hurlo"), nullptr);
    EXPECT_EQ(f.h.engine.log.find("couldn't find Hurlo"), std::string::npos);   // found, but dead
    (void)second;
    edict_t* vacant = f.Cast("--THIS SLOT MUST BE VACANT--", 2, 192);
    EXPECT_EQ(vacant->name_index, 0);
}

TEST(EpisodeHiring, WithoutAnEpisodeThreePressesHireAFriend)
{
    ep_fixture f(0);
    edict_t* c = f.Cast("Nobody", f.player->cast_group);
    c->currentcash = 40;
    f.player->client_record->pers.cash = 100;
    aimemory_t* r = EP_RecordOf(c, f.player);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->list_kind, MEM_LIST_FRIEND);
    Player_OrderCharacter(f.player, c, "key1");   // the price
    EXPECT_TRUE(f.Said("offer_male", "line", 2) || f.Said("offer_male", "line", 3));
    level.level_time += 3;
    Player_OrderCharacter(f.player, c, "key1");   // agreed
    EXPECT_EQ(r->flags & 0xe00, 0x600);
    level.level_time += 3;
    Player_OrderCharacter(f.player, c, "key1");   // hired
    EXPECT_EQ(r->flags & 0xe00, 0xe00);
    EXPECT_EQ(c->leader, f.player);
    EXPECT_EQ(f.player->client_record->pers.cash, 60);
    EXPECT_EQ(c->currentcash, 0);
    EXPECT_EQ(EP_HiredCount(f.player), 1);
}

TEST(EpisodeHelp, AHelpBitLightsOneIconThatFadesAfterThirtySeconds)
{
    ep_fixture f(1, "", "jx1");
    ASSERT_EQ(f.Icons(), 1);   // lit at the episode's first map
    f.h.engine.unicasts.clear();
    EP_SetEpisodeFlags(f.player, 0x1);
    EP_SetEpisodeFlags(f.player, 0x8);   // two in one frame: one icon, counted afresh
    ASSERT_EQ(f.Icons(), 1);
    EXPECT_EQ(level.help_icon, 255);
    EXPECT_EQ(EP_HelpRowIsNew(1, 2), 1);
    EXPECT_EQ(EP_HelpRowIsNew(1, 1), 0);
    std::vector<int> levels;
    for (int i = 0; i < 316; i++) {
        f.Frame();
        levels.push_back(level.help_icon);
    }
    EXPECT_EQ(levels[299], 255);
    EXPECT_EQ(levels[300], 255);   // the fade's first step is 15 x 17
    EXPECT_EQ(levels[301], 238);
    EXPECT_EQ(levels[314], 17);
    EXPECT_EQ(levels[315], 0);
    EXPECT_EQ(f.Icons(), 0);

    // The help key sends the note with the newest page; a set bit adds nothing, not even its
    // companion.
    HUD_HelpLayout(f.player, 0);
    ASSERT_FALSE(f.h.engine.unicasts.empty());
    std::string sent(f.h.engine.unicasts.back().begin(), f.h.engine.unicasts.back().end());
    EXPECT_NE(sent.find("picnote \" new entry\"  \""), std::string::npos);
    EXPECT_EQ(level.help_icon, 0);
    EP_SetEpisodeFlags(f.player, 0x1 | 0x800000);
    EXPECT_EQ(f.player->client_record->pers.episode_flags & 0x800000, 0);
    EXPECT_EQ(f.Icons(), 0);
}

TEST(EpisodeHelp, PagingWalksTheUnlockedPagesAndTurnsBackToTheOpening)
{
    ep_fixture f(1);
    f.h.engine.entity_sounds.clear();
    EP_HelpText(f.player, 1);   // nothing unlocked: the opening note, no sound
    EXPECT_STREQ(game.help_text1, " new entry");
    EXPECT_TRUE(f.h.engine.entity_sounds.empty());
    EP_SetEpisodeFlags(f.player, 0x1);
    EP_SetEpisodeFlags(f.player, 0x40000);   // no page: clears the newest mark
    EXPECT_EQ(EP_HelpRowIsNew(1, 1), 0);
    EP_HelpText(f.player, 0);
    EXPECT_STREQ(game.help_text1, " ");
    EP_HelpText(f.player, 1);
    EXPECT_EQ(f.h.engine.entity_sounds.size(), 1u);
    EXPECT_EQ(f.h.engine.SoundName(f.h.engine.entity_sounds[0].sound), "world/pageturn.wav");
    EP_HelpText(f.player, 1);   // past the last unlocked page: the opening again
    EXPECT_STREQ(game.help_text2, EP_StoryHelp(1, 0));
}

namespace eptest {

// The guard, the bar's two locked doors and a player with cash, on the first district.
struct guard_fixture : ep_fixture {
    edict_t* guard;
    edict_t* doors[2];
    explicit guard_fixture(int cash) : ep_fixture(1)
    {
        guard = Cast("Hurlo", 2);
        for (edict_t*& d : doors) {
            d = ED_Alloc();
            d->classname = const_cast<char*>("func_door");
            d->targetname = const_cast<char*>("bardoor_jx");
            d->key = -1;
        }
        player->client_record->pers.cash = cash;
    }
    void Talk()
    {
        level.level_time += 2;
        EXPECT_EQ(EP_SpeechHook(guard, player, SPEECH_OPENS), 1);
    }
    void Insult()
    {
        level.level_time += 2;
        Player_TalkToCharacter(player, guard, "key3");
    }
    bool Open() const { return doors[0]->key == 0 && doors[1]->key == 0 && !doors[0]->targetname; }
};

}  // namespace eptest

TEST(EpisodeDoorGuard, ChargesTenWhenAskedAndThirtyAfterThreeInsults)
{
    struct guard_case_t {
        int cash, insults;
        int left;        // cash after the yes
        bool opens;
    };
    const guard_case_t cases[] = {{100, 0, 90, true}, {100, 3, 70, true}, {9, 0, 9, false}};
    for (const guard_case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.cash) + " cash, " + std::to_string(c.insults) + " insults");
        eptest::guard_fixture f(c.cash);
        f.Talk();   // met
        EXPECT_TRUE(f.Said("18", "first"));
        f.Talk();   // asked
        EXPECT_EQ(EP_PlayerFlags(f.player) & 0x140, 0x140);
        if (c.insults) {
            f.Talk();   // the fee quoted
            for (int i = 0; i < c.insults; i++)
                f.Insult();
            f.Talk();   // the fee of the stage
            EXPECT_TRUE(f.Said("18", "fee_angry"));
        }
        eptest::Answer(f.player, f.guard, 0);
        level.level_time += 1;   // within 5 s of the answer
        EXPECT_EQ(EP_SpeechHook(f.guard, f.player, SPEECH_OPENS), 1);
        EXPECT_EQ(f.player->client_record->pers.cash, c.left);
        EXPECT_EQ(f.Open(), c.opens);
        EXPECT_EQ(f.guard->currentcash, c.cash - c.left);
        EXPECT_TRUE(f.Said("18", c.opens ? "thanks" : "cant_pay"));
        EXPECT_EQ(AI_Memory(f.guard, f.player)->response, nullptr);
    }
}

TEST(EpisodeDoorGuard, AnAnswerOlderThanFiveSecondsIsNotTaken)
{
    eptest::guard_fixture f(100);
    f.Talk();
    f.Talk();
    eptest::Answer(f.player, f.guard, 0);
    level.level_time += 6;
    EXPECT_EQ(EP_SpeechHook(f.guard, f.player, SPEECH_OPENS), 1);
    EXPECT_EQ(f.player->client_record->pers.cash, 100);
    EXPECT_FALSE(f.Open());
}

TEST(EpisodeHiring, GangLeadersWantFiveHundred)
{
    for (int cash : {499, 500}) {
        SCOPED_TRACE(cash);
        ep_fixture f(6);
        edict_t* dunmo = f.Cast("Dunmo", f.player->cast_group);
        edict_t* jorrin = f.Cast("Jorrin", f.player->cast_group, 128);
        ASSERT_NE(EP_RecordOf(dunmo, f.player), nullptr);
        f.player->client_record->pers.cash = cash;
        EP_SetEpisodeFlags(f.player, 0x4000);   // the price was named
        Player_OrderCharacter(f.player, dunmo, "key1");
        bool paid = cash >= 500;
        EXPECT_EQ(f.player->client_record->pers.cash, paid ? 0 : cash);
        EXPECT_EQ((EP_PlayerFlags(f.player) & 0x2000) != 0, paid);
        EXPECT_EQ(dunmo->leader == f.player, paid);
        EXPECT_EQ(jorrin->leader == f.player, paid);
        if (!paid) {
            EXPECT_TRUE(f.Said("87", "wants_money"));
        }
    }
}

TEST(EpisodeScripts, TheRadioCheersInItsCycle)
{
    ep_fixture f(1, gametest::At("misc_jaxmere_radio", 0, 0, 0, "\"delay\" \"2\" \"wait\" \"5\" \"speed\" \"3\""), "testmap", 0);
    f.h.engine.entity_sounds.clear();
    float start = level.level_time;
    // The frame each sound was first heard on, by name.
    std::vector<std::pair<std::string, int>> heard;
    size_t seen = 0;
    for (int frame = 1; frame <= 200; frame++) {
        f.Frame();
        for (; seen < f.h.engine.entity_sounds.size(); seen++)
            heard.push_back({f.h.engine.SoundName(f.h.engine.entity_sounds[seen].sound), frame});
    }
    (void)start;
    std::vector<int> up, high, down, low;
    for (const auto& [name, frame] : heard) {
        if (name == "world/cheerup.wav") up.push_back(frame);
        if (name == "world/cheerhigh.wav") high.push_back(frame);
        if (name == "world/cheerdown.wav") down.push_back(frame);
        if (name == "world/cheerlow.wav") low.push_back(frame);
    }
    // Cycles start 2 s after spawn and again 2 s after each rest: drawing 5 s, standing 3 s.
    ASSERT_GE(up.size(), 2u);
    ASSERT_GE(high.size(), 2u);
    ASSERT_GE(down.size(), 1u);
    EXPECT_EQ(high[0] - up[0], 10);
    EXPECT_EQ(high[1] - high[0], 60);
    EXPECT_EQ(down[0] - high[1], 60);
    int cycle = up[1] - up[0];
    EXPECT_GE(cycle, 100);   // 2 s delay + 5 s drawing + 3 s standing, rounded up to the 3 s draws
    EXPECT_LE(cycle, 140);
    ASSERT_GE(low.size(), 10u);
    EXPECT_EQ(low[1] - low[0], 10);   // the low murmur every second, for ever
}

TEST(EpisodeScripts, TheAlarmWithoutItsMarkerIsLoggedAndStillSilencesTheRadio)
{
    ep_fixture f(1, gametest::At("misc_jaxmere_radio", 0, 0, 0, "\"delay\" \"2\""));
    edict_t* wendt = f.Cast("Wendt", 3);
    ASSERT_NE(f.h.Find("misc_jaxmere_radio"), nullptr);
    EP_Script(f.player, "alarm");
    EXPECT_NE(f.h.engine.log.find("EP_Jaxmere_Script: Can't find ambush marker!!"), std::string::npos);
    EXPECT_EQ(f.h.Find("misc_jaxmere_radio"), nullptr);
    EXPECT_EQ(wendt->goal_ent, nullptr);
}

TEST(EpisodeScripts, TheAlarmSendsTheLivingAmbushersToTheirMarker)
{
    ep_fixture g(1, gametest::At("misc_jaxmere_ambush", 300, 0, 0));
    edict_t* kesper = g.Cast("Kesper", 3);
    edict_t* wendt2 = g.Cast("Wendt", 3);
    wendt2->health = 0;   // the dead one is passed over
    EP_Script(g.player, "alarm");
    EXPECT_EQ(kesper->goal_ent, g.h.Find("misc_jaxmere_ambush"));
    EXPECT_EQ(wendt2->goal_ent, nullptr);
    EXPECT_EQ(g.h.engine.log.find("Can't find ambush marker"), std::string::npos);
}

TEST(EpisodeConversations, TheDrunkTakesTheWhiskeyAndOpensTheSafeDoor)
{
    for (bool has_whiskey : {true, false}) {
        SCOPED_TRACE(has_whiskey);
        ep_fixture f(1);
        edict_t* dace = f.Cast("Dace", 2);
        edict_t* door = ED_Alloc();
        door->targetname = const_cast<char*>("safedoor_jx");
        door->key = -1;
        itemdef_t* whiskey = G_ItemByName("Whiskey");
        ASSERT_NE(whiskey, nullptr);
        f.player->client_record->pers.inventory[G_ItemIndex(whiskey)] = has_whiskey ? 1 : 0;
        level.level_time += 2;
        EXPECT_EQ(EP_SpeechHook(dace, f.player, SPEECH_OPENS), 1);   // the request
        EXPECT_NE(EP_PlayerFlags(f.player) & 0x20000000, 0);
        eptest::Answer(f.player, dace, 0);
        level.level_time += 1;
        EXPECT_EQ(EP_SpeechHook(dace, f.player, SPEECH_OPENS), 1);   // the answer taken
        EXPECT_EQ(door->key == 0, has_whiskey);
        EXPECT_EQ((EP_PlayerFlags(f.player) & 0x200000) != 0, has_whiskey);
        EXPECT_EQ(f.player->client_record->pers.inventory[G_ItemIndex(whiskey)], 0);
    }
}

TEST(EpisodeJobs, TheSpecialistsWalkAndTheOpeningSetsKeepANumberInSavedGames)
{
    ep_fixture f(2);
    edict_t* thudd = f.Cast("Thudd", f.player->cast_group);
    thudd->move_stand = Cast_Type(CAST_THUG).moves.stand;
    thudd->move_run = Cast_Type(CAST_THUG).moves.run;
    thudd->move_runwalk = Cast_Type(CAST_THUG).moves.runwalk;
    EP_StartGoalWalk(thudd);
    ASSERT_NE(thudd->currentmove, nullptr);
    EXPECT_EQ(thudd->currentmove->endfunc, EP_GoalReached);
    for (moveset_t* m : {thudd->currentmove, &ep_opening_a, &ep_opening_b}) {
        int n = AI_MoveSetNumber(m);
        EXPECT_GT(n, 0);
        EXPECT_EQ(AI_MoveSetOfNumber(n), m);
    }
    // At its destination the walk turns into the job's work, whose end finishes the job.
    edict_t* dest = ED_Alloc();
    Vec3_Copy(thudd->state.origin, dest->state.origin);
    thudd->goal_ent = dest;
    EP_GoalReached(thudd);
    ASSERT_NE(thudd->currentmove, nullptr);
    EXPECT_EQ(thudd->currentmove->endfunc, EP_ScriptedMoveDone);
}

TEST(EpisodeConversations, TheBarRegularsWarnAnInsultingPlayerThriceThenTurnOnHim)
{
    struct step_t {
        int bits;        // of the second regular's record of the player after the step
        float wait;      // until the next remark
        const char* said;
    };
    const step_t steps[] = {{MEM_ABUSED, 3, "warning"}, {MEM_ABUSED | 0x20, 6, "warning"}, {MEM_ABUSED | 0x30, 13, "final"}};
    for (bool faces : {true, false}) {
        SCOPED_TRACE(faces ? "the player faces her" : "the player looks away");
        ep_fixture f(1);
        edict_t* ottie = f.Cast("Ottie", 2, 64);
        edict_t* quint = f.Cast("Quint", 2, 128);
        quint->state.angles[1] = 180;   // looking at the player
        f.player->state.angles[1] = faces ? 0 : 90;
        ottie->talk_ent = f.player;
        EP_Line("14", "final", 0)->last_spoken = level.level_time + 100;   // said on an earlier, longer game
        for (const step_t& s : steps) {
            level.level_time += 2;
            EXPECT_EQ(EP_SpeechHook(ottie, f.player, SPEECH_ANSWERS_INSULT), 1);
            EXPECT_FLOAT_EQ(ottie->last_talk_time, level.level_time);
            aimemory_t* r = AI_Memory(quint, f.player);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->flags & (MEM_ABUSED | 0x30), s.bits);
            EXPECT_FLOAT_EQ(ep_next_remark_time, level.level_time + s.wait);
            bool said = false;
            for (int n = 0; n < 3; n++)
                said = said || f.Said("14", s.said, n);
            EXPECT_TRUE(said) << s.said;
            EXPECT_EQ(quint->enemy, s.bits & 0x10 && faces ? f.player : nullptr);
        }
    }
}

TEST(EpisodeConversations, TheBarRegularsSayNothingOfTheirOwnWhenOneIsGone)
{
    for (const char* gone : {"Ottie", "Quint"}) {
        SCOPED_TRACE(gone);
        ep_fixture f(1);
        edict_t* ottie = f.Cast("Ottie", 2, 64);
        edict_t* quint = f.Cast("Quint", 2, 128);
        bool first_gone = std::string(gone) == "Ottie";
        float before[3];
        for (int n = 0; n < 3; n++)
            before[n] = EP_Line("14", "warning", n)->last_spoken;
        (first_gone ? ottie : quint)->health = 0;
        level.level_time += 2;
        // Without the first the AI says its ordinary line; without the second nobody warns.
        EXPECT_EQ(EP_SpeechHook(first_gone ? quint : ottie, f.player, SPEECH_ANSWERS_INSULT), first_gone ? 0 : 1);
        EXPECT_EQ(AI_Memory(quint, f.player), nullptr);
        for (int n = 0; n < 3; n++)
            EXPECT_EQ(EP_Line("14", "warning", n)->last_spoken, before[n]);
    }
}

namespace eptest {

// The bars and offices are weaponless maps; entering one is progress in the first two episodes.
TEST(EpisodeHooks, EnteringABarOrAnOfficeAddsTheEpisodesProgressBit)
{
    struct row_t {
        int episode;
        const char* map;
        int bits;
    };
    const row_t rows[] = {
        {1, "bar_jx", 0x1000}, {1, "office_jx", 0}, {2, "bar_zv", 0x2000}, {2, "office_zv", 0x4000},
        {3, "bar_wx", 0},      {0, "bar_jx", 0},
    };
    for (const row_t& r : rows) {
        ep_fixture f(r.episode, "", r.map, 2);
        EXPECT_EQ(EP_ClientFlags(f.player) & 0x7000, r.bits) << r.episode << " " << r.map;
    }
}

// Kesper, having lost the player, goes back to Dorvel: only in the first district, only Kesper,
// only while Dorvel lives.
TEST(EpisodeHooks, AFirstDistrictSearcherGoesBackToALivingKeeper)
{
    for (int episode : {1, 2}) {
        ep_fixture f(episode);
        edict_t* kesper = f.Cast("Kesper", 3);
        edict_t* vond = f.Cast("Vond", 3, 96);
        edict_t* dorvel = f.Cast("Dorvel", 3, 128);
        EXPECT_EQ(EP_LostPlayerGoal(kesper, f.player), episode == 1 ? dorvel : nullptr) << episode;
        EXPECT_EQ(EP_LostPlayerGoal(vond, f.player), nullptr) << episode;
        dorvel->health = 0;
        EXPECT_EQ(EP_LostPlayerGoal(kesper, f.player), nullptr) << episode;
    }
}

}  // namespace eptest

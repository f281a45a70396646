// The characters' table, sighting memory and reactions, their voices and the standing AI: the
// full table, a reused deathmatch slot, the sighting budget, darkness and gunshots, the weapon
// warning and its countdown, a looping combat-target chain, captions and the distance a voice
// carries, the follow test, the territory's default and what a hurt character learns of who hurt
// it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ai/ai_local.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::game_harness;
using gametest::Join;

// Every name lives in the file's own namespace: the test program is built as unity files.
namespace sensestest {
namespace {

const std::string world = "{ \"classname\" \"worldspawn\" }\n";

int Count(const std::string& log, const std::string& text)
{
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

edict_t* Character(int group, float x, float y = 0)
{
    edict_t* c = ED_Alloc();
    c->classname = const_cast<char*>("cast_thug");
    c->server_flags |= SVFLAG_CHARACTER;
    c->cast_group = group;
    c->health = 100;
    c->solid = ENTSOLID_BOX;
    c->sight_range = 2048;
    c->eye_height = 40;
    c->state.origin[0] = x;
    c->state.origin[1] = y;
    EXPECT_EQ(AI_RegisterCharacter(c), 1);
    return c;
}

// Walks a list and answers its length; stops at the pool's size so a loop shows as too long.
int ListLength(const aimemory_t* r)
{
    int n = 0;
    for (; r && n <= AI_MEMORY_RECORDS; r = r->next)
        n++;
    return n;
}

// A single player with a pistol in hand, standing at the origin in the light.
struct armed_fixture {
    game_harness h{true, {{"deathmatch", "0"}, {"maxclients", "1"}, {"ai_debug_memory", "1"}}};
    edict_t* player;
    explicit armed_fixture()
    {
        h.Spawn(world + At("info_player_start", 0, 0, 24));
        player = Join(h, 1, "Probe");
        player->light = 100;
        player->client_record->pers.weapon = G_ItemByName("Pistol");
        player->client_record->pers.holsteredweapon = nullptr;
        EXPECT_NE(player->client_record->pers.weapon, nullptr);
        level.level_time = 10;   // some way into the level
    }
    // A gang member facing the player (yaw 180) from x.
    edict_t* Gang(float x)
    {
        edict_t* c = Character(2, x);
        c->state.angles[1] = 180;
        return c;
    }
};

}  // namespace

TEST(CharacterTable, TheSixtyFourthCastEntityIsRejectedAndFreed)
{
    game_harness h;
    std::string map = world + At("info_player_start", 0, 0, 24);
    for (int i = 0; i < MAX_CHARACTERS; i++)
        map += At("cast_thug", 64 * (i % 16), 64 * (i / 16) + 128, 24);
    h.Spawn(map);
    EXPECT_EQ(Count(h.engine.log, "MAX_CHARACTERS exceeded, new character rejected."), 1) << h.engine.log;
    int in_use = 0;
    for (edict_t* e = nullptr; (e = h.Find("cast_thug", e));)
        in_use += e->in_use ? 1 : 0;
    EXPECT_EQ(in_use, MAX_CHARACTERS - 1);
    EXPECT_EQ(level.num_characters, MAX_CHARACTERS);
}

TEST(CharacterTable, AReusedDeathmatchSlotLeavesNoRecordInAnyList)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}, {"dm_cast", "1"}});
    h.Spawn(world);
    level.num_cast_started = 0;   // freeing forgets nothing while no character has started
    edict_t* a = Character(0, 0);
    edict_t* gone = Character(0, 100);
    edict_t* c = Character(0, 200);
    AI_RecordSighting(a, c, 200);
    AI_RecordSighting(a, gone, 100);   // the head of a's neutral list
    AI_RecordSighting(c, gone, 100);
    ASSERT_EQ(ListLength(a->neutral_memory), 2);
    int slot = gone->character_index;
    ED_Release(gone);
    ASSERT_EQ(level.characters[slot], nullptr);

    edict_t* newcomer = Character(0, 300);
    ASSERT_EQ(newcomer->character_index, slot);
    // Nothing of the old occupant is linked anywhere.
    EXPECT_EQ(ListLength(a->neutral_memory), 1);
    EXPECT_EQ(ListLength(c->neutral_memory), 0);
    EXPECT_EQ(level.aimemory_matrix[a->character_index][slot], nullptr);
    // The newcomer is sighted into the same record: the list stays whole.
    AI_RecordSighting(a, newcomer, 300);
    EXPECT_EQ(ListLength(a->neutral_memory), 2);
    AI_RecordSighting(a, c, 200);
    EXPECT_EQ(ListLength(a->neutral_memory), 2);
}

TEST(CharacterTable, FriendsEnemiesAndNeutralsByGroup)
{
    game_harness h;
    h.Spawn(world);
    struct row_t {
        int observer, observed, list;
    } rows[] = {{2, 2, MEM_LIST_FRIEND}, {2, 3, MEM_LIST_ENEMY}, {0, 3, MEM_LIST_NEUTRAL}, {2, 0, MEM_LIST_NEUTRAL}};
    for (const row_t& r : rows) {
        edict_t* o = Character(r.observer, 0);
        edict_t* b = Character(r.observed, 50);
        AI_RecordSighting(o, b, 50);
        aimemory_t* m = AI_Memory(o, b);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->list_kind, r.list) << r.observer << " " << r.observed;
        EXPECT_EQ(m->ent_num, G_EntityNumber(b));
    }
}

TEST(SightingPass, ABudgetOfSixteenRunsSeventeenChecksAndResumes)
{
    game_harness h;
    h.Spawn(world + At("info_player_start", 0, 0, 24));
    level.characters[0] = nullptr;   // only the characters' own pairs
    level.num_characters = 1;
    constexpr int N = 8;
    for (int i = 0; i < N; i++)
        Character(0, 40.0f * i);
    int total = 0, calls = 0;
    for (int first = AI_RunSightChecks(16); calls < 10; first = AI_RunSightChecks(16)) {
        calls++;
        if (calls == 1) {
            EXPECT_EQ(first, 17);
        }
        total += first;
        if (first <= 16)
            break;
    }
    EXPECT_EQ(total, N * (N - 1));   // every ordered pair once over the calls
    EXPECT_EQ(calls, 4);             // 17 + 17 + 17 + 5
}

TEST(SightingPass, DarknessHidesAPlayerAGunshotDoesNot)
{
    struct row_t {
        const char* name;
        int light;
        bool shot;
        int visible;
        bool noticed;
    } rows[] = {
        {"lit", 100, false, 1, true},
        {"dark", 2, false, 1, false},
        {"dark, a shot in sight", 2, true, 1, true},
        {"dark, a shot out of sight", 2, true, 0, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        armed_fixture f;
        f.player->client_record->pers.weapon = nullptr;
        edict_t* o = Character(0, 300);
        o->state.angles[1] = 180;
        f.player->light = r.light;
        f.h.engine.visible = r.visible;
        if (r.shot) {
            f.player->noise_time = level.level_time + 2;
            f.player->noise_kind = 1;
            Vec3_Copy(f.player->state.origin, f.player->noise_origin);
        }
        AI_CheckSightPair(o, f.player);
        EXPECT_EQ(AI_Memory(o, f.player) != nullptr, r.noticed);
    }
}

TEST(SightingReactions, AnArmedPlayerIsWarnedThenAttacked)
{
    armed_fixture f;
    edict_t* near = f.Gang(150);
    edict_t* warned = f.Gang(300);
    f.h.engine.log.clear();
    AI_RecordSighting(near, f.player, 150);
    EXPECT_NE(AI_MemoryFlags(near, f.player) & MEM_HOSTILE, 0);   // under 200: at once
    EXPECT_EQ(AI_Memory(near, f.player)->list_kind, MEM_LIST_ENEMY);

    f.h.engine.log.clear();
    AI_RecordSighting(warned, f.player, 300);
    aimemory_t* r = AI_Memory(warned, f.player);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags & MEM_HOSTILE, 0);
    EXPECT_NE(r->flags & MEM_WARNED, 0);
    EXPECT_EQ(Count(f.h.engine.log, "Weapon not holstered, you have 4 seconds to comply\n"), 1) << f.h.engine.log;
    EXPECT_EQ(Count(f.h.engine.log, "VOICE TODO: "), 1) << f.h.engine.log;   // the warning line
    // Within the countdown nothing more; a sighting 4-9 s after the warning attacks.
    level.level_time += 2;
    AI_RecordSighting(warned, f.player, 300);
    EXPECT_EQ(r->flags & MEM_HOSTILE, 0);
    EXPECT_EQ(Count(f.h.engine.log, "VOICE TODO: "), 1);
    level.level_time += 4;
    AI_RecordSighting(warned, f.player, 300);
    EXPECT_NE(r->flags & MEM_HOSTILE, 0);
    EXPECT_EQ(Count(f.h.engine.log, "Weapon not holstered, attacking!\n"), 1) << f.h.engine.log;

    // A holstered weapon in time is left alone; beyond 9 s a new countdown starts without the line.
    edict_t* calm = f.Gang(300);
    AI_RecordSighting(calm, f.player, 300);
    f.player->client_record->pers.holsteredweapon = f.player->client_record->pers.weapon;
    level.level_time += 5;
    AI_RecordSighting(calm, f.player, 300);
    EXPECT_EQ(AI_MemoryFlags(calm, f.player) & MEM_HOSTILE, 0);
    f.player->client_record->pers.holsteredweapon = nullptr;
    level.level_time += 10;
    f.h.engine.log.clear();
    AI_RecordSighting(calm, f.player, 300);
    EXPECT_EQ(AI_MemoryFlags(calm, f.player) & MEM_HOSTILE, 0);
    EXPECT_EQ(Count(f.h.engine.log, "to comply"), 1);
    EXPECT_EQ(Count(f.h.engine.log, "VOICE TODO: "), 0);
}

TEST(SightingReactions, ACombatTargetChainThatLoopsBackEnds)
{
    game_harness h;
    h.Spawn(world);
    edict_t* dead = Character(2, 0);
    dead->health = 0;
    dead->combattarget = const_cast<char*>("a");
    const char* names[][3] = {{"a", "b", nullptr}, {"b", "c", "fire_b"}, {"c", "b", "fire_c"}};   // A->B->C->B
    edict_t* corners[3];
    for (int i = 0; i < 3; i++) {
        edict_t* c = corners[i] = ED_Alloc();
        c->classname = const_cast<char*>("path_corner");
        c->targetname = const_cast<char*>(names[i][0]);
        c->target = const_cast<char*>(names[i][1]);
        c->pathtarget = const_cast<char*>(names[i][2]);
    }
    EXPECT_EQ(AI_UseCombatTarget(dead), 0);
    EXPECT_EQ(corners[1]->delay, 2.0f);   // each corner with a path target fired once, delayed
    EXPECT_EQ(corners[2]->delay, 2.0f);
    EXPECT_STREQ(corners[1]->target, "c");   // the target name is put back
}

TEST(Voices, CaptionsByNameAndTheDistanceAVoiceCarries)
{
    struct row_t {
        const char* name;
        float distance;
        const char* caption;   // null: none
    } rows[] = {
        {"Moe", 300, "Moe : Back off.\n"},
        {nullptr, 300, "(Stranger) : Back off.\n"},
        {"Moe", 1100, nullptr},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.distance);
        armed_fixture f;
        f.h.engine.Set("cl_captions", "1", 0, false);
        voiceline_t* v = Voice_Line(VOICE_MALE_FIGHT, 9);
        v->text = "Back off.";
        v->wav = "actors/male/fight/line10.wav";
        edict_t* c = f.Gang(r.distance);
        c->name = const_cast<char*>(r.name);
        f.h.engine.log.clear();
        size_t sounds = f.h.engine.entity_sounds.size();
        Voice_SayLine(c, f.player, VOICE_MALE_FIGHT, 9);
        EXPECT_EQ(f.h.engine.entity_sounds.size() - sounds, r.caption ? 1u : 0u);
        if (r.caption) {
            // The server's log line and the print to the player spoken to.
            EXPECT_EQ(Count(f.h.engine.log, r.caption), 2) << f.h.engine.log;
            ASSERT_EQ(f.h.engine.client_prints.size(), 1u);
            EXPECT_EQ(f.h.engine.client_prints[0].first, f.player);
            EXPECT_EQ(f.h.engine.client_prints[0].second, r.caption);
        } else {
            EXPECT_EQ(Count(f.h.engine.log, " : "), 0) << f.h.engine.log;
        }
        EXPECT_EQ(c->last_talk_line, v);   // said all the same
        EXPECT_EQ(c->last_talk_time, level.level_time);
        Voice_ForgetSpoken();
    }
}

// The close-range weapon warning is said to the armed player: loud, and captioned on his screen,
// even when the character last chatted with a friend of its own.
TEST(SightingReactions, TheWeaponWarningIsSaidToThePlayerLoudAndCaptioned)
{
    armed_fixture f;
    f.h.engine.Set("cl_captions", "1", 0, false);
    for (int i = 0; i < 3; i++) {
        Voice_Line(VOICE_MALE_WEAPON, i)->text = "Put the gun away.";
        Voice_Line(VOICE_MALE_WEAPON, i)->wav = "actors/voice/male_weapon/line01.wav";
    }
    edict_t* pal = f.Gang(400);
    edict_t* c = f.Gang(300);
    c->name = const_cast<char*>("Moe");
    c->talk_ent = pal;   // the last one it chatted with
    f.h.engine.entity_sounds.clear();
    f.h.engine.client_prints.clear();
    AI_RecordSighting(c, f.player, 300);
    ASSERT_NE(AI_MemoryFlags(c, f.player) & MEM_WARNED, 0);
    ASSERT_EQ(f.h.engine.entity_sounds.size(), 1u);
    EXPECT_EQ(f.h.engine.entity_sounds[0].ent, c);
    EXPECT_EQ(f.h.engine.entity_sounds[0].volume, 1.0f);
    ASSERT_EQ(f.h.engine.client_prints.size(), 1u);
    EXPECT_EQ(f.h.engine.client_prints[0].first, f.player);
    EXPECT_EQ(f.h.engine.client_prints[0].second, "Moe : Put the gun away.\n");
    EXPECT_EQ(f.player->talk_ent, c);
    Voice_ForgetSpoken();
}

TEST(Voices, LinesWithoutRecordingsLogTheirTextAndChoicesStayInTheTable)
{
    armed_fixture f;
    edict_t* c = f.Gang(300);
    Voice_Line(VOICE_MALE_OPENING, 0)->text = "Who are you?";
    Voice_Line(VOICE_MALE_WEAPON, 2)->text = "Put it away.";
    f.h.engine.log.clear();
    Voice_SayLine(c, f.player, VOICE_MALE_OPENING, 0);
    EXPECT_EQ(Count(f.h.engine.log, "VOICE: Who are you?\n"), 1) << f.h.engine.log;
    // A one-line table: the speaker's own last line is the only one left, and still said.
    Voice_SayRandom(c, f.player, VOICE_MALE_OPENING, 1);
    EXPECT_EQ(Count(f.h.engine.log, "VOICE TODO: Who are you?\n"), 1) << f.h.engine.log;
    // Asked for more lines than the table holds: only its own lines are said.
    for (int i = 0; i < 12; i++) {
        level.level_time += 1;
        Voice_SayRandom(c, nullptr, VOICE_MALE_WEAPON, 50);
        EXPECT_GE(c->last_talk_line, Voice_Line(VOICE_MALE_WEAPON, 0));
        EXPECT_LE(c->last_talk_line, Voice_Line(VOICE_MALE_WEAPON, 2));
    }
    EXPECT_GT(Count(f.h.engine.log, "VOICE TODO: Put it away.\n"), 0);
    Voice_ForgetSpoken();
}

TEST(StandingAI, AFollowerMovesByItsLeadersDistanceAndFacing)
{
    game_harness h;
    h.Spawn(world + At("cast_thug", 0, 0, 24));
    edict_t* f = h.Find("cast_thug");
    ASSERT_NE(f, nullptr);
    edict_t* l = ED_Alloc();
    static int trail;
    l->nav_trail = &trail;   // the leader leaves a trail to follow
    struct row_t {
        float distance;
        float leader_yaw;   // 180 faces the follower
        bool moves;
    } rows[] = {{40, 180, true}, {100, 180, false}, {150, 180, true}, {71, 0, true}, {69, 0, false}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.distance);
        Vec3_Set(l->state.origin, r.distance, 0, 24);
        l->state.angles[1] = r.leader_yaw;
        EXPECT_EQ(AI_LeaderNeedsMove(f, l) != 0, r.moves);
    }
    // Too close to a standing leader: the follower steps aside.
    Vec3_Set(l->state.origin, 40, 0, 24);
    l->state.angles[1] = 180;
    f->leader = l;
    f->groundentity = g_edicts;
    f->currentmove = f->move_stand;
    AI_FrameIdle(f, 0);
    EXPECT_EQ(f->currentmove, f->move_avoid_walk);
}

TEST(Markers, ATerritoryWithoutMoralWarnsOnceAndDefaultsToSeven)
{
    game_harness h;
    const std::string warning = "WARNING: ai_territory without a 'moral' (defaulting to 7)";
    h.Spawn(world + At("ai_territory", 0, 0, 0) + At("ai_territory", 0, 0, 0, "\"moral\" \"3\""));
    EXPECT_EQ(Count(h.engine.log, warning), 1) << h.engine.log;
    edict_t* first = h.Find("ai_territory");
    ASSERT_NE(first, nullptr);
    edict_t* second = h.Find("ai_territory", first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->moral, 7);
    EXPECT_EQ(second->moral, 3);
    EXPECT_EQ(first->cast_group, 2);
    EXPECT_FLOAT_EQ(first->radius, 512);
}

TEST(SightingReactions, TheDefaultAttackCheckAttacksWithinRangeOrFromAfar)
{
    game_harness h;
    h.Spawn(world);
    static int attacks, long_attacks, answer;
    struct row_t {
        const char* name;
        float distance, height;
        bool melee;
        int attack, long_attack;
        int answer;   // the attack callback's, and so the check's
    } rows[] = {
        {"within range", 500, 0, false, 1, 0, 1},
        {"within range, nothing chosen", 500, 0, false, 1, 0, 0},
        {"beyond range", 1500, 0, false, 0, 1, 0},
        {"melee, close", 80, 0, true, 1, 0, 1},
        {"melee, close, closing in", 80, 0, true, 1, 0, 0},
        {"melee, too high", 80, 40, true, 0, 0, 0},
        {"melee, too far", 200, 0, true, 0, 0, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        edict_t* c = Character(2, 0);
        edict_t* e = Character(3, r.distance);
        e->state.origin[2] = r.height;
        answer = r.answer;
        c->attack = [](edict_t*) {
            attacks++;
            return answer;
        };
        c->long_attack = [](edict_t*) { long_attacks++; };
        static moveset_t run = {0, 0, nullptr, nullptr};
        c->move_run = &run;
        c->attack_range = 1024;
        c->hold_until = level.level_time - 2;
        if (r.melee)
            c->aiflags |= AIFL_MELEE;
        c->enemy = e;
        attacks = long_attacks = 0;
        EXPECT_EQ(AI_DefaultCheckAttack(c), r.answer);
        EXPECT_EQ(attacks, r.attack);
        EXPECT_EQ(long_attacks, r.long_attack);
        // Holding still until a moment ago: nothing yet.
        c->hold_until = level.level_time;
        attacks = long_attacks = 0;
        AI_DefaultCheckAttack(c);
        EXPECT_EQ(attacks + long_attacks, 0);
    }
}

TEST(SightingReactions, AThrownOrBouncingGrenadeAlertsThoseWhoHearIt)
{
    game_harness h;
    h.Spawn(world);
    level.level_time = 20;
    edict_t* grenade = ED_Alloc();
    grenade->radius = 100;
    struct row_t {
        float x;
        bool alerted;
    } rows[] = {{50, true}, {150, true}, {300, false}};   // within twice the blast radius
    edict_t* c[3];
    for (int i = 0; i < 3; i++) {
        c[i] = Character(2, rows[i].x);
        c[i]->hide_search_time = 99;
    }
    AI_NoiseAlert(grenade);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(c[i]->hide_search_time == 0, rows[i].alerted) << rows[i].x;
    // Each pursuit a tenth of a second before the last; the time and the grenade are put back.
    EXPECT_NEAR(grenade->noise_time, 19.8f, 1e-4f);
    EXPECT_FLOAT_EQ(level.level_time, 20);
    EXPECT_FLOAT_EQ(grenade->state.origin[2], 0);
}

TEST(SightingReactions, APlayerMetInALevelsFirstSecondsIsWarnedNotAttacked)
{
    armed_fixture f;
    level.level_time = 1;   // a record without a countdown is not one that just ran out
    edict_t* c = f.Gang(300);
    AI_RecordSighting(c, f.player, 300);
    EXPECT_EQ(AI_MemoryFlags(c, f.player) & MEM_HOSTILE, 0);
    EXPECT_NE(AI_MemoryFlags(c, f.player) & MEM_WARNED, 0);
}

TEST(SightingReactions, FriendsPassOnTheirEnemiesUnlessMarkedNotToShare)
{
    game_harness h;
    h.Spawn(world);
    edict_t* a = Character(2, 0);
    edict_t* b = Character(2, 100);
    edict_t* foe = Character(3, 500);
    edict_t* secret = Character(3, 600);
    AI_MakeEnemy(a, foe, 0);
    AI_MakeEnemy(a, secret, MEM_NO_SHARE);
    AI_RecordSighting(a, b, 100);   // a sees its friend b and passes its enemies on
    EXPECT_EQ(AI_Memory(a, b)->list_kind, MEM_LIST_FRIEND);
    aimemory_t* shared = AI_Memory(b, foe);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->list_kind, MEM_LIST_ENEMY);
    EXPECT_NE(shared->flags & MEM_HOSTILE, 0);
    EXPECT_EQ(AI_Memory(b, secret), nullptr);
    EXPECT_EQ(ListLength(b->enemy_memory), 1);
    EXPECT_EQ(ListLength(a->enemy_memory), 2);
}

TEST(SightingReactions, TheLocalTeamTurnsOnThePlayerOnce)
{
    armed_fixture f;
    static char team_a[] = "crew", team_b[] = "crew", team_c[] = "crew";
    edict_t* alarm = f.Gang(300);
    edict_t* mate = f.Gang(320);
    edict_t* late = f.Gang(340);
    alarm->localteam = team_a;
    mate->localteam = team_b;
    late->localteam = team_c;
    late->reactdelay = 0.3f;
    level.level_time = static_cast<float>(level.frame_number) * FRAMETIME;   // the timer runs on frames
    AI_MakeEnemy(alarm, f.player, 0);
    EXPECT_EQ(alarm->localteam, nullptr);   // the alarm fires once
    EXPECT_NE(AI_MemoryFlags(mate, f.player) & MEM_HOSTILE, 0);
    EXPECT_EQ(AI_MemoryFlags(late, f.player) & MEM_HOSTILE, 0);   // not yet
    for (int i = 0; i < 20 && !(AI_MemoryFlags(late, f.player) & MEM_HOSTILE); i++)
        f.h.Frames(1);
    EXPECT_NE(AI_MemoryFlags(late, f.player) & MEM_HOSTILE, 0);
}

TEST(StandingAI, AWaitForAPlatEndsAtTheTopWhenOnItAtTheBottomWhenNot)
{
    game_harness h;
    h.Spawn(world + At("cast_thug", 0, 0, 24));
    edict_t* c = h.Find("cast_thug");
    ASSERT_NE(c, nullptr);
    edict_t* plat = ED_Alloc();
    plat->classname = const_cast<char*>("func_plat");
    struct row_t {
        bool on;
        int state;   // 0 at the top, 1 at the bottom
        bool done;
    } rows[] = {{true, 0, true}, {true, 1, false}, {false, 1, true}, {false, 0, false}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::to_string(r.on) + " " + std::to_string(r.state));
        c->groundentity = r.on ? plat : g_edicts;
        plat->use = [](edict_t*, edict_t*, edict_t*) {};   // a mover has a use
        plat->mover.state = r.state;
        c->target_ent = plat;
        c->hold_until = level.level_time + 5;
        c->currentmove = c->move_stand;
        AI_FrameIdle(c, 0);
        EXPECT_EQ(c->target_ent == nullptr, r.done);
        EXPECT_EQ(c->hold_until == 0, r.done);
    }
}

TEST(Voices, AnAnswerWithinFiveSecondsComesFromTheHeardLinesAnswers)
{
    armed_fixture f;
    edict_t* a = f.Gang(200);
    edict_t* b = f.Gang(250);
    voiceline_t* heard = Voice_Line(VOICE_MALE_CHAT, 0);
    heard->response_table = VOICE_MALE_CHAT;
    heard->response_count = 2;
    heard->responses[0] = 7;
    heard->responses[1] = 12;
    Voice_SayLine(a, b, VOICE_MALE_CHAT, 0);
    for (int round = 0; round < 2; round++) {
        level.level_time += 1;
        Voice_SayRandom(b, a, VOICE_MALE_CHAT, 20);
        EXPECT_TRUE(b->last_talk_line == Voice_Line(VOICE_MALE_CHAT, 7) || b->last_talk_line == Voice_Line(VOICE_MALE_CHAT, 12));
    }
    // The two answers in turn: the one not said yet goes first.
    EXPECT_NE(Voice_Line(VOICE_MALE_CHAT, 7)->last_spoken, 0);
    EXPECT_NE(Voice_Line(VOICE_MALE_CHAT, 12)->last_spoken, 0);
    // Later than 5 s the listener speaks at random again, never its own last line.
    level.level_time += 6;
    const voiceline_t* before = b->last_talk_line;
    Voice_SayRandom(b, a, VOICE_MALE_CHAT, 20);
    EXPECT_NE(b->last_talk_line, before);
    Voice_ForgetSpoken();
}

// A hired hand shot by its boss complains of a light hit; a second hit while it has no enemy, or
// one hard hit, turns it on him, and the boss's other followers who know it turn on it.
TEST(DamageAlert, AHiredHandShotByItsBossComplainsThenTurnsOnHim)
{
    struct row_t {
        const char* name;
        int voice;
        std::vector<float> hits;
        bool turns;
    } rows[] = {
        {"a light hit, male", 1, {10}, false},
        {"a light hit, female", 2, {10}, false},
        {"a second light hit", 1, {10, 10}, true},
        {"one hard hit", 2, {50}, true},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        armed_fixture f;
        edict_t* hand = Character(1, 300);
        edict_t* mate = Character(1, 400);
        for (edict_t* c : {hand, mate}) {
            c->leader = f.player;
            c->voice_kind = r.voice;
        }
        AI_RecordSighting(hand, f.player, 300);
        AI_RecordSighting(mate, hand, 100);
        AI_RecordSighting(hand, mate, 100);
        ASSERT_EQ(AI_Memory(hand, f.player)->list_kind, MEM_LIST_FRIEND);
        for (float hit : r.hits) {
            hand->last_talk_line = nullptr;
            level.level_time += 1;
            G_DamageAlert(hand, f.player, hit);
        }
        if (!r.turns) {
            const voiceline_t* said = hand->last_talk_line;
            int table = r.voice == 1 ? VOICE_MALE_FRIENDLY_FIRE : VOICE_FEMALE_PAIN, lines = r.voice == 1 ? 2 : 4;
            EXPECT_TRUE(said >= Voice_Line(table, 0) && said <= Voice_Line(table, lines - 1));
            EXPECT_EQ(hand->enemy, nullptr);
            EXPECT_EQ(hand->cast_group, 1);
            EXPECT_EQ(AI_Memory(hand, f.player)->list_kind, MEM_LIST_FRIEND);
            EXPECT_EQ(mate->enemy, nullptr);
            Voice_ForgetSpoken();
            continue;
        }
        EXPECT_EQ(hand->enemy, f.player);
        EXPECT_EQ(hand->cast_group, 0);
        EXPECT_EQ(hand->leader, nullptr);
        for (const aimemory_t* record : {AI_Memory(hand, f.player), AI_Memory(mate, hand), AI_Memory(hand, mate)}) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->list_kind, MEM_LIST_ENEMY);
        }
        EXPECT_TRUE(AI_Memory(hand, f.player)->flags & MEM_HOSTILE);
        EXPECT_TRUE(AI_Memory(mate, hand)->flags & MEM_HOSTILE);
        EXPECT_EQ(mate->enemy, hand);
    }
}

// Anyone else hurt turns on the one who hurt it, unless that one is a friend; a player who hurts
// a character of another gang is engaged at once.
TEST(DamageAlert, AHurtCharacterTurnsOnItsAttackerAndEngagesAPlayer)
{
    struct row_t {
        const char* name;
        int group;            // the hurt character's
        bool by_player;       // else a character of gang 2 hurts it
        bool hostile, engaged;
    } rows[] = {
        {"a gang member hurt by the player", 2, true, true, true},
        {"a civilian hurt by a gang member", 0, false, true, false},
        {"a gang member hurt by its own", 2, false, false, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        armed_fixture f;
        f.player->client_record->pers.weapon = nullptr;   // an unarmed player draws no reaction of its own
        edict_t* hurt = Character(r.group, 1500);
        edict_t* attacker = r.by_player ? f.player : Character(2, 1600);
        G_DamageAlert(hurt, attacker, 10);
        const aimemory_t* record = AI_Memory(hurt, attacker);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ((record->flags & MEM_HOSTILE) != 0, r.hostile);
        EXPECT_EQ(record->list_kind, r.hostile ? MEM_LIST_ENEMY : MEM_LIST_FRIEND);
        EXPECT_EQ(hurt->enemy, r.engaged ? attacker : nullptr);
        EXPECT_EQ((record->flags & MEM_ENGAGED) != 0, r.engaged);
    }
}

}  // namespace sensestest

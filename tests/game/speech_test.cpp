// Key speech: the voice lines deathmatch players aim at team mates and opponents (their gate,
// sets and gestures), and talking to and abusing the characters of a single-player game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/player/p_services.h"
#include "tests/game/game_helpers.h"

using gametest::game_harness;

namespace speechtest {

// A line the speaker said: its folder and its 1-based number in the table.
struct said_line_t {
    std::string folder;
    int number;
};

std::vector<said_line_t> LinesSaidBy(const game_harness& h, const edict_t* speaker)
{
    std::vector<said_line_t> out;
    for (const auto& played : h.engine.entity_sounds) {
        if (played.ent != speaker || (played.channel & 7) != CHAN_VOICE)   // voices go reliably
            continue;
        std::string name = h.engine.SoundName(played.sound);
        size_t slash = name.rfind('/');
        size_t digits = name.find_first_of("0123456789", slash);
        out.push_back({name.substr(0, slash + 1), digits == std::string::npos ? 0 : std::atoi(name.c_str() + digits)});
    }
    return out;
}

// Every view line stops halfway, on the given entity.
void AimAt(game_harness& h, edict_t* aimed)
{
    h.engine.trace = [aimed](const float*, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        tr.fraction = 0.5f;
        Vec3_Copy(end, tr.endpos);
        tr.ent = aimed;
        return tr;
    };
}

// Two deathmatch players; player 1 aims at player 2.
struct dm_fixture {
    game_harness h{true, {{"deathmatch", "1"}, {"maxclients", "4"}}};
    edict_t* speaker;
    edict_t* target;
    dm_fixture()
    {
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_deathmatch", 0, 0, 24) +
                gametest::At("info_player_deathmatch", 200, 0, 24));
        speaker = gametest::Join(h, 1, "Bob");
        target = gametest::Join(h, 2, "Ann");
        speaker->solid = ENTSOLID_BOX;
        speaker->client_record->anim_priority = 0;   // standing, past the spawn animation
    }
    void Speak(const char* word, float at)
    {
        h.engine.args = {word};
        level.level_time = at;
        Player_DeathmatchSpeech(speaker, target);
    }
};

// A single-player game with one player and one character that can talk.
struct sp_fixture {
    game_harness h{true, {{"deathmatch", "0"}, {"maxclients", "1"}}};
    edict_t* player;
    edict_t* character;
    explicit sp_fixture(int group = 2)
    {
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At("info_player_start", 0, 0, 24));
        player = gametest::Join(h, 1, "Bob");
        character = ED_Alloc();
        character->classname = const_cast<char*>("cast_thug");
        character->server_flags |= SVFLAG_CHARACTER;
        character->talk = [](edict_t*, edict_t*) {};
        character->cast_group = group;
        character->state.origin[0] = 64;
        EXPECT_EQ(AI_RegisterCharacter(character), 1);
    }
    int Timers() const
    {
        int n = 0;
        for (edict_t* e = nullptr; (e = G_FindByField(e, offsetof(edict_t, classname), "profanity_timer"));)
            n++;
        return n;
    }
};

}  // namespace speechtest

using speechtest::dm_fixture;
using speechtest::LinesSaidBy;
using speechtest::sp_fixture;

TEST(DeathmatchSpeech, EachWordAndVoiceSpeaksItsSet)
{
    struct speech_case_t {
        const char* word;
        bool mates;
        int voice, target_voice;
        const char* folder;   // empty: nothing is said
        int count;
    };
    const speech_case_t cases[] = {
        {"key3", true, 1, 1, "actors/player/male/hold/", 5},
        {"key3", true, 2, 1, "actors/female/profanity/level1/", 5},
        {"key2", true, 1, 1, "actors/player/male/followme/", 5},
        {"key2", true, 2, 2, "actors/female/story/", 7},
        {"key1", true, 1, 2, "actors/male/story/", 3},
        {"key1", true, 1, 1, "actors/player/male/neutral/", 10},
        {"key1", true, 2, 1, "actors/female/neutral/", 16},
        {"key2key3", true, 1, 1, "actors/player/male/hold/", 5},       // key3 is looked for first
        {"KEY3", true, 1, 1, "actors/player/male/neutral/", 10},      // the search minds case
        {"key1", false, 1, 1, "actors/player/male/profanity/level2/", 17},
        {"key1", false, 2, 1, "actors/female/profanity/level2/", 4},
        {"key2", false, 1, 1, "actors/player/male/profanity/level3/", 2},
        {"key3", false, 2, 2, "actors/female/profanity/level3/", 3},
        {"key1", true, 0, 1, "", 0},
        {"key1", false, 3, 1, "", 0},
    };
    for (const speech_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.mates ? " mate" : " opponent") + " voice " + std::to_string(c.voice));
        dm_fixture f;
        f.h.engine.Set("teamplay", "1", 0, false);
        f.speaker->client_record->pers.team = 1;
        f.target->client_record->pers.team = c.mates ? 1 : 2;
        f.speaker->voice_kind = c.voice;
        f.target->voice_kind = c.target_voice;
        // Presses 2 s apart; within 10 s no line is said twice while others are left.
        int presses = c.count > 0 ? 2 * c.count : 3;
        for (int i = 0; i < presses; i++)
            f.Speak(c.word, 10.0f + 2.0f * static_cast<float>(i));
        std::vector<speechtest::said_line_t> said = LinesSaidBy(f.h, f.speaker);
        if (!*c.folder) {
            EXPECT_TRUE(said.empty());
            EXPECT_EQ(f.speaker->client_record->anim_priority, 2);   // the gesture still plays
            continue;
        }
        ASSERT_EQ(said.size(), static_cast<size_t>(presses));
        std::set<int> first_lines;
        for (size_t i = 0; i < said.size(); i++) {
            EXPECT_EQ(said[i].folder, c.folder);
            EXPECT_GE(said[i].number, 1);
            EXPECT_LE(said[i].number, c.count);
            if (i < 5)
                first_lines.insert(said[i].number);
        }
        EXPECT_EQ(first_lines.size(), static_cast<size_t>(std::min(c.count, 5)));
    }
}

TEST(DeathmatchSpeech, GateCrouchAndGestures)
{
    dm_fixture f;
    game_client_t* client = f.speaker->client_record;
    f.Speak("key1", 10.0f);
    ASSERT_EQ(LinesSaidBy(f.h, f.speaker).size(), 1u);
    EXPECT_FLOAT_EQ(client->speech_time, 10.0f);
    EXPECT_EQ(client->anim_priority, 2);
    const int starts[] = {36, 46, 62}, ends[] = {46, 62, 77};
    int kind = f.speaker->state.frame == 36 ? 0 : f.speaker->state.frame == 46 ? 1 : 2;
    EXPECT_EQ(f.speaker->state.frame, starts[kind]);
    EXPECT_EQ(client->anim_end, ends[kind]);

    f.Speak("key1", 11.9f);   // 1.9 s after: nothing, and the gate keeps its time
    EXPECT_EQ(LinesSaidBy(f.h, f.speaker).size(), 1u);
    EXPECT_FLOAT_EQ(client->speech_time, 10.0f);
    f.Speak("key1", 12.0f);
    EXPECT_EQ(LinesSaidBy(f.h, f.speaker).size(), 2u);

    // A higher animation keeps playing while the line is said.
    client->anim_priority = 3;
    f.speaker->state.frame = 5;
    f.Speak("key1", 20.0f);
    EXPECT_EQ(LinesSaidBy(f.h, f.speaker).size(), 3u);
    EXPECT_EQ(f.speaker->state.frame, 5);

    // Crouched, without a body, or at a target that is no player: nothing at all.
    client->ps.move.flags |= MOVEFLAG_DUCKED;
    f.Speak("key1", 30.0f);
    client->ps.move.flags &= ~MOVEFLAG_DUCKED;
    f.speaker->solid = ENTSOLID_NONE;
    f.Speak("key1", 40.0f);
    f.speaker->solid = ENTSOLID_BOX;
    f.target = ED_Alloc();
    f.Speak("key1", 50.0f);
    EXPECT_EQ(LinesSaidBy(f.h, f.speaker).size(), 3u);
    EXPECT_FLOAT_EQ(client->speech_time, 20.0f);
}

TEST(DeathmatchSpeech, KeyCommandAtAPlayerSpeaks)
{
    dm_fixture f;
    edict_t* target = f.target;
    speechtest::AimAt(f.h, target);
    f.h.Frames(30);
    f.h.engine.args = {"key3"};
    Player_Command(f.speaker);
    ASSERT_EQ(LinesSaidBy(f.h, f.speaker).size(), 1u);
    EXPECT_EQ(level.order_block_until, 0.0f);   // speech leaves the key gate alone
    EXPECT_EQ(f.speaker->order, 0);

    // Talking to a character is refused in deathmatch.
    Player_TalkToCharacter(f.speaker, target, "key1");
    EXPECT_NE(f.h.engine.log.find("No speech in deathmatch\n"), std::string::npos);
}

TEST(CharacterSpeech, TalkMakesMemoryAndWaitsBetweenPresses)
{
    sp_fixture f;
    EXPECT_EQ(AI_Memory(f.character, f.player), nullptr);
    level.level_time = 8.4f;
    Player_TalkToCharacter(f.player, f.character, "KEY1");
    std::vector<speechtest::said_line_t> said = LinesSaidBy(f.h, f.player);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].folder, "actors/player/male/neutral/");
    EXPECT_LE(said[0].number, 5);
    EXPECT_NE(AI_Memory(f.character, f.player), nullptr);
    EXPECT_EQ(f.character->talk_ent, f.player);
    EXPECT_FLOAT_EQ(f.character->talk_ent_time, 8.4f);
    EXPECT_EQ(f.player->client_record->gesture_kind, 1);
    EXPECT_FLOAT_EQ(f.player->client_record->gesture_until, 10.4f);

    level.level_time = 9.4f;
    Player_TalkToCharacter(f.player, f.character, "key1");
    EXPECT_EQ(LinesSaidBy(f.h, f.player).size(), 1u);
    level.level_time = 10.0f;
    Player_TalkToCharacter(f.player, f.character, "key1");
    EXPECT_EQ(LinesSaidBy(f.h, f.player).size(), 2u);

    // Nobody to talk to or to abuse: a character without talk, one of the player's own group.
    f.character->talk = nullptr;
    level.level_time = 20.0f;
    Player_TalkToCharacter(f.player, f.character, "key1");
    f.character->talk = [](edict_t*, edict_t*) {};
    f.character->cast_group = f.player->cast_group;
    level.level_time = 30.0f;
    Player_TalkToCharacter(f.player, f.character, "key3");
    EXPECT_EQ(LinesSaidBy(f.h, f.player).size(), 2u);
    EXPECT_NE(f.h.engine.log.find("No-one to talk to.\n"), std::string::npos);
    EXPECT_NE(f.h.engine.log.find("No-one to abuse.\n"), std::string::npos);
    EXPECT_EQ(f.player->client_record->gesture_kind, 3);
}

TEST(CharacterSpeech, AbuseClimbsTheProfanityLevelsAndCalmsDown)
{
    struct abuse_case_t {
        int group;
        std::vector<const char*> folders;   // the insults of four abuses 2 s apart
        int level_after, timers;
    };
    const abuse_case_t cases[] = {
        {2,
         {"actors/player/male/profanity/level1/", "actors/player/male/profanity/level2/",
          "actors/player/male/profanity/level3/", "actors/player/male/profanity/level3/"},
         3, 2},
        {0,
         {"actors/player/male/profanity/level1/", "actors/player/male/profanity/level1/",
          "actors/player/male/profanity/level1/", "actors/player/male/profanity/level1/"},
         0, 0},
    };
    for (const abuse_case_t& c : cases) {
        SCOPED_TRACE("group " + std::to_string(c.group));
        sp_fixture f(c.group);
        for (size_t i = 0; i < c.folders.size(); i++) {
            f.h.Frames(20);
            Player_TalkToCharacter(f.player, f.character, "key3");
        }
        std::vector<speechtest::said_line_t> said = LinesSaidBy(f.h, f.player);
        ASSERT_EQ(said.size(), c.folders.size());
        for (size_t i = 0; i < said.size(); i++)
            EXPECT_EQ(said[i].folder, c.folders[i]);
        EXPECT_EQ(f.player->profanity_level, c.level_after);
        EXPECT_EQ(f.Timers(), c.timers);
        EXPECT_NE(AI_MemoryFlags(f.character, f.player) & MEM_ABUSED, 0);
        EXPECT_EQ(f.character->talk_ent, f.player);
        if (!c.timers)
            continue;
        // The first timer calms the player 4 s after the third abuse, i.e. 2 s after the fourth.
        f.h.Frames(19);
        EXPECT_EQ(f.player->profanity_level, 3);
        f.h.Frames(2);
        EXPECT_EQ(f.player->profanity_level, 0);
        EXPECT_EQ(f.Timers(), 1);
    }
}

TEST(CharacterSpeech, MarkedCharacterLosesItsMarkUntilCountedThrice)
{
    const int counts[] = {0, 2, 3};
    for (int marks : counts) {
        SCOPED_TRACE(marks);
        sp_fixture f;
        f.character->name_index = 18;
        AI_RecordSighting(f.character, f.player, 64.0f);
        aimemory_t* memory = AI_Memory(f.character, f.player);
        ASSERT_NE(memory, nullptr);
        memory->flags |= MEM_MARKED;
        memory->talk_count = marks;
        level.level_time = 5.0f;
        Player_TalkToCharacter(f.player, f.character, "key3");
        EXPECT_EQ((memory->flags & MEM_MARKED) != 0, marks >= 3);
    }
}

TEST(CharacterSpeech, KeyCommandRoutesByTheCharactersMemory)
{
    static int answered_key;
    sp_fixture f;
    speechtest::AimAt(f.h, f.character);
    f.h.Frames(20);
    auto press = [&f](const char* word) {
        f.h.Frames(20);
        f.h.engine.args = {word};
        Player_Command(f.player);
    };

    // No memory of the player: the gesture only, and the next key is free at once.
    press("key1");
    EXPECT_EQ(f.player->client_record->gesture_kind, 9);
    EXPECT_EQ(level.order_block_until, 0.0f);
    EXPECT_TRUE(LinesSaidBy(f.h, f.player).empty());

    // A neutral memory without a response: the player talks.
    AI_RecordSighting(f.character, f.player, 64.0f);
    press("key1");
    EXPECT_EQ(LinesSaidBy(f.h, f.player).size(), 1u);
    EXPECT_FLOAT_EQ(level.order_block_until, level.level_time + 1.0f);

    // A response function answers key1 with 0 and key3 with 1 in the player's place.
    AI_Memory(f.character, f.player)->response = [](edict_t*, edict_t*, int key) { answered_key = key; };
    answered_key = -1;
    press("key3");
    EXPECT_EQ(answered_key, 1);
    press("key1");
    EXPECT_EQ(answered_key, 0);
    EXPECT_EQ(LinesSaidBy(f.h, f.player).size(), 1u);
}

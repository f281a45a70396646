// Spoken key speech: talking to and abusing the characters of a single-player game, and the
// voice lines deathmatch players aim at team mates and opponents. The key commands hand the
// words over; the lines come from the voice tables of the characters' code.
#include <cstring>
#include <strings.h>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

namespace {

constexpr float TALK_KEY_REPEAT = 1.6f;      // talk and abuse presses this far apart
constexpr float TAUNT_REPEAT = 2.0f;         // deathmatch speech this far apart
constexpr float PROFANITY_COOLDOWN = 4.0f;   // an angry player calms down this long after the top level
constexpr int PROFANITY_TOP = 3;
constexpr int NAME_INDEX_MARKED = 18;        // the character whose abuse counts toward the episode's mark
constexpr int MARKS_ENOUGH = 3;
constexpr int GESTURE_TALK = 1, GESTURE_ABUSE = 3;
constexpr int TAUNT_PRIORITY = 2;
constexpr int VOICE_MALE = 1, VOICE_FEMALE = 2;

// Frames of the three taunt gestures: first frame and end frame.
constexpr int taunt_frames[3][2] = {{36, 46}, {46, 62}, {62, 77}};

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }

// A talk or abuse press less than the repeat time after the last one is dropped; a time
// later than the level's (a new game) does not hold it back.
bool TalkKeyBlocked()
{
    return level.last_talk_key_time <= level.level_time && level.level_time - level.last_talk_key_time < TALK_KEY_REPEAT;
}

void Gesture(game_client_t* client, int kind)
{
    client->gesture_kind = kind;
    client->gesture_until = level.level_time + GESTURE_SHOWN;
}

// The character's memory of the player, made on the spot when it has none.
aimemory_t* MemoryOfPlayer(edict_t* character, edict_t* player)
{
    if (!AI_Memory(character, player))
        AI_RecordSighting(character, player, Vec3_Distance(character->state.origin, player->state.origin));
    return AI_Memory(character, player);
}

void StartProfanityTimer(edict_t* player)
{
    edict_t* timer = ED_Alloc();
    timer->classname = const_cast<char*>("profanity_timer");
    timer->think = Player_ProfanityResetThink;
    timer->owner = player;
    timer->think_time = level.level_time + PROFANITY_COOLDOWN;
}

void Abuse(edict_t* player, edict_t* target)
{
    if (aimemory_t* memory = MemoryOfPlayer(target, player)) {
        memory->flags |= MEM_ABUSED;
        if (target->name_index == NAME_INDEX_MARKED) {
            if ((memory->talk_count & 0xff) < MARKS_ENOUGH)
                memory->flags &= ~MEM_MARKED;
            EP_CountMarkedCharacter(player, memory);
        }
    }
    if (target->cast_group == 0) {
        Voice_SayRandom(player, target, VOICE_PLAYER_INSULT1, 11);
    } else {
        int level_now = player->profanity_level;
        if (level_now <= 0)
            Voice_SayRandom(player, target, VOICE_PLAYER_INSULT1, 11);
        else if (level_now == 1)
            Voice_SayRandom(player, target, VOICE_PLAYER_INSULT2, 17);
        else
            Voice_SayRandom(player, target, VOICE_PLAYER_INSULT3, 2);
        if (player->profanity_level < PROFANITY_TOP)
            player->profanity_level++;
        if (player->profanity_level == PROFANITY_TOP)
            StartProfanityTimer(player);
    }
    target->talk_ent_time = level.level_time;
    target->talk_ent = player;
    AI_FindTalkPartner(target);
}

bool Listens(const edict_t* target) { return G_IsCharacter(target) && target->talk; }

bool TeamMates(const edict_t* a, const edict_t* b)
{
    return teamplay && teamplay->value != 0 && a->client_record->pers.team == b->client_record->pers.team;
}

// The table and line count the speaker's voice uses for a word at a team mate or an opponent;
// false for a voice that has no lines.
bool TauntLines(const edict_t* speaker, const edict_t* target, const char* word, int& table, int& count)
{
    int voice = speaker->voice_kind;
    if (voice != VOICE_MALE && voice != VOICE_FEMALE)
        return false;
    bool male = voice == VOICE_MALE;
    if (TeamMates(speaker, target)) {
        if (std::strstr(word, "key3")) {
            table = male ? VOICE_PLAYER_HOLD : VOICE_FEMALE_CURSE1;
            count = 5;
        } else if (std::strstr(word, "key2")) {
            table = male ? VOICE_PLAYER_FOLLOWME : VOICE_STORY_FEMALE;
            count = male ? 5 : 7;
        } else if (!male) {
            table = VOICE_FEMALE_NEUTRAL;
            count = 16;
        } else if (target->voice_kind == VOICE_FEMALE) {
            table = VOICE_STORY_MALE;
            count = 3;
        } else {
            table = VOICE_PLAYER_NEUTRAL;
            count = 10;
        }
    } else if (std::strstr(word, "key1")) {
        table = male ? VOICE_PLAYER_INSULT2 : VOICE_FEMALE_CURSE2;
        count = male ? 17 : 4;
    } else {
        table = male ? VOICE_PLAYER_INSULT3 : VOICE_FEMALE_CURSE3;
        count = male ? 2 : 3;
    }
    return true;
}

}  // namespace

void Player_TalkToCharacter(edict_t* player, edict_t* target, const char* word)
{
    game_client_t* client = player->client_record;
    if (!client)
        return;
    if (Deathmatch()) {
        gi.print_to_client(player, PRINT_HIGH, "No speech in deathmatch\n");
        return;
    }
    if (TalkKeyBlocked())
        return;
    if (strcasecmp(word, "key1") == 0) {
        Gesture(client, GESTURE_TALK);
        if (Listens(target)) {
            MemoryOfPlayer(target, player);
            Voice_SayRandom(player, target, VOICE_PLAYER_NEUTRAL, 5);
            target->talk_ent_time = level.level_time;
            target->talk_ent = player;
            AI_FindTalkPartner(target);
        } else {
            gi.print_to_client(player, PRINT_HIGH, "No-one to talk to.\n");
        }
        level.last_talk_key_time = level.level_time;
    } else if (strcasecmp(word, "key3") == 0) {
        Gesture(client, GESTURE_ABUSE);
        if (Listens(target) && target->cast_group != player->cast_group)
            Abuse(player, target);
        else
            gi.print_to_client(player, PRINT_HIGH, "No-one to abuse.\n");
        level.last_talk_key_time = level.level_time;
    }
}

void Player_ProfanityResetThink(edict_t* timer)
{
    if (timer->owner && timer->owner->in_use)
        timer->owner->profanity_level = 0;
    ED_Release(timer);
}
G_SAVED_FUNCTION(Player_ProfanityResetThink);

void Player_DeathmatchSpeech(edict_t* speaker, edict_t* target)
{
    game_client_t* client = speaker->client_record;
    if (!client || !target || !target->client_record || speaker->solid == ENTSOLID_NONE ||
        (client->ps.move.flags & MOVEFLAG_DUCKED))
        return;
    if (client->speech_time <= level.level_time && level.level_time - client->speech_time < TAUNT_REPEAT)
        return;
    client->speech_time = level.level_time;
    const char* word = gi.arg_at(0);
    int table = 0, count = 0;
    if (TauntLines(speaker, target, word ? word : "", table, count))
        Voice_SayRandom(speaker, target, table, count);
    if (client->anim_priority <= TAUNT_PRIORITY) {
        client->anim_priority = TAUNT_PRIORITY;
        const int* frames = taunt_frames[G_Rand() % 3];
        speaker->state.frame = frames[0];
        client->anim_end = frames[1];
    }
}

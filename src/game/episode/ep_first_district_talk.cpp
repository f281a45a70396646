// The first district's longer conversations: the coward and the woman who speaks for him, the
// bar owner's watch and storeroom key, and the drunk who wants whiskey.

#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Each function chooses what a character says from the player's progress bits and a talk stage
// kept in the character's memory of that player. Asking a question stores an answer function in
// the record's response; that function voices the player's reply and stores it, and the next
// speech call reads it back and acts on it. The meaning of the stage differs between speakers and
// even between branches, so it is reset whenever a branch is finished. Items change hands in the
// speech functions, not in the answer functions.
constexpr int WATCH_ASKED = 199;

bool IsClient(const edict_t* e) { return e && e->client_record; }
// Judges by the AI function of the move's first frame, so any move that begins with the idle one
// counts. The pointers are tested first because a character may have no move or no frames.
bool Standing(const edict_t* e) { return e->currentmove && e->currentmove->frames && e->currentmove->frames[0].ai == AI_FrameIdle; }
// Gives 1 to 4 whole seconds for a nonnegative random number. It must not give 0, because the
// coward's code reads a zero wait as not set.
float RandomWait() { return 1 + static_cast<float>(G_Rand() % 4); }

}  // namespace

// The coward without an enemy: he counts the player's close approaches and talks his way out.
int EP_CowardSighting(edict_t* o, edict_t* b, aimemory_t* r)
{
    o->aiflags &= ~AIFL_MUTE;
    float d = Vec3_Distance(o->state.origin, b->state.origin);
    o->aiflags |= AIFL_REPEAT_PHYSICS;
    if (IsClient(b)) {
        // The stage holds two things: the units count approaches up to 4, and an added 10 means
        // the player is near now. Coming within 200 turns 0 into 11, leaving gives 1, coming back
        // gives 12. Staying near adds nothing, and 4 becomes 14 without counting further.
        int tc = EP_TalkStage(r);
        if (d < 200 && tc < 10)
            EP_SetTalkStage(r, tc + 10 + (tc < 4 ? 1 : 0));
        else if (d >= 200 && tc > 9)
            EP_SetTalkStage(r, tc - 10);
    } else if (edict_t* p = EP_Player(); p && Vec3_Distance(o->state.origin, p->state.origin) < 200) {
        // While the player is within 200, sightings of others end here, so remarks to them do not
        // use up the talk time meant for the player.
        return 0;
    }
    float now = level.level_time;
    if (o->last_talk_time < now - 3) {
        // Standing, he talks to whoever he sees. Walking, he talks only to a player closer than
        // 100, and then holds for two seconds so that he stops to do it.
        bool speaks = true;
        if (!Standing(o)) {
            speaks = IsClient(b) && d < 100;
            if (speaks)
                o->hold_until = now + 2;
        } else if (d < 100) {
            o->hold_until = now + 2;
        }
        if (speaks) {
            int approaches = EP_TalkStage(r) % 10;
            if (IsClient(b) && d < 200) {
                // The fourth approach is one too many and makes the player his enemy.
                if (approaches > 3) {
                    AI_MakeEnemy(o, b, 0);
                    EP_Say(o, b, "last");
                }
                voiceline_t* v = EP_Line("25", "approach", approaches);
                // The line for this approach is repeated only after 10 seconds. The zero test
                // covers a line not yet spoken: at level time 5 the limit is -5, and 0 is not
                // below it.
                if (v->last_spoken < now - 10 || v->last_spoken == 0)
                    EP_Say(o, b, "approach", approaches);
                else
                    EP_SayRandom(o, b, "nervous", 3);
            } else if (IsClient(b)) {
                EP_SayRandom(o, b, "distant", 3);
            } else {
                EP_SayRandom(o, b, "own", 3);
            }
            // A near listener he does not face makes him back off; otherwise he uses the talk
            // gesture.
            if (d < 200 && !AI_FacesClosely(o, b)) {
                if (o->avoid)
                    o->avoid(o, b, 0);
            } else if (o->talk) {
                o->talk(o, b);
            }
        }
        // Sends him on by 0 to 3 random links along his path, stopping early where the path ends.
        // This happens even when he kept silent, and the corner he ends up with gets a new wait.
        if (o->goal_ent && o->goal_ent->target) {
            edict_t* goal = o->goal_ent;
            for (int steps = G_Rand() % 4; steps > 0; steps--) {
                edict_t* next = goal->target ? G_PickTarget(goal->target) : nullptr;
                if (!next)
                    break;
                goal = next;
            }
            o->goal_ent = goal;
            goal->wait = RandomWait();
        }
    }
    // A corner with no wait gets one, so that he pauses there.
    if (o->goal_ent && o->goal_ent->wait == 0)
        o->goal_ent->wait = RandomWait();
    return 0;
}

// Speaks for the coward while he exists and of his absence afterwards. The listener must be a
// player when the mode answers an insult, as the client record is read there without a test.
int EP_MirlaSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    edict_t* coward = EP_FindCast(CAST_RAVEK);
    if (coward && !(EP_PlayerFlags(o) & first_district::RAVEK_SEEN))
        EP_SetEpisodeFlags(o, first_district::RAVEK_SEEN);
    // Unmuted first so the coming line can be spoken. The ordinary and abused paths mute her
    // again, while the forgiving one leaves her able to talk.
    s->aiflags &= ~AIFL_MUTE;
    aimemory_t* r = AI_Memory(s, o);
    if (mode == SPEECH_ANSWERS_INSULT) {
        if (o->client_record->gesture_kind == 3) {
            EP_SayRandom(s, o, "abused", 3);
            s->aiflags |= AIFL_MUTE;
        } else {
            EP_ForgiveChat(s, o, r);
        }
        return 1;
    }
    int p = EP_PlayerFlags(o);
    if (coward) {
        EP_Say(s, o, "for_ravek", ((p & first_district::BAR_ENTERED) ? 1 : 0) + ((p & first_district::PRUETT_MET) ? 2 : 0));
    } else if ((p & first_district::PRUETT_MET) || G_Rand() % 2 == 0) {
        // Certain once the player has met Pruett, otherwise about every second time; she may say
        // nothing and still be muted below.
        EP_SayRandom(s, o, "ravek_gone", 3);
    }
    s->aiflags |= AIFL_MUTE;
    return 1;
}

// The bar owner's answer: the player's words are his own, with the talk gestures.
void EP_PruettAnswer(edict_t* player, edict_t* owner, int answer)
{
    // Answer 1 is the refusal and anything else counts as agreement. The value is stored last, and
    // EP_PruettSpeech looks for that 1 later.
    if (answer == 1) {
        Voice_MarkTalking(player, 3);
        EP_SayRandomAs("player", player, owner, "to_pruett_no", 11);
    } else {
        Voice_MarkTalking(player, 1);
        EP_SayAs("player", player, owner, "to_pruett_yes", 0);
    }
    EP_StoreAnswer(player, owner, answer, false);
}
G_SAVED_FUNCTION(EP_PruettAnswer);

// Handles opening speeches only and returns 0 for other modes. The watch comes first, then a
// recent refusal, then ordinary talk, so a player carrying the watch does not get the refusal
// lines.
int EP_PruettSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    if (mode != SPEECH_OPENS)
        return 0;
    aimemory_t* r = EP_RecordOf(s, o);
    if (!r)
        return 1;
    float now = level.level_time;
    s->aiflags |= AIFL_TALKING;
    int p = EP_PlayerFlags(o);
    if (EP_Carries(o, "Watch") || (p & first_district::WATCH_GIVEN)) {
        if (EP_Carries(o, "StoreRoomKey")) {
            int stage = EP_TalkStage(r);
            EP_Say(s, o, "chat_key", stage);
            if (stage == 2)
                s->last_talk_time = now + 5;
            EP_SetTalkStage(r, stage >= 5 ? 1 : stage + 1);
        } else if (EP_TalkStage(r) != WATCH_ASKED) {
            EP_Say(s, o, "ask_watch", (p & first_district::PRUETT_MET) ? 1 : 0);
            // The talk times are moved back after the line is spoken, so checks on the time since
            // the last talk see a longer gap. The player's is kept one second older than the
            // owner's.
            s->last_talk_time -= (p & first_district::PRUETT_MET) ? 7.5f : 4.5f;
            o->last_talk_time = s->last_talk_time - 1;
            EP_SetTalkStage(r, WATCH_ASKED);
        } else {
            // Reached on the speech after the question, when the stage is WATCH_ASKED. The stage
            // goes back to 0 so the key conversation starts at its first line.
            EP_TakeItem(o, "Watch");
            EP_SetEpisodeFlags(o, first_district::WATCH_GIVEN);
            EP_GiveItem(o, "StoreRoomKey");
            EP_Say(s, o, "takes_watch");
            EP_SetTalkStage(r, 0);
        }
        r->response = EP_PruettAnswer;
        return 1;
    }
    if (EP_AnsweredRecently(o, s) && o->last_response == 1) {
        EP_SayRandom(s, o, "after_no", 3);
        // Forgetting who was answered uses the refusal up, so the next speech goes on to ordinary
        // talk.
        o->response_ent = nullptr;
        return 1;
    }
    if (p & first_district::PRUETT_MET) {
        // Talk after more than 15 seconds of quiet does not count. Quicker talks raise the stage
        // from 0 to 5 over five remarks, and the sixth gets the long line and starts again.
        if (s->last_talk_time < now - 15) {
            EP_SayRandom(s, o, "chat", 3);
        } else if (EP_TalkStage(r) < 5) {
            EP_SayRandom(s, o, "chat", 3);
            EP_SetTalkStage(r, EP_TalkStage(r) + 1);
        } else {
            EP_Say(s, o, "long");
            s->last_talk_time += 3;
            EP_SetTalkStage(r, 0);
        }
    } else {
        int stage = EP_TalkStage(r);
        // The introduction has three lines. A higher stage, such as WATCH_ASKED left over from the
        // watch question, is read as 2 and finishes the introduction.
        EP_Say(s, o, "intro", stage > 2 ? 2 : stage);
        if (stage >= 2) {
            EP_SetEpisodeFlags(o, first_district::PRUETT_MET);
            EP_SetTalkStage(r, 0);
        } else {
            EP_SetTalkStage(r, stage + 1);
        }
    }
    r->response = EP_PruettAnswer;
    return 1;
}

// The drunk's answer: a yes hands over the whiskey when the player has one.
void EP_DaceAnswer(edict_t* player, edict_t* dace, int answer)
{
    if (answer == 0) {
        // A yes without whiskey, or after it was given, is turned into 1, so both the gesture and
        // the stored answer become a refusal.
        if ((EP_PlayerFlags(player) & first_district::WHISKEY_GIVEN) || !EP_Carries(player, "Whiskey")) {
            EP_SayAs("player", player, dace, "no_whiskey", 0);
            answer = 1;
        } else {
            EP_SayAs("player", player, dace, "hands_whiskey", 0);
            // The bit goes on the drunk himself, not the player. EP_DaceSpeech reads it as served,
            // takes the bottle and only then sets the player's bit.
            dace->episode_flags |= first_district::WHISKEY_GIVEN;
        }
    }
    Voice_MarkTalking(player, answer == 0 ? 8 : 7);
    EP_StoreAnswer(player, dace, answer, false);
    dace->talk_ent = player;
}
G_SAVED_FUNCTION(EP_DaceAnswer);

// The order of the tests tells the story: thanks once paid, two requests, then the player's
// answer, then reminders or idle talk. Being served skips both requests, so a yes to the first one
// is dealt with on the next speech.
int EP_DaceSpeech(edict_t* s, edict_t* o)
{
    aimemory_t* r = EP_RecordOf(s, o);
    int p = EP_PlayerFlags(o);
    float now = level.level_time;
    bool served = s->episode_flags & first_district::WHISKEY_GIVEN;
    if (p & first_district::WHISKEY_GIVEN) {
        EP_SayRandom(s, o, "thanks", 3);
    } else if (!(p & first_district::DACE_ASKED) && !served) {
        EP_SayRandom(s, o, "request", 2);
        EP_SetEpisodeFlags(o, first_district::DACE_ASKED);
        if (r)
            r->response = EP_DaceAnswer;
    } else if (!(p & first_district::DACE_ASKED_AGAIN) && !served) {
        EP_SayRandom(s, o, "request", 2);
        EP_SetEpisodeFlags(o, first_district::DACE_ASKED_AGAIN);
        EP_SetEpisodeFlags(o, first_district::DACE_ASKED);
        if (r)
            r->response = EP_DaceAnswer;
    } else if (EP_AnsweredRecently(o, s)) {
        if (o->last_response == 1) {
            EP_SayRandom(s, o, "no", 3);
        } else {
            EP_SayRandom(s, o, "thanks", 3);
            EP_TakeItem(o, "Whiskey");
            // The pickup display is used to show the item leaving. Without an item or icon the
            // display stays as it is, but the trade still completes.
            if (itemdef_t* w = G_ItemByName("Whiskey"); w && w->icon) {
                o->client_record->ps.stats[STAT_PICKUP_ICON] = static_cast<short>(gi.image_index(w->icon));
                o->client_record->ps.stats[STAT_PICKUP_STRING] = static_cast<short>(G_ItemsBase() + G_ItemIndex(w));
                o->client_record->pickup_display_time = now + PICKUP_SHOW_SECONDS;
            }
            EP_SetEpisodeFlags(o, first_district::WHISKEY_GIVEN);
            EP_UnlockDoors("safedoor_jx");
        }
        // The answer is cleared once handled, so it is not acted on twice.
        EP_ClearAnswer(o);
        if (r)
            r->response = nullptr;
    } else if (EP_Line("33", "request", 0)->last_spoken < now - 3 && EP_Line("33", "request", 1)->last_spoken < now - 4) {
        // The reminder needs both request lines to have rested, the first for over 3 seconds and
        // the second for over 4. Until then he falls back on idle remarks.
        EP_SayRandom(s, o, "request", 2);
        if (r)
            r->response = EP_DaceAnswer;
    } else {
        EP_SayRandom(s, o, "idle", 3);
    }
    return 1;
}

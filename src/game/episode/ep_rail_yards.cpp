// The rail yards: two characters who tell the player what the yard needs.
#include "game/episode/ep_local.h"

namespace rail_yards {

// Returns 0 when it declines, and 1 once the speaker has answered. Progress is kept as bits on the
// player, a separate pair for each teller, so hearing one teller out does not advance the other.
int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    int n = s->name_index;
    if ((n != CAST_YARD_TELLER1 && n != CAST_YARD_TELLER2) || !o->client_record || mode == SPEECH_AIM_MET)
        return 0;
    aimemory_t* r = AI_Memory(s, o);
    if (mode == SPEECH_ANSWERS_INSULT) {
        EP_AnswerGesture(s, o, r);
        return 1;
    }
    int first = n == CAST_YARD_TELLER1 ? rail_yards::FIRST_TELLER_1 : rail_yards::SECOND_TELLER_1;
    int second = n == CAST_YARD_TELLER1 ? rail_yards::FIRST_TELLER_2 : rail_yards::SECOND_TELLER_2;
    int p = EP_PlayerFlags(o);
    if (!(p & first)) {
        EP_SetEpisodeFlags(o, first);
        // Both tellers set this same bit, so the first line of either one is enough.
        EP_SetEpisodeFlags(o, rail_yards::TOLD);
        EP_Say(s, o, "first");
    } else if (!(p & second)) {
        EP_SetEpisodeFlags(o, second);
        EP_Say(s, o, "second");
    } else {
        EP_SayRandom(s, o, "chat", 3);
    }
    return 1;
}

}  // namespace rail_yards

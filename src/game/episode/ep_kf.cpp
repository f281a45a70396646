// The rail yards: two characters who tell the player what the yard needs.
#include "game/episode/ep_local.h"

namespace ep5 {

// Gives name indices 68 and 69 a first line, a second line and then random chat, one step per
// call. Each has its own two progress bits, so the player may hear them in either order; answering
// an insult advances neither.
int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    int n = s->name_index;
    if ((n != 68 && n != 69) || !o->client_record || mode == SPEECH_AIM_MET)
        return 0;
    aimemory_t* r = AI_Memory(s, o);
    if (mode == SPEECH_ANSWERS_INSULT) {
        EP_AnswerGesture(s, o, r);
        return 1;
    }
    int first = n == 68 ? 1 : 4, second = n == 68 ? 2 : 8;
    int p = EP_PlayerFlags(o);
    if (!(p & first)) {
        EP_SetEpisodeFlags(o, first);
        EP_SetEpisodeFlags(o, 0x20);
        EP_Say(s, o, "first");
    } else if (!(p & second)) {
        EP_SetEpisodeFlags(o, second);
        EP_Say(s, o, "second");
    } else {
        EP_SayRandom(s, o, "chat", 3);
    }
    return 1;
}

}  // namespace ep5

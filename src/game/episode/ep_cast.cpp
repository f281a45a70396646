// The cast names every episode shares: a map's "name" key becomes a small number that the story
// rules are written against, and the lookups of a live character by number or by name.
#include <strings.h>

#include "game/episode/ep_local.h"

namespace {

// Keys the rules name keep their places for ever; the open slots take the story data's keys.
constexpr const char* fixed_keys[EP_CAST_SLOTS] = {
    "--THIS SLOT MUST BE VACANT--",
    nullptr, "Pell", "Tobric", "Vanda", "Dorvel", nullptr, nullptr, "Kesper", nullptr,
    nullptr, "Ruddle", nullptr, "Ottie", "Quint", "Vond", "Thudd", nullptr, "Hurlo", nullptr,
    nullptr, "ToughGuy1", "ToughGuy2", "IntroGuy", "Wendt", "Ravek", nullptr, "Pruett", nullptr, nullptr,
    nullptr, nullptr, nullptr, "Dace", nullptr, "Oblan", "Tavia", nullptr, nullptr, "Muncy",
    "Fessel", nullptr, nullptr, nullptr, "Tweezle", nullptr, nullptr, nullptr, nullptr, nullptr,
    "Drovack", "Slobb", "VessaTorvo", "Huxo", "Tibbs", "Sorrel", nullptr, "Grint", "Baskin", nullptr,
    nullptr, nullptr, "BigPemmie", nullptr, "Wenlow", "Bpemmie", nullptr, nullptr, nullptr, nullptr,
    "Stavlin", "kid_1", "kid_2", "kid_3", "kid_4", "kid_5", "kid_6", "kid_7", "kid_8", nullptr,
    "Ebrin", "Lusk", "Marrow", "Tolliver", nullptr, nullptr, "Varga", "Dunmo", "Jorrin", "Pummel",
    "Skiffle", "Brask", "Snorvo", "Trunch", nullptr, nullptr, "Yarrow", nullptr, nullptr, nullptr,
};

// The first entry of the character table that the test picks decides; a dead or freed one
// answers none.
template <typename Match>
edict_t* FirstLive(Match match, bool& seen)
{
    seen = false;
    int count = level.num_characters < MAX_CHARACTERS ? level.num_characters : MAX_CHARACTERS;
    for (int i = 0; i < count; i++) {
        edict_t* c = level.characters[i];
        if (!c || !match(c))
            continue;
        seen = true;
        return c->in_use && G_IsCharacter(c) && c->health > 0 ? c : nullptr;
    }
    return nullptr;
}

}  // namespace

const char* EP_CastKey(int index)
{
    if (index < 0 || index >= EP_CAST_SLOTS)
        return nullptr;
    return fixed_keys[index] ? fixed_keys[index] : EP_StoryCastKey(index);
}

void EP_SetNameIndex(edict_t* e)
{
    e->name_index = -1;
    if (!e->name)
        return;
    for (int i = 0; i < EP_CAST_SLOTS; i++) {
        const char* key = EP_CastKey(i);
        if (key && strcasecmp(key, e->name) == 0) {
            e->name_index = i;
            return;
        }
    }
    gi.game_log("EP_SetNameIndex: Un-matched \"name\" (%s)\n", e->name);
}

edict_t* EP_FindCast(int n)
{
    bool seen = false;
    return FirstLive([n](const edict_t* c) { return c->name_index == n; }, seen);
}

edict_t* EP_GetCharacter(const char* name)
{
    bool seen = false;
    edict_t* c = nullptr;
    if (name)
        c = FirstLive([name](const edict_t* e) { return e->name && strcasecmp(e->name, name) == 0; }, seen);
    if (!seen)
        gi.game_log("EP_GetCharacter: couldn't find %s\n", name ? name : "");
    return c;
}

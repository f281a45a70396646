// The cast numbers the story rules are written against: a character's name_index, the place of
// its map "name" key in the cast table of ep_cast.cpp. Slots without a fixed key take the story
// data's keys; the rules still know them by number.
#pragma once

enum : int {
    // The first district.
    CAST_PELL = 2, CAST_TOBRIC = 3, CAST_VANDA = 4, CAST_DORVEL = 5, CAST_KESPER = 8, CAST_RUDDLE = 11,
    CAST_OTTIE = 13, CAST_QUINT = 14, CAST_VOND = 15, CAST_THUDD = 16,
    CAST_GUARD = 18,   // the bar door guard of every episode but the fifth ("Hurlo")
    CAST_TOUGH1 = 21, CAST_TOUGH2 = 22, CAST_INTRO = 23, CAST_WENDT = 24,
    CAST_RAVEK = 25,   // the coward
    CAST_MIRLA = 26,   // the woman who speaks for him
    CAST_PRUETT = 27,  // the bar owner
    CAST_DACE = 33, CAST_ERRAND = 34, CAST_OBLAN = 35,
    CAST_CHATTER = 56,  // a local who only chats, and forgives the player who puts his gun away
    // The toxic district.
    CAST_TAVIA = 36, CAST_MUNCY = 39, CAST_FESSEL = 40, CAST_TWEEZLE = 44,
    // The docks.
    CAST_HUXO = 53, CAST_TIBBS = 54, CAST_SORREL = 55, CAST_GRINT = 57, CAST_BASKIN = 58,
    CAST_BIGPEMMIE = 62, CAST_HIRELING = 63, CAST_WENLOW = 64, CAST_BPEMMIE = 65, CAST_SNORVO = 92,
    // The steel-mill town.
    CAST_LUSK = 81, CAST_MARROW = 82, CAST_TOLLIVER = 83,
    CAST_STAVLIN = 70, CAST_KID_FIRST = 71, CAST_KID_LAST = 78, CAST_EBRIN = 80,
    CAST_MILL_CHATTER = 84,  // as CAST_CHATTER, in the steel-mill town
    // The rail yards: the two who tell the player what the yard needs.
    CAST_YARD_TELLER1 = 68, CAST_YARD_TELLER2 = 69,
    // The capital.
    CAST_DUNMO = 87, CAST_JORRIN = 88, CAST_PUMMEL = 89, CAST_SKIFFLE = 90, CAST_BRASK = 91,
    CAST_TRUNCH = 93, CAST_YARROW = 96,
};

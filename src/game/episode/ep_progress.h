// The player's progress word (edict_t::episode_flags, with the client copy as the authority),
// in the namespace of each episode's rules: the same bit means something else in each episode,
// since one episode is played at a time. ep_flags.cpp owns the word and the help pages its bits unlock; bits without a name below
// are set only by the maps. A few rules keep a mark in a character's own word: those are named
// here too, beside the bit they share.
#pragma once

constexpr int EP_BIT31 = static_cast<int>(0x80000000u);

namespace first_district {
constexpr int CROWBAR_OFFERED = 0x1;     // Tobric offered his crowbar
constexpr int MAP_MARK = 0x8;            // set by a map (a help page); Vanda remarks on it
constexpr int COIL_TAKEN = 0x10;         // the coil was picked up: the ambushers stay put
constexpr int CROWBAR_BOUGHT = 0x20;     // on Tobric himself: he sold it
constexpr int GUARD_ASKED = 0x40, GUARD_PAID = 0x80, GUARD_MET = 0x100;
constexpr int PRUETT_MET = 0x200;        // the bar owner's introduction is over
constexpr int BAR_ENTERED = 0x1000;
constexpr int WATCH_GIVEN = 0x2000;      // the bar owner took the watch for his key
constexpr int ERRAND_2 = 0x4000, ERRAND_3 = 0x80000, ERRAND_4 = 0x100000;   // the errand giver's chain
constexpr int WHISKEY_GIVEN = 0x200000;  // also on Dace himself: he was served
constexpr int DACE_ASKED_AGAIN = 0x400000;
constexpr int GANG_SEEN = 0x800000;      // the bar gang saw the player
constexpr int RAVEK_SEEN = 0x2000000;    // Mirla spoke while the coward lives
constexpr int ERRAND_1 = 0x4000000;
constexpr int BATTERY_HINT = 0x8000000;  // the motorcycle's missing battery was told
constexpr int FLAG_REACHED = 0x10000000;
constexpr int MAP_MARK_2 = 0x1000000;    // set by a map (a help page)
constexpr int DACE_ASKED = 0x20000000;
}  // namespace first_district

namespace toxic_district {
constexpr int ERRAND_1 = 0x1, ERRAND_2 = 0x80000, ERRAND_3 = 0x100000, ERRAND_4 = 0x400000;
constexpr int ERRANDS[] = {ERRAND_1, ERRAND_2, ERRAND_3, ERRAND_4};   // Dorvel's chain, in order
constexpr int DOCUMENTS_TAKEN = 0x4;     // the safe documents were picked up
constexpr int DOCUMENTS_HANDED = 0x8;    // Dorvel has them: the job is done
constexpr int SPECIALIST_ORDERED = 0x10;
constexpr int GUARD_ASKED = 0x40, GUARD_PAID = 0x80, GUARD_MET = 0x100;
constexpr int TAVIA_PAID = 0x400, TAVIA_PLEADED = 0x800;
constexpr int BAR_ENTERED = 0x2000, OFFICE_ENTERED = 0x4000;
constexpr int JOB_1 = 0x8000, JOB_2 = 0x10000, JOB_QUESTION = 0x20000, JOB_3 = 0x200000;
constexpr int PLANT_KEY_GIVEN = 0x800000;
constexpr int SPECIALIST_REFUSED = 0x1000000;
constexpr int THUDD_DEAD = 0x2000000, TWEEZLE_DEAD = 0x4000000;
constexpr int SAFE_OPENED = 0x8000000;
constexpr int DEAD_DORVEL_FOUND = 0x10000000;
constexpr int FUSE_1_BLOWN = 0x20000000, FUSE_2_BLOWN = EP_BIT31;
constexpr int FUSE_NEEDED = 0x40000000;
}  // namespace toxic_district

namespace docks {
constexpr int GRINT_THIRD = 0x1, GRINT_FIRST = 0x2, GRINT_SECOND = 0x1000, GRINT_CLOSING = 0x20000000;
constexpr int MIREL_HEAD_TAKEN = 0x4;    // the trophy
constexpr int SNORVO_MET = 0x80;
constexpr int GUARD_ASKED = 0x100, GUARD_PAID = 0x200, GUARD_MET = 0x400;
constexpr int HIRELING_FIRST = 0x800, HIRELING_HIRED = 0x2000, HIRELING_SECOND = 0x4000;
constexpr int HUXO_GREETED = 0x8000;     // cleared when he has not seen the player for long
constexpr int HUXO_PRAISED_1 = 0x10000, HUXO_PRAISED_2 = 0x20000, HUXO_PRAISED_3 = 0x40000;
constexpr int HUXO_INSULTED_1 = 0x80000, HUXO_INSULTED_2 = 0x100000, HUXO_INSULTED_3 = 0x200000;
constexpr int HUXO_PRAISE = HUXO_PRAISED_1 | HUXO_PRAISED_2 | HUXO_PRAISED_3;
constexpr int HUXO_INSULTS = HUXO_INSULTED_1 | HUXO_INSULTED_2 | HUXO_INSULTED_3;
constexpr int TROPHY_HANDED = 0x400000;  // Big Pemmie has the mirel head
constexpr int BIGPEMMIE_DEAD = 0x800000, HIRELING_DEAD = 0x1000000;
constexpr int PEMMIE_TERMS = 0x2000000;
constexpr int WENLOW_HIRED = 0x4000000;
constexpr int HUXO_FLED = 0x8000000;     // his mood rule is over
constexpr int HUXO_ANGERED = 0x40000000;
constexpr int OILCAN_FOUND = EP_BIT31;
}  // namespace docks

namespace steel_town {
constexpr int GUARD_PAID = 0x1, GUARD_MET = 0x2, GUARD_ASKED = 0x4;
constexpr int MAP_MARK = 0x8;            // set by a map; Lusk is calm after it
constexpr int KID_HIDES = 0x8;           // the same bit on a child worker himself: he cowers
constexpr int TOLLIVER_FIRST = 0x10, TOLLIVER_SECOND = 0x20;
constexpr int STAVLIN_WARNED = 0x40;
constexpr int EBRIN_DEAD = 0x100;
constexpr int EBRIN_FIRST = 0x200, EBRIN_SECOND = 0x400, EBRIN_FREED = 0x800;
constexpr int OFFICE_KEY_GIVEN = 0x1000;
constexpr int LUSK_MET = 0x2000;
constexpr int GRISTAN_AWAY = 0x4000;     // the hint that Gristan is not in his office
constexpr int TOLLIVER_MET = 0x8000, MARROW_MET = 0x10000, MARROW_FIRST = 0x20000;
constexpr int KIDS_FIRST = 0x40000, KIDS_SECOND = 0x80000;
constexpr int STAVLIN_FLED = 0x100000;
constexpr int EBRIN_DIED_KNOWN = 0x200000, EBRIN_DIED_UNKNOWN = 0x400000;   // Lusk had met the player, or not
constexpr int EBRIN_HIRED = 0x800000;
}  // namespace steel_town

namespace rail_yards {
constexpr int FIRST_TELLER_1 = 0x1, FIRST_TELLER_2 = 0x2, SECOND_TELLER_1 = 0x4, SECOND_TELLER_2 = 0x8;
constexpr int TOLD = 0x20;               // either teller spoke
constexpr int FUSE_NEEDED = 0x40;
}  // namespace rail_yards

namespace capital {
constexpr int GUARD_PAID = 0x1, GUARD_MET = 0x2, GUARD_ASKED = 0x4;
constexpr int OUTSIDE_ZONE = 0x8, INSIDE_ZONE = 0x10;   // the initiation zone, by the last crossing
constexpr int SHOT_HEARD = 0x20;         // the leaders heard the player shoot inside the zone
constexpr int JOB_TOLD = 0x80, JOB_NEXT_1 = 0x100, JOB_NEXT_2 = 0x200;
constexpr int PUMMEL_DEAD = 0x400, SKIFFLE_DEAD = 0x800, BRASK_DEAD = 0x1000;
constexpr int GANG_WON = 0x2000;         // the leaders work for the player
constexpr int PRICE_NAMED = 0x4000, SHOOTING_REMARKED = 0x8000;
constexpr int TICKET_ASKED = 0x10000, TICKET_OFFERED = 0x20000;   // offered again, offered
constexpr int TICKET_BOUGHT = 0x40000;   // also on Trunch himself: he sold it
constexpr int TRUNCH_MET = 0x80000;
constexpr int YARROW_SPOKE = 0x100000;
constexpr int TRAIN_TOLD = 0x200000;
constexpr int YARROW_MET = 0x400000;
constexpr int JOKER_REFUSED = 0x800000;
constexpr int TRUNCH_AFTER = 0x1000000;
constexpr int NO_SHOOTING_TOLD = 0x2000000;
}  // namespace capital

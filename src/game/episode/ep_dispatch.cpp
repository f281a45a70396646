// The episode hooks: each reads the current episode once and hands its call, arguments
// unchanged, to that episode's rule; without a rule it answers neutrally.
#include "game/episode/ep_local.h"

namespace {

// Routes game events to the rules of the episode being played through a table of function pointers
// indexed by episode number. A hook takes its row from Unit, checks the pointers it requires, then
// calls the rule or falls back to a fixed result. Row 0 is empty, so the hooks that go through
// Unit can still be called when the level has no known episode.
constexpr ep_unit_t no_rules{};

// Entries match the members of ep_unit_t by position, so a member added in the middle shifts each
// row, and a rule in the wrong column can still compile where the signatures agree. A row's place
// is its episode number: the first district is 1, the capital 6. A nullptr leaves the event to the
// hook's default.
const ep_unit_t units[EP_EPISODES + 1] = {
    no_rules,
    // The first district.
    {first_district::CheckSighting, first_district::NoticeDeadBody, EP_DoorGuardCount, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, first_district::Script, first_district::Speech, first_district::ItemPickup, first_district::CastSpawned, nullptr, first_district::ResetAmbushers,
     first_district::LostPlayerGoal, first_district::SafeMapEntered},
    // The toxic district.
    {toxic_district::CheckSighting, nullptr, EP_DoorGuardCount, toxic_district::Activate, toxic_district::IsOrderScripted, toxic_district::OrderResponse,
     toxic_district::OrderGiven, toxic_district::ScriptedMoveDone, toxic_district::GoalReached, nullptr, toxic_district::Speech, toxic_district::ItemPickup,
     toxic_district::CastSpawned, toxic_district::CharacterDied, nullptr, nullptr, toxic_district::SafeMapEntered},
    // The docks.
    {docks::CheckSighting, nullptr, EP_DoorGuardCount, nullptr, nullptr, docks::OrderResponse, nullptr, nullptr,
     nullptr, nullptr, docks::Speech, docks::ItemPickup, docks::CastSpawned, docks::CharacterDied, nullptr, nullptr, nullptr},
    // The steel-mill town.
    {steel_town::CheckSighting, nullptr, EP_DoorGuardCount, steel_town::Activate, steel_town::IsOrderScripted, steel_town::OrderResponse,
     nullptr, steel_town::ScriptedMoveDone, steel_town::GoalReached, nullptr, steel_town::Speech, nullptr, steel_town::CastSpawned,
     steel_town::CharacterDied, nullptr, nullptr, nullptr},
    // The rail yards.
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, rail_yards::Speech,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    // The capital.
    {capital::CheckSighting, nullptr, EP_DoorGuardCount, nullptr, nullptr, capital::OrderResponse, nullptr, nullptr,
     nullptr, nullptr, capital::Speech, nullptr, capital::CastSpawned, capital::CharacterDied, nullptr, nullptr, nullptr},
};

// Indexes without a check of its own, because EP_Current returns only 0 to EP_EPISODES.
const ep_unit_t& Unit() { return units[EP_Current()]; }

}  // namespace

int EP_Current()
{
    int e = level.current_episode;
    // A number out of range becomes 0, the empty row, instead of reading past the table.
    return e >= 1 && e <= EP_EPISODES ? e : 0;
}

const ep_unit_t& EP_Unit(int episode) { return units[episode >= 1 && episode <= EP_EPISODES ? episode : 0]; }

int EP_CheckSighting(edict_t* observer, edict_t* other, aimemory_t* record)
{
    auto rule = Unit().check_sighting;
    // The rules use these pointers unchecked, as the capital's does with the record, so the tests
    // here must stay ahead of the call.
    return rule && observer && other && record ? rule(observer, other, record) : 0;
}

edict_t* EP_LostPlayerGoal(edict_t* searcher, edict_t* player)
{
    auto rule = Unit().lost_player_goal;
    return rule && searcher && player ? rule(searcher, player) : nullptr;
}

void EP_SafeMapEntered(edict_t* player, ep_safe_map_t kind)
{
    // The client record is tested as well, so a safe map rule may read it straight away.
    if (auto rule = Unit().safe_map_entered; rule && player && player->client_record)
        rule(player, kind);
}

int EP_NoticeDeadBody(edict_t* e, edict_t* other)
{
    auto rule = Unit().notice_dead_body;
    return rule && e && other ? rule(e, other) : 0;
}

void EP_CountMarkedCharacter(edict_t* player, aimemory_t* record)
{
    if (auto rule = Unit().count_marked; rule && player && record)
        rule(player, record);
}

void EP_Activate(edict_t* player, edict_t* ent)
{
    // Only the player is checked; ent is passed on even when null, so an activate rule has to test
    // it.
    if (auto rule = Unit().activate; rule && player)
        rule(player, ent);
}

int EP_IsOrderScripted(edict_t* player, edict_t* c)
{
    auto rule = Unit().is_order_scripted;
    return rule && player && c ? rule(player, c) : 0;
}

int EP_OrderResponse(edict_t* player, edict_t* c)
{
    auto rule = Unit().order_response;
    // The default is 1 here, not 0 as in the other hooks that return a number: in an episode
    // without a rule the order is not refused.
    return rule && player && c ? rule(player, c) : 1;
}

void EP_OrderGiven(edict_t* player, edict_t* c)
{
    if (auto rule = Unit().order_given; rule && player && c)
        rule(player, c);
}

void EP_ScriptedMoveDone(edict_t* c)
{
    // Also the end function of the work sets in ep_common.cpp, so a rule hears of it when such a
    // set has run out.
    if (auto rule = Unit().scripted_move_done; rule && c)
        rule(c);
}

void EP_GoalReached(edict_t* c)
{
    // The job walk calls this on its frames as well as at its end, so a rule must expect calls
    // before the goal is reached.
    if (auto rule = Unit().goal_reached; rule && c)
        rule(c);
}

void EP_Script(edict_t* ent, const char* name)
{
    if (auto rule = Unit().script; rule && ent && name)
        rule(ent, name);
}

// The first episode's script rule, by its own name for the maps' cut-scene code.
void EP_Jaxmere_Script(edict_t* ent, const char* name)
{
    // Goes to the first district directly, whatever episode the level is in.
    if (ent && name)
        first_district::Script(ent, name);
}

int EP_SpeechHook(edict_t* speaker, edict_t* other, speech_mode_t mode)
{
    auto rule = Unit().speech;
    return rule && speaker && other ? rule(speaker, other, mode) : 0;
}

void EP_ItemPickup(edict_t* item, edict_t* player)
{
    if (auto rule = Unit().item_pickup; rule && item && player && player->client_record)
        rule(item, player);
}

void EP_ResetAmbushers(edict_t* marker, edict_t* other)
{
    if (auto rule = Unit().reset_ambushers; rule && marker && other)
        rule(marker, other);
}

void EP_CastSpawned(edict_t* c)
{
    if (auto rule = Unit().cast_spawned; rule && c)
        rule(c);
}

void EP_CharacterDied(edict_t* c)
{
    // The capital's rule depends on this call to note its three targets; a death not reported here
    // leaves the leaders' job open.
    if (auto rule = Unit().character_died; rule && c)
        rule(c);
}

// Doors and buttons of key 11 stay shut to the activate key in every episode.
int EP_ActivateOverride(edict_t* ent)
{
    (void)ent;
    return 0;
}

// Console commands of the feature table: "dv_features" lists every row with the value of
// its cvar, "dv_preset" sets the live rows of a preset.
#include "common/common.h"
#include "shared/features.h"

#include <cstring>

namespace {

struct preset_word_t {
    const char* word;
    launch_preset_t preset;
};

constexpr preset_word_t preset_words[] = {
    {"vanilla", PRESET_VANILLA}, {"patched", PRESET_PATCHED}, {"modern", PRESET_PATCHED},
    {"dvx", PRESET_FULL},        {"fulldvx", PRESET_FULL},    {"extfull", PRESET_FULL},
    {"extworld", PRESET_FULL},
};

// Rows the engine itself cannot switch live: other programs' settings and start-up limits.
bool AppliesLive(const feature_t& row)
{
    return row.scope != FEATURE_SCOPE_DVDED2 && row.scope != FEATURE_SCOPE_ZMOD &&
           row.apply != FEATURE_APPLY_RESTART;
}

}  // namespace

void Feature_List_f()
{
    for (const feature_t& row : feature_table) {
        const cvar_t* var = Cvar_Lookup(row.cvar);
        const char* value = var && var->string ? var->string : nullptr;
        const bool on = value && Com_CompareNoCase(value, row.val_on) == 0;
        Com_PrintMessage("  %-22s %-8s [%s] (%s)\n", row.cvar, value ? value : "(unset)", on ? "ON" : "OFF",
                         Feature_ApplyName(row.apply));
    }
}

void Feature_Preset_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: dv_preset <vanilla|patched|dvx>\n");
        return;
    }
    const char* word = Cmd_ArgAt(1);
    const preset_word_t* found = nullptr;
    for (const preset_word_t& entry : preset_words)
        if (Com_CompareNoCase(word, entry.word) == 0) found = &entry;
    if (!found) {
        Com_PrintMessage("Unknown preset \"%s\" (expected vanilla|patched|dvx)\n", word);
        return;
    }

    static launch_profile_t profile;   // large record: kept off the stack
    Feature_BuildPreset(&profile, LAUNCH_CLIENT, found->preset);
    for (int i = 0; i < FEATURE_COUNT; ++i) {
        const feature_t& row = feature_table[i];
        if (!AppliesLive(row)) continue;
        Cvar_SetString(row.cvar, profile.features[i] ? row.val_on : row.val_off);
    }
    Com_PrintMessage("Applied live preset \"%s\" (startup-latched limits require restart or launcher).\n",
                     Preset_Name(Feature_DetectPreset(&profile)));
}

void Feature_RegisterCommands()
{
    Cmd_AddCommand("dv_features", Feature_List_f);
    Cmd_AddCommand("dv_preset", Feature_Preset_f);
}

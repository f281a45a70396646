// "dv_preset" and "dv_features" on the engine's cvars.
#include "common/common.h"
#include "shared/features.h"

#include "tests/support/engine_core.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the feature console commands through RunCommands and checks both sides of the result: the
// text that comes back and the cvar values left behind, read through ValueOf. SetUp starts the
// engine core before it registers the commands, and the tests rely on that order. A refused or
// protected setting is told apart by first giving the cvar a known value and then finding it
// unchanged.
class FeatureCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartCore();
        Feature_RegisterCommands();
    }
};

std::string ValueOf(const char* name)
{
    // A cvar that does not exist reads as "(none)", so a failed comparison names the cause instead
    // of following a null pointer.
    const cvar_t* var = Cvar_Lookup(name);
    return var ? var->string : "(none)";
}

TEST_F(FeatureCommands, PresetNamesIgnoreCaseAndOnlyListedWordsCount)
{
    EXPECT_EQ(dvxtest::RunCommands("dv_preset VANILLA\n"),
              "Applied live preset \"Vanilla 1.21 (retail)\" (startup-latched limits require restart or launcher).\n");
    EXPECT_EQ(ValueOf("gl_pow2"), "1");
    EXPECT_EQ(ValueOf("r_bloom"), "0");

    struct row_t {
        const char* command;
        const char* printed;
    };
    const row_t refused[] = {
        {"dv_preset full\n", "Unknown preset \"full\" (expected vanilla|patched|dvx)\n"},
        {"dv_preset\n", "Usage: dv_preset <vanilla|patched|dvx>\n"},
        {"dv_preset dvx patched\n", "Usage: dv_preset <vanilla|patched|dvx>\n"},
    };
    // Vanilla left gl_pow2 at 1, and both other presets turn it off, so a refused command that
    // still applied one of them would show up here.
    for (const row_t& row : refused) {
        EXPECT_EQ(dvxtest::RunCommands(row.command), row.printed);
        EXPECT_EQ(ValueOf("gl_pow2"), "1") << row.command;   // nothing changed
        EXPECT_EQ(ValueOf("r_bloom"), "0") << row.command;
    }

    // Several words lead to one preset, in upper or lower case: Modern is patched, while fulldvx,
    // extfull and extworld all give full.
    const row_t accepted[] = {
        {"dv_preset Modern\n", "Patched (community patch)"},
        {"dv_preset patched\n", "Patched (community patch)"},
        {"dv_preset fulldvx\n", "Full DVX (all improvements, legacy-compatible)"},
        {"dv_preset EXTFULL\n", "Full DVX (all improvements, legacy-compatible)"},
        {"dv_preset extworld\n", "Full DVX (all improvements, legacy-compatible)"},
    };
    for (const row_t& row : accepted)
        EXPECT_EQ(dvxtest::RunCommands(row.command), std::string("Applied live preset \"") + row.printed +
                                                         "\" (startup-latched limits require restart or launcher).\n");
}

TEST_F(FeatureCommands, FullPresetSetsLiveRowsOnly)
{
    // Created beforehand so that a skipped row reads "0"; without this ValueOf would say "(none)".
    Cvar_FindOrCreate("dv_extlimits_world", "0", 0);
    Cvar_FindOrCreate("dv_extlimits_game", "0", 0);
    dvxtest::RunCommands("dv_preset dvx\n");
    EXPECT_EQ(ValueOf("dv_zfar"), "32768");
    EXPECT_EQ(ValueOf("r_pbr"), "1");
    EXPECT_EQ(ValueOf("gl_pow2"), "0");
    EXPECT_EQ(ValueOf("sv_dvx_force"), "0");
    EXPECT_EQ(ValueOf("dv_extlimits_world"), "0");   // restart-required rows are left alone
    EXPECT_EQ(ValueOf("dv_extlimits_game"), "0");
    // Nothing in this test creates these cvars, so a null lookup shows that the preset did not set
    // them either.
    for (const char* untouched : {"sv_antilag", "sv_plugins_autoload", "props", "dm_gore", "bonus"})
        EXPECT_EQ(Cvar_Lookup(untouched), nullptr) << untouched;   // other programs' settings

    // Presets also write the off value: dv_zfar goes from 32768 back to 4096.
    dvxtest::RunCommands("dv_preset vanilla\n");
    EXPECT_EQ(ValueOf("dv_zfar"), "4096");
}

TEST_F(FeatureCommands, PresetIsAnOrdinarySet)
{
    Cvar_SetWithFlags("r_bloom", "0", CVAR_WRITE_PROTECTED);
    dvxtest::RunCommands("dv_preset dvx\n");
    EXPECT_EQ(ValueOf("r_bloom"), "0");   // write protection holds
    // One refused row does not stop the remaining rows of the preset.
    EXPECT_EQ(ValueOf("r_gltf"), "1");
}

TEST_F(FeatureCommands, ListShowsValuesAndState)
{
    Cvar_SetWithFlags("r_bloom", "1", 0);
    Cvar_SetWithFlags("dv_zfar", "4096", 0);
    // The word ON is not an on value: the line prints it as it stands, but the state stays [OFF].
    Cvar_SetWithFlags("cl_async", "ON", 0);
    const std::string text = dvxtest::RunCommands("dv_features\n");
    // rfind at position 0 matches only the very start, so r_bloom must be the first line; the
    // other searches begin with a newline to pin a whole line.
    EXPECT_EQ(text.rfind("  r_bloom                1        [ON] (Live)\n", 0), 0u);
    EXPECT_NE(text.find("\n  dv_zfar                4096     [OFF] (Live)\n"), std::string::npos);
    EXPECT_NE(text.find("\n  cl_async               ON       [OFF] (Live)\n"), std::string::npos);
    EXPECT_NE(text.find("\n  props                  (unset)  [OFF] (Next Map)\n"), std::string::npos);
    EXPECT_NE(text.find("\n  sv_plugins_autoload    (unset)  [OFF] (Restart Required)\n"), std::string::npos);
    // One newline for each row, so a heading or a closing line would break the count.
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(FEATURE_COUNT));
}

}  // namespace

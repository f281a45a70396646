// The feature table, presets, profile normalisation and the JSON export.
#include "shared/features.h"

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Checks the feature table, the presets and profile normalisation built on it, and its JSON
// export. Row turns a cvar name into a table index and reports an unknown name as a failure, so
// the tests address profile features by name rather than by position. Built makes a profile from a
// mode and a preset; the tests then alter it, call Feature_NormalizeProfile and look at what was
// dropped, clamped or re-detected. The export is compared as text, as a written file and through a
// separate parser, whose expected line does depend on row positions.
int Row(const char* cvar)
{
    const int row = Feature_Find(cvar);
    EXPECT_GE(row, 0) << cvar;
    return row;
}

// Returns a heap profile owned by the caller. Feature_BuildPreset has already settled its preset
// field, which can differ from the preset asked for.
std::unique_ptr<launch_profile_t> Built(launch_mode_t mode, launch_preset_t preset)
{
    auto profile = std::make_unique<launch_profile_t>();
    Feature_BuildPreset(profile.get(), mode, preset);
    return profile;
}

}  // namespace

TEST(FeatureTable, RowsKeepTheirColumns)
{
    // Rows that differ from the common pattern, and the first and last rows.
    EXPECT_EQ(Feature_Find("r_bloom"), 0);
    // The index of the last row ties FEATURE_COUNT to the real end of the table.
    EXPECT_EQ(Feature_Find("dm_gore"), FEATURE_COUNT - 1);
    const feature_t& world = feature_table[Row("dv_extlimits_world")];
    EXPECT_EQ(world.compat_flags, 6u);
    EXPECT_EQ(world.apply, FEATURE_APPLY_RESTART);
    EXPECT_EQ(world.scope, FEATURE_SCOPE_BOTH);
    const feature_t& force = feature_table[Row("sv_dvx_force")];
    EXPECT_EQ(force.compat_flags, 0u);
    EXPECT_EQ(force.preset_on_mask, 0u);
    EXPECT_STREQ(force.requires_cvar, "dv_extlimits_game");
    const feature_t& zfar = feature_table[Row("dv_zfar")];
    EXPECT_STREQ(zfar.val_off, "4096");
    EXPECT_STREQ(zfar.val_on, "32768");
    EXPECT_STREQ(feature_table[Row("props")].val_on, "2");
    EXPECT_STREQ(feature_table[Row("bonus")].val_on, "5");
    // Vanilla is the only preset that turns this row on, the reverse of the improvements around
    // it.
    EXPECT_EQ(feature_table[Row("gl_pow2")].preset_on_mask, 1u);
    EXPECT_EQ(feature_table[Row("sv_antilag")].scope, FEATURE_SCOPE_DVDED2);

    // Every required cvar names a row, and no row conflicts with another.
    for (const feature_t& row : feature_table) {
        // A requirement is optional, but a name that is given must be found, because normalising
        // has to look up the state of the row it points to.
        if (row.requires_cvar) {
            EXPECT_GE(Feature_Find(row.requires_cvar), 0) << row.cvar;
        }
        EXPECT_EQ(row.conflicts_cvar, nullptr) << row.cvar;
        // The pointer difference is the row's own index. If two rows shared a name, Feature_Find
        // could return only one of their indices and the other row would fail here.
        EXPECT_EQ(Feature_Find(row.cvar), &row - feature_table) << "duplicate " << row.cvar;
    }
}

TEST(FeatureTable, FindIgnoresCaseAndRefusesEmpty)
{
    EXPECT_EQ(Feature_Find("R_PBR"), Feature_Find("r_pbr"));
    EXPECT_EQ(Feature_Find(""), -1);
    EXPECT_EQ(Feature_Find(nullptr), -1);
    // One character more and one less than r_pbr: the whole name has to match, not just a prefix.
    EXPECT_EQ(Feature_Find("r_pbr2"), -1);
    EXPECT_EQ(Feature_Find("r_pb"), -1);
}

TEST(FeatureTable, NamesOfClasses)
{
    const char* applies[] = {"Live", "Next Map", "Video Restart", "Audio Restart", "Restart Required"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(Feature_ApplyName(i), applies[i]);
    // One past the last class and one before the first both fall back to a name instead of reading
    // outside the list.
    EXPECT_STREQ(Feature_ApplyName(5), "Unknown");
    EXPECT_STREQ(Feature_ApplyName(-1), "Unknown");
    // Scopes are named from 1 to 5; 0 and 6 on either side are both "unknown".
    const char* scopes[] = {"unknown", "client", "server", "both", "dvded2", "zmod", "unknown"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(Feature_ScopeName(i), scopes[i]);
    EXPECT_STREQ(Preset_Name(PRESET_VANILLA), "Vanilla 1.21 (retail)");
    EXPECT_STREQ(Preset_Name(PRESET_PATCHED), "Patched (community patch)");
    EXPECT_STREQ(Preset_Name(PRESET_FULL), "Full DVX (all improvements, legacy-compatible)");
    EXPECT_STREQ(Preset_Name(PRESET_CUSTOM), "Custom");
    // Any preset number without a name of its own reads as Custom, negative ones included.
    EXPECT_STREQ(Preset_Name(-4), "Custom");
}

TEST(FeaturePreset, BuildFillsDefaultsAndChoices)
{
    struct row_t {
        launch_mode_t mode;
        launch_preset_t preset;
        const char* gamedir;
        // The preset the finished profile really matches. Stock dedicated with full ends as
        // custom, because losing the extended limits leaves choices that equal no preset.
        launch_preset_t detected;
    };
    const row_t rows[] = {
        {LAUNCH_CLIENT, PRESET_VANILLA, "main", PRESET_VANILLA},
        {LAUNCH_LISTEN, PRESET_PATCHED, "main", PRESET_PATCHED},
        {LAUNCH_DEDICATED, PRESET_FULL, "zmod", PRESET_FULL},
        {LAUNCH_CLIENT, PRESET_CUSTOM, "main", PRESET_PATCHED},   // custom builds from patched
        {LAUNCH_STOCK_DEDICATED, PRESET_FULL, "zmod", PRESET_CUSTOM},
    };
    for (const row_t& row : rows) {
        auto profile = Built(row.mode, row.preset);
        EXPECT_EQ(profile->mode, row.mode);
        EXPECT_STREQ(profile->gamedir, row.gamedir);
        EXPECT_EQ(profile->maxplayers, 32);
        EXPECT_EQ(profile->port, 31510);
        EXPECT_EQ(profile->layer_count, 0);
        // The stored preset and a fresh detection must agree, so building has to detect after its
        // last change to the features.
        EXPECT_EQ(profile->preset, row.detected) << row.mode << "/" << row.preset;
        EXPECT_EQ(Feature_DetectPreset(profile.get()), row.detected);
    }

    auto vanilla = Built(LAUNCH_CLIENT, PRESET_VANILLA);
    // gl_pow2 is the single choice set in vanilla; every other row must be 0.
    for (int i = 0; i < FEATURE_COUNT; ++i)
        EXPECT_EQ(vanilla->features[i], i == Row("gl_pow2") ? 1 : 0) << feature_table[i].cvar;
    auto full = Built(LAUNCH_CLIENT, PRESET_FULL);
    EXPECT_EQ(full->features[Row("r_pbr")], 1);
    EXPECT_EQ(full->features[Row("dv_zfar")], 1);
    // Full does not mean every row: the preset mask of sv_dvx_force is 0, so no preset turns it
    // on.
    EXPECT_EQ(full->features[Row("sv_dvx_force")], 0);
    EXPECT_EQ(full->features[Row("gl_pow2")], 0);
}

TEST(FeaturePreset, StockDedicatedDropsExtendedLimits)
{
    auto profile = Built(LAUNCH_STOCK_DEDICATED, PRESET_FULL);
    EXPECT_EQ(profile->features[Row("dv_extlimits_world")], 0);
    EXPECT_EQ(profile->features[Row("dv_extlimits_game")], 0);
    // dv_zfar goes too, although its name does not show that it belongs with the extended limits.
    EXPECT_EQ(profile->features[Row("dv_zfar")], 0);
    EXPECT_EQ(profile->features[Row("r_bloom")], 1);   // the rest of full stays
    EXPECT_EQ(profile->preset, PRESET_CUSTOM);
}

TEST(FeaturePreset, NormaliseDropsRowsWhoseRequirementIsOff)
{
    auto profile = Built(LAUNCH_CLIENT, PRESET_PATCHED);
    // r_pbr requires r_gltf, which patched leaves off, so the choice made here cannot stand.
    // r_bloom survives, and that one extra row is enough to make the profile custom.
    profile->features[Row("r_pbr")] = 1;
    profile->features[Row("sv_allow_vote_server")] = 1;
    profile->features[Row("r_bloom")] = 1;
    Feature_NormalizeProfile(profile.get());
    EXPECT_EQ(profile->features[Row("r_pbr")], 0);
    EXPECT_EQ(profile->features[Row("sv_allow_vote_server")], 0);
    EXPECT_EQ(profile->features[Row("r_bloom")], 1);
    EXPECT_EQ(profile->preset, PRESET_CUSTOM);

    // A chain: sv_dvx_force needs dv_extlimits_game, which needs dv_extlimits_world.
    auto chain = Built(LAUNCH_CLIENT, PRESET_FULL);
    // Only the far end of the chain is switched off. Checking each row against its direct
    // requirement as first set would keep sv_dvx_force, since dv_extlimits_game was still on; the
    // drop has to carry through.
    chain->features[Row("sv_dvx_force")] = 1;
    chain->features[Row("dv_extlimits_world")] = 0;
    Feature_NormalizeProfile(chain.get());
    EXPECT_EQ(chain->features[Row("dv_extlimits_game")], 0);
    EXPECT_EQ(chain->features[Row("sv_dvx_force")], 0);
    EXPECT_EQ(chain->features[Row("dv_zfar")], 0);

    // Any non-zero byte counts as chosen.
    auto full = Built(LAUNCH_CLIENT, PRESET_FULL);
    full->features[Row("r_bloom")] = 7;
    Feature_NormalizeProfile(full.get());
    EXPECT_EQ(full->preset, PRESET_FULL);
}

TEST(FeaturePreset, NormaliseClampsNumbersAndTerminatesTexts)
{
    struct row_t {
        int maxplayers, port, layers;
        int want_maxplayers, want_port, want_layers;
    };
    // Players are clamped to 1..256 and layers to 0..256, but a port outside 1..65535 is replaced
    // by the default: 65536 becomes 31510, not 65535.
    const row_t rows[] = {
        {0, 0, -1, 1, 31510, 0},
        {257, 65536, 257, 256, 31510, 256},
        {1, 1, 0, 1, 1, 0},
        {256, 65535, 256, 256, 65535, 256},
        {-5, -31510, 12, 1, 31510, 12},
    };
    for (const row_t& row : rows) {
        auto profile = Built(LAUNCH_CLIENT, PRESET_FULL);
        profile->maxplayers = row.maxplayers;
        profile->port = row.port;
        profile->layer_count = row.layers;
        Feature_NormalizeProfile(profile.get());
        EXPECT_EQ(profile->maxplayers, row.want_maxplayers);
        EXPECT_EQ(profile->port, row.want_port);
        EXPECT_EQ(profile->layer_count, row.want_layers);
    }
    auto profile = Built(LAUNCH_CLIENT, PRESET_FULL);
    // Filling the whole array leaves no terminator. A length of size minus one afterwards shows
    // that normalising wrote a zero into the last byte and kept the rest.
    std::memset(profile->gamedir, 'x', sizeof(profile->gamedir));
    std::memset(profile->layer_names[3], 'y', sizeof(profile->layer_names[3]));
    Feature_NormalizeProfile(profile.get());
    EXPECT_EQ(std::strlen(profile->gamedir), sizeof(profile->gamedir) - 1);
    EXPECT_EQ(std::strlen(profile->layer_names[3]), sizeof(profile->layer_names[3]) - 1);
}

TEST(FeatureJson, QuotesEveryControlCharacterAndBadUtf8)
{
    struct row_t {
        const char* in;
        const char* out;
    };
    // Each rejected byte gets its own replacement, so the two bytes of the overlong form give two
    // and the three of the surrogate give three. "\xff" and "a" are separate literals because the
    // hex escape would otherwise take the a as another digit.
    const row_t rows[] = {
        {nullptr, "\"\""},
        {"plain & <text>", "\"plain & <text>\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // valid UTF-8 stays
        {"\xff" "a", "\"\\ufffda\""},                  // invalid bytes are replaced
        {"\xc3", "\"\\ufffd\""},                       // cut sequence
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},            // overlong form
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // surrogate
    };
    for (const row_t& row : rows) EXPECT_EQ(Feature_JsonQuote(row.in), row.out) << (row.in ? row.in : "(null)");
}

TEST(FeatureJson, ExportHasTheLayoutAndParses)
{
    const std::string text = Feature_JsonText();
    EXPECT_EQ(text.rfind("{\n  \"schema\": 1,\n  \"features\": [\n    {\n      \"cvar\": \"r_bloom\",\n", 0), 0u);
    EXPECT_NE(text.find("      \"compat_flags\": 6,\n"), std::string::npos);
    // Matches the end of a row that requires r_gltf: the requirement is a quoted name, while an
    // absent conflict is a bare null.
    EXPECT_NE(text.find("      \"requires\": \"r_gltf\",\n      \"conflicts\": null\n    },\n"), std::string::npos);
    // The last row closes without a comma, which JSON does not allow there.
    EXPECT_TRUE(text.ends_with("      \"conflicts\": null\n    }\n  ]\n}\n"));

    const std::string dir = dvxtest::ScratchDir();
    const std::string path = dir + "/features.json";
    ASSERT_EQ(Feature_DumpJson(path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), text);

    // An independent parser reads it back.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "f=d['features']\n"
        "keys=['cvar','label','category','description','contributor','scope','apply','compat_flags',"
        "'val_off','val_on','preset_on_mask','requires','conflicts']\n"
        "assert all(list(r.keys())==keys for r in f)\n"
        "print(d['schema'],len(f),f[3]['cvar'],f[3]['requires'],f[3]['apply'],f[25]['compat_flags'],"
        "f[38]['preset_on_mask'],f[41]['scope'],f[7]['preset_on_mask'],f[27]['val_on'])\n";
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before python3 opens it.
    std::ofstream(dir + "/check.py") << script;
    // The script checks the keys of each row and their order, then prints rows by index. Adding,
    // removing or moving a row therefore changes this line: 54 is the row count, and f[3] must
    // still be r_pbr.
    EXPECT_EQ(dvxtest::RunProgram("python3", dir, {"check.py", path}, "").output,
              "1 54 r_pbr r_gltf Next Map 6 0 dvded2 1 32768\n");
}

TEST(FeatureJson, UnwritableFileFails)
{
    const std::string dir = dvxtest::ScratchDir();
    EXPECT_EQ(Feature_DumpJson((dir + "/missing/folder/out.json").c_str()), 0);
    // The two functions report in opposite ways: Feature_DumpJson gives 1 for success,
    // Features_DumpJson gives 0 for success and 1 for failure, like a program's exit status.
    EXPECT_EQ(Features_DumpJson((dir + "/missing/folder/out.json").c_str()), 1);
    EXPECT_EQ(Features_DumpJson((dir + "/ok.json").c_str()), 0);
    // A full device: created but not written.
    if (FILE* probe = std::fopen("/dev/full", "w")) {
        // The probe only tells whether this system has the device. Opening it works and writing
        // fails, often not before buffered data is flushed, so a result of 0 means that the
        // outcome of the writing was checked and not just the opening.
        std::fclose(probe);
        EXPECT_EQ(Feature_DumpJson("/dev/full"), 0);
    }
}

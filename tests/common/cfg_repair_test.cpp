// Configuration repair: bind lines, the legacy ragdoll cleaning and the weapon-bind repair.
#include "common/cfg_repair.h"

#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps "\n" and "\r\n" exactly as given, which the line-end checks depend on. An
// existing file is replaced, and the temporary stream closes at the end of the statement, so the
// bytes are on disk before the code under test opens the file.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the bytes back unchanged. A file that can't be opened gives an empty string, just as an
// empty file does, so where the difference matters the tests also use Exists or Names.
std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Only the named files are in the folder: no temporary file is left behind.
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order; sorting lets callers compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A configuration of at least size bytes made of harmless lines.
std::string Filler(size_t size, const char* eol = "\n")
{
    // Adds whole numbered lines until the size is reached, so the result usually overshoots: a
    // line with a one-digit number is 26 bytes, and Filler(70) gives three of them, 78 bytes.
    // Tests that need an exact size cut the text with substr.
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "set filler_" + std::to_string(i) + " \"some value\"" + eol;
    return text;
}

}  // namespace

TEST(CfgText, BindLinesParse)
{
    // key and command stay null in the rejected rows and are compared only when bind is true.
    struct row_t {
        const char* line;
        bool bind;
        const char* key = nullptr;
        const char* command = nullptr;
    };
    // The accepted rows fix the grammar: the keyword in any case, blanks or tabs between the
    // parts, trailing blanks dropped, an open quote running to the end of the line, and quotes
    // inside an unquoted command kept. An empty quoted command is a valid bind, while an empty key
    // or an absent command is not.
    const row_t rows[] = {
        {"bind 4 \"use rifle\"", true, "4", "use rifle"},
        {"  \tBIND\tF2 menu_savegame  \t", true, "F2", "menu_savegame"},
        {"bind \"KP ENTER\" \"say hi\"", true, "KP ENTER", "say hi"},
        {"bind x \"unterminated", true, "x", "unterminated"},
        {"bind x say \"hi\" now", true, "x", "say \"hi\" now"},
        {"bind x \"\"", true, "x", ""},
        {"bind 4", false},
        {"bind 4   \t", false},
        {"bind", false},
        {"bind ", false},
        {"bind \"\" use rifle", false},
        {"binds 4 x", false},
        {"bindx 4 x", false},
        {"// bind 4 x", false},
        {"unbind 4", false},
    };
    for (const row_t& row : rows) {
        cfg_bind_t bind{};
        EXPECT_EQ(Cfg_ParseBindLine(row.line, std::strlen(row.line), &bind), row.bind) << row.line;
        if (row.bind) {
            EXPECT_STREQ(bind.key, row.key) << row.line;
            EXPECT_STREQ(bind.command, row.command) << row.line;
        }
    }

    // Long keys and commands are cut to what the list holds.
    const std::string line = "bind " + std::string(100, 'k') + " " + std::string(300, 'c');
    cfg_bind_t bind{};
    ASSERT_TRUE(Cfg_ParseBindLine(line.data(), line.size(), &bind));
    // Of 100 key characters 63 remain, and of 300 command characters 255. The command still begins
    // after the whole key, so the 37 characters cut from the key don't spill into it.
    EXPECT_EQ(std::string(bind.key), std::string(63, 'k'));
    EXPECT_EQ(std::string(bind.command), std::string(255, 'c'));
}

TEST(CfgText, ForeignWeaponCommands)
{
    // Each foreign command has its own bit, and 0 means the command is not foreign. Case is
    // ignored, but the whole command must match, so "use rifle;wait" gives 0.
    EXPECT_EQ(Cfg_WeaponBindKind("use automatic"), 1);
    EXPECT_EQ(Cfg_WeaponBindKind("USE Rifle"), 2);
    EXPECT_EQ(Cfg_WeaponBindKind("use projectile"), 4);
    EXPECT_EQ(Cfg_WeaponBindKind("use sniper"), 8);
    EXPECT_EQ(Cfg_WeaponBindKind("use mk98"), 16);
    EXPECT_EQ(Cfg_WeaponBindKind("use rifle;wait"), 0);
    EXPECT_EQ(Cfg_WeaponBindKind("use tommygun"), 0);

    const std::string text =
        "bind 1 use rifle\r\nbind 2 \"USE RIFLE\"\nbind 3 use sniper\necho use mk98\n// bind 9 use automatic\n";
    // "use rifle" and "USE RIFLE" share kind 2, and "use sniper" adds kind 8, which makes two. The
    // echo line and the commented bind are not bind lines and add nothing.
    EXPECT_EQ(Cfg_CountForeignBinds(text.data(), text.size()), 2);   // the same command twice counts once
    EXPECT_EQ(Cfg_CountForeignBinds("", 0), 0);
}

TEST(CfgText, ReadBindsKeepsTheLastBindOfAKey)
{
    const std::string dir = dvxtest::ScratchDir();
    std::string text = Filler(70) + "bind a \"first\"\nbind 4 \"use thompson\"\nbind A second\n";
    // With "a" and "4" this makes 302 different keys, enough to run past the end of the list.
    for (int i = 0; i < 300; ++i) text += "bind k" + std::to_string(i) + " cmd" + std::to_string(i) + "\n";
    Put(dir + "/c.cfg", text);
    std::vector<cfg_bind_t> list(CFG_MAX_BINDS);
    int count = -1;
    ASSERT_TRUE(Cfg_ReadBinds((dir + "/c.cfg").c_str(), list.data(), &count));
    EXPECT_EQ(count, CFG_MAX_BINDS);   // the list is full; further keys are left out
    // "bind A second" overwrites the slot of "a" instead of taking a new one: the key match
    // ignores case, the later spelling is stored, and "bind 4" stays at index 1.
    EXPECT_STREQ(list[0].key, "A");
    EXPECT_STREQ(list[0].command, "second");
    EXPECT_STREQ(list[1].command, "use thompson");

    // Files that bind two foreign weapons themselves, and files too small or missing.
    Put(dir + "/leaked.cfg", Filler(70) + "bind 4 use rifle\nbind 5 use sniper\n");
    Put(dir + "/tiny.cfg", "bind 4 x\n");
    for (const char* name : {"/leaked.cfg", "/tiny.cfg", "/missing.cfg"})
        EXPECT_FALSE(Cfg_ReadBinds((dir + name).c_str(), list.data(), &count)) << name;
}

TEST(CfgText, SmallFileBounds)
{
    const std::string dir = dvxtest::ScratchDir();
    struct row_t {
        size_t size;
        bool ok;
    };
    // Both ends of the accepted range, 65 to 524288 bytes, are tested together with the size just
    // outside each.
    const row_t rows[] = {{64, false}, {65, true}, {524288, true}, {524289, false}};
    for (const row_t& row : rows) {
        Put(dir + "/f.cfg", std::string(row.size, 'x'));
        std::string text;
        EXPECT_EQ(Cfg_ReadSmallFile((dir + "/f.cfg").c_str(), &text), row.ok) << row.size;
        if (row.ok) {
            EXPECT_EQ(text.size(), row.size);
        }
    }
    std::string text;
    EXPECT_FALSE(Cfg_ReadSmallFile(dir.c_str(), &text));   // a folder is no file
}

TEST(CfgRagdoll, CleansOnlyLargeConfigsWithRagdollImpulses)
{
    const std::string ragdoll = "set cl_ragdoll_impulse_x \"4\"\n";
    struct row_t {
        const char* what;
        std::string config;
        bool cleaned;
    };
    // Cleaning needs more than 10240 bytes and at least one cl_ragdoll_impulse_ line, and it
    // refuses files that are too large. In the two boundary rows the ragdoll line comes first
    // because substr cuts the end; placed last, it would be lost and the size would no longer
    // decide the result.
    const row_t rows[] = {
        {"5 KB", Filler(5 * 1024) + ragdoll, false},
        {"just below", (ragdoll + Filler(10240)).substr(0, 10240), false},
        {"just above", (ragdoll + Filler(10241)).substr(0, 10241), true},
        {"no impulse line", Filler(20 * 1024) + "set cl_ragdoll_other 1\n", false},
        {"too large", Filler(262145) + ragdoll, false},
    };
    for (const row_t& row : rows) {
        const std::string dir = dvxtest::ScratchDir();
        Put(dir + "/config.cfg", row.config);
        EXPECT_EQ(Cfg_CleanLegacyRagdoll(dir.c_str()), row.cleaned) << row.what;
        // An uncleaned config must be byte for byte the same, and a cleaned one must differ.
        EXPECT_EQ(Get(dir + "/config.cfg") == row.config, !row.cleaned) << row.what;
        EXPECT_EQ(Exists(dir + "/dvx_config.cfg"), row.cleaned) << row.what;
    }
}

TEST(CfgRagdoll, MovesRagdollLinesAndKeepsEveryOtherByte)
{
    const std::string dir = dvxtest::ScratchDir();
    const std::string kept_head = "// my config\r\nbind 4 \"use tommygun\"\r\n";
    // Near misses that must stay: no underscore after "ragdoll", a single "l", "seta" instead of
    // "set", and a last line without a line end.
    const std::string kept_tail = "set cl_ragdollx 1\r\n  set cl_ragdol_ 1\r\nseta cl_ragdoll_x 1\r\nlast line";
    // Three lines must go: the impulse line that makes the file qualify, an indented one in mixed
    // case, and a bare "cl_ragdoll_" with no value. Once one impulse line is found, the other
    // cl_ragdoll_ settings are removed too.
    const std::string config = kept_head + "set cl_ragdoll_impulse_head 20\r\n" + Filler(20 * 1024, "\r\n") +
                               "\t  SET CL_RAGDOLL_Gravity 2\r\n" + "set cl_ragdoll_\n" + kept_tail;
    Put(dir + "/config.cfg", config);
    // An empty dvx_config.cfg counts as absent, so the copy of the old config is still written
    // over it.
    Put(dir + "/dvx_config.cfg", "");
    chmod((dir + "/config.cfg").c_str(), 0640);

    {
        dvxtest::PrintCapture capture;
        ASSERT_TRUE(Cfg_CleanLegacyRagdoll(dir.c_str()));
        EXPECT_EQ(capture.Text(),
                  "DVX: cleaned legacy cl_ragdoll_* entries from config.cfg (preserved in dvx_config.cfg).\n");
    }
    EXPECT_EQ(Get(dir + "/dvx_config.cfg"), config);   // the old file survives whole
    EXPECT_EQ(Get(dir + "/config.cfg"), kept_head + Filler(20 * 1024, "\r\n") + kept_tail);
    struct stat st;
    ASSERT_EQ(stat((dir + "/config.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // the replaced file keeps its permissions
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"config.cfg", "dvx_config.cfg"}));
}

TEST(CfgRagdoll, ExistingExtendedConfigIsKeptAndFailedCopyStops)
{
    const std::string config = "set cl_ragdoll_impulse_a 1\n" + Filler(20 * 1024);
    {
        const std::string dir = dvxtest::ScratchDir();
        // Unlike an empty file, an extended config with content is not overwritten, yet config.cfg
        // is still cleaned.
        const std::string extended = Filler(100);
        Put(dir + "/config.cfg", config);
        Put(dir + "/dvx_config.cfg", extended);
        EXPECT_TRUE(Cfg_CleanLegacyRagdoll(dir.c_str()));
        EXPECT_EQ(Get(dir + "/dvx_config.cfg"), extended);
        EXPECT_EQ(Get(dir + "/config.cfg"), Filler(20 * 1024));
    }
    {
        // The copy cannot be made (a folder stands in the way): nothing is cleaned, so
        // the ragdoll settings are not lost.
        const std::string dir = dvxtest::ScratchDir();
        Put(dir + "/config.cfg", config);
        std::filesystem::create_directory(dir + "/dvx_config.cfg");
        EXPECT_FALSE(Cfg_CleanLegacyRagdoll(dir.c_str()));
        EXPECT_EQ(Get(dir + "/config.cfg"), config);
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"config.cfg", "dvx_config.cfg"}));
    }
}

TEST(CfgWeaponBinds, RestoresLeakedBinds)
{
    // A 74-byte comment line that lifts the short files over the 64-byte limit without adding a
    // bind.
    const std::string pad = "// " + std::string(70, '-') + "\n";
    struct row_t {
        const char* what;
        std::string extended;
        std::string config;   // empty: no config.cfg
        bool repaired;
        std::string result;
    };
    // Repair starts only when two different foreign commands are bound; "use rifle" on two keys is
    // one. Each foreign bind takes the command config.cfg has for that key, or the key's default
    // if there is none or it is empty. So in the first row 4 becomes "use thompson" and 5, absent
    // from config.cfg, "use heavy machinegun". In the CRLF row even the pad's plain "\n" comes out
    // as "\r\n".
    const row_t rows[] = {
        {"restored from config.cfg",
         pad + "bind 4 \"use rifle\"\nbind 5 \"use sniper\"\nbind q \"+attack\"\n",
         pad + "bind 4 \"use thompson\"\n", true,
         pad + "bind 4 \"use thompson\"\nbind 5 \"use heavy machinegun\"\nbind q \"+attack\"\n"},
        {"defaults without config.cfg",
         pad + "bind 4 use rifle\nbind 5 use sniper\n", "", true,
         pad + "bind 4 \"use tommygun\"\nbind 5 \"use heavy machinegun\"\n"},
        {"one foreign command only",
         pad + "bind 4 \"use rifle\"\nbind 5 \"use rifle\"\n", pad + "bind 4 \"use thompson\"\n", false, ""},
        {"crlf kept",
         pad + "bind 4 use rifle\r\nbind 6 use sniper\r\n// end\r\n", "", true,
         "// " + std::string(70, '-') + "\r\nbind 4 \"use tommygun\"\r\nbind 6 \"use grenade launcher\"\r\n// end\r\n"},
        {"scope on z only, other leaks",
         pad + "bind 4 use rifle\nbind 5 use sniper\nbind x scope\nbind Z scope\nbind k radio\n"
               "bind 0 \"use defuse;wait;use bomb\"\nbind 1 \"use defuse;wait;use bomb\"\n"
               "bind g \"DROP MOLOTOV;wait;drop grenade\"\nbind F3 radiomenu\n",
         "", true,
         pad + "bind 4 \"use tommygun\"\nbind 5 \"use heavy machinegun\"\nbind x scope\nbind Z \"weapprev\"\n"
               "bind 1 \"use defuse;wait;use bomb\"\nbind F3 \"menu_loadgame\"\n"},
        {"empty regular command falls back to the default",
         pad + "bind 7 use mk98\nbind 8 use automatic\n", pad + "bind 7 \"\"\n", true,
         pad + "bind 7 \"use bazooka\"\nbind 8 \"use flamethrower\"\n"},
        {"last line without a line end",
         pad + "bind 4 use rifle\nbind 5 use sniper", "", true,
         pad + "bind 4 \"use tommygun\"\nbind 5 \"use heavy machinegun\""},
    };
    // The other leaked binds depend on the key as well as the command: the same defuse command is
    // dropped from 0 but stays on 1, and "scope" is replaced on Z but stays on x. The file count
    // relies on ScratchDir giving an empty folder for each row.
    for (const row_t& row : rows) {
        const std::string dir = dvxtest::ScratchDir();
        Put(dir + "/dvx_config.cfg", row.extended);
        if (!row.config.empty()) Put(dir + "/config.cfg", row.config);
        EXPECT_EQ(Cfg_RepairWeaponBinds(dir.c_str()), row.repaired) << row.what;
        EXPECT_EQ(Get(dir + "/dvx_config.cfg"), row.repaired ? row.result : row.extended) << row.what;
        EXPECT_EQ(Names(dir).size(), row.config.empty() ? 1u : 2u) << row.what;   // no temporary file left
    }
}

TEST(CfgWeaponBinds, RegularBindsComeFromTheBackupWhenConfigLeakedToo)
{
    const std::string dir = dvxtest::ScratchDir();
    const std::string pad = "// " + std::string(70, '-') + "\n";
    Put(dir + "/dvx_config.cfg", pad + "bind 4 use rifle\nbind 5 use sniper\n");
    // This config binds two foreign commands itself, the kind of file Cfg_ReadBinds refuses, so it
    // can't supply the regular binds.
    Put(dir + "/config.cfg", pad + "bind 4 use projectile\nbind 5 use mk98\n");
    // Pistol and shotgun differ from the defaults for 4 and 5, tommygun and heavy machinegun, so
    // the result proves that the backup was read.
    Put(dir + "/dvx_config.cfg.bak", pad + "bind 4 \"use pistol\"\nbind 5 \"use shotgun\"\n");
    ASSERT_TRUE(Cfg_RepairWeaponBinds(dir.c_str()));
    EXPECT_EQ(Get(dir + "/dvx_config.cfg"), pad + "bind 4 \"use pistol\"\nbind 5 \"use shotgun\"\n");
}

TEST(CfgWeaponBinds, SmallOrMissingFilesAreLeftAlone)
{
    const std::string dir = dvxtest::ScratchDir();
    EXPECT_FALSE(Cfg_RepairWeaponBinds(dir.c_str()));
    // The 35 bytes hold two different foreign commands, so the size alone prevents the repair.
    Put(dir + "/dvx_config.cfg", "bind 4 use rifle\nbind 5 use sniper\n");   // under 65 bytes
    EXPECT_FALSE(Cfg_RepairWeaponBinds(dir.c_str()));
    EXPECT_EQ(Get(dir + "/dvx_config.cfg"), "bind 4 use rifle\nbind 5 use sniper\n");
    EXPECT_FALSE(Cfg_RepairWeaponBinds((dir + "/no-such-folder").c_str()));
    EXPECT_FALSE(Cfg_RepairWeaponBinds(nullptr));
    EXPECT_FALSE(Cfg_CleanLegacyRagdoll(nullptr));
}

TEST(CfgWeaponBinds, FindsFilesWhateverTheirCase)
{
    const std::string dir = dvxtest::ScratchDir();
    const std::string pad = "// " + std::string(70, '-') + "\n";
    // On a case-sensitive file system this name differs from dvx_config.cfg. The repair must find
    // it and write back under the spelling it found, or a second file would show up in Names.
    Put(dir + "/DVX_Config.cfg", pad + "bind 4 use rifle\nbind 5 use sniper\n");
    ASSERT_TRUE(Cfg_RepairWeaponBinds(dir.c_str()));
    EXPECT_EQ(Get(dir + "/DVX_Config.cfg"), pad + "bind 4 \"use tommygun\"\nbind 5 \"use heavy machinegun\"\n");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"DVX_Config.cfg"}));
}

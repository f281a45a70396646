// Mod and pack layers: their order, the scan, hand-added folders, credits and the check of a
// mod's game library.
#include <cstring>

#include "tests/launcher/launcher_fixture.h"

using launchertest::LauncherTest;
using launchertest::WriteText;

namespace {

// Replaces the profile's whole layer list, keeping the given order and spelling. Entries past the
// new count keep their old bytes, so only layer_count says which ones are live. The list must fit
// the profile's arrays.
void SetLayers(const std::vector<std::pair<const char*, int>>& layers)
{
    launch_profile_t& p = launcher.profile;
    p.layer_count = 0;
    for (const auto& [name, enabled] : layers) {
        Com_sprintf(p.layer_names[p.layer_count], PROFILE_NAME_SIZE, "%s", name);
        // The count goes up last, so the name and its flag land at the same index.
        p.layer_enabled[p.layer_count++] = static_cast<uint8_t>(enabled);
    }
}

// Renders the list as name:flag pairs in array order, such as "b:1,a:0", so one string comparison
// checks order, spelling and flags together. An empty list gives an empty string.
std::string Layers()
{
    std::string out;
    for (int i = 0; i < launcher.profile.layer_count; ++i)
        out += std::string(i ? "," : "") + launcher.profile.layer_names[i] + ":" +
               std::to_string(launcher.profile.layer_enabled[i]);
    return out;
}

// Writes a value over the bytes at an offset, growing the string with zero bytes when it is too
// short. The copy goes through memcpy because the offset need not be aligned for T.
template <typename T>
void Put(std::string& bytes, size_t at, T value)
{
    if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
    std::memcpy(&bytes[at], &value, sizeof(T));   // this platform is little-endian, as the file
}

// The smallest shared object the check reads: a header, a string table, three dynamic symbols
// (null, GetGameAPIEx defined, GetGameAPI undefined) and three section headers.
std::string MiniLibrary(uint64_t symbol_entry_size)
{
    // The length is spelled out because the text holds null bytes, at the first of which a plain
    // construction would stop. 1 + 12 + 1 + 10 + 1 makes 25, which puts GetGameAPIEx at offset 1
    // and GetGameAPI at 14.
    const std::string strings("\0GetGameAPIEx\0GetGameAPI\0", 25);
    std::string b(64, '\0');
    // The literal is split after \x7f because the E that follows is a hex digit and would join the
    // escape. The bytes after the magic say 64-bit, little-endian, version 1.
    b.replace(0, 8, std::string("\x7f" "ELF\x02\x01\x01\x00", 8));
    // Type 3 is a shared object and machine 62 is x86-64.
    Put<uint16_t>(b, 16, 3), Put<uint16_t>(b, 18, 62), Put<uint32_t>(b, 20, 1);
    b += strings;
    // The strings end at 64 + 25 = 89, and 96 is the next multiple of 8. Three symbols of 24 bytes
    // each take the 72 bytes added below.
    const size_t symbols = 96;
    b.resize(symbols + 72, '\0');
    // The second symbol starts at 96 + 24 = 120. Its name is string offset 1, 0x12 marks a global
    // function, and the nonzero section index makes it defined.
    Put<uint32_t>(b, symbols + 24, 1), b[symbols + 28] = 0x12, Put<uint16_t>(b, symbols + 30, 1);
    Put<uint32_t>(b, symbols + 48, 14), b[symbols + 52] = 0x12;   // section 0: undefined
    // The section headers start at 96 + 72 = 168, 64 bytes apart. The first stays all zero, as the
    // format's null section.
    const size_t headers = b.size();
    b.resize(headers + 3 * 64, '\0');
    // Section 1 is the dynamic symbol table (type 11). Its link field, set to 2 below, names the
    // section that holds its strings.
    Put<uint32_t>(b, headers + 64 + 4, 11), Put<uint64_t>(b, headers + 64 + 24, symbols);
    Put<uint64_t>(b, headers + 64 + 32, 72), Put<uint32_t>(b, headers + 64 + 40, 2);
    Put<uint64_t>(b, headers + 64 + 56, symbol_entry_size);
    // Section 2 is the string table (type 3), covering the 25 bytes right after the file header.
    Put<uint32_t>(b, headers + 128 + 4, 3), Put<uint64_t>(b, headers + 128 + 24, 64), Put<uint64_t>(b, headers + 128 + 32, 25);
    // The file header is completed last, once the place of the section headers is known: their
    // offset, the header's own size, the size of one section header and their count.
    Put<uint64_t>(b, 40, headers), Put<uint16_t>(b, 52, 64), Put<uint16_t>(b, 58, 64), Put<uint16_t>(b, 60, 3);
    return b;
}

}  // namespace

// Varies only the entry size stated for the symbol table while the symbols stay 24 bytes apart. A
// reader trusting a size of 0 would divide by zero or never advance. With 2^64 - 8, the second
// entry's offset of 96 plus that size would wrap round to 88, inside the file, so the size must be
// checked before any sum is made with it.
TEST_F(LauncherTest, ExportCheckOfASmallestLibrary)
{
    struct row_t {
        uint64_t entry_size;
        const char* symbol;
        bool found;
    } cases[] = {
        {24, "GetGameAPIEx", true}, {24, "GetGameAPI", false},   // an undefined symbol is no export
        {48, "GetGameAPIEx", false},                               // the second entry is skipped
        {0, "GetGameAPIEx", false}, {~0ull, "GetGameAPIEx", false}, {~0ull - 7, "GetGameAPIEx", false},
    };
    for (const row_t& c : cases) {
        const std::string path = scratch_ + "/mini.so";
        WriteText(path, MiniLibrary(c.entry_size));
        EXPECT_EQ(Elf_HasExport(path.c_str(), c.symbol), c.found) << c.entry_size << " " << c.symbol;
    }
}

// Two outcomes are possible. When the enabled layers already stand in alphabetical order, ignoring
// case, the whole list is sorted and disabled ones mix in, as with B and c in the third row.
// Otherwise the enabled ones come first in the user's order and the disabled ones follow, sorted.
TEST_F(LauncherTest, LayerOrderKeepsTheUsersEnabledOrder)
{
    struct row_t {
        std::vector<std::pair<const char*, int>> layers;
        const char* ordered;
    } cases[] = {
        {{{"b", 1}, {"a", 1}, {"d", 0}, {"c", 0}}, "b:1,a:1,c:0,d:0"},
        {{{"a", 1}, {"b", 1}, {"d", 0}, {"c", 0}}, "a:1,b:1,c:0,d:0"},
        {{{"d", 0}, {"B", 1}, {"a", 0}, {"c", 1}}, "a:0,B:1,c:1,d:0"},    // enabled in order: all sorted
        {{{"x", 1}, {"c", 0}, {"X", 1}, {"a", 1}}, "x:1,X:1,a:1,c:0"},
        {{{"b", 0}, {"B", 0}, {"a", 0}}, "a:0,b:0,B:0"},                  // equal names keep their order
        {{{"z", 1}}, "z:1"},
    };
    for (const row_t& c : cases) {
        SetLayers(c.layers);
        Profile_OrderLayers(&launcher.profile);
        EXPECT_EQ(Layers(), c.ordered);
    }
}

TEST_F(LauncherTest, ScanFindsModsAndPacksButNeverEnablesThem)
{
    // Beside real candidates these include names the scan must pass over: hidden folders, build,
    // profile, save and demo folders, an empty one, and names with spaces, a plus or a dollar
    // sign.
    for (const char* folder : {"packs/hd", "packs/.hidden", "modmaps/maps", "Build64/maps", "buildx/maps", "profiles/maps",
                               "save/maps", "demos/maps", "empty", ".git/maps", "zmod/maps", "plugin", "gamemod",
                               "pakmod", "ragmod", "x +exec y/maps", "packs/a b", "packs/$p"})
        std::filesystem::create_directories(root_ + "/" + folder);
    WriteText(root_ + "/plugin/sv_plugin.so", "x");
    WriteText(root_ + "/gamemod/rezud86.so", "x");
    WriteText(root_ + "/pakmod/PAK3.PAK", "x");
    WriteText(root_ + "/ragmod/ragdoll.rgt", "x");
    // zmod is the chosen base mod here, and it is missing from the expected list although it has a
    // maps folder.
    Com_sprintf(launcher.profile.gamedir, PROFILE_NAME_SIZE, "zmod");
    // modmaps is already listed and must not appear twice; gone has no folder and still keeps its
    // place. The two are out of alphabetical order, so they stay in front and the finds follow
    // them, sorted and disabled.
    SetLayers({{"modmaps", 1}, {"gone", 1}});
    Launcher_ScanPacks();
    EXPECT_EQ(Layers(), "modmaps:1,gone:1,gamemod:0,packs/hd:0,pakmod:0,plugin:0,ragmod:0");

    EXPECT_STREQ(Mod_Kind("plugin"), "Plugin");
    EXPECT_STREQ(Mod_Kind("gamemod"), "Game Mod");
    EXPECT_STREQ(Mod_Kind("pakmod"), "Assets");
    // The kind is read from the folder at each call, so a file added after the scan changes the
    // answer without a new scan.
    WriteText(root_ + "/pakmod/sv_plugin.so", "x");
    EXPECT_STREQ(Mod_Kind("pakmod"), "Assets + Plugin");
    WriteText(bin_ + "/ragmod/sv_plugin.so", "x");   // a plug-in beside the launcher counts too
    EXPECT_STREQ(Mod_Kind("ragmod"), "Assets + Plugin");
}

// The full path is cut down to a name relative to the game root. Adding the same folder again
// succeeds without a second entry.
TEST_F(LauncherTest, HandAddedFolderIsEnabledOnce)
{
    std::filesystem::create_directories(root_ + "/packs/hd");
    ASSERT_TRUE(Launcher_AddPackFolder((root_ + "/packs/hd").c_str()));
    ASSERT_TRUE(Launcher_AddPackFolder((root_ + "/packs/hd").c_str()));
    EXPECT_EQ(Layers(), "packs/hd:1");
    EXPECT_TRUE(launcher.profile_changed);

    // An entry that is already listed but disabled is switched on instead of added. The match
    // ignores case and the listed spelling stays.
    SetLayers({{"packs/x", 0}});
    ASSERT_TRUE(Launcher_AddPackFolder((root_ + "/PACKS/X").c_str()));
    EXPECT_EQ(Layers(), "packs/x:1");

    testing::internal::CaptureStderr();
    // This path begins with the root's text but lies in a sibling folder, "rootx", so comparing
    // bare prefixes would wrongly accept it. The root itself is refused too, as it leaves no
    // relative name.
    EXPECT_FALSE(Launcher_AddPackFolder((root_ + "x/packs/y").c_str()));
    EXPECT_FALSE(Launcher_AddPackFolder(root_.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Drovack Launcher: Pack folder must be inside the selected Drovack root folder.\n"
              "Drovack Launcher: Pack folder must be inside the selected Drovack root folder.\n");
    EXPECT_EQ(Layers(), "packs/x:1");

    // A name that could not reach the engine whole is refused with its reason.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Launcher_AddPackFolder((root_ + "/packs/two words").c_str()));
    // As text this path does lie under the root, so it gets past the first check and is refused
    // for its name, "../up".
    EXPECT_FALSE(Launcher_AddPackFolder((root_ + "/../up").c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("Drovack Launcher: The folder name \"packs/two words\" cannot be given to the engine", 0), 0u) << said;
    EXPECT_NE(said.find("The folder name \"../up\""), std::string::npos) << said;
    EXPECT_EQ(Layers(), "packs/x:1");
}

// A move swaps a layer with its neighbour and does not sort afterwards, so the disabled b may
// stand above enabled layers.
TEST_F(LauncherTest, MoveLayerSwapsNamesAndFlags)
{
    SetLayers({{"a", 1}, {"b", 0}, {"c", 1}});
    EXPECT_TRUE(Launcher_MoveLayer(1, -1));
    EXPECT_EQ(Layers(), "b:0,a:1,c:1");
    EXPECT_TRUE(Launcher_MoveLayer(1, 1));
    EXPECT_EQ(Layers(), "b:0,c:1,a:1");
    EXPECT_FALSE(Launcher_MoveLayer(0, -1));
    EXPECT_FALSE(Launcher_MoveLayer(2, 1));
    // Here the target, -1 + 1 = 0, is a valid place, so the index itself has to be checked as well
    // as the target.
    EXPECT_FALSE(Launcher_MoveLayer(-1, 1));
    EXPECT_EQ(Layers(), "b:0,c:1,a:1");
}

// Keys match whole and in any case, with either = or : after them. Comment lines are skipped, an
// empty value lets the search go on to the next line, and quotes come off only as a pair, so a
// lone one stays.
TEST_F(LauncherTest, IniCreditLines)
{
    struct row_t {
        const char* text;
        const char* credit;   // null: no credit line
    } cases[] = {
        {"author = \"Ann Smith\"\n", "Ann Smith"},
        {"# author=hidden\n; contributor: no\n// author=no\nContributor: Bo  \r\n", "Bo"},
        {"contributors=Many\n", nullptr},
        {"author=\nauthor: second\n", "second"},
        {"  AUTHOR\t:\tTabbed\n", "Tabbed"},
        {"author = \"\n", "\""},
        {"name=x\n", nullptr},
        {"authored by me\n", nullptr},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = scratch_ + "/mod.ini";
        WriteText(path, c.text);
        // The buffer is filled anew for each row, which shows that a failed read leaves the
        // caller's text alone.
        char credit[64] = "unchanged";
        EXPECT_EQ(Mod_ReadIniCredit(path.c_str(), credit, sizeof(credit)), c.credit != nullptr);
        EXPECT_STREQ(credit, c.credit ? c.credit : "unchanged");
    }
    // Four bytes hold three characters and the terminator, so a long credit is cut short and still
    // counts as found.
    char small[4];
    WriteText(scratch_ + "/long.ini", "author=Longer Name\n");
    EXPECT_TRUE(Mod_ReadIniCredit((scratch_ + "/long.ini").c_str(), small, sizeof(small)));
    EXPECT_STREQ(small, "Lon");
    EXPECT_FALSE(Mod_ReadIniCredit((scratch_ + "/none.ini").c_str(), small, sizeof(small)));
}

// dvx_mod.ini is asked first, then mod.ini, then the built-in table, and "-" stands for no credit.
// A dvx_mod.ini without a credit line does not end the search, as the first check shows.
TEST_F(LauncherTest, ContributorFromIniThenTable)
{
    WriteText(root_ + "/zmod/mod.ini", "author=From Mod Ini\n");
    WriteText(root_ + "/zmod/dvx_mod.ini", "name=nothing here\n");
    char credit[64];
    Mod_ReadContributor("zmod", credit, sizeof(credit));
    EXPECT_STREQ(credit, "From Mod Ini");
    WriteText(root_ + "/zmod/dvx_mod.ini", "contributor=From Dvx Ini\n");
    Mod_ReadContributor("zmod", credit, sizeof(credit));
    EXPECT_STREQ(credit, "From Dvx Ini");
    Mod_ReadContributor("packs/ZMOD", credit, sizeof(credit));   // the table, by the last part
    EXPECT_STREQ(credit, "Tamble Mod authors");
    Mod_ReadContributor("unknown", credit, sizeof(credit));
    EXPECT_STREQ(credit, "-");
    Mod_ReadContributor("", credit, sizeof(credit));
    EXPECT_STREQ(credit, "-");
    // A layer without a credit loses the whole "By" part instead of showing the dash.
    EXPECT_EQ(Launcher_LayerInfo("unknown"), "unknown - Assets | DVX: Yes (Any)");
    EXPECT_EQ(Launcher_LayerInfo("zmod"), "zmod - Assets | DVX: Yes (Any) | By: From Dvx Ini");
}

TEST_F(LauncherTest, GameLibraryExportCheckReadsDynamicSymbols)
{
    const std::string ex = dvxtest::BinDir() + "/libtest_gamelib_ex.so";
    const std::string classic = dvxtest::BinDir() + "/libtest_gamelib_classic.so";
    EXPECT_TRUE(Elf_HasExport(ex.c_str(), "GetGameAPIEx"));
    EXPECT_TRUE(Elf_HasExport(ex.c_str(), "GetGameAPI"));
    EXPECT_FALSE(Elf_HasExport(classic.c_str(), "GetGameAPIEx"));
    EXPECT_TRUE(Elf_HasExport(classic.c_str(), "GetGameAPI"));
    EXPECT_TRUE(Elf_HasExport((dvxtest::BinDir() + "/rezud86_dvx.so").c_str(), "GetGameAPIEx"));   // our own module
    EXPECT_FALSE(Elf_HasExport((dvxtest::BinDir() + "/ref_dvx.so").c_str(), "GetGameAPIEx"));
    EXPECT_FALSE(Elf_HasExport(ex.c_str(), "GetGameAPIE"));     // whole names only
    EXPECT_FALSE(Elf_HasExport(ex.c_str(), "LocalHelper"));     // never exported
    EXPECT_FALSE(Elf_HasExport(ex.c_str(), "__cxa_finalize"));  // imported, not defined
    EXPECT_FALSE(Elf_HasExport(ex.c_str(), ""));
    EXPECT_FALSE(Elf_HasExport(nullptr, "GetGameAPIEx"));
    EXPECT_FALSE(Elf_HasExport((scratch_ + "/missing.so").c_str(), "GetGameAPIEx"));

    // Damaged or foreign copies: a 32-bit class, another machine, cut short, emptied.
    const std::string bytes = dvxtest::ReadFile(ex);
    // The copies below are cut at fixed offsets up to 64, and substr throws when its start lies
    // past the end.
    ASSERT_GT(bytes.size(), 64u);
    // Bytes 4, 5 and 18 of the header hold the class, the byte order and the low byte of the
    // machine. The first three rows change one of them each and leave the rest intact, so the
    // refusal must come from that field.
    struct row_t {
        const char* label;
        std::string data;
    } cases[] = {
        {"32-bit class", bytes.substr(0, 4) + '\x01' + bytes.substr(5)},
        {"big-endian", bytes.substr(0, 5) + '\x02' + bytes.substr(6)},
        {"other machine", bytes.substr(0, 18) + '\xb7' + bytes.substr(19)},
        {"cut to the header", bytes.substr(0, 64)},
        {"cut in half", bytes.substr(0, bytes.size() / 2)},
        {"empty", ""},
        {"not ELF", "MZ" + bytes.substr(2)},
    };
    for (const row_t& c : cases) {
        const std::string path = scratch_ + "/damaged.so";
        WriteText(path, c.data);
        EXPECT_FALSE(Elf_HasExport(path.c_str(), "GetGameAPIEx")) << c.label;
    }

    // The answer depends on the mod's rezud86.so: with GetGameAPIEx it is a DVX mod, without it a
    // retail one, and with no library at all any preset will do.
    std::filesystem::create_directories(root_ + "/dvxmod");
    std::filesystem::copy_file(ex, root_ + "/dvxmod/rezud86.so");
    std::filesystem::create_directories(root_ + "/oldmod");
    std::filesystem::copy_file(classic, root_ + "/oldmod/rezud86.so");
    EXPECT_STREQ(Mod_DvxCompatibility("dvxmod"), "Yes (DVX)");
    EXPECT_STREQ(Mod_DvxCompatibility("oldmod"), "No (Retail DLL)");
    EXPECT_STREQ(Mod_DvxCompatibility("nomod"), "Yes (Any)");
}

// The list is sorted ignoring case and keeps the spelling found on disk. A folder with only maps
// is left out, while the empty ZMod is listed. For oldmod the library's presence is enough to list
// it; its contents matter only to the description.
TEST_F(LauncherTest, BaseModListAndDescription)
{
    std::filesystem::create_directories(root_ + "/ZMod");
    std::filesystem::create_directories(root_ + "/assetsonly/maps");
    std::filesystem::create_directories(root_ + "/dvxmod");
    std::filesystem::copy_file(dvxtest::BinDir() + "/libtest_gamelib_ex.so", root_ + "/dvxmod/rezud86.so");
    std::filesystem::create_directories(root_ + "/oldmod");
    WriteText(root_ + "/oldmod/rezud86.so", "not a library");
    EXPECT_EQ(Launcher_BaseMods(), (std::vector<std::string>{"dvxmod", "main", "oldmod", "ZMod"}));
    // The selected mod stays in the list even when its folder does not exist.
    Com_sprintf(launcher.profile.gamedir, PROFILE_NAME_SIZE, "gone");
    EXPECT_EQ(Launcher_BaseMods(), (std::vector<std::string>{"dvxmod", "gone", "main", "oldmod", "ZMod"}));

    struct row_t {
        const char* game;
        const char* text;
    } cases[] = {
        {"dvxmod", "Base Mod 'dvxmod': DVX compatible (works in Vanilla, Patched, and Full DVX)."},
        {"oldmod", "Base Mod 'oldmod': Classic retail mod DLL (works in all presets; Full DVX automatically falls back "
                   "to standard mode locally)."},
        {"", "Base Mod 'main': Standard Drovack game rules (works in all presets; Full DVX automatically falls back to "
             "standard mode locally). [By: Drovack DVX developers]"},
    };
    for (const row_t& c : cases) {
        Com_sprintf(launcher.profile.gamedir, PROFILE_NAME_SIZE, "%s", c.game);
        EXPECT_EQ(Launcher_DescribeBaseMod(), c.text);
    }
    // The last row left the game name empty, which stands for main, so the module placed beside
    // the launcher now changes main's description.
    std::filesystem::copy_file(dvxtest::BinDir() + "/libtest_gamelib_ex.so", bin_ + "/rezud86_dvx.so");
    EXPECT_EQ(Launcher_DescribeBaseMod(), "Base Mod 'main': DVX compatible via rezud86_dvx.so (works in Vanilla, "
                                          "Patched, and Full DVX). [By: Drovack DVX developers]");
    launcher.profile.mode = LAUNCH_DEDICATED;   // the game module serves clients and listen games only
    EXPECT_EQ(Launcher_DescribeBaseMod().rfind("Base Mod 'main': Standard Drovack game rules", 0), 0u);
}

// Search list: precedence of paks, loose files and folders, the swap of downloaded paks,
// damaged paks, links, lookups without regard to case, unsafe paths, reading and loading.
#include "tests/common/fs_fixture.h"

#include "common/fs_local.h"

#include <cstring>
#include <filesystem>

namespace fstest {
namespace {

using FsSearch = FsTest;

// Lays out folders, loose files and paks on disk, builds the search list from them with FS_Startup
// or FS_PushGameDir, and then checks which copy of a name a lookup gives. Paks and cvars have to
// be in place before the list is built, while loose files and links can also change afterwards.
// The death tests run the failing call in a child process, so the exit they expect leaves the test
// program running and its state unchanged.
TEST_F(FsSearch, LaterFolderWinsAndPaksBeatLooseFiles)
{
    Pak("main/pak0.pak", {{"a.txt", "main pak0"}, {"only0.txt", "zero"}});
    Pak("main/pak1.pak", {{"a.txt", "main pak1"}, {"b.txt", "main pak1 b"}});
    Write("main/a.txt", "main loose");
    Write("main/c.txt", "main loose c");
    Write("main/loose.txt", "only loose");
    Pak("mod/pak0.pak", {{"b.txt", "mod pak0"}});
    Write("mod/c.txt", "mod loose");
    // Set before FS_Startup, so that mod joins the search list after main.
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    FS_Startup();

    const struct {
        const char* path;
        const char* content;
        int from_pak;
    } cases[] = {
        {"a.txt", "main pak1", 1},       // pak1 over pak0 over the loose copy
        {"only0.txt", "zero", 1},
        {"b.txt", "mod pak0", 1},        // the later folder wins
        {"c.txt", "mod loose", 0},       // even a loose file of the later folder
        {"loose.txt", "only loose", 0},
    };
    // Each name is looked up twice, once for its content and once for where it was found. The
    // b.txt case shows that folder order counts before pak number: pak0 of mod beats pak1 of main.
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.path), std::optional<std::string>(c.content)) << c.path;
        fs_found_t found = FindFile(c.path, true);
        EXPECT_EQ(found.from_pak, c.from_pak != 0) << c.path;
        EXPECT_EQ(found.length, static_cast<int>(std::strlen(c.content))) << c.path;
    }
    EXPECT_EQ(Read("missing.txt"), std::nullopt);
    EXPECT_STREQ(FS_GameDirName(), "./mod");
}

TEST_F(FsSearch, FindFileGivesTheLengthAndAStreamAtTheFirstByte)
{
    // The data of second.txt starts behind the 4 bytes of first.txt, so a stream left at the start
    // of the pak or of its data would give the wrong bytes below.
    Pak("main/pak0.pak", {{"first.txt", "0123"}, {"second.txt", "abcdefgh"}, {"empty.txt", ""}});
    Write("main/empty_loose.txt", "");
    FS_Startup();
    // An empty file is found with length 0 and must not be mistaken for a missing one, which gives
    // nullopt here and length -1 below.
    EXPECT_EQ(Read("empty.txt"), std::optional<std::string>(""));
    EXPECT_EQ(Read("empty_loose.txt"), std::optional<std::string>(""));
    fs_found_t found = FindFile("second.txt", true);
    ASSERT_EQ(found.length, 8);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found.from_pak);
    // For a file in a pak, the host path names the pak itself and not the entry.
    EXPECT_EQ(found.host_path, "./main/pak0.pak");
    // One byte more than is read, and zeroed, so the text ends in a NUL for the string comparison.
    char buf[9] = {};
    FS_Read(buf, 8, found.stream.get());
    EXPECT_STREQ(buf, "abcdefgh");
    fs_found_t loose = FindFile("empty_loose.txt", true);
    EXPECT_FALSE(loose.from_pak);
    EXPECT_EQ(loose.host_path, "./main/empty_loose.txt");
    fs_found_t none = FindFile("none.txt", true);
    EXPECT_EQ(none.length, -1);
    EXPECT_FALSE(none);
    // Only the length: no block handed out.
    EXPECT_EQ(FS_ReadWhole("first.txt", nullptr), 4);
    EXPECT_EQ(FS_ReadWhole("none.txt", nullptr), -1);
}

TEST_F(FsSearch, LooksUpWithoutRegardToCase)
{
    Pak("main/pak0.pak", {{"Maps/Box.BSP", "pak box"}});
    Write("main/Sound/Misc/Click.WAV", "loose click");
    // These two names are separate files only where the host's file system tells case apart.
    Write("main/exact.txt", "lower");
    Write("main/EXACT.TXT", "upper");
    FS_Startup();
    EXPECT_EQ(Read("maps/box.bsp"), std::optional<std::string>("pak box"));
    EXPECT_EQ(Read("MAPS/BOX.bsp"), std::optional<std::string>("pak box"));
    EXPECT_EQ(Read("sound/misc/click.wav"), std::optional<std::string>("loose click"));
    // An exact name is taken first when two names differ only in case.
    EXPECT_EQ(Read("exact.txt"), std::optional<std::string>("lower"));
    EXPECT_EQ(Read("EXACT.TXT"), std::optional<std::string>("upper"));
    // A loose file added while running is found too.
    Write("main/Sound/Misc/New.WAV", "new");
    // Click.WAV in the same folder has been looked up already, so nothing remembered from that
    // lookup may hide the new file.
    EXPECT_EQ(Read("sound/misc/new.wav"), std::optional<std::string>("new"));
}

TEST_F(FsSearch, UnsafePathsAreNeverOpened)
{
    // This file really exists one level above main, so a miss on ../secret.txt shows that the path
    // was refused and not just that nothing was there.
    Write("secret.txt", "outside the game");
    Write("main/ok.txt", "inside");
    FS_Startup();
    // Two dots are refused anywhere in a path, even inside a name such as a..b, and so are a
    // leading slash, a drive letter, a backslash and the empty path.
    const struct { const char* path; bool valid; } cases[] = {
        {"ok.txt", true},         {"maps/x.bsp", true},    {"../secret.txt", false}, {"maps/../../secret.txt", false},
        {"/etc/passwd", false},   {"c:/x", false},         {"maps\\x.bsp", false},   {"", false},
        {"a..b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FS_ValidGamePath(c.path), c.valid) << c.path;
    EXPECT_FALSE(FS_ValidGamePath(nullptr));
    EXPECT_EQ(Read("../secret.txt"), std::nullopt);
    EXPECT_EQ(FS_FileSource("../secret.txt"), -1);
    EXPECT_EQ(Read("ok.txt"), std::optional<std::string>("inside"));
}

TEST_F(FsSearch, FoldersAndOtherNonFilesAreNotFiles)
{
    // The name looks like a map, but it is a folder. On Linux a folder can be opened for reading,
    // so a successful open alone does not prove that a file was found.
    std::filesystem::create_directories("main/maps/folder.bsp");
    FS_Startup();
    EXPECT_EQ(Read("maps/folder.bsp"), std::nullopt);
    EXPECT_EQ(FS_FileSource("maps/folder.bsp"), -1);
}

TEST_F(FsSearch, FileSourceComparesFolders)
{
    Pak("main/pak0.pak", {{"both.txt", "main"}, {"main_only.txt", "m"}});
    Write("mod/both.txt", "mod");
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    FS_Startup();
    int32_t mod_id = FS_FileSource("both.txt");
    int32_t main_id = FS_FileSource("main_only.txt");
    // Ids grow along the search list and start above 0, since 0 stands for a file reached through
    // a link and -1 for one not found. The loose both.txt in mod gets the higher id although main
    // has it in a pak, so the later folder wins over the pak.
    EXPECT_GT(main_id, 0);
    EXPECT_GT(mod_id, main_id);
    EXPECT_EQ(FS_FileSource("nowhere.txt"), -1);
}

TEST_F(FsSearch, DownloadedPaksAreSwappedIn)
{
    struct case_t {
        const char* what;
        std::vector<std::string> present;   // besides pak3.pak.new
        bool old_pak;
        std::string backup;                 // where the old pak goes, "" when it stays
        std::string content;                // what pak3 then holds for x.txt ("" when no pak)
        std::string lines;
    };
    // Together with the plain .bak this takes 100 names, .bak and .bak1 to .bak99, which leaves no
    // free name for the old pak.
    std::vector<std::string> all_backups = {"main/pak3.pak.bak"};
    for (int i = 1; i <= 99; ++i)
        all_backups.push_back("main/pak3.pak.bak" + std::to_string(i));
    const case_t cases[] = {
        {"two backups taken", {"main/pak3.pak.bak", "main/pak3.pak.bak1"}, true, "main/pak3.pak.bak2", "new",
         "./main/pak3.pak kept as ./main/pak3.pak.bak2\n./main/pak3.pak is now in use (downloaded earlier)\n"},
        {"no old pak", {}, false, "", "new", "./main/pak3.pak is now in use (downloaded earlier)\n"},
        {"every backup name taken", all_backups, true, "", "old",
         "WARNING: ./main/pak3.pak.new was downloaded but ./main/pak3.pak cannot be moved aside; the old PAK "
         "stays in use\n"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, because backups left by the case before would
        // change which name is free.
        std::filesystem::remove_all("main");
        std::filesystem::create_directories("main");
        for (const std::string& p : c.present)
            Write(p, "backup");
        if (c.old_pak)
            Pak("main/pak3.pak", {{"x.txt", "old"}});
        Pak("main/pak3.pak.new", {{"x.txt", "new"}});
        FS_Shutdown();   // a fresh list for each case
        // The swap happens while the folder is pushed, before its paks are read, so the lookup
        // below already sees the new content.
        std::string printed = Printed([] { FS_PushGameDir("./main"); });
        EXPECT_EQ(printed, c.lines);
        EXPECT_EQ(Read("x.txt"), std::optional<std::string>(c.content));
        if (!c.backup.empty()) {
            EXPECT_TRUE(Exists(c.backup));
            EXPECT_FALSE(Exists("main/pak3.pak.new"));
        }
        // With no free backup name the old pak is neither overwritten nor deleted, and the
        // download stays beside it.
        if (c.content == "old") {
            EXPECT_TRUE(Exists("main/pak3.pak.new"));   // kept for the next start
        }
    }
}

TEST_F(FsSearch, FullDirectoryIsAccepted)
{
    std::vector<pak_file_t> files;
    for (int i = 0; i < 4096; ++i)
        files.push_back({"f/" + std::to_string(i), std::to_string(i)});
    Pak("main/pak0.pak", files);
    // A directory length of 4096 x 64 + 63: the partial entry is ignored.
    std::string bytes = Slurp("main/pak0.pak");
    // The pak ends with its directory, so these 63 bytes follow the last entry directly and the
    // longer directory still lies within the file.
    std::string tail(63, 'z');
    bytes += tail;
    uint32_t dir_length = 4096 * 64 + 63;
    // Patches the length field at byte 8 of the header, lowest byte first: 262207 is 0x4003f and
    // is stored as 3f 00 04 00.
    for (int i = 0; i < 4; ++i)
        bytes[8 + i] = static_cast<char>(dir_length >> (8 * i));
    Write("main/pak0.pak", bytes);
    FS_Startup();
    EXPECT_EQ(Read("f/4095"), std::optional<std::string>("4095"));
    EXPECT_EQ(Read("F/0"), std::optional<std::string>("0"));
}

using FsSearchDeathTest = FsTest;

TEST_F(FsSearchDeathTest, DamagedPaksEndTheProgram)
{
    std::vector<pak_file_t> many;
    // One entry more than the 4096 that FullDirectoryIsAccepted loads.
    for (int i = 0; i < 4097; ++i)
        many.push_back({"f/" + std::to_string(i), ""});
    // The two cases with empty bytes get their pak built in the loop, as they need a proper pak to
    // start from.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"wrong magic", std::string("KCAP") + std::string(8, '\0'), "main/pak0.pak is not a packfile"},
        {"short header", "PAC", "main/pak0.pak is not a packfile"},
        {"entry past the end", "", "main/pak0.pak is damaged"},
        {"too many entries", "", "main/pak0.pak has 4097 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "entry past the end") {
            Pak("main/pak0.pak", {{"a", "12345"}});
            std::string b = Slurp("main/pak0.pak");
            // The pak is 12 + 5 + 64 = 81 bytes long and its last 4 bytes are the entry's length.
            // Changing the lowest of them from 5 to 100 makes the entry end at 12 + 100 = 112,
            // past the end of the file.
            b[b.size() - 4] = 100;   // length of the one entry: 100 bytes
            Write("main/pak0.pak", b);
        } else if (std::string(c.what) == "too many entries") {
            Pak("main/pak0.pak", many);
        } else {
            Write("main/pak0.pak", c.bytes);
        }
        // The message is a regular expression matched against what the child process writes to
        // stderr.
        EXPECT_EXIT(FS_Startup(), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(FsSearchDeathTest, OverlongFoldersEndTheProgram)
{
    // One character over the limit of 112. The folder below is likewise one over its own limit of
    // 117.
    std::string long_base(113, 'b');
    Cvar_FindOrCreate("basedir", long_base.c_str(), CVAR_WRITE_PROTECTED);
    EXPECT_EXIT(FS_Startup(), testing::ExitedWithCode(1),
                "basedir is too long: \"b+\" has 113 characters, the limit is 112\\. Move the game to a shorter "
                "folder or give a shorter basedir\\.");
    std::string long_folder(118, 'f');
    // The folder is pushed directly, because FS_Startup would stop at the basedir, which is still
    // too long here.
    EXPECT_EXIT(FS_PushGameDir(long_folder.c_str()), testing::ExitedWithCode(1),
                "game directory path is too long: \"f+\" has 118 characters, the limit is 117");
}

TEST_F(FsSearchDeathTest, ReadingPastTheEndIsFatal)
{
    Write("main/short.txt", "abc");
    FS_Startup();
    // The file holds 3 of the 13 bytes asked for. After those, 10 remain and the next read gives 0
    // bytes, which are the two numbers in the message.
    EXPECT_EXIT(
        {
            fs_found_t found = FindFile("short.txt", true);
            char buf[16];
            FS_Read(buf, 13, found.stream.get());
        },
        testing::ExitedWithCode(1), "FS_Read: 0 bytes read \\('short.txt', remaining: 10\\)");
}

TEST_F(FsSearch, LinksRedirectAndHide)
{
    Write("main/maps/x.bsp", "main map");
    Write("main/maps/y.bsp", "main y");
    Write("altmaps/x.bsp", "linked map");
    Write("other/x.bsp", "other map");
    FS_Startup();
    // The link swaps the start of the path, so maps/x.bsp becomes altmaps/x.bsp. The result is
    // opened as it stands, outside main and the search list.
    Cmd_RunLine("link maps/ altmaps/");
    EXPECT_EQ(Read("maps/x.bsp"), std::optional<std::string>("linked map"));
    fs_found_t linked = FindFile("maps/x.bsp", true);
    EXPECT_FALSE(linked.from_pak);
    EXPECT_EQ(linked.host_path, "altmaps/x.bsp");
    // A linked file belongs to no folder of the search list, so it carries id 0.
    EXPECT_EQ(linked.folder_id, 0);
    EXPECT_EQ(FS_FileSource("maps/x.bsp"), 0);
    // The link hides every search path, even where its target is missing.
    EXPECT_EQ(Read("maps/y.bsp"), std::nullopt);
    EXPECT_EQ(FS_FileSource("maps/y.bsp"), -1);
    // A second link from the same start replaces the first; if both were kept, altmaps could still
    // answer.
    Cmd_RunLine("link maps/ other/");
    EXPECT_EQ(Read("maps/x.bsp"), std::optional<std::string>("other map"));
    // An empty target removes the link, and the files in main show again.
    Cmd_RunLine("link maps/ \"\"");
    EXPECT_EQ(Read("maps/x.bsp"), std::optional<std::string>("main map"));
    EXPECT_EQ(Read("maps/y.bsp"), std::optional<std::string>("main y"));

    EXPECT_EQ(Printed([] { Cmd_RunLine("link maps/"); }), "USAGE: link <from> <to>\n");
}

TEST_F(FsSearch, MusicLookupFindsOggTracksInPaksAndFolders)
{
    FS_Startup();
    EXPECT_FALSE(FS_HasOggMusic());
    // Neither entry counts as a track: one has the wrong extension and the other has no name
    // before .ogg.
    Pak("mod/pak0.pak", {{"music/x.wav", ""}, {"Music/.ogg", ""}});
    Pak("mod2/pak0.pak", {{"MUSIC/Track02.OGG", ""}});
    Write("mod3/music/track01.ogg", "");
    // A hidden file does not count as a track, and neither does the folder created next, whose
    // name ends in .ogg.
    Write("mod4/music/.hidden.ogg", "");
    std::filesystem::create_directories("mod4/music/folder.ogg");
    const struct { const char* folder; bool found; } cases[] = {
        {"./mod", false}, {"./mod2", true}, {"./mod3", true}, {"./mod4", false},
    };
    for (const auto& c : cases) {
        // Drops the folder of the case before, so that each one is judged alone. Otherwise the
        // tracks of mod2 and mod3 would still be found when mod4 is checked.
        fs::FreeGamePart();
        FS_PushGameDir(c.folder);
        EXPECT_EQ(FS_HasOggMusic(), c.found) << c.folder;
    }
}

TEST_F(FsSearch, MakeDirsCreatesEveryFolderOfAPath)
{
    // Only the part up to the last slash is made into folders; x.dm2 is taken as the file name and
    // is not created.
    FS_MakeDirs("./main/demos/new/x.dm2");
    EXPECT_TRUE(std::filesystem::is_directory("main/demos/new"));
    EXPECT_FALSE(Exists("main/demos/new/x.dm2"));
    FS_MakeDirs("/");   // nothing to make, nothing breaks
}

}  // namespace
}  // namespace fstest

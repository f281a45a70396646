// Listings and console tools: path, dir, folder and player-model lists, autoexec, and patch
// snapshots with the lists of new, changed and deleted files.
#include "tests/common/fs_fixture.h"

#include "shared/byteorder.h"

#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>

namespace fstest {
namespace {

using FsList = FsTest;

// Takes a name list and its count (read after the call that filled it).
std::vector<std::string> Names(char** list, const int& count)
{
    // The names are copied out first because the list is freed before returning; the caller must
    // not use it again.
    std::vector<std::string> out;
    for (int i = 0; list && list[i]; ++i)
        out.push_back(list[i]);
    // The count includes the closing null pointer: two names give 3. With nothing found the list
    // is null and the count 0.
    EXPECT_EQ(count, list ? static_cast<int>(out.size()) + 1 : 0);
    FS_FreeNameList(list, count);
    // Sorted because these tests do not depend on the order of the listing.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FsList, FolderListsAreUniqueAcrossPaksAndDisk)
{
    // Only Box.bsp and dm1.bsp qualify here: deep.bsp is one folder further down, readme.txt has
    // another extension, and mapsx merely starts with the same letters.
    Pak("main/pak0.pak", {{"maps/Box.bsp", ""}, {"maps/dm1.bsp", ""}, {"maps/sub/deep.bsp", ""},
                          {"maps/readme.txt", ""}, {"mapsx/other.bsp", ""}});
    Write("main/maps/box.bsp", "");
    Write("main/maps/Loose.BSP", "");
    // A name with a leading dot and a folder that ends in .bsp must both stay out of the list.
    Write("main/maps/.hidden.bsp", "");
    std::filesystem::create_directories("main/maps/folder.bsp");
    Write("mod/maps/dm1.bsp", "");
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    FS_Startup();
    // Starts at a value no listing returns, so a call that leaves the count unset is noticed.
    int count = -1;
    EXPECT_EQ(Names(FS_ListFolder("maps", nullptr, ".bsp", &count), count),
              (std::vector<std::string>{"box.bsp", "dm1.bsp", "loose.bsp"}));
    // The second argument is the start of the name, compared without case, and a null extension
    // accepts any. dm1.bsp is both in the pak and in mod, yet appears once.
    EXPECT_EQ(Names(FS_ListFolder("maps", "D", nullptr, &count), count), (std::vector<std::string>{"dm1.bsp"}));
    char** none = FS_ListFolder("maps", "zz", ".bsp", &count);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(FS_ListFolder("../main", nullptr, nullptr, &count), nullptr);
}

TEST_F(FsList, PlayerModelsComeFromPaksAndFolders)
{
    // A model is a folder below players, taken from the paths of the files inside it. Files lying
    // directly in players and names with a leading dot do not count, and Male and MALE become one
    // lower-case entry.
    Pak("main/pak0.pak", {{"players/Male/tris.md2", ""}, {"players/female/a.pcx", ""}, {"players/loose.pcx", ""},
                          {"players/.git/x", ""}});
    Write("main/players/cyborg/tris.md2", "");
    Write("main/players/MALE/skin.pcx", "");
    Write("main/players/notafolder.txt", "");
    FS_Startup();
    int count = -1;
    EXPECT_EQ(Names(FS_ListPlayerModels(&count), count), (std::vector<std::string>{"cyborg", "female", "male"}));
}

TEST_F(FsList, MatchingListsLowerCasedFullNames)
{
    // Shots and shots are two folders on a file system that tells case apart. The listed names are
    // lower-cased, so the result no longer shows which of the two was read.
    Write("main/Shots/A.TGA", "");
    Write("main/shots/b.tga", "");
    Write("main/shots/c.pcx", "");
    std::filesystem::create_directories("main/shots/sub.tga");
    int count = -1;
    EXPECT_EQ(Names(FS_ListMatching("main/Shots/*.tga", &count, 0, SFF_SUBDIR), count),
              (std::vector<std::string>{"main/shots/a.tga"}));
    // Without SFF_SUBDIR the folder sub.tga is listed beside the file.
    EXPECT_EQ(Names(FS_ListMatching("main/shots/*.tga", &count, 0, 0), count),
              (std::vector<std::string>{"main/shots/b.tga", "main/shots/sub.tga"}));
}

TEST_F(FsList, AddUniqueNameGrowsAndStaysTerminated)
{
    char** list = nullptr;
    int count = 0, capacity = 0;
    // Each of the 35 names is offered twice, the second time only after the list has grown, so
    // repeats must be found among all the names already stored.
    for (int i = 0; i < 70; ++i)
        FS_AddUniqueName(&list, &count, &capacity, ("Name" + std::to_string(i % 35)).c_str());
    EXPECT_EQ(count, 35);
    // At least 36 places are needed for 35 names and the closing null pointer, which count leaves
    // out here.
    EXPECT_GE(capacity, 36);
    EXPECT_STREQ(list[0], "name0");
    EXPECT_EQ(list[35], nullptr);
    FS_FreeNameList(list, count);
}

TEST_F(FsList, PathAndDirPrintTheSearchList)
{
    Pak("main/pak0.pak", {{"a", ""}, {"b", ""}});
    Write("main/x.cfg", "");
    Write("main/Y.cfg", "");
    Write("main/z.txt", "");
    Write("mod/w.cfg", "");
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    FS_Startup();
    Cmd_RunLine("link maps/ alt/");
    // The dashed line separates the game part from the base part. Within main the pak is listed,
    // and so searched, before the loose files.
    EXPECT_EQ(Printed([] { Cmd_RunLine("path"); }), "Current search path:\n./mod\n----------\n./main/pak0.pak (2 files)\n./main\n"
                              "\nLinks:\nmaps/ : alt/\n");
    // dir visits the folders and passes over the pak. Unlike the name lists it prints names in
    // their own case, as Y.cfg shows.
    EXPECT_EQ(Printed([] { Cmd_RunLine("dir *.cfg"); }), "Directory of ./mod/*.cfg\n----\nw.cfg\n\n"
                              "Directory of ./main/*.cfg\n----\nx.cfg\nY.cfg\n\n");
}

TEST_F(FsList, DirListsTheBaseFolderOnce)
{
    Write("main/only.txt", "");
    FS_Startup();
    EXPECT_EQ(Printed([] { Cmd_RunLine("dir"); }), "Directory of ./main/*.*\n----\nonly.txt\n\n");
}

TEST_F(FsList, AutoexecRunsOnlyWhenTheGameFolderHasOne)
{
    Write("main/autoexec.cfg", "echo autoexec ran\n");
    Write("mod/autoexec.cfg", "echo mod autoexec ran\n");
    FS_Startup();
    // FS_RunAutoexec only queues the script, so its output appears when the command buffer is run,
    // still inside the capture.
    auto run = [] {
        return Printed([] {
            FS_RunAutoexec();
            Cbuf_ExecuteAll();
        });
    };
    EXPECT_THAT(run(), testing::StartsWith("autoexec ran"));
    FS_ChangeGameDir("mod");
    EXPECT_THAT(run(), testing::StartsWith("mod autoexec ran"));
    // This game folder has no autoexec.cfg, and the one in main must not run in its place.
    FS_ChangeGameDir("other");
    EXPECT_EQ(run(), "");
}

// A map file holding only its header and entity text.
std::string MapBytes(const char* ident, int32_t version, int32_t offset, int32_t length, const std::string& text)
{
    // The 16 bytes hold the ident at 0, the version at 4, the entity offset at 8 and the length at
    // 12, so the text itself begins at 16. Offset and length are written as given and need not
    // match the text, which is how the bad maps are made.
    std::string b(16, '\0');
    std::memcpy(b.data(), ident, 4);
    LE_WriteU32(b.data() + 4, static_cast<uint32_t>(version));
    LE_WriteU32(b.data() + 8, static_cast<uint32_t>(offset));
    LE_WriteU32(b.data() + 12, static_cast<uint32_t>(length));
    return b + text;
}

TEST_F(FsList, MapEntityInfoReadsTitleAndModes)
{
    // The third entity names its class after its origin, so the reader cannot count on classname
    // being the first key.
    const std::string ents =
        "{ \"classname\" \"worldspawn\" \"message\" \"The Yard\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 0\" }\n"
        "{ \"origin\" \"1 1 1\" \"classname\" \"dm_cashspawn\" }\n";
    const int n = static_cast<int>(ents.size());
    Write("main/maps/loose.bsp", MapBytes("IBSP", 38, 16, n, ents));
    // The padding file moves the map away from the start of the pak's data. The offset in the
    // header counts from the map's own start, so a reader that took it from the start of the pak
    // would miss the text.
    Pak("main/pak0.pak", {{"pad.txt", "padding before the map"}, {"maps/packed.bsp", MapBytes("QBSP", 38, 16, n, ents)}});
    Write("main/maps/badver.bsp", MapBytes("IBSP", 37, 16, n, ents));
    Write("main/maps/badident.bsp", MapBytes("XBSP", 38, 16, n, ents));
    // The bounds are tested one byte out: a length of n + 1 ends just past the file, and an offset
    // of 15 still lies within the 16-byte header.
    Write("main/maps/pastend.bsp", MapBytes("IBSP", 38, 16, n + 1, ents));
    Write("main/maps/inheader.bsp", MapBytes("IBSP", 38, 15, n, ents));
    Write("main/maps/empty.bsp", MapBytes("IBSP", 38, 16, 0, ents));
    Write("main/maps/short.bsp", "IBSP");
    FS_Startup();
    const struct { const char* map; bool ok; const char* title; int modes; } cases[] = {
        {"loose", true, "The Yard", 1 | 2 | 4},
        {"packed", true, "The Yard", 1 | 2 | 4},
        {"badver", false, "", 0},
        {"badident", false, "", 0},
        {"pastend", false, "", 0},
        {"inheader", false, "", 0},
        {"empty", false, "", 0},
        {"short", false, "", 0},
        {"missing", false, "", 0},
        {"../../etc", false, "", 0},
    };
    for (const auto& c : cases) {
        // Stale values show that a failed read also writes its results: an empty title and 0 for
        // the modes.
        char title[96] = "stale";
        int modes = -1;
        EXPECT_EQ(FS_ReadMapEntityInfo(c.map, title, 0, &modes), c.ok) << c.map;
        EXPECT_STREQ(title, c.title) << c.map;
        EXPECT_EQ(modes, c.modes) << c.map;
    }
}

// Gives each patch test the same four files and a started file system. One name has upper case and
// one has no extension, since both have to come through the snapshot.
class FsPatch : public FsTest {
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        // The tools write beside the working folder: work in a folder of the scratch one.
        std::filesystem::create_directories("work");
        std::filesystem::current_path("work");
        Write("main/data.bin", "some contents");
        Write("main/maps/x.bsp", "map one");
        Write("main/maps/Old.bsp", "to be removed");
        Write("main/readme", "no extension");
        FS_Startup();
    }
    static std::vector<std::string> Lines(const std::string& path)
    {
        // A file that cannot be opened gives no lines, just like an empty one.
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

TEST_F(FsPatch, SnapshotRecordsEveryFileWithSizeAndChecksum)
{
    Cmd_RunLine("patch_snapshot");
    std::vector<std::string> lines = Lines("../snapshot.txt");
    // Sorted because the order in which folders are read is not fixed.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("\"main/data.bin\" ", 0), 0u) << lines[0];
    // Names are recorded in lower case, so Old.bsp on disk becomes old.bsp here.
    EXPECT_EQ(lines[1].rfind("\"main/maps/old.bsp\" ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"main/maps/x.bsp\" ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("\"main/readme\" ", 0), 0u) << lines[3];
    // Size and checksum close the line.
    std::string tail = lines[2].substr(lines[2].find("\" ") + 2);
    long mtime = 0;
    int size = 0, checksum = 0;
    ASSERT_EQ(std::sscanf(tail.c_str(), "%ld %i %i", &mtime, &size, &checksum), 3);
    // "map one" has 7 characters.
    EXPECT_EQ(size, 7);
    EXPECT_NE(mtime, 0);
}

TEST_F(FsPatch, NothingChangedGivesEmptyLists)
{
    Cmd_RunLine("patch_snapshot");
    Cmd_RunLine("patch_create");
    // The patch list opens with this fixed line even when no file follows it.
    EXPECT_EQ(Lines("../patch.txt"), (std::vector<std::string>{"leave_this_line"}));
    EXPECT_TRUE(Lines("../deleted.bat").empty());
}

TEST_F(FsPatch, ChangedNewAndDeletedFilesAreListed)
{
    Cmd_RunLine("patch_snapshot");
    // Both texts have 7 characters, so the size cannot give the change away and the checksum has
    // to.
    Write("main/maps/x.bsp", "map two");          // same size, other contents
    std::filesystem::last_write_time("main/readme", std::filesystem::file_time_type::clock::now() +
                                                        std::chrono::hours(1));   // only touched
    // The touched readme must not be listed: its time moved by an hour, but its contents are the
    // same.
    Write("main/new.cfg", "bind x y");
    std::filesystem::remove("main/maps/Old.bsp");
    Cmd_RunLine("patch_create");
    std::vector<std::string> patch = Lines("../patch.txt");
    ASSERT_FALSE(patch.empty());
    EXPECT_EQ(patch[0], "leave_this_line");
    // Sorting starts at the second line, because the fixed first line has to stay where it was
    // written.
    std::sort(patch.begin() + 1, patch.end());
    EXPECT_EQ(patch, (std::vector<std::string>{"leave_this_line", "main/maps/x.bsp", "main/new.cfg"}));
    // The name comes from the snapshot, so the deleted Old.bsp is listed in lower case.
    EXPECT_EQ(Lines("../deleted.bat"), (std::vector<std::string>{"del main/maps/old.bsp"}));
}

TEST_F(FsPatch, MissingSnapshotIsReported)
{
    // SetUp takes no snapshot, so there is nothing to compare with.
    EXPECT_EQ(Printed([] { Cmd_RunLine("patch_create"); }), "Unable to open ../snapshot.txt for reading\n");
}

}  // namespace
}  // namespace fstest

// Shared helper library: the directory search and the millisecond clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "shared/shared.h"
#include "tests/support/paths.h"

namespace {
// Tests the directory search, its attribute filter, the millisecond clock and the path lookup that
// ignores case, using real files in scratch folders. List runs a whole search from begin to end
// and returns the names. Messages from the library reach this string through the Shared_Print
// hook; the string outlives each test, so a test that reads it clears it first.
std::string printed;
void CapturePrint(const char* text) { printed += text; }

// The temporary stream closes at the end of the statement, so the file is on disk when this
// returns.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::vector<std::string> List(const std::string& pattern, unsigned musthave, unsigned canthave)
{
    std::vector<std::string> names;
    for (const char* p = Sys_BeginFind(pattern.c_str(), musthave, canthave); p; p = Sys_ContinueFind(musthave, canthave))
        names.push_back(p);
    // Needed even when nothing was found: a second begin without an end is fatal.
    Sys_EndFind();
    return names;
}

TEST(SharedFind, ListsSortedAndSkipsEntriesThatFailTheFilter)
{
    std::string dir = dvxtest::ScratchDir();
    Touch(dir + "/b.pak");
    Touch(dir + "/A.PAK");
    mkdir((dir + "/c.pak").c_str(), 0755);   // a folder between the files
    Touch(dir + "/d.pak");
    Touch(dir + "/e.txt");
    // A.PAK is expected for *.pak, so the pattern ignores case. The folder c.pak is filtered out
    // without ending the search before d.pak.
    std::vector<std::string> expected = {dir + "/A.PAK", dir + "/b.pak", dir + "/d.pak"};
    EXPECT_EQ(List(dir + "/*.pak", 0, SFF_SUBDIR | SFF_HIDDEN | SFF_SYSTEM), expected);
    EXPECT_EQ(List(dir + "/*.pak", SFF_SUBDIR, 0), std::vector<std::string>{dir + "/c.pak"});
    EXPECT_TRUE(List(dir + "/missing/*", 0, 0).empty());
}

TEST(SharedFind, PathsAtTheLimitAreRefusedNotCut)
{
    std::string dir = dvxtest::ScratchDir();
    std::string long_name(MAX_OSPATH, 'n');
    // With a folder path of 28 characters the name gets 99, and 28 + 1 + 99 = 128 leaves no room
    // for the terminator.
    long_name = long_name.substr(0, MAX_OSPATH - dir.size() - 1);   // dir + '/' + name = 128
    Touch(dir + "/" + long_name);
    Touch(dir + "/short");
    printed.clear();
    Shared_Print = CapturePrint;
    // The long name sorts ahead of "short", so the search must go on after refusing it.
    EXPECT_EQ(List(dir + "/*", 0, 0), std::vector<std::string>{dir + "/short"});
    EXPECT_NE(printed.find("path too long"), std::string::npos);
}

TEST(SharedFind, AttributeMasks)
{
    struct row_t {
        unsigned found, musthave, canthave;
        bool allowed;
    };
    // A bit in musthave has to be present and a bit in canthave absent. An entry with no
    // attributes passes even the full canthave mask, but fails when a folder is required.
    const row_t rows[] = {
        {16, 0, SFF_SUBDIR, false}, {16, SFF_SUBDIR, 0, true}, {0, SFF_SUBDIR, 0, false},
        {2, 0, SFF_HIDDEN, false},  {1, 0, SFF_RDONLY, false}, {32, SFF_ARCH, 0, true},
        {4, 0, SFF_SYSTEM, false},  {0, 0, 0xff, true},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(Sys_FindAttrsAllowed(row.found, row.musthave, row.canthave), row.allowed) << row.found;
}

TEST(SharedFindDeath, SecondBeginWithoutEndIsFatal)
{
    std::string dir = dvxtest::ScratchDir();
    // The statement runs in a child process, so the search it leaves open does not disturb other
    // tests.
    EXPECT_EXIT(
        {
            Sys_BeginFind((dir + "/*").c_str(), 0, 0);
            Sys_BeginFind((dir + "/*").c_str(), 0, 0);
        },
        ::testing::ExitedWithCode(1), "Sys_BeginFind without close");
}

TEST(SharedClock, StartsBelow65536AndStoresTheCurrentTime)
{
    unsigned first = Sys_ClockMs();
    // The extra 1000 ms allow for a clock that was already running before this call.
    EXPECT_LT(first, 65536u + 1000u);
    EXPECT_EQ(sys_current_time, first);
}
}  // namespace

namespace {

TEST(SharedLookup, ComponentsAreFoundByExactNameOrElseWithoutRegardToCase)
{
    std::string dir = dvxtest::ScratchDir();
    mkdir((dir + "/Main").c_str(), 0755);
    mkdir((dir + "/Main/maps").c_str(), 0755);
    // Needs a file system that tells case apart, since the next line creates a second file whose
    // name differs only in case.
    Touch(dir + "/Main/maps/Box.BSP");
    Touch(dir + "/Main/maps/box.bsp");   // the exact name wins over a case variant
    Touch(dir + "/Main/Maps.lst");
    struct {
        const char* relative;
        // An empty string means that nothing was found.
        std::string host;
    } cases[] = {
        {"Main/maps/box.bsp", dir + "/Main/maps/box.bsp"},
        {"Main/maps/Box.BSP", dir + "/Main/maps/Box.BSP"},
        {"main/MAPS/box.bsp", dir + "/Main/maps/box.bsp"},
        {"MAIN/maps.LST", dir + "/Main/Maps.lst"},
        {"main", dir + "/Main"},
        {"main/missing.txt", ""},
        {"nothing/maps.lst", ""},
        {"main//maps.lst", ""},   // an empty component names nothing
    };
    for (const auto& c : cases) EXPECT_EQ(Sys_ResolveNoCase(dir, c.relative), c.host) << c.relative;
    // A trailing slash on the folder is not doubled.
    EXPECT_EQ(Sys_ResolveNoCase(dir + "/", "MAIN/maps.lst"), dir + "/Main/Maps.lst");
}

TEST(SharedLookup, AFileAddedLaterIsFound)
{
    std::string dir = dvxtest::ScratchDir();
    // This miss comes first so that the folder's listing has been read before the file exists.
    EXPECT_EQ(Sys_ResolveNoCase(dir, "LATE.cfg"), "");
    Touch(dir + "/late.cfg");
    // A file created within the same time step could leave the folder's change time as it was, and
    // the old listing would still be used.
    Sys_ForgetFolderListings();   // listings are cached by the folder's change time
    EXPECT_EQ(Sys_ResolveNoCase(dir, "LATE.cfg"), dir + "/late.cfg");
}

}  // namespace

// Game folder and mod stack: which folders are searched in which order, the validity of stack
// entries, the stack a server sends, and where writes go.
#include "tests/common/fs_fixture.h"

#include "common/fs_local.h"

namespace fstest {
namespace {

// Folders in front of the base mark, from the head, without the pak elements.
std::vector<std::string> GameFolders()
{
    std::vector<std::string> out;
    // base_searchpaths points at the element where the base part begins. The walk stops there, or
    // at the end of the list, and only borrows the pointers, since each element owns the next.
    for (fs::search_path_t* sp = fs::searchpaths.get(); sp && sp != fs::base_searchpaths; sp = sp->next.get())
        if (!sp->pak)
            out.push_back(sp->folder);
    return out;
}

using FsGameDir = FsTest;

TEST_F(FsGameDir, StackEntriesAreSearchedLastWrittenFirst)
{
    Write("main/a.txt", "main");
    Write("mod/a.txt", "mod");
    Write("packs/hd/a.txt", "hd");
    Write("packs/hd/b.txt", "hd b");
    Write("mymod/a.txt", "mymod");
    // Both cvars exist before FS_Startup, which builds the search list from their values.
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    Cvar_FindOrCreate("dv_packdirs", "packs/hd;mymod", 0);
    FS_Startup();
    // Each stack entry goes in front of the one before it, and all of them in front of the game
    // folder. a.txt exists in all four places and comes from mymod; b.txt is only in packs/hd and
    // is found by falling through.
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./mymod", "./packs/hd", "./mod"}));
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("mymod"));
    EXPECT_EQ(Read("b.txt"), std::optional<std::string>("hd b"));
    // Writes still go to the game folder.
    EXPECT_STREQ(FS_GameDirName(), "./mod");
}

TEST_F(FsGameDir, UnsafeStackEntriesAreRefusedOneByOne)
{
    FS_Startup();
    // An entry is one plain name, or packs/ and one plain name, made of letters, digits, - and _.
    // The base folder is refused in any case, as MAIN shows, and so is packs without a name after
    // it.
    const struct { const char* entry; bool valid; } cases[] = {
        {"mymod", true},         {"packs/hd", true},      {"Packs/x", true},       {"a-b_C9", true},
        {"packs/a/b", false},    {"/x", false},           {"x/", false},           {"packs", false},
        {"MAIN", false},         {"my mod", false},       {"..", false},           {"packs/", false},
        {"other/x", false},      {"", false},             {"a\\b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FS_ModStackEntryValid(c.entry), c.valid) << c.entry;
    EXPECT_FALSE(FS_ModStackEntryValid(nullptr));
    // 48 characters is the longest entry accepted.
    EXPECT_TRUE(FS_ModStackEntryValid(std::string(48, 'n').c_str()));
    EXPECT_FALSE(FS_ModStackEntryValid(std::string(49, 'n').c_str()));

    // Blanks and tabs around an entry are trimmed before the check, so " good " passes, while the
    // blank inside "my mod" remains and is refused. A refused entry does not stop the ones after
    // it.
    EXPECT_EQ(Printed([] { FS_ApplyModStack(" packs/a/b ; good ;..;\tmy mod\t"); }),
              "WARNING: ignoring unsafe modstack entry \"packs/a/b\"\n"
              "WARNING: ignoring unsafe modstack entry \"..\"\n"
              "WARNING: ignoring unsafe modstack entry \"my mod\"\n");
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./good"}));
}

TEST_F(FsGameDir, DuplicatesAndEntriesPastThirtyTwoAreSkipped)
{
    FS_Startup();
    // Names are compared without case, so A counts as a repeat of a.
    FS_ApplyModStack("a;A;a");
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./a"}));
    // Takes the first stack out of the list, so that the count below covers the second one alone.
    fs::FreeGamePart();
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "m" + std::to_string(i) + ";";
    FS_ApplyModStack(text.c_str());
    std::vector<std::string> folders = GameFolders();
    ASSERT_EQ(folders.size(), 32u);
    // The first 32 entries, m0 to m31, are kept and m32 to m39 are dropped. The last one added
    // stands at the head.
    EXPECT_EQ(folders.front(), "./m31");
    EXPECT_EQ(folders.back(), "./m0");
}

TEST_F(FsGameDir, ChangingToMainLeavesTheBaseAndTheStack)
{
    Write("mod/a.txt", "mod");
    Write("main/a.txt", "main");
    Cvar_FindOrCreate("dv_packdirs", "extra", 0);
    FS_Startup();
    FS_ChangeGameDir("mod");
    // The stack comes from dv_packdirs and stays in front when the game changes. The folder extra
    // does not exist on disk and is listed all the same.
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./extra", "./mod"}));
    EXPECT_STREQ(FS_GameDirName(), "./mod");
    EXPECT_STREQ(Cvar_StringOf("gamedir"), "mod");
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("mod"));
    // "main" and the empty name both mean the base alone. Each pass enters mod first, so there is
    // a game folder to leave.
    for (const char* name : {"main", ""}) {
        FS_ChangeGameDir("mod");
        FS_ChangeGameDir(name);
        EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./extra"})) << '"' << name << '"';
        EXPECT_STREQ(FS_GameDirName(), "./main");
        // The gamedir cvar becomes empty for the base folder; it does not read "main".
        EXPECT_STREQ(Cvar_StringOf("gamedir"), "");
        EXPECT_EQ(Read("a.txt"), std::optional<std::string>("main"));
    }
}

TEST_F(FsGameDir, GameNamesWithPathCharactersAreRefused)
{
    FS_Startup();
    FS_ChangeGameDir("mod");
    for (const char* name : {"../up", "a/b", "a\\b", "c:x", ".."}) {
        EXPECT_EQ(Printed([&] { FS_ChangeGameDir(name); }), "Gamedir should be a single filename, not a path\n")
            << name;
        // A refusal comes before the running game is taken down, so mod is still searched.
        EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./mod"})) << name;
    }
}

// With basedir "." a game folder name may have 115 characters: "./", the name and the pak names
// stay within the path limit. A longer one is refused and the running game stays.
TEST_F(FsGameDir, TooLongGameFolderIsRefusedAndTheGameStays)
{
    Write("mod/a.txt", "mod");
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    FS_Startup();
    const std::string too_long(116, 'g');
    // The name is judged when the cvar is set, so the refused value does not reach the cvar
    // either.
    std::string text = dvxtest::RunCommands("set game " + too_long + "\n");
    EXPECT_NE(text.find("WARNING: game \"" + too_long + "\" refused: the folder name has 116 characters and at "
                        "most 115 fit in basedir \".\". The game stays \"mod\"."),
              std::string::npos)
        << text;
    EXPECT_STREQ(Cvar_StringOf("game"), "mod");
    EXPECT_STREQ(FS_GameDirName(), "./mod");
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("mod"));

    // This folder is never created, so acceptance depends on the length and not on the folder
    // being there.
    const std::string longest(115, 'n');
    EXPECT_EQ(dvxtest::RunCommands("set game " + longest + "\n").find("refused"), std::string::npos);
    EXPECT_EQ(Cvar_StringOf("game"), longest);
    EXPECT_EQ(std::string(FS_GameDirName()), "./" + longest);
}

TEST_F(FsGameDir, ServerStackReplacesTheLocalOneUntilDropped)
{
    Write("local/a.txt", "local");
    Write("srv1/a.txt", "srv1");
    Cvar_FindOrCreate("dv_packdirs", "local", 0);
    FS_Startup();
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./local"}));

    // Invalid entries are dropped silently.
    EXPECT_EQ(Printed([] { FS_SetServerModStack(" srv1 ; ../bad ; srv2 "); }), "");
    // The server's stack takes the place of the local one rather than adding to it. srv2 is
    // searched first but has no a.txt, so the file comes from srv1.
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./srv2", "./srv1"}));
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("srv1"));

    // The same stack again does not rebuild: a pak that appeared meanwhile is not picked up.
    Pak("srv2/pak0.pak", {{"a.txt", "srv2 pak"}});
    // The text differs from the first call, but the entries left after trimming and dropping
    // ../bad are the same. A rebuild would find the new pak in srv2, which is ahead of srv1, and
    // the read below would change.
    FS_SetServerModStack("srv1;srv2");
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("srv1"));

    // An empty stack is a stack too: the local one stays out.
    FS_SetServerModStack("");
    EXPECT_TRUE(GameFolders().empty());
    // Changing the game folder builds the list anew, and the empty server stack must still keep
    // the local one out.
    FS_ChangeGameDir("");
    EXPECT_TRUE(GameFolders().empty());

    // Null, unlike an empty text, gives up the server's stack and brings back dv_packdirs.
    FS_SetServerModStack(nullptr);
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./local"}));
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("local"));
}

TEST_F(FsGameDir, RebuildKeepsTheGameFolder)
{
    Write("mod/a.txt", "mod");
    Cvar_FindOrCreate("game", "mod", CVAR_IN_SERVERINFO | CVAR_LATCHED);
    FS_Startup();
    FS_SetServerModStack("srv");
    // The rebuild puts the game folder back first and the server's entry in front of it.
    EXPECT_EQ(GameFolders(), (std::vector<std::string>{"./srv", "./mod"}));
    EXPECT_STREQ(FS_GameDirName(), "./mod");
    EXPECT_EQ(Read("a.txt"), std::optional<std::string>("mod"));
}

// Kept outside the test because the command lambdas capture nothing.
int restarts;

TEST_F(FsGameDir, OnlyAClientQueuesVideoAndSoundRestarts)
{
    Cmd_AddCommand("vid_restart", [] { ++restarts; });
    Cmd_AddCommand("snd_restart", [] { ++restarts; });
    FS_Startup();
    // A client expects two, one video and one sound restart; a dedicated server expects none.
    const struct { const char* dedicated; int restarts; } cases[] = {{"1", 0}, {"0", 2}};
    for (const auto& c : cases) {
        Cvar_FindOrCreate("dedicated", c.dedicated, 0);
        Cvar_SetString("dedicated", c.dedicated);
        restarts = 0;
        FS_ChangeGameDir("mod");
        // The restarts are only queued by the change of folder, so nothing is counted until the
        // command buffer runs.
        Cbuf_ExecuteAll();
        EXPECT_EQ(restarts, c.restarts) << "dedicated " << c.dedicated;
    }
}

// A second start-up takes the first's commands down with it; a shutdown removes only what a
// start-up added.
TEST_F(FsGameDir, StartingAgainAndShuttingDownLeaveNoCommandTwice)
{
    const std::string text = Printed([] {
        FS_Startup();
        // There is deliberately no shutdown between the two calls: the second start has to remove
        // the first one's commands itself.
        FS_Startup();
        for (const char* name : {"path", "link", "dir", "patch_snapshot", "patch_create"})
            EXPECT_TRUE(Cmd_Exists(name)) << name;
        FS_Shutdown();
        for (const char* name : {"path", "link", "dir", "patch_snapshot", "patch_create"})
            EXPECT_FALSE(Cmd_Exists(name)) << name;
        // With nothing left to remove, a second shutdown must still leave things ready for another
        // start.
        FS_Shutdown();
        FS_Startup();
    });
    EXPECT_EQ(text.find("already defined"), std::string::npos) << text;
    EXPECT_EQ(text.find("not added"), std::string::npos) << text;
}

}  // namespace
}  // namespace fstest

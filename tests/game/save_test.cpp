// Saving and loading games and levels: the function registry, both file forms read back equal
// to what was written, the choice between them, and altered files refused whole with the
// running game untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "game/g_save.h"
#include "game/g_save_layout.h"
#include "shared/byteorder.h"
#include "game/props/pr_local.h"
#include "tests/game/fake_engine.h"
#include "tests/support/paths.h"

using gametest::game_error;
using gametest::game_harness;

namespace {

using cvars_t = std::vector<std::pair<const char*, const char*>>;
// Two client slots, so the game files written under these settings hold two player records; the
// size sums below use 2 for that reason.
const cvars_t coop_cvars = {{"maxclients", "2"}, {"coop", "1"}, {"deathmatch", "0"}};

// The message is what the level's title is checked against after a read, so changing it here means
// changing the "Saved Room" check too.
const std::string world = "{ \"classname\" \"worldspawn\" \"message\" \"Saved Room\" }\n";
const std::string start = "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 24\" }\n";
const std::string marker = "{ \"classname\" \"info_player_coop\" \"targetname\" \"spot\" \"origin\" \"64 32 8\" }\n";
const std::string health = "{ \"classname\" \"item_health\" \"origin\" \"-64 0 16\" }\n";

std::string Scratch(const std::string& dir, const char* name) { return dir + "/" + name; }

// A file that can't be opened gives an empty vector, not an error, so callers check the size or
// contents before they rely on an offset. Binary mode keeps line-end translation from changing
// bytes on platforms that do it.
std::vector<byte> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<byte>& bytes)
{
    // Opening truncates, so a shorter altered file leaves no tail of the one written before it at
    // the same path. The temporary stream closes at the end of this statement, so the bytes are on
    // file before the caller reads them.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}


// Connects and begins the player in entity n, whose client record is number n - 1. A failed
// assertion here returns from this helper only; the calling test runs on without a begun player.
void Join(game_harness& h, int n)
{
    char userinfo[MAX_USERINFO_TEXT] = "\\name\\Saver\\skin\\male_thug/001 002 003\\ver\\120";
    ASSERT_EQ(h.api->client_connect(&g_edicts[n], userinfo), 1);
    h.api->client_begin(&g_edicts[n]);
}

// The level as the save code sees it: every field of every record through the file layout.
std::vector<byte> LevelImage()
{
    // Builds the same bytes a level file would hold, but in memory. Two images can be compared
    // byte by byte to show that a read restored the level, or that a refused one changed nothing
    // in it.
    std::vector<byte> bytes;
    EXPECT_TRUE(G_BuildLevelFile(bytes, nullptr));
    return bytes;
}

std::vector<byte> GameImage()
{
    // The counterpart for the game file: session and player records. The 0 matches the value the
    // tests pass to write_game, so the images and the files are built alike.
    std::vector<byte> bytes;
    EXPECT_TRUE(G_BuildGameFile(bytes, 0, nullptr));
    return bytes;
}

// Entities are linked once more by the read than they were when saved.
void UndoReadLinks()
{
    // Run it once after a read_level and before LevelImage. Without it the link count of an entity
    // in use would be one higher than in the image taken before, and the comparison would fail
    // though nothing was lost.
    for (int i = 0; i < g_export.num_edicts; i++)
        if (g_edicts[i].in_use) g_edicts[i].link_count--;
}

// Reads little-endian on any host, as the files are written. There is no bounds check: the caller
// must know that four bytes follow the offset.
int32_t IntAt(const std::vector<byte>& b, size_t at) { return LE_ReadS32(b.data() + at); }
void PutIntAt(std::vector<byte>& b, size_t at, int32_t v) { LE_WriteU32(b.data() + at, static_cast<uint32_t>(v)); }

// Where the first entity record of a level file starts: size, marker, reserved block, an
// empty memory list, the level record and its changemap string.
size_t FirstEntity(const std::vector<byte>& b)
{
    // The 8 bytes are two 4-byte numbers, the entity record size at 0 and the marker at 4. Memory
    // entries, if there are any, are a number and a record each, and are stepped over until the
    // number -1.
    size_t at = 8 + LEVEL_SAVE_BLOCK_SIZE;
    while (IntAt(b, at) != -1) at += 4 + SAVED_MEMORY_SIZE;
    at += 4;
    // The level record holds the length of its changemap string at offset 204, and the string's
    // bytes follow the record. The result is the offset of the first entity's number; its record
    // starts 4 bytes further on.
    int32_t changemap = IntAt(b, at + 204);
    return at + SAVED_LEVEL_SIZE + static_cast<size_t>(changemap);
}

}  // namespace

// Saved callbacks are numbers into the registry, so a name used twice or a number given back for
// the wrong kind of field would restore the wrong function. Valid numbers run from 1 to the count,
// with both ends checked just outside.
TEST(SaveRegistry, NamesAreUniqueAndNumbersKeepTheirKind)
{
    game_harness h(false);
    std::set<std::string> names;
    for (int n = 1; n <= G_FunctionCount(); n++) EXPECT_TRUE(names.insert(G_FunctionName(n)).second) << G_FunctionName(n);
    EXPECT_EQ(G_FunctionName(0), nullptr);
    EXPECT_EQ(G_FunctionName(G_FunctionCount() + 1), nullptr);

    int touch = G_FunctionNumber(reinterpret_cast<g_any_fn>(G_ItemTouch), fn_kind_t::touch);
    ASSERT_GT(touch, 0);
    EXPECT_STREQ(G_FunctionName(touch), "G_ItemTouch");
    EXPECT_EQ(G_FunctionOfNumber(touch, fn_kind_t::touch), reinterpret_cast<g_any_fn>(G_ItemTouch));
    EXPECT_EQ(G_FunctionOfNumber(touch, fn_kind_t::think), nullptr);   // never into a field of another kind
    // The same address looked up as another kind is not found and gives -1, which is distinct from
    // 0, the number without a name.
    EXPECT_EQ(G_FunctionNumber(reinterpret_cast<g_any_fn>(G_ItemTouch), fn_kind_t::think), -1);
    // A level file's second number is either the classic marker or this one, so the two must
    // differ for the forms to be told apart.
    EXPECT_NE(G_FunctionMarker(), LEVEL_MARKER_CLASSIC);
    EXPECT_NE(G_FunctionMarker(), 0u);
}

// Writes a level, spawns a different one over it, reads the first back and compares images. The
// rows lead the writer to each form: classic when no callback stands in the way, and the other by
// a callback or by the extended binding.
TEST(LevelSave, ReadsBackEveryRecordInBothForms)
{
    const std::string dir = dvxtest::ScratchDir();
    struct row_t {
        const char* name;
        bool extended_binding;
        std::string map;
        bool player;
        bool classic;       // the form the writer chooses
        bool fallback;      // it names the callback that kept it from the classic form
    } rows[] = {
        {"classic, no callbacks", false, world + start + marker, false, true, false},
        {"classic binding, a callback", false, world + start + marker + health, true, false, true},
        {"extended limits", true, world + start + marker + health, true, false, false},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        game_harness h(row.extended_binding, coop_cvars);
        h.Spawn(row.map, "saved");
        if (row.player) Join(h, 1);
        h.Frames(3);
        // A read level starts every entity without a navigation node; so does this one.
        for (int i = 0; i < g_export.num_edicts; i++) g_edicts[i].nav_last_node = -1;
        ent_pain_fn pain = g_edicts[1].pain;
        ent_die_fn die = g_edicts[1].die;
        // Makes sure the callback comparison at the end means something: with a player the pointer
        // is set, without one it is null and isn't compared.
        EXPECT_EQ(pain != nullptr, row.player);
        std::string path = Scratch(dir, "saved.sav");
        // Cleared right before the write, so a fallback message found below can only come from
        // this save.
        h.engine.log.clear();
        h.api->write_level(path.c_str());
        // No file of the same name with .tmp added may be left beside the finished save.
        EXPECT_EQ(std::filesystem::exists(path + ".tmp"), false);
        std::vector<byte> file = ReadBytes(path);
        ASSERT_GT(file.size(), 8u);
        EXPECT_EQ(IntAt(file, 0), SAVED_EDICT_SIZE);
        EXPECT_EQ(static_cast<uint32_t>(IntAt(file, 4)), row.classic ? LEVEL_MARKER_CLASSIC : G_FunctionMarker());
        EXPECT_EQ(h.engine.log.find("DVX retail save fallback: unmapped ") != std::string::npos, row.fallback)
            << h.engine.log;
        // No frame runs between the write and this image, so it shows the level as it was written.
        std::vector<byte> before = LevelImage();

        // The other level has its own map name and no title, marker or item, so the values checked
        // below can't be leftovers that the read failed to touch.
        h.Spawn(world + start, "elsewhere");   // another level in between
        h.api->read_level(path.c_str());
        UndoReadLinks();
        std::vector<byte> after = LevelImage();
        EXPECT_EQ(after.size(), before.size());
        // The four-iterator form stops at the end of the shorter image, so differing sizes are no
        // overrun. A shorter image that matches as far as it goes passes this check, and the size
        // check above catches it.
        auto diff = std::mismatch(after.begin(), after.end(), before.begin(), before.end());
        EXPECT_TRUE(diff.first == after.end()) << "first difference at byte " << (diff.first - after.begin());
        EXPECT_STREQ(level.mapname, "saved");
        EXPECT_STREQ(level.level_title, "Saved Room");
        edict_t* spot = h.Find("info_player_coop");
        ASSERT_NE(spot, nullptr);
        EXPECT_STREQ(spot->targetname, "spot");
        EXPECT_FLOAT_EQ(spot->state.origin[0], 64);
        if (row.player) {
            EXPECT_EQ(g_edicts[1].client_record, &game.client_array[0]);
            EXPECT_EQ(game.client_array[0].pers.connected, 0);   // until the player connects again
            EXPECT_EQ(g_edicts[1].pain, pain);   // callbacks come back through the registry
            EXPECT_EQ(g_edicts[1].die, die);
            EXPECT_NE(h.Find("item_health"), nullptr);
        }
    }
}

// Sets fields across one player record, writes the game, spoils two of the fields and reads it
// back. Both forms run the same checks, though their client records differ in size.
TEST(GameSave, ReadsBackEveryPlayerRecordInBothForms)
{
    const std::string dir = dvxtest::ScratchDir();
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "classic");
        game_harness h(extended, coop_cvars);
        h.Spawn(world + start, "saved");
        Join(h, 1);
        game_client_t& cl = game.client_array[0];
        cl.pers.weapon = G_ItemByClassname("item_health");
        cl.pers.inventory[5] = 7;
        cl.resp.score = 12;
        cl.jetpack_power = 1.5f;
        cl.ps.move.origin[0] = -800;
        cl.ps.move.velocity[2] = 90;
        // The full origin and velocity are set to the same whole numbers as the 16-bit ones. The
        // classic form rebuilds them from those, so a value with a fraction, or one outside 16
        // bits, could not pass in both forms.
        for (int k = 0; k < 3; k++) cl.full_origin[k] = cl.ps.move.origin[k];
        cl.full_velocity[2] = 90;
        std::string path = Scratch(dir, "game.ssv");
        h.api->write_game(path.c_str(), 0);
        std::vector<byte> file = ReadBytes(path);
        size_t record = extended ? SAVED_CLIENT_SIZE : SAVED_CLIENT_CLASSIC_SIZE;
        // The size is exact: with no followers carried, nothing comes after the player records, in
        // the extended form either.
        EXPECT_EQ(file.size(), SAVE_HEADER_SIZE + SAVED_SESSION_SIZE + 2 * record);
        EXPECT_EQ(std::memcmp(file.data(), extended ? SAVE_HEADER_EXTENDED : SAVE_HEADER_CLASSIC, SAVE_HEADER_SIZE), 0);
        std::vector<byte> before = GameImage();

        edict_t* old_edicts = g_edicts;
        // Spoiled after the image was taken, so 7 and the equal images can only come back from the
        // file.
        cl.pers.inventory[5] = 0;
        cl.resp.score = 0;
        h.api->read_game(path.c_str());
        EXPECT_EQ(GameImage(), before);
        // The record is looked up anew through the game structure after the read, as the check
        // should see the array now in use and not rely on the earlier reference.
        const game_client_t& back = game.client_array[0];
        EXPECT_EQ(back.pers.weapon, G_ItemByClassname("item_health"));
        EXPECT_EQ(back.pers.inventory[5], 7);
        EXPECT_FLOAT_EQ(back.jetpack_power, 1.5f);
        EXPECT_EQ(back.full_origin[0], -800);   // classic: rebuilt from the 16-bit origin
        EXPECT_EQ(back.full_velocity[2], 90);
        // The engine reaches entities through the exported pointer, so it must name the same array
        // as g_edicts after a read.
        EXPECT_EQ(g_export.edicts, g_edicts);
        EXPECT_NE(g_edicts, nullptr);
        (void)old_edicts;
    }
}

// The classic form has no room for followers, so one carried character is enough to make the
// writer choose the extended form, even though the binding is classic.
TEST(GameSave, FollowersOnTheirWayToTheNextLevelComeBackWithTheGame)
{
    const std::string dir = dvxtest::ScratchDir();
    game_harness h(false, coop_cvars);   // a game the classic form could hold
    h.Spawn(world + start, "saved");
    Join(h, 1);
    game.carried_count = 1;
    game.carried[0] = {};
    std::snprintf(game.carried[0].classname, sizeof game.carried[0].classname, "cast_thug");
    std::snprintf(game.carried[0].name, sizeof game.carried[0].name, "Hurlo");
    game.carried[0].health = 77;
    game.carried[0].skin_offsets[2][3] = 5;
    game.carried[0].scale = 1.25f;
    std::string path = Scratch(dir, "game.ssv");
    h.api->write_game(path.c_str(), 0);
    std::vector<byte> file = ReadBytes(path);
    EXPECT_EQ(std::memcmp(file.data(), SAVE_HEADER_EXTENDED, SAVE_HEADER_SIZE), 0);
    // Cleared so that the follower found after the read comes from the file.
    game.carried_count = 0;
    game.carried[0] = {};
    h.api->read_game(path.c_str());
    ASSERT_EQ(game.carried_count, 1);
    EXPECT_STREQ(game.carried[0].classname, "cast_thug");
    EXPECT_STREQ(game.carried[0].name, "Hurlo");
    EXPECT_EQ(game.carried[0].health, 77);
    EXPECT_EQ(game.carried[0].skin_offsets[2][3], 5);
    EXPECT_FLOAT_EQ(game.carried[0].scale, 1.25f);

    // A count beyond the table or a text without its end is refused before anything changes.
    size_t block = SAVE_HEADER_SIZE + SAVED_SESSION_SIZE + 2 * SAVED_CLIENT_SIZE;   // two players
    std::vector<byte> bad = file;
    // The follower block starts with a 4-byte count, directly after the player records; the count
    // here is raised from 1 to 4.
    PutIntAt(bad, block, 4);
    EXPECT_NE(G_CheckGameFile(bad).reason, nullptr);
    bad = file;
    // The first follower's record starts right after the count. Filling 64 bytes with a letter
    // overwrites the classname's end, so no terminating zero is left in it.
    std::memset(bad.data() + block + 4, 'x', 64);
    EXPECT_NE(G_CheckGameFile(bad).reason, nullptr);
    // The unaltered file passes the same check, which ties the two refusals to the altered bytes.
    EXPECT_EQ(G_CheckGameFile(file).reason, nullptr);
}

// Each row damages a copy of a good file in one place and expects an exact error, the same entity
// array, and unchanged level and game images. A read must therefore check the whole file before it
// writes to the running game.
TEST(GameSave, AlteredFilesAreRefusedAndTheGameIsUntouched)
{
    const std::string dir = dvxtest::ScratchDir();
    // The extended binding lets the level be written with its callbacks, which the rows on
    // function numbers and the classic marker depend on.
    game_harness h(true, coop_cvars);
    h.Spawn(world + start + marker + health, "saved");
    Join(h, 1);
    h.Frames(2);
    std::string level_path = Scratch(dir, "good.sav"), game_path = Scratch(dir, "good.ssv");
    h.api->write_level(level_path.c_str());
    h.api->write_game(game_path.c_str(), 0);
    const std::vector<byte> good_level = ReadBytes(level_path), good_game = ReadBytes(game_path);
    // FirstEntity gives the offset of the entity's number, and 4 more skips it. Rows that alter
    // the number itself use world_at - 4; the larger offsets are fields within the record.
    const size_t world_at = FirstEntity(good_level) + 4;   // the world's record
    const size_t client0 = SAVE_HEADER_SIZE + SAVED_SESSION_SIZE;
    // A valid number, but of the touch kind. The row that puts it into a field of another kind
    // shows that a number's range is not the only thing checked.
    int touch = G_FunctionNumber(reinterpret_cast<g_any_fn>(G_ItemTouch), fn_kind_t::touch);

    struct row_t {
        const char* name;
        bool level_file;
        // Works on the row's own copy. The rows that capture by reference use the offsets and the
        // touch number computed above.
        std::function<void(std::vector<byte>&)> alter;
        const char* error;
    } rows[] = {
        {"level cut short", true, [](auto& b) { b.pop_back(); }, "Unsupported save level header or record"},
        {"level one byte appended", true, [](auto& b) { b.push_back(0); }, "Unsupported save level header or record"},
        {"level empty", true, [](auto& b) { b.clear(); }, "Unsupported save level header or record"},
        {"record size", true, [](auto& b) { PutIntAt(b, 0, 2432); }, "ReadLevel: mismatched edict size"},
        {"marker of another build", true, [](auto& b) { PutIntAt(b, 4, 0x1234); }, "ReadLevel: function pointers have moved"},
        {"entity number past the array", true, [&](auto& b) { PutIntAt(b, world_at - 4, 1 << 20); },
         "Unsupported save level header or record"},
        {"entity reference out of range", true, [&](auto& b) { PutIntAt(b, world_at + 1020, 1 << 20); },
         "Unsupported save level header or record"},
        {"item index out of range", true, [&](auto& b) { PutIntAt(b, world_at + 1416, GAME_ITEM_ROWS); },
         "Unsupported save level header or record"},
        {"unknown function", true, [&](auto& b) { PutIntAt(b, world_at + 1204, 100000); },
         "Unsupported save level header or record"},
        {"function of another kind", true, [&](auto& b) { PutIntAt(b, world_at + 1204, touch); },
         "Unsupported save level header or record"},
        {"unknown move set", true, [&](auto& b) { PutIntAt(b, world_at + 1552, 100000); },
         "Unsupported save level header or record"},
        {"string past the end", true, [&](auto& b) { PutIntAt(b, world_at + 1048, 1 << 28); },
         "Unsupported save level header or record"},
        {"string not ended where its length says", true,
         [&](auto& b) { PutIntAt(b, world_at + 1048, IntAt(b, world_at + 1048) - 1); },
         "Unsupported save level header or record"},
        {"classic marker with a callback", true, [](auto& b) { PutIntAt(b, 4, static_cast<int32_t>(LEVEL_MARKER_CLASSIC)); },
         "Unsupported save level header or record"},
        {"game cut short", false, [](auto& b) { b.pop_back(); }, "Unsupported save game header or record"},
        {"game one byte appended", false, [](auto& b) { b.push_back(0); }, "Unsupported save game header or record"},
        {"dirty header padding", false, [](auto& b) { b[14] = 'x'; }, "Unsupported save game header or record"},
        {"maxclients differs", false, [](auto& b) { PutIntAt(b, SAVE_HEADER_SIZE + 1544, 3); },
         "Unsupported save game header or record"},
        {"maxentities too large", false, [](auto& b) { PutIntAt(b, SAVE_HEADER_SIZE + 1548, 1 << 20); },
         "Unsupported save game header or record"},
        {"item count", false, [](auto& b) { PutIntAt(b, SAVE_HEADER_SIZE + 1556, 54); },
         "Unsupported save game header or record"},
        {"unterminated player name", false, [&](auto& b) { std::memset(b.data() + client0 + 772 + 512, 'n', 16); },
         "Unsupported save game header or record"},
        {"weapon out of range", false, [&](auto& b) { PutIntAt(b, client0 + 772 + 1612, 999); },
         "Unsupported save game header or record"},
    };
    // Taken once before the loop. Every row is compared with these, so a change that slips through
    // one row also shows in the rows after it; the first one reported is the cause.
    const std::vector<byte> level_before = LevelImage(), game_before = GameImage();
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<byte> bytes = row.level_file ? good_level : good_game;
        row.alter(bytes);
        std::string path = Scratch(dir, "altered");
        WriteBytes(path, bytes);
        // Equal images alone would not show an array that was freed and rebuilt with the same
        // contents, so the pointer is compared too.
        edict_t* edicts = g_edicts;
        try {
            if (row.level_file) h.api->read_level(path.c_str());
            else h.api->read_game(path.c_str());
            // Reached only when the read returned without raising an error, that is, when it took
            // the damaged file.
            ADD_FAILURE() << "accepted";
        } catch (const game_error& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
        EXPECT_EQ(g_edicts, edicts);
        EXPECT_EQ(LevelImage(), level_before);
        EXPECT_EQ(GameImage(), game_before);
    }
    // The unaltered files still read.
    h.api->read_game(game_path.c_str());
    h.api->read_level(level_path.c_str());
    EXPECT_NE(h.Find("item_health"), nullptr);
}

TEST(GameSave, MissingFilesAreGameErrors)
{
    const std::string dir = dvxtest::ScratchDir();
    game_harness h(false, coop_cvars);
    h.Spawn(world + start, "saved");
    // The directory itself is missing, so the open fails whatever else the scratch directory
    // holds.
    std::string path = Scratch(dir, "nowhere/none.sav");
    // Both entry points must report the same message, with the path as it was given.
    for (auto entry : {h.api->read_level, h.api->read_game}) {
        try {
            entry(path.c_str());
            ADD_FAILURE() << "read a missing file";
        } catch (const game_error& e) {
            EXPECT_EQ(std::string(e.what()), "Couldn't open " + path);
        }
    }
}

// Every callback a spawned class or a player can hold is in the registry: the level saves in
// both game modes after the world has run a while.
TEST(LevelSave, EverySpawnClassSavesAfterRunning)
{
    // Builds one map out of the spawn tables, so a class added to either of them is covered
    // without a change here.
    const std::string dir = dvxtest::ScratchDir();
    for (bool team_game : {false, true}) {
        SCOPED_TRACE(team_game ? "team game" : "coop");
        cvars_t cvars = team_game ? cvars_t{{"maxclients", "4"}, {"deathmatch", "1"}, {"teamplay", "1"}}
                                  : coop_cvars;
        game_harness h(false, cvars);
        std::string map = world;
        int x = -512;
        for (const spawnentry_t* table : {g_spawn_table, g_props_spawn_table}) {
            // The step in x is in the loop header, so it also happens for a skipped entry, and x
            // runs on from one table to the next. The first names are t-512 and t-464, and no two
            // entities share a place or a targetname.
            for (const spawnentry_t* s = table; s->classname; s++, x += 48) {
                // The map text already opens with its world entity; a second one among the others
                // is left out.
                if (std::strcmp(s->classname, "worldspawn") == 0) continue;
                map += "{ \"classname\" \"" + std::string(s->classname) + "\" \"origin\" \"" + std::to_string(x) +
                       " 0 24\" \"targetname\" \"t" + std::to_string(x) + "\" }\n";
            }
        }
        h.Spawn(map, "everything");
        Join(h, 1);
        Join(h, 2);
        // Running the world lets entities think, so callbacks set after spawning are saved as well
        // as those set at spawn.
        h.Frames(30);
        std::vector<byte> bytes;
        h.engine.log.clear();
        EXPECT_TRUE(G_BuildLevelFile(bytes, nullptr)) << h.engine.log;
        EXPECT_EQ(G_CheckLevelFile(bytes).reason, nullptr);
        std::string path = Scratch(dir, "everything.sav");
        h.api->write_level(path.c_str());
        // A refused file raises a game error, which would fail the test here; the contents are not
        // compared.
        h.api->read_level(path.c_str());
    }
}

TEST(LevelSave, LightRecordsTravelWithTheLevel)
{
    const std::string dir = dvxtest::ScratchDir();
    game_harness h(false, coop_cvars);
    h.Spawn(world + start +
                "{ \"classname\" \"light\" \"origin\" \"8 16 64\" \"_color\" \"1 0.5 0.25\" \"light\" \"200\" "
                "\"style\" \"33\" \"spawnflags\" \"8\" }\n"
                "{ \"classname\" \"junior\" \"origin\" \"-32 0 96\" \"style\" \"300\" }\n",
            "lit");
    // Both classes, light and junior, add an entry to the level's light records, in map order.
    ASSERT_EQ(level.num_lightsources, 2);
    std::string path = Scratch(dir, "lit.sav");
    h.api->write_level(path.c_str());

    h.Spawn(world + start, "dark");
    // The level in between has no lights and its records are empty, so what is found after the
    // read came from the file.
    EXPECT_EQ(level.num_lightsources, 0);
    EXPECT_EQ(level.lightsource_radii[0], 0.0f);
    h.api->read_level(path.c_str());
    EXPECT_EQ(level.num_lightsources, 2);
    EXPECT_FLOAT_EQ(level.lightsource_origins[0][1], 16);
    EXPECT_FLOAT_EQ(level.lightsource_colors[0][2], 0.25f);
    // The map's light value of 200 is kept as a radius of 300. The junior gives no light value and
    // ends with 450.
    EXPECT_FLOAT_EQ(level.lightsource_radii[0], 300);
    EXPECT_EQ(level.lightsource_styles[0], 33);
    EXPECT_FLOAT_EQ(level.lightsource_origins[1][0], -32);
    EXPECT_FLOAT_EQ(level.lightsource_radii[1], 450);
    // The map asks for style 300; 300 & 255 is 44, and that is what the record holds.
    EXPECT_EQ(level.lightsource_styles[1], 300 & 0xff);   // the style's low byte
}

TEST(LevelSave, ACharacterKeepsItsBodyAcrossASave)
{
    const std::string dir = dvxtest::ScratchDir();
    game_harness h(false, coop_cvars);
    h.Spawn(world + start + "{ \"classname\" \"cast_thug\" \"origin\" \"128 0 24\" }\n", "body");
    h.Frames(3);
    edict_t* thug = h.Find("cast_thug");
    ASSERT_NE(thug, nullptr);
    // Every body field a value of its own, so a field read from another's room shows.
    float* floats[] = {&thug->yaw_speed, &thug->ideal_yaw, &thug->hold_until, &thug->attack_range,
                       &thug->sight_range, &thug->damage_debounce_time, &thug->fall_start_z, &thug->air_time,
                       &thug->ground_time, &thug->footstep_pos[0], &thug->footstep_pos[1], &thug->footstep_pos[2],
                       &thug->last_avoid_time, &thug->last_evade_time, &thug->pause_time, &thug->idle_until,
                       &thug->talk_ent_time};
    int32_t* ints[] = {&thug->territory_group, &thug->last_linkcount, &thug->miss_frames, &thug->miss_seen};
    float v = 11.5f;
    // The floats get 11.5, 12.5, 13.5 and so on, and the integers 101 to 104. These are exact in a
    // float, and two swapped fields would both show.
    for (float* f : floats) *f = v++;
    int32_t n = 101;
    for (int32_t* i : ints) *i = n++;
    // The entity is remembered by number, since the level is replaced in between and the pointer
    // must be taken again from g_edicts.
    int number = static_cast<int>(thug - g_edicts);
    std::string path = Scratch(dir, "body.sav");
    h.api->write_level(path.c_str());

    h.Spawn(world + start, "elsewhere");
    h.api->read_level(path.c_str());
    thug = &g_edicts[number];
    ASSERT_STREQ(thug->classname, "cast_thug");
    float* read_floats[] = {&thug->yaw_speed, &thug->ideal_yaw, &thug->hold_until, &thug->attack_range,
                            &thug->sight_range, &thug->damage_debounce_time, &thug->fall_start_z, &thug->air_time,
                            &thug->ground_time, &thug->footstep_pos[0], &thug->footstep_pos[1], &thug->footstep_pos[2],
                            &thug->last_avoid_time, &thug->last_evade_time, &thug->pause_time, &thug->idle_until,
                            &thug->talk_ent_time};
    // Both lists must keep the order of the lists used for writing, as the expected values are
    // counted up again from the same starts.
    int32_t* read_ints[] = {&thug->territory_group, &thug->last_linkcount, &thug->miss_frames, &thug->miss_seen};
    v = 11.5f;
    // The number printed on a failure is the field's distance from yaw_speed in floats, not its
    // position in the list.
    for (float* f : read_floats) EXPECT_FLOAT_EQ(*f, v++) << (f - read_floats[0]);
    n = 101;
    for (int32_t* i : read_ints) EXPECT_EQ(*i, n++);

    // A file from before the turning speed was kept: the character turns at the start-up speed.
    std::vector<byte> file = ReadBytes(path);
    size_t at = FirstEntity(file);
    bool found = false;
    // Walks the entity records, each a number, a fixed-size record and its strings, until the
    // wanted number or the closing -1.
    while (IntAt(file, at) != -1 && !found) {
        if (IntAt(file, at) == number) {
            // Past the 4-byte number, offset 1188 of the record holds the turning speed. An
            // integer 0 has the same bits as 0.0f, so it can be written as an integer.
            PutIntAt(file, at + 4 + 1188, 0);
            found = true;
            break;
        }
        // Skip the record and its strings.
        size_t record = at + 4;
        size_t strings = 0;
        // The record holds each string's length at its disk offset, and the strings follow the
        // record. Their sum is needed to find the next entity; a wrong length would put the walk
        // in the middle of a record.
        for (const gsave::save_string_t& s : gsave::edict_strings) strings += static_cast<size_t>(IntAt(file, record + s.disk));
        at = record + SAVED_EDICT_SIZE + strings;
    }
    ASSERT_TRUE(found);
    WriteBytes(path, file);
    h.Spawn(world + start, "elsewhere");
    h.api->read_level(path.c_str());
    // The saved 11.5 was overwritten with 0, so 40 shows that the read replaces a zero speed
    // instead of leaving a character that can't turn.
    EXPECT_FLOAT_EQ(g_edicts[number].yaw_speed, 40);
}

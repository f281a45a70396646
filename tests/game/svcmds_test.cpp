// The server console's game commands: the IP filter list, its texts, the saved file that
// re-creates it, and the address check the player connection asks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/g_ipfilter.h"
#include "tests/game/fake_engine.h"
#include "tests/support/paths.h"

using gametest::game_harness;

namespace {

// Runs "sv <words>" and returns what the module printed.
std::string Sv(game_harness& h, std::vector<std::string> words)
{
    // The module reads the subcommand from the word after "sv", so the prefix has to be in place
    // before the words become the engine's arguments.
    words.insert(words.begin(), "sv");
    h.engine.args = words;
    // The harness's log keeps growing, so it is emptied first; the returned text then belongs to
    // this one command and can be compared whole.
    h.engine.log.clear();
    G_ServerConsoleCommand();
    return h.engine.log;
}

struct FilterList : testing::Test {
    game_harness h{true};
    // The filter count is a global that outlives the harness. Without this reset a test would
    // start with the entries the test before it added.
    void SetUp() override { num_ipfilters = 0; }
};

TEST_F(FilterList, CommandTexts)
{
    struct row_t {
        std::vector<std::string> words;
        std::string printed;
    } rows[] = {
        {{"test"}, "Svcmd_Test_f()\n"},
        {{"TEST"}, "Svcmd_Test_f()\n"},
        {{"bogus"}, "Unknown server command \"bogus\"\n"},
        {{"addip"}, "Usage:  addip <ip-mask>\n"},
        {{"addip", "10.0.0.1"}, ""},
        {{"addip", "192.168"}, ""},
        {{"addip", "x.1"}, "Bad filter address: x.1\n"},
        {{"listip"}, "Filter list:\n 10.  0.  0.  1\n192.168.  0.  0\n255.255.255.255\n"},
        {{"removeip"}, "Usage:  sv removeip <ip-mask>\n"},
        {{"removeip", "1.2.3.4"}, "Didn't find 1.2.3.4.\n"},
        {{"removeip", "1..3"}, "Bad filter address: 1..3\n"},
        {{"removeip", "10.0.0.1"}, "Removed.\n"},
        {{"listip"}, "Filter list:\n192.168.  0.  0\n255.255.255.255\n"},
    };
    for (const row_t& row : rows) EXPECT_EQ(Sv(h, row.words), row.printed) << row.words[0];
}

// A refused address still raises the count to 2 and leaves entry 1 marked IPFILTER_FREE. The next
// good address fills that entry, so the count stays at 2.
TEST_F(FilterList, FailedAddLeavesAFreeEntryTheNextAddReuses)
{
    Sv(h, {"addip", "1.2.3.4"});
    Sv(h, {"addip", "bad"});
    ASSERT_EQ(num_ipfilters, 2);
    EXPECT_EQ(ipfilters[1].compare, IPFILTER_FREE);
    Sv(h, {"addip", "5.6.7.8"});
    EXPECT_EQ(num_ipfilters, 2);
    EXPECT_EQ(Sv(h, {"listip"}), "Filter list:\n  1.  2.  3.  4\n  5.  6.  7.  8\n");
}

TEST_F(FilterList, FullListRefusesMore)
{
    // The second part runs from 1 to 250, so it is neither zero nor wrapped. Should the limit
    // exceed 250, texts repeat, and a duplicate must still take an entry of its own for the list
    // to fill.
    for (int i = 0; i < MAX_IPFILTERS; i++) Sv(h, {"addip", "10." + std::to_string(i % 250 + 1)});
    EXPECT_EQ(Sv(h, {"addip", "11.1"}), "IP filter list is full\n");
    EXPECT_EQ(num_ipfilters, MAX_IPFILTERS);
}

// The first address part sits in the lowest byte. For "192.168", 192 is 0xC0 and 168 is 0xA8,
// which gives compare 0x0000A8C0 and mask 0x0000FFFF; the two missing parts leave zero mask bytes
// that match anything.
TEST_F(FilterList, ParsedFiltersHaveWildcardsForZeroAndMissingParts)
{
    struct row_t {
        const char* text;
        bool ok;
        uint32_t mask, compare;
    } rows[] = {
        {"10.0.0.1", true, 0xFF0000FFu, 0x0100000Au},
        {"192.168", true, 0x0000FFFFu, 0x0000A8C0u},
        {"256.1.2.3", true, 0xFFFFFF00u, 0x03020100u},   // 256 wraps to 0: a wildcard
        {"1.2.3.4.5", true, 0xFFFFFFFFu, 0x04030201u},
        {"1-2-3", true, 0x00FFFFFFu, 0x00030201u},
        {"", false, 0, 0},
        {".1", false, 0, 0},
        {"1.", false, 0, 0},
    };
    for (const row_t& row : rows) {
        ipfilter_t f{};
        EXPECT_EQ(G_ParseFilter(row.text, &f), row.ok) << row.text;
        if (!row.ok) continue;
        EXPECT_EQ(f.mask, row.mask) << row.text;
        EXPECT_EQ(f.compare, row.compare) << row.text;
    }
    // The length limit lies between these two texts: 127 characters are still parsed and 128 are
    // refused.
    ipfilter_t f{};
    EXPECT_FALSE(G_ParseFilter(std::string(128, '1').c_str(), &f));
    EXPECT_TRUE(G_ParseFilter(std::string(127, '1').c_str(), &f));
}

// With filterban 1 a matching address is refused; with 0 only a matching address gets in. A port
// after the address plays no part, and 448 matches the 192 filter because 448 - 256 = 192.
TEST_F(FilterList, BanListAndAdmitListDecideConnects)
{
    Sv(h, {"addip", "192.168"});
    Sv(h, {"addip", "10.0.0.1"});
    struct row_t {
        const char* filterban;
        const char* address;
        bool refused;
    } rows[] = {
        {"1", "192.168.4.5:27901", true},
        {"1", "192.169.4.5", false},
        {"1", "10.20.30.1", true},   // the zero parts of 10.0.0.1 are wildcards
        {"1", "10.20.30.2", false},
        {"0", "192.168.4.5", false},
        {"0", "8.8.8.8", true},
        {"1", "448.168.0.0", true},   // parts wrap at 256
    };
    for (const row_t& row : rows) {
        h.engine.Set("filterban", row.filterban, 0, false);
        EXPECT_EQ(SV_CheckAddressFilter(row.address), row.refused) << row.filterban << " " << row.address;
    }
    num_ipfilters = 0;
    h.engine.Set("filterban", "0", 0, false);
    EXPECT_TRUE(SV_CheckAddressFilter("1.2.3.4")) << "an empty admit list admits nobody";
}

TEST_F(FilterList, WriteipSavesAFileThatRecreatesTheList)
{
    std::string dir = dvxtest::ScratchDir();
    // writeip opens its file relative to the working directory and does not create the folder, so
    // the folder is made before the test moves there.
    std::filesystem::create_directories(dir + "/mymod");
    std::string old = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    h.engine.Set("game", "mymod", 0, false);
    h.engine.Set("filterban", "0", 0, false);
    Sv(h, {"addip", "1.2.3.4"});
    Sv(h, {"addip", "10"});
    Sv(h, {"addip", "bad"});
    EXPECT_EQ(Sv(h, {"writeip"}), "Writing mymod/listip.cfg.\n");
    std::ifstream in(dir + "/mymod/listip.cfg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "set filterban 0\nsv addip 1.2.3.4\nsv addip 10.0.0.0\nsv addip 255.255.255.255\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/mymod/listip.cfg.tmp"));

    // Running the file's lines again gives the same filters (the free entry is reused).
    auto used = [] {
        std::vector<uint32_t> list;
        // Free entries are left out because they filter nothing, and their number and place may
        // differ after a replay. The lists are sorted below for the same reason: the content
        // counts, not the order.
        for (int i = 0; i < num_ipfilters; i++)
            if (ipfilters[i].compare != IPFILTER_FREE) list.push_back(ipfilters[i].compare);
        return list;
    };
    std::vector<uint32_t> before = used();
    num_ipfilters = 0;
    std::istringstream lines(text.str());
    std::string line;
    while (std::getline(lines, line)) {
        // "sv addip " is nine characters long, so substr(9) is the bare address. The "set
        // filterban" line is not a filter and is passed over.
        if (line.rfind("sv addip ", 0) == 0) Sv(h, {"addip", line.substr(9)});
    }
    std::vector<uint32_t> after = used();
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);

    // A game name that would leave the base folder falls back to main.
    h.engine.Set("game", "../elsewhere", 0, false);
    // The scratch folder holds no "main" directory, so the open fails; the printed path is what
    // proves the fallback.
    EXPECT_EQ(Sv(h, {"writeip"}), "Writing main/listip.cfg.\nCouldn't open main/listip.cfg\n");
    // The working directory belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    ASSERT_EQ(chdir(old.c_str()), 0);
}

}  // namespace

// The server list: address checks, the list file's lines, the master's reply, status replies
// and "info" lines in process; a client asking a master on a TCP socket of the test for the
// list (three servers, the list file rewritten with its backup) and a master that says nothing.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/cl_serverlist.h"
#include "common/oob.h"
#include "tests/client/live_process.h"
#include "tests/support/engine_core.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
namespace fs = std::filesystem;

// CL_CheckHostPort returns null for an accepted text, otherwise the reason for refusing it. Some
// rows break several rules and so fix which check wins: "a:b:c" is refused for its second colon,
// not for the port "b:c". A host of digits and dots alone, such as "1.2.3", is judged as an IPv4
// address and not as a name.
TEST(ServerListAddress, ReasonsInTheirOrder)
{
    struct row_t {
        const char* text;
        const char* reason;   // null: accepted
    } const rows[] = {
        {"127.0.0.5:31500", nullptr},
        {"gamehost", nullptr},
        {"game-host.example_1.net:27910", nullptr},
        {"a:b:c", "more than one ':' (IPv6 is not supported)"},
        {":31500", "no host before the ':'"},
        {"host name", "not an address (allowed: letters, digits, '.', '-', '_', then an optional :port)"},
        {"a..b", "empty part in the host name"},
        {".a", "empty part in the host name"},
        {"256.1.1.1:31500", "not a valid IPv4 address (four numbers 0 to 255)"},
        {"1.2.3", "not a valid IPv4 address (four numbers 0 to 255)"},
        {"1abc", "not an address"},
        {"gamehost:", "empty port after the ':'"},
        {"gamehost:x1", "the port is not a number"},
        {"gamehost:0", "the port is out of range (1 to 65535)"},
        {"gamehost:123456", "the port is out of range (1 to 65535)"},
    };
    for (const row_t& r : rows) {
        const char* reason = CL_CheckHostPort(r.text);
        // A null reason cannot go through a text comparison, so accepted rows have their own
        // branch. Its message prints the reason only on failure, when the pointer is not null.
        if (r.reason)
            EXPECT_STREQ(reason, r.reason) << r.text;
        else
            EXPECT_EQ(reason, nullptr) << r.text << ": " << reason;
    }
}

TEST(ServerListFile, LinesAreCheckedAndStored)
{
    std::string text = "\xEF\xBB\xBF";
    text += "127.0.0.5:31500   // the office\n";             // 1
    text += "256.1.1.1:31500\n";                              // 2
    text += "# a comment line\n";                             // 3
    text += "GameHost\n";                                     // 4
    text += "gamehost\n";                                     // 5
    text += "// " + std::string(297, 'x') + "\n";             // 6: a long comment
    text += "127.0.0.6" + std::string(291, ' ') + "\n";       // 7: read by its first 255 bytes
    text += "two words\n";                                    // 8
    // The explicit length 3 keeps the zero byte and the "b" in the string; built from the bare
    // literal it would end after "a".
    text += std::string("a\0b", 3) + "\n";                    // 9
    text += std::string(64, 'h') + "\n";                      // 10
    text += "\r\n";                                           // 11
    std::vector<std::pair<int, std::string>> warnings;
    std::vector<serverlist_address_t> stored;
    // Returns how many lines were accepted, here 1, 4 and 7, and reports each refused line to the
    // callback with its line number, counted from 1.
    int accepted = CL_ParseServerListText(text.data(), static_cast<int>(text.size()), &stored,
                                          [&](int line, const char* m) { warnings.emplace_back(line, m); });
    EXPECT_EQ(accepted, 3);
    // Fatal on a mismatch, since the checks below index the three entries.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_STREQ(stored[0].text, "127.0.0.5:31500");
    EXPECT_EQ(stored[0].number, 1);
    EXPECT_STREQ(stored[1].text, "GameHost");
    EXPECT_STREQ(stored[2].text, "127.0.0.6");
    EXPECT_EQ(stored[2].number, 7);
    std::vector<std::pair<int, std::string>> expected = {
        {2, "not a valid IPv4 address (four numbers 0 to 255); ignored"},
        {5, "repeats an earlier line; ignored"},
        {6, "line too long; ignored"},
        {8, "more than one word on the line (expected ip:port); ignored"},
        {9, "contains a NUL byte; the line is ignored"},
        {10, "entry too long; ignored"},
    };
    EXPECT_EQ(warnings, expected);

    std::string many;
    // Splitting at 200 keeps every number within 255 and all 257 addresses different: i = 256
    // gives 127.0.1.56. One more than the list holds is needed to reach its limit.
    for (int i = 0; i < 257; i++) many += "127.0." + std::to_string(i / 200) + "." + std::to_string(i % 200) + "\n";
    stored.clear();
    // The return value counts accepted lines even when there is no room to store them: 257
    // accepted, 256 stored. The callback may be null.
    EXPECT_EQ(CL_ParseServerListText(many.data(), static_cast<int>(many.size()), &stored, nullptr), 257);
    EXPECT_EQ(stored.size(), 256u);
}

TEST(ServerListMaster, ReplyIsReadByLength)
{
    using namespace std::string_literals;
    dvxtest::StartCore();
    struct row_t {
        const char* name;
        std::string reply;
        int stored, accepted, complete;
        const char* warning;
    } const rows[] = {
        {"complete", "\\ip\\127.0.0.1:31500\\ip\\127.0.0.2:31500\\other\\x\\final\\\\ip\\127.0.0.3:1", 2, 2, 1, nullptr},
        {"cut off", "\\ip\\127.0.0.1:31500\\ip\\127.0.0.2:31", 2, 2, 0, nullptr},
        {"no backslash", "ip\\127.0.0.1:31500", 0, 0, 0, "the master's reply does not start with a backslash; no list"},
        {"key too long", "\\ip\\127.0.0.1:1\\" + std::string(24, 'k') + "\\v\\ip\\127.0.0.2:1", 1, 1, 0,
         "entry 2: key too long; the rest of the reply is ignored"},
        {"address too long", "\\ip\\" + std::string(64, '1') + "\\final\\", 0, 0, 1,
         "entry 1: address missing or too long; ignored"},
        {"no port", "\\ip\\127.0.0.1\\final\\", 0, 0, 1, "entry 1: \"127.0.0.1\": no port; ignored"},
        {"repeat", "\\IP\\Host:1\\ip\\host:1\\final\\", 1, 1, 1, "entry 2: repeated address; ignored"},
        {"zero inside", "\\ip\\127.0.0.1:1\0x\\final\\"s, 0, 0, 1, "address missing or too long"},
    };
    for (const row_t& r : rows) {
        dvxtest::PrintCapture capture;
        std::vector<serverlist_address_t> stored;
        // No row expects -1, so an output the parser leaves unwritten fails the check.
        int accepted = -1, complete = -1;
        EXPECT_EQ(CL_ParseMasterReply(r.reply.data(), static_cast<int>(r.reply.size()), &stored, &accepted, &complete),
                  r.stored)
            << r.name;
        EXPECT_EQ(accepted, r.accepted) << r.name;
        EXPECT_EQ(complete, r.complete) << r.name;
        // The warnings are looked for in the captured console text, as part of it, so a row may
        // give just a piece of the message.
        if (r.warning) { EXPECT_NE(capture.Text().find(r.warning), std::string::npos) << r.name << ": " << capture.Text(); }
    }
}

TEST(ServerListReplies, StatusAndInfoTexts)
{
    serverlist_entry_t e{};
    e.players = e.maxplayers = -1;
    // The control byte in the host name must come out as '?'. The unknown key and the last key,
    // which has no value, must not disturb the fields read before them.
    std::string reply = "\\hostname\\Big\x01Room\\mapname\\box\\numplayers\\3\\maxplayers\\16\\hostport\\31510"
                        "\\weird\\1\\final\\\\dangling";
    EXPECT_EQ(CL_ParseStatusReply(&e, reply.data(), static_cast<int>(reply.size())), 6);
    EXPECT_STREQ(e.hostname, "Big?Room");
    EXPECT_STREQ(e.map, "box");
    EXPECT_EQ(e.players, 3);
    EXPECT_EQ(e.maxplayers, 16);
    EXPECT_EQ(e.hostport, 31510);
    EXPECT_EQ(e.final, 1);
    // Text that is no key and value reply gives -1, which a caller can tell from a count of zero.
    EXPECT_EQ(CL_ParseStatusReply(&e, "x", 1), -1);

    char name[64], map[32];
    int players, maximum;
    // The single space inside the name stays part of it, while the blanks around it and the line
    // end are dropped.
    EXPECT_EQ(CL_SplitServerInfo("  Drovack Server   box  3/16\n", name, sizeof name, map, sizeof map, &players, &maximum), 1);
    EXPECT_STREQ(name, "Drovack Server");
    EXPECT_STREQ(map, "box");
    EXPECT_EQ(players, 3);
    EXPECT_EQ(maximum, 16);
    // A line without map and player count returns 0 but still delivers its text as the name. The
    // players are set to -1, so the 3 of the call before does not linger.
    EXPECT_EQ(CL_SplitServerInfo("Server: wrong version\n", name, sizeof name, map, sizeof map, &players, &maximum), 0);
    EXPECT_STREQ(name, "Server: wrong version");
    EXPECT_EQ(players, -1);

    char out[70];
    // The limit counts the characters written without the closing zero: eight letters into 6
    // become three letters and three dots. With a limit of 3 the text is simply cut, leaving no
    // dots, and the tab becomes '?'.
    EXPECT_EQ(CL_SanitizeText(out, "abcdefgh", 6), 6);
    EXPECT_STREQ(out, "abc...");
    EXPECT_EQ(CL_SanitizeText(out, "ab\tc", 3), 3);
    EXPECT_STREQ(out, "ab?");
}

TEST(ServerListSave, UnchangedListIsNotWrittenAndTheOldOneIsKept)
{
    dvxtest::StartCore();
    std::string dir = dvxtest::ScratchDir();
    std::string path = dir + "/servers.txt";
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the first save reads it.
    std::ofstream(path) << "old\n";
    EXPECT_EQ(CL_SaveServerList(path.c_str(), "new\n", 4), 1);
    // The same text again returns 0 and must leave the backup alone; a second write would replace
    // "old" in it with "new".
    EXPECT_EQ(CL_SaveServerList(path.c_str(), "new\n", 4), 0);
    std::ifstream now(path), backup(path + ".bak");
    std::string a, b;
    std::getline(now, a);
    std::getline(backup, b);
    EXPECT_EQ(a, "new");
    EXPECT_EQ(b, "old");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// ---------------------------------------------------------------------------------------
// A master on a TCP socket of the test

class FakeMaster {
public:
    explicit FakeMaster(bool silent) : silent_(silent)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the system picks a free one and getsockname reads
        // it back. Listening starts before the thread does, so a client can connect as soon as the
        // constructor returns.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeMaster()
    {
        // The thread uses the socket until it ends, so it is told to stop and joined before the
        // descriptor is closed.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    int Connections() const { return connections_; }

private:
    // Serves one connection after another until told to stop, or for 30 seconds at most. The short
    // poll lets it notice the stop flag while no client comes.
    void Run()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            connections_++;
            if (silent_) {
                // Holds the connection open and discards what arrives. Closing it at once would
                // show the client a lost connection instead of a silent master.
                while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                    pollfd q{c, POLLIN, 0};
                    if (poll(&q, 1, 50) > 0) {
                        char b[256];
                        if (recv(c, b, sizeof b, 0) <= 0) break;
                    }
                }
                close(c);
                continue;
            }
            std::string hello = "\\basic\\\\secure\\TXKOAT";
            // MSG_NOSIGNAL turns a send to a client that has gone into an error; the signal would
            // otherwise end the test process.
            send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
            std::string got;
            while (got.find("\\list\\") == std::string::npos || got.rfind("\\final\\") < got.find("\\list\\")) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 3000) <= 0) break;
                char b[512];
                ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0) break;
                got.append(b, static_cast<size_t>(n));
            }
            {
                // Stored before the list is sent, so a client that reports its three servers has
                // its request already on record here.
                std::lock_guard<std::mutex> lock(mutex_);
                received_ = got;
            }
            std::string list = "\\ip\\127.0.0.21:31500\\ip\\127.0.0.22:31500\\ip\\127.0.0.23:31500\\final\\";
            send(c, list.data(), list.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

using dvxtest::ReadFile;

TEST(ServerListMaster, ThreeServersRewriteTheListFileWithItsBackup)
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    // The list lives in the base folder; a copy in the game folder is not the list.
    std::string list = dir + "/servers.txt";
    std::ofstream(list) << "127.0.0.9:31500\n";
    const std::string game_copy = "127.0.0.7:31500\n127.0.0.8:31500\n";
    std::ofstream(dir + "/main/servers.txt") << game_copy;
    FakeMaster master(false);
    std::string name = "127.0.0.1:" + std::to_string(master.Port());
    // Declared after the master and so destroyed before it, also when an ASSERT leaves the test
    // early.
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", dir,
                                {"+set", "cl_headless", "1", "+set", "noudp", "1", "+set", "clientport", "0", "+set",
                                 "cl_master", name, "+pingservers"});
    ASSERT_TRUE(client.WaitFor("master server " + name + ": 3 servers\n")) << client.Output();
    EXPECT_TRUE(client.WaitFor("querying 3 more servers from the master (0 already pinged, 0 unresolved)\n"))
        << client.Output();
    // No wait is needed: this line must already be in the output when the query of the master's
    // servers appears. The count of 1 shows that the base folder's file was read, as the copy in
    // the game folder has two entries.
    EXPECT_NE(client.Output().find("querying 1 servers from servers.txt (0 already pinged, 0 unresolved)\n"),
              std::string::npos)
        << client.Output();
    EXPECT_NE(client.Output().find("saved the list to "), std::string::npos);
    std::string answer(OOB_SECURE_ANSWER_CHARS, '\0');
    ASSERT_TRUE(OOB_SecureAnswer("TXKOAT", OOB_GAME_KEY, answer.data()));
    // The buffer was filled with zeros to its full size; cutting it at the first one keeps them
    // out of the expected request.
    answer.resize(std::strlen(answer.c_str()));
    EXPECT_EQ(master.Received(), "\\gamename\\drovack\\gamever\\1.21\\location\\0\\validate\\" + answer +
                                     "\\final\\\\list\\\\gamename\\drovack\\final\\");
    EXPECT_EQ(ReadFile(list), "// servers.txt: the live server list from " + name +
                                  ", written by the game at each refresh.\n"
                                  "// GameSpy query ports, one host:port per line. Used when the master server cannot "
                                  "be reached.\n// The previous copy is kept as servers.txt.bak.\n"
                                  "127.0.0.21:31500\n127.0.0.22:31500\n127.0.0.23:31500\n");
    EXPECT_EQ(ReadFile(list + ".bak"), "127.0.0.9:31500\n");
    EXPECT_EQ(ReadFile(dir + "/main/servers.txt"), game_copy);
    // A second refresh within five seconds leaves the master alone.
    client.Type("pingservers");
    // The echo is typed after the second refresh, so its text marks the point where that command
    // has been taken and the connections can be counted.
    client.Type("echo refreshed");
    EXPECT_TRUE(client.WaitFor("refreshed"));
    EXPECT_EQ(master.Connections(), 1);
    client.Type("quit");
}

TEST(ServerListMaster, SilentMasterFailsAfterItsWaitWhileFramesRun)
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    FakeMaster master(true);
    std::string name = "127.0.0.1:" + std::to_string(master.Port());
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", dir,
                                {"+set", "cl_headless", "1", "+set", "noudp", "1", "+set", "clientport", "0", "+set",
                                 "cl_master", name, "+pingservers"});
    ASSERT_TRUE(client.WaitFor("asking the master server " + name + " for the server list...\n"));
    // The client goes on with its frames while the thread waits.
    client.Type("echo frames go on");
    ASSERT_TRUE(client.WaitFor("frames go on")) << client.Output();
    const std::string failure = "master server " + name + ": the master sent no greeting; the saved list is used\n";
    EXPECT_TRUE(client.WaitFor(failure)) << client.Output();
    // The position in the output gives the order of events: the echo has to come before the
    // failure message.
    EXPECT_LT(client.Output().find("frames go on"), client.Output().find(failure)) << "the echo ran while the thread waited";
    // There was no list file at the start, and a failed refresh must not create one.
    EXPECT_FALSE(fs::exists(dir + "/servers.txt"));
    client.Type("quit");
}

}  // namespace

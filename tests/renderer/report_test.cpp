// Problem reports: the reports folder and the session record over a renderer start and
// shutdown, r_bugreport's folder and files, reports made from earlier runs' records, a record
// another game holds, fatal errors, and the report text's limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "renderer/report/r_report.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "tests/renderer/gl_context.h"

namespace {

namespace fs = std::filesystem;

// Problem reports are driven from start to finish: the fixture binds a renderer to a scratch game
// folder, and a test compares the files and prints it leaves with the expected text. Tests that
// play an earlier run plant a session record with RunningRecord and WriteRecord before Start,
// because leftovers are handled during the start. Results are then found with Folders and read
// with ReadAll, which gives an empty string for a file it cannot open. The last two tests use no
// fixture and call the report functions directly, on a record and a text buffer shared by the
// whole process.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Report folders of one kind ("-bug", "-exit" ...) under the reports folder.
std::vector<fs::path> Folders(const fs::path& reports, const std::string& kind)
{
    std::vector<fs::path> found;
    // With an error code, a reports folder that does not exist gives an empty list and not an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(reports, error)) {
        const std::string name = entry.path().filename().string();
        // The kind may stand anywhere in the name, so "bug" also finds "-bug-3", while "bug-9"
        // picks out a single suffix.
        if (entry.is_directory() && name.find("-" + kind) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

// Local time in the form of the report folder names, such as 20260101-000000. It has to match the
// renderer's own naming, or the names planted by the tests would not collide.
std::string Stamp(time_t when)
{
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

reportsession_t RunningRecord()
{
    reportsession_t r{};
    // Seven characters and the terminating zero make up the 8 bytes.
    std::memcpy(r.magic, "DVRSES4", 8);
    r.state = REP_STATE_RUNNING;
    std::strcpy(r.map, "maps/harbor.bsp");
    return r;
}

// Writes the struct as it lies in memory, the same form the first test expects session.dat to
// have.
void WriteRecord(const fs::path& path, const reportsession_t& r)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&r), sizeof r);
}

// SetUp binds but does not start the renderer, so a test can first lay out what an earlier run
// would have left. TearDown's shutdown does nothing when the test has already shut down.
class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        reports = host.GameDir() / "dv-refgl-reports";
    }
    void TearDown() override
    {
        r_worldmodel = nullptr;
        host.Shutdown();
    }
    void Start() { ASSERT_EQ(host.Init(), 1) << host.Prints(); }

    RefHost host;
    fs::path reports;
};

TEST_F(Reports, StartWritesTheReadmeAndALiveRecordThatAShutdownRemoves)
{
    Start();
    // The exact length of the README, so a change to its wording needs this number changed too.
    EXPECT_EQ(fs::file_size(reports / "README.txt"), 1383u);
    // rfind with position 0 can only match at the start, so a result of 0 means the text begins
    // this way. The other tests use the same form.
    EXPECT_EQ(ReadAll(reports / "README.txt").rfind("dv-refgl problem reports\r\n====", 0), 0u);
    const std::string record = ReadAll(reports / "session.dat");
    ASSERT_EQ(record.size(), sizeof(reportsession_t));
    EXPECT_EQ(std::memcmp(record.data(), "DVRSES4", 8), 0);
    // The byte after the 8 of the magic is the lowest byte of the state, and REP_STATE_RUNNING is
    // 1.
    EXPECT_EQ(record[8], 1);   // running
    EXPECT_STREQ(rep_session->host, "extended engine (GetRefAPIEx)");
    EXPECT_EQ(std::string(rep_session->build).rfind("dv-refgl 1.2.1 (", 0), 0u) << rep_session->build;
    EXPECT_NE(host.Prints().find(std::string("ref_gl: ") + Rep_BuildId() + "\n"), std::string::npos);
    host.Shutdown();
    EXPECT_FALSE(fs::exists(reports / "session.dat"));
    // The file is gone, but the record in memory can still be read after the shutdown.
    EXPECT_EQ(rep_session->state, REP_STATE_ENDED);
}

TEST_F(Reports, BugReportWritesItsFolderAndTheScreenAtTheNextFrameEnd)
{
    Start();
    // The report is asked for inside an open frame, so that the end of this same frame can supply
    // the picture.
    host.exports.R_BeginFrame(0);
    // The words after the command become the note line, "a b".
    ASSERT_TRUE(host.Command("r_bugreport a b"));
    const auto bugs = Folders(reports, "bug");
    ASSERT_EQ(bugs.size(), 1u) << host.Prints();
    EXPECT_NE(host.Prints().find("Problem report written to " + reports.string() + "/" +
                                 bugs[0].filename().string() + "\n"),
              std::string::npos);
    const std::string report = ReadAll(bugs[0] / "report.txt");
    EXPECT_EQ(report.rfind("dv-refgl problem report (r_bugreport)\r\n\r\nnote       a b\r\nvideo      320 x 240\r\n"
                           "build      ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("command    r_bugreport\r\n"), std::string::npos);
    EXPECT_NE(report.find("stage      console command\r\n"), std::string::npos);
    EXPECT_NE(ReadAll(bugs[0] / "cvars.txt").find("gl_driver \""), std::string::npos);
    EXPECT_TRUE(fs::exists(bugs[0] / "models.txt"));
    EXPECT_NE(ReadAll(bugs[0] / "images.txt").find("x"), std::string::npos);
    // The picture must not exist yet: it is written by GLimp_EndFrame, not by the command.
    EXPECT_FALSE(fs::exists(bugs[0] / "screenshot.tga"));
    host.exports.GLimp_EndFrame();
    // An 18 byte TGA header and three bytes for each pixel: 18 + 230400 = 230418.
    EXPECT_EQ(fs::file_size(bugs[0] / "screenshot.tga"), 18u + 320 * 240 * 3);

    // Without words there is no note line.
    fs::remove_all(bugs[0]);
    ASSERT_TRUE(host.Command("r_bugreport"));
    const auto plain = Folders(reports, "bug");
    ASSERT_EQ(plain.size(), 1u);
    // The line break in front ties the search to the start of a line, so "note" inside other text
    // does not count.
    EXPECT_EQ(ReadAll(plain[0] / "report.txt").find("\r\nnote "), std::string::npos);
}

// Ten names a second: the stamp, then the suffixes 1 to 9. With every name of this second and
// the next taken, the next report has nowhere to go.
TEST_F(Reports, TheEleventhReportOfASecondFails)
{
    Start();
    const time_t now = time(nullptr);
    // Two seconds are filled because the clock may tick between reading the time and running the
    // command.
    for (time_t t : {now, now + 1}) {
        fs::create_directory(reports / (Stamp(t) + "-bug"));
        // The bare stamp and suffixes 1 to 8 take nine of the ten names, leaving only "-bug-9"
        // free.
        for (int i = 1; i <= 8; i++) fs::create_directory(reports / (Stamp(t) + "-bug-" + std::to_string(i)));
    }
    ASSERT_TRUE(host.Command("r_bugreport"));
    const auto ninth = Folders(reports, "bug-9");
    ASSERT_EQ(ninth.size(), 1u) << host.Prints();
    EXPECT_EQ(host.Prints().find("cannot create"), std::string::npos);
    // One of these two exists already from the report above. create_directory then returns false
    // without throwing, so it does not matter which second was used.
    fs::create_directory(reports / (Stamp(now) + "-bug-9"));
    fs::create_directory(reports / (Stamp(now + 1) + "-bug-9"));
    ASSERT_TRUE(host.Command("r_bugreport"));
    EXPECT_NE(host.Prints().find("r_bugreport: cannot create a report folder\n"), std::string::npos);
}

// Each leftover record is read once and deleted; only a running one makes a report, and a crash
// folder name that leaves the reports folder is not followed.
TEST_F(Reports, EarlierRecordsBecomeReports)
{
    struct row_t {
        const char* name;
        uint32_t state;
        const char* magic;
        const char* exit_text;
        const char* crash_folder;
        const char* report_has;   // null: no report
    };
    // The rows vary one thing at a time from a plain running record: the state, the last character
    // of the magic, the exit text, and a crash folder that climbs out. The climbing row must give
    // the same report as a killed run, as if no crash folder were named.
    const row_t rows[] = {
        {"ended", REP_STATE_ENDED, "DVRSES4", "", "", nullptr},
        {"stranger", REP_STATE_RUNNING, "DVRSES3", "", "", nullptr},
        {"killed", REP_STATE_RUNNING, "DVRSES4", "", "", "The process was ended from outside"},
        {"exited", REP_STATE_RUNNING, "DVRSES4", "the process called ExitProcess without shutting the renderer down",
         "", "It exited normally from Windows' point of view"},
        {"climbing", REP_STATE_RUNNING, "DVRSES4", "", "../elsewhere", "The process was ended from outside"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(reports);
        reportsession_t r = RunningRecord();
        std::memcpy(r.magic, row.magic, 8);
        r.state = row.state;
        std::strcpy(r.exit_text, row.exit_text);
        std::strcpy(r.crash_folder, row.crash_folder);
        // Not session.dat, the name a start takes for itself, so this also shows that leftovers
        // under other names are found.
        WriteRecord(reports / "session-77.dat", r);
        // Emptied so that the message searched for below can only come from this start.
        host.prints.clear();
        Start();
        // Holds for the rows without a report too: a record is deleted even when it is ended or
        // has a foreign magic.
        EXPECT_FALSE(fs::exists(reports / "session-77.dat"));
        const auto exits = Folders(reports, "exit");
        if (!row.report_has) {
            EXPECT_TRUE(exits.empty());
        } else {
            ASSERT_EQ(exits.size(), 1u) << host.Prints();
            const std::string report = ReadAll(exits[0] / "report.txt");
            EXPECT_EQ(report.rfind("dv-refgl report: the previous session ended unexpectedly\r\n\r\n", 0), 0u);
            EXPECT_NE(report.find(row.report_has), std::string::npos) << report;
            EXPECT_NE(report.find("map        maps/harbor.bsp\r\n"), std::string::npos);
            // The braces keep the if inside the macro from pairing with an else outside it.
            if (row.exit_text[0]) { EXPECT_NE(report.find(std::string("exit       ") + row.exit_text), std::string::npos); }
            EXPECT_NE(host.Prints().find("^1The previous session ended unexpectedly. A report was written to " +
                                         reports.string() + "/" + exits[0].filename().string() + "\n"),
                      std::string::npos);
            // Removed so that the next row again expects exactly one folder, or none.
            fs::remove_all(exits[0]);
        }
        // Each row needs a start of its own, and Init can run again on the same binding after
        // this.
        host.Shutdown();
    }
}

// A crash report of this build gets its outcome line and the names of its renderer addresses.
TEST_F(Reports, AnEarlierCrashGetsItsOutcomeAndSymbols)
{
    Start();   // the build line and the module are known from here on
    const std::string folder_name = "20260101-000000-crash";
    const std::string module = fs::path(rep_module_path).filename().string();
    // The distance from the module's base and not the address itself, so it means the same
    // wherever the module is loaded.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(&Rep_BuildId) - rep_module_base;
    char address[64];
    // Eight hex digits with leading zeros: an offset of 0x1A2B is written as +0x00001A2B.
    // symbols.txt is searched for this same spelling.
    std::snprintf(address, sizeof address, "%s+0x%08lX", module.c_str(), static_cast<unsigned long>(offset));
    host.Shutdown();

    fs::create_directories(reports / folder_name);
    // The stream is a temporary and closes at the end of the statement, so the report is complete
    // on disk before the start reads it.
    std::ofstream(reports / folder_name / "report.txt")
        << "dv-refgl crash report\r\n\r\nbuild      " << Rep_BuildId() << "\r\n  [00010]  " << address << "  *\r\n";
    reportsession_t r = RunningRecord();
    std::strcpy(r.crash_folder, folder_name.c_str());
    // This is the name the new run wants for its own record, so the start has to deal with the old
    // one before taking the file over.
    WriteRecord(reports / "session.dat", r);
    host.prints.clear();
    Start();
    EXPECT_NE(host.Prints().find("^1The previous session crashed. A report was written to " + reports.string() + "/" +
                                 folder_name + "\n"),
              std::string::npos)
        << host.Prints();
    // The outcome goes into the crash report that is already there; no second folder of the exit
    // kind may appear.
    EXPECT_NE(ReadAll(reports / folder_name / "report.txt")
                  .find("outcome    the game ended without shutting the renderer down after this exception\r\n"),
              std::string::npos);
    const std::string symbols = ReadAll(reports / folder_name / "symbols.txt");
    // The planted address is the very start of the function, hence the offset of zero behind its
    // name.
    EXPECT_NE(symbols.find(std::string(address) + "  Rep_BuildId()+0x0"), std::string::npos) << symbols;
    EXPECT_TRUE(Folders(reports, "exit").empty());
}

// A record another running game holds is neither read nor cut short: this game keeps its own.
TEST_F(Reports, ARecordAnotherGameHoldsIsLeftAlone)
{
    fs::create_directories(reports);
    const reportsession_t theirs = RunningRecord();
    WriteRecord(reports / "session.dat", theirs);
    const int held = open((reports / "session.dat").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // flock belongs to the open file and not to the process, so a second open of this file within
    // the same process meets the lock. That lets one test play both games.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Start();
    // With session.dat taken, the record moves to a name holding the process id.
    const std::string own = "session-" + std::to_string(getpid()) + ".dat";
    EXPECT_TRUE(fs::exists(reports / own));
    // Compared byte for byte, so both a truncated file and a changed field would show.
    EXPECT_EQ(ReadAll(reports / "session.dat"),
              std::string(reinterpret_cast<const char*>(&theirs), sizeof theirs));
    EXPECT_TRUE(Folders(reports, "exit").empty());
    host.Shutdown();
    EXPECT_FALSE(fs::exists(reports / own));
    // The shutdown removes the record this run made and leaves the held one in place.
    EXPECT_TRUE(fs::exists(reports / "session.dat"));
    // Closing drops the lock, so it waits until the last check.
    close(held);
}

// Links left in the reports folder are never written through: the README is replaced as a file
// of its own and the session records go elsewhere.
TEST_F(Reports, LinksInTheFolderLeaveTheirTargetsAlone)
{
    fs::create_directories(reports);
    const fs::path outside = host.GameDir() / "outside";
    fs::create_directories(outside);
    const std::string own = "session-" + std::to_string(getpid()) + ".dat";
    for (const char* name : {"README.txt", "session.dat"}) {
        std::ofstream(outside / name) << "keep me";
        fs::create_symlink(outside / name, reports / name);
    }
    // This link points at a file that does not exist and sits on the fallback name, so both names
    // a start could choose are links. Creating a file through it would make planted.dat appear
    // outside, which the checks below would see.
    fs::create_symlink(outside / "planted.dat", reports / own);
    Start();
    for (const char* name : {"README.txt", "session.dat"}) EXPECT_EQ(ReadAll(outside / name), "keep me") << name;
    EXPECT_FALSE(fs::exists(outside / "planted.dat"));
    // The link itself has been replaced by a regular file, and the next check finds the README
    // text in it.
    EXPECT_FALSE(fs::is_symlink(reports / "README.txt"));
    EXPECT_EQ(ReadAll(reports / "README.txt").rfind("dv-refgl problem reports\r\n====", 0), 0u);
    host.Shutdown();
    // Checked again because the shutdown also touches the record, by ending and removing it.
    for (const char* name : {"README.txt", "session.dat"}) EXPECT_EQ(ReadAll(outside / name), "keep me") << name;
    EXPECT_FALSE(fs::exists(outside / "planted.dat"));
}

TEST_F(Reports, AFatalErrorMakesAnErrorReportAndADropOnlyItsLastError)
{
    Start();
    // The exception comes from the host's error service, through the command handler. The report
    // is expected on disk by then, so it has to be written before that service is called.
    EXPECT_THROW(host.Command("r_crashtest error"), RefHostError);
    const auto errors = Folders(reports, "error");
    ASSERT_EQ(errors.size(), 1u) << host.Prints();
    const std::string report = ReadAll(errors[0] / "report.txt");
    EXPECT_EQ(report.rfind("dv-refgl report: a fatal error ended the game\r\n\r\n"
                           "error      r_crashtest: a fatal error on purpose\r\n\r\n"
                           "stack at the error (code addresses, newest first; * = renderer):\r\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("last error r_crashtest: a fatal error on purpose\r\n"), std::string::npos);

    // A dropped error goes through the same entry with another code. Its formatted text lands in
    // last_error, and the count of error folders stays at 1.
    EXPECT_THROW(ri.VID_RefError(ERR_DROP, "dropped %d", 7), RefHostError);
    EXPECT_STREQ(rep_session->last_error, "dropped 7");
    EXPECT_EQ(Folders(reports, "error").size(), 1u);
    // The renderer still takes commands after both errors; without an argument this one prints its
    // usage.
    EXPECT_TRUE(host.Command("r_crashtest"));
    EXPECT_NE(host.Prints().find("usage: r_crashtest null|driver|stack|exit|kill|error\n"), std::string::npos);
}

// The header keeps exactly the last 16384 console characters in order; the report text stops
// at 131070 characters and a formatted piece that does not fit whole is dropped.
TEST(ReportText, RingAndBufferLimits)
{
    // The record is shared by the whole process, so it is copied here and put back after the last
    // check.
    reportsession_t saved = *rep_session;
    reportsession_t& r = *rep_session;
    r = {};
    std::string noted;
    // 20000 characters overrun the 16384 that are kept, so the first 3616 are lost and the text
    // has to begin with 'c' (3616 % 26 = 2). As 16384 is not a multiple of 26, a ring read from
    // the wrong place gives different letters.
    for (int i = 0; i < 20000; i++) noted += static_cast<char>('a' + i % 26);
    Rep_NoteConsoleLine(noted.c_str());
    Rep_Clear();
    Rep_WriteHeader(r);
    size_t length = 0;
    const std::string text(Rep_Text(&length));
    const std::string marker = "recent renderer console lines:\r\n";
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + marker.size()), noted.substr(20000 - 16384) + "\r\n");

    Rep_Clear();
    // Each line feed is stored as a carriage return and a line feed, so 70000 of them would need
    // 140000 characters and run past the limit of 131070.
    const std::string lines(70000, '\n');
    Rep_AppendText(lines.data(), lines.size());
    Rep_Text(&length);
    EXPECT_EQ(length, 131070u);
    Rep_Clear();
    const std::string filler(131060, 'x');
    Rep_AppendText(filler.data(), filler.size());
    Rep_Printf("%s", "0123456789ab");   // 12 characters do not fit in the last 10
    Rep_Text(&length);
    EXPECT_EQ(length, 131060u);
    // Exactly the 10 characters that are left, which shows that the limit itself can be reached.
    Rep_Printf("%s", "0123456789");
    Rep_Text(&length);
    EXPECT_EQ(length, 131070u);
    r = saved;
}

// A word the stack holds after a call is a return address; the start of a function is not.
TEST(ReportText, ReturnAddressesAndTheirNames)
{
    Rep_RefreshModules();
    // The address this test returns to, which lies just after a call instruction in its caller.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    EXPECT_EQ(Rep_IsReturnAddress(here), 1);
    EXPECT_EQ(Rep_IsReturnAddress(reinterpret_cast<uintptr_t>(&Rep_BuildId)), 0);
    // A low address that belongs to no code must be turned down without being read.
    EXPECT_EQ(Rep_IsReturnAddress(0x1234), 0);
    char name[64];
    uintptr_t base = 0;
    ASSERT_EQ(Rep_AddressName(reinterpret_cast<uintptr_t>(&Rep_BuildId), &base, name, sizeof name), 1);
    EXPECT_EQ(base, rep_module_base);
    // An address outside the known modules gives 0.
    EXPECT_EQ(Rep_AddressName(0x10, &base, name, sizeof name), 0);
    char stack[4096];
    // The walk starts at this frame and stops at the stack's end, so it looks only at words on the
    // live stack. At least one return address has to be found there.
    const auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    EXPECT_GE(Rep_StackText(0, sp, Rep_StackEnd(sp), stack, sizeof stack), 1) << stack;
    // The star marks an address in the renderer's own module, and the stack of this test must show
    // one.
    EXPECT_NE(std::string(stack).find("  *\r\n"), std::string::npos) << stack;
}

}  // namespace

// Crash reporter: fatal-error reports, fault reports from real signals (in a forked child),
// report names that never collide, and the texts for kinds and code addresses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/crash.h"
#include "common/log.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they were written, so the prefix checks compare the real content.
// A file that cannot be opened gives an empty string, so the caller's expectation fails and not
// the read.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The extension includes its dot, as in ".log". A folder that does not exist counts as no reports.
// Directory order is unspecified, so index 0 is meaningful only once a test has asserted that
// exactly one file was found.
std::vector<fs::path> Reports(const std::string& dir, const std::string& extension)
{
    std::vector<fs::path> found;
    if (!fs::exists(dir)) return found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == extension) found.push_back(e.path());
    return found;
}

// Test-only ways to fault; nothing outside this test program can reach them.
// The write itself is volatile: a plain store through a pointer known only at run time may
// still be dropped by the optimiser once nothing reads it back.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void WriteThroughNull()
{
    // The second volatile covers the pointer itself. It is loaded again at run time, so the
    // compiler cannot see a known null and put a trap instruction, with a different signal, in
    // place of the store.
    volatile int* volatile target = nullptr;
    *target = 1;
}

// Sink for results that would otherwise be unused. It also gives Recurse an exit condition the
// compiler cannot rule out; it starts at 0, and nothing stores -1 before the stack is gone.
volatile int quotient;

__attribute__((noinline, no_sanitize_undefined)) void DivideByZero()
{
    // Being volatile, the divisor is unknown at compile time, so the division is really carried
    // out and raises SIGFPE.
    volatile int zero = 0;
    quotient = 10 / zero;
}

// Each call takes a little over 4 KB of stack, so an 8 MB stack is used up after roughly 2000
// calls. It must stay out of line to keep one frame per call.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) int Recurse(int depth)
{
    volatile char frame[4096];
    // Writing into the frame makes each call touch its own memory. The index wraps at 4096, so a
    // depth of 5000 writes byte 904.
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (quotient == -1) return 0;   // never: the stack runs out first
    // The frame is read after the inner call returns. That keeps this from being a tail call,
    // which could become a loop that never uses up the stack.
    return Recurse(depth + 1) + frame[(depth * 7) % sizeof frame];
}

void Overflow() { quotient = Recurse(0); }

// Runs inside the child process that EXPECT_EXIT forks, so the log state and signal handlers set
// here vanish with it and the parent sees only the files left in dir. The print comes before the
// fault so that the ring has a known record to look for. Folder and handlers must be in place
// before fault() is called, since it does not return.
void FaultWith(const std::string& dir, void (*fault)())
{
    Log_Init();
    Log_AddPrint(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "last words before the fault\n");
    Crash_SetFolder(dir.c_str());
    Crash_Install();
    fault();
}

}  // namespace

TEST(CrashTexts, KindsFollowSignals)
{
    // Each row is traced in two steps: signal and si_code give a code, and that code gives the
    // kind. Integer overflow and abort keep codes of their own but share the general name
    // "exception".
    struct row_t {
        int signal;
        int si_code;
        unsigned code;
        const char* kind;
    } rows[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005, "access_violation"},
        {SIGBUS, BUS_ADRALN, 0x80000002, "misalignment"},
        {SIGBUS, BUS_ADRERR, 0xC0000006, "in_page_error"},
        {SIGILL, ILL_ILLOPC, 0xC000001D, "illegal_instruction"},
        {SIGILL, ILL_PRVOPC, 0xC0000096, "privileged_instruction"},
        {SIGFPE, FPE_INTDIV, 0xC0000094, "divide_by_zero"},
        {SIGFPE, FPE_FLTDIV, 0xC000008E, "float_divide_by_zero"},
        {SIGFPE, FPE_FLTINV, 0xC0000090, "float_invalid"},
        {SIGFPE, FPE_INTOVF, 0xC0000095, "exception"},
        {SIGABRT, 0, 0x40000015, "exception"},
    };
    for (const row_t& row : rows) {
        unsigned code = Crash_CodeForSignal(row.signal, row.si_code);
        EXPECT_EQ(code, row.code) << row.signal << " " << row.si_code;
        EXPECT_STREQ(Crash_KindName(code), row.kind);
    }
    // No row yields these two codes, so their names are asked for directly. A stack overflow
    // arrives as SIGSEGV like any bad access; the signal number alone does not tell them apart.
    EXPECT_STREQ(Crash_KindName(0xC00000FD), "stack_overflow");
    EXPECT_STREQ(Crash_KindName(0xC000008C), "array_bounds");
}

TEST(CrashTexts, AddressesNameTheirModule)
{
    char text[160];
    Crash_AddressText(reinterpret_cast<uintptr_t>(&WriteThroughNull), text);
    // A match of rfind at position 0 means "starts with". The offset after the module name changes
    // from build to build, so only the prefix is compared.
    EXPECT_EQ(std::string(text).rfind("test_common+0x", 0), 0u) << text;
    // Address 0x10 belongs to no module, so the text is the bare number, padded to eight hex
    // digits.
    Crash_AddressText(0x10, text);
    EXPECT_STREQ(text, "0x00000010");
    int local = 0;
    Crash_AddressText(reinterpret_cast<uintptr_t>(&local), text);   // stack memory is no module
    EXPECT_EQ(std::string(text).rfind("0x", 0), 0u);
}

TEST(CrashReport, FatalErrorWritesLogWithRingAndNoDump)
{
    // The exact counts below hold only when this folder contains no reports from before.
    std::string dir = dvxtest::ScratchDir() + "/crash";
    Log_Init();
    std::memset(log_keep_levels, LOG_LEVEL_DEBUG, LOG_AREA_COUNT);   // an earlier test may have turned the ring off
    // The gate is worked out from the level tables, so it has to be refreshed after a table is
    // written directly.
    Log_UpdateGate();
    Log_AddPrint(LOG_AREA_SERVER, LOG_LEVEL_INFO, 0, "before the error\n");
    Crash_SetFolder(dir.c_str());
    Crash_WriteReport("boom", nullptr);

    std::vector<fs::path> logs = Reports(dir, ".log");
    ASSERT_EQ(logs.size(), 1u);
    std::string base = Crash_LastReport();
    EXPECT_EQ(logs[0].string(), base + ".log");
    std::string name = logs[0].filename().string();
    EXPECT_EQ(name.rfind("test_common-", 0), 0u);
    // Only the length is compared: the letters hold the place of 8 date and 6 time digits, 31
    // characters in all.
    EXPECT_EQ(name.size(), std::string("test_common-YYYYMMDD-HHMMSS.log").size());

    std::string content = ReadFile(logs[0]);
    EXPECT_EQ(content.rfind("fatal msg=boom report=" + base + "\n", 0), 0u) << content.substr(0, 200);
    size_t ring = content.find("--- log ring, oldest first ---\n");
    ASSERT_NE(ring, std::string::npos);
    // The search starts at the ring heading, so text in the summary above it cannot satisfy the
    // check.
    EXPECT_NE(content.find("area=server ev=print msg=\"before the error\"", ring), std::string::npos);
    // The summary is also a record of its own, the ring's newest.
    EXPECT_NE(content.find("lvl=error area=core ev=fatal msg=boom report=", ring), std::string::npos);
    EXPECT_TRUE(Reports(dir, ".dmp").empty());
}

TEST(CrashReport, ReportsOfTheSameSecondKeepDistinctNames)
{
    std::string dir = dvxtest::ScratchDir() + "/crash";
    Crash_SetFolder(dir.c_str());
    // Three reports in a row normally fall within one second, where a name built from the time
    // alone would repeat.
    for (int i = 0; i < 3; i++) Crash_WriteReport(("error " + std::to_string(i)).c_str(), nullptr);
    std::vector<fs::path> logs = Reports(dir, ".log");
    ASSERT_EQ(logs.size(), 3u);
    // One bit per report text: finding errors 0, 1 and 2 sets 1, 2 and 4, which makes 7 in
    // whatever order the files are listed.
    int found = 0;
    for (const fs::path& p : logs)
        for (int i = 0; i < 3; i++)
            if (ReadFile(p).rfind("fatal msg=\"error " + std::to_string(i) + "\"", 0) == 0) found |= 1 << i;
    EXPECT_EQ(found, 7);   // no report replaced another
}

TEST(CrashReportDeathTest, NullWriteReportsAccessViolation)
{
    std::string dir = dvxtest::ScratchDir() + "/crash";
    // The child has to die from the signal itself. A handler that wrote the report and then exited
    // normally would fail here, even with correct files.
    EXPECT_EXIT(FaultWith(dir, WriteThroughNull), ::testing::KilledBySignal(SIGSEGV), "");

    std::vector<fs::path> logs = Reports(dir, ".log");
    ASSERT_EQ(logs.size(), 1u);
    std::string content = ReadFile(logs[0]);
    EXPECT_EQ(content.rfind("crash code=0xc0000005 kind=access_violation at=test_common+0x", 0), 0u)
        << content.substr(0, 300);
    // Cut at the first newline, so the access and target fields must stand in the summary line and
    // not somewhere further down.
    std::string summary = content.substr(0, content.find('\n'));
    EXPECT_NE(summary.find(" access=write target=0x00000000 report="), std::string::npos) << summary;
    EXPECT_NE(content.find("\nregisters rax="), std::string::npos);
    EXPECT_NE(content.find(" rip="), std::string::npos);
    EXPECT_NE(content.find("\nstack rsp+0x"), std::string::npos);
    size_t ring = content.find("--- log ring, oldest first ---\n");
    ASSERT_NE(ring, std::string::npos);
    EXPECT_NE(content.find("msg=\"last words before the fault\"", ring), std::string::npos);

    std::vector<fs::path> dumps = Reports(dir, ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    // Log and dump of one crash share their base name, which is how a reader pairs them.
    EXPECT_EQ(dumps[0].stem(), logs[0].stem());
    std::string dump = ReadFile(dumps[0]);
    EXPECT_EQ(dump.rfind("DVXDUMP 1\n[fault]\nsignal=11 ", 0), 0u);
    // The leading newline ties each heading to the start of a line. Presence is checked, not
    // order.
    for (const char* section : {"\n[registers]\nrax=0x", "\n[maps]\n", "\n[stack]\nbase=0x", "\n[ring]\n"})
        EXPECT_NE(dump.find(section), std::string::npos) << section;
    // The end marker is six characters with its newline; finding it last shows that the dump was
    // written through to the end.
    EXPECT_EQ(dump.substr(dump.size() - 6), "[end]\n");
}

TEST(CrashReportDeathTest, DivisionByZeroHasNoAccessField)
{
    std::string dir = dvxtest::ScratchDir() + "/crash";
    EXPECT_EXIT(FaultWith(dir, DivideByZero), ::testing::KilledBySignal(SIGFPE), "");
    std::vector<fs::path> logs = Reports(dir, ".log");
    ASSERT_EQ(logs.size(), 1u);
    std::string content = ReadFile(logs[0]);
    std::string summary = content.substr(0, content.find('\n'));
    EXPECT_EQ(summary.rfind("crash code=0xc0000094 kind=divide_by_zero at=test_common+0x", 0), 0u) << summary;
    // A division fault has no memory target, so the field is left out and not filled with a zero
    // address.
    EXPECT_EQ(summary.find("access="), std::string::npos);
    EXPECT_EQ(Reports(dir, ".dmp").size(), 1u);
}

TEST(CrashReportDeathTest, AbortIsReportedOnce)
{
    std::string dir = dvxtest::ScratchDir() + "/crash";
    EXPECT_EXIT(FaultWith(dir, [] { std::abort(); }), ::testing::KilledBySignal(SIGABRT), "");
    std::vector<fs::path> logs = Reports(dir, ".log");
    // abort() raises the signal again if a handler returns, so a single log shows that the second
    // pass added no report.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(ReadFile(logs[0]).rfind("crash code=0x40000015 kind=exception at=", 0), 0u);
}

TEST(CrashReportDeathTest, StackOverflowIsReportedFromTheAlternateStack)
{
    std::string dir = dvxtest::ScratchDir() + "/crash";
    // The faulting thread has no stack left for a handler, so the report can only be written from
    // a separate one. The signal is the same as for the null write; the code in the summary is
    // what tells them apart.
    EXPECT_EXIT(FaultWith(dir, Overflow), ::testing::KilledBySignal(SIGSEGV), "");
    std::vector<fs::path> logs = Reports(dir, ".log");
    ASSERT_EQ(logs.size(), 1u);
    std::string summary = ReadFile(logs[0]);
    summary = summary.substr(0, summary.find('\n'));
    EXPECT_EQ(summary.rfind("crash code=0xc00000fd kind=stack_overflow at=test_common+0x", 0), 0u) << summary;
}

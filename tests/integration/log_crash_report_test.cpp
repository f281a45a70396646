// The real program's crash reports and log file: the "error" command on a dedicated server
// leaves a fatal report with the log ring, and a password given on the command line never
// reaches the log file or a report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a dedicated server on the sample game in dir with typed input; returns its exit code.
int RunServer(const std::string& dir, const std::vector<std::string>& args, const std::string& typed)
{
    dvxtest::WriteSampleGame(dir);
    std::vector<std::string> all = {"+set", "dedicated", "1"};
    all.insert(all.end(), args.begin(), args.end());
    dvxtest::run_result_t r = dvxtest::RunEngine(dir, all, typed);
    std::ofstream(dir + "/output.txt") << r.output;
    return r.exit_code;
}

// Fatal reports in the program's crash folder whose ring holds marker (other tests may
// write reports there at the same time).
std::vector<fs::path> ReportsWith(const std::string& marker)
{
    std::vector<fs::path> found;
    fs::path folder = fs::path(dvxtest::BinDir()) / "crash";
    if (!fs::exists(folder)) return found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".log" && ReadFile(e.path()).find(marker) != std::string::npos)
            found.push_back(e.path());
    return found;
}

std::string Marker() { return "marker-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()); }

}  // namespace

TEST(CrashReportProgram, ErrorCommandWritesFatalReportAndExitsOne)
{
    std::string dir = dvxtest::ScratchDir();
    std::string marker = Marker();
    EXPECT_EQ(RunServer(dir, {}, "echo " + marker + "\nerror boom\n"), 1) << ReadFile(dir + "/output.txt");

    std::vector<fs::path> reports = ReportsWith(marker);
    ASSERT_EQ(reports.size(), 1u) << ReadFile(dir + "/output.txt");
    std::string name = reports[0].filename().string();
    // Another program's report of the same second makes this one <base>-2.log and so on.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(drovack_dvx-\d{8}-\d{6}(-\d+)?\.log)"))) << name;
    std::string content = ReadFile(reports[0]);
    EXPECT_EQ(content.rfind("fatal msg=boom report=", 0), 0u) << content.substr(0, 200);
    size_t ring = content.find("--- log ring, oldest first ---\n");
    ASSERT_NE(ring, std::string::npos);
    EXPECT_NE(content.find("ev=process date=", ring), std::string::npos);
    EXPECT_NE(content.find("ev=print msg=\"" + marker, ring), std::string::npos);
    fs::remove(reports[0]);
}

TEST(CrashReportProgram, CommandLinePasswordStaysOutOfLogAndReport)
{
    std::string dir = dvxtest::ScratchDir();
    std::string marker = Marker();
    std::string log = dir + "/dvx.log";
    EXPECT_EQ(RunServer(dir, {"+set", "rcon_password", "secret", "+set", "log_file", log, "+set", "log_level", "debug"},
                        "echo " + marker + "\nrcon_password\necho the secret is out\nerror boom\n"),
              1)
        << ReadFile(dir + "/output.txt");

    std::string content = ReadFile(log);
    EXPECT_NE(content.find("ev=process date="), std::string::npos);
    EXPECT_NE(content.find("rcon_password ********"), std::string::npos);   // the masked command line
    EXPECT_NE(content.find("the ******** is out"), std::string::npos);
    EXPECT_EQ(content.find("secret"), std::string::npos);
    // The fatal path's own event reaches the file before it closes.
    size_t fatal = content.find("lvl=error area=core ev=fatal msg=boom report=");
    ASSERT_NE(fatal, std::string::npos);
    EXPECT_NE(content.find("lvl=error area=core ev=sys.error msg=boom\n", fatal), std::string::npos);
    std::vector<fs::path> reports = ReportsWith(marker);
    ASSERT_EQ(reports.size(), 1u);
    std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find(marker), std::string::npos);
    EXPECT_EQ(report.find("secret"), std::string::npos);
    fs::remove(reports[0]);
}

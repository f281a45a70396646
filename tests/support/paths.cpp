// Test paths: the build's program folder, the source tree and per-test scratch folders.
#include "tests/support/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace dvxtest {

namespace {

// A longer TMPDIR would bring the path limits back into play.
constexpr std::size_t kMaxTempBase = 40;
// Scratch folder names keep this much of the test's name, enough to tell them apart by eye.
constexpr std::size_t kNameChars = 24;

// Names the program's temporary folder for a death test's child that runs the program again.
constexpr const char* kRootVariable = "DVX_TEST_SCRATCH_ROOT";

// The program's temporary folder, made on first use and removed at exit by the process that
// made it (a death test's child leaves it alone).
struct ScratchOwner {
    std::string root;
    pid_t owner = 0;

    ~ScratchOwner()
    {
        if (root.empty() || getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

ScratchOwner& Owner()
{
    static ScratchOwner owner;
    if (owner.root.empty()) {
        if (const char* inherited = std::getenv(kRootVariable); inherited && *inherited) {
            owner.root = inherited;
            return owner;
        }
        const char* env = std::getenv("TMPDIR");
        std::string base = env && *env && std::strlen(env) <= kMaxTempBase ? env : "/tmp";
        std::string pattern = base + "/dvx-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "cannot make a temporary folder under " << base;
            return owner;
        }
        owner.root = pattern;
        owner.owner = getpid();
        setenv(kRootVariable, pattern.c_str(), 1);
    }
    return owner;
}

}  // namespace

// Every program that uses these helpers is built into the program folder itself; read at run
// time, so that the test code compiles alike in every build folder.
std::string BinDir()
{
    static const std::string dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    return dir;
}
std::string SourceDir() { return DVX_SOURCE_DIR; }

std::string ScratchRoot() { return Owner().root; }

std::string ScratchDir(const std::string& part)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    if (!part.empty()) name += "." + part;
    // A hash of the whole name keeps apart names that share their first characters, and gives
    // a death test's child that runs the program again the same folder.
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x-", static_cast<unsigned>(std::hash<std::string>{}(name)));
    std::string shown = name.substr(0, kNameChars);
    for (char& c : shown)
        if (c == '/') c = '_';
    std::string dir = Owner().root + "/" + tag + shown;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int OpenDescriptorsOn(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(fd.path(), link_error) == wanted && !link_error) count++;
    }
    return count;
}

}  // namespace dvxtest

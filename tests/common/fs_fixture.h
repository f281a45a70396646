// Fixture of the file-system tests: a scratch working folder with game folders, paks and
// loose files built on the spot, and capture of what the engine prints meanwhile.
#pragma once

#include "common/common.h"
#include "common/files.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"
#include "tools/lib/pak_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fstest {

// What the engine prints while f runs.
template <typename F>
std::string Printed(F&& f)
{
    dvxtest::PrintCapture capture;
    f();
    return capture.Text();
}

class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        root_ = dvxtest::ScratchDir();
        std::filesystem::current_path(root_);
        dvxtest::StartCore();
    }
    void TearDown() override { std::filesystem::current_path(old_cwd_); }

    // Writes a file below the working folder, making its folders.
    static void Write(const std::string& path, const std::string& content)
    {
        std::filesystem::path p(path);
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static void Pak(const std::string& path, const std::vector<pak_file_t>& files)
    {
        std::filesystem::path p(path);
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(Tool_WritePak(path, files)) << path;
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Contents of a game path through FS_ReadWhole, or nothing when it is not found.
    static std::optional<std::string> Read(const char* path)
    {
        void* buffer = nullptr;
        int length = FS_ReadWhole(path, &buffer);
        if (length < 0) {
            EXPECT_EQ(buffer, nullptr);
            return std::nullopt;
        }
        std::string s(static_cast<const char*>(buffer), static_cast<size_t>(length));
        Z_Free(buffer);
        return s;
    }

    std::string root_;

private:
    std::filesystem::path old_cwd_;
};

}  // namespace fstest

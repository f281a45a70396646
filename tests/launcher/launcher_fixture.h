// The launcher's state set up for one test: a fresh state whose own folder and game root lie
// in the test's scratch folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "shared/shared.h"
#include "tests/support/paths.h"

namespace launchertest {

inline void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A game root with main/ (and main/pak0.pak when asked) under scratch/root; the launcher's own
// folder is scratch/bin.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher = launcher_state_t{};
        scratch_ = dvxtest::ScratchDir();
        root_ = scratch_ + "/root";
        bin_ = scratch_ + "/bin";
        std::filesystem::create_directories(root_ + "/main");
        std::filesystem::create_directories(bin_);
        Com_sprintf(launcher.program_dir, sizeof(launcher.program_dir), "%s", bin_.c_str());
        Com_sprintf(launcher.settings.game_root, sizeof(launcher.settings.game_root), "%s", root_.c_str());
        Feature_BuildPreset(&launcher.profile, LAUNCH_CLIENT, PRESET_FULL);
    }
    void TearDown() override
    {
        // Watchers of programs a test started must have reported before the next test.
        for (int i = 0; i < 600 && launcher.running_games > 0; ++i) Launcher_PumpMessages(100);
    }
    std::string scratch_, root_, bin_;
};

}  // namespace launchertest

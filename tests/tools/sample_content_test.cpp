// The sample game folder in the build: made by its tool as part of the build, and made again
// only when something it comes from changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

// The tests run on a finished build: building the sample content again has nothing to make,
// and the pak that running programs and copying tests read is left as it was.
TEST(SampleContent, ABuildWithNothingChangedLeavesItAlone)
{
    const std::string build = dvxtest::BinDir() + "/..";
    const std::filesystem::path pak = build + "/sample/main/pak0.pak";
    ASSERT_TRUE(std::filesystem::exists(pak));
    const auto before = std::filesystem::last_write_time(pak);
    const dvxtest::run_result_t r =
        dvxtest::RunProgram("cmake", build, {"--build", ".", "--target", "sample_content"}, "", 240);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("Building the sample game content"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::last_write_time(pak) == before) << r.output;
}

}  // namespace

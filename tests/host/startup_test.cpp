// The host's start-up and frame in one process: the recovery point ends only the frame that
// raised a drop error, the frame counter counts completed frames, and typed lines reach a
// dedicated server's frame or the headless client's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/com_local.h"
#include "common/files.h"
#include "host/host.h"
#include "sys/sys.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {
int after_runs;
void Drop() { Com_RaiseError(ERR_DROP, "dropped on purpose"); }
void After() { after_runs++; }

TEST(CommonFrame, DropErrorEndsOnlyThatFrame)
{
    after_runs = 0;
    ASSERT_EQ(chdir(dvxtest::ScratchDir().c_str()), 0);
    // A client without a window: the frame's recovery needs no renderer.
    std::string exe = "exe", set = "+set", headless = "cl_headless", one = "1";
    char* argv[] = {exe.data(), set.data(), headless.data(), one.data(), nullptr};
    Com_StartEngine(4, argv);
    Cmd_AddCommand("drop_now", Drop);   // "drop" is a game command the client forwards
    Cmd_AddCommand("after", After);
    Cvar_SetString("host_speeds", "1");

    Com_RunFrame(10);   // the start-up commands
    int frame = Log_GetFrame();
    dvxtest::PrintCapture capture;
    Cbuf_AddText("drop_now\nafter\n");
    Com_RunFrame(10);
    EXPECT_EQ(Log_GetFrame(), frame);   // the dropped frame did not complete
    EXPECT_EQ(after_runs, 0);
    std::string text = capture.Text();
    EXPECT_NE(text.find("ERROR: dropped on purpose"), std::string::npos) << text;
    EXPECT_EQ(text.find("FPS="), std::string::npos) << text;

    Com_RunFrame(10);   // the next frame starts normally with the rest of the buffer
    EXPECT_EQ(after_runs, 1);
    EXPECT_EQ(Log_GetFrame(), frame + 1);
    EXPECT_NE(capture.Text().find("FPS="), std::string::npos);
    EXPECT_STREQ(Com_LastError(), "dropped on purpose");
}

TEST(CommonFrame, TypedLinesRunInTheHeadlessClientFrame)
{
    ASSERT_EQ(chdir(dvxtest::ScratchDir().c_str()), 0);
    std::string exe = "exe", set = "+set", headless = "cl_headless", one = "1";
    char* argv[] = {exe.data(), set.data(), headless.data(), one.data(), nullptr};
    Com_StartEngine(4, argv);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Sys_ConsoleReset(fds[0], STDOUT_FILENO);
    const std::string typed = "set typed_line 1\n";
    ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

    // Without a window the client reads its console from standard input.
    Com_RunFrame(10);
    Com_RunFrame(10);
    ASSERT_NE(Cvar_Lookup("typed_line"), nullptr);
    EXPECT_STREQ(Cvar_StringOf("typed_line"), "1");
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);

    Sys_ConsoleReset(STDIN_FILENO, STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
}

TEST(CommonFrame, TooLongStartupGameIsRefusedOnceAndTheEngineRuns)
{
    ASSERT_EQ(chdir(dvxtest::ScratchDir().c_str()), 0);
    std::string exe = "exe", set = "+set", game = "game", name(116, 'g');
    std::string headless = "cl_headless", one = "1";
    char* argv[] = {exe.data(), set.data(), game.data(), name.data(), set.data(), headless.data(), one.data(), nullptr};
    dvxtest::PrintCapture capture;
    Com_StartEngine(7, argv);
    Com_RunFrame(10);
    std::string text = capture.Text();
    size_t first = text.find("refused: the folder name has 116 characters");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("refused", first + 1), std::string::npos) << "said once: " << text;
    EXPECT_STREQ(Cvar_StringOf("game"), "");
    EXPECT_STREQ(FS_GameDirName(), "./main");
}

// A command-line value of several words (its quotes taken off by the shell) stays one value, as
// one holding ';' does; a plain value is set as it is.
TEST(CommonFrame, StartupSetsKeepAValueOfSeveralWordsWhole)
{
    ASSERT_EQ(chdir(dvxtest::ScratchDir().c_str()), 0);
    std::string exe = "exe", set = "+set", headless = "cl_headless", one = "1";
    std::string words = "dv_words", words_value = "0 0 64 0 270 0", tab = "dv_tab", tab_value = "a\tb";
    std::string semi = "dv_semi", semi_value = "x;quit", plain = "dv_plain", plain_value = "7";
    char* argv[] = {exe.data(),  set.data(),       headless.data(), one.data(),  set.data(),       words.data(),
                    words_value.data(), set.data(), tab.data(),      tab_value.data(), set.data(), semi.data(),
                    semi_value.data(),  set.data(), plain.data(),    plain_value.data(), nullptr};
    Com_StartEngine(16, argv);
    Com_RunFrame(10);
    EXPECT_STREQ(Cvar_StringOf("dv_words"), "0 0 64 0 270 0");
    EXPECT_STREQ(Cvar_StringOf("dv_tab"), "a\tb");
    EXPECT_STREQ(Cvar_StringOf("dv_semi"), "x;quit");
    EXPECT_STREQ(Cvar_StringOf("dv_plain"), "7");
}

// Map changes, reconnects and game changes close and start subsystems again: a second start in
// one process sees nothing of the first, and its client closes (saving its config) again.
TEST(EngineRestart, ASecondStartKeepsNothingOfTheFirstAndClosesAgain)
{
    ASSERT_EQ(chdir(dvxtest::ScratchDir().c_str()), 0);
    std::filesystem::create_directories("main");
    std::string exe = "exe", set = "+set", headless = "cl_headless", one = "1";
    char* argv[] = {exe.data(), set.data(), headless.data(), one.data(), nullptr};
    for (int start = 0; start < 2; start++) {
        Com_StartEngine(4, argv);
        EXPECT_EQ(Cvar_Lookup("left_over"), nullptr) << "start " << start;
        Cvar_FindOrCreate("left_over", "1", 0);
        Com_ShutdownEngine();
        EXPECT_TRUE(std::filesystem::exists("main/dvx_config.cfg")) << "start " << start;
        std::filesystem::remove("main/dvx_config.cfg");
    }
}
}  // namespace

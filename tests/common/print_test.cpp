// Printing and errors: line classification, the remote-console redirect, drop errors that
// unwind, fatal and recursive errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/com_local.h"
#include "common/host_hooks.h"
#include "tests/support/engine_core.h"

namespace {
// Exercises the print and error layer on a started engine core: classifying lines, collecting
// output for a redirect, and raising errors of different severity. Drop and disconnect errors
// leave by exception and are caught in the test, while fatal and recursive ones end the process
// and so run in a child process. Redirects, server state and host hooks are global, so tests that
// set them in this process also put them back.
class Printing : public ::testing::Test {
protected:
    void SetUp() override { dvxtest::StartCore(); }
};

TEST_F(Printing, LinesAreClassifiedByTheirWording)
{
    struct row_t {
        const char* text;
        int level;
    };
    const row_t rows[] = {
        {"  ** warning: low memory\n", LOG_LEVEL_WARN},
        {"WARNING: x\n", LOG_LEVEL_WARN},
        {"file.c:3: warning: y\n", LOG_LEVEL_WARN},
        {"\x01\nError loading\n", LOG_LEVEL_ERROR},
        {"map.bsp: error: bad lump\n", LOG_LEVEL_ERROR},
        {"...loading\n", LOG_LEVEL_DEBUG},
        {"------- Checking -------\n", LOG_LEVEL_DEBUG},
        {"hello\n", LOG_LEVEL_INFO},
        {"Terror\n", LOG_LEVEL_INFO},
    };
    // "Terror" contains the word error yet stays at info level, so matching any substring would be
    // too broad.
    for (const row_t& row : rows) EXPECT_EQ(Com_ClassifyLine(row.text), row.level) << row.text;
}

std::vector<std::string> pieces;
// Storing into a vector of strings copies the text, which is needed because the caller reuses its
// buffer for the next piece.
void Collect(int, char* buffer) { pieces.push_back(buffer); }

TEST_F(Printing, RedirectFlushesLongTextInPieces)
{
    char buffer[16];
    pieces.clear();
    Com_BeginRedirect(2, buffer, sizeof buffer, Collect);
    Com_PrintMessage("%s", "abc");
    std::string long_text(40, 'L');
    Com_PrintMessage("%s", long_text.c_str());
    Com_EndRedirect();
    std::string joined;
    for (const std::string& p : pieces) {
        // Sixteen bytes leave room for 15 characters and the terminator, so the 40 letters have to
        // arrive in several pieces.
        EXPECT_LE(p.size(), 15u);
        joined += p;
    }
    EXPECT_EQ(joined, "abc" + long_text);
    // Text already waiting is flushed on its own before the long text begins; the two are not
    // merged into one piece.
    EXPECT_EQ(pieces.front(), "abc");
}

TEST_F(Printing, DropErrorUnwindsWithTheTrimmedTextAndCanRepeat)
{
    dvxtest::PrintCapture capture;
    // The second round shows that the first error was fully finished: otherwise it would count as
    // an error raised while handling another.
    for (int i = 0; i < 2; i++) {
        try {
            Com_RaiseError(ERR_DROP, "map %s not found  \n", "box");
            // Reached only if the call returns, which a drop error must not do.
            FAIL() << "a drop error returned";
        } catch (const com_unwind_t& e) {
            EXPECT_EQ(e.code, ERR_DROP);
        }
    }
    // The stored text loses its trailing blanks and line end, while the printed banner below keeps
    // them.
    EXPECT_STREQ(Com_LastError(), "map box not found");
    EXPECT_NE(capture.Text().find("********************\nERROR: map box not found  \n"), std::string::npos);
    EXPECT_EQ(Com_DisconnectReason(), nullptr);
}

TEST_F(Printing, DisconnectErrorPrintsNoBanner)
{
    dvxtest::PrintCapture capture;
    EXPECT_THROW(Com_RaiseError(ERR_DISCONNECT, "gone"), com_unwind_t);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_STREQ(Com_LastError(), "gone");
}

// A flush callback that raises an error itself. The drop error flushes the active redirect, which
// leads back into error handling before the first error is done.
void FailWhileFlushing(int, char*) { Com_RaiseError(ERR_FATAL, "second"); }

using PrintingDeath = Printing;
TEST_F(PrintingDeath, AnErrorWhileHandlingOneIsRecursive)
{
    EXPECT_EXIT(
        {
            char buffer[8];
            Com_BeginRedirect(1, buffer, sizeof buffer, FailWhileFlushing);
            Com_RaiseError(ERR_DROP, "first");
        },
        ::testing::ExitedWithCode(1), "recursive error after: first");
}

TEST_F(PrintingDeath, ErrorCommandEndsTheProgramWithItsWord)
{
    Com_RegisterErrorCommands();
    EXPECT_EXIT(dvxtest::RunCommands("error boom\n"), ::testing::ExitedWithCode(1), "boom");
}

TEST_F(Printing, ServerStateWord)
{
    EXPECT_EQ(Com_GetServerState(), SS_DEAD);
    Com_SetServerState(SS_GAME);
    EXPECT_EQ(Com_GetServerState(), SS_GAME);
    // The state outlives the test, so it goes back to dead for whatever runs next.
    Com_SetServerState(SS_DEAD);
}

// The layers above see errors and unknown commands only through the hooks the host installs.
std::string hook_calls;
void HookServerClose(const char* message, bool reconnect)
{
    hook_calls += std::string("server_close(") + message + (reconnect ? ",reconnect)" : ")");
}
void HookClientDrop() { hook_calls += "client_drop;"; }
void HookClientClose() { hook_calls += "client_close;"; }
void HookForward() { hook_calls += std::string("forward ") + Cmd_ArgAt(0) + ";"; }

TEST_F(Printing, DropErrorReachesServerAndClientThroughTheHooks)
{
    hook_calls.clear();
    Com_InstallHostHooks({HookServerClose, HookClientDrop, HookClientClose, HookForward, nullptr, nullptr});
    dvxtest::PrintCapture capture;
    EXPECT_THROW(Com_RaiseError(ERR_DROP, "bad map"), com_unwind_t);
    // The server is closed before the client is dropped, and it receives the reason with a prefix
    // and a line end.
    EXPECT_EQ(hook_calls, "server_close(Server crashed: bad map\n)client_drop;");
    hook_calls.clear();
    EXPECT_THROW(Com_RaiseError(ERR_DISCONNECT, "gone"), com_unwind_t);
    // A disconnect concerns only the client: the server hook is not called.
    EXPECT_EQ(hook_calls, "client_drop;");
    // An empty set removes the hooks, which would otherwise stay installed for later tests.
    Com_InstallHostHooks({});
}

TEST_F(Printing, UnknownCommandGoesToTheForwardHookOrIsReported)
{
    hook_calls.clear();
    Com_InstallHostHooks({nullptr, nullptr, nullptr, HookForward, nullptr, nullptr});
    // A command taken by the forward hook prints nothing; the same command is reported as unknown
    // once the hook is gone.
    EXPECT_EQ(dvxtest::RunCommands("nosuch 1\n"), "");
    EXPECT_EQ(hook_calls, "forward nosuch;");
    Com_InstallHostHooks({});
    EXPECT_EQ(dvxtest::RunCommands("nosuch 1\n"), "Unknown command \"nosuch\"\n");
}
}  // namespace

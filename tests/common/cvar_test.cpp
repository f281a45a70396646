// Console variables: registration, write protection, latching, info safety, "set",
// "cvarlist" and the info strings.
#include <gtest/gtest.h>

#include <string>

#include "common/common.h"
#include "tests/support/engine_core.h"

namespace {
// Each test starts the core afresh, sets variables through the API or console text, then checks
// the stored fields and the exact printed output. The fresh start matters: the list test expects
// precisely the three variables it registers.
class Cvars : public ::testing::Test {
protected:
    void SetUp() override { dvxtest::StartCore(); }
    // The server state is put back because the latching test raises it to SS_GAME, and a latched
    // variable takes a new value at once only while no server runs.
    void TearDown() override { Com_SetServerState(SS_DEAD); }
};

TEST_F(Cvars, RegisteringAfterAConfigurationKeepsItsValueAndAddsFlags)
{
    // "set" creates the variable without flags, so the later registration contributes CVAR_SAVED
    // but its default "3" loses to the existing "7".
    dvxtest::RunCommands("set sensitivity 7\n");
    cvar_t* var = Cvar_FindOrCreate("sensitivity", "3", CVAR_SAVED);
    EXPECT_STREQ(var->string, "7");
    EXPECT_EQ(var->value, 7.0f);
    EXPECT_EQ(var->flags, CVAR_SAVED);
    // A null default makes this a plain query: an unknown name yields null and no variable is
    // created.
    EXPECT_EQ(Cvar_FindOrCreate("missing", nullptr, 0), nullptr);
    EXPECT_STREQ(Cvar_StringOf("missing"), "");
    EXPECT_EQ(Cvar_ValueOf("sensitivity"), 7.0f);
}

TEST_F(Cvars, WriteProtectionRefusesEveryOrdinarySet)
{
    Cvar_FindOrCreate("dedicated", "0", CVAR_WRITE_PROTECTED);
    EXPECT_EQ(dvxtest::RunCommands("set dedicated 1\n"), "dedicated is write protected.\n");
    EXPECT_EQ(dvxtest::RunCommands("dedicated 1\n"), "dedicated is write protected.\n");
    EXPECT_EQ(dvxtest::RunCommands("set dedicated 1 s\n"), "dedicated is write protected.\n");
    EXPECT_STREQ(Cvar_StringOf("dedicated"), "0");
    // The forced setter bypasses the protection that stopped all three console forms above.
    Cvar_SetForced("dedicated", "1");
    EXPECT_STREQ(Cvar_StringOf("dedicated"), "1");
    // Flags are replaced here, not merged as on registration, so the write protection is gone
    // afterwards.
    cvar_t* var = Cvar_SetWithFlags("dedicated", "2", CVAR_IN_SERVERINFO);
    EXPECT_STREQ(var->string, "2");
    EXPECT_EQ(var->flags, CVAR_IN_SERVERINFO);
}

TEST_F(Cvars, LatchedValuesWaitForTheNextGame)
{
    cvar_t* var = Cvar_FindOrCreate("maxclients", "8", CVAR_LATCHED);
    // Cleared so that the check after Cvar_ApplyLatched shows that neither latching nor applying
    // marks the variable as modified.
    var->modified = 0;
    Com_SetServerState(SS_GAME);
    EXPECT_EQ(dvxtest::RunCommands("set maxclients 16\n"), "maxclients will be changed for next game.\n");
    EXPECT_EQ(dvxtest::RunCommands("set maxclients 16\n"), "");   // equal to the latched value
    EXPECT_STREQ(var->string, "8");
    EXPECT_STREQ(var->latched_string, "16");
    // The pending value is compared and replaced, not the current one: 16 gives way to 12 while
    // string still reads "8".
    EXPECT_EQ(dvxtest::RunCommands("set maxclients 12\n"), "maxclients will be changed for next game.\n");
    EXPECT_STREQ(var->latched_string, "12");
    Cvar_ApplyLatched();
    EXPECT_STREQ(var->string, "12");
    EXPECT_EQ(var->value, 12.0f);
    EXPECT_EQ(var->latched_string, nullptr);
    EXPECT_EQ(var->modified, 0);

    Com_SetServerState(SS_DEAD);
    EXPECT_EQ(dvxtest::RunCommands("set maxclients 4\n"), "");
    EXPECT_STREQ(var->string, "4");   // no server: at once
}

TEST_F(Cvars, InfoCvarsRefuseUnsafeText)
{
    EXPECT_EQ(Cvar_FindOrCreate("bad\\name", "x", CVAR_IN_USERINFO), nullptr);
    Cvar_FindOrCreate("name", "player", CVAR_IN_USERINFO);
    // Reset after registration so that the counter reflects only the two sets below: the refused
    // one leaves it at 0, the accepted one makes it 1.
    userinfo_modified = 0;
    // The quotes keep the semicolon inside the value; unquoted, it would split the line into two
    // commands.
    EXPECT_EQ(dvxtest::RunCommands("set name \"a;b\"\n"), "invalid info cvar value\n");
    EXPECT_STREQ(Cvar_StringOf("name"), "player");
    EXPECT_EQ(userinfo_modified, 0);
    dvxtest::RunCommands("set name other\n");
    EXPECT_EQ(userinfo_modified, 1);
}

TEST_F(Cvars, SetCommandForms)
{
    EXPECT_EQ(dvxtest::RunCommands("set a\n"), "usage: set <variable> <value> [u / s]\n");
    EXPECT_EQ(dvxtest::RunCommands("set a 1 x\n"), "flags can only be 'u' or 's'\n");
    dvxtest::RunCommands("set hostname box s\n");
    EXPECT_EQ(Cvar_Lookup("hostname")->flags, CVAR_IN_SERVERINFO);
    EXPECT_EQ(dvxtest::RunCommands("hostname\n"), "\"hostname\" is \"box\"\n");
    Cvar_FindOrCreate("version", "1.21 x86", 0);
    // Cvar names are exact: the line goes on to the server, refused while not connected.
    EXPECT_EQ(dvxtest::RunCommands("VERSION\n"), "Unknown command \"VERSION\"\n");
    EXPECT_EQ(dvxtest::RunCommands("version\n"), "\"version\" is \"1.21 x86\"\nrelease 1.22.0-rc.2\n");
}

TEST_F(Cvars, NumbersAreWrittenAsIntegersWhenWhole)
{
    Cvar_SetNumber("n", 2.0f);
    EXPECT_STREQ(Cvar_StringOf("n"), "2");
    // A fractional value is written with six decimals, so 2.5 becomes "2.500000".
    Cvar_SetNumber("n", 2.5f);
    EXPECT_STREQ(Cvar_StringOf("n"), "2.500000");
}

TEST_F(Cvars, ListShowsMarksSortedWithoutCase)
{
    Cvar_FindOrCreate("Zeta", "z", 0);
    Cvar_FindOrCreate("alpha", "a", CVAR_SAVED | CVAR_IN_USERINFO | CVAR_LATCHED);
    Cvar_FindOrCreate("beta", "b", CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED | CVAR_LATCHED);
    // The four mark columns are saved, userinfo, serverinfo, then protection or latching. beta has
    // both of the last two and shows only "-". Byte order would put Zeta first, as 'Z' sorts
    // before 'a'.
    EXPECT_EQ(dvxtest::RunCommands("cvarlist\n"), "*U L alpha \"a\"\n"
                                                  "  S- beta \"b\"\n"
                                                  "     Zeta \"z\"\n"
                                                  "3 cvars\n");
}

TEST_F(Cvars, UserinfoLeavesOutMsgAndHandWhileZero)
{
    Cvar_FindOrCreate("name", "player", CVAR_IN_USERINFO);
    Cvar_FindOrCreate("msg", "0", CVAR_IN_USERINFO);
    Cvar_FindOrCreate("hand", "0", CVAR_IN_USERINFO);
    Cvar_FindOrCreate("mapname", "box", CVAR_IN_SERVERINFO);
    EXPECT_STREQ(Cvar_BuildInfo(CVAR_IN_USERINFO), "\\name\\player");
    // Once nonzero, hand appears, while msg is still "0" and stays out.
    Cvar_SetString("hand", "2");
    EXPECT_STREQ(Cvar_BuildInfo(CVAR_IN_USERINFO), "\\hand\\2\\name\\player");
    EXPECT_STREQ(Cvar_BuildInfo(CVAR_IN_SERVERINFO), "\\mapname\\box");
}
}  // namespace

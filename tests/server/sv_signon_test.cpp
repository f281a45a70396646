// The sign-on answers go out as soon as the server reads each request, not at the end of the
// next game frame: a client walks the whole chain (new, the configstring and baseline pieces,
// begin) while no frame runs.
#include <string>

#include "tests/server/sv_bot_env.h"

using namespace svtest;
using namespace svbot;

namespace {

int ContinuedPieces(const std::vector<std::string>& stuffed)
{
    int count = 0;
    for (const std::string& text : stuffed)
        if ((text.rfind("cmd configstrings ", 0) == 0 || text.rfind("cmd baselines ", 0) == 0) &&
            text.find(" 0\n") == std::string::npos)
            count++;
    return count;
}

TEST(SignOn, EveryPieceIsAnsweredBetweenFrames)
{
    // Enough movers that the baselines come in several pieces, each a round trip.
    const int port = StartGame({.movers = 200});
    auto bot = Bot({.name = "eager"});
    ASSERT_TRUE(bot->Connect(port)) << bot->Error();
    // From here the server only reads and answers: its clock stands still, so no frame runs.
    bot->SetIdle([] { SV_RunFrame(0); });
    SV_RunFrame(0);   // a frame already due runs here
    const int frame = sv.frame_num;
    bot->SendCommand("new");
    sv_client_t* slot = Slot("eager");
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(bot->WaitFor([&] { return slot->state == SVCL_SPAWNED; }, 10000))
        << "stuck with " << bot->Stuffed().size() << " stuffed lines" << bot->Error();
    EXPECT_EQ(sv.frame_num, frame);
    EXPECT_GE(ContinuedPieces(bot->Stuffed()), 2) << "the level came in one piece: the chain was not walked";
    EXPECT_FALSE(bot->Configstrings().empty());
    EXPECT_GE(static_cast<int>(bot->Baselines().size()), 200);

    // The first frame still waits for the game's own frame.
    EXPECT_EQ(bot->FramesDecoded(), 0);
    bot->SetIdle(Step);
    EXPECT_TRUE(bot->WaitFor([&] { return bot->Frame().valid; })) << bot->Error();
}

}  // namespace

// Map classification by entity text: the worldspawn title and the mode bits of spawn classes.
#include "common/vote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VoteClassify, TitleAndModeBitsFromEntities)
{
    const struct {
        const char* what;
        std::string text;
        const char* title;
        int modes;
    } cases[] = {
        {"empty text", "", "", 0},
        {"no worldspawn", "{ \"classname\" \"info_player_deathmatch\" }", "", 2},
        {"worldspawn without message", "{ \"classname\" \"worldspawn\" }", "", 0},
        {"message of another entity", "{ \"message\" \"not me\" \"classname\" \"light\" }", "", 0},
        {"team spots", "{ \"classname\" \"team_cash_spawner\" } { \"classname\" \"dm_safebag\" }", "", 6},
        {"long title cut", "{ \"classname\" \"worldspawn\" \"message\" \"" + std::string(120, 't') + "\" }",
         nullptr, 0},
        // A spawn class counts as soon as it is read, even in an entity the text cuts off.
        {"cut inside a block", "{ \"classname\" \"info_player_start\" \"message", "", 1},
        {"escaped line breaks", "{ \"message\" \"Yard  \\n\\r\\nby Ann\" \"classname\" \"worldspawn\" }", "Yard - by Ann", 0},
        {"break at the end", "{ \"classname\" \"worldspawn\" \"message\" \"Yard\\n\" }", "Yard", 0},
        {"tab and raw line end", "{ \"classname\" \"worldspawn\" \"message\" \"a\\tb\nc\\q\" }", "a b c\\q", 0},
        {"deathmatch and bag", "{ \"classname\" \"info_player_deathmatch\" }{\"classname\" \"dm_safebag\"}", "", 6},
    };
    for (const auto& c : cases) {
        char title[96] = "stale";
        int modes = -1;
        Vote_ClassifyMap(c.text.c_str(), static_cast<int>(c.text.size()), title, 0, &modes);
        std::string want = c.title ? c.title : std::string(95, 't');
        EXPECT_EQ(title, want) << c.what;
        EXPECT_EQ(modes, c.modes) << c.what;
    }
    Vote_ClassifyMap("{ \"classname\" \"worldspawn\" }", 29, nullptr, 0, nullptr);   // outputs are optional
}

}  // namespace

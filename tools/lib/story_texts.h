// The sample game's story data (main/episodes/story.txt, read by the game module): the cast
// keys the story rules leave open, the help pages of the six episodes and the story lines of the
// sample episode's cast, the hired hands and the player's answers.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

// One record a line, tab-separated: "cast" index key; "help" episode row text ("|" between the
// note's lines); "line" owner role number text recording ("-" none).
std::string Tool_StoryTexts();
// The recordings the story lines name (sound/actors/story/<owner>/<role><n>.wav), spoken at
// each speaker's pitch.
std::vector<pak_file_t> Tool_StorySoundFiles();

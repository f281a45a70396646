// The player's own voice lines in the sample game: the neutral talk, the three levels of abuse,
// and the follow-me and hold orders the key commands say to characters. Their rows of
// main/voice/voices.txt and the recordings they name, under the voice tables' own folders.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

// Rows in the voice data file's form (see voice_texts.h), one a line.
std::string Tool_PlayerVoiceTexts();
// The recordings the rows name (sound/actors/player/male/<table folder>/lineNN.wav).
std::vector<pak_file_t> Tool_PlayerVoiceSoundFiles();

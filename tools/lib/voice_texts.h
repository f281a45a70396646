// The sample game's voice texts: the captions, censored captions, recordings and answers of the
// characters' and players' voice tables (main/voice/voices.txt, read by the game module at every
// map), and the recordings the texts name.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

// The data file: one line a voice line, tab-separated: table, line number, text, censored text,
// recording ("-" none), answer table ("-" none), answers (comma-separated), gesture.
std::string Tool_VoiceTexts();
// The recordings named in the data file (sound/<name>), made of tones.
std::vector<pak_file_t> Tool_VoiceSoundFiles();

// The sample game's voice texts: the captions, censored captions, recordings and answers of the
// characters' and players' voice tables (main/voice/voices.txt, read by the game module at every
// map), and the recordings the texts name.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"

// The data file: one line a voice line, tab-separated: table, line number, text, censored text,
// recording ("-" none: no line of the sample is left without one), answer table ("-" none), answers (comma-separated), gesture.
std::string Tool_VoiceTexts();
// The recordings named in the data file (sound/<name>): the voice folders spoken by espeak-ng
// (tones where it is missing), the cries tones.
std::vector<pak_file_t> Tool_VoiceSoundFiles();

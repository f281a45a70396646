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

// A line for espeak-ng: its text, a woman's voice or a man's, the voice's pitch (0-99), and the
// pitch in Hz of the stand-in made where espeak-ng is missing (0: none).
struct tool_speech_t {
    std::string text;
    bool female = false;
    int pitch = 50;
    float stand_in_hz = 0;
};
// espeak-ng's WAV file of each line, at about a quarter of full scale. A line it did not make gets
// its stand-in (a syllable a word, Tool_SpokenSamples), or stays empty without one; the build then
// says once that espeak-ng is missing.
std::vector<std::string> Tool_Speak(const std::vector<tool_speech_t>& lines);
// Says once a build that espeak-ng did not speak every line.
void Tool_WarnUnspoken();

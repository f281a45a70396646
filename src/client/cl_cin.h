// The cinematic player: movies of the engine's own .cin format (Huffman-coded 8-bit frames at
// 14 a second with a palette and raw sound) and still pictures (PCX, TGA) that a server running
// a cinematic level asks the client to show.
#pragma once

#include <cstdint>
#include <vector>

void CIN_Play(const char* name);
void CIN_Stop();
// Asks the server for the next level ("nextserver <count>" on the reliable message).
void CIN_Finish();
// The advance, once per client frame after the screen update.
void CIN_RunFrame();
// Loads an 8-bit PCX picture with its palette; false (and a message for a bad file) when it
// cannot be read.
bool CIN_LoadPcx(const char* name, std::vector<uint8_t>& picture, uint8_t palette[768], int* width, int* height);

// What the screen update reads. time: 0 nothing playing, 1 a PCX still, else the real time at
// which frame 0 was due (a movie) or the still ends (a TGA still).
struct cin_view_t {
    int time;
    bool file_open;
    const uint8_t* picture;   // null when no frame is showing
    int width, height;
    const uint8_t* palette;   // 768 bytes RGB
    bool palette_active;
    const char* still_name;
};
cin_view_t CIN_View();
void CIN_SetPaletteActive(bool active);
// The move sender: a button pressed more than a second into a movie skips it.
void CIN_ButtonPressed();

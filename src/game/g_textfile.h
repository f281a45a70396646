// The game's own text data files: one record a line, fields split at tabs.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

// The fields of a line split at tabs; a line with no tab is one field.
std::deque<std::string> G_TabFields(const std::string& line);
// Hands every line of the file to `record`, without its line end; a longer line than `limit`
// characters is cut there. False when the file does not open.
bool G_ReadTextLines(const std::string& host, size_t limit, const std::function<void(const std::string&)>& record);
// Reads `name` by G_ReadTextLines from the first place it opens in: the game folder, then main,
// each under basedir and then cddir. False when it opens nowhere.
bool G_ReadGameTextFile(const std::string& name, size_t limit, const std::function<void(const std::string&)>& record);

// Writes pak archives: the tools that build sample content and the tests that need fixture
// paks both go through this one writer.
#pragma once

#include <string>
#include <vector>

struct pak_file_t {
    std::string name;  // game path, '/' separated, at most 56 characters
    std::string data;
};

// Writes the files, in order, into a new pak at path (replacing any file there). Returns false
// when a name does not fit its directory slot or the file cannot be written.
bool Tool_WritePak(const std::string& path, const std::vector<pak_file_t>& files);

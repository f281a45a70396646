// Where the tests find the built programs, the source tree and a scratch folder.
#pragma once

#include <string>

namespace dvxtest {

std::string BinDir();
std::string SourceDir();
// A fresh, empty scratch folder for the calling test, named after it.
std::string ScratchDir();
// The whole file as bytes ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace dvxtest

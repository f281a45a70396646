// Where the tests find the built programs, the source tree and a scratch folder.
#pragma once

#include <string>

namespace dvxtest {

std::string BinDir();
std::string SourceDir();
// A fresh, empty scratch folder for the calling test (and its named part, when given). It lies
// under a short temporary folder of the test program's own, never under the build tree, so
// that game folders stay within the engine's path limits wherever the checkout lies. Asked
// again by the same test and part, the folder is emptied. Everything is removed when the
// program ends.
std::string ScratchDir(const std::string& part = "");
// The program's temporary folder that holds the scratch folders.
std::string ScratchRoot();
// The whole file as bytes ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// How many descriptors of this process are open on the file.
int OpenDescriptorsOn(const std::string& path);

}  // namespace dvxtest

// Node files of the navigation graph (navdata/<map>.nav, version 4) for the sample maps and the
// tests: a chain of nodes in a row, each seeing the node before it and the one after it, every
// route one step along the chain.
#pragma once

#include <array>
#include <string>
#include <vector>

// Node i at origins[i]; every node on the turf of the gang `group` (0 none).
std::string Tool_NavChainFile(const std::vector<std::array<float, 3>>& origins, int group);

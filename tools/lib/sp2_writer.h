// Writes sprite (.sp2) files: one picture path and size per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sp2_frame_desc_t {
    int32_t width = 32, height = 32;
    int32_t origin_x = 16, origin_y = 16;
    std::string name;   // image path, at most 63 characters
};

std::string Tool_Sp2Bytes(const std::vector<sp2_frame_desc_t>& frames, int32_t version = 2);

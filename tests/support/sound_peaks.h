// The loudness of a sound program's output over time: the peak of the left channel of 16-bit
// stereo samples in each 10 ms window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dvxtest {

inline std::vector<int> WindowPeaks(const std::string& raw, int rate)
{
    const size_t window = static_cast<size_t>(rate / 100), frames = raw.size() / 4;
    std::vector<int> peaks;
    for (size_t at = 0; window > 0 && at + window <= frames; at += window) {
        int peak = 0;
        for (size_t i = at; i < at + window; i++) {
            int16_t s;
            std::memcpy(&s, raw.data() + i * 4, 2);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

}  // namespace dvxtest

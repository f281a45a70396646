// Builds small ZIP archives for the updater's tests, including deliberately broken ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

struct entry_t {
    std::string name;
    std::string data;
    int method = 8;              // 0 stored, 8 deflated, anything else is written as stored bytes
    uint16_t flags = 0;
    bool bad_crc = false;
    int64_t declared_size = -1;  // the uncompressed size written, when not the real one
};

// A whole archive: local headers and data, central directory, end record with comment.
std::string Build(const std::vector<entry_t>& entries, const std::string& comment = "");
// Raw DEFLATE of data (zlib, best compression).
std::string Deflate(const std::string& data);

}  // namespace ziptest

// Pak archive writer: header, file data in order, then the directory of 64-byte entries.
#include "tools/lib/pak_writer.h"

#include "shared/byteorder.h"

#include <cstdio>
#include <cstring>

namespace {

// Assembles the whole archive in memory and writes it in one go: the header is filled in last
// because the directory's offset is known only once the file data is appended, and the output is
// opened only after the checks, so a rejected list leaves an existing pak untouched.
constexpr size_t kHeaderSize = 12;
constexpr size_t kEntrySize = 64;
constexpr size_t kNameSize = 56;

}  // namespace

bool Tool_WritePak(const std::string& path, const std::vector<pak_file_t>& files)
{
    std::string out(kHeaderSize, '\0');
    std::string dir;
    dir.reserve(files.size() * kEntrySize);
    for (const pak_file_t& f : files) {
        if (f.name.empty() || f.name.size() > kNameSize || f.name.find('\0') != std::string::npos)
            return false;
        if (out.size() > 0x7fffffffu - f.data.size())
            return false;
        unsigned char entry[kEntrySize] = {};
        std::memcpy(entry, f.name.data(), f.name.size());
        // Read before the data is appended, so this is the file's own offset: the first starts at
        // 12, and after 5 bytes the next starts at 17, unpadded.
        LE_WriteU32(entry + kNameSize, static_cast<uint32_t>(out.size()));
        LE_WriteU32(entry + kNameSize + 4, static_cast<uint32_t>(f.data.size()));
        out += f.data;
        dir.append(reinterpret_cast<const char*>(entry), kEntrySize);
    }
    if (out.size() + dir.size() > 0x7fffffffu)
        return false;
    std::memcpy(out.data(), "PACK", 4);
    LE_WriteU32(out.data() + 4, static_cast<uint32_t>(out.size()));
    LE_WriteU32(out.data() + 8, static_cast<uint32_t>(dir.size()));
    out += dir;

    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    // The close comes first in the expression so that it runs even after a short write; it can
    // also report buffered data that failed to reach the disk.
    ok = (std::fclose(fp) == 0) && ok;
    return ok;
}

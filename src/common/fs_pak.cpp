// Pak directory parsing and the per-pak name index.
#include "common/fs_pak.h"

#include "shared/byteorder.h"
#include "shared/shared.h"

#include <cstring>

// Turns the raw header and directory bytes of a pak into checked entries, then indexes their
// lowered names for lookup. The header parser yields the offset and count a caller needs to read
// the directory bytes, which the second parser converts. Build stores names and hashes by entry
// number and points hash slots at them; Find walks those slots, so it reports nothing until Build
// has run.
pak_status_t FS_ParsePakHeader(const unsigned char* header, int64_t file_size, pak_header_t* out)
{
    if (std::memcmp(header, "PACK", 4) != 0)
        return pak_status_t::bad_magic;
    out->dir_offset = LE_ReadU32(header + 4);
    out->dir_length = LE_ReadU32(header + 8);
    uint32_t count = out->dir_length / PAK_ENTRY_SIZE;
    if (count > static_cast<uint32_t>(PAK_MAX_ENTRIES)) {
        out->count = count > 0x7fffffffu ? 0x7fffffff : static_cast<int>(count);
        return pak_status_t::too_many;
    }
    out->count = static_cast<int>(count);
    // Only the whole entries are read, so only they must lie inside the file.
    int64_t end = static_cast<int64_t>(out->dir_offset) + static_cast<int64_t>(count) * PAK_ENTRY_SIZE;
    // An empty directory passes whatever its offset. The sum is 64-bit, so an offset near 4 GiB
    // cannot wrap round and look small.
    if (count > 0 && (end > file_size || out->dir_offset < PAK_HEADER_SIZE))
        return pak_status_t::bad_directory;
    return pak_status_t::ok;
}

pak_status_t FS_ParsePakDirectory(const unsigned char* dir, int count, int64_t file_size,
                                  std::vector<pak_entry_t>* out, int* bad_index)
{
    out->clear();
    out->reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const unsigned char* e = dir + static_cast<size_t>(i) * PAK_ENTRY_SIZE;
        pak_entry_t entry;
        const char* name = reinterpret_cast<const char*>(e);
        entry.name.assign(name, strnlen(name, PAK_NAME_SIZE));
        entry.position = LE_ReadS32(e + PAK_NAME_SIZE);
        entry.length = LE_ReadS32(e + PAK_NAME_SIZE + 4);
        // Fields are read as signed, so stored values above 0x7fffffff turn negative and fail
        // here. Widening one operand keeps the sum of two large positive values from overflowing.
        if (entry.position < 0 || entry.length < 0 ||
            static_cast<int64_t>(entry.position) + entry.length > file_size) {
            if (bad_index)
                *bad_index = i;
            out->clear();
            return pak_status_t::bad_entry;
        }
        out->push_back(std::move(entry));
    }
    return pak_status_t::ok;
}

uint32_t FS_HashPath(std::string_view lowered)
{
    uint32_t h = 2166136261u;   // FNV-1a
    for (unsigned char c : lowered) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string FS_LowerPath(std::string_view path)
{
    std::string s(path);
    Com_LowerCase(s.data());
    return s;
}

void pak_index_t::Build(const std::vector<pak_entry_t>& entries)
{
    lowered_.clear();
    hashes_.clear();
    lowered_.reserve(entries.size());
    hashes_.reserve(entries.size());
    uint32_t size = 16;
    // At least two slots per entry keep the table no more than half full: 9 entries need 18, so 16
    // doubles to 32. Find relies on the empty slots to stop.
    while (size < entries.size() * 2)
        size <<= 1;
    mask_ = size - 1;
    slots_.assign(size, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        lowered_.push_back(FS_LowerPath(entries[i].name));
        hashes_.push_back(FS_HashPath(lowered_.back()));
        // The new name is already in lowered_ but has no slot yet, so this search can only meet
        // earlier entries.
        if (Find(lowered_.back(), hashes_.back()) >= 0)
            continue;   // an earlier entry has this name
        uint32_t slot = hashes_.back() & mask_;
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask_;
        slots_[slot] = static_cast<int32_t>(i + 1);
    }
}

int pak_index_t::Find(std::string_view lowered, uint32_t hash) const
{
    if (slots_.empty())
        return -1;
    for (uint32_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        int32_t v = slots_[slot];
        if (v == 0)
            return -1;
        size_t i = static_cast<size_t>(v - 1);
        if (hashes_[i] == hash && lowered_[i] == lowered)
            return static_cast<int>(i);
    }
}

// Pak reader fuzz target: the input is a whole pak file. Header and directory parsing must
// never fault, accepted entries must lie inside the file, and the name index must find each
// accepted entry's first occurrence.
#include "common/fs_pak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PAK_HEADER_SIZE)
        return 0;
    pak_header_t h;
    if (FS_ParsePakHeader(data, static_cast<int64_t>(size), &h) != pak_status_t::ok)
        return 0;
    if (h.count > 0 && static_cast<uint64_t>(h.dir_offset) + static_cast<uint64_t>(h.count) * PAK_ENTRY_SIZE > size)
        abort();
    std::vector<pak_entry_t> entries;
    int bad = -1;
    if (FS_ParsePakDirectory(data + h.dir_offset, h.count, static_cast<int64_t>(size), &entries, &bad) != pak_status_t::ok)
        return 0;
    pak_index_t index;
    index.Build(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        const pak_entry_t& e = entries[i];
        if (e.position < 0 || e.length < 0 || static_cast<uint64_t>(e.position) + static_cast<uint64_t>(e.length) > size)
            abort();
        std::string lowered = FS_LowerPath(e.name);
        int found = index.Find(lowered, FS_HashPath(lowered));
        if (found < 0 || static_cast<size_t>(found) > i || FS_LowerPath(entries[static_cast<size_t>(found)].name) != lowered)
            abort();
    }
    return 0;
}

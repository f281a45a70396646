// Pak archive directories: parsing and checking a pak's header and directory, and the
// name index that finds an entry by game path in one hash probe. No engine services here,
// so the parser can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int PAK_HEADER_SIZE = 12;   // magic, directory offset, directory length
constexpr int PAK_ENTRY_SIZE = 64;    // one directory entry on disk
constexpr int PAK_NAME_SIZE = 56;     // name field of an entry; a full-width name has no NUL
constexpr int PAK_MAX_ENTRIES = 4096;

enum class pak_status_t {
    ok,
    bad_magic,      // not "PACK"
    too_many,       // more than PAK_MAX_ENTRIES entries
    bad_directory,  // directory outside the file
    bad_entry,      // an entry's data outside the file
};

struct pak_header_t {
    uint32_t dir_offset = 0;
    uint32_t dir_length = 0;
    int count = 0;   // dir_length / PAK_ENTRY_SIZE, rounded down
};

struct pak_entry_t {
    std::string name;     // as stored, up to the first NUL
    int32_t position = 0;
    int32_t length = 0;
};

// Reads the 12-byte header; checks the magic, the entry limit and that the directory lies
// inside a file of file_size bytes.
pak_status_t FS_ParsePakHeader(const unsigned char* header, int64_t file_size, pak_header_t* out);

// Converts count directory entries; every entry's data must lie inside the file.
// On bad_entry, *bad_index names the first offending entry.
pak_status_t FS_ParsePakDirectory(const unsigned char* dir, int count, int64_t file_size,
                                  std::vector<pak_entry_t>* out, int* bad_index);

// Case-insensitive hash of a game path, shared by the index and its callers so that one
// lowered path is hashed once per lookup however many paks are probed.
uint32_t FS_HashPath(std::string_view lowered);
// Lower-cases ASCII letters only: game paths compare without regard to case.
std::string FS_LowerPath(std::string_view path);

// Open-addressing index from lowered name to the first entry with that name in directory
// order (later duplicates never win, as a scan in directory order would find the first).
class pak_index_t {
public:
    void Build(const std::vector<pak_entry_t>& entries);
    // Entry number for a lowered path and its FS_HashPath, or -1.
    int Find(std::string_view lowered, uint32_t hash) const;

private:
    std::vector<std::string> lowered_;
    std::vector<uint32_t> hashes_;
    std::vector<int32_t> slots_;   // entry number + 1; 0 is empty
    uint32_t mask_ = 0;
};

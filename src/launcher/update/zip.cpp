// The update package reader: a ZIP archive held whole in memory, single disk, stored or
// deflated entries only, every path kept inside the staging folder, every entry's size and
// CRC-32 checked while it is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "launcher/update/update.h"
#include "launcher/update/update_local.h"
#include "shared/inflate.h"

namespace {

// Unpacks an archive starting from its tail: the end record gives the central directory, the
// directory is walked entry by entry, and an entry's local header serves only to find where its
// data begin. Names go through Zip_SafePath before a folder or file is created from them. Stored
// and deflated data both end in Zip_WriteOutput, which shares a zip_sink_t with the extraction
// loop, so limits, CRC and write errors meet in one place. The first failure ends the extraction
// with a message, and files written before it stay on disk.
constexpr uint32_t SIG_END = 0x06054b50;
// The signatures are given as Le32 returns them: the bytes 50 4B 01 02 in the archive read as
// 0x02014b50.
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_LOCAL = 0x04034b50;
// These three sizes cover the fixed parts of the records; names, extra fields and comments follow
// them, with lengths the records state themselves.
constexpr int END_SIZE = 22;
constexpr int CENTRAL_SIZE = 46;
constexpr int LOCAL_SIZE = 30;
constexpr int64_t END_SEARCH = 65535 + END_SIZE;   // the longest comment plus the record
// The whole package may not unpack to more than this: a small archive must not fill the disk.
constexpr int64_t EXTRACT_TOTAL_MAX = 4 * UPDATE_PACKAGE_MAX;

uint32_t Le16(const unsigned char* p) { return p[0] | p[1] << 8; }
// Reads byte by byte, so the offset needs no alignment. The last byte is widened before its shift,
// because 0x80 or more shifted by 24 would not fit a signed int. The caller must have checked that
// four bytes are there.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The table for the reflected CRC-32 that ZIP uses, built at compile time.
struct crc_table_t {
    uint32_t v[256];
    constexpr crc_table_t() : v()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // One step for each bit of the index. Index 128 is shifted seven times down to 1, and
            // the eighth step turns it into 0xEDB88320.
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
constexpr crc_table_t kCrc;

// One entry's output: the file, the running CRC, the byte count and the limits it may not pass.
struct zip_sink_t {
    int fd = -1;
    // The CRC starts with all bits set and is kept uninverted here; the extraction loop inverts it
    // when it compares.
    uint32_t crc = 0xFFFFFFFFu;
    int64_t count = 0;
    int64_t declared = 0;      // the entry's uncompressed size
    int64_t* total = nullptr;  // bytes of the whole package so far
    bool write_error = false;
    bool overflow = false;
};

// Refuses bytes past the entry's declared size or the package's total: such an entry is a
// CRC/size mismatch whatever it would still unpack to.
int Zip_WriteOutput(void* user, const unsigned char* bytes, int length)
{
    auto* sink = static_cast<zip_sink_t*>(user);
    if (length < 0 || sink->fd < 0) return 0;
    if (length == 0) return 1;
    // Tested before the write, so a refused piece leaves no bytes on disk. With 10 bytes declared
    // and 8 written, a piece of 3 is refused because 11 is past 10. The package total may reach
    // 512 MB.
    if (sink->count + length > sink->declared || *sink->total + length > EXTRACT_TOTAL_MAX) {
        sink->overflow = true;
        return 0;
    }
    if (Update_WriteAll(sink->fd, bytes, (size_t)length) != 0) {
        sink->write_error = true;
        return 0;
    }
    uint32_t c = sink->crc;
    for (int i = 0; i < length; i++) c = kCrc.v[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    sink->crc = c;
    sink->count += length;
    *sink->total += length;
    return 1;
}

// Creates every folder of a relative path below the destination (the path's own last part
// only when folder is set), refusing a link or a file on the way.
bool MakeParents(const std::string& destination, const char* relative, bool folder)
{
    // For "a/b/c.txt" without folder this makes a and a/b and stops at the last part; with folder
    // set, c.txt would become a folder as well.
    std::string path = destination;
    const char* p = relative;
    while (*p) {
        const char* slash = std::strchr(p, '/');
        if (!slash && !folder) break;
        size_t len = slash ? (size_t)(slash - p) : std::strlen(p);
        path += '/';
        path.append(p, len);
        // An existing name is accepted here, since an earlier entry may have made the folder. The
        // lstat below then decides, and it does not follow a link, so a link to a folder fails the
        // test too.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (!slash) break;
        p = slash + 1;
    }
    return true;
}

}  // namespace

// Turns an archive name into a relative path with forward slashes. The name is not terminated, so
// length alone bounds it, and folder must not be null. The name "a\b\" gives "a/b" with folder
// set. After a false return the contents of out mean nothing.
bool Zip_SafePath(const char* name, int length, char* out, int out_size, bool* folder)
{
    if (!name || !out || length < 1 || length >= out_size) return false;
    for (int i = 0; i < length; i++) {
        char c = name[i];
        // A zero byte would cut the name short in later C string calls, and a colon can name a
        // drive.
        if (c == '\0' || c == ':') return false;
        // Backslashes are turned before the parts are tested, so "..\x" is caught just like
        // "../x".
        out[i] = c == '\\' ? '/' : c;
    }
    out[length] = '\0';
    if (out[0] == '/') return false;
    *folder = out[length - 1] == '/';
    if (*folder) out[--length] = '\0';
    if (length == 0) return false;
    // Every part between separators: not empty, not "..".
    const char* part = out;
    // Runs up to and including the terminator, which closes the last part. In "a/../b" the slash
    // at index 4 closes a part of length 2 that starts at index 2, and the name is refused; "a//b"
    // fails on its empty part.
    for (int i = 0; i <= length; i++) {
        if (out[i] != '/' && out[i] != '\0') continue;
        int plen = (int)(out + i - part);
        if (plen == 0 || (plen == 2 && part[0] == '.' && part[1] == '.')) return false;
        part = out + i + 1;
    }
    return true;
}

bool Zip_ReadArchive(const char* path, std::string* out, char* error, int error_size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Update_Fail(error, error_size, "Could not open downloaded update archive.");
    struct stat st;
    // The size and type are taken from the open descriptor, so they belong to the very file that
    // is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < END_SIZE + 1 || st.st_size > UPDATE_PACKAGE_MAX) {
        close(fd);
        return Update_Fail(error, error_size, "Update archive has invalid size.");
    }
    try {
        out->resize((size_t)st.st_size);
    } catch (...) {
        close(fd);
        return Update_Fail(error, error_size, "Out of memory reading update archive.");
    }
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = read(fd, out->data() + done, out->size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A read of nothing means the file became shorter after fstat; the count then falls short
        // and is reported after the close.
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    if (done != out->size()) return Update_Fail(error, error_size, "Failed to read update archive.");
    return true;
}

bool Zip_ExtractAll(const char* archive_path, const char* destination, char* error, int error_size)
{
    Update_MakeDirs(destination);
    std::string data;
    if (!Zip_ReadArchive(archive_path, &data, error, error_size)) return false;
    return Zip_ExtractBuffer(reinterpret_cast<const unsigned char*>(data.data()), (int64_t)data.size(), destination,
                             error, error_size);
}

// The buffer must stay valid for the whole call. A file that already exists under an entry's name
// is overwritten, so of two entries with the same name the later one stays.
bool Zip_ExtractBuffer(const unsigned char* data, int64_t size, const char* destination, char* error, int error_size)
{
    if (size < END_SIZE + 1 || size > UPDATE_PACKAGE_MAX)
        return Update_Fail(error, error_size, "Update archive has invalid size.");
    Update_MakeDirs(destination);

    // The end record: the last signature whose comment reaches exactly to the end.
    int64_t end_pos = -1;
    int64_t lowest = size > END_SEARCH ? size - END_SEARCH : 0;
    for (int64_t pos = size - END_SIZE; pos >= lowest; pos--) {
        // The comment length must fit as well, so signature bytes inside a comment are not taken
        // for the record. In an archive of 1000 bytes with a 10-byte comment the record is at 968,
        // since 968 + 22 + 10 = 1000.
        if (Le32(data + pos) == SIG_END && pos + END_SIZE + Le16(data + pos + 20) == size) {
            end_pos = pos;
            break;
        }
    }
    if (end_pos < 0) return Update_Fail(error, error_size, "Invalid ZIP directory footer.");
    const unsigned char* end = data + end_pos;
    if (Le16(end + 4) != 0 || Le16(end + 6) != 0)
        return Update_Fail(error, error_size, "Multi-disk ZIP archives are not supported.");
    uint32_t entries = Le16(end + 10);
    if (Le16(end + 8) != entries || entries == 0)
        return Update_Fail(error, error_size, "Update archive contains no entries.");
    // Held in 64 bits, so sums of the 32-bit fields cannot wrap in the bounds checks that follow.
    int64_t dir_offset = Le32(end + 16), dir_size = Le32(end + 12);
    if (dir_offset > end_pos || dir_size > end_pos - dir_offset)
        return Update_Fail(error, error_size, "Corrupt ZIP central directory bounds.");
    int64_t dir_end = dir_offset + dir_size;

    const std::string dest = destination;
    std::unique_ptr<inflate_state_t> inflater;   // made at the first deflated entry, reset for each
    int64_t total = 0;
    int64_t pos = dir_offset;
    for (uint32_t i = 0; i < entries; i++) {
        // The space check comes first, as the signature may be read only when a whole fixed record
        // is left.
        if (dir_end - pos < CENTRAL_SIZE || Le32(data + pos) != SIG_CENTRAL)
            return Update_Fail(error, error_size, "Corrupt ZIP central directory entry.");
        const unsigned char* cd = data + pos;
        // Sizes and CRC come from the central record, because a local header may leave them zero
        // when a data descriptor follows the data.
        uint32_t flags = Le16(cd + 8), method = Le16(cd + 10), crc = Le32(cd + 16);
        int64_t packed = Le32(cd + 20), unpacked = Le32(cd + 24);
        int name_len = (int)Le16(cd + 28);
        int64_t extra_len = Le16(cd + 30), comment_len = Le16(cd + 32), local = Le32(cd + 42);
        if (CENTRAL_SIZE + name_len + extra_len + comment_len > dir_end - pos)
            return Update_Fail(error, error_size, "Corrupt ZIP entry header length.");
        // Moves on to the next record before the entry is handled, so the folder branch can simply
        // continue.
        pos += CENTRAL_SIZE + name_len + extra_len + comment_len;
        if (flags & 1) return Update_Fail(error, error_size, "Encrypted ZIP entries are not supported.");

        char rel[UPDATE_PATH_MAX];
        bool folder = false;
        if (!Zip_SafePath(reinterpret_cast<const char*>(cd + CENTRAL_SIZE), name_len, rel, sizeof rel, &folder))
            return Update_Fail(error, error_size, "Unsafe or invalid path in update archive.");
        if (dest.size() + 1 + std::strlen(rel) >= UPDATE_PATH_MAX)
            return Update_Fail(error, error_size, "Archive path exceeds MAX_PATH.");
        if (folder) {
            if (!MakeParents(dest, rel, true))
                return Update_Fail(error, error_size, "Could not create staged file %s.", rel);
            continue;
        }

        // Compared this way, a directory offset below 30 gives a negative limit and refuses every
        // entry, so the header read next lies wholly before the directory.
        if (local > dir_offset - LOCAL_SIZE || Le32(data + local) != SIG_LOCAL)
            return Update_Fail(error, error_size, "Corrupt ZIP local file header.");
        // The local header's own name and extra lengths are used, as its extra field can differ in
        // length from the central one.
        int64_t data_pos = local + LOCAL_SIZE + Le16(data + local + 26) + Le16(data + local + 28);
        if (data_pos > dir_offset) return Update_Fail(error, error_size, "ZIP local header extends past directory.");
        if (packed > dir_offset - data_pos)
            return Update_Fail(error, error_size, "ZIP compressed entry extends past archive.");

        std::string out_path = dest + "/" + rel;
        zip_sink_t sink;
        sink.declared = unpacked;
        sink.total = &total;
        // The descriptor stays -1 when the folders cannot be made, so the one test below covers
        // both failures. O_NOFOLLOW refuses a link in the last part of the path, which MakeParents
        // does not look at.
        if (MakeParents(dest, rel, false))
            sink.fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (sink.fd < 0) return Update_Fail(error, error_size, "Could not create staged file %s.", rel);

        bool ok = true;
        if (method == 0) {
            if (packed != unpacked) {
                close(sink.fd);
                return Update_Fail(error, error_size, "Corrupt stored entry size for %s.", rel);
            }
            // Stored data goes out in pieces that fit the output callback's int count.
            for (int64_t done = 0; ok && done < packed;) {
                int piece = (int)std::min<int64_t>(packed - done, 1 << 20);
                ok = Zip_WriteOutput(&sink, data + data_pos + done, piece) != 0;
                done += piece;
            }
        } else if (method == 8) {
            if (!inflater) inflater.reset(new (std::nothrow) inflate_state_t);
            if (!inflater) {
                close(sink.fd);
                return Update_Fail(error, error_size, "Out of memory initializing ZIP inflater.");
            }
            Inflate_Reset(inflater.get());
            // The compressed data is at most 128 MB, so its length fits the decoder's int.
            inflate_result_t r = Inflate_Run(inflater.get(), data + data_pos, (int)packed, nullptr, true,
                                             Zip_WriteOutput, &sink);
            // When the sink stopped the decoder, the cause is a limit or the disk, and the checks
            // after the close report that instead.
            if (r != INFLATE_DONE && !sink.overflow && !sink.write_error) {
                close(sink.fd);
                return Update_Fail(error, error_size, "ZIP inflate failed for %s (%s).", rel, Inflate_ResultText(r));
            }
            ok = r == INFLATE_DONE;
        } else {
            close(sink.fd);
            return Update_Fail(error, error_size, "Unsupported ZIP compression method %u for %s.", method, rel);
        }
        // The close comes first in the condition so that it runs in either case; its result counts
        // because a delayed write error may appear only there.
        if (close(sink.fd) != 0 || sink.write_error)
            return Update_Fail(error, error_size, "Disk write error extracting %s.", rel);
        // The count catches data that ended early. An empty entry leaves the CRC at its start
        // value, which inverts to 0, the CRC-32 of no bytes.
        if (!ok || sink.overflow || sink.count != unpacked || (sink.crc ^ 0xFFFFFFFFu) != crc)
            return Update_Fail(error, error_size, "CRC/size mismatch extracting %s.", rel);
    }
    return true;
}

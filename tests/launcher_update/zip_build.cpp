// ZIP archives for the updater's tests: deflated through zlib, CRC-32 from zlib.
#include "tests/launcher_update/zip_build.h"

#include <zlib.h>

namespace ziptest {

namespace {

// Appends the low 16 bits, low byte first as ZIP fields are stored. Higher bits are dropped, so a
// count of 65536 would be written as 0.
void Put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
// Low half first: 0x04034b50 comes out as the bytes 50 4B 03 04.
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

}  // namespace

std::string Deflate(const std::string& data)
{
    z_stream z{};
    // Negative window bits make zlib write raw DEFLATE without its own header and checksum, which
    // is the form ZIP method 8 holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that the single Z_FINISH call can write the whole stream;
    // total_out then gives the length to keep.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Build(const std::vector<entry_t>& entries, const std::string& comment)
{
    std::string body, central;
    for (const entry_t& e : entries) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)e.data.data(), (uInt)e.data.size());
        // The changed value goes into both the local and the central header, so the two agree and
        // only the data contradicts them.
        if (e.bad_crc) crc ^= 0x5A5A5A5A;
        std::string packed = e.method == 8 ? Deflate(e.data) : e.data;
        // Changes the uncompressed size alone; the compressed size stays that of the bytes really
        // written.
        uint32_t size = e.declared_size >= 0 ? (uint32_t)e.declared_size : (uint32_t)e.data.size();
        // Taken before the local header is appended, because the central record must point at that
        // header's start.
        uint32_t offset = (uint32_t)body.size();
        Put32(body, 0x04034b50);
        Put16(body, 20);
        Put16(body, e.flags);
        Put16(body, (uint32_t)e.method);
        Put32(body, 0);   // time and date
        Put32(body, crc);
        Put32(body, (uint32_t)packed.size());
        Put32(body, size);
        Put16(body, (uint32_t)e.name.size());
        Put16(body, 0);
        body += e.name;
        body += packed;

        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, (uint32_t)e.method);
        Put32(central, 0);
        Put32(central, crc);
        Put32(central, (uint32_t)packed.size());
        Put32(central, size);
        Put16(central, (uint32_t)e.name.size());
        Put16(central, 0);   // extra
        Put16(central, 0);   // comment
        Put16(central, 0);   // disk
        Put16(central, 0);   // internal attributes
        Put32(central, 0);   // external attributes
        Put32(central, offset);
        central += e.name;
    }
    // The directory starts right after the bodies, so body.size() serves below as its offset. The
    // end record takes 22 bytes plus the comment.
    std::string out = body + central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint32_t)entries.size());
    Put16(out, (uint32_t)entries.size());
    Put32(out, (uint32_t)central.size());
    Put32(out, (uint32_t)body.size());
    Put16(out, (uint32_t)comment.size());
    out += comment;
    return out;
}

}  // namespace ziptest

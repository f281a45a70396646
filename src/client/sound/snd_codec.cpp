// WAV and Ogg Vorbis decoding: the RIFF chunk walk that checks every size against the file
// before anything is read, the Ogg page check (checksum, one logical stream, start and end
// flags) made before the Vorbis decoder sees a byte, and the decoding of a whole file to floats.
// Each returns null or a short reason that the caller prints with the path.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/sound/snd_local.h"
#include "shared/byteorder.h"

namespace {
// One static buffer shared by each Reason call, so a returned message holds until the next call
// overwrites it. The caller should print or copy it before opening another sound.
char reason_text[256];

const char* Reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into reason_text and returns that buffer, cutting longer messages to 255 characters.
// Nothing is allocated and the caller frees nothing. The string arguments must not point into
// reason_text itself; the callers here pass constants or bytes of the file.
const char* Reason(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason_text, sizeof reason_text, format, args);
    va_end(args);
    return reason_text;
}

struct codec_name_t {
    int tag;
    const char* name;
};
// Used just to word refusals: a tag listed here is still unsupported. A tag that is missing from
// the table gets the generic text of WAV_CodecName.
constexpr codec_name_t kCodecNames[] = {
    {0x0002, "Microsoft ADPCM"}, {0x0006, "A-law"},        {0x0007, "mu-law"}, {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},        {0x0050, "MPEG"},         {0x0055, "MP3"},    {0x0161, "WMA"},
    {0x0162, "WMA"},             {0x1610, "AAC"},          {0x674F, "Vorbis in WAV"},
    {0x6750, "Vorbis in WAV"},   {0x6751, "Vorbis in WAV"}, {0xF1AC, "FLAC"},
};

struct error_text_t {
    int code;
    const char* text;
};
// Texts for the decoder's error numbers, looked up by OGG_ErrorText. Two of the numbers are also
// raised by the checks in this file, through the constants below, so that a file refused early
// reads the same as one refused by the decoder.
constexpr error_text_t kOggErrors[] = {
    {3, "out of memory"},
    {4, "uses floor type 0, which the decoder does not support"},
    {10, "truncated (unexpected end of the file)"},
    {20, "invalid Vorbis setup header"},
    {21, "invalid Vorbis stream"},
    {30, "corrupt Ogg page (no capture pattern)"},
    {31, "corrupt Ogg page (stream structure version)"},
    {32, "corrupt Ogg page (continued-packet flag)"},
    {33, "more than one logical stream (chained or multiplexed Ogg)"},
    {34, "invalid first page"},
    {35, "bad packet type (not Vorbis headers)"},
    {36, "no last page (truncated?)"},
    {38, "Ogg Skeleton streams are not supported"},
    {39, "invalid granule position"},
};
constexpr int kErrorBadGranule = 39;
constexpr int kErrorBadSetup = 20;

// The standard base of WAVE_FORMAT_EXTENSIBLE sub-formats, after the 2-byte tag.
constexpr uint8_t kSubFormatBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr int kOggPageHeader = 27;   // bytes before the segment table
constexpr uint64_t kMaxGranule = 1ull << 50;
// One Vorbis packet gives at most 4096 frames and takes at least a byte: a file can announce
// no more than that many frames per byte.
constexpr long long kFramesPerByte = 4096;

// Compares four bytes without any length check: the caller must already know that p has four
// readable bytes.
bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The byte table for the Ogg checksum: polynomial 0x04C11DB7, highest bit first, no reflection.
// Entry 1 starts as 1 << 24, is shifted seven times to 0x80000000, and the eighth step drops the
// top bit and leaves 0x04C11DB7.
struct crc_table_t {
    uint32_t v[256];
    constexpr crc_table_t() : v()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; b++) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            v[i] = r;
        }
    }
};
constexpr crc_table_t kCrc;

// Takes the running value and returns the new one, with no final inversion. Feeding a page in
// pieces therefore gives the same result as feeding it whole, which OGG_CheckPages relies on.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++) crc = (crc << 8) ^ kCrc.v[((crc >> 24) ^ bytes[i]) & 0xff];
    return crc;
}

// The first packets of a checked stream, joined across pages (at most count of them).
std::vector<std::vector<uint8_t>> FirstPackets(const uint8_t* bytes, int size, int count)
{
    // The last element is the packet still being filled. It may be empty or unfinished when the
    // pages run out, so a size equal to count does not prove that the last packet is complete.
    std::vector<std::vector<uint8_t>> packets(1);
    long long pos = 0;
    while (pos + kOggPageHeader <= size) {
        const uint8_t* p = bytes + pos;
        int segments = p[26];
        const uint8_t* body = p + kOggPageHeader + segments;
        for (int i = 0; i < segments; i++) {
            // No bounds check here: OGG_CheckPages must have passed first, as it proves that each
            // page's segment table and body lie inside the file.
            packets.back().insert(packets.back().end(), body, body + p[kOggPageHeader + i]);
            body += p[kOggPageHeader + i];
            // Lacing values 255 and 45 make one packet of 300 bytes. A packet of exactly 255 bytes
            // needs a 0 after its 255, and a page that ends on 255 leaves the packet open for the
            // next page.
            if (p[kOggPageHeader + i] < 255) {   // a lacing value below 255 ends the packet
                if (static_cast<int>(packets.size()) == count) return packets;
                packets.emplace_back();
            }
        }
        pos = body - bytes;
    }
    return packets;
}

// The comment header's lengths must lie inside it: the decoder sizes its tables from them
// before it reads a byte of them.
bool CommentsFit(const std::vector<uint8_t>& packet)
{
    size_t n = packet.size();
    // 11 bytes are the type byte, the six letters and the vendor length, so the read below stays
    // inside the packet.
    if (n < 11 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return true;   // the decoder judges it
    size_t pos = 7;
    uint64_t vendor = LE_ReadU32(packet.data() + pos);
    pos += 4;
    // Lengths are compared with what is left, n - pos, and not added to pos first. As pos never
    // passes n, the subtraction cannot wrap.
    if (vendor > n - pos) return false;
    pos += vendor;
    if (n - pos < 4) return false;
    uint64_t comments = LE_ReadU32(packet.data() + pos);
    pos += 4;
    // Each comment takes at least its own 4-byte length, so 40 bytes left can hold at most 10
    // comments. This bounds the loop, and refuses a huge count before the decoder sees it.
    if (comments > (n - pos) / 4) return false;
    for (uint64_t i = 0; i < comments; i++) {
        if (n - pos < 4) return false;
        uint64_t length = LE_ReadU32(packet.data() + pos);
        pos += 4;
        if (length > n - pos) return false;
        pos += length;
    }
    return true;
}

}  // namespace

// Names the codec from the first packet, checks the pages, then the comment header, and only then
// hands the bytes to the decoder. On success the caller owns *handle and must end it with
// Vorbis_Close; on failure *handle stays null, though *channels and *frames may already have been
// written.
const char* OGG_Open(const uint8_t* bytes, int size, snd_vorbis_t** handle, int* channels, int* rate, int* frames)
{
    *handle = nullptr;
    if (size < 4 || !Is(bytes, "OggS")) return "not an Ogg file";
    // The first test makes bytes[26], the segment count, readable. The second leaves room for the
    // 27-byte header, the segment table and 8 bytes of packet, the longest signature compared
    // below.
    if (size <= 26 || size < bytes[26] + 35) return "truncated (unexpected end of the file)";
    const uint8_t* packet = bytes + kOggPageHeader + bytes[26];
    if (std::memcmp(packet, "\x01vorbis", 7) == 0) {
        // Vorbis: go on.
    } else if (std::memcmp(packet, "OpusHead", 8) == 0) {
        return "unsupported codec: Ogg Opus (Ogg Vorbis only)";
    } else if (std::memcmp(packet, "\x7f" "FLAC", 5) == 0) {
        return "unsupported codec: Ogg FLAC (Ogg Vorbis only)";
    } else if (std::memcmp(packet, "Speex", 5) == 0) {
        return "unsupported codec: Ogg Speex (Ogg Vorbis only)";
    } else if (std::memcmp(packet, "fishead", 7) == 0) {
        return "Ogg Skeleton streams are not supported";
    } else {
        return "unsupported codec: the Ogg stream is not Vorbis";
    }
    // Must come before FirstPackets, which trusts the page sizes.
    if (const char* reason = OGG_CheckPages(bytes, size)) return reason;
    std::vector<std::vector<uint8_t>> headers = FirstPackets(bytes, size, 2);
    if (headers.size() == 2 && !CommentsFit(headers[1]))
        return Reason("not a valid Ogg Vorbis file: %s", OGG_ErrorText(kErrorBadSetup));
    int error = 0;
    snd_vorbis_t* v = Vorbis_OpenMemory(bytes, size, &error);
    if (!v) return Reason("not a valid Ogg Vorbis file: %s", OGG_ErrorText(error));
    unsigned r;
    Vorbis_Info(v, channels, &r);
    const char* reason = nullptr;
    if (*channels != 1 && *channels != 2) {
        reason = Reason("%i channels: only mono and stereo are supported", *channels);
    } else if (r < SND_MIN_RATE || r > SND_MAX_RATE) {
        reason = Reason("sample rate %u Hz is outside %i..%i", r, SND_MIN_RATE, SND_MAX_RATE);
    } else {
        // A zero length may be an error or an empty stream, so the error is taken right after it
        // to tell them apart. The announced length is also held against the file size: 1000 bytes
        // may announce at most 4,096,000 frames. This keeps a small file from making OGG_DecodeAll
        // allocate a huge buffer.
        unsigned length = Vorbis_LengthFrames(v);
        int error_code = Vorbis_TakeError(v);
        if (length == 0)
            reason = error_code ? Reason("not a valid Ogg Vorbis file: %s", OGG_ErrorText(error_code)) : "no samples";
        else if (length > static_cast<unsigned>(SND_MAX_FRAMES) || length > size * kFramesPerByte)
            reason = Reason("%u sample frames: more than %i", length, SND_MAX_FRAMES);
        *frames = static_cast<int>(length);
    }
    // The decoder is already open at this point, so a refusal has to close it here.
    if (reason) {
        Vorbis_Close(v);
        return reason;
    }
    *rate = static_cast<int>(r);
    *handle = v;
    return nullptr;
}

// Never returns null, so the result can go straight into a format. Passing -1, which matches no
// entry, asks for the generic text.
const char* WAV_CodecName(int tag)
{
    for (const codec_name_t& c : kCodecNames)
        if (c.tag == tag) return c.name;
    return "an unknown codec";
}

const char* OGG_ErrorText(int code)
{
    for (const error_text_t& e : kOggErrors)
        if (e.code == code) return e.text;
    return "decoder error";
}

// Checksum of one contiguous block, starting from zero. To match the value stored in an Ogg page,
// the four checksum bytes of that page must be zero in the block.
uint32_t OGG_Crc(const uint8_t* bytes, size_t size) { return CrcUpdate(0, bytes, size); }

// Works in two passes: the walk only records where the chunks lie, then the fields are checked in
// order: format, data size, loop. The samples are not touched. The fields of info that describe
// the format and data are filled in at the end, after the last check that can refuse the file.
const char* WAV_ParseHeader(const uint8_t* bytes, int size, wav_info_t* info)
{
    *info = {};
    // -1 means no loop, as 0 is a valid loop start.
    info->loop_start = -1;
    if (size < 12 || !Is(bytes, "RIFF") || !Is(bytes + 8, "WAVE")) return "not a WAV file (no RIFF / WAVE header)";
    if (size < 20) return "no fmt chunk";

    // Offsets point at chunk contents, except mark, which points at the LIST chunk's own header;
    // -1 means not found. They are 64-bit so that adding a chunk length near 2^31 cannot overflow.
    long long fmt = -1, fmt_len = 0, data = -1, data_len = 0, cue = -1, cue_len = 0, mark = -1;
    bool list_seen_after_cue = false;
    long long pos = 12;
    // Fewer than 8 bytes at the end cannot hold a chunk header and are ignored.
    while (size - pos >= 8) {
        const uint8_t* id = bytes + pos;
        uint32_t len = LE_ReadU32(bytes + pos + 4);
        // With the top bit ruled out, each length fits an int, which the casts in the messages
        // below depend on.
        if (len & 0x80000000u)
            return Reason("chunk '%.4s' at byte %i has an impossible length (%u)", reinterpret_cast<const char*>(id),
                          static_cast<int>(pos), len);
        long long remaining = size - pos - 8;
        // The first fmt, data and cue chunks count. A repeated one falls through to the last
        // branch and is skipped like an unknown chunk.
        if (Is(id, "fmt ") && fmt < 0) {
            if (len > remaining)
                return Reason("truncated: the fmt chunk says %i bytes, only %i follow", static_cast<int>(len),
                              static_cast<int>(remaining));
            fmt = pos + 8;
            fmt_len = len;
        } else if (Is(id, "data") && data < 0) {
            // The offset and length are kept even when the chunk runs past the end of the file.
            // The walk then stops, and the truncation is reported after the format checks, so an
            // unsupported codec is named first.
            data = pos + 8;
            data_len = len;
            if (len > remaining) break;
        } else if (Is(id, "cue ") && cue < 0) {
            if (len > remaining)
                return Reason("truncated: the cue chunk says %i bytes, only %i follow", static_cast<int>(len),
                              static_cast<int>(remaining));
            cue = pos + 8;
            cue_len = len;
        } else if (Is(id, "LIST") && cue >= 0 && !list_seen_after_cue) {
            list_seen_after_cue = true;
            if (size - pos >= 32 && Is(bytes + pos + 28, "mark")) mark = pos;
            if (len > remaining) break;
        } else if (len > remaining) {
            break;
        }
        // A chunk of 5 bytes moves pos by 8 + 5 + 1 = 14.
        pos += 8 + static_cast<long long>(len) + (len & 1);   // chunks are padded to even lengths
    }

    if (fmt < 0) return "no fmt chunk";
    if (fmt_len < 16) return Reason("the fmt chunk is %i bytes, at least 16 are needed", static_cast<int>(fmt_len));
    const uint8_t* f = bytes + fmt;
    // Kept apart from tag, which the extensible case replaces by the sub-format: the legacy flag
    // at the end needs the tag as written in the file.
    int own_tag = LE_ReadU16(f);
    int tag = own_tag;
    int channels = LE_ReadU16(f + 2);
    // The mask keeps the value from turning negative in an int; the range check below then judges
    // it.
    int rate = static_cast<int>(LE_ReadU32(f + 4) & 0x7fffffff);
    int block_align = LE_ReadU16(f + 12);
    int bits = LE_ReadU16(f + 14);
    if (tag == 0xFFFE) {
        // 40 bytes cover the basic fields, the extension size and its 22 bytes, so the reads up to
        // f + 39 are inside the chunk.
        if (fmt_len < 40 || LE_ReadU16(f + 16) < 22) return "WAVE_FORMAT_EXTENSIBLE with a short fmt chunk";
        unsigned valid_bits = LE_ReadU16(f + 18);
        int sub_tag = LE_ReadU16(f + 24);
        bool base = std::memcmp(f + 26, kSubFormatBase, sizeof kSubFormatBase) == 0;
        if (!base || (sub_tag != 1 && sub_tag != 3))
            return Reason("unsupported codec: WAVE_FORMAT_EXTENSIBLE with sub-format %s; use PCM, IEEE float or Ogg "
                          "Vorbis",
                          base ? WAV_CodecName(sub_tag) : WAV_CodecName(-1));
        // 24 valid bits in 32-bit samples are refused, not converted.
        if (valid_bits != static_cast<unsigned>(bits))
            return Reason("%u valid bits in %i-bit samples are not supported (write %u-bit samples)", valid_bits, bits,
                          valid_bits);
        tag = sub_tag;
    }
    if (tag != 1 && tag != 3)
        return Reason("unsupported codec: format tag 0x%04x (%s); use PCM, IEEE float or Ogg Vorbis",
                      static_cast<unsigned>(tag), WAV_CodecName(tag));
    if (channels != 1 && channels != 2) return Reason("%i channels: only mono and stereo are supported", channels);
    if (tag == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Reason("unsupported sample size: %i-bit PCM (8, 16, 24 or 32 bit)", bits);
    if (tag == 3 && bits != 32) return Reason("unsupported sample size: %i-bit float (32 bit)", bits);
    // 16-bit stereo needs 2 * 16 / 8 = 4. Passing this check also proves that block_align is not
    // zero, so the divisions below are sound.
    if (block_align != channels * bits / 8)
        return Reason("inconsistent fmt chunk: block align %i, %i channels of %i bits need %i", block_align, channels,
                      bits, channels * bits / 8);
    if (rate < SND_MIN_RATE || rate > SND_MAX_RATE)
        return Reason("sample rate %i Hz is outside %i..%i", rate, SND_MIN_RATE, SND_MAX_RATE);

    if (data < 0) return "no data chunk";
    if (data_len > size - data)
        return Reason("truncated: the data chunk says %i bytes, only %i follow", static_cast<int>(data_len),
                      static_cast<int>(size - data));
    if (data_len % block_align != 0)
        return Reason("the data chunk (%i bytes) is not a whole number of %i-byte sample frames",
                      static_cast<int>(data_len), block_align);
    long long frames = data_len / block_align;
    if (frames == 0) return "no samples";
    if (frames > SND_MAX_FRAMES)
        return Reason("%i sample frames: more than %i", static_cast<int>(frames), SND_MAX_FRAMES);

    if (cue >= 0) {
        if (cue_len < 28) return Reason("the cue chunk is %i bytes, a cue point needs 28", static_cast<int>(cue_len));
        // The sample offset of the first cue point: 4 bytes of point count, then 20 bytes into the
        // point. Read as signed, so an offset of 2^31 or more turns negative and is refused.
        int loop = LE_ReadS32(bytes + cue + 24);
        if (loop < 0 || loop >= frames)
            return Reason("loop start %i (cue point) is not inside the %i sample frames", loop, static_cast<int>(frames));
        info->loop_start = loop;
        if (mark >= 0) {
            // 64-bit, so that loop + length cannot overflow before it is compared with frames.
            long long length = LE_ReadS32(bytes + mark + 24);
            if (length < 0 || loop + length > frames)
                return Reason("loop end %i (cue point + LIST mark length) is past the end (%i sample frames)",
                              static_cast<int>(loop + length), static_cast<int>(frames));
            // A loop start of 1000 with a length of 500 gives 1500 frames, and data after that is
            // left out. When both are 0 the full length stays.
            if (loop + length > 0) frames = loop + length;   // the sound ends at the loop end
        }
    }
    info->format = tag;
    info->channels = channels;
    info->rate = rate;
    info->bits = bits;
    info->frames = static_cast<int>(frames);
    info->data_offset = static_cast<int>(data);
    // True for plain PCM, mono, 8 or 16 bits, at most 44100 Hz. PCM wrapped in the extensible
    // format does not count.
    info->legacy = own_tag == 1 && channels == 1 && (bits == 8 || bits == 16) && rate <= 44100;
    return nullptr;
}

// Walks the file page by page and accepts it only if the pages fill it exactly, from one page with
// the beginning flag to one with the end flag. It reads nothing but page structure; the packets
// are not judged here.
const char* OGG_CheckPages(const uint8_t* bytes, int size)
{
    if (size <= 0) return Reason("truncated: no end-of-stream page (%i pages)", 0);
    long long pos = 0;
    int page = 0;
    uint32_t serial = 0;
    bool ended = false;
    for (;;) {
        // Reached with ended set only when bytes remain, since a last page that ends exactly at
        // size returns at the bottom of the loop.
        if (ended)
            return Reason("%i bytes after the end-of-stream page (chained streams are not supported)",
                          static_cast<int>(size - pos));
        long long left = size - pos;
        const uint8_t* p = bytes + pos;
        if (left < kOggPageHeader) return Reason("truncated: page %i is incomplete", page);
        if (!Is(p, "OggS")) return Reason("corrupt: page %i has no capture pattern", page);
        int segments = p[26];
        // Checked before the segment table is summed, as the table itself may be cut off.
        if (left < kOggPageHeader + segments) return Reason("truncated: page %i is incomplete", page);
        long long length = kOggPageHeader + segments;
        // Lacing values 255 and 45 give 27 + 2 + 300 = 329 bytes.
        for (int i = 0; i < segments; i++) length += p[kOggPageHeader + i];
        if (length > left)
            return Reason("truncated: page %i is incomplete (%i of %i bytes)", page, static_cast<int>(left),
                          static_cast<int>(length));
        uint32_t page_serial = LE_ReadU32(p + 14);
        if (page == 0) serial = page_serial;
        if (page_serial != serial) return "more than one logical stream (chained or multiplexed Ogg is not supported)";
        bool begins = (p[5] & 2) != 0;
        // The flag must be on the first page and on no other. A second one would start another
        // stream, even if it reused the serial number.
        if (begins != (page == 0))
            return Reason("page %i: wrong beginning-of-stream flag (chained or multiplexed Ogg is not supported)", page);
        static const uint8_t zero[4] = {0, 0, 0, 0};
        // The stored checksum was made with its own four bytes set to zero. The file's bytes are
        // const, so four zeros are fed in their place: bytes 0 to 21, the zeros, then 26 to the
        // end of the page.
        uint32_t crc = CrcUpdate(0, p, 22);
        crc = CrcUpdate(crc, zero, 4);
        crc = CrcUpdate(crc, p + 26, static_cast<size_t>(length - 26));
        if (crc != LE_ReadU32(p + 22))
            return Reason("corrupt: page %i fails its checksum (byte %i of the file)", page, static_cast<int>(pos));
        uint64_t granule = static_cast<uint64_t>(LE_ReadU32(p + 6)) | (static_cast<uint64_t>(LE_ReadU32(p + 10)) << 32);
        // All ones is the Ogg mark for a page on which no packet ends, so it is not a position and
        // is let through.
        if (granule != ~0ull && granule >= kMaxGranule)
            return Reason("not a valid Ogg Vorbis file: %s", OGG_ErrorText(kErrorBadGranule));
        ended = (p[5] & 4) != 0;
        pos += length;
        page++;
        if (pos == size) {
            if (!ended) return Reason("truncated: no end-of-stream page (%i pages)", page);
            return nullptr;
        }
    }
}

// Gives the whole file as interleaved floats. On success the caller owns *samples and releases it
// with std::free; on failure it is null and the decoder is closed.
const char* OGG_DecodeAll(const uint8_t* bytes, int size, float** samples, int* frames, int* channels, int* rate)
{
    *samples = nullptr;
    snd_vorbis_t* v = nullptr;
    int total = 0;
    if (const char* reason = OGG_Open(bytes, size, &v, channels, rate, &total)) return reason;
    // OGG_Open has refused zero frames and anything but one or two channels, so the size is never
    // zero.
    float* out = static_cast<float*>(std::malloc(static_cast<size_t>(total) * *channels * sizeof(float)));
    if (!out) {
        Vorbis_Close(v);
        return "out of memory";
    }
    int got = 0;
    while (got < total) {
        // The capacity is passed in floats while the result is counted in frames, hence the factor
        // of *channels on the offset and on the room left.
        int n = Vorbis_DecodeFloats(v, *channels, out + static_cast<size_t>(got) * *channels, (total - got) * *channels);
        if (n <= 0) {
            Vorbis_TakeError(v);
            break;
        }
        got += n;
    }
    Vorbis_Close(v);
    // A short decode is refused as a whole; no partly filled buffer is handed out.
    if (got < total) {
        std::free(out);
        return Reason("decoding stopped at sample frame %i of %i (corrupt or truncated)", got, total);
    }
    *samples = out;
    *frames = total;
    return nullptr;
}

// Client downloads: the path policy every fetched name passes before anything is written, the
// local place of a file, the request for a missing file (fresh or resumed), the classic, pushed
// and stream transfers with their temporary files and the final rename (a pak in use becomes
// "<pak>.new" for the next start), the paced chunk requests with their adaptive rate, the
// "download" command and the download bar. Owns `cl_download`.
#include "client/cl_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "common/files.h"
#include "sys/sys.h"

// Drives one download at a time through shared state: the asked name, its temporary name, the open
// file and a transfer id. CL_RequestFileIfMissing fills these, keeps a usable partial file and
// queues a server command. The server's answer arrives through CL_ReadDownload,
// CL_ParsePushDownload or CL_ParseXDownload, which write into the same open file. CL_DownloadFrame
// sends the requests for further blocks as the rate budgets allow. When a transfer completes, the
// file must be closed before FinishDownloadFile checks and renames it, and the transfer's state
// must be reset before NextFile lets another request begin.
cl_download_t cl_download;

namespace {

cl_download_t& dl = cl_download;

constexpr int kServerVersionSlot = 29;
constexpr int kExtendedServerVersion = 119;   // above it a server understands download5
constexpr int kDefaultResendMs = 2000;
constexpr int kPpsMin = 10;
constexpr int kPpsMax = 250;
constexpr int kPpsDefault = 60;
// Names are cut to this length both when AddMissing stores them and when IsMissing looks them up,
// so a longer name still matches itself. Two names that share their first 63 characters count as
// the same one.
constexpr int kMissingChars = 63;

// Code and script extensions that are never fetched, whatever their case.
constexpr const char* kBlocked[] = {"dll", "exe", "bat", "cmd", "com", "msi", "ps1", "vbs", "js",
                                    "so",  "dylib", "sh", "scr", "pif", "jar",
                                    // read as configuration or scripts: exec'd configs and their
                                    // backups, map lists, and paks swapped in at start-up
                                    "cfg", "bak", "lst", "new"};
// Plain-text files the engine reads as settings, blocked by name.
constexpr const char* kBlockedNames[] = {"servers.txt", "maplist.txt", "conhist.txt"};

bool IEquals(const char* a, const char* b) { return Com_CompareNoCase(a, b) == 0; }

bool IEndsWith(const char* text, const char* tail)
{
    size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && IEquals(text + n - m, tail);
}

bool IContains(const char* text, const char* part)
{
    size_t m = std::strlen(part);
    for (const char* p = text; *p; p++)
        if (Com_CompareNoCaseN(p, part, static_cast<int>(m)) == 0) return true;
    return false;
}

int ServerVersion() { return std::atoi(CL_ConfigString(kServerVersionSlot)); }

const char* Basedir()
{
    const char* b = Cvar_StringOf("basedir");
    return b[0] ? b : ".";
}

// A new id for every request, also for two in one frame: late packets of the earlier transfer
// must never match the next one.
int NextTransferId()
{
    static int last;
    int id = cls.realtime;
    // The id -1 is passed over because dl.transfer_id holds -1 while no transfer is running.
    if (id == last || id == -1) id = last + 1;
    if (id == -1) id = 0;
    last = id;
    return id;
}

// The flag is set by PrepareRedownload when the old pak could not be moved away. The extension
// test keeps it from changing where any other kind of file goes if one finishes first.
bool HasNew(const char* name) { return dl.save_as_new && IEndsWith(name, ".pak"); }

void ClearPush()
{
    dl.push_count = 0;
    dl.push_table = false;
    dl.push_total = 0;
    // Swapping with an empty vector gives the memory back, which clear() need not do. The prefix
    // of -1 below means that no chunk has been written, so chunk 0 is the next one due on disk.
    std::vector<uint8_t>().swap(dl.push_received);
    std::vector<int>().swap(dl.push_asked);
    dl.push_data.clear();
    dl.push_prefix = -1;
    dl.push_got = 0;
}

// Replaces the whole stream state with a fresh one. The old state, with its buffers and its
// inflater, is destroyed when the local goes out of scope.
void XClear()
{
    cl_xdownload_t fresh;
    std::swap(dl.x, fresh);
}

// Remembers a name that CL_RequestFileIfMissing must not ask for again. Empty names are dropped,
// and once the list holds DL_MISSING_MAX entries further names are not recorded.
void AddMissing(const char* name)
{
    if (!name[0] || static_cast<int>(dl.missing.size()) >= DL_MISSING_MAX) return;
    dl.missing.emplace_back(std::string(name).substr(0, kMissingChars));
}

bool IsMissing(const char* name)
{
    std::string n = std::string(name).substr(0, kMissingChars);
    for (const std::string& m : dl.missing)
        if (m == n) return true;
    return false;
}

// Opens the temporary file for writing from its start, creating its folders. The one place a
// download file is created: the name is checked here whatever asked for it.
bool OpenTempForWriting()
{
    if (!CL_IsSafeDownloadPath(dl.name)) return false;
    char path[DL_NAME_CHARS * 2];
    // The policy check looks at the final name, while the path is built from the temporary name
    // cut from it. The path comes back empty when an "@" name does not split into a folder and a
    // file, so nothing is created then.
    CL_DownloadPath(path, sizeof path, dl.tempname);
    if (!path[0]) return false;
    FS_MakeDirs(path);
    dl.file = std::fopen(path, "wb");
    return dl.file != nullptr;
}

// Call this last when a transfer ends, with its file closed and its id and counters reset. Another
// request made from here may already fill dl.name, dl.tempname and dl.transfer_id, and a reset
// done afterwards would wipe them.
void NextFile()
{
    CL_FetchMissingFiles();
}

// A pak is put in place only when the file system will open it at the next start, when none
// of its files could be run or read as configuration from it, and when it would hide no file of
// the paks already in its folder (one server's pak must not change the game for every other
// server): it may replace what the pak of its name held and add files. Else it is removed.
bool DownloadedPakAcceptable(const char* temp, const char* final_name, const char* target)
{
    std::string reason;
    std::vector<std::string> names;
    if (FS_CheckPakFile(temp, &reason, &names)) {
        for (const std::string& entry : names)
            if (CL_HasBlockedExtension(entry.c_str())) {
                reason = "it holds " + entry;
                break;
            }
        std::string hidden, by;
        if (reason.empty() && FS_PakWouldHide(target, names, &hidden, &by))
            reason = "it holds " + hidden + ", which it would hide in the installed " + by;
        // An empty reason after the checks is what accepts the pak. The hiding test is skipped
        // once a blocked entry has been found, so the message names the first problem met.
        if (reason.empty()) return true;
    }
    Com_PrintMessage("Refusing downloaded pak %s: %s\n", final_name, reason.c_str());
    std::remove(temp);
    AddMissing(final_name);   // not asked for again on this connection
    return false;
}

void FinishDownloadFile(const char* temp_name, const char* final_name)
{
    char temp[DL_NAME_CHARS * 2], target[DL_NAME_CHARS * 2];
    CL_DownloadPath(temp, sizeof temp, temp_name);
    CL_DownloadPath(target, sizeof target, final_name);
    // The pak check comes before the ".new" branch, so a pak kept for the next start is held to
    // the same rules. A refusal also drops save_as_new, which would otherwise apply to the next
    // pak that finishes.
    if (IEndsWith(final_name, ".pak") && !DownloadedPakAcceptable(temp, final_name, target)) {
        dl.save_as_new = false;
        return;
    }
    if (HasNew(final_name)) {
        dl.save_as_new = false;
        std::string fresh = std::string(target) + ".new";
        // A ".new" file left from an earlier download is dropped so that the latest one takes its
        // place.
        std::remove(fresh.c_str());
        if (std::rename(temp, fresh.c_str()) == 0)
            Com_PrintMessage("%s downloaded; restart Drovack to use it (the old one is kept as a .bak file then)\n",
                             final_name);
        else
            Com_PrintMessage("failed to rename %s to %s.new.\n", temp, target);
        return;
    }
    if (std::rename(temp, target) != 0) {
        Com_PrintMessage("failed to rename.\n");
        return;
    }
    // CL_SetAsideRefusedDownloads looks through this list only, so files that were not fetched on
    // this connection are left alone. A pak saved as ".new" returned earlier and is not listed.
    if (static_cast<int>(dl.fetched.size()) < DL_FETCHED_MAX) dl.fetched.emplace_back(final_name);
}

// ---------------------------------------------------------------------------------------
// Stream transfers

struct x_writer_t {
    long long limit;   // file bytes the stream may produce
    bool over;
    // The total the refused write would have reached, kept for the error message.
    long long attempted;
};

// Takes the inflater's output; 1 accepts a block and 0 refuses it. The limit is tested before
// writing, so a stream cannot grow the file past the size its header gave. With a limit of 1000
// and 900 bytes produced, a block of 200 is refused and attempted becomes 1100. The over flag lets
// XChunk tell this case from a failed write.
int XWrite(void* user, const unsigned char* bytes, int length)
{
    auto* w = static_cast<x_writer_t*>(user);
    if (dl.x.produced + length > w->limit) {
        w->over = true;
        w->attempted = dl.x.produced + length;
        return 0;
    }
    if (!dl.file || std::fwrite(bytes, 1, static_cast<size_t>(length), dl.file) != static_cast<size_t>(length))
        return 0;
    dl.x.produced += length;
    return 1;
}

// Ends a transfer whose data cannot be used. The temporary file is closed and then removed, so a
// later request starts from nothing instead of resuming on bad bytes.
void FailDownload(const char* reason)
{
    Com_PrintMessage("Download of %s failed: %s\n", dl.name, reason);
    XClear();
    CL_CloseDownloadFile();
    char path[DL_NAME_CHARS * 2];
    CL_DownloadPath(path, sizeof path, dl.tempname);
    if (path[0] && CL_IsSafeDownloadPath(dl.name)) std::remove(path);
    dl.percent = 0;
    dl.transfer_id = -1;
    NextFile();
}

// Rounds up to whole kilobytes: 1 byte and 1024 bytes both give 1, and 1025 bytes give 2.
int KbUp(long long bytes) { return static_cast<int>((bytes + 1023) / 1024); }

// Starts a stream transfer from its first packet; the reason when it cannot start.
const char* XStart(int id, int chunk_field, int length, int final_size, char* reason, int reason_size)
{
    XClear();
    cl_xdownload_t& x = dl.x;
    if (chunk_field > 0) return "not a first packet";
    // The lower bound on the field keeps the offset at or below 1048576 * 1024 = 1073741824, which
    // still fits the int it is stored in.
    if (length < 0 || final_size < 0 || chunk_field < -1048576) return "bad sizes in the header";
    long long offset = -static_cast<long long>(chunk_field) * 1024;
    // A final size of 0 marks an uncompressed transfer. With a field of -8 the offset is 8192.
    // Uncompressed with length 100000, the file is 100000 bytes and 91808 are sent. Compressed
    // with length 30000 and final size 100000, 30000 bytes are sent and must unpack to the missing
    // 91808.
    x.compressed = final_size != 0;
    long long final_bytes = x.compressed ? final_size : length;
    long long transfer = x.compressed ? length : length - offset;
    if (final_bytes < offset || transfer < 0) return "the resume point is past the end of the file";
    // The caps are applied before the values are narrowed to int and before the chunk tables are
    // sized from them.
    if (transfer > DL_MAX_BYTES || final_bytes > DL_MAX_BYTES) return "the file is too large";
    // An uncompressed transfer of no bytes is valid, for an empty file or a resume that already
    // has everything; it gets zero chunks, which XChunk completes at once. A compressed stream
    // needs at least some bytes to reach its end.
    if (x.compressed && transfer == 0) return "an empty compressed transfer";
    x.id = id;
    x.offset = static_cast<int>(offset);
    x.final_size = static_cast<int>(final_bytes);
    x.length = static_cast<int>(transfer);
    x.chunks = static_cast<int>((transfer + DL_X_CHUNK - 1) / DL_X_CHUNK);
    try {
        x.received.assign(static_cast<size_t>(x.chunks), 0);
        x.asked.assign(static_cast<size_t>(x.chunks), 0);
        if (x.compressed) {
            x.inflater = std::make_unique<inflate_state_t>();
            Inflate_Reset(x.inflater.get());
        }
    } catch (const std::bad_alloc&) {
        return "out of memory for the transfer";
    }
    // The file: a resumed one must reach the offset and is cut to it; a fresh one starts empty.
    bool ok = true;
    if (dl.file) {
        long size = 0;
        ok = std::fseek(dl.file, 0, SEEK_END) == 0 && (size = std::ftell(dl.file)) >= offset;
        // ftruncate works on the descriptor beneath the stdio buffer, so buffered bytes are
        // flushed first. The seek on the next line then puts the stream at the cut, where the new
        // data belongs.
        if (ok && size > offset) ok = std::fflush(dl.file) == 0 && ftruncate(fileno(dl.file), offset) == 0;
        if (ok) ok = std::fseek(dl.file, static_cast<long>(offset), SEEK_SET) == 0;
    } else if (offset != 0) {
        // A resume without an open file cannot work, because the bytes before the offset are not
        // here.
        ok = false;
    } else {
        ok = OpenTempForWriting();
    }
    if (!ok) {
        // The reason is cut to the caller's buffer (127 characters): a long name loses the offset.
        char text[DL_NAME_CHARS + 32];
        std::snprintf(text, sizeof text, "cannot write %.*s at %i", DL_NAME_CHARS - 1, dl.tempname, x.offset);
        std::snprintf(reason, static_cast<size_t>(reason_size), "%.*s", reason_size - 1, text);
        return reason;
    }
    // Set only after the tables and the file are ready. Until then XChunk ignores data and
    // CL_BuildDownloadRequests sees no stream to ask for.
    x.active = 1;
    x.start_ms = Sys_ClockMs();
    char resumed[48] = "";
    if (x.offset) std::snprintf(resumed, sizeof resumed, ", resumed at %i KB", x.offset / 1024);
    if (x.compressed)
        Com_PrintMessage("dvded2 download: %s, %i KB, compressed to %i KB%s\n", dl.name, KbUp(x.final_size),
                         KbUp(x.length), resumed);
    else
        Com_PrintMessage("dvded2 download: %s, %i KB, uncompressed%s\n", dl.name, KbUp(x.final_size), resumed);
    return nullptr;
}

void XComplete()
{
    cl_xdownload_t& x = dl.x;
    // The unsigned difference stays right when the clock wraps, and a time of 0 is raised to 1
    // because the rate divides by it. Bytes / 1.024 / ms is kilobytes per second: 1024000 bytes in
    // 1000 ms gives 1000.
    unsigned elapsed = Sys_ClockMs() - x.start_ms;
    double ms = elapsed ? elapsed : 1;
    Com_PrintMessage("dvded2 download: %s complete, %i KB in %.1f s (%i KB sent, %.0f KB/s)\n", dl.name,
                     KbUp(static_cast<long long>(x.final_size) - x.offset), ms / 1000.0, KbUp(x.length),
                     x.length / 1.024 / ms);
    // x refers to dl.x, so the figures above are printed before it is cleared. Closing the file
    // flushes the last bytes before the finished file is checked and renamed.
    XClear();
    CL_CloseDownloadFile();
    FinishDownloadFile(dl.tempname, dl.name);
    dl.percent = 0;
    dl.transfer_id = -1;
    NextFile();
}

// Stores one chunk: 2 ignored, 0 stored, 1 complete, -1 failed (reason filled).
int XChunk(int chunk, const uint8_t* data, int size, int now, char* reason, int reason_size)
{
    cl_xdownload_t& x = dl.x;
    if (!x.active) return 2;
    // A transfer without chunks is complete with its first packet, which must then carry no data.
    if (x.chunks == 0) {
        if (size == 0) return 1;
        std::snprintf(reason, static_cast<size_t>(reason_size), "data for an empty transfer");
        return -1;
    }
    if (chunk < 0 || chunk >= x.chunks) {
        std::snprintf(reason, static_cast<size_t>(reason_size), "chunk number out of range");
        return -1;
    }
    // A chunk that was asked for twice may arrive twice; the second copy is ignored so that it is
    // neither counted nor written again.
    if (x.received[static_cast<size_t>(chunk)]) return 2;
    int expected = CL_XDownloadChunkSize(&x, chunk);
    if (size != expected) {
        std::snprintf(reason, static_cast<size_t>(reason_size), "chunk %d has %d bytes, expected %d", chunk, size,
                      expected);
        return -1;
    }
    // The resend timeout follows the measured answer time plus 50 ms: asked at 1000 and received
    // at 1120 gives 170. An asked value of 0 means the chunk came without a request, so there is
    // nothing to measure.
    if (x.asked[static_cast<size_t>(chunk)]) x.resend_ms = now - x.asked[static_cast<size_t>(chunk)] + 50;
    x.received[static_cast<size_t>(chunk)] = 1;
    x.got++;
    // Data must reach the file or the inflater in order, so a chunk past a gap is kept aside. With
    // next_missing at 2, chunks 3 and 4 wait; when 2 arrives all three join the stream and
    // next_missing becomes 5. The loop relies on the lowest waiting chunk being first.
    if (chunk != x.next_missing) {
        x.waiting[chunk].assign(data, data + size);
        return 0;
    }
    x.stream.insert(x.stream.end(), data, data + size);
    x.next_missing++;
    for (auto it = x.waiting.begin(); it != x.waiting.end() && it->first == x.next_missing; it = x.waiting.erase(it)) {
        x.stream.insert(x.stream.end(), it->second.begin(), it->second.end());
        x.next_missing++;
    }
    // The buffer holds the stream from the consumed point to the prefix end.
    int count = static_cast<int>(x.stream.size());
    bool whole = x.next_missing >= x.chunks;
    if (x.compressed) {
        long long expect = static_cast<long long>(x.final_size) - x.offset;
        x_writer_t writer{expect, false, 0};
        int used = 0;
        // The flag for the whole stream tells the inflater that no input will follow. Input it has
        // not used stays at the front of x.stream and is offered again together with the next
        // chunk.
        inflate_result_t r = Inflate_Run(x.inflater.get(), x.stream.data(), count, &used, whole, XWrite, &writer);
        x.consumed += used;
        x.stream.erase(x.stream.begin(), x.stream.begin() + used);
        // Tested before the result code, because a refused write may also surface as an inflate
        // error and the size message is more exact.
        if (writer.over) {
            std::snprintf(reason, static_cast<size_t>(reason_size), "decompressed %lld bytes, expected %lld",
                          writer.attempted, expect);
            return -1;
        }
        if (r < 0) {
            std::snprintf(reason, static_cast<size_t>(reason_size), "decompression error (%d: %s)", static_cast<int>(r),
                          Inflate_ResultText(r));
            return -1;
        }
        // Success needs both the end of the compressed stream and exactly the expected byte count.
        // Running out of chunks before that end, or ending with fewer bytes, fails the transfer.
        if (r == INFLATE_DONE || whole) {
            if (r != INFLATE_DONE || x.produced != expect) {
                std::snprintf(reason, static_cast<size_t>(reason_size), "decompressed %u bytes, expected %d",
                              static_cast<unsigned>(x.produced), static_cast<int>(expect));
                return -1;
            }
            return 1;
        }
        return 0;
    }
    if (count > 0 && (!dl.file || std::fwrite(x.stream.data(), 1, static_cast<size_t>(count), dl.file) !=
                                      static_cast<size_t>(count))) {
        std::snprintf(reason, static_cast<size_t>(reason_size), "write error");
        return -1;
    }
    x.stream.clear();
    x.consumed += count;
    x.produced += count;
    return whole ? 1 : 0;
}

// Shows progress over the whole file, the resumed part included. For a compressed file of 1000000
// bytes resumed at 200000, 5 of 10 chunks count as 400000 bytes, so the result is 60. Uncompressed
// chunks count at full size although the last may be short, hence the limit to the final size.
void XPercent()
{
    const cl_xdownload_t& x = dl.x;
    if (x.final_size <= 0 || x.chunks <= 0) return;
    double part = x.compressed ? static_cast<double>(x.got) / x.chunks * (x.final_size - x.offset)
                               : static_cast<double>(x.got) * DL_X_CHUNK;
    double done = std::min<double>(x.final_size, part + x.offset);
    dl.percent = static_cast<int>(done * 100 / x.final_size);
}

// ---------------------------------------------------------------------------------------
// Pushed chunks

bool WritePushChunk(const uint8_t* data, int size)
{
    return dl.file && std::fwrite(data, 1, static_cast<size_t>(size), dl.file) == static_cast<size_t>(size);
}

// Writes the chunk when it extends the written prefix, then every waiting chunk that follows
// it; a chunk past a gap waits in memory, so the file on disk stays a whole-chunk prefix that
// a resume can trust.
void StorePushChunk(int chunk, const uint8_t* data, int size)
{
    // With the prefix at 4, chunk 6 waits in memory; chunk 5 is then written, 6 follows it, and
    // the prefix becomes 6. Duplicates must be filtered out beforehand: a chunk at or below the
    // prefix would stay first in push_data and stop the loop from ever reaching those behind it.
    if (chunk != dl.push_prefix + 1) {
        dl.push_data[chunk].assign(data, data + size);
        return;
    }
    WritePushChunk(data, size);
    dl.push_prefix++;
    for (auto it = dl.push_data.begin(); it != dl.push_data.end() && it->first == dl.push_prefix + 1;
         it = dl.push_data.erase(it)) {
        WritePushChunk(it->second.data(), static_cast<int>(it->second.size()));
        dl.push_prefix++;
    }
}

// Steps over a block that cannot be used, so that the rest of the message is read from the right
// place. It moves no further than the end of the message.
void SkipData(szbuf_t* msg, int size)
{
    int left = msg->cursize - msg->readcount;
    msg->readcount += std::min(size, std::max(left, 0));
}

int ReadSignedOrWide(szbuf_t* msg)
{
    // Under PROTOCOL_DVX the size uses all 16 bits: 40000 is read as -25536 and the mask restores
    // 40000. Under other protocols a negative value stays negative and the caller rejects it.
    return cls.protocol == PROTOCOL_DVX ? MSG_GetShort(msg) & 0xFFFF : MSG_GetShort(msg);
}

void DownloadCmd_f()
{
    ClearPush();
    XClear();
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: download <filename>\n");
        return;
    }
    const char* name = Cmd_ArgAt(1);
    if (std::strstr(name, "..")) {
        Com_PrintMessage("Refusing to download a path with ..\n");
        return;
    }
    if (!CL_IsSafeDownloadPath(name)) {
        Com_PrintMessage("Refusing unsafe download path: %s\n", name);
        return;
    }
    if (FindFile(name, false)) {
        Com_PrintMessage("File already exists.\n");
        return;
    }
    std::snprintf(dl.name, sizeof dl.name, "%s", name);
    Com_PrintMessage("Requesting Download: %s\n", dl.name);
    // The temporary name is cut within the last path part, never in a folder name.
    std::string temp = dl.name;
    size_t slash = temp.rfind('/');
    // The cut is at the first dot of the last path part, while CL_RequestFileIfMissing cuts at the
    // last one. "maps/a.b.bsp" becomes "maps/a.tmp" here and keeps "a.b" there.
    size_t dot = temp.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot != std::string::npos) temp.resize(dot);
    temp += ".tmp";
    std::snprintf(dl.tempname, sizeof dl.tempname, "%s", temp.c_str());
    std::string line = std::string("download ") + name;
    CL_AddReliableCommand(line.c_str());
    dl.requests++;
}

bool ExistsOnDisk(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Whether a file of the name is already here, fetching a pak again in redownload mode.
int PrepareRedownload(const char* name)
{
    char path[DL_NAME_CHARS * 2];
    bool present;
    bool pak = std::strlen(name) >= 5 && IEndsWith(name, ".pak");
    // Returns 1 when no request is needed and 0 when the file should be asked for. An "@" name is
    // looked up on disk in its own folder, and a pak or a bare name on disk in the game folder. A
    // name with a folder part goes through FindFile, so a copy inside a pak counts as present too.
    if (name[0] == '@') {
        CL_DownloadPath(path, sizeof path, name);
        present = ExistsOnDisk(path);
    } else if (!pak && (!name[0] || std::strchr(name, '/') || std::strchr(name, '\\'))) {
        return FindFile(name, false) ? 1 : 0;
    } else {
        std::snprintf(path, sizeof path, "%s/%s", FS_GameDirName(), name);
        present = ExistsOnDisk(path);
    }
    if (!present) return 0;
    if (!pak || !dl.redownload_mode) return 1;
    // A pak already replaced on this connection counts as present. Without this, redownload mode
    // would set the new copy aside and fetch it again at the next check.
    for (const std::string& r : dl.redownloaded)
        if (IEquals(r.c_str(), name)) return 1;
    if (static_cast<int>(dl.redownloaded.size()) < DL_REDOWNLOAD_MAX) dl.redownloaded.emplace_back(name);
    // When the old pak cannot be renamed it stays where it is, and FinishDownloadFile puts the new
    // one beside it.
    if (!CL_KeepBackup(path)) {
        Com_PrintMessage(
            "redownload: %s is in use; the new one is saved as %s.new and used after a restart of Drovack\n", name,
            name);
        dl.save_as_new = true;
    }
    return 0;
}

// Quotes a name only when it contains a space, so that it stays one argument of the command line.
void QuoteName(char* out, int size, const char* name)
{
    if (std::strchr(name, ' '))
        std::snprintf(out, static_cast<size_t>(std::min(size, 130)), "\"%s\"", name);
    else
        std::snprintf(out, static_cast<size_t>(size), "%s", name);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Path policy

int CL_HasBlockedExtension(const char* path)
{
    // An empty path counts as blocked. Only the last path part is judged, and by its last
    // extension: "a.bsp.exe" is blocked and "x.cfg/y.bsp" is not. The same test is used for
    // requested names and for the entries of a downloaded pak.
    if (!path || !path[0]) return 1;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    if (dot)
        for (const char* ext : kBlocked)
            if (IEquals(dot + 1, ext)) return 1;
    for (const char* name : kBlockedNames)
        if (IEquals(base, name)) return 1;
    // A versioned library ("x.so.1") is still a library, and a config's copy still a config.
    return IContains(base, ".so.") || IContains(base, ".cfg.") ? 1 : 0;
}

// Accepts 1 to 48 letters, digits, "_" and "-", with a slash allowed only for one level below
// "packs/". "mod" and "packs/mod" pass; "a/b", "packs/", "packs/a/b", "main" and "packs" do not.
// Dots are refused altogether.
int CL_IsValidPackFolder(const char* folder)
{
    size_t n = std::strlen(folder);
    if (n < 1 || n > 48) return 0;
    if (IEquals(folder, "main") || IEquals(folder, "packs")) return 0;
    bool packs = Com_CompareNoCaseN(folder, "packs/", 6) == 0;
    int slashes = 0;
    for (size_t i = 0; i < n; i++) {
        char c = folder[i];
        if (c == '/') {
            slashes++;
            if (!packs || i == 0 || i == n - 1 || slashes > 1) return 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return 0;
    }
    return 1;
}

// Splits "@mod/maps/a.bsp" into "mod" and "maps/a.bsp", and "@packs/mod/x.pak" into "packs/mod"
// and "x.pak". Either output may be null, and neither is written on failure. The folder buffer
// needs room for 48 characters and the terminator, and rest points into the given name, so it
// lives only as long as that does.
int CL_SplitFolderPath(const char* name, char* folder, const char** rest)
{
    if (name[0] != '@') return 0;
    const char* start = name + 1;
    const char* slash = std::strchr(start, '/');
    if (slash && Com_CompareNoCaseN(start, "packs/", 6) == 0) slash = std::strchr(slash + 1, '/');
    if (!slash) return 0;
    int length = static_cast<int>(slash - start);
    if (length < 1 || length > 48) return 0;
    char f[64];
    std::memcpy(f, start, static_cast<size_t>(length));
    f[length] = 0;
    if (!CL_IsValidPackFolder(f) || !slash[1]) return 0;
    if (folder) std::memcpy(folder, f, static_cast<size_t>(length) + 1);
    if (rest) *rest = slash + 1;
    return 1;
}

int CL_IsSafeDownloadPath(const char* path)
{
    if (!path || !path[0]) return 0;
    // ".." is refused anywhere in the text, not just as a folder part, so "a..b.bsp" fails as
    // well.
    if (std::strstr(path, "..") || std::strchr(path, '\\') || std::strchr(path, ':') || path[0] == '/') return 0;
    for (const char* p = path; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The name is later placed in a command line and in console messages, where a line break
        // or another control character would not stay part of the name.
        if (c < 32 || c == 127) return 0;
    }
    // No empty folder parts, no "./" games with the folder structure.
    if (std::strstr(path, "//") || path[std::strlen(path) - 1] == '/') return 0;
    if (CL_HasBlockedExtension(path)) return 0;
    if (path[0] == '@') {
        const char* rest = nullptr;
        if (!CL_SplitFolderPath(path, nullptr, &rest) || !rest[0] || rest[0] == '/' || CL_HasBlockedExtension(rest))
            return 0;
    }
    return 1;
}

// Only builds the path; whether the name is allowed is for the caller to check. The output is left
// empty when an "@" name does not split, so callers must test for that. Names starting with
// "players", and maps while download_main is set, go under "main" in the base folder, and other
// plain names go to the game folder.
void CL_DownloadPath(char* out, int size, const char* name)
{
    char folder[64];
    const char* rest = nullptr;
    out[0] = 0;
    if (name[0] == '@') {
        if (CL_SplitFolderPath(name, folder, &rest)) std::snprintf(out, static_cast<size_t>(size), "%s/%s/%s", Basedir(), folder, rest);
        return;
    }
    if (Com_CompareNoCaseN(name, "players", 7) == 0 ||
        (Com_CompareNoCaseN(name, "maps/", 5) == 0 && Cvar_ValueOf("download_main") != 0))
        std::snprintf(out, static_cast<size_t>(size), "%s/main/%s", Basedir(), name);
    else
        std::snprintf(out, static_cast<size_t>(size), "%s/%s", FS_GameDirName(), name);
}

bool CL_FileExists(const char* path) { return ExistsOnDisk(path); }

// Tries ".bak" and then ".bak1" to ".bak99". With "a.pak.bak" and "a.pak.bak1" taken the result is
// "a.pak.bak2". When all are taken it returns 0 and an empty name, so an older backup is never
// chosen for overwriting.
int CL_FindBackupName(char* out, int size, const char* path, bool (*exists)(const char*))
{
    std::snprintf(out, static_cast<size_t>(size), "%s.bak", path);
    if (!exists(out)) return 1;
    for (int i = 1; i <= 99; i++) {
        std::snprintf(out, static_cast<size_t>(size), "%s.bak%d", path, i);
        if (!exists(out)) return 1;
    }
    out[0] = 0;
    return 0;
}

int CL_KeepBackup(const char* path)
{
    char backup[DL_NAME_CHARS * 2 + 16];
    if (!CL_FindBackupName(backup, sizeof backup, path, CL_FileExists)) {
        Com_PrintMessage("redownload: no free backup name for %s; it is left as it is\n", path);
        return 0;
    }
    if (std::rename(path, backup) != 0) return 0;
    Com_PrintMessage("redownload: %s kept as %s\n", path, backup);
    return 1;
}

// Moves aside files fetched on this connection that the server then rejected, matched as the
// mismatched map or by their name appearing in the error text. An entry leaves the list even when
// its file is gone or cannot be renamed. The name points into the entry, so it must not be used
// after the erase.
void CL_SetAsideRefusedDownloads(const char* error, const char* mismatched_map)
{
    for (auto it = dl.fetched.begin(); it != dl.fetched.end();) {
        const char* name = it->c_str();
        const bool refused = (mismatched_map && mismatched_map[0] && IEquals(name, mismatched_map)) ||
                             (error && IContains(error, name));
        if (!refused) {
            ++it;
            continue;
        }
        char path[DL_NAME_CHARS * 2];
        CL_DownloadPath(path, sizeof path, name);
        if (CL_FileExists(path)) CL_KeepBackup(path);
        it = dl.fetched.erase(it);
    }
}

// Only prints advice and changes no file. A map inside a pak cannot be set aside by itself, which
// is why that case gets a different message.
void CL_ExplainMismatchedMap(const char* map)
{
    if (!map || !map[0]) return;
    fs_found_t found = FindFile(map, false);
    if (!found) return;
    if (found.from_pak)
        Com_PrintMessage("%s comes from %s, another version than the server's: remove that pak to play on this server\n",
                         map, found.host_path.c_str());
    else
        Com_PrintMessage("%s (%s) is another version than the server's: set cl_redownload 1 and connect again to have it "
                         "set aside and fetched anew, or remove that file\n",
                         map, found.host_path.c_str());
}

// ---------------------------------------------------------------------------------------
// Requests

int CL_RequestFileIfMissing(const char* name)
{
    // Returning 1 means there is nothing to wait for: the file is here, refused or known to be
    // missing, or a server runs in this process. Returning 0 means a request was queued.
    if (Com_GetServerState() != SS_DEAD) return 1;
    if (Cvar_ValueOf("allow_download_players") == 0 &&
        (std::strstr(name, "players/") || (std::strstr(name, "actors/") && std::strstr(name, ".tga"))))
        return 1;
    if (!CL_IsSafeDownloadPath(name)) {
        Com_PrintMessage("Refusing unsafe download path: %s\n", name);
        return 1;
    }
    // The order matters: PrepareRedownload can rename an installed pak, so it must not run for a
    // name that was refused above or that the server is known not to have.
    if (IsMissing(name) || PrepareRedownload(name)) return 1;

    std::snprintf(dl.name, sizeof dl.name, "%s", name);
    XClear();
    ClearPush();
    bool extended = ServerVersion() > kExtendedServerVersion;
    std::string temp = dl.name;
    size_t slash = temp.rfind('/');
    size_t dot = temp.rfind('.');
    // A dot counts only after the last slash, so the name "maps/v1.2/city" is not cut inside its
    // folder. The two suffixes keep partial files of the newer and older request forms apart.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) temp.resize(dot);
    temp += extended ? ".tm2" : ".tmp";
    std::snprintf(dl.tempname, sizeof dl.tempname, "%s", temp.c_str());

    char quoted[DL_NAME_CHARS + 4];
    QuoteName(quoted, sizeof quoted, dl.name);
    char line[256];
    CL_CloseDownloadFile();
    char path[DL_NAME_CHARS * 2];
    CL_DownloadPath(path, sizeof path, dl.tempname);
    // This mode opens an existing file without emptying it and fails when there is none, which is
    // how a resume is told from a fresh request.
    FILE* f = path[0] ? std::fopen(path, "r+b") : nullptr;
    if (f) {
        long length = 0;
        if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
        // Rounds down to whole push chunks, since the request and the chunk table count in those:
        // a file of two and a half chunks keeps two. The remainder is cut off and sent again.
        long keep = length > 0 ? length / DL_PUSH_CHUNK * DL_PUSH_CHUNK : 0;
        if (keep > DL_MAX_BYTES) keep = 0;
        if (keep != length && ftruncate(fileno(f), keep) != 0) keep = 0;
        if (keep == 0 && length != 0 && ftruncate(fileno(f), 0) != 0) keep = 0;
        std::fseek(f, keep, SEEK_SET);
        dl.file = f;
        int bytes = static_cast<int>(keep);
        if (extended) {
            dl.transfer_id = NextTransferId();
            Com_PrintMessage("Resuming %s at %i\n", dl.name, bytes);
            std::snprintf(line, sizeof line, "download5 %s %i %i", quoted, dl.transfer_id, bytes / DL_PUSH_CHUNK);
            // A negative count stores the number of resumed chunks until the first push packet
            // tells the real total. CL_ParsePushDownload then marks that many as received.
            dl.push_count = -(bytes / DL_PUSH_CHUNK);
        } else {
            Com_PrintMessage("Resuming %s\n", dl.name);
            std::snprintf(line, sizeof line, "download %s %i", quoted, bytes);
        }
    } else if (extended) {
        dl.transfer_id = NextTransferId();
        Com_PrintMessage("Requesting Download: %s\n", dl.name);
        std::snprintf(line, sizeof line, "download5 %s %i", quoted, dl.transfer_id);
    } else {
        Com_PrintMessage("Requesting Download (using old format): %s\n", dl.name);
        std::snprintf(line, sizeof line, "download %s", quoted);
    }
    CL_AddReliableCommand(line);
    dl.requests++;
    // Keeps CL_DownloadPending true while no file or chunk table exists yet; the first answer
    // clears it.
    dl.pending = 1;
    return 0;
}

void CL_CloseDownloadFile()
{
    if (dl.file) std::fclose(dl.file);
    dl.file = nullptr;
}

// ---------------------------------------------------------------------------------------
// Classic transfer

void CL_ReadDownload(szbuf_t* msg)
{
    int size = MSG_GetShort(msg);
    int percent = MSG_GetByte(msg);
    if (MSG_ReadPastEnd(msg)) return;   // the loop reports the short message
    dl.pending = 0;
    if (size == -1) {
        Com_PrintMessage("File not found.\n");
        AddMissing(dl.name);
        CL_CloseDownloadFile();
        NextFile();
        return;
    }
    if (size < -1 || size > msg->cursize - msg->readcount)
        Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Bad server message");
    if (!dl.name[0]) {   // nothing was asked for
        SkipData(msg, size);
        return;
    }
    // The file is opened with the first block. A resumed one is already open and positioned at its
    // end, so new data is appended.
    if (!dl.file && !OpenTempForWriting()) {
        SkipData(msg, size);
        Com_PrintMessage("Failed to open %s\n", dl.tempname);
        NextFile();
        return;
    }
    // The classic form announces no size: its file is held to the same cap as the others.
    long written = std::ftell(dl.file);
    if (written < 0 || written + size > DL_MAX_BYTES) {
        SkipData(msg, size);
        FailDownload("the file is too large");
        return;
    }
    std::fwrite(msg->data + msg->readcount, 1, static_cast<size_t>(size), dl.file);
    msg->readcount += size;
    if (percent < 100) {
        dl.percent = percent;
        dl.want_next = true;
        // Asks for the next block at once if the budget allows. Otherwise want_next stays set and
        // CL_DownloadFrame tries again later.
        CL_PaceClassicDownload(CL_DownloadClock());
        return;
    }
    CL_CloseDownloadFile();
    dl.want_next = false;
    FinishDownloadFile(dl.tempname, dl.name);
    dl.percent = 0;
    NextFile();
}

void CL_PaceClassicDownload(int now)
{
    // Once a chunk table exists, blocks are asked for by number in CL_BuildDownloadRequests
    // instead.
    if (!dl.want_next || dl.push_table) return;
    double rate = 0;
    // The rate is in bytes per second and 0 means no limit. max_download_rate is taken as bytes
    // and wins over download_rate, which is in kilobytes.
    if (Cvar_ValueOf("max_download_rate") > 0)
        rate = Cvar_ValueOf("max_download_rate");
    else if (Cvar_ValueOf("download_rate") > 0)
        rate = Cvar_ValueOf("download_rate") * 1024.0;
    if (rate != dl.classic_rate_seen) {
        dl.classic_rate_seen = rate;
        dl.classic_budget = std::max(rate / 4, 4096.0);
        dl.classic_time = now;
    }
    if (rate > 0) {
        // Time passed earns bytes and each request spends one chunk's worth. At 8192 bytes per
        // second, 100 ms add 819.2. The cap of a quarter second's worth, or 4096 if that is more,
        // stops a long pause from building up into a burst.
        dl.classic_budget += (now - dl.classic_time) * rate / 1000.0;
        dl.classic_time = now;
        dl.classic_budget = std::min(dl.classic_budget, std::max(4096.0, rate / 4));
        if (dl.classic_budget < DL_PUSH_CHUNK) return;
        dl.classic_budget -= DL_PUSH_CHUNK;
    }
    dl.want_next = false;
    CL_AddReliableCommand("nextdl");
}

// ---------------------------------------------------------------------------------------
// Pushed transfer

void CL_ParsePushDownload(szbuf_t* msg)
{
    int size = MSG_GetShort(msg);
    // A size of 0 carries no data. It clears the asked mark of the named chunk, so CL_PickChunks
    // sees it as due again without waiting for the timeout.
    if (size == 0) {
        int chunk = MSG_GetLong(msg);
        if (dl.push_table && chunk >= 0 && chunk < dl.push_count) dl.push_asked[static_cast<size_t>(chunk)] = 0;
        return;
    }
    if (size == -1) {
        MSG_GetByte(msg);
        dl.pending = 0;
        Com_PrintMessage("Server does not have this file.\n");
        AddMissing(dl.name);
        CL_CloseDownloadFile();
        ClearPush();
        NextFile();
        return;
    }
    int total = MSG_GetLong(msg);
    int id = MSG_GetLong(msg);
    int chunk = MSG_GetLong(msg);
    if (MSG_ReadPastEnd(msg)) return;
    if (size < 0 || size > DL_PUSH_CHUNK || size > msg->cursize - msg->readcount)
        Com_RaiseError(ERR_DROP, "CL_ParsePushDownload: bad chunk size %d", size);
    const uint8_t* data = msg->data + msg->readcount;
    // The data is stepped over before the id is compared, so a late packet of an earlier transfer
    // is dropped while the rest of the message still parses.
    msg->readcount += size;
    if (id != dl.transfer_id || !dl.name[0]) return;
    dl.pending = 0;

    if (chunk == 0 && dl.push_count < 0) {
        // The server starts over: the resumed part is written again.
        dl.push_count = 0;
        if (dl.file) {
            std::fflush(dl.file);
            if (ftruncate(fileno(dl.file), 0) != 0) CL_CloseDownloadFile();
            else std::fseek(dl.file, 0, SEEK_SET);
        }
    }
    if (!dl.push_table) {
        if (total <= 0 || total > DL_MAX_BYTES) {
            Com_PrintMessage("Bad download size %d for %s\n", total, dl.name);
            CL_CloseDownloadFile();
            dl.transfer_id = -1;
            NextFile();
            return;
        }
        // Rounds up, so a single byte past a whole chunk adds one more. The tables below have one
        // entry for each chunk, and the resumed ones are marked received so they are not asked
        // for.
        int count = (total + DL_PUSH_CHUNK - 1) / DL_PUSH_CHUNK;
        int resumed = dl.push_count < 0 ? -dl.push_count : 0;
        if (resumed > count) resumed = 0;   // the file shrank: never trust the old part
        try {
            dl.push_received.assign(static_cast<size_t>(count), 0);
            dl.push_asked.assign(static_cast<size_t>(count), 0);
        } catch (const std::bad_alloc&) {
            Com_PrintMessage("Bad download size %d for %s\n", total, dl.name);
            ClearPush();
            CL_CloseDownloadFile();
            dl.transfer_id = -1;
            NextFile();
            return;
        }
        dl.push_table = true;
        dl.push_count = count;
        dl.push_total = total;
        for (int i = 0; i < resumed; i++) dl.push_received[static_cast<size_t>(i)] = 1;
        dl.push_got = resumed;
        dl.push_prefix = resumed - 1;
        if (chunk >= 0 && chunk < count) dl.push_asked[static_cast<size_t>(chunk)] = cls.realtime ? cls.realtime : 1;
    }
    if (!dl.file && !OpenTempForWriting()) {
        Com_PrintMessage("Failed to open %s\n", dl.tempname);
        ClearPush();
        dl.transfer_id = -1;
        NextFile();
        return;
    }
    // Chunks must have the full size except the last, which must have exactly the remainder. One
    // that does not fit is dropped without ending the transfer and stays unreceived, so it can be
    // asked for again.
    if (total != dl.push_total || chunk < 0 || chunk >= dl.push_count ||
        (chunk != dl.push_count - 1 && size != DL_PUSH_CHUNK) ||
        (chunk == dl.push_count - 1 && size != dl.push_total - chunk * DL_PUSH_CHUNK)) {
        Com_PrintMessage("Bad download chunk %d (%d bytes) of %d, ignored\n", chunk, size, dl.push_count);
        return;
    }
    if (dl.push_received[static_cast<size_t>(chunk)]) {
        Com_PrintAreaDebug(LOG_AREA_CLIENT, "Duplicate chunk received (%d), ignoring.\n", chunk);
        return;
    }
    Com_PrintAreaDebug(LOG_AREA_CLIENT, "Chunk received: %d\n", chunk);
    dl.push_received[static_cast<size_t>(chunk)] = 1;
    dl.push_got++;
    StorePushChunk(chunk, data, size);
    dl.percent = static_cast<int>(static_cast<long long>(dl.push_got) * 100 / dl.push_count);
    if (dl.push_got < dl.push_count) return;
    ClearPush();
    CL_CloseDownloadFile();
    FinishDownloadFile(dl.tempname, dl.name);
    dl.percent = 0;
    dl.transfer_id = -1;
    NextFile();
}

// ---------------------------------------------------------------------------------------
// Stream transfer

int CL_XDownloadChunkSize(const cl_xdownload_t* x, int chunk)
{
    if (chunk < x->chunks - 1) return DL_X_CHUNK;
    // The last chunk holds what the full ones leave: three full chunks and 10 bytes make four
    // chunks, the last of size 10. The chunk number must already be checked against the range.
    return x->length - (x->chunks - 1) * DL_X_CHUNK;
}

void CL_ParseXDownload(szbuf_t* msg)
{
    int size = ReadSignedOrWide(msg);
    int id = MSG_GetLong(msg);
    int field = MSG_GetLong(msg);
    int length = 0, final_size = 0;
    // A field of 0 or less marks a first packet, which carries two more numbers. They must be read
    // before the data, because the data starts right after them.
    if (field <= 0) {
        length = MSG_GetLong(msg);
        final_size = MSG_GetLong(msg);
    }
    if (MSG_ReadPastEnd(msg)) return;
    if (size < 0 || size > msg->cursize - msg->readcount)
        Com_RaiseError(ERR_DROP, "CL_ParseXDownload: bad length %d", size);
    const uint8_t* data = msg->data + msg->readcount;
    msg->readcount += size;
    if (id != dl.transfer_id || !dl.name[0]) return;
    char reason[128];
    int chunk = field;
    if (field <= 0) {
        // A repeated first packet of the running transfer is treated as chunk 0 again, which
        // XChunk ignores if it was received. Starting over here would throw away the progress made
        // so far.
        if (dl.x.active && dl.x.id == id) {
            chunk = 0;
        } else {
            dl.pending = 0;
            if (const char* why = XStart(id, field, length, final_size, reason, sizeof reason)) {
                std::snprintf(reason, sizeof reason, "%s", why);
                FailDownload(reason);
                return;
            }
            chunk = 0;
        }
    } else if (!dl.x.active) {
        // Data that overtakes the first packet cannot be placed without the header, so it is
        // dropped.
        return;
    }
    int r = XChunk(chunk, data, size, CL_DownloadClock(), reason, sizeof reason);
    if (r == -1) {
        FailDownload(reason);
        return;
    }
    XPercent();
    if (r == 1) XComplete();
}

// ---------------------------------------------------------------------------------------
// Chunk requests

int CL_PickChunks(uint8_t* received, int* asked, int first, int count, int now, int timeout, int window, int most,
                  bool last_early, int* out, int* rerequests)
{
    // Picks chunks never asked for or whose timeout has passed, and marks them as asked now.
    // Received ones do not use up the window. With chunk 0 received, chunk 1 asked 100 ms ago, a
    // timeout of 200, a window of 3 and at most 2 picks, it returns 2 and 3. out must have room
    // for most entries.
    int chosen = 0, looked = 0;
    *rerequests = 0;
    bool earlier_outstanding = false;
    for (int i = first; i < count && chosen < most; i++) {
        if (received[i]) continue;
        if (++looked > window) break;
        bool due = asked[i] == 0 || now - asked[i] >= timeout;
        // The final chunk is held back while earlier ones are still missing, unless the caller
        // allows it early.
        if (due && i == count - 1 && earlier_outstanding && !last_early) due = false;
        if (due) {
            if (asked[i] != 0) (*rerequests)++;
            // 0 means never asked, so a clock value of 0 is stored as 1.
            asked[i] = now ? now : 1;
            out[chosen++] = i;
        }
        earlier_outstanding = true;
    }
    return chosen;
}

void CL_AdjustDownloadRate(cl_download_rate_t* r, int requested, int rerequested, int window, int server_cap)
{
    r->requested += requested;
    r->rerequested += rerequested;
    // Counts add up over several calls until there are enough to judge: more than a window of
    // requests, or at least 20 repeats making up over a tenth of them.
    if (!(r->requested > window || (r->rerequested >= 20 && r->rerequested * 10 > r->requested))) return;
    double loss = r->requested ? static_cast<double>(r->rerequested) / r->requested : 1.0;
    if (loss >= 0.1) {
        // Heavy loss cuts the rate by the loss itself, at most a tenth after clean rounds and a
        // fifth otherwise. At rate 200 with 15 repeats in 100 requests, a streak of 3 gives 180
        // and a streak of 0 gives 170.
        r->rate *= static_cast<float>(1 - std::min(loss, r->streak > 0 ? 0.1 : 0.2));
        r->rate = std::max(r->rate, 60.0f);
        r->streak = 0;
    } else if (loss >= 0.05) {
        r->rate = r->rate < 400 ? r->rate + 10 : r->rate * 1.025f;
    } else {
        if (r->streak >= 0) r->streak++;
        // From a streak of 0, the first four clean rounds grow the rate gently and the fifth
        // starts growth by half. A negative streak also grows by half, until heavy loss sets it to
        // 0.
        if (r->streak >= 0 && r->streak < 5)
            r->rate = r->rate < 400 ? r->rate + 10 : r->rate * 1.025f;
        else
            r->rate *= 1.5f;
    }
    if (r->client_cap > 0) r->rate = std::min<float>(r->rate, static_cast<float>(r->client_cap));
    if (server_cap > 0) r->rate = std::min<float>(r->rate, static_cast<float>(server_cap));
    // The caps come after the growth so that it cannot pass them. The floor of 1 matters because
    // CL_BuildDownloadRequests divides by the rate.
    r->rate = std::max(r->rate, 1.0f);
    r->requested = 0;
    r->rerequested = 0;
}

int CL_BuildDownloadRequests(char* out, int size, int now)
{
    bool push = dl.push_table && dl.file;
    if (!dl.x.active && !push) return 0;
    cl_download_rate_t& r = dl.rate;
    double max_rate = Cvar_ValueOf("max_download_rate"), kb_rate = Cvar_ValueOf("download_rate");
    r.client_cap = max_rate > 0 ? std::max(1, static_cast<int>(max_rate / 1024)) : kb_rate > 0 ? std::max(1, static_cast<int>(kb_rate)) : 0;
    if (r.client_cap > 0) r.rate = std::min<float>(r.rate, static_cast<float>(r.client_cap));
    if (cls.download_cap > 0) r.rate = std::min<float>(r.rate, static_cast<float>(cls.download_cap));
    r.rate = std::max(r.rate, 1.0f);

    if (r.last_call_set) r.budget_ms += now - r.last_call;
    r.last_call = now;
    r.last_call_set = true;
    // Each request packet costs time that shrinks as the rate grows: at rate 100 one is due every
    // 40 ms. At most one packet's cost is carried over, so after a stall of 500 ms 40 ms remain
    // instead of a burst of packets.
    double cost = 4000.0 / r.rate;
    if (r.budget_ms < cost) return 0;
    r.budget_ms = std::min(r.budget_ms - cost, cost);

    int written = 0;
    int picks[8];
    int rere = 0, chosen = 0, window = 0;
    if (dl.x.active) {
        // The window limits how many missing chunks are considered at once, so it grows with the
        // rate: 75 at rate 100. The timeout is the one XChunk measured, or the default before the
        // first measurement.
        window = std::max(1, static_cast<int>(r.rate * 0.75f));
        int timeout = dl.x.resend_ms > 0 ? dl.x.resend_ms : kDefaultResendMs;
        chosen = CL_PickChunks(dl.x.received.data(), dl.x.asked.data(), dl.x.next_missing, dl.x.chunks, now, timeout,
                               window, 3, cls.last_chunk_early != 0, picks, &rere);
        if (chosen > 0) {
            std::string text = "nextdl2";
            for (int i = 0; i < chosen; i++) {
                std::string part = " ";
                part += std::to_string(picks[i]);
                if (text.size() + part.size() > 63) break;
                text += part;
            }
            // The two extra bytes are the command byte in front and the terminating zero behind
            // the text.
            if (static_cast<int>(text.size()) + 2 <= size) {
                out[0] = static_cast<char>(clmsg_command);
                std::memcpy(out + 1, text.c_str(), text.size() + 1);
                written = static_cast<int>(text.size()) + 2;
            }
        }
    } else {
        window = std::max(1, static_cast<int>(r.rate));
        chosen = CL_PickChunks(dl.push_received.data(), dl.push_asked.data(), dl.push_prefix + 1, dl.push_count, now,
                               kDefaultResendMs, window, 4, cls.last_chunk_early != 0, picks, &rere);
        // A pushed transfer sends one command for each chunk, where the stream form lists several
        // numbers in one.
        for (int i = 0; i < chosen; i++) {
            char text[32];
            int n = std::snprintf(text, sizeof text, "nextdl2 %i", picks[i]);
            if (written + n + 2 >= std::min(size, 224)) break;
            out[written] = static_cast<char>(clmsg_command);
            std::memcpy(out + written + 1, text, static_cast<size_t>(n) + 1);
            written += n + 2;
        }
    }
    CL_AdjustDownloadRate(&r, chosen, rere, window, cls.download_cap);
    return written;
}

int CL_DownloadPending()
{
    return cls.state == CA_CONNECTED && (dl.file || dl.push_table || dl.pending) ? 1 : 0;
}

int CL_DownloadClock()
{
    static unsigned base;
    static bool based;
    unsigned now = Sys_ClockMs();
    if (!based) {
        // Dropping the low 16 bits of the first reading makes the clock start between 0 and 65535,
        // small enough for the int arithmetic. A first reading of 0x12345678 gives 0x5678, which
        // is 22136.
        base = now & ~0xFFFFu;
        based = true;
    }
    return static_cast<int>(now - base);
}

void CL_DownloadFrame()
{
    if (!CL_DownloadPending()) return;
    static float warned = -1;
    float pps = Cvar_ValueOf("download_pps");
    // Zero or less gives 60, 5 gives 10 and 300 gives 250. The warning is printed once for a given
    // value, because this runs each frame.
    int used = pps <= 0 ? kPpsDefault : pps < kPpsMin ? kPpsMin : pps > kPpsMax ? kPpsMax : static_cast<int>(pps);
    if (used != static_cast<int>(pps) && pps != warned) {
        warned = pps;
        Com_PrintMessage("download_pps %g is outside %i..%i; %i is used\n", static_cast<double>(pps), kPpsMin,
                         kPpsMax, used);
    }
    int now = CL_DownloadClock();
    // Rounded up so that the packet rate does not exceed the setting: 60 per second gives 17 ms.
    int interval = (1000 + used - 1) / used;
    if (now - dl.last_packet < interval && dl.last_packet != 0) return;
    dl.last_packet = now;
    CL_PaceClassicDownload(now);
    char requests[256];
    int bytes = CL_BuildDownloadRequests(requests, sizeof requests, now);
    // Sends when there are chunk requests or waiting channel data, and otherwise once more than a
    // second has passed since the last packet, so the connection does not fall silent during a
    // download.
    if (bytes > 0 || cls.netchan.message.cursize || NET_Milliseconds() - cls.netchan.last_sent > 1000)
        Netchan_Send(&cls.netchan, bytes, requests);
}

void CL_ResetDownloads()
{
    dl.rate = cl_download_rate_t{};
    // No real rate is negative, so the next paced request sees a change and sets up its budget and
    // time anew.
    dl.classic_rate_seen = -1;
    dl.classic_budget = 0;
    dl.want_next = false;
    dl.last_packet = 0;
    XClear();
    ClearPush();
    CL_CloseDownloadFile();   // kept on disk for a resume
    dl.pending = 0;
    dl.percent = 0;
    dl.transfer_id = -1;
    // These lists hold for one connection, so names refused or missing before may be asked for
    // again on the next.
    dl.missing.clear();
    dl.redownloaded.clear();
    dl.fetched.clear();
}

// ---------------------------------------------------------------------------------------
// The bar under the console text

std::string CL_DownloadBarText(int line_width)
{
    if (!dl.file || line_width <= 0) return {};
    const char* slash = std::strrchr(dl.name, '/');
    std::string name = slash ? slash + 1 : dl.name;
    // With a width of 80 the room is 66. A name of 10 characters leaves 66 - 10 - 8 = 48 bar
    // cells, and at 50 percent the marker is in cell 24. A name longer than 26 is cut there and
    // leaves 29 cells.
    int room = line_width - 7 * line_width / 40;
    int n;
    std::string text;
    if (static_cast<int>(name.size()) > line_width / 3) {
        text = name.substr(0, static_cast<size_t>(line_width / 3)) + "...";
        n = room - line_width / 3 - 11;
    } else {
        text = name;
        n = room - static_cast<int>(name.size()) - 8;
    }
    text += ": ";
    text += static_cast<char>(0x80);
    int mark = n > 0 ? n * dl.percent / 100 : 0;
    for (int i = 0; i < n; i++) text += static_cast<char>(i == mark ? 0x83 : 0x81);
    text += static_cast<char>(0x82);
    long long received, total;
    if (dl.x.active) {
        received = (dl.x.produced + dl.x.offset) / 1024;
        total = (static_cast<long long>(dl.x.final_size) + 1023) / 1024;
    } else if (dl.push_table) {
        received = static_cast<long long>(dl.push_got) * DL_PUSH_CHUNK / 1024;
        total = dl.push_total / 1024;
    } else {
        received = dl.file ? std::ftell(dl.file) / 1024 : 0;
        // The classic transfer announces no size, so the total is estimated from the percentage:
        // 300 KB at 25 percent gives 1200. At 0 percent the received amount stands in for it.
        total = dl.percent > 0 ? received * 100 / dl.percent : received;
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, " %lldk / %lldk", received, total);
    text += tail;
    if (text.size() > 1023) text.resize(1023);
    return text;
}

void CL_DrawDownloadBar(int bottom, int line_width, int char_width)
{
    std::string text = CL_DownloadBarText(line_width);
    if (text.empty() || !re().Draw_ConChar) return;
    // The cast to unsigned char keeps the bar characters from 0x80 up from turning into negative
    // numbers.
    for (size_t i = 0; i < text.size(); i++)
        re().Draw_ConChar(6 + static_cast<int>(i) * char_width, bottom - 12, static_cast<unsigned char>(text[i]));
}

// The two rate settings start at 0, which leaves downloads without a client limit.
void CL_DownloadStartup()
{
    Cvar_FindOrCreate("allow_download_players", "1", CVAR_SAVED);
    Cvar_FindOrCreate("download_main", "1", 0);
    Cvar_FindOrCreate("max_download_rate", "0", CVAR_SAVED);
    Cvar_FindOrCreate("download_rate", "0", CVAR_SAVED);
    Cvar_FindOrCreate("download_pps", "60", CVAR_SAVED);
    Cmd_AddCommand("download", DownloadCmd_f);
}

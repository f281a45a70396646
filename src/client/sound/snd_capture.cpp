// Output capture: with s_capture set to a file name, everything the mixer paints goes into a
// 16-bit stereo WAV file in the game folder, with a text log of sound starts beside it. While
// it runs the mixer's clock follows the frame time, so the recording matches the game frame by
// frame however slow the frames are. The file is written under a temporary name and renamed
// when the capture closes: a failed write ends the capture and leaves no file that looks saved.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/sound/snd_local.h"
#include "common/files.h"
#include "shared/byteorder.h"

namespace {
constexpr int kHeaderBytes = 44;
constexpr int kChunkFrames = 512;

struct capture_t {
    FILE* wav;
    FILE* log;
    std::string path;       // the name the capture is saved under
    std::string temporary;  // the name it is written under
    uint32_t data_bytes;
    double clock;           // output sample frames
    bool first_span;
} capture{};

// Ends a capture whose file could not be written: the partial file goes, nothing is saved.
void Abandon(const char* what)
{
    Com_PrintMessage("s_capture: cannot write %s (%s); capture stopped, nothing saved\n", capture.path.c_str(), what);
    if (capture.wav) std::fclose(capture.wav);
    capture.wav = nullptr;
    std::remove(capture.temporary.c_str());
    if (capture.log) std::fclose(capture.log);
    capture.log = nullptr;
    s_capturing = false;
}

bool WriteHeaderAt(FILE* f)
{
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    LE_WriteU32(h + 4, capture.data_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    LE_WriteU32(h + 16, 16);
    LE_WriteU16(h + 20, 1);
    LE_WriteU16(h + 22, 2);
    LE_WriteU32(h + 24, static_cast<uint32_t>(dma.speed));
    LE_WriteU32(h + 28, static_cast<uint32_t>(dma.speed) * 4);
    LE_WriteU16(h + 32, 4);
    LE_WriteU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    LE_WriteU32(h + 40, capture.data_bytes);
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h &&
           std::fseek(f, 0, SEEK_END) == 0;
}

void Start(const char* name)
{
    std::string folder = FS_GameDirName();
    capture.path = folder + "/" + name;
    // Only a plain relative name inside the game folder: a server or a configuration may set it.
    if (!FS_ValidGamePath(name) || capture.path.size() >= MAX_OSPATH) {
        Com_PrintMessage("s_capture: cannot write %s\n", capture.path.c_str());
        return;
    }
    capture.temporary = capture.path + ".part";
    capture.wav = std::fopen(capture.temporary.c_str(), "wb");
    if (!capture.wav) {
        Com_PrintMessage("s_capture: cannot write %s\n", capture.path.c_str());
        return;
    }
    capture.log = std::fopen((capture.path + ".log").c_str(), "w");
    capture.data_bytes = 0;
    capture.first_span = true;
    s_capturing = true;
    if (!WriteHeaderAt(capture.wav) || std::fflush(capture.wav) != 0) {
        Abandon(std::strerror(errno));
        return;
    }
    capture.clock = s_soundtime;
    Com_PrintMessage("s_capture: writing %s/%s (%i Hz, the mixer clock follows the frame time)\n", folder.c_str(), name,
                     dma.speed);
}
}  // namespace

bool s_capturing = false;

void S_CaptureCheck()
{
    if (!s_capture || !s_capture->modified) return;
    s_capture->modified = 0;
    S_CaptureClose();
    if (s_capture->string && s_capture->string[0]) Start(s_capture->string);
}

bool S_CaptureClock(int32_t* soundtime)
{
    if (!s_capturing) return false;
    float seconds = snd_hooks.frame_seconds ? snd_hooks.frame_seconds() : 0.0f;
    capture.clock += dma.speed * static_cast<double>(std::max(seconds, 0.0f));
    *soundtime = static_cast<int32_t>(capture.clock);
    return true;
}

void S_CaptureSpan(int frames)
{
    if (!s_capturing || !capture.wav || frames <= 0) return;
    if (capture.first_span) {
        Com_PrintMessage("s_capture: the first sample is painted time %i\n", s_paintedtime);
        capture.first_span = false;
    }
    uint8_t bytes[kChunkFrames * 4];
    for (int done = 0; done < frames;) {
        int n = std::min(frames - done, kChunkFrames);
        for (int i = 0; i < n; i++) {
            const snd_paint_t& p = paintbuffer[done + i];
            LE_WriteU16(bytes + i * 4, static_cast<uint16_t>(std::clamp(p.left >> 8, -32768, 32767)));
            LE_WriteU16(bytes + i * 4 + 2, static_cast<uint16_t>(std::clamp(p.right >> 8, -32768, 32767)));
        }
        if (capture.data_bytes > UINT32_MAX - kHeaderBytes - static_cast<uint32_t>(n) * 4) {
            Abandon("the file has reached the WAV size limit");
            return;
        }
        if (std::fwrite(bytes, 4, static_cast<size_t>(n), capture.wav) != static_cast<size_t>(n)) {
            Abandon(std::strerror(errno));
            return;
        }
        capture.data_bytes += static_cast<uint32_t>(n) * 4;
        done += n;
    }
    if (!WriteHeaderAt(capture.wav) || std::fflush(capture.wav) != 0) {
        Abandon(std::strerror(errno));
        return;
    }
    if (capture.log) std::fflush(capture.log);
}

void S_CaptureClose()
{
    if (capture.wav) {
        bool written = WriteHeaderAt(capture.wav) && std::fflush(capture.wav) == 0;
        written = std::fclose(capture.wav) == 0 && written;
        capture.wav = nullptr;
        if (!written) {
            Abandon(std::strerror(errno));
            return;
        }
        if (std::rename(capture.temporary.c_str(), capture.path.c_str()) != 0) {
            Abandon(std::strerror(errno));
            return;
        }
        Com_PrintMessage("s_capture: closed, %u sample pairs\n", capture.data_bytes / 4);
    }
    if (capture.log) std::fclose(capture.log);
    capture.log = nullptr;
    s_capturing = false;
}

void S_CaptureLog(const char* format, ...)
{
    if (!capture.log) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    size_t length = std::strlen(line);
    std::fputs(line, capture.log);
    if (length == 0 || line[length - 1] != '\n') std::fputc('\n', capture.log);
}

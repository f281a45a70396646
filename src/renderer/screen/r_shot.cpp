// Screenshots: the screenshot and gl_screenshot commands read the window's pixels and store
// them as the next free numbered picture under the game folder's scrnshot folder; and the
// image file writer (TGA written here, PNG and JPEG through stb_image_write).
#include "renderer/screen/r_shot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/image/stb_write.h"

namespace {

constexpr int SHOT_NUMBERS = 1000;
constexpr const char* SHOT_BASE = "drovack";
constexpr const char* shot_extensions[] = {"tga", "png", "jpg"};
constexpr int TGA_HEADER = 18;

// State shared between R_WriteImageFile and the write callback. The callback returns nothing, so a
// short write is remembered in failed and checked once the file is closed.
struct file_sink_t {
    FILE* file;
    bool failed;
};

// Once a write has come up short, later chunks are dropped, so the encoder can run to its end
// without adding data after a gap.
void SinkWrite(void* context, void* data, int size)
{
    auto* sink = static_cast<file_sink_t*>(context);
    if (!sink->failed && std::fwrite(data, 1, size, sink->file) != static_cast<size_t>(size)) sink->failed = true;
}

bool ShotPathTaken(const char* path) { return access(path, F_OK) == 0; }

// A base name made only of letters, digits, '-' and '_': nothing from a map name reaches the
// path as a separator or a dot.
void SanitisedBase(const char* world, char* out, size_t size)
{
    const char* name = std::strrchr(world, '/');
    name = name ? name + 1 : world;
    char cut[64];
    std::snprintf(cut, sizeof cut, "%s", name);
    if (char* dot = std::strrchr(cut, '.')) *dot = '\0';
    size_t n = 0;
    // Stopping at n + 1 < size keeps one byte for the terminator. Only the last dot was cut off,
    // so "maps/a.b.bsp" becomes "a_b".
    for (const char* c = cut; *c && n + 1 < size; c++)
        out[n++] = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_' ? *c : '_';
    out[n] = '\0';
    // A name such as ".bsp" leaves nothing after the cut, so the default base stands in.
    if (!n) std::snprintf(out, size, "%s", SHOT_BASE);
}

}  // namespace

// Expects tightly packed RGB rows, three bytes per pixel with no padding. Returns 1 on success; on
// 0, no partly written file is meant to stay behind.
int R_WriteImageFile(const char* path, const unsigned char* pixels, int width, int height, int bottom_up, int kind,
                     int quality)
{
    if (!pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535) return 0;
    // O_EXCL makes the open fail if the path already exists, so an older picture is never
    // overwritten, and the unlink calls below only concern a file created here.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    file_sink_t sink{fdopen(fd, "wb"), false};
    // fdopen takes over the descriptor only when it succeeds, so on failure it must be closed by
    // hand.
    if (!sink.file) {
        close(fd);
        unlink(path);
        return 0;
    }
    const size_t row = static_cast<size_t>(width) * 3;
    if (kind == IMAGE_TGA) {
        unsigned char header[TGA_HEADER] = {};
        header[2] = 2;   // uncompressed true colour
        // TGA sizes are 16-bit, low byte first: a width of 1920 (0x780) is stored as 0x80, 0x07.
        // This is why sizes above 65535 are refused at the top.
        header[12] = static_cast<unsigned char>(width & 0xFF);
        header[13] = static_cast<unsigned char>(width >> 8);
        header[14] = static_cast<unsigned char>(height & 0xFF);
        header[15] = static_cast<unsigned char>(height >> 8);
        header[16] = 24;
        header[17] = bottom_up ? 0 : 0x20;   // where the picture starts; rows stay in the order given
        SinkWrite(&sink, header, sizeof header);
        // TGA stores blue first, so each row is swapped into this one-row buffer, leaving the
        // caller's pixels untouched.
        std::vector<unsigned char> bgr(row);
        for (int y = 0; y < height && !sink.failed; y++) {
            const unsigned char* in = pixels + y * row;
            for (int x = 0; x < width; x++) {
                bgr[3 * x] = in[3 * x + 2];
                bgr[3 * x + 1] = in[3 * x + 1];
                bgr[3 * x + 2] = in[3 * x];
            }
            SinkWrite(&sink, bgr.data(), static_cast<int>(row));
        }
    } else {
        std::vector<unsigned char> flipped;
        const unsigned char* top_first = pixels;
        // The PNG and JPEG encoders expect the top row first, so a bottom-up picture is copied
        // with its rows reversed.
        if (bottom_up) {
            flipped.resize(row * height);
            for (int y = 0; y < height; y++) std::memcpy(&flipped[y * row], pixels + (height - 1 - y) * row, row);
            top_first = flipped.data();
        }
        const int encoded = kind == IMAGE_JPEG
                                ? R_EncodeJpeg(SinkWrite, &sink, width, height, top_first,
                                               quality < 1 ? 1 : quality > 100 ? 100 : quality)
                                : R_EncodePng(SinkWrite, &sink, width, height, top_first);
        if (!encoded) sink.failed = true;
    }
    // Buffered data may reach the disk only at fclose, so a full disk can show up here after every
    // fwrite succeeded.
    if (std::fclose(sink.file) != 0) sink.failed = true;
    if (sink.failed) {
        unlink(path);
        return 0;
    }
    return 1;
}

void SCR_ScreenShot_f()
{
    // Looked up on every shot: the engine's cvars outlive any one start of the renderer.
    cvar_t* screenshot_quality = ri.Cvar_FindOrCreate("screenshot_quality", "95", CVAR_SAVED);
    cvar_t* screenshot_format = ri.Cvar_FindOrCreate("screenshot_format", "png", CVAR_SAVED);
    cvar_t* screenshot_name = ri.Cvar_FindOrCreate("screenshot_name", "0", CVAR_SAVED);
    const int quality = static_cast<int>(screenshot_quality->value);
    const char* extension = "png";
    int kind = IMAGE_PNG;
    // The quality cvar decides first: its default of 95 gives JPEG, and screenshot_format counts
    // only when quality is below 1.
    if (quality >= 1) {
        extension = "jpg";
        kind = IMAGE_JPEG;
    } else if (!Com_CompareNoCase(screenshot_format->string, "tga")) {
        extension = "tga";
        kind = IMAGE_TGA;
    }

    char base[64];
    std::snprintf(base, sizeof base, "%s", SHOT_BASE);
    const char* world = R_WorldName();
    if (screenshot_name->value != 0 && *world) SanitisedBase(world, base, sizeof base);

    char folder[1024];
    const char* game = ri.FS_GameDirName();
    // mkdir makes one level at a time, so the game folder comes first. Results are ignored because
    // the folders usually exist already.
    mkdir(game, 0755);
    if (std::snprintf(folder, sizeof folder, "%s/scrnshot", game) >= static_cast<int>(sizeof folder - 16)) {
        ri.VID_RefPrint(PRINT_ALL, "SCR_ScreenShot_f: Couldn't create a file\n");   // no room for a name
        return;
    }
    mkdir(folder, 0755);

    char path[1200];
    int number = -1;
    for (int i = 0; i < SHOT_NUMBERS && number < 0; i++) {
        bool taken = false;
        // A number is free only if no format uses it: drovack000.png also rules out 000 for a
        // JPEG.
        for (const char* ext : shot_extensions) {
            std::snprintf(path, sizeof path, "%s/%s%03i.%s", folder, base, i, ext);
            taken = taken || ShotPathTaken(path);
        }
        if (!taken) number = i;
    }
    if (number < 0) {
        ri.VID_RefPrint(PRINT_ALL, "SCR_ScreenShot_f: Couldn't create a file\n");
        return;
    }
    char file_name[128];
    std::snprintf(file_name, sizeof file_name, "%s%03i.%s", base, number, extension);
    // The search left path holding the last extension it tried, so it is rebuilt with the chosen
    // one.
    std::snprintf(path, sizeof path, "%s/%s", folder, file_name);

    const int width = glimp.width, height = glimp.height;
    if (width <= 0 || height <= 0) return;
    auto* pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 3));
    if (!pixels) return;
    // The default pack alignment of 4 would pad a 1366-pixel row from 4098 to 4100 bytes,
    // overrunning the buffer and breaking the writer's row step.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    // glReadPixels returns the bottom row first, hence bottom_up is 1.
    if (!R_WriteImageFile(path, pixels, width, height, 1, kind, quality))
        ri.VID_RefPrint(PRINT_ALL, "SCR_ScreenShot_f: Couldn't write %s\n", file_name);
    std::free(pixels);
}

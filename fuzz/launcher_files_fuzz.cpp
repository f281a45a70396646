// Fuzzes the launcher's file readers: the first byte picks the reader, the rest is the file.
// A profile read from any bytes keeps its limits and gives a command line that fits and holds
// only safe names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "launcher/launcher.h"

namespace {

std::string Folder()
{
    static std::string folder;
    if (folder.empty()) {
        // A memory file system when there is one: the readers open a real file per input.
        char pattern[] = "/dev/shm/dvx-launcher-fuzz-XXXXXX";
        char fallback[] = "/tmp/dvx-launcher-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) made = mkdtemp(fallback);
        if (!made) std::abort();
        folder = made;
        std::atexit([] {
            for (const char* name : {"/input", "/dvx_launcher.ini"}) std::remove((folder + name).c_str());
            rmdir(folder.c_str());
        });
    }
    return folder;
}

void CheckProfile(const launch_profile_t& p)
{
    if (p.layer_count < 0 || p.layer_count > MAX_PROFILE_LAYERS) __builtin_trap();
    if (p.maxplayers < 1 || p.maxplayers > 256 || p.port < 1 || p.port > 65535) __builtin_trap();
    if (p.mode < LAUNCH_CLIENT || p.mode > LAUNCH_STOCK_DEDICATED) __builtin_trap();
    for (int i = 0; i < p.layer_count; ++i)
        if (!Launcher_ArgIsSafe(p.layer_names[i]) || std::strlen(p.layer_names[i]) >= PROFILE_NAME_SIZE) __builtin_trap();
    char stock[16], line[1280];
    if (!Launcher_BuildCommandLine(&p, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), line, sizeof(line))) __builtin_trap();
    // Without the typed extra arguments, no name may add a command or split into more words.
    static launch_profile_t names_only;
    names_only = p;
    names_only.extra_args[0] = '\0';
    if (!Launcher_BuildCommandLine(&names_only, LAUNCHER_PROFILE_NAME, stock, sizeof(stock), line, sizeof(line)))
        __builtin_trap();
    for (const std::string& word : Launcher_SplitCommandLine(line)) {
        if (word[0] == '+' && word != "+set" && word != "+exec" && word != "+map") __builtin_trap();
        for (unsigned char c : word)
            if (c <= ' ' || c >= 0x7f || c == '$' || c == '"') __builtin_trap();
    }
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink) {
        Profile_WriteStream(&p, sink);
        std::fclose(sink);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string folder = Folder();
    Launcher_Format(launcher.program_dir, sizeof(launcher.program_dir), "%s", folder.c_str());
    const int reader = data[0] % 4;
    const std::string path = folder + (reader == 3 ? "/dvx_launcher.ini" : "/input");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    switch (reader) {
    case 0: {
        static launch_profile_t p;
        if (Profile_Read(&p, path.c_str())) CheckProfile(p);
        break;
    }
    case 1: {
        char credit[64];
        if (Mod_ReadIniCredit(path.c_str(), credit, sizeof(credit)) && std::strlen(credit) >= sizeof(credit)) __builtin_trap();
        break;
    }
    case 2:
        Elf_HasExport(path.c_str(), "GetGameAPIEx");
        break;
    default: {
        char root[LAUNCHER_PATH_SIZE];
        Settings_Read(root, sizeof(root));
        if (std::strlen(launcher.settings.latest_version) >= LAUNCHER_VERSION_SIZE) __builtin_trap();
        break;
    }
    }
    return 0;
}

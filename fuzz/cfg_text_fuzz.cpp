// Feeds arbitrary text to the bind-line parser, the foreign-bind count and the version
// parser, and arbitrary configuration files to the weapon-bind repair.
#include "common/cfg_repair.h"
#include "shared/version.h"
#include "fuzz/fuzz_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The folder is made once per process and shared by every input; mkdtemp fills in the X's of the
// writable array. If it fails, /tmp itself serves.
std::string Folder()
{
    static std::string folder = [] {
        char name[] = "/tmp/dvx_cfg_fuzz.XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// O_TRUNC drops the previous input's bytes, so a shorter file keeps no old tail.
void Put(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (write(fd, data, size) < 0) {}
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartCore();
    const std::string text(reinterpret_cast<const char*>(data), size);
    cfg_bind_t bind;
    if (Cfg_ParseBindLine(text.data(), text.size(), &bind)) {
        if (std::strlen(bind.key) >= sizeof(bind.key) || std::strlen(bind.command) >= sizeof(bind.command)) abort();
        Cfg_WeaponBindKind(bind.command);
    }
    Cfg_CountForeignBinds(text.data(), text.size());
    int major, minor, patch;
    // The three numbers are uninitialised before the call, so the parse result must be tested
    // first.
    if (Ver_Parse(text.c_str(), &major, &minor, &patch) && (major > 9999 || minor > 9999 || patch > 9999)) abort();
    Ver_Compare(text.c_str(), "1.22.0");

    // The first half becomes dvx_config.cfg, the second config.cfg.
    const std::string folder = Folder();
    // Writing both files again for each input keeps an earlier repair from carrying over. Five
    // bytes split into 2 and 3; a single byte leaves the first file empty.
    Put(folder + "/dvx_config.cfg", data, size / 2);
    Put(folder + "/config.cfg", data + size / 2, size - size / 2);
    Cfg_RepairWeaponBinds(folder.c_str());
    return 0;
}

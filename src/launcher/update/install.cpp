// Installing an update: the write checks of the engine and the dedicated server, the download
// into a private temporary folder, the SHA-256 of the package, its extraction into "stage",
// the file-by-file replacement of the installation, and the launcher's own replacement by
// renaming the running program aside.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/update/update.h"
#include "launcher/update/update_local.h"

namespace {

constexpr const char* SETTINGS_FILES[] = {"dvx_launcher.ini", "veyrune_launcher.ini"};   // never written by an install

// Errors that may pass when tried again after a pause. EACCES and EPERM also count as Denied, so
// InstallFile first retries them and only then words the failure as a permission problem; EROFS is
// not retried at all.
bool Retriable(int e) { return e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY; }
bool Denied(int e) { return e == EACCES || e == EPERM || e == EROFS; }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The caller's clock wins when one is set; otherwise the steady clock in milliseconds is cut to 32
// bits and so wraps after about 49.7 days. Here it only helps to vary the name of the temporary
// folder, so a wrap does no harm.
uint32_t Ticks(const update_settings_t& settings)
{
    if (settings.clock_ms) return settings.clock_ms(settings.clock_user);
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string BaseName(const std::string& path)
{
    // "/opt/dvx/launcher" gives "launcher", a path without a slash comes back whole, and an empty
    // path stays empty, which Update_InstallStaged takes as "no launcher to leave out".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Programs and libraries are installed executable; everything else as plain data. Never setuid.
mode_t InstallMode(const std::string& name)
{
    if (name == UPDATE_ENGINE_NAME || name == UPDATE_DEDICATED_NAME || name == UPDATE_LAUNCHER_NAME) return 0755;
    // The size test leaves a file called just ".so" as plain data; "a.so" has four characters and
    // passes.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) return 0755;
    return 0644;
}

// Writes source to target.new (a fresh file, never through a link) with the mode, flushed.
// Returns 0 or the errno of the failure.
int WriteNew(const std::string& source, const std::string& fresh, mode_t mode)
{
    // A leftover from an interrupted install would make the O_EXCL open below fail with EEXIST, so
    // it goes first. A missing file is fine, hence the ignored result.
    unlink(fresh.c_str());
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    // The copy stays private (0600) while it is being filled. The final mode is set by fchmod once
    // all bytes are in, which also keeps the umask from trimming it.
    int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        close(in);
        return e;
    }
    int e = 0;
    char block[65536];
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // A read error and the end of the file leave the loop by the same break; e tells them
        // apart, being still 0 at a normal end.
        if (n < 0) e = errno;
        if (n <= 0) break;
        e = Update_WriteAll(out, block, (size_t)n);
        if (e) break;
    }
    if (!e && fchmod(out, mode) != 0) e = errno;
    // The data must reach the disk before the caller renames the file into place, or a crash could
    // leave the target's name on an incomplete file.
    if (!e && fsync(out) != 0) e = errno;
    // close can report a late write error, so it counts as a failure too, but it must not hide an
    // earlier errno. After any failure the partial file is removed.
    if (close(out) != 0 && !e) e = errno;
    close(in);
    if (e) unlink(fresh.c_str());
    return e;
}

// Moves target.new over target, retrying a while when the target is busy.
int RenameOver(const std::string& fresh, const std::string& target, int tries, int delay_ms)
{
    int e = 0;
    for (int attempt = 0; attempt < tries; attempt++) {
        if (rename(fresh.c_str(), target.c_str()) == 0) return 0;
        e = errno;
        if (!Retriable(e)) break;
        if (attempt + 1 < tries) Sleep(delay_ms);
    }
    return e;
}

bool InstallFile(const std::string& source, const std::string& target, const char* name, char* message,
                 int message_size)
{
    // The copy is made beside its target, so the rename normally stays within one file system and
    // swaps the name in a single step. Up to that rename the old file is untouched, and every
    // failure before it leaves the installation as it was for this file.
    std::string fresh = target + ".new";
    if (int e = WriteNew(source, fresh, InstallMode(name)))
        return Update_Fail(message, message_size, "Failed to stage %s (%d).", name, e);
    int e = RenameOver(fresh, target, 8, 150);
    if (!e) return true;
    unlink(fresh.c_str());
    if (Denied(e))
        return Update_Fail(message, message_size, "Permission denied replacing %s (%d). Check folder permissions.", name, e);
    // The messages follow the last errno of RenameOver. Denied is tested first, so only the busy
    // codes are left to be told as "file in use".
    if (e == ETXTBSY || e == EBUSY)
        return Update_Fail(message, message_size, "Could not replace %s (%d): file in use.", name, e);
    return Update_Fail(message, message_size, "Could not replace %s (%d).", name, e);
}

// The write check of one installed program, with its texts.
struct program_check_t {
    const char* name;
    // Shown when the check ends in EACCES, EPERM or EROFS.
    const char* denied;
    // Shown for ETXTBSY, the error for writing to a program that is being executed.
    const char* in_use;
};
const program_check_t kProgramChecks[] = {
    {UPDATE_ENGINE_NAME,
     "Cannot write to drovack_dvx (access denied). Check folder permissions or move DVX out of a read-only folder.",
     "Please close Drovack before updating (if no window is visible, end the drovack_dvx process)."},
    {UPDATE_DEDICATED_NAME, "Cannot write to dvded2_dvx (access denied). Check folder permissions.",
     "Please close the running dedicated server before updating."},
};

// Renames the running launcher aside: <path>.old, else <path>.old.<pid>, else .old.<pid>.1-7.
bool RenameAside(const std::string& path, std::string* aside, char* message, int message_size)
{
    std::string old = path + ".old";
    int e = 0;
    for (int attempt = 0; attempt < 5; attempt++) {
        // Clears the copy set aside by an earlier update, so the plain ".old" name is normally
        // free again and old launchers do not pile up.
        unlink(old.c_str());
        if (rename(path.c_str(), old.c_str()) == 0) {
            *aside = old;
            return true;
        }
        e = errno;
        // If ".old" is still there after the unlink, waiting will not free that name, so the loop
        // gives up early and the names with the process id are tried. Otherwise a Retriable error
        // gets up to five attempts, 120 ms apart.
        if (!Retriable(e) || Update_FileExists(old.c_str())) break;
        Sleep(120);
    }
    if (!Retriable(e)) return Update_Fail(message, message_size, "Could not rename running launcher for update (%d).", e);
    for (int i = 0; i < 8; i++) {
        // For process 4321 the names run ".old.4321", ".old.4321.1" and on to ".old.4321.7", with
        // no pause between them. The errno of the last attempt goes into the message.
        std::string name = path + ".old." + std::to_string(getpid());
        if (i > 0) {
            name += '.';
            name += std::to_string(i);
        }
        unlink(name.c_str());
        if (rename(path.c_str(), name.c_str()) == 0) {
            *aside = name;
            return true;
        }
        e = errno;
    }
    return Update_Fail(message, message_size, "Could not rename running launcher for update (%d).", e);
}

bool ReplaceLauncher(const std::string& stage, const std::string& launcher_path, char* message, int message_size)
{
    // The installed launcher may have been given another name, so the package is searched for that
    // name first and for the standard one second. A package with neither is accepted and leaves
    // the launcher alone.
    std::string name = BaseName(launcher_path);
    std::string fresh = stage + "/" + name;
    if (!Update_FileExists(fresh.c_str())) fresh = stage + "/" + UPDATE_LAUNCHER_NAME;
    if (!Update_FileExists(fresh.c_str())) return true;
    if (Update_FileExists(launcher_path.c_str())) {
        char a[65], b[65];
        // Equal digests mean the launcher is already current, and the renaming is spared. If
        // either file cannot be hashed, the replacement goes ahead.
        if (Sha256_FileHex(launcher_path.c_str(), a, nullptr, 0) && Sha256_FileHex(fresh.c_str(), b, nullptr, 0) &&
            !std::strcmp(a, b))
            return true;
    }
    std::string aside;
    // From here until RenameOver succeeds nothing exists under launcher_path, so every failure
    // after this line has to put the old program back.
    if (!RenameAside(launcher_path, &aside, message, message_size)) return false;
    std::string staged = launcher_path + ".new";
    // The mode is given outright instead of through InstallMode, which knows only the standard
    // launcher name and would make a renamed launcher 0644, not executable.
    int e = WriteNew(fresh, staged, 0755);
    if (!e) e = RenameOver(staged, launcher_path, 1, 0);
    if (!e) return true;
    unlink(staged.c_str());
    // Gives the old program its name back, so a failed update still leaves a launcher to start.
    // The errno reported below is held in e and is not disturbed by this rename.
    rename(aside.c_str(), launcher_path.c_str());
    return Update_Fail(message, message_size, "Could not install updated launcher (%d).", e);
}

bool InstallSteps(const update_settings_t& settings, const update_manifest_t& record, const std::string& folder,
                  update_progress_fn progress, void* user, char* message, int message_size)
{
    std::string package = folder + "/update.zip";
    std::string stage = folder + "/stage";
    http_request_t request;
    request.url = record.package_url;
    request.ca_file = settings.ca_file;
    request.user_agent_version = settings.current_version;
    // With file_path set the body goes to disk in the private folder, unlike the manifest request,
    // which fills a buffer in memory.
    request.file_path = package.c_str();
    // The download stops at the announced package size when the manifest gives one.
    if (record.package_bytes > 0) request.max_bytes = std::min<int64_t>(record.package_bytes, UPDATE_PACKAGE_MAX);
    request.progress = progress;
    request.progress_user = user;
    if (!Http_Request(&request, message, message_size)) return false;

    // The bytes hashed are the bytes extracted: one read of the package, one buffer.
    if (progress) progress(user, 1, 1, "Verifying SHA-256");
    std::string archive;
    if (!Zip_ReadArchive(package.c_str(), &archive, message, message_size)) return false;
    char digest[65];
    Sha256_BufferHex(reinterpret_cast<const unsigned char*>(archive.data()), archive.size(), digest);
    // The digest must match before anything is unpacked. Until this point only the temporary
    // folder has been written to.
    if (strcasecmp(digest, record.package_sha256) != 0)
        return Update_Fail(message, message_size, "Download verification failed (SHA-256 mismatch).");

    if (progress) progress(user, 0, 0, "Extracting update");
    if (!Zip_ExtractBuffer(reinterpret_cast<const unsigned char*>(archive.data()), (int64_t)archive.size(),
                           stage.c_str(), message, message_size))
        return false;
    // Swapping with an empty string gives the memory back at once; clear() would usually keep the
    // capacity, and so the whole package, allocated during the installation.
    std::string().swap(archive);
    // Checked on the stage, before the first installed file is replaced, so an incomplete package
    // is refused with the installation unchanged.
    if (!Update_FileExists((stage + "/" + UPDATE_ENGINE_NAME).c_str()) ||
        !Update_FileExists((stage + "/" + UPDATE_RENDERER_NAME).c_str()))
        return Update_Fail(message, message_size, "Update archive is missing %s or %s.", UPDATE_ENGINE_NAME,
                           UPDATE_RENDERER_NAME);

    std::string launcher_name = BaseName(settings.launcher_path);
    if (progress) progress(user, 0, 0, "Installing files");
    // Files are copied out of the stage, not moved, so ReplaceLauncher can still find its program
    // there. The launcher's name is passed along so that the plain copy leaves it out.
    if (!Update_InstallStaged(stage.c_str(), settings.install_dir, launcher_name.c_str(), message, message_size))
        return false;
    // The launcher comes last, after all other files are in place. Without a launcher_path no name
    // was left out above, and a launcher in the package was installed like any other file.
    if (settings.launcher_path[0] && !ReplaceLauncher(stage, settings.launcher_path, message, message_size))
        return false;
    return true;
}

}  // namespace

bool Update_InstallStaged(const char* source, const char* destination, const char* launcher_name, char* message,
                          int message_size)
{
    // Creates the folder where it is missing; the result is not looked at because the lstat below
    // decides whether there is a real directory to write to.
    Update_MakeDirs(destination);
    struct stat st;
    // The installation's own folders only: a link in their place is not followed.
    if (lstat(destination, &st) != 0 || !S_ISDIR(st.st_mode))
        return Update_Fail(message, message_size, "Could not replace %s (%d).", destination, ENOTDIR);
    DIR* dir = opendir(source);
    if (!dir) return Update_Fail(message, message_size, "Staged update directory is empty.");
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        std::string from = std::string(source) + "/" + name;
        std::string to = std::string(destination) + "/" + name;
        // lstat describes a link itself, so a symbolic link in the stage is neither a directory
        // nor a regular file and is passed over by the tests below.
        if (lstat(from.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The empty launcher name limits that exception to the top folder: a file of the same
            // name deeper down is installed. The settings files are left out at every depth, as
            // the loop below runs in each call.
            ok = Update_InstallStaged(from.c_str(), to.c_str(), "", message, message_size);
            if (!ok) break;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        bool skip = launcher_name && *launcher_name && !strcasecmp(name, launcher_name);
        for (const char* settings_file : SETTINGS_FILES) skip = skip || !strcasecmp(name, settings_file);
        if (skip) continue;
        ok = InstallFile(from, to, name, message, message_size);
        // The first failure ends the copy. Files replaced before it stay replaced, since nothing
        // is rolled back here, and entries that exist only in the destination are not touched.
        if (!ok) break;
    }
    closedir(dir);
    return ok;
}

bool Update_Install(const update_settings_t& settings, const update_manifest_t& record, update_progress_fn progress,
                    void* user, char* message, int message_size)
{
    if (!settings.install_dir[0]) return Update_Fail(message, message_size, "Invalid update target directory.");
    // Both programs are tested before the download, so a running game or a read-only folder is
    // reported at once and not after the whole package has been fetched.
    for (const program_check_t& check : kProgramChecks) {
        std::string path = std::string(settings.install_dir) + "/" + check.name;
        int e = 0;
        if (Update_CanWriteFile(path.c_str(), &e)) continue;
        if (Denied(e)) return Update_Fail(message, message_size, "%s", check.denied);
        if (e == ETXTBSY) return Update_Fail(message, message_size, "%s", check.in_use);
        return Update_Fail(message, message_size, "Cannot access %s (%d).", check.name, e);
    }

    // The folder from the settings goes before TMPDIR, and an unset or empty TMPDIR falls back to
    // /tmp.
    const char* base = settings.temp_dir[0] ? settings.temp_dir : std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    char folder[UPDATE_PATH_MAX];
    int len = std::snprintf(folder, sizeof folder, "%s/dvx_update_%d_%u_XXXXXX", base, (int)getpid(), Ticks(settings));
    // A private folder (mode 0700) of a fresh name: nobody else can put the package there.
    if (len <= 0 || len >= (int)sizeof folder || !mkdtemp(folder))
        return Update_Fail(message, message_size, "Could not locate temporary folder.");
    bool ok = InstallSteps(settings, record, folder, progress, user, message, message_size);
    // Runs after success and failure alike, which is why InstallSteps can return from any step
    // without clearing away the package or the stage.
    Update_RemoveTree(folder);
    return ok;
}

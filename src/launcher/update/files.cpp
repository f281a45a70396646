// The updater's file services: SHA-256 of a buffer or a file, folder creation and removal, the
// write test that finds a program in use, and the clean-up of launchers renamed aside.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/update/update.h"
#include "launcher/update/update_local.h"

namespace {

// Fills out with 64 lowercase digits and a terminator, hence the 65 bytes. The high half of each
// byte comes first, so 0x3c becomes "3c".
void Hex(const unsigned char* digest, char out[65])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[i * 2] = digits[digest[i] >> 4];
        out[i * 2 + 1] = digits[digest[i] & 15];
    }
    out[64] = '\0';
}

}  // namespace

// The result has the same lowercase form as that of Sha256_FileHex, so the two can be compared as
// plain strings.
void Sha256_BufferHex(const unsigned char* data, size_t size, char out[65])
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    Hex(digest, out);
}

// Reads in 32 KB blocks, so memory use does not grow with the file. out is written only on
// success; an empty file is valid and gives the digest of zero bytes.
bool Sha256_FileHex(const char* path, char out[65], char* error, int error_size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Update_Fail(error, error_size, "Cannot open file for hashing (%d).", errno);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        // EVP_MD_CTX_free accepts null, so this one branch serves both a failed allocation and a
        // failed start.
        EVP_MD_CTX_free(ctx);
        close(fd);
        return Update_Fail(error, error_size, "Could not start SHA-256.");
    }
    unsigned char block[32768];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because the clean-up calls below may change it.
            int e = errno;
            EVP_MD_CTX_free(ctx);
            close(fd);
            return Update_Fail(error, error_size, "Read error while hashing (%d).", e);
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, block, (size_t)n);
    }
    close(fd);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (length != 32) return Update_Fail(error, error_size, "Unexpected SHA-256 digest length.");
    Hex(digest, out);
    return true;
}

bool Update_FileExists(const char* path)
{
    // stat follows links, so a link to a regular file counts as a file here, unlike in
    // Update_CanWriteFile.
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool Update_DirExists(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the parents from the top down: "/a/b/c" makes "/a", "/a/b", then "/a/b/c". Folders that
// already exist just make mkdir fail, which is ignored; nothing is reported, so a caller that must
// know asks Update_DirExists.
void Update_MakeDirs(const char* path)
{
    if (!path || !*path) return;
    std::string p = path;
    // Starting at 1 skips a leading slash, which would otherwise give mkdir an empty path.
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/') continue;
        p[i] = '\0';
        mkdir(p.c_str(), 0755);
        p[i] = '/';
    }
    mkdir(p.c_str(), 0755);
}

// Works depth first, since rmdir takes only an empty folder. If an entry cannot be deleted, its
// parent folders stay too, and no error is returned.
void Update_RemoveTree(const char* folder)
{
    DIR* dir = opendir(folder);
    if (dir) {
        while (dirent* e = readdir(dir)) {
            // Without this test the recursion would enter the folder itself and climb into its
            // parent.
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            std::string path = std::string(folder) + "/" + e->d_name;
            struct stat st;
            // A link is removed as a link, never followed into what it names.
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                Update_RemoveTree(path.c_str());
            else
                unlink(path.c_str());
        }
        closedir(dir);
    }
    rmdir(folder);
}

// A program that runs cannot be opened for writing (ETXTBSY): that is the file in use. The
// error out keeps the failing errno.
bool Update_CanWriteFile(const char* path, int* error_out)
{
    *error_out = 0;
    struct stat st;
    // Nothing there, or a link: the install replaces the link itself and never writes through it.
    if (!path || lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // Six tries with five pauses of 120 ms give a program that is just exiting about 600 ms to let
    // go of its file.
    for (int attempt = 0; attempt < 6; attempt++) {
        // There is no O_TRUNC or O_CREAT, so the test leaves the file's content as it was.
        // O_NOFOLLOW covers a link put there after the lstat above.
        int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            close(fd);
            *error_out = 0;
            return true;
        }
        *error_out = errno;
        // Only a busy program is worth waiting for; other errors, such as EACCES, end the test at
        // once.
        if (errno != ETXTBSY) return false;
        if (attempt < 5) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    return false;
}

// Tells a running program from other write failures: a read-only file gives false here. The call
// can block for as long as the retries in Update_CanWriteFile last.
bool Update_FileInUse(const char* path)
{
    int error = 0;
    return !Update_CanWriteFile(path, &error) && error == ETXTBSY;
}

// For "/opt/app/run" this deletes "run.old" and "RUN.old.2" in /opt/app but keeps "run" and
// "run.older".
void Update_RemoveOldFiles(const char* launcher_path)
{
    if (!launcher_path || !*launcher_path) return;
    std::string path = launcher_path;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int pass = 0; pass < 5; pass++) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        bool again = false;
        while (dirent* e = readdir(dir)) {
            const char* n = e->d_name;
            // A match also proves that n has at least name.size() characters, so rest below points
            // inside the string or at its end.
            if (strncasecmp(n, name.c_str(), name.size()) != 0) continue;
            const char* rest = n + name.size();
            if (strcasecmp(rest, ".old") != 0 && strncasecmp(rest, ".old.", 5) != 0) continue;
            std::string old = folder + "/" + n;
            struct stat st;
            if (lstat(old.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            // Only refusals that may pass with time ask for another round, up to five in all; each
            // round reads the folder afresh.
            if (unlink(old.c_str()) != 0 && (errno == EACCES || errno == EBUSY || errno == EPERM)) again = true;
        }
        closedir(dir);
        if (!again) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

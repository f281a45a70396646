// Helpers shared by the updater's files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats a failure into the caller's buffer (cut and terminated) and returns false.
[[gnu::format(printf, 3, 4)]] inline bool Update_Fail(char* error, int error_size, const char* format, ...)
{
    if (error && error_size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, (size_t)error_size, format, args);
        va_end(args);
    }
    return false;
}

// Copies text into a fixed buffer, cut and terminated.
inline void Update_Copy(char* out, int out_size, const char* text)
{
    if (out_size <= 0) return;
    std::snprintf(out, (size_t)out_size, "%s", text ? text : "");
}

// Writes every byte (again after an interruption); 0, or the errno of the failure (ENOSPC for a
// write that took nothing).
inline int Update_WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += (size_t)n;
    }
    return 0;
}

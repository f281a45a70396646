#include "tests/support/heap_use.h"

#include <malloc.h>

#include <cstddef>

// The sanitizer's allocator, when the program runs under it, counts what malloc no longer sees.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace dvxtest {

long long HeapInUse()
{
    if (__sanitizer_get_current_allocated_bytes) return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
    struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

}  // namespace dvxtest

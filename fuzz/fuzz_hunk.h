// The model loaders' hunk for fuzz targets: a plain reserved range, no driver, no engine.
// Included by one source of each target (it defines the functions).
#pragma once

#include <sys/mman.h>

#include <cstdlib>

#include "renderer/r_local.h"

namespace {
unsigned char* hunk_base;
size_t hunk_reserved, hunk_used;
}  // namespace

void* Hunk_Begin(size_t reserve)
{
    void* range = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) abort();
    hunk_base = static_cast<unsigned char*>(range);
    hunk_reserved = reserve;
    hunk_used = 0;
    return range;
}

void* Hunk_Alloc(int size)
{
    const size_t rounded = (static_cast<size_t>(size) + 31) & ~static_cast<size_t>(31);
    if (size < 0 || rounded > hunk_reserved - hunk_used) abort();   // the loader keeps within its budget
    void* block = hunk_base + hunk_used;
    hunk_used += rounded;
    return block;
}

size_t Hunk_Used() { return hunk_used; }

void Hunk_Free(void* base)
{
    if (base && base == hunk_base) munmap(hunk_base, hunk_reserved);
    hunk_base = nullptr;
}

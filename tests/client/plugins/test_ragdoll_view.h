// What the test ragdoll plug-in's view hooks saw, read by in-process tests.
#pragma once

#include <string>

struct testdoll_view_calls_t {
    std::string log;   // "begin", "sort", "end" in call order, space-separated
    int sort_count, sort_size;
    int (*compare)(const void*, const void*);
    double end_seconds;
    const void* end_entities;
    int end_count;
};

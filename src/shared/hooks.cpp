// Print and fatal hooks of the shared helper library. Each deliverable points them at its
// own services at start-up; until then text goes to standard error.
#include <cstdio>
#include <cstdlib>

#include "shared/shared.h"

namespace {
void DefaultPrint(const char* text) { std::fputs(text, stderr); }
void DefaultFatal(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::exit(1);
}
}  // namespace

shared_print_fn Shared_Print = DefaultPrint;
shared_fatal_fn Shared_Fatal = DefaultFatal;

// Stands in for the engine and the dedicated servers in the launcher's tests: records its
// working folder and its arguments, one a line, in "stub_args.txt" of that folder.
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return 2;
    FILE* f = std::fopen("stub_args.txt", "w");
    if (!f) return 3;
    std::fprintf(f, "cwd=%s\n", cwd);
    for (int i = 1; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
    return std::fclose(f) == 0 ? 0 : 4;
}

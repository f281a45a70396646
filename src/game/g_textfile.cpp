/*
 * Loads line-based data files: G_ReadGameTextFile tries the possible folders until one opens,
 * G_ReadTextLines passes its lines to a callback, and G_TabFields splits a line into fields.
 */
#include "game/g_textfile.h"

#include <cstdio>

#include "game/g_ipfilter.h"

std::deque<std::string> G_TabFields(const std::string& line)
{
    std::deque<std::string> out;
    size_t at = 0;
    for (;;) {
        // Empty fields are kept, so positions stay fixed: two tabs in a row give an empty string
        // between them, and an empty line gives one empty field.
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return out;
        at = tab + 1;
    }
}

bool G_ReadTextLines(const std::string& host, size_t limit, const std::function<void(const std::string&)>& record)
{
    std::FILE* f = std::fopen(host.c_str(), "rb");
    if (!f)
        return false;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            record(line);
            line.clear();
        } else if (line.size() < limit) {
            line += static_cast<char>(c);
        }
    }
    // Hands over a last line that has no line end. A file that does end in one therefore yields a
    // final empty record, which callbacks must accept.
    record(line);
    std::fclose(f);
    return true;
}

bool G_ReadGameTextFile(const std::string& name, size_t limit, const std::function<void(const std::string&)>& record)
{
    std::string folder = G_GameFolder();
    for (const std::string& dir : {folder, std::string("main")})
        for (const char* root : {"basedir", "cddir"}) {
            const char* value = gi.cvar_find_or_create(root, ".", 0)->string;
            if (G_ReadTextLines(Sys_ResolveNoCase(value && value[0] ? value : ".", dir + "/" + name), limit, record))
                return true;
        }
    return false;
}

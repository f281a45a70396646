// The overlay's JSON value reader: cursors over NUL-terminated extras texts.
#include "renderer/overlays/ovl_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kMaxDepth = 64;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipDepth(const char* p, int depth)
{
    if (!p) return nullptr;
    p = OVL_JsonSkipBlanks(p);
    if (*p == '"') return OVL_JsonSkipString(p);
    if (*p == '{' || *p == '[') {
        if (depth >= kMaxDepth) return nullptr;
        const char close = *p == '{' ? '}' : ']';
        const bool object = *p == '{';
        p = OVL_JsonSkipBlanks(p + 1);
        if (*p == close) return p + 1;
        while (true) {
            if (object) {
                if (*p != '"') return nullptr;
                p = OVL_JsonSkipString(p);
                if (!p) return nullptr;
                p = OVL_JsonSkipBlanks(p);
                if (*p != ':') return nullptr;
                p++;
            }
            p = SkipDepth(p, depth + 1);
            if (!p) return nullptr;
            p = OVL_JsonSkipBlanks(p);
            if (*p == ',') {
                p = OVL_JsonSkipBlanks(p + 1);
                continue;
            }
            return *p == close ? p + 1 : nullptr;
        }
    }
    // A number or a word: up to the next delimiter.
    const char* start = p;
    while (*p && !Blank(*p) && *p != ',' && *p != '}' && *p != ']' && *p != ':') p++;
    return p == start ? nullptr : p;
}

// A decimal number beginning with '-' or a digit, strictly within +-1e9.
bool ParseNumber(const char* p, double* out)
{
    if (!p || (*p != '-' && (*p < '0' || *p > '9'))) return false;
    const char* digits = *p == '-' ? p + 1 : p;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return false;   // decimal only
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v) || v <= -1e9 || v >= 1e9) return false;
    *out = v;
    return true;
}
}  // namespace

const char* OVL_JsonSkipBlanks(const char* p)
{
    while (p && Blank(*p)) p++;
    return p;
}

const char* OVL_JsonSkipString(const char* p)
{
    if (!p || *p != '"') return nullptr;
    for (p++; *p; p++) {
        if (*p == '\\') {
            if (!p[1]) return nullptr;
            p++;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

const char* OVL_JsonSkipValue(const char* p) { return SkipDepth(p, 0); }

const char* OVL_ExtrasObject(const char* extras, bool* not_object)
{
    *not_object = false;
    if (!extras) return nullptr;
    const char* cursor = OVL_JsonSkipBlanks(extras);
    if (*cursor != '{') return nullptr;
    char key[64];
    const char* value = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &value)) {
        if (std::strcmp(key, "drovack") != 0) continue;
        if (*value == '{') return value;
        *not_object = true;
        return nullptr;
    }
    return nullptr;
}

int OVL_JsonNextMember(const char** cursor, char* key, size_t key_size, const char** value)
{
    const char* p = OVL_JsonSkipBlanks(*cursor);
    if (!p || (*p != '{' && *p != ',')) return 0;
    p = OVL_JsonSkipBlanks(p + 1);
    if (*p != '"') return 0;
    if (OVL_JsonString(p, key, key_size) < 0) return 0;
    p = OVL_JsonSkipString(p);
    if (!p) return 0;
    p = OVL_JsonSkipBlanks(p);
    if (*p != ':') return 0;
    p = OVL_JsonSkipBlanks(p + 1);
    const char* end = OVL_JsonSkipValue(p);
    if (!end) return 0;
    *value = p;
    *cursor = end;
    return 1;
}

int OVL_JsonNextElement(const char** cursor, const char** element)
{
    const char* p = OVL_JsonSkipBlanks(*cursor);
    if (!p || (*p != '[' && *p != ',')) return 0;
    const bool first = *p == '[';
    p = OVL_JsonSkipBlanks(p + 1);
    if (first && *p == ']') return 0;
    const char* end = OVL_JsonSkipValue(p);
    if (!end) return 0;
    *element = p;
    *cursor = end;
    return 1;
}

int OVL_JsonString(const char* value, char* buffer, size_t size)
{
    if (!value || *value != '"' || size == 0) return -1;
    size_t n = 0;
    for (const char* p = value + 1; *p && *p != '"'; p++) {
        char c = *p;
        if (c == '\\' && p[1]) {
            p++;
            switch (*p) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u':
                c = '?';
                for (int k = 0; k < 4 && p[1]; k++) p++;
                break;
            default: c = *p; break;
            }
        }
        if (n + 1 >= size) return -1;
        buffer[n++] = c;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int OVL_JsonBool(const char* value, int* out)
{
    if (!value) return 0;
    if (!std::strncmp(value, "true", 4)) {
        *out = 1;
        return 1;
    }
    if (!std::strncmp(value, "false", 5)) {
        *out = 0;
        return 1;
    }
    return 0;
}

int OVL_JsonNumber(const char* value, float* out, float minimum, float maximum)
{
    double v = 0;
    if (!ParseNumber(value, &v) || v < minimum || v > maximum) return 0;
    *out = static_cast<float>(v);
    return 1;
}

int OVL_JsonNumbers(const char* value, float* out, float minimum, int count, float maximum)
{
    if (!value || *value != '[') return 0;
    const char* cursor = value;
    const char* element = nullptr;
    int n = 0;
    while (OVL_JsonNextElement(&cursor, &element)) {
        if (n >= count || !OVL_JsonNumber(element, &out[n], minimum, maximum)) return 0;
        n++;
    }
    // The walk must have ended at the array's own close.
    const char* p = OVL_JsonSkipBlanks(cursor);
    if (n == 0) p = OVL_JsonSkipBlanks(p + 1);
    return *p == ']' && n == count;
}

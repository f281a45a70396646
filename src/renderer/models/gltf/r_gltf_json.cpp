// The JSON text reader of glTF extras, shared by the replacement import and the map overlay.
#include "renderer/models/gltf/r_gltf_json.h"

#include <cstring>

#include "shared/shared.h"

namespace {

// Bounds the recursion of Gltf_JsonSkipValue, which takes one call per nesting level, so deeply
// nested text cannot use up the stack.
constexpr int kMaxDepth = 32;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// A null passes straight through, which lets callers chain the skip functions and test the result
// once. The terminating zero is not a blank, so the walk stops there.
const char* Gltf_JsonSkipBlanks(const char* text)
{
    while (text && Blank(*text)) text++;
    return text;
}

const char* Gltf_JsonSkipString(const char* text)
{
    if (!text || *text != '"') return nullptr;
    for (text++; *text; text++) {
        // The character after a backslash is stepped over unseen, so \" does not close the string.
        // A backslash at the very end fails instead of stepping past the terminator.
        if (*text == '\\') {
            if (!*++text) return nullptr;
        } else if (*text == '"') {
            return text + 1;
        }
    }
    return nullptr;
}

const char* Gltf_JsonSkipValue(const char* text, int depth)
{
    text = Gltf_JsonSkipBlanks(text);
    if (!text || !*text || depth > kMaxDepth) return nullptr;
    if (*text == '"') return Gltf_JsonSkipString(text);
    if (*text == '{' || *text == '[') {
        const char close = *text == '{' ? '}' : ']';
        const bool object = *text == '{';
        text = Gltf_JsonSkipBlanks(text + 1);
        // An empty container must end here, because the loop demands a value after the opening
        // bracket and after each comma. That is also why [1,] comes back null.
        if (*text == close) return text + 1;
        for (;;) {
            if (object) {
                text = Gltf_JsonSkipString(Gltf_JsonSkipBlanks(text));
                text = Gltf_JsonSkipBlanks(text);
                if (!text || *text != ':') return nullptr;
                text++;
            }
            text = Gltf_JsonSkipBlanks(Gltf_JsonSkipValue(text, depth + 1));
            if (!text) return nullptr;
            if (*text == close) return text + 1;
            if (*text != ',') return nullptr;
            text++;
        }
    }
    // Anything else is a bare word that runs to a blank, comma, closing bracket or the end. Its
    // spelling is not checked, and an empty one gives null.
    const char* start = text;
    while (*text && *text != ',' && *text != ']' && *text != '}' && !Blank(*text)) text++;
    return text > start ? text : nullptr;
}

// On -1 the buffer may hold a partial text without a terminator.
int Gltf_JsonUnescape(const char* text, char* buffer, int size)
{
    if (!text || *text != '"' || size < 1) return -1;
    int n = 0;
    for (text++; *text && *text != '"'; text++) {
        char c = *text;
        if (c == '\\') {
            c = *++text;
            if (!c) return -1;
            if (c == 'b') c = '\b';
            else if (c == 'f') c = '\f';
            else if (c == 'n') c = '\n';
            else if (c == 'r') c = '\r';
            else if (c == 't') c = '\t';
            else if (c == 'u') {
                unsigned code = 0;
                for (int k = 1; k <= 4; k++) {
                    const int d = Com_HexDigit(text[k]);
                    if (d < 0) return -1;
                    code = code * 16 + static_cast<unsigned>(d);
                }
                text += 4;
                c = code >= 1 && code <= 127 ? static_cast<char>(code) : '?';
            }
        }
        if (n >= size - 1) return -1;
        buffer[n++] = c;
    }
    if (*text != '"') return -1;
    buffer[n] = '\0';
    return n;
}

// The cursor moves only when a member was read, and then rests on the comma or closing brace that
// the next call looks at.
int Gltf_JsonNextMember(const char** cursor, char* key, size_t key_size, const char** value)
{
    const char* c = Gltf_JsonSkipBlanks(*cursor);
    if (!c || (*c != '{' && *c != ',')) return 0;
    c = Gltf_JsonSkipBlanks(c + 1);
    if (*c != '"' || key_size == 0) return 0;
    int read = 1;
    if (Gltf_JsonUnescape(c, key, static_cast<int>(key_size)) < 0) {
        key[0] = '\0';   // matches nothing
        read = GLTF_JSON_KEY_EMPTIED;
    }
    // The raw string is skipped again because its length differs from the unescaped one, and the
    // key may not have fitted.
    c = Gltf_JsonSkipBlanks(Gltf_JsonSkipString(c));
    if (!c || *c != ':') return 0;
    const char* v = Gltf_JsonSkipBlanks(c + 1);
    const char* end = Gltf_JsonSkipValue(v, 0);
    if (!end) return 0;
    *value = v;
    *cursor = Gltf_JsonSkipBlanks(end);
    return read;
}

int Gltf_JsonNextElement(const char** cursor, const char** element)
{
    const char* p = Gltf_JsonSkipBlanks(*cursor);
    if (!p || (*p != '[' && *p != ',')) return 0;
    const bool first = *p == '[';
    p = Gltf_JsonSkipBlanks(p + 1);
    if (first && *p == ']') return 0;
    const char* end = Gltf_JsonSkipValue(p, 0);
    if (!end) return 0;
    *element = p;
    *cursor = end;
    return 1;
}

// The first of duplicate keys wins. Keys over 63 characters arrive emptied and are passed over, so
// they cannot be found. The result points into the object's own text, still escaped.
const char* Gltf_JsonFindMember(const char* object, const char* key)
{
    const char* c = Gltf_JsonSkipBlanks(object);
    if (!c || *c != '{') return nullptr;
    char name[64];
    const char* value = nullptr;
    while (Gltf_JsonNextMember(&c, name, sizeof name, &value))
        if (name[0] && !std::strcmp(name, key)) return value;
    return nullptr;
}

int Gltf_JsonBool(const char* value, int* out)
{
    if (!value) return 0;
    if (!std::strncmp(value, "true", 4)) return *out = 1, 1;
    if (!std::strncmp(value, "false", 5)) return *out = 0, 1;
    return 0;
}

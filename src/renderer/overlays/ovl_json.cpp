// The overlay's JSON values: its walk of members and its numbers, over the glTF JSON reader.
#include "renderer/overlays/ovl_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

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

const char* OVL_ExtrasObject(const char* extras, bool* not_object)
{
    *not_object = false;
    if (!extras) return nullptr;
    const char* cursor = Gltf_JsonSkipBlanks(extras);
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
    // The overlay's keys are all short: a longer one ends the walk as if the object ended there.
    const char* at = *cursor;
    const int read = Gltf_JsonNextMember(cursor, key, key_size, value);
    if (read == GLTF_JSON_KEY_EMPTIED) *cursor = at;
    return read == 1;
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
    while (Gltf_JsonNextElement(&cursor, &element)) {
        if (n >= count || !OVL_JsonNumber(element, &out[n], minimum, maximum)) return 0;
        n++;
    }
    // The walk must have ended at the array's own close.
    const char* p = Gltf_JsonSkipBlanks(cursor);
    if (n == 0) p = Gltf_JsonSkipBlanks(p + 1);
    return *p == ']' && n == count;
}

// Release version texts: parsing and ordering.
#include "shared/version.h"

namespace {

constexpr int VER_MAX_DIGITS = 4;   // each part is 0..9999

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads 1-4 decimal digits; false when there are none or more than four.
bool ReadPart(const char*& p, int* out)
{
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
        // Checked before the digit is added, so value never passes 9999. Leading zeros count as
        // digits: 00012 is refused.
        if (++digits > VER_MAX_DIGITS) return false;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0) return false;
    *out = value;
    return true;
}

}  // namespace

// The outputs are written only after the whole text has passed, so a failed parse leaves them as
// they were; null outputs are skipped.
bool Ver_Parse(const char* text, int* major, int* minor, int* patch)
{
    if (!text) return false;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    if (*p == 'v' || *p == 'V') ++p;
    int parts[3] = {0, 0, 0};
    // The p++ in the middle steps over the dot, so the second ReadPart starts on the minor number.
    if (!ReadPart(p, &parts[0]) || *p++ != '.' || !ReadPart(p, &parts[1])) return false;
    if (*p == '.') {
        ++p;
        // Once the second dot is there a patch number must follow: 1.2 parses, 1.2. does not.
        if (!ReadPart(p, &parts[2])) return false;
    }
    while (IsBlank(*p)) ++p;
    if (*p != '\0' && *p != '+' && *p != '-') return false;
    if (major) *major = parts[0];
    if (minor) *minor = parts[1];
    if (patch) *patch = parts[2];
    return true;
}

// Compares part by part as numbers, so 1.10 is newer than 1.9. Tails do not count: 1.2 and
// 1.2.0-rc1 are equal.
int Ver_Compare(const char* a, const char* b)
{
    int va[3], vb[3];
    if (!Ver_Parse(a, &va[0], &va[1], &va[2]) || !Ver_Parse(b, &vb[0], &vb[1], &vb[2])) return 0;
    for (int i = 0; i < 3; ++i)
        if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
    return 0;
}

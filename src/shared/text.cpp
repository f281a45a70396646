// Text helpers of the shared library: byte order, extension cutting, bounded formatting, the
// tokenizer, case-insensitive comparison and info strings ("\key\value" pairs).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shared/shared.h"

namespace {
constexpr int kTempFormatBytes = 1024;     // Com_FormatTemp's buffer
// Com_sprintf can produce at most 65535 characters plus the terminator, however large its
// destination is.
constexpr int kScratchFormatBytes = 65536; // Com_sprintf formats here before copying

// Com_NextToken returns a pointer to this buffer, so a token must be used or copied before the
// next one is read.
char token_buffer[MAX_TOKEN_CHARS];
// Each Com_FormatTemp call overwrites the previous result.
char temp_format[kTempFormatBytes];
// Shared by all Com_sprintf calls without a lock, so two threads must not format at the same time.
char scratch_format[kScratchFormatBytes];
char info_values[2][MAX_INFO_STRING];   // lookups alternate so a result lives one more call
// Index of the buffer the next lookup will take, 0 or 1; Info_Lookup flips it with an XOR.
int info_value_index;

void PrintShared(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintShared(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer messages to 255 characters and still terminates them.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Shared_Print(text);
}

// Whitespace for the tokenizer: bytes 1-32 and every byte above 127 (signed compare).
bool IsTokenSpace(char c) { return c != 0 && static_cast<signed char>(c) <= ' '; }
}  // namespace

// ---------------------------------------------------------------------------------------
// Byte order: this host is little-endian, so the little-endian readers pass values through.

int16_t Com_ReverseBytes16(int16_t v)
{
    // The swap works on unsigned bits so that a set top bit is not smeared by the right shift.
    // 0x80FF gives 0x0080 from the right shift and 0xFF00 from the left one after the cast to 16
    // bits, together 0xFF80.
    auto u = static_cast<uint16_t>(v);
    return static_cast<int16_t>(static_cast<uint16_t>((u << 8) | (u >> 8)));
}
int16_t Com_NativeShort(int16_t v) { return v; }
int32_t Com_NativeLong(int32_t v) { return v; }
float Com_NativeFloat(float v) { return v; }

// ---------------------------------------------------------------------------------------

void Com_CutExtension(const char* in, char* out)
{
    while (*in && *in != '.') *out++ = *in++;
    *out = 0;
}

char* Com_FormatTemp(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Text longer than 1023 characters is cut without a message.
    std::vsnprintf(temp_format, sizeof temp_format, format, args);
    va_end(args);
    return temp_format;
}

// The text is built completely in scratch_format before dest is written, so dest may itself be one
// of the arguments, as in appending to a buffer through "%s".
void Com_sprintf(char* dest, int size, const char* format, ...)
{
    // Without room for even the terminator, dest is left untouched.
    if (size <= 0) return;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(scratch_format, sizeof scratch_format, format, args);
    va_end(args);
    // A negative length means formatting failed; the result is then an empty string.
    if (length < 0) {
        scratch_format[0] = 0;
        length = 0;
    }
    // vsnprintf returns the length the whole text would have had, which is how cutting is noticed.
    // Ten characters into a size of 8 print "overflow of 10 in 8" and leave the first 7 in dest;
    // -1 stands for text that did not fit the scratch buffer either.
    if (length >= kScratchFormatBytes || length >= size)
        PrintShared("Com_sprintf: overflow of %i in %i\n", length >= kScratchFormatBytes ? -1 : length, size);
    // Measured again because length may exceed what the scratch buffer really holds.
    std::size_t copy = std::strlen(scratch_format);
    if (copy > static_cast<std::size_t>(size - 1)) copy = static_cast<std::size_t>(size - 1);
    std::memcpy(dest, scratch_format, copy);
    dest[copy] = 0;
}

// Advances *cursor past the token it returns and sets it to null at the end of the text. Callers
// must tell the end by the null cursor, not by an empty result: a quoted "" and an over-long token
// also come back empty. out needs room for at least the terminator.
char* Com_NextTokenInto(const char** cursor, char* out, int size)
{
    out[0] = 0;
    // Lets a caller go on asking after the end: a null cursor keeps giving empty tokens.
    if (!cursor || !*cursor) return out;
    const char* p = *cursor;

    for (;;) {
        while (IsTokenSpace(*p)) p++;
        if (*p == 0) {
            *cursor = nullptr;
            return out;
        }
        // Comments are looked for only where a token could start, so a//b is read as one token.
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') p++;
            // The newline itself was not passed; the whitespace loop takes it on the next round.
            continue;
        }
        break;
    }

    int length = 0;
    // Between quotes, spaces, newlines and bytes above 127 belong to the token, and a missing
    // closing quote lets it run to the end of the text.
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            // Storing stops at size - 1 but counting goes on, so the end of the function can see
            // that the token was too long. With size 4, abc is returned whole and abcd becomes
            // empty.
            if (length < size - 1) out[length] = *p;
            length++;
            p++;
        }
        if (*p == '"') p++;
    } else {
        // Stops at exactly the bytes IsTokenSpace skips. A quote in the middle is an ordinary
        // character here, so ab"c is one token.
        while (*p && static_cast<signed char>(*p) > ' ') {
            if (length < size - 1) out[length] = *p;
            length++;
            p++;
        }
    }
    // An over-long token becomes empty; its characters are still passed over.
    out[length < size ? length : 0] = 0;
    *cursor = p;
    return out;
}

char* Com_NextToken(const char** cursor) { return Com_NextTokenInto(cursor, token_buffer, MAX_TOKEN_CHARS); }

char* Com_LowerCase(char* text)
{
    for (char* p = text; *p; p++)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

// Folds only A-Z and orders the bytes as unsigned, so bytes above 127 sort after ASCII whether or
// not char is signed.
int Com_CompareNoCaseN(const char* a, const char* b, int n)
{
    // A limit of zero or less compares nothing and reports equal.
    while (n-- > 0) {
        int c1 = static_cast<unsigned char>(*a++);
        int c2 = static_cast<unsigned char>(*b++);
        if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
        if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
        if (c1 != c2) return c1 < c2 ? -1 : 1;
        // The characters are equal at this point, so both texts ended together; going on would
        // read past their terminators.
        if (c1 == 0) return 0;
    }
    return 0;
}

int Com_CompareNoCase(const char* a, const char* b) { return Com_CompareNoCaseN(a, b, 0x7fffffff); }

int Com_HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Info strings

const char* Info_Lookup(const char* info, const char* key)
{
    // The buffer is claimed and emptied before the arguments are checked, so every path returns a
    // valid string and even a failed lookup uses up one of the two buffers.
    char* value = info_values[info_value_index];
    info_value_index ^= 1;
    value[0] = 0;
    if (!info || !key) return value;

    const char* p = info;
    if (*p == '\\') p++;
    for (;;) {
        // Each round reads one key and its value. Looking for rate in \name\bob\rate\25000, the
        // first round reads name and bob, finds no match and steps over the backslash; the second
        // returns 25000.
        const char* key_start = p;
        while (*p && *p != '\\') p++;
        if (!*p) return value;   // the text ended inside a key
        std::size_t key_length = static_cast<std::size_t>(p - key_start);
        p++;
        const char* value_start = p;
        while (*p && *p != '\\') p++;
        // The lengths must agree first, since strncmp alone would let a key match a longer one
        // that merely begins with it.
        if (std::strlen(key) == key_length && std::strncmp(key_start, key, key_length) == 0) {
            std::size_t n = static_cast<std::size_t>(p - value_start);
            if (n > MAX_INFO_STRING - 1) n = MAX_INFO_STRING - 1;
            std::memcpy(value, value_start, n);
            value[n] = 0;
            return value;
        }
        if (!*p) return value;
        p++;
    }
}

namespace {
// Removes the pair with exactly this key, closing the gap.
void InfoRemoveKey(char* info, const char* key)
{
    std::size_t key_length = std::strlen(key);
    char* p = info;
    for (;;) {
        // Remembers the leading backslash too, so that removing a from \a\1\b\2 leaves \b\2, still
        // well formed.
        char* pair_start = p;
        if (*p == '\\') p++;
        const char* key_start = p;
        while (*p && *p != '\\') p++;
        if (!*p) return;
        std::size_t n = static_cast<std::size_t>(p - key_start);
        p++;
        while (*p && *p != '\\') p++;
        if (n == key_length && std::strncmp(key_start, key, n) == 0) {
            // The ranges overlap, hence memmove; the extra byte carries the terminator along.
            std::memmove(pair_start, p, std::strlen(p) + 1);
            return;
        }
        if (!*p) return;
    }
}
}  // namespace

// Replaces or adds a pair at the end of info; a null or empty value just removes the key. Keys and
// values are checked before info is touched, so a refused one changes nothing. info must be
// terminated and have room for MAX_INFO_STRING bytes.
void Info_Store(char* info, const char* key, const char* value)
{
    if (!key) return;
    if (std::strchr(key, '\\') || (value && std::strchr(value, '\\'))) {
        Shared_Print("Can't use keys or values with a \\\n");
        return;
    }
    if (std::strchr(key, ';')) {
        Shared_Print("Can't use keys or values with a semicolon\n");
        return;
    }
    if (std::strchr(key, '"') || (value && std::strchr(value, '"'))) {
        Shared_Print("Can't use keys or values with a \"\n");
        return;
    }
    if (std::strlen(key) >= MAX_INFO_KEY || (value && std::strlen(value) >= MAX_INFO_KEY)) {
        Shared_Print("Keys and values must be < 64 characters.\n");
        return;
    }
    // Done before the length check so that the old value's space counts as free for the new one.
    InfoRemoveKey(info, key);
    if (!value || !*value) return;

    char pair[MAX_INFO_STRING];
    std::snprintf(pair, sizeof pair, "\\%s\\%s", key, value);
    if (std::strlen(info) + std::strlen(pair) > MAX_INFO_STRING - 1) {
        Shared_Print("Info string length exceeded\n");
        return;
    }
    char* out = info + std::strlen(info);
    for (const char* p = pair; *p; p++) {
        // The top bit is cleared and control characters are dropped, so the text added can be
        // shorter than the pair that was measured.
        int c = static_cast<unsigned char>(*p) & 127;
        if (c >= 32 && c < 127) *out++ = static_cast<char>(c);
    }
    *out = 0;
}

// Connectionless packets: the connect line, the first-line reader and the secure challenge
// answer shared by the server, the client and the query port.
#include "common/oob.h"

#include <cstdio>
#include <cstring>
#include <utility>

// On false, out may hold a cut line and must not be sent.
bool OOB_FormatConnect(char* out, std::size_t size, int protocol, int pelport, int challenge, const char* userinfo,
                       oob_connect_options_t options)
{
    int n = std::snprintf(out, size, "connect %i %i %i \"%s\"%s%s%s%s modstack=1 vote=1\n", protocol, pelport,
                          challenge, userinfo ? userinfo : "", " fps", " snp", options.compress ? " cmp=1" : "",
                          options.extended ? " dvx=1" : "");
    // snprintf returns the length the whole text needs without its zero, so n equal to size
    // already means that the last character was lost.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

int OOB_FirstLine(const unsigned char* packet, int length, char* out, int size)
{
    if (size <= 0) return 0;
    int n = 0;
    // Starts after the four marker bytes; a packet of four bytes or fewer gives an empty line.
    for (int i = 4; i < length && n < size - 1; i++) {
        unsigned char c = packet[i];
        if (c == '\n' || c == 0) break;
        out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
    return n;
}

int OOB_SplitWords(const char* line, char (*words)[OOB_LINE_CHARS], int max_words)
{
    int count = 0;
    const char* p = line;
    while (count < max_words) {
        while (*p && static_cast<unsigned char>(*p) <= ' ') p++;
        if (!*p) break;
        char* out = words[count++];
        int n = 0;
        // A quote counts only at the start of a word; inside a bare word it is an ordinary
        // character. An empty pair of quotes gives an empty word that is counted, and a missing
        // closing quote takes the rest of the line.
        if (*p == '"') {
            p++;
            while (*p && *p != '"') {
                // Reading goes on when the word is full, so the excess is dropped and does not
                // turn up as another word.
                if (n < OOB_LINE_CHARS - 1) out[n++] = *p;
                p++;
            }
            if (*p == '"') p++;
        } else {
            while (*p && static_cast<unsigned char>(*p) > ' ') {
                if (n < OOB_LINE_CHARS - 1) out[n++] = *p;
                p++;
            }
        }
        out[n] = 0;
    }
    return count;
}

bool OOB_SecureAnswer(const char* challenge, const char* key, char* answer)
{
    answer[0] = 0;
    std::size_t n = std::strlen(challenge);
    if (n > static_cast<std::size_t>(OOB_SECURE_MAX)) return false;

    unsigned char work[OOB_SECURE_MAX + 2] = {};   // zero bytes beyond the text feed the last group
    std::memcpy(work, challenge, n);

    unsigned char table[256];
    for (int i = 0; i < 256; i++) table[i] = static_cast<unsigned char>(i);
    std::size_t key_length = std::strlen(key);
    // Mixes the key into the table by swaps, so it stays a permutation of 0 to 255.
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + table[i] + (key_length ? static_cast<unsigned char>(key[i % key_length]) : 0)) & 255;
        std::swap(table[i], table[j]);
    }
    int x = 0, y = 0;
    for (std::size_t i = 0; i < n; i++) {
        x = (x + work[i] + 1) & 255;   // the challenge byte itself moves the index
        y = (y + table[x]) & 255;
        std::swap(table[x], table[y]);
        work[i] = static_cast<unsigned char>(work[i] ^ table[(table[x] + table[y]) & 255]);
    }

    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* p = answer;
    for (std::size_t i = 0; i < n; i += 3) {
        // Reads at most two bytes past the text, which the extra room in work covers. Each group
        // writes four characters, so a 7-character challenge gives 12, and the longest, 128, gives
        // 172.
        unsigned group = (work[i] << 16) | (work[i + 1] << 8) | work[i + 2];
        *p++ = alphabet[(group >> 18) & 63];
        *p++ = alphabet[(group >> 12) & 63];
        *p++ = alphabet[(group >> 6) & 63];
        *p++ = alphabet[group & 63];
    }
    *p = 0;
    return true;
}

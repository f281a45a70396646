// Bounded text building without the C library's formatter: the log's file lines and the
// crash reporter use it, since both run inside a fault handler where only plain memory work
// and write() are safe.
#pragma once

#include <cstddef>
#include <cstdint>

struct safe_text_t {
    char* buffer;
    size_t capacity;   // bytes, terminator included
    size_t length = 0;

    safe_text_t(char* b, size_t c) : buffer(b), capacity(c) { if (capacity) buffer[0] = 0; }

    bool Full() const { return length + 1 >= capacity; }
    safe_text_t& Char(char c)
    {
        if (length + 1 < capacity) {
            buffer[length++] = c;
            buffer[length] = 0;
        }
        return *this;
    }
    safe_text_t& Text(const char* s)
    {
        if (!s) return *this;
        while (*s && length + 1 < capacity) buffer[length++] = *s++;
        if (capacity) buffer[length] = 0;
        return *this;
    }
    safe_text_t& Unsigned(unsigned long long v)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) Char(digits[--n]);
        return *this;
    }
    safe_text_t& Signed(long long v)
    {
        if (v < 0) {
            Char('-');
            return Unsigned(0ull - static_cast<unsigned long long>(v));
        }
        return Unsigned(static_cast<unsigned long long>(v));
    }
    // Lower-case hexadecimal with at least min_digits digits.
    safe_text_t& Hex(unsigned long long v, int min_digits)
    {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n < min_digits && n < 16) digits[n++] = '0';
        while (n) Char(digits[--n]);
        return *this;
    }
    // Fixed point with `decimals` digits, rounded half away from zero.
    safe_text_t& Fixed(double v, int decimals)
    {
        if (v != v) return Text("nan");
        if (v < 0) {
            Char('-');
            v = -v;
        }
        unsigned long long scale = 1;
        for (int i = 0; i < decimals; i++) scale *= 10;
        if (v * static_cast<double>(scale) >= 1.8e19) return Text("inf");
        unsigned long long scaled = static_cast<unsigned long long>(v * static_cast<double>(scale) + 0.5);
        Unsigned(scaled / scale);
        if (decimals > 0) {
            Char('.');
            unsigned long long frac = scaled % scale;
            for (unsigned long long d = scale / 10; d; d /= 10) Char(static_cast<char>('0' + (frac / d) % 10));
        }
        return *this;
    }
};

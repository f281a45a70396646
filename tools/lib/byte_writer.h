// Little-endian fields of the binary files our writers make (models, sprites): words, floats,
// shorts and fixed-width NUL-padded names appended to a byte string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline void Tool_PutInt(std::string& out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(u >> (8 * i)));
}

inline void Tool_PutFloat(std::string& out, float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    Tool_PutInt(out, bits);
}

inline void Tool_PutShort(std::string& out, int16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

// The name cut to size - 1 characters and padded with NULs to `size` bytes.
inline void Tool_PutName(std::string& out, const std::string& name, size_t size)
{
    std::string field = name.substr(0, size - 1);
    field.resize(size, '\0');
    out += field;
}

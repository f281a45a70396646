// Little-endian readers and writers for everything on disk and on the wire. Never cast a
// buffer to a record: read each field through these.
#pragma once

#include <cstdint>
#include <cstring>

// The value is put together from single bytes, so the result does not depend on the host's byte
// order or on p being aligned: 34 12 reads as 0x1234.
inline uint16_t LE_ReadU16(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline int16_t LE_ReadS16(const void* p) { return static_cast<int16_t>(LE_ReadU16(p)); }
inline uint32_t LE_ReadU32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int32_t LE_ReadS32(const void* p) { return static_cast<int32_t>(LE_ReadU32(p)); }
inline float LE_ReadFloat(const void* p)
{
    uint32_t u = LE_ReadU32(p);
    float f;
    // Copying the bits keeps the float exact and avoids the aliasing trouble of reading it through
    // a cast pointer.
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline void LE_WriteU16(void* p, uint16_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}
inline void LE_WriteU32(void* p, uint32_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}
inline void LE_WriteFloat(void* p, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    LE_WriteU32(p, u);
}

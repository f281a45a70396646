// Mip filters of physically based material maps: sRGB-correct means for colour and
// environment maps, renormalised normals, Toksvig water normals and dithered detail maps.
#include "r_image.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Material map kinds, as the image's upload kind.
constexpr int kMapColour = 1;
constexpr int kMapNormal = 2;
constexpr int kMapEnvironment = 4;
constexpr int kMapWaterNormal = 5;
constexpr int kMapRelief = 6;
constexpr int kMapDetail = 7;
// Shortest vector length still taken to have a direction; anything below it is replaced or
// skipped, so no division by a near-zero length happens.
constexpr float kTinyLength = 0.000001f;

// Linear value of each possible byte, filled on the first call and kept from then on. A byte index
// cannot leave the 256 entries, so lookups need no range check.
const std::array<float, 256>& SrgbTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; i++) t[static_cast<size_t>(i)] = GL_SrgbDecode(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

// Inverse of GL_SrgbDecode, rounded to a byte. Two black and two white texels have the linear mean
// 0.5, which encodes to 188, where a plain mean of the bytes would give a darker 128.
uint8_t EncodeSrgb(float mean)
{
    if (mean <= 0)
        return 0;
    float e = mean <= 0.0031308f ? mean * 12.92f : 1.055f * std::pow(mean, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::clamp(static_cast<int>(e * 255 + 0.5f), 0, 255));
}

// Maps -1..1 to 0..255 with rounding. Zero lands on 128, which DecodeUnit reads back as about
// 0.004, so a zero component does not survive the round trip exactly.
uint8_t EncodeUnit(float n)
{
    return static_cast<uint8_t>(std::clamp(static_cast<int>((n * 0.5f + 0.5f) * 255 + 0.5f), 0, 255));
}

float DecodeUnit(uint8_t b) { return static_cast<float>(b) / 255.0f * 2 - 1; }

}  // namespace

float GL_SrgbDecode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

float GL_SrgbToLinear(uint8_t value) { return SrgbTable()[value]; }

// Writes one level of half the size, each side at least 1, from tightly packed RGBA. Kinds without
// a branch of their own, such as data maps, get a rounded mean of all four channels.
void GL_PbrDownsample(const uint8_t* src, int width, int height, uint8_t* dst, int kind)
{
    const int ow = std::max(1, width / 2), oh = std::max(1, height / 2);
    const auto& lin = SrgbTable();
    for (int y = 0; y < oh; y++) {
        // The clamps let a side of 1 read its only row or column twice. With an odd side the last
        // one is left out: height 5 gives two rows, made from rows 0 to 3.
        int y0 = std::min(2 * y, height - 1), y1 = std::min(y0 + 1, height - 1);
        for (int x = 0; x < ow; x++) {
            int x0 = std::min(2 * x, width - 1), x1 = std::min(x0 + 1, width - 1);
            const uint8_t* t[4] = {
                src + (static_cast<size_t>(y0) * static_cast<size_t>(width) + static_cast<size_t>(x0)) * 4,
                src + (static_cast<size_t>(y0) * static_cast<size_t>(width) + static_cast<size_t>(x1)) * 4,
                src + (static_cast<size_t>(y1) * static_cast<size_t>(width) + static_cast<size_t>(x0)) * 4,
                src + (static_cast<size_t>(y1) * static_cast<size_t>(width) + static_cast<size_t>(x1)) * 4,
            };
            uint8_t* o = dst + (static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)) * 4;
            o[3] = static_cast<uint8_t>((t[0][3] + t[1][3] + t[2][3] + t[3][3] + 2) >> 2);
            if (kind == kMapColour || kind == kMapEnvironment) {
                for (int k = 0; k < 3; k++)
                    o[k] = EncodeSrgb((lin[t[0][k]] + lin[t[1][k]] + lin[t[2][k]] + lin[t[3][k]]) * 0.25f);
            } else if (kind == kMapNormal) {
                float n[3] = {};
                for (const uint8_t* s : t)
                    for (int k = 0; k < 3; k++)
                        n[k] += DecodeUnit(s[k]);
                // The sum is not divided by four first, since normalising cancels any common
                // scale.
                float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (len < kTinyLength) {
                    // Opposed normals can cancel out; the result then points straight along z, and
                    // len becomes 1 so the division below leaves it unchanged.
                    n[0] = n[1] = 0;
                    n[2] = len = 1;
                }
                for (int k = 0; k < 3; k++)
                    o[k] = EncodeUnit(n[k] / len);
            } else if (kind == kMapWaterNormal) {
                // The mean of alpha-weighted unit normals: its length says how much they agree.
                float m[3] = {};
                for (const uint8_t* s : t) {
                    float n[3] = {DecodeUnit(s[0]), DecodeUnit(s[1]), DecodeUnit(s[2])};
                    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    if (len < kTinyLength)
                        continue;
                    // One factor both normalises the texel's vector and weights it by its alpha.
                    float w = static_cast<float>(s[3]) / 255.0f / len;
                    for (int k = 0; k < 3; k++)
                        m[k] += n[k] * w;
                }
                // Always a quarter, even if a texel was skipped above, so a texel without
                // direction shortens the mean as disagreement does.
                for (float& v : m)
                    v *= 0.25f;
                float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                if (len < kTinyLength) {
                    o[0] = o[1] = EncodeUnit(0);
                    o[2] = EncodeUnit(1);
                } else {
                    for (int k = 0; k < 3; k++)
                        o[k] = EncodeUnit(m[k] / len);
                }
                // Replaces the mean alpha set above. Two pairs of perpendicular normals at full
                // alpha give length 0.707, stored as 180. The next level reads this as its weight,
                // so spread accumulates down the chain; the floor of 1 keeps every weight above
                // zero.
                o[3] = static_cast<uint8_t>(std::clamp(static_cast<int>(len * 255 + 0.5f), 1, 255));
            } else if (kind == kMapRelief || kind == kMapDetail) {
                // The offset varies over each 2 x 2 block of output so that rounding evens out. A
                // sum of 402 gives 100, 100, 101 and 101, which average to the exact 100.5, where
                // a fixed offset of 2 would give 101 everywhere.
                int d = ((y & 1) << 1) | (x & 1);  // ordered offset 0..3
                for (int k = 0; k < 3; k++)
                    o[k] = static_cast<uint8_t>((t[0][k] + t[1][k] + t[2][k] + t[3][k] + d) >> 2);
                o[3] = 255;
            } else {
                for (int k = 0; k < 3; k++)
                    o[k] = static_cast<uint8_t>((t[0][k] + t[1][k] + t[2][k] + t[3][k] + 2) >> 2);
            }
        }
    }
}

float GL_MeanLuminance(const uint8_t* rgba, int width, int height)
{
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (n == 0)
        return 0;
    const auto& lin = SrgbTable();
    // Summed in double, because a float total over a large map would lose the small terms.
    double sum = 0;
    for (size_t i = 0; i < n; i++, rgba += 4)
        sum += 0.2126 * lin[rgba[0]] + 0.7152 * lin[rgba[1]] + 0.0722 * lin[rgba[2]];
    return static_cast<float>(sum / static_cast<double>(n));
}

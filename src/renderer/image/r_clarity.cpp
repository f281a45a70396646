// Texture clarity filter and the validation of its cvars.
#include "r_clarity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// Clarity_CheckValue picks a row by its index, so the order of these rows is part of the
// interface. The last text of a row completes the sentence of a refusal, after "rejected:".
const clarity_cvar_t kClarityCvars[kClarityCvarCount] = {
    {"gl_tex_clarity", "0", 0.0f, 4.0f, "a number from 0 (off) to 4 (the strength of the local contrast; 1.4 is the preset)"},
    {"gl_tex_clarity_radius", "2", 0.5f, 8.0f, "a number from 0.5 to 8 (the blur radius, in 1/32 of the texture size)"},
    {"gl_tex_sharpen", "0.5", 0.0f, 4.0f, "a number from 0 to 4 (the strength of the light sharpen)"},
    {"gl_tex_clarity_limit", "0.06", 0.01f, 1.0f, "a number from 0.01 to 1 (the local contrast above which the boost is reduced)"},
};

// The text goes through strtod, and the whole of it must be used up: "1.4 " passes, "1.4x" stops
// at the x and is refused. Null counts as empty text, which is refused too.
bool Clarity_CheckValue(int which, const char* text, float* value, std::string* message)
{
    const clarity_cvar_t& c = kClarityCvars[which];
    const char* s = text ? text : "";
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // strtod leaves end at the start when it found no number.
    bool ok = end != s;
    if (ok)
        while (*end == ' ' || *end == '\t')
            end++;
    // strtod also reads "inf" and "nan", which are no usable strengths.
    ok = ok && *end == '\0' && std::isfinite(v) && v >= c.low && v <= c.high;
    if (ok) {
        *value = static_cast<float>(v);
        return true;
    }
    char line[512];
    // The refusal quotes *value, so the caller must have the kept number in it before the call.
    std::snprintf(line, sizeof line, "%s \"%s\" rejected: %s; keeping %g\n", c.name, s, c.allowed, static_cast<double>(*value));
    if (message)
        *message = line;
    return false;
}

namespace {

// One wrapping box pass over m values spaced stride apart.
void BlurLine(float* v, int m, size_t stride, int radius, float* line)
{
    // The samples are copied out first because the results overwrite v while later windows still
    // need the old values.
    for (int i = 0; i < m; i++)
        line[i] = v[static_cast<size_t>(i) * stride];
    // The remainder of a negative number is negative in C++, so m is added back: with m = 8, index
    // -1 becomes 7.
    auto wrap = [m](int64_t i) { return static_cast<int>(((i % m) + m) % m); };
    double sum = 0;
    // The first window is centred on sample 0. A radius longer than the line counts samples
    // repeatedly, and the scale still fits.
    for (int64_t i = -radius; i <= radius; i++)
        sum += line[wrap(i)];
    const double scale = 1.0 / (2.0 * radius + 1);
    for (int j = 0; j < m; j++) {
        v[static_cast<size_t>(j) * stride] = static_cast<float>(sum * scale);
        sum += line[wrap(int64_t{j} + radius + 1)];
        sum -= line[wrap(int64_t{j} - radius)];
    }
}

}  // namespace

// Repeated box passes come close to a Gaussian blur. Wrapping at the edges keeps a tiling texture
// free of seams.
void GL_BoxBlur3(float* values, int width, int height, int radius, float* line)
{
    for (int pass = 0; pass < 3; pass++) {
        for (int y = 0; y < height; y++)
            BlurLine(values + static_cast<size_t>(y) * static_cast<size_t>(width), width, 1, radius, line);
        for (int x = 0; x < width; x++)
            BlurLine(values + x, height, static_cast<size_t>(width), radius, line);
    }
}

// A 256 x 128 texture with radius 2 gives 128 * 2 / 32 = 8 texels. The floor of 2 keeps this blur
// wider than the radius 1 used for fine detail.
int Clarity_BlurRadius(int width, int height, float radius)
{
    return std::max(2, static_cast<int>(std::lround(std::min(width, height) * radius * 0.03125)));
}

// One brightness offset per texel is computed from luminance and added to R, G and B alike; alpha
// is never written. The early returns leave the picture untouched.
int GL_ApplyClarity(uint8_t* rgba, int width, int height, const clarity_settings_t& settings)
{
    const float s = settings.strength, t = settings.limit;
    const float k = std::max(0.0f, settings.sharpen);
    // A strength of 0 turns the sharpen off as well, and the limit is a divisor further down.
    if (s <= 0 || t <= 0 || width <= 0 || height <= 0)
        return 0;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool has_alpha = false;
    for (size_t i = 0; i < n; i++)
        if (rgba[i * 4 + 3] < 255) {
            has_alpha = true;
            break;
        }
    // One allocation for every working buffer; no memory means no filter.
    const size_t buffers = has_alpha ? 6 : 4;  // L, D, W, T (+ A and a second temporary)
    std::unique_ptr<float[]> block(new (std::nothrow) float[n * buffers + static_cast<size_t>(std::max(width, height))]);
    if (!block)
        return 0;
    float* L = block.get();
    float* D = L + n;
    float* W = D + n;
    float* T = W + n;
    float* A = has_alpha ? T + n : nullptr;
    float* T2 = has_alpha ? A + n : nullptr;
    float* line = block.get() + n * buffers;
    constexpr float kTinyWeight = 0.0001f;

    for (size_t i = 0; i < n; i++) {
        const uint8_t* p = rgba + i * 4;
        L[i] = 0.299f * p[0] / 255 + 0.587f * p[1] / 255 + 0.114f * p[2] / 255;
        if (A)
            A[i] = p[3] / 255.0f;
    }
    const int rb = Clarity_BlurRadius(width, height, settings.radius);
    // Local mean M (kept in D until the detail is taken).
    if (!A) {
        std::copy(L, L + n, D);
        GL_BoxBlur3(D, width, height, rb, line);
    } else {
        // Blurring L * A and dividing by the blurred A gives a mean in which transparent texels
        // have no weight. Where hardly any alpha is near, the mean is L itself, so the detail is
        // 0.
        std::copy(A, A + n, T2);  // T2: blurred alpha B_A
        GL_BoxBlur3(T2, width, height, rb, line);
        for (size_t i = 0; i < n; i++)
            D[i] = L[i] * A[i];
        GL_BoxBlur3(D, width, height, rb, line);
        for (size_t i = 0; i < n; i++)
            D[i] = T2[i] > kTinyWeight ? D[i] / T2[i] : L[i];
    }
    for (size_t i = 0; i < n; i++)
        D[i] = L[i] - D[i];
    // Weight from the local contrast.
    for (size_t i = 0; i < n; i++)
        T[i] = D[i] * D[i] * (A ? A[i] : 1.0f);
    // T2 still holds the alpha blurred at the same radius, so this must come before the fine
    // detail overwrites it.
    GL_BoxBlur3(T, width, height, rb, line);
    for (size_t i = 0; i < n; i++) {
        float v = A ? (T2[i] > kTinyWeight ? T[i] / T2[i] : 0.0f) : T[i];
        // Rounding in the sliding sum can leave a tiny negative, hence the max. Contrast equal to
        // the limit gives weight 0.5, twice the limit gives 0.2.
        float c = std::sqrt(std::max(v, 0.0f)) / t;
        W[i] = 1.0f / (c * c + 1.0f);
    }
    // Fine detail F (into T).
    if (!A) {
        std::copy(L, L + n, T);
        GL_BoxBlur3(T, width, height, 1, line);
        for (size_t i = 0; i < n; i++)
            T[i] = L[i] - T[i];
    } else {
        std::copy(A, A + n, T2);  // B1
        GL_BoxBlur3(T2, width, height, 1, line);
        for (size_t i = 0; i < n; i++)
            T[i] = L[i] * A[i];
        GL_BoxBlur3(T, width, height, 1, line);
        for (size_t i = 0; i < n; i++)
            T[i] = T2[i] > kTinyWeight ? L[i] - T[i] / T2[i] : 0.0f;
    }
    for (size_t i = 0; i < n; i++) {
        uint8_t* p = rgba + i * 4;
        if (A && p[3] == 0)
            continue;
        float delta = W[i] * s * D[i] + W[i] * k * T[i];
        float h = (delta > 0 ? 1 - L[i] : L[i]) + 0.0001f;
        // tanh bends the offset so that it stays within the room left to white or black: L = 0.9
        // and delta = 0.3 give about 0.0996.
        float g = std::tanh(delta / h) * h;
        for (int c = 0; c < 3; c++)
            p[c] = static_cast<uint8_t>(std::clamp(p[c] / 255.0f + g, 0.0f, 1.0f) * 255 + 0.5f);
    }
    return 1;
}

// The view weapon's hand skin: a 256 x 128 texture painted in the player's own skin tone,
// sampled from the hand and wrist areas of the player's body skin and shaded with the pattern
// of the reference hand texture; eight painted skins are cached by their source.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/mesh/r_skins.h"
#include "shared/shared.h"

namespace {

// Size of every painted skin and of hand_luminance, so PaintHand's output buffer holds 256 * 128 *
// 4 = 131072 bytes of RGBA.
constexpr int kHandWidth = 256, kHandHeight = 128;
constexpr int kHandColumns = 176;   // the hand's columns of the reference; the rest is wrist
constexpr int kHandCacheSize = 8;
constexpr int kMaxReadSide = 4096;
constexpr const char* kReferenceHand = "models/weapons/v_colt/handskin.tga";

// A painted skin with the key it was made from: source texture number, its registration sequence
// and the skin text. The GL texture in image.texnum belongs to the slot and is kept when the slot
// is repainted.
struct hand_entry_t {
    int in_use;
    int source_texture;
    int source_sequence;
    char skin_name[64];
    image_t image;
};

// R_HandSkinFor returns pointers into this array, so a returned image holds its pixels only until
// its slot is reused or R_ShutdownHandSkins runs.
hand_entry_t hand_cache[kHandCacheSize];
// The slot overwritten next once all are in use; it advances in a ring, whatever was used last.
int hand_reuse;
// Brightness factors around 1, clamped to 0.35 to 1.65, indexed by row and then column.
float hand_luminance[kHandHeight][kHandWidth];
bool luminance_built;

struct rgb_t {
    float r, g, b;
};

// Each box is hand s, hand t, wrist s, wrist t, as minimum and maximum fractions of the body skin.
constexpr hand_boxes_t kFemaleBoxes = {{0.04f, 0.19f}, {0.05f, 0.3f}, {0.22f, 0.72f}, {0.04f, 0.32f}};
constexpr hand_boxes_t kMaleBoxes = {{0.03f, 0.15f}, {0.7f, 0.96f}, {0.18f, 0.72f}, {0.7f, 0.96f}};

bool ContainsNoCase(const char* text, const char* part)
{
    const size_t n = std::strlen(part);
    for (const char* p = text; *p; p++)
        if (!Com_CompareNoCaseN(p, part, static_cast<int>(n))) return true;
    return false;
}

rgb_t SampleBilinear(const std::vector<uint8_t>& p, int width, int height, float u, float v)
{
    // Texel centres lie at half steps: u = 0.5 on a width of 4 gives x = 1.5, an even mix of
    // texels 1 and 2. At the borders the clamps below repeat the edge texel instead of reading
    // outside the buffer.
    const float x = std::clamp(u, 0.0f, 1.0f) * width - 0.5f, y = std::clamp(v, 0.0f, 1.0f) * height - 0.5f;
    const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, width - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, height - 1);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = std::clamp(x - x0, 0.0f, 1.0f), fy = std::clamp(y - y0, 0.0f, 1.0f);
    auto at = [&](int xx, int yy, int c) { return static_cast<float>(p[(static_cast<size_t>(yy) * width + xx) * 4 + c]); };
    float out[3];
    for (int c = 0; c < 3; c++) {
        const float top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
        const float bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
        out[c] = top * (1 - fy) + bottom * fy;
    }
    return {out[0], out[1], out[2]};
}

// The reference hand's shading, relative to the mean of its hand and wrist regions.
void BuildHandLuminance()
{
    // Set before the reference is looked up, so a missing or unreadable one is not tried again for
    // each new skin.
    luminance_built = true;
    // The early returns below leave this flat 1.0, with which PaintHand's two shading weights
    // reduce to the plain blend of hand and wrist.
    for (auto& row : hand_luminance) std::fill(std::begin(row), std::end(row), 1.0f);
    char name[kImageNameSize];
    std::snprintf(name, sizeof name, "%s", kReferenceHand);
    const image_t* reference = GL_FindImageTimed(name, IK_SKIN);
    if (!reference || reference == r_notexture || !reference->texnum) return;
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = GL_ReadTexturePixels(reference->texnum, kMaxReadSide, &w, &h);
    if (pixels.empty()) return;
    double sums[2] = {};
    int counts[2] = {};
    for (int j = 0; j < kHandHeight; j++)
        for (int k = 0; k < kHandWidth; k++) {
            const rgb_t c = SampleBilinear(pixels, w, h, (k + 0.5f) / kHandWidth, (j + 0.5f) / kHandHeight);
            const float l = (0.299f * c.r + 0.587f * c.g + 0.114f * c.b) / 255;
            hand_luminance[j][k] = l;
            // The comparison serves as the index: 0 for the hand's columns, 1 for the wrist's.
            sums[k >= kHandColumns] += l;
            counts[k >= kHandColumns]++;
        }
    float means[2];
    // A region that is practically black takes 0.4 as its mean, which avoids dividing by nearly
    // nothing.
    for (int r = 0; r < 2; r++) means[r] = sums[r] <= 0.001 ? 0.4f : static_cast<float>(sums[r] / counts[r]);
    // With a region mean of 0.4, a luminance of 0.5 becomes 1.25, while 0.8 would be 2.0 and is
    // held at 1.65.
    for (int j = 0; j < kHandHeight; j++)
        for (int k = 0; k < kHandWidth; k++)
            hand_luminance[j][k] = std::clamp(hand_luminance[j][k] / std::max(means[k >= kHandColumns], 0.05f), 0.35f, 1.65f);
}

hand_boxes_t ChooseBoxes(const rmodel_t* model, const image_t* skin, const char* skin_text)
{
    // A model that is not an alias model counts 0 vertices, so the fixed counts below cannot match
    // it.
    const int verts = model && model->kind == MOD_ALIAS && model->alias ? model->alias->num_xyz : 0;
    if (ContainsNoCase(skin->name, "/bitch/") || ContainsNoCase(skin->name, "\\bitch\\") ||
        ContainsNoCase(skin_text, "female_chick") || verts == 277)
        return kFemaleBoxes;
    if (ContainsNoCase(skin->name, "/thug/") || ContainsNoCase(skin->name, "/runt/") ||
        ContainsNoCase(skin_text, "male_thug") || ContainsNoCase(skin_text, "male_runt") || verts == 238 || verts == 262)
        return kMaleBoxes;
    // Measuring comes last, after names and vertex counts; the male boxes stand in when the model
    // yields none, and found is read only on success.
    hand_boxes_t found;
    return R_FindHandBoxes(model, &found) ? found : kMaleBoxes;
}

void PaintHand(const std::vector<uint8_t>& skin, int w, int h, const hand_boxes_t& b, uint8_t* out)
{
    // The average tone of the hand box, from the centres of an 8 x 8 grid of cells, each weighing
    // 1/64.
    rgb_t mean{0, 0, 0};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            const rgb_t c = SampleBilinear(skin, w, h, b.hand_s[0] + (b.hand_s[1] - b.hand_s[0]) * (i + 0.5f) / 8,
                                           b.hand_t[0] + (b.hand_t[1] - b.hand_t[0]) * (j + 0.5f) / 8);
            mean.r += c.r / 64;
            mean.g += c.g / 64;
            mean.b += c.b / 64;
        }
    // Scaled here so that adding 0.3 of a local sample gives full weight: a mean of 200 and a
    // sample of 100 make 140 + 30 = 170. This keeps the skin tone and mutes the body skin's
    // detail.
    mean = {mean.r * 0.7f, mean.g * 0.7f, mean.b * 0.7f};
    for (int j = 0; j < kHandHeight; j++) {
        const float ft = (j + 0.5f) / kHandHeight;
        for (int k = 0; k < kHandWidth; k++) {
            const float L = hand_luminance[j][k];
            // Columns 0 to 175 span the hand box from left to right; later ones stay on its right
            // edge, which is still needed while the fade runs.
            const float hs = std::min(1.0f, (k + 0.5f) / kHandColumns);
            rgb_t c1 = SampleBilinear(skin, w, h, b.hand_s[0] + (b.hand_s[1] - b.hand_s[0]) * hs,
                                      b.hand_t[0] + (b.hand_t[1] - b.hand_t[0]) * ft);
            c1 = {0.3f * c1.r + mean.r, 0.3f * c1.g + mean.g, 0.3f * c1.b + mean.b};
            // The wrist box is spread over the last 84 columns, starting where the fade starts.
            const float ws = std::clamp((k - 172 + 0.5f) / 84, 0.0f, 1.0f);
            const rgb_t c2 = SampleBilinear(skin, w, h, b.wrist_s[0] + (b.wrist_s[1] - b.wrist_s[0]) * ws,
                                            b.wrist_t[0] + (b.wrist_t[1] - b.wrist_t[0]) * ft);
            // Cross-fade from hand (0) to wrist (1) over columns 172 to 180, centred on
            // kHandColumns: column 176 gives 0.5. These literals do not follow that constant if it
            // changes.
            const float x = k <= 172 ? 0.0f : k < 180 ? (k - 172) / 8.0f : 1.0f;
            // The reference pattern acts strongly on the hand and faintly on the wrist: L = 0.35
            // darkens the hand to about 0.58 but the wrist only to about 0.88.
            const float a = (0.82f + 0.18f * L) * x, d = (0.35f + 0.65f * L) * (1 - x);
            uint8_t* texel = out + (static_cast<size_t>(j) * kHandWidth + k) * 4;
            const float channels[3] = {c2.r * a + c1.r * d, c2.g * a + c1.g * d, c2.b * a + c1.b * d};
            // Clamping comes before rounding, so a bright texel ends at 255 instead of wrapping
            // round.
            for (int c = 0; c < 3; c++) texel[c] = static_cast<uint8_t>(std::clamp(channels[c], 0.0f, 255.0f) + 0.5f);
            texel[3] = 255;
        }
    }
}

}  // namespace

bool R_FindHandBoxes(const rmodel_t* model, hand_boxes_t* out)
{
    const aliasmodel_t* a = model && model->kind == MOD_ALIAS ? model->alias : nullptr;
    if (!a || a->num_frames < 1 || a->num_xyz < 1 || !a->frames || !a->render_verts || (!a->positions && !a->verts))
        return false;
    const aliasframe_t& f = a->frames[0];
    // Distance from the model's y = 0 plane after unpacking with the frame's scale and
    // translation; the absolute value lets both arms count. Positions have three values a vertex,
    // the fallback verts four.
    auto y_of = [&](int v) {
        const float packed = a->positions ? a->positions[3 * v + 1] : static_cast<float>(a->verts[4 * v + 1]);
        return std::fabs(packed * f.scale[1] + f.translate[1]);
    };
    float Y = 0;
    for (int v = 0; v < a->num_xyz; v++) Y = std::max(Y, y_of(v));
    // A model reaching less than 6 units sideways gives no usable bands.
    if (Y < 6) return false;
    // The boxes start inverted, so the first vertex sets both ends of each range.
    float hand[4] = {1, 0, 1, 0}, wrist[4] = {1, 0, 1, 0};   // s min, s max, t min, t max
    int hand_count = 0, wrist_count = 0;
    auto widen = [](float* box, float s, float t) {
        s = std::clamp(s, 0.0f, 1.0f);
        t = std::clamp(t, 0.0f, 1.0f);
        box[0] = std::min(box[0], s);
        box[1] = std::max(box[1], s);
        box[2] = std::min(box[2], t);
        box[3] = std::max(box[3], t);
    };
    for (int i = 0; i < a->num_render_verts; i++) {
        const rendervert_t& r = a->render_verts[i];
        if (r.xyz < 0 || r.xyz >= a->num_xyz) continue;
        const float y = y_of(r.xyz);
        // The bands are fractions of the widest reach: for Y = 20 the hand starts at 15.6 and the
        // wrist runs from 10.4 to 17.6, so vertices between 15.6 and 17.6 widen both boxes.
        if (y >= 0.78f * Y) {
            widen(hand, r.s, r.t);
            hand_count++;
        }
        if (y >= 0.52f * Y && y <= 0.88f * Y) {
            widen(wrist, r.s, r.t);
            wrist_count++;
        }
    }
    // At least four vertices and 2% of the skin in each direction are required of the hand; a
    // wrist that falls short merely borrows the hand's box.
    if (hand_count <= 3 || hand[1] - hand[0] < 0.02f || hand[3] - hand[2] < 0.02f) return false;
    if (wrist_count < 4 || wrist[1] - wrist[0] < 0.02f || wrist[3] - wrist[2] < 0.02f)
        std::copy(std::begin(hand), std::end(hand), std::begin(wrist));
    *out = {{hand[0], hand[1]}, {hand[2], hand[3]}, {wrist[0], wrist[1]}, {wrist[2], wrist[3]}};
    return true;
}

// Looks for a cached skin first; on a miss it reads the body skin back from GL, paints and
// uploads. The cache owns the result, and null means there is no usable source texture or its
// pixels could not be read.
image_t* R_HandSkinFor(rmodel_t* model, image_t* skin, const char* skin_text)
{
    if (!skin_text) skin_text = "";
    if (!skin || !skin->texnum || skin == r_notexture) return nullptr;
    // The text is part of the key because it can change which boxes are chosen for the same
    // texture.
    for (hand_entry_t& e : hand_cache)
        if (e.in_use && e.source_texture == static_cast<int>(skin->texnum) &&
            e.source_sequence == skin->registration_sequence && !Com_CompareNoCase(e.skin_name, skin_text)) {
            e.image.registration_sequence = r_images.registration_sequence;
            return &e.image;
        }
    if (!luminance_built) BuildHandLuminance();
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = GL_ReadTexturePixels(skin->texnum, kMaxReadSide, &w, &h);
    if (pixels.empty()) return nullptr;
    std::vector<uint8_t> painted(static_cast<size_t>(kHandWidth) * kHandHeight * 4);
    PaintHand(pixels, w, h, ChooseBoxes(model, skin, skin_text), painted.data());

    // A free slot is preferred; with all eight taken, the ninth skin replaces slot 0, the tenth
    // slot 1.
    int slot = 0;
    while (slot < kHandCacheSize && hand_cache[slot].in_use) slot++;
    if (slot == kHandCacheSize) {
        slot = hand_reuse;
        hand_reuse = (hand_reuse + 1) % kHandCacheSize;
    }
    hand_entry_t& e = hand_cache[slot];
    // Saved before the image is reset, so a reused slot uploads into its old texture instead of
    // leaking it.
    GLuint texnum = e.image.texnum;
    if (!texnum) gl.glGenTextures(1, &texnum);
    e.image = image_t{};
    std::snprintf(e.image.name, sizeof e.image.name, "*handskin_%d", slot);
    e.image.type = IK_SKIN;
    e.image.width = e.image.upload_width = kHandWidth;
    e.image.height = e.image.upload_height = kHandHeight;
    e.image.registration_sequence = r_images.registration_sequence;
    e.image.texnum = texnum;
    e.image.s1 = e.image.t1 = 1.0f;
    GL_BindTexture(texnum);
    // Only level 0 is uploaded, and GL's default minifying filter would need mipmaps to sample it.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kHandWidth, kHandHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, painted.data());
    e.in_use = 1;
    e.source_texture = static_cast<int>(skin->texnum);
    e.source_sequence = skin->registration_sequence;
    std::snprintf(e.skin_name, sizeof e.skin_name, "%s", skin_text);
    return &e.image;
}

void R_ShutdownHandSkins()
{
    // Textures are deleted before the entries are cleared, since the entries hold the only record
    // of their numbers here.
    for (hand_entry_t& e : hand_cache)
        if (e.image.texnum && gl.glDeleteTextures) gl.glDeleteTextures(1, &e.image.texnum);
    for (hand_entry_t& e : hand_cache) e = hand_entry_t{};
    hand_reuse = 0;
    luminance_built = false;
}

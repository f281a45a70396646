// The overlay's relief: normal maps of relief materials, the lamps that reach each relief
// surface, and the pass after the opaque world that multiplies what the world drew by the
// lamps' relief on the map (1 where no lamp reaches, so a surface without lamps is unchanged).
#include <cgltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/image/r_pic.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/props/r_props.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/world/r_world.h"

namespace {
struct reliefmap_t {
    int image;
    float scale;
    image_t* uploaded;
    float mean[3];
};
std::vector<reliefmap_t> maps;

constexpr const char* kReliefAttributes[14] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, "a_nrm",   "a_tan",   "a_l0",  "a_l1"};

constexpr const char* kReliefVertex = R"(
attribute vec3 a_nrm;
attribute vec4 a_tan;
attribute vec4 a_l0;
attribute vec4 a_l1;
varying vec2 v_st;
varying vec3 v_pos;
varying vec3 v_nrm;
varying vec4 v_tan;
varying vec4 v_l0;
varying vec4 v_l1;
varying float v_fogz;
void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    v_fogz = abs(eye.z);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    v_st = gl_MultiTexCoord0.st;
    v_pos = gl_Vertex.xyz;
    v_nrm = a_nrm;
    v_tan = a_tan;
    v_l0 = a_l0;
    v_l1 = a_l1;
}
)";

constexpr const char* kReliefFragment = R"(
uniform sampler2D u_nrm;
uniform vec4 u_lpos[32];
uniform vec4 u_lcol[32];
uniform vec4 u_ldir[32];
uniform float u_loff[32];
uniform vec4 u_mean;
uniform float u_dbg;
uniform float u_fogon;
varying vec2 v_st;
varying vec3 v_pos;
varying vec3 v_nrm;
varying vec4 v_tan;
varying vec4 v_l0;
varying vec4 v_l1;
varying float v_fogz;
void main()
{
    vec3 n = texture2D(u_nrm, v_st).xyz * 2.0 - 1.0;
    vec3 N0 = normalize(v_nrm);
    vec3 T = normalize(v_tan.xyz - N0 * dot(N0, v_tan.xyz));
    vec3 B = cross(N0, T);
    if (v_tan.w < 0.0) B = -B;
    float g = mix(1.0, clamp(exp(-gl_Fog.density * v_fogz), 0.0, 1.0), u_fogon);
    vec3 dn = n - u_mean.xyz;
    vec3 D = T * dn.x + B * dn.y + N0 * dn.z;
    vec3 num = vec3(0.0), den = vec3(0.0);
    float used = 0.0;
    for (int k = 0; k < 8; k++) {
        float slot = k < 4 ? v_l0[k] : v_l1[k - 4];
        if (slot > 254.0) break;
        int j = int(slot + 0.5);
        float kind = u_lcol[j].w;
        if (kind < 0.5) continue;
        vec3 L = -u_ldir[j].xyz;
        float att = 1.0;
        if (kind < 2.5) {
            vec3 d = u_lpos[j].xyz - v_pos;
            float dd = max(dot(d, d), 1.0);
            L = d / sqrt(dd);
            att = 1.0 / dd;
            if (u_lpos[j].w > 0.0) {
                float r = dd / (u_lpos[j].w * u_lpos[j].w);
                att *= clamp(1.0 - r * r, 0.0, 1.0);
            }
            if (kind > 1.5) {
                float c = clamp(dot(u_ldir[j].xyz, -L) * u_ldir[j].w + u_loff[j], 0.0, 1.0);
                att *= c * c;
            }
        }
        float c0 = dot(N0, L);
        float w = smoothstep(0.0, 0.1, c0);
        if (w <= 0.0) continue;
        vec3 E = u_lcol[j].rgb * att * w;
        num += E * dot(D, L);
        den += E * max(c0, 0.25);
        used += 1.0;
    }
    vec3 f = clamp(1.0 + u_mean.w * num / max(den, vec3(1e-30)), 0.0, 2.0);
    if (u_dbg > 2.5) f = vec3(used / 8.0);
    else if (u_dbg > 1.5) f = vec3(0.5);
    f = 1.0 + g * (f - 1.0);
    float a = min(min(f.r, f.g), min(f.b, 1.0));
    gl_FragColor = vec4(clamp(f - a, 0.0, 1.0), a);
}
)";

struct relief_program_t {
    glprogram_t program;
    GLint nrm, lpos, lcol, ldir, loff, mean, dbg, fogon;
    bool tried, built;
} relief;

bool Decode(const cgltf_data* data, int index, pic_rgba_t* pic, const char** reason, std::string* name)
{
    const cgltf_image& image = data->images[index];
    if (image.buffer_view && image.buffer_view->buffer && image.buffer_view->buffer->data) {
        const cgltf_buffer_view* v = image.buffer_view;
        *name = std::string(ovl.file_name) + "#r" + std::to_string(index) + "." + std::to_string(maps.size());
        return GL_DecodeImageMemory(static_cast<const uint8_t*>(v->buffer->data) + v->offset, v->size, pic, reason);
    }
    if (image.uri && OVL_IsGamePath(image.uri) && !std::strstr(image.uri, "data:")) {
        *name = std::string("maps/") + image.uri + "#r" + std::to_string(maps.size());
        return GL_DecodeImageFile((std::string("maps/") + image.uri).c_str(), pic, reason);
    }
    *reason = nullptr;
    name->clear();
    return false;
}

// Halves both sides with a 2 x 2 box whose rounding term follows the texel's place.
void Halve(pic_rgba_t& pic)
{
    const int w = std::max(pic.width / 2, 1), h = std::max(pic.height / 2, 1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                int sum = (x & 1) + 2 * (y & 1);
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        const int sx = std::min(2 * x + dx, pic.width - 1), sy = std::min(2 * y + dy, pic.height - 1);
                        sum += pic.rgba[(static_cast<size_t>(sy) * pic.width + sx) * 4 + c];
                    }
                out[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(sum / 4);
            }
    pic.width = w;
    pic.height = h;
    pic.rgba.swap(out);
}
}  // namespace

int OVL_RMap(int image, const char* material, float scale)
{
    for (size_t i = 0; i < maps.size(); i++)
        if (maps[i].image == image && maps[i].scale == scale) return static_cast<int>(i);
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    pic_rgba_t pic;
    std::string name;
    if (image < 0) {
        pic.width = pic.height = 4;
        for (int i = 0; i < 16; i++) pic.rgba.insert(pic.rgba.end(), {128, 128, 255, 255});
        name = std::string(ovl.file_name) + "#flat";
    } else {
        const char* reason = nullptr;
        if (!Decode(data, image, &pic, &reason, &name)) {
            if (name.empty())
                return OVL_Fail("material '%s': the normal texture's image is neither embedded nor a file beside the "
                                "overlay",
                                material) -
                       1;
            return OVL_Fail("material '%s': its normal texture does not decode (%s)", material,
                            reason ? reason : "PNG or JPEG") -
                   1;
        }
        char message[256] = "";
        // Each check gives true with its text when the texels are not a usable normal map.
        if (Img_CheckNormalMap(pic.rgba.data(), pic.width, pic.height, message, sizeof message) ||
            Img_CheckNormalGreen(pic.rgba.data(), pic.width, pic.height, message))
            return OVL_Fail("material '%s': %s: %s", material, "normal texture", message) - 1;
        if (scale != 1) {
            for (size_t t = 0; t < pic.rgba.size(); t += 4) {
                float v[3] = {(pic.rgba[t] / 255.0f * 2 - 1) * scale, (pic.rgba[t + 1] / 255.0f * 2 - 1) * scale,
                              pic.rgba[t + 2] / 255.0f * 2 - 1};
                const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                if (len < 1e-6f) {
                    v[0] = v[1] = 0;
                    v[2] = 1;
                } else {
                    for (float& c : v) c /= len;
                }
                for (int c = 0; c < 3; c++)
                    pic.rgba[t + c] = static_cast<uint8_t>(std::clamp(static_cast<int>((v[c] * 0.5f + 0.5f) * 255 + 0.5f), 0, 255));
            }
        }
        const cvar_t* limit_cvar = ri.Cvar_FindOrCreate("r_overlay_reliefmax", "2048", 0);
        const int limit = std::clamp(limit_cvar ? static_cast<int>(limit_cvar->value) : 2048, 16, 4096);
        while (pic.width > limit || pic.height > limit) Halve(pic);
    }
    reliefmap_t map{};
    map.image = image;
    map.scale = scale;
    double sum[3] = {0, 0, 0};
    const size_t texels = static_cast<size_t>(pic.width) * pic.height;
    for (size_t t = 0; t < texels; t++) {
        pic.rgba[t * 4 + 3] = 255;
        for (int c = 0; c < 3; c++) sum[c] += pic.rgba[t * 4 + c] / 255.0 * 2 - 1;
    }
    for (int c = 0; c < 3; c++) map.mean[c] = static_cast<float>(sum[c] / static_cast<double>(texels));
    map.uploaded = GL_LoadPbr(pic.width, pic.height, 6, nullptr, name.c_str(), pic.rgba.data());
    if (!map.uploaded) return OVL_Fail("material '%s': the normal texture could not be uploaded (%s)", material, name.c_str()) - 1;
    maps.push_back(map);
    return static_cast<int>(maps.size()) - 1;
}

void OVL_AssignReliefLights()
{
    const rmodel_t* world = ovl.model;
    const int count = std::min(static_cast<int>(ovl.lights.size()), 32);
    for (int i = 0; i < ovl.surface_count; i++) {
        const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(i)];
        if (r.first_relief < 0) continue;
        const rsurface_t& s = world->surfaces[ovl.first_surface + i];
        const rpoly_t* poly = s.polys;
        if (!poly || poly->vertex_count < 3) continue;
        float n[3], c[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++) n[k] = (s.flags & SURFACE_PLANE_BACK) ? -s.plane->normal[k] : s.plane->normal[k];
        for (int v = 0; v < poly->vertex_count; v++)
            for (int k = 0; k < 3; k++) c[k] += poly->verts[v][k] / static_cast<float>(poly->vertex_count);
        std::vector<std::pair<float, int>> weights;
        for (int l = 0; l < count; l++) {
            const ovllight_t& light = ovl.lights[static_cast<size_t>(l)];
            const float lum = 0.2126f * light.colour[0] + 0.7152f * light.colour[1] + 0.0722f * light.colour[2];
            if (!(lum > 0)) continue;
            float weight = 0;
            if (light.kind == 3) {
                const float o = -(n[0] * light.direction[0] + n[1] * light.direction[1] + n[2] * light.direction[2]);
                if (o <= 0) continue;
                weight = std::max(o, 0.2f) * lum;
            } else {
                bool front = false;
                for (int v = 0; v < poly->vertex_count && !front; v++) {
                    float d = 0;
                    for (int k = 0; k < 3; k++) d += (light.position[k] - poly->verts[v][k]) * n[k];
                    front = d > 0;
                }
                if (!front) continue;
                float to[3], dd = 0;
                for (int k = 0; k < 3; k++) {
                    to[k] = light.position[k] - c[k];
                    dd += to[k] * to[k];
                }
                const float d = std::sqrt(dd);
                if (light.range > 0 && d > light.range + 64) continue;
                float facing = 1;
                if (d > 0) {
                    facing = 0;
                    for (int k = 0; k < 3; k++) facing += n[k] * to[k] / d;
                }
                weight = lum / std::max(dd, 1.0f) * std::max(facing, 0.2f);
                if (light.range > 0) {
                    const float q = dd / (light.range * light.range);
                    weight *= q < 1 ? 1 - q * q : 0.01f;
                }
                if (light.kind == 2) {
                    float along = 0;
                    for (int k = 0; k < 3; k++) along += (d > 0 ? to[k] / d : 0) * light.direction[k];
                    const float sv = std::clamp(light.spot_offset - along * light.spot_scale, 0.0f, 1.0f);
                    weight *= std::max(sv * sv, 0.01f);
                }
            }
            weights.push_back({weight, l});
        }
        std::stable_sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        uint8_t slots[8];
        std::memset(slots, 255, sizeof slots);
        for (size_t k = 0; k < weights.size() && k < 8; k++) slots[k] = static_cast<uint8_t>(weights[k].second);
        for (int v = 0; v < poly->vertex_count; v++)
            std::memcpy(ovl.relief_verts[static_cast<size_t>(r.first_relief + v)].slots, slots, sizeof slots);
    }
}

void OVL_DrawRelief()
{
    std::vector<int> queue;
    queue.swap(ovl.relief_queue);
    const cvar_t* on = ri.Cvar_FindOrCreate("r_overlay_relief", "1", 0);
    if (queue.empty() || !ovl.in_use || !on || on->value == 0) return;
    if (!relief.tried) {
        relief.tried = true;
        relief.built = GLP_Build(&relief.program, "overlay relief", kReliefVertex, kReliefFragment, "", kReliefAttributes, 14) != 0;
        if (relief.built) {
            const GLuint p = relief.program.program;
            relief.nrm = gl2.glGetUniformLocation(p, "u_nrm");
            relief.lpos = gl2.glGetUniformLocation(p, "u_lpos");
            relief.lcol = gl2.glGetUniformLocation(p, "u_lcol");
            relief.ldir = gl2.glGetUniformLocation(p, "u_ldir");
            relief.loff = gl2.glGetUniformLocation(p, "u_loff");
            relief.mean = gl2.glGetUniformLocation(p, "u_mean");
            relief.dbg = gl2.glGetUniformLocation(p, "u_dbg");
            relief.fogon = gl2.glGetUniformLocation(p, "u_fogon");
        }
    }
    if (!relief.built) return;
    // Lights into the program's arrays.
    float lpos[32 * 4] = {}, lcol[32 * 4] = {}, ldir[32 * 4] = {}, loff[32] = {};
    const int lights = std::min(static_cast<int>(ovl.lights.size()), 32);
    for (int l = 0; l < lights; l++) {
        const ovllight_t& light = ovl.lights[static_cast<size_t>(l)];
        for (int k = 0; k < 3; k++) {
            lpos[l * 4 + k] = light.position[k];
            lcol[l * 4 + k] = light.colour[k];
            ldir[l * 4 + k] = light.direction[k];
        }
        lpos[l * 4 + 3] = light.range;
        lcol[l * 4 + 3] = static_cast<float>(light.kind);
        ldir[l * 4 + 3] = light.spot_scale;
        loff[l] = light.spot_offset;
    }
    Prog_Use(static_cast<GLint>(relief.program.program));
    gl2.glUniform1i(relief.nrm, 0);
    gl2.glUniform4fv(relief.lpos, 32, lpos);
    gl2.glUniform4fv(relief.lcol, 32, lcol);
    gl2.glUniform4fv(relief.ldir, 32, ldir);
    gl2.glUniform1fv(relief.loff, 32, loff);
    gl2.glUniform1f(relief.dbg, on->value);
    gl2.glUniform1f(relief.fogon, gl.glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
    const GLboolean alpha_test = gl.glIsEnabled(GL_ALPHA_TEST), blend = gl.glIsEnabled(GL_BLEND);
    gl.glDisable(GL_ALPHA_TEST);
    gl.glDepthFunc(GL_EQUAL);
    gl.glDepthMask(GL_FALSE);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_DST_COLOR, GL_SRC_ALPHA);
    GLB_Bind(GL_ARRAY_BUFFER, 0);
    GLB_Bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    const rmodel_t* world = r_worldmodel;
    const ovlreliefvert_t* base = ovl.relief_verts.data();
    const int stride = static_cast<int>(sizeof(ovlreliefvert_t));
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, stride, base->pos);
    glproc.glClientActiveTexture(GL_TEXTURE0);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glTexCoordPointer(2, GL_FLOAT, stride, base->st);
    for (int a = 10; a <= 13; a++) gl2.glEnableVertexAttribArray(static_cast<GLuint>(a));
    gl2.glVertexAttribPointer(10, 3, GL_FLOAT, GL_FALSE, stride, base->normal);
    gl2.glVertexAttribPointer(11, 4, GL_FLOAT, GL_FALSE, stride, base->tangent);
    gl2.glVertexAttribPointer(12, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, base->slots);
    gl2.glVertexAttribPointer(13, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, base->slots + 4);
    // Runs of one relief map.
    std::stable_sort(queue.begin(), queue.end(), [](int a, int b) {
        const ovlmaterial_t& ma = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(a)].material)];
        const ovlmaterial_t& mb = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(b)].material)];
        return ma.relief_map < mb.relief_map;
    });
    GL_ActivateTextureUnit(GL_TEXTURE0);
    for (int index : queue) {
        const ovlsurf_t& r = ovl.surfs[static_cast<size_t>(index)];
        const ovlmaterial_t& m = ovl.materials[static_cast<size_t>(r.material)];
        if (m.relief_map < 0 || m.relief_map >= static_cast<int>(maps.size())) continue;
        const reliefmap_t& map = maps[static_cast<size_t>(m.relief_map)];
        if (map.image < 0) continue;   // the flat map changes nothing
        const float mean[4] = {map.mean[0], map.mean[1], map.mean[2], m.relief_direct};
        gl2.glUniform4fv(relief.mean, 1, mean);
        GL_BindTexture(map.uploaded->texnum);
        const rsurface_t& s = world->surfaces[ovl.first_surface + index];
        gl.glDrawArrays(GL_TRIANGLE_FAN, r.first_relief, s.polys->vertex_count);
    }
    for (int a = 13; a >= 10; a--) gl2.glDisableVertexAttribArray(static_cast<GLuint>(a));
    gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glDisableClientState(GL_VERTEX_ARRAY);
    Prog_Use(0);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!blend) gl.glDisable(GL_BLEND);
    if (alpha_test) gl.glEnable(GL_ALPHA_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glDepthFunc(GL_LEQUAL);
}

void OVL_ReleaseRelief()
{
    if (relief.built) Prog_Delete(&relief.program);
    relief = relief_program_t{};
    maps.clear();
}

// A sprite's place in the model table: the converted file in a block of its own, one image per
// frame, and the effect settings of the sprite's .props when they change anything; and its
// drawing, one textured quad facing the view (or the entity's own way) through the batcher.
#include <cmath>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/batch/r_batch.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props.h"
#include "renderer/models/r_sprite.h"

void Mod_FindSpriteImages(rmodel_t* model)
{
    const auto* header = static_cast<const sp2header_t*>(model->hunk_base);
    if (!header) return;
    for (int i = 0; i < header->num_frames && i < SP2_MAX_FRAMES; i++) {
        char name[64];
        Sp2_FrameName(header->frames[i], name);
        model->skins[i] = GL_FindImageTimed(name, IK_MODEL_SKIN);
    }
}

bool Mod_LoadSp2(rmodel_t* model, const uint8_t* file, size_t length, char* error, size_t error_size)
{
    // The block holds the whole file and the effect record beside it.
    model->hunk_base = Hunk_Begin(SP2_BLOCK_SIZE + sizeof(fx_props_t) + 64);
    void* copy = length <= SP2_BLOCK_SIZE ? Hunk_Alloc(static_cast<int>(length)) : nullptr;
    char scratch[SP2_HEADER_SIZE];
    if (!Sp2_Convert(model->name, file, length, copy ? copy : scratch, error, error_size)) return false;
    Mod_FindSpriteImages(model);
    model->kind = MOD_SPRITE;
    model->sprite_props = nullptr;

    const auto* header = static_cast<const sp2header_t*>(copy);
    char first[64] = "";
    if (header->num_frames > 0 && header->frames[0].name[0] && memchr(header->frames[0].name, 0, 64))
        Sp2_FrameName(header->frames[0], first);
    auto* fx = static_cast<fx_props_t*>(Hunk_Alloc(sizeof(fx_props_t)));
    // A load installs its sink and leaves it set; a sink a caller installed stays.
    if (!props_sink) props_sink = Props_ConsoleSink;
    if (Props_ResolveSprite(fx, model->name, first[0] ? first : nullptr)) model->sprite_props = fx;
    return true;
}

void R_DrawSpriteEntity(render_entity_t* entity)
{
    const rmodel_t* model = entity->model;
    if (Mod_KindOf(model) != MOD_SPRITE) return;
    const auto* header = static_cast<const sp2header_t*>(model->hunk_base);
    // The loader refused more frames than the skin slots hold and a file shorter than its frames.
    if (!header || header->num_frames <= 0 || header->num_frames > SP2_MAX_FRAMES) return;
    const int count = header->num_frames;
    entity->frame = (entity->frame % count + count) % count;   // a frame from the wire may be negative
    const sp2frame_t& frame = header->frames[entity->frame];

    vec3_t forward, own_right, own_up;
    Vec3_AnglesToAxes(entity->angles, forward, own_right, own_up);
    const bool oriented = (entity->flags & RENDER_SPRITE_ORIENTED) != 0;
    const float* up = oriented || (entity->flags & RENDER_SPRITE_UPRIGHT) ? own_up : rv.up;
    const float* right = oriented ? own_right : rv.right;
    const float alpha = (entity->flags & RENDER_TRANSLUCENT) ? entity->alpha : 1.0f;

    Batch_Flush();
    Batch_Reset("spritemodel");
    const image_t* image = model->skins[entity->frame] ? model->skins[entity->frame] : r_notexture;
    if (image) Batch_SetTexture(image->texnum);
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Batch_SetFlag(BS_ALPHA_TEST, false);
    Batch_SetTexEnv(GL_MODULATE);
    if (oriented) Batch_SetFlag(BS_CULL, false);
    Batch_Colour4f(1, 1, 1, alpha);

    float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    float ox = static_cast<float>(frame.origin_x), oy = static_cast<float>(frame.origin_y);
    if (const fx_props_t* fx = model->sprite_props) {
        Batch_ApplyEffectColor(fx);
        if ((fx->differs & FXD_BLEND) && (fx->blend == 2 || fx->blend == 3)) Batch_SetBlendMode(fx->blend);
        Batch_SetEffectShader(fx);
        if (fx->differs & FXD_SIZE) {
            // Whole units, as the frame's own sizes are.
            const auto round = [](float v) { return std::trunc(v + 0.5f); };
            w = round(w * fx->size[0]);
            ox = round(ox * fx->size[0]);
            h = round(h * fx->size[1]);
            oy = round(oy * fx->size[1]);
        }
    }

    Batch_Begin(BATCH_QUADS_INDEXED, BATCH_FLOAT_COLOUR);
    const float* p = entity->origin;
    const auto corner = [&](float s, float t, float along_up, float along_right) {
        Batch_TexCoord(s, t);
        Batch_Vertex(p[0] + up[0] * along_up + right[0] * along_right, p[1] + up[1] * along_up + right[1] * along_right,
                     p[2] + up[2] * along_up + right[2] * along_right);
    };
    corner(0, 1, -oy, -ox);
    corner(0, 0, h - oy, -ox);
    corner(1, 0, h - oy, w - ox);
    corner(1, 1, -oy, w - ox);
    Batch_EndPrimitive();

    Batch_SetFlag(BS_ALPHA_TEST, false);
    Batch_SetTexEnv(GL_REPLACE);
    if (oriented) Batch_SetFlag(BS_CULL, true);
    Batch_SetFlag(BS_BLEND, false);   // whatever the alpha: the passes after it expect no blending
    Batch_Colour4f(1, 1, 1, 1);
    Batch_Finish();
}

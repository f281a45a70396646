// A sprite's place in the model table: the converted file in a block of its own, one image per
// frame, and the effect settings of the sprite's .props when they change anything.
#include <cstring>

#include "renderer/r_frame.h"
#include "renderer/r_image.h"
#include "renderer/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_props.h"
#include "renderer/r_sprite.h"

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
    const props_sink_fn saved = props_sink;
    if (!props_sink) props_sink = Props_ConsoleSink;
    if (Props_ResolveSprite(fx, model->name, first[0] ? first : nullptr)) model->sprite_props = fx;
    props_sink = saved;
    return true;
}

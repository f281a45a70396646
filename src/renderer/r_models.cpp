// What the frame needs of the models until models are loaded: registration hands out no
// models, so an entity's model is never one of ours and has no kind the frame can draw.
#include "renderer/r_frame.h"
#include "renderer/r_ragdoll.h"

int RM_Kind(const rmodel_t*) { return MOD_NONE; }
int RM_DrawsWithAlpha(const rmodel_t*) { return 0; }
bool RM_AlphaFromEntity(const rmodel_t*) { return false; }
void R_DrawAliasModel(const render_entity_t*, int) {}
void R_DrawSpriteEntity(render_entity_t*) {}
bool RM_AliasForRagdoll(const rmodel_t*, ragdoll_alias_t*) { return false; }

// The ragdoll plug-in's poses as the model drawing asks for them: whether an entity is a
// posed body, where its light is sampled, and its skinned vertices.
#pragma once

#include "renderer/models/r_alias.h"
#include "shared/ragdoll_render_api.h"

// What the ragdoll operations read of an alias model.
struct ragdoll_alias_frame_t {
    float scale[3];
    float translate[3];
};
struct ragdoll_alias_t {
    int frame_count;
    int vertex_count;
    const ragdoll_alias_frame_t* frames;
    const uint8_t* vertices;   // 4 bytes each (x, y, z, normal index), frame after frame
    const void* file;          // the model file's bytes, kept for character models only
    int file_length;
    bool pbr_shading;
    bool skeletal;
    const aliasframe_t* model_frames;   // a loaded model's own frames, read in place of frames
};
// The alias data of a model (the models' file); false for any other model.
bool RM_AliasForRagdoll(const rmodel_t* model, ragdoll_alias_t* out);

extern "C" const ragdoll_renderer_api_t* DV_RagdollRendererAPI(int version, int size);
void R_RagdollClear();
int R_RagdollSetFrame(const ragdoll_frame_t* frame);
int R_RagdollFrameVertices(rmodel_t* model, int frame, unsigned capacity, float* out, ragdoll_model_info_t* info);
int R_RagdollFrameVerticesOf(rmodel_t* model, const ragdoll_alias_t* alias, int frame, unsigned capacity, float* out,
                             ragdoll_model_info_t* info);
int R_RagdollEntityRecord(const render_entity_t* entity, ragdoll_entity_pose_t* out);
int R_RagdollQueryPose(const render_entity_t* entity, float out[3]);
int R_RagdollSkinVertices(const render_entity_t* entity, rmodel_t* model, const void* file, int file_length, int count,
                          const float* source);
void R_RagdollLerpAliasFrame(const render_entity_t* entity, float backlerp, const ragdoll_alias_t* alias);
// Cleared before each alias model is drawn.
void R_RagdollForgetEntity();
// The skinned vertices and the entity they belong to.
const float* R_RagdollSkinned(const render_entity_t** entity);
// The culling's questions: the plug-in's own eight world corners of a body (true when it gave
// them), and whether it wants the vertices of a body that is not drawn.
bool R_RagdollBounds(const render_entity_t* entity, float out[8][3]);
bool R_RagdollWantsCulled(const render_entity_t* entity, rmodel_t* model);

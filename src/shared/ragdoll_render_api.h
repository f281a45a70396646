// The renderer's side of the ragdoll plug-in: the table the plug-in binds from the renderer
// library, the pose frame it hands the renderer each view and the callbacks the renderer calls
// back. In-memory records of this build's layout; every size is checked exactly.
#pragma once

#include <cstdint>

#include "shared/ref_api.h"

constexpr int RAGDOLL_RENDER_VERSION = 9;
constexpr const char* RAGDOLL_RENDER_ENTRY = "DV_RagdollRendererAPI";
constexpr int RAGDOLL_POSE_BYTES = 92;
constexpr int RAGDOLL_MAX_BODY = 2047;

// One pose record per entity of the view: the frame id, the body number (1..2047), a
// non-zero word, then the plug-in's own bytes.
struct ragdoll_entity_pose_t {
    int32_t frame_id;
    int32_t body;
    int32_t valid;
    uint8_t plugin[RAGDOLL_POSE_BYTES - 12];
};
static_assert(sizeof(ragdoll_entity_pose_t) == RAGDOLL_POSE_BYTES);

struct ragdoll_callbacks_t {
    int32_t version;
    int32_t size;   // with or without the pose callback
    int (*Skin)(const ragdoll_entity_pose_t* pose, const render_entity_t* entity, rmodel_t* model, const void* file,
                int file_length, int vertex_count, const float* source, float* out);
    int (*Bounds)(const ragdoll_entity_pose_t* pose, const render_entity_t* entity, float out[8][3]);
    void (*unused)();
    int (*CulledSkinning)(const ragdoll_entity_pose_t* pose, const render_entity_t* entity, rmodel_t* model);
    int (*Pose)(const ragdoll_entity_pose_t* pose, const render_entity_t* entity, float out[3]);
};
constexpr int RAGDOLL_CALLBACKS_SHORT = offsetof(ragdoll_callbacks_t, Pose);
constexpr int RAGDOLL_CALLBACKS_FULL = sizeof(ragdoll_callbacks_t);

struct ragdoll_frame_t {
    int32_t version;
    int32_t size;
    int32_t frame_id;
    int32_t count;
    int32_t entity_stride;   // the size of render_entity_t
    const render_entity_t* entities;
    const ragdoll_entity_pose_t* records;
    const ragdoll_callbacks_t* callbacks;
};

struct ragdoll_model_info_t {
    rmodel_t* model;
    const void* file;
    int32_t file_length;
    int32_t vertex_count;
};

struct ragdoll_renderer_api_t {
    int32_t version;
    int32_t size;
    void (*Clear)();
    int (*SetFrame)(const ragdoll_frame_t* frame);
    int (*FrameVertices)(rmodel_t* model, int frame, unsigned capacity, float* out, ragdoll_model_info_t* info);
};

using ragdoll_renderer_entry_fn = const ragdoll_renderer_api_t* (*)(int version, int size);

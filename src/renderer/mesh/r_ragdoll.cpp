// The ragdoll plug-in's table in the renderer: the plug-in hands over one pose frame per view
// (a record per entity and its callbacks); the model drawing asks through the operations here
// whether an entity is a posed body and has the plug-in skin it. Every table is checked
// exactly, and a refusal is a plain 0 with nothing kept.
#include <cstdlib>
#include <cstring>

#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_ragdoll.h"

namespace {

// Keeps the one pose frame last handed over and answers the model drawing's questions from it.
// R_RagdollSetFrame copies records and callbacks into rd; the pose, skin, bounds and culling
// queries then turn an entity pointer into its record through R_RagdollEntityRecord and pass that
// record to the matching callback. For skinning, R_RagdollLerpAliasFrame blends two alias frames
// into rd.work, the plug-in writes rd.skinned, and R_RagdollSkinned returns the result. The pose
// answer is cached by entity pointer alone, so R_RagdollForgetEntity has to run before a new
// question about the same entity can reach the plug-in.
struct ragdoll_state_t {
    bool active;
    int frame_id;
    const render_entity_t* base;
    int count;
    ragdoll_entity_pose_t* records;
    size_t records_capacity;
    ragdoll_callbacks_t callbacks;
    const render_entity_t* asked;
    int answer;
    float point[3];
    float* skinned;
    size_t skinned_capacity;
    const render_entity_t* skinned_entity;
    float* work;
    size_t work_capacity;
} rd;

const ragdoll_renderer_api_t table = {RAGDOLL_RENDER_VERSION, sizeof(ragdoll_renderer_api_t), R_RagdollClear,
                                      R_RagdollSetFrame, R_RagdollFrameVertices};

// Grows a reused buffer; false when it cannot grow.
template <typename T>
bool Grow(T*& buffer, size_t& capacity, size_t count)
{
    // The buffer only grows. A failed realloc leaves the old block valid, so buffer and capacity
    // are written only after success. Elements move as raw bytes, so T must be trivially copyable.
    if (count <= capacity) return true;
    void* grown = std::realloc(buffer, count * sizeof(T));
    if (!grown) return false;
    buffer = static_cast<T*>(grown);
    capacity = count;
    return true;
}

// A frame's scale and translate, from the model's own frames or the given table.
ragdoll_alias_frame_t FrameOf(const ragdoll_alias_t* alias, int frame)
{
    // The frame index is not checked here; callers test it against frame_count first.
    if (!alias->model_frames) return alias->frames[frame];
    ragdoll_alias_frame_t f;
    std::memcpy(f.scale, alias->model_frames[frame].scale, sizeof f.scale);
    std::memcpy(f.translate, alias->model_frames[frame].translate, sizeof f.translate);
    return f;
}

bool CallbacksValid(const ragdoll_callbacks_t* c)
{
    // R_RagdollSetFrame copies exactly c->size bytes, so admitting just these two sizes is what
    // bounds that copy.
    return c->version == RAGDOLL_RENDER_VERSION &&
           (c->size == RAGDOLL_CALLBACKS_SHORT || c->size == RAGDOLL_CALLBACKS_FULL);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const ragdoll_renderer_api_t* DV_RagdollRendererAPI(int version,
                                                                                                      int size)
{
    return version == RAGDOLL_RENDER_VERSION && size == static_cast<int>(sizeof(ragdoll_renderer_api_t)) ? &table
                                                                                                         : nullptr;
}

// Drops the frame but keeps the three grown buffers and their capacities for reuse. Zeroing the
// callbacks matters: a short table copied in later leaves the members past its end null.
void R_RagdollClear()
{
    rd.active = false;
    rd.frame_id = 0;
    rd.base = nullptr;
    rd.count = 0;
    rd.callbacks = {};
    rd.asked = nullptr;
    rd.answer = 0;
    rd.skinned_entity = nullptr;
}

int R_RagdollSetFrame(const ragdoll_frame_t* frame)
{
    // Clearing comes before the checks, so a refused frame also ends the previous one instead of
    // leaving old poses active.
    R_RagdollClear();
    if (!frame || frame->version != RAGDOLL_RENDER_VERSION || frame->size != static_cast<int>(sizeof(ragdoll_frame_t)) ||
        frame->frame_id == 0 || frame->entity_stride != static_cast<int>(sizeof(render_entity_t)) ||
        !frame->callbacks || !CallbacksValid(frame->callbacks))
        return 0;
    // A negative count has no records to copy.
    if (frame->count < 0) return 0;
    // A count of zero is accepted with null arrays: the frame becomes active, and
    // R_RagdollEntityRecord then refuses every entity.
    if (frame->count) {
        if (!frame->entities || !frame->records) return 0;
        if (!Grow(rd.records, rd.records_capacity, static_cast<size_t>(frame->count))) return 0;
        std::memcpy(rd.records, frame->records, static_cast<size_t>(frame->count) * sizeof(ragdoll_entity_pose_t));
    }
    rd.frame_id = frame->frame_id;
    // Unlike the records, the entities are not copied. The base pointer serves for identity and
    // index arithmetic, so it must be the very array the view is drawn from.
    rd.base = frame->entities;
    rd.count = frame->count;
    std::memcpy(&rd.callbacks, frame->callbacks, static_cast<size_t>(frame->callbacks->size));
    rd.active = true;
    return 1;
}

int R_RagdollFrameVerticesOf(rmodel_t* model, const ragdoll_alias_t* alias, int frame, unsigned capacity, float* out,
                             ragdoll_model_info_t* info)
{
    // Capacity counts vertices, not floats: out needs room for four floats per vertex.
    if (!alias || !alias->file || !out || !info || frame < 0 || frame >= alias->frame_count ||
        alias->vertex_count <= 0 || static_cast<unsigned>(alias->vertex_count) > capacity ||
        (!alias->frames && !alias->model_frames) || !alias->vertices)
        return 0;
    const ragdoll_alias_frame_t f = FrameOf(alias, frame);
    // Frames lie back to back at four bytes a vertex, so with 100 vertices frame 2 starts at byte
    // 800. A packed byte 10 with scale 0.5 and translate -3 decodes to 2.
    const uint8_t* packed = alias->vertices + static_cast<size_t>(frame) * alias->vertex_count * 4;
    for (int i = 0; i < alias->vertex_count; i++) {
        for (int k = 0; k < 3; k++) out[4 * i + k] = packed[4 * i + k] * f.scale[k] + f.translate[k];
        out[4 * i + 3] = 0;
    }
    *info = {model, alias->file, alias->file_length, alias->vertex_count};
    return 1;
}

int R_RagdollFrameVertices(rmodel_t* model, int frame, unsigned capacity, float* out, ragdoll_model_info_t* info)
{
    ragdoll_alias_t alias;
    if (!model || Mod_KindOf(model) != MOD_ALIAS || !RM_AliasForRagdoll(model, &alias)) return 0;
    return R_RagdollFrameVerticesOf(model, &alias, frame, capacity, out, info);
}

int R_RagdollEntityRecord(const render_entity_t* entity, ragdoll_entity_pose_t* out)
{
    // The frame must describe the view now being drawn: same entity array and same count,
    // otherwise an index would pick a record for another entity.
    if (!entity || !out || !rd.active || !rd.frame_id || !rd.count || !rd.base || rd.base != rv.view.entities ||
        rd.count != rv.view.num_entities)
        return 0;
    const intptr_t offset = reinterpret_cast<const char*>(entity) - reinterpret_cast<const char*>(rd.base);
    // Tested before the division, which truncates toward zero: an offset of -4 would otherwise
    // become index 0.
    if (offset < 0) return 0;
    const intptr_t index = offset / static_cast<intptr_t>(sizeof(render_entity_t));
    if (index >= rd.count) return 0;
    *out = rd.records[index];
    // The record has already been copied to out when these tests run, so out means something only
    // when the return is nonzero.
    return out->frame_id == rd.frame_id && out->frame_id != 0 && out->valid != 0 && out->body >= 1 &&
           out->body <= RAGDOLL_MAX_BODY;
}

int R_RagdollQueryPose(const render_entity_t* entity, float out[3])
{
    if (!entity || !out) return 0;
    // A repeated question about the same entity is answered from the cache, refusals included,
    // without calling the plug-in again.
    if (entity == rd.asked) {
        if (!rd.answer) return 0;
        std::memcpy(out, rd.point, sizeof rd.point);
        return rd.answer;
    }
    // Stored as a refusal before anything can return early, so the exits below are cached as 0.
    rd.asked = entity;
    rd.answer = 0;
    ragdoll_entity_pose_t record;
    // The pose callback lies past the short record.
    const bool has_pose = rd.callbacks.size == RAGDOLL_CALLBACKS_FULL && rd.callbacks.Pose;
    if (!rd.active || !has_pose || !R_RagdollEntityRecord(entity, &record)) return 0;
    int answer = rd.callbacks.Pose(&record, entity, rd.point);
    // Answer 2 stands only when the point equals the entity's origin exactly; any difference, such
    // as a z of 1 against 0, lowers it to 1.
    if (answer == 2 && (rd.point[0] != entity->origin[0] || rd.point[1] != entity->origin[1] ||
                        rd.point[2] != entity->origin[2]))
        answer = 1;
    rd.answer = answer;
    if (answer) std::memcpy(out, rd.point, sizeof rd.point);
    return answer;
}

int R_RagdollSkinVertices(const render_entity_t* entity, rmodel_t* model, const void* file, int file_length, int count,
                          const float* source)
{
    ragdoll_entity_pose_t record;
    if (!entity || !model || !file || count <= 0 || !source || !rd.active || !rd.callbacks.Skin ||
        !R_RagdollEntityRecord(entity, &record))
        return 0;
    // The result is packed at three floats a vertex, while the source built by the lerp has four.
    if (!Grow(rd.skinned, rd.skinned_capacity, static_cast<size_t>(count) * 3)) return 0;
    if (!rd.callbacks.Skin(&record, entity, model, file, file_length, count, source, rd.skinned)) return 0;
    rd.skinned_entity = entity;
    return 1;
}

void R_RagdollLerpAliasFrame(const render_entity_t* entity, float backlerp, const ragdoll_alias_t* alias)
{
    if (!entity || !rv.current_model || !alias || !alias->file || alias->pbr_shading || alias->skeletal ||
        alias->vertex_count <= 0 || entity->frame < 0 || entity->frame >= alias->frame_count || entity->oldframe < 0 ||
        entity->oldframe >= alias->frame_count || (!alias->frames && !alias->model_frames) || !alias->vertices)
        return;
    if (!Grow(rd.work, rd.work_capacity, static_cast<size_t>(alias->vertex_count) * 4)) return;
    // With backlerp 0 the old frame and the movement from oldorigin both drop out.
    if (entity->frame == entity->oldframe || (entity->flags2 & RENDER2_SAME_FRAME)) backlerp = 0;
    const ragdoll_alias_frame_t front = FrameOf(alias, entity->frame);
    const ragdoll_alias_frame_t back = FrameOf(alias, entity->oldframe);
    vec3_t delta, forward, right, up;
    Vec3_Subtract(entity->oldorigin, entity->origin, delta);
    Vec3_AnglesToAxes(entity->angles, forward, right, up);
    // The step back to the old origin is turned into the entity's own axes; its right part is
    // subtracted because it goes into y with the opposite sign.
    const float back_move[3] = {Vec3_Dot(delta, forward) + back.translate[0], back.translate[1] - Vec3_Dot(delta, right),
                                Vec3_Dot(delta, up) + back.translate[2]};
    float move[3];
    // With backlerp 0.25, a back value of 6 and a front value of 10 this gives 6 * 0.25 + 10 *
    // 0.75 = 9.
    for (int k = 0; k < 3; k++) move[k] = back_move[k] * backlerp + front.translate[k] * (1 - backlerp);
    const size_t stride = static_cast<size_t>(alias->vertex_count) * 4;
    const uint8_t* fv = alias->vertices + entity->frame * stride;
    const uint8_t* bv = alias->vertices + entity->oldframe * stride;
    for (int i = 0; i < alias->vertex_count; i++) {
        for (int k = 0; k < 3; k++)
            rd.work[4 * i + k] = back.scale[k] * bv[4 * i + k] * backlerp + move[k] +
                                 front.scale[k] * fv[4 * i + k] * (1 - backlerp);
        rd.work[4 * i + 3] = 0;
    }
    // The return value is not needed: success shows in rd.skinned_entity, which R_RagdollSkinned
    // reads.
    R_RagdollSkinVertices(entity, rv.current_model, alias->file, alias->file_length, alias->vertex_count, rd.work);
}

void R_RagdollForgetEntity()
{
    rd.asked = nullptr;
    rd.answer = 0;
    rd.skinned_entity = nullptr;
}

const float* R_RagdollSkinned(const render_entity_t** entity)
{
    // The entity is written even when it is null. The returned vertices stay in a shared buffer
    // that the next skinning overwrites or moves.
    if (entity) *entity = rd.skinned_entity;
    return rd.skinned_entity ? rd.skinned : nullptr;
}

bool R_RagdollBounds(const render_entity_t* entity, float out[8][3])
{
    ragdoll_entity_pose_t record;
    // The order is needed: the callback is tested for null and the record filled before the call
    // uses either.
    return rd.active && rd.callbacks.Bounds && R_RagdollEntityRecord(entity, &record) &&
           rd.callbacks.Bounds(&record, entity, out) != 0;
}

bool R_RagdollWantsCulled(const render_entity_t* entity, rmodel_t* model)
{
    ragdoll_entity_pose_t record;
    return rd.active && rd.callbacks.CulledSkinning && R_RagdollEntityRecord(entity, &record) &&
           rd.callbacks.CulledSkinning(&record, entity, model) != 0;
}

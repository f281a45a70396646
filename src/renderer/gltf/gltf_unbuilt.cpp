// The glTF import's builders until the import itself is part of the library: every glTF file is
// refused with that reason, so a model beside one is drawn from its MD2/MDX file. The import's
// own definitions take the place of these (they are weak).
#include <cstdio>

#include "renderer/gltf/gltf_candidates.h"

namespace {

aliasmodel_t* RefuseGltf(const char* model_name, rmreject_t* reject)
{
    static const char kReason[] = "the glTF import is not part of this renderer";
    std::snprintf(reject->reason, sizeof reject->reason, "GLTF REJECTED: %s", kReason);
    std::snprintf(reject->message, sizeof reject->message, "%s: %s", model_name, kReason);
    return nullptr;
}

}  // namespace

__attribute__((weak)) aliasmodel_t* RM_ReplaceFromGltf(rmload_t*, const char* model_name, const aliasmodel_t*,
                                                       const uint8_t*, size_t, bool, rmreject_t* reject)
{
    return RefuseGltf(model_name, reject);
}

__attribute__((weak)) aliasmodel_t* RM_StubFromGltf(rmload_t*, const char* model_name, const uint8_t*, size_t,
                                                    rmreject_t* reject)
{
    return RefuseGltf(model_name, reject);
}

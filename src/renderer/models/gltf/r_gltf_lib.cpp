// The glTF reader library, compiled once here (its own unit, its own warning level).
#define CGLTF_IMPLEMENTATION
#include <cgltf.h>

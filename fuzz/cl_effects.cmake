# The client's readers of effect messages: muzzle flashes and temporary entities, each of which
# must consume exactly its own fields. Built from the reader's own source over the engine core.
dvx_fuzz(cl_effects cl_effects_fuzz.cpp dvx_common)
target_sources(fuzz_cl_effects PRIVATE ${SRC}/src/client/scene/cl_fx_parse.cpp)
dvx_area_includes(fuzz_cl_effects client)

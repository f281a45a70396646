# The animation-declaration parser: X.frames text and the files its use lines name.
dvx_fuzz(r_sidecar r_sidecar_fuzz.cpp dvx_shared)
target_sources(fuzz_r_sidecar PRIVATE ${SRC}/src/renderer/models/r_sidecar_parse.cpp)
dvx_area_includes(fuzz_r_sidecar renderer)

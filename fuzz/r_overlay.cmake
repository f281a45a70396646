# The map overlay's reader: any bytes as a map's .overlay.glb (and a Radiance HDR lightmap
# after a NUL, "HDR" and a NUL), read against a fixed small map whose digest replaces every run
# of 64 '@' in the input.
dvx_fuzz(r_overlay r_overlay_fuzz.cpp dvx_shared)
target_sources(fuzz_r_overlay PRIVATE ${SRC}/src/renderer/overlays/r_overlay_map.cpp ${SRC}/src/renderer/overlays/ovl_json.cpp ${SRC}/src/renderer/models/gltf/r_gltf_json.cpp
  ${SRC}/src/renderer/overlays/ovl_sha256.cpp ${SRC}/src/renderer/overlays/ovl_materials.cpp
  ${SRC}/src/renderer/overlays/ovl_pieces.cpp ${SRC}/src/renderer/overlays/ovl_drip_keys.cpp
  ${SRC}/src/renderer/overlays/ovl_hdr_stb.cpp ${SRC}/src/renderer/world/r_overlay_pages.cpp
  ${SRC}/src/renderer/models/gltf/r_gltf_lib.cpp ${SRC}/third_party/mikktspace/mikktspace.c)
target_include_directories(fuzz_r_overlay SYSTEM PRIVATE ${SRC}/third_party/cgltf ${SRC}/third_party/mikktspace)
set_source_files_properties(${SRC}/src/renderer/models/gltf/r_gltf_lib.cpp ${SRC}/third_party/mikktspace/mikktspace.c
  TARGET_DIRECTORY fuzz_r_overlay PROPERTIES COMPILE_OPTIONS -w)
set_source_files_properties(${SRC}/src/renderer/overlays/ovl_hdr_stb.cpp TARGET_DIRECTORY fuzz_r_overlay PROPERTIES
  COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
dvx_area_includes(fuzz_r_overlay renderer)

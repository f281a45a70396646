# The glTF import of replacement models: any bytes as a .glb (optionally after an X.frames text),
# built over a fixed original as a trial on the heap, then kept in a hunk of the measured size.
dvx_fuzz(r_gltf r_gltf_fuzz.cpp dvx_shared)
target_sources(fuzz_r_gltf PRIVATE ${SRC}/src/renderer/models/gltf/r_gltf_import.cpp ${SRC}/src/renderer/models/gltf/r_gltf_build.cpp
  ${SRC}/src/renderer/models/gltf/r_gltf_mesh.cpp ${SRC}/src/renderer/models/gltf/gltf_srcmaterial.cpp
  ${SRC}/src/renderer/models/gltf/r_gltf_lib.cpp ${SRC}/src/renderer/models/gltf/r_gltf_file.cpp
  ${SRC}/src/renderer/models/gltf/r_gltf_extras.cpp ${SRC}/src/renderer/models/gltf/r_gltf_json.cpp ${SRC}/src/renderer/models/gltf/r_gltf_validate.cpp
  ${SRC}/src/renderer/models/gltf/r_gltf_morph.cpp ${SRC}/src/renderer/models/gltf/r_gltf_nearest.cpp
  ${SRC}/third_party/mikktspace/mikktspace.c ${SRC}/src/renderer/models/r_skel.cpp ${SRC}/src/renderer/models/r_md3_map.cpp
  ${SRC}/src/renderer/models/r_md3_read.cpp ${SRC}/src/renderer/models/r_alias_load.cpp ${SRC}/src/renderer/models/r_alias_smooth.cpp)
target_include_directories(fuzz_r_gltf SYSTEM PRIVATE ${SRC}/third_party/cgltf ${SRC}/third_party/mikktspace)
set_source_files_properties(${SRC}/src/renderer/models/gltf/r_gltf_lib.cpp ${SRC}/third_party/mikktspace/mikktspace.c
  TARGET_DIRECTORY fuzz_r_gltf PROPERTIES COMPILE_OPTIONS -w)
dvx_area_includes(fuzz_r_gltf renderer)

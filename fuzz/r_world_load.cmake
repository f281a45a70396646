# The renderer's map reader without the driver: any bytes as a map file, then its lightmap
# packing and blocks, point and visibility queries on whatever loaded.
set(rworld_dir ${SRC}/src/renderer/world)
dvx_fuzz(r_world_load r_world_load_fuzz.cpp dvx_rprops dvx_shared)
target_sources(fuzz_r_world_load PRIVATE ${rworld_dir}/r_bsp.cpp ${rworld_dir}/r_warp.cpp
  ${rworld_dir}/r_lightmap_build.cpp)
dvx_area_includes(fuzz_r_world_load renderer)

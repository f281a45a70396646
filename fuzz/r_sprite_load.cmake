# The renderer's sprite file check and conversion: any bytes as an .sp2 file.
dvx_fuzz(r_sprite_load r_sprite_load_fuzz.cpp dvx_shared)
target_sources(fuzz_r_sprite_load PRIVATE ${SRC}/src/renderer/models/r_sprite.cpp)
dvx_area_includes(fuzz_r_sprite_load renderer)

# The renderer's MD2/MDX reader without the driver: any bytes as a model file, read as a trial
# on the heap and, when it loads, kept in a hunk of the measured size.
dvx_fuzz(r_alias_load r_alias_load_fuzz.cpp dvx_shared)
target_sources(fuzz_r_alias_load PRIVATE ${SRC}/src/renderer/models/r_alias_load.cpp ${SRC}/src/renderer/models/r_alias_smooth.cpp)
dvx_area_includes(fuzz_r_alias_load renderer)

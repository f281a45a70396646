# The MD3 reader: any bytes as an MD3 file, checked whole before a model could be built from it.
dvx_fuzz(r_md3_read r_md3_read_fuzz.cpp dvx_shared)
target_sources(fuzz_r_md3_read PRIVATE ${SRC}/src/renderer/models/r_md3_read.cpp)
dvx_area_includes(fuzz_r_md3_read renderer)

# Map loader: arbitrary bytes as a map file, then the queries on whatever loaded.
dvx_fuzz(cmodel_load cmodel_load_fuzz.cpp cmodel_fuzz_shims.cpp
         src/common/cmodel.cpp src/common/cm_trace.cpp src/common/cm_area.cpp src/common/md4.cpp)

# Map loader: arbitrary bytes as a map file, then the queries on whatever loaded.
dvx_fuzz(cmodel_load cmodel_load_fuzz.cpp dvx_common)

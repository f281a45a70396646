dvx_fuzz(pak pak_fuzz.cpp dvx_common)

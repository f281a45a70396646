dvx_fuzz(inflate inflate_fuzz.cpp dvx_shared)

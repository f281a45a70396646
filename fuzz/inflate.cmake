dvx_fuzz(inflate inflate_fuzz.cpp src/common/inflate.cpp)

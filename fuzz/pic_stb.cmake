include(${SRC}/src/renderer/image/images.cmake)
dvx_fuzz(pic_stb pic_stb_fuzz.cpp dvx_rimage)

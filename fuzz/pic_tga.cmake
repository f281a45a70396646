include(${SRC}/src/renderer/image/images.cmake)
dvx_fuzz(pic_tga pic_tga_fuzz.cpp dvx_rimage)

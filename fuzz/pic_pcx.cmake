include(${SRC}/src/renderer/image/images.cmake)
dvx_fuzz(pic_pcx pic_pcx_fuzz.cpp dvx_rimage)

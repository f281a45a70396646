# The renderer's picture readers and the pixel work of its image table as a library of their
# own, for the fuzz build (which has no window, SDL or GL). The renderer library compiles the
# same files among its own. Needs DVX_ROOT and DvxLayers.cmake.
if(NOT TARGET dvx_rimage)
  set(rimage_dir ${DVX_ROOT}/src/renderer/image)
  add_library(dvx_rimage STATIC
    ${rimage_dir}/r_pic_pcx.cpp ${rimage_dir}/r_pic_tga.cpp ${rimage_dir}/r_pic_stb.cpp
    ${rimage_dir}/r_image_pixels.cpp ${rimage_dir}/r_image_pbr.cpp
    ${rimage_dir}/r_clarity.cpp ${rimage_dir}/r_builtin.cpp)
  dvx_area_includes(dvx_rimage renderer)
  # Debian's stb_image copies empty PNG chunks with memcpy from a null pointer (not ours to change).
  set_source_files_properties(${rimage_dir}/r_pic_stb.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
  target_link_libraries(dvx_rimage PUBLIC dvx_shared)
endif()

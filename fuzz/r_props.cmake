# The renderer's property-file parser and what parsed files set for surfaces and effects: text
# that authors and downloads put beside models, images and effects.
if(NOT TARGET dvx_rprops)
  add_library(dvx_rprops STATIC ${SRC}/src/renderer/props/r_props.cpp ${SRC}/src/renderer/props/r_props_apply.cpp)
  dvx_area_includes(dvx_rprops renderer)
  target_link_libraries(dvx_rprops PUBLIC dvx_shared)
endif()
dvx_fuzz(r_props r_props_fuzz.cpp dvx_rprops)

# The skeletal runtime behind its checks: a skeleton described by the input bytes is checked
# like one built from a file, and an accepted one is posed and skinned.
dvx_fuzz(r_skel r_skel_fuzz.cpp dvx_shared)
target_sources(fuzz_r_skel PRIVATE ${SRC}/src/renderer/models/r_skel.cpp)
dvx_area_includes(fuzz_r_skel renderer)

# The command buffer, line splitter, macro expansion and aliases over text from a peer or a
# file, with the cvars and zone they use.
dvx_fuzz(core_cmd core_cmd_fuzz.cpp core_fuzz_shims.cpp src/common/cmd.cpp src/common/cvar.cpp
         src/common/zone.cpp src/shared/text.cpp src/shared/hooks.cpp)

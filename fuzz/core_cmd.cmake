# The command buffer, line splitter, macro expansion and aliases over text from a peer or a
# file, with the cvars and zone they use.
dvx_fuzz(core_cmd core_cmd_fuzz.cpp dvx_common)

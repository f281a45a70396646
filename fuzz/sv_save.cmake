# The server file of a savegame: the whole-file check and the cvars it may set.
dvx_fuzz(sv_save sv_save_fuzz.cpp dvx_server)

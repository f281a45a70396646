# The server's connectionless packets and its query port's queries.
dvx_fuzz(sv_oob sv_oob_fuzz.cpp dvx_server)

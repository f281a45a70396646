# The download requests: names, offsets, transfer ids and chunk numbers from a client, with
# the chunk commands served from a file held in memory.
dvx_fuzz(sv_download sv_download_fuzz.cpp dvx_server)

# The client's readers of outside text and messages, over the client library built once here:
# the effect messages (muzzle flashes and temporary entities, each consuming exactly its own
# fields) and the console's handling of printed text (wrapping, carriage returns, name mentions).
if(NOT TARGET dvx_client)
  dvx_client_layer()
endif()
dvx_fuzz(cl_effects cl_effects_fuzz.cpp dvx_client)
dvx_fuzz(cl_console cl_console_fuzz.cpp dvx_client)
# The client's download readers, and the server list's readers of master, status and list texts.
dvx_fuzz(cl_download cl_download_fuzz.cpp dvx_client)
dvx_fuzz(cl_serverlist cl_serverlist_fuzz.cpp dvx_client)
# The HUD layout interpreter over layout text, stats and a player's skin text from a server.
dvx_fuzz(cl_layout cl_layout_fuzz.cpp dvx_client)
# The weapon descriptor (.eject) reader over a file's text.
dvx_fuzz(cl_eject cl_eject_fuzz.cpp dvx_client)

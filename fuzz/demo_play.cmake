# Demo playback: the server's reader of demo blocks, its seek, and the client parsing each block.
if(NOT TARGET dvx_client)
  dvx_client_layer()
endif()
dvx_fuzz(demo_play demo_play_fuzz.cpp dvx_server dvx_client)

# The client's server message parser, fed after a valid server data block.
if(NOT TARGET dvx_client)
  dvx_client_layer()
endif()
dvx_fuzz(cl_parse cl_parse_fuzz.cpp dvx_client)

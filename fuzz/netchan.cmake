# Channel packet processing: headers, acknowledgement, fragments and reassembly.
dvx_fuzz(netchan netchan_fuzz.cpp dvx_common)

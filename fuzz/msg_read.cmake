# Message readers: primitives, strings, move and entity deltas, directions, capability record.
dvx_fuzz(msg_read msg_read_fuzz.cpp dvx_common)

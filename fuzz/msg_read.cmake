# Message readers: primitives, strings, move and entity deltas, directions, capability record.
dvx_fuzz(msg_read msg_read_fuzz.cpp net_fuzz_shims.cpp src/common/msg.cpp src/common/md4.cpp src/common/zone.cpp)

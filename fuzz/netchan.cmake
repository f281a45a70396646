# Channel packet processing: headers, acknowledgement, fragments and reassembly.
dvx_fuzz(netchan netchan_fuzz.cpp net_fuzz_shims.cpp src/common/net_chan.cpp src/sys/net_udp.cpp
         src/common/msg.cpp src/common/md4.cpp src/common/zone.cpp src/shared/text.cpp src/shared/hooks.cpp)

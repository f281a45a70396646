dvx_fuzz(pak pak_fuzz.cpp src/common/fs_pak.cpp)

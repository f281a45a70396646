dvx_fuzz(pak pak_fuzz.cpp src/common/fs_pak.cpp src/shared/text.cpp src/shared/hooks.cpp)

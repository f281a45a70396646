# Bind lines, foreign-bind counting, version texts and the weapon-bind repair of config files.
dvx_fuzz(cfg_text cfg_text_fuzz.cpp cfg_fuzz_shims.cpp src/common/cfg_repair.cpp src/common/version.cpp
         src/shared/text.cpp src/shared/hooks.cpp src/shared/sys_shared.cpp)

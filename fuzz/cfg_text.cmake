# Bind lines, foreign-bind counting, version texts and the weapon-bind repair of config files.
dvx_fuzz(cfg_text cfg_text_fuzz.cpp dvx_common)

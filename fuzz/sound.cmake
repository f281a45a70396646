# The sound files' readers: the WAV chunk walk and the Ogg page check with the Vorbis decoder.
if(NOT TARGET dvx_client)
  dvx_client_layer()
endif()
# The decoder's one float cast past int that ends in a refusal (see the engine's build).
set_source_files_properties(${DVX_ROOT}/src/client/sound/snd_vorbis.cpp PROPERTIES
  COMPILE_OPTIONS -fno-sanitize=float-cast-overflow)
dvx_fuzz(sound_wav sound_wav_fuzz.cpp dvx_client)
dvx_fuzz(sound_ogg sound_ogg_fuzz.cpp dvx_client)
# Sound-set property files.
dvx_fuzz(sound_sets sound_sets_fuzz.cpp dvx_client)

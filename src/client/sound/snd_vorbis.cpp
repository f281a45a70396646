// The engine's one compiled copy of stb_vorbis (Debian's libstb-dev): decoding from memory
// only, behind a few calls so that no other file sees its internals.
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_INTEGER_CONVERSION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb/stb_vorbis.h>
#pragma GCC diagnostic pop

#include "client/sound/snd_local.h"

struct snd_vorbis_t {
    stb_vorbis* v;
};

snd_vorbis_t* Vorbis_OpenMemory(const uint8_t* bytes, int size, int* error)
{
    *error = 0;
    stb_vorbis* v = stb_vorbis_open_memory(bytes, size, error, nullptr);
    if (!v) return nullptr;
    return new snd_vorbis_t{v};
}

void Vorbis_Info(snd_vorbis_t* v, int* channels, unsigned* rate)
{
    stb_vorbis_info info = stb_vorbis_get_info(v->v);
    *channels = info.channels;
    *rate = info.sample_rate;
}

unsigned Vorbis_LengthFrames(snd_vorbis_t* v) { return stb_vorbis_stream_length_in_samples(v->v); }

int Vorbis_DecodeFloats(snd_vorbis_t* v, int channels, float* out, int floats)
{
    return stb_vorbis_get_samples_float_interleaved(v->v, channels, out, floats);
}

int Vorbis_TakeError(snd_vorbis_t* v) { return stb_vorbis_get_error(v->v); }

void Vorbis_Close(snd_vorbis_t* v)
{
    if (!v) return;
    stb_vorbis_close(v->v);
    delete v;
}

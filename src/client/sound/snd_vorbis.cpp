// The engine's one compiled copy of stb_vorbis (Debian's libstb-dev): decoding from memory
// only, behind a few calls so that no other file sees its internals. The decoder works in a
// block of our own: a stream it gives up on half-way through its set-up leaves nothing behind.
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
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb/stb_vorbis.h>
#pragma GCC diagnostic pop

#include <memory>
#include <new>

#include "client/sound/snd_local.h"

namespace {
// Working memory of one stream: most need far less than the first size; large code books get
// the second.
constexpr int kWorkSizes[] = {1 << 20, 16 << 20};
}  // namespace

struct snd_vorbis_t {
    stb_vorbis* v;
    std::unique_ptr<char[]> work;
};

snd_vorbis_t* Vorbis_OpenMemory(const uint8_t* bytes, int size, int* error)
{
    for (int work_size : kWorkSizes) {
        *error = 0;
        auto stream = std::make_unique<snd_vorbis_t>();
        stream->work.reset(new (std::nothrow) char[work_size]);
        if (!stream->work) {
            *error = VORBIS_outofmem;
            return nullptr;
        }
        stb_vorbis_alloc alloc{stream->work.get(), work_size};
        stream->v = stb_vorbis_open_memory(bytes, size, error, &alloc);
        if (stream->v) return stream.release();
        if (*error != VORBIS_outofmem) return nullptr;
    }
    return nullptr;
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

bool Vorbis_Rewind(snd_vorbis_t* v) { return stb_vorbis_seek_start(v->v) != 0; }

void Vorbis_Close(snd_vorbis_t* v)
{
    if (!v) return;
    stb_vorbis_close(v->v);
    delete v;
}

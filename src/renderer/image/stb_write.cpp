// stb_image_write compiled here, limited to the two encoders the screenshots use; no
// file-name entry points (files are opened by the renderer itself).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "renderer/image/stb_write.h"

int R_EncodePng(stbi_write_func* sink, void* context, int width, int height, const unsigned char* rgb)
{
    return stbi_write_png_to_func(sink, context, width, height, 3, rgb, width * 3);
}

int R_EncodeJpeg(stbi_write_func* sink, void* context, int width, int height, const unsigned char* rgb, int quality)
{
    return stbi_write_jpg_to_func(sink, context, width, height, 3, rgb, quality);
}

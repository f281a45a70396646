// The PNG and JPEG encoders of stb_image_write, fed through a write callback.
#pragma once

using stbi_write_func = void(void* context, void* data, int size);

int R_EncodePng(stbi_write_func* sink, void* context, int width, int height, const unsigned char* rgb);
int R_EncodeJpeg(stbi_write_func* sink, void* context, int width, int height, const unsigned char* rgb, int quality);

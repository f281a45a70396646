// Screenshots (screenshot, gl_screenshot) and the image file writer.
#pragma once

enum image_file_kind_t : int { IMAGE_TGA = 0, IMAGE_PNG = 1, IMAGE_JPEG = 2 };

void SCR_ScreenShot_f();
// Writes width x height RGB pixels as TGA, JPEG (kind 2) or PNG; 1 on success, 0 on failure
// with no file left behind. The file is created new: an existing file is never replaced.
int R_WriteImageFile(const char* path, const unsigned char* pixels, int width, int height, int bottom_up, int kind,
                     int quality);

// The map overlay's lightmap pages as the world's shader lighting path reads them: per page its
// size, whether it has no style images, and the overlay image of each of its four style slots.
// The overlay's load fills them after the map's own pages; without an overlay there are none.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/models/r_model.h"

struct ovl_page_t {
    int width, height;
    bool no_style_images;      // slot 0 lit white, the others black
    int slot_images[4];        // overlay image of each slot, negative: none
};

struct ovl_image_t {
    int width, height;
    std::vector<uint8_t> rgb;  // 3 bytes a texel
};

struct ovl_pages_t {
    const rmodel_t* model;     // the world the overlay belongs to
    std::vector<ovl_page_t> pages;
    std::vector<ovl_image_t> images;
};
extern ovl_pages_t ovl_pages;

// The pages of the overlay that belongs to `world` (0 without one).
int OVL_PageCount(const rmodel_t* world);
const ovl_page_t* OVL_Page(int index);
// An image of the right size for its bytes, or null.
const ovl_image_t* OVL_Image(int index);
void OVL_ClearPages();

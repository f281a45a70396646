// The map overlay's lightmap pages: empty until an overlay of the current map is loaded.
#include "renderer/world/r_overlay_pages.h"

// Holds one overlay's pages and images and hands them out by index, null when the index is out of
// range; the page count is 0 for a world other than the overlay's own.
ovl_pages_t ovl_pages;

int OVL_PageCount(const rmodel_t* world)
{
    return world && ovl_pages.model == world ? static_cast<int>(ovl_pages.pages.size()) : 0;
}

const ovl_page_t* OVL_Page(int index)
{
    return index >= 0 && index < static_cast<int>(ovl_pages.pages.size()) ? &ovl_pages.pages[index] : nullptr;
}

const ovl_image_t* OVL_Image(int index)
{
    if (index < 0 || index >= static_cast<int>(ovl_pages.images.size())) return nullptr;
    const ovl_image_t& image = ovl_pages.images[index];
    // The byte count must match exactly, 12 for 2 by 2, so readers can index by width and height.
    if (image.width <= 0 || image.height <= 0 || image.width > 4096 || image.height > 4096 ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
        return nullptr;
    return &image;
}

void OVL_ClearPages() { ovl_pages = ovl_pages_t{}; }

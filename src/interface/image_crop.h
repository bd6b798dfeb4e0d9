// Cuts an image to at most 300 x 360 pixels around its most textured part.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

constexpr std::uint32_t MAX_CROP_WIDTH = 300;
constexpr std::uint32_t MAX_CROP_HEIGHT = 360;

// Transforms `image` in place into its texture map: 255 in flat
// neighbourhoods, low on dark ridge pixels next to brighter valleys.
result texture_map(std::uint8_t* image, std::uint32_t width, std::uint32_t height);

// The window that crop_image keeps, chosen from the image without
// changing it: (x0, y0) and its size.  QV_ERR_NO_MEMORY when a work buffer
// cannot be allocated.
result choose_crop_window(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t* x0, std::uint32_t* y0, std::uint32_t* new_width,
                          std::uint32_t* new_height);

// Crops in place; the buffer then starts with the new_width x new_height
// image.  QV_ERR_NO_MEMORY (image unchanged) when a work buffer cannot be
// allocated.
result crop_image(std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                  std::uint32_t* new_width, std::uint32_t* new_height);

// The same crop, also reporting where its window lay in the original image:
// columns window_x .. window_x + new_width - 1, rows window_y ..
// window_y + new_height - 1 (0, 0 when the image fits).  For tools that
// show the features in the caller's image.
result crop_image_window(std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t* new_width, std::uint32_t* new_height,
                         std::uint32_t* window_x, std::uint32_t* window_y);

}  // namespace qv

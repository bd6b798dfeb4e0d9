/*
 * Turns a gray image into one angle byte and one strength byte per block, going through temporary
 * float arrays that live only for the call. One overload takes the image as bands fetched through
 * a callback and does the work; the other wraps a single buffer as such a source and forwards to
 * it. The grid check comes first, then the allocation, the block analysis and the conversion to
 * bytes.
 */
#include "orientation/orientation_field.h"

#include "common/allocation.h"
#include "orientation/block_orientations.h"

namespace qv {

result orientation_field(const image_bands& image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t cols, std::uint32_t rows, std::uint8_t* angles,
                         std::uint32_t* angle_count, std::uint8_t* strengths,
                         std::uint32_t* strength_count) {
    // The grid is checked before anything is allocated, so that a grid
    // that cannot fit never asks for an absurd amount of memory.
    if (!block_grid_fits(width, height, cols, rows)) return QV_ERR_BAD_ARGUMENT;
    // Widened before multiplying, so that the product is formed in size_t.
    const std::size_t count = static_cast<std::size_t>(cols) * rows;
    float* block_angles = qv_allocate_array<float>(count);
    float* block_strengths = qv_allocate_array<float>(count);
    if (block_angles == nullptr || block_strengths == nullptr) {
        // One allocation may have succeeded when the other failed, so both go back.
        qv_release(block_angles);
        qv_release(block_strengths);
        return QV_ERR_NO_MEMORY;
    }
    result r = block_orientations(image, width, height, cols, rows, block_angles, block_strengths);
    // On failure neither the byte arrays nor the counts are written here.
    if (r == QV_OK) orientation_bytes(rows, cols, block_angles, block_strengths, angles, strengths);
    qv_release(block_angles);
    qv_release(block_strengths);
    if (r != QV_OK) return r;
    *angle_count = cols * rows;
    *strength_count = cols * rows;
    return QV_OK;
}

namespace {

const std::uint8_t* band_of_whole(void* user, std::uint32_t first) {
    const auto* image = static_cast<const whole_image*>(user);
    // Row 16 of an image 500 pixels wide starts at byte 8000.
    return image->pixels + static_cast<std::size_t>(first) * image->width;
}

}  // namespace

// The const_cast only fits the void* user field; band_of_whole casts back to const and never
// writes through it.
image_bands bands_of(const whole_image* image) { return image_bands{band_of_whole, const_cast<whole_image*>(image)}; }

result orientation_field(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t cols, std::uint32_t rows, std::uint8_t* angles,
                         std::uint32_t* angle_count, std::uint8_t* strengths,
                         std::uint32_t* strength_count) {
    const whole_image whole{image, width};
    return orientation_field(bands_of(&whole), width, height, cols, rows, angles, angle_count, strengths,
                             strength_count);
}

}  // namespace qv

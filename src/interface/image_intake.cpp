/*
 * Turns the caller's image record into a feature context that holds only the cropped pixels.
 * check_image has to pass first, because intake_image casts the sizes to unsigned and reads the
 * pixels without testing them again. The crop window is chosen before the context is created,
 * since it sets the context's size; the rows are then packed from the caller's width to the
 * window's. The finger position is mapped to its subtype byte separately, without the context.
 */
#include "interface/image_intake.h"

#include <cstring>

#include "common/allocation.h"
#include "interface/image_crop.h"

namespace qv {

result check_image(const fingerprint_image* image) {
    if (image->width < 0 || image->height < 0) return QV_ERR_BAD_ARGUMENT;
    // Both factors are widened first: 65536 x 65536 would wrap to 0 in 32 bits and pass as an
    // empty image.
    const std::uint64_t area = static_cast<std::uint64_t>(image->width) *
                               static_cast<std::uint64_t>(image->height);
    if (area > 0xFFFFFFFFu) return QV_ERR_BAD_ARGUMENT;
    if (area != 0 && image->pixels == nullptr) return QV_ERR_BAD_ARGUMENT;
    return QV_OK;
}

result intake_image(const fingerprint_image* image, feature_context** context) {
    *context = nullptr;
    const auto width = static_cast<std::uint32_t>(image->width);
    const auto height = static_cast<std::uint32_t>(image->height);
    // The window is chosen on the caller's pixels, which are only read,
    // and copied straight into the context: no copy of the whole image.
    std::uint32_t x0 = 0, y0 = 0, new_width = 0, new_height = 0;
    if (choose_crop_window(image->pixels, width, height, &x0, &y0, &new_width, &new_height) != QV_OK)
        return QV_ERR_NO_MEMORY;
    *context = create_context(CONTEXT_FROM_IMAGE, nullptr, new_width, new_height, image->x_dpi,
                              image->y_dpi);
    if (*context == nullptr) return QV_ERR_NO_MEMORY;
    if (new_width != 0 && new_height != 0) {
        for (std::uint32_t i = 0; i < new_height; ++i)
            std::memcpy((*context)->gray + static_cast<std::size_t>(i) * new_width,
                        image->pixels + (static_cast<std::size_t>(y0) + i) * width + x0, new_width);
    }
    return QV_OK;
}

std::uint8_t biometric_subtype(std::int32_t finger_position) {
    if (finger_position < 1 || finger_position > 10) return 0;
    const int right = finger_position <= 5;
    const int finger_index = right ? finger_position : finger_position - 5;  // 1 thumb .. 5 little
    // Position 2 gives 0x20 + 1 + 8 = 0x29, and position 7, the same finger of the other hand,
    // 0x2A.
    return static_cast<std::uint8_t>(0x20 + (right ? 1 : 2) + 4 * finger_index);
}

}  // namespace qv

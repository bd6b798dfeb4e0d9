#include "interface/image_intake.h"

#include <cstring>

#include "common/allocation.h"
#include "interface/image_crop.h"

namespace qv {

result check_image(const fingerprint_image* image) {
    if (image->width < 0 || image->height < 0) return QV_ERR_BAD_ARGUMENT;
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
    const std::uint32_t area = width * height;
    auto* copy = static_cast<std::uint8_t*>(qv_allocate(area));
    if (copy == nullptr) return QV_ERR_NO_MEMORY;
    if (area != 0) std::memcpy(copy, image->pixels, area);
    std::uint32_t new_width = 0, new_height = 0;
    if (crop_image(copy, width, height, &new_width, &new_height) != QV_OK) {
        qv_release(copy);
        return QV_ERR_NO_MEMORY;
    }
    *context = create_context(CONTEXT_FROM_IMAGE, copy, new_width, new_height, image->x_dpi,
                              image->y_dpi);
    qv_release(copy);
    return *context == nullptr ? QV_ERR_NO_MEMORY : QV_OK;
}

std::uint8_t biometric_subtype(std::int32_t finger_position) {
    if (finger_position < 1 || finger_position > 10) return 0;
    const int right = finger_position <= 5;
    const int finger_index = right ? finger_position : finger_position - 5;  // 1 thumb .. 5 little
    return static_cast<std::uint8_t>(0x20 + (right ? 1 : 2) + 4 * finger_index);
}

}  // namespace qv

/*
 * Builds and tears down the record that the stages share. Creation zeroes the record before
 * hanging anything on it, and destruction relies on that: a null pointer means there is no such
 * buffer to release. Image size and resolution are filled in only together with the gray buffer,
 * so without an image they stay 0.
 */
#include "common/feature_context.h"

#include <cstring>

#include "common/allocation.h"
#include "common/wipe.h"

namespace qv {

feature_context* create_context(std::int32_t kind, const std::uint8_t* pixels,
                                std::uint32_t width, std::uint32_t height,
                                std::int32_t x_dpi, std::int32_t y_dpi) {
    auto* c = static_cast<feature_context*>(qv_allocate(sizeof(feature_context)));
    if (c == nullptr) return nullptr;
    std::memset(c, 0, sizeof *c);
    const std::uint32_t area = width * height;
    if (area != 0) {
        c->gray = static_cast<std::uint8_t*>(qv_allocate(area));
        if (c->gray == nullptr) {
            qv_release(c);
            return nullptr;
        }
        if (pixels != nullptr)
            std::memcpy(c->gray, pixels, area);
        else
            std::memset(c->gray, 255, area);
        c->gray_width = width;
        c->gray_height = height;
        c->gray_x_dpi = x_dpi;
        c->gray_y_dpi = y_dpi;
    }
    c->context_kind = kind;
    return c;
}

result destroy_context(feature_context** context) {
    if (context == nullptr) return QV_ERR_BAD_ARGUMENT;
    feature_context* c = *context;
    if (c == nullptr) return QV_OK;
    // One pixel count serves both gray and ridge_map, which have the same dimensions at one byte
    // per sample.
    const std::uint32_t area = c->gray_width * c->gray_height;
    if (c->ridge_bits != nullptr) {
        // The width counts bits, so the product is divided by 8: 128 x 160 samples are 2560 bytes.
        // The release wipes the full allocation as well.
        secure_wipe(c->ridge_bits, c->ridge_bits_width * c->ridge_bits_height / 8);
        qv_release(c->ridge_bits);
        c->ridge_bits = nullptr;
    }
    if (c->gray != nullptr) {
        secure_wipe(c->gray, area);
        qv_release(c->gray);
        c->gray = nullptr;
    }
    if (c->minutiae != nullptr) {
        secure_wipe(c->minutiae, static_cast<std::uint32_t>(c->minutia_count) * sizeof(minutia));
        c->minutia_count = 0;
        qv_release(c->minutiae);
        c->minutiae = nullptr;
    }
    if (c->ridge_map != nullptr) {
        secure_wipe(c->ridge_map, area);
        qv_release(c->ridge_map);
        c->ridge_map = nullptr;
    }
    qv_release(c);
    *context = nullptr;
    return QV_OK;
}

}  // namespace qv

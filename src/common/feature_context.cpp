/*
 * Builds, deep-copies and tears down feature contexts. Creation zeroes the whole record, so a null
 * pointer stands for a buffer not yet made and a zero placement code or quality state for a value
 * not yet computed. Copying takes over the plain values and gives each buffer a fresh allocation,
 * following the canvas recursively. Teardown works out most wipe lengths from the record's own
 * dimensions and counts, so these must keep describing the buffers while they are held.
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
    // With a zero area such as 300 x 0, the stored width, height and resolutions all stay 0.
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

namespace {

// A new array holding count elements of source; true also when there is
// nothing to copy (*out stays null).
template <typename T>
bool copy_array(const T* source, std::size_t count, T** out) {
    *out = nullptr;
    // Only a null source stays null. A source with a count of 0 still gets an allocation, so a
    // null result after that means failure.
    if (source == nullptr) return true;
    *out = qv_allocate_array<T>(count);
    if (*out == nullptr) return false;
    if (count != 0) std::memcpy(*out, source, count * sizeof(T));
    return true;
}

}  // namespace

feature_context* copy_context(const feature_context* context) {
    if (context == nullptr) return nullptr;
    auto* c = static_cast<feature_context*>(qv_allocate(sizeof(feature_context)));
    if (c == nullptr) return nullptr;
    *c = *context;
    // The assignment above made both records share their buffers. The pointers must be cleared
    // before the first copy can fail, or the cleanup below would release the source's buffers.
    c->gray = c->ridge_map = c->ridge_bits = nullptr;
    c->minutiae = nullptr;
    c->canvas = nullptr;
    c->search_windows = nullptr;
    const std::size_t area = std::size_t{context->gray_width} * context->gray_height;
    const std::size_t bits = std::size_t{context->ridge_bits_width} * context->ridge_bits_height / 8;
    // Stops at the first failure, leaving the later pointers null. The search windows have no
    // length field, so their size comes from the allocator.
    bool ok = copy_array(context->gray, area, &c->gray) && copy_array(context->ridge_map, area, &c->ridge_map) &&
              copy_array(context->ridge_bits, bits, &c->ridge_bits) &&
              copy_array(context->minutiae, static_cast<std::uint32_t>(context->minutia_count), &c->minutiae) &&
              copy_array(context->search_windows,
                         context->search_windows == nullptr
                             ? 0
                             : qv_allocation_size(context->search_windows) / sizeof(std::uint32_t),
                         &c->search_windows);
    if (ok && context->canvas != nullptr) {
        c->canvas = copy_context(context->canvas);
        ok = c->canvas != nullptr;
    }
    // The sizes are the source's, so destroy_context releases exactly what
    // was copied so far.
    if (!ok) destroy_context(&c);
    // After a failure c is null here, because destroy_context clears the pointer it is given.
    return c;
}

result destroy_context(feature_context** context) {
    if (context == nullptr) return QV_ERR_BAD_ARGUMENT;
    feature_context* c = *context;
    if (c == nullptr) return QV_OK;
    const std::uint32_t area = c->gray_width * c->gray_height;
    if (c->ridge_bits != nullptr) {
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
    // Shares the gray image's dimensions, which must therefore stay set when the extraction turns
    // the gray buffer into the ridge map and gray itself is null.
    if (c->ridge_map != nullptr) {
        secure_wipe(c->ridge_map, area);
        qv_release(c->ridge_map);
        c->ridge_map = nullptr;
    }
    qv_release(c->search_windows);
    c->search_windows = nullptr;
    // The recursion ends at a context whose canvas is null. It has to run before the record that
    // holds the pointer is released.
    destroy_context(&c->canvas);
    qv_release(c);
    *context = nullptr;
    return QV_OK;
}

}  // namespace qv

#include "interface/image_crop.h"

#include <cstring>

#include "common/allocation.h"

namespace qv {
namespace {

// Offset of the window of `window` lines along an axis of `length` lines
// that leaves out the flattest lines.  `line_mean(i)` is the mean texture
// value of line i.  Only the `excess` lines at each end are averaged.
template <typename LineMean>
result search_offset(std::uint32_t length, std::uint32_t window, std::uint32_t excess,
                     LineMean line_mean, std::uint32_t* offset) {
    *offset = 0;
    if (excess <= 1) return QV_OK;  // no choice to make
    auto* profile = qv_allocate_array<std::uint32_t>(length);
    if (profile == nullptr) return QV_ERR_NO_MEMORY;
    std::memset(profile, 0, sizeof(std::uint32_t) * length);
    for (std::uint32_t i = 0; i < excess; ++i) {
        profile[i] = line_mean(i);
        profile[length - 1 - i] = line_mean(length - 1 - i);
    }
    // S[k] = sum of the profile outside lines k .. k + window - 1; with
    // running sums: the lines before k plus the lines from k + window on.
    std::uint64_t tail = 0;
    for (std::uint32_t i = window; i < length; ++i) tail += profile[i];
    std::uint64_t head = 0, best = 0;
    for (std::uint32_t k = 0; k < excess; ++k) {  // the last window is no candidate
        if (k > 0) {
            head += profile[k - 1];
            tail -= profile[k + window - 1];
        }
        const std::uint64_t score = head + tail;
        if (k == 0 || score > best) {
            best = score;
            *offset = k;
        }
    }
    qv_release(profile);
    return QV_OK;
}

}  // namespace

result texture_map(std::uint8_t* image, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t area = width * height;
    auto* frame = static_cast<std::uint8_t*>(qv_allocate(area));
    if (frame == nullptr) return QV_ERR_NO_MEMORY;
    std::memset(frame, 0, area);
    if (height > 8 && width > 8) {
        for (std::uint32_t r = 4; r + 4 < height; ++r)
            std::memcpy(frame + r * width + 4, image + r * width + 4, width - 8);
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            const std::uint8_t v = image[r * width + c];
            std::uint8_t m = v;
            for (std::int32_t dr = -4; dr <= 4; dr += 2) {
                const std::int64_t rr = static_cast<std::int64_t>(r) + dr;
                if (rr < 0 || rr >= height) continue;
                for (std::int32_t dc = -4; dc <= 4; dc += 2) {
                    const std::int64_t cc = static_cast<std::int64_t>(c) + dc;
                    if (cc < 0 || cc >= width) continue;
                    const std::uint8_t f = frame[static_cast<std::uint32_t>(rr) * width +
                                                 static_cast<std::uint32_t>(cc)];
                    if (f > m) m = f;
                }
            }
            image[r * width + c] = static_cast<std::uint8_t>(255 - (m - v));
        }
    }
    qv_release(frame);
    return QV_OK;
}

result crop_image(std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                  std::uint32_t* new_width, std::uint32_t* new_height) {
    std::uint32_t window_x = 0, window_y = 0;
    return crop_image_window(image, width, height, new_width, new_height, &window_x, &window_y);
}

result crop_image_window(std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t* new_width, std::uint32_t* new_height,
                         std::uint32_t* window_x, std::uint32_t* window_y) {
    const std::uint32_t area = width * height;
    auto* texture = static_cast<std::uint8_t*>(qv_allocate(area));
    if (texture == nullptr) return QV_ERR_NO_MEMORY;
    if (area != 0) std::memcpy(texture, image, area);
    const std::uint32_t excess_x = width > MAX_CROP_WIDTH ? width - MAX_CROP_WIDTH : 0;
    const std::uint32_t excess_y = height > MAX_CROP_HEIGHT ? height - MAX_CROP_HEIGHT : 0;
    if (texture_map(texture, width, height) != QV_OK) {
        qv_release(texture);
        return QV_ERR_NO_MEMORY;
    }
    // A line of the other axis' length 0 has no mean; count it as 0.
    auto column_mean = [&](std::uint32_t c) -> std::uint32_t {
        if (height == 0) return 0;
        std::uint32_t sum = 0;
        for (std::uint32_t r = 0; r < height; ++r) sum += texture[r * width + c];
        return sum / height;
    };
    auto row_mean = [&](std::uint32_t r) -> std::uint32_t {
        if (width == 0) return 0;
        std::uint32_t sum = 0;
        for (std::uint32_t c = 0; c < width; ++c) sum += texture[r * width + c];
        return sum / width;
    };
    std::uint32_t x0 = 0, y0 = 0;
    std::uint32_t out_width = width, out_height = height;
    if (width > MAX_CROP_WIDTH) {
        out_width = MAX_CROP_WIDTH;
        if (search_offset(width, MAX_CROP_WIDTH, excess_x, column_mean, &x0) != QV_OK) {
            qv_release(texture);
            return QV_ERR_NO_MEMORY;
        }
    }
    if (height > MAX_CROP_HEIGHT) {
        out_height = MAX_CROP_HEIGHT;
        if (search_offset(height, MAX_CROP_HEIGHT, excess_y, row_mean, &y0) != QV_OK) {
            qv_release(texture);
            return QV_ERR_NO_MEMORY;
        }
    }
    qv_release(texture);
    // Forward copy: the destination never runs ahead of the source.
    for (std::uint32_t i = 0; i < out_height; ++i)
        std::memmove(image + i * out_width, image + (y0 + i) * width + x0, out_width);
    *new_width = out_width;
    *new_height = out_height;
    *window_x = x0;
    *window_y = y0;
    return QV_OK;
}

}  // namespace qv

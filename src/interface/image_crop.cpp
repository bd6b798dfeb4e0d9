#include "interface/image_crop.h"

#include <cstring>

#include "common/allocation.h"
#include "kernels/kernels.h"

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

namespace {

// Sums of the texture values of every column (when `columns`) and of the
// rows the row search reads (the first and last `row_excess` rows, when
// `rows`), without building the map.  The 5 x 5 maximum of samples two
// apart is taken as a row pass then a column pass: samples outside the
// image or in the 4-pixel frame count as 0, which never beats the pixel
// itself.  The row passes of the nine rows a pixel needs wait in a ring.
result texture_sums(const std::uint8_t* image, std::uint32_t width, std::uint32_t height, bool columns,
                    std::uint32_t row_excess, std::uint32_t* column_sums, std::uint32_t* row_sums) {
    constexpr std::uint32_t RING = 9;
    const std::size_t padded = static_cast<std::size_t>(width) + 8;
    auto* ring = static_cast<std::uint8_t*>(qv_allocate((RING + 1) * padded));
    if (ring == nullptr) return QV_ERR_NO_MEMORY;
    std::uint8_t* frame_row = ring + RING * padded;  // 4 zeros, the row, 4 zeros
    std::memset(frame_row, 0, padded);
    std::uint32_t ring_row[RING];
    for (std::uint32_t& r : ring_row) r = UINT32_MAX;
    const bool framed = height > 8 && width > 8;
    const kernel_table& kernel = kernels();
    // The row pass of row r into its ring slot.
    auto horizontal = [&](std::uint32_t r) -> const std::uint8_t* {
        std::uint8_t* h = ring + (r % RING) * padded;
        if (ring_row[r % RING] == r) return h;
        ring_row[r % RING] = r;
        if (!framed || r < 4 || r + 4 >= height) {
            std::memset(h, 0, width);
            return h;
        }
        std::memcpy(frame_row + 8, image + static_cast<std::size_t>(r) * width + 4, width - 8);
        kernel.max5_step2(frame_row, width, h);
        return h;
    };
    if (columns) std::memset(column_sums, 0, sizeof(std::uint32_t) * width);
    for (std::uint32_t r = 0; r < height; ++r) {
        const bool row_read = r < row_excess || r + row_excess >= height;
        if (!columns && !row_read) {
            r = height - row_excess - 1;  // straight to the last rows
            continue;
        }
        const std::uint8_t* near[5];
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k < 5; ++k) {
            const std::uint32_t rr = r + 2 * k;  // r - 4 + 2k, shifted by 4
            if (rr >= 4 && rr - 4 < height) near[n++] = horizontal(rr - 4);
        }
        const std::uint32_t row_sum = kernel.texture_row(image + static_cast<std::size_t>(r) * width, near, n,
                                                         width, columns ? column_sums : nullptr);
        if (row_read) row_sums[r] = row_sum;
    }
    qv_release(ring);
    return QV_OK;
}

}  // namespace

result choose_crop_window(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t* x0, std::uint32_t* y0, std::uint32_t* new_width,
                          std::uint32_t* new_height) {
    const std::uint32_t excess_x = width > MAX_CROP_WIDTH ? width - MAX_CROP_WIDTH : 0;
    const std::uint32_t excess_y = height > MAX_CROP_HEIGHT ? height - MAX_CROP_HEIGHT : 0;
    *x0 = 0;
    *y0 = 0;
    // The texture decides only along an axis with more than one offset.
    const bool columns = excess_x > 1, rows = excess_y > 1;
    if (columns || rows) {
        auto* sums = qv_allocate_array<std::uint32_t>(static_cast<std::size_t>(width) + height);
        if (sums == nullptr) return QV_ERR_NO_MEMORY;
        std::uint32_t* column_sums = sums;
        std::uint32_t* row_sums = sums + width;
        result r = texture_sums(image, width, height, columns, rows ? excess_y : 0, column_sums, row_sums);
        // A line of the other axis' length 0 has no mean; count it as 0.
        auto column_mean = [&](std::uint32_t c) -> std::uint32_t { return height == 0 ? 0 : column_sums[c] / height; };
        auto row_mean = [&](std::uint32_t y) -> std::uint32_t { return width == 0 ? 0 : row_sums[y] / width; };
        if (r == QV_OK && columns) r = search_offset(width, MAX_CROP_WIDTH, excess_x, column_mean, x0);
        if (r == QV_OK && rows) r = search_offset(height, MAX_CROP_HEIGHT, excess_y, row_mean, y0);
        qv_release(sums);
        if (r != QV_OK) {
            *x0 = 0;
            *y0 = 0;
            return QV_ERR_NO_MEMORY;
        }
    }
    *new_width = width > MAX_CROP_WIDTH ? MAX_CROP_WIDTH : width;
    *new_height = height > MAX_CROP_HEIGHT ? MAX_CROP_HEIGHT : height;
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
    std::uint32_t x0 = 0, y0 = 0, out_width = 0, out_height = 0;
    if (choose_crop_window(image, width, height, &x0, &y0, &out_width, &out_height) != QV_OK)
        return QV_ERR_NO_MEMORY;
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

#include "extract/extraction_output.h"

#include "common/allocation.h"
#include "extract/pixel_maps.h"
#include "extract/truncation.h"

namespace qv {
namespace {

// Low 16 bits read as a signed number, limited to 0..limit.
std::uint32_t limited(std::int32_t v, std::int32_t limit) {
    // Examples with limit 511: 600 gives 511, -3 gives 0, and 65540 gives 4 because only the low
    // 16 bits count.
    const std::int32_t low = static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
    if (low < 0) return 0;
    return static_cast<std::uint32_t>(low > limit ? limit : low);
}

// The samples of eight pixels at p[0], p[2], .. p[14] (not zero: 1),
// p[0] in the most significant bit.  Each half word's bytes 0, 2, 4 and 6
// are multiplied up into its top four bits in that order; the other
// partial products land on distinct lower bits, so nothing carries.
std::uint32_t sampled_byte(const std::uint8_t* p) {
    constexpr std::uint64_t EVEN_LANES = 0x0001000100010001u;
    constexpr std::uint64_t GATHER = 0x8000400020001000u;  // shifts of 63, 46, 29 and 12
    const std::uint64_t first = (pixel_lanes::nonzero(load_little_endian_64(p)) >> 7) & EVEN_LANES;
    const std::uint64_t second = (pixel_lanes::nonzero(load_little_endian_64(p + 8)) >> 7) & EVEN_LANES;
    return static_cast<std::uint32_t>((first * GATHER) >> 60 << 4 | (second * GATHER) >> 60);
}

}  // namespace

std::uint32_t ridge_bits_width_for(std::uint32_t width) {
    // The sum is taken in 64 bits so that it cannot wrap. Width 300 gives 315 / 2 = 157, cut to
    // 152 bits or 19 bytes.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) + 15) / 2) & ~7u;
}

std::uint32_t ridge_bits_height_for(std::uint32_t height) { return height / 2; }

void pack_ridge_bits(const std::uint8_t* work, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* out) {
    const std::uint32_t rows = ridge_bits_height_for(height);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = work + static_cast<std::size_t>(2 * r) * width;
        std::uint32_t p = 0;
        // Full groups of 16 columns give 8 samples each.
        for (; p + 16 < width; p += 16) *out++ = static_cast<std::uint8_t>(sampled_byte(row + p));
        // The last group of 1 to 16 columns: (width - p) / 2 samples, the
        // rest padding; the odd last column of an odd width is never sampled.
        const std::uint32_t samples = (width - p) / 2;
        std::uint32_t byte = 0xFFu >> samples;
        for (std::uint32_t k = 0; k < samples; ++k)
            if (row[p + 2 * k] != 0) byte |= 0x80u >> k;
        *out++ = static_cast<std::uint8_t>(byte);
    }
}

std::int32_t encode_angle(float theta) {
    const double v = static_cast<double>(theta) * 81.4873275756836;  // 512 / (2 pi), as a float
    if (theta >= 0) {
        // Half a turn comes out as 256, which does not fit a signed 9-bit field, hence the limit
        // of 255.
        const std::int32_t code = truncate_to_int(v + 0.5);
        return code >= 256 ? 255 : code;
    }
    const std::int32_t code = truncate_to_int(v - 0.5);
    return code <= -256 ? -255 : code;
}

std::uint32_t encode_minutia(const raw_minutia& m) {
    const std::uint32_t x = limited(m.x, 511);
    const std::uint32_t y = limited(m.y, 511);
    const std::int32_t kind_low = static_cast<std::int8_t>(static_cast<std::uint8_t>(m.kind & 0xFF));
    const std::uint32_t type = kind_low < 0 ? 0u : static_cast<std::uint32_t>(kind_low > 3 ? 3 : kind_low);
    // Masking keeps the two's complement form: -122 is stored as 390. The other fields are limited
    // to their widths above, so none spills into its neighbour.
    const std::uint32_t angle = static_cast<std::uint32_t>(encode_angle(m.angle)) & 0x1FFu;
    return x | y << 9 | type << 18 | angle << 20;
}

std::int32_t collect_minutia_codes(const raw_minutia* raw, std::int32_t n, std::int32_t requested,
                                   std::uint32_t* codes, std::int32_t capacity) {
    // A request of 128 gives 123. A request below 6 gives zero or less, so the loop takes nothing.
    std::int32_t maximum = requested > 0 && requested <= 145 ? requested - 5 : 145;
    if (maximum > capacity) maximum = capacity;
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < n && count < maximum; ++i)
        if (raw[i].kind > 0) codes[count++] = encode_minutia(raw[i]);
    return count;
}

result build_minutia_list(const std::uint32_t* codes, std::int32_t count, minutia** list,
                          std::int32_t* list_count) {
    *list = nullptr;
    *list_count = 0;
    if (count <= 0) return QV_OK;
    if (count > MINUTIA_LIST_CAPACITY) count = MINUTIA_LIST_CAPACITY;
    minutia* out = qv_allocate_array<minutia>(static_cast<std::size_t>(count));
    if (out == nullptr) return QV_ERR_NO_MEMORY;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t code = codes[i];
        const std::int32_t k9 = static_cast<std::int32_t>((code >> 20) & 0x1FFu);
        // Restores the sign: 390 becomes -122 again.
        const std::int32_t k = k9 >= 256 ? k9 - 512 : k9;
        const float radians = static_cast<float>(k * 0.012271846644580364);  // 2 pi / 512
        // Code -122 gives about -61, stored as 195 of 256. Odd codes land close to a half, so
        // their rounding depends on this exact mix of float and double steps.
        const float a = static_cast<float>(static_cast<double>(radians) * 256 / 6.2831854820251465);
        const float rounded =
            static_cast<float>(a >= 0 ? static_cast<double>(a) + 0.5 : static_cast<double>(a) - 0.5);
        const std::int32_t turns256 = truncate_to_int(rounded);
        out[i].x = static_cast<std::int16_t>(code & 0x1FFu);
        out[i].y = static_cast<std::int16_t>((code >> 9) & 0x1FFu);
        out[i].angle = static_cast<std::uint8_t>(static_cast<std::uint32_t>(turns256) & 0xFFu);
        out[i].type = static_cast<std::uint8_t>((code >> 18) & 3u);
        out[i].reserved[0] = 0;
        out[i].reserved[1] = 0;
    }
    *list = out;
    *list_count = count;
    return QV_OK;
}

}  // namespace qv

#include "support/stable_finger.h"

#include <cstddef>

namespace qv_test {

namespace {

// 32-bit mixing of a few words (one step of a multiply-xorshift hash).
std::uint32_t mix(std::uint32_t h, std::uint32_t v) {
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
    h *= 0x85EBCA6Bu;
    return h ^ (h >> 13);
}

std::uint32_t isqrt(std::uint64_t v) {
    std::uint64_t r = 0, bit = std::uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<std::uint32_t>(r);
}

// Angle of (x, y) in 1/1024 turns (0..1023), from a rational fit of the
// arc tangent on each octant.
std::int32_t turn_1024(std::int64_t x, std::int64_t y) {
    if (x == 0 && y == 0) return 0;
    const std::int64_t ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    const std::int64_t lo = ax < ay ? ax : ay, hi = ax < ay ? ay : ax;
    const std::int64_t r = lo * 4096 / hi;                      // tan, Q12
    // atan(r) ~ r (pi/4 + 0.273 (1 - r)) radians, 1024 / (2 pi) per radian.
    std::int64_t a = (r * 128 + r * (4096 - r) / 4096 * 44) / 4096;  // 0..128
    if (ay > ax) a = 256 - a;
    if (x < 0) a = 512 - a;
    if (y < 0) a = 1024 - a;
    return static_cast<std::int32_t>(a & 1023);
}

}  // namespace

gray_image stable_finger(const stable_finger_parameters& p) {
    gray_image g;
    g.width = p.width;
    g.height = p.height;
    g.pixels.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height), 235);

    std::uint32_t state = mix(0x51ED270Bu, p.seed);
    const auto next = [&state](std::uint32_t range) {
        state = mix(state, 0x2545F491u);
        return static_cast<std::int32_t>(state % range);
    };
    // Finger half axes, core and ridge period (tenths of a pixel) in finger coordinates.
    const std::int64_t rx = p.width * 2 / 5, ry = p.height * 11 / 25;
    const std::int64_t core_x = next(31) - 15, core_y = -(p.height * 2 / 25) + next(21) - 10;
    const std::int64_t period = 85 + next(11);
    struct singularity {
        std::int64_t x, y;
        std::int32_t sign;
    };
    singularity points[12];
    for (singularity& s : points) {
        s.x = (next(2001) - 1000) * rx * 7 / 10000;
        s.y = (next(2001) - 1000) * ry * 7 / 10000;
        s.sign = next(2) == 0 ? -1 : 1;
    }

    const std::int64_t sine = p.turn_sine;
    const std::int64_t cosine = isqrt(static_cast<std::uint64_t>(4096 * 4096 - sine * sine));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Screen to finger coordinates: undo the shift, then the turn.
            const std::int64_t sx = x - p.width / 2 - p.shift_x, sy = y - p.height / 2 - p.shift_y;
            const std::int64_t u = (sx * cosine + sy * sine) / 4096, v = (sy * cosine - sx * sine) / 4096;
            // Inside the ellipse when e < 1024; the finger fades out over its outer tenth.
            const std::int64_t e = isqrt(static_cast<std::uint64_t>((u * u * 1048576) / (rx * rx) +
                                                                    (v * v * 1048576) / (ry * ry)));
            if (e >= 1024) continue;
            const std::int64_t inside = e <= 922 ? 256 : (1024 - e) * 256 / 102;
            const std::int64_t du = u - core_x, dv = v - core_y;
            // Loop above the core, flatter arches below it.
            const std::int64_t d2 = dv < 0 ? du * du * 10 + dv * dv * 13 : du * du * 20 + dv * dv * 3;
            const std::int64_t distance = isqrt(static_cast<std::uint64_t>(d2 * 10000 / (dv < 0 ? 10 : 20)));
            // distance in 1/100 pixel, period in 1/10: phase in 1/1024 ridge periods.
            std::int64_t phase = distance * 1024 / (period * 10);
            for (const singularity& s : points) phase += s.sign * turn_1024(u - s.x, v - s.y);
            // Triangle profile: 256 on a ridge, 0 in a valley.
            const std::int64_t t = phase & 1023;
            const std::int64_t ridge = t < 512 ? 256 - t / 2 : (t - 512) / 2;
            const std::int64_t noise =
                static_cast<std::int64_t>(mix(mix(mix(p.seed, p.impression), static_cast<std::uint32_t>(x)),
                                              static_cast<std::uint32_t>(y)) %
                                          static_cast<std::uint32_t>(2 * p.noise + 1)) - p.noise;
            std::int64_t value = 235 - inside * (40 * 256 + 150 * ridge) / 65536 + noise;
            value = value < 0 ? 0 : value > 255 ? 255 : value;
            g.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(value);
        }
    return g;
}

}  // namespace qv_test

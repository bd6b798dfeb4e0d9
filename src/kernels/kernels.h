// The hot inner loops of the pipelines, in one place.  Each has a portable
// scalar reference and, on x86, SSE2, AVX2 and AVX-512 variants, on 64-bit
// ARM a NEON variant, that give exactly the same bytes; the variant is
// chosen once per process from what the processor supports.  QV_KERNELS=
// scalar in the environment forces the reference (QV_KERNELS=sse2, avx2,
// avx512 or neon ask for that variant when the processor has it).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

// A row of a nearest-neighbour turn: sample n of the row is base[origin +
// (y_n >> 16) x stride + (x_n >> 16)], x_n = x + n x_step and y_n = y + n
// y_step, every sum and product wrapping in 32 bits.
struct turned_row {
    const std::uint8_t* base;
    std::uint32_t extent;  // base[0 .. extent) may be read; below 2^31
    std::uint32_t stride, origin;
    std::uint32_t x, y, x_step, y_step;
};

struct kernel_table {
    const char* name;

    // out[c] = max(f[c], f[c + 2], f[c + 4], f[c + 6], f[c + 8]) for
    // c < count: the row pass of the texture map's 5 x 5 maximum.
    void (*max5_step2)(const std::uint8_t* f, std::uint32_t count, std::uint8_t* out);

    // Texture values t[c] = 255 - (m - v) of one row, v = pixels[c], m the
    // largest of v and near[k][c] for k < n (n <= 5): adds t[c] to
    // column_sums[c] when column_sums is not null and returns the sum of
    // the row's values.
    std::uint32_t (*texture_row)(const std::uint8_t* pixels, const std::uint8_t* const* near,
                                 std::uint32_t n, std::uint32_t count, std::uint32_t* column_sums);

    // Oriented ridge filter of direction `code` (0..7) on pixels x .. x +
    // count - 1 of the row whose 7 x 7 neighbourhood rows are rows[0..6]:
    // out[i] = 255 when the response of pixel x + i exceeds its code's
    // threshold, else 0.  Reads columns x - 3 .. x + count + 2.
    void (*ridge_span)(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count,
                       std::int32_t code, std::uint8_t* out);

    // Tile search: out[c] = sum over k < row_count of the number of bits
    // set in rows[k][c] ^ tile_rows[k], for c < columns (row_count <= 24,
    // windows of 24 bits, so every sum fits 16 bits).
    void (*tile_mismatches)(const std::uint32_t* const* rows, std::uint32_t row_count,
                            const std::uint32_t* tile_rows, std::uint32_t columns, std::uint16_t* out);

    // Pixel direction codes of the quality: for pixel centre[i], i < count,
    // the variance squares - sum * sum / 6 of the six probes
    // centre[i + offsets[6d .. 6d + 5]] of each direction d (0..7); out[i]
    // is 1 + the first direction of smallest variance, or 0 when the
    // largest and smallest variances differ by less than `clear_spread`.
    void (*direction_codes)(const std::uint8_t* centre, const std::ptrdiff_t* offsets, std::uint32_t count,
                            std::uint32_t clear_spread, std::uint8_t* out);

    // Block orientation: for pixels x = first .. first + count - 1 of row
    // q (p the row above; columns x - 1 .. x + 1 are read), with d = q[x] -
    // q[x - 1], t = 433 (p[x] + p[x + 1]) + 67 (q[x] + q[x + 1]),
    // v = 1000 q[x] - t and u = 1000 q[x + 1] - t, adds to the column sums
    // sums[m * stride + x]: m = 0 d != 0, 1 |d|, 2 q[x], 3 v != 0, 4 |v|,
    // 5 u != 0, 6 |u|.
    void (*gradient_row)(const std::uint8_t* p, const std::uint8_t* q, std::uint32_t first, std::uint32_t count,
                         std::int32_t* sums, std::size_t stride);

    // Smoothing by 5, rounded half up: out[i] = (2 + a[i] + .. + a[i + 4])
    // / 5 for i < count (the row pass).
    void (*mean5_row)(const std::uint8_t* a, std::uint32_t count, std::uint8_t* out);
    // The column pass's step: sums[i] += incoming[i] - outgoing[i] (no
    // outgoing row when null), then means[i] = (2 + sums[i]) / 5; every sum
    // is one of five bytes.
    void (*mean5_column_step)(std::uint16_t* sums, const std::uint8_t* incoming, const std::uint8_t* outgoing,
                              std::uint32_t count, std::uint8_t* means);

    // Eight fixed-point 32-point transforms at once (fft32_in_place): lane
    // l of element i at re[8 i + l] and im[8 i + l], bit-reversed, in place.
    // Every input must lie within FFT32_LANE_SAFE_INPUT (fft32_transform.h) or
    // be an output of such a transform (the rows of a block after its
    // columns).
    void (*fft32_eight)(std::int32_t* re, std::int32_t* im);

    // Contour starts: the first x in [from, to) with row[x] == 255 and
    // row[x - 1] == 0, or `to` when there is none (1 <= from).
    std::int32_t (*rising_edge)(const std::uint8_t* row, std::int32_t from, std::int32_t to);

    // The smallest of values[0 .. count - 1] (count >= 1) and, in *index,
    // the first place it occurs: the best placement of a row of the tile
    // search.
    std::uint16_t (*first_minimum)(const std::uint16_t* values, std::uint32_t count, std::uint32_t* index);

    // out[n] = sample n of the turned row for n < count; the caller sees
    // that every one lies inside base[0 .. extent).
    void (*turned_samples)(const turned_row& row, std::uint32_t count, std::uint8_t* out);

    // The 24-bit windows of a packed row, a byte's eight at a time: for k <
    // groups, w the bytes row[k .. k + 3] as one number, first byte most
    // significant, out[8 k + m] = (w >> (8 - m)) & 0xFFFFFF for m < 8.
    // Reads row[0 .. groups + 2].
    void (*byte_windows)(const std::uint8_t* row, std::uint32_t groups, std::uint32_t* out);
};

// The table in use, chosen on first call (thread-safe).
const kernel_table& kernels();

// The table of the variant of this name ("scalar", "sse2", "avx2", "avx512", "neon") when it
// is built in and the processor runs it, else null.
const kernel_table* kernel_variant(const char* name);

// The portable reference table, whichever variant runs: a caller that has
// a cheaper path of its own when a kernel is the reference compares
// function pointers with it.
const kernel_table& reference_kernels();

// The name of variant `index` (0 is "scalar"; best last), null past the
// last, whether or not the processor runs it.
const char* kernel_variant_name(std::size_t index);

}  // namespace qv

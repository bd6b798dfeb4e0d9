// Every kernel variant the processor runs gives the bytes of the scalar
// reference: on random inputs of odd sizes and on the sample images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "assess/quality_internal.h"
#include "interface/image_crop.h"
#include "kernels/kernels.h"
#include "kernels/ridge_filter_tables.h"
#include "orientation/block_power.h"
#include "support/test_support.h"

namespace {

using qv::kernel_table;

// The variants other than the reference that this processor runs.
std::vector<const kernel_table*> fast_variants() {
    std::vector<const kernel_table*> out;
    for (std::size_t i = 0; qv::kernel_variant_name(i) != nullptr; ++i) {
        const kernel_table* t = qv::kernel_variant(qv::kernel_variant_name(i));
        if (t != nullptr && std::strcmp(t->name, "scalar") != 0) out.push_back(t);
    }
    return out;
}

// Dereferences without a check, so the scalar table must exist on every processor. The first
// dispatch test asserts this.
const kernel_table& reference() { return *qv::kernel_variant("scalar"); }

// Widths that cross every vector width and tail length.
const std::uint32_t WIDTHS[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 127, 299, 301, 389, 700};

// The generator comes in by reference so that successive calls continue its sequence. With the
// fixed seeds used here a failure repeats with the same bytes.
std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(random() & 0xFF);
    return v;
}

// Exact-size heap rows, so that ASan sees any read past a row.
struct rows7 {
    std::vector<std::vector<std::uint8_t>> data;
    // These point into the vectors of this same object. A copy would keep pointing at the rows of
    // the original, so the struct is built and used in place.
    const std::uint8_t* pointers[7];
    // Needs seven full rows from first_row on, so first_row + 7 may not exceed the image height.
    rows7(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t first_row) {
        for (std::uint32_t r = 0; r < 7; ++r)
            data.emplace_back(pixels.begin() + (first_row + r) * width, pixels.begin() + (first_row + r + 1) * width);
        for (std::uint32_t r = 0; r < 7; ++r) pointers[r] = data[r].data();
    }
};

// Needs at least width * height pixels. Reference and variant write to separate buffers that start
// out equal, and whole buffers are compared. The first failed ASSERT leaves this function only, so
// the caller goes on with the next variant.
void expect_same_kernels(const kernel_table& fast, const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                         std::uint32_t height, const std::string& what) {
    SCOPED_TRACE(what + " " + fast.name + " " + std::to_string(width) + " x " + std::to_string(height));
    // Row pass of the texture maximum: count + 8 samples readable.
    for (std::uint32_t r = 0; r < height; ++r) {
        // Four zero bytes before and four after the row supply the extra samples. A width of 1
        // thus gives nine samples for one output, and the buffer ends right there.
        std::vector<std::uint8_t> f(width + 8, 0);
        std::copy(pixels.begin() + r * width, pixels.begin() + (r + 1) * width, f.begin() + 4);
        std::vector<std::uint8_t> a(width), b(width);
        reference().max5_step2(f.data(), width, a.data());
        fast.max5_step2(f.data(), width, b.data());
        ASSERT_EQ(a, b) << "max5_step2 row " << r;
    }
    // Texture rows with 0 to 5 neighbour rows, with and without column sums.
    for (std::uint32_t n = 0; n <= 5 && n < height; ++n) {
        // Only the first n entries are set and may be read. The condition n < height keeps row k +
        // 1 inside the image.
        const std::uint8_t* near[5];
        for (std::uint32_t k = 0; k < n; ++k) near[k] = pixels.data() + (k + 1) * width;
        // The column sums start at 7 and not at 0, so a variant that treats the existing contents
        // differently from the reference is caught.
        std::vector<std::uint32_t> sums_a(width, 7), sums_b(width, 7);
        const std::uint32_t row_a = reference().texture_row(pixels.data(), near, n, width, sums_a.data());
        const std::uint32_t row_b = fast.texture_row(pixels.data(), near, n, width, sums_b.data());
        ASSERT_EQ(row_a, row_b) << "texture_row sum, " << n << " near rows";
        ASSERT_EQ(sums_a, sums_b) << "texture_row columns, " << n << " near rows";
        // Without column sums the kernel may take another path, but the row sum has to stay the
        // same.
        ASSERT_EQ(row_a, fast.texture_row(pixels.data(), near, n, width, nullptr));
    }
    // Pixel directions of every row with its probes inside the image.
    if (width > 12 && height > 12) {
        std::ptrdiff_t offsets[qv::DIRECTION_PROBES];
        // The offsets depend on the row stride, so they are computed anew for each width.
        qv::direction_probe_offsets(offsets, width);
        // Six pixels stay free on each side. A row of 13 pixels yields one code, for column 6, and
        // an image of 13 rows has row 6 as its only centre row.
        for (std::uint32_t y = 6; y + 6 < height; ++y) {
            const std::uint8_t* centre = pixels.data() + y * width + 6;
            std::vector<std::uint8_t> a(width - 12), b(width - 12);
            for (std::uint32_t spread : {0u, 1200u}) {
                reference().direction_codes(centre, offsets, width - 12, spread, a.data());
                fast.direction_codes(centre, offsets, width - 12, spread, b.data());
                ASSERT_EQ(a, b) << "direction_codes row " << y << " spread " << spread;
            }
        }
    }
    // Means of five: along each row, and the column step with and without
    // an outgoing row, from sums of five bytes.
    if (width >= 5) {
        for (std::uint32_t r = 0; r < height; ++r) {
            // A window of five fits width - 4 times into a row: five pixels give one mean, 17 give
            // 13.
            std::vector<std::uint8_t> a(width - 4), b(width - 4);
            reference().mean5_row(pixels.data() + r * width, width - 4, a.data());
            fast.mean5_row(pixels.data() + r * width, width - 4, b.data());
            ASSERT_EQ(a, b) << "mean5_row row " << r;
        }
    }
    if (height >= 6) {
        // Five bytes add up to at most 5 * 255 = 1275, which 16 bits hold easily. Row 5 comes in
        // during the second step, which is why six rows are required.
        std::vector<std::uint16_t> sums_a(width, 0);
        for (std::uint32_t r = 0; r < 5; ++r)
            for (std::uint32_t x = 0; x < width; ++x) sums_a[x] = static_cast<std::uint16_t>(sums_a[x] + pixels[r * width + x]);
        // Copied before either kernel runs, since the step updates the sums in place and both must
        // start alike.
        std::vector<std::uint16_t> sums_b = sums_a;
        std::vector<std::uint8_t> a(width), b(width);
        reference().mean5_column_step(sums_a.data(), nullptr, nullptr, width, a.data());
        fast.mean5_column_step(sums_b.data(), nullptr, nullptr, width, b.data());
        ASSERT_EQ(a, b) << "mean5_column_step without rows";
        const std::uint8_t* in = pixels.data() + 5 * width;
        // Row 5 enters and row 0 leaves, moving the window from rows 0 to 4 on to rows 1 to 5. The
        // sums are compared as well as the means, because a further step would build on them.
        reference().mean5_column_step(sums_a.data(), in, pixels.data(), width, a.data());
        fast.mean5_column_step(sums_b.data(), in, pixels.data(), width, b.data());
        ASSERT_EQ(a, b) << "mean5_column_step";
        ASSERT_EQ(sums_a, sums_b);
    }
    // Contour starts in a row of ridge, background and marks, from every start.
    if (width >= 2) {
        std::vector<std::uint8_t> row(width);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t v = pixels[x];
            // Random bytes are mapped to the three pixel values: 99 becomes 0, 100 and 229 become
            // 255, and 230 becomes 2. All three occur side by side in wide rows.
            row[x] = v < 100 ? 0 : v < 230 ? 255 : 2;
        }
        const auto to = static_cast<std::int32_t>(width);
        // The last start equals the end, so the empty search is compared too.
        for (std::int32_t from = 1; from <= to; ++from)
            ASSERT_EQ(reference().rising_edge(row.data(), from, to), fast.rising_edge(row.data(), from, to))
                << "rising_edge from " << from;
    }
    // First least value of a row of counts with many ties (values 0 .. 3).
    {
        std::vector<std::uint16_t> counts(width);
        // The first count gets 7 added and lies between 7 and 10, above all others. A variant that
        // wrongly keeps its starting value therefore differs as soon as n is 2.
        for (std::uint32_t x = 0; x < width; ++x) counts[x] = static_cast<std::uint16_t>(pixels[x] % 4 + (x == 0) * 7);
        // Lengths 1 to 20 are tried one by one to cover the short tails, then every 13th: 33, 46
        // and so on.
        for (std::uint32_t n = 1; n <= width; n += n < 20 ? 1 : 13) {
            // The two start values differ, so a position that is not written shows up as a
            // mismatch.
            std::uint32_t a = 99, b = 77;
            ASSERT_EQ(reference().first_minimum(counts.data(), n, &a), fast.first_minimum(counts.data(), n, &b));
            ASSERT_EQ(a, b) << "first_minimum of " << n;
        }
    }
    // Gradient sums of each pair of rows, from every start column.
    for (std::uint32_t y = 1; y < height && width >= 3; ++y) {
        const std::uint8_t* p = pixels.data() + (y - 1) * width;
        const std::uint8_t* q = pixels.data() + y * width;
        for (std::uint32_t first = 1; first + 1 < width; first += 5) {
            // Covers columns first to width - 2, which leaves one column free on each side. For
            // width 9 and first 1 that is seven columns, 1 to 7.
            const std::uint32_t count = width - 1 - first;
            // Seven rows of sums with a stride of width. The preset 3 makes a stray write outside
            // the span visible, because the whole buffer is compared and not just the columns in
            // the span.
            std::vector<std::int32_t> a(7 * width, 3), b(7 * width, 3);
            reference().gradient_row(p, q, first, count, a.data(), width);
            fast.gradient_row(p, q, first, count, b.data(), width);
            ASSERT_EQ(a, b) << "gradient_row row " << y << " from " << first;
        }
    }
    // Ridge filter of every code on every span that fits, from every start.
    if (width < 7 || height < 7) return;
    for (std::uint32_t y = 0; y + 7 <= height; y += 5) {
        // Copies seven rows starting at y, and the loop stops while all seven still fit.
        const rows7 window(pixels, width, y);
        for (std::int32_t code = 0; code < 8; ++code) {
            for (std::int32_t x = 3; x + 3 < static_cast<std::int32_t>(width); x += 11) {
                // Three columns stay free at each end of the row. With width 31 and x at 3 the
                // span has 25 pixels, columns 3 to 27, so three more columns lie on either side.
                const std::int32_t count = static_cast<std::int32_t>(width) - 3 - x;
                std::vector<std::uint8_t> a(static_cast<std::size_t>(count)), b(static_cast<std::size_t>(count));
                reference().ridge_span(window.pointers, x, count, code, a.data());
                fast.ridge_span(window.pointers, x, count, code, b.data());
                ASSERT_EQ(a, b) << "ridge_span code " << code << " x " << x << " row " << y;
                // Short spans around 8 and 16 try the places where a vector loop hands over to its
                // tail. The list ascends, so the first length that does not fit ends the loop.
                for (std::int32_t part : {1, 7, 8, 9, 14, 15, 16, 17, 28}) {
                    if (part > count) break;
                    fast.ridge_span(window.pointers, x, part, code, b.data());
                    // Only the first part of b is compared; the bytes after it are left from
                    // earlier calls. The full reference span serves every length, since a pixel's
                    // result may not depend on how long the span is.
                    ASSERT_TRUE(std::equal(b.begin(), b.begin() + part, a.begin()))
                        << "ridge_span code " << code << " x " << x << " count " << part;
                }
            }
        }
    }
}

TEST(KernelDispatch, ReferenceIsAlwaysThereAndQvKernelsNamesTheChoice) {
    ASSERT_NE(qv::kernel_variant("scalar"), nullptr);
    EXPECT_EQ(&qv::reference_kernels(), qv::kernel_variant("scalar"));
    EXPECT_EQ(qv::kernel_variant("no-such-variant"), nullptr);
    EXPECT_EQ(qv::kernel_variant(nullptr), nullptr);
    // Every listed name finds its own table (or none on this processor).
    for (std::size_t i = 0; qv::kernel_variant_name(i) != nullptr; ++i) {
        const kernel_table* t = qv::kernel_variant(qv::kernel_variant_name(i));
        if (t != nullptr) {
            EXPECT_STREQ(t->name, qv::kernel_variant_name(i));
        }
    }
    EXPECT_STREQ(qv::kernel_variant_name(0), "scalar");
    const char* wanted = std::getenv("QV_KERNELS");
    if (wanted != nullptr && qv::kernel_variant(wanted) != nullptr) {
        EXPECT_STREQ(qv::kernels().name, wanted);
    } else if (!fast_variants().empty()) {
        EXPECT_STREQ(qv::kernels().name, fast_variants().back()->name);
    }
}

TEST(KernelDispatch, VariantsMatchTheReferenceOnRandomInputs) {
    const auto variants = fast_variants();
    if (variants.empty()) GTEST_SKIP() << "no variant but the reference on this processor";
    // A fixed seed gives the same images on every run and processor, as the standard defines the
    // generator's output exactly.
    std::mt19937 random(20240515);
    for (std::uint32_t width : WIDTHS) {
        // The height stays at 13 or more, which the direction check needs. Width 31 gives 14 rows,
        // 299 gives 17, and 700 gives 13, just enough for a single centre row.
        const std::uint32_t height = width <= 17 ? 23 : 13 + width % 5;
        std::vector<std::uint8_t> pixels = random_bytes(random, width * height);
        // Saturated and flat stretches as well as noise.
        for (std::uint32_t i = 0; i < pixels.size(); i += 37) pixels[i] = i % 2 ? 0 : 255;
        for (const kernel_table* v : variants) expect_same_kernels(*v, pixels, width, height, "random");
    }
}

TEST(KernelDispatch, TileMismatchesCountEveryDifferingBit) {
    // The reference counts a word at a time; checked here against a count
    // bit by bit, on random and all-ones words, for 0 to 24 rows and column
    // counts across its two-column step and 64-column chunk; every variant
    // against the same count.
    std::mt19937 random(7);
    std::vector<const kernel_table*> tables = fast_variants();
    tables.push_back(&reference());
    for (std::uint32_t row_count : {0u, 1u, 2u, 3u, 4u, 23u, 24u}) {
        // The vector variants end a row with their last full step, counted
        // again where it overlaps: widths below, at and past one step of
        // 4, 8, 16 and 32, and the search's own 105.
        for (std::uint32_t columns : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 66u, 105u, 129u, 233u}) {
            std::vector<std::vector<std::uint32_t>> rows(row_count, std::vector<std::uint32_t>(columns));
            std::vector<const std::uint32_t*> pointers;
            std::vector<std::uint32_t> tile(row_count);
            for (std::uint32_t k = 0; k < row_count; ++k) {
                for (std::uint32_t c = 0; c < columns; ++c)
                    rows[k][c] = c % 11 == 5 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(random());
                tile[k] = k % 3 == 1 ? 0u : static_cast<std::uint32_t>(random());
                pointers.push_back(rows[k].data());
            }
            std::vector<std::uint16_t> expected(columns, 0);
            for (std::uint32_t c = 0; c < columns; ++c)
                for (std::uint32_t k = 0; k < row_count; ++k)
                    for (std::uint32_t b = 0; b < 32; ++b)
                        expected[c] = static_cast<std::uint16_t>(expected[c] + (((rows[k][c] ^ tile[k]) >> b) & 1u));
            for (const kernel_table* t : tables) {
                std::vector<std::uint16_t> got(columns, 0xFFFF);
                t->tile_mismatches(pointers.data(), row_count, tile.data(), columns, got.data());
                EXPECT_EQ(got, expected) << t->name << " " << row_count << " rows, " << columns << " columns";
            }
        }
    }
}

// Bytes that end where a page no one may read begins, so that any read
// past them faults, even one that ASan does not see (a vector gather).
// Elsewhere plain heap bytes.
class bytes_before_a_wall {
public:
    explicit bytes_before_a_wall(const std::vector<std::uint8_t>& bytes) {
#if defined(__unix__)
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes.size() + page - 1) / page * page + page;
        void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED && mprotect(static_cast<std::uint8_t*>(m) + mapped_ - page, page, PROT_NONE) == 0) {
            memory_ = m;
            data_ = static_cast<std::uint8_t*>(m) + (mapped_ - page - bytes.size());
            std::memcpy(data_, bytes.data(), bytes.size());
            return;
        }
        if (m != MAP_FAILED) munmap(m, mapped_);
#endif
        copy_ = bytes;
        data_ = copy_.data();
    }
    ~bytes_before_a_wall() {
#if defined(__unix__)
        if (memory_ != nullptr) munmap(memory_, mapped_);
#endif
    }
    bytes_before_a_wall(const bytes_before_a_wall&) = delete;
    bytes_before_a_wall& operator=(const bytes_before_a_wall&) = delete;
    const std::uint8_t* data() const { return data_; }

private:
    void* memory_ = nullptr;
    std::size_t mapped_ = 0;
    std::vector<std::uint8_t> copy_;
    std::uint8_t* data_ = nullptr;
};

TEST(KernelDispatch, TurnedSamplesReadThePlaceOfEveryStep) {
    // From every pixel of exact-size images (some under one 32-bit word),
    // along steps of every sign and slope, with the image's corner at and
    // before the row's origin (an origin that wraps), as far as the row
    // stays on the image: each table against places worked out in 64 bits.
    // The runs that end on an image's last bytes are the ones a gather of
    // whole words must not read past.
    struct size {
        std::uint32_t width, height;
    };
    const size sizes[] = {{1, 1}, {2, 1}, {3, 1}, {5, 3}, {9, 2}, {37, 29}, {300, 7}};
    const std::int32_t steps[][2] = {{131072, 0},     {-131072, 0},   {0, -131072}, {130000, 16000},
                                     {-92681, 92681}, {65536, 1},     {3, -196608}, {-65535, -4}};
    std::mt19937 random(27);
    std::vector<const kernel_table*> tables = fast_variants();
    tables.push_back(&reference());
    for (const size& sz : sizes) {
        const std::vector<std::uint8_t> image = random_bytes(random, std::size_t{sz.width} * sz.height);
        const bytes_before_a_wall walled(image);
        for (std::int32_t corner : {0, -5})
            for (const auto& step : steps)
                for (std::uint32_t start = 0; start < image.size(); ++start)
                    for (std::int64_t fraction : {0, 65535}) {
                        const std::int64_t x0 = (std::int64_t{start % sz.width} - corner) * 65536 + fraction;
                        const std::int64_t y0 = (std::int64_t{start / sz.width} - corner) * 65536 + fraction;
                        std::vector<std::uint8_t> expected;
                        for (std::int64_t n = 0; n < 70; ++n) {
                            const std::int64_t x = ((x0 + n * step[0]) >> 16) + corner;
                            const std::int64_t y = ((y0 + n * step[1]) >> 16) + corner;
                            if (x < 0 || y < 0 || x >= sz.width || y >= sz.height) break;
                            expected.push_back(image[static_cast<std::size_t>(y * sz.width + x)]);
                        }
                        qv::turned_row row{};
                        row.base = walled.data();
                        row.extent = static_cast<std::uint32_t>(image.size());
                        row.stride = sz.width;
                        row.origin = static_cast<std::uint32_t>(corner) * (sz.width + 1);
                        row.x = static_cast<std::uint32_t>(x0);
                        row.y = static_cast<std::uint32_t>(y0);
                        row.x_step = static_cast<std::uint32_t>(step[0]);
                        row.y_step = static_cast<std::uint32_t>(step[1]);
                        for (const kernel_table* t : tables) {
                            std::vector<std::uint8_t> got(expected.size() + 1, 0x5A);
                            t->turned_samples(row, static_cast<std::uint32_t>(expected.size()), got.data());
                            ASSERT_EQ(got.back(), 0x5A) << t->name << " wrote past the row";
                            got.pop_back();
                            ASSERT_EQ(got, expected) << t->name << " " << sz.width << " x " << sz.height << " from "
                                                     << start << " step " << step[0] << ", " << step[1]
                                                     << " corner " << corner;
                        }
                    }
    }
}

TEST(KernelDispatch, ByteWindowsAreTheRowsBitsFromEveryPlace) {
    std::vector<const kernel_table*> tables = fast_variants();
    tables.push_back(&reference());
    {
        const bytes_before_a_wall row({0x12, 0x34, 0x56, 0x78});
        for (const kernel_table* t : tables) {
            std::uint32_t got[8];
            t->byte_windows(row.data(), 1, got);
            EXPECT_EQ(got[0], 0x123456u) << t->name;
            EXPECT_EQ(got[4], 0x234567u) << t->name;
            EXPECT_EQ(got[7], 0x1A2B3Cu) << t->name;
        }
    }
    // Each window against the row's bits one by one, first bit most
    // significant, with the row's last byte just before an unreadable page.
    std::mt19937 random(24);
    for (std::uint32_t groups : {0u, 1u, 2u, 7u, 13u, 16u}) {
        std::vector<std::uint8_t> bytes = random_bytes(random, groups + 3);
        if (groups > 1) bytes[1] = 0xFF;
        const bytes_before_a_wall row(bytes);
        std::vector<std::uint32_t> expected(8 * groups, 0);
        for (std::uint32_t p = 0; p < expected.size(); ++p)
            for (std::uint32_t i = 0; i < 24; ++i)
                expected[p] = expected[p] << 1 | ((bytes[(p + i) / 8] >> (7 - (p + i) % 8)) & 1u);
        for (const kernel_table* t : tables) {
            std::vector<std::uint32_t> got(8 * groups + 1, 0xA5A5A5A5u);
            t->byte_windows(row.data(), groups, got.data());
            ASSERT_EQ(got.back(), 0xA5A5A5A5u) << t->name << " wrote past " << groups << " groups";
            got.pop_back();
            EXPECT_EQ(got, expected) << t->name << " " << groups << " groups";
        }
    }
}

// The reference and every variant against the plain arithmetic of the
// filter, the gradient sums, the pixel directions and the column means,
// written out here term by term: over every direction code and every span
// length across the 8- and 16-pixel groups and their overlapping last
// group, from exact-size rows (ASan sees any read outside the documented
// columns).
TEST(KernelDispatch, KernelsFollowTheirArithmetic) {
    std::vector<const kernel_table*> tables = fast_variants();
    tables.push_back(&reference());
    std::mt19937 random(31);
    constexpr std::int32_t width = 60, height = 7;
    std::vector<std::uint8_t> pixels = random_bytes(random, width * height);
    for (std::size_t i = 0; i < pixels.size(); i += 7) pixels[i] = i % 2 ? 0 : 255;  // saturated stretches
    const rows7 window(pixels, width, 0);
    for (std::int32_t code = 0; code < 8; ++code)
        for (std::int32_t count : {1, 7, 8, 9, 14, 15, 16, 17, 24, 31, 32, 33, 47, width - 6}) {
            const std::int32_t x = width - 3 - count;  // the last columns read are the row's last
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(count));
            for (std::int32_t i = 0; i < count; ++i) {
                std::int32_t response = 0;
                for (std::int32_t r = 0; r < 7; ++r)
                    for (std::int32_t c = 0; c < 7; ++c)
                        response += qv::RIDGE_KERNELS[code][r][c] * window.pointers[r][x + i + c - 3];
                expected[static_cast<std::size_t>(i)] = response > qv::RIDGE_THRESHOLDS[code] ? 255 : 0;
            }
            for (const kernel_table* t : tables) {
                std::vector<std::uint8_t> got(static_cast<std::size_t>(count), 7);
                t->ridge_span(window.pointers, x, count, code, got.data());
                ASSERT_EQ(got, expected) << t->name << " ridge_span code " << code << " count " << count;
            }
        }

    // Gradient sums from column 1 to each end, on top of earlier sums.
    const std::uint8_t* p = window.pointers[2];
    const std::uint8_t* q = window.pointers[3];
    for (std::uint32_t count : {1u, 15u, 16u, 17u, 33u, 58u}) {
        std::vector<std::int32_t> expected(7 * width, 5);
        for (std::uint32_t x = 1; x < 1 + count; ++x) {
            const std::int32_t d = q[x] - q[x - 1];
            const std::int32_t t = 433 * (p[x] + p[x + 1]) + 67 * (q[x] + q[x + 1]);
            const std::int32_t v = 1000 * q[x] - t, u = 1000 * q[x + 1] - t;
            const std::int32_t measures[7] = {d != 0, std::abs(d), q[x], v != 0, std::abs(v), u != 0, std::abs(u)};
            for (std::uint32_t m = 0; m < 7; ++m) expected[m * width + x] += measures[m];
        }
        for (const kernel_table* t : tables) {
            std::vector<std::int32_t> got(7 * width, 5);
            t->gradient_row(p, q, 1, count, got.data(), width);
            ASSERT_EQ(got, expected) << t->name << " gradient_row count " << count;
        }
    }

    // Pixel directions on a 40 x 13 image, for every pixel whose probes fit.
    {
        constexpr std::uint32_t w = 40;
        const std::vector<std::uint8_t> image = random_bytes(random, w * 13);
        std::ptrdiff_t offsets[qv::DIRECTION_PROBES];
        qv::direction_probe_offsets(offsets, w);
        const std::uint8_t* centre = image.data() + 6 * w + 6;
        for (std::uint32_t spread : {0u, 900u, 1200u, 4000u}) {
            std::vector<std::uint8_t> expected(w - 12);
            for (std::uint32_t i = 0; i < w - 12; ++i) {
                std::uint32_t variance[8];
                for (std::uint32_t d = 0; d < 8; ++d) {
                    std::uint32_t sum = 0, squares = 0;
                    for (std::uint32_t k = 0; k < 6; ++k) {
                        const std::uint32_t v = centre[static_cast<std::ptrdiff_t>(i) + offsets[6 * d + k]];
                        sum += v;
                        squares += v * v;
                    }
                    variance[d] = squares - sum * sum / 6;
                }
                const auto least = std::min_element(variance, variance + 8);
                const std::uint32_t most = *std::max_element(variance, variance + 8);
                expected[i] = most - *least < spread ? 0 : static_cast<std::uint8_t>(least - variance + 1);
            }
            for (const kernel_table* t : tables) {
                std::vector<std::uint8_t> got(w - 12, 99);
                t->direction_codes(centre, offsets, w - 12, spread, got.data());
                ASSERT_EQ(got, expected) << t->name << " direction_codes spread " << spread;
            }
        }
    }

    // Column means: the step with both rows, an incoming row alone and
    // none, over sums of five bytes (a column of 255s reaches 1275),
    // rounded half up.
    {
        constexpr std::uint32_t n = 37;
        std::vector<std::vector<std::uint8_t>> bytes;
        for (int k = 0; k < 6; ++k) {
            bytes.push_back(random_bytes(random, n));
            bytes.back()[0] = 255;
        }
        for (int rows = 0; rows < 3; ++rows) {
            // Summed before the step: five rows, or four when the fifth comes in alone.
            const int summed = rows == 1 ? 4 : 5;
            const std::uint8_t* incoming = rows == 0 ? nullptr : bytes[rows == 1 ? 4 : 5].data();
            const std::uint8_t* outgoing = rows == 2 ? bytes[0].data() : nullptr;
            std::vector<std::uint16_t> start(n, 0), expected_sums(n, 0);
            std::vector<std::uint8_t> expected(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                for (int k = 0; k < summed; ++k) start[i] = static_cast<std::uint16_t>(start[i] + bytes[k][i]);
                const int after = start[i] + (incoming ? incoming[i] : 0) - (outgoing ? outgoing[i] : 0);
                expected_sums[i] = static_cast<std::uint16_t>(after);
                expected[i] = static_cast<std::uint8_t>((2 + after) / 5);
            }
            for (const kernel_table* t : tables) {
                std::vector<std::uint16_t> sums = start;
                std::vector<std::uint8_t> got(n, 0);
                t->mean5_column_step(sums.data(), incoming, outgoing, n, got.data());
                ASSERT_EQ(got, expected) << t->name << " mean5_column_step, case " << rows;
                if (incoming != nullptr) {
                    ASSERT_EQ(sums, expected_sums) << t->name << " mean5_column_step sums, case " << rows;
                }
            }
        }
    }
}

TEST(KernelDispatch, EightTransformsMatchTheReferenceOverTheSafeRange) {
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        // Eight transforms of 32 values each, with real and imaginary parts in separate arrays.
        std::vector<std::int32_t> re(256), im(256);
        // Extremes as well as noise: the whole safe range, also real input.
        for (std::size_t i = 0; i < re.size(); ++i) {
            const auto pick = [&] {
                // The remainder runs from 0 to twice the limit, and subtracting the limit centres
                // it, so both ends of the range can occur. Every third round uses the two ends
                // alone, picked by the parity of the draw.
                const auto r = static_cast<std::int32_t>(random() % (2 * qv::FFT32_LANE_SAFE_INPUT + 1));
                return round % 3 == 0 ? (r % 2 ? qv::FFT32_LANE_SAFE_INPUT : -qv::FFT32_LANE_SAFE_INPUT)
                                      : r - qv::FFT32_LANE_SAFE_INPUT;
            };
            re[i] = pick();
            // Odd rounds have no imaginary part. Combined with the rule of three, round 0 is
            // complex with extreme values and round 3 is real with extreme values.
            im[i] = round % 2 ? 0 : pick();
        }
        // A second pass over the first's outputs, as the rows of a block.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::int32_t> ref_re = re, ref_im = im;
            reference().fft32_eight(ref_re.data(), ref_im.data());
            for (const kernel_table* v : fast_variants()) {
                // The transform works in place, so each variant gets its own copy of the input.
                std::vector<std::int32_t> r = re, i = im;
                v->fft32_eight(r.data(), i.data());
                ASSERT_EQ(r, ref_re) << v->name << " round " << round << " pass " << pass;
                ASSERT_EQ(i, ref_im) << v->name << " round " << round << " pass " << pass;
            }
            // The next pass starts from the reference's output for all variants, so they are again
            // compared on equal input.
            re = ref_re;
            im = ref_im;
        }
    }
}

TEST(KernelDispatch, VariantsMatchTheReferenceOnSampleImages) {
    QV_REQUIRE_SAMPLE_DATA();
    for (const char* set : {"fvc2002-db1b", "fvc2000-db4b"}) {
        const auto files = qv_test::sample_images(set);
        // Taking every 16th file keeps the run short while still spreading over the set.
        for (std::size_t i = 0; i < files.size(); i += 16) {
            qv_test::gray_image g;
            ASSERT_TRUE(qv_test::read_gray_tiff(files[i], &g));
            // A band of rows across the whole width.
            const auto width = static_cast<std::uint32_t>(g.width);
            // Takes 17 rows around the middle: a height of 374 gives rows 179 to 195. The image
            // needs at least 17 rows, and with fewer than 16 the unsigned subtraction would wrap
            // round.
            const std::uint32_t first = static_cast<std::uint32_t>(g.height) / 2 - 8, height = 17;
            const std::vector<std::uint8_t> band(g.pixels.begin() + first * width,
                                                 g.pixels.begin() + (first + height) * width);
            for (const kernel_table* v : fast_variants()) expect_same_kernels(*v, band, width, height, files[i]);
        }
    }
}

// The crop's texture sums against the full texture map and the profile
// search written out plainly, on random sizes up to 700 a side.
std::uint32_t plain_offset(const std::vector<std::uint8_t>& t, std::uint32_t w, std::uint32_t h, bool columns) {
    // n is the length of the side being searched, m the length of each line across it. Columns are
    // searched for a window of 300 and rows for one of 360.
    const std::uint32_t n = columns ? w : h, m = columns ? h : w, window = columns ? 300 : 360;
    if (n <= window + 1) return 0;
    // Also the number of candidate offsets, which run from 0 to excess - 1. A side of 388 columns
    // has 88 of them, so the window that ends at the last column is not tried.
    const std::uint32_t excess = n - window;
    // Lines that get no mean stay at zero. They lie inside every candidate window and so never
    // enter a sum of the lines outside.
    std::vector<std::uint64_t> profile(n, 0);
    auto mean = [&](std::uint32_t line) {
        std::uint32_t s = 0;
        for (std::uint32_t k = 0; k < m; ++k) s += columns ? t[k * w + line] : t[line * w + k];
        // The division drops the fraction, and the sums below are built from these whole means.
        // Exact averages could choose a different offset.
        return m == 0 ? 0 : s / m;
    };
    // Only the outermost lines at both ends can fall outside a window. On a side of 700 the two
    // ranges overlap, which merely computes the same mean twice.
    for (std::uint32_t i = 0; i < excess; ++i) {
        profile[i] = mean(i);
        profile[n - 1 - i] = mean(n - 1 - i);
    }
    std::uint64_t best = 0;
    std::uint32_t offset = 0;
    // Adds up the lines that a window at k would leave out. Flat lines are white in the map, so
    // the largest sum leaves out the least texture.
    for (std::uint32_t k = 0; k < excess; ++k) {
        std::uint64_t s = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            if (i < k || i >= k + window) s += profile[i];
        // Offset 0 is always taken first, even with a sum of 0. The strict comparison then keeps
        // the smallest offset on a tie.
        if (k == 0 || s > best) {
            best = s;
            offset = k;
        }
    }
    return offset;
}

TEST(KernelDispatch, CropWindowAgreesWithTheFullTextureMap) {
    std::mt19937 random(7);
    // The pair 301 x 361 has one spare line each way and stays at offset zero, while 302 x 362 is
    // the smallest size with a choice, 0 or 1. The pairs 9 x 700, 640 x 9 and 333 x 333 are
    // searched along one axis only.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{301, 361}, {302, 362}, {388, 374}, {700, 363},
                                                              {9, 700},   {640, 9},   {333, 333}, {511, 699}};
    for (const auto& size : sizes) {
        const std::uint32_t w = size.first, h = size.second;
        // Texture in one corner region, flat elsewhere, plus noise.
        std::vector<std::uint8_t> image(w * h, 200);
        const auto cx = static_cast<std::uint32_t>(random() % w), cy = static_cast<std::uint32_t>(random() % h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Distance in columns plus distance in rows, which gives the textured area a
                // diamond shape. Subtracting the smaller from the larger keeps the unsigned values
                // from wrapping.
                const std::uint32_t d = (x > cx ? x - cx : cx - x) + (y > cy ? y - cy : cy - y);
                // Within 150 steps every pixel is random; beyond that about one in fifty is. The
                // scattered pixels make the line means differ slightly even in the flat part.
                if (d < 150 || random() % 50 == 0) image[y * w + x] = static_cast<std::uint8_t>(random() & 0xFF);
            }
        // The map and the crop both overwrite their input, so each works on a copy and the
        // original stays available for the comparison below.
        std::vector<std::uint8_t> t = image;
        ASSERT_EQ(qv::texture_map(t.data(), w, h), QV_OK);
        const std::uint32_t x0 = plain_offset(t, w, h, true), y0 = plain_offset(t, w, h, false);
        std::vector<std::uint8_t> cut = image;
        std::uint32_t nw = 0, nh = 0;
        ASSERT_EQ(qv::crop_image(cut.data(), w, h, &nw, &nh), QV_OK);
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // The cut rows are packed nw bytes apart, the original rows w bytes apart. Equal bytes at
        // the plainly computed offset show that the crop chose a window with the same contents.
        for (std::uint32_t y = 0; y < nh; ++y)
            ASSERT_EQ(0, std::memcmp(cut.data() + y * nw, image.data() + (y0 + y) * w + x0, nw)) << "row " << y;
    }
}

}  // namespace

// The whole extraction on the public FVC sample images (skipped when they
// are absent): every image gives a real packed ridge image and a sorted
// minutia list, and the same image gives the same results twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/feature_context.h"
#include "extract/extract_minutiae.h"
#include "interface/image_crop.h"
#include "support/test_support.h"

using namespace qv;

namespace {

// Crops the image as the exports do and extracts; null on a failure
// (reported through gtest).
feature_context* extract_cropped(const qv_test::gray_image& g) {
    // crop_image gets a writable buffer and the cropped pixels are read back from it, so it works
    // on a copy. That leaves g untouched for a second extraction from the same input.
    std::vector<std::uint8_t> copy = g.pixels;
    std::uint32_t width = 0, height = 0;
    if (crop_image(copy.data(), static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height),
                   &width, &height) != QV_OK) {
        ADD_FAILURE() << "crop failed";
        return nullptr;
    }
    feature_context* c = create_context(CONTEXT_FROM_IMAGE, copy.data(), width, height, 500, 500);
    if (c == nullptr || extract_minutiae(c) != QV_OK) {
        ADD_FAILURE() << "extraction failed";
        destroy_context(&c);
        return nullptr;
    }
    return c;
}

// Joins the ridge map, the packed ridge image and the raw minutia records into one byte string, so
// a single comparison covers all three. The records go in whole, reserved bytes included, so those
// must repeat as well.
std::vector<std::uint8_t> outputs_of(const feature_context* c) {
    // Eight pixels share a byte, so a row 152 pixels wide takes 19 bytes.
    const std::size_t bits = static_cast<std::size_t>(c->ridge_bits_width) / 8 * c->ridge_bits_height;
    std::vector<std::uint8_t> out(c->ridge_map, c->ridge_map + static_cast<std::size_t>(c->gray_width) * c->gray_height);
    out.insert(out.end(), c->ridge_bits, c->ridge_bits + bits);
    const auto* m = reinterpret_cast<const std::uint8_t*>(c->minutiae);
    if (m != nullptr) out.insert(out.end(), m, m + c->minutia_count * sizeof(minutia));
    return out;
}

}  // namespace

TEST(ExtractMinutiaeSamples, EveryImageExtractsSortedAndRepeatably) {
    QV_REQUIRE_SAMPLE_DATA();
    for (const char* set : {"fvc2002-db1b", "fvc2000-db4b"}) {
        const std::vector<std::string> files = qv_test::sample_images(set);
        // Also protects the statistics below, which take the first and last count and divide by
        // the number of images.
        ASSERT_FALSE(files.empty()) << set;
        std::vector<int> counts;
        for (const std::string& file : files) {
            qv_test::gray_image g;
            ASSERT_TRUE(qv_test::read_gray_tiff(file, &g)) << file;
            feature_context* first = extract_cropped(g);
            feature_context* second = extract_cropped(g);
            // These have to stop the test, since everything below dereferences both contexts.
            ASSERT_NE(first, nullptr) << file;
            ASSERT_NE(second, nullptr) << file;

            const std::size_t bits =
                static_cast<std::size_t>(first->ridge_bits_width) / 8 * first->ridge_bits_height;
            // A set bit means no ridge, so a packed image of nothing but 0xFF bytes would hold no
            // ridge at all.
            EXPECT_FALSE(std::all_of(first->ridge_bits, first->ridge_bits + bits,
                                     [](std::uint8_t b) { return b == 0xFF; }))
                << file << ": the fallback image";
            EXPECT_GT(first->minutia_count, 0) << file;
            // 123 is the most that the extraction collects; further survivors are dropped.
            EXPECT_LE(first->minutia_count, 123) << file;
            for (int i = 1; i < first->minutia_count; ++i) {
                const minutia& a = first->minutiae[i - 1];
                const minutia& b = first->minutiae[i];
                // Order is by row, then by column. Two minutiae at the same position are allowed.
                EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x <= b.x)) << file << " at " << i;
            }
            for (int i = 0; i < first->minutia_count; ++i) {
                const minutia& m = first->minutiae[i];
                EXPECT_TRUE(m.type == 1 || m.type == 2) << file;
                // The cast turns a negative coordinate into a huge unsigned one, so one comparison
                // checks both limits.
                EXPECT_LT(static_cast<std::uint32_t>(m.x), first->gray_width) << file;
                EXPECT_LT(static_cast<std::uint32_t>(m.y), first->gray_height) << file;
            }
            EXPECT_EQ(outputs_of(first), outputs_of(second)) << file;
            counts.push_back(first->minutia_count);
            destroy_context(&first);
            destroy_context(&second);
        }
        // The minimum, quartiles and maximum are picked by position and need sorted counts. With
        // 80 images the quartiles are entries 20, 40 and 60, without interpolation. These figures
        // are only printed, not checked.
        std::sort(counts.begin(), counts.end());
        double mean = 0;
        for (const int n : counts) mean += n;
        mean /= static_cast<double>(counts.size());
        std::printf("%s: %zu images, minutiae min %d, quartiles %d / %d / %d, max %d, mean %.1f\n", set,
                    counts.size(), counts.front(), counts[counts.size() / 4], counts[counts.size() / 2],
                    counts[3 * counts.size() / 4], counts.back(), mean);
    }
}

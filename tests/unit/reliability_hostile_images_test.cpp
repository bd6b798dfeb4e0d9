// Hostile image records: sizes from empty to far beyond a sensor, negative
// sizes, null pixels.  Every export gives a documented code, hands back
// nothing on failure, reads only the caller's exact-size pixel buffer (ASan
// sees one byte past it) and allocates nothing larger than the image, a
// profile of its longest side or the fixed working size of a 300 x 360 image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "common/allocation.h"
#include "reliability_calls.h"

namespace {

using namespace qv_reliability;

// Largest single allocation and the buffers still live, on this thread
// while alive (one observer: observers do not nest).
class allocation_watch {
public:
    allocation_watch()
        : observer_{&on_allocate, &on_allocated, &on_release, this, nullptr},
          previous_(qv::set_allocation_observer(&observer_)) {}
    ~allocation_watch() { qv::set_allocation_observer(previous_); }
    std::size_t largest = 0;
    std::size_t live() const { return live_.size(); }

private:
    static bool on_allocate(std::size_t n, void* self) {
        auto* me = static_cast<allocation_watch*>(self);
        me->largest = std::max(me->largest, n);
        return true;
    }
    static void on_allocated(void* p, std::size_t, void* self) { static_cast<allocation_watch*>(self)->live_.insert(p); }
    static void on_release(const void* p, std::size_t, bool, void* self) {
        static_cast<allocation_watch*>(self)->live_.erase(p);
    }
    qv::allocation_observer observer_;
    const qv::allocation_observer* previous_;
    std::set<const void*> live_;
};

// The caller's pixels in a heap block of exactly width x height bytes
// (ridges of a ring pattern, so that the pipelines have work to do).
struct exact_pixels {
    exact_pixels(std::int64_t width, std::int64_t height) {
        const std::int64_t area = width > 0 && height > 0 ? width * height : 0;
        if (area == 0 || area > 64ll * 1024 * 1024) return;
        size = static_cast<std::size_t>(area);
        bytes.reset(new std::uint8_t[size]);
        for (std::size_t i = 0; i < size; ++i) {
            const std::int64_t x = static_cast<std::int64_t>(i) % width, y = static_cast<std::int64_t>(i) / width;
            bytes[i] = static_cast<std::uint8_t>(((x + y) / 4) % 2 == 0 ? 40 : 220);
        }
    }
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

struct hostile_case {
    std::int32_t width, height;
    bool null_pixels;
    bool refused;  // 14 from every export, before any work
};

// The fixed working set of a cropped 300 x 360 image, with room to spare:
// no allocation may grow with anything but the caller's image.
constexpr std::size_t WORKING_BYTES_BOUND = 1u << 20;

TEST(ReliabilityHostileImages, DocumentedCodesNoStrayReadsBoundedMemory) {
    const enrolment tile = enrol(first_impression(), false);
    ASSERT_EQ(tile.result, QV_OK);
    const bytes orientation = orientation_header();

    const hostile_case cases[] = {
        {0, 0, true, false},          {0, 0, false, false},         {1, 1, false, false},
        {7, 7, false, false},         {8, 300, false, false},       {100000, 1, false, false},
        {1, 100000, false, false},    {2000, 2000, false, false},   {65536, 65537, false, true},
        {-1, 300, false, true},       {300, -1, false, true},       {-300, -360, false, true},
        {300, 360, true, true},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.null_pixels ? ", null pixels" : ""));
        const exact_pixels pixels(c.width, c.height);
        // A refused record must not be read at all: give it one byte.
        std::uint8_t lone_byte = 0;
        fingerprint_image image{};
        image.width = c.width;
        image.height = c.height;
        image.x_dpi = image.y_dpi = 500;
        image.finger_position = 1;
        image.pixels = c.null_pixels ? nullptr : pixels.bytes ? pixels.bytes.get() : &lone_byte;
        // The crop keeps one 32-bit profile entry per line of a long side.
        const std::size_t longest_side = static_cast<std::size_t>(std::max<std::int64_t>({c.width, c.height, 0}));
        const std::size_t area_bound = std::max({pixels.size, 4 * longest_side, WORKING_BYTES_BOUND});
        std::size_t largest_seen = 0;
        std::string codes;
        const auto allowed = [&](std::int32_t r) {
            if (c.refused || (c.width == 0 && c.height == 0)) return r == QV_ERR_BAD_ARGUMENT;
            return r == QV_OK || r == QV_ERR_BAD_ARGUMENT;
        };

        {
            allocation_watch watch;
            std::uint8_t *h = nullptr, *t = nullptr;
            std::int32_t hl = 0, tl = 0, quality = 0;
            const std::int32_t r = qv_image_to_moc_template(&image, FAR_ONE_IN_10000, FORMAT_MOC_TILES, &h, &hl, &t, &tl, &quality);
            EXPECT_TRUE(allowed(r)) << "enrolment: " << r;
            codes += " " + std::to_string(r);
            EXPECT_TRUE(r == QV_OK || (h == nullptr && t == nullptr && hl == 0 && tl == 0));
            qv_free_template(h);
            qv_free_template(t);
            EXPECT_EQ(watch.live(), 0u);
            EXPECT_LE(watch.largest, area_bound) << "enrolment";
            largest_seen = std::max(largest_seen, watch.largest);
        }
        for (const bytes* header : {&tile.header, &orientation}) {
            allocation_watch watch;
            std::uint8_t* d = nullptr;
            std::int32_t dl = 0;
            const std::int32_t r = qv_image_to_verification_data(&image, header->data(), static_cast<std::int32_t>(header->size()), &d, &dl);
            EXPECT_TRUE(allowed(r)) << "verification: " << r;
            codes += " " + std::to_string(r);
            EXPECT_TRUE(r == QV_OK || (d == nullptr && dl == 0));
            qv_free_template(d);
            EXPECT_EQ(watch.live(), 0u);
            EXPECT_LE(watch.largest, area_bound) << "verification";
            largest_seen = std::max(largest_seen, watch.largest);
        }
        {
            allocation_watch watch;
            std::int32_t score = -1;
            const std::int32_t r =
                qv_image_validate_moc_template(&image, tile.header.data(), static_cast<std::int32_t>(tile.header.size()),
                                               tile.moc_template.data(), static_cast<std::int32_t>(tile.moc_template.size()), &score);
            EXPECT_TRUE(allowed(r)) << "validation: " << r;
            codes += " " + std::to_string(r);
            if (c.refused)
                EXPECT_EQ(score, -1) << "a refused call writes nothing";
            else
                EXPECT_TRUE(score == 0 || (r == QV_OK && score >= 51 && score <= 100)) << score;
            EXPECT_EQ(watch.live(), 0u);
            EXPECT_LE(watch.largest, area_bound) << "validation";
            largest_seen = std::max(largest_seen, watch.largest);
        }
        std::printf("[ hostile image ] %d x %d: codes%s, largest allocation %zu bytes\n", c.width, c.height, codes.c_str(),
                    largest_seen);
    }
}

}  // namespace

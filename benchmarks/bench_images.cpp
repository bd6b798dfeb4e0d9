/*
 * Supplies the benchmarks with two fingerprint images and the enrolment and verification bytes
 * made from them. Each result sits in a function-local static, built on first use:
 * verification_data() pulls in enrolment(), which pulls in impression(0) and, through it, files().
 * A later call just returns the stored object. heap_watch is separate: it hooks into the library's
 * allocation observer and puts the previous one back on destruction, so nested watches must end in
 * reverse order.
 */
#include "bench_images.h"

#include "qvmoc.h"
#include "support/export_calls.h"

namespace qv_bench {
namespace {

qv_test::gray_image window_of(const qv_test::gray_image& g) {
    qv_test::gray_image w;
    w.width = 300;
    w.height = 360;
    w.pixels.assign(300 * 360, 255);
    // Offsets centre the window: a 388 x 374 image gives x0 = 44 and y0 = 7. A side shorter than
    // the window gives a negative offset: width 280 gives x0 = -10, and columns 0..9 and 290..299
    // keep the white fill.
    const int x0 = (g.width - 300) / 2, y0 = (g.height - 360) / 2;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 300; ++x) {
            const int sx = x + x0, sy = y + y0;
            if (sx >= 0 && sy >= 0 && sx < g.width && sy < g.height)
                w.pixels[static_cast<std::size_t>(y) * 300 + static_cast<std::size_t>(x)] =
                    g.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(g.width) +
                             static_cast<std::size_t>(sx)];
        }
    return w;
}

const std::vector<qv_test::gray_image>& files() {
    static const std::vector<qv_test::gray_image> images = [] {
        const auto paths = qv_test::sample_images("fvc2002-db1b");
        qv_test::gray_image a, b;
        if (paths.size() >= 2 && qv_test::read_gray_tiff(paths[0], &a) && qv_test::read_gray_tiff(paths[1], &b))
            return std::vector<qv_test::gray_image>{a, b};
        return std::vector<qv_test::gray_image>{qv_test::ring_image(388, 374, 194, 187),
                                                qv_test::ring_image(388, 374, 198, 184)};
    }();
    return images;
}

}  // namespace

const qv_test::gray_image& full_image(int n) { return files()[static_cast<std::size_t>(n)]; }

const qv_test::gray_image& impression(int n) {
    static const std::vector<qv_test::gray_image> windows = {window_of(full_image(0)), window_of(full_image(1))};
    return windows[static_cast<std::size_t>(n)];
}

const enrolled& enrolment() {
    static const enrolled e = [] {
        const qv_test::enrolment made = qv_test::enrol(impression(0).record(2));
        return enrolled{made.header, made.moc_template};
    }();
    return e;
}

const std::vector<std::uint8_t>& verification_data() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> out;
        const fingerprint_image image = impression(1).record();
        std::uint8_t* d = nullptr;
        std::int32_t dl = 0;
        const auto& e = enrolment();
        if (qv_image_to_verification_data(&image, e.header.data(), static_cast<std::int32_t>(e.header.size()), &d,
                                          &dl) == QV_OK)
            out.assign(d, d + dl);
        qv_free_template(d);
        return out;
    }();
    return data;
}

heap_watch::heap_watch() : observer_{nullptr, after_allocate, before_release, this, nullptr} {
    previous_ = qv::set_allocation_observer(&observer_);
}

heap_watch::~heap_watch() { qv::set_allocation_observer(previous_); }

void heap_watch::after_allocate(void*, std::size_t n, void* self) {
    auto* w = static_cast<heap_watch*>(self);
    w->live_ += n;
    ++w->allocations_;
    // The peak only rises: allocating 100 and 50, releasing 100, then allocating 30 leaves live_
    // at 80 and peak_ at 150.
    if (w->live_ > w->peak_) w->peak_ = w->live_;
}

void heap_watch::before_release(const void*, std::size_t n, bool, void* self) {
    static_cast<heap_watch*>(self)->live_ -= n;
}

}  // namespace qv_bench

// Timings of enrolment, verification and validation on a 300 x 360 image,
// the size every pipeline works on after the crop: the centre of an FVC
// image when the sample data is there, else a generated ring image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qvmoc.h"
#include "test_support.h"

namespace {

// A 300 x 360 window cut from the middle of an image.
qv_test::gray_image window_of(const qv_test::gray_image& g) {
    qv_test::gray_image w;
    w.width = 300;
    w.height = 360;
    w.pixels.assign(300 * 360, 255);
    const int x0 = (g.width - 300) / 2, y0 = (g.height - 360) / 2;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 300; ++x) {
            const int sx = x + x0, sy = y + y0;
            if (sx >= 0 && sy >= 0 && sx < g.width && sy < g.height)
                w.pixels[static_cast<std::size_t>(y) * 300 + x] = g.pixels[static_cast<std::size_t>(sy) * g.width + sx];
        }
    return w;
}

const qv_test::gray_image& impression(int n) {
    static const std::vector<qv_test::gray_image> images = [] {
        std::vector<qv_test::gray_image> out;
        const auto files = qv_test::sample_images("fvc2002-db1b");
        qv_test::gray_image a, b;
        if (files.size() >= 2 && qv_test::read_gray_tiff(files[0], &a) && qv_test::read_gray_tiff(files[1], &b)) {
            out = {window_of(a), window_of(b)};
        } else {
            out = {qv_test::ring_image(300, 360, 150, 180), qv_test::ring_image(300, 360, 154, 177)};
        }
        return out;
    }();
    return images[static_cast<std::size_t>(n)];
}

struct enrolled {
    std::vector<std::uint8_t> header, moc_template;
};

const enrolled& enrolment() {
    static const enrolled e = [] {
        enrolled out;
        const fingerprint_image image = impression(0).record(2);
        std::uint8_t *h = nullptr, *t = nullptr;
        std::int32_t hl = 0, tl = 0;
        if (qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, nullptr) == QV_OK) {
            out.header.assign(h, h + hl);
            out.moc_template.assign(t, t + tl);
        }
        qv_free_template(h);
        qv_free_template(t);
        return out;
    }();
    return e;
}

void Enrolment(benchmark::State& state) {
    const fingerprint_image image = impression(0).record(2);
    std::int32_t quality = 0;
    for (auto _ : state) {
        std::uint8_t *h = nullptr, *t = nullptr;
        std::int32_t hl = 0, tl = 0;
        const std::int32_t r = qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl,
                                                        state.range(0) != 0 ? &quality : nullptr);
        if (r != QV_OK) state.SkipWithError("enrolment failed");
        qv_free_template(h);
        qv_free_template(t);
    }
}
BENCHMARK(Enrolment)->ArgName("quality")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Verification(benchmark::State& state) {
    const fingerprint_image image = impression(1).record();
    const enrolled& e = enrolment();
    for (auto _ : state) {
        std::uint8_t* d = nullptr;
        std::int32_t dl = 0;
        if (qv_image_to_verification_data(&image, e.header.data(), static_cast<std::int32_t>(e.header.size()), &d,
                                          &dl) != QV_OK)
            state.SkipWithError("verification failed");
        qv_free_template(d);
    }
}
BENCHMARK(Verification)->Unit(benchmark::kMillisecond);

void Validation(benchmark::State& state) {
    const fingerprint_image image = impression(1).record();
    const enrolled& e = enrolment();
    for (auto _ : state) {
        std::int32_t score = 0;
        if (qv_image_validate_moc_template(&image, e.header.data(), static_cast<std::int32_t>(e.header.size()),
                                           e.moc_template.data(), static_cast<std::int32_t>(e.moc_template.size()),
                                           &score) != QV_OK)
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(score);
    }
}
BENCHMARK(Validation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

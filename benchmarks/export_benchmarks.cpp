// Timings of the image exports on a 300 x 360 image, the size every
// pipeline works on after the crop, with the peak of the library's live
// heap per call (through its allocation function) and the number of
// allocations per call as counters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_images.h"
#include "kernels/kernels.h"
#include "qvmoc.h"
#include "support/orientation_fixtures.h"

namespace {

using qv_bench::enrolment;
using qv_bench::impression;

// Runs one call under a heap watch and reports its figures.
template <typename Call>
void measured(benchmark::State& state, Call call) {
    std::size_t peak = 0, allocations = 0;
    {
        qv_bench::heap_watch watch;
        call();
        peak = watch.peak_bytes();
        allocations = watch.allocations();
    }
    for (auto _ : state) call();
    state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1024.0;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetLabel(qv::kernels().name);
}

void Enrolment(benchmark::State& state) {
    const fingerprint_image image = impression(0).record(2);
    const bool with_quality = state.range(0) != 0;
    measured(state, [&] {
        std::uint8_t *h = nullptr, *t = nullptr;
        std::int32_t hl = 0, tl = 0, quality = 0;
        if (qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl,
                                     with_quality ? &quality : nullptr) != QV_OK)
            state.SkipWithError("enrolment failed");
        qv_free_template(h);
        qv_free_template(t);
    });
}
BENCHMARK(Enrolment)->ArgName("quality")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void verify_with(benchmark::State& state, const std::vector<std::uint8_t>& header) {
    const fingerprint_image image = impression(1).record();
    measured(state, [&] {
        std::uint8_t* d = nullptr;
        std::int32_t dl = 0;
        if (qv_image_to_verification_data(&image, header.data(), static_cast<std::int32_t>(header.size()), &d, &dl) !=
            QV_OK)
            state.SkipWithError("verification failed");
        qv_free_template(d);
    });
}

void Verification(benchmark::State& state) { verify_with(state, enrolment().header); }
BENCHMARK(Verification)->Unit(benchmark::kMillisecond);

// A header that selects the orientation branch, with the enrolled tile.
const std::vector<std::uint8_t>& orientation_header() {
    static const std::vector<std::uint8_t> header = qv_test::orientation_header_from_enrolment(enrolment().header);
    return header;
}

void OrientationVerification(benchmark::State& state) { verify_with(state, orientation_header()); }
BENCHMARK(OrientationVerification)->Unit(benchmark::kMillisecond);

void Validation(benchmark::State& state) {
    const fingerprint_image image = impression(1).record();
    const auto& e = enrolment();
    measured(state, [&] {
        std::int32_t score = 0;
        if (qv_image_validate_moc_template(&image, e.header.data(), static_cast<std::int32_t>(e.header.size()),
                                           e.moc_template.data(), static_cast<std::int32_t>(e.moc_template.size()),
                                           &score) != QV_OK)
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(score);
    });
}
BENCHMARK(Validation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Timings of the pipeline stages, one benchmark per stage, on the first
// FVC2002 DB1 B impressions (or generated ring images without the sample
// data).  Each reports the kernel variant in its label: `make bench` runs
// them once with the reference kernels (QV_KERNELS=scalar) and once with
// the variant the processor chose.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "assess/quality_internal.h"
#include "bench_images.h"
#include "common/feature_context.h"
#include "format/enrolment_header.h"
#include "enrol/ridge_tiles.h"
#include "extract/extract_minutiae.h"
#include "extract/extraction_driver.h"
#include "extract/extraction_stages.h"
#include "extract/minutia_detection.h"
#include "extract/minutia_filters.h"
#include "extract/work_buffers.h"
#include "interface/image_crop.h"
#include "kernels/kernels.h"
#include "orientation/orientation_field.h"
#include "qvmoc.h"
#include "validate/tile_comparison.h"
#include "verify/reference_tile_search.h"
#include "verify/tile_windows.h"

namespace {

using qv_bench::impression;

void label(benchmark::State& state) { state.SetLabel(qv::kernels().name); }

// A context of the cropped impression with its features extracted.
struct extracted {
    // Owned by this struct: the destructor passes its address to destroy_context.
    qv::feature_context* context = nullptr;
    explicit extracted(int n) {
        const auto& g = impression(n);
        context = qv::create_context(qv::CONTEXT_FROM_IMAGE, g.pixels.data(), static_cast<std::uint32_t>(g.width),
                                     static_cast<std::uint32_t>(g.height), 500, 500);
        qv::extract_minutiae(context);
    }
    ~extracted() { qv::destroy_context(&context); }
};

// The work image and buffers of the extraction, reset before each stage.
struct extraction_work {
    // Stages run in the order smooth, orient, binarise, since binarise reads the direction map
    // that orient fills. The buffers are given the address of work, so that vector must keep its
    // storage for the whole life of the struct.
    std::uint32_t width, height;
    std::vector<std::uint8_t> inverted, work;
    qv::extraction_buffers buffers{};
    explicit extraction_work(int n) {
        const auto& g = impression(n);
        width = static_cast<std::uint32_t>(g.width);
        height = static_cast<std::uint32_t>(g.height);
        // The stages get the inverted image: a white 255 becomes 0 and a black 0 becomes 255.
        for (std::uint8_t v : g.pixels) inverted.push_back(static_cast<std::uint8_t>(255 - v));
        work = inverted;
        qv::allocate_extraction_buffers(&buffers, work.data(), width, height);
    }
    ~extraction_work() { qv::release_extraction_buffers(&buffers); }
    // Copies bytes into the existing storage instead of replacing the vector, which keeps the
    // address handed to the buffers valid. Only the pixels are restored; the direction map and the
    // other buffers keep what the last stage left.
    void reset() { std::memcpy(work.data(), inverted.data(), work.size()); }
    void smooth() { qv::smooth_box(buffers.row_table, w(), h(), buffers.scratch_lines[0], 5); }
    void orient() {
        qv::block_orientation(buffers.row_table, w(), h(), qv::BLOCK_SIDE, buffers.direction_map, buffers.block_energy, 30);
        qv::regularise_directions(buffers.direction_map, buffers.direction_copy, buffers.bw, buffers.bh);
    }
    void binarise() {
        qv::binarise_ridges(buffers.direction_map, qv::BLOCK_SIDE, w(), h(), buffers.scratch_lines, buffers.row_table);
    }
    std::int32_t w() const { return static_cast<std::int32_t>(width); }
    std::int32_t h() const { return static_cast<std::int32_t>(height); }
};

void CropAndTextureMap(benchmark::State& state) {
    const auto& g = qv_bench::full_image(0);
    std::vector<std::uint8_t> copy(g.pixels.size());
    for (auto _ : state) {
        // The crop works in place, so each pass needs a fresh copy of the full image. This copy is
        // part of the measured time.
        std::memcpy(copy.data(), g.pixels.data(), copy.size());
        std::uint32_t w = 0, h = 0;
        qv::crop_image(copy.data(), static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height), &w, &h);
        benchmark::DoNotOptimize(copy.data());
    }
    label(state);
}
BENCHMARK(CropAndTextureMap)->Unit(benchmark::kMicrosecond);

void Smoothing(benchmark::State& state) {
    extraction_work x(0);
    for (auto _ : state) {
        // Without the reset a pass would smooth the output of the pass before, and the input would
        // drift further from the real image with each iteration.
        x.reset();
        x.smooth();
    }
    label(state);
}
BENCHMARK(Smoothing)->Unit(benchmark::kMicrosecond);

void BlockOrientation(benchmark::State& state) {
    extraction_work x(0);
    x.smooth();
    const std::vector<std::uint8_t> smoothed = x.work;
    for (auto _ : state) {
        // Puts the map back to its empty value, so no pass starts from the directions the previous
        // one found. Smoothing stays outside the loop and is not timed.
        std::memset(x.buffers.direction_map, qv::DIRECTION_NONE, sizeof x.buffers.direction_map);
        x.orient();
    }
    std::memcpy(x.work.data(), smoothed.data(), smoothed.size());
    label(state);
}
BENCHMARK(BlockOrientation)->Unit(benchmark::kMicrosecond);

void Binarisation(benchmark::State& state) {
    extraction_work x(0);
    x.smooth();
    x.orient();
    // Binarising overwrites the work image, so the smoothed pixels are kept here and copied back
    // at the start of each pass. The direction map is computed once and reused.
    const std::vector<std::uint8_t> smoothed = x.work;
    for (auto _ : state) {
        std::memcpy(x.work.data(), smoothed.data(), smoothed.size());
        x.binarise();
    }
    label(state);
}
BENCHMARK(Binarisation)->Unit(benchmark::kMicrosecond);

void TracingAndFilters(benchmark::State& state) {
    extraction_work x(0);
    x.smooth();
    x.orient();
    x.binarise();
    // Snapshot of the binarised image, put back before each pass so that detection starts from the
    // same ridges each time. The three earlier stages are run once, untimed.
    const std::vector<std::uint8_t> binary = x.work;
    std::vector<std::uint32_t> contour(qv::CONTOUR_CAPACITY);
    for (auto _ : state) {
        std::memcpy(x.work.data(), binary.data(), binary.size());
        const qv::binary_image image{x.buffers.row_table, x.w(), x.h()};
        // Detection writes the number of entries it placed in raw here, and both filters then work
        // on that same list; the contour buffer is shared between detection and the first filter.
        std::int32_t count = 0;
        qv::detect_minutiae(x.buffers.row_table, x.w(), x.h(), x.buffers.raw, &count, contour.data());
        qv::filter_minutiae(image, x.buffers.raw, count, contour.data());
        qv::check_ridge_gaps(image, x.buffers.raw, count, 4.0);
    }
    label(state);
}
BENCHMARK(TracingAndFilters)->Unit(benchmark::kMicrosecond);

void WholeExtraction(benchmark::State& state) {
    const auto& g = impression(0);
    for (auto _ : state) {
        // Creating and destroying the context belongs to the measured work, so the figure includes
        // its allocations, unlike the single-stage benchmarks, which set up their buffers before
        // the loop.
        qv::feature_context* c = qv::create_context(qv::CONTEXT_FROM_IMAGE, g.pixels.data(),
                                                    static_cast<std::uint32_t>(g.width),
                                                    static_cast<std::uint32_t>(g.height), 500, 500);
        qv::extract_minutiae(c);
        qv::destroy_context(&c);
    }
    label(state);
}
BENCHMARK(WholeExtraction)->Unit(benchmark::kMicrosecond);

void Quality(benchmark::State& state) {
    extracted e(0);
    for (auto _ : state) {
        // The context outlives the pass, so its quality state is set back to not computed;
        // otherwise a result kept from the pass before could stand in for the computation being
        // timed.
        e.context->quality_state = qv::QUALITY_NOT_COMPUTED;
        std::int32_t quality = 0, s = 0;
        qv::compute_quality(e.context, &quality, &s);
        benchmark::DoNotOptimize(quality);
    }
    label(state);
}
BENCHMARK(Quality)->Unit(benchmark::kMicrosecond);

void RidgeTiles(benchmark::State& state) {
    // Extraction happens once, in this constructor, so the loop times the tile building alone.
    extracted e(0);
    qv::tile_set tiles{};
    for (auto _ : state) qv::build_ridge_tiles(e.context, &tiles);
    label(state);
}
BENCHMARK(RidgeTiles)->Unit(benchmark::kMicrosecond);

// The enrolment header of the first impression, parsed.
const qv::parsed_header& reference_header() {
    static const qv::parsed_header header = [] {
        qv::parsed_header h;
        qv::reset_parsed_header(&h);
        const auto& bytes = qv_bench::enrolment().header;
        qv::parse_enrolment_header(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &h);
        return h;
    }();
    return header;
}

void NineRotationSearch(benchmark::State& state) {
    // The second impression is searched for the reference tile of the first, as in a real
    // verification where the finger is placed anew.
    extracted e(1);
    qv::tile_search_result found{};
    for (auto _ : state) qv::find_reference_tile(e.context, &reference_header(), &found);
    label(state);
}
BENCHMARK(NineRotationSearch)->Unit(benchmark::kMicrosecond);

void SearchAndWindowCutting(benchmark::State& state) {
    extracted e(1);
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        std::int32_t length = 0;
        qv::build_tile_windows(e.context, &reference_header(), &out, &length);
        // The windows come back in a buffer the caller must release; doing it in the loop keeps
        // memory from growing with the iteration count.
        qv_free_template(out);
    }
    label(state);
}
BENCHMARK(SearchAndWindowCutting)->Unit(benchmark::kMicrosecond);

void BlockSpectrumAndOrientationField(benchmark::State& state) {
    const auto& g = impression(1);
    // One byte for each point of a grid of 21 by 15, so 315 entries per array, matching the 15 and
    // 21 passed below.
    std::vector<std::uint8_t> angles(21 * 15), strengths(21 * 15);
    for (auto _ : state) {
        std::uint32_t na = 0, ns = 0;
        qv::orientation_field(g.pixels.data(), static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height),
                              15, 21, angles.data(), &na, strengths.data(), &ns);
    }
    label(state);
}
BENCHMARK(BlockSpectrumAndOrientationField)->Unit(benchmark::kMicrosecond);

void TileComparison(benchmark::State& state) {
    // Both byte strings are fetched before the loop, so the enrolment and verification that
    // produce them on first use do not count towards the comparison time.
    const auto& e = qv_bench::enrolment();
    const auto& data = qv_bench::verification_data();
    for (auto _ : state) {
        std::int32_t score = 0;
        qv::compare_tile_template(e.moc_template.data(), static_cast<std::uint32_t>(e.moc_template.size()),
                                  data.data(), static_cast<std::uint32_t>(data.size()), &score);
        benchmark::DoNotOptimize(score);
    }
    label(state);
}
BENCHMARK(TileComparison)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "extract/extract_minutiae.h"
#include "interface/image_intake.h"
#include "orientation_fixtures.h"
#include "verify/reference_tile_search.h"
#include "verify/verification_driver.h"

#if defined(__unix__) || defined(__APPLE__)
#define QV_FUZZ_PAGES 1
#include <sys/mman.h>
#include <unistd.h>
#else
#define QV_FUZZ_PAGES 0
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_FUZZ_ASAN 1
#endif
#endif
#if !defined(QV_FUZZ_ASAN) && defined(__SANITIZE_ADDRESS__)
#define QV_FUZZ_ASAN 1
#endif
#ifndef QV_FUZZ_ASAN
#define QV_FUZZ_ASAN 0
#endif
#if QV_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qv_fuzz {

exact_copy::exact_copy(const std::uint8_t* data, std::size_t size) : size_(size) {
    if (size != 0) {
        bytes_.reset(new std::uint8_t[size]);
        std::memcpy(bytes_.get(), data, size);
    }
}

namespace {

std::size_t first_length(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t wanted = static_cast<std::size_t>(data[0]) << 8 | data[1];
    // The modulus is the remaining size plus one, so the result never exceeds what is left: with
    // size 10 and a wanted length of 300, 300 % 9 = 3 and the second part gets 5 bytes.
    return wanted % (size - 2 + 1);
}

}  // namespace

split_input::split_input(const std::uint8_t* data, std::size_t size)
    : first(size < 2 ? nullptr : data + 2, first_length(data, size)),
      second(size < 2 ? nullptr : data + 2 + first_length(data, size),
             size < 2 ? 0 : size - 2 - first_length(data, size)) {}

// The caller provides out with room for 2 + first_size + second_size bytes.
void join_input(const std::uint8_t* first, std::size_t first_size, const std::uint8_t* second,
                std::size_t second_size, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(first_size >> 8);
    out[1] = static_cast<std::uint8_t>(first_size);
    if (first_size != 0) std::memcpy(out + 2, first, first_size);
    if (second_size != 0) std::memcpy(out + 2 + first_size, second, second_size);
}

const qv_test::gray_image& fixed_finger() {
    static const qv_test::gray_image image = [] {
        qv_test::gray_image g;
        const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
        if (!files.empty() && qv_test::read_gray_tiff(files.front(), &g)) return g;
        return qv_test::ring_image(300, 360, 150, 180);
    }();
    return image;
}

namespace {

// A read-only home for a buffer every run shares: its own pages, with an
// inaccessible page on each side, so that a build that writes into the
// finger's features, or reads before or after one of them, stops the run.
// Under AddressSanitizer the rest of the last page is poisoned as well.
// Where there are no such pages the buffer is a plain copy.
template <typename T>
T* shared_read_only(const T* items, std::size_t count) {
    if (items == nullptr || count == 0) return nullptr;
    const std::size_t bytes = count * sizeof(T);
#if QV_FUZZ_PAGES
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t inner = (bytes + page - 1) / page * page;
    void* region = mmap(nullptr, inner + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    require(region != MAP_FAILED, "pages for the shared features");
    auto* base = static_cast<std::uint8_t*>(region) + page;
    require(mprotect(base, inner, PROT_READ | PROT_WRITE) == 0, "the shared features' pages are writable");
    std::memcpy(base, items, bytes);
    require(mprotect(base, inner, PROT_READ) == 0, "the shared features' pages are made read-only");
#if QV_FUZZ_ASAN
    __asan_poison_memory_region(base + bytes, inner - bytes);
#endif
    return reinterpret_cast<T*>(base);
#else
    T* copy = new T[count];
    std::memcpy(copy, items, bytes);
    return copy;
#endif
}

// The context as an export leaves it, with every buffer moved to shared
// read-only pages; the shared search windows as prepare_reference_search
// made them.
qv::feature_context shared_features(const qv::feature_context* source) {
    qv::feature_context s = *source;
    const std::size_t area = std::size_t{source->gray_width} * source->gray_height;
    const std::size_t bits = std::size_t{source->ridge_bits_width} * source->ridge_bits_height / 8;
    s.gray = shared_read_only(source->gray, area);
    s.ridge_map = shared_read_only(source->ridge_map, area);
    s.ridge_bits = shared_read_only(source->ridge_bits, bits);
    s.minutiae = shared_read_only(source->minutiae, static_cast<std::size_t>(source->minutia_count));
    s.search_windows = shared_read_only(
        source->search_windows,
        source->search_windows == nullptr ? 0 : qv::qv_allocation_size(source->search_windows) / sizeof(std::uint32_t));
    s.canvas = nullptr;
    return s;
}

// The finger's context as an export takes it in, with every feature a
// build may ask for already built, the reference tile search's turned,
// packed squares of its ridge map and of its canvas's among them.  At
// about 480 KB each for the squares and 150 KB for each image, copies per
// run cost more than the search they save.
struct finger_parts {
    qv::feature_context finger;
    qv::feature_context canvas;
    bool has_canvas;
};

const finger_parts& finger() {
    static const finger_parts parts = [] {
        const fingerprint_image image = fixed_finger().record();
        qv::feature_context* context = nullptr;
        require(qv::intake_image(&image, &context) == QV_OK, "the fixed finger is taken in");
        require(qv::extract_minutiae(context) == QV_OK, "the fixed finger's features");
        // An orientation header makes the driver check the placement and
        // build the canvas with its extraction.
        const qv_test::bytes header = qv_test::orientation_header({});
        std::uint8_t* data = nullptr;
        std::int32_t length = 0;
        require(qv::build_verification_data(context, header.data(), static_cast<std::int32_t>(header.size()), &data,
                                            &length) == QV_OK,
                "the fixed finger's orientation data");
        qv_free_template(data);
        require(context->placement_code == 0 || context->canvas != nullptr, "the canvas is kept");
        require(qv::prepare_reference_search(context) == QV_OK, "the finger's prepared search");
        finger_parts p{shared_features(context), {}, context->canvas != nullptr};
        if (p.has_canvas) {
            require(qv::prepare_reference_search(context->canvas) == QV_OK, "the canvas's prepared search");
            p.canvas = shared_features(context->canvas);
        }
        qv::destroy_context(&context);
        return p;
    }();
    return parts;
}

qv::feature_context* context_of(const qv::feature_context& shared) {
    auto* c = static_cast<qv::feature_context*>(qv::qv_allocate(sizeof(qv::feature_context)));
    require(c != nullptr, "a context for the run");
    *c = shared;
    return c;
}

// Gives back what the run borrowed and releases what it built itself.
void release_run_context(qv::feature_context* c, const qv::feature_context& shared) {
    if (c->gray == shared.gray) c->gray = nullptr;
    if (c->ridge_map == shared.ridge_map) c->ridge_map = nullptr;
    if (c->ridge_bits == shared.ridge_bits) c->ridge_bits = nullptr;
    if (c->minutiae == shared.minutiae) c->minutiae = nullptr;
    if (c->search_windows == shared.search_windows) c->search_windows = nullptr;
}

}  // namespace

// Each run gets contexts of its own whose buffers are the shared ones:
// builds only read them, and the pages refuse anything else.
prepared_finger::prepared_finger() : context_(context_of(finger().finger)) {
    if (finger().has_canvas) context_->canvas = context_of(finger().canvas);
}

prepared_finger::~prepared_finger() {
    release_run_context(context_, finger().finger);
    if (context_->canvas != nullptr && finger().has_canvas) release_run_context(context_->canvas, finger().canvas);
    qv::destroy_context(&context_);
}

void require_code(std::int32_t code, std::initializer_list<std::int32_t> allowed, const char* where) {
    for (std::int32_t a : allowed)
        if (code == a) return;
    std::fprintf(stderr, "%s: undocumented result code %d\n", where, static_cast<int>(code));
    std::abort();
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

}  // namespace qv_fuzz

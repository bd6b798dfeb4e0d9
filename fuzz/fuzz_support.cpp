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
    return wanted % (size - 2 + 1);
}

}  // namespace

split_input::split_input(const std::uint8_t* data, std::size_t size)
    : first(size < 2 ? nullptr : data + 2, first_length(data, size)),
      second(size < 2 ? nullptr : data + 2 + first_length(data, size),
             size < 2 ? 0 : size - 2 - first_length(data, size)) {}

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

// The finger's context as an export takes it in, with every feature a
// build may ask for already built, and the reference tile search's turned,
// packed squares of its ridge map and of its canvas's (which depend on the
// ridge maps alone), held apart from it: at about 480 KB each, a copy per
// run would cost more than the search it saves.
struct finger_parts {
    const qv::feature_context* features;
    std::uint32_t* search_windows;
    std::uint32_t* canvas_search_windows;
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
        finger_parts p{context, nullptr, nullptr};
        require(qv::prepare_reference_search(context) == QV_OK, "the finger's prepared search");
        std::swap(p.search_windows, context->search_windows);
        if (context->canvas != nullptr) {
            require(qv::prepare_reference_search(context->canvas) == QV_OK, "the canvas's prepared search");
            std::swap(p.canvas_search_windows, context->canvas->search_windows);
        }
        return p;
    }();
    return parts;
}

}  // namespace

// Builds only read the search's squares (through a const context), so
// every run lends them to its copy and takes them back before the copy is
// destroyed; everything else is the run's own.
prepared_finger::prepared_finger() : context_(qv::copy_context(finger().features)) {
    require(context_ != nullptr, "a copy of the prepared finger");
    context_->search_windows = finger().search_windows;
    if (context_->canvas != nullptr) context_->canvas->search_windows = finger().canvas_search_windows;
}

prepared_finger::~prepared_finger() {
    context_->search_windows = nullptr;
    if (context_->canvas != nullptr) context_->canvas->search_windows = nullptr;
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

// Helpers shared by the fuzz targets: exact-size heap copies (so that ASan
// sees one byte past the end), a split of one input into two byte strings,
// the fixed finger and its prepared features, and the result-code sets
// that each reader may give.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "common/feature_context.h"
#include "qvmoc.h"
#include "test_support.h"

// The entry function every target defines, for libFuzzer or for the
// replay driver of the ordinary build.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qv_fuzz {

// A heap buffer of exactly `size` bytes (null when size is 0).
class exact_copy {
public:
    exact_copy(const std::uint8_t* data, std::size_t size);
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::int32_t length() const { return static_cast<std::int32_t>(size_); }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

// Two byte strings from one input: the first two bytes (big-endian, modulo
// the rest's size + 1) give the length of the first string; the second is
// whatever follows it.
struct split_input {
    split_input(const std::uint8_t* data, std::size_t size);
    exact_copy first;
    exact_copy second;
};
// The inverse, for seed files.
void join_input(const std::uint8_t* first, std::size_t first_size, const std::uint8_t* second,
                std::size_t second_size, std::uint8_t* out);

// The finger of the export targets: the first FVC image when the sample
// data is there, else a generated ring image of 300 x 360.
const qv_test::gray_image& fixed_finger();

// A copy of the fixed finger's context whose features (the image's
// extraction, the placement and the orientation canvas with its own
// extraction) were built once per process, so that a run spends its time
// in the builders the header steers.  The copy's buffers are the shared
// ones, each in read-only pages between inaccessible ones, so that a
// build writing into them or reading outside them stops.
class prepared_finger {
public:
    prepared_finger();
    ~prepared_finger();
    prepared_finger(const prepared_finger&) = delete;
    prepared_finger& operator=(const prepared_finger&) = delete;
    qv::feature_context* context() const { return context_; }

private:
    qv::feature_context* context_;
};

// Aborts (a finding) when the code is not one of the allowed ones.
void require_code(std::int32_t code, std::initializer_list<std::int32_t> allowed, const char* where);
// Aborts when the condition is false.
void require(bool condition, const char* what);

// A match score is 0 or 51..100.
inline bool valid_score(std::int32_t score) { return score == 0 || (score >= 51 && score <= 100); }

}  // namespace qv_fuzz

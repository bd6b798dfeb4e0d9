// The card's orientation comparison run on the host, on an arbitrary
// template and arbitrary verification data (both exact-size heap copies).
#include <cstdint>

#include "fuzz_support.h"
#include "validate/orientation_comparison.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::split_input in(data, size);
    std::int32_t score = -1;
    const qv::result r = qv::compare_orientation_template(
        in.first.data(), static_cast<std::uint32_t>(in.first.size()), in.second.data(),
        static_cast<std::uint32_t>(in.second.size()), &score);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT},
                          "compare_orientation_template");
    qv_fuzz::require(qv_fuzz::valid_score(score), "orientation score 0 or 51..100");
    qv_fuzz::require(r == QV_OK || score == 0, "score 0 on failure");
    return 0;
}

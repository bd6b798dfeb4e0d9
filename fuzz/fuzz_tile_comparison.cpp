// The card's tile comparison run on the host, on an arbitrary template and
// arbitrary verification data (both exact-size heap copies).
#include <cstdint>

#include "fuzz_support.h"
#include "validate/tile_comparison.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::split_input in(data, size);
    const auto template_length = static_cast<std::uint32_t>(in.first.size());
    const auto data_length = static_cast<std::uint32_t>(in.second.size());

    // Since -1 is no valid score, a comparison that returns QV_OK without writing the score is
    // caught below.
    std::int32_t score = -1;
    qv::result r = qv::compare_tile_template(in.first.data(), template_length, in.second.data(), data_length, &score);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA, QV_ERR_WRONG_PREFIX, QV_ERR_BAD_ARGUMENT},
                          "compare_tile_template");
    // The score is judged on success only; after an error code its value is left open.
    qv_fuzz::require(r != QV_OK || qv_fuzz::valid_score(score), "tile template score 0 or 51..100");

    // Reset so that a score left by the first comparison cannot pass as the result of the second,
    // which gets the same two byte strings.
    score = -1;
    r = qv::compare_raw_template(in.first.data(), template_length, in.second.data(), data_length, &score);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA, QV_ERR_WRONG_PREFIX, QV_ERR_BAD_ARGUMENT},
                          "compare_raw_template");
    qv_fuzz::require(r != QV_OK || qv_fuzz::valid_score(score), "raw template score 0 or 51..100");
    return 0;
}

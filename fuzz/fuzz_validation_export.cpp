// qv_image_validate_moc_template on a fixed finger with an arbitrary
// enrolment header and an arbitrary stored template.
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::split_input in(data, size);
    // The record carries a bare pixel pointer; the image behind fixed_finger() is static and lives
    // until the process ends.
    const fingerprint_image image = qv_fuzz::fixed_finger().record();
    std::int32_t score = -1;
    const std::int32_t r = qv_image_validate_moc_template(&image, in.first.data(), in.first.length(),
                                                          in.second.data(), in.second.length(), &score);
    // QV_ERR_NO_MEMORY is not in the list, so a failed allocation also aborts the run.
    qv_fuzz::require_code(r,
                          {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_WRONG_PREFIX,
                           QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT},
                          "qv_image_validate_moc_template");
    qv_fuzz::require(qv_fuzz::valid_score(score), "score 0 or 51..100");
    // Together with the range check above, a failure must leave exactly 0, not a match score.
    qv_fuzz::require(r == QV_OK || score == 0, "score 0 on failure");
    return 0;
}

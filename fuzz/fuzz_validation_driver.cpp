// The validation driver on the fixed finger with an arbitrary enrolment
// header and an arbitrary stored template: the builders the header steers,
// then the card's comparison the template's first byte chooses.  The
// finger's features are built once per process and copied into each run.
#include <cstdint>

#include "fuzz_support.h"
#include "validate/validation_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::split_input in(data, size);
    const qv_fuzz::prepared_finger finger;
    std::int32_t score = -1;
    const qv::result r = qv::validate_template(finger.context(), in.first.data(), in.first.length(),
                                               in.second.data(), in.second.length(), &score);
    qv_fuzz::require_code(r,
                          {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_WRONG_PREFIX,
                           QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT},
                          "validate_template");
    if (in.first.size() < 5 || in.second.size() < 5) {
        qv_fuzz::require(r == QV_ERR_BAD_ARGUMENT && score == -1, "short inputs leave the score alone");
        return 0;
    }
    qv_fuzz::require(qv_fuzz::valid_score(score), "score 0 or 51..100");
    qv_fuzz::require(r == QV_OK || score == 0, "score 0 on failure");
    return 0;
}

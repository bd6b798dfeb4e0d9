// The verification builder on the fixed finger with an arbitrary enrolment
// header, as a host would pass a header read back from a card.  The
// header's tile positions, orientation grid and pair-table request steer
// the window cutting, the rotation and the canvas registration; the
// finger's features are built once per process and copied into each run.
#include <cstdint>

#include "common/allocation.h"
#include "fuzz_support.h"
#include "verify/verification_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::exact_copy header(data, size);
    const qv_fuzz::prepared_finger finger;
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t out_length = -1;
    const qv::result r = qv::build_verification_data(finger.context(), header.data(), header.length(), &out,
                                                     &out_length);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT},
                          "build_verification_data");
    if (header.size() < 5) {
        qv_fuzz::require(r == QV_ERR_BAD_ARGUMENT && out == reinterpret_cast<std::uint8_t*>(1) && out_length == -1,
                         "a short header leaves the outputs alone");
        return 0;
    }
    if (r == QV_OK) {
        qv_fuzz::require((out == nullptr) == (out_length == 0) && out_length >= 0, "data, or none, on success");
        // Tile data is C7 or the 720 raw window bytes; orientation data C7.
        if (out != nullptr) qv_fuzz::require(out[0] == 0xC7 || out_length == 720, "a known form of data");
    } else {
        qv_fuzz::require(out == nullptr && out_length == 0, "empty outputs on failure");
    }
    qv::qv_release(out);
    return 0;
}

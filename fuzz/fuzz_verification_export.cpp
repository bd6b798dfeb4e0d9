// qv_image_to_verification_data on a fixed finger with an arbitrary
// enrolment header, as a host would pass a header read back from a card.
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::exact_copy header(data, size);
    const fingerprint_image image = qv_fuzz::fixed_finger().record();
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t out_length = -1;
    const std::int32_t r = qv_image_to_verification_data(&image, header.data(), header.length(), &out, &out_length);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_MALFORMED, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT},
                          "qv_image_to_verification_data");
    if (r == QV_OK) {
        qv_fuzz::require(out != nullptr && out_length >= 0, "a buffer (maybe empty) on success");
    } else {
        qv_fuzz::require(out == nullptr && out_length == 0, "empty outputs on failure");
    }
    qv_free_template(out);
    return 0;
}

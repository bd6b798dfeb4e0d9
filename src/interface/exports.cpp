// The four exported functions.  They check their arguments, take in the
// caller's image, run one driver and hand the driver's output to the caller
// in a buffer of its own.  Nothing in the library throws (it is built
// without exceptions), so no C++ exception can cross this boundary.
#include <cstring>

#include "common/allocation.h"
#include "common/feature_context.h"
#include "enrol/enrol_image.h"
#include "format/card_format.h"
#include "format/security_levels.h"
#include "interface/image_intake.h"
#include "qvmoc.h"
#include "validate/validation_driver.h"
#include "verify/verification_driver.h"

using namespace qv;

namespace {

// Copies `length` bytes of the driver's buffer into a new caller buffer
// (also for length 0) and releases the driver's buffer.
result hand_over(std::uint8_t* driver_buffer, std::int32_t length, const std::uint8_t* trailer,
                 std::int32_t trailer_length, std::uint8_t** out) {
    const auto body = static_cast<std::uint32_t>(length);
    auto* buffer = static_cast<std::uint8_t*>(qv_allocate(body + static_cast<std::uint32_t>(trailer_length)));
    // The driver's buffer is released on this path too, so the caller gives it up whatever the
    // result. *out is written only on success.
    if (buffer == nullptr) {
        qv_release(driver_buffer);
        return QV_ERR_NO_MEMORY;
    }
    // Both copies are skipped at length 0, because memcpy must not be given a null pointer even
    // for no bytes; qv_image_to_verification_data passes a null trailer with length 0.
    if (body != 0) std::memcpy(buffer, driver_buffer, body);
    if (trailer_length != 0) std::memcpy(buffer + body, trailer, static_cast<std::uint32_t>(trailer_length));
    qv_release(driver_buffer);
    *out = buffer;
    return QV_OK;
}

// An image without a pixel is too small for every pipeline, which would
// find that out only after cropping and allocating for the caller's longer
// side; answered here with the same result.
bool without_pixels(const fingerprint_image* image) { return image->width == 0 || image->height == 0; }

}  // namespace

extern "C" {

QV_API int32_t QV_CALL qv_image_to_moc_template(const fingerprint_image* image, int32_t far_value,
                                                int32_t format, uint8_t** header,
                                                int32_t* header_length, uint8_t** template_out,
                                                int32_t* template_length, int32_t* quality) {
    if (image == nullptr || header == nullptr || header_length == nullptr ||
        template_out == nullptr || template_length == nullptr || format != FORMAT_MOC_TILES)
        return QV_ERR_BAD_ARGUMENT;
    if (check_image(image) != QV_OK) return QV_ERR_BAD_ARGUMENT;
    *header = nullptr;
    *header_length = 0;
    *template_out = nullptr;
    *template_length = 0;
    if (quality != nullptr) *quality = 0;
    // The level is checked before the image, as the enrolment does.
    if (without_pixels(image)) return select_security_level(far_value) == nullptr ? QV_ERR_UNSUPPORTED : QV_ERR_BAD_ARGUMENT;

    feature_context* context = nullptr;
    result r = intake_image(image, &context);
    if (r != QV_OK) return r;
    context->gray_reusable = true;  // the quality is assessed before the extraction
    std::uint8_t* driver_header = nullptr;
    r = enrol_image(context, format, far_value, quality, &driver_header, header_length,
                    template_out, template_length);
    destroy_context(&context);
    if (r != QV_OK) return r;

    const std::uint8_t subtype = biometric_subtype(image->finger_position);
    const std::uint8_t trailer[3] = {SUBTYPE_TAG, 0x01, subtype};
    const std::int32_t trailer_length = subtype != 0 ? 3 : 0;
    r = hand_over(driver_header, *header_length, trailer, trailer_length, header);
    if (r != QV_OK) {
        // Report the failure with nothing for the caller to release.
        qv_release_unwiped(*template_out);
        *template_out = nullptr;
        *template_length = 0;
        *header_length = 0;
        return r;
    }
    *header_length += trailer_length;
    return QV_OK;
}

QV_API int32_t QV_CALL qv_image_to_verification_data(const fingerprint_image* image,
                                                     const uint8_t* header, int32_t header_length,
                                                     uint8_t** data, int32_t* data_length) {
    if (image == nullptr || data == nullptr || data_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (check_image(image) != QV_OK) return QV_ERR_BAD_ARGUMENT;
    *data = nullptr;
    *data_length = 0;
    if (without_pixels(image)) return QV_ERR_BAD_ARGUMENT;

    feature_context* context = nullptr;
    result r = intake_image(image, &context);
    if (r != QV_OK) return r;
    // Only the tile branch extracts from this context, after the finger check.
    context->gray_reusable = true;
    std::uint8_t* driver_data = nullptr;
    r = build_verification_data(context, header, header_length, &driver_data, data_length);
    destroy_context(&context);
    if (r != QV_OK) return r;
    r = hand_over(driver_data, *data_length, nullptr, 0, data);
    if (r != QV_OK) *data_length = 0;
    return r;
}

QV_API int32_t QV_CALL qv_image_validate_moc_template(const fingerprint_image* image,
                                                      const uint8_t* header, int32_t header_length,
                                                      const uint8_t* template_data,
                                                      int32_t template_length, int32_t* score) {
    if (image == nullptr || score == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (check_image(image) != QV_OK) return QV_ERR_BAD_ARGUMENT;
    *score = 0;
    if (without_pixels(image)) return QV_ERR_BAD_ARGUMENT;
    feature_context* context = nullptr;
    result r = intake_image(image, &context);
    if (r != QV_OK) return r;
    context->gray_reusable = true;  // as in verification
    r = validate_template(context, header, header_length, template_data, template_length, score);
    destroy_context(&context);
    return r;
}

// Takes the buffers made by hand_over and the template that enrolment returns directly; the
// enrolment's own failure path releases that template by the same call.
QV_API int32_t QV_CALL qv_free_template(uint8_t* buffer) {
    qv_release_unwiped(buffer);
    return QV_OK;
}

}  // extern "C"

// Common intake of the image exports: check, copy, crop, build the context.
#pragma once
#include "common/feature_context.h"
#include "qvmoc.h"

namespace qv {

// QV_ERR_BAD_ARGUMENT when the image record cannot describe a readable image (negative
// sizes, an area beyond 32 bits, null pixels with a non-zero area).
result check_image(const fingerprint_image* image);

// Copies and crops the caller's image and builds a context of kind 0.
// QV_ERR_NO_MEMORY when memory runs out (nothing left allocated).
result intake_image(const fingerprint_image* image, feature_context** context);

// Subtype byte of the trailer C2 01 xx for finger positions 1..10, else 0.
std::uint8_t biometric_subtype(std::int32_t finger_position);

}  // namespace qv

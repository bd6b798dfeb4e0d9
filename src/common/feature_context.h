// The working record of one call: the cropped gray image and every feature
// the stages derive from it.  The context owns every buffer hung on it.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

// One minutia of the context's list (8 bytes; other stages read it).
struct minutia {
    std::int16_t x;        // column in the gray image
    std::int16_t y;        // row in the gray image
    std::uint8_t angle;    // 1/256 turn from +x toward +y
    std::uint8_t type;     // 1 ridge ending, 2 bifurcation
    std::uint8_t reserved[2];
};
static_assert(sizeof(minutia) == 8, "minutia records are 8 bytes");

constexpr std::int32_t CONTEXT_FROM_IMAGE = 0;
constexpr std::int32_t CONTEXT_CANVAS = 13;

struct feature_context {
    std::int32_t context_kind;
    std::uint8_t* gray;
    std::uint32_t gray_height;
    std::uint32_t gray_width;
    std::int32_t gray_x_dpi;
    std::int32_t gray_y_dpi;
    std::uint8_t* ridge_map;          // gray_width x gray_height, 1 = no ridge
    std::uint8_t* ridge_bits;         // packed half resolution, 1 = no ridge
    std::uint32_t ridge_bits_height;
    std::uint32_t ridge_bits_width;   // bits per row, a multiple of 8
    std::int32_t ridge_bits_x_dpi;
    std::int32_t ridge_bits_y_dpi;
    std::int32_t placement_code;      // 0 = not yet computed
    std::int32_t quality;
    std::int32_t quality_state;       // 0 = not yet computed
    minutia* minutiae;
    std::int32_t minutia_count;
    // The orientation branch's normalised canvas with its own extraction;
    // built on first use, owned by this context.
    feature_context* canvas;
    // The reference tile search's windows of this ridge map, which serve
    // every enrolment header (prepare_reference_search); null until a
    // shared verification preparation builds them.  Owned.
    std::uint32_t* search_windows;
    // Set by a caller that reads the gray image no more once the minutiae
    // are extracted: the extraction then works in the gray buffer itself,
    // which becomes the ridge map (gray is null afterwards).  One image
    // buffer fewer at the peak of the call.
    bool gray_reusable;
};

// Copies width x height pixels (or fills them with 255 when pixels is null).
// A zero area gives a context without gray image.  Null when memory runs out.
feature_context* create_context(std::int32_t kind, const std::uint8_t* pixels,
                                std::uint32_t width, std::uint32_t height,
                                std::int32_t x_dpi, std::int32_t y_dpi);

// A deep copy of every buffer the context holds (its canvas too), for a
// caller that runs several builds on one extraction.  Null when memory
// runs out (nothing left allocated).
feature_context* copy_context(const feature_context* context);

// Wipes and releases *context and sets it to null.  QV_ERR_BAD_ARGUMENT
// for a null pointer; QV_OK otherwise (also when *context is already null).
result destroy_context(feature_context** context);

}  // namespace qv

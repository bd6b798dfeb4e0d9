// The library's internal interface for its own tools: the command-line
// tool, the virtual card, the host utilities and the Python module.  Those
// include only this header and qvmoc.h; the include layer check of `make
// test` (tests/check_include_layers.cmake) refuses anything else.  It is
// not installed and not part of the ABI: it changes with the library.
// What it needs from a subsystem comes in through the headers below, so a
// tool that needs more adds the header here, not in its own file.
//
// What it offers, by purpose:
//
//  - Image analysis: the crop window, the feature context with its ridge
//    map and minutiae, the placement code and the quality of one image
//    (analyse_image below; the stage functions from the headers listed
//    under "Stages").
//  - The reference tile search of a verification and the tile windows it
//    cuts, for pictures of where the enrolled tiles were found.
//  - How promising a capture is against an enrolment header before any
//    card try (capture_figure, describe_capture), and the rule that picks
//    the capture to send (choose_capture).
//  - The card's decision on the exact bytes a card receives, and the
//    explanation of a whole host-side validation.
//  - The verification data of one image for many enrolment headers with
//    its extraction done once (prepare_shared_verification), for
//    evaluations.
//  - The card byte strings: tags, element codes and sizes, the TLV walk
//    and element writer, the enrolment header reader, the pair table cells
//    and the security levels.
//  - result_name and placement_name, and owned_buffer for the buffers the
//    four exports return.
//
// Ownership: a feature_context comes from create_context (or
// analyse_image) and goes back through destroy_context; every other buffer
// of the library comes from qv_allocate and goes back through qv_release;
// a buffer returned by an export goes back through qv_free_template, which
// owned_buffer does when it goes out of scope.
#pragma once
#include <cstdint>

#include "qvmoc.h"

// Feature context, allocation path, wipe and result codes.
#include "common/allocation.h"
#include "common/feature_context.h"
#include "common/result_codes.h"
#include "common/wipe.h"
// Card byte strings.
#include "format/card_format.h"
#include "format/enrolment_header.h"
#include "format/pair_cells.h"
#include "format/security_levels.h"
#include "format/tlv.h"
// Stages: image intake and crop, extraction, placement, quality, the
// orientation field, the ridge tiles, the reference tile search.
#include "assess/finger_placement.h"
#include "assess/quality.h"
#include "enrol/ridge_tiles.h"
#include "extract/extract_minutiae.h"
#include "interface/image_crop.h"
#include "interface/image_intake.h"
#include "orientation/block_orientations.h"
#include "verify/capture_figure.h"
#include "verify/fixed_point_rotation.h"
#include "verify/reference_tile_search.h"
#include "verify/tile_windows.h"
#include "verify/verification_driver.h"
// The card's decision and the validation explanation.
#include "validate/card_decision.h"
#include "validate/validation_explanation.h"
// Which kernel variant runs (for timing reports).
#include "kernels/kernels.h"

namespace qv {

// "QV_OK", "QV_ERR_MALFORMED", ... for the eight result codes; null for
// any other value.
const char* result_name(result code);

// "well placed", "top half weakest", "bottom half weakest", "left half
// weakest", "right half weakest", "no finger", and for 0 "not checked
// (image smaller than 180 x 180)"; null for any other value.
const char* placement_name(std::int32_t code);

// One image as the exports see it.
struct image_analysis {
    std::uint32_t crop_x, crop_y;          // where the crop's window lay in the image
    std::uint32_t crop_width, crop_height;
    feature_context* context;              // the cropped image with ridge map and minutiae; owned
    std::int32_t placement;                // PLACEMENT_* code, 0 when the image is too small to check
    std::int32_t quality;                  // 0..100 when quality_result is QV_OK
    result quality_result;                 // QV_ERR_BAD_ARGUMENT: image too small for a quality
};

// The steps analyse_image reports when one of them fails.
enum class analysis_step : std::int32_t { none = 0, crop, context, extraction, placement, quality };

// Crops a copy of width x height pixels as the exports do, builds the
// context and runs the extraction, the placement check and the quality.
// On QV_OK the caller owns out->context (destroy_context); on failure
// nothing stays allocated, out->context is null and *failed (when not
// null) names the step.
result analyse_image(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     image_analysis* out, analysis_step* failed);

// A buffer returned by one of the exports, released with qv_free_template
// when it goes out of scope.  Header-only, so every user shares one
// definition; not copyable.
struct owned_buffer {
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    owned_buffer() = default;
    owned_buffer(const owned_buffer&) = delete;
    owned_buffer& operator=(const owned_buffer&) = delete;
    ~owned_buffer() { qv_free_template(data); }
    // The bytes, or none when the export returned no buffer.
    const std::uint8_t* begin() const { return data; }
    const std::uint8_t* end() const { return data == nullptr ? data : data + length; }
};

}  // namespace qv

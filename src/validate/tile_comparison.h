// The card's comparison for templates with ridge tiles, run on the host.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "format/card_format.h"

namespace qv {

constexpr std::uint32_t RAW_LEVEL_COUNT = 8;
// Raw template levels, index 0 the most lenient: false-match-rate bounds
// (probability times 2147483647) and agreement thresholds (of 576 bits).
extern const std::int32_t level_bounds[RAW_LEVEL_COUNT];
extern const std::uint16_t level_thresholds[RAW_LEVEL_COUNT];

// Decision 0 = no match, otherwise the margin by which the combined score
// reached the threshold (raw form: 1 = match).  0, 1, 3, 11 or 14.
result compare_tiles(const std::uint8_t* moc_template, std::uint32_t template_length,
                     const std::uint8_t* data, std::uint32_t data_length, std::uint32_t* decision);
// Scores 0 or 51..100.
result compare_tile_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                             const std::uint8_t* data, std::uint32_t data_length,
                             std::int32_t* score);
result compare_raw_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                            const std::uint8_t* data, std::uint32_t data_length,
                            std::int32_t* score);

// Best agreement (0..576) of a 72-byte tile placed within two samples of
// its expected place in a 120-byte window.
std::uint32_t tile_similarity(const std::uint8_t* window, const std::uint8_t* tile);

struct element_length {
    std::uint32_t length;
    std::uint32_t header_size;  // tag plus length field; 0 for a refused form
};
// The length of the element whose one-byte tag is at p, with `available`
// bytes from p on.  header_size 0 when the length form is not 00..7F, 81
// or 82, or its bytes are not there.
element_length read_element_length(const std::uint8_t* p, std::uint32_t available);

void sort_descending(std::uint16_t* values);  // eight values

}  // namespace qv

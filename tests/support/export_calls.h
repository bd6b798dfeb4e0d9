// The three image exports wrapped so that their outputs become plain byte
// vectors (the caller's buffers released), and the strings of the older
// raw layout made from what the enrolment writes.
#pragma once
#include <cstdint>

#include "qvmoc.h"
#include "support/card_bytes.h"

namespace qv_test {

constexpr std::int32_t FAR_ONE_IN_10000 = 214748;

struct enrolment {
    std::int32_t result = -1;
    bytes header;
    bytes moc_template;
    std::int32_t quality = -1;  // stays -1 when the quality was not asked for
};

enrolment enrol(const fingerprint_image& image, std::int32_t far_value = FAR_ONE_IN_10000,
                bool with_quality = false);

struct verification {
    std::int32_t result = -1;
    bytes data;
};

verification verify(const fingerprint_image& image, const bytes& header);

struct validation {
    std::int32_t result = -1;
    std::int32_t score = -1;
};

validation validate(const fingerprint_image& image, const bytes& header, const bytes& moc_template);

// A header of the older layout (version 1) for the same finger: six of the
// tile positions and the scrambled reference tile of an enrolled header.
bytes older_layout_header(const bytes& header);

// The raw template of the same finger: tiles 1 to 6 of an enrolled template.
bytes raw_template_of(const bytes& moc_template, std::uint8_t minimum_tiles, std::uint16_t threshold);

}  // namespace qv_test

// Byte strings of the orientation path, which this library's enrolment
// never writes: an enrolment header that selects the orientation branch,
// orientation verification data, and orientation templates.
#pragma once
#include <array>
#include <cstdint>

#include "support/card_bytes.h"

namespace qv_test {

struct orientation_header_fields {
    bool with_tiles = true;
    std::array<std::uint8_t, 72> reference_tile{};  // unscrambled
    // Entry 0: the reference tile's centre on the 256 x 360 canvas.
    std::array<std::int16_t, 8> tile_x{{128, 0, 48, -48, -48, 48, 48, -48}};
    std::array<std::int16_t, 8> tile_y{{180, -48, 0, 0, 48, 48, -48, -48}};
    bytes pair_value{};  // {} = 256 cells; {1} 576; {2} 1024; {0, f} format f
    std::uint8_t data_mode = 0;
    std::uint8_t grid_rows = 21;
    std::uint8_t grid_columns = 15;
};

// C5, length, 03, [tile element,] pair element, parameter element
// 02 03 data_mode rows columns.
bytes orientation_header(const orientation_header_fields& fields);

// The orientation header of an enrolled finger: the tile element (tile
// positions and scrambled reference tile) of the header the enrolment
// wrote, 256 pair cells, the orientation mode and a 21 x 15 grid.  Empty
// when the enrolled header has no tile element.
bytes orientation_header_from_enrolment(const bytes& enrolled_header);

// C7, length, 03, 01 pair table, 03 angles, 04 strengths.
bytes orientation_verification_data(const bytes& pairs, const bytes& angles,
                                    const bytes& strengths);

// C6, length, 03, four bytes, 01 pair table, 02 parameters, 03 angles,
// 04 strengths.  parameters: unused, pair weight, angle weight, strength
// weight, threshold.
bytes orientation_template(const bytes& pairs, const std::array<std::uint8_t, 5>& parameters,
                           const bytes& angles, const bytes& strengths);

// The template an enrolment would hold for the finger that produced this
// verification data (orientation form).  False when the data is not of
// that form.
bool orientation_template_from_data(const bytes& verification_data,
                                    const std::array<std::uint8_t, 5>& parameters,
                                    bytes* moc_template);

// The pair table, angles and strengths of orientation verification data.
bool split_orientation_data(const bytes& verification_data, bytes* pairs, bytes* angles,
                            bytes* strengths);

}  // namespace qv_test

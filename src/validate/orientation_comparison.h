// The card's comparison for templates without ridge tiles.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

result compare_orientation_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                                    const std::uint8_t* data, std::uint32_t data_length,
                                    std::int32_t* score);

}  // namespace qv

#include "extract/extraction_stages.h"

namespace qv {

// Placeholders until the regularisation lands.
std::int32_t regularise_directions(std::uint8_t*, std::uint8_t**, std::int32_t, std::int32_t) {
    return 1;
}
void fill_direction_holes(std::uint8_t*, std::int32_t, std::int32_t) {}

}  // namespace qv

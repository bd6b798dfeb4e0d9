#include "extract/work_buffers.h"

namespace qv {

// Placeholders until the work buffers land.
std::int32_t allocate_extraction_buffers(extraction_buffers*, std::uint8_t*, std::uint32_t,
                                         std::uint32_t) {
    return -100;
}
void release_extraction_buffers(extraction_buffers*) {}

}  // namespace qv

#include "enrol/enrolment_header.h"

#include <cstring>

namespace qv {

void reset_parsed_header(parsed_header* header) {
    std::memset(header, 0, sizeof *header);
    header->data_mode = DATA_MODE_UNSET;
}

// Placeholders until the header format lands.
result write_enrolment_header(const header_fields*, std::uint8_t**, std::uint32_t*) {
    return QV_ERR_UNSUPPORTED;
}
result parse_enrolment_header(const std::uint8_t*, std::uint32_t, parsed_header*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv

/*
 * Answers every TLV read, search and append with QV_ERR_UNSUPPORTED; no output is written, so a
 * caller must test the result before it uses a pointer, tag or length.
 */
#include "enrol/tlv.h"

namespace qv {

// Placeholders until the TLV reader and writer land.
result read_tlv_header(const std::uint8_t*, const std::uint8_t*, std::uint32_t*, std::uint32_t*,
                       const std::uint8_t**) {
    return QV_ERR_UNSUPPORTED;
}
result find_tlv_element(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t*,
                        std::uint32_t*, const std::uint8_t**) {
    return QV_ERR_UNSUPPORTED;
}
result append_tlv(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                  const std::uint8_t*, std::uint8_t**, std::uint32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv

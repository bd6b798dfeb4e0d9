// The enrolment header parser on arbitrary bytes, as a verification or
// validation call would hand it a header read back from a card.
#include <cstdint>

#include "format/enrolment_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::exact_copy header(data, size);
    qv::parsed_header record;
    qv::reset_parsed_header(&record);
    const qv::result r = qv::parse_enrolment_header(header.data(), static_cast<std::uint32_t>(size), &record);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_NO_DATA, QV_ERR_MALFORMED, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT},
                          "parse_enrolment_header");
    if (r == QV_OK) {
        qv_fuzz::require(record.tile_count == 0 || record.tile_count == 6 || record.tile_count == 8,
                         "tile count 0, 6 or 8");
        qv_fuzz::require(record.pair_cells == 0 || record.pair_cells == 256 || record.pair_cells == 576 ||
                             record.pair_cells == 1024,
                         "pair cells 0, 256, 576 or 1024");
        qv_fuzz::require(record.header_version == 0 || record.header_version == 1 || record.header_version == 3,
                         "accepted header versions 0, 1, 3");
    }
    return 0;
}

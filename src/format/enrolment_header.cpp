#include "format/enrolment_header.h"

#include <cstring>

#include "common/allocation.h"
#include "common/byte_order.h"
#include "common/wipe.h"
#include "format/pair_cells.h"
#include "format/tile_scramble.h"
#include "format/tlv.h"

namespace qv {

namespace {

constexpr std::uint8_t HEADER_VERSION = FORMAT_VERSION;

// Older layouts (versions 0 and 1): six tile entries from value byte 2,
// then the scrambled reference tile.
constexpr std::uint32_t OLD_TILES = RAW_TILES;  // the six tiles of the raw forms
constexpr std::uint32_t OLD_TILE_START = 2;
constexpr std::uint32_t OLD_REFERENCE_START = OLD_TILE_START + OLD_TILES * TILE_ENTRY_BYTES;  // 26
constexpr std::uint32_t OLD_VALUE_BYTES = OLD_REFERENCE_START + TILE_BYTES;                   // 98

void put_16(std::uint8_t* at, std::int32_t v) {
    store_big_endian_16(at, static_cast<std::uint32_t>(v));
}

std::int32_t signed_16(const std::uint8_t* at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(load_big_endian_16(at)));
}

// Tile entries (column offset, then row offset) and the scrambled tile.
void read_tiles(const std::uint8_t* entries, std::uint32_t count, const std::uint8_t* tile,
                parsed_header* record) {
    record->tile_count = static_cast<std::int32_t>(count);
    record->tile_height = TILE_SIDE;
    record->tile_width = TILE_SIDE;
    record->window_rows = WINDOW_ROWS;
    record->window_columns = WINDOW_COLUMNS;
    for (std::uint32_t t = 0; t < count; ++t) {
        record->tile_x[t] = signed_16(entries + TILE_ENTRY_BYTES * t);
        record->tile_y[t] = signed_16(entries + TILE_ENTRY_BYTES * t + 2);
    }
    std::memcpy(record->reference_tile, tile, TILE_BYTES);
    scramble_tile(record->reference_tile, TILE_BYTES);
}

result read_pair_element(std::uint32_t tag, std::uint32_t length, const std::uint8_t* value,
                         parsed_header* record) {
    if (tag != PAIR_ELEMENT_TAG) return QV_ERR_MALFORMED;
    // An empty element stands for size code 0, thus 256 cells, and has no value[0] to read.
    const std::uint8_t size_code = length == 0 ? 0 : value[0];
    const pair_table_size* size = pair_size_of_code(size_code);
    if (size == nullptr) return QV_ERR_MALFORMED;
    record->pair_cells = static_cast<std::int32_t>(size->cells);
    // Only a length of exactly 2 brings a format byte; with any other length the default applies.
    record->pair_format = length == 2 ? value[1] : PAIR_FORMAT_DISTANCES;
    return QV_OK;
}

}  // namespace

void reset_parsed_header(parsed_header* header) {
    std::memset(header, 0, sizeof *header);
    // A data mode read from a header is one byte, 0 to 255, so this value can only mean that none
    // was read.
    header->data_mode = DATA_MODE_UNSET;
}

result write_enrolment_header(const header_fields* fields, std::uint8_t** out,
                              std::uint32_t* out_length) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (fields == nullptr || out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;

    tlv_builder elements;
    // The count only decides whether the element is written. All eight entries go out whatever it
    // says, so unused offsets need defined values too.
    if (fields->surrounding_tile_count != 0) {
        std::uint8_t tile_element[HEADER_TILE_ELEMENT_BYTES];
        for (std::uint32_t i = 0; i < STORED_TILES; ++i) {
            put_16(tile_element + TILE_ENTRY_BYTES * i, fields->tile_column_offset[i]);
            put_16(tile_element + TILE_ENTRY_BYTES * i + 2, fields->tile_row_offset[i]);
        }
        std::uint8_t* tile = tile_element + STORED_TILES * TILE_ENTRY_BYTES;
        std::memcpy(tile, fields->centre_tile, TILE_BYTES);
        scramble_tile(tile, TILE_BYTES);
        const result r = elements.append(TILE_ELEMENT_TAG, HEADER_TILE_ELEMENT_BYTES, tile_element);
        // Wiped before the result is tested, so that the stack copy goes on failure as well.
        secure_wipe(tile_element, sizeof tile_element);
        if (r != QV_OK) return r;
    }
    if (fields->pair_cells != 0) {
        const pair_table_size* size = pair_size_of_cells(fields->pair_cells);
        if (size == nullptr) return QV_ERR_UNSUPPORTED;
        // 256 cells, the default size, go without a size code.
        const std::uint32_t code_length = size->size_code != 0 ? 1 : 0;
        // 576 cells give the bytes 01 01 01, and 256 cells give 01 00.
        const result r = elements.append(PAIR_ELEMENT_TAG, code_length,
                                         code_length != 0 ? &size->size_code : nullptr);
        if (r != QV_OK) return r;
    }
    // With tiles and 576 cells the value is 1 + 106 + 3 = 110 bytes, so the header starts C5 6E
    // 03. The caller has to free it.
    return elements.wrap(HEADER_TAG, &HEADER_VERSION, 1, out, out_length);
}

result parse_enrolment_header(const std::uint8_t* header, std::uint32_t length,
                              parsed_header* record) {
    if (record == nullptr) return QV_ERR_BAD_ARGUMENT;
    std::uint32_t tag = 0, n = 0;
    const std::uint8_t* v = nullptr;
    result r = find_tlv_element(header, length, 0, &tag, &n, &v);
    if (r != QV_OK) return r;
    if (tag != HEADER_TAG) return QV_ERR_BAD_ARGUMENT;
    if (n == 0) return QV_ERR_MALFORMED;
    // Set before the version is checked, so the caller can see it even when the version is
    // unsupported.
    record->header_version = v[0];

    if (v[0] == 0 || v[0] == 1) {
        if (n < OLD_VALUE_BYTES) return QV_ERR_MALFORMED;
        read_tiles(v + OLD_TILE_START, OLD_TILES, v + OLD_REFERENCE_START, record);
        return QV_OK;
    }
    if (v[0] != HEADER_VERSION) return QV_ERR_UNSUPPORTED;

    const std::uint8_t* inner = v + 1;
    const std::uint32_t inner_length = n - 1;
    std::uint32_t element_tag = 0, element_length = 0;
    const std::uint8_t* element = nullptr;
    r = find_tlv_element(inner, inner_length, 0, &element_tag, &element_length, &element);
    if (r != QV_OK) return r;
    if (element_tag == TILE_ELEMENT_TAG) {
        if (element_length < HEADER_TILE_ELEMENT_BYTES) return QV_ERR_MALFORMED;
        read_tiles(element, STORED_TILES, element + STORED_TILES * TILE_ENTRY_BYTES, record);
        // The pair element is optional after the tiles.
        if (find_tlv_element(inner, inner_length, 1, &element_tag, &element_length, &element) != QV_OK)
            return QV_OK;
    } else {
        record->tile_count = 0;
    }
    // At this point element is the first one if there were no tiles, otherwise the second; either
    // must be the pair element.
    r = read_pair_element(element_tag, element_length, element, record);
    if (r != QV_OK) return r;

    // A header without a third element is complete and leaves data_mode as it was.
    if (find_tlv_element(inner, inner_length, 2, &element_tag, &element_length, &element) != QV_OK)
        return QV_OK;
    if (element_tag != PARAMETER_ELEMENT_TAG || element_length != HEADER_PARAMETER_BYTES)
        return QV_ERR_MALFORMED;
    record->data_mode = element[0];
    record->grid_rows = element[1];
    record->grid_columns = element[2];
    return QV_OK;
}

}  // namespace qv

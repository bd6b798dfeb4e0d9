/*
 * Writes the enrolment header and reads it back. The writer collects up to two elements, tiles
 * then pair-table size, puts the version byte before them and wraps the result in one outer
 * element. The reader opens that wrapper, branches on the version byte and takes the inner
 * elements by position, accepting a third one that this writer does not produce. Older versions
 * have a fixed layout without inner elements.
 */
#include "enrol/enrolment_header.h"

#include <cstring>

#include "common/allocation.h"
#include "common/wipe.h"
#include "enrol/ridge_tiles.h"
#include "enrol/tlv.h"

namespace qv {

namespace {

constexpr std::uint32_t HEADER_TAG = 0xC5;
constexpr std::uint8_t HEADER_VERSION = 0x03;
constexpr std::uint32_t TILE_ELEMENT_TAG = 0x00;
constexpr std::uint32_t PAIR_ELEMENT_TAG = 0x01;
constexpr std::uint32_t PARAMETER_ELEMENT_TAG = 0x02;
constexpr std::uint32_t HEADER_TILES = 8;
constexpr std::uint32_t TILE_ENTRY_BYTES = 4;  // column offset, row offset
constexpr std::uint32_t TILE_ELEMENT_BYTES = HEADER_TILES * TILE_ENTRY_BYTES + TILE_BYTES;  // 104

// Older layouts (versions 0 and 1): six tile entries from value byte 2,
// then the scrambled reference tile.
constexpr std::uint32_t OLD_TILES = 6;
constexpr std::uint32_t OLD_TILE_START = 2;
constexpr std::uint32_t OLD_REFERENCE_START = OLD_TILE_START + OLD_TILES * TILE_ENTRY_BYTES;  // 26
constexpr std::uint32_t OLD_VALUE_BYTES = OLD_REFERENCE_START + TILE_BYTES;                   // 98

constexpr std::int32_t TILE_SAMPLES = 24;
constexpr std::int32_t WINDOW_ROWS = 30;
constexpr std::int32_t WINDOW_COLUMNS = 32;
constexpr std::int32_t DEFAULT_PAIR_FORMAT = 5;

// Value bytes of the pair element for a table size; false for an unknown one.
bool pair_element_code(std::uint32_t pair_cells, std::uint8_t* code, std::uint32_t* code_length) {
    // 256 cells is the default size and is written as an empty value; read_pair_element turns the
    // empty value back into 256.
    switch (pair_cells) {
        case 256: *code_length = 0; return true;
        case 576: code[0] = 1; *code_length = 1; return true;
        case 1024: code[0] = 2; *code_length = 1; return true;
        default: return false;
    }
}

// Keeps the low 16 bits, high byte first: -5 becomes FF FB. Offsets outside -32768..32767 would
// not survive the round trip.
void put_16(std::uint8_t* at, std::int32_t v) {
    const auto bits = static_cast<std::uint32_t>(v);
    at[0] = static_cast<std::uint8_t>(bits >> 8);
    at[1] = static_cast<std::uint8_t>(bits);
}

// Inverse of put_16: FF FB is 65531 as unsigned and comes back as -5 through the 16-bit signed
// cast.
std::int32_t signed_16(const std::uint8_t* at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] << 8 | at[1]));
}

// Tile entries (column offset, then row offset) and the scrambled tile.
void read_tiles(const std::uint8_t* entries, std::uint32_t count, const std::uint8_t* tile,
                parsed_header* record) {
    record->tile_count = static_cast<std::int32_t>(count);
    // The header carries no tile or window size, so fixed values are filled in; 24 x 24 samples at
    // one bit each make the 72 bytes copied below.
    record->tile_height = TILE_SAMPLES;
    record->tile_width = TILE_SAMPLES;
    record->window_rows = WINDOW_ROWS;
    record->window_columns = WINDOW_COLUMNS;
    for (std::uint32_t t = 0; t < count; ++t) {
        record->tile_x[t] = signed_16(entries + TILE_ENTRY_BYTES * t);
        record->tile_y[t] = signed_16(entries + TILE_ENTRY_BYTES * t + 2);
    }
    std::memcpy(record->reference_tile, tile, TILE_BYTES);
    // The writer applies the same call to the plain tile, so reading back depends on scramble_tile
    // undoing itself when applied twice.
    scramble_tile(record->reference_tile, TILE_BYTES);
}

result read_pair_element(std::uint32_t tag, std::uint32_t length, const std::uint8_t* value,
                         parsed_header* record) {
    if (tag != PAIR_ELEMENT_TAG) return QV_ERR_MALFORMED;
    // The length is tested first because an empty element has no value byte to read.
    const std::uint8_t size_code = length == 0 ? 0 : value[0];
    switch (size_code) {
        case 0: record->pair_cells = 256; break;
        case 1: record->pair_cells = 576; break;
        case 2: record->pair_cells = 1024; break;
        default: return QV_ERR_MALFORMED;
    }
    // Only a value of exactly two bytes carries a format; an empty or one-byte value, as written
    // here, gets 5.
    record->pair_format = length == 2 ? value[1] : DEFAULT_PAIR_FORMAT;
    return QV_OK;
}

}  // namespace

// To be called before parse_enrolment_header, which sets only the fields it finds a source for:
// without a parameter element, data_mode keeps the value set here.
void reset_parsed_header(parsed_header* header) {
    std::memset(header, 0, sizeof *header);
    header->data_mode = DATA_MODE_UNSET;
}

result write_enrolment_header(const header_fields* fields, std::uint8_t** out,
                              std::uint32_t* out_length) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (fields == nullptr || out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;

    std::uint8_t* elements = nullptr;
    std::uint32_t elements_length = 0;
    // A non-zero count writes all eight entries whatever its value; zero leaves the tile element
    // out.
    if (fields->surrounding_tile_count != 0) {
        std::uint8_t tile_element[TILE_ELEMENT_BYTES];
        for (std::uint32_t i = 0; i < HEADER_TILES; ++i) {
            put_16(tile_element + TILE_ENTRY_BYTES * i, fields->tile_column_offset[i]);
            put_16(tile_element + TILE_ENTRY_BYTES * i + 2, fields->tile_row_offset[i]);
        }
        std::uint8_t* tile = tile_element + HEADER_TILES * TILE_ENTRY_BYTES;
        std::memcpy(tile, fields->centre_tile, TILE_BYTES);
        scramble_tile(tile, TILE_BYTES);
        const result r = append_tlv(nullptr, 0, TILE_ELEMENT_TAG, TILE_ELEMENT_BYTES, tile_element,
                                    &elements, &elements_length);
        // Wiped before the result is tested, so the stack copy is cleared on failure too.
        secure_wipe(tile_element, sizeof tile_element);
        if (r != QV_OK) return r;
    }
    if (fields->pair_cells != 0) {
        std::uint8_t code[1] = {0};
        std::uint32_t code_length = 0;
        if (!pair_element_code(fields->pair_cells, code, &code_length)) {
            // elements is still null when no tiles were written, which qv_release accepts.
            qv_release(elements);
            return QV_ERR_UNSUPPORTED;
        }
        std::uint8_t* longer = nullptr;
        std::uint32_t longer_length = 0;
        const result r = append_tlv(elements, elements_length, PAIR_ELEMENT_TAG, code_length,
                                    code_length != 0 ? code : nullptr, &longer, &longer_length);
        // append_tlv has delivered the joined elements in a new buffer or failed; either way the
        // old one is finished with.
        qv_release(elements);
        if (r != QV_OK) return r;
        elements = longer;
        elements_length = longer_length;
    }

    const std::uint32_t value_length = elements_length + 1;
    auto* value = static_cast<std::uint8_t*>(qv_allocate(value_length));
    if (value == nullptr) {
        qv_release(elements);
        return QV_ERR_NO_MEMORY;
    }
    value[0] = HEADER_VERSION;
    if (elements_length != 0) std::memcpy(value + 1, elements, elements_length);
    qv_release(elements);
    const result r = append_tlv(nullptr, 0, HEADER_TAG, value_length, value, out, out_length);
    qv_release(value);
    return r;
}

// Fills the record as it goes, so after a failure it may be partly written, starting with
// header_version.
result parse_enrolment_header(const std::uint8_t* header, std::uint32_t length,
                              parsed_header* record) {
    if (record == nullptr) return QV_ERR_BAD_ARGUMENT;
    std::uint32_t tag = 0, n = 0;
    const std::uint8_t* v = nullptr;
    result r = find_tlv_element(header, length, 0, &tag, &n, &v);
    if (r != QV_OK) return r;
    if (tag != HEADER_TAG) return QV_ERR_BAD_ARGUMENT;
    if (n == 0) return QV_ERR_MALFORMED;
    record->header_version = v[0];

    if (v[0] == 0 || v[0] == 1) {
        // 98 bytes are 2 leading bytes, 6 entries of 4 and the 72-byte tile; longer values are
        // accepted and the rest ignored.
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
        if (element_length < TILE_ELEMENT_BYTES) return QV_ERR_MALFORMED;
        read_tiles(element, HEADER_TILES, element + HEADER_TILES * TILE_ENTRY_BYTES, record);
        // The pair element is optional after the tiles.
        if (find_tlv_element(inner, inner_length, 1, &element_tag, &element_length, &element) != QV_OK)
            return QV_OK;
    } else {
        // Without tiles the first element must be the pair element; read_pair_element rejects any
        // other tag.
        record->tile_count = 0;
    }
    r = read_pair_element(element_tag, element_length, element, record);
    if (r != QV_OK) return r;

    if (find_tlv_element(inner, inner_length, 2, &element_tag, &element_length, &element) != QV_OK)
        return QV_OK;
    if (element_tag != PARAMETER_ELEMENT_TAG || element_length != 3) return QV_ERR_MALFORMED;
    record->data_mode = element[0];
    record->grid_rows = element[1];
    record->grid_columns = element[2];
    return QV_OK;
}

}  // namespace qv

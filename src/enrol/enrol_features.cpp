/*
 * Turns the extracted minutiae and ridge bits into the two buffers an enrolment hands out. The
 * pair table and the ridge tiles are collected in one stack record, then split: the eight
 * surrounding tiles and the pair table go to the template, while the centre tile and the offsets
 * go to the header. Neither output is set until both buffers exist, so a caller never receives one
 * without the other.
 */
#include "enrol/enrol_features.h"

#include <cstring>

#include "common/allocation.h"
#include "common/wipe.h"
#include "enrol/moc_template.h"
#include "enrol/ridge_tiles.h"
#include "format/enrolment_header.h"
#include "format/pair_table.h"

namespace qv {

namespace {

constexpr std::uint32_t ENROLMENT_PAIR_CELLS = 256;
constexpr std::uint32_t ENROLMENT_TILES = TILE_SLOTS;

// The working records of one enrolment; they hold ridge tiles and pair
// distances of the finger, so they are wiped however the call ends.
struct enrolment_records {
    tile_set tiles;
    header_fields header;
    template_fields moc;
    // Clearing the raw bytes works only while all members stay plain data; one with a constructor
    // or owned memory would be overwritten here and in the destructor.
    enrolment_records() { std::memset(this, 0, sizeof *this); }
    ~enrolment_records() { secure_wipe(this, sizeof *this); }
    enrolment_records(const enrolment_records&) = delete;
    enrolment_records& operator=(const enrolment_records&) = delete;
};

}  // namespace

result enrol_features(const feature_context* context, const security_level* level,
                      std::uint8_t** header, std::int32_t* header_length,
                      std::uint8_t** moc_template, std::int32_t* template_length) {
    if (header == nullptr || header_length == nullptr || moc_template == nullptr ||
        template_length == nullptr)
        return QV_ERR_BAD_ARGUMENT;
    *header = nullptr;
    *header_length = 0;
    *moc_template = nullptr;
    *template_length = 0;
    // Tested after the outputs are cleared, so that this failure too leaves them null and 0.
    if (context == nullptr || level == nullptr) return QV_ERR_BAD_ARGUMENT;

    enrolment_records records;
    records.tiles.tile_count = ENROLMENT_TILES;
    records.header.pair_cells = ENROLMENT_PAIR_CELLS;

    result r = build_pair_table(context->minutiae, context->minutia_count, ENROLMENT_PAIR_CELLS,
                                records.moc.pair_table, &records.moc.pair_length);
    // Early returns need no clean-up up to here: the record is on the stack and its destructor
    // wipes it.
    if (r != QV_OK) return r;
    r = build_ridge_tiles(context, &records.tiles);
    if (r != QV_OK) return r;

    records.moc.far_value = level->stored_far_value;
    records.moc.level_byte = level->code & 0xFFu;
    records.header.surrounding_tile_count = STORED_TILES;
    for (std::uint32_t i = 0; i < STORED_TILES; ++i) {
        // Tiles 1 to 8 surround the centre tile 0, in the same order in
        // the template (the tiles) and in the header (their offsets).
        std::memcpy(records.moc.tiles[i], records.tiles.tiles[i + 1], TILE_BYTES);
        records.header.tile_row_offset[i] = records.tiles.tile_row[i + 1];
        records.header.tile_column_offset[i] = records.tiles.tile_column[i + 1];
    }
    std::memcpy(records.header.centre_tile, records.tiles.tiles[0], TILE_BYTES);

    // Locals hold the buffers until the last step that can fail has passed.
    std::uint8_t* header_bytes = nullptr;
    std::uint32_t header_bytes_length = 0;
    r = write_enrolment_header(&records.header, &header_bytes, &header_bytes_length);
    if (r != QV_OK) return r;
    std::uint8_t* template_bytes = nullptr;
    std::uint32_t template_bytes_length = 0;
    r = write_moc_template(&records.moc, level->code, &level->parameters, &template_bytes,
                           &template_bytes_length);
    if (r != QV_OK) {
        // The header is already complete here and no one else has its address, so it has to be
        // released or it would leak.
        qv_release(header_bytes);
        return r;
    }
    *header = header_bytes;
    *header_length = static_cast<std::int32_t>(header_bytes_length);
    *moc_template = template_bytes;
    *template_length = static_cast<std::int32_t>(template_bytes_length);
    return QV_OK;
}

}  // namespace qv

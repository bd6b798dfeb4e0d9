// The byte strings exchanged with the card: their outer tags, element
// tags, version bytes and fixed sizes.  Writers and readers on both sides
// of the exchange take them from here, so that they cannot drift apart.
#pragma once
#include <cstdint>

namespace qv {

// Outer tags.
constexpr std::uint32_t HEADER_TAG = 0xC5;        // enrolment header
constexpr std::uint32_t TEMPLATE_TAG = 0xC6;      // match-on-card template
constexpr std::uint32_t VERIFICATION_TAG = 0xC7;  // verification data
constexpr std::uint32_t SUBTYPE_TAG = 0xC2;       // finger position trailer of the header
// The first byte of a raw template (no TLV at all).
constexpr std::uint8_t RAW_TEMPLATE_MARK = 0x00;

// The first value byte of every outer element this library writes: header
// version, template version and verification data form are all 3.
constexpr std::uint8_t FORMAT_VERSION = 0x03;

// Inner element tags.  0x00 holds tiles (template, header) or windows
// (verification data); 0x02 the card's decision parameters (template) or
// the data mode and grid (header).
constexpr std::uint32_t TILE_ELEMENT_TAG = 0x00;
constexpr std::uint32_t PAIR_ELEMENT_TAG = 0x01;
constexpr std::uint32_t PARAMETER_ELEMENT_TAG = 0x02;
constexpr std::uint32_t ANGLE_ELEMENT_TAG = 0x03;
constexpr std::uint32_t STRENGTH_ELEMENT_TAG = 0x04;

// Before its inner elements a template holds the version byte and the
// four bytes of the stored false-match rate; verification data only the
// form byte.
constexpr std::uint32_t TEMPLATE_PREFIX_BYTES = 5;
constexpr std::uint32_t VERIFICATION_PREFIX_BYTES = 1;

// Ridge tiles: 24 x 24 samples, 3 bytes per row, leftmost sample in bit 7.
constexpr std::uint32_t TILE_SIDE = 24;
constexpr std::uint32_t TILE_ROW_BYTES = 3;
constexpr std::uint32_t TILE_BYTES = TILE_SIDE * TILE_ROW_BYTES;  // 72
// Agreeing samples of one tile placement at most.
constexpr std::uint32_t TILE_SAMPLES = TILE_SIDE * TILE_SIDE;  // 576
// The centre (reference) tile and the eight tiles around it.
constexpr std::uint32_t TILE_SLOTS = 9;
constexpr std::uint32_t STORED_TILES = TILE_SLOTS - 1;

// Verification windows: 30 rows of 32 samples (4 bytes) at half resolution.
constexpr std::uint32_t WINDOW_ROWS = 30;
constexpr std::uint32_t WINDOW_COLUMNS = 32;
constexpr std::uint32_t WINDOW_ROW_BYTES = WINDOW_COLUMNS / 8;
constexpr std::uint32_t WINDOW_BYTES = WINDOW_ROWS * WINDOW_ROW_BYTES;  // 120

// The header's tile element: for each stored tile its column and row
// offsets (two signed 16-bit numbers), then the scrambled centre tile.
constexpr std::uint32_t TILE_ENTRY_BYTES = 4;
constexpr std::uint32_t HEADER_TILE_ELEMENT_BYTES = STORED_TILES * TILE_ENTRY_BYTES + TILE_BYTES;  // 104

// The raw forms: a template of six tiles and the six windows it is
// compared with.
constexpr std::uint32_t RAW_TILES = 6;
constexpr std::uint32_t RAW_TILE_OFFSET = 6;  // tiles start after the six-byte raw prefix
constexpr std::uint32_t RAW_TEMPLATE_BYTES = RAW_TILE_OFFSET + RAW_TILES * TILE_BYTES;  // 438
constexpr std::uint32_t RAW_VERIFICATION_BYTES = RAW_TILES * WINDOW_BYTES;            // 720

// Parameter elements.
constexpr std::uint32_t TEMPLATE_PARAMETER_BYTES = 3;  // tile weight, pair weight, threshold
constexpr std::uint32_t HEADER_PARAMETER_BYTES = 3;    // data mode, grid rows, grid columns

}  // namespace qv

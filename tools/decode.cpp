#include "decode.h"

#include <cstdio>

#include "internal_api/internal_api.h"

namespace qvtool {

// A negative threshold is turned away before the cast, which would make 4294967295 of -1. Callers
// must expect a null pointer, meaning that no level fits.
const security_level_info* level_of_template(std::int32_t stored_far_value, int threshold) {
    if (threshold < 0) return nullptr;
    return qv::level_of_template(stored_far_value, static_cast<std::uint32_t>(threshold));
}

std::string result_name(int code) {
    const char* name = qv::result_name(code);
    return std::string(name != nullptr ? name : "unknown result") + " (" + std::to_string(code) + ")";
}

namespace {

constexpr std::size_t WINDOW_BYTES = qv::WINDOW_BYTES;
constexpr std::size_t RAW_TEMPLATE_BYTES = qv::RAW_TEMPLATE_BYTES;
constexpr std::size_t RAW_DATA_BYTES = qv::RAW_VERIFICATION_BYTES;
// 8 tiles of 72 bytes, 576 in all: the exact length a tile element must have before its tiles are
// given names.
constexpr std::size_t STORED_TILE_BYTES = qv::STORED_TILES * qv::TILE_BYTES;

// digits is a minimum: shorter values are padded with zeros, longer ones printed in full. A 32-bit
// value needs at most eight digits, so with the small widths used here the buffer is large enough.
std::string hex(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
    return buffer;
}

// Holds offsets instead of pointers, so an element from an inner walk can index the whole file
// just like an outer one.
struct element {
    std::size_t offset;        // of the tag, from the start of the file
    std::uint32_t tag;
    std::uint32_t length;
    std::size_t value_offset;  // of the value, from the start of the file
};

// Walks the elements of bytes[begin, end) with the library's reader.  A
// malformed element is refused with the reader's code.
std::vector<element> walk(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end,
                          const char* where, std::size_t* unreadable_from = nullptr) {
    std::vector<element> elements;
    const std::uint8_t* base = bytes.data();
    std::size_t p = begin;
    while (p < end) {
        std::uint32_t tag = 0, length = 0;
        const std::uint8_t* value = nullptr;
        // The reader is given base + end as its limit, so an inner walk is bounded by the outer
        // element and not by the end of the file.
        const qv::result r = qv::read_tlv_header(base + p, base + end, &tag, &length, &value);
        // A caller that passes unreadable_from accepts a damaged tail: the walk stops there and
        // returns what it has. A damaged first element still throws, so such a caller may use
        // elements[0] if the range was not empty. The variable is left alone when everything could
        // be read, so the caller must preset it to a value that means "nothing unreadable".
        if (r != QV_OK && unreadable_from != nullptr && !elements.empty()) {
            *unreadable_from = p;  // the readers stop before this element
            return elements;
        }
        if (r != QV_OK)
            throw decode_error(std::string(where) + ": the element at offset " + std::to_string(p) +
                                   " is cut short or has a refused length form; the library's TLV reader gives " +
                                   result_name(r),
                               r);
        const auto value_offset = static_cast<std::size_t>(value - base);
        elements.push_back({p, tag, length, value_offset});
        // The next element starts right after this value. With the tag at 0, the value at 2 and a
        // length of 5, the next p is 7. An element of length 0 still moves p forward, past its tag
        // and length bytes.
        p = value_offset + length;
    }
    return elements;
}

// The JSON form of one element. Tags up to 0xFF get two hex digits, larger ones four; element_line
// uses the same rule.
report describe(const element& e) {
    return report::object()
        .set("offset", e.offset)
        .set("tag", hex(e.tag, e.tag > 0xFF ? 4 : 2))
        .set("length", e.length)
        .set("value_offset", e.value_offset);
}

report describe_all(const std::vector<element>& elements) {
    report list = report::array();
    for (const element& e : elements) list.push(describe(e));
    return list;
}

std::string element_line(const element& e, int depth) {
    char line[128];
    // Two spaces of indent per level, then the tag; the + 2 skips the "0x" that hex puts in front.
    // The pointer into the temporary string is good only within this statement, where it is copied
    // into tag.
    const std::string tag = std::string(static_cast<std::size_t>(depth) * 2, ' ') + (hex(e.tag, e.tag > 0xFF ? 4 : 2).c_str() + 2);
    std::snprintf(line, sizeof line, "%6zu  %-8s %6u  %zu", e.offset, tag.c_str(), e.length, e.value_offset);
    return line;
}

// The outer elements, the first with its inner ones: objects for JSON, one
// line per element (offset, tag, length, value offset) for people.
report element_table(const std::vector<element>& top, const std::vector<element>& inner, bool for_json) {
    report out = report::array();
    if (!for_json) {
        out.push("offset  tag      length  value at");
        for (std::size_t i = 0; i < top.size(); ++i) {
            out.push(element_line(top[i], 0));
            // Inner elements are listed under the first outer one because the decoders look inside
            // that one alone.
            if (i == 0)
                for (const element& e : inner) out.push(element_line(e, 1));
        }
        return out;
    }
    for (std::size_t i = 0; i < top.size(); ++i) {
        report e = describe(top[i]);
        if (i == 0) e.set("inner", describe_all(inner));
        out.push(e);
    }
    return out;
}

// Returns null when the tag is absent. The pointer leads into the vector passed in, so that vector
// must outlive it and stay unchanged.
const element* find_tag(const std::vector<element>& elements, std::uint32_t tag) {
    const element* found = nullptr;
    for (const element& e : elements)
        if (e.tag == tag) found = &e;  // a later element of the same tag counts
    return found;
}

// A bit picture: '#' ridge (bit 0), '.' no ridge (bit 1).
report bit_picture(const std::uint8_t* bytes, std::size_t rows, std::size_t bytes_per_row) {
    // The highest bit of a byte is the leftmost dot. 0x3F, binary 00111111, becomes "##......".
    // Each line has eight characters per byte of the row.
    report lines = report::array();
    for (std::size_t r = 0; r < rows; ++r) {
        std::string line;
        for (std::size_t b = 0; b < bytes_per_row; ++b)
            for (int bit = 7; bit >= 0; --bit) line += (bytes[r * bytes_per_row + b] >> bit & 1) ? '.' : '#';
        lines.push(line);
    }
    return lines;
}

// The compressed pair table: runs of 1..9 empty cells, single cells of 10..255.
report decode_pair_table(const std::uint8_t* table, std::size_t length, bool for_json) {
    std::vector<int> cells;
    std::size_t zero_bytes = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = table[i];
        if (b == 0) {
            ++zero_bytes;
            cells.push_back(0);  // the card counts a 0 byte as one empty cell
        } else if (b <= qv::LONGEST_EMPTY_RUN) {
            // One byte stands for that many empty cells. The bytes 3, 40, 9 expand to 13 cells:
            // three empty, one of 40, nine empty.
            cells.insert(cells.end(), b, 0);
        } else {
            cells.push_back(b);
        }
        // Keeps a long element from growing the list without limit. A byte adds at most nine
        // cells, so the list ends at 4105 at most, and the cell count reported below then covers
        // only the bytes read so far.
        if (cells.size() > 4096) break;
    }
    report out = report::object();
    out.set("compressed_length", length);
    out.set("cells", cells.size());
    std::size_t filled = 0;
    for (const int c : cells) filled += c != 0;
    out.set("filled_cells", filled);
    if (zero_bytes != 0) out.set("zero_bytes", zero_bytes);
    // The side is looked up only for a count that fits the pair buffer; 0 stands for "no square
    // table". The valid counts 256, 576 and 1024 give sides of 16, 24 and 32.
    const std::size_t side =
        cells.size() <= qv::PAIR_BUFFER_SIZE
            ? static_cast<std::size_t>(qv::pair_table_side(static_cast<std::uint32_t>(cells.size())))
            : 0;
    // The counts gathered so far are still returned, but no grid: without a side the cells cannot
    // be laid out in rows.
    if (side == 0) {
        out.set("note", "the runs do not add up to 256, 576 or 1024 cells");
        return out;
    }
    out.set("side", side);
    report grid = report::array();
    for (std::size_t r = 0; r < side; ++r) {
        if (for_json) {
            report row = report::array();
            for (std::size_t c = 0; c < side; ++c) row.push(cells[r * side + c]);
            grid.push(row);
        } else {
            std::string line;
            for (std::size_t c = 0; c < side; ++c) {
                // Cells are at most 255, so a width of four keeps the columns lined up with a
                // space between them, and the text fits the buffer.
                char cell[8];
                const int v = cells[r * side + c];
                if (v == 0) std::snprintf(cell, sizeof cell, "%4s", ".");
                else std::snprintf(cell, sizeof cell, "%4d", v);
                line += cell;
            }
            grid.push(line);
        }
    }
    out.set("grid", grid);
    return out;
}

// The cast makes each byte a plain integer, so the list shows numbers.
report byte_values(const std::uint8_t* p, std::size_t n) {
    report values = report::array();
    for (std::size_t i = 0; i < n; ++i) values.push(static_cast<int>(p[i]));
    return values;
}

// Only whole windows are counted and drawn. 720 bytes make 6 windows; 250 bytes make 2, with a
// note about the 10 left over.
report windows(const std::uint8_t* p, std::size_t length, bool pictures) {
    report out = report::object();
    out.set("count", length / WINDOW_BYTES);
    if (length % WINDOW_BYTES != 0) out.set("note", std::to_string(length % WINDOW_BYTES) + " bytes beyond the last whole 120-byte window");
    if (pictures) {
        report list = report::array();
        for (std::size_t w = 0; w < length / WINDOW_BYTES; ++w) list.push(bit_picture(p + w * WINDOW_BYTES, qv::WINDOW_ROWS, qv::WINDOW_ROW_BYTES));
        out.set("pictures", list);
    }
    return out;
}

// Without names the tiles are numbered from 0. With names the array must have at least count
// entries, which is why the template decoder passes stored_tile_names only for an element of
// exactly the full size.
report tiles(const std::uint8_t* p, std::size_t count, bool pictures, const char* const* names) {
    report out = report::object();
    out.set("count", count);
    if (pictures) {
        report list = report::object();
        for (std::size_t t = 0; t < count; ++t)
            list.set(names != nullptr ? names[t] : "tile " + std::to_string(t), bit_picture(p + t * qv::TILE_BYTES, qv::TILE_SIDE, qv::TILE_ROW_BYTES));
        out.set("pictures", list);
    }
    return out;
}

// The order is that of the tiles in the template and of the offsets in the header: the index into
// this array is the tile's position there.
const char* const stored_tile_names[qv::STORED_TILES] = {"below", "above", "right", "left",
                                          "below left", "below right", "above right", "above left"};

// end must not exceed the file size, since the subtraction is unsigned. Callers come here only
// when something follows the outer element.
report trailing(const std::vector<std::uint8_t>& bytes, std::size_t end) {
    return report(std::to_string(bytes.size() - end) + " bytes after the outer element, which no reader looks at");
}

// An unlisted code gives a fixed phrase instead of an error, so an unusual subtype does not stop
// the rest of the header from being shown.
const char* finger_name(int subtype) {
    static const struct { int code; const char* name; } names[] = {
        {0x25, "right thumb"}, {0x29, "right index"}, {0x2D, "right middle"}, {0x31, "right ring"},
        {0x35, "right little"}, {0x26, "left thumb"}, {0x2A, "left index"}, {0x2E, "left middle"},
        {0x32, "left ring"}, {0x36, "left little"}};
    for (const auto& n : names)
        if (n.code == subtype) return n.name;
    return "not a finger position code";
}

// Two readings side by side: the walk supplies the element table, while the library's parser
// decides whether the header is accepted and supplies the values shown.
report decode_header(const std::vector<std::uint8_t>& bytes, bool for_json) {
    // The parser reads only the first element: what follows it need not be
    // readable, and neither need the inner elements after the ones it uses.
    std::size_t unreadable = bytes.size();
    // top[0] can be relied on below: the file is not empty, and the walk throws if its first
    // element is unreadable. unreadable stays at the file size when the whole file could be
    // walked.
    const std::vector<element> top = walk(bytes, 0, bytes.size(), "enrolment header", &unreadable);
    qv::parsed_header parsed;
    qv::reset_parsed_header(&parsed);
    const qv::result r = qv::parse_enrolment_header(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    if (r != QV_OK)
        throw decode_error("enrolment header: the library's header parser refuses it with " + result_name(r), r);

    report out = report::object();
    out.set("kind", "enrolment header");
    out.set("length", bytes.size());
    const element& outer = top[0];
    out.set("version", parsed.header_version);
    std::vector<element> inner;
    // The value starts with one version byte, so the inner elements begin at value_offset + 1 and
    // exist only if the length is above 1. For other versions just the outer elements are listed.
    if (parsed.header_version == 3 && outer.length > 1) {
        // 0 can stand for "all readable" because an inner element never starts at offset 0, where
        // the outer tag is.
        std::size_t inner_unreadable = 0;
        inner = walk(bytes, outer.value_offset + 1, outer.value_offset + outer.length, "enrolment header",
                     &inner_unreadable);
        if (inner_unreadable != 0)
            out.set("note", "the inner element at offset " + std::to_string(inner_unreadable) +
                                " cannot be read; the parser stops before it");
    }
    out.set("elements", element_table(top, inner, for_json));
    out.set("tile_count", parsed.tile_count);
    if (parsed.tile_count > 0) {
        report offsets = report::array();
        for (int t = 0; t < parsed.tile_count; ++t) {
            if (for_json) {
                offsets.push(report::object().set("column", parsed.tile_x[t]).set("row", parsed.tile_y[t]));
            } else {
                char line[80];
                // The names apply only when the header has the full number of stored tiles; with
                // any other count a position would not match its name, so the column is left
                // blank.
                std::snprintf(line, sizeof line, "%d %-12s column %+4d, row %+4d", t + 1,
                              parsed.tile_count == static_cast<int>(qv::STORED_TILES) ? stored_tile_names[t] : "", parsed.tile_x[t], parsed.tile_y[t]);
                offsets.push(line);
            }
        }
        out.set("tile_offsets", offsets);
        out.set("window", report::object().set("rows", parsed.window_rows).set("columns", parsed.window_columns));
        out.set("reference_tile", bit_picture(parsed.reference_tile, qv::TILE_SIDE, qv::TILE_ROW_BYTES));
    }
    if (parsed.pair_cells != 0)
        out.set("pair_table", report::object().set("cells", parsed.pair_cells).set("format", parsed.pair_format));
    else
        out.set("pair_table", "none asked for");
    // Parameters are optional in a header. When present, data mode 0 is shown as the orientation
    // branch and any other value as tile windows.
    if (parsed.data_mode != qv::DATA_MODE_UNSET) {
        out.set("parameters", report::object()
                                  .set("data_mode", parsed.data_mode)
                                  .set("branch", parsed.data_mode == 0 ? "orientation" : "tile windows")
                                  .set("grid_rows", parsed.grid_rows)
                                  .set("grid_columns", parsed.grid_columns));
    } else {
        out.set("parameters", "none (verification cuts tile windows)");
    }
    // Starts at 1 because the subtype is looked for beside the outer element, not inside it. The
    // length must be 1 as a single byte is read.
    for (std::size_t i = 1; i < top.size(); ++i) {
        if (top[i].tag == qv::SUBTYPE_TAG && top[i].length == 1) {
            const int subtype = bytes[top[i].value_offset];
            out.set("biometric_subtype", report::object().set("code", hex(static_cast<std::uint32_t>(subtype), 2)).set("finger", finger_name(subtype)));
        }
    }
    // Covers only the bytes where the outer walk had to stop. Readable elements after the first
    // already appear in the element table.
    if (unreadable < bytes.size())
        out.set("trailing", std::to_string(bytes.size() - unreadable) + " bytes from offset " + std::to_string(unreadable) +
                                " that are no TLV element; no reader looks at them");
    return out;
}

// Handles the raw template of fixed size, told by its first byte, and the tagged one, which holds
// either tiles or orientation data. The file must not be empty; decode_bytes sees to that.
report decode_template(const std::vector<std::uint8_t>& bytes, bool pictures, bool for_json) {
    report out = report::object();
    if (bytes[0] == qv::RAW_TEMPLATE_MARK) {
        out.set("kind", "raw template");
        // Reached with a wrong size only when the caller named the kind, since identify_bytes
        // takes this mark for a template only at the right size.
        if (bytes.size() != RAW_TEMPLATE_BYTES)
            throw decode_error("raw template: " + std::to_string(bytes.size()) +
                                   " bytes, not 438; the tile comparison gives " + result_name(QV_ERR_WRONG_SIZE),
                               QV_ERR_WRONG_SIZE);
        out.set("length", bytes.size());
        out.set("minimum_matching_tiles", static_cast<int>(bytes[1]));
        // Two bytes, high one first: 01 2C gives 1 * 256 + 44 = 300.
        out.set("agreement_threshold", bytes[2] << 8 | bytes[3]);
        out.set("tiles", tiles(bytes.data() + qv::RAW_TILE_OFFSET, qv::RAW_TILES, pictures, nullptr));
        return out;
    }
    // The comparison reads the outer element only: bytes after it that are
    // no element are reported, not refused.
    std::size_t unreadable = bytes.size();
    const std::vector<element> top = walk(bytes, 0, bytes.size(), "template", &unreadable);
    const element& outer = top[0];
    if (outer.tag != qv::TEMPLATE_TAG)
        throw decode_error("template: the outer tag is " + hex(outer.tag, 2) + ", not C6", QV_ERR_WRONG_PREFIX);
    out.set("kind", "match-on-card template");
    out.set("length", bytes.size());
    // Must come before value[0] to value[4] are read below, as a shorter value would not hold
    // them.
    if (outer.length < qv::TEMPLATE_PREFIX_BYTES)
        throw decode_error("template: the value holds " + std::to_string(outer.length) +
                               " bytes, too few for its version and false-match rate",
                           QV_ERR_MALFORMED);
    const std::uint8_t* value = bytes.data() + outer.value_offset;
    if (value[0] != qv::FORMAT_VERSION)
        throw decode_error("template: version byte " + hex(value[0], 2) + ", not 03; the tile comparison gives " +
                               result_name(QV_ERR_WRONG_PREFIX) + ", the orientation comparison " +
                               result_name(QV_ERR_UNSUPPORTED),
                           QV_ERR_WRONG_PREFIX);
    // No unreadable_from here: a damaged element inside the template is an error, while damage
    // after the outer element is merely reported.
    const std::vector<element> inner = walk(bytes, outer.value_offset + qv::TEMPLATE_PREFIX_BYTES, outer.value_offset + outer.length, "template");
    out.set("elements", element_table(top, inner, for_json));
    out.set("version", 3);
    // Four bytes, high one first. The first is made unsigned before the shift because a set top
    // bit would not fit a signed int. 00 00 53 E2 gives 21474.
    const std::int32_t far = static_cast<std::int32_t>(static_cast<std::uint32_t>(value[1]) << 24 | value[2] << 16 | value[3] << 8 | value[4]);
    out.set("stored_far_value", far);
    // The rate is stored as a fraction of 2147483647, the largest signed 32-bit value: 21474 comes
    // out as about 0.00001, one in 100000.
    out.set("stored_false_match_rate", far / 2147483647.0);

    // An orientation template must start with these four elements in this order and have no tile
    // element at all; anything else is shown as a tile template. The size test comes first as it
    // guards the indexing.
    const bool orientation = inner.size() >= 4 && inner[0].tag == qv::PAIR_ELEMENT_TAG &&
                             inner[1].tag == qv::PARAMETER_ELEMENT_TAG && inner[2].tag == qv::ANGLE_ELEMENT_TAG &&
                             inner[3].tag == qv::STRENGTH_ELEMENT_TAG && find_tag(inner, qv::TILE_ELEMENT_TAG) == nullptr;
    out.set("form", orientation ? "orientation template (no tiles)" : "tile template");
    // The tile count is rounded down to whole tiles. An element of another size than the full set
    // is still shown, with numbered tiles and a note.
    if (const element* t = find_tag(inner, qv::TILE_ELEMENT_TAG)) {
        report tile_report = tiles(bytes.data() + t->value_offset, t->length / qv::TILE_BYTES, pictures, t->length == STORED_TILE_BYTES ? stored_tile_names : nullptr);
        if (t->length != STORED_TILE_BYTES) tile_report.set("note", "the comparison reads 8 tiles of 72 bytes (576), this element holds " + std::to_string(t->length));
        out.set("tiles", tile_report);
    }
    if (const element* p = find_tag(inner, qv::PAIR_ELEMENT_TAG))
        out.set("pair_table", decode_pair_table(bytes.data() + p->value_offset, p->length, for_json));
    else
        out.set("pair_table", "absent (no minutia pairs at enrolment)");
    if (const element* q = find_tag(inner, qv::PARAMETER_ELEMENT_TAG)) {
        const std::uint8_t* v = bytes.data() + q->value_offset;
        // Bytes past the end of the element read as 0, so a short parameter element can be shown
        // without reading into whatever follows it. With a length of 2 the match threshold comes
        // out as 0.
        const auto byte_at = [&](std::uint32_t i) { return i < q->length ? static_cast<int>(v[i]) : 0; };
        // The two forms place their bytes differently: the threshold is byte 4 in an orientation
        // template but byte 2 in a tile template.
        if (orientation) {
            out.set("parameters", report::object()
                                      .set("pair_weight", byte_at(1))
                                      .set("angle_weight", byte_at(2))
                                      .set("strength_weight", byte_at(3))
                                      .set("threshold", byte_at(4)));
        } else {
            report params = report::object()
                                .set("tile_weight", byte_at(0))
                                .set("pair_weight", byte_at(1))
                                .set("match_threshold", byte_at(2));
            if (q->length != qv::TEMPLATE_PARAMETER_BYTES) params.set("note", "parameter element of " + std::to_string(q->length) + " bytes, not 3");
            out.set("parameters", params);
            // The level depends on the stored rate and the threshold together. If no level fits
            // the pair, the entry is left out.
            if (const security_level_info* level = level_of_template(far, byte_at(2)))
                out.set("security_level", report::object().set("code", hex(level->code, 5)).set("rate", level->name));
            if (byte_at(0) + byte_at(1) == 0)
                out.set("warning", "tile and pair weights are both 0: the comparison gives " + result_name(QV_ERR_NO_DATA));
        }
    } else if (!orientation) {
        out.set("warning", "no parameter element: the comparison gives " + result_name(QV_ERR_NO_DATA));
    }
    // Indexes 2 and 3 are valid here because the orientation test has already checked the number
    // and order of the elements.
    if (orientation) {
        out.set("angles", byte_values(bytes.data() + inner[2].value_offset, inner[2].length));
        out.set("strengths", byte_values(bytes.data() + inner[3].value_offset, inner[3].length));
    }
    if (top.size() > 1 || outer.value_offset + outer.length < bytes.size())
        out.set("trailing", trailing(bytes, outer.value_offset + outer.length));
    return out;
}

// Anything that does not start with the verification tag is taken as the raw form, which has no
// structure to check except its length of 720 bytes, or six windows.
report decode_verification(const std::vector<std::uint8_t>& bytes, bool pictures, bool for_json) {
    report out = report::object();
    if (bytes[0] != qv::VERIFICATION_TAG) {
        out.set("kind", "verification data");
        out.set("form", "raw tile form");
        if (bytes.size() != RAW_DATA_BYTES)
            throw decode_error("verification data: " + std::to_string(bytes.size()) +
                                   " bytes without the C7 tag, not the 720 bytes of the raw tile form; the comparison gives " +
                                   result_name(QV_ERR_WRONG_SIZE),
                               QV_ERR_WRONG_SIZE);
        out.set("length", bytes.size());
        out.set("windows", windows(bytes.data(), bytes.size(), pictures));
        return out;
    }
    // Stricter than the header and template decoders: bytes after the outer element that form no
    // element make the walk throw.
    const std::vector<element> top = walk(bytes, 0, bytes.size(), "verification data");
    const element& outer = top[0];
    out.set("kind", "verification data");
    out.set("length", bytes.size());
    // The length is tested first, so the version byte is read only if the value has one.
    if (outer.length < qv::VERIFICATION_PREFIX_BYTES || bytes[outer.value_offset] != qv::FORMAT_VERSION)
        throw decode_error("verification data: the value does not start with the form byte 03; the comparison gives " +
                               result_name(QV_ERR_WRONG_PREFIX),
                           QV_ERR_WRONG_PREFIX);
    const std::vector<element> inner = walk(bytes, outer.value_offset + qv::VERIFICATION_PREFIX_BYTES, outer.value_offset + outer.length, "verification data");
    out.set("elements", element_table(top, inner, for_json));
    // One angle or strength element is enough to make this the orientation form, which must then
    // pass the strict order check below. The tile form finds its elements by tag, in any order.
    const bool orientation = find_tag(inner, qv::ANGLE_ELEMENT_TAG) != nullptr || find_tag(inner, qv::STRENGTH_ELEMENT_TAG) != nullptr;
    out.set("form", orientation ? "orientation TLV form" : "tile TLV form");
    if (orientation) {
        if (inner.size() < 3 || inner[0].tag != qv::PAIR_ELEMENT_TAG || inner[1].tag != qv::ANGLE_ELEMENT_TAG ||
            inner[2].tag != qv::STRENGTH_ELEMENT_TAG)
            throw decode_error("verification data: orientation elements not in the order 01, 03, 04; the comparison gives " +
                                   result_name(QV_ERR_MALFORMED),
                               QV_ERR_MALFORMED);
        // An element of length 0 is reported as no table and not run through the table decoder.
        out.set("pair_table", inner[0].length == 0 ? report("none (length 0)")
                                                   : decode_pair_table(bytes.data() + inner[0].value_offset, inner[0].length, for_json));
        // The block count is the length of the angle element, one byte for each block.
        out.set("blocks", inner[1].length);
        out.set("angles", byte_values(bytes.data() + inner[1].value_offset, inner[1].length));
        out.set("strengths", byte_values(bytes.data() + inner[2].value_offset, inner[2].length));
    } else {
        if (const element* w = find_tag(inner, qv::TILE_ELEMENT_TAG))
            out.set("windows", windows(bytes.data() + w->value_offset, w->length, pictures));
        else
            out.set("windows", "none");
        if (const element* p = find_tag(inner, qv::PAIR_ELEMENT_TAG))
            out.set("pair_table", decode_pair_table(bytes.data() + p->value_offset, p->length, for_json));
        else
            out.set("pair_table", "none");
    }
    if (top.size() > 1 || outer.value_offset + outer.length < bytes.size())
        out.set("trailing", trailing(bytes, outer.value_offset + outer.length));
    return out;
}

}  // namespace

// Goes by the first byte before the size, so a 720-byte string starting with C5 or C6 counts as a
// header or a template. The raw template mark counts only together with its exact size, which
// leaves raw verification data starting with 00 to the size test. automatic as a result means that
// nothing fitted.
byte_kind identify_bytes(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return byte_kind::automatic;
    if (bytes[0] == qv::HEADER_TAG) return byte_kind::header;
    if (bytes[0] == qv::TEMPLATE_TAG || (bytes[0] == qv::RAW_TEMPLATE_MARK && bytes.size() == RAW_TEMPLATE_BYTES))
        return byte_kind::template_data;
    if (bytes[0] == qv::VERIFICATION_TAG || bytes.size() == RAW_DATA_BYTES) return byte_kind::verification_data;
    return byte_kind::automatic;
}

// The default also serves automatic, for bytes whose kind is not settled.
const char* byte_kind_name(byte_kind kind) {
    switch (kind) {
    case byte_kind::header: return "enrolment header";
    case byte_kind::template_data: return "match-on-card template";
    case byte_kind::verification_data: return "verification data";
    default: return "byte string";
    }
}

// A kind named by the caller is not checked against identify_bytes; the chosen decoder refuses
// bytes that do not suit it.
report decode_bytes(const std::vector<std::uint8_t>& bytes, byte_kind kind, bool pictures, bool for_json) {
    // Has to come first: identification and two of the decoders look at bytes[0], and all of them
    // expect a first element.
    if (bytes.empty()) throw decode_error("the file is empty; the library's TLV reader gives " + result_name(QV_ERR_NO_DATA), QV_ERR_NO_DATA);
    // The limit is 16777215 bytes, which also keeps the later conversion of the size to 32 bits
    // lossless.
    if (bytes.size() > 0xFFFFFFu)
        throw decode_error("the file is larger than any TLV element can be", QV_ERR_MALFORMED);
    if (kind == byte_kind::automatic) {
        kind = identify_bytes(bytes);
        if (kind == byte_kind::automatic)
            throw decode_error("not an enrolment header (C5), template (C6, or 00 with 438 bytes) or verification data "
                               "(C7, or 720 raw bytes): it starts with " + hex(bytes[0], 2) + " and has " +
                                   std::to_string(bytes.size()) + " bytes",
                               QV_ERR_WRONG_PREFIX);
    }
    switch (kind) {
    case byte_kind::header: return decode_header(bytes, for_json);
    case byte_kind::template_data: return decode_template(bytes, pictures, for_json);
    // automatic cannot arrive here, as it was either resolved or refused above, so the default
    // means verification data.
    default: return decode_verification(bytes, pictures, for_json);
    }
}

}  // namespace qvtool

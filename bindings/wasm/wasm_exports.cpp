// What the WebAssembly module offers beside the four exports: buffers for
// the caller's inputs, the heap in use, and two views of the library's own work for the
// inspector page.  Both views are written as JSON text into a buffer the
// caller releases with qvw_free; the inspection appends the ridge map.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

#include "internal_api/internal_api.h"
#include "qvmoc.h"

namespace {

// A JSON object built field by field; the values here are numbers,
// booleans, nested objects and arrays only.
class json {
public:
    // Goes through long long, so signed values and 32-bit unsigned ones print unchanged.
    json& number(const char* key, long long v) { return raw(key, std::to_string(v)); }
    json& boolean(const char* key, bool v) { return raw(key, v ? "true" : "false"); }
    // The nested object is rendered at this call; fields added to v afterwards do not reach the
    // parent.
    json& object(const char* key, const json& v) { return raw(key, v.text()); }
    // Neither the key nor the value is escaped or checked. The value must already be complete JSON
    // text, so a caller that wants a string supplies the quotes itself.
    json& raw(const char* key, const std::string& value) {
        // An empty body_ marks the first field, so the comma goes in front of later ones only: x =
        // 3 and then y = 4 builds "x":3,"y":4, and text() adds the braces.
        if (!body_.empty()) body_ += ',';
        body_ += '"';
        body_ += key;
        body_ += "\":";
        body_ += value;
        return *this;
    }
    std::string text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

// Same comma scheme as json, for elements that are already JSON text. An element must not be empty
// text, because an empty body_ is what marks the first one. With no push at all, text() gives [],
// which is still valid.
class json_array {
public:
    json_array& push(const std::string& value) {
        if (!body_.empty()) body_ += ',';
        body_ += value;
        return *this;
    }
    std::string text() const { return "[" + body_ + "]"; }

private:
    std::string body_;
};

// Hands `text` followed by `extra` bytes to the caller: a 4-byte
// little-endian length of the text, the text, the extra bytes.
std::int32_t hand_over(const std::string& text, const std::uint8_t* extra, std::size_t extra_length,
                       std::uint8_t** out, std::int32_t* out_length) {
    // The 4 length bytes are part of the total: 10 bytes of text and 6 extra bytes make 20, with
    // the text at offset 4 and the extra bytes at offset 14.
    const std::size_t total = 4 + text.size() + extra_length;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(total));
    // The out parameters are not touched on this path. Both exported callers set them to null and
    // 0 beforehand, so a failed call leaves nothing to release.
    if (buffer == nullptr) return QV_ERR_NO_MEMORY;
    const auto n = static_cast<std::uint32_t>(text.size());
    // Shifting writes the low byte first whatever the byte order of the machine: a length of 300
    // (0x12C) becomes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) buffer[k] = static_cast<std::uint8_t>(n >> (8 * k));
    // No terminating zero is copied; a reader has to take the end of the text from the length.
    std::memcpy(buffer + 4, text.data(), text.size());
    // qvw_explain passes a null extra with length 0, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (extra_length != 0) std::memcpy(buffer + 4 + text.size(), extra, extra_length);
    *out = buffer;
    *out_length = static_cast<std::int32_t>(total);
    return QV_OK;
}

// Ties the context to the scope, so the early error returns of the exports release it too. Do not
// copy a holder: both copies would destroy the same context.
struct context_holder {
    qv::feature_context* context = nullptr;
    ~context_holder() { qv::destroy_context(&context); }
};

// The nine enrolment tiles of the context's ridge map, in gray pixels.
std::string enrolment_tiles(const qv::feature_context* ctx) {
    json_array tiles;
    // Without a ridge map of sufficient size the result is an empty array and not an error, so the
    // "tiles" field is present in either case.
    if (ctx->ridge_bits == nullptr || ctx->ridge_bits_width < qv::MIN_RIDGE_SIDE ||
        ctx->ridge_bits_height < qv::MIN_RIDGE_SIDE)
        return tiles.text();
    // Signed, so that an offset to the left of or above the map stays negative where unsigned
    // arithmetic would wrap.
    const auto side = static_cast<std::int32_t>(qv::TILE_SIDE);
    // Top left corner of the tile centred in the map: 100 rows and a side of 40 would give row 30.
    const std::int32_t r0 = (static_cast<std::int32_t>(ctx->ridge_bits_height) - side) / 2;
    const std::int32_t c0 = (static_cast<std::int32_t>(ctx->ridge_bits_width) - side) / 2;
    // Entries follow the slot order, so their index is the slot number. Positions are counted in
    // ridge map cells, two gray pixels each way: corner 30, side 40 and step 1 would give 2 * (30
    // + 40) = 140.
    for (std::uint32_t t = 0; t < qv::TILE_SLOTS; ++t)
        tiles.push(json()
                       .number("x", 2 * (c0 + side * qv::TILE_COLUMN_STEP[t]))
                       .number("y", 2 * (r0 + side * qv::TILE_ROW_STEP[t]))
                       .number("side", 2 * side)
                       .text());
    return tiles.text();
}

// Where the enrolled reference tile was found and the windows verification
// would cut around the other tiles; `fields` gets the result.
qv::result reference_and_windows(const qv::feature_context* ctx, const std::uint8_t* header,
                                 std::int32_t header_length, json* fields) {
    qv::parsed_header parsed;
    qv::reset_parsed_header(&parsed);
    const qv::result r = qv::parse_enrolment_header(header, static_cast<std::uint32_t>(header_length), &parsed);
    // Written before the first return, so the page learns the parser's result even when the header
    // is refused.
    fields->number("header_result", r);
    // A header that does not parse, or that lists no tiles, is a finding and not a failure: the
    // inspection goes on without "reference" and "windows".
    if (r != QV_OK || parsed.tile_count == 0) return QV_OK;
    qv::tile_search_result found{};
    const qv::result s = qv::find_reference_tile(ctx, &parsed, &found);
    // A failed search, by contrast, is passed up, and qvw_inspect then returns the error without
    // any text.
    if (s != QV_OK) return s;
    // One index serves the rotation steps, scores, columns and rows alike.
    const std::int32_t best = found.best;
    // The cast reduces the step modulo 256, so a step of -3 would be looked up as 253.
    const auto angle = static_cast<std::uint8_t>(qv::rotation_steps[best]);
    const std::uint32_t w = ctx->gray_width, h = ctx->gray_height, square = qv::SEARCH_SQUARE_SIDE;
    // Centres the square on the image. The sizes are unsigned, so each branch subtracts the
    // smaller from the larger and the sign is set afterwards: with a square of 256, a width of 300
    // gives 22 and a width of 200 gives -28.
    const std::int32_t square_x = w >= square ? static_cast<std::int32_t>((w - square) / 2)
                                              : -static_cast<std::int32_t>((square - w) / 2);
    const std::int32_t square_y = h >= square ? static_cast<std::int32_t>((h - square) / 2)
                                              : -static_cast<std::int32_t>((square - h) / 2);
    // A header with pair cells cuts windows whatever the score; without them the best score has to
    // reach the minimum. The flag is only reported here: the windows below are listed either way.
    const bool cuts = parsed.pair_cells != 0 || found.score[best] >= qv::MIN_REFERENCE_SCORE;
    fields->object("reference", json()
                                    .number("step", qv::rotation_steps[best])
                                    .number("sine_q16", qv::sine_q16(angle))
                                    .number("cosine_q16", qv::cosine_q16(angle))
                                    .number("score", found.score[best])
                                    .number("minimum", qv::MIN_REFERENCE_SCORE)
                                    .number("column", found.column[best])
                                    .number("row", found.row[best])
                                    .number("square_x", square_x)
                                    .number("square_y", square_y)
                                    .number("square_side", square)
                                    .number("tile_side", 2 * qv::TILE_SIDE)
                                    .boolean("cuts_windows", cuts));
    json_array windows;
    // The canvas is the image with a margin on both sides, hence twice the margin in each
    // direction.
    const std::uint32_t canvas_w = w + 2 * qv::CANVAS_MARGIN_X, canvas_h = h + 2 * qv::CANVAS_MARGIN_Y;
    for (std::int32_t t = 0; t < parsed.tile_count; ++t) {
        // Mind the argument order: tile_window_place takes width before height,
        // window_inside_canvas takes canvas height before canvas width.
        const qv::window_place place = qv::window_inside_canvas(
            qv::tile_window_place(w, h, found.column[best], found.row[best], parsed.tile_x[t], parsed.tile_y[t]),
            canvas_h, canvas_w);
        // Taking the margin off turns canvas positions into image positions. A window that starts
        // inside the margin gets a negative coordinate: 5 with a margin of 20 becomes -15.
        windows.push(json()
                         .number("x", place.x - static_cast<std::int32_t>(qv::CANVAS_MARGIN_X))
                         .number("y", place.y - static_cast<std::int32_t>(qv::CANVAS_MARGIN_Y))
                         .number("width", qv::WINDOW_PIXEL_COLUMNS)
                         .number("height", qv::WINDOW_PIXEL_ROWS)
                         .text());
    }
    fields->raw("windows", windows.text());
    return QV_OK;
}

std::string decision_json(const qv::card_decision& d) {
    json_array similarity;
    // The second condition caps the loop at CARD_DECISION_TILES entries even when tile_count is
    // larger.
    for (std::uint32_t k = 0; k < d.tile_count && k < qv::CARD_DECISION_TILES; ++k)
        similarity.push(std::to_string(d.similarity[k]));
    return json()
        .number("code", d.code)
        .number("score", d.score)
        .number("kind", static_cast<std::int32_t>(d.kind))
        .number("reason", static_cast<std::int32_t>(d.reason))
        .raw("similarity", similarity.text())
        .boolean("tiles_present", d.tiles_present)
        .boolean("pairs_present", d.pairs_present)
        .number("tile_score", d.tile_score)
        .number("pair_score", d.pair_score)
        .number("tile_weight", d.tile_weight)
        .number("pair_weight", d.pair_weight)
        .number("combined", d.combined)
        .number("threshold", d.threshold)
        .number("minimum_tiles", d.minimum_tiles)
        .number("raw_level", d.raw_level)
        .number("angle_score", d.angle_score)
        .number("strength_score", d.strength_score)
        .text();
}

}  // namespace

extern "C" {

// The used attribute keeps the function in the module although no C++ code here calls it. Null
// means either a length of zero or less, or that the heap is exhausted; a negative length must not
// reach malloc, where it would turn into a huge size.
__attribute__((used)) void* qvw_alloc(std::int32_t length) {
    return length > 0 ? std::malloc(static_cast<std::size_t>(length)) : nullptr;
}

// Releases buffers from qvw_alloc as well as results of the two views. Null is accepted, so a
// caller may release the out pointer of a failed call.
__attribute__((used)) void qvw_free(void* buffer) { std::free(buffer); }

// Bytes allocated on the module's heap now: equal before and after a call
// that leaves nothing behind.
__attribute__((used)) std::int32_t qvw_heap_in_use() { return static_cast<std::int32_t>(mallinfo().uordblks); }

// What the library sees in one image: the kernel variant it runs, where
// it was cropped, the placement and quality, the minutiae, the enrolment
// tiles and, given an enrolment header (header_length > 0), where the
// reference tile was found and the windows.  The ridge map of the crop
// (1 = ridge) follows the text.
__attribute__((used)) std::int32_t qvw_inspect(const fingerprint_image* image, const std::uint8_t* header,
                                               std::int32_t header_length, std::uint8_t** out,
                                               std::int32_t* out_length) {
    // Checked first because the next two lines write through both pointers; after them, each error
    // return leaves a null buffer and length 0.
    if (out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;
    qv::result r = image == nullptr ? QV_ERR_BAD_ARGUMENT : qv::check_image(image);
    if (r != QV_OK) return r;
    if (image->width == 0 || image->height == 0) return QV_ERR_BAD_ARGUMENT;
    // A length of 0 means that no header was given, and the pointer is then not looked at.
    if (header_length < 0 || (header_length > 0 && header == nullptr)) return QV_ERR_BAD_ARGUMENT;
    qv::image_analysis seen{};
    r = qv::analyse_image(image->pixels, static_cast<std::uint32_t>(image->width),
                          static_cast<std::uint32_t>(image->height), &seen, nullptr);
    if (r != QV_OK) return r;
    // From here on the holder releases the context at each return, so ctx must not be used beyond
    // this function.
    context_holder holder;
    holder.context = seen.context;
    qv::feature_context* ctx = seen.context;

    json fields;
    // The json class has no string method, so the quotes are added by hand; the name must contain
    // nothing that JSON would have to escape.
    fields.raw("kernels", std::string("\"") + qv::kernels().name + "\"");
    fields.object("crop", json()
                              .number("x", seen.crop_x)
                              .number("y", seen.crop_y)
                              .number("width", seen.crop_width)
                              .number("height", seen.crop_height));
    // A placement without a name yields an empty string, while its number is still reported.
    const char* placement_words = qv::placement_name(seen.placement);
    fields.number("placement", seen.placement)
        .raw("placement_words", std::string("\"") + (placement_words != nullptr ? placement_words : "") + "\"");
    // A quality step that did not succeed is shown to the page as its result code and does not end
    // the inspection.
    fields.number("quality_result", seen.quality_result).number("quality", seen.quality);

    json_array minutiae;
    for (std::int32_t k = 0; k < ctx->minutia_count; ++k) {
        const qv::minutia& m = ctx->minutiae[k];
        // Plain arrays keep a long list short. The reader goes by position: x, y, angle, type.
        minutiae.push("[" + std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.angle) + "," +
                      std::to_string(m.type) + "]");
    }
    fields.raw("minutiae", minutiae.text());
    fields.raw("tiles", enrolment_tiles(ctx));
    if (header_length > 0) {
        r = reference_and_windows(ctx, header, header_length, &fields);
        if (r != QV_OK) return r;
    }

    const std::size_t pixels = static_cast<std::size_t>(ctx->gray_width) * ctx->gray_height;
    // The string serves as a byte buffer; zero bytes inside it do no harm because its length is
    // passed separately.
    std::string ridges(pixels, '\0');
    // The sense is inverted: a 0 in the library's map becomes 1, and other values become 0.
    if (ctx->ridge_map != nullptr)
        for (std::size_t i = 0; i < pixels; ++i) ridges[i] = ctx->ridge_map[i] == 0 ? 1 : 0;
    // Width times height is the number of bytes after the text. Without a map both are 0 and no
    // bytes are appended.
    fields.number("ridge_width", ctx->ridge_map != nullptr ? ctx->gray_width : 0);
    fields.number("ridge_height", ctx->ridge_map != nullptr ? ctx->gray_height : 0);
    return hand_over(fields.text(), reinterpret_cast<const std::uint8_t*>(ridges.data()),
                     ctx->ridge_map != nullptr ? pixels : 0, out, out_length);
}

// The validation of image against (header, template) with the figures of
// every step and the card's decision.
__attribute__((used)) std::int32_t qvw_explain(const fingerprint_image* image, const std::uint8_t* header,
                                               std::int32_t header_length, const std::uint8_t* moc_template,
                                               std::int32_t template_length, std::uint8_t** out,
                                               std::int32_t* out_length) {
    if (out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;
    // A refusal by check_image is reported as a bad argument whatever its own code was, unlike in
    // qvw_inspect, which passes that code on.
    if (image == nullptr || qv::check_image(image) != QV_OK) return QV_ERR_BAD_ARGUMENT;
    qv::feature_context* context = nullptr;
    const qv::result intake = qv::intake_image(image, &context);
    if (intake != QV_OK) return intake;
    context_holder holder;
    holder.context = context;
    // Zeroed first, so figures of steps that were not reached read as 0 or false.
    qv::validation_explanation e{};
    // The outcome of the validation arrives in e.code and travels inside the text. A return value
    // of QV_OK therefore says that an explanation was produced, not that the finger matched.
    qv::explain_validation(context, header, header_length, moc_template, template_length, &e);
    const std::string text = json()
                                 .number("code", e.code)
                                 .number("score", e.score)
                                 .number("reason", static_cast<std::int32_t>(e.reason))
                                 .boolean("finger_present", e.finger_present)
                                 .number("data_mode", e.data_mode)
                                 .number("pair_cells", e.pair_cells)
                                 .boolean("searched", e.searched)
                                 .number("search_rotation", e.search_rotation)
                                 .number("search_score", e.search_score)
                                 .number("search_minimum", e.search_minimum)
                                 .number("data_length", e.data_length)
                                 .raw("decision", decision_json(e.decision))
                                 .text();
    return hand_over(text, nullptr, 0, out, out_length);
}

}  // extern "C"

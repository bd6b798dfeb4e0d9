/*
 * Turns one analysis of a fingerprint image into a structured report, xyt text, an ISO 19794-2
 * record or a black and white ridge map. The first three take their minutiae from placed(), which
 * moves them from the crop into the caller's image, and then apply their own rules for axes,
 * angles and types. The ridge map reads the feature context directly and keeps the context's own
 * size. The analysis is only read, so the exports can be called in any order.
 */
#include "feature_export.h"

#include <cmath>
#include <cstdio>

namespace qvtool {

namespace {

const char* type_name(std::uint8_t type) {
    return type == 1 ? "ending" : type == 2 ? "bifurcation" : "other";
}

// m points into the context's minutiae, so the list must not outlive the analysis it came from.
struct placed_minutia {
    std::uint32_t x, y;  // in the caller's image
    const qv::minutia* m;
};

// Adds the crop's corner to each position: a minutia at x 100 in a crop that starts at x 40 lands
// at 140. Order is kept, and no minutiae give an empty list.
std::vector<placed_minutia> placed(const analysis& features) {
    std::vector<placed_minutia> out;
    const qv::feature_context* c = features.context.get();
    for (std::int32_t i = 0; i < c->minutia_count; ++i) {
        const qv::minutia& m = c->minutiae[i];
        out.push_back({features.crop.x + static_cast<std::uint16_t>(m.x), features.crop.y + static_cast<std::uint16_t>(m.y), &m});
    }
    return out;
}

// High byte first, whatever the machine's own order: 197 becomes 00 C5. Bits above the low 16 are
// dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

report features_report(const analysis& features, const gray_image& image) {
    report out = report::object();
    out.set("image", report::object().set("width", image.width).set("height", image.height));
    out.set("crop", report::object()
                        .set("x", features.crop.x)
                        .set("y", features.crop.y)
                        .set("width", features.crop.width)
                        .set("height", features.crop.height));
    out.set("placement", report::object().set("code", features.placement).set("words", placement_words(features.placement)));
    // The key is present either way; without a quality result it holds an empty report value
    // rather than a number that could pass for a score.
    if (features.quality_result == QV_OK) out.set("quality", features.quality);
    else out.set("quality", report());
    report list = report::array();
    for (const placed_minutia& p : placed(features)) {
        list.push(report::object()
                      .set("x", p.x)
                      .set("y", p.y)
                      .set("crop_x", static_cast<int>(static_cast<std::uint16_t>(p.m->x)))
                      .set("crop_y", static_cast<int>(static_cast<std::uint16_t>(p.m->y)))
                      .set("angle", static_cast<int>(p.m->angle))
                      .set("angle_degrees", p.m->angle * 360.0 / 256.0)
                      .set("type", type_name(p.m->type)));
    }
    out.set("minutia_count", list.items().size());
    out.set("minutiae", list);
    out.set("conventions", "x right, y down from the top-left pixel of the image; crop_x, crop_y in the cropped image; "
                           "angle in 1/256 turn from +x towards +y (clockwise on screen), as the library counts it");
    return out;
}

// Works in 1/256 turns and converts last. A counter-clockwise angle of 64 turns to 192, which is
// 270 degrees; 200 wraps to 72, which is 101.25 and rounds to 101.
int xyt_theta(std::uint8_t angle) {
    const int opposite = (counter_clockwise(angle) + 128) % 256;  // half a turn
    return static_cast<int>(std::lround(opposite * 360.0 / 256.0)) % 360;
}

std::string features_xyt(const analysis& features, const gray_image& image) {
    std::string out;
    const int quality = features.quality_result == QV_OK ? features.quality : 0;
    for (const placed_minutia& p : placed(features)) {
        char line[64];
        // Here y counts up from the bottom edge, so row 100 of a 400-pixel image becomes 300. Each
        // line repeats the quality of the whole image, or 0 when there is none.
        std::snprintf(line, sizeof line, "%u %u %d %d\n", p.x, image.height - p.y, xyt_theta(p.m->angle), quality);
        out += line;
    }
    return out;
}

std::vector<std::uint8_t> features_iso19794_2(const analysis& features, const gray_image& image,
                                              int finger_position) {
    std::vector<placed_minutia> list = placed(features);
    // Minutiae beyond the limit are dropped by list position, not by quality. This has to come
    // before the length and count are worked out.
    if (list.size() > 255) list.resize(255);  // the count is one byte
    // Must equal the bytes written below: record header, view header, six per minutia and the
    // closing extended-data length. 40 minutiae give 270, stored as 00 00 01 0E.
    const std::uint32_t length = 24 + 4 + 6 * static_cast<std::uint32_t>(list.size()) + 2;
    std::vector<std::uint8_t> out = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    put16(out, 0);  // capture equipment: no certification, vendor-neutral id 0
    put16(out, image.width);
    put16(out, image.height);
    put16(out, 197);  // pixels per cm at 500 dpi
    put16(out, 197);
    out.push_back(1);  // one finger view
    out.push_back(0);  // reserved
    out.push_back(static_cast<std::uint8_t>(finger_position >= 0 && finger_position <= 10 ? finger_position : 0));
    out.push_back(0x00);  // view 0, impression type 0 (live-scan plain)
    out.push_back(static_cast<std::uint8_t>(features.quality_result == QV_OK ? features.quality : 0));
    out.push_back(static_cast<std::uint8_t>(list.size()));
    for (const placed_minutia& p : list) {
        const std::uint32_t type = p.m->type == 1 ? 1u : p.m->type == 2 ? 2u : 0u;
        // The type takes the top two bits and x the lower 14: type 2 at x 300 gives 0x812C. The
        // mask keeps a large x out of the type bits.
        put16(out, type << 14 | (p.x & 0x3FFFu));
        put16(out, p.y & 0x3FFFu);
        out.push_back(counter_clockwise(p.m->angle));
        out.push_back(0);  // minutia quality not reported
    }
    put16(out, 0);  // no extended data
    return out;
}

// One byte per pixel, row size gray_width. Nonzero map entries become 255 and zeros 0; without a
// map the whole picture stays 255.
std::vector<std::uint8_t> ridge_map_pixels(const analysis& features) {
    const qv::feature_context* c = features.context.get();
    const std::size_t n = static_cast<std::size_t>(c->gray_width) * c->gray_height;
    std::vector<std::uint8_t> out(n, 255);
    if (c->ridge_map != nullptr)
        for (std::size_t i = 0; i < n; ++i) out[i] = c->ridge_map[i] ? 255 : 0;
    return out;
}

}  // namespace qvtool

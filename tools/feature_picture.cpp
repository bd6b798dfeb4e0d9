/*
 * Paints an enlarged picture of the cropped image with a caption strip below it. draw_inspection
 * works in layers: image, enrolment tiles, then, if a header is given, the reference tile and the
 * windows, then the minutiae and the text. Each pixel written replaces the one before, so the
 * order of the layers decides what stays visible. Frames found in a rotated image are mapped back
 * through rotation_source before they are drawn. The figures behind the layers are gathered in a
 * report for the caller.
 */
#include "feature_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "decode.h"
#include "internal_api/internal_api.h"

namespace qvtool {
namespace {

struct colour {
    std::uint8_t r, g, b;
};

const colour ENDING = {235, 40, 40};
const colour BIFURCATION = {40, 210, 40};
const colour CENTRE_TILE = {255, 220, 0};
const colour OTHER_TILE = {255, 150, 0};
const colour REFERENCE = {230, 0, 230};
const colour WINDOW = {0, 225, 225};
const colour CAPTION = {240, 240, 240};

// 3 x 5 glyphs, one row per 3 bits, leftmost column in the highest bit.
struct glyph {
    char c;
    std::uint8_t rows[5];
};
// '1' is {2, 6, 2, 2, 7}, in binary 010, 110, 010, 010, 111 from top to bottom. A character
// without an entry, such as the space, is left blank by text().
const glyph FONT[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}},
    {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
    {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}},
    {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
    {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
    {'+', {0, 2, 7, 2, 0}}, {'-', {0, 0, 7, 0, 0}}, {'/', {1, 1, 2, 4, 4}}, {':', {0, 2, 0, 2, 0}},
    {'.', {0, 0, 0, 0, 2}}, {',', {0, 0, 0, 2, 4}}, {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}},
};

class canvas {
public:
    canvas(std::uint32_t width, std::uint32_t height) {
        picture_.width = width;
        picture_.height = height;
        // Three bytes per pixel, black at first, which is also the ground of the caption. Width is
        // widened before the product so that it is not computed in 32 bits.
        picture_.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    }

    // Points outside the picture are dropped, so frames, rings and ticks may run over the edge
    // without clipping of their own.
    void put(long x, long y, colour c) {
        if (x < 0 || y < 0 || x >= static_cast<long>(picture_.width) || y >= static_cast<long>(picture_.height)) return;
        std::uint8_t* p = picture_.rgb.data() + (static_cast<std::size_t>(y) * picture_.width + static_cast<std::size_t>(x)) * 3;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    // A line between two points given in picture pixels.
    void line(double x0, double y0, double x1, double y1, colour c) {
        // One step per pixel along the longer axis leaves no gaps, and the minimum of 1 avoids a
        // division by zero for a single point. From (0, 0) to (4, 2) there are 4 steps, with y at
        // 0, 1, 1, 2, 2 after rounding. With a fractional length the last point falls less than a
        // pixel short of the end.
        const double steps = std::max({std::fabs(x1 - x0), std::fabs(y1 - y0), 1.0});
        for (int i = 0; i <= static_cast<int>(steps); ++i) {
            const double t = i / steps;
            put(std::lround(x0 + (x1 - x0) * t), std::lround(y0 + (y1 - y0) * t), c);
        }
    }

    void polygon(const double (*points)[2], int n, colour c) {
        // The modulo joins the last corner to the first, so callers do not repeat it.
        for (int i = 0; i < n; ++i) line(points[i][0], points[i][1], points[(i + 1) % n][0], points[(i + 1) % n][1], c);
    }

    void text(long x, long y, const std::string& s, colour c, int scale = 2) {
        for (const char ch : s) {
            // The font has capitals only, so small letters are folded onto them.
            const char upper = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            for (const glyph& g : FONT)
                if (g.c == upper)
                    for (int r = 0; r < 5; ++r)
                        for (int k = 0; k < 3; ++k)
                            if (g.rows[r] >> (2 - k) & 1)
                                for (int dy = 0; dy < scale; ++dy)
                                    for (int dx = 0; dx < scale; ++dx) put(x + scale * k + dx, y + scale * r + dy, c);
            // Three columns and one of space: 8 pixels per character at scale 2. Unknown
            // characters advance as well.
            x += 4 * scale;
        }
    }

    rgb_picture& picture() { return picture_; }

private:
    rgb_picture picture_;
};

// Where the rotation of the reference tile search and of the tile branch
// takes destination pixel (i, j) from in its source (the same fixed-point
// mapping, without the rounding to whole pixels).
void rotation_source(double i, double j, std::uint32_t w, std::uint32_t h, std::uint8_t angle, double* x, double* y) {
    // At angle 0 the point is passed on unchanged, without the half pixel (32768 / 65536) that the
    // formula below adds.
    if (angle == 0) {
        *x = i;
        *y = j;
        return;
    }
    const double s = qv::sine_q16(angle), c = qv::cosine_q16(angle);
    // The offsets make the rotation turn about the image's centre: with w = h = 100, the point
    // (50, 50) comes out as (50.5, 50.5) whatever the angle. Sine and cosine are scaled by 65536,
    // which the final division removes.
    const double f0 = h * 32768.0 - h * c / 2 - w * s / 2 + 32768.0;
    const double g0 = w * 32768.0 + h * s / 2 - w * c / 2 + 32768.0;
    *y = (f0 + i * s + j * c) / 65536.0;
    *x = (g0 + i * c - j * s) / 65536.0;
}

// A rectangle of the rotated image, mapped back into the cropped image and
// drawn in picture coordinates.
void rotated_rectangle(canvas& out, double left, double top, double width, double height, std::uint32_t w,
                       std::uint32_t h, std::uint8_t angle, double shift_x, double shift_y, colour c) {
    // Mapping the four corners is enough, because the rotation keeps straight edges straight.
    const double corners[4][2] = {{left, top}, {left + width, top}, {left + width, top + height}, {left, top + height}};
    double points[4][2];
    for (int k = 0; k < 4; ++k) {
        double x = 0, y = 0;
        rotation_source(corners[k][0], corners[k][1], w, h, angle, &x, &y);
        // The shift is in image pixels, so it is added before the enlargement.
        points[k][0] = (x + shift_x) * INSPECT_SCALE;
        points[k][1] = (y + shift_y) * INSPECT_SCALE;
    }
    out.polygon(points, 4, c);
}

std::string signed_text(int v) { return (v > 0 ? "+" : "") + std::to_string(v); }

}  // namespace

// The context must be present; an empty header skips the reference tile and windows, and summary
// may be null. Throws decode_error for a header the parser refuses and library_error for a failed
// search.
rgb_picture draw_inspection(const analysis& features, const std::vector<std::uint8_t>& header, report* summary) {
    const qv::feature_context* ctx = features.context.get();
    const std::uint32_t w = ctx->gray_width, h = ctx->gray_height;
    canvas out(w * INSPECT_SCALE, h * INSPECT_SCALE + INSPECT_CAPTION_HEIGHT);
    report info = report::object();

    // Gray image, ridges tinted blue.
    for (std::uint32_t y = 0; y < h * INSPECT_SCALE; ++y)
        for (std::uint32_t x = 0; x < w * INSPECT_SCALE; ++x) {
            // The integer divisions give a whole block of picture pixels the same image sample.
            const std::size_t i = static_cast<std::size_t>(y / INSPECT_SCALE) * w + x / INSPECT_SCALE;
            const int g = ctx->gray[i];
            // A map value of 0 marks a ridge. Without a map the image is drawn in gray alone.
            const bool ridge = ctx->ridge_map != nullptr && ctx->ridge_map[i] == 0;
            // Ridges are darkened and shifted to blue, other pixels are lifted: a gray of 200
            // becomes (80, 120, 200) on a ridge and 210 elsewhere. Neither formula passes 251, so
            // the casts lose nothing.
            if (ridge) out.put(x, y, {static_cast<std::uint8_t>(g * 2 / 5), static_cast<std::uint8_t>(g * 2 / 5 + 40), static_cast<std::uint8_t>(g * 2 / 5 + 120)});
            else out.put(x, y, {static_cast<std::uint8_t>(g * 3 / 4 + 60), static_cast<std::uint8_t>(g * 3 / 4 + 60), static_cast<std::uint8_t>(g * 3 / 4 + 60)});
        }

    // The nine enrolment tiles around the centre of the half-resolution image.
    // Tiles and windows are drawn in full-resolution pixels: two per sample.
    constexpr int tile = static_cast<int>(qv::TILE_SIDE);
    constexpr int tile_pixels = 2 * tile;
    // If the ridge bits are missing or too small, no tiles are drawn and the report has no
    // enrolment_tiles entry.
    if (ctx->ridge_bits != nullptr && ctx->ridge_bits_width >= qv::MIN_RIDGE_SIDE &&
        ctx->ridge_bits_height >= qv::MIN_RIDGE_SIDE) {
        // The top left corner of the centre tile, in half-resolution samples; the other tiles are
        // placed from it in whole tile steps.
        const int r0 = static_cast<int>(ctx->ridge_bits_height - qv::TILE_SIDE) / 2;
        const int c0 = static_cast<int>(ctx->ridge_bits_width - qv::TILE_SIDE) / 2;
        // Runs backwards so that slot 0, the centre tile, is drawn last and no other tile paints
        // over it.
        for (int t = static_cast<int>(qv::TILE_SLOTS) - 1; t >= 0; --t) {
            const double left = 2.0 * (c0 + tile * qv::TILE_COLUMN_STEP[t]) * INSPECT_SCALE;
            const double top = 2.0 * (r0 + tile * qv::TILE_ROW_STEP[t]) * INSPECT_SCALE;
            // One less than the tile's enlarged width, because a line includes both of its ends.
            const double side = tile_pixels * INSPECT_SCALE - 1;
            const double square[4][2] = {{left, top}, {left + side, top}, {left + side, top + side}, {left, top + side}};
            out.polygon(square, 4, t == 0 ? CENTRE_TILE : OTHER_TILE);
        }
        info.set("enrolment_tiles", report::object().set("centre_x", 2 * c0).set("centre_y", 2 * r0).set("side", tile_pixels));
    }

    std::string second_line;
    if (!header.empty()) {
        qv::parsed_header parsed;
        qv::reset_parsed_header(&parsed);
        const qv::result r = qv::parse_enrolment_header(header.data(), static_cast<std::uint32_t>(header.size()), &parsed);
        if (r != QV_OK) throw decode_error("the library's header parser refuses the header with " + result_name(r), r);
        // A header without tiles is no error: the report and the caption say so, and no search is
        // made.
        if (parsed.tile_count == 0) {
            info.set("reference_tile", "the header holds no tiles");
            second_line = "HEADER WITHOUT TILES";
        } else {
            qv::tile_search_result found{};
            const qv::result s = qv::find_reference_tile(ctx, &parsed, &found);
            if (s != QV_OK) throw library_error("the reference tile search failed: " + result_name(s), s);
            // The search results are kept per rotation; best selects the entry for score, column
            // and row alike.
            const int best = found.best;
            const int step = qv::rotation_steps[best];
            // Steps can be negative, and the cast wraps them into the same direction in 1/256
            // turns: -8 becomes 248.
            const auto angle = static_cast<std::uint8_t>(step);
            const std::uint32_t score = found.score[best];
            const int col = found.column[best], row = found.row[best];
            // The search square's place in the cropped image.
            constexpr std::uint32_t square = qv::SEARCH_SQUARE_SIDE;
            // Half the difference in size centres the square on the image. The sides are unsigned,
            // so for an image smaller than the square the difference is taken the other way round
            // and negated: 20 pixels too few give -10.
            const double square_x = w >= square ? (w - square) / 2 : -static_cast<double>((square - w) / 2);
            const double square_y = h >= square ? (h - square) / 2 : -static_cast<double>((square - h) / 2);
            // Column and row count half-resolution samples, hence the factor 2. The rotation is
            // that of the search square about its own centre; the shift then moves the result into
            // the image.
            rotated_rectangle(out, 2.0 * col, 2.0 * row, tile_pixels, tile_pixels, square, square, angle, square_x,
                              square_y, REFERENCE);

            // The windows of the tile branch, placed and clamped into its
            // canvas by the library's own rules; drawn in image pixels.
            const std::uint32_t canvas_w = w + 2 * qv::CANVAS_MARGIN_X, canvas_h = h + 2 * qv::CANVAS_MARGIN_Y;
            const int margin_x = static_cast<int>(qv::CANVAS_MARGIN_X), margin_y = static_cast<int>(qv::CANVAS_MARGIN_Y);
            report windows = report::array();
            for (int t = 0; t < parsed.tile_count; ++t) {
                const qv::window_place place = qv::window_inside_canvas(
                    qv::tile_window_place(w, h, col, row, parsed.tile_x[t], parsed.tile_y[t]), canvas_h, canvas_w);
                // Takes the canvas margin off again, so a window that starts in the margin has a
                // negative x or y.
                const int x = place.x - margin_x, y = place.y - margin_y;
                // The windows turn about the centre of the whole image, not of the search square,
                // so w and h are passed and no shift is needed.
                rotated_rectangle(out, x, y, qv::WINDOW_PIXEL_COLUMNS, qv::WINDOW_PIXEL_ROWS, w, h, angle, 0, 0, WINDOW);
                windows.push(report::object().set("x", x).set("y", y));
            }
            // Nonzero pair_cells lets the windows count at whatever score; without them the score
            // has to reach the minimum.
            const bool data = parsed.pair_cells != 0 || score >= qv::MIN_REFERENCE_SCORE;
            info.set("reference_tile", report::object()
                                           .set("rotation_step", step)
                                           .set("rotation_degrees", step * 360.0 / 256.0)
                                           .set("score", score)
                                           .set("column", col)
                                           .set("row", row)
                                           .set("verification_cuts_windows", data));
            info.set("windows", windows);
            // The words NO DATA are searched for when the caption is drawn, to turn it red, so a
            // change of wording has to be made there too. The 750 is fixed text.
            second_line = "REFERENCE STEP " + signed_text(step) + " SCORE " + std::to_string(score) + "/1000" +
                          (data ? "" : " - BELOW 750: NO DATA");
        }
    }

    // Minutiae last, on top of the frames: a ring and a tick along the direction.
    int endings = 0, bifurcations = 0;
    for (std::int32_t k = 0; k < ctx->minutia_count; ++k) {
        const qv::minutia& m = ctx->minutiae[k];
        const colour c = m.type == 2 ? BIFURCATION : ENDING;
        (m.type == 2 ? bifurcations : endings)++;
        // The half pixel puts the mark in the middle of the enlarged sample instead of at its
        // corner.
        const double x = (static_cast<std::uint16_t>(m.x) + 0.5) * INSPECT_SCALE, y = (static_cast<std::uint16_t>(m.y) + 0.5) * INSPECT_SCALE;
        // Two circles one pixel apart, each made of 32 short chords, give a ring thick enough to
        // see.
        for (const double radius : {5.5, 6.5})
            for (int a = 0; a < 32; ++a) {
                const double t0 = a * 2 * M_PI / 32, t1 = (a + 1) * 2 * M_PI / 32;
                out.line(x + radius * std::cos(t0), y + radius * std::sin(t0), x + radius * std::cos(t1), y + radius * std::sin(t1), c);
            }
        // Angles count 1/256 turns and y grows downwards, so 64 points straight down.
        const double theta = m.angle * 2 * M_PI / 256, along_x = std::cos(theta), along_y = std::sin(theta);
        // Two parallel lines, half a pixel to either side of the direction, thicken the tick. It
        // starts on the ring at radius 6 and ends at 20.
        for (const double side : {-0.5, 0.5})
            out.line(x + 6 * along_x - side * along_y, y + 6 * along_y + side * along_x, x + 20 * along_x - side * along_y,
                     y + 20 * along_y + side * along_x, c);
    }
    info.set("minutiae", report::object().set("endings", endings).set("bifurcations", bifurcations));

    // A dash stands for the quality when its computation did not succeed.
    std::string first_line = "QUALITY " + (features.quality_result == QV_OK ? std::to_string(features.quality) : std::string("-")) +
                             "  " + placement_words(features.placement) + "  MINUTIAE " + std::to_string(ctx->minutia_count);
    const long caption_top = static_cast<long>(h * INSPECT_SCALE);
    // Letters at scale 2 are 10 pixels high, so the lines starting at 4 and 18 and the legend at
    // 34 do not touch.
    out.text(4, caption_top + 4, first_line, CAPTION);
    out.text(4, caption_top + 18, second_line, second_line.find("NO DATA") != std::string::npos ? ENDING : CAPTION);
    // Legend, each word in its colour.
    long x = 4;
    const std::pair<const char*, colour> legend[] = {{"ENDING", ENDING}, {"BIFURCATION", BIFURCATION}, {"CENTRE TILE", CENTRE_TILE},
                                                     {"TILES", OTHER_TILE}, {"REFERENCE FOUND", REFERENCE}, {"WINDOWS", WINDOW}};
    for (const auto& item : legend) {
        out.text(x, caption_top + 34, item.first, item.second, 1);
        // At scale 1 a character takes 4 pixels, and 12 more separate the words: ENDING moves x by
        // 36, from 4 to 40.
        x += 4 * static_cast<long>(std::strlen(item.first)) + 12;
    }
    if (summary != nullptr) *summary = info;
    // picture() returns a reference, so the move hands over the pixels without copying them; the
    // canvas is not used after this.
    return std::move(out.picture());
}

}  // namespace qvtool

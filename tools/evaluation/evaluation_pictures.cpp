// The DET curve and the score histograms, drawn as plain SVG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "evaluation_figures.h"
#include "evaluation_report.h"

namespace qvtool {

namespace {

// The standard normal quantile (rational approximation, relative error
// below 1.2e-9), the axis scale of a DET plot.
double normal_quantile(double p) {
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    // Below this probability, and by symmetry above 1 - low, the curve is too steep for the
    // central formula, so the tails have their own in sqrt(-2 ln p). p must lie strictly between 0
    // and 1, since the logarithm has no finite value at 0.
    const double low = 0.02425;
    if (p < low) {
        const double q = std::sqrt(-2 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    // The normal distribution is symmetric, so p = 0.98 is answered as minus the quantile of 0.02.
    // The inner call lands in the lower tail, so the recursion is one level deep.
    if (p > 1 - low) return -normal_quantile(1 - p);
    // q is the distance from the median. It multiplies the whole fraction, so p = 0.5 gives
    // exactly 0.
    const double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

// Coordinates are written to a tenth of a drawing unit.
std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Meant for text between tags: quotes pass through unchanged, so the result does not suit an
// attribute value. Each character is replaced once, so the & of a new entity is not escaped again.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// det_svg picks from these by index modulo 6, so a change in their number must be made there too.
const char* const curve_colours[] = {"#1f5fa8", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#555555"};

constexpr double DEFAULT_LOWEST_RATE = 0.0005;
// Must stay below 1, where the normal quantile grows without bound.
constexpr double HIGHEST_RATE = 0.95;
constexpr double ZERO_OFFSET = 16;  // rates of 0 lie on a line this far outside the frame

// The frame reaches down to the smallest rate the counts can show (one
// comparison in the larger set), at least to 0.05 %.
struct det_frame {
    // The frame is a square in drawing units, with the same scale on both axes, so points with FMR
    // = FNMR lie on its diagonal.
    double left = 90, top = 40, size = 420;
    double lowest = DEFAULT_LOWEST_RATE;
    // Distance from the axis origin in drawing units. The lowest rate maps to 0 and HIGHEST_RATE
    // to size, and rates beyond them are held at the edge. With lowest 0.0005 a rate of 0.5 lands
    // at about 280 of 420. Zero has no finite quantile, so it is caught first and gets its own
    // place at -16.
    double position(double rate) const {
        if (rate <= 0) return -ZERO_OFFSET;
        const double r = rate < lowest ? lowest : rate > HIGHEST_RATE ? HIGHEST_RATE : rate;
        const double lo = normal_quantile(lowest), hi = normal_quantile(HIGHEST_RATE);
        return (normal_quantile(r) - lo) / (hi - lo) * size;
    }
    double x(double fmr) const { return left + position(fmr); }
    // SVG y grows downwards, so the position is taken off the bottom edge. A rate of 0 lies at 40
    // + 420 + 16 = 476, below the frame.
    double y(double fnmr) const { return top + size - position(fnmr); }
};

std::string title_of(const evaluation_record& r) {
    return r.set_label + ", " + r.plan.proto.text() + (r.plan.proto.attempts > 1 ? ", attempts 1.." + std::to_string(r.plan.proto.attempts) : "");
}

std::string percent_text(double rate) {
    char text[32];
    // Small rates get three significant digits and others two: 0.0005 gives "0.05 %" and 0.0123
    // gives "1.2 %".
    std::snprintf(text, sizeof text, rate < 0.001 ? "%.3g %%" : "%.2g %%", 100 * rate);
    return text;
}

// The operating points the data reaches inside the frame, one per
// distinct (FMR, FNMR): a threshold between two scores gives no point of
// its own, and the curve is never drawn through a corner between them.
std::vector<rate_point> operating_points(const std::vector<rate_point>& curve) {
    std::vector<rate_point> points;
    for (const rate_point& p : curve) {
        // These points are dropped because position() would otherwise pile them up on the edge of
        // the frame.
        if (p.fmr > HIGHEST_RATE || p.fnmr > HIGHEST_RATE) continue;
        // Comparing with the last kept point is enough, because along rising thresholds the rates
        // move one way and equal pairs are neighbours. The lowest threshold of each run is the one
        // kept.
        if (points.empty() || p.fmr != points.back().fmr || p.fnmr != points.back().fnmr) points.push_back(p);
    }
    return points;
}

// Gets back the whole count that a rate was made from. The product can fall just beside the
// integer, so it is rounded, not cut off.
std::size_t rounded_count(double rate, std::size_t of) { return static_cast<std::size_t>(std::llround(rate * static_cast<double>(of))); }

}  // namespace

std::vector<rate_point> det_operating_points(const std::vector<int>& genuine_m, const std::vector<int>& impostor_m) {
    return operating_points(rate_curve(genuine_m, impostor_m));
}

// Draws back to front: grid, frame and zero lines first, then for each entry of figures its curve,
// level points and EER, and last the legend and notes. The first entry is the main one: it alone
// gets the confidence band, the level names, the EER label and the notes below the frame.
std::string det_svg(const evaluation_record& r, const std::vector<result_figures>& figures) {
    det_frame f;
    std::size_t most = 0;
    for (const result_figures& x : figures) most = std::max({most, x.acquired_genuine, x.acquired_impostor});
    // The lower edge moves down to the power of ten at or below one comparison in the larger set.
    // With 4950 comparisons the smallest rate is about 0.0002, so the edge becomes 0.0001. With
    // 1000 it is 0.001, above the default, which then stays.
    if (most > 0 && 1.0 / static_cast<double>(most) < f.lowest)
        f.lowest = std::pow(10.0, std::floor(std::log10(1.0 / static_cast<double>(most))));
    std::ostringstream out;
    // The 300 units on the right hold the legend. The space below holds the tick labels, the axis
    // title and the notes, of which there are at most three, 14 units apart.
    const double width = f.left + f.size + 300, height = f.top + f.size + 70 + 14 * 4;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\"" << num(height)
        << "\" viewBox=\"0 0 " << num(width) << " " << num(height) << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << num(f.left) << "\" y=\"22\" font-size=\"14\">DET: " << escape(title_of(r))
        << " (comparisons with both sides acquired)</text>\n";
    std::vector<double> ticks;
    // Adds decades below 0.1 % when the frame reaches that far. A lowest rate of 0.0001 adds a
    // tick at 0.01 %. With the default 0.0005 the loop starts at 0.001 and adds nothing.
    for (double t = f.lowest * 2 < 0.001 ? f.lowest : 0.001; t < 0.001; t *= 10) ticks.push_back(t);
    for (const double t : {0.001, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.4, 0.6, 0.8}) ticks.push_back(t);
    for (const double t : ticks) {
        char label[16];
        // Ticks below 1 % need decimals, the others are whole percents: 0.005 gives "0.5" and 0.05
        // gives "5".
        std::snprintf(label, sizeof label, t < 0.01 ? "%.3g" : "%.0f", 100 * t);
        out << "<line x1=\"" << num(f.x(t)) << "\" y1=\"" << num(f.top) << "\" x2=\"" << num(f.x(t)) << "\" y2=\""
            << num(f.top + f.size) << "\" stroke=\"#e4e4e4\"/>\n";
        out << "<line x1=\"" << num(f.left) << "\" y1=\"" << num(f.y(t)) << "\" x2=\"" << num(f.left + f.size) << "\" y2=\""
            << num(f.y(t)) << "\" stroke=\"#e4e4e4\"/>\n";
        // The labels must clear the zero line, which runs ZERO_OFFSET outside the frame, hence the
        // 28 units here and the ZERO_OFFSET in the label position on the FNMR axis.
        out << "<text x=\"" << num(f.x(t)) << "\" y=\"" << num(f.top + f.size + 28) << "\" text-anchor=\"middle\">" << label << "</text>\n";
        out << "<text x=\"" << num(f.left - ZERO_OFFSET - 6) << "\" y=\"" << num(f.y(t) + 4) << "\" text-anchor=\"end\">" << label
            << "</text>\n";
    }
    out << "<rect x=\"" << num(f.left) << "\" y=\"" << num(f.top) << "\" width=\"" << num(f.size) << "\" height=\"" << num(f.size)
        << "\" fill=\"none\" stroke=\"black\"/>\n";
    // The lines of the rates of 0, outside the frame.
    out << "<line x1=\"" << num(f.x(0)) << "\" y1=\"" << num(f.top) << "\" x2=\"" << num(f.x(0)) << "\" y2=\"" << num(f.y(0))
        << "\" stroke=\"#bbbbbb\" stroke-dasharray=\"2,2\"/>\n";
    out << "<line x1=\"" << num(f.x(0)) << "\" y1=\"" << num(f.y(0)) << "\" x2=\"" << num(f.left + f.size) << "\" y2=\"" << num(f.y(0))
        << "\" stroke=\"#bbbbbb\" stroke-dasharray=\"2,2\"/>\n";
    out << "<text x=\"" << num(f.x(0)) << "\" y=\"" << num(f.top + f.size + 28) << "\" text-anchor=\"middle\">0</text>\n";
    out << "<text x=\"" << num(f.left - ZERO_OFFSET - 6) << "\" y=\"" << num(f.y(0) + 4) << "\" text-anchor=\"end\">0</text>\n";
    out << "<text x=\"" << num(f.left + f.size / 2) << "\" y=\"" << num(f.top + f.size + 44)
        << "\" text-anchor=\"middle\">FMR (%)</text>\n";
    out << "<text transform=\"translate(18," << num(f.top + f.size / 2) << ") rotate(-90)\" text-anchor=\"middle\">FNMR (%)</text>\n";

    std::vector<std::string> notes;
    for (std::size_t a = 0; a < figures.size(); ++a) {
        const result_figures& x = figures[a];
        const char* colour = curve_colours[a % 6];
        // The points come in threshold order, so FMR falls and FNMR rises from one to the next.
        // The band below depends on this order too.
        const std::vector<rate_point> points = operating_points(rate_curve(x.genuine_scores, x.impostor_scores));
        // Without genuine comparisons there is no count to build an interval on.
        if (a == 0 && x.acquired_genuine > 0) {
            // The band of the exact 95 % interval of FNMR at each point.
            out << "<polygon fill=\"" << colour << "\" fill-opacity=\"0.12\" stroke=\"none\" points=\"";
            // The polygon runs along the upper bounds in curve order and then back along the lower
            // bounds. Reversing the second pass keeps the outline from crossing itself.
            for (const rate_point& p : points)
                out << num(f.x(p.fmr)) << "," << num(f.y(clopper_pearson(rounded_count(p.fnmr, x.acquired_genuine), x.acquired_genuine).high))
                    << " ";
            for (std::size_t i = points.size(); i-- > 0;)
                out << num(f.x(points[i].fmr)) << ","
                    << num(f.y(clopper_pearson(rounded_count(points[i].fnmr, x.acquired_genuine), x.acquired_genuine).low)) << " ";
            out << "\"/>\n";
        }
        out << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.8\" points=\"";
        for (const rate_point& p : points) out << num(f.x(p.fmr)) << "," << num(f.y(p.fnmr)) << " ";
        out << "\"/>\n";
        // Each level's point with the intervals of its FMR and FNMR.
        double last_label_y = 1e9;
        for (const level_figures& l : x.levels) {
            // The point comes from the level's own counts, not from the curve, and a rate of 0
            // puts it on a dashed line.
            const double px = f.x(l.fmr.rate()), py = f.y(l.fnmr.rate());
            const rate_interval ix = l.fmr.interval(), iy = l.fnmr.interval();
            // One path holds both bars: H draws the FMR interval at the height of the point, V the
            // FNMR interval at its x. A lower bound of 0 takes the bar out to the zero line.
            out << "<path d=\"M" << num(f.x(ix.low)) << "," << num(py) << "H" << num(f.x(ix.high)) << "M" << num(px) << ","
                << num(f.y(iy.low)) << "V" << num(f.y(iy.high)) << "\" stroke=\"" << colour << "\" stroke-width=\"0.8\"/>\n";
            out << "<circle cx=\"" << num(px) << "\" cy=\"" << num(py) << "\" r=\"3.5\" fill=\"" << colour << "\"/>\n";
            if (a != 0) continue;
            // Each label goes at least 11 units above the one before, so that close levels stay
            // readable. Points at y = 200 and 203 would get labels at 204 and 207, but the second
            // is moved to 193. The large start value leaves the first label where it is.
            const double label_y = std::fmin(py + 4, last_label_y - 11);
            last_label_y = label_y;
            out << "<text x=\"" << num(px + 7) << "\" y=\"" << num(label_y) << "\" fill=\"" << colour << "\">" << escape(l.name)
                << "</text>\n";
        }
        // The EER, with its bootstrap interval along the diagonal.
        if (x.acquired_genuine > 0 && x.acquired_impostor > 0) {
            // The same rate serves as x and y, so the diamond sits on the diagonal even where the
            // curve steps past it.
            const double e = x.over_m.eer, ex = f.x(e), ey = f.y(e);
            // With no resamples there is no interval to draw.
            if (x.bootstrap.resamples > 0)
                out << "<line x1=\"" << num(f.x(x.bootstrap.eer.low)) << "\" y1=\"" << num(f.y(x.bootstrap.eer.low)) << "\" x2=\""
                    << num(f.x(x.bootstrap.eer.high)) << "\" y2=\"" << num(f.y(x.bootstrap.eer.high)) << "\" stroke=\"" << colour
                    << "\" stroke-width=\"3\" stroke-opacity=\"0.5\"/>\n";
            // A diamond with its corners 5 units from the centre, filled white so that it stands
            // out from the curve beneath it.
            out << "<path d=\"M" << num(ex) << "," << num(ey - 5) << "L" << num(ex + 5) << "," << num(ey) << "L" << num(ex) << ","
                << num(ey + 5) << "L" << num(ex - 5) << "," << num(ey) << "Z\" fill=\"white\" stroke=\"" << colour << "\"/>\n";
            if (a == 0)
                out << "<text x=\"" << num(ex - 8) << "\" y=\"" << num(ey - 8) << "\" text-anchor=\"end\" fill=\"" << colour << "\">EER "
                    << escape(percent_text(e)) << "</text>\n";
        }
        // One legend row of 18 units for each curve. The explanations further down start after the
        // last row by the same sum.
        const double ly = f.top + 14 + 18 * static_cast<double>(a);
        out << "<line x1=\"" << num(f.left + f.size + 16) << "\" y1=\"" << num(ly - 4) << "\" x2=\"" << num(f.left + f.size + 40)
            << "\" y2=\"" << num(ly - 4) << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
        out << "<text x=\"" << num(f.left + f.size + 46) << "\" y=\"" << num(ly) << "\">" << x.attempts << " attempt"
            << (x.attempts > 1 ? "s" : "") << " (" << x.acquired_genuine << " gen., " << x.acquired_impostor << " imp.)</text>\n";
        if (a != 0) continue;
        // Where the curve stops short of an axis, and why.
        if (x.acquired_impostor > 0 && 1.0 / static_cast<double>(x.acquired_impostor) > f.lowest)
            notes.push_back("no FMR between 0 and " + percent_text(1.0 / static_cast<double>(x.acquired_impostor)) + ": " +
                            std::to_string(x.acquired_impostor) + " impostor comparisons");
        // The smallest rate above 0 that n comparisons can show is 1/n. With 280 genuine
        // comparisons that is 0.36 %, so on a frame starting at 0.05 % the curve jumps from there
        // to the zero line, and the note says why.
        if (x.acquired_genuine > 0 && 1.0 / static_cast<double>(x.acquired_genuine) > f.lowest)
            notes.push_back("no FNMR between 0 and " + percent_text(1.0 / static_cast<double>(x.acquired_genuine)) + ": " +
                            std::to_string(x.acquired_genuine) + " genuine comparisons");
        notes.push_back("ZeroFMR " + percent_text(x.over_m.zero_fmr) + ": the lowest point on the FMR = 0 line; rates above " +
                        percent_text(HIGHEST_RATE) + " lie outside the frame");
    }
    // Starts below the curve rows, with a gap of 8 units.
    const double ny = f.top + 14 + 18 * static_cast<double>(figures.size()) + 8;
    const char* legend[] = {"dots: the levels, bars: their 95 % intervals", "diamond: the EER, bar: its interval",
                            "band: 95 % interval of FNMR (first curve)", "dashed: rates of 0"};
    // The bound must equal the number of legend entries.
    for (std::size_t i = 0; i < 4; ++i)
        out << "<text x=\"" << num(f.left + f.size + 16) << "\" y=\"" << num(ny + 14 * static_cast<double>(i)) << "\">" << legend[i]
            << "</text>\n";
    for (std::size_t i = 0; i < notes.size(); ++i)
        out << "<text x=\"" << num(f.left) << "\" y=\"" << num(f.top + f.size + 62 + 14 * static_cast<double>(i)) << "\">"
            << escape(notes[i]) << "</text>\n";
    out << "</svg>\n";
    return out.str();
}

// Draws the scores of the first entry of figures, which must therefore exist. Bars are kept as
// shares of their own set, so that a small genuine set can be compared with a large impostor set.
// With log_counts they are turned back into counts for the height.
std::string histogram_svg(const evaluation_record& r, const std::vector<result_figures>& figures, bool log_counts) {
    const score_histogram& genuine_scores = figures.front().all_genuine_scores;
    const score_histogram& impostor_scores = figures.front().all_impostor_scores;
    // The totals are taken as whole counts, used as divisors and printed in the title.
    const auto genuine_total = static_cast<std::size_t>(genuine_scores.total), impostor_total = static_cast<std::size_t>(impostor_scores.total);
    // Bins: "no decision" (m = -1), then m in steps of 2 from 0 to 100.
    const int bins = 52;
    std::vector<double> g(bins, 0), i(bins, 0);
    // m = -1 goes to bin 0, 0 and 1 to bin 1, 98 and 99 to bin 50, and 100 has bin 51 to itself,
    // which makes 52 bins.
    const auto bin = [](int m) { return m < 0 ? 0 : 1 + (m > 100 ? 100 : m) / 2; };
    for (int m = score_histogram::LOWEST; m <= score_histogram::HIGHEST; ++m) {
        const auto k = static_cast<std::size_t>(m - score_histogram::LOWEST);
        // Two neighbouring scores share a bin, so their shares are added. The test on the total
        // avoids dividing by zero for an empty set.
        if (genuine_total > 0) g[static_cast<std::size_t>(bin(m))] += genuine_scores.count[k] / static_cast<double>(genuine_total);
        if (impostor_total > 0) i[static_cast<std::size_t>(bin(m))] += impostor_scores.count[k] / static_cast<double>(impostor_total);
    }
    // The floor of 1 % keeps the linear scale from dividing by zero when both sets are empty.
    double peak = 0.01;
    for (int k = 0; k < bins; ++k) peak = std::fmax(peak, std::fmax(g[static_cast<std::size_t>(k)], i[static_cast<std::size_t>(k)]));
    // On the log axis a bar's height follows log10(1 + count), so a single
    // impostor above a threshold stands out against thousands below it.
    double peak_count = 1;
    // Share times set size gives the count again. Starting from 1 keeps the divisor log10(1 +
    // peak_count) above 0.
    for (int k = 0; k < bins; ++k) {
        const auto at = static_cast<std::size_t>(k);
        peak_count = std::fmax(peak_count, std::fmax(g[at] * static_cast<double>(genuine_total), i[at] * static_cast<double>(impostor_total)));
    }
    // Linear heights compare shares with the highest share. Log heights compare counts: with a
    // peak of 999, a count of 9 reaches log10(10) / log10(1000), a third of the full height. An
    // empty bin has height 0 either way.
    const auto bar_height = [&](double share, std::size_t of, double full) {
        if (!log_counts) return share / peak * full;
        return std::log10(1 + share * static_cast<double>(of)) / std::log10(1 + peak_count) * full;
    };
    const double left = 60, top = 40, w = 620, h = 300, bw = w / bins;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(left + w + 30) << "\" height=\"" << num(top + h + 60)
        << "\" viewBox=\"0 0 " << num(left + w + 30) << " " << num(top + h + 60) << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << num(left) << "\" y=\"22\" font-size=\"14\">Scores m: " << escape(r.set_label + ", " + r.plan.proto.text())
        << " (genuine " << genuine_total << " green, impostor " << impostor_total << " red)</text>\n";
    for (int k = 0; k < bins; ++k) {
        const double x = left + bw * k;
        struct bar {
            const std::vector<double>* values;
            std::size_t of;
            const char* colour;
            double offset;
        };
        // Each bin is split in two, impostor on the left half and genuine on the right, so neither
        // bar hides the other.
        for (const bar& b : {bar{&i, impostor_total, "#c0392b", 0.0}, bar{&g, genuine_total, "#2e8b57", 0.5}}) {
            const double v = (*b.values)[static_cast<std::size_t>(k)];
            const char* colour = b.colour;
            const double offset = b.offset;
            if (v <= 0) continue;
            const double bh = bar_height(v, b.of, h);
            out << "<rect x=\"" << num(x + offset * bw) << "\" y=\"" << num(top + h - bh) << "\" width=\"" << num(bw / 2)
                << "\" height=\"" << num(bh) << "\" fill=\"" << colour << "\"/>\n";
        }
    }
    for (std::size_t n = 0; n < r.levels.size(); ++n) {
        const level_choice& l = r.levels[n];
        // The 1 skips the "none" bin. Dividing by 2.0 keeps odd thresholds between bin edges: 41
        // lies at 21.5 bin widths, the middle of the bin that holds 40 and 41.
        const double x = left + bw * (1 + l.threshold / 2.0);
        out << "<line x1=\"" << num(x) << "\" y1=\"" << num(top) << "\" x2=\"" << num(x) << "\" y2=\"" << num(top + h)
            << "\" stroke=\"#1f5fa8\" stroke-dasharray=\"4,3\"/>\n";
        // Neighbouring thresholds lie close: their labels take turns in two rows.
        out << "<text x=\"" << num(x + 2) << "\" y=\"" << num(top + 10 + 11 * static_cast<double>(n % 2)) << "\" fill=\"#1f5fa8\" font-size=\"9\">" << escape(l.name)
            << "</text>\n";
    }
    out << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(w) << "\" height=\"" << num(h)
        << "\" fill=\"none\" stroke=\"black\"/>\n";
    out << "<text x=\"" << num(left + bw / 2) << "\" y=\"" << num(top + h + 26) << "\" text-anchor=\"middle\">none</text>\n";
    // Each number stands at the left edge of its bin, on the same scale as the threshold lines.
    for (int m = 0; m <= 100; m += 10)
        out << "<text x=\"" << num(left + bw * (1 + m / 2.0)) << "\" y=\"" << num(top + h + 14) << "\" text-anchor=\"middle\">" << m
            << "</text>\n";
    out << "<text x=\"" << num(left + w / 2) << "\" y=\"" << num(top + h + 44)
        << "\" text-anchor=\"middle\">combined score m (bins of 2; 'none': no decision); dashed: level thresholds</text>\n";
    char peak_text[48];
    if (log_counts) {
        // Decades of the count axis.
        for (double c = 1; c <= peak_count; c *= 10) {
            // bar_height() multiplies a share by the set size, so the count is first divided by
            // that size. The impostor total cancels out and the line fits the genuine bars too.
            // The lower limit of 1 on both sides covers an empty impostor set. With a peak of 999
            // the line for 1 lies about 30 units up and the line for 10 about 104.
            const double y = top + h - bar_height(c / std::fmax(1.0, static_cast<double>(impostor_total)), std::max<std::size_t>(impostor_total, 1), h);
            std::snprintf(peak_text, sizeof peak_text, "%.0f", c);
            out << "<line x1=\"" << num(left) << "\" y1=\"" << num(y) << "\" x2=\"" << num(left + w) << "\" y2=\"" << num(y)
                << "\" stroke=\"#e4e4e4\"/>\n";
            out << "<text x=\"" << num(left - 6) << "\" y=\"" << num(y + 4) << "\" text-anchor=\"end\">" << peak_text << "</text>\n";
        }
        out << "<text transform=\"translate(14," << num(top + h / 2) << ") rotate(-90)\" text-anchor=\"middle\">comparisons (log scale)</text>\n";
    } else {
        // The linear axis is labelled at its two ends, with the highest share at the top.
        std::snprintf(peak_text, sizeof peak_text, "%.0f %%", 100 * peak);
        out << "<text x=\"" << num(left - 6) << "\" y=\"" << num(top + 4) << "\" text-anchor=\"end\">" << peak_text << "</text>\n";
    }
    out << "<text x=\"" << num(left - 6) << "\" y=\"" << num(top + h) << "\" text-anchor=\"end\">0</text>\n";
    out << "</svg>\n";
    return out.str();
}

}  // namespace qvtool

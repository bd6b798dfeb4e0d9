// The DET curve and the score histograms, drawn as plain SVG.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "evaluation_report.h"

namespace qvtool {

namespace {

// The standard normal quantile (rational approximation, relative error
// below 1.2e-9), the axis scale of a DET plot.
double normal_quantile(double p) {
    // a and b are the numerator and denominator for the middle range, c and d those for the tails.
    // The nested products below take the coefficients highest power first, so their order matters.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    // p must lie strictly between 0 and 1, since the tail takes its logarithm; position clamps the
    // rate before it calls.
    if (p < low) {
        const double q = std::sqrt(-2 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    // The curve is symmetric about 0.5, so the upper tail is the mirrored lower one: 0.98 gives
    // minus the value for 0.02.
    if (p > 1 - low) return -normal_quantile(1 - p);
    const double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

// One decimal is a tenth of an SVG unit, fine enough for drawing, and keeps the files short.
std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Works on the input one character at a time, so the ampersands it adds are not escaped again.
// Quotes pass unchanged: use it for text between elements, not for attribute values.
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

const char* const curve_colours[] = {"#1f5fa8", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#555555"};

// The two limits are the ends of both axes. They must stay above 0 and below 1, where the normal
// quantile is finite.
constexpr double LOWEST_RATE = 0.0005;
constexpr double HIGHEST_RATE = 0.95;
constexpr double ZERO_OFFSET = 16;  // rates of 0 lie on a line this far outside the frame

// Maps rates to SVG coordinates, with the same scale on both axes.
struct det_frame {
    double left = 70, top = 40, size = 420;
    // Gives the distance from the frame's lower left corner along either axis. With size 420, a
    // rate of 0.0005 gives 0, 0.5 about 280 and 0.95 gives 420; rates between 0 and 0.0005 are
    // drawn at 0. A rate of exactly 0 has no place on this scale and gives -16, outside the frame.
    double position(double rate) const {
        if (rate <= 0) return -ZERO_OFFSET;
        const double r = rate < LOWEST_RATE ? LOWEST_RATE : rate > HIGHEST_RATE ? HIGHEST_RATE : rate;
        const double lo = normal_quantile(LOWEST_RATE), hi = normal_quantile(HIGHEST_RATE);
        return (normal_quantile(r) - lo) / (hi - lo) * size;
    }
    double x(double fmr) const { return left + position(fmr); }
    // SVG's y grows downwards, so the position is taken off the bottom edge; a rate of 0 lands 16
    // below it.
    double y(double fnmr) const { return top + size - position(fnmr); }
};

std::string title_of(const evaluation_record& r) {
    return r.set_label + ", " + r.plan.proto.text() + (r.plan.proto.attempts > 1 ? ", attempts 1.." + std::to_string(r.plan.proto.attempts) : "");
}

}  // namespace

// Writes the elements from back to front, as SVG paints later ones over earlier ones: background,
// grid, frame, zero lines, then one curve per entry of trials_by_attempts with its dots and legend
// row. The extra 260 of width to the right of the frame holds the legend.
std::string det_svg(const evaluation_record& r) {
    det_frame f;
    f.left = 90;
    std::ostringstream out;
    const double width = f.left + f.size + 260, height = f.top + f.size + 70;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\"" << num(height)
        << "\" viewBox=\"0 0 " << num(width) << " " << num(height) << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << num(f.left) << "\" y=\"22\" font-size=\"14\">DET: " << escape(title_of(r)) << "</text>\n";
    const double ticks[] = {0.001, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.4, 0.6, 0.8};
    for (const double t : ticks) {
        char label[16];
        // Rates below 1 % need a decimal: 0.005 becomes "0.5" and 0.02 becomes "2".
        std::snprintf(label, sizeof label, t < 0.01 ? "%.1f" : "%.0f", 100 * t);
        out << "<line x1=\"" << num(f.x(t)) << "\" y1=\"" << num(f.top) << "\" x2=\"" << num(f.x(t)) << "\" y2=\""
            << num(f.top + f.size) << "\" stroke=\"#e4e4e4\"/>\n";
        out << "<line x1=\"" << num(f.left) << "\" y1=\"" << num(f.y(t)) << "\" x2=\"" << num(f.left + f.size) << "\" y2=\""
            << num(f.y(t)) << "\" stroke=\"#e4e4e4\"/>\n";
        out << "<text x=\"" << num(f.x(t)) << "\" y=\"" << num(f.top + f.size + 28) << "\" text-anchor=\"middle\">" << label << "</text>\n";
        // Placed left of the dashed zero line, not just left of the frame, so that the line does
        // not run through the numbers.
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

    const auto all = trials_by_attempts(r);
    for (std::size_t a = 0; a < all.size(); ++a) {
        std::vector<int> genuine, impostor;
        split_scores(all[a], &genuine, &impostor);
        const char* colour = curve_colours[a % 6];
        out << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.8\" points=\"";
        // A step curve: from one threshold's point to the next.
        const std::vector<rate_point> curve = rate_curve(genuine, impostor);
        // With a rising threshold FMR falls and FNMR rises. The extra corner takes the new FMR
        // with the old FNMR, so the line runs level first and then up the FNMR axis: from (0.5,
        // 0.1) to (0.2, 0.3) it passes (0.2, 0.1).
        for (std::size_t i = 0; i < curve.size(); ++i) {
            if (i > 0) out << num(f.x(curve[i].fmr)) << "," << num(f.y(curve[i - 1].fnmr)) << " ";
            out << num(f.x(curve[i].fmr)) << "," << num(f.y(curve[i].fnmr)) << " ";
        }
        out << "\"/>\n";
        // Labels from the bottom up, each pushed up clear of the one before.
        double last_label_y = 1e9;
        for (const auto& l : r.levels) {
            // The threshold serves as the index because rate_curve starts at 0 and goes up in
            // steps of 1; it must lie within 0 to 101.
            const rate_point& p = curve[static_cast<std::size_t>(l.threshold)];
            out << "<circle cx=\"" << num(f.x(p.fmr)) << "\" cy=\"" << num(f.y(p.fnmr)) << "\" r=\"3.5\" fill=\"" << colour
                << "\"/>\n";
            // Only the first curve gets level names; the dots of the others go without, which
            // keeps the labels readable.
            if (a != 0) continue;
            // Keeps labels at least 11 apart. If a label belongs at 300 and the last one stands at
            // 305, it moves up to 294; the huge starting value leaves the first where it belongs.
            const double label_y = std::fmin(f.y(p.fnmr) + 4, last_label_y - 11);
            last_label_y = label_y;
            out << "<text x=\"" << num(f.x(p.fmr) + 7) << "\" y=\"" << num(label_y) << "\" fill=\"" << colour << "\">"
                << escape(l.name) << "</text>\n";
        }
        const double ly = f.top + 14 + 18 * static_cast<double>(a);
        out << "<line x1=\"" << num(f.left + f.size + 16) << "\" y1=\"" << num(ly - 4) << "\" x2=\"" << num(f.left + f.size + 40)
            << "\" y2=\"" << num(ly - 4) << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
        out << "<text x=\"" << num(f.left + f.size + 46) << "\" y=\"" << num(ly) << "\">" << a + 1 << " attempt" << (a ? "s" : "")
            << " (" << genuine.size() << " gen., " << impostor.size() << " imp.)</text>\n";
    }
    const double ny = f.top + 14 + 18 * static_cast<double>(all.size()) + 8;
    out << "<text x=\"" << num(f.left + f.size + 16) << "\" y=\"" << num(ny) << "\">dots: the levels' thresholds</text>\n";
    out << "</svg>\n";
    return out.str();
}

// Draws the first entry of trials_by_attempts, which therefore must not be empty. Bars show shares
// of each list rather than counts, so genuine and impostor sets of very different sizes can be
// compared.
std::string histogram_svg(const evaluation_record& r) {
    std::vector<int> genuine, impostor;
    split_scores(trials_by_attempts(r).front(), &genuine, &impostor);
    // Bins: "no decision" (m = -1), then m in steps of 2 from 0 to 100.
    const int bins = 52;
    std::vector<double> g(bins, 0), i(bins, 0);
    // -1 goes to bin 0, 0 and 1 to bin 1, 47 to bin 24 and 100 to bin 51, the last of the 52. The
    // cap at 100 keeps a larger m inside the vectors.
    const auto bin = [](int m) { return m < 0 ? 0 : 1 + (m > 100 ? 100 : m) / 2; };
    // The division is reached only when the list has an element, so an empty list just leaves its
    // bins at 0.
    for (const int m : genuine) g[static_cast<std::size_t>(bin(m))] += 1.0 / static_cast<double>(genuine.size());
    for (const int m : impostor) i[static_cast<std::size_t>(bin(m))] += 1.0 / static_cast<double>(impostor.size());
    // The tallest bar fills the height. Starting from 0.01 keeps the later division by peak valid
    // when both lists are empty.
    double peak = 0.01;
    for (int k = 0; k < bins; ++k) peak = std::fmax(peak, std::fmax(g[static_cast<std::size_t>(k)], i[static_cast<std::size_t>(k)]));
    const double left = 60, top = 40, w = 620, h = 300, bw = w / bins;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(left + w + 30) << "\" height=\"" << num(top + h + 60)
        << "\" viewBox=\"0 0 " << num(left + w + 30) << " " << num(top + h + 60) << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << num(left) << "\" y=\"22\" font-size=\"14\">Scores m: " << escape(r.set_label + ", " + r.plan.proto.text())
        << " (genuine " << genuine.size() << " green, impostor " << impostor.size() << " red)</text>\n";
    for (int k = 0; k < bins; ++k) {
        const double x = left + bw * k;
        struct bar {
            const std::vector<double>* values;
            const char* colour;
            double offset;
        };
        // Each bin is split in two halves, impostor on the left and genuine on the right, so
        // neither bar hides the other.
        for (const bar& b : {bar{&i, "#c0392b", 0.0}, bar{&g, "#2e8b57", 0.5}}) {
            const double v = (*b.values)[static_cast<std::size_t>(k)];
            const char* colour = b.colour;
            const double offset = b.offset;
            if (v <= 0) continue;
            const double bh = v / peak * h;
            // A rectangle is placed by its top edge, so the bar's height is taken off the base
            // line.
            out << "<rect x=\"" << num(x + offset * bw) << "\" y=\"" << num(top + h - bh) << "\" width=\"" << num(bw / 2)
                << "\" height=\"" << num(bh) << "\" fill=\"" << colour << "\"/>\n";
        }
    }
    for (std::size_t n = 0; n < r.levels.size(); ++n) {
        const level_choice& l = r.levels[n];
        // The 1 skips the bin for "none". Dividing by 2.0 keeps odd thresholds exact: 47 lies 24.5
        // bin widths in, the middle of the bin that holds 46 and 47.
        const double x = left + bw * (1 + l.threshold / 2.0);
        out << "<line x1=\"" << num(x) << "\" y1=\"" << num(top) << "\" x2=\"" << num(x) << "\" y2=\"" << num(top + h)
            << "\" stroke=\"#1f5fa8\" stroke-dasharray=\"4,3\"/>\n";
        // Neighbouring thresholds lie close: their labels take turns in two rows.
        out << "<text x=\"" << num(x + 2) << "\" y=\"" << num(top + 10 + 11 * static_cast<double>(n % 2)) << "\" fill=\"#1f5fa8\" font-size=\"9\">" << escape(l.name)
            << "</text>\n";
    }
    out << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(w) << "\" height=\"" << num(h)
        << "\" fill=\"none\" stroke=\"black\"/>\n";
    // Set 12 lower than the numbers, because the 0 stands only one bin width of about 12 away.
    out << "<text x=\"" << num(left + bw / 2) << "\" y=\"" << num(top + h + 26) << "\" text-anchor=\"middle\">none</text>\n";
    // The numbers mark the left edge of the bin that starts with that m, so 100 stands one bin
    // before the right edge.
    for (int m = 0; m <= 100; m += 10)
        out << "<text x=\"" << num(left + bw * (1 + m / 2.0)) << "\" y=\"" << num(top + h + 14) << "\" text-anchor=\"middle\">" << m
            << "</text>\n";
    out << "<text x=\"" << num(left + w / 2) << "\" y=\"" << num(top + h + 44)
        << "\" text-anchor=\"middle\">combined score m (bins of 2; 'none': no decision); dashed: level thresholds</text>\n";
    char peak_text[32];
    // The top of the axis is labelled with the tallest share, since the scale changes from one set
    // to the next.
    std::snprintf(peak_text, sizeof peak_text, "%.0f %%", 100 * peak);
    out << "<text x=\"" << num(left - 6) << "\" y=\"" << num(top + 4) << "\" text-anchor=\"end\">" << peak_text << "</text>\n";
    out << "<text x=\"" << num(left - 6) << "\" y=\"" << num(top + h) << "\" text-anchor=\"end\">0</text>\n";
    out << "</svg>\n";
    return out.str();
}

}  // namespace qvtool

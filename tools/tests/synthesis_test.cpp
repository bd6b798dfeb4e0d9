// The finger generator: the same images on every run (and whatever the
// number of threads), impressions of one finger that the library matches
// and of different fingers that it does not, and classes that show the
// cores and deltas they claim in the library's own block orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "byte_files.h"
#include "internal_api/internal_api.h"
#include "qvmoc.h"
#include "synthesis/synthetic_set.h"
#include "tool_test_support.h"

using namespace qvtool;
using namespace qvtool::synthesis;

namespace {

// Draws the impression from the two numbers alone, while the options act through the master
// finger. The tests use this direct path as the reference for images that come from a set or from
// the command line.
gray_image impression_of(std::uint32_t finger, std::uint32_t impression, const finger_options& options = {}) {
    const master_finger master = make_master_finger(finger, options);
    return render_impression(master, draw_impression(finger, impression));
}

// Sets the flag and the class together and leaves the other options at their defaults, so a caller
// can still change the image size afterwards, as the command line test does.
finger_options of_class(finger_class kind) {
    finger_options o;
    o.forced_class = true;
    o.kind = kind;
    return o;
}

// The XOR comes before the multiplication, and unsigned arithmetic wraps modulo 2^64. Swapping the
// two steps would give other values and break the digests stored in the test cases.
std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The record points into the image's own pixels and copies none, so the image must outlive the
// record and must not be resized while it is in use.
fingerprint_image record_of(const gray_image& image) {
    return {static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0, 0,
            image.pixels.data()};
}

struct enrolment {
    std::vector<std::uint8_t> header, moc_template;
};

// A failed library call gives two empty vectors instead of an error, so callers have to check
// moc_template before they validate against it.
enrolment enrol(const gray_image& image, std::int32_t far_value) {
    const fingerprint_image record = record_of(image);
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = 0, template_length = 0;
    const std::int32_t r = qv_image_to_moc_template(&record, far_value, FORMAT_MOC_TILES, &header, &header_length,
                                                    &moc_template, &template_length, nullptr);
    enrolment e;
    if (r == QV_OK) {
        e.header.assign(header, header + header_length);
        e.moc_template.assign(moc_template, moc_template + template_length);
    }
    // Both buffers are released whether or not the call succeeded, and only after the vectors have
    // taken their copies.
    qv_free_template(header);
    qv_free_template(moc_template);
    return e;
}

// A failed call gives -1, which differs from the score 0 of a plain mismatch. A check for exactly
// 0 therefore also catches errors, while a check for more than 0 counts an error as no match.
std::int32_t validate(const gray_image& image, const enrolment& e) {
    const fingerprint_image record = record_of(image);
    std::int32_t score = -1;
    const std::int32_t r = qv_image_validate_moc_template(&record, e.header.data(), static_cast<std::int32_t>(e.header.size()),
                                                          e.moc_template.data(),
                                                          static_cast<std::int32_t>(e.moc_template.size()), &score);
    return r == QV_OK ? score : -1;
}

// Singular points of the library's block orientations: the turn of the
// orientation around the ring of eight blocks about each block, in half
// turns (+1 one way, -1 the other), where all nine blocks have an estimate.
struct singular_count {
    int positive = 0, negative = 0;
};

singular_count singular_points_seen(const gray_image& image) {
    // The grid has one block fewer than the whole 16-pixel blocks in each direction: 160x200
    // pixels give 10 - 1 = 9 columns and 12 - 1 = 11 rows.
    const std::uint32_t cols = image.width / 16 - 1, rows = image.height / 16 - 1;
    std::vector<float> angles(static_cast<std::size_t>(cols) * rows), strengths(angles.size());
    // EXPECT rather than ASSERT, because googletest allows ASSERT only in functions that return
    // void.
    EXPECT_EQ(qv::block_orientations(image.pixels.data(), image.width, image.height, cols, rows, angles.data(),
                                     strengths.data()),
              QV_OK);
    // Offsets are column, then row. Consecutive entries are neighbours and the last leads back to
    // the first, which makes the walk a closed loop. Walking the other way would swap the signs of
    // cores and deltas.
    static const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    std::vector<int> index(angles.size(), 0);
    // Border blocks are left out because their ring would leave the grid. Writing r + 1 < rows
    // instead of r < rows - 1 also keeps the unsigned bound from wrapping when there are no rows.
    for (std::uint32_t r = 1; r + 1 < rows; ++r)
        for (std::uint32_t c = 1; c + 1 < cols; ++c) {
            double turn = 0;
            bool complete = strengths[r * cols + c] > 0;
            for (int k = 0; k < 8 && complete; ++k) {
                const auto& a = ring[k];
                const auto& b = ring[(k + 1) % 8];
                const std::size_t i = static_cast<std::size_t>((static_cast<int>(r) + a[1]) * static_cast<int>(cols) + static_cast<int>(c) + a[0]);
                const std::size_t j = static_cast<std::size_t>((static_cast<int>(r) + b[1]) * static_cast<int>(cols) + static_cast<int>(c) + b[0]);
                complete = strengths[i] > 0 && strengths[j] > 0;
                // An orientation is the same after half a turn, so the step is folded into the
                // range above -pi/2 up to pi/2. From 3.0 to 0.1 the raw difference is -2.9, which
                // becomes about +0.24: the short way round.
                double d = angles[j] - angles[i];
                while (d > M_PI / 2) d -= M_PI;
                while (d <= -M_PI / 2) d += M_PI;
                turn += d;
            }
            // Around a closed ring the angles cancel and leave a whole number of half turns, so
            // rounding removes only floating point error. A block whose ring lacks an estimate
            // keeps 0, the same as a block without a singular point.
            if (complete) index[r * cols + c] = static_cast<int>(std::lround(turn / M_PI));
        }
    // Neighbouring blocks around one point see the same turn: count each
    // group of touching blocks of one sign once.
    singular_count seen;
    std::vector<bool> counted(index.size(), false);
    for (std::size_t start = 0; start < index.size(); ++start) {
        if (index[start] == 0 || counted[start]) continue;
        (index[start] > 0 ? seen.positive : seen.negative) += 1;
        // A flood fill with an explicit stack takes in all blocks that touch the start, corners
        // included, and hold the same value. Blocks are marked when they are pushed, so none is
        // pushed twice.
        std::vector<std::size_t> stack{start};
        counted[start] = true;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::uint32_t r = static_cast<std::uint32_t>(i / cols), c = static_cast<std::uint32_t>(i % cols);
            // The lower bounds are clamped by hand because r - 1 and c - 1 would wrap for the
            // unsigned value 0.
            for (std::uint32_t rr = r == 0 ? 0 : r - 1; rr <= r + 1 && rr < rows; ++rr)
                for (std::uint32_t cc = c == 0 ? 0 : c - 1; cc <= c + 1 && cc < cols; ++cc) {
                    const std::size_t j = rr * cols + cc;
                    if (!counted[j] && index[j] == index[start]) {
                        counted[j] = true;
                        stack.push_back(j);
                    }
                }
        }
    }
    return seen;
}

}  // namespace

// A core turns the ridge flow by half a turn one way, a delta the other
// way; the library's orientation sees cores in loops and whorls and none in
// plain arches.
TEST(Synthesis, ClassesShowTheirCoresAndDeltas) {
    for (finger_class kind : {finger_class::arch, finger_class::tented_arch, finger_class::left_loop,
                              finger_class::right_loop, finger_class::whorl})
        for (std::uint32_t finger = 1; finger <= 3; ++finger) {
            SCOPED_TRACE(std::string(class_name(kind)) + " " + std::to_string(finger));
            const singular_count seen = singular_points_seen(impression_of(finger, 1, of_class(kind)));
            // Only the plain arch has to be free of both signs. The other four classes, the tented
            // arch among them, need at least one positive point; their negative count is not
            // checked.
            if (kind == finger_class::arch) {
                EXPECT_EQ(seen.positive, 0);
                EXPECT_EQ(seen.negative, 0);
            } else {
                EXPECT_GE(seen.positive, 1);
            }
        }
}

// Two renderings in one process catch state carried from one call to the next. The stored digests
// catch differences between runs and builds, so a deliberate change to the generated pixels needs
// new digests here.
TEST(Synthesis, ImagesAreTheSameOnEveryRun) {
    const struct {
        std::uint32_t finger, impression;
        finger_options options;
        std::uint64_t digest;
    } cases[] = {
        {1, 1, {}, 0xaaf4e4bd196253f2ull},
        {2, 5, {}, 0x64560e615d9c4a3aull},
        {7, 2, of_class(finger_class::whorl), 0xe79d33d8eab4c83eull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finger);
        const gray_image once = impression_of(c.finger, c.impression, c.options);
        const gray_image again = impression_of(c.finger, c.impression, c.options);
        EXPECT_EQ(once.pixels, again.pixels);
        EXPECT_EQ(digest(once.pixels), c.digest);
    }
}

TEST(Synthesis, ImpressionsOfOneFingerMatchAndOfOthersDoNot) {
    constexpr std::uint32_t FINGERS = 4, IMPRESSIONS = 3;
    // This is 2^31 - 1 divided by 1000 and rounded down: 2147483647 / 1000 = 2147483.
    constexpr std::int32_t ONE_IN_1000 = 2147483;
    std::vector<std::vector<gray_image>> images(FINGERS);
    std::vector<enrolment> enrolled;
    for (std::uint32_t f = 0; f < FINGERS; ++f) {
        // Finger numbers start at 1 while the vectors start at 0, hence f + 1. One master serves
        // all impressions of a finger.
        const master_finger master = make_master_finger(f + 1, {});
        for (std::uint32_t k = 1; k <= IMPRESSIONS; ++k) images[f].push_back(render_impression(master, draw_impression(f + 1, k)));
        enrolled.push_back(enrol(images[f][0], ONE_IN_1000));
        // Stops the whole test, since the comparisons below would otherwise run against an empty
        // template.
        ASSERT_FALSE(enrolled.back().moc_template.empty()) << "finger " << f + 1;
    }
    int genuine = 0, genuine_pairs = 0, impostor = 0;
    for (std::uint32_t f = 0; f < FINGERS; ++f) {
        // Starts at 1 because impression 0 is the enrolled one. With 4 fingers and 3 impressions
        // this makes 4 * 2 = 8 genuine pairs, and the loop below makes 4 * 3 = 12 impostor
        // comparisons.
        for (std::uint32_t k = 1; k < IMPRESSIONS; ++k, ++genuine_pairs) genuine += validate(images[f][k], enrolled[f]) > 0;
        for (std::uint32_t g = 0; g < FINGERS; ++g)
            if (g != f) {
                const std::int32_t score = validate(images[g][0], enrolled[f]);
                EXPECT_EQ(score, 0) << "finger " << g + 1 << " against the enrolment of finger " << f + 1;
                impostor += score > 0;
            }
    }
    // At least three quarters must match, written without division: of 8 pairs, 6 pass (24 >= 24)
    // and 5 fail (20 < 24).
    EXPECT_GE(genuine * 4, genuine_pairs * 3) << genuine << " of " << genuine_pairs << " genuine pairs match";
    EXPECT_EQ(impostor, 0);
}

// A set written by three threads holds the very images made one by one,
// and the parameters of each.
TEST(Synthesis, SetsDoNotDependOnTheThreads) {
    tool_test::scratch_dir dir;
    set_options o;
    o.directory = dir / "set";
    o.fingers = 3;
    o.impressions = 2;
    o.jobs = 3;
    o.finger.image_width = 160;
    o.finger.image_height = 200;
    ASSERT_EQ(write_synthetic_set(o), 6u);
    for (std::uint32_t f = 1; f <= 3; ++f)
        for (std::uint32_t k = 1; k <= 2; ++k) {
            const std::string name = std::to_string(f) + "_" + std::to_string(k) + ".png";
            SCOPED_TRACE(name);
            const std::vector<std::uint8_t> png = tool_test::read_bytes(o.directory + "/" + name);
            // Compares decoded pixels, not file bytes, so the result does not depend on how the
            // PNG was compressed.
            EXPECT_EQ(read_png(png.data(), png.size()).pixels, impression_of(f, k, o.finger).pixels);
        }
    const std::vector<std::uint8_t> json = tool_test::read_bytes(o.directory + "/parameters.json");
    const std::string text(json.begin(), json.end());
    EXPECT_NE(text.find("\"file\": \"3_2.png\""), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("\"rotation\": "), std::string::npos);
}

TEST(Synthesis, CommandLine) {
    tool_test::scratch_dir dir;
    // The relative name f.png lands in the scratch directory because run_tool changes into it
    // first.
    const auto one = tool_test::run_tool(dir, "--json synth --finger 4 --impression 2 --class whorl --size 200x240 -o f.png");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\"class\": \"whorl\""), std::string::npos) << one.out;
    const std::vector<std::uint8_t> png = tool_test::read_bytes(dir / "f.png");
    // The reference is built in this process with the same class and size as the arguments above;
    // both places have to change together.
    EXPECT_EQ(read_png(png.data(), png.size()).pixels, impression_of(4, 2, [] {
                  finger_options o = of_class(finger_class::whorl);
                  o.image_width = 200;
                  o.image_height = 240;
                  return o;
              }()).pixels);
    EXPECT_EQ(tool_test::file_mode(dir / "f.png"), 0600);

    const auto set = tool_test::run_tool(dir, "synth --set s --fingers 2 --impressions 2 --size 120x150 -j 2");
    ASSERT_EQ(set.status, 0) << set.err;
    for (const char* file : {"s/1_1.png", "s/1_2.png", "s/2_1.png", "s/2_2.png", "s/parameters.json"})
        EXPECT_TRUE(tool_test::exists(dir / file)) << file;

    const struct {
        const char* arguments;
        const char* message;
    } refused[] = {
        {"synth --size 300 -o x.png", "--size needs WIDTHxHEIGHT"},
        {"synth --size 20x20 -o x.png", "--size needs WIDTHxHEIGHT"},
        {"synth --class loop -o x.png", "--class"},
        {"synth --finger 2", "give -o FILE, or --set DIR"},
    };
    // Each bad command line must end with status 2 and name its cause on standard error. The
    // message is searched for as a part, so text around it may change.
    for (const auto& r : refused) {
        const auto result = tool_test::run_tool(dir, r.arguments);
        EXPECT_EQ(result.status, 2) << r.arguments;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << r.arguments << ": " << result.err;
    }
}

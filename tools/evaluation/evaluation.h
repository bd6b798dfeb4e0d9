// Accuracy evaluation of the library on an FVC-style folder of images
// (FINGER_IMPRESSION.ext): the comparisons a protocol asks for, run once
// each, and every security level's decision derived from the one combined
// score m of the card's tile comparison.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "comparison_list.h"
#include "image_io.h"
#include "internal_api/internal_api.h"

namespace qv {
struct feature_context;
}


namespace qvtool {

struct evaluation_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct set_image {
    std::string name;    // file name inside the folder
    std::string finger;  // the part before the last '_'
    int impression = 0;  // the number after it
};

// The images of a folder whose names read FINGER_IMPRESSION.ext, sorted
// by finger, then impression.  Throws evaluation_error when none is found.
std::vector<set_image> scan_image_folder(const std::string& folder);
// A report's name for the set: the folder's own name.
std::string folder_label(std::string folder);
// The same from a list of names (a report's own record of its set).
std::vector<set_image> images_from_names(const std::vector<std::string>& names);
bool parse_image_name(const std::string& name, set_image* image);

enum class protocol_kind { fvc, full, pairs, select, multi };

struct protocol {
    protocol_kind kind = protocol_kind::fvc;
    int k = 1;               // select:K, multi:K
    std::string pairs_file;  // pairs:FILE
    int first_probe = 0;     // probe impressions (select, multi); 0 = K+1 .. last
    int last_probe = 0;
    int attempts = 1;        // up to this many successive captures per probe sequence
    std::string text() const;  // "select:3" and so on
};
// "fvc", "full", "pairs:FILE", "select:K", "multi:K" (throws evaluation_error).
protocol parse_protocol(const std::string& text);
// "4..8" into first and last (throws evaluation_error).
void parse_probe_range(const std::string& text, protocol* p);

const char* role_name(role r);

struct evaluation_plan {
    protocol proto;
    std::vector<set_image> images;
    comparison_list comparisons;
    // For select: per finger, its candidate enrolment images and, per
    // candidate, the comparisons with the other candidates' captures.
    struct selection_group {
        std::vector<std::size_t> candidates;
        std::vector<std::vector<std::size_t>> comparisons;
    };
    std::vector<selection_group> selections;
};

// The plan of a protocol over a set.  pairs:FILE reads the file's lines
// "ENROL PROBE" (names inside the folder).  Throws evaluation_error.
evaluation_plan plan_evaluation(const protocol& p, const std::vector<set_image>& images);
// The same for pairs given directly (a merged report's own rows).
evaluation_plan plan_pairs(const protocol& p, const std::vector<set_image>& images,
                           const std::vector<std::pair<std::string, std::string>>& pairs);

// How a probe capture went before any comparison: acquired (read, and
// the verification builder finds a finger on it), no finger (the builder
// sends nothing), or not read at all (the file or the image was refused).
enum class capture_state : std::uint8_t { acquired, no_finger, unreadable };
const char* capture_state_name(capture_state s);
// "acquired", "no_finger", "unreadable" (throws evaluation_error).
capture_state parse_capture_state(const std::string& text);

// The result code recorded for an image that could not be read or taken
// in at all; the library's own codes are 0 and above.
constexpr int IMAGE_NOT_READ = -1;

// How promising the probe looked against the enrolment before any card
// try: the reference tile search's best score (-1: not searched) and its
// rotation step, the windows cut and those on the image, and the probe's
// own placement code and quality.
struct probe_figure {
    int reference_score = -1, reference_step = 0, windows = 0, windows_inside = 0;
    int placement = 0, quality = 0;
};

// What one comparison gave.
struct comparison_outcome {
    int enrol_code = 0;  // IMAGE_NOT_READ: the enrolment image was not read
    int quality = 0;
    int data_code = 0;
    std::uint32_t data_length = 0;
    int card_code = 0;
    int tile_score = -1;  // -1 when nothing was compared
    int pair_score = -1;
    int m = -1;           // -1: no decision (failure or no data)
    capture_state probe_capture = capture_state::acquired;
    // m without the check for a finger: the card's decision on what the
    // validation builds from the probe whatever it shows (equal to m when
    // the probe was acquired; -1 when nothing could be compared).
    int comparison_only_m = -1;
    probe_figure figure;
    std::string reason;
    // Whether both the enrolment and the probe were acquired, and whether
    // the comparison alone could run (enrolled, probe read).
    bool acquired() const { return enrol_code == 0 && probe_capture == capture_state::acquired; }
    bool comparable() const { return enrol_code == 0 && probe_capture != capture_state::unreadable; }
};

// One capture enrolled, and one probe compared with an enrolment: its
// verification data built and the card's decision on it.
struct enrolled_capture {
    int code = 0;
    int quality = 0;
    std::vector<std::uint8_t> header, moc_template;
};
enrolled_capture enrol_capture(const gray_image& image, std::int32_t far_value, double* ms);

// An image file as an evaluation takes it: read, or the reason it was not
// (never an exception, so one bad file does not end a run).
struct evaluation_image {
    gray_image image;
    std::string read_error;  // empty when read
};
evaluation_image read_evaluation_image(const std::uint8_t* bytes, std::size_t size);
evaluation_image read_evaluation_image_file(const std::string& path);
// IMAGE_NOT_READ for an image that was not read.
enrolled_capture enrol_evaluation_image(const evaluation_image& image, std::int32_t far_value, double* ms);

// What the figures need of one comparison, kept in memory for every
// comparison of a run (14 bytes); the full record goes to the files as the
// comparison completes.
struct scored_comparison {
    std::int8_t m = -1, comparison_only_m = -1;
    std::int8_t enrol_code = 0, data_code = 0, card_code = 0;
    std::uint8_t quality = 0;
    capture_state probe_capture = capture_state::acquired;
    bool empty_data = false;  // acquired and built, but nothing to send
    // What a capture rule ranks by (eval --captures).
    std::int16_t reference_score = -1;
    std::uint8_t windows_inside = 0, probe_quality = 0;
    // Whether the host would send the card anything for this comparison.
    bool sends() const { return acquired() && data_code == 0 && !empty_data; }
    bool acquired() const { return enrol_code == 0 && probe_capture == capture_state::acquired; }
    bool comparable() const { return enrol_code == 0 && probe_capture != capture_state::unreadable; }
};
scored_comparison score_of(const comparison_outcome& o);

// One probe image taken in once: the finger check and the extraction,
// which do not depend on the enrolment, are done when it is made, and
// every comparison reuses them.  Each comparison gives m as eval sends the
// data (nothing for a probe with no finger) and the comparison alone
// without the finger check, as the validation builds and compares it.
// Used by one thread at a time.
class prepared_probe {
public:
    explicit prepared_probe(const evaluation_image& image, double* prepare_ms = nullptr);
    ~prepared_probe();
    prepared_probe(const prepared_probe&) = delete;
    prepared_probe& operator=(const prepared_probe&) = delete;

    capture_state state() const { return state_; }
    // enrol_image: the enrolment's own file, to name it when not read.
    comparison_outcome compare(const evaluation_image& enrol_image, const enrolled_capture& enrolment, double* verify_ms,
                               double* compare_ms);

private:
    capture_state state_ = capture_state::unreadable;
    std::string read_error_;
    qv::feature_context* context_ = nullptr;
    qv::capture_figure image_figure_;
};

// One probe against one enrolment (enrol --select).
comparison_outcome compare_capture(const gray_image& probe, const enrolled_capture& enrolment);

// The far_value of a level name ("1e-4"); throws evaluation_error.
std::int32_t level_far_value(const std::string& name);

// Times of the steps, as counts per microsecond, so that a run of millions
// of comparisons keeps a few thousand numbers.  verify: the part of
// building the data that depends on the header; extract: the part done
// once per probe image.
struct time_counts {
    std::map<std::int64_t, std::uint64_t> per_microsecond;
    void add(double ms, std::uint64_t n = 1);
    bool empty() const { return per_microsecond.empty(); }
    double median_ms() const;  // 0 when empty
};
struct timing_samples {
    time_counts enrol, verify, compare, extract;
};

struct run_options {
    std::string folder;
    unsigned jobs = 1;
    int shard_index = 1;  // 1-based
    int shard_count = 1;
    bool progress = true;
    std::string enrol_level = "1e-4";
};

// How a run hands over its records and when it stops.
struct run_control {
    // A probe's finished comparisons, with the probe's place in the run's
    // order of probes (first_place for the first probe still to do).
    // Called from the worker threads.
    std::function<void(std::size_t place, std::vector<std::pair<std::size_t, comparison_outcome>> rows)> finished;
    const std::vector<char>* done = nullptr;  // comparisons recorded before (a resumed run): skipped
    std::size_t first_place = 0;
    const std::atomic<bool>* stop = nullptr;  // once set, no further probe is started
};

// Whether comparison i belongs to the shard.
bool in_shard(std::size_t i, int shard_index, int shard_count);
// Runs the shard's comparisons of the plan; the others stay default with
// an empty reason.  Each image is enrolled once, the verification data of
// each probe built once per enrolment it is compared with.
std::vector<comparison_outcome> run_evaluation(const evaluation_plan& plan, const run_options& options,
                                               timing_samples* timing);
// The same, handing each probe's records over as it finishes; false when
// it was stopped before every comparison ran.
bool run_evaluation(const evaluation_plan& plan, const run_options& options, timing_samples* timing,
                    const run_control& control);

// The trials of the plan once the comparisons are known (select needs
// their scores to choose).  attempts: the sequence length.
struct evaluated_trial {
    role kind;
    int attempts;
    std::size_t enrol_image;  // the chosen (select) or first candidate
    std::size_t first_probe;
    std::vector<std::size_t> comparisons;  // those that count
    int m;                                 // largest m, -1 when none decided
    int comparison_only_m = -1;            // the same without the check for a finger
    bool acquired = false;                 // some comparison had both sides acquired
    bool comparable = false;               // some comparison could run without the check
};
std::vector<evaluated_trial> evaluate_trials(const evaluation_plan& plan,
                                             const std::vector<scored_comparison>& scores,
                                             int attempts);
// The candidate chosen for each select group, with its summed m.
struct selection_choice {
    std::size_t chosen = 0;  // index into group.candidates
    std::vector<long> summed_m;
};
std::vector<selection_choice> choose_enrolments(const evaluation_plan& plan,
                                                const std::vector<scored_comparison>& scores);
// The selection rule itself: highest summed m, then higher quality, then
// first; candidates that failed to enrol are never chosen.
std::size_t choose_candidate(const std::vector<long>& summed_m, const std::vector<int>& quality,
                             const std::vector<bool>& enrolled);

// Error rates of one set of trials.
struct level_rates {
    std::string name;
    int threshold;
    std::size_t false_non_matches, genuine;
    std::size_t false_matches, impostor;
};
struct score_rates {
    double eer;             // equal error rate (the FVC definition, the middle of its interval)
    double eer_low, eer_high;
    double fmr100;          // lowest FNMR with FMR <= 1 %
    double fmr1000;         // lowest FNMR with FMR <= 0.1 %
    double zero_fmr;        // lowest FNMR with FMR = 0
    double zero_fnmr;       // lowest FMR with FNMR = 0
};
struct rate_point {
    int threshold;
    double fmr, fnmr;
};
// How many trials reached each m, from -1 (no decision) to 100, with a
// weight per trial (1 for a plain count; a finger's draw count in a
// bootstrap resample).
struct score_histogram {
    static constexpr int LOWEST = -1, HIGHEST = 100;
    std::vector<double> count = std::vector<double>(HIGHEST - LOWEST + 1, 0.0);
    double total = 0;
    void add(int m, double weight = 1);
};
score_histogram histogram_of(const std::vector<int>& m);
// One operating point per threshold 0..101: FMR(t) = impostors with m >= t,
// FNMR(t) = genuine with m < t.
std::vector<rate_point> rate_curve(const score_histogram& genuine, const score_histogram& impostor);
std::vector<rate_point> rate_curve(const std::vector<int>& genuine_m, const std::vector<int>& impostor_m);
score_rates rates_over_curve(const std::vector<rate_point>& curve);
score_rates rates_over_m(const std::vector<int>& genuine_m, const std::vector<int>& impostor_m);

// The six levels or a comma list of their names ("all" for every one).
struct level_choice {
    std::string name;
    int threshold;
};
std::vector<level_choice> parse_levels(const std::string& text);

}  // namespace qvtool

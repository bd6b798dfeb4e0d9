// Runs a plan's comparisons on all cores: every enrolment image is read and
// enrolled once; then each probe image is read and its features extracted
// once, and its verification data built for each enrolment it meets; the
// card's decision on those bytes gives m.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "internal_api/internal_api.h"
#include "byte_files.h"
#include "decode.h"
#include "decision_words.h"
#include "evaluation.h"
#include "image_io.h"
#include "qvmoc.h"

namespace qvtool {

// Deals the plan's indices out in turn: shard_index counts from 1, so with 3 shards, shard 2 takes
// comparisons 1, 4, 7 and so on. For a shard_count of at least 1, each comparison falls to exactly
// one shard.
bool in_shard(std::size_t i, int shard_index, int shard_count) {
    return static_cast<int>(i % static_cast<std::size_t>(shard_count)) == shard_index - 1;
}

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Borrows the pixels rather than copying them, so the image must outlive every use of the returned
// record.
fingerprint_image record_of(const gray_image& image) {
    return fingerprint_image{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0, 0,
                             image.pixels.data()};
}

// Counts finished work and shows it: a bar on a terminal, plain lines
// (about every tenth, at most every few seconds) otherwise.
class progress_meter {
public:
    // Descriptor 2 is stderr, where show() writes, so the choice between bar and plain lines
    // follows that stream and not stdout.
    progress_meter(std::size_t total, bool enabled) : total_(total), enabled_(enabled), tty_(isatty(2) != 0) {}
    // Called from the worker threads while another thread draws, hence the atomic counter.
    void add() { ++done_; }
    void show(bool last) {
        if (!enabled_ || total_ == 0) return;
        // One reading of the counter serves the whole call, so the count, rate and bar agree even
        // while workers go on adding.
        const std::size_t done = done_.load();
        const double seconds = std::chrono::duration<double>(clock_type::now() - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        // With 50 of 200 done after 10 s the rate is 5/s, which leaves 150 / 5 = 30 s. Until
        // something is done the rate is 0 and the estimate shows 0 instead of dividing by it.
        const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
        char line[160];
        if (tty_) {
            const int width = 30;
            // Rounds down: 50 of 200 gives 7 filled cells of 30. total_ is not 0 here, because the
            // method has already returned in that case.
            const int filled = static_cast<int>(static_cast<double>(width) * static_cast<double>(done) / static_cast<double>(total_));
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.resize(static_cast<std::size_t>(width), '.');
            std::snprintf(line, sizeof line, "\r[%s] %zu/%zu  %.1f/s  %d:%02d left ", bar.c_str(), done, total_, rate,
                          static_cast<int>(left) / 60, static_cast<int>(left) % 60);
            std::fputs(line, stderr);
            if (last) std::fputs("\n", stderr);
        } else if (last || done * 10 / total_ > printed_tenths_ || seconds - printed_at_ > 30) {
            // Remembers the tenth reached, so the next line waits for a higher one: 50 of 200 is
            // tenth 2, and 60 is the first count to reach tenth 3. The time is kept too, so slow
            // work still prints after more than 30 s of silence.
            printed_tenths_ = done * 10 / total_;
            printed_at_ = seconds;
            std::snprintf(line, sizeof line, "qvmoc eval: %zu/%zu done, %.1f/s, about %d s left\n", done, total_, rate,
                          static_cast<int>(left));
            std::fputs(line, stderr);
        }
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool enabled_, tty_;
    std::atomic<std::size_t> done_{0};
    // Starts when the meter is made. The enrolments and the comparisons share one meter, so the
    // rate is an average over both.
    clock_type::time_point start_ = clock_type::now();
    std::size_t printed_tenths_ = 0;
    double printed_at_ = 0;
};

// Runs work(i) for i < count on `jobs` threads while the meter (which the
// work advances) is shown.
template <typename Work>
void run_parallel(std::size_t count, unsigned jobs, progress_meter* meter, Work work) {
    // The workers draw indices from this shared counter, so a slow item holds up only its own
    // thread. Items start in index order but may finish in any order.
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> running{0};
    std::vector<std::thread> threads;
    // Never more threads than items, and at least one: 8 jobs for 3 items give 3 threads. With no
    // items, or jobs of 0, one thread still starts.
    const unsigned n = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(count, 1))));
    // Set before any thread exists. Counting up inside the threads could let the loop below see 0
    // and stop drawing before the work had begun.
    running = n;
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back([&] {
            // The increment is atomic, so no index is handed out twice. work must not let an
            // exception out, as one leaving a thread ends the process.
            for (std::size_t i; (i = next++) < count;) work(i);
            --running;
        });
    while (running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        meter->show(false);
    }
    // After the joins, everything the workers wrote can be read by the caller without a lock.
    for (std::thread& t : threads) t.join();
}

std::string found_words(const qv::card_decision& d) {
    std::string found;
    if (d.tiles_present && d.pairs_present) found = "tiles, windows and pair tables compared";
    else if (d.tiles_present) found = "tiles and windows compared, no pair tables";
    else if (d.pairs_present) found = "pair tables compared, no tiles or windows";
    else found = "nothing to compare";
    return found + ", m = " + std::to_string(d.combined);
}

}  // namespace

// The name must match a table entry letter for letter: "1e-4" is found, "0.0001" throws. A run
// calls this first, so a wrong level stops it before an image is read.
std::int32_t level_far_value(const std::string& name) {
    for (const auto& level : security_levels)
        if (name == level.name) return level.lower_bound;
    throw evaluation_error("no level " + name + "; the levels are 1e-2, 1e-3, 1e-4, 1e-5, 3e-6, 1e-6");
}

// A failure is returned in code, with header and template left empty. The quality and the time are
// filled in either way.
enrolled_capture enrol_capture(const gray_image& image, std::int32_t far_value, double* ms) {
    const fingerprint_image record = record_of(image);
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = 0, template_length = 0, quality = 0;
    const auto start = clock_type::now();
    enrolled_capture e;
    e.code = qv_image_to_moc_template(&record, far_value, FORMAT_MOC_TILES, &header, &header_length, &moc_template,
                                      &template_length, &quality);
    if (ms != nullptr) *ms = ms_since(start);
    e.quality = quality;
    if (e.code == QV_OK) {
        // Copied into the result's own vectors before the library's buffers are given back below.
        e.header.assign(header, header + header_length);
        e.moc_template.assign(moc_template, moc_template + template_length);
    }
    qv_free_template(header);
    qv_free_template(moc_template);
    return e;
}

const char* capture_state_name(capture_state s) {
    switch (s) {
    case capture_state::acquired: return "acquired";
    case capture_state::no_finger: return "no_finger";
    case capture_state::unreadable: return "unreadable";
    }
    return "";
}

// Compares against capture_state_name, so the spelling of each state is kept in one place and text
// written with it reads back.
capture_state parse_capture_state(const std::string& text) {
    for (const capture_state s : {capture_state::acquired, capture_state::no_finger, capture_state::unreadable})
        if (text == capture_state_name(s)) return s;
    throw evaluation_error("'" + text + "' is not a capture state (acquired, no_finger, unreadable)");
}

// A decoding failure becomes text in read_error instead of an exception, so one bad image does not
// end a run. An empty read_error is what later steps take to mean that the image was read.
evaluation_image read_evaluation_image(const std::uint8_t* bytes, std::size_t size) {
    evaluation_image e;
    try {
        e.image = read_image(bytes, size);
    } catch (const std::exception& error) {
        e.read_error = error.what();
    }
    return e;
}

// The handler here is for the file itself, since decoding errors are already caught in the call
// above it.
evaluation_image read_evaluation_image_file(const std::string& path) {
    try {
        const std::vector<std::uint8_t> bytes = read_file(path, 1ull << 30);
        return read_evaluation_image(bytes.data(), bytes.size());
    } catch (const std::exception& error) {
        evaluation_image e;
        e.read_error = error.what();
        return e;
    }
}

// An unread image never reaches the library, and *ms stays untouched. The run starts its times at
// -1, so such an image adds no timing sample.
enrolled_capture enrol_evaluation_image(const evaluation_image& image, std::int32_t far_value, double* ms) {
    if (!image.read_error.empty()) {
        enrolled_capture e;
        e.code = IMAGE_NOT_READ;
        return e;
    }
    return enrol_capture(image.image, far_value, ms);
}

// Does the work that depends on the probe alone, once, so that compare() can be called for many
// enrolments. An image that was not read leaves at once, without a context being built or a time
// being written.
prepared_probe::prepared_probe(const evaluation_image& image, double* prepare_ms) : read_error_(image.read_error) {
    if (!read_error_.empty()) return;
    const auto start = clock_type::now();
    const fingerprint_image record = record_of(image.image);
    std::int32_t present = 0;
    // Each step needs the one before, and the first failure skips the rest, leaving state_ at its
    // initial value. `present` is filled in by the last step, so it is looked at only when all
    // three succeed.
    if (qv::check_image(&record) == QV_OK && qv::intake_image(&record, &context_) == QV_OK &&
        qv::prepare_shared_verification(context_, &present) == QV_OK) {
        state_ = present != 0 ? capture_state::acquired : capture_state::no_finger;
        // The placement and quality do not depend on the enrolment.
        if (qv::assess_capture_image(context_, &image_figure_) != QV_OK) image_figure_ = qv::capture_figure{};
    }
    if (prepare_ms != nullptr) *prepare_ms = ms_since(start);
}

prepared_probe::~prepared_probe() { qv::destroy_context(&context_); }

// Settles one comparison by going through what can fail, in order: the enrolment, the probe, the
// building of the data, then the card's decision. The first obstacle supplies the reason, so when
// both images are unreadable the enrolment is named, while probe_capture still tells the probe's
// state.
comparison_outcome prepared_probe::compare(const evaluation_image& enrol_image, const enrolled_capture& e, double* verify_ms,
                                           double* compare_ms) {
    comparison_outcome o;
    o.enrol_code = e.code;
    o.quality = e.quality;
    o.probe_capture = state_;
    if (e.code == IMAGE_NOT_READ) {
        o.reason = "enrolment image not read: " + enrol_image.read_error;
        return o;
    }
    if (e.code != QV_OK) {
        o.reason = "enrolment failed: " + result_name(e.code);
        return o;
    }
    if (state_ == capture_state::unreadable) {
        // Also used when the file was read but the library refused the image; only the reason text
        // tells the two apart.
        o.data_code = IMAGE_NOT_READ;
        o.reason = read_error_.empty() ? "probe image refused by the library" : "probe image not read: " + read_error_;
        return o;
    }
    // The bytes the validation builds; with a finger on the probe they are
    // exactly what the verification export sends.
    const bool present = state_ == capture_state::acquired;
    std::uint8_t* data = nullptr;
    std::int32_t data_length = 0;
    // A fresh copy for each comparison, so what the builder writes for one enrolment does not
    // carry over to the next.
    qv::capture_figure figure = image_figure_;
    auto start = clock_type::now();
    const qv::result built = qv::build_shared_verification_data(context_, e.header.data(), static_cast<std::int32_t>(e.header.size()),
                                                                false, &data, &data_length, &figure);
    if (verify_ms != nullptr) *verify_ms = ms_since(start);
    // -1 stands for no usable decision. It is replaced only when the card reports success and the
    // decision is of the tile kind.
    int alone = -1;
    qv::card_decision d{};
    // This runs even with no finger on the probe, so that comparison_only_m can tell what the
    // comparison alone would have given.
    if (built == QV_OK && data != nullptr && data_length > 0) {
        start = clock_type::now();
        qv::decide_on_card(e.moc_template.data(), static_cast<std::uint32_t>(e.moc_template.size()), data,
                           static_cast<std::uint32_t>(data_length), &d);
        if (compare_ms != nullptr) *compare_ms = ms_since(start);
        if (d.code == QV_OK && d.kind == qv::comparison_kind::tile) alone = static_cast<int>(d.combined);
    }
    // Released only after the decision has read the bytes, and on each path that reached the
    // builder.
    qv::qv_release(data);
    o.comparison_only_m = alone;
    // Stored before the return for a missing finger, so those outcomes keep their figures too.
    o.figure = probe_figure{figure.reference_score, figure.reference_step, figure.windows, figure.windows_inside,
                            figure.placement, figure.quality};
    if (!present) {
        // The verification builder sends nothing for such a probe.
        o.reason = "no verification data: no finger on the probe";
        return o;
    }
    o.data_code = built;
    if (built != QV_OK) {
        o.reason = "verification data failed: " + result_name(built);
    } else if (data_length == 0) {
        // A success with zero bytes: data_code stays QV_OK and data_length is not set, the
        // combination score_of turns into empty_data.
        o.reason = "no verification data: reference tile not found well enough and no pair table";
    } else {
        o.data_length = static_cast<std::uint32_t>(data_length);
        o.card_code = d.code;
        // Scores and m are copied only from a usable decision; otherwise they keep their defaults
        // and the reason comes from the card's own result.
        if (alone >= 0) {
            o.tile_score = static_cast<int>(d.tile_score);
            o.pair_score = static_cast<int>(d.pair_score);
            o.m = alone;
            o.reason = found_words(d);
        } else {
            o.reason = decision_words(d);
        }
    }
    return o;
}

// The single-comparison form of what a run does. An empty enrolment image is enough, because
// compare() looks at it only for the read error of an enrolment marked IMAGE_NOT_READ.
comparison_outcome compare_capture(const gray_image& probe, const enrolled_capture& enrolment) {
    prepared_probe prepared(evaluation_image{probe, {}});
    return prepared.compare(evaluation_image{}, enrolment, nullptr, nullptr);
}

// Samples are counted by whole microsecond: 1.2346 ms is added under 1235. Storage therefore grows
// with the number of distinct times, not of samples.
void time_counts::add(double ms, std::uint64_t n) { per_microsecond[std::llround(ms * 1000)] += n; }

// Walks the counts in ascending order of time until the middle position is covered. One sample
// each at 1000 and 3000 us gives positions 0 and 1, hence (1000 + 3000) / 2000 = 2 ms. With an odd
// total both positions coincide and the value is averaged with itself.
double time_counts::median_ms() const {
    std::uint64_t total = 0;
    for (const auto& [us, n] : per_microsecond) total += n;
    if (total == 0) return 0;
    // The middle sample, or the mean of the two middle ones.
    const std::uint64_t low = (total - 1) / 2, high = total / 2;
    std::uint64_t seen = 0;
    double low_value = 0;
    for (const auto& [us, n] : per_microsecond) {
        if (seen <= low && low < seen + n) low_value = static_cast<double>(us);
        if (seen <= high && high < seen + n) return (low_value + static_cast<double>(us)) / 2000;
        seen += n;
    }
    return low_value / 1000;
}

scored_comparison score_of(const comparison_outcome& o) {
    // Clamps before narrowing, so a large value stops at the limit instead of wrapping: 200
    // becomes 127, and -1 stays -1.
    const auto small = [](int v) { return static_cast<std::int8_t>(std::clamp(v, -128, 127)); };
    scored_comparison s;
    s.m = small(o.m);
    s.comparison_only_m = small(o.comparison_only_m);
    s.enrol_code = small(o.enrol_code);
    s.data_code = small(o.data_code);
    s.card_code = small(o.card_code);
    s.quality = static_cast<std::uint8_t>(std::clamp(o.quality, 0, 255));
    s.probe_capture = o.probe_capture;
    s.reference_score = static_cast<std::int16_t>(std::clamp(o.figure.reference_score, -1, 1000));
    s.windows_inside = static_cast<std::uint8_t>(std::clamp(o.figure.windows_inside, 0, 255));
    s.probe_quality = static_cast<std::uint8_t>(std::clamp(o.figure.quality, 0, 255));
    // Marks a readable pair for which the builder succeeded but sent nothing. The length itself is
    // not copied into the score, so the case has to be recorded here.
    s.empty_data = o.enrol_code == 0 && o.probe_capture == capture_state::acquired && o.data_code == 0 && o.data_length == 0;
    return s;
}

// Collects every outcome at its plan index. Comparisons outside the shard keep a default outcome.
std::vector<comparison_outcome> run_evaluation(const evaluation_plan& plan, const run_options& options,
                                               timing_samples* timing) {
    std::vector<comparison_outcome> outcomes(plan.comparisons.size());
    run_control control;
    // Runs on the worker threads without a lock. That works because the vector is already at full
    // size and each index is delivered once.
    control.finished = [&](std::size_t, std::vector<std::pair<std::size_t, comparison_outcome>> rows) {
        for (auto& [i, o] : rows) outcomes[i] = std::move(o);
    };
    run_evaluation(plan, options, timing, control);
    return outcomes;
}

// Runs in two phases, all needed enrolments and then the probes, since a probe may meet any of
// them. Returns false when a stop left probes undone. control.finished must be set: it is called
// without a check, from several threads at once, with the rows of one probe each time.
bool run_evaluation(const evaluation_plan& plan, const run_options& options, timing_samples* timing,
                    const run_control& control) {
    const std::int32_t far_value = level_far_value(options.enrol_level);

    // The work goes probe by probe, each probe's comparisons worked out
    // when it starts: nothing here grows with the comparisons.
    const probe_comparisons of_probe(plan.comparisons, plan.images.size());
    // Both tests use the index in the whole plan, so skipping finished comparisons does not shift
    // the others into another shard.
    const auto wanted = [&](std::size_t i) {
        return in_shard(i, options.shard_index, options.shard_count) && (control.done == nullptr || !(*control.done)[i]);
    };
    std::vector<char> enrolled_needed(plan.images.size(), 0);
    std::vector<std::size_t> probes;
    std::size_t work = 0;
    {
        std::vector<std::size_t> list;
        for (std::size_t p = 0; p < plan.images.size(); ++p) {
            of_probe.of(p, &list);
            std::size_t n = 0;
            // Marks an enrolment only when a wanted comparison uses it, so a shard or a resumed
            // run enrols no image it does not need.
            for (const std::size_t i : list)
                if (wanted(i)) enrolled_needed[plan.comparisons[i].enrol] = 1, ++n;
            if (n > 0) probes.push_back(p);
            work += n;
        }
    }
    std::vector<std::size_t> to_enrol;
    for (std::size_t i = 0; i < plan.images.size(); ++i)
        if (enrolled_needed[i]) to_enrol.push_back(i);

    // Enrolments and comparisons count as one unit each: 10 enrolments and 90 comparisons make a
    // total of 100.
    progress_meter meter(to_enrol.size() + work, options.progress);
    // Enrolment images are read, enrolled and let go; only the header, the
    // template and the reason a file was not read stay.
    std::vector<evaluation_image> enrol_files(plan.images.size());
    // Sized in advance and indexed by image, so each thread writes its own elements and no lock is
    // needed.
    std::vector<enrolled_capture> enrolments(plan.images.size());
    std::vector<double> enrol_ms(plan.images.size(), -1);
    run_parallel(to_enrol.size(), options.jobs, &meter, [&](std::size_t k) {
        const std::size_t i = to_enrol[k];
        const evaluation_image image = read_evaluation_image_file(options.folder + "/" + plan.images[i].name);
        enrolments[i] = enrol_evaluation_image(image, far_value, &enrol_ms[i]);
        enrol_files[i].read_error = image.read_error;
        meter.add();
    });

    // Then probe by probe: each probe image is read and its features
    // extracted once, for all the enrolments it meets.
    std::vector<double> extract_ms(plan.images.size(), -1);
    std::mutex timing_lock;
    std::atomic<bool> stopped{false};
    run_parallel(probes.size(), options.jobs, &meter, [&](std::size_t k) {
        // Looked at only before a probe starts. A probe already under way is completed, so its
        // rows are handed over whole or not at all.
        if (control.stop != nullptr && control.stop->load()) {
            stopped = true;
            return;
        }
        const std::size_t p = probes[k];
        std::vector<std::size_t> mine;
        of_probe.of(p, &mine);
        // Applies the same test as the counting above, which keeps the meter's total equal to the
        // comparisons really made.
        mine.erase(std::remove_if(mine.begin(), mine.end(), [&](std::size_t i) { return !wanted(i); }), mine.end());
        prepared_probe probe(read_evaluation_image_file(options.folder + "/" + plan.images[p].name), &extract_ms[p]);
        std::vector<std::pair<std::size_t, comparison_outcome>> rows;
        std::vector<double> verify(mine.size(), -1), compare(mine.size(), -1);
        for (std::size_t n = 0; n < mine.size(); ++n) {
            const std::size_t i = mine[n];
            const std::size_t e = plan.comparisons[i].enrol;
            // The enrolments are complete by now and only read, so all threads can share them.
            rows.emplace_back(i, probe.compare(enrol_files[e], enrolments[e], &verify[n], &compare[n]));
            meter.add();
        }
        if (timing != nullptr) {
            // The samples are shared by all workers. Gathering a probe's times first means the
            // lock is taken once per probe, outside the measured work.
            std::lock_guard<std::mutex> hold(timing_lock);
            for (const double t : verify)
                if (t >= 0) timing->verify.add(t);
            for (const double t : compare)
                if (t >= 0) timing->compare.add(t);
        }
        // Probes finish in any order; the place tells the receiver where this one stands among the
        // probes with work, counted on from first_place.
        control.finished(control.first_place + k, std::move(rows));
    });
    // The closing line, which run_parallel leaves to its caller because the meter spans both
    // phases. It is shown after a stop as well.
    meter.show(true);

    // The workers have been joined, so no lock is needed. Entries still at -1 were never timed and
    // are left out.
    if (timing != nullptr) {
        for (const double t : enrol_ms)
            if (t >= 0) timing->enrol.add(t);
        for (const double t : extract_ms)
            if (t >= 0) timing->extract.add(t);
    }
    return !stopped.load();
}

}  // namespace qvtool

// eval: accuracy of the library on an FVC-style folder, every level from
// one pass, on all cores, optionally as one shard of several; eval merge
// combines shard reports into the report of an unsharded run.
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "byte_files.h"
#include "command.h"
#include "output_files.h"
#include "evaluation/evaluation.h"
#include "evaluation/evaluation_figures.h"
#include "evaluation/evaluation_report.h"
#include "evaluation/record_stream.h"
#include "evaluation/shard_merge.h"

namespace qvtool {
namespace {

// Measures the accuracy of the library over a folder of finger images and writes a set of report
// files. A run plans its comparisons, marks those of its shard, streams finished ones to disk so
// that it can stop and resume, and writes the summary outputs once each marked comparison is done.
// Merging reads the shards' CSV files into one record and ends in the same output step. The signal
// handler and the evaluation share a global stop flag, which the callback for finished probes
// polls.
struct eval_options {
    std::string folder;
    std::string protocol = "fvc";
    std::string probes;
    int attempts = 1;
    int captures = 0;
    std::string capture_rules = "reference";
    std::string levels = "all";
    std::string enrol_level = "1e-4";
    unsigned jobs = 0;
    std::string shard = "1/1";
    std::string output = "qvmoc-eval";
    std::string histogram = "linear";
    std::string records = "all";
    bool resume = false;
    std::size_t stop_after = 0;
    bool no_progress = false;
};

// The merge's own options, with the same defaults as a run where the two overlap. There is no
// folder or protocol, as the plan is read back from the shard reports.
struct merge_options {
    std::vector<std::string> reports;
    int captures = 0;
    std::string capture_rules = "reference";
    std::string output = "qvmoc-eval";
    std::string histogram = "linear";
    std::string records = "all";
};

// The endings a run may create under its prefix, among them the partial files an interrupted run
// leaves. check_prefix hands them over before work starts, so an output added to write_outputs
// needs its ending here as well.
const std::vector<std::string> REPORT_SUFFIXES = {".csv", ".json", ".txt", ".timing", "-det.svg", "-histogram.svg",
                                                   ".records.jsonl", ".csv.part", ".records.jsonl.part"};

// Exit status of a run stopped by Ctrl-C (or --stop-after): its records
// stay for --resume.
constexpr int EXIT_INTERRUPTED = 130;

// Set by the first Ctrl-C or termination signal; a second one ends the
// process as usual.
std::atomic<bool> stop_requested{false};
// Runs as a signal handler, so it does no more than set an atomic flag and restore the default
// action. The evaluation notices the flag when its next probe is finished.
extern "C" void request_stop(int signal_number) {
    stop_requested = true;
    std::signal(signal_number, SIG_DFL);
}

// Refuses a prefix that cannot hold the report before any work is done.
void check_prefix(const std::string& prefix) {
    try {
        prepare_report_prefix(prefix, REPORT_SUFFIXES);
    } catch (const evaluation_error& e) {
        throw failure{e.what(), EXIT_USAGE};
    }
}

// How many probes of the run an interrupted run finished: those whose
// comparisons are all recorded come first in the run's order of probes.
std::size_t finished_probes(const evaluation_record& record, const std::vector<char>& done) {
    // Two marks for each image used as a probe: it has comparisons in this shard, and at least one
    // of them is not recorded yet. A probe with two of three comparisons recorded is both started
    // and open, so it is not counted.
    std::vector<char> started(record.plan.images.size(), 0), open(record.plan.images.size(), 0);
    for (std::size_t i = 0; i < record.present.size(); ++i) {
        // Comparisons of other shards say nothing about whether this shard's probe is finished.
        if (!record.present[i]) continue;
        const std::size_t p = record.plan.comparisons[i].probe;
        started[p] = 1;
        if (!done[i]) open[p] = 1;
    }
    std::size_t n = 0;
    for (std::size_t p = 0; p < started.size(); ++p)
        if (started[p] && !open[p]) ++n;
    return n;
}

// Hex is not allowed for these files, so --hex leaves the reports as plain text.
void save_text(const std::string& path, const std::string& text) { save(path, std::vector<std::uint8_t>(text.begin(), text.end()), false); }

// Writes the outputs of a record; the pictures only for a whole run.
// The summary outputs of a record whose CSV and records are written.
void write_outputs(const evaluation_record& record, const timing_samples& timing, const std::string& prefix,
                   const std::string& histogram) {
    // A single shard holds only part of the scores, so rates over the whole plan cannot be given.
    // It gets the JSON and timing files, and the figures stay empty.
    const bool whole = record.shard_count == 1;
    const std::vector<result_figures> figures = whole ? figures_by_attempts(record) : std::vector<result_figures>{};
    const std::string json = evaluation_json(record, figures);
    save_text(prefix + ".json", json);
    // Times are kept in a file of their own, which a merge reads back for each shard.
    save_text(prefix + ".timing", timing_text(timing));
    std::string summary;
    if (whole) {
        // The table for people, without the machine-dependent times.
        save_text(prefix + ".txt", evaluation_summary(record, figures, timing_samples{}));
        save_text(prefix + "-det.svg", det_svg(record, figures));
        save_text(prefix + "-histogram.svg", histogram_svg(record, figures, histogram == "log"));
        // Built a second time with the measured times, for the terminal only. The .txt file
        // written above stays free of them, so it does not vary with the speed of the machine.
        summary = evaluation_summary(record, figures, timing);
    }
    if (global.json) {
        // The same string that went to the .json file, so the two cannot differ. It is tested
        // before quiet, so --json prints even with --quiet.
        std::cout << json;
    } else if (!global.quiet) {
        if (whole) std::cout << summary;
        else std::cout << "shard " << record.shard_index << "/" << record.shard_count << " of " << record.plan.comparisons.size()
                       << " comparisons done; combine the shards with qvmoc eval merge\n";
        std::cout << "report: " << prefix << ".json, " << prefix << ".csv, " << prefix << ".records.jsonl"
                  << (whole ? ", " + prefix + ".txt, " + prefix + "-det.svg, " + prefix + "-histogram.svg" : "") << "\n";
    }
}

// A report prefix names several files: never standard output or a place
// among the system's devices.
void check_report_prefix(const std::string& prefix) {
    if (const std::string why = prefix_refusal(prefix); !why.empty()) throw failure{"eval: -o " + why, EXIT_USAGE};
}

int run_eval(const eval_options& o) {
    // Refused prefixes come first, before the folder is scanned, since an evaluation can take
    // long.
    check_report_prefix(o.output);
    // The handler at the end reports an evaluation_error as a usage error. Steps that fail because
    // of the input files have a handler of their own inside, which throws a failure that this one
    // does not catch.
    try {
        protocol p = parse_protocol(o.protocol);
        if (!o.probes.empty()) {
            // A probe range has a meaning only where the first K impressions are set apart for
            // enrolment.
            if (p.kind != protocol_kind::select && p.kind != protocol_kind::multi)
                throw evaluation_error("--probes goes with select:K or multi:K");
            parse_probe_range(o.probes, &p);
        }
        p.attempts = o.attempts;
        check_prefix(o.output);
        evaluation_record record;
        record.set_label = folder_label(o.folder);
        record.levels = parse_levels(o.levels);
        record.enrol_level = o.enrol_level;
        level_far_value(o.enrol_level);
        char slash = 0;
        std::istringstream shard(o.shard);
        // Reads number, slash, number and then requires the end of the text. "2/8" passes, while
        // "2/8x", "0/8" and "9/8" are refused. The default 1/1 is the whole run.
        if (!(shard >> record.shard_index >> slash >> record.shard_count) || slash != '/' || record.shard_count < 1 ||
            record.shard_index < 1 || record.shard_index > record.shard_count || shard.peek() != std::char_traits<char>::eof())
            throw failure{"--shard needs I/N with 1 <= I <= N, e.g. 2/8, not '" + o.shard + "'", EXIT_USAGE};
        std::vector<set_image> images;
        try {
            // A folder that cannot be used is an input error, unlike the option errors around it.
            images = scan_image_folder(o.folder);
        } catch (const evaluation_error& e) {
            throw failure{e.what(), EXIT_INPUT};
        }
        record.plan = plan_evaluation(p, images);
        if (o.captures > 0) {
            // Checked against the plan before any comparison runs, because the plan decides
            // whether the captures asked for can be formed.
            check_capture_plan(record.plan, o.captures);
            record.capture = gating_options_of_text(o.captures, o.capture_rules);
        }
        run_options run;
        run.folder = o.folder;
        // The library may report zero cores when it cannot tell, so at least one thread is used.
        run.jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
        run.shard_index = record.shard_index;
        run.shard_count = record.shard_count;
        run.progress = !o.no_progress && !global.quiet;
        run.enrol_level = o.enrol_level;
        record.records = o.records;
        // The vectors cover the whole plan even for a shard, so that an index means the same
        // comparison in each shard. The marks in present tell which ones belong to this run: with
        // 2/8, the ones in_shard gives to the second slice.
        record.present.assign(record.plan.comparisons.size(), 0);
        for (std::size_t i = 0; i < record.present.size(); ++i)
            record.present[i] = in_shard(i, record.shard_index, record.shard_count) ? 1 : 0;
        record.scores.assign(record.plan.comparisons.size(), scored_comparison{});
        record.read_errors.assign(record.plan.images.size(), std::string());
        timing_samples timing;
        bool complete = false;
        std::size_t recorded = 0;
        {
            // The block ends the stream's life before the summary outputs are written. The record
            // is sized and marked first, because finished_probes below reads its marks beside the
            // stream's list of recorded comparisons.
            record_stream stream(o.output, &record, o.resume);
            run_control control;
            control.done = &stream.done();
            // The probes the interrupted run finished keep their places.
            control.first_place = finished_probes(record, stream.done());
            std::atomic<bool> stop{false};
            control.stop = &stop;
            // The rows are added before the limit is tested, so recorded() already includes them.
            // With --stop-after 100, the probe that brings the count to 100 or beyond asks for the
            // stop. A limit of 0 means none.
            control.finished = [&](std::size_t place, std::vector<std::pair<std::size_t, comparison_outcome>> rows) {
                stream.add(place, std::move(rows));
                if (stop_requested.load() || (o.stop_after != 0 && stream.recorded() >= o.stop_after)) stop = true;
            };
            // The flag outlives a run, so it is cleared before the handlers are installed; cleared
            // afterwards, it could wipe out a signal that had just arrived.
            stop_requested = false;
            std::signal(SIGINT, request_stop);
            std::signal(SIGTERM, request_stop);
            try {
                complete = run_evaluation(record.plan, run, &timing, control);
            } catch (const evaluation_error& e) {
                // The default actions are put back on this path too, so that a signal ends the
                // process as usual once the evaluation is over.
                std::signal(SIGINT, SIG_DFL);
                std::signal(SIGTERM, SIG_DFL);
                throw failure{e.what(), EXIT_INPUT};
            }
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            complete = complete && !stop.load();
            // Checks each comparison of this shard against the stream, so a run counts as complete
            // only when none is unrecorded, whatever run_evaluation returned.
            for (std::size_t i = 0; i < record.present.size(); ++i)
                if (record.present[i] && !stream.done()[i]) complete = false;
            // Copied out because the stream is gone when the message below needs the number.
            recorded = stream.recorded();
            if (complete) stream.finish();
            else stream.pause();
        }
        if (!complete) {
            std::size_t total = 0;
            // Counts this shard's comparisons, not those of the whole plan, so the message
            // compares like with like.
            for (const char wanted : record.present) total += wanted ? 1 : 0;
            std::cerr << "qvmoc eval: stopped with " << recorded << " of " << total << " comparisons recorded in " << o.output
                      << ".csv.part; run the same command with --resume to go on\n";
            return EXIT_INTERRUPTED;
        }
        write_outputs(record, timing, o.output, o.histogram);
        return EXIT_MATCH;
    } catch (const evaluation_error& e) {
        throw failure{e.what(), EXIT_USAGE};
    }
}

std::string without_suffix(const std::string& path, const std::string& suffix) {
    // The path must be longer than the suffix, so a bare ".csv" is returned as it is and not as an
    // empty prefix. "part1.csv" with ".csv" gives "part1".
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path.substr(0, path.size() - suffix.size());
    return path;
}

int run_merge(const merge_options& o) {
    check_report_prefix(o.output);
    timing_samples timing;
    try {
        // The record mode and capture options are checked before a file is read or written, so a
        // typing error costs nothing.
        check_records_mode(o.records);
        gating_options capture;
        if (o.captures > 0) capture = gating_options_of_text(o.captures, o.capture_rules);
        check_prefix(o.output);
        std::vector<std::string> csvs;
        for (const std::string& given : o.reports) {
            // Accepts a prefix, its .csv or its .json: "part1", "part1.csv" and "part1.json" all
            // lead to "part1", from which the CSV and timing names are built.
            const std::string prefix = without_suffix(without_suffix(given, ".csv"), ".json");
            csvs.push_back(prefix + ".csv");
            try {
                // The same timing object is passed for each shard, so the summary can draw on the
                // times of them all. The size limit is 4 GiB.
                const std::vector<std::uint8_t> t = read_file(prefix + ".timing", 1ull << 32);
                read_timing_text(std::string(t.begin(), t.end()), &timing);
            } catch (const file_error&) {
                // Timings are optional; the report does not depend on them.
            }
        }
        if (o.captures > 0 && !csvs.empty()) {
            // Refused before anything is written.
            std::ifstream first(csvs[0], std::ios::binary);
            // The plan comes from the header of the first report. If that file cannot be opened
            // the check is passed over, and the merge below deals with the file.
            if (first) check_capture_plan(read_csv_header(first, csvs[0]).plan, o.captures);
        }
        evaluation_record merged;
        try {
            // Takes the output prefix because the merge writes the combined CSV and records
            // itself; write_outputs adds the summary files.
            merged = merge_shard_files(csvs, o.records, o.output);
        } catch (const file_error& e) {
            throw failure{e.what(), EXIT_INPUT};
        }
        // Set after the merge, since the assignment above replaces the whole record and would drop
        // it.
        merged.capture = capture;
        write_outputs(merged, timing, o.output, o.histogram);
        return EXIT_MATCH;
    } catch (const evaluation_error& e) {
        // An evaluation_error here is put down to the shard reports, hence the input status. A
        // refused prefix keeps its usage status, because check_prefix has already turned it into a
        // failure.
        throw failure{e.what(), EXIT_INPUT};
    }
}

}  // namespace

void add_eval_command(command_set& commands) {
    auto o = std::make_shared<eval_options>();
    auto m = std::make_shared<merge_options>();
    // A shared slot for the merge subcommand. The runner must be handed over before that
    // subcommand exists, as merge is added to the command which the same call returns. The runner
    // follows the slot when it is called, and the second dereference asks whether merge was
    // chosen.
    auto merge_chosen = std::make_shared<CLI::App*>(nullptr);
    CLI::App* command = commands.add(
        "eval",
        "accuracy on an FVC-style folder (FINGER_IMPRESSION.ext): failures to enrol and acquire, FNMR, FMR and the "
        "generalised rates at every level with 95 % intervals, EER, DET curve; writes REPORT.json (summary), "
        "REPORT.csv and REPORT.records.jsonl (per comparison), REPORT.txt, REPORT-det.svg, REPORT-histogram.svg; "
        "exit 130 when stopped (Ctrl-C, --stop-after): go on with --resume",
        [o, m, merge_chosen] { return **merge_chosen ? run_merge(*m) : run_eval(*o); });
    // Not marked as required, because eval merge has no folder; the callback at the end asks for
    // it instead.
    command->add_option("DIR", o->folder, "folder of images named FINGER_IMPRESSION.ext (any format the tool reads)");
    command->add_option("--protocol", o->protocol,
                        "fvc (default): genuine every pair of one finger's impressions enrolled on the first, impostor "
                        "first impressions of different fingers; full: every impression of every other finger as "
                        "impostor; pairs:FILE: 'ENROL PROBE' lines; select:K: enrol each finger by the selection "
                        "rule from its first K impressions; multi:K: keep all K enrolments");
    command->add_option("--probes", o->probes, "select/multi: probe impressions FIRST..LAST (default: those after the K)");
    command->add_option("--attempts", o->attempts,
                        "select/multi: a probe sequence matches when any of N successive captures does; reports 1..N")
        ->check(CLI::Range(1, 100));
    command->add_option("--captures", o->captures,
                        "select/multi: each try sends the best of the next C unused captures (reports 1..C captures x "
                        "1..N tries, beside the limit of picking by the card's own m)")
        ->check(CLI::Range(1, 100));
    command->add_option("--capture-rule", o->capture_rules,
                        "comma list of capture rankings: reference (default: the reference tile score), quality, or "
                        "weights R:Q:I of the reference score, quality and windows on the image");
    command->add_option("--levels", o->levels, "all (default) or a comma list of 1e-2, 1e-3, 1e-4, 1e-5, 3e-6, 1e-6");
    command->add_option("--enrol-level", o->enrol_level, "the level the templates are enrolled at (m does not depend on it)");
    // The range starts at 1, so 0 remains the mark for "not given", which run_eval replaces with
    // the number of cores.
    command->add_option("-j,--jobs", o->jobs, "parallel comparisons (default: every core)")->check(CLI::Range(1u, 1024u));
    command->add_option("--shard", o->shard, "evaluate only the I-th of N deterministic slices (I/N)");
    command->add_option("-o,--output", o->output, "report prefix (default qvmoc-eval)");
    command->add_option("--histogram", o->histogram, "count axis of the score histogram: linear (default, shares) or log (counts)")
        ->check(CLI::IsMember({"linear", "log"}));
    command->add_option("--records", o->records,
                        "which comparisons REPORT.records.jsonl holds: all (default), failures (those not decided) or none; "
                        "REPORT.csv always holds every comparison")
        ->check(CLI::IsMember({"all", "failures", "none"}));
    command->add_flag("--resume", o->resume,
                      "continue an interrupted run (Ctrl-C, --stop-after) of the same command from its records");
    command->add_option("--stop-after", o->stop_after,
                        "stop cleanly once about N comparisons are recorded (one thread: exactly at the next probe), "
                        "to go on later with --resume");
    command->add_flag("--no-progress", o->no_progress, "no progress on standard error");

    CLI::App* merge = command->add_subcommand("merge", "combine shard reports into the report of an unsharded run");
    *merge_chosen = merge;
    merge->add_option("REPORT", m->reports, "shard report prefixes (or their .csv files)")->required();
    merge->add_option("-o,--output", m->output, "report prefix of the combined report (default qvmoc-eval)");
    merge->add_option("--captures", m->captures, "the capture gating report, as eval --captures")->check(CLI::Range(1, 100));
    merge->add_option("--capture-rule", m->capture_rules, "comma list of capture rankings, as eval --capture-rule");
    merge->add_option("--histogram", m->histogram, "count axis of the score histogram: linear or log")
        ->check(CLI::IsMember({"linear", "log"}));
    merge->add_option("--records", m->records, "which comparisons REPORT.records.jsonl holds: all, failures or none")
        ->check(CLI::IsMember({"all", "failures", "none"}));
    // Runs as part of parsing, so a missing folder is reported like any other missing argument. It
    // captures the option struct and the merge pointer by value, as both are used after this
    // function has returned.
    command->callback([o, merge] {
        if (!*merge && o->folder.empty()) throw CLI::RequiredError("DIR");
    });
}

}  // namespace qvtool

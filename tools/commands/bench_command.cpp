// bench: per-call timings of enrolment (with quality), verification and
// validation over a folder of images, on one or more threads.
#include <cstdio>

#include "call_bench.h"
#include "command.h"
#include "kernel_choice.h"

namespace qvtool {
namespace {

// The defaults hold when an option is not given. The ranges are enforced by the checks in
// add_bench_command and not here.
struct bench_options {
    std::string folder;
    unsigned threads = 1;
    unsigned rounds = 1;
};

// Runs the whole benchmark first and reports afterwards, so an image error ends the command
// without a partial table.
int run_bench(const bench_options& o) {
    const std::vector<std::string> paths = bench_images_in(o.folder);
    bench_result result;
    try {
        result = run_call_bench(paths, o.threads, o.rounds);
    } catch (const image_error& e) {
        // The message is prefixed with the folder, and the status marks the input, not the
        // library, as the cause.
        throw failure{o.folder + ": " + e.what(), EXIT_INPUT};
    }
    // The library runs another variant when QV_KERNELS names one it lacks:
    // the figures are then not those of the variant asked for.
    const kernel_choice kernels = current_kernels();
    if (kernels.requested_missing) warn("bench: " + kernel_note(kernels) + "; the figures are " + kernels.running + "'s");
    // One entry per kind of call, in the order the benchmark returned them. The array is filled
    // whatever the output mode, but only the JSON branch uses it.
    report calls = report::array();
    for (const call_figures& f : result.figures)
        calls.push(report::object()
                       .set("call", f.call)
                       .set("calls", f.calls)
                       .set("median_ms", f.median_ms)
                       .set("p95_ms", f.p95_ms)
                       .set("max_ms", f.max_ms)
                       .set("calls_per_second", f.calls_per_second));
    // JSON is tested first, so asking for both JSON and quiet still emits the report. Quiet on its
    // own suppresses the table.
    if (global.json) {
        emit(report::object()
                 .set("folder", o.folder)
                 .set("images", result.images)
                 .set("threads", result.threads)
                 .set("kernels", result.kernels)
                 .set("kernels_requested", kernels.requested)
                 .set("kernels_requested_missing", kernels.requested_missing)
                 .set("calls", calls));
    } else if (!global.quiet) {
        std::printf("%s: %zu images, %u thread%s, kernels %s\n", o.folder.c_str(), result.images, result.threads,
                    result.threads == 1 ? "" : "s", kernel_note(kernels).c_str());
        // The column widths here match those of the row format below, so a change to one must be
        // made to the other.
        std::printf("%-13s %7s %10s %8s %8s %12s\n", "call", "calls", "median ms", "p95 ms", "max ms", "calls/s");
        for (const call_figures& f : result.figures)
            std::printf("%-13s %7zu %10.3f %8.3f %8.3f %12.1f\n", f.call.c_str(), f.calls, f.median_ms, f.p95_ms,
                        f.max_ms, f.calls_per_second);
    }
    // A finished benchmark reports success through the same status as a match, whatever the
    // timings were.
    return EXIT_MATCH;
}

}  // namespace

// The options live in a shared_ptr because CLI11 writes to them while parsing and the callback
// reads them later, both after this function has returned. The lambda's copy keeps them alive,
// whereas a local captured by reference would dangle.
void add_bench_command(command_set& commands) {
    auto o = std::make_shared<bench_options>();
    CLI::App* command = commands.add(
        "bench",
        "time enrolment (with quality), verification and validation of every image of a folder: per-call median, "
        "p95 and throughput",
        [o] { return run_bench(*o); });
    command->add_option("FOLDER", o->folder, "folder of images (impressions named FINGER_N)")->required();
    // The lower bound keeps a count of zero threads from reaching the benchmark, and a value
    // outside the range is refused during parsing.
    command->add_option("-j,--threads", o->threads, "independent threads calling the library (default 1)")
        ->check(CLI::Range(1, 256));
    command->add_option("--rounds", o->rounds, "times each image is run (default 1)")->check(CLI::Range(1, 1000));
}

}  // namespace qvtool

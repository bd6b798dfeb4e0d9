/*
 * Renders a whole set of generated fingerprint images with a pool of threads and records the
 * parameters of each one. Workers draw finger indices from a shared atomic counter, write the PNG
 * files and put each description into its own slot of a table sized beforehand. The first error
 * message is kept under a mutex, and the other workers stop when they next ask for a finger. After
 * the join the calling thread throws that error, or writes parameters.json in finger order, so the
 * JSON comes last and only after a run without a recorded failure.
 */
#include "synthesis/synthetic_set.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "byte_files.h"

namespace qvtool::synthesis {
namespace {

// Two decimals keep the JSON short: 3.14159 becomes 314.159, then 314, then 3.14. Halves round
// away from zero.
report rounded(double value) { return report(std::round(value * 100) / 100); }

report point_list(const std::vector<finger_point>& points) {
    report list = report::array();
    for (const finger_point& p : points) list.push(report::array().push(rounded(p.x)).push(rounded(p.y)));
    return list;
}

}  // namespace

report describe_impression(const master_finger& f, const impression_parameters& p) {
    report r = report::object();
    r.set("finger", f.seed).set("impression", p.impression).set("class", class_name(f.kind));
    r.set("width", f.image_width).set("height", f.image_height);
    r.set("cores", point_list(f.points.cores)).set("deltas", point_list(f.points.deltas));
    r.set("turn", rounded(f.turn)).set("mean_period", rounded(f.mean_period));
    r.set("shift_x", rounded(p.shift_x)).set("shift_y", rounded(p.shift_y)).set("rotation", rounded(p.rotation));
    r.set("distortion", rounded(p.distortion)).set("pressure", rounded(p.pressure));
    r.set("dryness", rounded(p.dryness)).set("wetness", rounded(p.wetness)).set("contact", rounded(p.contact));
    r.set("cut_angle", rounded(p.cut_angle)).set("cut_depth", rounded(p.cut_depth));
    r.set("brightness", rounded(p.brightness)).set("contrast", rounded(p.contrast)).set("noise", rounded(p.noise));
    return r;
}

std::uint32_t write_synthetic_set(const set_options& o) {
    if (o.fingers == 0 || o.impressions == 0) throw std::runtime_error("a set needs at least one finger and one impression");
    // These limits also keep the image count within 32 bits: 1000000 x 1000 is 1e9, below
    // 4294967295.
    if (o.fingers > 1000000 || o.impressions > 1000) throw std::runtime_error("at most 1000000 fingers of 1000 impressions");
    std::error_code error;
    std::filesystem::create_directories(o.directory, error);
    if (error) throw std::runtime_error(o.directory + ": cannot create: " + error.message());

    // Never resized while threads run, so workers may fill different elements without a lock.
    std::vector<report> described(static_cast<std::size_t>(o.fingers) * o.impressions);
    std::atomic<std::uint32_t> next{0};
    std::mutex failure_lock;
    std::string failure;
    const auto work = [&] {
        for (;;) {
            // Each index goes to exactly one worker. The counter runs past the last finger, once
            // for each worker that finds nothing left.
            const std::uint32_t index = next.fetch_add(1);
            if (index >= o.fingers) return;
            {
                const std::lock_guard<std::mutex> lock(failure_lock);
                // Looked at between fingers only: a worker in the middle of a finger still writes
                // the rest of its impressions.
                if (!failure.empty()) return;
            }
            try {
                const master_finger finger = make_master_finger(index + 1, o.finger);
                for (std::uint32_t k = 1; k <= o.impressions; ++k) {
                    const impression_parameters p = draw_impression(finger.seed, k);
                    const gray_image image = render_impression(finger, p);
                    const std::string name = std::to_string(finger.seed) + "_" + std::to_string(k) + ".png";
                    write_private_file(o.directory + "/" + name,
                                       encode_png_gray(image.pixels.data(), image.width, image.height));
                    // With 3 impressions per finger, index 1 and k = 2 give slot 1 * 3 + 2 - 1 =
                    // 4, whichever thread gets there first.
                    described[static_cast<std::size_t>(index) * o.impressions + k - 1] =
                        describe_impression(finger, p).set("file", name);
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the process, so its text is
                // carried out instead; later failures do not replace the first.
                const std::lock_guard<std::mutex> lock(failure_lock);
                if (failure.empty()) failure = e.what();
                return;
            }
        }
    };
    // Zero jobs still gives one worker, and 8 jobs for 3 fingers give 3.
    const std::uint32_t jobs = std::max(1u, std::min(o.jobs, o.fingers));
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread is a worker too.
    for (std::uint32_t j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    // Read without the lock: after the joins no other thread can touch it.
    if (!failure.empty()) throw std::runtime_error(failure);

    report all = report::object();
    all.set("fingers", o.fingers).set("impressions", o.impressions);
    all.set("width", o.finger.image_width).set("height", o.finger.image_height);
    if (o.finger.forced_class) all.set("class", class_name(o.finger.kind));
    report images = report::array();
    for (report& r : described) images.push(std::move(r));
    all.set("images", std::move(images));
    const std::string json = all.to_json();
    write_private_file(o.directory + "/parameters.json", std::vector<std::uint8_t>(json.begin(), json.end()));
    return o.fingers * o.impressions;
}

}  // namespace qvtool::synthesis

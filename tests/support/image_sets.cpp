#include "support/image_sets.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "support/stable_finger.h"

namespace qv_test {

const char* const SAMPLE_SETS[2] = {"fvc2002-db1b", "fvc2000-db4b"};

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& job) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    const std::size_t workers = std::min<std::size_t>(n, std::max(2u, std::min(hardware, 8u)));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < n; i = next++) job(i);
        });
    for (std::thread& t : threads) t.join();
}

image_set generated_set() {
    struct finger {
        std::uint32_t seed;
        int width, height, finger_position;
    };
    const finger fingers[] = {{1, 300, 360, 0}, {2, 388, 374, 2}, {3, 256, 300, 7}, {4, 320, 440, 10}};
    struct impression {
        int shift_x, shift_y, turn_sine, noise;
    };
    const impression impressions[] = {
        {0, 0, 0, 6},      {11, -7, 0, 6},      {-40, 50, 1400, 30}, {60, -70, 0, 40},  {-25, -18, -2000, 60},
        {30, -40, 800, 20}, {-55, 35, -1200, 45}, {80, 20, 600, 30},   {-20, 90, -600, 50},
    };
    image_set set{"generated", {}};
    for (const finger& f : fingers)
        for (std::uint32_t n = 0; n < std::size(impressions); ++n) {
            stable_finger_parameters p;
            p.seed = f.seed;
            p.impression = n;
            p.width = f.width;
            p.height = f.height;
            p.shift_x = impressions[n].shift_x;
            p.shift_y = impressions[n].shift_y;
            p.turn_sine = impressions[n].turn_sine;
            p.noise = impressions[n].noise;
            named_image li;
            li.finger = "s" + std::to_string(f.seed);
            li.name = li.finger + "_" + std::to_string(n + 1) + "_" + std::to_string(f.width) + "x" +
                      std::to_string(f.height);
            li.image = stable_finger(p);
            li.finger_position = f.finger_position;
            set.images.push_back(std::move(li));
        }
    return set;
}

bool sample_set(const std::string& name, image_set* set) {
    set->name = name;
    const std::vector<std::string> files = sample_images(name);
    if (files.empty()) return false;
    set->images.resize(files.size());
    std::atomic<bool> ok{true};
    parallel_for(files.size(), [&](std::size_t i) {
        named_image& li = set->images[i];
        const std::string file = files[i].substr(files[i].rfind('/') + 1);
        li.name = file.substr(0, file.rfind('.'));
        li.finger = li.name.substr(0, li.name.find('_'));
        if (!read_gray_tiff(files[i], &li.image)) ok = false;
    });
    return ok;
}

}  // namespace qv_test

// The image sets that the output lock and the card core's equality test
// run over: four generated fingers of nine impressions each, and the
// sample sets read from disk, each image named and given its finger.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvmoc.h"
#include "support/test_support.h"

namespace qv_test {

// Every false-match rate of the level table, most lenient first.
inline constexpr std::int32_t LEVEL_RATES[] = {21474836, 2147483, 214748, 21474, 7158, 2147};

// The raw template's own threshold and minimum tile count (levels 7 to 3 tried).
inline constexpr std::uint16_t RAW_THRESHOLD = 446;
inline constexpr std::uint8_t RAW_MINIMUM_TILES = 3;
// Own thresholds of the raw templates of the generated fingers: every level's
// threshold and the value below it, which selects the next lower level.
inline constexpr std::uint16_t RAW_THRESHOLD_SWEEP[] = {388, 389, 420, 421, 428, 429, 445, 446,
                                                        452, 453, 466, 467, 473, 474, 475};
// The sweep scores the first impressions of the finger only.
inline constexpr std::size_t RAW_SWEEP_IMPRESSIONS = 3;

// Orientation template parameters: unused, pair, angle and strength weights, threshold.
inline constexpr std::array<std::uint8_t, 5> ORIENTATION_PARAMETERS{{0, 1, 1, 1, 60}};

struct named_image {
    std::string name;
    gray_image image;
    std::string finger;
    int finger_position = 0;
    fingerprint_image record() const { return image.record(finger_position); }
};

struct image_set {
    std::string name;
    std::vector<named_image> images;
};

// The two public sample sets the tests know.
extern const char* const SAMPLE_SETS[2];

// Four generated fingers of different sizes, nine impressions each: moved,
// turned and noisier as later impressions would be.
image_set generated_set();

// Every image of one sample set; the finger is the name before '_'.  False
// when the set is absent or an image cannot be read.
bool sample_set(const std::string& name, image_set* set);

// Runs job(0) .. job(n - 1) on a few threads (in turn where the build has
// none, as the WebAssembly one under Node).
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& job);

}  // namespace qv_test

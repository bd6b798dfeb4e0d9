// Random numbers and smooth random fields of the finger generator.  Every
// value comes from integer arithmetic and the basic operations of IEEE
// doubles, so a finger is the same byte for byte on every run.
#pragma once
#include <cstdint>
#include <vector>

namespace qvtool::synthesis {

// The seed of one purpose (the finger, its ridges, one impression's noise)
// mixed from a few small numbers, so that neighbouring fingers share nothing.
std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0);

class random_stream {
public:
    explicit random_stream(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform();  // [0, 1)
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    double normal();   // mean 0, deviation 1
    // A normal value of the given deviation, cut at +-limit.
    double normal_clamped(double deviation, double limit);

private:
    std::uint64_t state_;
};

// A smooth field over [0, width] x [0, height]: random values in -1..1 on a
// square lattice of the given spacing, blended with smoothstep weights (so
// the field and its slope are continuous).  Points outside take the edge.
class smooth_noise {
public:
    smooth_noise(random_stream& random, double width, double height, double spacing);
    double at(double x, double y) const;

private:
    double spacing_;
    int cols_, rows_;
    std::vector<double> values_;
};

}  // namespace qvtool::synthesis

// The (template, verification data) pairs on which the card core must
// decide exactly as the library's card comparison does: every image of a
// set against the first impressions, on every path and at every level, and
// malformed strings made from real ones.  The host test compares the two
// in-process; the processor job writes the same pairs to a file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/card_bytes.h"
#include "support/image_sets.h"

namespace card_core_test {

using qv_test::bytes;

struct comparison_pair {
    std::string name;
    bytes moc_template;
    bytes data;
};

struct decision {
    std::int32_t code = -1;
    std::int32_t score = -1;
    std::int32_t kind = -1;
    bool operator==(const decision& o) const { return code == o.code && score == o.score && kind == o.kind; }
};
std::string describe(const decision& d);

decision library_decision(const bytes& moc_template, const bytes& data);
decision core_decision(const bytes& moc_template, const bytes& data);

// Every image against every first impression of a finger on the tile path
// at every level; on the raw and orientation paths against its own
// finger's, or against every finger when `exhaustive`, which also adds the
// raw thresholds of the sweep for the first impressions.
std::vector<comparison_pair> image_set_pairs(const qv_test::image_set& set, bool exhaustive);

// The malformed templates of the output lock with the data they are
// validated with, the three forms crossed, and every form's structure
// bytes changed, cut and scrambled.
std::vector<comparison_pair> malformed_pairs();

// The generated set (exhaustive), the sample sets that are present, and
// the malformed pairs.
std::vector<comparison_pair> every_pair();

}  // namespace card_core_test

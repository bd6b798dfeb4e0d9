/*
 * Numbers the comparisons of an evaluation so that a pair of images can be worked out from its
 * index instead of being stored. Genuine pairs come first, finger by finger, and impostor pairs
 * follow; running totals per finger or per image mark where each block starts. operator[] goes
 * from index to pair, and probe_comparisons::of goes back from a probe image to its indices. The
 * two use the same layout, so a change to one needs the matching change in the other. Explicitly
 * listed comparisons bypass the arithmetic.
 */
#include "comparison_list.h"

#include <algorithm>

namespace qvtool {

namespace {

// Genuine pairs (j, k), j < k, of n impressions in the order j, then k:
// row j starts after j rows of n-1, n-2, ... pairs.
std::size_t pair_row_start(std::size_t j, std::size_t n) { return j * n - j * (j + 1) / 2; }

// The last row whose start is at most t, rows starting at start(0) = 0
// and growing with the row.
template <typename Start>
std::size_t row_of(std::size_t t, std::size_t rows, Start start) {
    // start(rows) is never called, because mid stays below high; the upper bound is only assumed.
    std::size_t low = 0, high = rows;  // start(low) <= t < start(high)
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        if (start(mid) <= t) low = mid;
        else high = mid;
    }
    return low;
}

}  // namespace

comparison_list comparison_list::computed(const std::vector<std::size_t>& finger_sizes, bool every_impression) {
    comparison_list c;
    c.computed_ = true;
    c.every_impression_ = every_impression;
    std::size_t images = 0, genuine = 0;
    for (std::size_t f = 0; f < finger_sizes.size(); ++f) {
        const std::size_t n = finger_sizes[f];
        c.finger_start_.push_back(images);
        c.finger_size_.push_back(n);
        c.genuine_start_.push_back(genuine);
        // Fingers with fewer than two images add nothing and share their start with the next
        // finger.
        genuine += n * (n - 1) / 2;
        images += n;
        c.finger_of_.insert(c.finger_of_.end(), n, static_cast<std::uint32_t>(f));
    }
    c.genuine_ = genuine;
    std::size_t impostor = 0;
    if (every_impression) {
        for (std::size_t e = 0; e < images; ++e) {
            c.impostor_start_.push_back(impostor);
            // Each image meets all images outside its own finger. Sizes 2 and 3 give 2 * 3 + 3 * 2
            // = 12 impostor comparisons, after 1 + 3 genuine ones.
            impostor += images - c.finger_size_[c.finger_of_[e]];
        }
    } else {
        const std::size_t fingers = finger_sizes.size();
        impostor = fingers * (fingers - (fingers > 0 ? 1 : 0)) / 2;
    }
    c.total_ = genuine + impostor;
    return c;
}

planned_comparison comparison_list::operator[](std::size_t i) const {
    if (!computed_) return listed_[i];
    if (i < genuine_) {
        // upper_bound passes all equal starts, so stepping back one lands on the finger that
        // really has pairs. The index must be below the total; it is not checked here.
        const std::size_t f = static_cast<std::size_t>(std::upper_bound(genuine_start_.begin(), genuine_start_.end(), i) -
                                                       genuine_start_.begin()) - 1;
        const std::size_t n = finger_size_[f], t = i - genuine_start_[f];
        // For n = 4 the rows start at 0, 3 and 5, so t = 4 lies in row 1 and gives the pair (1,
        // 3).
        const std::size_t j = row_of(t, n - 1, [n](std::size_t row) { return pair_row_start(row, n); });
        const std::size_t k = j + 1 + (t - pair_row_start(j, n));
        return {finger_start_[f] + j, finger_start_[f] + k, role::genuine};
    }
    const std::size_t t = i - genuine_;
    if (every_impression_) {
        const std::size_t e = static_cast<std::size_t>(std::upper_bound(impostor_start_.begin(), impostor_start_.end(), t) -
                                                       impostor_start_.begin()) - 1;
        const std::uint32_t g = finger_of_[e];
        const std::size_t q = t - impostor_start_[e];
        // q counts images with the enrolled finger left out. For sizes 2, 3, 2 and an enrolment on
        // the second finger, q = 1 is image 1 and q = 2 jumps to image 5.
        return {e, q < finger_start_[g] ? q : q + finger_size_[g], role::impostor};
    }
    const std::size_t fingers = finger_size_.size();
    const std::size_t g = row_of(t, fingers - 1, [fingers](std::size_t row) { return pair_row_start(row, fingers); });
    const std::size_t h = g + 1 + (t - pair_row_start(g, fingers));
    return {finger_start_[g], finger_start_[h], role::impostor};
}

probe_comparisons::probe_comparisons(const comparison_list& list, std::size_t images) : list_(list) {
    // Only listed comparisons need an index by probe, and `images` must exceed every probe number
    // in the list.
    if (!list.is_listed()) return;
    listed_.resize(images);
    for (std::size_t i = 0; i < list.size(); ++i) listed_[list[i].probe].push_back(i);
}

// Replaces the contents of out with indices in ascending order, or leaves it empty for an image
// outside the range.
void probe_comparisons::of(std::size_t p, std::vector<std::size_t>* out) const {
    out->clear();
    if (list_.is_listed()) {
        if (p < listed_.size()) *out = listed_[p];
        return;
    }
    const comparison_list& c = list_;
    if (p >= c.finger_of_.size()) return;
    const std::uint32_t h = c.finger_of_[p];
    const std::size_t n = c.finger_size_[h], k = p - c.finger_start_[h];
    // Genuine: enrolled on each earlier impression of the same finger.
    for (std::size_t j = 0; j < k; ++j) out->push_back(c.genuine_start_[h] + pair_row_start(j, n) + (k - j - 1));
    if (c.every_impression_) {
        // Impostor: every image of every other finger enrolled against it.
        for (std::size_t e = 0; e < c.finger_of_.size(); ++e) {
            const std::uint32_t g = c.finger_of_[e];
            if (g == h) continue;
            // Undoes the skip made in operator[]: with sizes 2, 3, 2, probe 5 against the second
            // finger is entry 5 - 3 = 2 of that row.
            out->push_back(c.genuine_ + c.impostor_start_[e] + (p < c.finger_start_[g] ? p : p - c.finger_size_[g]));
        }
        return;
    }
    // Impostor: a first image against the first image of each earlier finger.
    if (k != 0) return;
    // Only earlier fingers enrol against this one, so the first finger's image gets no impostor
    // comparison as a probe.
    const std::size_t fingers = c.finger_size_.size();
    for (std::size_t g = 0; g < h; ++g) out->push_back(c.genuine_ + pair_row_start(g, fingers) + (h - g - 1));
}

}  // namespace qvtool

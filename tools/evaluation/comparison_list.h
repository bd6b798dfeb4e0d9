// The comparisons of an evaluation in their fixed order.  The fvc and full
// protocols over a set are worked out from a comparison's index, so a run
// of tens of millions of comparisons holds a few numbers per image, not a
// list; the other protocols (pairs, select, multi) keep their list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtool {

enum class role { genuine, impostor, selection };

struct planned_comparison {
    std::size_t enrol;  // index into the image list
    std::size_t probe;
    role kind;
};

class comparison_list {
public:
    // A listed plan, filled with push_back.
    comparison_list() = default;
    // Every pair of one finger's impressions as genuine (enrolled on the
    // earlier), then the impostors: with every_impression, each image
    // against every image of every other finger (enrolment by enrolment);
    // otherwise the first images of two fingers, the earlier enrolled.
    // finger_sizes: the fingers' image counts, their images consecutive.
    static comparison_list computed(const std::vector<std::size_t>& finger_sizes, bool every_impression);

    std::size_t size() const { return computed_ ? total_ : listed_.size(); }
    bool empty() const { return size() == 0; }
    planned_comparison operator[](std::size_t i) const;
    bool is_listed() const { return !computed_; }

    // Listed plans only.
    void push_back(const planned_comparison& c) { listed_.push_back(c); }
    void set(std::size_t i, const planned_comparison& c) { listed_[i] = c; }
    void resize(std::size_t n, const planned_comparison& c) { listed_.resize(n, c); }

private:
    bool computed_ = false;
    bool every_impression_ = false;
    std::vector<planned_comparison> listed_;
    // Computed plans: per finger its first image and image count; the
    // index of its first genuine comparison; per image (full) the index of
    // its first impostor comparison; the totals.
    std::vector<std::size_t> finger_start_, finger_size_, genuine_start_, impostor_start_;
    std::vector<std::uint32_t> finger_of_;
    std::size_t genuine_ = 0, total_ = 0;

    friend class probe_comparisons;
};

// The comparisons of each probe image in index order: worked out for a
// computed plan, an inverted list (built once) for a listed one.
class probe_comparisons {
public:
    explicit probe_comparisons(const comparison_list& list, std::size_t images);
    // Replaces *out with the indexes of the comparisons whose probe is the image.
    void of(std::size_t probe, std::vector<std::size_t>* out) const;

private:
    const comparison_list& list_;
    std::vector<std::vector<std::size_t>> listed_;
};

}  // namespace qvtool

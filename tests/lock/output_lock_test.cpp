// The output lock: a digest of every output of the exports over a fixed set
// of inputs, compared with the committed list tests/lock/outputs.lock.  Any
// change of an output byte, a score or a result code fails here and names
// the entries that changed.  Regenerate the list only on purpose, as a
// commit of its own:
//
//   build/tests/output_lock_test --regenerate tests/lock/outputs.lock
//
// (with the sample images present, so that their entries are written too).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assess/quality.h"
#include "common/feature_context.h"
#include "interface/image_intake.h"
#include "kernels/kernels.h"
#include "qvmoc.h"
#include "support/card_bytes.h"
#include "support/digest.h"
#include "support/export_calls.h"
#include "support/image_sets.h"
#include "support/orientation_fixtures.h"
#include "support/stable_finger.h"
#include "support/test_support.h"

using qv_test::bytes;
using qv_test::digest;

namespace {

using qv_test::LEVEL_RATES;
using qv_test::ORIENTATION_PARAMETERS;
using qv_test::RAW_MINIMUM_TILES;
using qv_test::RAW_SWEEP_IMPRESSIONS;
using qv_test::RAW_THRESHOLD;
using qv_test::RAW_THRESHOLD_SWEEP;

using entry_map = std::map<std::string, std::string>;

// Entries filled from worker threads.
class entry_sink {
public:
    // Workers may finish in any order, but the map sorts by name, so the collected list does not
    // depend on scheduling. A second put under the same name replaces the first.
    void put(const std::string& name, const digest& d) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[name] = d.hex();
    }
    // Takes no lock and leaves the map moved from, so it is to be called once, after the last put.
    entry_map take() { return std::move(entries_); }

private:
    std::mutex mutex_;
    entry_map entries_;
};

using qv_test::image_set;
using qv_test::parallel_for;
using locked_image = qv_test::named_image;

// The strings made from the first impression of one finger.
struct enrolled_finger {
    std::size_t image = 0;  // index of the first impression
    qv_test::enrolment tiles;
    bytes raw_header, raw_template;
    bytes orientation_header, orientation_template;
};

// Placement and quality as the enrolment's assessment gives them for the
// image cut the way the exports cut it.
digest placement_digest(const fingerprint_image& image) {
    digest d;
    qv::feature_context* context = nullptr;
    // When the intake refuses the image, its result code alone makes up the digest and no context
    // is assessed or destroyed.
    const std::int32_t intake = qv::intake_image(&image, &context);
    d.add(intake);
    if (intake == QV_OK) {
        // The start values give the digest something fixed to hold if the assessment fails before
        // it writes its outputs.
        std::int32_t quality = -1, placement = -1, state = -1;
        // The call is evaluated before the later add arguments are read, because since C++17 the
        // object expression of a member call is sequenced before its arguments. The digest
        // therefore sees the values the assessment wrote, not the three -1s.
        d.add(qv::assess_quality(context, &quality, &placement, &state)).add(quality).add(placement).add(state);
        qv::destroy_context(&context);
    }
    return d;
}

// Leaves the quality out; callers that asked for it append it to the returned digest.
digest enrolment_digest(const qv_test::enrolment& e) {
    digest d;
    d.add(e.result).add(e.header).add(e.moc_template);
    return d;
}

// The data goes in along with the result code, so a call that fails but still hands out bytes
// gives another digest than one that fails with none.
digest verification_digest(const qv_test::verification& v) {
    digest d;
    d.add(v.result).add(v.data);
    return d;
}

// One validation whose (result, score) goes into the digest of an entry.
struct score_job {
    std::size_t image;
    // Borrowed from the finger or enrolment lists of lock_set, which must not grow or go away
    // while jobs are pending. The template below is held by value because the threshold sweep
    // makes temporary ones.
    const bytes* header;
    bytes moc_template;
    // Jobs that name the same entry are folded into one digest, in the order they were queued.
    std::string entry;
};

// Every output for one set of images, with the entry names prefixed by the
// set.  Every image is scored against every first impression on the tile
// path; on the raw and orientation paths against its own finger's, or,
// when `exhaustive` (the small generated set), against every first
// impression, and then also on the tile path at the strictest level and on
// the raw path at every threshold of the sweep (own finger's first
// impressions).
entry_map lock_set(const image_set& set, bool exhaustive) {
    entry_sink sink;
    const std::vector<locked_image>& images = set.images;
    const std::string prefix = set.name + "/";
    constexpr std::size_t LEVELS = std::size(LEVEL_RATES);

    // Enrolment at every level, with the quality, and the placement.
    std::vector<std::array<qv_test::enrolment, LEVELS>> enrolled(images.size());
    // An image takes LEVELS + 2 consecutive jobs: one per level, then the quality, then the
    // placement. Job LEVELS + 2, for example, is image 1 with k = 0, its first level.
    parallel_for(images.size() * (LEVELS + 2), [&](std::size_t job) {
        const std::size_t i = job / (LEVELS + 2), k = job % (LEVELS + 2);
        const locked_image& li = images[i];
        const fingerprint_image record = li.record();
        if (k < LEVELS) {
            // The vector has its full size beforehand and a job writes just its own slot, so this
            // needs no lock; the shared sink has its own.
            enrolled[i][k] = qv_test::enrol(record, LEVEL_RATES[k]);
            sink.put(prefix + li.name + " enrol " + std::to_string(LEVEL_RATES[k]), enrolment_digest(enrolled[i][k]));
        } else if (k == LEVELS) {
            // A separate enrolment that also asks for the quality. Its header and template go into
            // this entry as well, so asking for the quality must not change them unnoticed.
            const qv_test::enrolment e = qv_test::enrol(record, qv_test::FAR_ONE_IN_10000, true);
            sink.put(prefix + li.name + " quality", enrolment_digest(e).add(e.quality));
        } else {
            sink.put(prefix + li.name + " placement", placement_digest(record));
        }
    });
    // Position of the one in 10000 rate among the levels. The rate has to be in LEVEL_RATES:
    // std::find would otherwise give LEVELS, which is no valid index into the enrolments of an
    // image.
    const std::size_t main_level = static_cast<std::size_t>(
        std::find(std::begin(LEVEL_RATES), std::end(LEVEL_RATES), qv_test::FAR_ONE_IN_10000) - std::begin(LEVEL_RATES));

    // The first impression of every finger, and its raw and orientation strings.
    std::vector<enrolled_finger> fingers;
    // Finger name to its index in fingers.
    std::map<std::string, std::size_t> finger_of;
    // emplace succeeds for the first image of a finger and does nothing for later ones, so the
    // order of the set decides which impression is enrolled. fingers.size() is read before the
    // push_back and is thus the index the new element gets.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (finger_of.emplace(images[i].finger, fingers.size()).second) {
            enrolled_finger f;
            f.image = i;
            f.tiles = enrolled[i][main_level];
            fingers.push_back(std::move(f));
        }
    // The raw and orientation strings are derived from the tile enrolment rather than enrolled
    // separately, so a change in the tile strings can show up in the entries of the other two
    // paths too.
    parallel_for(fingers.size(), [&](std::size_t n) {
        enrolled_finger& f = fingers[n];
        f.raw_header = qv_test::older_layout_header(f.tiles.header);
        f.raw_template = qv_test::raw_template_of(f.tiles.moc_template, RAW_MINIMUM_TILES, RAW_THRESHOLD);
        f.orientation_header = qv_test::orientation_header_from_enrolment(f.tiles.header);
        // The orientation template is made from the verification data that the enrolled image
        // itself gives for the orientation header.
        const qv_test::verification v = qv_test::verify(images[f.image].record(), f.orientation_header);
        // A failed conversion leaves an empty template. It is still scored below, so the list then
        // holds the result of validating against nothing instead of lacking the entry.
        if (!qv_test::orientation_template_from_data(v.data, ORIENTATION_PARAMETERS, &f.orientation_template))
            f.orientation_template.clear();
    });

    // Verification data of every image for its own finger on each path.
    parallel_for(images.size() * 3, [&](std::size_t job) {
        // Three consecutive jobs share an image, and job % 3 picks the path: job 7 is image 2 with
        // the raw header.
        const locked_image& li = images[job / 3];
        // The lookup cannot fail, since the loop above registered the finger of every image in the
        // set.
        const enrolled_finger& own = fingers[finger_of.at(li.finger)];
        const bytes* headers[3] = {&own.tiles.header, &own.raw_header, &own.orientation_header};
        const char* names[3] = {" verify", " verify raw", " verify orientation"};
        sink.put(prefix + li.name + names[job % 3], verification_digest(qv_test::verify(li.record(), *headers[job % 3])));
    });

    // Jobs are queued by one thread in a fixed order, which becomes the order of the scores inside
    // each digest. Reordering these loops changes digests even when no score changes.
    std::vector<score_job> jobs;
    for (const enrolled_finger& f : fingers) {
        const std::string name = prefix + images[f.image].name + " scores";
        const std::string& finger = images[f.image].finger;
        std::size_t impressions_seen = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const bool own = images[i].finger == finger;
            // Counted before the sweep's limit is tested, so the count includes the current image.
            if (own) ++impressions_seen;
            jobs.push_back({i, &f.tiles.header, f.tiles.moc_template, name});
            if (own || exhaustive) {
                jobs.push_back({i, &f.raw_header, f.raw_template, name + " raw"});
                jobs.push_back({i, &f.orientation_header, f.orientation_template, name + " orientation"});
            }
            // Sets that are not exhaustive stop here, which keeps the number of validations on
            // large sets down.
            if (!exhaustive) continue;
            // The strictest level's threshold (60) leaves the card's combined
            // score unclamped in the match score.
            const qv_test::enrolment& strictest = enrolled[f.image][LEVELS - 1];
            jobs.push_back({i, &strictest.header, strictest.moc_template,
                            name + " " + std::to_string(LEVEL_RATES[LEVELS - 1])});
            // With a limit of 2, for example, a finger's first and second impressions (counts 1
            // and 2) are swept and its third is not.
            if (!own || impressions_seen > RAW_SWEEP_IMPRESSIONS) continue;
            for (const std::uint16_t t : RAW_THRESHOLD_SWEEP)
                jobs.push_back({i, &f.raw_header, qv_test::raw_template_of(f.tiles.moc_template, RAW_MINIMUM_TILES, t),
                                name + " raw " + std::to_string(t)});
        }
    }
    // Results are stored by job number, so threads write to separate elements and the order
    // survives for the folding below.
    std::vector<qv_test::validation> scores(jobs.size());
    parallel_for(jobs.size(), [&](std::size_t n) {
        scores[n] = qv_test::validate(images[jobs[n].image].record(), *jobs[n].header, jobs[n].moc_template);
    });
    std::map<std::string, digest> score_digests;
    // Folding runs on one thread in job order, because the digest depends on the order of its
    // input. An entry covers many scores: one that changes marks the whole entry, without telling
    // which image caused it.
    for (std::size_t n = 0; n < jobs.size(); ++n) score_digests[jobs[n].entry].add(scores[n].result).add(scores[n].score);

    // The workers are done with the sink by now. The score entries have names of their own (\"
    // scores\" and its variants), so they add to the map without replacing what the sink
    // collected.
    entry_map entries = sink.take();
    for (const auto& [name, d] : score_digests) entries[name] = d.hex();
    return entries;
}

// Result codes (and what the outputs hold) of the exports given malformed
// or unusable input.
entry_map lock_malformed_inputs() {
    qv_test::stable_finger_parameters p;
    const qv_test::gray_image finger = qv_test::stable_finger(p);
    const fingerprint_image good = finger.record();
    // The malformed strings below are edits of this enrolment at fixed offsets, so it has to
    // succeed and give a full header and template.
    const qv_test::enrolment e = qv_test::enrol(good);
    const bytes& header = e.header;
    const bytes& moc = e.moc_template;
    const bytes raw_header = qv_test::older_layout_header(header);
    const bytes raw_template = qv_test::raw_template_of(moc, RAW_MINIMUM_TILES, RAW_THRESHOLD);
    const bytes orientation = qv_test::orientation_header_from_enrolment(header);

    // The first n bytes, or all of them when there are fewer.
    const auto cut = [](const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size()))); };
    // A copy with the byte at one offset replaced; an offset past the end leaves the copy
    // unchanged. The parameter is taken by value, so the original string stays intact for the
    // other cases.
    const auto with = [](bytes b, std::size_t at, std::uint8_t v) {
        if (at < b.size()) b[at] = v;
        return b;
    };
    const qv_test::gray_image black = qv_test::uniform_image(300, 360, 0);
    const qv_test::gray_image white = qv_test::uniform_image(300, 360, 255);
    const qv_test::gray_image tiny = qv_test::uniform_image(16, 16, 128);
    qv_test::stable_finger_parameters narrow_p;
    narrow_p.width = 128;
    const qv_test::gray_image narrow = qv_test::stable_finger(narrow_p);
    // These three records differ from the good one in a single field, so a changed result code
    // points at the check of that field.
    fingerprint_image no_pixels = good;
    no_pixels.pixels = nullptr;
    fingerprint_image negative = good;
    negative.height = -1;
    fingerprint_image empty = good;
    empty.width = 0;

    struct enrol_case {
        const char* name;
        fingerprint_image image;
        std::int32_t far_value;
    };
    // The names become part of the entries in the list, so renaming a case shows up as one entry
    // not produced and one not in the lock.
    const enrol_case enrol_cases[] = {
        {"enrol null pixels", no_pixels, 214748},
        {"enrol negative height", negative, 214748},
        {"enrol zero width", empty, 214748},
        {"enrol rate 2146", good, 2146},
        {"enrol rate 0", good, 0},
        {"enrol rate -1", good, -1},
        {"enrol rate max", good, 2147483647},
        {"enrol black", black.record(), 214748},
        {"enrol white", white.record(), 214748},
        {"enrol 16x16", tiny.record(), 214748},
        {"enrol 128 wide", narrow.record(), 214748},
    };
    entry_map entries;
    // Adds the prefix under which the test looks for entries that were not produced.
    const auto put = [&entries](const std::string& name, const digest& d) { entries["malformed/" + name] = d.hex(); };
    for (const enrol_case& c : enrol_cases) {
        const qv_test::enrolment r = qv_test::enrol(c.image, c.far_value, true);
        put(c.name, enrolment_digest(r).add(r.quality));
    }
    {
        // The codes of all calls in this block go into one digest in call order, so adding,
        // removing or moving a call changes the entry \"null arguments\".
        std::uint8_t *h = nullptr, *t = nullptr;
        std::int32_t hl = 0, tl = 0;
        digest d;
        d.add(qv_image_to_moc_template(nullptr, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, nullptr));
        // One past the tile format, to lock the answer to a format value other than the one the
        // calls around it use.
        d.add(qv_image_to_moc_template(&good, 214748, FORMAT_MOC_TILES + 1, &h, &hl, &t, &tl, nullptr));
        d.add(qv_image_to_moc_template(&good, 214748, FORMAT_MOC_TILES, nullptr, &hl, &t, &tl, nullptr));
        d.add(qv_image_to_verification_data(nullptr, header.data(), static_cast<std::int32_t>(header.size()), &t, &tl));
        // The length of 5 equals MIN_HEADER_BYTES, so it is the null pointer and not the length
        // that makes the call bad.
        d.add(qv_image_to_verification_data(&good, nullptr, 5, &t, &tl));
        std::int32_t score = 0;
        d.add(qv_image_validate_moc_template(&good, header.data(), static_cast<std::int32_t>(header.size()),
                                             moc.data(), static_cast<std::int32_t>(moc.size()), nullptr));
        // A null template with a length above zero: the length alone must not make it pass for a
        // real buffer.
        d.add(qv_image_validate_moc_template(&good, header.data(), static_cast<std::int32_t>(header.size()),
                                             nullptr, 5, &score));
        d.add(qv_free_template(nullptr));
        put("null arguments", d);
    }

    struct header_case {
        const char* name;
        bytes header;
        fingerprint_image image;
    };
    // Four bytes is one short of MIN_HEADER_BYTES, while the header with an empty value is padded
    // to exactly 5, so the length check lets it through to the parser. The cases on black and
    // white images pair usable headers with blank images, because the driver looks for a finger
    // before it reads the header.
    const header_case header_cases[] = {
        {"header of 4 bytes", cut(header, 4), good},
        {"header cut to 50 bytes", cut(header, 50), good},
        {"header tag C4", with(header, 0, 0xC4), good},
        {"header version 2", with(header, 2, 0x02), good},
        {"header version 4", with(header, 2, 0x04), good},
        {"header empty value", {0xC5, 0x00, 0x00, 0x00, 0x00}, good},
        {"header pair code 3", qv_test::tlv(0xC5, {0x03, 0x01, 0x01, 0x03}), good},
        {"header pairs only", qv_test::tlv(0xC5, {0x03, 0x01, 0x00}), good},
        {"header old layout short", cut(raw_header, 60), good},
        {"header length form 83", with(header, 1, 0x83), good},
        {"header on black", header, black.record()},
        {"header on white", header, white.record()},
        {"orientation header on black", orientation, black.record()},
        {"old header on white", raw_header, white.record()},
    };
    for (const header_case& c : header_cases) put(c.name, verification_digest(qv_test::verify(c.image, c.header)));

    struct template_case {
        const char* name;
        bytes header, moc_template;
    };
    // Drops the last five bytes, the parameter element, and then corrects the outer length so that
    // the missing element is the only defect. The length sits in bytes 2 and 3, high byte first,
    // and does not count the 4 bytes up to its own end: 800 bytes cut to 795 give 791, stored as
    // 0x03 0x17.
    bytes no_parameters = cut(moc, moc.size() - 5);
    no_parameters[2] = static_cast<std::uint8_t>((no_parameters.size() - 4) >> 8);
    no_parameters[3] = static_cast<std::uint8_t>(no_parameters.size() - 4);
    // Offsets from the end reach into the parameter element, whose last three bytes are the two
    // weights and the threshold. The mixed cases pair a well-formed template with the header of
    // another path, to lock how the mismatch is answered.
    const template_case template_cases[] = {
        {"template prefix C7", header, with(moc, 0, 0xC7)},
        {"template form byte 02", header, with(moc, 4, 0x02)},
        {"template of 5 bytes", header, cut(moc, 5)},
        {"template cut to 300 bytes", header, cut(moc, 300)},
        {"template without parameters", header, no_parameters},
        {"template weights 0", header, with(with(moc, moc.size() - 3, 0), moc.size() - 2, 0)},
        {"template threshold 255", header, with(moc, moc.size() - 1, 0xFF)},
        {"raw template of 437 bytes", raw_header, cut(raw_template, 437)},
        {"raw template with tile header", header, raw_template},
        {"tile template with old header", raw_header, moc},
        {"tile template with orientation header", orientation, moc},
        {"raw template needs all six", raw_header, qv_test::raw_template_of(moc, 6, 475)},
    };
    // All templates are validated against the image they were derived from, so what varies between
    // the cases is the template and its header, not the finger.
    for (const template_case& c : template_cases) {
        const qv_test::validation v = qv_test::validate(good, c.header, c.moc_template);
        digest d;
        put(c.name, d.add(v.result).add(v.score));
    }
    return entries;
}

// The committed list: entry name -> digest.  Lines starting with '#' are comments.
entry_map read_lock_file(const std::string& path) {
    entry_map entries;
    // A file that cannot be opened gives an empty map, which expect_locked turns into a failure.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Names contain spaces and digests do not, so the last space is the separator:
        // \"malformed/enrol black 1f\" splits into \"malformed/enrol black\" and \"1f\".
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        entries[line.substr(0, space)] = line.substr(space + 1);
    }
    return entries;
}

// The file is read on first use and kept for the rest of the process, so the tests share one copy.
const entry_map& committed() {
    static const entry_map entries = read_lock_file(QV_LOCK_FILE);
    return entries;
}

// Compares the computed entries with the committed ones of the same prefix.
void expect_locked(const entry_map& computed, const std::string& prefix) {
    const entry_map& locked = committed();
    // Stops here, since without a list all computed entries would be reported as new. ASSERT_FALSE
    // returns from the function, which is why it has to return void.
    ASSERT_FALSE(locked.empty()) << "no entries in " << QV_LOCK_FILE;
    std::vector<std::string> changed, added, missing;
    for (const auto& [name, value] : computed) {
        const auto it = locked.find(name);
        if (it == locked.end()) added.push_back(name);
        else if (it->second != value) changed.push_back(name);
    }
    // The map is sorted, so the names with this prefix lie next to each other, starting at
    // lower_bound. Stopping at the first other name keeps the entries of sets that this test does
    // not compute out of the report.
    for (auto it = locked.lower_bound(prefix); it != locked.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (computed.count(it->first) == 0) missing.push_back(it->first);
    std::ostringstream report;
    for (const std::string& n : changed) report << "  changed: " << n << " (" << locked.at(n) << " -> " << computed.at(n) << ")\n";
    for (const std::string& n : added) report << "  not in the lock: " << n << "\n";
    for (const std::string& n : missing) report << "  not produced: " << n << "\n";
    EXPECT_TRUE(changed.empty() && added.empty() && missing.empty())
        << changed.size() << " changed, " << added.size() << " new, " << missing.size() << " missing of "
        << computed.size() << " entries under " << prefix << "\n" << report.str();
}

entry_map lock_sample_set(const std::string& name) {
    image_set set;
    if (qv_test::sample_images(name).empty()) return {};
    const bool read = qv_test::sample_set(name, &set);
    // EXPECT_TRUE and not ASSERT_TRUE, because a function that returns a value cannot use the
    // asserting form. The failure is recorded and the early return below ends the work.
    EXPECT_TRUE(read) << "unreadable image in " << name;
    if (!read) return {};
    return lock_set(set, false);
}

using qv_test::SAMPLE_SETS;

// The lock runs once per kernel variant, named by QV_KERNELS.  The library
// falls back to the best variant it has when the named one is missing, so a
// run for a variant this processor lacks would only repeat another's: it
// skips and says so instead of passing in that variant's name.
class OutputLock : public testing::Test {
  protected:
    void SetUp() override {
        // An unset or empty variable leaves the choice to the library and the test runs. A skip in
        // SetUp keeps the test body from running.
        const char* wanted = std::getenv("QV_KERNELS");
        if (wanted != nullptr && *wanted != '\0' && qv::kernel_variant(wanted) == nullptr)
            GTEST_SKIP() << "QV_KERNELS=" << wanted << ": this build or processor has no such kernel variant ("
                         << qv::kernels().name << " would run instead)";
    }
};

}  // namespace

// The prefix must match the name of the set, which lock_set puts in front of its entries.
TEST_F(OutputLock, GeneratedImages) { expect_locked(lock_set(qv_test::generated_set(), true), "generated/"); }

TEST_F(OutputLock, MalformedInputs) { expect_locked(lock_malformed_inputs(), "malformed/"); }

TEST_F(OutputLock, Fvc2002Db1b) {
    // Without this skip the set would give an empty map, and all its committed entries would be
    // reported as not produced.
    if (qv_test::sample_images(SAMPLE_SETS[0]).empty()) GTEST_SKIP() << "fvc2002-db1b not found";
    expect_locked(lock_sample_set(SAMPLE_SETS[0]), std::string(SAMPLE_SETS[0]) + "/");
}

TEST_F(OutputLock, Fvc2000Db4b) {
    if (qv_test::sample_images(SAMPLE_SETS[1]).empty()) GTEST_SKIP() << "fvc2000-db4b not found";
    expect_locked(lock_sample_set(SAMPLE_SETS[1]), std::string(SAMPLE_SETS[1]) + "/");
}

namespace {

// Returns the exit code of the process: 0 when the list is written, 1 when writing fails, 2 when
// sample images are missing. The images are checked before the long computation, as a list without
// their entries would fail the sample tests wherever the images are present.
int regenerate(const std::string& path) {
    for (const char* set : SAMPLE_SETS)
        if (qv_test::sample_images(set).empty()) {
            std::cerr << "the sample images of " << set
                      << " are needed to regenerate the lock (../shared/data or QV_DATA_DIR)\n";
            return 2;
        }
    entry_map all = lock_set(qv_test::generated_set(), true);
    // merge keeps the entry already there when names collide; the prefixes of the sets keep the
    // names apart.
    all.merge(lock_malformed_inputs());
    for (const char* set : SAMPLE_SETS) all.merge(lock_sample_set(set));
    // Opening truncates the old list, so it is done after everything has been computed.
    std::ofstream out(path);
    // read_lock_file skips lines that start with '#', so each line of this heading needs one.
    out << "# Output lock of the exports: a 64-bit FNV-1a digest of every output\n"
           "# (result code, bytes, score, quality, placement) over generated images\n"
           "# (tests/support/stable_finger), a table of malformed inputs, and every\n"
           "# image of the sample sets fvc2002-db1b and fvc2000-db4b (those entries\n"
           "# are checked only when the images are present).\n"
           "#\n"
           "# Produced by:  build/tests/output_lock_test --regenerate tests/lock/outputs.lock\n"
           "# with the sample images in ../shared/data (or QV_DATA_DIR).\n"
           "# Regenerating it is a deliberate commit of its own, never part of a\n"
           "# change that claims to keep the bytes.\n";
    // Name, one space, digest, as read_lock_file splits them. The map's order is sorted by name,
    // so a regenerated list differs just in the lines whose entries changed.
    for (const auto& [name, value] : all) out << name << " " << value << "\n";
    // Closing flushes the buffered output, so the check below also catches a write that fails at
    // the very end, such as on a full disk.
    out.close();
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    std::cout << all.size() << " entries written to " << path << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The bound guarantees that a path follows the option; with --regenerate as the last argument
    // the tests run as usual. The option is handled before GoogleTest starts, so regenerating runs
    // no tests.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--regenerate") == 0) return regenerate(argv[i + 1]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

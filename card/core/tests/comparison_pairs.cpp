/*
 * Makes pairs of template and verification data, and runs a pair through either the library's
 * host-side decision or the card core, returning both results in one shape so that they can be
 * compared. Well-formed pairs come from image sets: the first image of each finger is enrolled,
 * the comparisons are planned, the distinct verifications run in parallel, and the pairs are then
 * copied out in plan order. Malformed pairs start from good strings whose bytes are changed, cut,
 * lengthened or scrambled from fixed seeds. The stages of the image path depend on their order,
 * because later ones hold pointers into the enrolled strings and indexes into the job list.
 */
#include "comparison_pairs.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "card_core.h"
#include "support/export_calls.h"
#include "support/orientation_fixtures.h"
#include "support/stable_finger.h"
#include "validate/card_decision.h"

namespace card_core_test {

namespace {

// One slot per false-match rate, so index i in the header and template arrays belongs to
// LEVEL_RATES[i].
constexpr std::size_t LEVELS = std::size(qv_test::LEVEL_RATES);

// The first impression of one finger and what it enrols as.
struct first_impression {
    // Index into the set's images, not into the list of fingers.
    std::size_t image = 0;
    std::array<bytes, LEVELS> headers, templates;
    bytes raw_header, raw_template, orientation_header, orientation_template;
    std::vector<bytes> raw_sweep;  // one raw template per threshold of the sweep
};

// One verification to run: image `image` against header `header`.
struct verification_job {
    std::size_t image;
    // Borrowed from a first_impression, so the vector of fingers must neither grow nor be
    // destroyed while jobs exist.
    const bytes* header;
    bytes data;
};

}  // namespace

std::string describe(const decision& d) {
    std::ostringstream s;
    s << "code " << d.code << ", score " << d.score << ", kind " << d.kind;
    return s.str();
}

// An empty string goes in as a null pointer with length 0, the same way as in core_decision, so
// both sides meet identical arguments for missing input.
decision library_decision(const bytes& moc_template, const bytes& data) {
    qv::card_decision d{};
    qv::decide_on_card(moc_template.empty() ? nullptr : moc_template.data(),
                       static_cast<std::uint32_t>(moc_template.size()), data.empty() ? nullptr : data.data(),
                       static_cast<std::uint32_t>(data.size()), &d);
    // The kind is cast to a plain integer so that it can be held against the core's CARD_CORE_KIND
    // numbers.
    return {d.code, d.score, static_cast<std::int32_t>(d.kind)};
}

// The return value is ignored because the core also stores it in d.code, and d is zeroed first so
// no field is read unset.
decision core_decision(const bytes& moc_template, const bytes& data) {
    card_core_decision d{};
    card_core_compare(moc_template.empty() ? nullptr : moc_template.data(),
                      static_cast<std::uint32_t>(moc_template.size()), data.empty() ? nullptr : data.data(),
                      static_cast<std::uint32_t>(data.size()), &d);
    return {d.code, d.score, d.kind};
}

// With exhaustive set, each finger also meets the images of other fingers in the raw and
// orientation forms, and the raw threshold sweep is added. Without it those images are compared in
// the tile form only.
std::vector<comparison_pair> image_set_pairs(const qv_test::image_set& set, bool exhaustive) {
    const std::vector<qv_test::named_image>& images = set.images;
    std::vector<first_impression> fingers;
    std::map<std::string, std::size_t> finger_of;
    // The emplace succeeds only for the first image that carries a finger's name, so that image is
    // the one enrolled and later ones serve only for verification.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (finger_of.emplace(images[i].finger, fingers.size()).second) {
            first_impression f;
            f.image = i;
            fingers.push_back(f);
        }
    // One job per finger and level: job LEVELS, for instance, is finger 1 at level 0. The vector
    // already has its final size and each job writes its own two slots, so the threads need no
    // lock.
    qv_test::parallel_for(fingers.size() * LEVELS, [&](std::size_t job) {
        first_impression& f = fingers[job / LEVELS];
        const qv_test::enrolment e = qv_test::enrol(images[f.image].record(), qv_test::LEVEL_RATES[job % LEVELS]);
        f.headers[job % LEVELS] = e.header;
        f.templates[job % LEVELS] = e.moc_template;
    });
    // The raw and orientation strings are derived from this level. The rate must be present in
    // LEVEL_RATES: otherwise the search gives LEVELS, one past the last header and template.
    const std::size_t main_level = static_cast<std::size_t>(
        std::find(std::begin(qv_test::LEVEL_RATES), std::end(qv_test::LEVEL_RATES), qv_test::FAR_ONE_IN_10000) -
        std::begin(qv_test::LEVEL_RATES));
    // Runs only after the enrolments above have finished, since it reads their header and template
    // at the main level. Each job touches a single finger, so growing that finger's raw_sweep is
    // not shared between threads.
    qv_test::parallel_for(fingers.size(), [&](std::size_t n) {
        first_impression& f = fingers[n];
        f.raw_header = qv_test::older_layout_header(f.headers[main_level]);
        f.raw_template = qv_test::raw_template_of(f.templates[main_level], qv_test::RAW_MINIMUM_TILES,
                                                  qv_test::RAW_THRESHOLD);
        f.orientation_header = qv_test::orientation_header_from_enrolment(f.headers[main_level]);
        // An orientation template is made out of verification data: the enrolled image is verified
        // against its own orientation header and the answer is converted.
        const qv_test::verification v = qv_test::verify(images[f.image].record(), f.orientation_header);
        if (!qv_test::orientation_template_from_data(v.data, qv_test::ORIENTATION_PARAMETERS,
                                                     &f.orientation_template))
            f.orientation_template.clear();
        // An empty template marks a failed conversion, and the pairs planned with it are dropped
        // at the end.
        if (exhaustive)
            for (const std::uint16_t t : qv_test::RAW_THRESHOLD_SWEEP)
                f.raw_sweep.push_back(qv_test::raw_template_of(f.templates[main_level], qv_test::RAW_MINIMUM_TILES, t));
    });

    // Each image's data for each header it meets; headers that are the
    // same at several levels are verified once.
    std::vector<verification_job> jobs;
    // The key holds the header's bytes rather than its address, so equal headers stored in
    // different places find the same job. Whichever header came first is the one the job points
    // to.
    std::map<std::pair<std::size_t, bytes>, std::size_t> job_of;
    // Returns the index of the job for this image and header, adding one with empty data if there
    // is none. The data itself is filled in later.
    const auto data_for = [&](std::size_t image, const bytes& header) {
        const auto key = std::make_pair(image, header);
        const auto found = job_of.find(key);
        if (found != job_of.end()) return found->second;
        jobs.push_back({image, &header, {}});
        return job_of[key] = jobs.size() - 1;
    };
    // The job is kept as an index because the vector of jobs still grows while the plan is built,
    // which would invalidate a pointer into it. The template pointer is stable, as the fingers no
    // longer change.
    struct planned {
        std::string name;
        const bytes* moc_template;
        std::size_t job;
    };
    std::vector<planned> plan;
    for (const first_impression& f : fingers) {
        const std::string& finger = images[f.image].finger;
        const std::string against = " / " + images[f.image].name;
        std::size_t impressions_seen = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            // This includes the enrolled image itself, so a finger is also compared with the very
            // impression it was enrolled from.
            const bool own = images[i].finger == finger;
            if (own) ++impressions_seen;
            const std::string name = set.name + "/" + images[i].name + against;
            for (std::size_t level = 0; level < LEVELS; ++level)
                plan.push_back({name + " tile " + std::to_string(qv_test::LEVEL_RATES[level]), &f.templates[level],
                                data_for(i, f.headers[level])});
            if (!own && !exhaustive) continue;
            plan.push_back({name + " raw", &f.raw_template, data_for(i, f.raw_header)});
            plan.push_back({name + " orientation", &f.orientation_template, data_for(i, f.orientation_header)});
            // The count already includes the current image, so the sweep covers exactly the first
            // RAW_SWEEP_IMPRESSIONS images of the finger, the enrolled one among them.
            if (!exhaustive || !own || impressions_seen > qv_test::RAW_SWEEP_IMPRESSIONS) continue;
            // The threshold lies in the template alone, so every step of the sweep shares the one
            // verification made for the raw header.
            for (std::size_t k = 0; k < f.raw_sweep.size(); ++k)
                plan.push_back({name + " raw " + std::to_string(qv_test::RAW_THRESHOLD_SWEEP[k]), &f.raw_sweep[k],
                                data_for(i, f.raw_header)});
        }
    }
    // Starts only once the plan is complete, when the list of jobs has stopped growing. Each
    // thread writes the data of its own job.
    qv_test::parallel_for(jobs.size(), [&](std::size_t n) {
        jobs[n].data = qv_test::verify(images[jobs[n].image].record(), *jobs[n].header).data;
    });
    std::vector<comparison_pair> pairs;
    for (const planned& p : plan) {
        // No data, nothing sent: a verification that found no reference
        // gives the card nothing to compare.
        if (jobs[p.job].data.empty() || p.moc_template->empty()) continue;
        // Both strings are copied, because the fingers and jobs they come from end with this
        // function, and one job's data may serve several pairs.
        pairs.push_back({p.name, *p.moc_template, jobs[p.job].data});
    }
    return pairs;
}

namespace {

// A length beyond the string leaves it whole, so cutting never reads past the end.
bytes cut(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size()))); }

// Works on its own copy; a position past the end changes nothing.
bytes with(bytes b, std::size_t at, std::uint8_t v) {
    if (at < b.size()) b[at] = v;
    return b;
}

// Offsets of the bytes that give a string its structure: the outer tag and
// length, the form byte, and the tag and length bytes of every inner
// element (read as BER-TLV, as far as they can be read).
std::vector<std::size_t> structure_offsets(const bytes& b, std::size_t prefix) {
    // For C7 03 03 01 00 with a prefix of 1, the outer header gives offsets 0 and 1, the form byte
    // 2, and the inner element 3 and 4, which ends the walk.
    std::vector<std::size_t> offsets;
    // Records the offsets of one header and reports where its value starts and how long it is. The
    // result is false when the header cannot be read or the value would pass the end. In the
    // latter case the header's offsets are still recorded, so a damaged length can itself be
    // changed.
    const auto header_at = [&](std::size_t at, std::size_t end, std::size_t* value, std::size_t* length) {
        std::size_t p = at;
        if (p >= end) return false;
        // Five low bits all set announce a second tag byte, as in 1F 01.
        if ((b[p++] & 0x1Fu) == 0x1Fu) ++p;
        if (p >= end) return false;
        const std::uint32_t first = b[p++];
        std::size_t n = first < 0x80u ? first : 0;
        if (first >= 0x80u) {
            if (first > 0x83u) return false;
            // Length bytes are read high byte first: 82 01 2C gives 1 * 256 + 44 = 300.
            for (std::uint32_t i = 0; i < first - 0x80u && p < end; ++i) n = n * 256u + b[p++];
        }
        for (std::size_t q = at; q < p && q < end; ++q) offsets.push_back(q);
        *value = p;
        *length = n;
        // The first test keeps the unsigned subtraction in the second from wrapping.
        return p <= end && n <= end - p;
    };
    std::size_t value = 0, length = 0;
    if (!header_at(0, b.size(), &value, &length)) return offsets;
    const std::size_t end = value + length;
    for (std::size_t q = value; q < value + prefix && q < end; ++q) offsets.push_back(q);
    // Each header takes at least two bytes, so the walk moves forward even over empty values and
    // must end.
    for (std::size_t at = value + prefix; at < end; at = value + length)
        if (!header_at(at, end, &value, &length)) break;
    return offsets;
}

// The string with its outer element's length written in the form `form`
// (0x81..0x84: that many length bytes follow), whether or not a reader
// takes that form.
bytes with_length_form(const bytes& b, std::uint8_t form) {
    // Expects a one-byte tag and at least two bytes. The old header is 2 bytes for a short length
    // and 4 for form 82, and it is dropped before the new one is written.
    const std::size_t header = b[1] < 0x80u ? 2 : 2u + (b[1] - 0x80u);
    const std::size_t length = b.size() - header;
    bytes out{b[0], form};
    // Writes the length high byte first, padded with zeros: 300 in form 83 becomes 00 01 2C. The
    // form must have room for the length, as higher bytes would be lost.
    for (std::uint32_t i = form - 0x80u; i > 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * (i - 1))));
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(header), b.end());
    return out;
}

// The string with `element` appended inside its outer element.
bytes with_element_appended(const bytes& b, const bytes& element) {
    const std::size_t header = b[1] < 0x80u ? 2 : 2u + (b[1] - 0x80u);
    bytes value(b.begin() + static_cast<std::ptrdiff_t>(header), b.end());
    value.insert(value.end(), element.begin(), element.end());
    // The outer header is built anew, so its length covers the appended element too.
    return qv_test::tlv(b[0], value);
}

// Tag, length-form and form-byte values that each reader treats apart.
constexpr std::uint8_t STRUCTURE_VALUES[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1F, 0x7F, 0x80,
                                             0x81, 0x82, 0x83, 0x84, 0xC6, 0xC7, 0xFF};
// Scrambled copies of each base pair: a few bytes changed at random
// positions (most often where the structure is), or the string cut.
constexpr std::uint32_t SCRAMBLED_COPIES = 300;

struct lcg {
    // A linear congruential generator whose state wraps at 32 bits, so a seed gives the same
    // scrambles on every platform.
    std::uint32_t state;
    std::uint32_t next(std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after short periods, so they are shifted out.
        // The bound must not be 0; results run from 0 to below - 1.
        return (state >> 8) % below;
    }
};

void add_structure_changes(const std::string& name, const bytes& t, const bytes& d, std::uint32_t seed,
                           std::vector<comparison_pair>* out) {
    // The raw form has no tags or lengths to follow, so fixed leading offsets stand in for the
    // structure there.
    const bool raw = !t.empty() && t[0] == 0x00;
    const std::vector<std::size_t> template_offsets = raw ? std::vector<std::size_t>{0, 1, 2, 3, 4, 5}
                                                          : structure_offsets(t, 5);
    const std::vector<std::size_t> data_offsets = raw ? std::vector<std::size_t>{0, 1, 2} : structure_offsets(d, 1);
    for (const std::size_t at : template_offsets) {
        // Values equal to the present byte are skipped, since they would only repeat the unchanged
        // pair.
        for (const std::uint8_t v : STRUCTURE_VALUES)
            if (t[at] != v) out->push_back({name + " template byte " + std::to_string(at) + "=" + std::to_string(v), with(t, at, v), d});
        // Two cuts, one just before the byte and one just after it. At offset 0 the first leaves
        // an empty string, which reaches both decisions as a null pointer.
        out->push_back({name + " template cut to " + std::to_string(at), cut(t, at), d});
        out->push_back({name + " template cut to " + std::to_string(at + 1), cut(t, at + 1), d});
    }
    for (const std::size_t at : data_offsets) {
        for (const std::uint8_t v : STRUCTURE_VALUES)
            if (d[at] != v) out->push_back({name + " data byte " + std::to_string(at) + "=" + std::to_string(v), t, with(d, at, v)});
        out->push_back({name + " data cut to " + std::to_string(at), t, cut(d, at)});
        out->push_back({name + " data cut to " + std::to_string(at + 1), t, cut(d, at + 1)});
    }
    out->push_back({name + " template one short", cut(t, t.size() - 1), d});
    out->push_back({name + " data one short", t, cut(d, d.size() - 1)});
    // The extra byte lies behind the outer element, whose length still has its old value.
    out->push_back({name + " template one longer", qv_test::concat({t, {0x00}}), d});
    out->push_back({name + " data one longer", t, qv_test::concat({d, {0x00}})});

    lcg random{seed};
    for (std::uint32_t n = 0; n < SCRAMBLED_COPIES; ++n) {
        // Every scramble starts from the good strings again, so changes do not pile up, and only
        // one of the two strings is altered.
        bytes st = t, sd = d;
        const bool on_template = random.next(2) == 0;
        bytes& s = on_template ? st : sd;
        const std::vector<std::size_t>& offsets = on_template ? template_offsets : data_offsets;
        // About one copy in eight is cut instead, to a length from 0 to one less than the full
        // size.
        if (random.next(8) == 0) {
            s.resize(random.next(static_cast<std::uint32_t>(s.size())));
        } else {
            const std::uint32_t changes = 1 + random.next(3);
            for (std::uint32_t c = 0; c < changes; ++c) {
                // The order of the draws is part of the result: adding or moving one changes all
                // later scrambles of that seed.
                const std::size_t at = random.next(2) == 0 && !offsets.empty()
                                           ? offsets[random.next(static_cast<std::uint32_t>(offsets.size()))]
                                           : random.next(static_cast<std::uint32_t>(s.size()));
                s[at] = static_cast<std::uint8_t>(random.next(256));
            }
        }
        out->push_back({name + " scrambled " + std::to_string(n), st, sd});
    }
}

}  // namespace

std::vector<comparison_pair> malformed_pairs() {
    qv_test::stable_finger_parameters p;
    const qv_test::gray_image finger = qv_test::stable_finger(p);
    const fingerprint_image good = finger.record();
    // The remaining parameters stay as they were, so the second image differs from the enrolled
    // one only by impression and shift. All the verification data for the pairs comes from it.
    p.impression = 1;
    p.shift_x = 11;
    p.shift_y = -7;
    const qv_test::gray_image second = qv_test::stable_finger(p);
    const qv_test::enrolment e = qv_test::enrol(good);
    const bytes& moc = e.moc_template;
    const bytes raw_header = qv_test::older_layout_header(e.header);
    const bytes raw_template = qv_test::raw_template_of(moc, qv_test::RAW_MINIMUM_TILES, qv_test::RAW_THRESHOLD);
    const bytes orientation_header = qv_test::orientation_header_from_enrolment(e.header);
    bytes orientation_template;
    qv_test::orientation_template_from_data(qv_test::verify(good, orientation_header).data,
                                            qv_test::ORIENTATION_PARAMETERS, &orientation_template);
    const bytes tile_data = qv_test::verify(second.record(), e.header).data;
    const bytes raw_data = qv_test::verify(second.record(), raw_header).data;
    const bytes orientation_data = qv_test::verify(second.record(), orientation_header).data;

    // The parameter element takes the last five bytes, tag, length, two weights and threshold. The
    // outer length is then rewritten in bytes 2 and 3, which relies on a four-byte header of form
    // 82: at 300 bytes in total it becomes 296, or 01 28.
    bytes no_parameters = cut(moc, moc.size() - 5);
    no_parameters[2] = static_cast<std::uint8_t>((no_parameters.size() - 4) >> 8);
    no_parameters[3] = static_cast<std::uint8_t>(no_parameters.size() - 4);
    std::vector<comparison_pair> pairs = {
        {"template prefix C7", with(moc, 0, 0xC7), tile_data},
        {"template form byte 02", with(moc, 4, 0x02), tile_data},
        {"template of 5 bytes", cut(moc, 5), tile_data},
        {"template cut to 300 bytes", cut(moc, 300), tile_data},
        {"template without parameters", no_parameters, tile_data},
        {"template weights 0", with(with(moc, moc.size() - 3, 0), moc.size() - 2, 0), tile_data},
        {"template threshold 255", with(moc, moc.size() - 1, 0xFF), tile_data},
        {"raw template of 437 bytes", cut(raw_template, 437), raw_data},
        {"raw template with tile data", raw_template, tile_data},
        {"tile template with raw data", moc, raw_data},
        {"tile template with orientation data", moc, orientation_data},
        {"orientation template with tile data", orientation_template, tile_data},
        {"raw template needs all six", qv_test::raw_template_of(moc, 6, 475), raw_data},
        {"no template", {}, tile_data},
        {"no data", moc, {}},
        {"template of another form", with(moc, 0, 0x01), tile_data},
        // Length forms: the tile form reads 81 and 82 only, the orientation
        // form 81 to 83.
        {"tile template length form 83", with_length_form(moc, 0x83), tile_data},
        {"tile data length form 83", moc, with_length_form(tile_data, 0x83)},
        {"tile data length form 84", moc, with_length_form(tile_data, 0x84)},
        {"orientation template length form 83", with_length_form(orientation_template, 0x83), orientation_data},
        {"orientation data length form 83", orientation_template, with_length_form(orientation_data, 0x83)},
        {"orientation data length form 84", orientation_template, with_length_form(orientation_data, 0x84)},
        // The tile form walks while the offset from the string's start stays
        // within the outer length, so an element that starts in the last
        // bytes of the value is never read: here weights of 0.
        {"tile template weights 0 at its end", with_element_appended(moc, {0x02, 0x01, 0x00}), tile_data},
        {"tile template weights 0 just inside", with_element_appended(moc, {0x02, 0x03, 0x00, 0x00, 0x00}), tile_data},
        {"tile data windows at its end", moc, with_element_appended(tile_data, {0x00, 0x00})},
        {"short tile data with an element at its end", moc, bytes{0xC7, 0x03, 0x03, 0x01, 0x00}},
        // An empty outer value has no form byte.
        {"empty data value before orientation elements", orientation_template,
         bytes{0xC7, 0x00, 0x03, 0x01, 0x00, 0x03, 0x00, 0x04, 0x00}},
        {"empty template value", bytes{0xC6, 0x00, 0x03, 0x01, 0x00}, orientation_data},
        // Two-byte tags where one-byte ones belong.
        {"orientation data with a two-byte tag", orientation_template,
         with_element_appended(bytes{0xC7, 0x01, 0x03}, {0x1F, 0x01, 0x00, 0x03, 0x00, 0x04, 0x00})},
    };
    // Each form has its own seed and therefore its own sequence, and changing one form's pairs
    // leaves the scrambles of the others alone.
    add_structure_changes("tile", moc, tile_data, 1, &pairs);
    add_structure_changes("raw", raw_template, raw_data, 2, &pairs);
    add_structure_changes("orientation", orientation_template, orientation_data, 3, &pairs);
    return pairs;
}

std::vector<comparison_pair> every_pair() {
    std::vector<comparison_pair> pairs = image_set_pairs(qv_test::generated_set(), true);
    for (const char* name : qv_test::SAMPLE_SETS) {
        qv_test::image_set set;
        // A sample set that cannot be had is skipped, so the number of pairs depends on which sets
        // are present.
        if (!qv_test::sample_set(name, &set)) continue;
        std::vector<comparison_pair> more = image_set_pairs(set, false);
        // Moved rather than copied, as each pair owns its full template and data.
        pairs.insert(pairs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    std::vector<comparison_pair> malformed = malformed_pairs();
    pairs.insert(pairs.end(), std::make_move_iterator(malformed.begin()), std::make_move_iterator(malformed.end()));
    return pairs;
}

}  // namespace card_core_test

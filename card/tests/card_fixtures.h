// Shared by the card's tests: one enrolment of a generated finger with the
// verification data of a second impression (genuine) and of another finger
// (impostor), an in-memory record store, and APDU helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "apdu.h"
#include "card_applet.h"
#include "card_profile.h"
#include "qvmoc.h"

namespace card_test {

using qvcard::bytes;

struct enrolment {
    bytes header;
    bytes moc_template;
    bytes genuine;   // verification data of another impression of the finger
    bytes impostor;  // of another finger
};
// Computed once per test program.
const enrolment& generated_enrolment();

// The template without its pair element (594 bytes, the writer's form for
// an empty pair table) and with the largest pair table (256 bytes, 854 in
// all), built from a real template's tiles and parameters.
bytes template_without_pairs(const bytes& moc_template);
bytes template_with_largest_pairs(const bytes& moc_template);

// An enrolment for the orientation comparison, which the library's own
// enrolment never writes: a header that selects the orientation branch
// with the image's own reference tile, and a template made from the
// image's own orientation data (weights 1, 1, 1, threshold 60).  False
// when the library refuses the image.
bool orientation_enrolment(const fingerprint_image& image, bytes* header, bytes* moc_template);

// The card keys of every test card (made once per test program).
const qvcard::card_keys& test_keys();

// Keeps every saved record; can be told to refuse writes.
class memory_store : public qvcard::record_store {
public:
    bool save(const qvcard::card_record& record) override;
    bool refuse = false;
    std::vector<bytes> saved;  // serialised, in order
};

bytes hex(const std::string& text);
// The 7F2E { 81 data } field of VERIFY.
bytes biometric_field(const bytes& data);
std::uint16_t sw(const bytes& response);

}  // namespace card_test

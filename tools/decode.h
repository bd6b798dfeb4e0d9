// Structure of the byte strings exchanged with the card: enrolment header,
// match-on-card template and verification data, in every form.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal_api/internal_api.h"
#include "report.h"

namespace qvtool {

enum class byte_kind { automatic, header, template_data, verification_data };

// Malformed input: the message names the problem, `code` the library's
// result code that its reader (or comparison) gives for it.
struct decode_error : std::runtime_error {
    decode_error(const std::string& message, int result_code) : std::runtime_error(message), code(result_code) {}
    int code;
};

// "QV_ERR_MALFORMED (4)" and so on.
std::string result_name(int code);

// What a byte string is, by its first byte and size as decode takes it
// (C5 header; C6, or 00 with 438 bytes, template; C7, or 720 bytes,
// verification data); automatic when it is none of them.
byte_kind identify_bytes(const std::vector<std::uint8_t>& bytes);
// "enrolment header", "match-on-card template", "verification data".
const char* byte_kind_name(byte_kind kind);

// Identifies the string (or takes `kind` as given) and describes it.
// Pictures of tiles and windows are included when `pictures` is set; the
// pair table grid always.  `for_json` chooses numbers over text pictures
// where the two differ.  Throws decode_error on malformed input.
report decode_bytes(const std::vector<std::uint8_t>& bytes, byte_kind kind, bool pictures,
                    bool for_json);

// The enrolment levels, the library's own table: name ("1e-4"), lower
// far_value bound, the far_value stored in the template and its match
// threshold.
using security_level_info = qv::security_level;
inline constexpr const auto& security_levels = qv::SECURITY_LEVELS;
// The level whose stored far_value and threshold a template carries, or null.
const security_level_info* level_of_template(std::int32_t stored_far_value, int threshold);

}  // namespace qvtool

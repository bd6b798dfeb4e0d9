// Command and response APDUs in the short and extended forms, as both the
// card (parsing) and the host (building) see them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvcard {

using bytes = std::vector<std::uint8_t>;

// A parsed command APDU.  `expected` is Ne: 0 when no Le field is present,
// 256 for a short Le of 00, 65536 for an extended Le of 0000.
struct command_apdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    bytes data;
    bool has_data = false;
    std::uint32_t expected = 0;
    bool has_le = false;
    bool extended = false;
};

// Parses the four cases in short and extended form.  False when the
// length bytes do not fit the APDU's size (the card answers 6700).
bool parse_command(const std::uint8_t* apdu, std::size_t length, command_apdu* out);

// Builds a command APDU: short when the data and Ne fit (data up to 255,
// Ne up to 256), extended otherwise or when `extended` is set.  Ne 0
// leaves out the Le field.
bytes build_command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                    const bytes& data, std::uint32_t expected, bool extended = false);

// The data field split into a chain of short commands of at most 255
// bytes: every command but the last carries the chaining bit in its class.
std::vector<bytes> build_chain(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                               const bytes& data, std::uint32_t expected);

// Response APDU: data then SW1 SW2.
bytes build_response(const bytes& data, std::uint16_t status);
bytes build_response(std::uint16_t status);
// The status word of a response (0 when it is shorter than two bytes).
std::uint16_t status_of(const bytes& response);

// An APDU as traces show it: "> 00 A4 ..." for a command, "< ... 90 00"
// for a response, 32 bytes a line, continuation lines indented, final
// newline.
std::string trace_text(bool command, const bytes& apdu);

// One BER-TLV element: tag of one or two bytes, length in the short or
// 0x81 / 0x82 / 0x83 form.  Throws std::length_error from 2^24 bytes on.
bytes tlv(std::uint32_t tag, const bytes& value);

}  // namespace qvcard

// The card application's command set, shared by the virtual card and the
// host: application identifier, instructions, object tags, life cycle
// states and status words.  docs/card.md describes each command.
#pragma once
#include <array>
#include <cstdint>

namespace qvcard {

// A proprietary identifier (first nibble F: not registered with anyone):
// F0 then "QVMOC" in ASCII, then the application version.
constexpr std::array<std::uint8_t, 7> APPLICATION_ID{{0xF0, 0x51, 0x56, 0x4D, 0x4F, 0x43, 0x01}};

// Answer to reset: direct convention, T=1 only, historical bytes 80 73 80
// 00 C0 (card capabilities: selection by full DF name; command chaining
// and extended Lc / Le), then the check byte.
constexpr std::array<std::uint8_t, 9> ANSWER_TO_RESET{{0x3B, 0x85, 0x01, 0x80, 0x73, 0x80, 0x00, 0xC0, 0x37}};

// Class byte.
constexpr std::uint8_t CLA_INTERINDUSTRY = 0x00;
constexpr std::uint8_t CLA_CHAINING = 0x10;  // more commands of this chain follow

// Instructions.
constexpr std::uint8_t INS_SELECT = 0xA4;
constexpr std::uint8_t INS_PUT_DATA = 0xDA;
constexpr std::uint8_t INS_GET_DATA = 0xCA;
constexpr std::uint8_t INS_VERIFY = 0x21;    // biometric data in a 7F2E template
constexpr std::uint8_t INS_ACTIVATE = 0x44;  // ends enrolment
constexpr std::uint8_t INS_GET_CHALLENGE = 0x84;          // a fresh challenge for the issuer
constexpr std::uint8_t INS_EXTERNAL_AUTHENTICATE = 0x82;  // the issuer's signature over it
constexpr std::uint8_t INS_INTERNAL_AUTHENTICATE = 0x88;  // the card's signature after a match

// SELECT parameters: by DF name; first occurrence, FCI or no answer data.
constexpr std::uint8_t SELECT_BY_NAME = 0x04;
constexpr std::uint8_t SELECT_RETURN_FCI = 0x00;
constexpr std::uint8_t SELECT_NO_RESPONSE = 0x0C;

// VERIFY P2: specific reference data, biometric reference 1.
constexpr std::uint8_t VERIFY_REFERENCE = 0x81;

// Objects named by P1-P2 of PUT DATA and GET DATA.
constexpr std::uint16_t OBJECT_HEADER = 0x00C5;    // enrolment header (put, get)
constexpr std::uint16_t OBJECT_TEMPLATE = 0x00C6;  // card template (put only)
constexpr std::uint16_t OBJECT_STATUS = 0xDF20;    // card status (get only)
constexpr std::uint16_t OBJECT_IDENTITY = 0xDF21;  // serial and public key (get only)
constexpr std::uint16_t OBJECT_BIOMETRIC_GROUP = 0x7F61;  // biometric information templates (get only)

// Tags of the VERIFY data field.
constexpr std::uint32_t TAG_BIOMETRIC_DATA_TEMPLATE = 0x7F2E;
constexpr std::uint32_t TAG_BIOMETRIC_DATA = 0x81;  // plain biometric data: the verification data

// Life cycle states (the coding of the life cycle status byte).
constexpr std::uint8_t LIFE_CYCLE_INITIALISATION = 0x03;  // enrolment open
constexpr std::uint8_t LIFE_CYCLE_OPERATIONAL = 0x05;     // activated: enrolment closed

constexpr std::uint8_t DEFAULT_TRIES = 5;
constexpr std::uint8_t MAXIMUM_TRIES = 15;  // the counter travels in one nibble of 63Cx

// Largest objects the card stores and the largest chained data field.
constexpr std::uint32_t MAXIMUM_TEMPLATE = 4096;
constexpr std::uint32_t MAXIMUM_HEADER = 256;
constexpr std::uint32_t MAXIMUM_CHAIN = 16384;

// Keys and proofs: Ed25519 public keys and signatures, the card's serial,
// the challenge the card gives the issuer and the host challenges the
// card signs.
constexpr std::uint32_t PUBLIC_KEY_BYTES = 32;
constexpr std::uint32_t SIGNATURE_BYTES = 64;
constexpr std::uint32_t SERIAL_BYTES = 8;
constexpr std::uint32_t CARD_CHALLENGE_BYTES = 32;
constexpr std::uint32_t HOST_CHALLENGE_MINIMUM = 16;
constexpr std::uint32_t HOST_CHALLENGE_MAXIMUM = 128;
// INTERNAL AUTHENTICATE answers the serial, the tries left and the
// signature.
constexpr std::uint32_t PROOF_BYTES = SERIAL_BYTES + 1 + SIGNATURE_BYTES;
// What each signature covers starts with its own context string (and its
// terminating 0), so a signature of one kind never passes as the other.
constexpr char ISSUER_CONTEXT[] = "qvmoc issuer authentication";
constexpr char PROOF_CONTEXT[] = "qvmoc card match proof";

// Status words.
constexpr std::uint16_t SW_OK = 0x9000;
constexpr std::uint16_t SW_AUTHENTICATION_FAILED = 0x6300;
constexpr std::uint16_t SW_MEMORY_FAILURE = 0x6581;
constexpr std::uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr std::uint16_t SW_LOGICAL_CHANNEL_NOT_SUPPORTED = 0x6881;
constexpr std::uint16_t SW_SECURE_MESSAGING_NOT_SUPPORTED = 0x6882;
constexpr std::uint16_t SW_LAST_COMMAND_OF_CHAIN_EXPECTED = 0x6883;
constexpr std::uint16_t SW_CHAINING_NOT_SUPPORTED = 0x6884;
constexpr std::uint16_t SW_SECURITY_STATUS_NOT_SATISFIED = 0x6982;
constexpr std::uint16_t SW_AUTHENTICATION_BLOCKED = 0x6983;
constexpr std::uint16_t SW_CONDITIONS_NOT_SATISFIED = 0x6985;
constexpr std::uint16_t SW_WRONG_DATA = 0x6A80;
constexpr std::uint16_t SW_APPLICATION_NOT_FOUND = 0x6A82;
constexpr std::uint16_t SW_NOT_ENOUGH_MEMORY = 0x6A84;
constexpr std::uint16_t SW_WRONG_P1_P2 = 0x6A86;
constexpr std::uint16_t SW_DATA_NOT_FOUND = 0x6A88;
constexpr std::uint16_t SW_INS_NOT_SUPPORTED = 0x6D00;
constexpr std::uint16_t SW_CLA_NOT_SUPPORTED = 0x6E00;
constexpr std::uint16_t SW_WRONG_LE_BASE = 0x6C00;         // 6Cxx: xx the exact length
constexpr std::uint16_t SW_VERIFICATION_FAILED_BASE = 0x63C0;  // 63Cx: x tries left

// The card status object (GET DATA DF20): DF 20 07, then these 7 bytes.
struct card_status {
    std::uint8_t life_cycle = 0;
    std::uint8_t tries_left = 0;
    std::uint8_t tries_maximum = 0;
    std::uint16_t template_length = 0;  // 0: no template
    std::uint16_t header_length = 0;    // 0: no header
};
constexpr std::uint32_t CARD_STATUS_LENGTH = 7;

}  // namespace qvcard

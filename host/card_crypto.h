// Every cryptographic step of the card and of its host commands, each a
// thin call into libsodium: random bytes, Ed25519 key pairs, signatures
// and their checks, the keyed MAC of the card's record.  No primitive is
// written here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "apdu.h"
#include "card_profile.h"

namespace qvcard {

struct crypto_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::size_t SECRET_KEY_BYTES = 64;  // the seed, then the public key
constexpr std::size_t SEED_BYTES = 32;
constexpr std::size_t MAC_KEY_BYTES = 32;
constexpr std::size_t MAC_BYTES = 32;

using public_key = std::array<std::uint8_t, PUBLIC_KEY_BYTES>;
using card_serial = std::array<std::uint8_t, SERIAL_BYTES>;

// Fills the bytes from the system's random source; throws crypto_error
// when libsodium cannot start.
void random_bytes(std::uint8_t* out, std::size_t size);

// An Ed25519 key pair whose secret half is wiped when it goes.
struct signing_key {
    std::array<std::uint8_t, SECRET_KEY_BYTES> secret{};
    public_key public_half{};
    signing_key() = default;
    signing_key(const signing_key& other) = default;
    signing_key& operator=(const signing_key& other) = default;
    ~signing_key();
    static signing_key generate();
    // The pair of a 32-byte seed; throws crypto_error for another size.
    static signing_key from_seed(const std::uint8_t* seed, std::size_t size);
    const std::uint8_t* seed() const { return secret.data(); }
};

bytes sign(const signing_key& key, const bytes& message);
bool signature_valid(const public_key& key, const bytes& message, const std::uint8_t* signature, std::size_t size);

// The keyed MAC (HMAC-SHA-512-256) and its constant-time check.
std::array<std::uint8_t, MAC_BYTES> mac_of(const std::uint8_t* key, const std::uint8_t* data, std::size_t size);
bool mac_valid(const std::uint8_t* key, const std::uint8_t* data, std::size_t size, const std::uint8_t* mac);

// The messages signed: the context string with its 0, the card's serial,
// then for the issuer the card's challenge, for a match proof the tries
// left and the host's challenge.
bytes issuer_message(const card_serial& serial, const bytes& challenge);
bytes proof_message(const card_serial& serial, std::uint8_t tries_left, const bytes& challenge);

// Wipes with libsodium's wipe, which the compiler keeps.
void wipe_bytes(void* data, std::size_t size);

}  // namespace qvcard

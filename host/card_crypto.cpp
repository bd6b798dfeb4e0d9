/*
 * Wraps libsodium for random bytes, Ed25519 signatures and keyed MACs, and lays out the messages
 * that get signed. Operations that need the library set up call ready() first, so callers have no
 * start-up step to remember. Signer and checker must build their message with the same function
 * here, since one differing byte makes the signature fail.
 */
#include "card_crypto.h"

#include <sodium.h>

namespace qvcard {

namespace {

void ready() {
    // sodium_init returns 1 when already initialised, so repeated calls are harmless and only a
    // negative result is a failure.
    if (sodium_init() < 0) throw crypto_error("libsodium cannot start (no random source?)");
}

bytes with_context(const char* context, std::size_t context_size, const card_serial& serial) {
    bytes m(context, context + context_size);  // the terminating 0 included
    m.insert(m.end(), serial.begin(), serial.end());
    return m;
}

}  // namespace

void random_bytes(std::uint8_t* out, std::size_t size) {
    ready();
    randombytes_buf(out, size);
}

// Each copy of a key wipes its own secret, so temporaries and returned values are covered too.
signing_key::~signing_key() { wipe_bytes(secret.data(), secret.size()); }

signing_key signing_key::generate() {
    ready();
    signing_key k;
    crypto_sign_keypair(k.public_half.data(), k.secret.data());
    return k;
}

signing_key signing_key::from_seed(const std::uint8_t* seed, std::size_t size) {
    static_assert(crypto_sign_SEEDBYTES == SEED_BYTES && crypto_sign_SECRETKEYBYTES == SECRET_KEY_BYTES &&
                      crypto_sign_PUBLICKEYBYTES == PUBLIC_KEY_BYTES && crypto_sign_BYTES == SIGNATURE_BYTES,
                  "Ed25519 sizes");
    // The library call takes no length and always reads 32 bytes from the seed.
    if (size != SEED_BYTES) throw crypto_error("an Ed25519 seed has 32 bytes");
    ready();
    signing_key k;
    crypto_sign_seed_keypair(k.public_half.data(), k.secret.data(), seed);
    return k;
}

bytes sign(const signing_key& key, const bytes& message) {
    ready();
    bytes signature(SIGNATURE_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret.data());
    return signature;
}

bool signature_valid(const public_key& key, const bytes& message, const std::uint8_t* signature, std::size_t size) {
    // Verification reads 64 bytes whatever the caller holds, so another size is refused before the
    // pointer is used.
    if (size != SIGNATURE_BYTES) return false;
    ready();
    return crypto_sign_verify_detached(signature, message.data(), message.size(), key.data()) == 0;
}

std::array<std::uint8_t, MAC_BYTES> mac_of(const std::uint8_t* key, const std::uint8_t* data, std::size_t size) {
    static_assert(crypto_auth_KEYBYTES == MAC_KEY_BYTES && crypto_auth_BYTES == MAC_BYTES, "MAC sizes");
    ready();
    std::array<std::uint8_t, MAC_BYTES> mac{};
    crypto_auth(mac.data(), data, size, key);
    return mac;
}

// `mac` must point at MAC_BYTES readable bytes; no size is passed for it.
bool mac_valid(const std::uint8_t* key, const std::uint8_t* data, std::size_t size, const std::uint8_t* mac) {
    ready();
    return crypto_auth_verify(mac, data, size, key) == 0;
}

bytes issuer_message(const card_serial& serial, const bytes& challenge) {
    // sizeof counts the terminating 0, where strlen would drop it: 28 context bytes, 8 of serial,
    // then the challenge.
    bytes m = with_context(ISSUER_CONTEXT, sizeof ISSUER_CONTEXT, serial);
    m.insert(m.end(), challenge.begin(), challenge.end());
    return m;
}

bytes proof_message(const card_serial& serial, std::uint8_t tries_left, const bytes& challenge) {
    bytes m = with_context(PROOF_CONTEXT, sizeof PROOF_CONTEXT, serial);
    // One fixed byte between the serial and the variable-length challenge, so signing covers the
    // count and a changed count invalidates the proof.
    m.push_back(tries_left);
    m.insert(m.end(), challenge.begin(), challenge.end());
    return m;
}

void wipe_bytes(void* data, std::size_t size) {
    if (size != 0) sodium_memzero(data, size);
}

}  // namespace qvcard

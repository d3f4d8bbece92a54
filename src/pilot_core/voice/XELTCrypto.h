#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Sealing, signatures and key exchange of the network's voice service, on libsodium.
namespace XELTCrypto
{
constexpr size_t kKeyBytes = 32;
constexpr size_t kTagBytes = 16;
constexpr size_t kNonceBytes = 24;
constexpr size_t kSignatureBytes = 64;

using Key = std::array<uint8_t, kKeyBytes>;
using Nonce = std::array<uint8_t, kNonceBytes>;

// Initialises libsodium; safe to call any number of times from any thread.
bool initialize();

// A 32-bit little-endian number followed by 20 zero bytes.
Nonce makeNonce(uint32_t number);

// Seals plain (size bytes) into out as authenticator + ciphertext (size + 16 bytes). Returns
// that length, or 0 (nothing written) when it would not fit in outCapacity.
size_t seal(const uint8_t *plain, size_t size, uint32_t nonce, const Key &key, uint8_t *out,
            size_t outCapacity);

// Opens a sealed payload in place: on success the plaintext (size - 16 bytes) starts at data and
// plainSize is set. Fails, touching nothing, for a payload shorter than its authenticator or one
// that does not authenticate.
bool open(uint8_t *data, size_t size, uint32_t nonce, const Key &key, size_t &plainSize);

// Checks a detached Ed25519 signature over message.
bool verify(const uint8_t *message, size_t size, const uint8_t *signature, const Key &publicKey);

// Reads exactly 64 hexadecimal characters into a 32-byte key.
bool keyFromHex(const std::string &hex, Key &out);
std::string keyToHex(const Key &key);

struct KeyPair
{
    Key publicKey{};
    Key secretKey{};
};

KeyPair makeExchangeKeyPair();

// Session keys of the client side: sealKey seals what the client sends, openKey opens what it
// receives. The service derives its pair the mirrored way. False for an unusable server key.
bool clientSessionKeys(const KeyPair &client, const Key &serverPublicKey, Key &sealKey, Key &openKey);
// The service's side of the same exchange.
bool serverSessionKeys(const KeyPair &server, const Key &clientPublicKey, Key &sealKey, Key &openKey);

// Overwrites key material.
void wipe(void *data, size_t size);
} // namespace XELTCrypto

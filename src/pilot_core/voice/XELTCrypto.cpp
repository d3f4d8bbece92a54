/*
 * Wraps libsodium's secretbox, detached signatures and key exchange behind fixed-size arrays, and
 * keeps no state of its own between calls. A client makes a key pair, turns it and the peer's
 * public key into two session keys, then passes one to seal and the other to open. Both build
 * their 24-byte nonce through makeNonce, so the two ends agree on it by sharing a 32-bit number.
 * Failures come back as false or a length of 0, not as exceptions.
 */
#include "XELTCrypto.h"

#include <cstring>

#include <sodium.h>

// The arrays reach libsodium as bare pointers, so a size mismatch would overrun them; these checks
// stop the build instead.
static_assert(XELTCrypto::kKeyBytes == crypto_secretbox_KEYBYTES);
static_assert(XELTCrypto::kTagBytes == crypto_secretbox_MACBYTES);
static_assert(XELTCrypto::kNonceBytes == crypto_secretbox_NONCEBYTES);
static_assert(XELTCrypto::kSignatureBytes == crypto_sign_BYTES);
static_assert(XELTCrypto::kKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(XELTCrypto::kKeyBytes == crypto_kx_PUBLICKEYBYTES);
static_assert(XELTCrypto::kKeyBytes == crypto_kx_SECRETKEYBYTES);
static_assert(XELTCrypto::kKeyBytes == crypto_kx_SESSIONKEYBYTES);

namespace XELTCrypto
{
bool initialize()
{
    // sodium_init returns 1 when the library is already initialised, so repeated calls succeed
    // too; -1 is failure.
    return sodium_init() >= 0;
}

Nonce makeNonce(uint32_t number)
{
    // For example, 0x01020304 gives the bytes 04 03 02 01, then zeros. The caller must not seal
    // two different messages with the same number under one key.
    Nonce nonce{};
    nonce[0] = static_cast<uint8_t>(number);
    nonce[1] = static_cast<uint8_t>(number >> 8);
    nonce[2] = static_cast<uint8_t>(number >> 16);
    nonce[3] = static_cast<uint8_t>(number >> 24);
    return nonce;
}

size_t seal(const uint8_t *plain, size_t size, uint32_t nonce, const Key &key, uint8_t *out,
            size_t outCapacity)
{
    // Testing the capacity first keeps the unsigned subtraction from wrapping: a capacity of 10
    // stops here, while 20 leaves room for 4 plaintext bytes.
    if (outCapacity < kTagBytes || size > outCapacity - kTagBytes)
        return 0;
    Nonce n = makeNonce(nonce);
    if (crypto_secretbox_easy(out, plain, size, n.data(), key.data()) != 0)
        return 0;
    return size + kTagBytes;
}

bool open(uint8_t *data, size_t size, uint32_t nonce, const Key &key, size_t &plainSize)
{
    // Exactly 16 bytes is accepted and opens to an empty plaintext.
    if (data == nullptr || size < kTagBytes)
        return false;
    Nonce n = makeNonce(nonce);
    // libsodium allows the plaintext to overlap the ciphertext; it is left untouched on failure.
    if (crypto_secretbox_open_easy(data, data, size, n.data(), key.data()) != 0)
        return false;
    plainSize = size - kTagBytes;
    return true;
}

bool verify(const uint8_t *message, size_t size, const uint8_t *signature, const Key &publicKey)
{
    return crypto_sign_verify_detached(signature, message, size, publicKey.data()) == 0;
}

bool keyFromHex(const std::string &hex, Key &out)
{
    if (hex.size() != kKeyBytes * 2)
        return false;
    Key key{};
    size_t length = 0;
    const char *end = nullptr;
    // Because end is passed, sodium_hex2bin can return 0 after stopping at a non-hex character.
    // The length and end checks catch that: 62 good digits followed by "zz" give a length of 31.
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        length != kKeyBytes || end != hex.data() + hex.size())
        return false;
    // Assigned last, so a rejected text leaves the caller's key unchanged.
    out = key;
    return true;
}

std::string keyToHex(const Key &key)
{
    // The extra character holds the terminating null that sodium_bin2hex writes.
    char text[kKeyBytes * 2 + 1];
    sodium_bin2hex(text, sizeof text, key.data(), key.size());
    return std::string(text, kKeyBytes * 2);
}

KeyPair makeExchangeKeyPair()
{
    KeyPair pair;
    crypto_kx_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

bool clientSessionKeys(const KeyPair &client, const Key &serverPublicKey, Key &sealKey, Key &openKey)
{
    // libsodium's receive key seals and its transmit key opens: the service mirrors exactly this
    // assignment, so it must not be swapped.
    return crypto_kx_client_session_keys(sealKey.data(), openKey.data(), client.publicKey.data(),
                                         client.secretKey.data(), serverPublicKey.data()) == 0;
}

bool serverSessionKeys(const KeyPair &server, const Key &clientPublicKey, Key &sealKey, Key &openKey)
{
    // The service's receive key equals the client's transmit key (the client's open key), so
    // the service seals with it; its transmit key opens what the client sealed.
    return crypto_kx_server_session_keys(sealKey.data(), openKey.data(), server.publicKey.data(),
                                         server.secretKey.data(), clientPublicKey.data()) == 0;
}

void wipe(void *data, size_t size)
{
    // Unlike a plain memset, this is not optimised away when the memory is never read again.
    sodium_memzero(data, size);
}
} // namespace XELTCrypto

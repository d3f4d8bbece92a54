/*
 * Checks the voice encryption wrapper against known bytes and against libsodium called directly. A
 * key and a message number go into seal, which writes authenticator plus ciphertext; open needs
 * the same key and number and decrypts in the buffer it is given. Keys come from a fill byte, from
 * hex text or from a key exchange between two key pairs. The tests that seal, open or exchange
 * keys call initialize first.
 */
#include <gtest/gtest.h>

#include <vector>

#include <sodium.h>

#include "XELTCrypto.h"

namespace
{
using Bytes = std::vector<uint8_t>;

XELTCrypto::Key keyOf(uint8_t fill)
{
    XELTCrypto::Key key;
    key.fill(fill);
    return key;
}

TEST(XELTCrypto, NonceIsTheLittleEndianNumberFollowedByZeros)
{
    // The four bytes of the number all differ, so a swapped or big-endian order cannot pass.
    XELTCrypto::Nonce nonce = XELTCrypto::makeNonce(0x01020304);
    Bytes expected = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(nonce.begin(), nonce.end()), expected);
}

TEST(XELTCrypto, SealIsTheCombinedSecretboxWithThatNonce)
{
    ASSERT_TRUE(XELTCrypto::initialize());
    Bytes plain = {1, 2, 3, 4, 5};
    XELTCrypto::Key key = keyOf(7);
    Bytes out(64);
    // Five bytes of plaintext and the 16-byte authenticator make 21.
    ASSERT_EQ(XELTCrypto::seal(plain.data(), plain.size(), 0x0a0b0c0d, key, out.data(), out.size()), 21u);

    // The same box made straight with libsodium and a nonce written out by hand.
    uint8_t nonce[24] = {0x0d, 0x0c, 0x0b, 0x0a};
    Bytes reference(21);
    crypto_secretbox_easy(reference.data(), plain.data(), plain.size(), nonce, key.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 21), reference);

    // An empty plaintext gives the 16-byte authenticator alone; no room gives 0.
    EXPECT_EQ(XELTCrypto::seal(nullptr, 0, 1, key, out.data(), out.size()), 16u);
    // 20 is one byte less than the 21 this plaintext needs.
    EXPECT_EQ(XELTCrypto::seal(plain.data(), plain.size(), 1, key, out.data(), 20), 0u);
}

TEST(XELTCrypto, OpenRefusesShortTamperedOrMisnumberedPayloads)
{
    ASSERT_TRUE(XELTCrypto::initialize());
    XELTCrypto::Key key = keyOf(9);
    Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    Bytes sealed(21);
    XELTCrypto::seal(plain.data(), plain.size(), 5, key, sealed.data(), sealed.size());

    // 99 is a marker value: a refused open must leave the size as it was.
    size_t plainSize = 99;
    Bytes copy = sealed;
    EXPECT_FALSE(XELTCrypto::open(copy.data(), 15, 5, key, plainSize)) << "shorter than the tag";
    EXPECT_FALSE(XELTCrypto::open(copy.data(), copy.size(), 6, key, plainSize)) << "other nonce";
    EXPECT_FALSE(XELTCrypto::open(copy.data(), copy.size(), 5, keyOf(8), plainSize)) << "other key";
    // The authenticator comes first in the combined form, so the last byte is ciphertext and the
    // tag itself stays intact.
    copy.back() ^= 0x01;
    EXPECT_FALSE(XELTCrypto::open(copy.data(), copy.size(), 5, key, plainSize)) << "flipped bit";
    EXPECT_EQ(plainSize, 99u);

    // The flipped bit has to go before the open that should succeed. That open leaves the
    // plaintext at the start of the same buffer.
    copy = sealed;
    ASSERT_TRUE(XELTCrypto::open(copy.data(), copy.size(), 5, key, plainSize));
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + plainSize), plain);
}

TEST(XELTCrypto, KeyTextMustBeExactly64HexCharacters)
{
    XELTCrypto::Key key{};
    // The second half is in capitals: both cases are read, and keyToHex gives lower case back.
    std::string good = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    ASSERT_TRUE(XELTCrypto::keyFromHex(good, key));
    EXPECT_EQ(key[1], 0x11);
    EXPECT_EQ(key[31], 0xff);
    EXPECT_EQ(XELTCrypto::keyToHex(key), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

    XELTCrypto::Key untouched = keyOf(3);
    // In turn: one character short, one too many, two non-hex letters at the right length,
    // nothing, and a space in the middle at the right length.
    for (const std::string &bad : {good.substr(0, 63), good + "0", good.substr(0, 62) + "zz", std::string(),
                                   good.substr(0, 31) + " " + good.substr(32)})
    {
        XELTCrypto::Key out = untouched;
        EXPECT_FALSE(XELTCrypto::keyFromHex(bad, out)) << bad;
        EXPECT_EQ(out, untouched);
    }
}

TEST(XELTCrypto, ClientAndServerDeriveMirroredKeys)
{
    ASSERT_TRUE(XELTCrypto::initialize());
    XELTCrypto::KeyPair client = XELTCrypto::makeExchangeKeyPair();
    XELTCrypto::KeyPair server = XELTCrypto::makeExchangeKeyPair();
    XELTCrypto::Key clientSeal, clientOpen, serverSeal, serverOpen;
    ASSERT_TRUE(XELTCrypto::clientSessionKeys(client, server.publicKey, clientSeal, clientOpen));
    ASSERT_TRUE(XELTCrypto::serverSessionKeys(server, client.publicKey, serverSeal, serverOpen));
    EXPECT_EQ(clientSeal, serverOpen);
    EXPECT_EQ(clientOpen, serverSeal);
    // Each direction has a key of its own.
    EXPECT_NE(clientSeal, clientOpen);

    // The client seals with libsodium's client receive key.
    uint8_t rx[32], tx[32];
    ASSERT_EQ(crypto_kx_client_session_keys(rx, tx, client.publicKey.data(), client.secretKey.data(),
                                            server.publicKey.data()),
              0);
    // The mirror checks above would still hold if both sides swapped their two keys; comparing
    // with libsodium's own output fixes which key serves which direction.
    EXPECT_EQ(Bytes(clientSeal.begin(), clientSeal.end()), Bytes(rx, rx + 32));
    EXPECT_EQ(Bytes(clientOpen.begin(), clientOpen.end()), Bytes(tx, tx + 32));
}
} // namespace

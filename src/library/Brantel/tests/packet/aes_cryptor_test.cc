/*
 * Checks CAesCryptor against OpenSSL's AES-128-ECB run with a raw key. The key is either the MD5
 * digest of the text given to SetCipherKey or, by default, the bytes CreateCryptKey writes; each
 * test encrypts one fixed block both ways and compares. Further cases cover the padding count and
 * the generator behind GenerateCryptKey. They also cover whole-block-only encryption with in-place
 * use and round trips, refusal of bad buffers and lengths, and the factory's type check.
 */
#include <Brantel/AesCryptor.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace Brantel;

using Block = std::array<unsigned char, 16>;

// Reference AES-128-ECB of one block with a raw key, straight from OpenSSL.
Block ReferenceEncrypt(const unsigned char* key, const Block& plain) {
  Block out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  // Padding is off, so the output is exactly the one ECB block that CAesCryptor writes for a whole
  // block, and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Block HexKey(const char* hex) {
  Block key{};
  // Two hex digits make each byte, so the text must hold at least 32 digits; std::stoi throws on a
  // pair that is not hex. Example: "000102..." gives key[1] = 0x01.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return key;
}

Block Encrypt(ICryptor& cryptor, const Block& plain) {
  Block out{};
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void;
  // on failure the zero-filled block is returned and the caller's comparison fails as well.
  EXPECT_TRUE(cryptor.Encrypt(reinterpret_cast<const char*>(plain.data()), 16, reinterpret_cast<char*>(out.data()), 16));
  return out;
}

const Block kPlain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST(AesCryptor, PaddingSizeBringsLengthToWholeBlocks) {
  CAesCryptor cryptor;
  const struct {
    int n;
    int padding;
  } cases[] = {{0, 0}, {32, 0}, {1, 15}, {15, 1}, {16, 0}, {17, 15}, {44, 4}, {22, 10}};
  // The padding brings n up to the next multiple of 16 and is 0 when n already is one: 17 % 16 = 1
  // gives 15, 44 % 16 = 12 gives 4, 22 % 16 = 6 gives 10.
  for (const auto& c : cases) EXPECT_EQ(cryptor.GetPaddingSize(c.n), c.padding) << c.n;
}

TEST(AesCryptor, FipsKnownAnswerThroughTheReference) {
  // The reference itself: FIPS-197 appendix C.1.
  const Block key = HexKey("000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(ReferenceEncrypt(key.data(), kPlain), HexKey("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

TEST(AesCryptor, CipherKeyIsTheMd5DigestOfTheText) {
  // Digests from RFC 1321's test suite.
  const struct {
    const char* text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : cases) {
    CAesCryptor cryptor;
    // The cryptor keys itself with the 16-byte MD5 digest of the text, so its output must equal
    // the reference run with that digest as a raw key; the empty text still gives a key.
    cryptor.SetCipherKey(c.text);
    const Block key = HexKey(c.md5);
    EXPECT_EQ(Encrypt(cryptor, kPlain), ReferenceEncrypt(key.data(), kPlain)) << '"' << c.text << '"';
  }
}

TEST(AesCryptor, NullKeyTextKeepsThePreviousKey) {
  CAesCryptor cryptor;
  cryptor.SetCipherKey("abc");
  // A null text is ignored, so the key stays the digest of "abc" set just before.
  cryptor.SetCipherKey(nullptr);
  const Block key = HexKey("900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Encrypt(cryptor, kPlain), ReferenceEncrypt(key.data(), kPlain));
}

TEST(AesCryptor, DefaultKeyIsTheGeneratedKey) {
  unsigned char key[16] = {};
  // A cryptor never given key text must encrypt with exactly these 16 bytes.
  CAesCryptor::CreateCryptKey(key, 16);
  CAesCryptor cryptor;
  EXPECT_EQ(Encrypt(cryptor, kPlain), ReferenceEncrypt(key, kPlain));
  // Asking for a prefix gives the same first bytes.
  unsigned char prefix[5] = {};
  // Generation is deterministic and goes byte by byte, so a shorter request gives a prefix of the
  // longer one.
  CAesCryptor::CreateCryptKey(prefix, 5);
  EXPECT_EQ(0, std::memcmp(prefix, key, 5));
}

TEST(GenerateCryptKey, XorsTableWithHighByteOfTheAdvancingState) {
  static const unsigned char kTable2[] = {0x10, 0x20};
  static const unsigned char kTable1[] = {0x01};
  const struct {
    CRYPT_KEY_GENERATOR generator;
    std::string expected;
    const char* why;
  } cases[] = {
      // state 0x1234 -> (0x1234+0x10)*3+1 = 0x36CD -> (0x36CD+0x20)*3+1 = 0xA4C8
      {{kTable2, 2, 0x1234, 3, 1}, std::string("\x02\x16\xB4", 3), "table used cyclically"},
      // (0xFFFF+1)*0xFFFF+2 wraps to 2 modulo 2^16
      {{kTable1, 1, 0xFFFF, 0xFFFF, 2}, std::string("\xFE\x01", 2), "state wraps at 16 bits"},
      {{kTable2, 2, 0x00FF, 0, 0}, std::string("\x10\x20\x10", 3), "zero multiplier: the state becomes the addend"},
  };
  for (const auto& c : cases) {
    std::string key(c.expected.size(), '\0');
    // Each output byte is the table byte, taken cyclically, XORed with the high byte of the state
    // before it advances: 0x12 ^ 0x10 = 0x02, 0x36 ^ 0x20 = 0x16, 0xA4 ^ 0x10 = 0xB4; in the
    // second case 0xFF ^ 0x01 = 0xFE, then the wrapped state 2 gives 0x00 ^ 0x01 = 0x01.
    GenerateCryptKey(c.generator, reinterpret_cast<unsigned char*>(&key[0]), static_cast<int>(key.size()));
    EXPECT_EQ(key, c.expected) << c.why;
  }
}

TEST(AesCryptor, EncryptsOnlyWholeBlocksAndRoundTrips) {
  CAesCryptor cryptor;
  std::string source(20, '\0');
  for (int i = 0; i < 20; ++i) source[i] = static_cast<char>(i * 7 + 1);
  std::string target(20, '\xAA');
  // Of 20 bytes only the first 16 form a whole block; the 0xAA fill shows the 4-byte tail of the
  // target is left alone.
  ASSERT_TRUE(cryptor.Encrypt(source.data(), 20, &target[0], 20));
  EXPECT_EQ(target.substr(16), std::string(4, '\xAA')) << "the partial block is not written";
  EXPECT_NE(target.substr(0, 16), source.substr(0, 16));

  // In place gives the same bytes as a separate target.
  std::string inPlace = source;
  ASSERT_TRUE(cryptor.Encrypt(inPlace.data(), 16, &inPlace[0], 16));
  EXPECT_EQ(inPlace.substr(0, 16), target.substr(0, 16));

  std::string back(16, '\0');
  // Decrypt with the same key reverses Encrypt, from a separate buffer as well as in place.
  ASSERT_TRUE(cryptor.Decrypt(target.data(), 16, &back[0], 16));
  EXPECT_EQ(back, source.substr(0, 16));
  ASSERT_TRUE(cryptor.Decrypt(inPlace.data(), 16, &inPlace[0], 16));
  EXPECT_EQ(inPlace.substr(0, 16), source.substr(0, 16));
}

TEST(AesCryptor, RefusesNullBuffersNegativeLengthsAndShortTargets) {
  CAesCryptor cryptor;
  char source[48] = {};
  char target[48] = {};
  EXPECT_FALSE(cryptor.Encrypt(nullptr, 16, target, 16));
  EXPECT_FALSE(cryptor.Encrypt(source, 16, nullptr, 16));
  EXPECT_FALSE(cryptor.Decrypt(nullptr, 16, target, 16));
  // A negative length is refused, not taken as zero blocks.
  EXPECT_FALSE(cryptor.Encrypt(source, -16, target, 16));
  // The target must hold every whole block; a partial block needs no room.
  EXPECT_FALSE(cryptor.Encrypt(source, 32, target, 31));
  EXPECT_FALSE(cryptor.Decrypt(source, 48, target, 47));
  EXPECT_TRUE(cryptor.Encrypt(source, 47, target, 32));
  EXPECT_TRUE(cryptor.Encrypt(source, 15, target, 0)) << "no whole block: nothing to do";
}

TEST(CryptorFactory, MakesAesForTypeZeroOnly) {
  // The factory's result is held in unique_ptr so the test frees it.
  std::unique_ptr<ICryptor> aes(CCryptorFactory::CreateCryptor(CRYPTOR_TYPE_AES));
  ASSERT_NE(aes, nullptr);
  EXPECT_NE(dynamic_cast<CAesCryptor*>(aes.get()), nullptr);
  // Values other than CRYPTOR_TYPE_AES, such as 1 and -1, yield null.
  EXPECT_EQ(CCryptorFactory::CreateCryptor(static_cast<CRYPTOR_TYPE>(1)), nullptr);
  EXPECT_EQ(CCryptorFactory::CreateCryptor(static_cast<CRYPTOR_TYPE>(-1)), nullptr);
}

}  // namespace

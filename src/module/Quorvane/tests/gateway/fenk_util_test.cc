// The session key holder and the cipher of the gateway encryption, checked
// against OpenSSL used directly and an RSA key pair made by the test: cipher
// lengths (short pieces included, whose output is longer than twice their
// input), refusals and their log texts, the shape of the wrapped key and that
// the test's private key unwraps it to the key in use, a new key after
// clear(), the public-key setter, the modulus a deployment gives in the
// environment, and snapshots taken while another thread clears.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>
#include <gtest/gtest.h>

#include "fenk_test_support.h"
#include "gateway/FenkUtil.h"

namespace {

using fenk_testing::GatewayKey;
using kavo::CFenkCryptor;
using kavo::CFenkUtil;
using kavo::FenkKeySnapshot;

std::string Text(const Brantel::CStreamBuffer& buffer) {
  return buffer.empty() ? std::string() : std::string(buffer.GetBuffer(), buffer.GetStoredSize());
}

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 31 + 7);
  return text;
}

bool HistoryHas(const std::string& text) { return Brantel::CLogger::GetLogHistory().find(text) != std::string::npos; }

class FenkUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GatewayKey().ok());
    ASSERT_TRUE(CFenkUtil::getInstance()->setPublicKeyModulus(GatewayKey().ModulusHex()));
  }
};

TEST(FenkConstants, GatewayKeyNameModulusShapeAndInitialVector) {
  EXPECT_STREQ(kavo::kRSAPublicKeyName, "0001");
  const std::string modulus = kavo::kRSAPublicKeyMod;
  EXPECT_EQ(modulus.size(), 258u);
  EXPECT_EQ(modulus.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kavo::kInitialVector), 16),
            std::string(reinterpret_cast<const char*>(fenk_testing::kIv), 16));
}

// Each length is encrypted by the module and decrypted by OpenSSL, and the
// other way round. Pieces under 8 bytes encrypt to more than twice their
// length (1 byte to 16).
TEST(FenkCryptor, RoundTripsWithOpenSslForEveryLength) {
  const std::vector<char> key = fenk_testing::FixedKey(3);
  for (std::size_t length : {1u, 2u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 8191u, 8192u, 20000u}) {
    SCOPED_TRACE(length);
    const std::string plain = Pattern(length);
    const Brantel::CStreamBuffer cipher = CFenkCryptor::encryptData(key, plain.data(), static_cast<int>(length));
    EXPECT_EQ(static_cast<std::size_t>(cipher.GetStoredSize()), (length / 16 + 1) * 16);
    EXPECT_EQ(fenk_testing::Decrypt(key, Text(cipher)), plain);

    const std::string theirs = *fenk_testing::Encrypt(key, plain);
    EXPECT_EQ(Text(CFenkCryptor::decryptData(key, theirs.data(), static_cast<int>(theirs.size()))), plain);
  }
}

TEST(FenkCryptor, RefusesWhatItCannotCipherAndLogsCipherFailures) {
  const std::vector<char> key = fenk_testing::FixedKey(5);
  const std::string data = "payload";
  struct Case {
    const char* name;
    std::vector<char> key;
    const char* data;
    int length;
  };
  const Case refusals[] = {
      {"null data", key, nullptr, 7},
      {"zero length", key, data.data(), 0},
      {"negative length", key, data.data(), -1},
      {"empty key", {}, data.data(), 7},
      {"short key", std::vector<char>(15, 'k'), data.data(), 7},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CFenkCryptor::encryptData(c.key, c.data, c.length).empty());
    EXPECT_TRUE(CFenkCryptor::decryptData(c.key, c.data, c.length).empty());
  }

  const std::string cipher = *fenk_testing::Encrypt(key, data);
  // Not a whole number of blocks: the final step finds the data cut short.
  EXPECT_TRUE(CFenkCryptor::decryptData(key, cipher.data(), 15).empty());
  EXPECT_TRUE(HistoryHas("EVP_DecryptFinal : ERROR!"));
  // A wrong key leaves a padding that does not check out (a 1 in 256 chance
  // of passing per key, so the test uses a key known to fail).
  std::vector<char> wrong = fenk_testing::FixedKey(6);
  for (char seed = 6; fenk_testing::Decrypt(wrong, cipher); wrong = fenk_testing::FixedKey(++seed)) {
  }
  EXPECT_TRUE(CFenkCryptor::decryptData(wrong, cipher.data(), static_cast<int>(cipher.size())).empty());
}

TEST_F(FenkUtilTest, WrappedKeyHasTheGatewayShapeAndUnwrapsToTheKeyInUse) {
  CFenkUtil* util = CFenkUtil::getInstance();
  const std::string wrapped = util->getSecretKey();
  ASSERT_EQ(wrapped.size(), 176u);
  EXPECT_EQ(wrapped.compare(0, 4, "0001"), 0);
  for (char c : wrapped.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');

  const FenkKeySnapshot snapshot = util->getKeySnapshot();
  EXPECT_TRUE(snapshot.valid());
  EXPECT_EQ(snapshot.wrapped, wrapped);  // one key until clear()
  const std::vector<char> unwrapped = GatewayKey().Unwrap(wrapped);
  ASSERT_EQ(unwrapped.size(), 16u);
  EXPECT_EQ(unwrapped, snapshot.key);

  // encrypt and decrypt use that key.
  const std::string plain = Pattern(100);
  const Brantel::CStreamBuffer cipher = util->encrypt(plain.data(), static_cast<int>(plain.size()));
  EXPECT_EQ(fenk_testing::Decrypt(unwrapped, Text(cipher)), plain);
  EXPECT_EQ(Text(util->decrypt(cipher.GetBuffer(), cipher.GetStoredSize())), plain);
}

TEST_F(FenkUtilTest, ClearMakesTheNextRequestUseANewKey) {
  CFenkUtil* util = CFenkUtil::getInstance();
  const FenkKeySnapshot first = util->getKeySnapshot();
  ASSERT_TRUE(first.valid());
  util->clear();
  // No key until the next request makes one.
  const std::string plain = "x";
  EXPECT_TRUE(util->encrypt(plain.data(), 1).empty());
  const FenkKeySnapshot second = util->getKeySnapshot();
  ASSERT_TRUE(second.valid());
  EXPECT_NE(second.wrapped, first.wrapped);
  EXPECT_NE(second.key, first.key);
  EXPECT_GT(second.serial, first.serial);
  EXPECT_EQ(GatewayKey().Unwrap(second.wrapped), second.key);
}

TEST_F(FenkUtilTest, ModulusSetterRefusesTextThatIsNotHexadecimal) {
  CFenkUtil* util = CFenkUtil::getInstance();
  const FenkKeySnapshot before = util->getKeySnapshot();
  for (const char* bad : {"", "xyz", "00 11", "0x1234", "12345g"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(util->setPublicKeyModulus(bad));
    EXPECT_EQ(util->getKeySnapshot().wrapped, before.wrapped);  // nothing changed
  }
}

// The tree's placeholder (and any number that is no key) cannot wrap: no key
// is kept and the next attempt tries again.
TEST_F(FenkUtilTest, ModulusThatCannotWrapGivesNoKeyAndIsLogged) {
  CFenkUtil* util = CFenkUtil::getInstance();
  ASSERT_TRUE(util->setPublicKeyModulus(kavo::kRSAPublicKeyMod));
  EXPECT_EQ(util->getSecretKey(), "");
  EXPECT_FALSE(util->getKeySnapshot().valid());
  EXPECT_TRUE(HistoryHas("ERROR : RSA_public_encrypt FAILED."));
  const std::string plain = "x";
  EXPECT_TRUE(util->encrypt(plain.data(), 1).empty());

  // A key of the gateway's shape again: wrapping works at once.
  ASSERT_TRUE(util->setPublicKeyModulus(GatewayKey().ModulusHex()));
  EXPECT_EQ(util->getSecretKey().size(), 176u);
}

// The modulus given in the environment is taken only when it is an RSA-1024
// modulus; anything else leaves the compiled one and is logged.
TEST(FenkGatewayModulus, EnvironmentValueIsTakenOnlyWhenItIsAnRsa1024Modulus) {
  const std::string modulus = GatewayKey().ModulusHex();  // 258 digits, "00" first
  ASSERT_EQ(modulus.size(), 258u);
  std::string lower = modulus;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string not_hex = modulus;
  not_hex[100] = 'g';
  const std::string placeholder = kavo::kRSAPublicKeyMod;
  struct Case {
    const char* name;
    bool set;           // the variable is set
    std::string value;  // its value
    std::string expected;
    bool logged;  // the value is reported as ignored
  };
  const Case cases[] = {
      {"not set", false, "", placeholder, false},
      {"the gateway's modulus", true, modulus, modulus, false},
      {"in lower case", true, lower, lower, false},
      {"without its leading zero byte", true, modulus.substr(2), modulus.substr(2), false},
      {"empty", true, "", placeholder, true},
      {"a letter that is no digit", true, not_hex, placeholder, true},
      {"a line end after it", true, modulus + "\n", placeholder, true},
      {"a modulus of 1025 bits", true, "01" + modulus.substr(2), placeholder, true},
      {"a modulus of 512 bits", true, modulus.substr(2, 128), placeholder, true},
      {"the placeholder, zero", true, placeholder, placeholder, true},
  };
  const std::string ignored = std::string(kavo::kGatewayModulusVariable) + " is not the modulus of an RSA-1024 key";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What this case logs follows its own marker line.
    const std::string marker = "modulus case " + std::to_string(++index) + " begins";
    BRANTEL_LOG(5, "%s", marker.c_str());
    EXPECT_EQ(kavo::InitialGatewayModulus(c.set ? c.value.c_str() : nullptr), c.expected);
    const std::string history = Brantel::CLogger::GetLogHistory();
    const std::size_t at = history.rfind(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(history.find(ignored, at) != std::string::npos, c.logged);
  }
}

// The key holder is made once per process, so a process of its own shows
// that it starts from the environment: with the test's modulus there, the
// key it wraps is one the test's private key unwraps; with a value that is no
// modulus, it keeps the placeholder, which wraps nothing.
TEST(FenkGatewayModulus, KeyHolderOfAFreshProcessStartsFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid ? "the test's modulus" : "no modulus");
    const std::string value = valid ? GatewayKey().ModulusHex() : std::string("not-a-modulus");
    ASSERT_EQ(::setenv(kavo::kGatewayModulusVariable, value.c_str(), 1), 0);
    EXPECT_EXIT(
        {
          const FenkKeySnapshot snapshot = CFenkUtil::getInstance()->getKeySnapshot();
          const bool wraps = snapshot.valid() && GatewayKey().Unwrap(snapshot.wrapped) == snapshot.key;
          std::exit(wraps ? 0 : 3);
        },
        ::testing::ExitedWithCode(valid ? 0 : 3), "");
  }
  ::unsetenv(kavo::kGatewayModulusVariable);
}

// Snapshots taken while another thread clears: each one's wrapped text
// unwraps to its own key bytes.
TEST_F(FenkUtilTest, SnapshotHoldsTogetherUnderConcurrentClear) {
  CFenkUtil* util = CFenkUtil::getInstance();
  std::atomic<bool> done{false};
  std::thread clearer([&] {
    for (int i = 0; i < 100000 && !done.load(); ++i) util->clear();
  });
  std::vector<std::thread> takers;
  std::atomic<int> mismatches{0};
  std::atomic<int> taken{0};
  for (int t = 0; t < 2; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        const FenkKeySnapshot snapshot = util->getKeySnapshot();
        if (!snapshot.valid() || GatewayKey().Unwrap(snapshot.wrapped) != snapshot.key) ++mismatches;
        ++taken;
      }
    });
  }
  for (std::thread& taker : takers) taker.join();
  done = true;
  clearer.join();
  EXPECT_EQ(taken.load(), 80);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

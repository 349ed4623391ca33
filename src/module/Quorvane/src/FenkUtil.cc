/*
 * Keeps one process-wide AES-128-CBC session key and its RSA-wrapped form, and encrypts and
 * decrypts buffers with it. getKeySnapshot creates the key lazily under m_mutex: kFenkKeySize
 * random bytes are wrapped with the public key built from m_strModulus (PKCS#1 v1.5),
 * base64-encoded and prefixed with kRSAPublicKeyName, and m_nKeySerial is raised. encrypt and
 * decrypt copy the current key under the lock, then run the cipher without it. clear and
 * setPublicKeyModulus drop the key, so the next snapshot makes a new one with a higher serial.
 */
#include "FenkUtil.h"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

namespace kavo {

namespace {

// Room for the wrapped key of an RSA key up to 2048 bits.
constexpr std::size_t kWrappedKeyCapacity = 256;

// Deleters that let unique_ptr release each OpenSSL object on every early return below.
struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BignumFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

// True only for a non-empty run of hex digits of either case: "0A1f" passes, while "", "0x1F" and
// "12 3" fail.
bool IsHexText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The public key of the modulus text with exponent 65537; null when the text
// makes no key.
std::unique_ptr<EVP_PKEY, EvpPkeyFree> MakePublicKey(const std::string& modulusHex) {
  BIGNUM* rawModulus = nullptr;
  // BN_hex2bn returns how many characters it parsed, so any mismatch rejects text that parses only
  // in part: "ABCZ" parses 3 of 4. The number it may have allocated is freed here because no owner
  // holds it yet.
  if (BN_hex2bn(&rawModulus, modulusHex.c_str()) != static_cast<int>(modulusHex.size())) {
    BN_free(rawModulus);
    return nullptr;
  }
  std::unique_ptr<BIGNUM, BignumFree> modulus(rawModulus);
  std::unique_ptr<BIGNUM, BignumFree> exponent(BN_new());
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
  if (!exponent || !builder || BN_set_word(exponent.get(), kRSAPublicExponent) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // Builds the public-only key from the pushed modulus and exponent; on success the key returned
  // is handed to the unique_ptr.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return std::unique_ptr<EVP_PKEY, EvpPkeyFree>(key);
}

// The key wrapped with the public key (PKCS#1 v1.5); empty on failure.
std::vector<unsigned char> WrapKey(const std::string& modulusHex, const std::vector<char>& key) {
  std::vector<unsigned char> wrapped;
  const std::unique_ptr<EVP_PKEY, EvpPkeyFree> publicKey = MakePublicKey(modulusHex);
  if (!publicKey) return wrapped;
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return wrapped;
  }
  // The first call, with a null output, only asks for the size; a size above 256 bytes means a
  // modulus over 2048 bits, and that key is refused.
  std::size_t needed = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &needed, in, key.size()) != 1 || needed == 0 ||
      needed > kWrappedKeyCapacity) {
    return wrapped;
  }
  // The second call writes the wrapped key and sets length to the bytes actually written; a
  // failure resizes the buffer to empty, which the caller treats as failure.
  wrapped.resize(kWrappedKeyCapacity);
  std::size_t length = wrapped.size();
  if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, in, key.size()) != 1) length = 0;
  wrapped.resize(length);
  return wrapped;
}

enum class Direction { kEncrypt, kDecrypt };

// An empty result means null data, a length of zero or less, a key not exactly kFenkKeySize bytes,
// or an OpenSSL error. With the fixed IV and PKCS#7 padding, encrypting 20 bytes writes 16 in
// Update and 16 in Final, giving 32. Decrypting with the wrong key usually fails in Final, when
// the padding is checked.
Brantel::CStreamBuffer RunCipher(Direction direction, const std::vector<char>& key, const char* data, int len) {
  Brantel::CStreamBuffer result;
  if (data == nullptr || len <= 0 || key.size() != static_cast<std::size_t>(kFenkKeySize)) return result;
  const bool encrypt = direction == Direction::kEncrypt;
  // The cipher writes at most one block more than it is given (PKCS#7 adds
  // a whole block to input that fills its last one).
  if (len > INT_MAX - kFenkBlockSize) {
    BRANTEL_LOG(5, "cipher input too large, size : %d", len);
    return result;
  }
  std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const int init =
      !ctx ? 0
      : encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes, kInitialVector)
                : EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes, kInitialVector);
  if (init != 1) {
    BRANTEL_LOG(5, encrypt ? "EVP_EncryptUpdate : ERROR!" : "EVP_DecryptUpdate : ERROR!");
    return result;
  }
  // Update plus Final never write more than len plus one block, so this buffer size covers both
  // calls.
  std::vector<unsigned char> work(static_cast<std::size_t>(len) + kFenkBlockSize);
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  int written = 0;
  const int update = encrypt ? EVP_EncryptUpdate(ctx.get(), work.data(), &written, in, len)
                             : EVP_DecryptUpdate(ctx.get(), work.data(), &written, in, len);
  if (update != 1) {
    BRANTEL_LOG(5, encrypt ? "EVP_EncryptUpdate : ERROR!" : "EVP_DecryptUpdate : ERROR!");
    return result;
  }
  int last = 0;
  const int final = encrypt ? EVP_EncryptFinal_ex(ctx.get(), work.data() + written, &last)
                            : EVP_DecryptFinal_ex(ctx.get(), work.data() + written, &last);
  if (final != 1) {
    BRANTEL_LOG(5, encrypt ? "EVP_EncryptFinal : ERROR!" : "EVP_DecryptFinal : ERROR!");
    return result;
  }
  // A failed append clears the result, so a failure never returns partial output.
  if (written + last > 0 && !result.Append(reinterpret_cast<const char*>(work.data()), written + last)) {
    result.Clear();
  }
  return result;
}

}  // namespace

// ---- CFenkCryptor

Brantel::CStreamBuffer CFenkCryptor::encryptData(const std::vector<char>& key, const char* data, int len) {
  return RunCipher(Direction::kEncrypt, key, data, len);
}

Brantel::CStreamBuffer CFenkCryptor::decryptData(const std::vector<char>& key, const char* data, int len) {
  return RunCipher(Direction::kDecrypt, key, data, len);
}

// ---- CFenkUtil

CFenkUtil::CFenkUtil() : m_strModulus(kRSAPublicKeyMod), m_nKeySerial(0) {}

CFenkUtil::~CFenkUtil() {}

// Function-local static: constructed once, on first call, and thread-safe under C++11 rules.
CFenkUtil* CFenkUtil::getInstance() {
  static CFenkUtil instance;
  return &instance;
}

// Called with m_mutex already held. If either step fails, the key, wrapped key and serial all stay
// as they were, so the serial counts only keys that could be sent.
void CFenkUtil::__makeKey() {
  std::vector<char> key(kFenkKeySize);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kFenkKeySize) != 1) {
    BRANTEL_LOG(5, "ERROR : RAND_bytes FAILED.");
    return;
  }
  const std::vector<unsigned char> wrapped = WrapKey(m_strModulus, key);
  if (wrapped.empty()) {
    BRANTEL_LOG(5, "ERROR : RSA_public_encrypt FAILED.");
    return;
  }
  // A key that the gateway cannot be sent is not kept.
  m_vecKey = key;
  m_strWrappedKey = std::string(kRSAPublicKeyName) +
                    Brantel::base64_encode(reinterpret_cast<const char*>(wrapped.data()),
                                           static_cast<int>(wrapped.size()));
  ++m_nKeySerial;
}

// Key, wrapped key and serial are copied under one lock so they always belong together. The
// snapshot stays empty when no key can be made.
FenkKeySnapshot CFenkUtil::getKeySnapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_strWrappedKey.empty()) __makeKey();
  FenkKeySnapshot snapshot;
  if (m_strWrappedKey.empty()) return snapshot;
  snapshot.wrapped = m_strWrappedKey;
  snapshot.key = m_vecKey;
  snapshot.serial = m_nKeySerial;
  return snapshot;
}

// Creates the key first when none exists yet.
std::string CFenkUtil::getSecretKey() { return getKeySnapshot().wrapped; }

// This path never creates a key: before the first snapshot, and after clear, the key is empty and
// the result is an empty buffer.
Brantel::CStreamBuffer CFenkUtil::encrypt(const char* data, int len) {
  std::vector<char> key;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    key = m_vecKey;
  }
  return CFenkCryptor::encryptData(key, data, len);
}

Brantel::CStreamBuffer CFenkUtil::decrypt(const char* data, int len) {
  std::vector<char> key;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    key = m_vecKey;
  }
  return CFenkCryptor::decryptData(key, data, len);
}

// The serial is not reset, so the next key made gets a higher serial than every earlier one.
void CFenkUtil::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecKey.clear();
  m_strWrappedKey.clear();
}

// The text is checked before the lock is taken. Dropping the key makes the next snapshot wrap a
// new key with this modulus.
bool CFenkUtil::setPublicKeyModulus(const std::string& hex) {
  if (!IsHexText(hex)) {
    BRANTEL_LOG(5, "invalid public key modulus, size : %d", static_cast<int>(hex.size()));
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strModulus = hex;
  m_vecKey.clear();
  m_strWrappedKey.clear();
  return true;
}

}  // namespace kavo

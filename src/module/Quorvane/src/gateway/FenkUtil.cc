/*
 * Keeps one process-wide session key for the gateway exchange and runs AES-128-CBC with it.
 * CFenkUtil, a function-local singleton, makes the key on demand under its mutex: it draws random
 * bytes, wraps them with the gateway's RSA public key, and keeps them only when the wrapping
 * works, raising a serial for each kept key. getKeySnapshot hands out the key, its wrapped text
 * and its serial together. clear and setPublicKeyModulus drop the key, so the next snapshot makes
 * a new one. CFenkCryptor sends both directions through one cipher routine using kInitialVector.
 */
#include "gateway/FenkUtil.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "gateway/RsaPublicKey.h"

namespace kavo {

namespace {

// Room for the wrapped key of an RSA key up to 2048 bits.
constexpr std::size_t kWrappedKeyCapacity = 256;

// Lets unique_ptr free the cipher context on every early return of RunCipher.
struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The key wrapped with the public key (PKCS#1 v1.5); empty on failure.
std::vector<unsigned char> WrapKey(const std::string& modulusHex, const std::vector<char>& key) {
  const CRsaPublicKey publicKey(modulusHex, kRSAPublicExponent);
  // A public key larger than kWrappedKeyCapacity gives an empty result, which __makeKey treats as
  // a failure, so it keeps no key.
  if (publicKey.size() > kWrappedKeyCapacity) return std::vector<unsigned char>();
  return publicKey.encrypt(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

enum class Direction { kEncrypt, kDecrypt };

Brantel::CStreamBuffer RunCipher(Direction direction, const std::vector<char>& key, const char* data, int len) {
  Brantel::CStreamBuffer result;
  // Missing data, no bytes, or a key that is not exactly kFenkKeySize bytes gives an empty buffer,
  // which callers read as failure. __encryptRequestChunked, for example, refuses an empty piece.
  if (data == nullptr || len <= 0 || key.size() != static_cast<std::size_t>(kFenkKeySize)) return result;
  const bool encrypt = direction == Direction::kEncrypt;
  // The cipher writes at most one block more than it is given (PKCS#7 adds
  // a whole block to input that fills its last one).
  if (len > INT_MAX - kFenkBlockSize) {
    BRANTEL_LOG(5, "cipher input too large, size : %d", len);
    return result;
  }
  // A failed allocation leaves ctx null; init then stays 0 and the call returns empty.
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
  // Update and Final together write at most len plus one block, so Final writes into the same
  // buffer right after the written bytes.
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
  // On decryption, input that is not whole blocks or has a bad padding fails here and returns an
  // empty buffer, never partial plaintext.
  if (final != 1) {
    BRANTEL_LOG(5, encrypt ? "EVP_EncryptFinal : ERROR!" : "EVP_DecryptFinal : ERROR!");
    return result;
  }
  // If Append fails, the buffer is cleared, so a partial result is never returned.
  if (written + last > 0 && !result.Append(reinterpret_cast<const char*>(work.data()), written + last)) {
    result.Clear();
  }
  return result;
}

}  // namespace

// ---- The gateway's modulus

std::string InitialGatewayModulus(const char* configured) {
  if (configured == nullptr) return kRSAPublicKeyMod;
  const std::string text = configured;
  // The gateway's key is RSA-1024: a modulus of 128 bytes, given in 256
  // digits or with a leading zero byte in 258.
  const bool digits = (text.size() == 256 || text.size() == 258) && IsHexText(text);
  // Length and hex digits alone would also pass text whose parsed key is not 128 bytes; the size
  // check refuses that text and falls back to the built-in modulus.
  if (digits && CRsaPublicKey(text, kRSAPublicExponent).size() == 128) {
    BRANTEL_LOG(3, "gateway public key modulus taken from %s", kGatewayModulusVariable);
    return text;
  }
  BRANTEL_LOG(5, "%s is not the modulus of an RSA-1024 key (%d characters): ignored", kGatewayModulusVariable,
              static_cast<int>(text.size()));
  return kRSAPublicKeyMod;
}

// ---- CFenkCryptor

Brantel::CStreamBuffer CFenkCryptor::encryptData(const std::vector<char>& key, const char* data, int len) {
  return RunCipher(Direction::kEncrypt, key, data, len);
}

Brantel::CStreamBuffer CFenkCryptor::decryptData(const std::vector<char>& key, const char* data, int len) {
  return RunCipher(Direction::kDecrypt, key, data, len);
}

// ---- CFenkUtil

CFenkUtil::CFenkUtil() : m_strModulus(InitialGatewayModulus(std::getenv(kGatewayModulusVariable))), m_nKeySerial(0) {}

CFenkUtil::~CFenkUtil() {}

CFenkUtil* CFenkUtil::getInstance() {
  static CFenkUtil instance;
  return &instance;
}

void CFenkUtil::__makeKey() {
  std::vector<char> key(kFenkKeySize);
  // On failure nothing is kept, so the snapshot stays invalid and the next call tries again.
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
  // The serial only ever grows and starts at 0, so each kept key has a serial of at least 1. The
  // client's session serial of 0 therefore never matches a real key.
  ++m_nKeySerial;
}

FenkKeySnapshot CFenkUtil::getKeySnapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The key is made under the lock, so concurrent first callers all receive the same key.
  if (m_strWrappedKey.empty()) __makeKey();
  FenkKeySnapshot snapshot;
  // An empty snapshot is not valid, so attachSecretKey fails and the request goes out plain over
  // https.
  if (m_strWrappedKey.empty()) return snapshot;
  snapshot.wrapped = m_strWrappedKey;
  snapshot.key = m_vecKey;
  snapshot.serial = m_nKeySerial;
  return snapshot;
}

std::string CFenkUtil::getSecretKey() { return getKeySnapshot().wrapped; }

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

// The serial is left as it is, so the next key gets a new serial and __dropStaleSession sees the
// change.
void CFenkUtil::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecKey.clear();
  m_strWrappedKey.clear();
}

bool CFenkUtil::setPublicKeyModulus(const std::string& hex) {
  // Only the hex digits are checked here. The key is dropped, so the next snapshot wraps a fresh
  // key with this modulus.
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

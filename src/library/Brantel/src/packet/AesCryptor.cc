// AES-128-ECB cryptor of the command packet frame, its factory and the
// default-key generator.
#include <Brantel/AesCryptor.h>

#include <Brantel/Logger.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace Brantel {

namespace {

// Constants of the default key. The peer that reads and writes our frames
// derives its key from the same four constants; a deployment sets them to the
// peer's values. The table is only ever combined with the generator's state,
// so the key itself does not appear in the binary.
constexpr unsigned char kCryptKeyTable[kCipherKeySize] = {
    0x3A, 0xC7, 0x51, 0x9E, 0x04, 0xB2, 0x6D, 0xF8,
    0x27, 0x8C, 0xE5, 0x13, 0x7A, 0xD0, 0x49, 0xBF,
};
constexpr uint16_t kCryptKeySeed = 0x5A1D;
constexpr uint16_t kCryptKeyMultiplier = 0xC3E5;
constexpr uint16_t kCryptKeyAddend = 0x2B71;

constexpr int kErrorTextSize = 256;

std::string LastCipherError() {
  char text[kErrorTextSize] = {};
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

void GenerateCryptKey(const CRYPT_KEY_GENERATOR& generator, unsigned char* key, int size) {
  if (key == nullptr || generator.table == nullptr || generator.tableSize <= 0 || size <= 0) return;
  uint16_t state = generator.seed;
  for (int i = 0; i < size; ++i) {
    const unsigned char tableByte = generator.table[i % generator.tableSize];
    key[i] = static_cast<unsigned char>(tableByte ^ static_cast<unsigned char>(state >> 8));
    // Unsigned 32-bit arithmetic: the product of two 16-bit values does not
    // fit a signed int.
    const uint32_t next = (static_cast<uint32_t>(state) + tableByte) * generator.multiplier + generator.addend;
    state = static_cast<uint16_t>(next);
  }
}

ICryptor::~ICryptor() = default;

CAesCryptor::CAesCryptor() {
  // OpenSSL 3 keeps its error texts loaded for the whole process once
  // loaded; asking again is cheap and thread-safe.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  CreateCryptKey(m_key, kCipherKeySize);
}

// The error texts are shared by every cryptor and every other user of the
// cipher library in the process, so one cryptor going away does not unload
// them; OpenSSL releases them at process exit.
CAesCryptor::~CAesCryptor() { OPENSSL_cleanse(m_key, sizeof m_key); }

void CAesCryptor::CreateCryptKey(unsigned char* key, int size) {
  if (key == nullptr || size <= 0) return;
  if (size > kCipherKeySize) size = kCipherKeySize;
  const CRYPT_KEY_GENERATOR generator = {kCryptKeyTable, kCipherKeySize, kCryptKeySeed,
                                         kCryptKeyMultiplier, kCryptKeyAddend};
  GenerateCryptKey(generator, key, size);
}

bool CAesCryptor::Encrypt(const char* source, int length, char* target, int size) {
  return _Run(true, source, length, target, size);
}

bool CAesCryptor::Decrypt(const char* source, int length, char* target, int size) {
  return _Run(false, source, length, target, size);
}

bool CAesCryptor::_Run(bool encrypt, const char* source, int length, char* target, int size) {
  if (source == nullptr || target == nullptr || length < 0) {
    BRANTEL_LOG(5, "invalid parameter, source : %d, target : %d, length : %d", source != nullptr,
                target != nullptr, length);
    return false;
  }
  const int whole = length - length % kCipherBlockSize;
  if (size < whole) {
    BRANTEL_LOG(5, "target too small, size : %d, needed : %d", size, whole);
    return false;
  }
  if (whole == 0) return true;

  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  const auto* in = reinterpret_cast<const unsigned char*>(source);
  auto* out = reinterpret_cast<unsigned char*>(target);
  int written = 0;
  int finalWritten = 0;
  bool ok = context != nullptr;
  if (encrypt) {
    ok = ok && EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, m_key, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
         EVP_EncryptUpdate(context.get(), out, &written, in, whole) == 1 &&
         EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) == 1;
  } else {
    ok = ok && EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, m_key, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
         EVP_DecryptUpdate(context.get(), out, &written, in, whole) == 1 &&
         EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) == 1;
  }
  if (!ok || written + finalWritten != whole) {
    if (encrypt)
      BRANTEL_LOG(9, "failed encryption : %s", LastCipherError().c_str());
    else
      BRANTEL_LOG(9, "failed decryption : %s", LastCipherError().c_str());
    return false;
  }
  return true;
}

int CAesCryptor::GetPaddingSize(int n) {
  const int rest = n % kCipherBlockSize;
  return rest == 0 ? 0 : kCipherBlockSize - (rest < 0 ? rest + kCipherBlockSize : rest);
}

void CAesCryptor::SetCipherKey(const char* text) {
  if (text == nullptr) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(text, std::strlen(text), digest, &digestSize, EVP_md5(), nullptr) != 1 ||
      digestSize != kCipherKeySize) {
    BRANTEL_LOG(9, "failed key digest : %s", LastCipherError().c_str());
    return;
  }
  std::memcpy(m_key, digest, kCipherKeySize);
}

ICryptor* CCryptorFactory::CreateCryptor(CRYPTOR_TYPE type) {
  if (type == CRYPTOR_TYPE_AES) return new CAesCryptor();
  BRANTEL_LOG(5, "unknown cryptor type : %d", static_cast<int>(type));
  return nullptr;
}

}  // namespace Brantel

#pragma once
// The session key of the gateway payload encryption and its cipher.
//
// One 16-byte AES key serves every gateway client of the process until it is
// cleared (session recovery) or the gateway's public key changes. It travels
// to the gateway wrapped with the gateway's RSA public key (RSA-1024,
// exponent 65537, PKCS#1 v1.5 padding) as "0001" followed by the Base64 text
// of the 128 wrapped bytes. Bodies are AES-128-CBC with a fixed
// initialisation vector and PKCS#7 padding.
//
// A request takes ONE snapshot of the key (FenkKeySnapshot: the wrapped text,
// the key bytes and the key's serial together, under the key holder's lock)
// and uses it for its "x-fcs" header, every piece of its body and the
// decryption of its reply, so that a clear() on another thread in the middle
// of a request cannot split it between two keys.
//
// Threading: CFenkUtil is callable from any thread (one mutex over its
// state); CFenkCryptor holds no state.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Brantel/StreamBuffer.h>

#include "QuorvaneExport.h"

namespace kavo {

// The name of the gateway key, written in front of the wrapped session key.
constexpr char kRSAPublicKeyName[] = "0001";

// The gateway's RSA public modulus as hexadecimal text: 258 digits, a leading
// zero byte and 1024 bits. The tree holds a placeholder of that shape whose
// value (zero) is no usable key: until a deployment sets the gateway's own
// modulus (here, in the environment variable kGatewayModulusVariable, or at
// run time with CFenkUtil::setPublicKeyModulus), the wrapping fails and every
// gateway call goes out plain over "https://".
constexpr char kRSAPublicKeyMod[] =
    "00"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000";

// The public exponent of the gateway key.
constexpr unsigned long kRSAPublicExponent = 65537;

// The environment variable that gives the gateway's public modulus to a
// process that loads the module as built: a host configures it for its
// gateway without rebuilding. Read once, when the key holder is made.
constexpr char kGatewayModulusVariable[] = "KAVO_GATEWAY_RSA_MODULUS";

// The fixed AES initialisation vector, 5be1c07a93d4286f0e71b9a4c3582df6.
constexpr unsigned char kInitialVector[16] = {0x5b, 0xe1, 0xc0, 0x7a, 0x93, 0xd4, 0x28, 0x6f,
                                              0x0e, 0x71, 0xb9, 0xa4, 0xc3, 0x58, 0x2d, 0xf6};

// Bytes of the session key and of one AES block.
constexpr int kFenkKeySize = 16;
constexpr int kFenkBlockSize = 16;

// One request's view of the session key, taken in one step.
struct QUORVANE_API FenkKeySnapshot {
  std::string wrapped;    // "0001" + Base64 of the wrapped key; empty when there is none
  std::vector<char> key;  // the 16 key bytes; empty when there is none
  // Names the key: each key made gets a new serial (from 1); 0 for none.
  uint64_t serial = 0;

  bool valid() const { return !wrapped.empty() && key.size() == static_cast<std::size_t>(kFenkKeySize); }
};

// AES-128-CBC with kInitialVector and PKCS#7 padding (OpenSSL EVP).
class QUORVANE_API CFenkCryptor {
 public:
  // The ciphertext of len bytes (len rounded up to the next whole block, a
  // whole extra block when len is a multiple of 16). Empty for null data, a
  // key that is not 16 bytes, len <= 0, or a cipher failure (logged at
  // level 5: "EVP_EncryptUpdate : ERROR!" or "EVP_EncryptFinal : ERROR!").
  static Brantel::CStreamBuffer encryptData(const std::vector<char>& key, const char* data, int len);
  // The plaintext; empty as above, and for ciphertext whose length is not a
  // whole number of blocks or whose padding is wrong ("EVP_DecryptUpdate :
  // ERROR!" or "EVP_DecryptFinal : ERROR!").
  static Brantel::CStreamBuffer decryptData(const std::vector<char>& key, const char* data, int len);
};

// The modulus the key holder starts with, given the value of
// kGatewayModulusVariable (null when the variable is not set): that value
// when it is the modulus of an RSA-1024 key (hexadecimal digits only, either
// case; 256 of them, or 258 with a leading "00"), else kRSAPublicKeyMod. A
// value that is set but not such a modulus is logged (level 5) and ignored.
QUORVANE_API std::string InitialGatewayModulus(const char* configured);

// The process-wide key holder. Created by the first getInstance() (thread
// safe) and destroyed at process exit; its modulus is then
// InitialGatewayModulus of the environment.
class QUORVANE_API CFenkUtil {
 public:
  virtual ~CFenkUtil();
  CFenkUtil(const CFenkUtil&) = delete;
  CFenkUtil& operator=(const CFenkUtil&) = delete;

  static CFenkUtil* getInstance();

  // The session key as one request uses it. When there is none, a new one is
  // made: 16 random bytes, wrapped with the gateway's public key. When that
  // fails (logged at level 5 "ERROR : RSA_public_encrypt FAILED."), the
  // snapshot is empty (not valid) and the next call tries again with a new
  // key.
  FenkKeySnapshot getKeySnapshot();
  // The wrapped text of getKeySnapshot(); "" when it cannot be made.
  std::string getSecretKey();
  // The current key's cipher (CFenkCryptor); empty without a key or on
  // failure. A request uses its own snapshot's key instead, so that it never
  // mixes two keys.
  Brantel::CStreamBuffer encrypt(const char* data, int len);
  Brantel::CStreamBuffer decrypt(const char* data, int len);
  // Forgets the key and its wrapped text; the next encrypted request makes a
  // new key (with a new serial), so every gateway client sends a new "x-fcs".
  void clear();

  // Sets the gateway's public modulus (hexadecimal digits, either case; for
  // the gateway's RSA-1024 key 256 digits, 258 with a leading "00") and
  // clears the key. False for empty text or a character that is not a
  // hexadecimal digit; nothing changes then. Whether the number is a usable
  // key shows at the next wrapping.
  bool setPublicKeyModulus(const std::string& hex);

 private:
  CFenkUtil();
  // Makes a new key and its wrapped text; under m_mutex.
  void __makeKey();

  std::mutex m_mutex;
  std::vector<char> m_vecKey;   // 16 bytes once made, empty before
  std::string m_strWrappedKey;  // empty until made
  std::string m_strModulus;     // hexadecimal text
  uint64_t m_nKeySerial;        // serial of the last key made
};

}  // namespace kavo

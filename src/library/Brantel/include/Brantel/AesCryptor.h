#pragma once
// The cipher of the command packet frame: AES-128 in ECB mode over whole
// 16-byte blocks, with a 16-byte key that is either the library's default key
// or the MD5 digest of a text.
//
// Ownership: CCryptorFactory::CreateCryptor hands out a new object owned by
// the caller (delete it through the ICryptor pointer).
//
// Threading: a cryptor has no lock. One cryptor is used by one thread at a
// time; different cryptors may run on different threads at once.

#include <Brantel/Export.h>

#include <cstdint>

namespace Brantel {

enum CRYPTOR_TYPE : int32_t {
  CRYPTOR_TYPE_AES = 0,
};

// Size of an AES block and of the AES-128 key, in bytes.
inline constexpr int kCipherBlockSize = 16;
inline constexpr int kCipherKeySize = 16;

class BRANTEL_API ICryptor {
 public:
  virtual ~ICryptor();

  // Encrypts the whole 16-byte blocks of the `length` source bytes into
  // target; a trailing partial block is dropped and no padding is added.
  // Source and target may be the same buffer. False for a null source or
  // target, a negative length, a target smaller than the whole blocks, or a
  // failure of the cipher library.
  virtual bool Encrypt(const char* source, int length, char* target, int size) = 0;
  // The same for decryption.
  virtual bool Decrypt(const char* source, int length, char* target, int size) = 0;
  // The number of bytes that bring n up to a multiple of 16 (0 to 15).
  virtual int GetPaddingSize(int n) = 0;
  // The key becomes the MD5 digest of the text's bytes up to its NUL; a null
  // text changes nothing.
  virtual void SetCipherKey(const char* text) = 0;
};

class BRANTEL_API CAesCryptor : public ICryptor {
 public:
  // Makes sure the cipher library's error texts are loaded and sets the
  // default key.
  CAesCryptor();
  ~CAesCryptor() override;

  CAesCryptor(const CAesCryptor&) = delete;
  CAesCryptor& operator=(const CAesCryptor&) = delete;

  bool Encrypt(const char* source, int length, char* target, int size) override;
  bool Decrypt(const char* source, int length, char* target, int size) override;
  int GetPaddingSize(int n) override;
  void SetCipherKey(const char* text) override;

  // Writes the first `size` bytes (at most kCipherKeySize) of the default key
  // into key. The key is computed each time from the library's key table and
  // generator constants and never kept whole outside a cryptor.
  static void CreateCryptKey(unsigned char* key, int size);

 private:
  bool _Run(bool encrypt, const char* source, int length, char* target, int size);

  unsigned char m_key[kCipherKeySize];
};

class BRANTEL_API CCryptorFactory {
 public:
  // A new CAesCryptor for CRYPTOR_TYPE_AES, null for any other type.
  static ICryptor* CreateCryptor(CRYPTOR_TYPE type);
};

// The default-key generator: key byte i is table[i] XOR the high byte of a
// 16-bit state, and after each byte the state becomes
// (state + table[i]) * multiplier + addend, modulo 2^16. Exposed so that the
// algorithm can be checked on its own; CAesCryptor::CreateCryptKey runs it
// with the library's constants.
struct CRYPT_KEY_GENERATOR {
  const unsigned char* table;  // tableSize bytes; used cyclically
  int tableSize;
  uint16_t seed;
  uint16_t multiplier;
  uint16_t addend;
};

// Writes `size` key bytes; nothing for a null key or table, or size <= 0.
BRANTEL_API void GenerateCryptKey(const CRYPT_KEY_GENERATOR& generator, unsigned char* key, int size);

}  // namespace Brantel

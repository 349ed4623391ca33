#pragma once
// RSA public-key encryption with PKCS#1 v1.5 padding under a key given as its
// modulus in hexadecimal text and its public exponent: the wrapping of the
// gateway session key and the identity credential of the login.
//
// Threading: stateless, callable from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "QuorvaneExport.h"

namespace kavo {

// Bytes that PKCS#1 v1.5 padding adds at least: a plaintext may be at most
// the modulus's length minus this.
constexpr std::size_t kRsaPkcs1PaddingBytes = 11;

// A public key made from its parts; not valid when the parts make none.
class QUORVANE_API CRsaPublicKey {
 public:
  // modulusHex: hexadecimal digits of either case, nothing else; exponent:
  // the public exponent.
  CRsaPublicKey(const std::string& modulusHex, uint32_t exponent);
  ~CRsaPublicKey();
  CRsaPublicKey(const CRsaPublicKey&) = delete;
  CRsaPublicKey& operator=(const CRsaPublicKey&) = delete;

  bool valid() const { return m_key != nullptr; }
  // The modulus's length in bytes (the length of every ciphertext); 0 when
  // not valid.
  std::size_t size() const;
  // The longest plaintext that encrypt takes: size() minus the padding.
  std::size_t maxPlaintext() const;
  // The ciphertext of `len` bytes, size() bytes long; empty when the key is
  // not valid, the plaintext is longer than maxPlaintext() or the library
  // fails.
  std::vector<unsigned char> encrypt(const unsigned char* data, std::size_t len) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  std::unique_ptr<EVP_PKEY, KeyFree> m_key;
};

// Whether `text` is non-empty and made only of hexadecimal digits.
QUORVANE_API bool IsHexText(const std::string& text);

}  // namespace kavo

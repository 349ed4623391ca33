/*
 * Builds an RSA public key from a hexadecimal modulus and an exponent with OpenSSL's parameter
 * builder, and encrypts short plaintexts under it with PKCS#1 v1.5 padding. Any failure in the
 * constructor leaves m_key null. size, maxPlaintext and encrypt each test m_key first, so a key
 * that could not be made gives 0 and empty results. Each OpenSSL object sits in a unique_ptr with
 * its own deleter, so every early return frees what was made.
 */
#include "gateway/RsaPublicKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace kavo {

namespace {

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

}  // namespace

bool IsHexText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void CRsaPublicKey::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

CRsaPublicKey::CRsaPublicKey(const std::string& modulusHex, uint32_t exponent) {
  // BN_hex2bn reads the longest run of digits it finds: the whole text must
  // be digits, or a key would be made from a prefix of it.
  if (!IsHexText(modulusHex) || exponent == 0) return;
  BIGNUM* rawModulus = nullptr;
  // BN_hex2bn returns how many digits it read. Any other count rejects the text, and rawModulus is
  // freed here because no unique_ptr owns it yet.
  if (BN_hex2bn(&rawModulus, modulusHex.c_str()) != static_cast<int>(modulusHex.size())) {
    BN_free(rawModulus);
    return;
  }
  std::unique_ptr<BIGNUM, BignumFree> modulus(rawModulus);
  // A zero modulus makes no key, so m_key stays null.
  if (BN_is_zero(modulus.get())) return;
  std::unique_ptr<BIGNUM, BignumFree> publicExponent(BN_new());
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
  if (!publicExponent || !builder || BN_set_word(publicExponent.get(), exponent) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, publicExponent.get()) != 1) {
    return;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return;
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_PUBLIC_KEY asks for a key from n and e alone; no private parts are needed.
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return;
  m_key.reset(key);
}

CRsaPublicKey::~CRsaPublicKey() {}

std::size_t CRsaPublicKey::size() const {
  if (!m_key) return 0;
  const int bytes = EVP_PKEY_get_size(m_key.get());
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::size_t CRsaPublicKey::maxPlaintext() const {
  const std::size_t bytes = size();
  // For a 1024-bit modulus, size() is 128, so at most 128 - 11 = 117 plaintext bytes.
  return bytes > kRsaPkcs1PaddingBytes ? bytes - kRsaPkcs1PaddingBytes : 0;
}

std::vector<unsigned char> CRsaPublicKey::encrypt(const unsigned char* data, std::size_t len) const {
  std::vector<unsigned char> out;
  // Null data is accepted only with len 0, which still encrypts to a whole block.
  if (!m_key || (data == nullptr && len > 0) || len > maxPlaintext()) return out;
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return out;
  }
  // An empty plaintext is still padded into a whole block; OpenSSL wants a
  // pointer even then.
  static const unsigned char kNothing = 0;
  const unsigned char* in = len > 0 ? data : &kNothing;
  std::size_t needed = 0;
  // The first call, with no output buffer, asks only for the ciphertext's length. The second call
  // writes it, and on failure length 0 empties out.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &needed, in, len) != 1 || needed == 0) return out;
  out.resize(needed);
  std::size_t length = out.size();
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in, len) != 1) length = 0;
  out.resize(length);
  return out;
}

}  // namespace kavo

#pragma once
// The client side of the gateway payload encryption, written for the tests
// from the wire format alone with OpenSSL and zlib, apart from the gateway's
// own code, so that each side checks the other:
//   - the session key wrapped for "x-fcs": "0001" + Base64 of the key
//     encrypted under the gateway's modulus (exponent 65537, PKCS#1 v1.5);
//   - the request payload: big-endian 16-bit block length, header count,
//     "X-Kavo-Access" with the token, then the Thrift call; cut into pieces
//     of 8191 bytes, each AES-128-CBC encrypted with the fixed initial vector
//     and PKCS#7 padding and written as a chunk, then the last chunk;
//   - the reply: one ciphertext of a header block and the body, gunzipped
//     when the block holds "Content-Encoding: gzip".
// Test code on one thread.
#include <HttpMessages.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sealing_testing {

inline std::string U16(std::size_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// The payload of an encrypted request: the header block with the token, then
// the Thrift call.
inline std::string Payload(const std::string& token, const std::string& thrift) {
  return U16(19 + token.size()) + U16(1) + U16(13) + "X-Kavo-Access" + U16(token.size()) + token + thrift;
}

// One chunk: "%x\r\n", the bytes, "\r\n".
inline std::string Chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}
inline constexpr char kLastChunk[] = "0\r\n\r\n";

inline std::string Base64(const std::string& bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

inline std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n));
  return out;
}

// "0001" + Base64 of `secret` encrypted under the modulus (hexadecimal text)
// and exponent 65537 with PKCS#1 v1.5 padding; "" when OpenSSL refuses.
inline std::string Wrap(const std::string& modulus_hex, const std::string& secret) {
  BIGNUM* n = nullptr;
  if (BN_hex2bn(&n, modulus_hex.c_str()) == 0) return std::string();
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> n_owner(n, BN_free);
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> e(BN_new(), BN_free);
  BN_set_word(e.get(), 65537);
  std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> make(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                              EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(make.get()) != 1 ||
      EVP_PKEY_fromdata(make.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return std::string();
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(raw, EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(secret.data());
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, secret.size()) != 1)
    return std::string();
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &size, in, secret.size()) != 1)
    return std::string();
  out.resize(size);
  return "0001" + Base64(out);
}

inline std::string Gunzip(const std::string& bytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::string();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(not gzip)";
}

class SealingClient {
 public:
  SealingClient() : key_(RandomBytes(16)) {}
  const std::string& key() const { return key_; }
  std::string Wrapped(const std::string& modulus_hex) const { return Wrap(modulus_hex, key_); }

  // AES-128-CBC under the session key; without `pad` the plaintext must be
  // whole blocks and goes out as it is.
  std::string Encrypt(const std::string& plain, bool pad = true) const { return Crypt(true, plain, pad); }

  // The encrypted, chunk-framed body of `payload`.
  std::string Body(const std::string& payload) const {
    std::string out;
    for (std::size_t at = 0; at < payload.size(); at += 8191) out += Chunk(Encrypt(payload.substr(at, 8191)));
    return out + kLastChunk;
  }
  // The same body de-chunked, as a proxy passes it on: the encrypted pieces
  // back to back.
  std::string Pieces(const std::string& payload) const {
    std::string out;
    for (std::size_t at = 0; at < payload.size(); at += 8191) out += Encrypt(payload.substr(at, 8191));
    return out;
  }

  // An encrypted reply body: its header block into `inner`, its body into
  // `body` (gunzipped when the block says so). False when it does not
  // decrypt or holds no block.
  bool Open(const std::string& reply, testing_peers::HttpHeaders* inner, std::string* body) const {
    const std::string plain = Crypt(false, reply, true);
    if (plain.size() < 4) return false;
    auto u16 = [&](std::size_t at) {
      return at + 2 <= plain.size()
                 ? static_cast<std::size_t>((static_cast<unsigned char>(plain[at]) << 8) |
                                            static_cast<unsigned char>(plain[at + 1]))
                 : std::size_t{0};
    };
    const std::size_t count = u16(2);
    std::size_t at = 4;
    inner->clear();
    bool gzip = false;
    for (std::size_t i = 0; i < count; ++i) {
      testing_peers::HttpHeader h;
      h.name = plain.substr(std::min(at + 2, plain.size()), u16(at));
      at += 2 + h.name.size();
      h.value = plain.substr(std::min(at + 2, plain.size()), u16(at));
      at += 2 + h.value.size();
      if (at > plain.size()) return false;
      gzip = gzip || (testing_peers::HeaderNameIs(h.name, "Content-Encoding") && testing_peers::HeaderNameIs(h.value, "gzip"));
      inner->push_back(std::move(h));
    }
    if (u16(0) + 2 != at) return false;
    *body = gzip ? Gunzip(plain.substr(at)) : plain.substr(at);
    return true;
  }

 private:
  std::string Crypt(bool encrypt, const std::string& in, bool pad) const {
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    static const unsigned char kIv[16] = {0x5b, 0xe1, 0xc0, 0x7a, 0x93, 0xd4, 0x28, 0x6f,
                                          0x0e, 0x71, 0xb9, 0xa4, 0xc3, 0x58, 0x2d, 0xf6};
    std::string out(in.size() + 16, '\0');
    int n = 0, last = 0;
    auto* dst = reinterpret_cast<unsigned char*>(&out[0]);
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                          kIv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dst + n, &last) != 1)
      return std::string();
    out.resize(static_cast<std::size_t>(n + last));
    return out;
  }

  std::string key_;
};

}  // namespace sealing_testing

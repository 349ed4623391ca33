/*
 * Implements the gateway's half of the payload encryption with OpenSSL and zlib: an RSA key pair
 * that recovers the client's session key, AES-128-CBC for request pieces and reply plaintext, and
 * gzip for replies. GatewayKeyPair wraps one EVP_PKEY in a shared_ptr, so copies share the same
 * key, and its public methods only read it. On the request path, UnwrapSessionKey strips the key
 * name, Base64-decodes the rest and decrypts it through DecryptPkcs1. The resulting 16-byte key
 * then lets OpenGatewayRequest decrypt each piece through GatewayDecrypt and Crypt before it
 * parses the header block. On the reply path, GatewayReplyPlaintext builds the block and
 * GatewayEncrypt encrypts it.
 */
#include "GatewayCrypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cctype>
#include <stdexcept>
#include <vector>

namespace testing_peers {

// Every AES call in both directions passes these same 16 bytes to EVP_CipherInit_ex as the IV, so
// the client must use identical bytes.
const unsigned char kGatewayInitialVector[16] = {0x5b, 0xe1, 0xc0, 0x7a, 0x93, 0xd4, 0x28, 0x6f,
                                                  0x0e, 0x71, 0xb9, 0xa4, 0xc3, 0x58, 0x2d, 0xf6};

namespace {

// Deleters for unique_ptr and shared_ptr, so each OpenSSL object is freed on every return and on
// every throw.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// OpenSSL's reason for the last failure, and the thread's error queue emptied.
std::string OpenSslError(const std::string& what) {
  // ERR_get_error gives the oldest queued error. Clearing the rest stops stale entries from being
  // reported by a later, unrelated failure. With an empty queue only `what` is returned.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

// Accepts only what a client can be configured for: RSA, 1024 bits, 65537.
void CheckGatewayKey(EVP_PKEY* key) {
  // The key must be RSA, exactly 1024 bits (128 bytes times 8) and have exponent 65537. Otherwise
  // a client configured with ModulusHex and "10001" could not talk to it.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) throw std::runtime_error("the gateway key is not an RSA key");
  if (EVP_PKEY_get_bits(key) != static_cast<int>(kGatewayModulusBytes * 8))
    throw std::runtime_error("the gateway key has " + std::to_string(EVP_PKEY_get_bits(key)) + " bits, not 1024");
  // EVP_PKEY_get_bn_param allocates a new BIGNUM. Handing it to `e` frees it on every path,
  // including the throw below.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &raw) != 1) throw std::runtime_error(OpenSslError("no exponent"));
  std::unique_ptr<BIGNUM, BnFree> e(raw);
  if (!BN_is_word(e.get(), 65537)) throw std::runtime_error("the gateway key's public exponent is not 65537");
}

// Reads big-endian, so the bytes 01 02 give 258. The caller must make sure that `at + 1` is inside
// `s`.
uint16_t ReadU16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
}

// Only the low 16 bits are written, so 65536 becomes 00 00. This is where the reply block length
// wraps modulo 65536.
void WriteU16(std::string* out, std::size_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

// Standard Base64 with "=" padding, nothing else (no blanks, no line ends).
bool DecodeBase64(const std::string& text, std::string* out) {
  // Base64 text comes in 4-character groups, so empty text or a ragged length is refused before
  // OpenSSL sees it.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  // Each group of 4 characters decodes to 3 bytes, and that is the most EVP_DecodeBlock can write.
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padded positions as output bytes. For example, 4 characters ending in
  // "==" return 3 with a pad of 2, so the result keeps 1 byte.
  if (n < 0 || static_cast<std::size_t>(n) < pad) return false;
  out->assign(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n) - pad);
  return true;
}

// Shared by GatewayEncrypt and GatewayDecrypt. It runs one whole AES-128-CBC pass with PKCS#7
// padding, OpenSSL's default for the cipher, and writes `out` only on success.
bool Crypt(bool encrypt, const std::string& key, const std::string& in, std::string* out, std::string* error) {
  if (key.size() != kGatewaySessionKeyBytes) {
    *error = "the session key has " + std::to_string(key.size()) + " bytes, not 16";
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // Encryption adds at most one 16-byte padding block, and decryption never outputs more than its
  // input. For example, 8191 bytes encrypt to 8192.
  std::string result(in.size() + 16, '\0');
  int n = 0, last = 0;
  auto* dst = reinterpret_cast<unsigned char*>(&result[0]);
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // The && chain stops at the first failing step, and a null context fails before any call. On
  // decryption, EVP_CipherFinal_ex is the step that refuses bad padding.
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, kGatewayInitialVector, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), dst, &n, src, static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), dst + n, &last) == 1;
  if (!ok) {
    *error = OpenSslError(encrypt ? "AES encryption failed" : "AES decryption failed (bad padding or length)");
    return false;
  }
  // The bytes from Update plus those from Final. Any unused tail of the oversized buffer is cut
  // off here.
  result.resize(static_cast<std::size_t>(n + last));
  *out = std::move(result);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- GatewayKeyPair

GatewayKeyPair GatewayKeyPair::Generate() {
  // A fresh key with the same parameters that CheckGatewayKey demands, so the result is not
  // checked again.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(BN_new());
  EVP_PKEY* raw = nullptr;
  if (!ctx || !e || BN_set_word(e.get(), 65537) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(kGatewayModulusBytes * 8)) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    throw std::runtime_error(OpenSslError("cannot make the gateway's RSA key"));
  // The shared_ptr carries the deleter, so the key is freed when the last copy of the pair is
  // gone.
  return GatewayKeyPair(std::shared_ptr<EVP_PKEY>(raw, PkeyFree()));
}

GatewayKeyPair GatewayKeyPair::FromPem(const std::string& private_key_pem) {
  // A read-only memory BIO over the string. The string lives until the BIO is freed, at the end of
  // this function.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!raw) throw std::runtime_error(OpenSslError("no PEM private key"));
  std::shared_ptr<EVP_PKEY> key(raw, PkeyFree());
  // The key is checked while the shared_ptr already owns it, so a throw here still frees it.
  CheckGatewayKey(key.get());
  return GatewayKeyPair(std::move(key));
}

std::string GatewayKeyPair::ModulusHex() const {
  BIGNUM* raw = nullptr;
  // An empty string signals failure, both here and when padding fails below.
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &raw) != 1) return std::string();
  std::unique_ptr<BIGNUM, BnFree> n(raw);
  // BN_bn2binpad left-pads with zeros to 129 bytes. A 1024-bit modulus fills only 128 bytes, so
  // the first byte is always zero, giving 258 hex digits.
  unsigned char bytes[kGatewayModulusBytes + 1];
  if (BN_bn2binpad(n.get(), bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) return std::string();
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

std::string GatewayKeyPair::PrivateKeyPem() const {
  // The PEM text goes into a growable memory BIO. An empty string means that allocating or writing
  // failed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::string();
  char* data = nullptr;
  // `data` points into the BIO's memory, so it is copied into the returned string before the BIO
  // is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool GatewayKeyPair::UnwrapSessionKey(const std::string& wrapped, std::string* key, std::string* error) const {
  // compare against a shorter `wrapped` returns nonzero, so a value shorter than "0001" is refused
  // here, and the substr below is always in range.
  const std::string name = kGatewayKeyName;
  if (wrapped.compare(0, name.size(), name) != 0) {
    *error = "x-fcs does not start with the key name " + name;
    return false;
  }
  std::string cipher;
  // The Base64 text is everything after the key name.
  if (!DecodeBase64(wrapped.substr(name.size()), &cipher)) {
    *error = "x-fcs after the key name is no standard Base64";
    return false;
  }
  std::string plain;
  // DecryptPkcs1 itself refuses a ciphertext that is not 128 bytes. Its reason is kept, behind a
  // prefix.
  if (!DecryptPkcs1(cipher, &plain, error)) {
    *error = "the wrapped session key: " + *error;
    return false;
  }
  // PKCS#1 v1.5 allows plaintexts of many lengths, so the length of the session key is checked
  // here.
  if (plain.size() != kGatewaySessionKeyBytes) {
    *error = "the unwrapped session key has " + std::to_string(plain.size()) + " bytes, not 16";
    return false;
  }
  *key = plain;
  return true;
}

bool GatewayKeyPair::DecryptPkcs1(const std::string& cipher, std::string* plain, std::string* error) const {
  // The length is refused before any OpenSSL call, so these reasons name the byte count.
  if (cipher.size() != kGatewayModulusBytes) {
    *error = "a ciphertext of " + std::to_string(cipher.size()) + " bytes, not 128";
    return false;
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  // The padding mode can only be set on a context that EVP_PKEY_decrypt_init has prepared.
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
  // A bad padding must be an error, not a made-up key.
  if (ok) {
    unsigned int off = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                           OSSL_PARAM_construct_end()};
    ok = EVP_PKEY_CTX_set_params(ctx.get(), params) == 1;
  }
#endif
  // A plaintext can never exceed the modulus size. out_size goes in as the capacity and comes back
  // as the actual length.
  unsigned char out[kGatewayModulusBytes];
  std::size_t out_size = sizeof out;
  // Because of the `ok &&`, the context is only used once it has been made and set up.
  ok = ok && EVP_PKEY_decrypt(ctx.get(), out, &out_size, reinterpret_cast<const unsigned char*>(cipher.data()),
                              cipher.size()) == 1;
  if (!ok) {
    *error = OpenSslError("it does not decrypt with the gateway's key");
    return false;
  }
  plain->assign(reinterpret_cast<const char*>(out), out_size);
  return true;
}

// ---------------------------------------------------------------- payloads

std::string GatewayEncrypt(const std::string& key, const std::string& plain) {
  // The reason is dropped. A key that is not 16 bytes, or an OpenSSL failure, gives an empty
  // string.
  std::string out, error;
  return Crypt(true, key, plain, &out, &error) ? out : std::string();
}

bool GatewayDecrypt(const std::string& key, const std::string& cipher, std::string* plain, std::string* error) {
  // Checked before Crypt, so a truncated body is reported by its length and not as a padding
  // error.
  if (cipher.empty() || cipher.size() % 16 != 0) {
    *error = "a ciphertext of " + std::to_string(cipher.size()) + " bytes is no whole number of AES blocks";
    return false;
  }
  return Crypt(false, key, cipher, plain, error);
}

bool OpenGatewayRequest(const std::string& key, const std::string& body, GatewayPayload* out, std::string* error) {
  std::string payload;
  // The body is cut into 8192-byte ciphertexts, and the last one may be shorter. For example, a
  // 16416-byte body gives pieces at 0, 8192 and 16384, and the last is 32 bytes.
  for (std::size_t at = 0, piece = 0; at < body.size(); at += kGatewayPieceCipherBytes, ++piece) {
    const std::string cipher = body.substr(at, kGatewayPieceCipherBytes);
    std::string plain, why;
    if (!GatewayDecrypt(key, cipher, &plain, &why)) {
      *error = "piece " + std::to_string(piece) + " at byte " + std::to_string(at) + ": " + why;
      return false;
    }
    // A full-size piece that has more body after it must hold 8191 bytes, which PKCS#7 pads by one
    // byte to 8192. A full-size last piece is not held to this.
    if (cipher.size() == kGatewayPieceCipherBytes && plain.size() != kGatewayPiecePayloadBytes &&
        at + cipher.size() < body.size()) {
      *error = "piece " + std::to_string(piece) + " holds " + std::to_string(plain.size()) +
               " payload bytes; a piece before the last holds 8191";
      return false;
    }
    payload += plain;
  }
  // Four bytes are needed: the 16-bit block length and the 16-bit header count.
  if (payload.size() < 4) {
    *error = "the payload has " + std::to_string(payload.size()) + " bytes, too few for a header block";
    return false;
  }
  // The length counts the bytes after its own field, so `end` is the offset just past the block.
  const std::size_t end = 2 + static_cast<std::size_t>(ReadU16(payload, 0));
  const std::size_t count = ReadU16(payload, 2);
  if (end > payload.size()) {
    *error = "the header block declares " + std::to_string(end - 2) + " bytes; the payload holds " +
             std::to_string(payload.size() - 2) + " after the length";
    return false;
  }
  GatewayPayload result;
  std::size_t at = 4;
  // Reads a 16-bit length and that many bytes, inside the block.
  auto take = [&](std::string* field) {
    // Each read stays inside the block and never reaches into the body. A length that crosses
    // `end` makes this return false, and `at` is left where it was.
    if (at + 2 > end) return false;
    const std::size_t n = ReadU16(payload, at);
    if (at + 2 + n > end) return false;
    field->assign(payload, at + 2, n);
    at += 2 + n;
    return true;
  };
  // For example, the payload 00 0A 00 01 00 01 'a' 00 03 'xyz' gives end 12 and count 1. The name
  // "a" moves `at` to 7 and the value "xyz" moves it to 12.
  for (std::size_t i = 0; i < count; ++i) {
    HttpHeader h;
    if (!take(&h.name) || !take(&h.value)) {
      *error = "header " + std::to_string(i) + " of " + std::to_string(count) + " does not fit in the block of " +
               std::to_string(end - 2) + " bytes";
      return false;
    }
    result.headers.push_back(std::move(h));
  }
  // Bytes left in the block after the declared headers are refused, just as a shortfall is.
  if (at != end) {
    *error = "the header block declares " + std::to_string(end - 2) + " bytes; its " + std::to_string(count) +
             " headers take " + std::to_string(at - 2);
    return false;
  }
  // Whatever follows the block is the body. It may be empty.
  result.body = payload.substr(end);
  *out = std::move(result);
  return true;
}

std::string GatewayReplyPlaintext(const HttpHeaders& headers, const std::string& body) {
  std::string block;
  // The count is written modulo 65536, like every field written by WriteU16.
  WriteU16(&block, headers.size());
  for (const HttpHeader& h : headers) {
    // Cutting to 65535 bytes keeps each length within its 16-bit field.
    const std::string name = h.name.substr(0, 0xffff), value = h.value.substr(0, 0xffff);
    WriteU16(&block, name.size());
    block += name;
    WriteU16(&block, value.size());
    block += value;
  }
  std::string out;
  // The block length written here counts the count and the pairs, not its own two bytes. This
  // matches what OpenGatewayRequest reads.
  WriteU16(&out, block.size());
  return out + block + body;
}

std::string GzipBytes(const std::string& bytes) {
  // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
  z_stream z{};
  // 15 window bits plus 16: the gzip wrapper.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  // deflateBound is called after deflateInit2, so it allows for the gzip wrapper. A single
  // Z_FINISH call can then write everything.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The buffer is cut to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  // Any result other than a finished stream gives an empty string. deflateEnd has already run on
  // both paths.
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace testing_peers

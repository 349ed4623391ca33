#pragma once
// The gateway's side of the gateway payload encryption, for the test gateway
// (TestGateway.h):
//   - its RSA-1024 key pair (public exponent 65537), whose modulus a client is
//     configured with, and the unwrapping of the session key that a client
//     sends in "x-fcs" ("0001" + Base64 of the key encrypted with PKCS#1 v1.5
//     padding);
//   - the request payload: the de-chunked body is a run of pieces, each
//     encrypted on its own with AES-128-CBC under the session key, the fixed
//     initial vector and PKCS#7 padding; every full piece is 8192 bytes of
//     ciphertext for 8191 bytes of payload. The payload is a header block
//     (big-endian 16-bit block length, header count, then per header its key
//     length, key, value length, value) followed by the Thrift call;
//   - the reply: one AES-128-CBC ciphertext of a header block of the same
//     form followed by the reply body, gzipped when the block says so.
//
// Values and free functions; GatewayKeyPair is immutable once made and may be
// used from any thread at once. Nothing here throws except the two makers of
// GatewayKeyPair; every decoder of peer bytes reports failure with a reason.

#include <cstddef>
#include <memory>
#include <string>

#include "HttpMessages.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace testing_peers {

// The name of the gateway key, in front of the wrapped session key.
inline constexpr char kGatewayKeyName[] = "0001";
inline constexpr std::size_t kGatewaySessionKeyBytes = 16;
inline constexpr std::size_t kGatewayModulusBytes = 128;         // RSA-1024
inline constexpr std::size_t kGatewayPiecePayloadBytes = 8191;   // payload of one full request piece
inline constexpr std::size_t kGatewayPieceCipherBytes = 8192;    // its ciphertext
// The fixed AES initial vector.
extern const unsigned char kGatewayInitialVector[16];
// The header that carries the access token inside the request payload.
inline constexpr char kGatewayAccessHeader[] = "X-Kavo-Access";

class GatewayKeyPair {
 public:
  // A new RSA-1024 key pair with public exponent 65537. Throws
  // std::runtime_error when OpenSSL cannot make one.
  static GatewayKeyPair Generate();
  // The key pair of a PEM private key (PKCS#8 or traditional RSA). Throws
  // std::runtime_error for text that is no RSA-1024 key with exponent 65537.
  static GatewayKeyPair FromPem(const std::string& private_key_pem);

  // The public modulus as 258 upper-case hexadecimal digits: 129 bytes, the
  // first one zero, the way a client is configured with it.
  std::string ModulusHex() const;
  // The private key as PEM (PKCS#8).
  std::string PrivateKeyPem() const;

  // The session key of an "x-fcs" value: "0001", then the standard Base64 of
  // the 128-byte RSA ciphertext of a 16-byte key. False, with the reason in
  // `error`, for any other text.
  bool UnwrapSessionKey(const std::string& wrapped, std::string* key, std::string* error) const;
  // The plaintext of a 128-byte RSA ciphertext made with the public key and
  // PKCS#1 v1.5 padding. False, with the reason, for any other input.
  bool DecryptPkcs1(const std::string& cipher, std::string* plain, std::string* error) const;

 private:
  explicit GatewayKeyPair(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// AES-128-CBC with `key` (16 bytes), the fixed initial vector and PKCS#7
// padding. Encrypt returns the ciphertext ("" for a key of another size);
// Decrypt fails, with the reason, for a key of another size, a length that
// is not a positive multiple of 16 or bad padding.
std::string GatewayEncrypt(const std::string& key, const std::string& plain);
bool GatewayDecrypt(const std::string& key, const std::string& cipher, std::string* plain, std::string* error);

// The payload of an encrypted request, read.
struct GatewayPayload {
  HttpHeaders headers;  // of the header block, in order, as sent
  std::string body;     // what follows the block: the Thrift call
};

// Decrypts a de-chunked request body piece by piece and reads its header
// block. Refused, with the reason: a piece that does not decrypt, a piece
// before the last whose payload is not 8191 bytes, a payload shorter than
// its block header, and a block whose pairs do not fill exactly its declared
// length.
bool OpenGatewayRequest(const std::string& key, const std::string& body, GatewayPayload* out, std::string* error);

// The plaintext of an encrypted reply: the block length (the bytes after that
// field up to the body), the header count and pairs, then `body`. Keys and
// values are cut to 65535 bytes; a block longer than that gets its length
// modulo 65536.
std::string GatewayReplyPlaintext(const HttpHeaders& headers, const std::string& body);

// The gzip form of `bytes` (zlib, gzip wrapper).
std::string GzipBytes(const std::string& bytes);

}  // namespace testing_peers

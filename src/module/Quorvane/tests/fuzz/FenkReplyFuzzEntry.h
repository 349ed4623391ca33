#pragma once
// The body of the encrypted-reply fuzzer (fenk_reply_fuzzer.cc), shared with
// the test that replays the inputs it found
// (tests/fenk_reply_fuzz_regression_test.cc).
//
// The first byte chooses how the rest is read:
//   mode 0: as a decrypted reply: the inner header block parser, then, when
//           the block marks the body as gzip, gunzip of the body;
//   mode 1: as a decrypted reply that the target encrypts itself with a fixed
//           key: decryptResponse must agree with the parser on the same
//           bytes (body replaced, or emptied for a refused block or one
//           without body), then gunzip as the client does;
//   mode 2: as a ciphertext (mostly bad padding or lengths) through
//           decryptResponse with the fixed key: a failure leaves nothing.
// Every block is read from a heap block of its exact size, so that a read
// past the data is reported. A broken promise prints
// "fenk reply fuzz: <what>" and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Brantel/StreamBuffer.h>
#include <Brantel/ZipUtility.h>

#include "gateway/FenkHttpClient.h"
#include "gateway/FenkUtil.h"

namespace fenk_reply_fuzz {

// Inputs beyond this are skipped (the readers are linear).
constexpr std::size_t kMaxInput = 65536;
// Output limit of the fuzzer's gunzip: a small input must not inflate for long.
constexpr int kMaxInflated = 4 << 20;

inline void Fail(const char* what) {
  std::fprintf(stderr, "fenk reply fuzz: %s\n", what);
  std::abort();
}

inline std::string Text(const Brantel::CStreamBuffer& buffer) {
  return buffer.empty() ? std::string() : std::string(buffer.GetBuffer(), buffer.GetStoredSize());
}

inline const std::vector<char>& FixedKey() {
  static const std::vector<char> key = {0x10, 0x32, 0x54, 0x76, 0x08, 0x1a, 0x2c, 0x3e,
                                        0x4f, 0x51, 0x63, 0x75, 0x07, 0x19, 0x2b, 0x3d};
  return key;
}

// Gunzip of the body as the client does it when the inner headers say gzip.
inline void InflateIfMarked(const kavo::thrift::CFenkHttpClient& client, Brantel::CStreamBuffer& body) {
  if (!client.IsResponseBodyCompressed() || body.empty()) return;
  Brantel::CStreamBuffer inflated;
  Brantel::DecompressData(body, inflated, kMaxInflated);
  if (inflated.GetStoredSize() > kMaxInflated) Fail("gunzip went past its limit");
}

inline void ParsePlain(const char* data, int size) {
  kavo::thrift::CFenkHttpClient client;
  std::unique_ptr<char[]> exact(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(exact.get(), data, static_cast<std::size_t>(size));
  const int offset = kavo::thrift::CFenkHttpClientCryptor::__parseHeader(&client, exact.get(), size);
  if (offset < -1 || offset > size) Fail("body offset outside the data");
  if (offset < 0) {
    if (!client.GetFenkResponseHeaderCopy().empty()) Fail("headers kept from a refused block");
    return;
  }
  if (size >= 4 && offset < 4) Fail("body offset inside the block's fixed fields");
  Brantel::CStreamBuffer body;
  if (offset < size) body.Append(exact.get() + offset, size - offset);
  InflateIfMarked(client, body);
}

inline void DecryptOwnCiphertext(const char* data, int size) {
  if (size <= 0) return;
  const std::vector<char>& key = FixedKey();
  const Brantel::CStreamBuffer cipher = kavo::CFenkCryptor::encryptData(key, data, size);
  if (cipher.empty()) Fail("encryption of the input failed");

  // What the parser says about the same bytes.
  kavo::thrift::CFenkHttpClient reference;
  const int offset = kavo::thrift::CFenkHttpClientCryptor::__parseHeader(&reference, data, size);

  kavo::thrift::CFenkHttpClient client;
  client.AddResponseHeader("x-fe", "1");
  Brantel::CStreamBuffer response = cipher.clone();
  const bool ok = kavo::thrift::CFenkHttpClientCryptor::decryptResponse(&client, &response, key);
  if (offset < 0) {
    if (ok || !response.empty()) Fail("a refused block left bytes to read");
  } else if (offset < size) {
    if (!ok || Text(response) != std::string(data + offset, static_cast<std::size_t>(size - offset))) {
      Fail("the body after the block is not what decryptResponse gave");
    }
  } else if (ok || !response.empty()) {
    Fail("a block without body did not empty the buffer");
  }
  if (client.GetFenkResponseHeaderCopy() != reference.GetFenkResponseHeaderCopy()) {
    Fail("decryptResponse and the parser found different headers");
  }
  if (ok) InflateIfMarked(client, response);
}

inline void DecryptForeignCiphertext(const char* data, int size) {
  kavo::thrift::CFenkHttpClient client;
  client.AddResponseHeader("x-fe", "1");
  Brantel::CStreamBuffer response;
  if (size > 0) response.Append(data, size);
  const bool ok = kavo::thrift::CFenkHttpClientCryptor::decryptResponse(&client, &response, FixedKey());
  if (!ok && !response.empty()) Fail("a failed decryption left bytes to read");
  if (ok) InflateIfMarked(client, response);
}

inline void FuzzFenkReply(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const int restSize = static_cast<int>(size - 1);
  switch (data[0] % 3) {
    case 0:
      ParsePlain(rest, restSize);
      break;
    case 1:
      DecryptOwnCiphertext(rest, restSize);
      break;
    default:
      DecryptForeignCiphertext(rest, restSize);
      break;
  }
}

}  // namespace fenk_reply_fuzz

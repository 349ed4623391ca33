// The steps of the gateway encryption that need no server: the chunked body
// of encrypted pieces (framing, piece sizes, the closing chunk), the reading
// of a decrypted reply's header block (well-formed and malformed blocks, read
// from buffers of their exact size so that any read past the end is caught),
// the decryption of a reply into the response buffer (a marked reply that
// does not decrypt leaves nothing to read), and the gzip mark of
// the inner headers. The other side is OpenSSL used directly.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/StreamBuffer.h>
#include <gtest/gtest.h>

#include "fenk_test_support.h"
#include "gateway/FenkHttpClient.h"

namespace {

using kavo::thrift::CFenkHttpClient;
using kavo::thrift::CFenkHttpClientCryptor;
using Headers = std::map<std::string, std::string>;

std::string Text(const Brantel::CStreamBuffer& buffer) {
  return buffer.empty() ? std::string() : std::string(buffer.GetBuffer(), buffer.GetStoredSize());
}

Brantel::CStreamBuffer Buffer(const std::string& bytes) {
  Brantel::CStreamBuffer buffer;
  if (!bytes.empty()) buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
  return buffer;
}

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 13 + 1);
  return text;
}

std::string U16(std::size_t value) {
  std::string out;
  fenk_testing::PutUint16(out, value);
  return out;
}

// ---- the chunked body

// Payload sizes and the length texts of their chunks: 8191 bytes fill one
// piece (8192 encrypted bytes, "2000"); 8192 bytes need a second piece of one
// byte (16 encrypted bytes, "10"); every body ends with the chunk "0".
TEST(FenkChunkedBody, PiecesOf8191BytesEachEncryptedOnItsOwn) {
  const std::vector<char> key = fenk_testing::FixedKey(11);
  struct Case {
    std::size_t payload;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0, {"0"}},
      {1, {"10", "0"}},
      {8191, {"2000", "0"}},
      {8192, {"2000", "10", "0"}},
      {8191 * 2, {"2000", "2000", "0"}},
      {8191 * 2 + 20, {"2000", "2000", "20", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // A heap block of the payload's exact size.
    std::unique_ptr<char[]> payload(new char[c.payload + 1]);
    const std::string pattern = Pattern(c.payload);
    std::memcpy(payload.get(), pattern.data(), c.payload);
    Brantel::CStreamBuffer out;
    ASSERT_TRUE(CFenkHttpClientCryptor::__encryptRequestChunked(payload.get(), static_cast<int>(c.payload), key, out));
    const std::string body = Text(out);
    const fenk_testing::RawChunks chunks = fenk_testing::SplitChunks(body);
    EXPECT_TRUE(chunks.well_formed);
    EXPECT_EQ(chunks.length_texts, c.texts);
    EXPECT_EQ(body.substr(body.size() - 5), "0\r\n\r\n");
    std::string plain;
    for (std::size_t i = 0; i < chunks.data.size(); ++i) {
      const auto piece = fenk_testing::Decrypt(key, chunks.data[i]);
      ASSERT_TRUE(piece.has_value()) << "piece " << i;
      EXPECT_EQ(piece->size(), i + 1 < chunks.data.size() ? 8191u : c.payload - 8191 * i);
      plain += *piece;
    }
    EXPECT_EQ(plain, pattern);
  }
}

TEST(FenkChunkedBody, RefusesAKeyItCannotUse) {
  Brantel::CStreamBuffer out;
  const std::string payload = "abc";
  EXPECT_FALSE(CFenkHttpClientCryptor::__encryptRequestChunked(payload.data(), 3, {}, out));
  EXPECT_FALSE(CFenkHttpClientCryptor::__encryptRequestChunked(nullptr, 3, fenk_testing::FixedKey(1), out));
}

// What cannot go out encrypted leaves the client's headers as they were, so
// that the call can still go out plain.
TEST(FenkRequestEncryption, RefusalsLeaveTheHeadersAlone) {
  kavo::FenkKeySnapshot key;
  key.wrapped = "0001wrapped";
  key.key = fenk_testing::FixedKey(2);
  key.serial = 1;
  const std::string longest(65516, 't');
  struct Case {
    const char* name;
    bool marked;  // "x-fe" set
    bool valid_key;
    std::string token;
    bool result;
  };
  const Case cases[] = {
      {"no x-fe", false, true, "tok", false},
      {"no key", true, false, "tok", false},
      {"token beyond the block's 16-bit length", true, true, longest + "t", false},
      {"longest token", true, true, longest, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFenkHttpClient client;
    if (c.marked) client.AddRequestHeader("x-fe", "1", true);
    client.AddRequestHeader("X-Kavo-Access", c.token.c_str(), true);
    Brantel::CStreamBuffer request = Buffer("call");
    EXPECT_EQ(CFenkHttpClientCryptor::encryptRequest(&client, &request, c.valid_key ? key : kavo::FenkKeySnapshot()),
              c.result);
    EXPECT_EQ(client.GetRequestHeader("X-Kavo-Access"), c.result ? "" : c.token);
    EXPECT_EQ(client.GetRequestHeader("Transfer-Encoding"), c.result ? "chunked" : "");
  }
  Brantel::CStreamBuffer request = Buffer("call");
  CFenkHttpClient client;
  client.AddRequestHeader("x-fe", "1", true);
  EXPECT_FALSE(CFenkHttpClientCryptor::encryptRequest(nullptr, &request, key));
  EXPECT_FALSE(CFenkHttpClientCryptor::encryptRequest(&client, nullptr, key));
}

// ---- the reply's header block

struct ParseCase {
  const char* name;
  std::string block;  // decrypted bytes, body included
  int offset;         // expected body offset; -1 for a refused block
  Headers headers;    // expected inner headers (none for a refused block)
};

std::vector<ParseCase> ParseCases() {
  const std::string pairA = U16(1) + "a" + U16(1) + "1";
  return {
      {"count 0: body at offset 4", U16(0) + U16(0) + "BODY", 4, {}},
      {"one pair, then the body", U16(0) + U16(1) + U16(16) + "Content-Encoding" + U16(4) + "gzip" + "BODY", 28,
       {{"content-encoding", "gzip"}}},
      {"keys and values lower-cased", U16(0) + U16(1) + U16(3) + "KeY" + U16(3) + "VaL" + "B", 14, {{"key", "val"}}},
      {"duplicate key: the first wins", U16(0) + U16(2) + U16(1) + "k" + U16(5) + "first" + U16(1) + "K" +
                                            U16(6) + "second" + "B",
       25, {{"k", "first"}}},
      {"key length 0 ends its pair", U16(0) + U16(2) + U16(0) + pairA + "B", 12, {{"a", "1"}}},
      {"value length 0: pair not stored", U16(0) + U16(2) + U16(1) + "z" + U16(0) + pairA + "B", 15, {{"a", "1"}}},
      {"text taken up to a zero byte", U16(0) + U16(1) + U16(3) + std::string("a\0b", 3) + U16(2) +
                                           std::string("v\0", 2) + "B",
       13, {{"a", "v"}}},
      // The last byte of the data is never taken into a value.
      {"block without body ends at the length", U16(0) + U16(1) + pairA, 10, {{"a", ""}}},
      {"exactly four bytes: count reads 0", U16(0) + U16(5), 4, {}},
      {"length under 4", std::string("\0\0\0", 3), -1, {}},
      {"count larger than the pairs", U16(0) + U16(3) + pairA + "B", -1, {}},
      {"key length past the end", U16(0) + U16(1) + U16(40) + "abc" + U16(1) + "v", -1, {}},
      {"value length past the end", U16(0) + U16(1) + U16(1) + "k" + U16(200) + "value", -1, {}},
      {"value length field cut short", U16(0) + U16(1) + U16(1) + "k" + "\x01", -1, {}},
      {"pairs then a count that runs on", U16(0) + U16(0xFFFF) + pairA + pairA + "BB", -1, {}},
  };
}

TEST(FenkReplyHeaderBlock, ParseTable) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.name);
    CFenkHttpClient client;
    // A heap block of exactly the block's size: a read past it is reported.
    std::unique_ptr<char[]> data(new char[c.block.size()]);
    std::memcpy(data.get(), c.block.data(), c.block.size());
    EXPECT_EQ(CFenkHttpClientCryptor::__parseHeader(&client, data.get(), static_cast<int>(c.block.size())),
              c.offset);
    EXPECT_EQ(client.GetFenkResponseHeaderCopy(), c.headers);
  }
}

TEST(FenkReplyHeaderBlock, MissingClientOrData) {
  CFenkHttpClient client;
  const std::string block = U16(0) + U16(0) + "B";
  EXPECT_EQ(CFenkHttpClientCryptor::__parseHeader(nullptr, block.data(), 5), -1);
  EXPECT_EQ(CFenkHttpClientCryptor::__parseHeader(&client, nullptr, 5), -1);
}

TEST(FenkReplyHeaderBlock, GzipMarkIgnoresTheValuesLetterCase) {
  const std::pair<const char*, bool> cases[] = {{"gzip", true}, {"GZIP", true}, {"GZip", true},
                                                {"deflate", false}, {"gzip2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    CFenkHttpClient client;
    client.AddFenkResponseHeader("Content-Encoding", c.first);
    EXPECT_EQ(client.IsResponseBodyCompressed(), c.second);
    client.ClearFenkResponseHeader();
    EXPECT_FALSE(client.IsResponseBodyCompressed());
  }
}

// ---- decrypting a reply into the response buffer

TEST(FenkReplyDecryption, ReplacesTheBodyOnlyForAWholeEncryptedReply) {
  const std::vector<char> key = fenk_testing::FixedKey(21);
  const std::string body = Pattern(300);
  const std::string good = *fenk_testing::Encrypt(key, fenk_testing::ReplyBlock({{"X-A", "b"}}) + body);
  const std::string blockOnly = *fenk_testing::Encrypt(key, fenk_testing::ReplyBlock({{"X-A", "b"}}));
  const std::string malformed = *fenk_testing::Encrypt(key, U16(0) + U16(9) + U16(1) + "k" + U16(300) + "v");
  struct Case {
    const char* name;
    bool marked;  // "x-fe: 1" in the reply
    std::string received;
    std::vector<char> key;
    bool result;
    std::string body_after;
    Headers headers;
  };
  const Case cases[] = {
      {"whole reply", true, good, key, true, body, {{"x-a", "b"}}},
      {"plain reply left alone", false, good, key, false, good, {}},
      {"empty body", true, "", key, true, "", {}},
      {"block without body empties the buffer", true, blockOnly, key, false, "", {{"x-a", ""}}},
      {"malformed block empties the buffer", true, malformed, key, false, "", {}},
      {"not whole blocks empty the buffer", true, good.substr(0, good.size() - 1), key, false, "", {}},
      {"another key empties the buffer", true, good, fenk_testing::FixedKey(22), false, "", {}},
      {"no key empties the buffer", true, good, {}, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFenkHttpClient client;
    if (c.marked) client.AddResponseHeader("x-fe", "1");
    Brantel::CStreamBuffer response = Buffer(c.received);
    EXPECT_EQ(CFenkHttpClientCryptor::decryptResponse(&client, &response, c.key), c.result);
    EXPECT_EQ(Text(response), c.body_after);
    EXPECT_EQ(client.GetFenkResponseHeaderCopy(), c.headers);
  }
  CFenkHttpClient client;
  Brantel::CStreamBuffer response = Buffer(good);
  EXPECT_FALSE(CFenkHttpClientCryptor::decryptResponse(nullptr, &response, key));
  EXPECT_FALSE(CFenkHttpClientCryptor::decryptResponse(&client, nullptr, key));
}

}  // namespace

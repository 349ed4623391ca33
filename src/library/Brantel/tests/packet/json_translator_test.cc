/*
 * Tests JsonTranslator, which turns a CDataSet into a frame and reads frames back into its
 * received list. A frame is a header that passes CheckMagicCode and counts the bytes after it,
 * then whole 16-byte blocks and a pad count byte below 16. Inside, the content starts with a word
 * holding a compressed flag at bit 24 and the text length T in its low 24 bits. It goes on with
 * either the text or a second word giving the gzip size followed by the gzip data. Cases cover the
 * exact text, round trips, split feeding, recovery after bad frames, the event handler and refusal
 * of lying packets.
 */
#include <Brantel/JsonTranslator.h>

#include <Brantel/DataSet.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/TranslatorUtility.h>
#include <Brantel/ZipUtility.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "packet_test_support.h"

namespace {

using namespace Brantel;
using namespace packet_test;

// The JSON text inside a frame made by the writer, checking the content's
// first word (flag and T) and second word (Z) on the way.
std::string TextOfFrame(const std::string& frame) {
  // Content shorter than the two words is reported and yields an empty string, so the caller's
  // comparison fails without reading past the end.
  const std::string content = OpenFrame(frame);
  EXPECT_GE(content.size(), 8u);
  if (content.size() < 8) return std::string();
  // Both words are read big-endian: byte 0 is the most significant.
  const uint32_t first = (uint32_t(uint8_t(content[0])) << 24) | (uint32_t(uint8_t(content[1])) << 16) |
                         (uint32_t(uint8_t(content[2])) << 8) | uint32_t(uint8_t(content[3]));
  const uint32_t zipped = (uint32_t(uint8_t(content[4])) << 24) | (uint32_t(uint8_t(content[5])) << 16) |
                          (uint32_t(uint8_t(content[6])) << 8) | uint32_t(uint8_t(content[7]));
  EXPECT_EQ(first & 0xFE000000u, 0x00000000u) << "bits above 24 are 0";
  EXPECT_EQ(first & 0x01000000u, 0x01000000u) << "compressed flag";
  // Z counts only the gzip data after the two 4-byte words: content of 60 bytes means Z = 52.
  EXPECT_EQ(zipped + 8, content.size());
  CStreamBuffer in;
  CStreamBuffer out;
  // The gzip data begins right after the second word.
  in.Append(content.data() + 8, static_cast<int>(content.size() - 8));
  EXPECT_TRUE(DecompressData(in, out));
  const std::string text = Contents(out);
  // T is compared to the inflated text, trailing newline included.
  EXPECT_EQ(first & 0xFFFFFFu, text.size()) << "T counts the whole text";
  return text;
}

// Uncompressed content: the first word is T, the text follows.
std::string PlainContent(const std::string& text, uint32_t declared) {
  // The declared T is passed separately so a test can write one that disagrees with the text.
  return BigEndian32(declared) + text;
}

// Compressed content with the given declared T.
std::string ZippedContent(const std::string& text, uint32_t declared) {
  CStreamBuffer zipped;
  CompressData(text.c_str(), zipped);
  // A frame made from this is sound only when declared equals the text length; Z is the actual
  // compressed size.
  return BigEndian32(0x01000000u | declared) + BigEndian32(static_cast<uint32_t>(zipped.GetStoredSize())) +
         Contents(zipped);
}

CDataSet CommandFiveTransactionSeven() {
  CDataSet dataset(5);
  dataset.SetTransactionId(7);
  return dataset;
}

TEST(JsonTranslator, WritesTheExactTextCompressedWithBit24) {
  JsonTranslator translator;
  CDataSet dataset = CommandFiveTransactionSeven();
  dataset.AddData(CVariant(1));
  dataset.AddData(CVariant("a"));
  bool ok = false;
  const std::string frame = translator.Create(dataset, &ok);
  ASSERT_TRUE(ok);
  // Compared byte for byte, trailing newline included; a dataset without values writes no
  // parameter key at all, as the next check shows.
  EXPECT_EQ(TextOfFrame(frame), "{\"command\":5,\"parameter\":[1,\"a\"],\"transid\":7}\n");

  CDataSet empty = CommandFiveTransactionSeven();
  EXPECT_EQ(TextOfFrame(translator.Create(empty)), "{\"command\":5,\"transid\":7}\n");
}

TEST(JsonTranslator, FrameHeaderAndPadCountDescribeTheBody) {
  JsonTranslator translator;
  CDataSet dataset = CommandFiveTransactionSeven();
  dataset.AddData("name", CVariant(std::string(100, 'x')));
  const std::string frame = translator.Create(dataset);
  ASSERT_GE(frame.size(), 21u);
  const uint32_t header = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                          (uint32_t(uint8_t(frame[2])) << 8) | uint32_t(uint8_t(frame[3]));
  EXPECT_TRUE(CheckMagicCode(static_cast<int>(header)));
  // The header's low 24 bits count every byte after it; those are whole 16-byte blocks and one pad
  // count byte, so frame size minus 5 divides by 16 (4 + 96 + 1 = 101 passes).
  EXPECT_EQ(header & 0xFFFFFF, frame.size() - 4);
  EXPECT_EQ((frame.size() - 5) % 16, 0u);
  EXPECT_LT(uint8_t(frame.back()), 16);
}

TEST(JsonTranslator, RoundTripDropsNamesAndKeepsShapes) {
  JsonTranslator translator;
  CDataSet dataset(0x12345);
  // 65535 is stored through a short and read back as 65535, so the identifier travels as an
  // unsigned 16-bit value.
  dataset.SetTransactionId(static_cast<short>(65535));
  CVariantMap map;
  map["k"] = CVariant(3);
  CVariantList list;
  list.push_back(CVariant("x"));
  list.push_back(CVariant(true));
  CStreamBuffer bytes;
  bytes.Append("\x01\x02", 2);
  dataset.AddData("named", CVariant(42));
  dataset.AddData(CVariant(map));
  dataset.AddData(CVariant(list));
  dataset.AddData(CVariant(bytes));
  dataset.AddData(CVariant(static_cast<long long>(1) << 40));

  ASSERT_TRUE(translator.Feed(translator.Create(dataset)));
  ASSERT_EQ(translator.received.size(), 1u);
  CDataSet& got = translator.received[0];
  // 0x12345 survives, so the command is not cut to 16 bits.
  EXPECT_EQ(got.GetCommandId(), 0x12345);
  EXPECT_EQ(got.GetTransactionId(), 65535);
  ASSERT_EQ(got.size(), 5u);
  // Names are not written, so the named value comes back at index 0 with an empty key.
  EXPECT_EQ(got.GetKey(0), "");
  EXPECT_EQ(got[0].int32Val(), 42);
  ASSERT_EQ(got[1].GetVariantType(), VDT_TREE);
  EXPECT_EQ(got[1].mapVal()["k"].int32Val(), 3);
  ASSERT_EQ(got[2].GetVariantType(), VDT_LIST);
  EXPECT_EQ(got[2].listVal()[0].toString(), "x");
  EXPECT_TRUE(got[2].listVal()[1].boolVal());
  EXPECT_EQ(got[3].GetVariantType(), VDT_INT32) << "binary values travel as the number 0";
  EXPECT_EQ(got[3].int32Val(), 0);
  // A value beyond 32 bits comes back as 64-bit without loss.
  EXPECT_EQ(got[4].int64Val(), static_cast<long long>(1) << 40);
}

TEST(JsonTranslator, EmptyDatasetReadsBackWithoutValues) {
  JsonTranslator translator;
  CDataSet dataset = CommandFiveTransactionSeven();
  ASSERT_TRUE(translator.Feed(translator.Create(dataset)));
  ASSERT_EQ(translator.received.size(), 1u);
  EXPECT_EQ(translator.received[0].GetCommandId(), 5);
  EXPECT_EQ(translator.received[0].GetTransactionId(), 7);
  EXPECT_EQ(translator.received[0].size(), 0u);
}

TEST(JsonTranslator, ByteByByteFeedingDeliversOnceOnTheLastByte) {
  JsonTranslator sender;
  CDataSet dataset = CommandFiveTransactionSeven();
  dataset.AddData(CVariant("payload"));
  const std::string frame = sender.Create(dataset);

  JsonTranslator receiver;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Each partial feed returns true and delivers nothing; the dataset appears only once the last
    // byte completes the frame.
    ASSERT_TRUE(receiver.Feed(frame.substr(i, 1))) << "byte " << i;
    ASSERT_EQ(receiver.received.size(), i + 1 == frame.size() ? 1u : 0u) << "byte " << i;
  }
  EXPECT_EQ(receiver.received[0][0].toString(), "payload");
}

TEST(JsonTranslator, FramesSplitAnywhereArriveInOrder) {
  JsonTranslator sender;
  std::string stream;
  for (int i = 0; i < 3; ++i) {
    CDataSet dataset(100 + i);
    stream += sender.Create(dataset);
  }
  // Cuts at 1, 8, 15 and on land inside headers, blocks and pad bytes of each frame and between
  // frames.
  for (size_t cut = 1; cut < stream.size(); cut += 7) {
    JsonTranslator receiver;
    ASSERT_TRUE(receiver.Feed(stream.substr(0, cut)));
    ASSERT_TRUE(receiver.Feed(stream.substr(cut)));
    ASSERT_EQ(receiver.received.size(), 3u) << cut;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(receiver.received[i].GetCommandId(), 100 + i);
  }
}

TEST(JsonTranslator, CorruptSecondFrameStillDeliversTheFirstThenEmptiesTheBuffer) {
  JsonTranslator sender;
  CDataSet first(1);
  CDataSet second(2);
  CDataSet third(3);
  const std::string a = sender.Create(first);
  std::string b = sender.Create(second);
  b[0] = static_cast<char>(0x45);  // magic value 4

  JsonTranslator receiver;
  // Feed fails for the batch, yet the first frame, complete before the bad header, is already
  // delivered.
  EXPECT_FALSE(receiver.Feed(a + b));
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].GetCommandId(), 1);

  // Nothing of the corrupt frame was kept: the next frame decodes on its own.
  EXPECT_TRUE(receiver.Feed(sender.Create(third)));
  ASSERT_EQ(receiver.received.size(), 2u);
  EXPECT_EQ(receiver.received[1].GetCommandId(), 3);
}

TEST(JsonTranslator, ClearDropsAPartialFrame) {
  JsonTranslator sender;
  CDataSet dataset(9);
  const std::string frame = sender.Create(dataset);
  JsonTranslator receiver;
  // Ten bytes are only part of a frame, so Feed succeeds and delivers nothing; without Clear they
  // would be taken as the start of the frame fed next.
  ASSERT_TRUE(receiver.Feed(frame.substr(0, 10)));
  receiver.Clear();
  ASSERT_TRUE(receiver.Feed(frame));
  ASSERT_EQ(receiver.received.size(), 1u);
  // ParseStream refuses a null pointer and a zero length.
  EXPECT_FALSE(receiver.ParseStream(nullptr, 4));
  EXPECT_FALSE(receiver.ParseStream(frame.data(), 0));
}

TEST(JsonTranslator, ReadsUncompressedContent) {
  JsonTranslator receiver;
  const std::string text = "{\"command\":77,\"parameter\":[\"u\",2.5],\"transid\":3}\n";
  // Without the compressed flag the text follows the first word directly and decodes the same way;
  // 2.5 comes back as a double.
  ASSERT_TRUE(receiver.Feed(FrameContent(PlainContent(text, static_cast<uint32_t>(text.size())))));
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].GetCommandId(), 77);
  EXPECT_EQ(receiver.received[0].GetTransactionId(), 3);
  EXPECT_EQ(receiver.received[0][0].toString(), "u");
  EXPECT_DOUBLE_EQ(receiver.received[0][1].doubleVal(), 2.5);
}

TEST(JsonTranslator, HandlerHearsTheTextAndCanSkipDecoding) {
  JsonTranslator translator;
  RecordingHandler handler;
  translator.SetTranslatorEventHandler(&handler);
  CDataSet dataset = CommandFiveTransactionSeven();
  const std::string frame = translator.Create(dataset);
  // Create reports a begin and an end around writing the frame.
  EXPECT_EQ(handler.events, (std::vector<std::string>{"create-begin", "create-end"}));

  handler.events.clear();
  // With acceptParse false the handler still gets the text and the end and Feed still succeeds,
  // but no dataset reaches received.
  handler.acceptParse = false;
  EXPECT_TRUE(translator.Feed(frame));
  EXPECT_TRUE(translator.received.empty());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"parse-data", "parse-end"}));
  // The handler is given the inflated text, not the frame bytes.
  EXPECT_EQ(handler.parsed, "{\"command\":5,\"transid\":7}\n");

  handler.events.clear();
  handler.acceptParse = true;
  EXPECT_TRUE(translator.Feed(frame));
  EXPECT_EQ(translator.received.size(), 1u);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"parse-data", "parse-end"}));
}

TEST(JsonTranslator, UnparsableTextFailsButEndsTheParse) {
  JsonTranslator translator;
  RecordingHandler handler;
  translator.SetTranslatorEventHandler(&handler);
  const std::string text = "{\"command\":5,,}\n";
  // Text that is not valid JSON makes Feed fail, but parse-end still follows parse-data, so the
  // handler sees the parse closed.
  EXPECT_FALSE(translator.Feed(FrameContent(ZippedContent(text, static_cast<uint32_t>(text.size())))));
  EXPECT_TRUE(translator.received.empty());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"parse-data", "parse-end"}));
}

TEST(JsonTranslator, HandlerAndTranslatorUnlinkWhicheverGoesFirst) {
  CDataSet dataset(1);
  {
    JsonTranslator translator;
    {
      RecordingHandler handler;
      // The handler is destroyed at the end of this block while still set on the translator.
      translator.SetTranslatorEventHandler(&handler);
    }
    // The gone handler is not called (ASan reports it otherwise).
    EXPECT_TRUE(translator.Feed(translator.Create(dataset)));
  }
  RecordingHandler handler;
  {
    JsonTranslator translator;
    // Here the translator goes first; the handler must then be free to join other translators
    // below.
    translator.SetTranslatorEventHandler(&handler);
  }
  // Moving a handler to a second translator unlinks it from the first.
  JsonTranslator first;
  JsonTranslator second;
  first.SetTranslatorEventHandler(&handler);
  // Setting the handler on second takes it from first, so first.Create below calls nothing.
  second.SetTranslatorEventHandler(&handler);
  handler.events.clear();
  first.Create(dataset);
  EXPECT_TRUE(handler.events.empty());
  // With nullptr, second drops the handler too, so neither translator reaches it.
  second.SetTranslatorEventHandler(nullptr);
  second.Create(dataset);
  EXPECT_TRUE(handler.events.empty());
}

// Packets that lie about their sizes or shapes: each fails cleanly, and the
// translator decodes the next sound frame afterwards.
TEST(JsonTranslator, RefusesLyingOrMalformedPackets) {
  const std::string text = "{\"command\":5,\"transid\":7}\n";
  const uint32_t t = static_cast<uint32_t>(text.size());
  const auto plain = [](const std::string& body) {
    return FrameContent(PlainContent(body, static_cast<uint32_t>(body.size())));
  };
  // Together the cases require T above 4, T within the uncompressed content and equal to the
  // inflated size, a pad count below 16, a body of whole blocks plus a pad byte, and JSON whose
  // root is an object with a numeric command in range, an array parameter and limited nesting.
  const RefusedFrame cases[] = {
      {FrameContent(PlainContent(text, 4)), "T not above 4"},
      {FrameContent(PlainContent(text, t + 1)), "uncompressed T beyond the content"},
      {FrameContent(PlainContent(text, 0xFFFFFF)), "uncompressed T of 16 MiB"},
      {FrameContent(ZippedContent(text, t - 1)), "inflates beyond the declared T"},
      {FrameContent(ZippedContent(text, t + 5)), "inflates to less than the declared T"},
      {FrameContent(BigEndian32(0x01000000u | t) + BigEndian32(3) + "abc"), "gzip data broken"},
      {FrameContent(BigEndian32(0x01000000u | 40)), "compressed flag without gzip data"},
      {FrameContent(PlainContent(text, t), 16), "pad count 16"},
      {FrameContent(PlainContent(text, t), 255), "pad count 255"},
      {FrameContent(PlainContent(text, t), -1, "xyz"), "body not whole blocks"},
      {BigEndian32(MakeFrameHeader(4)) + "abcd" + std::string(8, '\0'), "body of 4 bytes"},
      {BigEndian32(MakeFrameHeader(16)) + std::string(16, '\0'), "body without a whole block and pad count"},
      {plain("[1,2]\n"), "root not an object"},
      {plain("{\"parameter\":7}\n"), "parameter not an array"},
      {plain("{\"command\":\"5\"}\n"), "command not a number"},
      {plain("{\"command\":1e300}\n"), "command out of range"},
      {plain(std::string(5000, '[') + "\n"), "deep nesting"},
      {plain("{\"parameter\":" + std::string(200, '[') + std::string(200, ']') + "}\n"), "deep but balanced nesting"},
  };
  ExpectRefusedThenRecovers<JsonTranslator>(cases);
}

TEST(JsonTranslator, NestingUpToTheLimitIsAccepted) {
  JsonTranslator translator;
  // A list nested kMaxPacketNestingDepth levels inside the parameter array survives a write and a
  // read, so the limit itself is allowed.
  const CVariant value = NestedListValue(kMaxPacketNestingDepth, CVariant(1));
  CDataSet dataset(1);
  dataset.AddData(value);
  ASSERT_TRUE(translator.Feed(translator.Create(dataset)));
  ASSERT_EQ(translator.received.size(), 1u);
}

}  // namespace

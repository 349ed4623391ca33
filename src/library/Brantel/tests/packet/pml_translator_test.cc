/*
 * Pins the PML content format byte for byte and drives it through the recording PmlTranslator from
 * the test support header. A content is a 16-byte header (the code 4E 4E, a 16-bit transaction, a
 * 32-bit command, four zero bytes and a 32-bit body length, all big-endian) followed by nodes,
 * each a zero marker, a type code, then a fixed-width value or a length-prefixed payload. Tests
 * write with Create and read with Feed, comparing against contents built here and framed by
 * FrameContent. They also cover refusals, the nesting limit, handler hooks and recovery of the
 * stream after a bad frame.
 */
#include <Brantel/PmlTranslator.h>

#include <Brantel/DataSet.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/TranslatorUtility.h>
#include <Brantel/Variant.h>

#include <gtest/gtest.h>

#include <string>

#include "packet_test_support.h"

namespace {

using namespace Brantel;
using namespace packet_test;

// Builds the 16-byte content header, each field split big-endian, so transaction 0x0A0B becomes 0A
// 0B; the default code is the only one the reader accepts.
std::string PmlHeader(uint32_t command, uint16_t transaction, uint32_t bodyLength, uint16_t code = 0x4E4E) {
  return Bytes({code >> 8, code & 0xFF, transaction >> 8, transaction & 0xFF}) + BigEndian32(command) +
         BigEndian32(0) + BigEndian32(bodyLength);
}

// A content of the given nodes with a truthful body length.
std::string PmlContent(const std::string& nodes, uint32_t command = 1, uint16_t transaction = 2) {
  return PmlHeader(command, transaction, static_cast<uint32_t>(nodes.size())) + nodes;
}

// depth list headers around innermost, outermost first. Built in one pass:
// the list at level k (from the inside) holds 6 * k bytes of headers plus the
// innermost node, so no prefix is ever copied.
std::string NestedLists(int depth, const std::string& innermost) {
  std::string node;
  node.reserve(static_cast<size_t>(depth) * 6 + innermost.size());
  for (int level = depth; level >= 1; --level) {
    // Each header's length covers the headers inside it plus innermost: for depth 2 around a
    // 3-byte node the outer header says 9 and the inner one says 3, 15 bytes in all.
    const size_t inner = static_cast<size_t>(level - 1) * 6 + innermost.size();
    node += Bytes({0x00, 0x22}) + BigEndian32(static_cast<uint32_t>(inner));
  }
  return node + innermost;
}

TEST(PmlTranslator, WritesTheHeaderAndInt32FixtureExactly) {
  PmlTranslator translator;
  CDataSet dataset(0x01020304);
  dataset.SetTransactionId(0x0A0B);
  dataset.AddData(CVariant(5));
  const std::string frame = translator.Create(dataset);
  // The 4-byte frame header precedes a 33-byte body; of size bits 0, 2, 4 and 6, only bit 0 is set
  // in 33, so the check nibble is 1.
  ASSERT_EQ(frame.size(), 4u + 33u);
  EXPECT_EQ(Hex(frame.substr(0, 4)), "51 00 00 21") << "N = 22 + 10 + 1 = 33";
  EXPECT_EQ(uint8_t(frame.back()), 10) << "padded with 10 bytes to 32";
  // After the header comes the one node: marker 00, type code 06 for int32, and the value 5 in
  // four big-endian bytes, which is why the body length field says 6.
  EXPECT_EQ(Hex(OpenFrame(frame)), "4E 4E 0A 0B 01 02 03 04 00 00 00 00 00 00 00 06 00 06 00 00 00 05");
}

// One value per row: the node the writer makes for it, and the value and
// type that the node reads back as.
TEST(PmlTranslator, NodeFixturesWriteAndReadExactly) {
  CVariantList list;
  list.push_back(CVariant(static_cast<short>(1)));
  list.push_back(CVariant(true));
  // The reader gives the written bool back as an int8, so the expected read-back list differs from
  // the written one.
  CVariantList readList;
  readList.push_back(CVariant(static_cast<short>(1)));
  readList.push_back(CVariant(static_cast<signed char>(1)));
  CStreamBuffer bytes;
  bytes.Append("\xDE\xAD", 2);
  CVariantMap map;
  map["k"] = CVariant(1);

  // Each row holds the value given to the writer, the exact node bytes expected, the value the
  // reader makes of that node, and a label for failures.
  const struct {
    CVariant value;
    std::string node;
    CVariant readBack;
    const char* why;
  } cases[] = {
      {CVariant("ab"), Bytes({0x00, 0x12, 0, 0, 0, 3, 'a', 'b', 0}), CVariant("ab"), "text"},
      {CVariant(""), Bytes({0x00, 0x12, 0, 0, 0, 1, 0}), CVariant(""), "empty text"},
      {CVariant(list), Bytes({0x00, 0x22, 0, 0, 0, 7, 0x00, 0x05, 0x00, 0x01, 0x00, 0x04, 0x01}), CVariant(readList),
       "list of int16 1 and true"},
      {CVariant(1LL), Bytes({0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 1}), CVariant(1LL), "int64"},
      {CVariant(static_cast<unsigned long long>(-2LL)), Bytes({0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
       CVariant(-2LL), "uint64 comes back signed"},
      {CVariant(-2), Bytes({0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFE}), CVariant(-2), "int32"},
      {CVariant(0x80000000u), Bytes({0x00, 0x06, 0x80, 0, 0, 0}), CVariant(static_cast<int>(0x80000000u)),
       "uint32 comes back signed"},
      {CVariant(static_cast<unsigned short>(0xFFFE)), Bytes({0x00, 0x05, 0xFF, 0xFE}),
       CVariant(static_cast<short>(-2)), "uint16"},
      {CVariant(static_cast<signed char>(-3)), Bytes({0x00, 0x04, 0xFD}), CVariant(static_cast<signed char>(-3)),
       "int8"},
      {CVariant(static_cast<unsigned char>(200)), Bytes({0x00, 0x04, 200}),
       CVariant(static_cast<signed char>(-56)), "uint8"},
      {CVariant(false), Bytes({0x00, 0x04, 0x00}), CVariant(static_cast<signed char>(0)), "bool"},
      {CVariant(2.5), Bytes({0x00, 0x04, 0x00}), CVariant(static_cast<signed char>(0)), "double as the byte 0"},
      {CVariant(2.5f), Bytes({0x00, 0x04, 0x00}), CVariant(static_cast<signed char>(0)), "float as the byte 0"},
      {CVariant(map), Bytes({0x00, 0x04, 0x00}), CVariant(static_cast<signed char>(0)), "map as the byte 0"},
      {CVariant(bytes), Bytes({0x00, 0x0A, 0, 0, 0, 2, 0xDE, 0xAD}), CVariant(bytes), "binary"},
      {CVariant(CStreamBuffer()), Bytes({0x00, 0x0A, 0, 0, 0, 0}), CVariant(CStreamBuffer()), "empty binary"},
      {CVariant(CVariantList()), Bytes({0x00, 0x22, 0, 0, 0, 0}), CVariant(CVariantList()), "empty list"},
  };
  for (const auto& c : cases) {
    PmlTranslator translator;
    CDataSet dataset(1);
    dataset.SetTransactionId(2);
    // PML nodes hold no key, so the name given here is not written and reads back empty.
    dataset.AddData("dropped", c.value);
    const std::string frame = translator.Create(dataset);
    EXPECT_EQ(Hex(OpenFrame(frame)), Hex(PmlContent(c.node))) << c.why;
    // The size getter counts the whole node including marker and type code, and the type getter
    // gives the code found in the node's second byte.
    EXPECT_EQ(CPmlNodeSizeGetter()(c.value), static_cast<int>(c.node.size())) << c.why;
    EXPECT_EQ(CPmlNodeTypeGetter()(c.value), static_cast<uint8_t>(c.node[1])) << c.why;

    // Reading starts from a hand-built content, not from the writer's frame, so each side is
    // checked against the fixture on its own.
    ASSERT_TRUE(translator.Feed(FrameContent(PmlContent(c.node)))) << c.why;
    ASSERT_EQ(translator.received.size(), 1u) << c.why;
    const CDataSet& got = translator.received[0];
    EXPECT_EQ(got.GetCommandId(), 1);
    EXPECT_EQ(got.GetTransactionId(), 2);
    ASSERT_EQ(got.size(), 1u) << c.why;
    EXPECT_EQ(got.GetKey(0), "") << c.why;
    EXPECT_EQ(got[0].GetVariantType(), c.readBack.GetVariantType()) << c.why;
    EXPECT_EQ(got[0].Dump(), c.readBack.Dump()) << c.why;
  }
}

// Codes the writer never uses but the reader takes.
TEST(PmlTranslator, ReadsTheNarrowLengthCodes) {
  const struct {
    std::string node;
    CVariant value;
    const char* why;
  } cases[] = {
      {Bytes({0x00, 0x01, 0x7F}), CVariant(static_cast<signed char>(127)), "code 1"},
      {Bytes({0x00, 0x08, 2, 0xAB, 0xCD}), CVariant(), "binary with a 1-byte length"},
      {Bytes({0x00, 0x09, 0, 1, 0xAB}), CVariant(), "binary with a 2-byte length"},
      {Bytes({0x00, 0x10, 3, 'h', 'i', 0}), CVariant("hi"), "text with a 1-byte length"},
      {Bytes({0x00, 0x11, 0, 5, 'h', 0, 'x', 'y', 0}), CVariant("h"), "text up to its first zero"},
  };
  for (const auto& c : cases) {
    PmlTranslator translator;
    ASSERT_TRUE(translator.Feed(FrameContent(PmlContent(c.node)))) << c.why;
    ASSERT_EQ(translator.received.size(), 1u) << c.why;
    const CVariant& got = translator.received[0][0];
    // An empty expected value marks the binary rows, whose payload is the node's tail: the last
    // two bytes after the 1-byte length of code 0x08, the last byte after the 2-byte length of
    // code 0x09.
    if (c.value.GetVariantType() == VDT_NONE) {
      ASSERT_EQ(got.GetVariantType(), VDT_BINARY) << c.why;
      EXPECT_EQ(Contents(got.binaryVal()), c.node.substr(c.node.size() - (c.node[1] == 0x08 ? 2 : 1))) << c.why;
    } else {
      EXPECT_EQ(got.Dump(), c.value.Dump()) << c.why;
    }
  }
}

TEST(PmlTranslator, ManyValuesRoundTripInOrder) {
  PmlTranslator translator;
  CDataSet dataset(-7);
  // 0xFFFF cast to short is -1, yet the reader gives 0xFFFF back.
  dataset.SetTransactionId(static_cast<short>(0xFFFF));
  // Strings of length 0 to 49, each of one letter chosen by i % 26; the empty one is written as
  // text holding only its zero byte.
  for (int i = 0; i < 50; ++i) dataset.AddData(CVariant(std::string(static_cast<size_t>(i), 'a' + i % 26)));
  ASSERT_TRUE(translator.Feed(translator.Create(dataset)));
  ASSERT_EQ(translator.received.size(), 1u);
  EXPECT_EQ(translator.received[0].GetCommandId(), -7);
  EXPECT_EQ(translator.received[0].GetTransactionId(), 0xFFFF);
  ASSERT_EQ(translator.received[0].size(), 50u);
  // Since every length differs, the length found at index i shows the values kept their order.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(translator.received[0][i].toString().size(), static_cast<size_t>(i));
}

TEST(PmlTranslator, HeaderCodesOtherThan4E4EFail) {
  // Any code but 4E 4E is refused, even 4E 4F, which differs in a single bit.
  for (uint16_t code : {0x5252, 0x4E4F, 0x0000}) {
    PmlTranslator translator;
    EXPECT_FALSE(translator.Feed(FrameContent(PmlHeader(1, 2, 0, code)))) << code;
    EXPECT_TRUE(translator.received.empty());
  }
  PmlTranslator translator;
  // A sound header with a body length of 0 still delivers a dataset, one with no values.
  EXPECT_TRUE(translator.Feed(FrameContent(PmlHeader(1, 2, 0))));
  ASSERT_EQ(translator.received.size(), 1u);
  EXPECT_EQ(translator.received[0].size(), 0u);
}

TEST(PmlTranslator, Type33IsRefusedAlthoughItsWidthIsKnown) {
  // _GetTypeSize gives the width of a node's length field: one byte for code 32, two for code 33.
  EXPECT_EQ(CPmlTranslator::_GetTypeSize(33), 2);
  EXPECT_EQ(CPmlTranslator::_GetTypeSize(32), 1);
  const std::string element = Bytes({0x00, 0x04, 0x01});
  for (int code : {32, 33}) {
    const int width = code == 32 ? 1 : 2;
    std::string node = Bytes({0x00, code});
    // The length is big-endian, so a two-byte length of 3 is written 00 03, giving the node 00 21
    // 00 03 00 04 01.
    if (width == 2) node += Bytes({0});
    node += Bytes({static_cast<int>(element.size())}) + element;
    PmlTranslator translator;
    // Both list codes with narrow lengths are refused although the element and its length are
    // sound.
    EXPECT_FALSE(translator.Feed(FrameContent(PmlContent(node)))) << code;
    EXPECT_TRUE(translator.received.empty()) << code;
  }
}

// Contents that lie about their lengths or shapes. Each fails without
// reading outside the body (ASan) and without hanging, and the translator
// takes the next sound frame afterwards.
TEST(PmlTranslator, RefusesLyingOrMalformedContent) {
  const std::string int32Node = Bytes({0x00, 0x06, 0, 0, 0, 5});
  // For example, the text node declaring 200 bytes holds two, the list declaring 3 bytes cuts its
  // 6-byte int32 element, the 100000-deep case has truthful lengths around an empty list, and
  // "body not whole blocks" puts one raw byte after the cipher so 33 bytes precede the pad count.
  const RefusedFrame cases[] = {
      {FrameContent(PmlHeader(1, 2, 1) ), "body length beyond the content"},
      {FrameContent(PmlHeader(1, 2, 0xFFFFFFFF) + int32Node), "body length of 4 GiB"},
      {FrameContent(PmlHeader(1, 2, 4) + int32Node), "body length cuts a node"},
      {FrameContent(PmlContent(Bytes({0x00, 0x12, 0, 0, 0, 200, 'a', 0}))), "text length beyond the body"},
      {FrameContent(PmlContent(Bytes({0x00, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}))), "text length 4 GiB"},
      {FrameContent(PmlContent(Bytes({0x00, 0x12, 0, 0, 0, 2, 'a', 'b'}))), "text without its zero byte"},
      {FrameContent(PmlContent(Bytes({0x00, 0x12, 0, 0, 0, 0}))), "text of no bytes"},
      {FrameContent(PmlContent(Bytes({0x00, 0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 1}))), "binary length beyond the body"},
      {FrameContent(PmlContent(Bytes({0x00, 0x0A, 0, 0}))), "length field cut off"},
      {FrameContent(PmlContent(Bytes({0x00, 0x07, 0, 0, 0}))), "int64 cut off"},
      {FrameContent(PmlContent(Bytes({0x00}))), "node of one byte"},
      {FrameContent(PmlContent(Bytes({0x01, 0x04, 0x05}))), "marker 1"},
      {FrameContent(PmlContent(int32Node + Bytes({0xFF, 0x04, 0x05}))), "marker 0xFF after a sound node"},
      {FrameContent(PmlContent(Bytes({0x00, 0x02, 0x05}))), "unknown code 2"},
      {FrameContent(PmlContent(Bytes({0x00, 0x00}))), "code 0"},
      {FrameContent(PmlContent(Bytes({0x00, 0x22, 0, 0, 0, 3, 0x00, 0x06, 0, 0, 0, 5}))),
       "list length cutting its element"},
      {FrameContent(PmlContent(Bytes({0x00, 0x22, 0, 0, 0, 9, 0x00, 0x06, 0, 0, 0, 5}))), "list length beyond the body"},
      {FrameContent(PmlContent(Bytes({0x00, 0x22, 0, 0, 0, 3, 0x01, 0x04, 0x05}))), "marker 1 inside a list"},
      {FrameContent(PmlContent(NestedLists(kMaxPacketNestingDepth + 1, int32Node))), "lists nested past the limit"},
      {FrameContent(PmlContent(NestedLists(100000, ""))), "lists nested 100000 deep"},
      {FrameContent(PmlContent(int32Node), 16), "pad count 16"},
      {FrameContent(PmlContent(int32Node), 255), "pad count 255"},
      {FrameContent(PmlContent(int32Node), -1, "x"), "body not whole blocks"},
      {FrameContent(PmlContent(int32Node), 15), "pad count cutting into the header"},
      {BigEndian32(MakeFrameHeader(16)) + std::string(16, '\0') + std::string(4, '\0'), "body of 16 bytes"},
  };
  ExpectRefusedThenRecovers<PmlTranslator>(cases);
}

TEST(PmlTranslator, NestingUpToTheLimitIsReadAndWritten) {
  PmlTranslator translator;
  // A list nested exactly kMaxPacketNestingDepth deep around an int8 9 is accepted.
  ASSERT_TRUE(translator.Feed(FrameContent(PmlContent(NestedLists(kMaxPacketNestingDepth, Bytes({0, 4, 9}))))));
  ASSERT_EQ(translator.received.size(), 1u);

  const CVariant value = NestedListValue(kMaxPacketNestingDepth, CVariant(static_cast<signed char>(9)));
  CDataSet dataset(1);
  dataset.AddData(value);
  bool ok = false;
  const std::string frame = translator.Create(dataset, &ok);
  ASSERT_TRUE(ok);
  // The dataset had no transaction set, so the written header carries transaction 0.
  EXPECT_EQ(OpenFrame(frame), PmlContent(NestedLists(kMaxPacketNestingDepth, Bytes({0, 4, 9})), 1, 0));

  // One level more, and a list that holds itself, cannot be written.
  CVariantList outer;
  // Wrapping the deepest allowed value once more puts it one level past the limit.
  outer.push_back(value);
  CDataSet tooDeep(1);
  tooDeep.AddData(CVariant(outer));
  translator.Create(tooDeep, &ok);
  EXPECT_FALSE(ok);

  // Create must return with ok false here rather than recursing without end.
  CVariantList cyclic;
  cyclic.push_back(CVariant(1));
  cyclic.push_back(CVariant(cyclic));
  CDataSet looping(1);
  looping.AddData(CVariant(cyclic));
  translator.Create(looping, &ok);
  EXPECT_FALSE(ok);
  cyclic.clear();  // break the cycle so the list is freed
}

TEST(PmlTranslator, HandlerSkipsDecodingAndHearsEveryCreate) {
  PmlTranslator translator;
  RecordingHandler handler;
  // Attaching the handler makes Create report begin and end around each packet.
  translator.SetTranslatorEventHandler(&handler);
  CDataSet dataset(3);
  dataset.AddData(CVariant(4));
  const std::string frame = translator.Create(dataset);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"create-begin", "create-end"}));

  handler.events.clear();
  // With OnParseData returning false the translator decodes nothing, yet Feed still succeeds and
  // OnParseEnd still follows.
  handler.acceptParse = false;
  EXPECT_TRUE(translator.Feed(frame));
  EXPECT_TRUE(translator.received.empty());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"parse-data", "parse-end"}));
  // Here the body is 22 content bytes padded to 32 plus the pad count, 33 bytes, which is the
  // frame less its 4-byte header.
  EXPECT_EQ(handler.parsed.size(), frame.size() - 4) << "the decrypted body with its pad count";
  // The first 22 bytes handed over are the plain content: header and int32 node.
  EXPECT_EQ(handler.parsed.substr(0, 22), OpenFrame(frame));

  // A value without type: the packet fails, OnCreateEnd still comes.
  handler.events.clear();
  CDataSet broken(3);
  broken.AddData(CVariant());
  bool ok = true;
  translator.Create(broken, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"create-begin", "create-end"}));

  // Null does not detach a PML translator's handler.
  translator.SetTranslatorEventHandler(nullptr);
  handler.events.clear();
  translator.Create(dataset);
  EXPECT_EQ(handler.events.size(), 2u);
}

TEST(PmlTranslator, ByteByByteAndCorruptSecondFrame) {
  PmlTranslator sender;
  CDataSet first(1);
  first.AddData(CVariant("one"));
  CDataSet second(2);
  const std::string a = sender.Create(first);
  std::string b = sender.Create(second);

  PmlTranslator receiver;
  // Each single byte is accepted, and the dataset arrives only with the frame's last byte.
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(receiver.Feed(a.substr(i, 1))) << i;
    ASSERT_EQ(receiver.received.size(), i + 1 == a.size() ? 1u : 0u) << i;
  }
  b[3] = static_cast<char>(b[3] ^ 0x01);  // size bit 0 no longer matches the check nibble
  // The sound frame a is delivered before b is refused, so Feed fails yet the count reaches 2.
  EXPECT_FALSE(receiver.Feed(a + b));
  EXPECT_EQ(receiver.received.size(), 2u);
  // After the refusal the same receiver takes a fresh frame again.
  EXPECT_TRUE(receiver.Feed(a));
  EXPECT_EQ(receiver.received.size(), 3u);
}

}  // namespace

// Value summaries: exact texts, nested indentation and the cuts.

#include <Brantel/StreamBuffer.h>
#include <Brantel/Variant.h>
#include <Brantel/VariantSummarizer.h>

#include <gtest/gtest.h>

#include <string>

namespace Brantel {
namespace {

// Builds a stream buffer from a byte string; the length is passed explicitly, so embedded NUL
// bytes are copied too.
CStreamBuffer BufferOf(const std::string& bytes) {
  CStreamBuffer buffer;
  buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
  return buffer;
}

TEST(VariantSummary, Table) {
  // 600 bytes is past the 500-byte text cut, so the header below still reports 600 while the body
  // holds only 500 'x'.
  const std::string text600(600, 'x');
  std::string bytes100;
  // Cycles A..Z, so the 64-byte binary cut keeps A..Z twice and then A..L (26 + 26 + 12 = 64).
  for (int i = 0; i < 100; ++i) bytes100 += static_cast<char>('A' + i % 26);

  CVariantList numberAndText;
  numberAndText.push_back(CVariant(1));
  numberAndText.push_back(CVariant("ab"));

  CVariantList innerList;
  innerList.push_back(CVariant(5));
  CVariantList nestedList;
  nestedList.push_back(CVariant(innerList));

  CVariantMap boolMap;
  boolMap["a"] = true;

  CVariantMap innerMap;
  innerMap["k"] = "v";
  CVariantList listInMap;
  listInMap.push_back(CVariant(1.5f));
  CVariantMap nestedMap;
  nestedMap["b"] = innerMap;
  // "b" is inserted before "a", yet the expected summary lists [a] first: map entries are
  // summarized in key order, not insertion order.
  nestedMap["a"] = listInMap;

  // Each summary is a "[TAG][size]" header followed by a body. Text is cut at 500 bytes even
  // inside a UTF-8 character: 499 'x' plus the first byte of a two-byte character gives 500.
  // Binary is cut at 64 bytes and stops before the first zero byte. Nested elements go on their
  // own lines, indented one tab per level and prefixed "[index]" for lists or "[key] : " for maps.
  const struct {
    const char* name;
    CVariant value;
    std::string summary;
  } cases[] = {
      {"empty handle", CVariant(), "[VDT_NONE][0]"},
      {"null text", CVariant(static_cast<const char*>(nullptr)), "[VDT_NONE][0]"},
      {"true", CVariant(true), "[VDT_BOOL][1]true"},
      {"false", CVariant(false), "[VDT_BOOL][1]false"},
      {"int8", CVariant(static_cast<signed char>(-5)), "[VDT_INT8][1]-5"},
      {"uint8", CVariant(static_cast<unsigned char>(200)), "[VDT_UINT8][1]200"},
      {"int16", CVariant(static_cast<short>(-300)), "[VDT_INT16][2]-300"},
      {"uint16", CVariant(static_cast<unsigned short>(65535)), "[VDT_UINT16][2]65535"},
      {"int32", CVariant(1), "[VDT_INT32][4]1"},
      {"uint32", CVariant(4294967295u), "[VDT_UINT32][4]4294967295"},
      {"int64", CVariant(-9000000000LL), "[VDT_INT64][8]-9000000000"},
      {"uint64", CVariant(18446744073709551615ull), "[VDT_UINT64][8]18446744073709551615"},
      {"float", CVariant(1.5f), "[VDT_FLOAT][4]1.500000"},
      {"double", CVariant(1.5), "[VDT_DOUBLE][8]1.500000E+00"},
      {"empty text", CVariant(""), "[VDT_STRING][0]"},
      {"text", CVariant("h\xC3\xA9"), "[VDT_STRING][3]h\xC3\xA9"},
      {"600-byte text", CVariant(text600), "[VDT_STRING][600]" + std::string(500, 'x')},
      {"cut inside a character", CVariant(std::string(499, 'x') + "\xC3\xA9"),
       "[VDT_STRING][501]" + std::string(499, 'x') + "\xC3"},
      {"5-byte buffer", CVariant(BufferOf("hello")), "[VDT_BINARY][5]hello"},
      {"100-byte buffer", CVariant(BufferOf(bytes100)), "[VDT_BINARY][100]" + bytes100.substr(0, 64)},
      {"buffer with zero first", CVariant(BufferOf(std::string("\0abc", 4))), "[VDT_BINARY][4]"},
      {"buffer with zero inside", CVariant(BufferOf(std::string("ab\0cd", 5))), "[VDT_BINARY][5]ab"},
      {"buffer without storage", CVariant(CStreamBuffer()), "[VDT_BINARY][0]"},
      {"empty list", CVariant(CVariantList()), "[VDT_LIST][0]"},
      {"empty map", CVariant(CVariantMap()), "[VDT_TREE][0]"},
      {"list of int and text", CVariant(numberAndText), "[VDT_LIST][2]\n\t[0][VDT_INT32][4]1\n\t[1][VDT_STRING][2]ab"},
      {"list in list", CVariant(nestedList), "[VDT_LIST][1]\n\t[0][VDT_LIST][1]\n\t\t[0][VDT_INT32][4]5"},
      {"map", CVariant(boolMap), "[VDT_TREE][1]\n\t[a] : [VDT_BOOL][1]true"},
      {"map of map and list", CVariant(nestedMap),
       "[VDT_TREE][2]\n"
       "\t[a] : [VDT_LIST][1]\n"
       "\t\t[0][VDT_FLOAT][4]1.500000\n"
       "\t[b] : [VDT_TREE][1]\n"
       "\t\t[k] : [VDT_STRING][1]v"},
  };
  for (const auto& c : cases) {
    // Checks both the visitor and Dump, so the two paths must produce identical text.
    EXPECT_EQ(c.summary, apply_visitor(CVariantSummarizer(), c.value)) << c.name;
    EXPECT_EQ(c.summary, c.value.Dump()) << c.name;
  }
}

// The typed overloads can be called without building a CVariant. A null char pointer gives
// "[VDT_STRING][0]" here, whereas a CVariant built from a null pointer summarizes as VDT_NONE.
TEST(VariantSummary, ScalarOverloadsWriteTheirWidth) {
  const CVariantSummarizer summarizer;
  EXPECT_EQ("[VDT_INT32][4]-1", summarizer(-1));
  EXPECT_EQ("[VDT_UINT64][8]0", summarizer(0ull));
  EXPECT_EQ("[VDT_STRING][0]", summarizer(static_cast<const char*>(nullptr)));
  EXPECT_EQ("[VDT_DOUBLE][8]-1.000000E+300", summarizer(-1e300));
}

// The summarizer keeps its depth across calls even through a const object. After one list the
// depth stays at 1, so a second call indents its elements two tabs. Starting at depth 3 gives 3 +
// 1 = 4 tabs.
TEST(VariantSummary, ReusedSummarizerIndentsTheSecondListDeeper) {
  CVariantList list;
  list.push_back(CVariant(1));
  const CVariantSummarizer summarizer;
  EXPECT_EQ("[VDT_LIST][1]\n\t[0][VDT_INT32][4]1", summarizer(list));
  EXPECT_EQ(1, summarizer.depth());
  EXPECT_EQ("[VDT_LIST][1]\n\t\t[0][VDT_INT32][4]1", summarizer(list));
  EXPECT_EQ("[VDT_LIST][1]\n\t\t\t\t[0][VDT_INT32][4]1", CVariantSummarizer(3)(list));
}

}  // namespace
}  // namespace Brantel

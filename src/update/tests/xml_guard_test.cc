// The guard in front of the XML parser: the update document and the
// Info.plist reader refuse markup that nests deeper than the parser may go,
// however the nesting is hidden, and read everything up to that depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UpdateInfo.h"
#include "UpdaterPlatform.h"
#include "XmlGuard.h"
#include "fuzz/XmlGuardFuzzEntry.h"
#include "hidden_nesting_cases.h"
#include "update_test_support.h"

namespace {

using xml_cases::HiddenByDoctypeSubsets;
using xml_cases::kNestingConstructs;
using xml_cases::Nested;
using xml_cases::NestingConstruct;

constexpr char kRootOpen[] = "<description version=\"3.2.5\">";
constexpr char kRootClose[] = "</description>";

std::string PropertyList(const std::string& inside) {
  return "<plist version=\"1.0\"><dict><key>K</key><string>v</string>" + inside + "</dict></plist>";
}

// The hostile server's document, under the body cap: the load refuses it
// instead of overflowing the stack, and so does the query that fetches it.
class HiddenNestingQueryTest : public update_test::UpdateServerTest {};

TEST_F(HiddenNestingQueryTest, TheHostileDocumentIsRefusedAsUnusable) {
  const std::string document = kRootOpen + HiddenByDoctypeSubsets();
  ASSERT_GT(document.size(), 2u * 1000 * 1000);

  RemoteUpdateInfo info;
  EXPECT_EQ(info.Load(document), PLUVET_UNUSABLE_DOCUMENT);
  EXPECT_FALSE(info.m_bLoaded);

  Serve(document);
  bool need = true;
  std::string local = "3.2.1";
  std::string remote;
  int flags = 0;
  GetUpdateInfo().Clear();
  EXPECT_EQ(GetUpdateInfo().QueryNeedUpgrade(need, local, remote, flags), PLUVET_UNUSABLE_DOCUMENT);
  EXPECT_EQ(ReadLog(), "remoteinfo.load() failed. errorcode : 2002");
}

// Every way of hiding a level: the document is read at the limit and refused
// one level deeper, by the update document's reader and the Info.plist
// reader alike.
TEST(XmlGuardReaders, EachConstructIsCountedAsTheParserNests) {
  const std::size_t limit = updater::kMaxXmlNesting;
  for (const NestingConstruct& construct : kNestingConstructs) {
    SCOPED_TRACE(construct.what);
    // The root is the first level, and the plist's dict the second.
    RemoteUpdateInfo info;
    EXPECT_EQ(info.Load(kRootOpen + Nested(construct, limit - 1) + kRootClose), PLUVET_OK);
    EXPECT_EQ(info.m_strVersion, "3.2.5");
    EXPECT_EQ(info.Load(kRootOpen + Nested(construct, limit) + kRootClose), PLUVET_UNUSABLE_DOCUMENT);

    std::string value;
    EXPECT_TRUE(updater::ReadPropertyListString(PropertyList(Nested(construct, limit - 2)), "K", value));
    EXPECT_EQ(value, "v");
    EXPECT_FALSE(updater::ReadPropertyListString(PropertyList(Nested(construct, limit - 1)), "K", value));
  }
}

TEST(XmlGuardReaders, TheInfoPlistReaderRefusesTheHostileMarkup) {
  std::string value = "before";
  EXPECT_FALSE(updater::ReadPropertyListString(PropertyList(HiddenByDoctypeSubsets()), "K", value));
  EXPECT_EQ(value, "");
}

// ---- The guard itself

struct MeasureCase {
  const char* what;
  std::string text;
  updater::XmlVerdict verdict;
  std::size_t depth;
  std::size_t nodes;
};

TEST(XmlGuard, MeasuresDepthAndNodesAsTheParserBuildsThem) {
  using updater::XmlVerdict;
  const MeasureCase cases[] = {
      {"nothing", "", XmlVerdict::kReadable, 0, 0},
      {"an empty element", "<a/>", XmlVerdict::kReadable, 1, 1},
      {"attributes, a text, an empty child and CDATA", "<a x='1' y=\"2\">t<b/><![CDATA[c]]></a>",
       XmlVerdict::kReadable, 2, 6},
      {"blanks between elements make no text", "<a>\n <b/> \t</a>", XmlVerdict::kReadable, 2, 2},
      {"comments, instructions and doctypes make no node", "<?xml version='1.0'?><!DOCTYPE a [<!x>]><a><!--c--><?p?></a>",
       XmlVerdict::kReadable, 1, 1},
      {"two top elements and a top CDATA section", "<a/><b/><![CDATA[x]]>", XmlVerdict::kReadable, 1, 3},
      {"a byte order mark first", "\xEF\xBB\xBF<a/>", XmlVerdict::kReadable, 1, 1},
      {"the text ends at its first zero", std::string("<a/>\0<", 6), XmlVerdict::kReadable, 1, 1},
      {"an element left open at a zero", std::string("<a>\0</a>", 8), XmlVerdict::kMalformed, 1, 1},
      {"text at the top", "x<a/>", XmlVerdict::kMalformed, 0, 0},
      {"a character reference with no ';'", "<a>&#65</a>", XmlVerdict::kMalformed, 1, 2},
      {"a character reference beyond Unicode", "<a>&#x110000;</a>", XmlVerdict::kMalformed, 1, 2},
      {"a doctype's subset never closed", "<a><!DOCTYPE d [></a>", XmlVerdict::kMalformed, 1, 1},
  };
  updater::XmlLimits unlimited;
  unlimited.maxNesting = static_cast<std::size_t>(-1);
  unlimited.maxNodes = static_cast<std::size_t>(-1);
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const updater::XmlMeasure measure = updater::MeasureXml(c.text.c_str(), unlimited);
    EXPECT_EQ(measure.verdict, c.verdict);
    EXPECT_EQ(measure.depth, c.depth);
    EXPECT_EQ(measure.nodes, c.nodes);
    EXPECT_EQ(xml_guard_fuzz::Disagreement(c.text), "");
  }
}

// Texts at the corners of the parser's grammar: the guard must take exactly
// what the parser takes, stop where it stops, and count what it builds.
TEST(XmlGuard, AgreesWithTheParserAtTheCornersOfItsGrammar) {
  const std::vector<std::string> texts = {
      " ", "<>", "< a/>", "<a/ >", "<a b='1'c='2'/>", "<a b = \"1\"/>", "<a b=1/>", "<a b='1/>", "<a =''/>",
      "<a b!='1'/>", "<a!b/>", "<a\"/>", "</a>", "<a></ a>", "<a></a b>", "<a></b>", "<a></>", "<a></a\n>",
      "<a>x<b/>y</a>", "<a> y </a>", "<a>&#;</a>", "<a>&#x;</a>", "<a>&#</a>", "<a>&#1114111;</a>",
      "<a>&#1114112;</a>", "<a>&#1f;</a>", "<a>&#X41;</a>", "<a>&#18446744073709551616;</a>",
      "<a>&#xfffffffffffffffff;</a>", "<a b='&#x41;&amp;'/>", "<a b='&#'/>", "<a b=\"&#\"/>", "<a>&amp</a>",
      "<!---->", "<!-->-->", "<!--", "<!-- -- -->", "<a><!--</a>--></a>", "<![CDATA[]]>", "<![CDATA[",
      "<a><![CDATA[]]]]></a>", "<![cdata[x]]>", "<?pi?>", "<?xml?>", "<?xml ?>", "<?XmL\t?>", "<?", "<?\?>",
      "<?xml", "<!DOCTYPE a>", "<!DOCTYPE a [<!ENTITY x '>'>]>", "<!DOCTYPE a [[]]>", "<!DOCTYPE a []",
      "<!DOCTYPE a [", "<!DOCTYPE\ta>", "<!DOCTYPEa>", "<!DOCTYPE a ]>", "<!>", "<!x", "<!-x>", "<![x>",
      "<a<b></a<b>", "<a\x01\x7F\xFF/>", "<a\n\r\tb='1'\n/>", "<a/>\xEF\xBB\xBF", "\xEF\xBB<a/>",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(xml_guard_fuzz::Disagreement(text), "");
  }
}

TEST(XmlGuard, StopsAtTheFirstLimitMet) {
  updater::XmlLimits limits;
  limits.maxNesting = 2;
  limits.maxNodes = 4;
  EXPECT_EQ(updater::MeasureXml("<a><b x='1'/></a>", limits).verdict, updater::XmlVerdict::kReadable);
  EXPECT_EQ(updater::MeasureXml("<a><b><c/></b></a>", limits).verdict, updater::XmlVerdict::kTooDeep);
  EXPECT_EQ(updater::MeasureXml("<a><b x='1' y='2' z='3'/></a>", limits).verdict, updater::XmlVerdict::kTooLarge);
  // Refused before the parser would find the text broken further on.
  EXPECT_EQ(updater::MeasureXml("<a><b><c/>", limits).verdict, updater::XmlVerdict::kTooDeep);

  std::vector<char> buffer;
  rapidxml::xml_document<char> document;
  EXPECT_EQ(updater::ParseGuardedXml("<a><b><c/></b></a>", buffer, document, limits), updater::XmlVerdict::kTooDeep);
  EXPECT_EQ(document.first_node(), nullptr);
  EXPECT_EQ(updater::ParseGuardedXml("<a>&#65</a>", buffer, document, limits), updater::XmlVerdict::kMalformed);
  ASSERT_EQ(updater::ParseGuardedXml("<a><b x='&lt;'/></a>", buffer, document, limits),
            updater::XmlVerdict::kReadable);
  EXPECT_EQ(std::string(document.first_node()->first_node()->first_attribute()->value()), "<");
}

}  // namespace

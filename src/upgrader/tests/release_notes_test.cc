// The notes of a notes page: the string value of the first node a simple path
// selects, read with the XML parser, and the fallback text when there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "KeptInputs.h"
#include "ReleaseNotes.h"
#include "fuzz/ReleaseNotesFuzzEntry.h"
#include "hidden_nesting_cases.h"

namespace {

using upgrader::kNoInformation;
using upgrader::kReleaseNotesPath;
using upgrader::ReleaseNotesOf;
using upgrader::XmlStringValue;

std::string Page(const std::string& contents) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tessik><document><contents>" + contents +
         "</contents></document></tessik>\n";
}

struct ValueCase {
  const char* what;
  std::string xml;
  std::string path;
  std::optional<std::string> value;
};

TEST(ReleaseNotes, StringValueOfTheFirstSelectedNode) {
  const ValueCase cases[] = {
      {"plain text", Page("Bug fixes."), kReleaseNotesPath, "Bug fixes."},
      {"text and CDATA mixed, in document order", Page("a<![CDATA[<b>x</b> & y]]>c<![CDATA[d]]>"),
       kReleaseNotesPath, "a<b>x</b> & yc" "d"},
      {"nested elements give their text, not their markup", Page("<p>one <i>two</i></p> three<br/>four"),
       kReleaseNotesPath, "one two threefour"},
      {"markup held as escaped text comes out as markup", Page("&lt;ul&gt;&lt;li&gt;Fast &amp; small&lt;/li&gt;&lt;/ul&gt;"),
       kReleaseNotesPath, "<ul><li>Fast & small</li></ul>"},
      {"character references become UTF-8", Page("caf&#xE9; &#8364;"), kReleaseNotesPath, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"comments and processing instructions are no text", Page("a<!-- hidden -->b<?pi x?>c"), kReleaseNotesPath,
       "abc"},
      {"whitespace is kept", Page("\n  line one\n  line two\n"), kReleaseNotesPath, "\n  line one\n  line two\n"},
      {"an empty node is selected and empty", Page(""), kReleaseNotesPath, ""},
      {"the first in document order: the first document without contents is passed over",
       "<tessik><document/><document><contents>B</contents><contents>C</contents></document>"
       "<document><contents>D</contents></document></tessik>",
       kReleaseNotesPath, "B"},
      {"other elements around the path do not count",
       "<!-- a page --><tessik><title>T</title><document><x><contents>deep</contents></x><contents>here</contents>"
       "</document></tessik>",
       kReleaseNotesPath, "here"},
      {"a missing node", "<tessik><document><title>only a title</title></document></tessik>", kReleaseNotesPath,
       std::nullopt},
      {"a wrong root", "<notes><document><contents>x</contents></document></notes>", kReleaseNotesPath,
       std::nullopt},
      {"the path starts at the root, not anywhere",
       "<outer><tessik><document><contents>x</contents></document></tessik></outer>", kReleaseNotesPath,
       std::nullopt},
      {"names are compared exactly", "<Tessik><document><contents>x</contents></document></Tessik>",
       kReleaseNotesPath, std::nullopt},
      {"an unclosed element is bad XML", "<tessik><document><contents>x</contents>", kReleaseNotesPath,
       std::nullopt},
      {"text outside any element is bad XML", "No notes today", kReleaseNotesPath, std::nullopt},
      {"a broken tag is bad XML", "<tessik><document><contents>x</contents></document></tessik", kReleaseNotesPath,
       std::nullopt},
      {"an empty document", "", kReleaseNotesPath, std::nullopt},
      {"a document of whitespace only", " \n\t", kReleaseNotesPath, std::nullopt},
      {"a leading slash changes nothing", Page("x"), "/tessik/document/contents", "x"},
      {"a shorter path selects the element above", Page("<b>x</b>y"), "tessik/document", "xy"},
      {"an empty path selects nothing", Page("x"), "", std::nullopt},
      {"an empty name selects nothing", Page("x"), "tessik//contents", std::nullopt},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XmlStringValue(c.xml, c.path), c.value);
    EXPECT_EQ(ReleaseNotesOf(c.xml, c.path), c.value ? *c.value : std::string(kNoInformation));
  }
}

// The parser works on a copy: the text handed in is left as it was, and a
// zero byte inside it ends the document there.
TEST(ReleaseNotes, TheTextIsNotChangedAndAZeroEndsIt) {
  const std::string page = Page("&lt;p&gt;kept&lt;/p&gt;");
  const std::string before = page;
  EXPECT_EQ(ReleaseNotesOf(page), "<p>kept</p>");
  EXPECT_EQ(page, before);

  std::string cut = Page("x");
  cut.insert(cut.find("<contents>"), 1, '\0');
  EXPECT_EQ(XmlStringValue(cut, kReleaseNotesPath), std::nullopt);
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Elements nested deeper than the reader takes make the page unreadable
// rather than exhausting the stack; what hides tag ends from the parser
// (attribute values, comments, CDATA) does not hide nesting from the limit,
// and wide pages of many elements are not taken for deep ones.
TEST(ReleaseNotes, DeepNestingIsRefusedWideIsNot) {
  const std::size_t limit = upgrader::kMaxReleaseNotesNesting;
  // The root, the document and the contents are three levels.
  const std::string atLimit = "<tessik><document><contents>" + Repeat("<i>", limit - 3) + "deep" +
                              Repeat("</i>", limit - 3) + "</contents></document></tessik>";
  const std::string overLimit = "<tessik><document><contents>" + Repeat("<i>", limit - 2) + "deep" +
                                Repeat("</i>", limit - 2) + "</contents></document></tessik>";
  struct Case {
    const char* what;
    std::string xml;
    std::optional<std::string> value;
  };
  // Well-formed pages nested `levels` deep below the contents by `open` and
  // "</a>": a reader that missed the nesting would find "deep" in them.
  auto nested = [](const std::string& open, std::size_t levels) {
    return "<tessik><document><contents>" + Repeat(open, levels) + "deep" + Repeat("</a>", levels) +
           "</contents></document></tessik>";
  };
  const Case cases[] = {
      {"nested to the limit", atLimit, "deep"},
      {"one level deeper", overLimit, std::nullopt},
      {"a flood of open tags", "<tessik><document><contents>" + Repeat("<a>", 200000), std::nullopt},
      {"tag ends inside attribute values", nested("<a x=\"/>\" y='</a>'>", limit), std::nullopt},
      {"closing tags inside comments", nested("<a><!--</a></a>-->", limit), std::nullopt},
      {"closing tags inside CDATA", nested("<a><![CDATA[</a></a>]]>", limit), std::nullopt},
      {"closing tags inside processing instructions", nested("<a><?pi </a></a>?>", limit), std::nullopt},
      {"the same pages within the limit", nested("<a x=\"/>\"><!--</a>--><![CDATA[</a>]]><?pi </a>?>", limit - 3),
       Repeat("</a>", limit - 3) + "deep"},
      {"many empty elements side by side", Page(Repeat("<br/>", 5000) + "wide"), "wide"},
      {"many closed elements side by side", Page(Repeat("<p a=\"1\">x</p>", 5000)), Repeat("x", 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XmlStringValue(c.xml, kReleaseNotesPath), c.value);
  }
}

// Nesting hidden from a reading that does not follow the parser's grammar:
// the hostile server's page gives no notes instead of overflowing the stack,
// and every construct is read at the limit and refused one level deeper.
TEST(ReleaseNotes, HiddenNestingIsCountedAsTheParserNests) {
  const std::string hostile = "<tessik><document><contents>" + xml_cases::HiddenByDoctypeSubsets();
  EXPECT_EQ(XmlStringValue(hostile, kReleaseNotesPath), std::nullopt);
  EXPECT_EQ(ReleaseNotesOf(hostile), kNoInformation);

  // The root, the document and the contents are three levels.
  const std::size_t limit = upgrader::kMaxReleaseNotesNesting;
  for (const xml_cases::NestingConstruct& construct : xml_cases::kNestingConstructs) {
    SCOPED_TRACE(construct.what);
    EXPECT_TRUE(XmlStringValue(Page(xml_cases::Nested(construct, limit - 3)), kReleaseNotesPath).has_value());
    EXPECT_EQ(XmlStringValue(Page(xml_cases::Nested(construct, limit - 2)), kReleaseNotesPath), std::nullopt);
  }
}

// The inputs kept from the release-notes fuzzer, and its seeds, through the
// fuzzer's body: none may crash, trip a sanitizer or find the reader at odds
// with itself. The seeds are notes pages, so each must give notes.
TEST(ReleaseNotes, FuzzerKeptInputs) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / "release_notes";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const std::size_t replayed =
      testing_support::ReplayKeptInputs(dir, [](const std::string& name, const std::string& input) {
        SCOPED_TRACE(name);
        release_notes_fuzz::FuzzReleaseNotes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        if (name.rfind("seed-", 0) == 0) {
          EXPECT_TRUE(XmlStringValue(input, "tessik/document").has_value()) << "seed is not a notes page";
        }
      });
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace

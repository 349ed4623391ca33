// What reading an update document costs in memory: documents under the body
// cap that would make the parser or the kept lists take far more than a
// real document needs are refused as unusable, and no document makes the
// library hold more than kPeakBound at once. This program replaces the
// global allocation functions to measure the peak, so it is a program of its
// own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "AllocationPeak.h"
#include "UpdateHelpers.h"
#include "UpdateInfo.h"
#include "XmlGuard.h"
#include "update_test_support.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The most that reading one document may hold above what lived before.
constexpr std::size_t kPeakBound = 64 * kMiB;

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string WithChildren(const std::string& children) {
  return "<description version=\"3.2.5\">" + children + "</description>";
}

// The heaviest document the library reads: as many modules as the node
// limit lets in (each is an element and three attributes), with values long
// enough to fill the body cap, all of them kept.
std::string HeaviestReadable() {
  const std::size_t modules = (updater::kMaxXmlNodes - 2) / 4;
  const std::string value(68, 'v');
  std::string text = "<description version=\"3.2.5\">";
  for (std::size_t i = 0; i < modules; ++i) {
    text += "<module filename=\"" + value + "\" path=\"" + value + "\" md5hash=\"" + value + "\"/>";
  }
  return text + "</description>";
}

struct DocumentCase {
  const char* what;
  std::string text;
  int code;
};

// Loads `text` into a fresh document and returns the peak growth.
std::size_t PeakOfLoad(const std::string& text, int& code) {
  testing_support::AllocationPeak peak;
  {
    RemoteUpdateInfo info;
    code = info.Load(text);
  }
  return peak.Growth();
}

TEST(UpdateDocumentMemory, DocumentsThatWouldCostTooMuchAreRefused) {
  const DocumentCase cases[] = {
      {"800,000 empty elements, each followed by text", WithChildren(Repeat("<a/>x", 800000)),
       PLUVET_UNUSABLE_DOCUMENT},
      {"a million empty elements", WithChildren(Repeat("<a/>", 1000000)), PLUVET_UNUSABLE_DOCUMENT},
      {"280,000 store addresses", WithChildren(Repeat("<appStoreUrl/>", 280000)), PLUVET_UNUSABLE_DOCUMENT},
      {"700,000 attributes on the root", "<description version=\"3.2.5\"" + Repeat(" a=''", 700000) + "/>",
       PLUVET_UNUSABLE_DOCUMENT},
      {"300,000 empty CDATA sections", WithChildren(Repeat("<![CDATA[]]>", 300000)), PLUVET_UNUSABLE_DOCUMENT},
      {"a version of 1.9 million parts", "<description version=\"" + Repeat("1.", 1900000) + "1\"/>",
       PLUVET_UNUSABLE_DOCUMENT},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.text.size(), kMaxDocumentBytes);
    int code = -1;
    const std::size_t growth = PeakOfLoad(c.text, code);
    std::printf("peak growth of %s: %zu bytes\n", c.what, growth);
    EXPECT_EQ(code, c.code);
    EXPECT_LT(growth, kPeakBound);
  }
}

TEST(UpdateDocumentMemory, DocumentsWithinTheLimitsAreReadWithinTheBound) {
  // The root and its version are two nodes.
  const DocumentCase cases[] = {
      {"nodes up to the limit", WithChildren(Repeat("<a/>", updater::kMaxXmlNodes - 2)), PLUVET_OK},
      {"one node more", WithChildren(Repeat("<a/>", updater::kMaxXmlNodes - 1)), PLUVET_UNUSABLE_DOCUMENT},
      {"the heaviest document read", HeaviestReadable(), PLUVET_OK},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.text.size(), kMaxDocumentBytes);
    int code = -1;
    const std::size_t growth = PeakOfLoad(c.text, code);
    std::printf("peak growth of %s (%zu bytes): %zu bytes\n", c.what, c.text.size(), growth);
    EXPECT_EQ(code, c.code);
    EXPECT_LT(growth, kPeakBound);
  }
  RemoteUpdateInfo info;
  ASSERT_EQ(info.Load(HeaviestReadable()), PLUVET_OK);
  EXPECT_EQ(info.m_vecModules.size(), (updater::kMaxXmlNodes - 2) / 4);
}

// The whole query, as the issue measured it: fetched from the update server,
// prepared, read and compared.
class UpdateQueryMemoryTest : public update_test::UpdateServerTest {};

TEST_F(UpdateQueryMemoryTest, AQueryOfAHeavyDocumentStaysBounded) {
  const DocumentCase cases[] = {
      {"a million empty elements", WithChildren(Repeat("<a/>", 1000000)), PLUVET_UNUSABLE_DOCUMENT},
      {"a version of 1.9 million parts", "<description version=\"" + Repeat("1.", 1900000) + "1\"/>",
       PLUVET_UNUSABLE_DOCUMENT},
      {"the heaviest document read", HeaviestReadable(), PLUVET_OK},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(c.text);
    bool need = true;
    std::string local = "3.2.1";
    std::string remote;
    int flags = 0;
    GetUpdateInfo().Clear();
    int code = -1;
    std::size_t growth = 0;
    {
      testing_support::AllocationPeak peak;
      code = GetUpdateInfo().QueryNeedUpgrade(need, local, remote, flags);
      growth = peak.Growth();
    }
    std::printf("peak growth of the query of %s: %zu bytes\n", c.what, growth);
    EXPECT_EQ(code, c.code);
    EXPECT_LT(growth, kPeakBound);
  }
}

}  // namespace

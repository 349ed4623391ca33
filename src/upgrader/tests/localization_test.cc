// The localization table: the strings-file format, recovery from malformed
// entries, the table's place in the upgrader bundle, and the bundle's own
// English table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TempDir.h"
#include "UpdaterPlatform.h"
#include "UpgraderLinux.h"
#include "hand_over_support.h"

namespace {

using testing_support::TempDir;

// Writes `content` to a strings file in a temporary folder and loads it through the product's own
// loader, so each case reads the table exactly as the upgrader would.
std::unique_ptr<upgrader::ILocalization> Load(const std::string& content) {
  TempDir dir;
  hand_over_test::WriteFile(dir.file("InfoPlist.strings"), content);
  return upgrader::LoadLocalization(dir.file("InfoPlist.strings"));
}

TEST(Localization, ReadsEntriesWithCommentsWhitespaceAndEscapes) {
  const auto table = Load(
      "\xEF\xBB\xBF/* A table\n   of texts. */\n"
      "\"plain\" = \"Plain text\";\n"
      "// a line comment \"ignored\" = \"no\";\n"
      "  \"spaced\"\n\t=\n  \"over lines\"  ;\n"
      "\"packed\"=\"tight\";\"next\"/* between */=// here\n\"after comments\";\n"
      "\"escapes\" = \"q\\\" b\\\\ n\\n t\\t r\\r\";\n"
      "\"unicode\" = \"\\U00e9\\U20AC \\UD83D\\uDE00\";\n"
      "\"semicolon\" = \"a; b\";\n"
      "\"empty\" = \"\";\n"
      "\"twice\" = \"first\";\n\"twice\" = \"second\";\n"
      "\"utf8\" = \"d\xC3\xA9j\xC3\xA0\";\n"
      "\"format\" = \"Version %s is here\";");
  // "ignored" and "absent" both expect empty text: a key the table never got reads the same as an
  // empty value, and for "twice" the later entry wins.
  const std::map<std::string, std::string> expected = {
      {"plain", "Plain text"},
      {"ignored", ""},
      {"spaced", "over lines"},
      {"packed", "tight"},
      {"next", "after comments"},
      {"escapes", "q\" b\\ n\n t\t r\r"},
      {"unicode", "\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"semicolon", "a; b"},
      {"empty", ""},
      {"twice", "second"},
      {"utf8", "d\xC3\xA9j\xC3\xA0"},
      {"format", "Version %s is here"},
      {"absent", ""},
  };
  for (const auto& [key, text] : expected) EXPECT_EQ(table->Text(key), text) << key;
}

TEST(Localization, AMalformedEntryIsSkippedToItsSemicolonAndTheOthersStay) {
  const struct {
    const char* name;
    const char* entry;
  } broken[] = {
      {"no equals sign", "\"bad\" \"value\";"},
      {"unquoted key", "bad = \"value\";"},
      {"unquoted value", "\"bad\" = value;"},
      {"unknown escape", "\"bad\" = \"a\\q; b\";"},
      {"short unicode escape", "\"bad\" = \"\\U12\";"},
      {"lone low surrogate", "\"bad\" = \"\\UDC00\";"},
      {"high surrogate alone", "\"bad\" = \"\\UD83D x\";"},
      {"missing value", "\"bad\" = ;"},
      {"two values", "\"bad\" = \"a\" \"b\";"},
      {"stray text", "garbage here;"},
      {"semicolon only", ";"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    // Each malformed entry sits between two good ones, so the case shows the loader resumes after
    // the bad entry's ";" without losing its neighbours.
    const auto table = Load(std::string("\"before\" = \"one\";\n") + b.entry + "\n\"after\" = \"two\";\n");
    EXPECT_EQ(table->Text("before"), "one");
    EXPECT_EQ(table->Text("after"), "two");
    EXPECT_EQ(table->Text("bad"), "");
  }
  // Without its ";" an entry runs into the next one, which goes with it;
  // the text at the end without one is lost alone.
  const auto table = Load("\"a\" = \"1\"\n\"b\" = \"2\";\n\"c\" = \"3\";\n\"d\" = \"4\"");
  EXPECT_EQ(table->Text("a"), "");
  EXPECT_EQ(table->Text("b"), "");
  EXPECT_EQ(table->Text("c"), "3");
  EXPECT_EQ(table->Text("d"), "");
  // An unterminated text ends the table; what came before stays.
  EXPECT_EQ(Load("\"a\" = \"1\";\n\"b\" = \"open")->Text("a"), "1");
  // The unclosed block comment runs to the end of the file, hiding "b".
  EXPECT_EQ(Load("\"a\" = \"1\";\n/* open comment \"b\" = \"2\";")->Text("b"), "");
}

TEST(Localization, AnUnreadableFileGivesAnEmptyTable) {
  TempDir dir;
  // Both a missing file and a folder must still give a non-null table, so callers can read texts
  // without a null check.
  for (const std::string& path : {dir.file("missing.strings"), dir.path()}) {
    const auto table = upgrader::LoadLocalization(path);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Text("message.error.update"), "");
  }
}

TEST(Localization, TheDefaultTableIsInTheBundlesResources) {
  const struct {
    const char* executable;
    const char* table;
  } cases[] = {
      {"/x/Tarrowin.app/Contents/MacOS/Tarrowin", "/x/Tarrowin.app/Contents/Resources/InfoPlist.strings"},
      {"/Tarrowin", ""},  // no parent folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    hand_over_test::ScriptedProgram program(c.executable);
    // The fake program is installed only around the call and removed before the check, so no later
    // case or failed expectation leaves the global pointing at this loop's local object.
    updater::SetRunningProgram(&program);
    const std::string path = upgrader::DefaultLocalizationPath();
    updater::SetRunningProgram(nullptr);
    // The table sits beside the executable's folder: from .../Contents/MacOS/Tarrowin up to
    // Contents, then Resources/InfoPlist.strings; an executable at the root has no such folder and
    // gives "".
    EXPECT_EQ(path, c.table);
  }
}

TEST(Localization, TheBundlesTableHasATextForEveryKey) {
  // Reads the table shipped in the bundle's resources, not a test sample.
  const auto table = upgrader::LoadLocalization(std::string(UPGRADER_RESOURCES_DIR) + "/InfoPlist.strings");
  for (const char* key :
       {"message.error.update", "message.error.updateinfo", "message.error.invalidfile", "message.error.authFail",
        "message.error.opensetup", "message.error.extractfile", "message.error.replacefile",
        "message.mas.migration.info.title", "message.mas.migration.info", "message.mas.migration.alert.title",
        "message.mas.migration.alert", "message.mas.migration.button.update", "message.mas.migration.button.cancel",
        "message.mas.migration.cancel", "dialog.inform.version", "message.error.productversion"}) {
    // A missing key reads as empty, so an empty text here means the shipped table lacks that
    // message.
    EXPECT_FALSE(table->Text(key).empty()) << key;
  }
  const std::string version = table->Text("dialog.inform.version");
  // For "Version %s is here", the first "%", the last "%" and "%s" all sit at 8; any second "%",
  // even "%%", would move the last one and fail.
  EXPECT_NE(version.find("%s"), std::string::npos);
  EXPECT_EQ(version.find('%'), version.find("%s"));
  EXPECT_EQ(version.rfind('%'), version.find("%s")) << "exactly one placeholder";
  EXPECT_EQ(table->Text("update.summary.url"), "/pelox/KAVO/osx/release_notes.xml");
  EXPECT_EQ(table->Text("update.summary.url.silent"), "/pelox/KAVO/osx/release_notes_silent.xml");
}

}  // namespace

// The in-place install: the downloaded archive is checked, unpacked without
// privileges into a work folder, and its client bundle takes the installed
// one's place, which is set aside until the new one is in and put back when
// the move fails. The install path comes from the client's record only when
// the record plainly names an installed client.
#include <cstdio>

#include "install_test_support.h"

namespace {

using namespace install_test;
using upgrader::upgraderAppDelegate;

class InPlaceTest : public InstalledClientTest {};

TEST_F(InPlaceTest, ReplacesTheInstalledBundleAndRelaunchesIt) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));

  ASSERT_EQ(0, Run());

  EXPECT_EQ(1u, RequestsFor(kArchivePath));
  EXPECT_EQ("new", Marker(AppPath()));
  EXPECT_EQ(fs::path("MacOS"), fs::read_symlink(AppPath() + "/Contents/Current"));
  // The installed bundle is the group's to change: 775 throughout.
  EXPECT_EQ(0775, ModeOf(AppPath() + "/Contents/MacOS/Kavo"));
  EXPECT_EQ(0775, ModeOf(AppPath() + "/Contents/Resources/marker.txt"));
  EXPECT_EQ(AppPath(), controller_->appPath());
  EXPECT_EQ((std::vector<std::string>{AppPath()}), ui_.installed);
  ASSERT_EQ(1u, Launches().size());
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_EQ(AppPath() + "/Contents/MacOS/Kavo", Launches()[0].program);
  // The download with its folder, the record, the work folder and the
  // earlier bundle are gone; nothing else came into the install folder.
  EXPECT_TRUE(DownloadedInOwnFolder("Kavo-2.0.tar.gz"));
  EXPECT_FALSE(fs::exists(fs::path(controller_->downloadPath()).parent_path()));
  EXPECT_FALSE(fs::exists(RecordPath()));
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
  EXPECT_EQ((std::vector<std::string>{"Kavo.app"}), hand_over_test::Names(apps_.path()));
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}), pauses_);
  EXPECT_TRUE(ui_.alerts.empty());
}

TEST_F(InPlaceTest, AnEscapedAddressIsFetchedAndStoredUnderASafeName) {
  // A link with a blank, a non-ASCII letter and a query: fetched escaped,
  // stored under its sanitised last path component.
  const std::string served = "/files/Kavo%20neu%C3%A9.tar.gz";
  peer_.Route("GET", served, testing_peers::HttpReply::Ok(archive_));
  ServeDocument("updateLink=\"" + peer_.Url("/files/Kavo neu\xC3\xA9.tar.gz?v=2") + "\"");

  ASSERT_EQ(0, Run());

  EXPECT_EQ(1u, RequestsFor(served));
  EXPECT_TRUE(DownloadedInOwnFolder("Kavo_20neu_C3_A9.tar.gz"));
  EXPECT_EQ("new", Marker(AppPath()));
}

// ---- the digest -------------------------------------------------------------

struct DigestCase {
  const char* name;
  // The document's update hash; "@" stands for the archive's own digest,
  // "@@" for it in capitals.
  std::string hash;
  bool installs;
  bool checkLogged;  // the missing check is logged
};

class DigestTest : public InPlaceTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestTest, OnlyAMatchingOrMissingDigestInstalls) {
  const DigestCase& c = GetParam();
  std::string hash = c.hash;
  if (hash == "@") hash = Md5Hex(archive_);
  if (hash == "@@") hash = Upper(Md5Hex(archive_));
  ServeUpdate(kArchivePath, archive_, hash);

  const int status = Run();

  if (c.installs) {
    EXPECT_EQ(0, status);
    EXPECT_EQ("new", Marker(AppPath()));
    EXPECT_TRUE(ui_.alerts.empty());
  } else {
    EXPECT_EQ(-1, status);
    EXPECT_EQ("old", Marker(AppPath()));
    ASSERT_EQ(1u, ui_.alerts.size());
    EXPECT_EQ("message.error.update", ui_.alerts[0].alert.title);
    EXPECT_EQ("message.error.invalidfile", ui_.alerts[0].alert.text);
    EXPECT_EQ(upgrader::AlertStyle::kWarning, ui_.alerts[0].alert.style);
    EXPECT_TRUE(ui_.alerts[0].alert.buttons.empty());
    EXPECT_TRUE(Relaunched(AppPath()));
    // Refused before any privileged change of the installed bundle.
    EXPECT_TRUE(rights_.CallsOf("/bin/mv").empty());
    EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
  }
  bool logged = false;
  for (const std::string& message : log_.messages) logged |= message.find("not checked") != std::string::npos;
  EXPECT_EQ(c.checkLogged, logged);
}

INSTANTIATE_TEST_SUITE_P(
    Digests, DigestTest,
    ::testing::Values(DigestCase{"matching", "@", true, false}, DigestCase{"matching_in_capitals", "@@", true, false},
                      DigestCase{"another_file", "0123456789abcdef0123456789abcdef", false, false},
                      DigestCase{"none", "", true, true}, DigestCase{"too_short", "0123456789abcdef", true, true},
                      DigestCase{"not_hexadecimal", "0123456789abcdef0123456789abcdeg", true, true}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

// ---- the move ---------------------------------------------------------------

// Whether the failing move ran (and left part or all of the new bundle in
// place) or was refused before it ran.
class FailedMoveTest : public InPlaceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedMoveTest, PutsTheEarlierBundleBack) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  rights_.failingCallRuns = GetParam();
  // The second move: the unpacked bundle into the installed one's place.
  rights_.failIf = [this](const std::string& tool, const std::vector<std::string>& arguments) {
    return tool == "/bin/mv" && arguments.size() == 4 && arguments[3] == AppPath() &&
           arguments[2].find("/.upgrader-") != std::string::npos;
  };

  EXPECT_EQ(-1, Run());

  EXPECT_EQ("old", Marker(AppPath()));
  ASSERT_EQ(1u, ui_.alerts.size());
  EXPECT_EQ("message.error.replacefile", ui_.alerts[0].alert.text);
  EXPECT_TRUE(Logged("Warning: error moving Kavo.app file."));
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_EQ((std::vector<std::string>{"Kavo.app"}), hand_over_test::Names(apps_.path()));
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Moves, FailedMoveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ran_and_reported_failure" : "refused");
                         });

TEST_F(InPlaceTest, AFailedMoveAsideLeavesTheInstalledBundleAlone) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  // The first move, with and without the sudo fallback.
  rights_.failIf = [this](const std::string& tool, const std::vector<std::string>& arguments) {
    return tool == "/bin/mv" && arguments.size() == 4 && arguments[2] == AppPath();
  };

  EXPECT_EQ(-1, Run());

  EXPECT_EQ("old", Marker(AppPath()));
  const auto moves = rights_.CallsOf("/bin/mv");
  ASSERT_EQ(2u, moves.size());
  EXPECT_FALSE(moves[0].withSudo);
  EXPECT_TRUE(moves[1].withSudo);
  ASSERT_EQ(1u, ui_.alerts.size());
  EXPECT_EQ("message.error.replacefile", ui_.alerts[0].alert.text);
  EXPECT_TRUE(Logged("Warning: error moving Kavo.app file."));
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
}

TEST_F(InPlaceTest, AnEarlierBundleThatCannotBeRemovedDoesNotStopTheInstall) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  rights_.failing["/bin/rm"] = -1;

  ASSERT_EQ(0, Run());

  EXPECT_EQ("new", Marker(AppPath()));
  const auto removals = rights_.CallsOf("/bin/rm");
  ASSERT_EQ(2u, removals.size());
  EXPECT_TRUE(removals[1].withSudo);
  EXPECT_TRUE(Relaunched(AppPath()));
}

// ---- the install record -----------------------------------------------------

struct RecordCase {
  const char* name;
  // The record's text; "<root>" stands for the test's root folder.
  std::string record;
};

class BadRecordTest : public InPlaceTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(BadRecordTest, IsIgnoredAndTheDefaultBundleIsReplaced) {
  // Another client elsewhere, reachable through each bad record in some way.
  const std::string elsewhere = Root() + "/elsewhere/Kavo.app";
  MakeInstalled(elsewhere, "elsewhere");
  MakeInstalled(Root() + "/elsewhere/Other.app", "other");
  fs::create_directories(Root() + "/link");
  fs::create_directory_symlink(elsewhere, Root() + "/link/Kavo.app");
  fs::create_directory_symlink(Root() + "/elsewhere", Root() + "/via");
  WriteFile(Root() + "/file/Kavo.app", "a file");
  std::string record = GetParam().record;
  for (std::size_t at = record.find("<root>"); at != std::string::npos; at = record.find("<root>"))
    record.replace(at, 6, Root());
  WriteRecord(record);
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));

  ASSERT_EQ(0, Run());

  EXPECT_EQ(AppPath(), controller_->appPath());
  EXPECT_EQ("new", Marker(AppPath()));
  EXPECT_EQ("elsewhere", Marker(elsewhere));
  EXPECT_EQ("other", Marker(Root() + "/elsewhere/Other.app"));
  EXPECT_TRUE(fs::is_symlink(Root() + "/link/Kavo.app"));
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_FALSE(fs::exists(RecordPath()));
  // Neither was the reachability check pointed at the recorded path.
  for (const auto& call : rights_.CallsOf("/bin/chmod")) EXPECT_EQ(AppPath(), call.arguments.back());
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecordTest,
    ::testing::Values(RecordCase{"relative", "elsewhere/Kavo.app\n"},
                      RecordCase{"dot_dot", "<root>/link/../elsewhere/Kavo.app\n"},
                      RecordCase{"dot", "<root>/elsewhere/./Kavo.app\n"},
                      RecordCase{"symbolic_link", "<root>/link/Kavo.app\n"},
                      RecordCase{"link_on_the_way", "<root>/via/Kavo.app\n"},
                      RecordCase{"link_on_the_way_with_a_slash", "<root>/via/Kavo.app/\n"},
                      RecordCase{"another_name", "<root>/elsewhere/Other.app\n"},
                      RecordCase{"missing_folder", "<root>/missing/Kavo.app\n"},
                      RecordCase{"a_file", "<root>/file/Kavo.app\n"},
                      RecordCase{"empty", ""}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(InPlaceTest, AValidRecordNamesTheBundleToReplaceWithItsCaseKept) {
  const std::string elsewhere = Root() + "/Elsewhere/kavo.app";
  MakeInstalled(elsewhere, "elsewhere");
  WriteRecord(elsewhere + "/\nsecond line\n");
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));

  ASSERT_EQ(0, Run());

  EXPECT_EQ(elsewhere, controller_->appPath());
  EXPECT_EQ("new", Marker(elsewhere));
  EXPECT_EQ("old", Marker(AppPath()));
  EXPECT_TRUE(Relaunched(elsewhere));
  EXPECT_EQ((std::vector<std::string>{"kavo.app"}), hand_over_test::Names(Root() + "/Elsewhere"));
  EXPECT_FALSE(fs::exists(RecordPath()));
}

// ---- the download's place ---------------------------------------------------

// The client's own files in the sandbox data folder, whatever the download
// link's last part names: the download goes into a folder of its own.
struct ClientDataCase {
  const char* name;
  std::string linkName;  // the link's last part
  bool digestMatches;
};

class ClientDataTest : public InPlaceTest, public ::testing::WithParamInterface<ClientDataCase> {};

TEST_P(ClientDataTest, IsNeitherOverwrittenNorRemovedByTheDownload) {
  const ClientDataCase& c = GetParam();
  // The record names a client elsewhere, so that an install shows that the
  // record was read as the client wrote it.
  const std::string elsewhere = Root() + "/elsewhere/Kavo.app";
  MakeInstalled(elsewhere, "elsewhere");
  WriteRecord(elsewhere + "\n");
  WriteFile(SandboxFolder() + "/messages.db", "the client's messages");
  WriteFile(SandboxFolder() + "/preferences", "the client's preferences");
  WriteFile(SandboxFolder() + "/attachments/photo.jpg", "a photo");
  WriteFile(Root() + "/outside.txt", "outside");
  fs::create_symlink(Root() + "/outside.txt", SandboxFolder() + "/shortcut");
  const auto before = hand_over_test::Snapshot(SandboxFolder());
  const std::string path = "/files/" + c.linkName;
  ServeUpdate(path, archive_, c.digestMatches ? Md5Hex(archive_) : Md5Hex("another archive"));

  const int status = Run();

  EXPECT_EQ(1u, RequestsFor(path));
  auto expected = before;
  if (c.digestMatches) {
    EXPECT_EQ(0, status);
    EXPECT_EQ("new", Marker(elsewhere));
    // The record is used up by the install, as ever.
    expected.erase("inst_path.log");
  } else {
    EXPECT_EQ(-1, status);
    EXPECT_EQ("elsewhere", Marker(elsewhere));
    ASSERT_EQ(1u, ui_.alerts.size());
    EXPECT_EQ("message.error.invalidfile", ui_.alerts[0].alert.text);
  }
  EXPECT_EQ("old", Marker(AppPath()));
  // Nothing else came, went or changed, and the download's folder is gone.
  EXPECT_EQ(expected, hand_over_test::Snapshot(SandboxFolder()));
  EXPECT_EQ("outside", ReadFile(Root() + "/outside.txt"));
  // It was downloaded beside none of them, under the link's name.
  EXPECT_TRUE(DownloadedInOwnFolder(c.linkName == "inst_path.log" ? "download" : c.linkName));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClientDataTest,
    ::testing::Values(ClientDataCase{"messages_db", "messages.db", true},
                      ClientDataCase{"messages_db_wrong_digest", "messages.db", false},
                      ClientDataCase{"install_record", "inst_path.log", true},
                      ClientDataCase{"install_record_wrong_digest", "inst_path.log", false},
                      ClientDataCase{"preferences", "preferences", true},
                      ClientDataCase{"a_link_out_wrong_digest", "shortcut", false},
                      ClientDataCase{"a_folder", "attachments", true}),
    [](const ::testing::TestParamInfo<ClientDataCase>& info) { return std::string(info.param.name); });

// ---- unpacking --------------------------------------------------------------

struct ArchiveCase {
  const char* name;
  std::vector<Entry> entries;
  std::string rawBytes;  // served instead of an archive of `entries` when set
};

std::vector<Entry> With(std::vector<Entry> entries, const Entry& more) {
  entries.push_back(more);
  return entries;
}

class BadArchiveTest : public InPlaceTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(BadArchiveTest, EndsWithTheExtractFileErrorAndKeepsTheBundle) {
  const ArchiveCase& c = GetParam();
  const std::string bytes = c.rawBytes.empty() ? Archive(c.entries) : c.rawBytes;
  ServeUpdate(kArchivePath, bytes, Md5Hex(bytes));

  EXPECT_EQ(-1, Run());

  EXPECT_EQ("old", Marker(AppPath()));
  ASSERT_EQ(1u, ui_.alerts.size());
  EXPECT_EQ("message.error.extractfile", ui_.alerts[0].alert.text);
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_TRUE(rights_.CallsOf("/bin/mv").empty());
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
  EXPECT_FALSE(fs::exists(SandboxFolder() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(SandboxFolder() + "/Kavo.app"));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, BadArchiveTest,
    ::testing::Values(ArchiveCase{"another_bundle", BundleEntries("new", "Other.app/"), ""},
                      ArchiveCase{"bundle_is_a_file", {{Entry::kFile, "Kavo.app", "a file"}}, ""},
                      ArchiveCase{"bundle_is_a_link",
                                  With(BundleEntries("new", "Real.app/"), {Entry::kSymlink, "Kavo.app", "Real.app"}),
                                  ""},
                      ArchiveCase{"climbing_out",
                                  With(BundleEntries("new"), {Entry::kFile, "../escaped.txt", "x"}), ""},
                      ArchiveCase{"link_leading_out",
                                  With(BundleEntries("new"), {Entry::kSymlink, "Kavo.app/Contents/Up", "../../.."}),
                                  ""},
                      ArchiveCase{"not_an_archive", {}, "this is no archive at all"}),
    [](const ::testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.name); });

// An archive of 1 GiB of zeros, about 1 MiB packed, whose digest the
// document gives (a document over plain HTTP vouches for nothing): refused
// once it would unpack past its bound, with the unpack folder gone and little
// written.
TEST_F(InPlaceTest, AnArchiveThatUnpacksFarPastItsSizeIsRefused) {
  const std::string packed = scratch_.path() + "/zeros.tar.gz";
  ASSERT_TRUE(hand_over_test::WriteStreamedTar(
      packed, {{"Kavo.app/", 0, '\0', false, true}, {"Kavo.app/Contents/zeros", 1024LL * 1024 * 1024}}));
  const std::string bytes = ReadFile(packed);
  ASSERT_LT(bytes.size(), 2u * 1024 * 1024);
  ServeUpdate(kArchivePath, bytes, Md5Hex(bytes));

  const long long before = hand_over_test::BytesWrittenByProcess();
  EXPECT_EQ(-1, Run());
  const long long written = hand_over_test::BytesWrittenByProcess() - before;

  ASSERT_EQ(1u, ui_.alerts.size());
  EXPECT_EQ("message.error.extractfile", ui_.alerts[0].alert.text);
  EXPECT_EQ("old", Marker(AppPath()));
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_TRUE(rights_.CallsOf("/bin/mv").empty());
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
  // Everything this process wrote meanwhile: the download (about 1 MiB),
  // and what was unpacked before the refusal.
  std::printf("[ figures  ] archive %zu bytes; %lld bytes written by the whole run\n", bytes.size(), written);
  EXPECT_LT(written, 48LL * 1024 * 1024);
}

TEST_F(InPlaceTest, ABundleLeftByAnEarlierAttemptDoesNotCount) {
  // An earlier attempt left a complete bundle in the sandbox folder; the
  // download holds none.
  MakeInstalled(SandboxFolder() + "/Kavo.app", "left over");
  const std::string bytes = Archive(BundleEntries("new", "Other.app/"));
  ServeUpdate(kArchivePath, bytes, Md5Hex(bytes));

  EXPECT_EQ(-1, Run());

  EXPECT_EQ("old", Marker(AppPath()));
  ASSERT_EQ(1u, ui_.alerts.size());
  EXPECT_EQ("message.error.extractfile", ui_.alerts[0].alert.text);
}

}  // namespace

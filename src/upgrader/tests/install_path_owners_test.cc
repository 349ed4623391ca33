// Which recorded bundle paths count for a user that acts on them: only those
// whose folders on the way no other user (the superuser aside) can change,
// judged by owners and modes. Rows that give a folder to another user need
// the superuser to run them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "InstallPath.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// A user id that is neither the test's nor the superuser's.
constexpr uid_t kOtherUser = 65534;

void Mode(const std::string& path, unsigned mode) {
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

void Owner(const std::string& path, uid_t owner) { ASSERT_EQ(0, ::lchown(path.c_str(), owner, -1)) << path; }

class OwnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Bundle());
    for (const std::string& folder : {A(), B(), Bundle()}) Mode(folder, 0755);
  }
  std::string A() const { return base_.path() + "/a"; }
  std::string B() const { return A() + "/b"; }
  std::string Bundle() const { return B() + "/Kavo.app"; }

  testing_support::TempDir base_;
};

struct OwnersCase {
  const char* name;
  std::function<void(OwnersTest&)> arrange;
  bool needsSuperuser;
  bool counts;
};

class OwnersTableTest : public OwnersTest, public ::testing::WithParamInterface<OwnersCase> {
 public:
  using OwnersTest::A;
  using OwnersTest::B;
  using OwnersTest::Bundle;
};

TEST_P(OwnersTableTest, CountsOnlyWhenNoOtherUserCanChangeTheWay) {
  const OwnersCase& c = GetParam();
  if (c.needsSuperuser && ::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs the superuser";
  c.arrange(*this);

  const std::string valid = upgrader::ValidInstallPath(Bundle() + "/\n", ::geteuid());

  EXPECT_EQ(c.counts ? Bundle() : std::string(), valid);
  EXPECT_EQ(c.counts, upgrader::AncestorsHeldBy(Bundle(), ::geteuid()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OwnersTableTest,
    ::testing::Values(
        OwnersCase{"folders_of_the_acting_user", [](OwnersTest&) {}, false, true},
        OwnersCase{"parent_writable_by_all", [](OwnersTest& t) { Mode(static_cast<OwnersTableTest&>(t).B(), 0777); },
                   false, false},
        OwnersCase{"grandparent_writable_by_all",
                   [](OwnersTest& t) { Mode(static_cast<OwnersTableTest&>(t).A(), 0757); }, false, false},
        OwnersCase{"parent_writable_by_its_group",
                   [](OwnersTest& t) { Mode(static_cast<OwnersTableTest&>(t).B(), 0775); }, false, false},
        // Others may add entries, but not rename or remove one of the acting
        // user's.
        OwnersCase{"sticky_parent_writable_by_all",
                   [](OwnersTest& t) { Mode(static_cast<OwnersTableTest&>(t).B(), 01777); }, false, true},
        // Only the folders on the way count: the bundle's own content is
        // replaced whole.
        OwnersCase{"bundle_writable_by_all",
                   [](OwnersTest& t) { Mode(static_cast<OwnersTableTest&>(t).Bundle(), 0777); }, false, true},
        OwnersCase{"sticky_parent_bundle_of_another_user",
                   [](OwnersTest& t) {
                     auto& s = static_cast<OwnersTableTest&>(t);
                     Mode(s.B(), 01777);
                     Owner(s.Bundle(), kOtherUser);
                   },
                   true, false},
        OwnersCase{"parent_of_another_user",
                   [](OwnersTest& t) { Owner(static_cast<OwnersTableTest&>(t).B(), kOtherUser); }, true, false},
        OwnersCase{"grandparent_of_another_user",
                   [](OwnersTest& t) { Owner(static_cast<OwnersTableTest&>(t).A(), kOtherUser); }, true, false},
        OwnersCase{"bundle_of_another_user_in_a_held_folder",
                   [](OwnersTest& t) { Owner(static_cast<OwnersTableTest&>(t).Bundle(), kOtherUser); }, true,
                   true}),
    [](const ::testing::TestParamInfo<OwnersCase>& info) { return std::string(info.param.name); });

// Folders of an ordinary user hold a path for that user, not for the
// superuser: tools run through sudo or pkexec must not act on it.
TEST_F(OwnersTest, FoldersOfAnOrdinaryUserDoNotHoldAPathForTheSuperuser) {
  uid_t owner = ::geteuid();
  if (owner == 0) {
    owner = kOtherUser;
    for (const std::string& folder : {A(), B(), Bundle()}) Owner(folder, owner);
    // The test's own folder stays the superuser's; it holds "a" for both.
  }

  EXPECT_EQ(Bundle(), upgrader::ValidInstallPath(Bundle(), owner));
  EXPECT_EQ(std::string(), upgrader::ValidInstallPath(Bundle(), 0));
  EXPECT_FALSE(upgrader::AncestorsHeldBy(Bundle(), 0));
}

// A link on the way is never held, whoever owns it; neither is a way that
// cannot be walked.
TEST_F(OwnersTest, ALinkOrAMissingComponentOnTheWayIsNotHeld) {
  fs::create_directory_symlink(B(), base_.path() + "/link");
  EXPECT_FALSE(upgrader::AncestorsHeldBy(base_.path() + "/link/Kavo.app", ::geteuid()));
  EXPECT_FALSE(upgrader::AncestorsHeldBy(B() + "/missing/Kavo.app", ::geteuid()));
  EXPECT_FALSE(upgrader::AncestorsHeldBy("relative/Kavo.app", ::geteuid()));
  EXPECT_TRUE(upgrader::AncestorsHeldBy(Bundle(), ::geteuid()));
}

}  // namespace

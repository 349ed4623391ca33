/*
 * Loads the built Selvidor shared library through a host module loader and checks its service
 * lookup and its lifecycle against a host core that counts registrations and keeps listeners. Each
 * test loads the module in SetUp, then finalizes and unloads it in TearDown, so a test that has
 * already finalized runs Finalize once more. ProcessHoldsOpen scans /proc/self/fd to tell whether
 * the pool's connection still keeps the database file open.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <Selvidor/IDataService.h>

#include "HostCore.h"
#include "ModuleLoader.h"
#include "StorageTestSupport.h"

namespace {

// Whether this process holds the file open.
bool ProcessHoldsOpen(const std::string& path) {
  char wanted[PATH_MAX];
  // realpath gives the canonical absolute form that readlink reports for open files, and it fails
  // when the file does not exist, which counts as not held.
  if (!realpath(path.c_str(), wanted)) return false;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    // One byte is kept free because readlink does not add a terminator. Entries that are not
    // links, such as . and .., fail and are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == wanted) found = true;
  }
  closedir(fds);
  return found;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.Load(SELVIDOR_LIBRARY_PATH)) << module.Error(); }
  void TearDown() override {
    module.Finalize();
    module.Unload();
  }

  storage_test::LibraryFolder library;
  host::CModuleLoader module;
  host::CHostCore core;
};

// The lookup compares all 16 bytes of the id: flipping one bit of the last byte already gives
// null. It works before Initialize and returns the same pointer each time.
TEST_F(ModuleTest, QueryServiceComparesEveryByte) {
  void* first = module.QueryService(&kavo::IID_DATA_SERVICE);  // also before Initialize
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(module.QueryService(&kavo::IID_DATA_SERVICE), first);

  kavo::_SERVICE_ID lastByte = kavo::IID_DATA_SERVICE;
  lastByte.bytes[15] ^= 0x01;
  EXPECT_EQ(module.QueryService(&lastByte), nullptr);
  EXPECT_EQ(module.QueryService(&kavo::IID_HOST_SERVICE), nullptr);
  EXPECT_EQ(module.QueryService(&kavo::thrift::IID_SESSION_SERVICE), nullptr);
}

TEST_F(ModuleTest, InitializeRegistersOnceAndFinalizeUnregistersAndClosesThePool) {
  // A null core is refused without registering anything.
  EXPECT_FALSE(module.Initialize(nullptr));
  EXPECT_EQ(core.RegistrationCount(), 0);
  ASSERT_TRUE(module.Initialize(&core));
  EXPECT_EQ(core.RegistrationCount(), 1);
  ASSERT_EQ(core.Listeners().size(), 1u);
  // The module's listener answers the finalize query with 1.
  EXPECT_EQ(core.Listeners()[0]->OnQueryFinalize(), 1);

  auto* service = static_cast<kavo::IDataService*>(module.QueryService(&kavo::IID_DATA_SERVICE));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->initialize("ModuleTest"));
  ASSERT_TRUE(service->login("module"));
  const std::string path = library.Database("ModuleTest", "module");
  storage_test::TestModel model("entries", "1");
  model.Add({{"text", Brantel::CVariant("queued")}});
  ASSERT_TRUE(service->saveDataAsync(&model));
  // An open descriptor on the file shows that the queued save has opened a pooled connection.
  EXPECT_TRUE(ProcessHoldsOpen(path));

  // Finalize unregisters the listener and closes the pool's connections, and the save that was
  // still queued is written before the service is taken down.
  module.Finalize();
  EXPECT_EQ(core.UnregistrationCount(), 1);
  EXPECT_TRUE(core.Listeners().empty());
  EXPECT_FALSE(ProcessHoldsOpen(path));  // the pool closed its connections
  // The queued save was written before the service went.
  EXPECT_EQ(storage_test::Query(path, "select text from entries;"),
            (std::vector<std::vector<std::string>>{{"queued"}}));

  // A second Finalize finds nothing to take down.
  module.Finalize();
  EXPECT_EQ(core.UnregistrationCount(), 1);
}

TEST_F(ModuleTest, FinalizeWithoutInitializeUnregistersNothing) {
  // Without an Initialize there is no registration to undo, and the module can still hand out its
  // service and initialize afterwards.
  module.Finalize();
  EXPECT_EQ(core.UnregistrationCount(), 0);
  // The module comes back on demand.
  EXPECT_NE(module.QueryService(&kavo::IID_DATA_SERVICE), nullptr);
  EXPECT_TRUE(module.Initialize(&core));
}

}  // namespace

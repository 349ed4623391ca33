// The communication module as the client application uses it: loaded with
// dlopen, initialised with the host's core, asked for services by identifier
// (directly and through the host core's route for module services), and
// finalised; and, in process, the module object's way to the host's safe
// invokers and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <Quorvane/IHostService.h>

#include "HostCore.h"
#include "ModuleLoader.h"
#include "Quorvane.h"
#include "host/HostConstants.h"

namespace {

using std::chrono::seconds;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.Load(QUORVANE_LIBRARY_PATH)) << module.Error(); }
  void TearDown() override {
    module.Finalize();
    module.Unload();
  }

  kavo::IHostService* HostTable() {
    return static_cast<kavo::IHostService*>(module.QueryService(&kavo::IID_HOST_SERVICE));
  }

  host::CModuleLoader module;
  host::CHostCore core;
};

TEST_F(ModuleTest, QueryServiceAnswersTheHostTableByEveryByte) {
  kavo::IHostService* table = HostTable();  // also before Initialize
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(HostTable(), table);
  EXPECT_EQ(table->getAPIHost(), kavo::kAPIHost);

  kavo::_SERVICE_ID lastByte = kavo::IID_HOST_SERVICE;
  lastByte.bytes[15] ^= 0x01;
  EXPECT_EQ(module.QueryService(&lastByte), nullptr);
  EXPECT_EQ(module.QueryService(&kavo::IID_DATA_SERVICE), nullptr);
  EXPECT_EQ(module.QueryService(nullptr), nullptr);
}

TEST_F(ModuleTest, InitializeStoresTheCoreAndFinalizeReleasesIt) {
  EXPECT_FALSE(module.Initialize(nullptr));
  EXPECT_EQ(core.RegistrationCount(), 0);
  ASSERT_TRUE(module.Initialize(&core));
  EXPECT_EQ(core.RegistrationCount(), 1);
  ASSERT_EQ(core.Listeners().size(), 1u);
  EXPECT_EQ(core.Listeners()[0]->OnQueryFinalize(), 1);

  // The host core answers module services (kind 2) from the loaded module.
  core.AddModuleRoute(kavo::kModuleKindCommunication,
                      [this](const kavo::_SERVICE_ID& id) { return module.QueryService(&id); });
  kavo::IHostService* table = HostTable();
  EXPECT_EQ(core.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_HOST_SERVICE), table);
  table->setAPIHost("Changed.Example");
  EXPECT_EQ(table->getAPIHost(), "changed.example");

  module.Finalize();
  EXPECT_EQ(core.UnregistrationCount(), 1);
  EXPECT_TRUE(core.Listeners().empty());
  core.ClearModuleRoutes();

  // A second Finalize deletes only a module object made for it, and
  // unregisters nothing.
  module.Finalize();
  EXPECT_EQ(core.UnregistrationCount(), 1);

  // After Finalize a new Initialize gets a new table with the default hosts.
  ASSERT_TRUE(module.Initialize(&core));
  EXPECT_EQ(core.RegistrationCount(), 2);
  kavo::IHostService* fresh = HostTable();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getAPIHost(), kavo::kAPIHost);
}

// In process: sessions and workers reach the host only through the module
// object and the core it stored.
class ModuleObjectTest : public ::testing::Test {
 protected:
  void TearDown() override { kavo::FinalizeModule(); }

  host::CHostCore core;
};

class Receiver : public kavo::ISafeInvokerEvent, public kavo::ITimerEvent {
 public:
  void OnSafeProc(void* value) override {
    value_ = value;
    thread_ = std::this_thread::get_id();
    ++calls_;
  }
  void OnTimerProc(const kavo::ITimer* timer) override {
    timer_ = timer;
    ++ticks_;
  }

  void* value_ = nullptr;
  std::thread::id thread_;
  std::atomic<int> calls_{0};
  const kavo::ITimer* timer_ = nullptr;
  std::atomic<int> ticks_{0};
};

TEST_F(ModuleObjectTest, WithoutACoreNothingReachesTheHost) {
  Receiver receiver;
  EXPECT_EQ(kavo::GetHostCore(), nullptr);
  EXPECT_EQ(kavo::CreateHostSafeInvoker(&receiver), nullptr);
  EXPECT_EQ(kavo::CreateHostTimer(&receiver), nullptr);
  // Asking made no module object.
  EXPECT_EQ(CSingletonT<kavo::CQuorvane>::m_sInstance, nullptr);

  EXPECT_FALSE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(nullptr));
  EXPECT_EQ(kavo::GetHostCore(), nullptr);
}

TEST_F(ModuleObjectTest, ASafeInvokerMadeThroughTheModuleDeliversOnTheMainLoop) {
  ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core));
  EXPECT_EQ(kavo::GetHostCore(), &core);

  Receiver receiver;
  std::unique_ptr<kavo::ISafeInvoker> invoker(kavo::CreateHostSafeInvoker(&receiver));
  ASSERT_NE(invoker, nullptr);
  int payload = 7;
  std::thread worker([&] { invoker->Invoke(&payload); });
  worker.join();
  ASSERT_TRUE(core.RunUntil([&] { return receiver.calls_ == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(receiver.value_, &payload);
  EXPECT_EQ(receiver.thread_, std::this_thread::get_id());

  std::unique_ptr<kavo::ITimer> timer(kavo::CreateHostTimer(&receiver));
  ASSERT_NE(timer, nullptr);
  timer->Start(1, 1);
  ASSERT_TRUE(core.RunUntil([&] { return receiver.ticks_ == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(receiver.timer_, timer.get());

  kavo::FinalizeModule();
  EXPECT_EQ(kavo::GetHostCore(), nullptr);
  EXPECT_EQ(core.UnregistrationCount(), 1);
}

}  // namespace

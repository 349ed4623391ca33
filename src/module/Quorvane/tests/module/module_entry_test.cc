// The communication module's entry as the client application meets it: the
// service identifiers it answers (through dlopen, as the application loads
// it), the Initialize and Finalize cycles, the command service that outlives
// Finalize (inert until the next Initialize binds it to the new session
// service), Finalize while commands and a poll are on the wire, and the
// names the received-data log gives result and operation ids.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/Variant.h>
#include <Quorvane/ICommanderService.h>
#include <Quorvane/IFileTransManager.h>
#include <Quorvane/IFileTransManagerOld.h>
#include <Quorvane/IFileTransService.h>
#include <Quorvane/IHostService.h>
#include <Quorvane/ISessionService.h>

#include "GatewayLogin.h"
#include "GatewayPolling.h"
#include "GatewayServices.h"
#include "HostCore.h"
#include "ModuleLoader.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "TestGateway.h"
#include "command/CommandNameReference.h"
#include "command/CommanderService.h"
#include "host/HostConstants.h"
#include "host/HostService.h"
#include "session/LoginCommands.h"
#include "session/QRSessionService.h"
#include "session/SessionService.h"
#include "transfer/FileTransService.h"

namespace {

using kavo::CKavoDataSet;
using kavo::_SERVICE_ID;
using kavo::thrift::CommanderCallback;
using kavo::thrift::ICommanderService;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_peers::GatewayAnswer;

constexpr seconds kWait(20);

// ---- The identifiers, byte for byte as the application stores them.

struct KnownService {
  const char* name;
  _SERVICE_ID id;
  // The class that answers it (its dynamic type's name, which holds across
  // the library boundary).
  const char* typeName;
};

const std::vector<KnownService>& KnownServices() {
  static const std::vector<KnownService> services = {
      {"host table",
       {{0xb2, 0x34, 0x11, 0xf9, 0x71, 0x1c, 0xc0, 0x47, 0x99, 0x07, 0xb1, 0x7b, 0x1f, 0xf1, 0x70, 0x39}},
       typeid(kavo::CHostService).name()},
      {"file transfer",
       {{0xe9, 0xe6, 0xbe, 0xc5, 0xd3, 0x87, 0x01, 0x49, 0x89, 0xb9, 0x71, 0x87, 0x64, 0x2d, 0xc5, 0x60}},
       typeid(kavo::CFileTransService).name()},
      {"session",
       {{0x12, 0xd7, 0xc8, 0x0f, 0xce, 0x44, 0x4e, 0x4b, 0x8e, 0x20, 0x06, 0x84, 0x24, 0xd7, 0xf4, 0x83}},
       typeid(kavo::thrift::CSessionService).name()},
      {"command service",
       {{0x83, 0x99, 0xe4, 0xc3, 0x88, 0x7e, 0xe5, 0x49, 0x8d, 0xf5, 0x27, 0x71, 0xa9, 0x67, 0x8b, 0x5d}},
       typeid(kavo::thrift::CCommanderService).name()},
      {"QR-code session",
       {{0x12, 0xd7, 0xc8, 0x0f, 0xce, 0x44, 0x4e, 0x4b, 0x8e, 0x20, 0x06, 0x84, 0x24, 0xd7, 0xf4, 0x82}},
       typeid(kavo::thrift::CQRSessionService).name()},
  };
  return services;
}

// The dynamic type of what a query answered, read through the IService at
// the answered address.
std::string TypeAt(void* service) { return typeid(*static_cast<kavo::IService*>(service)).name(); }

// ---- Through dlopen, as the application loads the module.

class LoadedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.Load(QUORVANE_LIBRARY_PATH)) << module_.Error(); }
  void TearDown() override {
    module_.Finalize();
    module_.Unload();
  }

  void* Query(const _SERVICE_ID& id) { return module_.QueryService(&id); }

  host::CModuleLoader module_;
  host::CHostCore core_;
};

TEST_F(LoadedModuleTest, EachIdentifierAnswersItsOwnServiceBeforeAndAfterInitialize) {
  // Before Initialize.
  std::vector<void*> answered;
  for (const KnownService& known : KnownServices()) {
    void* service = Query(known.id);
    ASSERT_NE(service, nullptr) << known.name;
    EXPECT_EQ(TypeAt(service), known.typeName) << known.name;
    EXPECT_EQ(Query(known.id), service) << known.name << ": a second query";
    for (void* other : answered) EXPECT_NE(other, service) << known.name;
    answered.push_back(service);
  }

  // The session and QR-code identifiers differ in their last byte alone.
  const _SERVICE_ID& session = KnownServices()[2].id;
  const _SERVICE_ID& qr = KnownServices()[4].id;
  EXPECT_EQ(std::memcmp(session.bytes, qr.bytes, 15), 0);
  EXPECT_NE(session.bytes[15], qr.bytes[15]);

  // Initialize binds the command service to the session service the query
  // made; every query still answers what it answered before.
  ASSERT_TRUE(module_.Initialize(&core_));
  for (std::size_t i = 0; i < KnownServices().size(); ++i) {
    EXPECT_EQ(Query(KnownServices()[i].id), answered[i]) << KnownServices()[i].name;
  }
}

TEST_F(LoadedModuleTest, AnyOtherIdentifierAnswersNull) {
  ASSERT_TRUE(module_.Initialize(&core_));
  EXPECT_EQ(Query(kavo::IID_DATA_SERVICE), nullptr);
  EXPECT_EQ(module_.QueryService(nullptr), nullptr);
  const _SERVICE_ID zero = {};
  EXPECT_EQ(Query(zero), nullptr);

  // Every one-bit change of every identifier: null, unless the change makes
  // another known identifier (the session's last byte 83 -> 82 is the
  // QR-code session's), which answers that service.
  for (const KnownService& known : KnownServices()) {
    for (int byte = 0; byte < 16; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        _SERVICE_ID changed = known.id;
        changed.bytes[byte] ^= static_cast<unsigned char>(1u << bit);
        const KnownService* match = nullptr;
        for (const KnownService& other : KnownServices()) {
          if (kavo::IsSameServiceId(other.id, changed)) match = &other;
        }
        void* answer = Query(changed);
        if (match == nullptr) {
          EXPECT_EQ(answer, nullptr) << known.name << " byte " << byte << " bit " << bit;
        } else {
          ASSERT_NE(answer, nullptr) << known.name << " byte " << byte << " bit " << bit;
          EXPECT_EQ(TypeAt(answer), match->typeName) << known.name << " byte " << byte << " bit " << bit;
        }
      }
    }
  }
}

// A new transfer manager per call, of either generation, owned by the caller.
TEST_F(LoadedModuleTest, TheFileTransferServiceMakesANewManagerPerCall) {
  auto* files = static_cast<kavo::IFileTransService*>(Query(kavo::IID_FILETRANS_SERVICE));
  ASSERT_NE(files, nullptr);
  std::unique_ptr<kavo::IFileTransManagerOld> firstOld(files->createFileTransManagerOld());
  std::unique_ptr<kavo::IFileTransManagerOld> secondOld(files->createFileTransManagerOld());
  ASSERT_NE(firstOld, nullptr);
  ASSERT_NE(secondOld, nullptr);
  EXPECT_NE(firstOld.get(), secondOld.get());
  EXPECT_TRUE(firstOld->initialize("u1", kavo::OBS_SVC_CODE_MYHOME));
  EXPECT_EQ(firstOld->getSessionCount(), 0u);
  std::unique_ptr<kavo::IFileTransManager> first(files->createFileTransManager());
  std::unique_ptr<kavo::IFileTransManager> second(files->createFileTransManager());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_FALSE(first->initialize(""));
  EXPECT_TRUE(first->initialize("token"));
}

// ---- In process: the module's singletons can be seen directly.

template <class T>
T* Existing() {
  return CSingletonT<T>::m_sInstance;
}

ICommanderService* QueryCommander() {
  return static_cast<ICommanderService*>(
      CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::thrift::IID_THRIFT_CMD_SERVICE));
}

// A host callback that keeps every result it gets (main thread).
class RecordingCallback : public kavo::thrift::ICmdCallback {
 public:
  void OnCommandResult(CKavoDataSet& result) override { results.push_back(result); }
  std::vector<CKavoDataSet> results;
};

class ModuleLifecycleTest : public ::testing::Test {
 protected:
  void TearDown() override { kavo::FinalizeModule(); }

  host::CHostCore core_;
};

TEST_F(ModuleLifecycleTest, InitializeWithoutACoreCreatesAndBindsNothing) {
  ASSERT_EQ(Existing<kavo::thrift::CSessionService>(), nullptr);
  kavo::thrift::CCommanderService* commanderBefore = Existing<kavo::thrift::CCommanderService>();

  EXPECT_FALSE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(nullptr));
  EXPECT_EQ(Existing<kavo::thrift::CSessionService>(), nullptr);
  EXPECT_EQ(Existing<kavo::thrift::CCommanderService>(), commanderBefore);
  EXPECT_EQ(kavo::GetHostCore(), nullptr);
  EXPECT_EQ(core_.RegistrationCount(), 0);

  // A command service queried now is not bound: its operations build
  // nothing and let the callback go uncalled.
  auto callback = std::make_shared<RecordingCallback>();
  QueryCommander()->getContact("u-1", callback);
  EXPECT_EQ(callback.use_count(), 1);
  EXPECT_EQ(Existing<kavo::thrift::CSessionService>(), nullptr);

  // A later Initialize with a core succeeds and binds it to a new session
  // service: the command reaches that session's queue.
  ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
  EXPECT_EQ(kavo::GetHostCore(), &core_);
  kavo::thrift::CSessionService* session = Existing<kavo::thrift::CSessionService>();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getSessionStatus(), 0);
  QueryCommander()->getContact("u-1", callback);
  EXPECT_EQ(session->commandSession().getPendingItems().size(), 1u);
  EXPECT_EQ(callback.use_count(), 2);  // the queued command holds it
}

TEST_F(ModuleLifecycleTest, FinalizeTakesEveryServiceButTheCommandServiceDownEachTime) {
  ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
  CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::IID_HOST_SERVICE);
  CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::IID_FILETRANS_SERVICE);
  CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::thrift::IID_QRSESSION_SERVICE);
  ICommanderService* commander = QueryCommander();
  ASSERT_NE(commander, nullptr);

  kavo::FinalizeModule();
  EXPECT_EQ(Existing<kavo::CFileTransService>(), nullptr);
  EXPECT_EQ(Existing<kavo::CHostService>(), nullptr);
  EXPECT_EQ(Existing<kavo::thrift::CSessionService>(), nullptr);
  EXPECT_EQ(Existing<kavo::thrift::CQRSessionService>(), nullptr);
  EXPECT_EQ(Existing<kavo::CQuorvane>(), nullptr);
  EXPECT_EQ(Existing<kavo::thrift::CCommanderService>(), commander);
  EXPECT_EQ(core_.UnregistrationCount(), 1);

  // A second Finalize makes a module object only to delete it, and has no
  // core to unregister from.
  kavo::FinalizeModule();
  EXPECT_EQ(Existing<kavo::CQuorvane>(), nullptr);
  EXPECT_EQ(core_.UnregistrationCount(), 1);
  EXPECT_EQ(Existing<kavo::thrift::CCommanderService>(), commander);
}

// After Finalize, without a new Initialize, the command service the
// application still holds must do nothing: it may not use the deleted
// session service, build or queue a command, bring a module service back, or
// call the callback; and it must not keep the callback.
struct InertCall {
  const char* name;
  std::function<void(ICommanderService&, CommanderCallback)> call;
};

std::vector<InertCall> RepresentativeCalls() {
  using namespace kavo::thrift;
  const std::vector<std::string> ids = {"u-1", "u-2"};
  return {
      // Without a callback; the QR-code one reads the session's system name.
      {"getAuthQrcode", [](ICommanderService& c, CommanderCallback) {
         static_cast<ITalkCommander&>(c).getAuthQrcode(true);
       }},
      {"getServerTime", [](ICommanderService& c, CommanderCallback) {
         static_cast<ITalkCommander&>(c).getServerTime();
       }},
      {"startVerification", [](ICommanderService& c, CommanderCallback) {
         static_cast<ITalkCommander&>(c).startVerification("JP", CarrierCode::NOT_SPECIFIED, "+8190", "hash");
       }},
      // With one.
      {"getProfile", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<ITalkCommander&>(c).getProfile(cb);
       }},
      {"getContacts", [ids](ICommanderService& c, CommanderCallback cb) {
         Brantel::CVariantMap optional;
         optional["page"] = 2;
         static_cast<ITalkCommander&>(c).getContacts(ids, cb, optional);
       }},
      {"sendMessage", [](ICommanderService& c, CommanderCallback cb) {
         Brantel::CVariantMap message;
         message["to"] = "u-peer";
         message["text"] = "hello";
         static_cast<ITalkCommander&>(c).sendMessage(1, 77, message, cb);
       }},
      {"getBuddyDetail", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<IBuddyCommander&>(c).getBuddyDetail("b-1", cb);
       }},
      {"getDownloads", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<IShopCommander&>(c).getDownloads(0, 20, "en", "US", cb);
       }},
      {"issueChannelToken", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<IChannelCommander&>(c).issueChannelToken("ch-1", cb);
       }},
      {"fetchNotificationItems", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<IChannelCommander&>(c).fetchNotificationItems(5, cb);
       }},
      {"getMyHomeContents", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<IMyHomeCommander&>(c).getMyHomeContents("u-1", 10, 3, 3, "TALK", cb);
       }},
      {"createMyHomePost", [](ICommanderService& c, CommanderCallback cb) {
         Brantel::CVariantMap permission;
         permission["type"] = "ALL";
         static_cast<IMyHomeCommander&>(c).createMyHomePost("body", Brantel::CVariantList(), "TALK", 1,
                                                            Brantel::CVariantList(), Brantel::CVariantMap(),
                                                            permission, cb);
       }},
      {"getTimelineActivities", [](ICommanderService& c, CommanderCallback cb) {
         static_cast<ITimelineCommander&>(c).getTimelineActivities("a-1", 20, cb);
       }},
      {"createTimelineComment", [](ICommanderService& c, CommanderCallback cb) {
         Brantel::CVariantList recalls;
         static_cast<ITimelineCommander&>(c).createTimelineComment(1, "ext-1", "nice", "a-1", "a-2", 0, 0, 0, "HOME",
                                                                   "TALK", recalls, "token", cb);
       }},
  };
}

TEST_F(ModuleLifecycleTest, AfterFinalizeTheCommandServiceDoesNothing) {
  ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
  ICommanderService* commander = QueryCommander();
  ASSERT_NE(commander, nullptr);
  kavo::FinalizeModule();

  for (const InertCall& row : RepresentativeCalls()) {
    auto callback = std::make_shared<RecordingCallback>();
    row.call(*commander, callback);
    EXPECT_EQ(callback.use_count(), 1) << row.name << ": the callback is kept";
    core_.Poll();
    EXPECT_TRUE(callback->results.empty()) << row.name;
    EXPECT_EQ(Existing<kavo::thrift::CSessionService>(), nullptr) << row.name;
    EXPECT_EQ(Existing<kavo::CHostService>(), nullptr) << row.name;
    EXPECT_EQ(Existing<kavo::CQuorvane>(), nullptr) << row.name;
  }
}

// ---- Against the test gateway: real logins.

constexpr char kUser[] = "user@example.com";
constexpr char kPassword[] = "secret-pass";
constexpr char kToken[] = "token-1";

std::string AccessLocation() { return "127.0.0.1"; }

// The application's session listener: every event, in order (main thread).
class SessionListener : public kavo::ISessionEvent {
 public:
  bool Update(Brantel::CDataSet& data) override {
    events.push_back("update:" + std::to_string(data.GetCommandId()));
    return true;
  }
  void OnSessionCreated(const char* mid) override { events.push_back(std::string("created:") + mid); }
  void OnSessionRecovered() override { events.push_back("recovered"); }
  void OnSessionClosed(kavo::SessionCloseType reason) override {
    events.push_back("closed:" + std::to_string(reason));
  }
  void OnSessionRecovering(int count) override { events.push_back("recovering:" + std::to_string(count)); }
  void OnSessionRevisionUpdated(long long revision, long long) override {
    events.push_back("revision:" + std::to_string(revision));
  }
  void OnSessionAccessTokenUpdated(const char* token) override { events.push_back(std::string("token:") + token); }
  void OnSessionErrorOccured(int code) override { events.push_back("error:" + std::to_string(code)); }

  bool Heard(const std::string& prefix) const {
    for (const std::string& event : events) {
      if (event.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> events;
};

// Releases whatever the gateway holds if the test has not finished by then,
// so that a Finalize that waits for a held answer fails the test instead of
// hanging it.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds after, std::function<void()> release)
      : thread_([this, after, release] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!cv_.wait_for(lock, after, [this] { return done_; })) release();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class ModuleSessionTest : public ::testing::Test {
 protected:
  ModuleSessionTest() : gateway_(testing_peers::TlsPeerOptions(certs_.leaf())), login_(gateway_), stream_(gateway_) {}

  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    login_.AddUser(kUser, kPassword, kToken, "");
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(&AccessLocation);
  }
  void TearDown() override {
    // The module goes before the gateway stops serving, as the application
    // quits before its servers go away.
    stream_.Shutdown();
    kavo::FinalizeModule();
    gateway_.Stop();
    kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(nullptr);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  // Initialize as the application does, pointing the host table at the gateway.
  void Initialize() {
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    auto* hosts = static_cast<kavo::IHostService*>(
        CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::IID_HOST_SERVICE));
    ASSERT_NE(hosts, nullptr);
    hosts->setAPIHost("127.0.0.1:" + std::to_string(gateway_.port()));
  }

  static kavo::thrift::ISessionService* SessionService() {
    return static_cast<kavo::thrift::ISessionService*>(
        CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::thrift::IID_SESSION_SERVICE));
  }

  // Logs in with the identity credential and waits until the session is
  // created and the server time that the login asks for has been passed on.
  void LogIn(SessionListener* listener) {
    kavo::thrift::ISessionService* session = SessionService();
    ASSERT_NE(session, nullptr);
    session->initialize("Mac OS X 10.6.8", "DESKTOPMAC 3.2.1");
    ASSERT_TRUE(session->addSessionEventHandler(listener));
    ASSERT_TRUE(session->login(kUser, kPassword, false, ""));
    ASSERT_TRUE(core_.RunUntil([&] { return listener->Heard("created:") && listener->Heard("update:11002"); }, kWait))
        << "no session";
    EXPECT_EQ(session->getSessionStatus(), 2);
  }

  std::size_t CallsOf(const std::string& method) const {
    std::size_t n = 0;
    for (const testing_peers::GatewayCall& call : gateway_.Calls()) n += call.name == method;
    return n;
  }

  testing_peers::TestCertificates certs_;
  host::CHostCore core_;
  testing_peers::TestGateway gateway_;
  testing_peers::GatewayLogin login_;
  testing_peers::GatewayPolling stream_;
};

TEST_F(ModuleSessionTest, FinalizeWithCommandsAndAPollOnTheWireReturnsAndDeliversNothing) {
  ASSERT_NO_FATAL_FAILURE(Initialize());
  SessionListener listener;
  ASSERT_NO_FATAL_FAILURE(LogIn(&listener));
  ICommanderService* commander = QueryCommander();

  // The gateway holds the answers to these, and the poll.
  for (const char* method : {"sendMessage", "getContact", "getAllContactIds", "getActivePurchases"}) {
    gateway_.QueueAnswer(method, GatewayAnswer::Default().Held());
  }
  std::vector<std::shared_ptr<RecordingCallback>> callbacks;
  for (int i = 0; i < 4; ++i) callbacks.push_back(std::make_shared<RecordingCallback>());
  Brantel::CVariantMap message;
  message["to"] = "u-peer";
  message["text"] = "hello";
  commander->sendMessage(1, 77, message, callbacks[0]);                                   // dedicated worker
  commander->getContact("u-1", callbacks[1]);                                             // general worker
  commander->getAllContactIds(callbacks[2]);                                              // general worker
  static_cast<kavo::thrift::IShopCommander*>(commander)->getActivePurchases(0, 20, "en", "US", callbacks[3]);
  // The dedicated worker's call and at least one general worker's are held
  // at the gateway, and so is a poll.
  ASSERT_TRUE(core_.RunUntil([&] { return gateway_.peer().HeldCount() >= 2 && stream_.HeldCount() >= 1; }, kWait));
  for (const auto& callback : callbacks) ASSERT_TRUE(callback->results.empty());
  const std::vector<std::string> heard = listener.events;

  std::chrono::steady_clock::duration took;
  {
    Watchdog watchdog(seconds(60), [this] {
      gateway_.peer().ReleaseAll();
      stream_.ReleaseAll();
    });
    const auto start = std::chrono::steady_clock::now();
    kavo::FinalizeModule();
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_LT(took, seconds(30)) << "Finalize waited for the held answers";
  EXPECT_EQ(Existing<kavo::thrift::CSessionService>(), nullptr);
  EXPECT_EQ(Existing<kavo::CHostService>(), nullptr);

  // Every module thread has ended: answers let go now reach no one, and
  // nothing was left on the main loop.
  gateway_.peer().ReleaseAll();
  stream_.ReleaseAll();
  core_.Poll();
  EXPECT_EQ(listener.events, heard);
  for (std::size_t i = 0; i < callbacks.size(); ++i) {
    EXPECT_TRUE(callbacks[i]->results.empty()) << i;
    EXPECT_EQ(callbacks[i].use_count(), 1) << i << ": the command was not freed";
  }
}

TEST_F(ModuleSessionTest, ANewInitializeBindsTheSurvivingCommandServiceToTheNewSession) {
  ASSERT_NO_FATAL_FAILURE(Initialize());
  SessionListener first;
  ASSERT_NO_FATAL_FAILURE(LogIn(&first));
  ICommanderService* commander = QueryCommander();
  kavo::FinalizeModule();

  // A new host table with the default hosts, and a new session service with
  // no session.
  ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
  auto* hosts = static_cast<kavo::IHostService*>(
      CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::IID_HOST_SERVICE));
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ(hosts->getAPIHost(), kavo::kAPIHost);
  kavo::thrift::ISessionService* session = SessionService();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getSessionStatus(), 0);
  EXPECT_FALSE(session->hasSession());
  EXPECT_EQ(QueryCommander(), commander);

  // The new session logs in (the server time it asks for through the command
  // service reaches its listener), and a command sent through the pointer the
  // application kept is answered.
  hosts->setAPIHost("127.0.0.1:" + std::to_string(gateway_.port()));
  SessionListener second;
  ASSERT_NO_FATAL_FAILURE(LogIn(&second));
  EXPECT_EQ(CallsOf("getServerTime"), 2u);
  auto callback = std::make_shared<RecordingCallback>();
  commander->getContact("u-2", callback);
  ASSERT_TRUE(core_.RunUntil([&] { return !callback->results.empty(); }, kWait));
  EXPECT_EQ(callback->results[0].GetCommandId(), 13001);
  EXPECT_EQ(callback->results[0].count("Response"), 1);
}

// ---- The received-data log's names.

TEST(CommandNameReferenceTest, NamesEveryResultAndOperationIdOfTheLog) {
  // A fresh table, as the first log line of a process would make it.
  CSingletonT<kavo::thrift::CCommandNameReference>::Destroy();
  kavo::thrift::CCommandNameReference* names = CSingletonT<kavo::thrift::CCommandNameReference>::Instance();
  ASSERT_EQ(names->names().size(), 134u);
  std::size_t commandRows = 0, operationRows = 0;
  for (const auto& row : names->names()) {
    EXPECT_FALSE(row.second.empty()) << row.first;
    (row.first >= 10000 ? commandRows : operationRows) += 1;
  }
  EXPECT_EQ(commandRows, 70u);
  EXPECT_EQ(operationRows, 64u);

  struct Row {
    unsigned int id;
    const char* name;
  };
  const Row rows[] = {
      // Command ids: login and device registration share "Authentication".
      {10000, "Authentication"},
      {10001, "Authentication"},
      {10006, "RegisterDeviceWithoutPhoneNumber"},
      {11002, "GetServerTime"},
      {11004, "GetAuthQrcode"},
      {12000, "GetProfile"},
      {13003, "BlockContact"},
      {13012, "UnblockRecommendation"},
      {14003, "GetGroup"},
      {14011, "UpdateGroup"},
      {15000, "SendMessage"},
      {15010, "GetReadMessageOps"},
      {15011, "GetReadMessageOpsInBulk"},
      {15103, "InviteIntoRoom"},
      {16001, "UpdateSettingsAttributes"},
      {17002, "GetDownloads"},
      {18000, "AcquireCallRoute"},
      {20000, "GetNewlyReleasedBuddyIds"},
      {20006, "GetBuddyOnAir"},
      {21000, "IssueChannelToken"},
      {21002, "FetchNotificationItems"},
      // Operation dataset ids, with the log's own spellings.
      {2000, "OpEndOfOperation"},
      {2024, "OpNotifiedKLeaveRoom"},
      {2026, "OpReceiveMessage"},
      {2048, "OpDummy"},
      {2051, "OpCancelCall"},
      {2052, "kOpNotifiedRedirect"},
      {2053, "OpCancelCall"},
      {2056, "kOpFailedEmailConfirmation"},
      {2058, "kOpNotifiedChatContent"},
      {2061, "kOpNotifiedLeaveChat"},
      {2500, "OpQRCodeLogin"},
      {7001, "OpIndividualEvent"},
      {7002, "OpGlobalEvent"},
  };
  for (const Row& row : rows) EXPECT_EQ(names->getName(row.id), row.name) << row.id;
  EXPECT_EQ(names->names().size(), 134u) << "a known id added a row";

  // Ids without a row: an empty name, kept as a new row.
  const unsigned int unknown[] = {2057, 11005, 11008, 21003, 0, 0xffffffffu};
  for (unsigned int id : unknown) EXPECT_EQ(names->getName(id), "") << id;
  EXPECT_EQ(names->names().size(), 134u + 6u);
  EXPECT_EQ(names->names().count(11005), 1u);
  EXPECT_EQ(names->getName(11005), "");
  EXPECT_EQ(names->names().size(), 140u);
}

}  // namespace

#pragma once
// What the polling session's tests share: the test gateway (TLS and plain
// HTTP on one port, its CA trusted) with its operation stream, the stand-in
// host core given to the module, a listener that records every event in
// order, and access to the session's inner state.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/SSLCommunicator.h>

#include "GatewayPolling.h"
#include "GatewayServices.h"
#include "HostCore.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "TestGateway.h"
#include "Timer.h"
#include "gateway/FenkUtil.h"
#include "host/HostService.h"
#include "session/PollingSession.h"
#include "stock/TalkService.h"

namespace kavo {
namespace thrift {

// The session's inner state and routines, for tests.
class CPollingSessionTestAccess {
 public:
  static void SetHoldUnit(CPollingSession& session, std::chrono::milliseconds unit) { session.m_holdUnit = unit; }
  static void SetClock(CPollingSession& session, std::function<std::time_t()> clock) {
    session.m_clock = std::move(clock);
  }
  static int IdleStreak(CPollingSession& session) { return Locked(session).idleStreak; }
  static int PollTimeout(CPollingSession& session) { return Locked(session).pollTimeout; }
  static long long GlobalRevision(CPollingSession& session) { return Locked(session).globalRevision; }
  static long long IndividualRevision(CPollingSession& session) { return Locked(session).individualRevision; }
  static std::string Token(CPollingSession& session) { return Locked(session).token; }
  static bool IsRunning(CPollingSession& session) {
    std::lock_guard<std::mutex> lock(session.m_mtState);
    return session.m_bRunning;
  }
  // Results posted by the task thread and not yet delivered.
  static std::size_t PostedCount(CPollingSession& session) {
    return session.m_posted.Size();
  }
  static int TickCount(CPollingSession& session) { return session.m_nTickCount; }
  static const ITimer* Timer(CPollingSession& session) { return session.m_pHealthCheckTimer; }
  // Runs the failure routine on a result of the current login with that
  // status, "thrift_err_code" (none for 0 when `withCode` is false) and error.
  static void Failure(CPollingSession& session, int status, int code, const Brantel::ERROR_INFO& error,
                      bool withCode = true) {
    CPollingSession::Result result;
    result.generation = Locked(session).generation;
    result.status = status;
    result.error = error;
    if (withCode) result.data.AddOptionalData("thrift_err_code", code);
    session.__performFailureAction(result);
  }

 private:
  static CPollingSession::State Locked(CPollingSession& session) {
    std::lock_guard<std::mutex> lock(session.m_mtState);
    return session.m_state;
  }
};

}  // namespace thrift
}  // namespace kavo

namespace polling_test {

using kavo::SessionCloseType;
using kavo::thrift::CPollingSession;
using kavo::thrift::CPollingSessionTestAccess;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::GatewayPolling;
namespace stock_tv = stock::thriftv1;

constexpr std::chrono::seconds kWait(20);
constexpr char kToken[] = "poll-token";

// One listener event, in the order heard.
struct Event {
  std::string kind;  // "created", "failed", "data", "revision", "token", "info", "error"
  int value = 0;     // the reason, the dataset id, the info, the status
  long long previous = 0, current = 0;
  std::string token;
  Brantel::CDataSet data;
};

class Recorder : public kavo::thrift::IPollingSessionEvent {
 public:
  void OnPollingSessoinCreated() override { Add(Event{"created"}); }
  void OnPollingSessionFailed(SessionCloseType reason) override {
    Event event{"failed"};
    event.value = reason;
    Add(event);
  }
  void OnPollingSessionDataReceived(Brantel::CDataSet& data) override {
    Event event{"data"};
    event.value = data.GetCommandId();
    event.data = data;
    Add(event);
  }
  void OnPollingSessionRevisionUpdated(long long previous, long long current) override {
    Event event{"revision"};
    event.previous = previous;
    event.current = current;
    Add(event);
  }
  void OnPollingSessionAccessTokenUpdated(const std::string& token) override {
    Event event{"token"};
    event.token = token;
    Add(event);
  }
  void OnPollingSessionConnectionInfoUpdated(int info) override {
    Event event{"info"};
    event.value = info;
    Add(event);
  }
  void OnPollingSessionErrorOccured(int status) override {
    Event event{"error"};
    event.value = status;
    Add(event);
  }

  std::size_t Count(const std::string& kind) const {
    std::size_t n = 0;
    for (const Event& event : events) n += event.kind == kind;
    return n;
  }
  std::vector<Event> Of(const std::string& kind) const {
    std::vector<Event> found;
    for (const Event& event : events) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }
  // "kind:value" of every event but data and revision events, in order.
  std::vector<std::string> Outcomes() const {
    std::vector<std::string> out;
    for (const Event& event : events) {
      if (event.kind == "failed" || event.kind == "error" || event.kind == "info") {
        out.push_back(event.kind + ":" + std::to_string(event.value));
      } else if (event.kind == "token") {
        out.push_back("token:" + event.token);
      }
    }
    return out;
  }

  std::vector<Event> events;  // main thread only
  std::function<void(const Event&)> onEvent;

 private:
  void Add(const Event& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }
};

class PollingSessionTest : public ::testing::Test {
 protected:
  PollingSessionTest() : gateway_(testing_peers::TlsPeerOptions(certs_.leaf(), true)), stream_(gateway_) {}

  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    ASSERT_TRUE(kavo::CFenkUtil::getInstance()->setPublicKeyModulus(gateway_.PublicModulusHex()));
    hosts()->setAPIHost("127.0.0.1:" + std::to_string(gateway_.port()));
    hosts()->enableFenkEncryption(false);
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    stream_.SetLastRevision(100);
  }
  void TearDown() override {
    stream_.Shutdown();
    session_.reset();
    gateway_.Stop();
    kavo::FinalizeModule();
    kavo::CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }

  // A new session with the recorder as listener and hold steps of `holdUnit`.
  void MakeSession(std::chrono::milliseconds holdUnit = std::chrono::milliseconds(20)) {
    session_.reset(new CPollingSession);
    session_->setEventListener(&recorder_);
    CPollingSessionTestAccess::SetHoldUnit(*session_, holdUnit);
  }
  void Login(long long revision = 0) {
    if (!session_) MakeSession();
    ASSERT_TRUE(session_->login(kToken, revision));
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    return core_.RunUntil(done, timeout);
  }
  bool RunUntilEvents(const std::string& kind, std::size_t count) {
    return RunUntil([&] { return recorder_.Count(kind) >= count; });
  }
  // Runs the main loop until the gateway holds a poll.
  bool WaitForHeldPoll() {
    return RunUntil([&] { return stream_.HeldCount() >= 1; });
  }

  std::vector<GatewayCall> CallsOf(const std::string& method) const { return gateway_.CallsOf(method); }
  bool WaitForCallsOf(const std::string& method, std::size_t count) {
    return RunUntil([&] { return CallsOf(method).size() >= count; });
  }
  static const stock_tv::TalkService_fetchOps_args& FetchArgs(const GatewayCall& call) {
    static const stock_tv::TalkService_fetchOps_args none;
    const auto* args = call.ArgsAs<stock_tv::TalkService_fetchOps_args>();
    return args ? *args : none;
  }

  // A TalkException answer with `code` for `Result` (a stock result record).
  template <class Result>
  static GatewayAnswer TalkFailure(int code) {
    return testing_peers::ServiceExceptionAnswer<Result>(code);
  }

  testing_peers::TestCertificates certs_;
  testing_peers::TestGateway gateway_;
  GatewayPolling stream_;
  host::CHostCore core_;
  Recorder recorder_;
  std::unique_ptr<CPollingSession> session_;
};

}  // namespace polling_test

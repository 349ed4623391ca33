#pragma once
// What the authentication session's tests share: the stand-in host core with
// the module initialised on it, the test gateway over TLS (trusted through
// the test CA) with its login roads, a session owner that records every
// outcome, and access to the session's inner routines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/SSLCommunicator.h>

#include "GatewayLogin.h"
#include "GatewayServices.h"
#include "HostCore.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "TestGateway.h"
#include "host/HostService.h"
#include "session/AuthSession.h"
#include "session/LoginCommands.h"
#include "stock/TalkService.h"

namespace kavo {
namespace thrift {

// The session's inner routines, for tests.
class CAuthSessionTestAccess {
 public:
  // Results posted by the task thread and not yet delivered.
  static std::size_t PostedCount(CAuthSession& session) {
    return session.m_posted.Size();
  }
  static void Failure(CAuthSession& session, const Brantel::CDataSet& result, const Brantel::ERROR_INFO& error) {
    session.__performLoginFailure(result, error);
  }
};

}  // namespace thrift
}  // namespace kavo

namespace auth_session_test {

using kavo::SessionCloseType;
using kavo::thrift::CAuthSession;
using kavo::thrift::CAuthSessionTestAccess;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::GatewayLogin;
using testing_peers::TestGateway;
namespace stock_tv = stock::thriftv1;

constexpr char kSystemName[] = "Mac OS X 10.6.8";
constexpr char kApplicationName[] = "DESKTOPMAC 3.2.1";
constexpr char kAccessLocation[] = "127.0.0.1";
constexpr std::chrono::seconds kWait(20);

inline std::string AccessLocation() { return kAccessLocation; }

// One outcome as the session's owner heard it.
struct Outcome {
  bool created = false;
  std::string userId, token, certificate;
  SessionCloseType reason = kavo::SESSION_CLOSE_LOGOUT;  // of a failure
};

class Owner : public kavo::thrift::IAuthSessionEvent {
 public:
  void OnAuthSessionCreated(const std::string& userId, const std::string& token,
                            const std::string& certificate) override {
    Outcome outcome;
    outcome.created = true;
    outcome.userId = userId;
    outcome.token = token;
    outcome.certificate = certificate;
    outcomes.push_back(outcome);
  }
  void OnAuthSessionFailed(SessionCloseType reason) override {
    Outcome outcome;
    outcome.reason = reason;
    outcomes.push_back(outcome);
  }

  std::vector<Outcome> outcomes;  // main thread only
};

class AuthSessionTest : public ::testing::Test {
 protected:
  AuthSessionTest() : gateway_(testing_peers::TlsPeerOptions(certs_.leaf())), login_(gateway_) {}

  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    UseGateway(gateway_.port());
    kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(&AccessLocation);
    session_ = MakeSession(&owner_);
  }

  void TearDown() override {
    session_.reset();
    // The login roads go with the fixture: the gateway stops serving first.
    gateway_.Stop();
    kavo::FinalizeModule();
    kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(nullptr);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static void UseGateway(unsigned short port) {
    CSingletonT<kavo::CHostService>::Instance()->setAPIHost("127.0.0.1:" + std::to_string(port));
  }

  static std::unique_ptr<CAuthSession> MakeSession(kavo::thrift::IAuthSessionEvent* listener) {
    std::unique_ptr<CAuthSession> session(new CAuthSession);
    kavo::thrift::SystemInfo info;
    info.systemName = kSystemName;
    info.applicationName = kApplicationName;
    session->initialize(info);
    session->setEventListener(listener);
    return session;
  }

  // Runs the main loop until the owner heard `count` outcomes in all.
  bool WaitForOutcomes(std::size_t count) {
    return core_.RunUntil([&] { return owner_.outcomes.size() >= count; }, kWait);
  }
  // The next outcome, after running the main loop for it.
  Outcome NextOutcome() {
    const std::size_t seen = owner_.outcomes.size();
    if (!WaitForOutcomes(seen + 1)) {
      ADD_FAILURE() << "no outcome";
      return Outcome();
    }
    return owner_.outcomes[seen];
  }
  // Waits, without running the main loop, until the session has posted
  // `count` results that are not delivered yet.
  bool WaitForPosted(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (CAuthSessionTestAccess::PostedCount(*session_) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // A TalkException answer with `code` for `Result` (a stock result record).
  template <class Result>
  static GatewayAnswer TalkFailure(int code) {
    return testing_peers::ServiceExceptionAnswer<Result>(code);
  }

  testing_peers::TestCertificates certs_;
  host::CHostCore core_;
  TestGateway gateway_;
  GatewayLogin login_;
  Owner owner_;
  std::unique_ptr<CAuthSession> session_;
};

}  // namespace auth_session_test

#pragma once
// What the REST command tests share: a stand-in for the module's session
// service (the server time the commands send as "x-flt", and the forced
// logout they post), a fixture that runs commands on the command queue's
// REST workers against an HTTPS REST server (the HTTP test peer with its own
// CA), with the stand-in host core given to the module, and helpers to read
// what the server received.
//
// Every home, home-API, URL-scrap and timeline host points at the REST
// server, so every command's URL is "https://127.0.0.1:<port><path>"; the
// gateway API host does too unless a test moves it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include <Brantel/DataSet.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/Command.h>
#include <Quorvane/ISessionService.h>
#include <ServiceId.h>

#include "host/HostConstants.h"
#include "HostCore.h"
#include "host/HostService.h"
#include "HostServices.h"
#include "HttpPeer.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "session/CommandSession.h"
#include "command/MyHomeCommands.h"
#include "command/RestApiCommandBase.h"
#include "session/SessionEvents.h"
#include "command/TimelineCommands.h"
#include "inert_session_service.h"

namespace rest_test {

using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

constexpr std::chrono::seconds kWait(20);
constexpr char kUserMid[] = "u0123456789abcdef";
constexpr char kAccessToken[] = "access-token-1";

// The module's session service as the REST commands see it: the server time
// (read from the REST worker threads) and the logout (main thread). Every
// other operation does nothing.
class SessionServiceStandIn : public kavo::thrift::InertSessionService {
 public:
  bool logout(kavo::SessionCloseType reason) override {
    logouts.push_back(reason);
    return true;
  }
  long long getCurentServerTime() override { return serverTimeMs.load() / 1000; }
  long long getServerTimeMilisecond() override { return serverTimeMs.load(); }

  std::atomic<long long> serverTimeMs{0};
  std::vector<kavo::SessionCloseType> logouts;  // main thread
};

// As the module's own session service, also the command session's listener:
// the forced logout arrives as OnCommandSessionFailed.
class SessionServiceDouble : public SessionServiceStandIn, public kavo::thrift::ICommandSessionEvent {
 public:
  void OnCommandSessionFailed(kavo::SessionCloseType reason) override { failures.push_back(reason); }
  void OnCommandSessionDataReceived(Brantel::CDataSet&) override {}
  void OnCommandSessionAccessTokenUpdated(const std::string&) override {}
  void OnCommandSessionErrorOccured(int) override {}

  std::vector<kavo::SessionCloseType> failures;  // main thread
};

// The command session's listener: every delivered result, on the main thread.
class ResultListener : public kavo::thrift::ICommandSessionEvent {
 public:
  void OnCommandSessionFailed(kavo::SessionCloseType reason) override { failures.push_back(reason); }
  void OnCommandSessionDataReceived(Brantel::CDataSet& data) override { results.push_back(data); }
  void OnCommandSessionAccessTokenUpdated(const std::string&) override {}
  void OnCommandSessionErrorOccured(int) override {}

  std::vector<Brantel::CDataSet> results;
  std::vector<kavo::SessionCloseType> failures;
};

// A host callback that keeps every result it gets (main thread).
class KeepingCallback : public kavo::thrift::ICmdCallback {
 public:
  void OnCommandResult(kavo::CKavoDataSet& result) override { results.push_back(result); }
  std::vector<kavo::CKavoDataSet> results;
};

// The members of a JSON text, parsed; a null value for text that is not JSON.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

// The name=value pairs of a form body or query, in order, values
// percent-decoded ("+" is a space).
inline std::vector<std::pair<std::string, std::string>> FormFields(const std::string& text) {
  auto decode = [](const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '+') {
        out += ' ';
      } else if (in[i] == '%' && i + 2 < in.size()) {
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += in[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  if (text.empty()) return fields;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    const std::string pair = text.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      fields.emplace_back(decode(pair), "");
    } else {
      fields.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return fields;
}

class RestCommandTest : public ::testing::Test {
 protected:
  RestCommandTest() : rest_(testing_peers::TlsPeerOptions(certs_.leaf())) {}

  void SetUp() override {
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    AnswerSessionServiceWith(&sessionService_);
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    PointHostsAt(Host());
    rest_.SetDefaultReply(HttpReply::Ok("{\"code\":0,\"result\":{\"ok\":true}}"));
    session_.reset(new kavo::thrift::CCommandSession);
    session_->setEventListener(&listener_);
    session_->setRetryDelayUnit(std::chrono::milliseconds(5));
    // REST commands need a login like every other command; the REST workers
    // never send the access token. The mid comes after the login, as it does
    // from the profile.
    ASSERT_TRUE(session_->login(kAccessToken));
    session_->setUserMid(kUserMid);
  }
  void TearDown() override {
    session_.reset();
    rest_.ReleaseAll();
    kavo::FinalizeModule();
    core_.ClearModuleRoutes();
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  // The host core's answer to the module's own session service query.
  void AnswerSessionServiceWith(kavo::thrift::ISessionService* service) {
    core_.ClearModuleRoutes();
    core_.AddModuleRoute(kavo::kModuleKindCommunication, [service](const kavo::_SERVICE_ID& id) -> void* {
      return kavo::IsSameServiceId(id, kavo::thrift::IID_SESSION_SERVICE) ? service : nullptr;
    });
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }
  // "127.0.0.1:<port>" of the REST server.
  std::string Host() const { return "127.0.0.1:" + std::to_string(rest_.port()); }
  // Every REST host and the gateway API host at `host`.
  void PointHostsAt(const std::string& host) {
    hosts()->setAPIHost(host);
    hosts()->setMyHomeHost(host);
    hosts()->setHomeApiHost(host);
    hosts()->setTimelineHost(host);
    hosts()->setUrlScrapHost(host);
  }

  // Sends the command through the command session (no retry, at the tail)
  // and runs the main loop until its result is delivered; the result, or an
  // empty dataset when none came.
  Brantel::CDataSet Run(kavo::thrift::ICommand* command) {
    const std::size_t before = listener_.results.size();
    EXPECT_TRUE(session_->sendCommand(command, false, false));
    if (!core_.RunUntil([&] { return listener_.results.size() > before; }, kWait)) return Brantel::CDataSet();
    return listener_.results.back();
  }

  // The token the host hands out for a channel now.
  std::string TokenOf(const std::string& channelId) {
    return core_.ChannelTokenService().GetChannelToken(channelId, boost::function1<void, std::string>());
  }

  testing_peers::TestCertificates certs_;
  testing_peers::HttpPeer rest_;
  host::CHostCore core_;
  SessionServiceDouble sessionService_;
  ResultListener listener_;
  std::unique_ptr<kavo::thrift::CCommandSession> session_;
};

}  // namespace rest_test

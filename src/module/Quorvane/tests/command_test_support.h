#pragma once
// What the command queue's tests share: test commands (a talk-service call
// through the gateway, a REST GET on an HTTP peer, a call that needs no
// peer), a recording session listener, and a fixture with the test gateway
// (TLS and plain HTTP on one port, its CA trusted), a REST peer, the
// stand-in host core given to the module, and a command session.
//
// The commands live in kavo::thrift, as the module's own commands do, so
// their type names have the form "N4kavo6thrift<length><name>E".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/Command.h>

#include "GatewayServices.h"
#include "HostCore.h"
#include "HttpPeer.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "TestGateway.h"
#include "gateway/FenkUtil.h"
#include "gateway/ThriftClient.h"
#include "host/HostService.h"
#include "protocol/gateway_services.h"
#include "session/CommandSession.h"
#include "stock/TalkService.h"

namespace kavo {
namespace thrift {

// Command ids of the test commands' results.
constexpr int kTalkCallId = 91001;
constexpr int kRestCallId = 91002;
constexpr int kLocalCallId = 91003;

// What happened to the test commands: destructions (any thread), and the
// labels handed to their callbacks (main thread).
struct CommandLog {
  std::atomic<int> destroyed{0};
  std::vector<std::string> destroyedLabels;  // main thread: commands die there
  std::vector<std::string> callbacks;
  std::vector<std::thread::id> callbackThreads;  // the thread of each callback

  void Destroyed(const std::string& label) {
    destroyedLabels.push_back(label);
    std::lock_guard<std::mutex> lock(mu);
    ++destroyed;
    cv.notify_all();
  }
  // Until `count` commands are gone, or the time is up; any thread.
  bool WaitForDestroyed(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return destroyed.load() >= count; });
  }
  std::mutex mu;
  std::condition_variable cv;
};

// A host callback that records the label of each result it gets.
class RecordingCallback : public ICmdCallback {
 public:
  RecordingCallback(CommandLog* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnCommandResult(CKavoDataSet& result) override {
    log_->callbacks.push_back(name_ + ":" + result["label"].toString());
    log_->callbackThreads.push_back(std::this_thread::get_id());
  }

 private:
  CommandLog* log_;
  std::string name_;
};

// The flags of ICommand that a test sets, and the shared parts.
class CTestCommand : public ICommand {
 public:
  CTestCommand(std::string label, int type, CommandLog* log) : label_(std::move(label)), type_(type), log_(log) {}
  ~CTestCommand() override {
    if (log_ != nullptr) log_->Destroyed(label_);
  }
  WorkerType getWorkerType() override { return static_cast<WorkerType>(type_); }
  bool needAuth() override { return needAuth_; }
  bool isMergeable() override { return mergeable_; }
  bool isCustomCallback() override { return callback_ != nullptr; }
  std::shared_ptr<ICmdCallback> getCallback() override { return callback_; }
  void addCallback(std::shared_ptr<ICmdCallback> callback) override { extra_.push_back(callback); }
  void executeCustomCallback(CKavoDataSet& result) override {
    if (callback_) callback_->OnCommandResult(result);
    for (auto& callback : extra_) callback->OnCommandResult(result);
  }

  CTestCommand* WithoutAuth() {
    needAuth_ = false;
    return this;
  }
  CTestCommand* Mergeable() {
    mergeable_ = true;
    return this;
  }
  CTestCommand* WithCallback(const std::string& name) {
    callback_ = std::make_shared<RecordingCallback>(log_, name);
    return this;
  }

 protected:
  const std::string label_;
  const int type_;
  CommandLog* log_;
  bool needAuth_ = true;
  bool mergeable_ = false;
  std::shared_ptr<ICmdCallback> callback_;
  std::vector<std::shared_ptr<ICmdCallback>> extra_;
};

// getContact(label) on "/S4" through the worker's client. With a channel
// token it sets "X-Kavo-ChannelToken" itself first, as channel commands do.
// A hook given with AfterCall runs on the worker's thread between the call
// and the command's last use of its own members.
class CTalkCall : public CTestCommand {
 public:
  CTalkCall(std::string label, int type, CommandLog* log = nullptr, std::string channelToken = "")
      : CTestCommand(std::move(label), type, log), channelToken_(std::move(channelToken)) {}
  CKavoDataSet execute(Brantel::IHttpClient* client) override {
    CKavoDataSet result(kTalkCallId);
    result.AddData("label", label_);
    // Without a client a command makes no call, as the module's commands do.
    if (client == nullptr) return result;
    if (!channelToken_.empty()) client->AddRequestHeader("X-Kavo-ChannelToken", channelToken_.c_str(), true);
    std::unique_ptr<bramso::thriftv1::TalkServiceClient> talk(
        createThriftClient<bramso::thriftv1::TalkServiceClient>(client, "/S4"));
    if (talk) {
      bramso::thriftv1::Contact contact;
      talk->getContact(result, contact, label_);
    }
    if (afterCall_) afterCall_();
    return result;
  }
  CTalkCall* AfterCall(std::function<void()> hook) {
    afterCall_ = std::move(hook);
    return this;
  }

 private:
  const std::string channelToken_;
  std::function<void()> afterCall_;
};

// A GET of `url` through the worker's client; records the reply's status as
// "http_status_code" and its body as "body". With an access token it sets
// "X-Kavo-Access" itself first.
class CRestCall : public CTestCommand {
 public:
  CRestCall(std::string label, std::string url, CommandLog* log = nullptr, std::string access = "")
      : CTestCommand(std::move(label), kWorkerRest, log), url_(std::move(url)), access_(std::move(access)) {}
  CKavoDataSet execute(Brantel::IHttpClient* client) override {
    if (client == nullptr) {
      CKavoDataSet result(kRestCallId);
      result.AddData("label", label_);
      return result;
    }
    if (!access_.empty()) client->AddRequestHeader("X-Kavo-Access", access_.c_str(), true);
    std::stringbuf body;
    client->SetOutputStream(&body);
    client->Request(url_.c_str(), Brantel::HTTP_METHOD_GET);
    client->SetOutputStream(nullptr);
    CKavoDataSet result(kRestCallId);
    result.AddOptionalData("http_status_code", client->GetResponseCode());
    result.AddData("label", label_);
    result.AddData("body", body.str());
    return result;
  }

 private:
  const std::string url_;
  const std::string access_;
};

// Answers at once without any peer.
class CLocalCall : public CTestCommand {
 public:
  using CTestCommand::CTestCommand;
  CKavoDataSet execute(Brantel::IHttpClient*) override {
    CKavoDataSet result(kLocalCallId);
    result.AddData("label", label_);
    return result;
  }
};

}  // namespace thrift
}  // namespace kavo

namespace command_test {

using kavo::SessionCloseType;
using kavo::thrift::CCommandSession;
using kavo::thrift::CommandItem;
using kavo::thrift::CommandLog;
using kavo::thrift::CRestCall;
using kavo::thrift::CTalkCall;
using testing_peers::GatewayAnswer;
using testing_peers::HttpReply;

constexpr std::chrono::seconds kWait(20);

// The session's listener: records everything, on the main thread.
class RecordingListener : public kavo::thrift::ICommandSessionEvent {
 public:
  void OnCommandSessionFailed(SessionCloseType reason) override { failures.push_back(reason); }
  void OnCommandSessionDataReceived(Brantel::CDataSet& data) override {
    received.push_back(data);
    threads.push_back(std::this_thread::get_id());
    if (onData) onData(data);
  }
  void OnCommandSessionAccessTokenUpdated(const std::string& token) override { tokens.push_back(token); }
  void OnCommandSessionErrorOccured(int code) override { errors.push_back(code); }

  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const Brantel::CDataSet& data : received) labels.push_back(data["label"].toString());
    return labels;
  }
  void Clear() {
    failures.clear();
    received.clear();
    threads.clear();
    tokens.clear();
    errors.clear();
  }

  std::vector<SessionCloseType> failures;
  std::vector<Brantel::CDataSet> received;
  std::vector<std::thread::id> threads;  // the thread of each result received
  std::vector<std::string> tokens;
  std::vector<int> errors;
  std::function<void(Brantel::CDataSet&)> onData;
};

class CommandSessionTest : public ::testing::Test {
 protected:
  CommandSessionTest() : gateway_(testing_peers::TlsPeerOptions(certs_.leaf(), true)) {}

  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    ASSERT_TRUE(kavo::CFenkUtil::getInstance()->setPublicKeyModulus(gateway_.PublicModulusHex()));
    hosts()->setAPIHost("127.0.0.1:" + std::to_string(gateway_.port()));
    hosts()->enableFenkEncryption(false);
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    session_.reset(new CCommandSession);
    session_->setEventListener(&listener_);
    session_->setRetryDelayUnit(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    session_.reset();
    gateway_.peer().ReleaseAll();
    rest_.ReleaseAll();
    kavo::FinalizeModule();
    kavo::CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    return core_.RunUntil(done, timeout);
  }
  bool RunUntilReceived(std::size_t count) {
    return RunUntil([&] { return listener_.received.size() >= count; });
  }
  // Until no worker holds the item: delivered, or left pending.
  bool RunUntilSettled(const std::string& uuid) {
    return RunUntil([&] { return !session_->isHeld(uuid); });
  }

  // Sends and returns the new item's uuid ("" when merged or refused).
  std::string Send(kavo::thrift::ICommand* command, bool retry = false, bool front = false) {
    const std::size_t before = session_->getPendingItems().size();
    EXPECT_TRUE(session_->sendCommand(command, retry, front));
    if (session_->getPendingItems().size() == before) return std::string();
    return session_->getPendingItems().back()->uuid;
  }
  CommandItem* Pending(const std::string& uuid) const {
    for (CommandItem* item : session_->getPendingItems()) {
      if (item->uuid == uuid) return item;
    }
    return nullptr;
  }

  // The id argument of each getContact call the gateway got, in order.
  std::vector<std::string> ContactCalls() const {
    std::vector<std::string> ids;
    for (const testing_peers::GatewayCall& call : gateway_.Calls()) {
      if (const auto* args = call.ArgsAs<stock::thriftv1::TalkService_getContact_args>()) ids.push_back(args->id);
    }
    return ids;
  }

  // The last getContact call with that id; a default one when there is none.
  testing_peers::GatewayCall CallOf(const std::string& label) const {
    testing_peers::GatewayCall found;
    for (const testing_peers::GatewayCall& call : gateway_.Calls()) {
      const auto* args = call.ArgsAs<stock::thriftv1::TalkService_getContact_args>();
      if (args != nullptr && args->id == label) found = call;
    }
    return found;
  }

  static GatewayAnswer ContactNamed(const std::string& name) {
    stock::thriftv1::TalkService_getContact_result reply;
    reply.success.__set_displayName(name);
    reply.__isset.success = true;
    return GatewayAnswer::Result(reply);
  }
  static GatewayAnswer TalkError(int code) {
    stock::thriftv1::TalkService_getContact_result reply;
    reply.e.__set_code(static_cast<stock::thriftv1::ErrorCode::type>(code));
    reply.__isset.e = true;
    return GatewayAnswer::Result(reply);
  }
  static std::string DisplayName(const Brantel::CDataSet& data) {
    return data["Response"].mapVal()["displayName"].toString();
  }

  std::string RestUrl(const std::string& label) const { return rest_.Url("/rest/" + label); }

  testing_peers::TestCertificates certs_;
  testing_peers::TestGateway gateway_;
  testing_peers::HttpPeer rest_;
  host::CHostCore core_;
  RecordingListener listener_;
  CommandLog log_;
  std::unique_ptr<CCommandSession> session_;
};

}  // namespace command_test

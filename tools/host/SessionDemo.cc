#include "SessionDemo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include <Brantel/DataSet.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/Variant.h>
#include <Quorvane/ICommanderService.h>
#include <Quorvane/IHostService.h>
#include <Quorvane/ISessionService.h>

#include "GatewayCrypto.h"
#include "GatewayProgram.h"
#include "ModuleLoader.h"
#include "ScopedEnvironment.h"
#include "ScopedSettings.h"
#include "TempDir.h"
#include "TestCertificates.h"

namespace {


// The variable through which the module takes the gateway's modulus.
constexpr char kGatewayModulusVariable[] = "KAVO_GATEWAY_RSA_MODULUS";
// The dataset of a polled operation is 2000 plus its type; RECEIVE_MESSAGE is 26.
constexpr int kReceiveMessageOperation = 2000 + 26;
// A sendMessage result must carry this command id for SendMessage to accept it.
constexpr int kSendMessageCommand = 15000;

// ---- Values as a person reads them

std::string Describe(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_NONE:
      return "none";
    case Brantel::VDT_STRING:
      return "\"" + std::string(value.c_str()) + "\"";
    case Brantel::VDT_BINARY:
      return "<" + std::to_string(value.binaryVal().GetStoredSize()) + " bytes>";
    case Brantel::VDT_LIST: {
      std::string text = "[";
      // text starts as "[", so a size above 1 means an item is already written and the next one
      // needs a separator.
      for (const Brantel::CVariant& item : value.listVal()) text += (text.size() > 1 ? ", " : "") + Describe(item);
      return text + "]";
    }
    case Brantel::VDT_TREE: {
      std::string text = "{";
      for (const auto& entry : value.mapVal())
        text += (text.size() > 1 ? ", " : "") + entry.first + ": " + Describe(entry.second);
      return text + "}";
    }
    default:
      return value.toString();
  }
}

// The text under `key` of a map value; empty when there is none.
std::string TextAt(const Brantel::CVariant& map, const std::string& key) {
  // A missing key gives an empty string; a present key is turned to text with toString, whatever
  // type it holds.
  const Brantel::CVariantMap& entries = map.mapVal();
  auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second.toString();
}

const char* StatusName(int status) {
  switch (status) {
    case 0:
      return "no session";
    case 1:
      return "logging in";
    case 2:
      return "connected";
    case 3:
      return "closed";
    default:
      return "unknown";
  }
}

// ---- Process settings kept for the round and given back after it

// One key pair per process: the module reads the gateway's modulus once per
// process (and may stay mapped after it is unloaded).
const testing_peers::GatewayKeyPair& GatewayKey() {
  // As a function-local static, the pair is generated on the first call only, so the modulus given
  // to the module and the key file written for the gateway match in every round of the process.
  static const testing_peers::GatewayKeyPair pair = testing_peers::GatewayKeyPair::Generate();
  return pair;
}

// ---- The host's listener and command callback

// One RECEIVE_MESSAGE operation as the host received it.
struct ReceivedMessage {
  long long revision = 0;
  std::string id;
  std::string description;
};

class SessionListener : public kavo::ISessionEvent {
 public:
  bool Update(Brantel::CDataSet& data) override {
    // Only RECEIVE_MESSAGE operations are kept; other updates are ignored, and true is returned
    // for all of them.
    if (data.GetCommandId() == kReceiveMessageOperation) {
      ReceivedMessage received;
      // The revision is read as a 64-bit integer; id and description both come from the dataset's
      // "message" entry.
      received.revision = data["revision"].int64Val();
      received.id = TextAt(data["message"], "id");
      received.description = Describe(data["message"]);
      messages.push_back(received);
    }
    return true;
  }
  void OnSessionCreated(const char* mid) override {
    created = true;
    // A null mid is stored as empty, because constructing a std::string from a null pointer is
    // undefined.
    this->mid = mid != nullptr ? mid : "";
  }
  // Reasons are appended, never replaced, so LogIn and LogOut can each look at the closes that
  // came after they began.
  void OnSessionClosed(kavo::SessionCloseType reason) override { closeReasons.push_back(reason); }
  void OnSessionRecovering(int count) override { recoveries.push_back(count); }
  void OnSessionErrorOccured(int code) override { errors.push_back(code); }

  bool created = false;
  std::string mid;
  std::vector<int> closeReasons;
  std::vector<int> recoveries;
  std::vector<int> errors;
  std::vector<ReceivedMessage> messages;
};

class MessageCallback : public kavo::thrift::ICmdCallback {
 public:
  void OnCommandResult(kavo::CKavoDataSet& result) override {
    done = true;
    commandId = result.GetCommandId();
    // done is set for any result, but answered only when there is a Response and no
    // thrift_err_code entry.
    answered = result.count("Response") > 0 && !result.OptionalDataExists("thrift_err_code");
    if (answered) messageId = TextAt(result["Response"], "id");
    description = "command " + std::to_string(commandId);
    if (result.count("Response") > 0) description += ", Response " + Describe(result["Response"]);
    // Only the optional entries that are present are appended, so SendMessage's failure text shows
    // exactly what the result carried.
    for (const char* key : {"clientKey", "thrift_err_code", "thrift_err_msg", "http_status_code"})
      if (result.OptionalDataExists(key)) description += std::string(", ") + key + " " + Describe(result.GetOptionalData(key));
  }

  bool done = false;
  bool answered = false;
  int commandId = 0;
  std::string messageId;
  std::string description;
};

// ---- The gateway's journal

struct JournalLine {
  std::string path, method, transport, encryption, refused;
};

std::optional<JournalLine> ReadJournalLine(const std::string& text) {
  std::istringstream in(text);
  std::string index;
  JournalLine line;
  // nullopt when the first five fields cannot be read; whatever follows them, without one leading
  // space, goes into refused.
  if (!(in >> index >> line.path >> line.method >> line.transport >> line.encryption)) return std::nullopt;
  std::getline(in, line.refused);
  if (!line.refused.empty() && line.refused[0] == ' ') line.refused.erase(0, 1);
  return line;
}

// "a, b x3, c": the methods in the order they first came, with their counts.
std::string MethodList(const std::vector<std::string>& methods) {
  std::vector<std::pair<std::string, int>> counted;
  for (const std::string& method : methods) {
    // The linear search keeps first-arrival order, e.g. login, poll, poll gives "login, poll x2";
    // an empty list gives an empty string.
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == method; });
    if (it == counted.end())
      counted.emplace_back(method, 1);
    else
      ++it->second;
  }
  std::string text;
  for (const auto& c : counted)
    text += (text.empty() ? "" : ", ") + c.first + (c.second > 1 ? " x" + std::to_string(c.second) : "");
  return text;
}

// ---- The round

class SessionRound {
 public:
  SessionRound(host::CHostCore& core, const SessionDemoSetup& setup, SessionDemoReport& report)
      : core_(core), setup_(setup), report_(report) {}
  // Finish in the destructor releases the module and stops the gateway even when the round is left
  // without RunSessionDemo's own call.
  ~SessionRound() { Finish(); }

  // The steps up to the logout; false at the first that fails.
  bool Run() {
    // && short-circuits, so each step runs only after all earlier ones succeed, and the failing
    // step has already recorded itself through Fail.
    return StartGateway() && LoadModule() && PointAtTheGateway() && LogIn() && SendMessage() &&
           HearMessageBack() && LogOut();
  }

  // Ends what Run started, whatever it reached: the session, the module, the
  // gateway. False when one of these fails.
  bool Finish() {
    // A second call, such as the destructor's after RunSessionDemo's, returns the first outcome
    // without tearing anything down again.
    if (finished_) return finishedOk_;
    finished_ = true;
    bool ok = true;
    if (module_.IsLoaded()) {
      // A round that failed half way may leave a session behind.
      if (session_ != nullptr) {
        // Logs out when a session exists or the status is anything but 0 (no session), so a login
        // still in progress is closed as well.
        if (session_->hasSession() || session_->getSessionStatus() != 0) session_->logout(kavo::SESSION_CLOSE_LOGOUT);
        session_->removeSessionEventHandler(&listener_);
      }
      // The service pointers came from the module, so they are nulled before it is finalised and
      // unloaded.
      session_ = nullptr;
      commander_ = nullptr;
      module_.Finalize();
      // The core's route captures this and calls module_, so it is removed before Unload.
      core_.ClearModuleRoutes();
      module_.Unload();
      std::printf("session: module finalised and unloaded ok\n");
    }
    // Restores the CA file and the modulus variable as they were before LoadModule, whether or not
    // the module loaded.
    caFile_.reset();
    modulus_.reset();
    // StartGateway already stops a program that printed no port, so only a gateway that is still
    // running is stopped here.
    if (gateway_.running()) ok = StopGateway() && ok;
    finishedOk_ = ok;
    return ok;
  }

 private:
  bool Fail(const std::string& step, const std::string& why) {
    std::printf("session: %s: FAILED: %s\n", step.c_str(), why.c_str());
    // Every failure is printed, but the report keeps only the first.
    if (report_.failure.empty()) report_.failure = step + ": " + why;
    return false;
  }

  // Runs the main loop until `done` or the step's time is up, noting every
  // session status it sees.
  bool RunUntil(const std::function<bool()>& done) {
    auto watch = [&] {
      NoteStatus();
      return done();
    };
    // False when the step's timeout passes before done holds.
    return core_.RunUntil(watch, setup_.stepTimeout);
  }

  void NoteStatus() {
    if (session_ == nullptr) return;
    const int status = session_->getSessionStatus();
    // Consecutive repeats are dropped, so the samples 0, 1, 1, 2 are recorded as 0, 1, 2.
    if (report_.statuses.empty() || report_.statuses.back() != status) report_.statuses.push_back(status);
  }

  bool StartGateway() {
    const std::string step = "start the test gateway";
    // The gateway program takes its private key by path, so the key goes to a file in the run
    // directory; a failed flush stops the step before the program starts.
    const std::string keyFile = runDir_.file("gateway-key.pem");
    {
      std::ofstream out(keyFile, std::ios::binary | std::ios::trunc);
      out << GatewayKey().PrivateKeyPem();
      if (!out.flush()) return Fail(step, "cannot write " + keyFile);
    }
    journalFile_ = runDir_.file("gateway-calls.txt");
    // --user joins identifier, password and token with colons. --plain-too opens the plain HTTP
    // side that the encrypted calls use.
    const std::vector<std::string> args = {
        "--certificate", certificates_.leaf().certificate,
        "--private-key", certificates_.leaf().private_key,
        "--plain-too",
        "--gateway-key", keyFile,
        "--user", setup_.identifier + ":" + setup_.password + ":" + setup_.token,
        "--journal", journalFile_,
    };
    std::string error;
    if (!gateway_.Start(setup_.gatewayProgram, args, &error)) return Fail(step, error);
    report_.gatewayPid = gateway_.pid();
    // A port of 0 means none was read within the step timeout; the program is then stopped and its
    // exit status kept for the report.
    report_.gatewayPort = gateway_.ReadPort(setup_.stepTimeout);
    if (report_.gatewayPort == 0) {
      const int status = gateway_.Stop();
      report_.gatewayExitStatus = status;
      return Fail(step, "the program printed no port (exit status " + std::to_string(status) + ")");
    }
    // The module gets host and port only, with no scheme.
    address_ = "127.0.0.1:" + std::to_string(report_.gatewayPort);
    std::printf("session: test gateway started (pid %d) on %s, TLS and plain HTTP, user %s ok\n",
                static_cast<int>(gateway_.pid()), address_.c_str(), setup_.identifier.c_str());
    return true;
  }

  bool LoadModule() {
    const std::string step = "load the module";
    // Before the module loads: the gateway's key for its encryption, and the
    // test CA for the gateway's TLS certificate.
    modulus_ = std::make_unique<testing_support::ScopedEnvironment>(kGatewayModulusVariable, GatewayKey().ModulusHex());
    caFile_ = std::make_unique<ScopedCaFile>(certificates_.ca_file());
    if (!module_.Load(setup_.quorvanePath)) return Fail(step, module_.Error());
    if (!module_.Initialize(&core_)) return Fail(step, "Initialize refused the core");
    core_.AddModuleRoute(kavo::kModuleKindCommunication,
                         [this](const kavo::_SERVICE_ID& id) { return module_.QueryService(&id); });
    session_ = static_cast<kavo::thrift::ISessionService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_SESSION_SERVICE));
    commander_ = static_cast<kavo::thrift::ICommanderService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_THRIFT_CMD_SERVICE));
    // Both services are fetched before either is checked; a missing one fails the step, and Finish
    // still finalises the loaded module.
    if (session_ == nullptr) return Fail(step, "the module answers no session service");
    if (commander_ == nullptr) return Fail(step, "the module answers no command service");
    std::printf("session: module loaded and initialised, session and command services found ok\n");
    return true;
  }

  bool PointAtTheGateway() {
    const std::string step = "point the module at the gateway";
    auto* table = static_cast<kavo::IHostService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_HOST_SERVICE));
    if (table == nullptr) return Fail(step, "the module answers no host table");
    // Gateway calls, logins included, go to the API host; the QR-code login
    // to the authentication host.
    table->setAPIHost(address_);
    table->setAuthHost(address_);
    // With the encryption on, the command workers and the polling session
    // call the gateway over plain HTTP with encrypted bodies; the logins go
    // over TLS.
    table->enableFenkEncryption(true);
    session_->enableFenkEncryption(true);
    // Reading every setting back makes sure the table holds exactly what was set.
    if (table->getAPIHost() != address_ || table->getAuthHost() != address_ || !table->fenkEncryptionEnabled())
      return Fail(step, "the host table reads back API host " + table->getAPIHost() + ", auth host " +
                            table->getAuthHost());
    std::printf("session: host table points at %s (API and authentication hosts), gateway encryption on ok\n",
                address_.c_str());
    return true;
  }

  bool LogIn() {
    const std::string step = "log in";
    // The listener is added before initialize and login, so the login's OnSessionCreated or
    // OnSessionClosed cannot be missed.
    if (!session_->addSessionEventHandler(&listener_)) return Fail(step, "the listener was refused");
    session_->initialize("Linux", "BrantelHost");
    NoteStatus();
    // A non-empty loginPassword replaces the password the gateway's user was started with, so a
    // round can log in with a different one.
    const std::string password = setup_.loginPassword.empty() ? setup_.password : setup_.loginPassword;
    if (!session_->login(setup_.identifier, password, false, "")) return Fail(step, "login refused to start");
    // Either a created session or any close ends the wait; a close without a session is reported
    // with its first reason.
    const bool ended = RunUntil([&] { return listener_.created || !listener_.closeReasons.empty(); });
    report_.closeReasons = listener_.closeReasons;
    std::string seen;
    for (int status : report_.statuses)
      seen += (seen.empty() ? "" : " -> ") + std::to_string(status) + " (" + StatusName(status) + ")";
    if (!ended) return Fail(step, "no session within the time; statuses " + seen);
    if (!listener_.created)
      return Fail(step, "the session closed with reason " + std::to_string(listener_.closeReasons.front()) +
                            "; statuses " + seen);
    report_.mid = listener_.mid;
    std::printf("session: logged in as %s, statuses %s ok\n", listener_.mid.c_str(), seen.c_str());
    return true;
  }

  bool SendMessage() {
    const std::string step = "send a message";
    auto callback = std::make_shared<MessageCallback>();
    Brantel::CVariantMap message;
    message["to"] = listener_.mid;  // to oneself
    message["toType"] = 0;
    message["text"] = "Hello from the stand-in host";
    // The callback is handed over as a shared pointer, so it stays alive even if its result comes
    // after this step gives up.
    commander_->sendMessage(1, 20240601LL, message, callback);
    if (!RunUntil([&] { return callback->done; })) return Fail(step, "no result within the time");
    if (callback->commandId != kSendMessageCommand || !callback->answered || callback->messageId.empty())
      return Fail(step, "sendMessage failed: " + callback->description);
    report_.sentMessageId = callback->messageId;
    std::printf("session: sendMessage answered: %s ok\n", callback->description.c_str());
    return true;
  }

  bool HearMessageBack() {
    const std::string step = "hear the message back";
    const std::string& id = report_.sentMessageId;
    // arrived searches all messages received so far by id, so other messages polled in between do
    // not end the wait.
    auto arrived = [&]() -> const ReceivedMessage* {
      for (const ReceivedMessage& m : listener_.messages)
        if (m.id == id) return &m;
      return nullptr;
    };
    if (!RunUntil([&] { return arrived() != nullptr; }))
      return Fail(step, "message " + id + " did not come back through polling within the time (" +
                            std::to_string(listener_.messages.size()) + " other messages came)");
    // The wait ended only when arrived found the message, so the pointer is not null here.
    const ReceivedMessage& received = *arrived();
    report_.receivedMessageId = received.id;
    std::printf("session: message %s came back through polling: operation %d, revision %lld, message %s ok\n",
                received.id.c_str(), kReceiveMessageOperation, received.revision, received.description.c_str());
    return true;
  }

  bool LogOut() {
    const std::string step = "log out";
    // Only closes recorded after this point count, so one left from login does not end the wait.
    const std::size_t before = listener_.closeReasons.size();
    session_->logout(kavo::SESSION_CLOSE_LOGOUT);
    const bool closed = RunUntil([&] { return listener_.closeReasons.size() > before; });
    report_.closeReasons = listener_.closeReasons;
    if (!closed) return Fail(step, "no OnSessionClosed within the time");
    const int reason = listener_.closeReasons[before];
    if (reason != kavo::SESSION_CLOSE_LOGOUT) return Fail(step, "closed with reason " + std::to_string(reason));
    // Besides the close event, the service itself must no longer report a session.
    if (session_->hasSession()) return Fail(step, "the service still has a session");
    std::printf("session: logged out (OnSessionClosed 0), status %d (%s) ok\n", session_->getSessionStatus(),
                StatusName(session_->getSessionStatus()));
    return true;
  }

  // Stops the gateway and reads its journal: the authentication session's
  // calls (the logins on the authentication path, the server-side logout)
  // go over TLS in the clear; every other call goes over plain HTTP
  // encrypted, which shows that the module took the gateway's key.
  bool StopGateway() {
    const std::string step = "stop the test gateway";
    const int status = gateway_.Stop();
    report_.gatewayExitStatus = status;
    // A nonzero exit status fails the step before the journal is read.
    if (status != 0) return Fail(step, "the program ended with status " + std::to_string(status));
    std::ifstream in(journalFile_);
    std::vector<std::string> clear, encrypted, wrong;
    for (std::string text; std::getline(in, text);) {
      report_.gatewayCalls.push_back(text);
      const std::optional<JournalLine> line = ReadJournalLine(text);
      if (!line) {
        wrong.push_back("unreadable line \"" + text + "\"");
        continue;
      }
      const bool authentication = line->path == "/api/v4/TalkService.do" || line->method == "logout";
      const bool asExpected = line->refused.empty() && (authentication ? line->transport == "https" &&
                                                                             line->encryption == "clear"
                                                                       : line->transport == "http" &&
                                                                             line->encryption == "encrypted");
      // Every readable line is also sorted into clear or encrypted by its encryption field, wrong
      // or not, so the summary covers all of them.
      if (!asExpected) wrong.push_back("\"" + text + "\"");
      (line->encryption == "encrypted" ? encrypted : clear).push_back(line->method);
    }
    // E.g. a clear login and two encrypted polls give "3 calls; in the clear: login; encrypted:
    // poll x2".
    std::string calls = std::to_string(report_.gatewayCalls.size()) + " calls";
    if (!clear.empty()) calls += "; in the clear: " + MethodList(clear);
    if (!encrypted.empty()) calls += "; encrypted: " + MethodList(encrypted);
    if (!wrong.empty()) {
      std::string list;
      for (const std::string& w : wrong) list += (list.empty() ? "" : ", ") + w;
      return Fail(step, "the gateway answered " + calls + "; not as expected: " + list);
    }
    std::printf("session: test gateway stopped (exit 0); it answered %s ok\n", calls.c_str());
    return true;
  }

  host::CHostCore& core_;
  const SessionDemoSetup& setup_;
  SessionDemoReport& report_;

  // In the order of their making; each goes after everything made later.
  testing_support::TempDir runDir_;
  testing_peers::TestCertificates certificates_;
  testing_peers::GatewayProgram gateway_;
  std::string journalFile_;
  std::string address_;
  std::unique_ptr<testing_support::ScopedEnvironment> modulus_;
  std::unique_ptr<ScopedCaFile> caFile_;
  host::CModuleLoader module_;
  SessionListener listener_;
  // Borrowed from the module and valid only between LoadModule and Finish, which nulls them before
  // finalising.
  kavo::thrift::ISessionService* session_ = nullptr;
  kavo::thrift::ICommanderService* commander_ = nullptr;
  bool finished_ = false;
  bool finishedOk_ = false;
};

}  // namespace

int RunSessionDemo(host::CHostCore& core, const SessionDemoSetup& setup, SessionDemoReport* report) {
  SessionDemoReport local;
  // A null report is replaced by a local one, and whichever is used is reset first, so nothing
  // from an earlier round remains.
  SessionDemoReport& seen = report != nullptr ? *report : local;
  seen = SessionDemoReport();
  bool ok;
  {
    SessionRound round(core, setup, seen);
    ok = round.Run();
    // Finish runs even when Run failed, and a failed teardown fails an otherwise good round; the
    // destructor's later Finish only returns the saved result.
    ok = round.Finish() && ok;
  }
  return ok ? 0 : 1;
}

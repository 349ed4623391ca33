#include "Day.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <Brantel/Brantel.h>
#include <Brantel/DataSet.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Variant.h>
#include <Quorvane/FileTransTypes.h>
#include <Quorvane/ICommanderService.h>
#include <Quorvane/IHostService.h>
#include <Quorvane/ISessionService.h>
#include <Selvidor/IDataService.h>

#include "GatewayCrypto.h"
#include "GatewayProgram.h"
#include "HostCore.h"
#include "HttpPeer.h"
#include "ModuleLoader.h"
#include "ObjectStore.h"
#include "PatternBytes.h"
#include "PluvetHandler.h"
#include "ScopedEnvironment.h"
#include "ScopedSettings.h"
#include "TestCertificates.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "transfer/FileTransManager.h"

namespace {

using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

// The variable through which the module takes the gateway's modulus.
constexpr char kGatewayModulusVariable[] = "KAVO_GATEWAY_RSA_MODULUS";
// The dataset of a polled operation is 2000 plus its type; RECEIVE_MESSAGE is 26.
constexpr int kReceiveMessageOperation = 2000 + 26;
constexpr int kSendMessageCommand = 15000;
constexpr int kTimelineActivitiesCommand = 21200;

// The gateway paths of the authentication session and of the poll.
constexpr char kLoginPath[] = "/api/v4/TalkService.do";
constexpr char kPollPath[] = "/P4";

// The HTTP test peer's routes.
constexpr char kUploadPath[] = "/talk/m/upload.zuv";
constexpr char kDownloadPath[] = "/talk/m/download.zuv";
constexpr char kObjectInfoPath[] = "/talk/m/object_info.zuv";
constexpr char kTimelinePath[] = "/mapi/v11/activities";
constexpr char kUpdateDocumentPath[] = "/pelox/KAVO/osx/update_remote_info.xml";
constexpr char kAccessHeader[] = "X-Kavo-Access";
constexpr char kChannelTokenHeader[] = "X-Kavo-ChannelToken";

// What the day names its things.
constexpr char kApplicationName[] = "Kavo";
constexpr char kStorageContainer[] = "Kavo";
constexpr char kMessageDatabase[] = "messages";
constexpr char kMessageId[] = "day-file-message";
constexpr char kFileOid[] = "day-file-image";
constexpr std::size_t kFileBytes = 256 * 1024;
constexpr int kTimelinePageSize = 10;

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

// The value under `key` of a map value; none when there is none.
Brantel::CVariant At(const Brantel::CVariant& map, const std::string& key) {
  if (map.GetVariantType() != Brantel::VDT_TREE) return Brantel::CVariant();
  const Brantel::CVariantMap& entries = map.mapVal();
  auto it = entries.find(key);
  return it == entries.end() ? Brantel::CVariant() : it->second;
}

std::string TextAt(const Brantel::CVariant& map, const std::string& key) {
  const Brantel::CVariant value = At(map, key);
  return value.GetVariantType() == Brantel::VDT_NONE ? std::string() : value.toString();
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

// "a, b x3, c": the names in the order they first came, with their counts.
std::string CountedList(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, int>> counted;
  for (const std::string& name : names) {
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == name; });
    if (it == counted.end())
      counted.emplace_back(name, 1);
    else
      ++it->second;
  }
  std::string text;
  for (const auto& c : counted)
    text += (text.empty() ? "" : ", ") + c.first + (c.second > 1 ? " x" + std::to_string(c.second) : "");
  return text.empty() ? "none" : text;
}

// ---- Files

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// A PNG signature and header chunk, then bytes that differ along the whole
// file.
std::string ImageBytes(std::size_t size) {
  static const unsigned char kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                        'R',  0,   0,   1,   0,    0,    0,    1,    0, 8, 6, 0,  0,   0};
  std::string bytes(reinterpret_cast<const char*>(kHead), sizeof kHead);
  if (size > bytes.size()) bytes += testing_support::PatternBytes(size - bytes.size());
  bytes.resize(size);
  return bytes;
}

// ---- The gateway's journal and capture

struct JournalLine {
  std::string path, method, transport, encryption, rest;  // rest: "reset", "refused: ..."
};

std::vector<JournalLine> ReadJournal(const std::string& file) {
  std::vector<JournalLine> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::string index;
    JournalLine line;
    if (!(fields >> index >> line.path >> line.method >> line.transport >> line.encryption)) continue;
    std::getline(fields, line.rest);
    if (!line.rest.empty() && line.rest[0] == ' ') line.rest.erase(0, 1);
    lines.push_back(line);
  }
  return lines;
}

std::size_t CountPolls(const std::vector<JournalLine>& journal) {
  return std::count_if(journal.begin(), journal.end(), [](const JournalLine& l) { return l.path == kPollPath; });
}

// One request of the capture: "call INDEX PATH METHOD TRANSPORT ENCRYPTION",
// then its "line", "header" and "body" lines and, when it was encrypted, its
// "inner" lines (the decrypted header block).
struct CapturedCall {
  std::string path, method, transport, encryption;
  std::string wire;   // line, headers and body as they came
  std::string inner;  // the decrypted header block
};

std::vector<CapturedCall> ReadCapture(const std::string& file) {
  std::vector<CapturedCall> calls;
  std::ifstream in(file, std::ios::binary);
  for (std::string text; std::getline(in, text);) {
    const std::size_t space = text.find(' ');
    const std::string kind = text.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    if (kind == "call") {
      std::istringstream fields(rest);
      std::string index;
      CapturedCall call;
      fields >> index >> call.path >> call.method >> call.transport >> call.encryption;
      calls.push_back(call);
    } else if (!calls.empty()) {
      (kind == "inner" ? calls.back().inner : calls.back().wire) += rest + "\n";
    }
  }
  return calls;
}

// ---- The host's listener and callbacks
//
// Each keeps what it hears in itself, so a call that comes after a step gave
// up waiting touches nothing of the step.

// One RECEIVE_MESSAGE operation as the host received it.
struct ReceivedMessage {
  long long revision = 0;
  std::string id, from, to, text, createdTime;
};

class SessionListener : public kavo::ISessionEvent {
 public:
  bool Update(Brantel::CDataSet& data) override {
    if (data.GetCommandId() == kReceiveMessageOperation) {
      const Brantel::CVariant message = data["message"];
      ReceivedMessage received;
      received.revision = data["revision"].int64Val();
      received.id = TextAt(message, "id");
      received.from = TextAt(message, "from");
      received.to = TextAt(message, "to");
      received.text = TextAt(message, "text");
      received.createdTime = TextAt(message, "createdTime");
      messages.push_back(received);
    }
    return true;
  }
  void OnSessionCreated(const char* mid) override {
    created = true;
    this->mid = mid != nullptr ? mid : "";
  }
  void OnSessionClosed(kavo::SessionCloseType reason) override { closeReasons.push_back(reason); }
  void OnSessionRecovering(int count) override { recoveries.push_back(count); }
  void OnSessionRecovered() override { ++recovered; }
  void OnSessionErrorOccured(int code) override { errors.push_back(code); }

  std::size_t CountOf(const std::string& id) const {
    return std::count_if(messages.begin(), messages.end(), [&](const ReceivedMessage& m) { return m.id == id; });
  }

  bool created = false;
  std::string mid;
  std::vector<int> closeReasons;
  std::vector<int> recoveries;
  int recovered = 0;  // recoveries that ended with the session back
  std::vector<int> errors;
  std::vector<ReceivedMessage> messages;
};

// The result of one command; every delivery is counted.
class CommandResult : public kavo::thrift::ICmdCallback {
 public:
  void OnCommandResult(kavo::CKavoDataSet& result) override {
    ++calls;
    commandId = result.GetCommandId();
    hasResponse = result.count("Response") > 0;
    response = hasResponse ? result["Response"] : Brantel::CVariant();
    failed = result.OptionalDataExists("thrift_err_code");
    httpStatus = result.OptionalDataExists("http_status_code") ? result.GetOptionalData("http_status_code").int32Val()
                                                                : -1;
    description = "command " + std::to_string(commandId);
    for (const char* key : {"thrift_err_code", "thrift_err_msg", "http_status_code", "brantel_err_code"})
      if (result.OptionalDataExists(key)) description += std::string(", ") + key + " " + Describe(result.GetOptionalData(key));
  }

  int calls = 0;
  int commandId = 0;
  bool hasResponse = false;
  bool failed = false;
  int httpStatus = -1;
  Brantel::CVariant response;
  std::string description;
};

// A transfer's progress as one line: redrawn in place on a terminal, written
// once at its end otherwise.
class ProgressLine : public Brantel::ICallback_2<std::string&, int> {
 public:
  ProgressLine(std::string label, std::size_t bytes) : label_(std::move(label)), bytes_(bytes) {}
  void call(std::string&, int percent) override {
    percents.push_back(percent);
    if (::isatty(STDOUT_FILENO)) Draw(percent, "\r");
  }
  // Ends the line: at 100% for a transfer that succeeded, else at its last
  // percent.
  void End(bool succeeded) {
    const int percent = succeeded ? 100 : percents.empty() ? 0 : percents.back();
    Draw(percent, ::isatty(STDOUT_FILENO) ? "\r" : "");
    std::printf("\n");
  }
  std::vector<int> percents;

 private:
  void Draw(int percent, const char* lead) {
    const int width = 30;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::printf("%s        %-9s [%s%s] %3d%% of %zu bytes", lead, label_.c_str(), std::string(filled, '#').c_str(),
                std::string(width - filled, '.').c_str(), percent, bytes_);
    std::fflush(stdout);
  }
  std::string label_;
  std::size_t bytes_;
};

class UploadResult : public Brantel::ICallback_2<int, std::string&> {
 public:
  void call(int code, std::string& oid) override {
    ++calls;
    this->code = code;
    this->oid = oid;
  }
  int calls = 0;
  int code = -1;
  std::string oid;
};

class DownloadResult : public Brantel::ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&> {
 public:
  void call(int status, int code, std::string& oid, std::string& path, Brantel::CDataSet&) override {
    ++calls;
    this->status = status;
    this->code = code;
    this->oid = oid;
    this->path = path;
  }
  int calls = 0;
  int status = -1;
  int code = -1;
  std::string oid;
  std::string path;
};

// The storage module's model of the received messages: one table.
class MessageModel : public kavo::IDataSerializer {
 public:
  std::string getTableVersion() override { return "1"; }
  std::string getTableName() override { return "received_messages"; }
  kavo::CRecordSet& getData() override { return data_; }
  kavo::CRecordSet& getUpdatedData() override { return updated_; }
  kavo::CRecordSet& getRemovedData() override { return removed_; }
  void updatePrimaryKey(long long oldKey, long long newKey) override { data_.updatePrimaryKey(oldKey, newKey); }

  void Add(const ReceivedMessage& message) {
    kavo::CRecord record;
    record.AddData("message_id", Brantel::CVariant(message.id));
    record.AddData("sender", Brantel::CVariant(message.from));
    record.AddData("receiver", Brantel::CVariant(message.to));
    record.AddData("text", Brantel::CVariant(message.text));
    record.AddData("revision", Brantel::CVariant(static_cast<int64_t>(message.revision)));
    data_.push_back(record);
    record.AddOptionalData(kavo::kInsertFlag, Brantel::CVariant(true));
    updated_.push_back(record);
  }

 private:
  kavo::CRecordSet data_, updated_, removed_;
};

// The version one step above `version`: its last dotted part plus one.
std::string NextVersion(const std::string& version) {
  const std::size_t dot = version.rfind('.');
  const std::string head = dot == std::string::npos ? std::string() : version.substr(0, dot + 1);
  const std::string last = dot == std::string::npos ? version : version.substr(dot + 1);
  return head + std::to_string(std::atoi(last.c_str()) + 1);
}

std::string UpdateDocument(const std::string& version, const std::string& host) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<description appId=\"kavo\" version=\"" + version + "\" updateLink=\"http://" + host +
         "/pelox/KAVO/osx/Kavo-" + version + ".tar.gz\" updateHash=\"\" setupLink=\"http://" + host +
         "/pelox/KAVO/osx/Kavo.dmg\" setupHash=\"\" force=\"0\" silent=\"0\" appstore=\"0\" eula=\"0\">\n"
         "  <appStoreUrl country=\"US\" url=\"\"/>\n"
         "</description>\n";
}

// A timeline page of three activities by `actor`.
std::string TimelinePage(const std::string& actor) {
  std::string feeds;
  const char* texts[] = {"Morning walk by the river", "New desk, new week", "Dinner with friends"};
  for (int i = 0; i < 3; ++i) {
    feeds += std::string(i ? "," : "") + "{\"activityExternalId\":\"activity-" + std::to_string(3 - i) +
             "\",\"appSn\":1,\"actorId\":\"" + actor + "\",\"text\":\"" + texts[i] +
             "\",\"createdAt\":\"2026-12-1" + std::to_string(3 - i) + "T08:00:00Z\"}";
  }
  return "{\"code\":0,\"message\":\"success\",\"result\":{\"feeds\":[" + feeds + "],\"hasMore\":false}}";
}

// One key pair per process: the module reads the gateway's modulus once per
// process.
const testing_peers::GatewayKeyPair& GatewayKey() {
  static const testing_peers::GatewayKeyPair pair = testing_peers::GatewayKeyPair::Generate();
  return pair;
}

// ---- The day

class Day {
 public:
  explicit Day(const DaySetup& setup)
      : setup_(setup),
        peer_(testing_peers::TlsPeerOptions(certificates_.leaf(), /*plain_too=*/true)) {}
  ~Day() { End(); }

  // The steps up to the logout; false at the first that fails.
  bool Run() {
    return PrepareFolders() && StartPeers() && InitialiseLibrary() && LoadModules() && PointAtThePeers() &&
           LogIn() && Poll() && SendMessage() && StoreMessages() && UploadAndDownload() && ReadTimeline() &&
           CheckForUpdate() && LogOut();
  }

  // Ends the day from wherever it got: the session, the transfer manager,
  // the modules, the common library, the peers. False when one of these
  // fails.
  bool End() {
    if (ended_) return endedOk_;
    ended_ = true;
    bool ok = true;
    if (session_ != nullptr) {
      // A day that failed half way may leave a session behind.
      if (session_->hasSession() || session_->getSessionStatus() != 0) session_->logout(kavo::SESSION_CLOSE_LOGOUT);
      session_->removeSessionEventHandler(&listener_);
    }
    if (quorvane_.IsLoaded()) {
      kavo::CFileTransManagerFactory::releaseInstance();
      Pass("release the transfer manager", "the process-wide manager is deleted");
    }
    session_ = nullptr;
    commander_ = nullptr;
    std::string ended;
    if (selvidor_.IsLoaded()) {
      if (data_ != nullptr) data_->logout();
      data_ = nullptr;
      selvidor_.Finalize();
      selvidor_.Unload();
      ended += "libSelvidor, ";
    }
    if (quorvane_.IsLoaded()) {
      quorvane_.Finalize();
      core_.ClearModuleRoutes();
      quorvane_.Unload();
      ended += "libQuorvane, ";
    }
    if (libraryInitialised_) {
      Brantel::Finalize();
      Pass("finalise", ended + "the common library");
    }
    caFile_.reset();
    modulus_.reset();
    updateHost_.reset();
    if (gateway_.running()) ok = StopPeers() && ok;
    peer_.Stop();
    endedOk_ = ok;
    return ok;
  }

 private:
  // ---- Lines

  void Pass(const std::string& step, const std::string& what) {
    std::printf("  ok    %s: %s\n", step.c_str(), what.c_str());
    std::fflush(stdout);
  }
  bool Fail(const std::string& step, const std::string& why) {
    std::printf("  FAIL  %s: %s\n", step.c_str(), why.c_str());
    std::fflush(stdout);
    return false;
  }

  // Runs the main loop until `done` or the step's time is up, noting every
  // session status it sees.
  bool RunUntil(const std::function<bool()>& done) {
    return core_.RunUntil(
        [&] {
          NoteStatus();
          return done();
        },
        setup_.stepTimeout);
  }

  void NoteStatus() {
    if (session_ == nullptr) return;
    const int status = session_->getSessionStatus();
    if (statuses_.empty() || statuses_.back() != status) statuses_.push_back(status);
  }

  std::string Statuses() const {
    std::string seen;
    for (int status : statuses_)
      seen += (seen.empty() ? "" : " -> ") + std::to_string(status) + " (" + StatusName(status) + ")";
    return seen;
  }

  // ---- The steps

  bool PrepareFolders() {
    const std::string step = "prepare the run folder";
    folder_ = setup_.runFolder;
    std::error_code error;
    for (const char* sub : {"Library", "Caches", "Logs", "Gateway", "Outgoing"}) {
      std::filesystem::create_directories(folder_ + "/" + sub, error);
      if (error) return Fail(step, "cannot make " + folder_ + "/" + sub + ": " + error.message());
    }
    // The user's folders as the common library names them: the day's own,
    // so that it leaves the user's alone.
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, (folder_ + "/Library").c_str());
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, (folder_ + "/Caches").c_str());
    Pass(step, folder_ + " holds the day's Library, Caches, Logs and the gateway's journal and capture");
    return true;
  }

  bool StartPeers() {
    const std::string step = "start the peers";
    const std::string keyFile = folder_ + "/Gateway/gateway-key.pem";
    if (!WriteFile(keyFile, GatewayKey().PrivateKeyPem())) return Fail(step, "cannot write " + keyFile);
    journalFile_ = folder_ + "/Gateway/journal.txt";
    captureFile_ = folder_ + "/Gateway/capture.txt";
    std::vector<std::string> args = {
        "--certificate", certificates_.leaf().certificate,
        "--private-key", certificates_.leaf().private_key,
        "--plain-too",
        "--gateway-key", keyFile,
        "--user", setup_.identifier + ":" + setup_.password + ":" + setup_.token,
        "--journal", journalFile_,
        "--capture", captureFile_,
    };
    if (setup_.resetFirstMessage) args.insert(args.end(), {"--reset", "sendMessage"});
    std::string error;
    if (!gateway_.Start(setup_.gatewayProgram, args, &error)) return Fail(step, error);
    const unsigned short gatewayPort = gateway_.ReadPort(setup_.stepTimeout);
    if (gatewayPort == 0) {
      const int status = gateway_.Stop();
      return Fail(step, "the test gateway printed no port (exit status " + std::to_string(status) + ")");
    }
    gatewayHost_ = "127.0.0.1:" + std::to_string(gatewayPort);

    if (peer_.port() == 0) return Fail(step, "the HTTP test peer does not listen");
    peerHost_ = "127.0.0.1:" + std::to_string(peer_.port());
    ServeObjectStorage();
    ServeTimeline();
    if (!ServeUpdateDocument(step)) return false;
    Pass(step, "test gateway (pid " + std::to_string(gateway_.pid()) + ") on " + gatewayHost_ +
                   ", TLS and plain HTTP; HTTP test peer on " + peerHost_ +
                   ": object storage and timeline over TLS, update document and profile images over plain HTTP");
    return true;
  }

  // Message files on the object-storage host. Uploads and downloads without
  // the user's access token are refused with 401 and reach the store not at
  // all.
  void ServeObjectStorage() {
    const std::string token = setup_.token;
    testing_peers::ObjectStore* store = &store_;
    auto refuseWithoutToken = [token](const RecordedRequest& request, const std::function<HttpReply()>& answer) {
      return request.Header(kAccessHeader) == token ? answer() : HttpReply::Status(401, "access token required");
    };
    peer_.Route("POST", kUploadPath, [=](const RecordedRequest& request) {
      return refuseWithoutToken(request, [&] { return store->AcceptUpload(request); });
    });
    peer_.Route("GET", kDownloadPath, [=](const RecordedRequest& request) {
      return refuseWithoutToken(request, [&] { return store->AnswerDownload(request); });
    });
    store_.ServeObjectInfo(peer_, kObjectInfoPath);
  }

  // The user's profile image, on the profile host over plain HTTP, at the
  // path of the user that the login named.
  void ServeProfileImage(const std::string& mid) {
    const std::string image = profileImage_;
    peer_.Route("GET", "/os/p/" + mid, [image](const RecordedRequest& request) {
      if (request.tls) return HttpReply::Status(404, "profile images are served over plain HTTP");
      return HttpReply::Ok(image).Header("Content-Type", "image/png");
    });
  }

  // A timeline page, for a request that carries a channel token.
  void ServeTimeline() {
    peer_.Route("POST", kTimelinePath, [](const RecordedRequest& request) {
      if (!request.tls) return HttpReply::Status(403, "TLS only");
      if (request.Header(kChannelTokenHeader).empty())
        return HttpReply::Ok("{\"code\":401,\"message\":\"channel token required\"}");
      std::string actor;
      const std::string key = "\"actorId\":\"";
      const std::size_t at = request.body.find(key);
      if (at != std::string::npos)
        actor = request.body.substr(at + key.size(), request.body.find('"', at + key.size()) - at - key.size());
      return HttpReply::Ok(TimelinePage(actor)).Header("Content-Type", "application/json");
    });
  }

  // The update document over plain HTTP: it offers the version one step
  // above the bundle's.
  bool ServeUpdateDocument(const std::string& step) {
    if (!updater::BundleReader().ReadInfoValue(setup_.bundlePath, updater::kBundleShortVersionKey, installed_))
      return Fail(step, "no version in " + setup_.bundlePath + "/Contents/Info.plist");
    offered_ = NextVersion(installed_);
    peer_.Route("GET", kUpdateDocumentPath, HttpReply::Ok(UpdateDocument(offered_, peerHost_)));
    return true;
  }

  bool InitialiseLibrary() {
    const std::string step = "initialise the common library";
    const std::string logs = folder_ + "/Logs";
    Brantel::SetLogDir(logs.c_str());
    Brantel::SetLogging(true);
    Brantel::Initialize(kApplicationName);
    libraryInitialised_ = true;
    const std::string library = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY);
    const std::string caches = Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES);
    if (library != folder_ + "/Library" || caches != folder_ + "/Caches")
      return Fail(step, "the library names Library " + library + " and Caches " + caches);
    Pass(step, std::string("as \"") + kApplicationName + "\", Library " + library + ", Caches " + caches +
                   ", logs in " + logs);
    return true;
  }

  bool LoadModules() {
    const std::string step = "load both modules";
    // Before the modules load: the gateway's key for its encryption, the
    // test CA for every TLS peer, the update document's host.
    modulus_ = std::make_unique<testing_support::ScopedEnvironment>(kGatewayModulusVariable, GatewayKey().ModulusHex());
    updateHost_ = std::make_unique<testing_support::ScopedEnvironment>(updater::kUpdateHostVariable, peerHost_);
    caFile_ = std::make_unique<ScopedCaFile>(certificates_.ca_file());
    if (!quorvane_.Load(setup_.quorvanePath)) return Fail(step, quorvane_.Error());
    if (!quorvane_.Initialize(&core_)) return Fail(step, "the communication module's Initialize refused the core");
    core_.AddModuleRoute(kavo::kModuleKindCommunication,
                         [this](const kavo::_SERVICE_ID& id) { return quorvane_.QueryService(&id); });
    if (!selvidor_.Load(setup_.selvidorPath)) return Fail(step, selvidor_.Error());
    if (!selvidor_.Initialize(&core_)) return Fail(step, "the storage module's Initialize refused the core");
    session_ = static_cast<kavo::thrift::ISessionService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_SESSION_SERVICE));
    commander_ = static_cast<kavo::thrift::ICommanderService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_THRIFT_CMD_SERVICE));
    hosts_ = static_cast<kavo::IHostService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_HOST_SERVICE));
    data_ = static_cast<kavo::IDataService*>(selvidor_.QueryService(&kavo::IID_DATA_SERVICE));
    if (session_ == nullptr || commander_ == nullptr || hosts_ == nullptr)
      return Fail(step, "the communication module lacks its session service, command service or host table");
    if (data_ == nullptr) return Fail(step, "the storage module answers no data service");
    Pass(step, "libQuorvane (host table, session and command services) and libSelvidor (data service)");
    return true;
  }

  bool PointAtThePeers() {
    const std::string step = "point the host table at the peers";
    // Gateway calls, logins included, go to the API host.
    hosts_->setAPIHost(gatewayHost_);
    hosts_->setAuthHost(gatewayHost_);
    hosts_->setObsHost(peerHost_);
    hosts_->setProfileHost(peerHost_);
    hosts_->setTimelineHost(peerHost_);
    hosts_->enableFenkEncryption(setup_.gatewayEncryption);
    session_->enableFenkEncryption(setup_.gatewayEncryption);
    if (hosts_->getAPIHost() != gatewayHost_ || hosts_->getOBSHost() != peerHost_ ||
        hosts_->getTimelineHost() != peerHost_ || hosts_->fenkEncryptionEnabled() != setup_.gatewayEncryption)
      return Fail(step, "the host table reads back API host " + hosts_->getAPIHost() + ", object storage " +
                            hosts_->getOBSHost() + ", timeline " + hosts_->getTimelineHost());
    Pass(step, "gateway " + gatewayHost_ + ", object storage, profile images and timeline " + peerHost_ +
                   ", gateway encryption " + (setup_.gatewayEncryption ? "on" : "off"));
    return true;
  }

  bool LogIn() {
    const std::string step = "log in";
    if (!session_->addSessionEventHandler(&listener_)) return Fail(step, "the listener was refused");
    session_->initialize("Linux", kApplicationName);
    NoteStatus();
    const std::string password = setup_.loginPassword.empty() ? setup_.password : setup_.loginPassword;
    if (!session_->login(setup_.identifier, password, false, "")) return Fail(step, "the login refused to start");
    const bool ended = RunUntil([&] { return listener_.created || !listener_.closeReasons.empty(); });
    if (!ended) return Fail(step, "no session within the time; statuses " + Statuses());
    if (!listener_.created)
      return Fail(step, "the session closed with reason " + std::to_string(listener_.closeReasons.front()) +
                            "; statuses " + Statuses());
    Pass(step, setup_.identifier + " is " + listener_.mid + "; statuses " + Statuses());
    return true;
  }

  bool Poll() {
    const std::string step = "poll";
    // The polling session's fetches reach the gateway's journal as they
    // are answered.
    if (!RunUntil([&] { return CountPolls(ReadJournal(journalFile_)) > 0; }))
      return Fail(step, "the gateway saw no operation fetch within the time");
    Pass(step, "the polling session fetches operations (" + std::to_string(CountPolls(ReadJournal(journalFile_))) +
                   " fetch so far), revision " + std::to_string(session_->getRevisoin()));
    return true;
  }

  bool SendMessage() {
    const std::string step = "send a message";
    auto result = std::make_shared<CommandResult>();
    const std::size_t statusesBefore = statuses_.size();
    const int recoveredBefore = listener_.recovered;
    Brantel::CVariantMap message;
    message["to"] = listener_.mid;  // to oneself
    message["toType"] = 0;
    message["text"] = "Hello from the stand-in host";
    commander_->sendMessage(1, 20261213LL, message, result);
    if (!RunUntil([&] { return result->calls > 0; })) return Fail(step, "no result within the time");
    if (result->commandId != kSendMessageCommand || !result->hasResponse || result->failed)
      return Fail(step, "sendMessage failed: " + result->description);
    messageId_ = TextAt(result->response, "id");
    if (messageId_.empty()) return Fail(step, "the answer names no message: " + Describe(result->response));

    // A reset first attempt was sent again after the session recovered. The
    // answer is in; the journal has it within a moment.
    std::vector<JournalLine> sends;
    const std::size_t attemptsExpected = setup_.resetFirstMessage ? 2 : 1;
    RunUntil([&] {
      sends.clear();
      for (const JournalLine& line : ReadJournal(journalFile_))
        if (line.method == "sendMessage") sends.push_back(line);
      return sends.size() >= attemptsExpected;
    });
    std::string attempts;
    for (const JournalLine& line : sends)
      attempts += (attempts.empty() ? "" : ", then ") + (line.rest.empty() ? "answered" : line.rest) + " over " +
                  line.transport;
    if (sends.size() != attemptsExpected || sends.back().rest != "" ||
        (setup_.resetFirstMessage && sends.front().rest != "reset"))
      return Fail(step, "the gateway saw the attempts: " + attempts);
    if (setup_.resetFirstMessage) {
      // The session went from connected through logging in (the recovery)
      // back to connected, and said so.
      const std::vector<int> during(statuses_.begin() + static_cast<std::ptrdiff_t>(statusesBefore), statuses_.end());
      const auto recovering = std::find(during.begin(), during.end(), 1);
      if (recovering == during.end() || std::find(recovering, during.end(), 2) == during.end() ||
          listener_.recovered != recoveredBefore + 1)
        return Fail(step, "the session did not recover once; statuses " + Statuses() + ", " +
                              std::to_string(listener_.recovered - recoveredBefore) + " OnSessionRecovered");
      Pass("connection reset", "the gateway reset the first attempt; the session recovered (statuses " +
                                   Statuses() + ", OnSessionRecovered) and sent it again: " + attempts);
    }
    Pass(step, "sendMessage answered with message " + messageId_ + " (" + result->description + ")");

    const std::string stepBack = "hear it back";
    if (!RunUntil([&] { return listener_.CountOf(messageId_) > 0; }))
      return Fail(stepBack, "message " + messageId_ + " did not come back through polling within the time");
    // Delivered once: no second copy comes with the polls that follow.
    const std::size_t pollsAtArrival = CountPolls(ReadJournal(journalFile_));
    if (!RunUntil([&] { return CountPolls(ReadJournal(journalFile_)) >= pollsAtArrival + 2; }))
      return Fail(stepBack, "polling stopped after the message came");
    if (listener_.CountOf(messageId_) != 1 || result->calls != 1)
      return Fail(stepBack, "message " + messageId_ + " came " + std::to_string(listener_.CountOf(messageId_)) +
                                " times as an operation; the command's callback ran " + std::to_string(result->calls) +
                                " times");
    const ReceivedMessage& received =
        *std::find_if(listener_.messages.begin(), listener_.messages.end(),
                      [&](const ReceivedMessage& m) { return m.id == messageId_; });
    Pass(stepBack, "operation " + std::to_string(kReceiveMessageOperation) + " at revision " +
                       std::to_string(received.revision) + ": message " + received.id + " from " + received.from +
                       ", \"" + received.text + "\"; delivered once, callback called once");
    return true;
  }

  bool StoreMessages() {
    const std::string step = "store the messages";
    data_->initialize(kStorageContainer);
    if (!data_->login(kMessageDatabase)) return Fail(step, "the data service cannot open its database");
    MessageModel saved;
    for (const ReceivedMessage& message : listener_.messages) saved.Add(message);
    if (!data_->saveData(&saved)) return Fail(step, "saveData failed");
    MessageModel loaded;
    if (!data_->loadData(&loaded)) return Fail(step, "loadData failed");
    std::vector<std::string> ids;
    for (const kavo::CRecord& record : loaded.getData().getRecords()) ids.push_back(record.GetAt("message_id").toString());
    if (std::find(ids.begin(), ids.end(), messageId_) == ids.end())
      return Fail(step, "message " + messageId_ + " is not among the " + std::to_string(ids.size()) + " rows read back");
    const std::string file = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY) + "/Containers/" +
                             kStorageContainer + "/Data/" + kMessageDatabase + ".db";
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return Fail(step, "no database at " + file);
    Pass(step, std::to_string(saved.getData().size()) + " saved and " + std::to_string(ids.size()) +
                   " read back from " + file);
    return true;
  }

  bool UploadAndDownload() {
    // The process-wide manager, which the login gave the access token.
    kavo::IFileTransManager* manager = kavo::CFileTransManagerFactory::getInstance();
    const std::string image = ImageBytes(kFileBytes);
    const std::string imagePath = folder_ + "/Outgoing/" + kFileOid + ".png";
    if (!WriteFile(imagePath, image)) return Fail("upload a file", "cannot write " + imagePath);

    {
      const std::string step = "upload a file";
      auto progress = std::make_shared<ProgressLine>("upload", image.size());
      auto result = std::make_shared<UploadResult>();
      if (!manager->uploadImageMessage(kMessageId, kFileOid, imagePath, result, progress))
        return Fail(step, "the upload was refused (result " + std::to_string(result->code) + ")");
      const bool ended = RunUntil([&] { return result->calls > 0; });
      const bool stored = store_.Get(kFileOid) == image;
      progress->End(ended && stored);
      if (!ended) return Fail(step, "no result within the time");
      if (result->code != 200 && result->code != 201) return Fail(step, "result " + std::to_string(result->code));
      if (!stored) return Fail(step, "the object store does not hold the file's bytes");
      Pass(step, std::string(kFileOid) + " stored over TLS (result " + std::to_string(result->code) + ", " +
                     std::to_string(progress->percents.size()) + " progress reports)");
    }
    {
      const std::string step = "download it";
      const std::string cachePath =
          manager->buildLocalPath(kFileOid, kavo::SvcId::MESSAGE, kavo::SvcCode::TALK, kavo::ImageSize::ORIGINAL, "", "");
      auto progress = std::make_shared<ProgressLine>("download", image.size());
      auto result = std::make_shared<DownloadResult>();
      if (!manager->downloadImageMessage(kMessageId, kFileOid, kavo::ImageSize::ORIGINAL, "", result, progress))
        return Fail(step, "the download was refused (code " + std::to_string(result->code) + ")");
      if (!FinishDownload(step, *progress, *result, image)) return false;
      if (result->path != cachePath) return Fail(step, "the file is not the object's cache file " + cachePath);
      Pass(step, "the uploaded bytes came back into the cache file " + result->path);
    }
    {
      const std::string step = "download the profile image";
      profileImage_ = ImageBytes(12 * 1024);
      ServeProfileImage(listener_.mid);
      auto progress = std::make_shared<ProgressLine>("profile", profileImage_.size());
      auto result = std::make_shared<DownloadResult>();
      if (!manager->downloadProfile(listener_.mid, kavo::ImageSize::ORIGINAL, "os/p/" + listener_.mid, "", result,
                                    progress))
        return Fail(step, "the download was refused (code " + std::to_string(result->code) + ")");
      if (!FinishDownload(step, *progress, *result, profileImage_)) return false;
      Pass(step, "over plain HTTP into " + result->path);
    }
    // Every transfer to object storage carried the login's token.
    std::vector<std::string> tokens;
    for (const RecordedRequest& request : peer_.Requests())
      if (request.path == kUploadPath || request.path == kDownloadPath)
        tokens.push_back(request.Header(kAccessHeader) == setup_.token ? "the login's token" : "another token");
    Pass("transfer manager", "initialised by the login: its object-storage requests carried " + CountedList(tokens));
    return true;
  }

  // Waits for the download that was started with `result` and `progress`,
  // ends its progress line, and checks that it succeeded with `expected` in
  // its file.
  bool FinishDownload(const std::string& step, ProgressLine& progress, const DownloadResult& result,
                      const std::string& expected) {
    const bool ended = RunUntil([&] { return result.calls > 0; });
    std::string bytes;
    const bool same = ended && ReadFile(result.path, &bytes) && bytes == expected;
    progress.End(same);
    if (!ended) return Fail(step, "no result within the time");
    if (result.code != kavo::kDownloadSucceeded)
      return Fail(step, "status " + std::to_string(result.status) + ", code " + std::to_string(result.code));
    if (!same) return Fail(step, result.path + " does not hold the bytes served");
    return true;
  }

  bool ReadTimeline() {
    const std::string step = "read a timeline page";
    auto result = std::make_shared<CommandResult>();
    commander_->getTimelineActivities(listener_.mid, kTimelinePageSize, result);
    if (!RunUntil([&] { return result->calls > 0; })) return Fail(step, "no result within the time");
    const Brantel::CVariant feeds = At(At(result->response, "result"), "feeds");
    if (result->commandId != kTimelineActivitiesCommand || result->httpStatus != 200 ||
        feeds.GetVariantType() != Brantel::VDT_LIST || feeds.listVal().empty())
      return Fail(step, "the page did not come: " + result->description + ", Response " + Describe(result->response));
    const Brantel::CVariant first = feeds.listVal().GetAt(0);
    Pass(step, std::to_string(feeds.listVal().size()) + " activities over TLS, newest \"" + TextAt(first, "text") +
                   "\" by " + TextAt(first, "actorId"));
    return true;
  }

  bool CheckForUpdate() {
    const std::string step = "check for an update";
    PluvetHandler pluvet(setup_.pluvetPath);
    int code = pluvet.setAppRoot(setup_.bundlePath);
    if (code != 0) return Fail(step, "binding " + setup_.pluvetPath + ": code " + std::to_string(code));
    bool needUpgrade = false;
    std::string local, remote, link;
    int flags = 0;
    code = pluvet.queryNeedUpgrade(needUpgrade, local, remote, flags);
    if (code != 0) return Fail(step, "the query answered " + std::to_string(code));
    code = pluvet.getUpdateLink(link);
    if (code != 0) return Fail(step, "the update link: code " + std::to_string(code));
    if (!needUpgrade || local != installed_ || remote != offered_)
      return Fail(step, "installed " + local + ", offered " + remote + ", update " + (needUpgrade ? "yes" : "no"));
    Pass(step, "version " + remote + " is available (installed " + local + ") at " + link +
                   ", from the document over plain HTTP");
    return true;
  }

  bool LogOut() {
    const std::string step = "log out";
    const std::size_t before = listener_.closeReasons.size();
    session_->logout(kavo::SESSION_CLOSE_LOGOUT);
    if (!RunUntil([&] { return listener_.closeReasons.size() > before; }))
      return Fail(step, "no OnSessionClosed within the time");
    const int reason = listener_.closeReasons[before];
    if (reason != kavo::SESSION_CLOSE_LOGOUT) return Fail(step, "closed with reason " + std::to_string(reason));
    if (session_->hasSession()) return Fail(step, "the service still has a session");
    Pass(step, "session closed (reason 0), status " + std::to_string(session_->getSessionStatus()) + " (" +
                   StatusName(session_->getSessionStatus()) + ")");
    return true;
  }

  // Stops the gateway and reads its journal and capture: the authentication
  // session's calls (the login path and the server-side logout) go over TLS
  // in the clear. With gateway encryption on, every other call goes over
  // plain HTTP encrypted, and the access token is never in what crossed
  // plain HTTP but in the encrypted header blocks; with it off, every call
  // goes over TLS in the clear.
  bool StopPeers() {
    const std::string step = "stop the peers";
    const int status = gateway_.Stop();
    if (status != 0) return Fail(step, "the test gateway ended with status " + std::to_string(status));
    Pass(step, "test gateway stopped (exit 0) and reaped; HTTP test peer stopped");

    const std::string checkStep = "the gateway's journal";
    std::vector<std::string> clear, encrypted, wrong;
    const std::vector<JournalLine> journal = ReadJournal(journalFile_);
    // A reset connection makes the module turn the gateway encryption off
    // for the rest of the process: the calls after it go over TLS.
    // The journal is in the order of the answers: the poll that the gateway
    // held while it reset the other connection was sent before the reset,
    // encrypted, and comes after it.
    bool afterReset = false, heldPoll = false;
    std::size_t sealedBeforeReset = 0, tlsAfterReset = 0;
    for (const JournalLine& line : journal) {
      const bool authentication = line.path == kLoginPath || line.method == "logout";
      const bool sentBeforeReset = !afterReset || (heldPoll && line.path == kPollPath);
      if (afterReset && line.path == kPollPath) heldPoll = false;
      const bool expectEncrypted = setup_.gatewayEncryption && !authentication && sentBeforeReset;
      const bool asExpected = (line.rest.empty() || line.rest == "reset") &&
                              line.transport == (expectEncrypted ? "http" : "https") &&
                              line.encryption == (expectEncrypted ? "encrypted" : "clear");
      if (!asExpected) wrong.push_back(line.method + " " + line.transport + " " + line.encryption + " " + line.rest);
      (line.encryption == "encrypted" ? encrypted : clear).push_back(line.method + " (" + line.transport + ")");
      if (expectEncrypted) ++sealedBeforeReset;
      if (!sentBeforeReset && !authentication) ++tlsAfterReset;
      if (line.rest == "reset") afterReset = heldPoll = true;
    }
    if (!wrong.empty()) {
      std::string list;
      for (const std::string& w : wrong) list += (list.empty() ? "" : "; ") + w;
      return Fail(checkStep, "not as expected: " + list);
    }
    Pass(checkStep, std::to_string(journal.size()) + " calls; in the clear: " + CountedList(clear) +
                        "; encrypted: " + CountedList(encrypted));
    if (setup_.gatewayEncryption && afterReset)
      Pass("encryption after the reset", std::to_string(sealedBeforeReset) +
                                             " calls went encrypted over plain HTTP up to the reset; then the "
                                             "module turned the gateway encryption off, as it does when the "
                                             "gateway drops a connection, and the " +
                                             std::to_string(tlsAfterReset) + " calls after it went over TLS");

    const std::string captureStep = "the gateway's capture";
    const std::vector<CapturedCall> capture = ReadCapture(captureFile_);
    std::size_t plain = 0, inside = 0, tls = 0;
    for (const CapturedCall& call : capture) {
      if (call.transport == "https") {
        ++tls;
        continue;
      }
      ++plain;
      if (call.wire.find(setup_.token) != std::string::npos)
        return Fail(captureStep, "call " + call.method + " carried the access token over plain HTTP");
      if (call.inner.find(std::string(kAccessHeader) + ": " + setup_.token) != std::string::npos) ++inside;
    }
    if (capture.size() != journal.size())
      return Fail(captureStep, std::to_string(capture.size()) + " requests for " + std::to_string(journal.size()) + " calls");
    if (setup_.gatewayEncryption) {
      if (plain == 0 || inside != plain)
        return Fail(captureStep, "of " + std::to_string(plain) + " plain-HTTP requests, " + std::to_string(inside) +
                                     " carried the token in their encrypted header block");
      Pass(captureStep, "the access token crossed plain HTTP only inside encrypted bodies (" + std::to_string(inside) +
                            " of " + std::to_string(plain) + " requests); the other " + std::to_string(tls) +
                            " went over TLS");
    } else {
      if (plain != 0) return Fail(captureStep, std::to_string(plain) + " requests came over plain HTTP");
      Pass(captureStep, "all " + std::to_string(tls) + " requests came over TLS");
    }
    return true;
  }

  const DaySetup& setup_;

  // In the order of their making; each goes after everything made later.
  testing_peers::TestCertificates certificates_;
  testing_peers::ObjectStore store_;
  std::string profileImage_;
  testing_peers::HttpPeer peer_;
  testing_peers::GatewayProgram gateway_;
  std::string folder_, journalFile_, captureFile_, gatewayHost_, peerHost_;
  std::string installed_, offered_;
  std::unique_ptr<testing_support::ScopedEnvironment> modulus_;
  std::unique_ptr<testing_support::ScopedEnvironment> updateHost_;
  std::unique_ptr<ScopedCaFile> caFile_;
  bool libraryInitialised_ = false;
  host::CHostCore core_;
  host::CModuleLoader quorvane_;
  host::CModuleLoader selvidor_;
  SessionListener listener_;
  std::vector<int> statuses_;
  kavo::thrift::ISessionService* session_ = nullptr;
  kavo::thrift::ICommanderService* commander_ = nullptr;
  kavo::IHostService* hosts_ = nullptr;
  kavo::IDataService* data_ = nullptr;
  std::string messageId_;
  bool ended_ = false;
  bool endedOk_ = false;
};

}  // namespace

int RunDay(const DaySetup& setup) {
  Day day(setup);
  const bool ran = day.Run();
  return day.End() && ran ? 0 : 1;
}

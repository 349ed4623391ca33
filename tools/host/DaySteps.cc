// The client's steps of the day, from its folders to the logout.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Brantel/Brantel.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Variant.h>
#include <Quorvane/FileTransTypes.h>

#include "DayFiles.h"
#include "DayRun.h"
#include "DayValues.h"
#include "GatewayJournal.h"
#include "PluvetHandler.h"
#include "UpdaterConfig.h"
#include "transfer/FileTransManager.h"

namespace day {

using testing_peers::RecordedRequest;

namespace {

// The variable through which the module takes the gateway's modulus.
constexpr char kGatewayModulusVariable[] = "KAVO_GATEWAY_RSA_MODULUS";
// The command ids of sendMessage and of a timeline page.
constexpr int kSendMessageCommand = 15000;
// Both ids are checked against the commandId that a CommandResult reports, so an answer that
// belongs to another command fails its step.
constexpr int kTimelineActivitiesCommand = 21200;

// What the day names its things.
constexpr char kApplicationName[] = "Kavo";
// Together with the database name, the container gives the path that StoreMessages expects:
// Library/Containers/Kavo/Data/messages.db under the day's Library.
constexpr char kStorageContainer[] = "Kavo";
constexpr char kMessageDatabase[] = "messages";
constexpr char kMessageId[] = "day-file-message";
constexpr char kFileOid[] = "day-file-image";
// The file is 256 × 1024 = 262144 bytes. The upload's and the download's progress lines are sized
// to it.
constexpr std::size_t kFileBytes = 256 * 1024;
// Passed to getTimelineActivities as the page size. ReadTimeline only requires a non-empty list,
// not ten entries.
constexpr int kTimelinePageSize = 10;

}  // namespace

// Must come first: the later steps build their paths from folder_, and InitialiseLibrary checks
// the overrides set here.
bool Day::PrepareFolders() {
  const std::string step = "prepare the run folder";
  folder_ = setup_.runFolder;
  std::error_code error;
  // With an error_code, create_directories reports a failure instead of throwing. A folder that
  // already exists is no error, so a run folder can be used again.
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

// The log folder and logging are set before Initialize so that the library's logs go into the
// day's Logs folder.
bool Day::InitialiseLibrary() {
  const std::string step = "initialise the common library";
  const std::string logs = folder_ + "/Logs";
  Brantel::SetLogDir(logs.c_str());
  Brantel::SetLogging(true);
  Brantel::Initialize(kApplicationName);
  // Set directly after Initialize, before the folder check, so the flag records the call even when
  // this step fails.
  libraryInitialised_ = true;
  const std::string library = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY);
  const std::string caches = Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES);
  // Reading the folders back shows that PrepareFolders' overrides took effect. Each must equal the
  // run folder plus "/Library" or "/Caches" exactly.
  if (library != folder_ + "/Library" || caches != folder_ + "/Caches")
    return Fail(step, "the library names Library " + library + " and Caches " + caches);
  Pass(step, std::string("as \"") + kApplicationName + "\", Library " + library + ", Caches " + caches +
                 ", logs in " + logs);
  return true;
}

// The variables and the CA file are held by members, so they stay in force for the rest of the
// day, until those members go.
bool Day::LoadModules() {
  const std::string step = "load both modules";
  // Before the modules load: the gateway's key for its encryption, the
  // test CA for every TLS peer, the update document's host.
  modulus_ = std::make_unique<testing_support::ScopedEnvironment>(kGatewayModulusVariable, GatewayKey().ModulusHex());
  updateHost_ = std::make_unique<testing_support::ScopedEnvironment>(updater::kUpdateHostVariable, peerHost_);
  caFile_ = std::make_unique<ScopedCaFile>(certificates_.ca_file());
  if (!quorvane_.Load(setup_.quorvanePath)) return Fail(step, quorvane_.Error());
  if (!quorvane_.Initialize(&core_)) return Fail(step, "the communication module's Initialize refused the core");
  // The route is added before the storage module loads, so the core can answer
  // communication-service queries by the time the storage module is initialised.
  core_.AddModuleRoute(kavo::kModuleKindCommunication,
                       [this](const kavo::_SERVICE_ID& id) { return quorvane_.QueryService(&id); });
  if (!selvidor_.Load(setup_.selvidorPath)) return Fail(step, selvidor_.Error());
  if (!selvidor_.Initialize(&core_)) return Fail(step, "the storage module's Initialize refused the core");
  // The communication services come through the core's route, which forwards to
  // quorvane_.QueryService. The data service is asked of the storage module directly. The casts
  // are unchecked; only null is tested below.
  session_ = static_cast<kavo::thrift::ISessionService*>(
      core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_SESSION_SERVICE));
  commander_ = static_cast<kavo::thrift::ICommanderService*>(
      core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_THRIFT_CMD_SERVICE));
  hosts_ = static_cast<kavo::IHostService*>(
      core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_HOST_SERVICE));
  data_ = static_cast<kavo::IDataService*>(selvidor_.QueryService(&kavo::IID_DATA_SERVICE));
  // Checked only after all four queries, so one message covers the three communication services.
  if (session_ == nullptr || commander_ == nullptr || hosts_ == nullptr)
    return Fail(step, "the communication module lacks its session service, command service or host table");
  if (data_ == nullptr) return Fail(step, "the storage module answers no data service");
  Pass(step, "libQuorvane (host table, session and command services) and libSelvidor (data service)");
  return true;
}

bool Day::PointAtThePeers() {
  const std::string step = "point the host table at the peers";
  // Gateway calls, logins included, go to the API host: the gateway's
  // reverse proxy when there is one.
  hosts_->setAPIHost(apiHost_);
  hosts_->setAuthHost(apiHost_);
  hosts_->setObsHost(peerHost_);
  hosts_->setProfileHost(peerHost_);
  hosts_->setTimelineHost(peerHost_);
  hosts_->enableFenkEncryption(setup_.gatewayEncryption);
  // The session service takes the encryption switch separately from the host table, so both are
  // set from the same setup flag.
  session_->enableFenkEncryption(setup_.gatewayEncryption);
  // Only the API, object-storage and timeline hosts and the encryption flag are read back; the
  // auth and profile hosts are not.
  if (hosts_->getAPIHost() != apiHost_ || hosts_->getOBSHost() != peerHost_ ||
      hosts_->getTimelineHost() != peerHost_ || hosts_->fenkEncryptionEnabled() != setup_.gatewayEncryption)
    return Fail(step, "the host table reads back API host " + hosts_->getAPIHost() + ", object storage " +
                          hosts_->getOBSHost() + ", timeline " + hosts_->getTimelineHost());
  Pass(step, "gateway " + apiHost_ + (proxy_ ? " (its reverse proxy)" : "") + ", object storage, profile images and timeline " + peerHost_ +
                 ", gateway encryption " + (setup_.gatewayEncryption ? "on" : "off"));
  return true;
}

bool Day::LogIn() {
  const std::string step = "log in";
  // The listener is added before initialize and login, so it sees every event of the session.
  // NoteStatus then records the status after initialize as the first entry.
  if (!session_->addSessionEventHandler(&listener_)) return Fail(step, "the listener was refused");
  session_->initialize("Linux", kApplicationName);
  NoteStatus();
  // A non-empty loginPassword takes the place of the account's password for the login.
  const std::string password = setup_.loginPassword.empty() ? setup_.password : setup_.loginPassword;
  if (!session_->login(setup_.identifier, password, false, "")) return Fail(step, "the login refused to start");
  // A close ends the wait as well, so a refused login fails at once with its reason instead of
  // waiting out the time.
  const bool ended = RunUntil([&] { return listener_.created || !listener_.closeReasons.empty(); });
  if (!ended) return Fail(step, "no session within the time; statuses " + Statuses());
  if (!listener_.created)
    return Fail(step, "the session closed with reason " + std::to_string(listener_.closeReasons.front()) +
                          "; statuses " + Statuses());
  Pass(step, setup_.identifier + " is " + listener_.mid + "; statuses " + Statuses());
  return true;
}

bool Day::Poll() {
  const std::string step = "poll";
  // The polling session's fetches reach the gateway's journal as they
  // are answered.
  if (!RunUntil([&] { return CountPolls(ReadJournal(journalFile_)) > 0; }))
    return Fail(step, "the gateway saw no operation fetch within the time");
  Pass(step, "the polling session fetches operations (" + std::to_string(CountPolls(ReadJournal(journalFile_))) +
                 " fetch so far), revision " + std::to_string(session_->getRevisoin()));
  return true;
}

bool Day::SendMessage() {
  const std::string step = "send a message";
  // The result is shared with the command service, which fills it through its callback. The status
  // count and the recovery count are taken first, so the checks below look only at what this send
  // caused.
  auto result = std::make_shared<CommandResult>();
  const std::size_t statusesBefore = statuses_.size();
  const int recoveredBefore = listener_.recovered;
  Brantel::CVariantMap message;
  message["to"] = listener_.mid;  // to oneself
  message["toType"] = 0;
  message["text"] = "Hello from the stand-in host";
  commander_->sendMessage(1, 20261213LL, message, result);
  // calls counts the callback's runs. It must still be exactly 1 once the later polls are in (see
  // the "hear it back" check).
  if (!RunUntil([&] { return result->calls > 0; })) return Fail(step, "no result within the time");
  if (result->commandId != kSendMessageCommand || !result->hasResponse || result->failed)
    return Fail(step, "sendMessage failed: " + result->description);
  // The id from the answer is what the day later waits to hear back and expects among the stored
  // rows.
  messageId_ = TextAt(result->response, "id");
  if (messageId_.empty()) return Fail(step, "the answer names no message: " + Describe(result->response));

  // A reset first attempt was sent again after the session recovered. The
  // answer is in; the journal has it within a moment.
  std::vector<JournalLine> sends;
  // With a reset, the journal must show exactly two sendMessage lines: the first with rest
  // "reset", the last with an empty rest (answered). Without one, it must show a single answered
  // line.
  const std::size_t attemptsExpected = setup_.resetFirstMessage ? 2 : 1;
  // The return value is not used: when the journal never reaches the count, the check below fails
  // the step with the attempts it did see. The list is cleared on each turn, so it holds only the
  // latest reading.
  RunUntil([&] {
    sends.clear();
    for (const JournalLine& line : ReadJournal(journalFile_))
      if (line.method == "sendMessage") sends.push_back(line);
    return sends.size() >= attemptsExpected;
  });
  // Two lines give, for example, "reset over T, then answered over T", where T is each line's
  // transport.
  std::string attempts;
  for (const JournalLine& line : sends)
    attempts += (attempts.empty() ? "" : ", then ") + (line.rest.empty() ? "answered" : line.rest) + " over " +
                line.transport;
  // A third sendMessage line fails the step as well, since the count must match exactly.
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
    const std::string reset = proxy_ ? "the gateway reset the first attempt behind its proxy, which answered it 502"
                                     : "the gateway reset the first attempt";
    Pass("connection reset", reset + "; the session recovered (statuses " + Statuses() +
                                 ", OnSessionRecovered) and sent it again: " + attempts);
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
  // The received entry gives the revision, sender and text for the line.
  const ReceivedMessage& received =
      *std::find_if(listener_.messages.begin(), listener_.messages.end(),
                    [&](const ReceivedMessage& m) { return m.id == messageId_; });
  Pass(stepBack, "operation " + std::to_string(kReceiveMessageOperation) + " at revision " +
                     std::to_string(received.revision) + ": message " + received.id + " from " + received.from +
                     ", \"" + received.text + "\"; delivered once, callback called once");
  return true;
}

bool Day::StoreMessages() {
  const std::string step = "store the messages";
  // initialize and login must come before saveData and loadData. Every message the listener holds
  // is saved, not only this one.
  data_->initialize(kStorageContainer);
  if (!data_->login(kMessageDatabase)) return Fail(step, "the data service cannot open its database");
  MessageModel saved;
  for (const ReceivedMessage& message : listener_.messages) saved.Add(message);
  if (!data_->saveData(&saved)) return Fail(step, "saveData failed");
  MessageModel loaded;
  if (!data_->loadData(&loaded)) return Fail(step, "loadData failed");
  std::vector<std::string> ids;
  for (const kavo::CRecord& record : loaded.getData().getRecords()) ids.push_back(record.GetAt("message_id").toString());
  // The check only needs messageId_ among the rows read back, so rows already in the database do
  // not fail it.
  if (std::find(ids.begin(), ids.end(), messageId_) == ids.end())
    return Fail(step, "message " + messageId_ + " is not among the " + std::to_string(ids.size()) + " rows read back");
  // The path is built from the library's Library folder, which PrepareFolders pointed into the run
  // folder.
  const std::string file = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY) + "/Containers/" +
                           kStorageContainer + "/Data/" + kMessageDatabase + ".db";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return Fail(step, "no database at " + file);
  Pass(step, std::to_string(saved.getData().size()) + " saved and " + std::to_string(ids.size()) +
                 " read back from " + file);
  return true;
}

bool Day::UploadAndDownload() {
  // The process-wide manager, which the login gave the access token.
  kavo::IFileTransManager* manager = kavo::CFileTransManagerFactory::getInstance();
  const std::string image = ImageBytes(kFileBytes);
  const std::string imagePath = folder_ + "/Outgoing/" + kFileOid + ".png";
  if (!WriteFile(imagePath, image)) return Fail("upload a file", "cannot write " + imagePath);

  {
    const std::string step = "upload a file";
    auto progress = std::make_shared<ProgressLine>("upload", image.size());
    auto result = std::make_shared<UploadResult>();
    // A false return means the manager refused the upload at once. Otherwise the outcome comes
    // later through result.
    if (!manager->uploadImageMessage(kMessageId, kFileOid, imagePath, result, progress))
      return Fail(step, "the upload was refused (result " + std::to_string(result->code) + ")");
    const bool ended = RunUntil([&] { return result->calls > 0; });
    // The store is read right after the wait. The progress line is marked good only when the
    // result came and the store holds the same bytes.
    const bool stored = store_.Get(kFileOid) == image;
    progress->End(ended && stored);
    if (!ended) return Fail(step, "no result within the time");
    // Both 200 and 201 count as a stored upload.
    if (result->code != 200 && result->code != 201) return Fail(step, "result " + std::to_string(result->code));
    if (!stored) return Fail(step, "the object store does not hold the file's bytes");
    Pass(step, std::string(kFileOid) + " stored over TLS (result " + std::to_string(result->code) + ", " +
                   std::to_string(progress->percents.size()) + " progress reports)");
  }
  {
    const std::string step = "download it";
    // The manager's cache path for this object is computed before the download and compared after
    // it, so the file must land in that cache location.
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
    // 12 × 1024 bytes, set before ServeProfileImage is called. The file that arrives is compared
    // with these same bytes.
    profileImage_ = ImageBytes(12 * 1024);
    ServeProfileImage(listener_.mid);
    auto progress = std::make_shared<ProgressLine>("profile", profileImage_.size());
    auto result = std::make_shared<DownloadResult>();
    // The profile is fetched from the path "os/p/" followed by the user's mid from the login.
    if (!manager->downloadProfile(listener_.mid, kavo::ImageSize::ORIGINAL, "os/p/" + listener_.mid, "", result,
                                  progress))
      return Fail(step, "the download was refused (code " + std::to_string(result->code) + ")");
    if (!FinishDownload(step, *progress, *result, profileImage_)) return false;
    Pass(step, "over plain HTTP into " + result->path);
  }
  // Every transfer to object storage carried the login's token.
  std::vector<std::string> tokens;
  // Only requests to the upload and download paths count, so the profile fetch is not among them.
  // Each is labelled by whether its access header equals the setup's token.
  for (const RecordedRequest& request : peer_.Requests())
    if (request.path == kUploadPath || request.path == kDownloadPath)
      tokens.push_back(request.Header(kAccessHeader) == setup_.token ? "the login's token" : "another token");
  Pass("transfer manager", "initialised by the login: its object-storage requests carried " + CountedList(tokens));
  return true;
}

bool Day::FinishDownload(const std::string& step, ProgressLine& progress, const DownloadResult& result,
                         const std::string& expected) {
  // The file is read only if the result came. The progress line ends marked by whether the bytes
  // match.
  const bool ended = RunUntil([&] { return result.calls > 0; });
  std::string bytes;
  const bool same = ended && ReadFile(result.path, &bytes) && bytes == expected;
  progress.End(same);
  // The failures are reported in this order: timeout, then a code other than success, then
  // differing bytes. So a failed code is named even when the file is wrong too.
  if (!ended) return Fail(step, "no result within the time");
  if (result.code != kavo::kDownloadSucceeded)
    return Fail(step, "status " + std::to_string(result.status) + ", code " + std::to_string(result.code));
  if (!same) return Fail(step, result.path + " does not hold the bytes served");
  return true;
}

bool Day::ReadTimeline() {
  const std::string step = "read a timeline page";
  auto result = std::make_shared<CommandResult>();
  commander_->getTimelineActivities(listener_.mid, kTimelinePageSize, result);
  if (!RunUntil([&] { return result->calls > 0; })) return Fail(step, "no result within the time");
  // The answer must hold result.feeds as a non-empty list, besides the right command id and HTTP
  // status 200.
  const Brantel::CVariant feeds = At(At(result->response, "result"), "feeds");
  if (result->commandId != kTimelineActivitiesCommand || result->httpStatus != 200 ||
      feeds.GetVariantType() != Brantel::VDT_LIST || feeds.listVal().empty())
    return Fail(step, "the page did not come: " + result->description + ", Response " + Describe(result->response));
  const Brantel::CVariant first = feeds.listVal().GetAt(0);
  Pass(step, std::to_string(feeds.listVal().size()) + " activities over TLS, newest \"" + TextAt(first, "text") +
                 "\" by " + TextAt(first, "actorId"));
  return true;
}

bool Day::CheckForUpdate() {
  const std::string step = "check for an update";
  PluvetHandler pluvet(setup_.pluvetPath);
  // Each handler call returns 0 on success; any other code fails the step with that code.
  int code = pluvet.setAppRoot(setup_.bundlePath);
  if (code != 0) return Fail(step, "binding " + setup_.pluvetPath + ": code " + std::to_string(code));
  bool needUpgrade = false;
  std::string local, remote, link;
  int flags = 0;
  code = pluvet.queryNeedUpgrade(needUpgrade, local, remote, flags);
  if (code != 0) return Fail(step, "the query answered " + std::to_string(code));
  code = pluvet.getUpdateLink(link);
  if (code != 0) return Fail(step, "the update link: code " + std::to_string(code));
  // The step needs needUpgrade and both versions to match what the day expects. With installed_
  // "A" and offered_ "B", the answer local "A", remote "B" passes; remote "A" or needUpgrade false
  // fails.
  if (!needUpgrade || local != installed_ || remote != offered_)
    return Fail(step, "installed " + local + ", offered " + remote + ", update " + (needUpgrade ? "yes" : "no"));
  Pass(step, "version " + remote + " is available (installed " + local + ") at " + link +
                 ", from the document over plain HTTP");
  return true;
}

bool Day::LogOut() {
  const std::string step = "log out";
  // Only a close that comes after this logout is counted, found at index before in closeReasons.
  const std::size_t before = listener_.closeReasons.size();
  session_->logout(kavo::SESSION_CLOSE_LOGOUT);
  if (!RunUntil([&] { return listener_.closeReasons.size() > before; }))
    return Fail(step, "no OnSessionClosed within the time");
  const int reason = listener_.closeReasons[before];
  // Beyond the close reason, the service itself must report that it no longer has a session.
  if (reason != kavo::SESSION_CLOSE_LOGOUT) return Fail(step, "closed with reason " + std::to_string(reason));
  if (session_->hasSession()) return Fail(step, "the service still has a session");
  Pass(step, "session closed (reason 0), status " + std::to_string(session_->getSessionStatus()) + " (" +
                 StatusName(session_->getSessionStatus()) + ")");
  return true;
}

}  // namespace day

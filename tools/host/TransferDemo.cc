#include "TransferDemo.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/FileTransTypes.h>
#include <Quorvane/IFileTransManager.h>
#include <Quorvane/IFileTransService.h>
#include <Quorvane/IHostService.h>

#include "HttpPeer.h"
#include "ModuleLoader.h"
#include "ObjectStore.h"
#include "PatternBytes.h"
#include "ScopedSettings.h"
#include "TestCertificates.h"

namespace {

using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

// The routes of message files (service "talk", id "m") on the object-storage
// host.
constexpr char kUploadPath[] = "/talk/m/upload.zuv";
constexpr char kDownloadPath[] = "/talk/m/download.zuv";
constexpr char kObjectInfoPath[] = "/talk/m/object_info.zuv";
constexpr char kAccessHeader[] = "X-Kavo-Access";

// ---- Files

// A PNG signature and header chunk, then bytes that differ along the whole
// file, the same on every run (a partial download left by an interrupted
// run is then still a prefix of the object).
std::string ImageBytes(std::size_t size) {
  static const unsigned char kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                        'R',  0,   0,   1,   0,    0,    0,    1,    0, 8, 6, 0,  0,   0};
  std::string bytes(reinterpret_cast<const char*>(kHead), sizeof kHead);
  // When size is below the header's length, resize cuts the header itself. Larger sizes append
  // PatternBytes for the rest.
  if (size > bytes.size()) bytes += testing_support::PatternBytes(size - bytes.size());
  bytes.resize(size);
  return bytes;
}

// Reads the whole file as binary. It returns false only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Success is judged by the stream state after the flush, so a failed open and a failed write
  // both give false.
  return static_cast<bool>(out.flush());
}

// ---- The host's callbacks
//
// Each keeps what it hears in itself, so a call that came after the step
// gave up waiting touches nothing of the step.

// Progress of one transfer. Every call is kept; a line is printed for the
// first percent heard and then whenever the percent reaches a new quarter
// (25, 50, 75, 100), so a transfer prints at most five lines however many
// calls it makes.
class ProgressPrinter : public Brantel::ICallback_2<std::string&, int> {
 public:
  explicit ProgressPrinter(std::string direction) : direction_(std::move(direction)) {}
  void call(std::string& oid, int percent) override {
    percents.push_back(percent);
    // Worked example with percents 3, 20, 26, 60, 100: 3 prints as the first. 20 is skipped
    // because 20/25 equals 3/25. 26, 60 and 100 each reach a higher quarter and print.
    if (printed_ < 0 || (percent / 25 > printed_ / 25 && percent != printed_)) {
      std::printf("transfer: %s %s %d%%\n", direction_.c_str(), oid.c_str(), percent);
      printed_ = percent;
    }
  }
  std::vector<int> percents;

 private:
  std::string direction_;
  int printed_ = -1;
};

// calls lets a wait end on the first result. Any later call overwrites code and oid.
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

class InfoResult : public Brantel::ICallback_3<int, std::string&, Brantel::CDataSet&> {
 public:
  void call(int status, std::string& oid, Brantel::CDataSet& data) override {
    ++calls;
    this->status = status;
    this->oid = oid;
    json.clear();
    data.ToJson(json);
    // Both fields are kept as text and compared as text by AskObjectInformation.
    size = data.count("size") > 0 ? data["size"].toString() : std::string();
    infoOid = data.count("oid") > 0 ? data["oid"].toString() : std::string();
  }
  int calls = 0;
  int status = -1;
  std::string oid;
  std::string json;
  std::string size;     // the reply's "size" as text; empty when absent
  std::string infoOid;  // the reply's "oid"; empty when absent
};

// ---- The step

class TransferStep {
 public:
  // server_ is built from certificates_, which is declared before it and so already exists here.
  TransferStep(host::CHostCore& core, const TransferDemoSetup& setup, TransferDemoReport& report)
      : core_(core), setup_(setup), report_(report), server_(testing_peers::TlsPeerOptions(certificates_.leaf())) {}
  // finished_ makes this call do nothing after the explicit Finish in RunTransferDemo.
  ~TransferStep() { Finish(); }

  // The steps up to the object information; false at the first that fails.
  bool Run() {
    // && stops at the first step that returns false, and later steps rely on what earlier ones set
    // (host_, the image path, the manager).
    return StartServer() && PrepareFolders() && LoadModule() && MakeManager() && Upload() && Download() &&
           AskObjectInformation();
  }

  // Ends what Run started, whatever it reached: the manager, the module, the
  // process settings, the server.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    if (manager_ != nullptr) {
      // Pending transfers (of a step that gave up waiting) go without results.
      manager_->finalize();
      delete manager_;
      manager_ = nullptr;
      std::printf("transfer: manager deleted ok\n");
    }
    if (module_.IsLoaded()) {
      module_.Finalize();
      // The route's lambda calls into module_, so it is removed before Unload takes the module's
      // code away.
      core_.ClearModuleRoutes();
      module_.Unload();
      std::printf("transfer: module finalised and unloaded ok\n");
    }
    // Both process settings stay in force for the module's whole life and are reset only after it
    // is unloaded.
    caches_.reset();
    caFile_.reset();
    // The recorded tokens are copied before Stop, once per upload or download request the peer
    // saw, refused ones included.
    for (const RecordedRequest& request : server_.Requests()) {
      if (request.path == kUploadPath) report_.uploadTokens.push_back(request.Header(kAccessHeader));
      if (request.path == kDownloadPath) report_.downloadTokens.push_back(request.Header(kAccessHeader));
    }
    server_.Stop();
  }

 private:
  bool Fail(const std::string& step, const std::string& why) {
    std::printf("transfer: %s: FAILED: %s\n", step.c_str(), why.c_str());
    if (report_.failure.empty()) report_.failure = step + ": " + why;
    return false;
  }

  bool RunUntil(const std::function<bool()>& done) { return core_.RunUntil(done, setup_.stepTimeout); }

  // The object store behind the three routes of message files. Uploads and
  // downloads without the host's token are refused with 401 and reach the
  // store not at all. The object information is asked with the token of the
  // login session, which this step does not make, so its route takes any.
  bool StartServer() {
    const std::string step = "start the object-storage server";
    // Port 0 means the peer could not listen.
    if (server_.port() == 0) return Fail(step, "the server does not listen");
    report_.serverPort = server_.port();
    host_ = "127.0.0.1:" + std::to_string(server_.port());
    const std::string token = setup_.token;
    testing_peers::ObjectStore* store = &store_;
    // The token is captured by value. answer runs only when the header matches it, so a refused
    // request never reaches the store.
    auto refuseWithoutToken = [token](const RecordedRequest& request, const std::function<HttpReply()>& answer) {
      return request.Header(kAccessHeader) == token ? answer() : HttpReply::Status(401, "access token required");
    };
    // These lambdas outlive StartServer, so they hold copies: the store pointer and the helper.
    // store_ is declared before server_ and so outlives it.
    server_.Route("POST", kUploadPath, [=](const RecordedRequest& request) {
      return refuseWithoutToken(request, [&] { return store->AcceptUpload(request); });
    });
    server_.Route("GET", kDownloadPath, [=](const RecordedRequest& request) {
      return refuseWithoutToken(request, [&] { return store->AnswerDownload(request); });
    });
    store_.ServeObjectInfo(server_, kObjectInfoPath);
    std::printf("transfer: object-storage server on %s (TLS, test CA), uploads and downloads need the token ok\n",
                host_.c_str());
    return true;
  }

  bool PrepareFolders() {
    const std::string step = "prepare the host's folders";
    // Without a dataFolder, the folders go under the user's Library folder in BrantelHost.
    const std::string data = setup_.dataFolder.empty()
                                 ? Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY) + "/BrantelHost"
                                 : setup_.dataFolder;
    report_.cachesFolder = data + "/Caches";
    const std::string outgoing = data + "/Outgoing";
    std::error_code error;
    for (const std::string& folder : {report_.cachesFolder, outgoing}) {
      std::filesystem::create_directories(folder, error);
      if (error) return Fail(step, "cannot make " + folder + ": " + error.message());
    }
    image_ = ImageBytes(setup_.imageBytes);
    // The image file is named after the object id, for example "<oid>.png" in Outgoing.
    report_.imagePath = outgoing + "/" + setup_.oid + ".png";
    if (!WriteFile(report_.imagePath, image_)) return Fail(step, "cannot write " + report_.imagePath);
    std::printf("transfer: image of %zu bytes at %s, Caches folder %s ok\n", image_.size(),
                report_.imagePath.c_str(), report_.cachesFolder.c_str());
    return true;
  }

  bool LoadModule() {
    const std::string step = "load the module";
    // Before the module loads: the test CA for the server's certificate, and
    // the Caches folder under which the module keeps its transfer cache.
    caFile_ = std::make_unique<ScopedCaFile>(certificates_.ca_file());
    caches_ = std::make_unique<ScopedCachesFolder>(report_.cachesFolder);
    if (!module_.Load(setup_.quorvanePath)) return Fail(step, module_.Error());
    if (!module_.Initialize(&core_)) return Fail(step, "Initialize refused the core");
    // Must be registered before QueryModuleService below, which reaches the module only through
    // this route.
    core_.AddModuleRoute(kavo::kModuleKindCommunication,
                         [this](const kavo::_SERVICE_ID& id) { return module_.QueryService(&id); });
    auto* table = static_cast<kavo::IHostService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_HOST_SERVICE));
    if (table == nullptr) return Fail(step, "the module answers no host table");
    table->setObsHost(host_);
    table->setProfileHost(host_);
    // Reading the hosts back checks that the table kept what it was given, not just that the
    // setters ran.
    if (table->getOBSHost() != host_ || table->getProfileHost() != host_)
      return Fail(step, "the host table reads back object-storage host " + table->getOBSHost() +
                            ", profile host " + table->getProfileHost());
    std::printf("transfer: module loaded and initialised, object-storage and profile hosts %s ok\n", host_.c_str());
    return true;
  }

  bool MakeManager() {
    const std::string step = "make a transfer manager";
    auto* service = static_cast<kavo::IFileTransService*>(
        core_.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_FILETRANS_SERVICE));
    if (service == nullptr) return Fail(step, "the module answers no file-transfer service");
    manager_ = service->createFileTransManager();
    if (manager_ == nullptr) return Fail(step, "the file-transfer service made no manager");
    report_.managerMade = true;
    // An empty managerToken falls back to setup.token. Any other value makes the peer answer 401
    // to uploads and downloads.
    const std::string token = setup_.managerToken.empty() ? setup_.token : setup_.managerToken;
    if (!manager_->initialize(token)) return Fail(step, "initialize refused the access token");
    std::printf("transfer: manager made and initialised with the access token ok\n");
    return true;
  }

  bool Upload() {
    const std::string step = "upload " + setup_.oid;
    auto progress = std::make_shared<ProgressPrinter>("upload");
    auto result = std::make_shared<UploadResult>();
    if (!manager_->uploadImageMessage(setup_.messageId, setup_.oid, report_.imagePath, result, progress))
      return Fail(step, "the upload was refused (result " + std::to_string(result->code) + ")");
    // The report fields are filled before the timeout check, so a step that gave up still shows
    // the progress and result heard so far.
    const bool ended = RunUntil([&] { return result->calls > 0; });
    report_.uploadPercents = progress->percents;
    report_.uploadResult = result->code;
    report_.uploadOid = result->oid;
    if (!ended) return Fail(step, "no result within the time");
    std::printf("transfer: upload %s: result %d, %zu bytes from %s\n", result->oid.c_str(), result->code,
                image_.size(), report_.imagePath.c_str());
    // Either 200 or 201 counts as an accepted upload.
    if (result->code != 200 && result->code != 201) return Fail(step, "result " + std::to_string(result->code));
    report_.serverStoredImage = store_.Get(setup_.oid) == image_;
    if (!report_.serverStoredImage) return Fail(step, "the server does not hold the image's bytes");
    std::printf("transfer: upload %s ok\n", setup_.oid.c_str());
    return true;
  }

  bool Download() {
    const std::string step = "download " + setup_.oid;
    // The cache file name comes from the manager itself, so the later path check compares against
    // its own naming.
    report_.cachePath = manager_->buildLocalPath(setup_.oid, kavo::SvcId::MESSAGE, kavo::SvcCode::TALK,
                                                 kavo::ImageSize::ORIGINAL, "", "");
    if (report_.cachePath.empty()) return Fail(step, "the manager names no cache file");
    // A cache file of an earlier run would answer the download without a
    // transfer; the step wants the object to come from the server.
    std::error_code ignored;
    if (std::filesystem::remove(report_.cachePath, ignored))
      std::printf("transfer: removed the cache file of an earlier run\n");

    auto progress = std::make_shared<ProgressPrinter>("download");
    auto result = std::make_shared<DownloadResult>();
    if (!manager_->downloadImageMessage(setup_.messageId, setup_.oid, kavo::ImageSize::ORIGINAL, "", result,
                                        progress))
      return Fail(step, "the download was refused (status " + std::to_string(result->status) + ", code " +
                            std::to_string(result->code) + ")");
    const bool ended = RunUntil([&] { return result->calls > 0; });
    report_.downloadPercents = progress->percents;
    report_.downloadStatus = result->status;
    report_.downloadCode = result->code;
    report_.downloadOid = result->oid;
    report_.downloadPath = result->path;
    if (!ended) return Fail(step, "no result within the time");
    std::printf("transfer: download %s: status %d, code %d, path %s\n", result->oid.c_str(), result->status,
                result->code, result->path.c_str());
    // Only the code decides success. The status is printed and reported.
    if (result->code != kavo::kDownloadSucceeded)
      return Fail(step, "status " + std::to_string(result->status) + ", code " + std::to_string(result->code));

    std::string bytes;
    if (!ReadFile(result->path, &bytes)) return Fail(step, "cannot read " + result->path);
    report_.bytesEqual = bytes == image_;
    if (!report_.bytesEqual)
      return Fail(step, "the file holds " + std::to_string(bytes.size()) + " bytes that differ from the " +
                            std::to_string(image_.size()) + " uploaded");
    // Equal bytes alone do not pass: the file must also be the cache file named before the
    // download.
    if (result->path != report_.cachePath)
      return Fail(step, "the file is not the object's cache file " + report_.cachePath);
    std::printf("transfer: download %s ok: the uploaded bytes came back, in the object's cache file\n",
                setup_.oid.c_str());
    return true;
  }

  bool AskObjectInformation() {
    const std::string step = "object information of " + setup_.oid;
    auto result = std::make_shared<InfoResult>();
    // getFileInfo takes the service code before the service id, the reverse of buildLocalPath.
    if (!manager_->getFileInfo(setup_.oid, kavo::SvcCode::TALK, kavo::SvcId::MESSAGE, result))
      return Fail(step, "the request did not start");
    const bool ended = RunUntil([&] { return result->calls > 0; });
    report_.infoStatus = result->status;
    report_.infoOid = result->oid;
    report_.infoJson = result->json;
    if (!ended) return Fail(step, "no answer within the time");
    std::printf("transfer: object information of %s: status %d, %s\n", result->oid.c_str(), result->status,
                result->json.c_str());
    if (result->status != 200) return Fail(step, "status " + std::to_string(result->status));
    // The size is compared as text. For example, an image of 4096 bytes needs "4096".
    if (result->infoOid != setup_.oid || result->size != std::to_string(image_.size()))
      return Fail(step, "the information names object \"" + result->infoOid + "\" of size \"" + result->size +
                            "\"");
    std::printf("transfer: object information ok\n");
    return true;
  }

  host::CHostCore& core_;
  const TransferDemoSetup& setup_;
  TransferDemoReport& report_;

  // In the order of their making; each goes after everything made later.
  testing_peers::TestCertificates certificates_;
  testing_peers::ObjectStore store_;
  testing_peers::HttpPeer server_;
  std::string host_;
  std::string image_;
  std::unique_ptr<ScopedCaFile> caFile_;
  std::unique_ptr<ScopedCachesFolder> caches_;
  host::CModuleLoader module_;
  // Owned by the step: finalised and deleted in Finish.
  kavo::IFileTransManager* manager_ = nullptr;
  bool finished_ = false;
};

}  // namespace

int RunTransferDemo(host::CHostCore& core, const TransferDemoSetup& setup, TransferDemoReport* report) {
  TransferDemoReport local;
  // Results go to the caller's report when one is given, otherwise to a local one.
  TransferDemoReport& seen = report != nullptr ? *report : local;
  // Resetting clears anything an earlier round left in a reused report.
  seen = TransferDemoReport();
  bool ok;
  {
    TransferStep step(core, setup, seen);
    ok = step.Run();
    // Ends the round inside the scope, before return, so the printed teardown lines come after the
    // step lines. The destructor then does nothing.
    step.Finish();
  }
  return ok ? 0 : 1;
}

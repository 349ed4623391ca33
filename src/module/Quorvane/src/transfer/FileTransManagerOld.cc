#include "transfer/FileTransManagerOld.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include <Brantel/FileUtility.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/Logger.h>
#include <Brantel/MetaDataReader.h>
#include <Brantel/StringUtility.h>
#include <Singleton.h>

#include "Quorvane.h"
#include "command/RestApiCommandBase.h"
#include "host/HostService.h"
#include "transfer/FileTransPaths.h"
#include "transfer/TransferProgress.h"

namespace kavo {

namespace {

constexpr char kMidHeader[] = "X-Kavo-Mid";
constexpr char kChannelTokenHeader[] = "X-Kavo-ChannelToken";
constexpr char kResultStatusKey[] = "http_status_code";
constexpr char kReplyStatus[] = "status";
constexpr char kReplyNotExist[] = "notexist";
constexpr char kImageNameSuffix[] = ".jpg";
constexpr char kImageQuality[] = "100";
// A download's body is asked for as stored: the image type is sniffed from
// its first piece, which a compressed transfer would hide.
constexpr char kIdentityEncoding[] = "identity";
constexpr int kSyncInfoTimeoutSeconds = 5;

constexpr int kStatusOk = 200;
constexpr int kStatusCreated = 201;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusForbidden = 403;
constexpr int kStatusNotFound = 404;

// "imgtype" not decided yet (no body piece seen).
constexpr int kImageTypeUnknown = -1;

const char* SvcCodeSegment(ObsSvcCode code) {
  switch (code) {
    case OBS_SVC_CODE_TALK:
      return "talk";
    case OBS_SVC_CODE_MYHOME:
      return "myhome";
  }
  return nullptr;
}

const char* SvcIdLetter(ObsSvcId id) {
  switch (id) {
    case OBS_SVC_ID_PROFILE:
      return "p";
    case OBS_SVC_ID_GROUP:
      return "g";
    case OBS_SVC_ID_MESSAGE:
      return "m";
    case OBS_SVC_ID_C:
      return "c";
    case OBS_SVC_ID_H:
      return "h";
    case OBS_SVC_ID_T:
      return "t";
    case OBS_SVC_ID_NONE:
      break;
  }
  return nullptr;
}

// The template's "%s" places filled in order.
std::string FillTemplate(const char* urlTemplate, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (const char* p = urlTemplate; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < values.size()) out += values[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Query and form values go out as given, so each is encoded here, once.
bool AddTextParameter(Brantel::IHttpClient* client, const char* name, const std::string& value) {
  return client->AddParameter(name, Brantel::percent_encode(value).c_str(), Brantel::HTTP_PARAM_TEXT);
}

// Tries at naming a download's part file before giving up.
constexpr int kPartFileAttempts = 16;

// Makes a new empty part file for a download into `target`, in the target's
// folder (so that the finished file is moved into place, not copied), with
// the target's permissions when it exists. False when the target cannot be
// written (it is a folder, or a file that is not writable) or the folder
// takes no file.
bool CreatePartFile(const std::string& target, std::string& partPath) {
  if (target.empty() || target.back() == '/') return false;
  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) return false;
  const std::string::size_type slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  // Names differ within the process by the counter and between processes by
  // the process id; a name left by an earlier process is skipped.
  static std::atomic<unsigned long> counter(0);
  for (int attempt = 0; attempt < kPartFileAttempts; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof(name), "/.kavo-%ld-%lu.part", static_cast<long>(::getpid()), ++counter);
    const std::string path = (folder == "/" ? std::string() : folder) + name;
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (exists) ::fchmod(fd, existing.st_mode & 07777);
    ::close(fd);
    partPath = path;
    return true;
  }
  return false;
}

void* ToPointer(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
std::uintptr_t FromPointer(void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

struct CFileTransManagerOld::Request {
  RequestKind kind = kKindUpload;
  unsigned long long serial = 0;
  std::string oid;
  // The request dataset (command id = kind), shared with the client's user
  // data; read and written on the main thread only.
  Brantel::CDataSet userData;
  // A download's body goes to a part file beside the target; the target
  // receives it only when the download succeeded (or keeps what came when it
  // is cancelled). Empty once the part file is gone or moved.
  std::string partPath;
  std::string targetPath;
  std::filebuf* file = nullptr;  // a download's `output`
  // Declared after the stream it writes into, so it is destroyed first.
  std::unique_ptr<std::streambuf> output;
  std::unique_ptr<Brantel::IHttpClient> client;
  std::unique_ptr<ObsInfoCallback> callback;
  std::unique_ptr<char[]> buffer;
  // Connection thread: the progress posted so far, and the image type of
  // the first body piece (kImageTypeUnknown until one came). The main thread
  // reads the type after the completion's post.
  CTransferProgress progress;
  std::atomic<int> imageType{kImageTypeUnknown};
};

CFileTransManagerOld::CFileTransManagerOld()
    : m_svcCode(OBS_SVC_CODE_TALK),
      m_pSessionService(
          static_cast<thrift::ISessionService*>(QueryHostService(kModuleKindCommunication, thrift::IID_SESSION_SERVICE))),
      m_pListener(nullptr),
      m_bListenerSet(false),
      m_bFinalizing(false),
      m_nextSerial(0) {
  __createSafeInvoker();
}

CFileTransManagerOld::~CFileTransManagerOld() {
  finalize();
  m_pSafeInvoker.reset();
  m_listenerToken.reset();
}

void CFileTransManagerOld::__createSafeInvoker() {
  m_pSafeInvoker.reset();
  m_pSafeInvoker.reset(CreateHostSafeInvoker(this));
}

bool CFileTransManagerOld::initialize(const std::string& userId, ObsSvcCode svcCode) {
  m_strUserId = userId;
  m_svcCode = svcCode;
  return true;
}

void CFileTransManagerOld::setEventListener(IFileTransEvent* listener) {
  if (!listener) return;
  m_pListener = listener;
  m_listenerToken = listener->GetValidator();
  m_bListenerSet = true;
}

bool CFileTransManagerOld::__listenerAlive() const { return m_pListener && !m_listenerToken.expired(); }

std::string CFileTransManagerOld::__buildObsUrl(const char* urlTemplate, ObsSvcId svcId) const {
  const char* letter = SvcIdLetter(svcId);
  const char* segment = SvcCodeSegment(m_svcCode);
  if (!letter || !segment) return std::string();
  return FillTemplate(urlTemplate, {CSingletonT<CHostService>::Instance()->getOBSHost(), segment, letter});
}

const char* CFileTransManagerOld::__getFileType(ObsFileType fileType) {
  switch (fileType) {
    case OBS_FILE_TYPE_IMAGE:
      return kParamTypeImage;
    case OBS_FILE_TYPE_AUDIO:
      return kParamTypeAudio;
    case OBS_FILE_TYPE_VIDEO:
      return kParamTypeVideo;
    case OBS_FILE_TYPE_FILE:
      break;
  }
  return kParamTypeFile;
}

std::unique_ptr<CFileTransManagerOld::Request> CFileTransManagerOld::__newRequest(RequestKind kind,
                                                                                  const std::string& oid) {
  std::unique_ptr<Request> request(new Request);
  request->client.reset(Brantel::CHttpClientFactory::CreateHttpClient(this));
  if (!request->client) {
    BRANTEL_LOG(5, "error, no http client, oid:%s", oid.c_str());
    return nullptr;
  }
  request->kind = kind;
  request->oid = oid;
  request->userData.SetCommandId(kind);
  if (kind != kKindDeleteTemp) {
    request->userData.AddData(kUserDataProgress, 0);
    request->userData.AddData(kUserDataObjectId, oid);
  }
  return request;
}

void CFileTransManagerOld::__setAccessHeader(Brantel::IHttpClient* client) const {
  client->AddRequestHeader(kKavoAuthHeader, m_pSessionService->getAuthToken().c_str(), true);
}

void CFileTransManagerOld::__setChannelHeaders(Brantel::IHttpClient* client, const std::string& url) const {
  if (m_svcCode != OBS_SVC_CODE_MYHOME) return;
  client->AddRequestHeader(kMidHeader, m_strUserId.c_str(), true);
  client->AddRequestHeader(kChannelTokenHeader, thrift::getChannelAccessToken(thrift::getMyHomeChannelId(url)).c_str(),
                           true);
}

bool CFileTransManagerOld::__start(std::unique_ptr<Request> request, const std::string& url,
                                   Brantel::HTTP_METHOD method) {
  Brantel::IHttpClient* client = request->client.get();
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client->SetUserData(request->userData);
  request->serial = ++m_nextSerial;
  Request* started = request.get();
  const std::string oid = request->oid;
  const bool indexed = request->kind != kKindDeleteTemp;
  {
    std::lock_guard<std::mutex> lock(m_clientIndexLock);
    m_clientIndex[client] = std::move(request);
  }
  // A second request under the same object id takes the entry over; the
  // first one then ends without a report.
  Brantel::IHttpClient* previous = nullptr;
  if (indexed) {
    auto entry = m_objectIdIndex.find(oid);
    if (entry != m_objectIdIndex.end()) previous = entry->second;
    m_objectIdIndex[oid] = client;
  }
  if (client->Request(url.c_str(), method)) return true;

  // Nothing would ever end it: it goes now, as if it had never been made.
  // The caller keeps its buffer and its file, and a request it would have
  // taken over keeps its entry.
  BRANTEL_LOG(5, "error, request failed to start, oid:%s", oid.c_str());
  started->buffer.release();
  if (started->kind == kKindUpload) started->userData.AddData(kUserDataRemove, false);
  __deleteHttpResource(client, false);
  if (indexed) {
    if (previous) {
      m_objectIdIndex[oid] = previous;
    } else {
      m_objectIdIndex.erase(oid);
    }
  }
  return false;
}

std::unique_ptr<CFileTransManagerOld::Request> CFileTransManagerOld::__newUpload(const std::string& oid,
                                                                                 ObsSvcId svcId,
                                                                                 ObsFileType fileType,
                                                                                 std::string& url,
                                                                                 Brantel::CDataSet& params) {
  if (!m_pSessionService) return nullptr;
  const char* type = __getFileType(fileType);
  url = __buildObsUrl(kObsUrlUpload, svcId);
  if (url.empty()) {
    BRANTEL_LOG(5, "error, no upload url, oid:%s svcId:%d", oid.c_str(), static_cast<int>(svcId));
    return nullptr;
  }
  std::unique_ptr<Request> request = __newRequest(kKindUpload, oid);
  if (!request) return nullptr;
  params.AddData(kParamType, type);
  params.AddData(kParamVersion, kParamVersionValue);
  params.AddData(kParamObjectId, oid);
  return request;
}

bool CFileTransManagerOld::__prepareUpload(Request& request, const Brantel::CDataSet& params, const std::string& url) {
  std::string json;
  if (!params.ToJson(json)) {
    BRANTEL_LOG(5, "error, upload parameters not written, oid:%s", request.oid.c_str());
    return false;
  }
  Brantel::IHttpClient* client = request.client.get();
  __setAccessHeader(client);
  __setChannelHeaders(client, url);
  return client->AddParameter(kParams, json.c_str(), Brantel::HTTP_PARAM_TEXT);
}

bool CFileTransManagerOld::uploadFile(const std::string& oid, ObsSvcId svcId, ObsFileType fileType,
                                      const std::string& localPath, bool remove) {
  std::string url;
  Brantel::CDataSet params;
  std::unique_ptr<Request> request = __newUpload(oid, svcId, fileType, url, params);
  if (!request) return false;
  params.AddData(kParamName, Brantel::extract_file_name(localPath.c_str()));
  params.AddData(kParamSize, Brantel::num_to_str(static_cast<long long>(
                                 Brantel::file_size(Brantel::utf8_to_wcs(localPath).c_str()))));
  // A file that cannot be read refuses the whole upload: the parameters
  // alone would be taken for a finished one.
  if (!__prepareUpload(*request, params, url) ||
      !request->client->AddParameter(kFile, localPath.c_str(), Brantel::HTTP_PARAM_FILE)) {
    BRANTEL_LOG(5, "error, upload refused, oid:%s", oid.c_str());
    return false;
  }
  request->userData.AddData(kUserDataRemove, remove);
  request->userData.AddData(kUserDataLocalPath, localPath);
  return __start(std::move(request), url, Brantel::HTTP_METHOD_POST);
}

bool CFileTransManagerOld::uploadFile(const std::string& oid, ObsSvcId svcId, ObsFileType fileType, char* buffer,
                                      unsigned long length) {
  if (!buffer || length > static_cast<unsigned long>(INT_MAX)) {
    BRANTEL_LOG(5, "error, upload buffer refused, oid:%s length:%lu", oid.c_str(), length);
    return false;
  }
  std::string url;
  Brantel::CDataSet params;
  std::unique_ptr<Request> request = __newUpload(oid, svcId, fileType, url, params);
  if (!request) return false;
  if (fileType == OBS_FILE_TYPE_IMAGE) {
    params.AddData(kParamName, oid + kImageNameSuffix);
    params.AddData(kParamQuality, kImageQuality);
  }
  if (!__prepareUpload(*request, params, url) ||
      !request->client->AddStreamParameter(kFile, buffer, static_cast<int>(length))) {
    BRANTEL_LOG(5, "error, upload refused, oid:%s", oid.c_str());
    return false;
  }
  // The manager owns the buffer from here on, whatever follows.
  request->buffer.reset(buffer);
  request->userData.AddData(kUserDataBuffer, static_cast<long long>(reinterpret_cast<std::uintptr_t>(buffer)));
  return __start(std::move(request), url, Brantel::HTTP_METHOD_POST);
}

bool CFileTransManagerOld::downloadFile(const std::string& oid, ObsSvcId svcId, const std::string& localPath) {
  if (!m_pSessionService) return false;
  // The URL first: a download that cannot be sent touches no file.
  const std::string url = __buildObsUrl(kObsUrlDownload, svcId);
  if (url.empty()) {
    BRANTEL_LOG(5, "error, no download url, oid:%s svcId:%d", oid.c_str(), static_cast<int>(svcId));
    return false;
  }
  std::unique_ptr<Request> request = __newRequest(kKindDownload, oid);
  if (!request) return false;
  Brantel::IHttpClient* client = request->client.get();
  __setAccessHeader(client);
  client->AddRequestHeader(Brantel::kHttpAcceptEncoding, kIdentityEncoding, true);
  __setChannelHeaders(client, url);
  if (!AddTextParameter(client, kParamVersion, kParamVersionValue) || !AddTextParameter(client, kParamObjectId, oid)) {
    BRANTEL_LOG(5, "error, download parameters refused, oid:%s", oid.c_str());
    return false;
  }
  return __startDownload(std::move(request), url, localPath);
}

bool CFileTransManagerOld::downloadFile(const std::string& oid, const std::string& url, const std::string& localPath) {
  if (!m_pSessionService) return false;
  std::unique_ptr<Request> request = __newRequest(kKindDownload, oid);
  if (!request) return false;
  Brantel::IHttpClient* client = request->client.get();
  __setAccessHeader(client);
  client->AddRequestHeader(Brantel::kHttpAcceptEncoding, kIdentityEncoding, true);
  return __startDownload(std::move(request), url, localPath);
}

bool CFileTransManagerOld::__startDownload(std::unique_ptr<Request> request, const std::string& url,
                                           const std::string& localPath) {
  // A URL that no request could be sent to touches no file.
  Brantel::HOST_INFO target;
  if (!Brantel::CHttpClient::ParseUrl(url.c_str(), target)) {
    BRANTEL_LOG(5, "error, unusable download url, oid:%s", request->oid.c_str());
    return false;
  }
  std::string partPath;
  if (!CreatePartFile(localPath, partPath)) {
    BRANTEL_LOG(5, "error, can't open the file, path:%s", localPath.c_str());
    return false;
  }
  std::unique_ptr<std::filebuf> file(new std::filebuf);
  if (!file->open(partPath, std::ios::out | std::ios::binary | std::ios::trunc)) {
    BRANTEL_LOG(5, "error, can't open the file, path:%s", partPath.c_str());
    Brantel::remove_file(partPath.c_str());
    return false;
  }
  request->client->SetOutputStream(file.get());
  request->file = file.get();
  request->output = std::move(file);
  request->partPath = partPath;
  request->targetPath = localPath;
  request->userData.AddData(kUserDataLocalPath, localPath);
  // A request that does not start is released, and its part file with it.
  return __start(std::move(request), url, Brantel::HTTP_METHOD_GET);
}

bool CFileTransManagerOld::getFileInfo(const std::string& oid, ObsSvcId svcId, Brantel::CDataSet& result) {
  if (!m_pSessionService) return false;
  Brantel::CHttpClient client;
  client.SetTimeout(kSyncInfoTimeoutSeconds);
  std::stringbuf body;
  client.SetOutputStream(&body);
  __setAccessHeader(&client);
  const std::string url = __buildObsUrl(kObsUrlObjectInfo, svcId);
  client.AddRequestHeader(kParamVersion, kParamVersionValue, true);
  client.AddRequestHeader(kParamObjectId, oid.c_str(), true);
  __setChannelHeaders(&client, url);
  if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_POST)) return false;
  const std::string text = body.str();
  if (text.empty()) return false;
  return result.FromJson(text.c_str());
}

bool CFileTransManagerOld::__startCallbackRequest(RequestKind kind, const std::string& key, const std::string& url,
                                                  bool withObjectHeaders, const std::string& oid,
                                                  ObsInfoCallback callback) {
  if (!m_pSessionService) return false;
  // An empty callback could not be called when the reply comes.
  if (!callback) {
    BRANTEL_LOG(5, "error, no callback, key:%s", key.c_str());
    return false;
  }
  std::unique_ptr<Request> request = __newRequest(kind, key);
  if (!request) return false;
  request->output.reset(new std::stringbuf);
  Brantel::IHttpClient* client = request->client.get();
  client->SetOutputStream(request->output.get());
  __setAccessHeader(client);
  client->AddRequestHeader(Brantel::kHttpAcceptEncoding, "", true);
  if (withObjectHeaders) {
    client->AddRequestHeader(kParamVersion, kParamVersionValue, true);
    client->AddRequestHeader(kParamObjectId, oid.c_str(), true);
  }
  __setChannelHeaders(client, url);
  request->callback.reset(new ObsInfoCallback(std::move(callback)));
  request->userData.AddData(kUserDataCallbackPtr,
                            static_cast<long long>(reinterpret_cast<std::uintptr_t>(request->callback.get())));
  return __start(std::move(request), url, Brantel::HTTP_METHOD_GET);
}

bool CFileTransManagerOld::getFileInfo(const std::string& key, const std::string& objectPath,
                                       ObsInfoCallback callback) {
  const std::string url =
      FillTemplate(kObsUrlCdnObjectInfo, {CSingletonT<CHostService>::Instance()->getOBSHost(), objectPath});
  return __startCallbackRequest(kKindObjectInfo, key, url, false, std::string(), std::move(callback));
}

bool CFileTransManagerOld::getFileInfo(const std::string& oid, ObsSvcId svcId, ObsInfoCallback callback) {
  return __startCallbackRequest(kKindObjectInfo, oid, __buildObsUrl(kObsUrlObjectInfo, svcId), true, oid,
                                std::move(callback));
}

bool CFileTransManagerOld::getConfigInfo(const std::string& key, ObsSvcId svcId, ObsInfoCallback callback) {
  return __startCallbackRequest(kKindConfigInfo, key, __buildObsUrl(kObsUrlConfigInfo, svcId), false, std::string(),
                                std::move(callback));
}

bool CFileTransManagerOld::deleteTempObsObject(const std::string& oid, ObsSvcId svcId) {
  if (!m_pSessionService) return false;
  const std::string url = __buildObsUrl(kObsUrlDeleteTempObject, svcId);
  if (url.empty()) return false;
  std::unique_ptr<Request> request = __newRequest(kKindDeleteTemp, oid);
  if (!request) return false;
  Brantel::IHttpClient* client = request->client.get();
  __setChannelHeaders(client, url);
  __setAccessHeader(client);
  if (!AddTextParameter(client, kParamObjectId, oid)) {
    BRANTEL_LOG(5, "error, delete parameters refused, oid:%s", oid.c_str());
    return false;
  }
  return __start(std::move(request), url, Brantel::HTTP_METHOD_POST);
}

bool CFileTransManagerOld::cancel(const std::string& oid) {
  auto entry = m_objectIdIndex.find(oid);
  if (entry == m_objectIdIndex.end()) return false;
  Brantel::IHttpClient* client = entry->second;
  client->Close(false);
  // What a cancelled download received stays, at its target.
  Request& request = *m_clientIndex.find(client)->second;
  std::string partPath;
  partPath.swap(request.partPath);
  const std::string targetPath = request.targetPath;
  __deleteHttpResource(client, true);
  if (!partPath.empty()) __placeFile(partPath, targetPath);
  return true;
}

unsigned CFileTransManagerOld::getSessionCount() const { return static_cast<unsigned>(m_objectIdIndex.size()); }

bool CFileTransManagerOld::sessionExists(const std::string& oid) { return m_objectIdIndex.count(oid) != 0; }

void CFileTransManagerOld::finalize() {
  m_bFinalizing = true;
  // Registered requests in object-id order, then every other client the
  // manager owns (requests whose entry was taken over, deletes): nothing may
  // outlive the manager and call it afterwards.
  std::vector<Brantel::IHttpClient*> clients;
  for (const auto& entry : m_objectIdIndex) clients.push_back(entry.second);
  for (const auto& entry : m_clientIndex) clients.push_back(entry.first);
  for (Brantel::IHttpClient* client : clients) {
    if (m_clientIndex.count(client) == 0) continue;  // listed twice, already gone
    // An unfinished download's part file goes with it; its target stays as
    // it was.
    client->Close(true);
    __deleteHttpResource(client, false);
  }
  m_objectIdIndex.clear();
  m_bFinalizing = false;
}

void CFileTransManagerOld::__deleteHttpResource(Brantel::IHttpClient* client, bool erase) {
  if (!client) return;
  auto found = m_clientIndex.find(client);
  if (found == m_clientIndex.end()) return;
  std::unique_ptr<Request> request;
  {
    std::lock_guard<std::mutex> lock(m_clientIndexLock);
    request = std::move(found->second);
    m_clientIndex.erase(found);
  }
  if (erase && request->kind != kKindDeleteTemp) m_objectIdIndex.erase(request->oid);
  request->client->Close(false);
  // The client goes first: its connection thread may still be writing into
  // the stream.
  request->client.reset();
  request->output.reset();
  request->callback.reset();
  request->buffer.reset();
  if (request->kind == kKindUpload && request->userData[kUserDataRemove].boolVal()) {
    Brantel::remove_file(request->userData[kUserDataLocalPath].toString().c_str());
  }
  if (!request->partPath.empty()) Brantel::remove_file(request->partPath.c_str());
}

bool CFileTransManagerOld::__placeFile(const std::string& partPath, const std::string& targetPath) {
  if (::rename(partPath.c_str(), targetPath.c_str()) == 0) return true;
  BRANTEL_LOG(5, "error, can't move the file, path:%s errno:%d", targetPath.c_str(), errno);
  Brantel::remove_file(partPath.c_str());
  return false;
}

void CFileTransManagerOld::OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) {
  __reportProgress(client, kKindUpload, total, sent, nullptr);
}

void CFileTransManagerOld::OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                                             long long received) {
  __reportProgress(client, kKindDownload, total, received, data);
}

void CFileTransManagerOld::__reportProgress(Brantel::IHttpClient* client, RequestKind kind, long long total,
                                            long long done, const char* data) {
  if (!m_bListenerSet) return;
  std::lock_guard<std::mutex> lock(m_clientIndexLock);
  auto found = m_clientIndex.find(client);
  if (found == m_clientIndex.end() || found->second->kind != kind) return;
  Request& request = *found->second;
  int percent = 0;
  if (request.progress.Advance(total, done, percent) && m_pSafeInvoker) {
    m_pSafeInvoker->Invoke(client, ToPointer(request.serial), ToPointer(static_cast<std::uintptr_t>(percent)));
  }
  if (kind == kKindDownload && done > 0 && data && request.imageType.load() == kImageTypeUnknown) {
    const int length = done > INT_MAX ? INT_MAX : static_cast<int>(done);
    request.imageType = Brantel::CMetaDataReader().GetImageType(data, length);
  }
}

void CFileTransManagerOld::OnComplete(Brantel::IHttpClient* client, bool success) {
  std::lock_guard<std::mutex> lock(m_clientIndexLock);
  auto found = m_clientIndex.find(client);
  if (found == m_clientIndex.end() || !m_pSafeInvoker) return;
  m_pSafeInvoker->Invoke(client, ToPointer(static_cast<std::uintptr_t>(found->second->serial * 2 + (success ? 1 : 0))));
}

CFileTransManagerOld::Request* CFileTransManagerOld::__posted(void* client, unsigned long long serial) const {
  if (m_bFinalizing || !client) return nullptr;
  auto found = m_clientIndex.find(static_cast<Brantel::IHttpClient*>(client));
  if (found == m_clientIndex.end() || found->second->serial != serial) return nullptr;
  return found->second.get();
}

void CFileTransManagerOld::OnSafeProc(void* client, void* serial, void* percent) {
  Request* request = __posted(client, FromPointer(serial));
  if (!request) return;
  const int value = static_cast<int>(FromPointer(percent));
  request->userData.AddData(kUserDataProgress, value);
  // The listener is checked here, on the thread that destroys it.
  if (!__listenerAlive()) return;
  const std::string oid = request->oid;
  m_pListener->OnFileTransProgress(oid, value);
}

void CFileTransManagerOld::OnSafeProc(void* posted, void* serialAndSuccess) {
  const std::uintptr_t word = FromPointer(serialAndSuccess);
  Request* request = __posted(posted, word / 2);
  if (!request) return;
  const bool success = (word & 1) != 0;
  Brantel::IHttpClient* client = static_cast<Brantel::IHttpClient*>(posted);

  if (client->GetResponseCode() == kStatusForbidden) {
    // The host fetches the channel's token again for the next request.
    const std::string channelId = __eraseChannelTokenOf(client);
    if (!channelId.empty()) thrift::getChannelAccessToken(channelId);
  }
  if (request->kind == kKindDeleteTemp) {
    __deleteHttpResource(client, false);
    return;
  }
  // The id as the caller gave it: the dataset's copy of it is text, which
  // holds no NUL and may have been made valid UTF-8.
  if (m_objectIdIndex.count(request->oid) == 0) {
    // Its object id was taken over by a request that finished first.
    __finishUnreported(client, success);
    return;
  }
  if (request->kind == kKindObjectInfo || request->kind == kKindConfigInfo) {
    __performCallbackTask(client);
  } else {
    __performEventListenerTask(client, success);
  }
}

std::string CFileTransManagerOld::__eraseChannelTokenOf(Brantel::IHttpClient* client) const {
  if (m_svcCode != OBS_SVC_CODE_MYHOME) return std::string();
  const std::string channelId = thrift::getMyHomeChannelId(client->GetUrl());
  thrift::eraseChannelAccessToken(channelId);
  return channelId;
}

bool CFileTransManagerOld::__bodyComplete(Request& request, Brantel::IHttpClient* client, bool success) {
  const int status = client->GetResponseCode();
  if (!success || (status != kStatusOk && status != kStatusCreated)) return false;
  // The exchange is over: every byte is in the stream. The target gets the
  // file only when all of them reached the disk.
  if (request.file->close()) return true;
  BRANTEL_LOG(5, "error, can't write the file, path:%s", request.targetPath.c_str());
  return false;
}

void CFileTransManagerOld::__finishUnreported(Brantel::IHttpClient* client, bool success) {
  Request& request = *m_clientIndex.find(client)->second;
  std::string finished;
  if (request.kind == kKindDownload && __bodyComplete(request, client, success)) finished.swap(request.partPath);
  const std::string targetPath = request.targetPath;
  __deleteHttpResource(client, true);
  if (!finished.empty()) __placeFile(finished, targetPath);
}

void CFileTransManagerOld::__performEventListenerTask(Brantel::IHttpClient* client, bool success) {
  Request& request = *m_clientIndex.find(client)->second;
  Brantel::CDataSet userData = request.userData;
  const int kind = request.kind;
  const std::string oid = request.oid;
  const int status = client->GetResponseCode();
  // A download that succeeded takes its part file to the target; any other
  // leaves the part file to the release, which removes it.
  std::string finished;
  int result;
  if (success && (status == kStatusOk || status == kStatusCreated)) {
    result = kDownloadSucceeded;
    if (kind == kKindDownload) {
      const int imageType = request.imageType.load();
      if (imageType != kImageTypeUnknown) userData.AddData(kUserDataImageType, imageType);
      if (__bodyComplete(request, client, success)) {
        finished.swap(request.partPath);
      } else {
        result = kDownloadFailed;
      }
    }
  } else if (status == kStatusUnauthorized || status == kStatusForbidden) {
    result = kDownloadRefused;
    __eraseChannelTokenOf(client);
  } else if (client->GetErrorInfo().nErrorCode == Brantel::E_READ_ERROR) {
    result = kDownloadReadError;
  } else {
    result = kDownloadFailed;
  }
  const std::string targetPath = request.targetPath;
  __deleteHttpResource(client, true);
  if (!finished.empty()) {
    if (__placeFile(finished, targetPath)) {
      __correctFileExt(userData);
    } else {
      result = kDownloadFailed;
    }
  }
  // Last: the listener may delete the manager.
  if (__listenerAlive()) m_pListener->OnFileTransCompleted(result, oid, kind);
}

void CFileTransManagerOld::__correctFileExt(const Brantel::CDataSet& userData) {
  if (!correctImageFileExt(userData)) {
    BRANTEL_LOG(5, "error, rename failed, path:%s", userData[kUserDataLocalPath].toString().c_str());
  }
}

void CFileTransManagerOld::__performCallbackTask(Brantel::IHttpClient* client) {
  Request& request = *m_clientIndex.find(client)->second;
  const std::string key = request.oid;
  const ObsInfoCallback callback = *request.callback;
  Brantel::CDataSet result;
  const int status = client->GetResponseCode();
  result.AddOptionalData(kResultStatusKey, status);
  if (status == kStatusOk) {
    const std::string body = static_cast<std::stringbuf*>(request.output.get())->str();
    result.FromJson(body.c_str());
    const std::string replyStatus = result[kReplyStatus].toString();
    result.AddOptionalData(kResultStatusKey,
                           boost::algorithm::iequals(replyStatus, kReplyNotExist) ? kStatusNotFound : status);
  }
  __deleteHttpResource(client, true);
  // Last: the callback may delete the manager.
  if (__listenerAlive()) callback(key, result);
}

}  // namespace kavo

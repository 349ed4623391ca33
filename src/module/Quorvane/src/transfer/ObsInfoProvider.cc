/*
 * Sends the object-storage requests of the transfer manager and delivers each reply to the
 * callback stored with it. __newRequest builds a request (client, reply buffer, access header).
 * The calling method then adds headers or form values, and __start keeps the started request in
 * m_requests under its client pointer. The client's completion posts that pointer through the
 * invoker. On the main thread, OnSafeProc takes the request out of the map, reads status, user
 * data and reply, frees the request, and then calls its callback. A request that fails to build or
 * start is freed at once, and its method answers false without calling the callback.
 */
#include "transfer/ObsInfoProvider.h"

#include <atomic>
#include <sstream>
#include <utility>

#include <Brantel/HttpClientFactory.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "Quorvane.h"
#include "session/SessionService.h"
#include "transfer/FileTransPaths.h"

namespace kavo {

namespace {

constexpr char kAccessHeader[] = "X-Kavo-Access";
// The network type is sent unchanged with every rts_url request.
constexpr char kNetworkTypeValue[] = "WiFi";
// The copy's "oid" parameter carries this literal text; the object is named
// by "copyFrom".
constexpr char kCopyOidValue[] = "reqseq";
// Keys of the user data each client carries back to OnSafeProc; tomid and reqseq are set only on
// copies.
constexpr char kUserDataObjectId[] = "oid";
constexpr char kUserDataToMid[] = "tomid";
constexpr char kUserDataReqSeq[] = "reqseq";
constexpr char kParamReqSeq[] = "reqseq";
constexpr char kParamAudioLength[] = "audlen";

constexpr char kObjectInfoSuffix[] = "/object_info.zuv";
constexpr char kRtsUrlSuffix[] = "/rts_url.zuv";
constexpr char kCopySuffix[] = "/copy.zuv";

constexpr int kHttpStatusOk = 200;

// Copy requests of the process; the first copy sends 1.
std::atomic<long long> g_copyRequestSeq(0);

// The session service's current token; empty while there is no session
// service (none is made for it here).
std::string CurrentAuthToken() {
  const thrift::CSessionService* session = CSingletonT<thrift::CSessionService>::m_sInstance;
  return session ? session->getAuthToken() : std::string();
}

// Any file type other than image, video or audio is sent as file.
const char* CopyTypeText(FMFileType::type fileType) {
  switch (fileType) {
    case FMFileType::IMAGE:
      return "image";
    case FMFileType::VIDEO:
      return "video";
    case FMFileType::AUDIO:
      return "audio";
    default:
      return "file";
  }
}

// Form values go into the body exactly as given, so each is encoded here,
// once.
bool AddFormValue(Brantel::IHttpClient* client, const char* name, const std::string& value) {
  // Answers false when the client refuses the parameter; callers stop at the first refusal.
  return client->AddParameter(name, Brantel::percent_encode(value).c_str(), Brantel::HTTP_PARAM_TEXT);
}

}  // namespace

// Owns everything of one request; kind chooses which of the two callbacks OnSafeProc calls.
struct CObsInfoProvider::Request {
  enum class Kind { kInformation, kCopy };

  Kind kind = Kind::kInformation;
  // The client goes before the buffer it writes into.
  std::unique_ptr<std::stringbuf> buffer;
  std::unique_ptr<Brantel::IHttpClient> client;
  FileTransResultCallback informationCallback;
  CopyResultCallback copyCallback;

  // Stops the connection (its thread ends with it) before the members go,
  // the client before its buffer.
  ~Request() {
    if (client) client->Close(true);
  }
};

// The invoker targets this provider. When it is null, OnComplete posts nothing and no callback is
// ever called.
CObsInfoProvider::CObsInfoProvider() : m_pInvoker(CreateHostSafeInvoker(this)) {}

CObsInfoProvider::~CObsInfoProvider() {
  // Every request still in flight is stopped and freed before the invoker,
  // so no completion can be posted afterwards; one already posted is dropped
  // with the invoker.
  m_requests.clear();
  m_pInvoker.reset();
}

// The provider becomes the client's listener. The buffer becomes the client's output stream, so
// the reply body collects in it. The token is read here, so a request carries the token current
// when it was built.
std::unique_ptr<CObsInfoProvider::Request> CObsInfoProvider::__newRequest() {
  std::unique_ptr<Request> request(new Request);
  request->client.reset(Brantel::CHttpClientFactory::CreateHttpClient(this));
  // Without a client, the half-built request is freed here and null is returned.
  if (!request->client) return nullptr;
  request->buffer.reset(new std::stringbuf);
  request->client->SetOutputStream(request->buffer.get());
  request->client->AddRequestHeader(kAccessHeader, CurrentAuthToken().c_str(), true);
  return request;
}

bool CObsInfoProvider::__start(std::unique_ptr<Request> request, Brantel::CDataSet& userData, const std::string& url,
                               Brantel::HTTP_METHOD method) {
  Brantel::IHttpClient* client = request->client.get();
  client->SetUserData(userData);
  // Asynchronous mode makes Request return at once; completion later arrives through OnComplete on
  // the connection's thread.
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  // On failure the request is still owned by the parameter, so it is freed, and its client closed,
  // when __start returns.
  if (!client->Request(url.c_str(), method)) {
    BRANTEL_LOG(5, "error, request failed to start, url:%s", url.c_str());
    return false;
  }
  // The key is the raw client pointer, which is what OnComplete posts and OnSafeProc looks up.
  m_requests[client] = std::move(request);
  return true;
}

bool CObsInfoProvider::__requestInfo(const std::string& oid, const std::string& baseUrl,
                                     FileTransResultCallback resultCallback) {
  std::unique_ptr<Request> request = __newRequest();
  if (!request) return false;
  // Version and object id travel as request headers here, since this is a GET with no form body.
  request->client->AddRequestHeader(kParamVersion, kParamVersionValue, true);
  request->client->AddRequestHeader(kParamObjectId, oid.c_str(), true);
  request->kind = Request::Kind::kInformation;
  request->informationCallback = std::move(resultCallback);
  Brantel::CDataSet userData;
  // Only the object id is carried, so the information callback hears it back.
  userData.AddData(kUserDataObjectId, oid);
  return __start(std::move(request), userData, baseUrl + kObjectInfoSuffix, Brantel::HTTP_METHOD_GET);
}

bool CObsInfoProvider::getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                                   FileTransResultCallback resultCallback) {
  // Both callback overloads share __requestInfo and differ only in how the base URL is built.
  return __requestInfo(oid, buildUrl(svcCode, svcId), std::move(resultCallback));
}

bool CObsInfoProvider::getFileInfo(const std::string& oid, const std::string& path,
                                   FileTransResultCallback resultCallback) {
  return __requestInfo(oid, buildUrl(path), std::move(resultCallback));
}

bool CObsInfoProvider::getFileInfo(const std::string&, SvcCode::type, SvcId::type, Brantel::CDataSet&) {
  return false;
}

bool CObsInfoProvider::getRtsUrl(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                                 const std::string& applicationVersion, FileTransResultCallback resultCallback) {
  std::unique_ptr<Request> request = __newRequest();
  if (!request) return false;
  Brantel::IHttpClient* client = request->client.get();
  // Values are added in the order ver, oid, networkType, applicationVersion. The first refusal
  // stops the chain, and the request is freed on return.
  if (!AddFormValue(client, kParamVersion, kParamVersionValue) || !AddFormValue(client, kParamObjectId, oid) ||
      !AddFormValue(client, kParamNetworkType, kNetworkTypeValue) ||
      !AddFormValue(client, kParamAppVer, applicationVersion)) {
    BRANTEL_LOG(5, "error, rts_url parameters refused, oid:%s", oid.c_str());
    return false;
  }
  request->kind = Request::Kind::kInformation;
  request->informationCallback = std::move(resultCallback);
  Brantel::CDataSet userData;
  userData.AddData(kUserDataObjectId, oid);
  return __start(std::move(request), userData, buildUrl(svcCode, svcId) + kRtsUrlSuffix, Brantel::HTTP_METHOD_POST);
}

bool CObsInfoProvider::copyFileToTalk(FMFileType::type fileType, SvcCode::type svcCode, SvcId::type svcId,
                                      const std::string& oid, const std::string& toMid,
                                      CopyResultCallback resultCallback, long long audioLength) {
  std::unique_ptr<Request> request = __newRequest();
  if (!request) return false;
  // The number is taken before any parameter is added, so a copy that fails to build still uses
  // one up. For example, the first call sends reqseq 1 and the next 2, across threads too, since
  // the counter is atomic.
  const long long seq = ++g_copyRequestSeq;
  Brantel::IHttpClient* client = request->client.get();
  // copyFrom names the source as /os/, the service id, a slash and the oid, while the oid
  // parameter itself carries the fixed text.
  bool added = AddFormValue(client, kParamCopyFrom, "/os/" + buildSvcId(svcId) + "/" + oid) &&
               AddFormValue(client, kParamObjectId, kCopyOidValue) && AddFormValue(client, kParamToMid, toMid) &&
               AddFormValue(client, kParamReqSeq, std::to_string(seq)) &&
               AddFormValue(client, kParamType, CopyTypeText(fileType));
  // audlen is added only for audio, after type.
  if (added && fileType == FMFileType::AUDIO) {
    added = AddFormValue(client, kParamAudioLength, std::to_string(audioLength));
  }
  if (!added) {
    BRANTEL_LOG(5, "error, copy parameters refused, oid:%s", oid.c_str());
    return false;
  }
  request->kind = Request::Kind::kCopy;
  request->copyCallback = std::move(resultCallback);
  Brantel::CDataSet userData;
  userData.AddData(kUserDataObjectId, oid);
  userData.AddData(kUserDataToMid, toMid);
  // reqseq is kept as a number in the user data, though it is sent as text.
  userData.AddData(kUserDataReqSeq, seq);
  return __start(std::move(request), userData, buildUrl(svcCode, svcId) + kCopySuffix, Brantel::HTTP_METHOD_POST);
}

// success is not read here; the outcome reaches the callback only as the response code.
void CObsInfoProvider::OnComplete(Brantel::IHttpClient* client, bool) {
  // On the connection's thread: only the post. The invoker outlives every
  // client (see the destructor).
  if (m_pInvoker) m_pInvoker->Invoke(client);
}

// posted is the client pointer from OnComplete. A pointer no longer in the map, because it was
// already delivered or its request is gone, is ignored.
void CObsInfoProvider::OnSafeProc(void* posted) {
  if (!posted) return;
  auto found = m_requests.find(static_cast<Brantel::IHttpClient*>(posted));
  if (found == m_requests.end()) return;  // not one of ours in flight
  // The request is moved out and erased first, so the map no longer holds it while its callback
  // runs.
  std::unique_ptr<Request> request = std::move(found->second);
  m_requests.erase(found);

  Brantel::IHttpClient* client = request->client.get();
  // The user data lives in the client, so every value taken from it is copied before the request
  // is freed below.
  Brantel::CDataSet& userData = client->GetUserData();
  std::string oid = userData[kUserDataObjectId].toString();
  std::string styled;
  if (userData.ToStyledJson(styled)) BRANTEL_LOG(5, "%s", styled.c_str());
  const int code = client->GetResponseCode();
  Brantel::CDataSet result;
  // The reply is parsed only for 200. For example, a 404 gives the callback 404, the oid and an
  // empty data set.
  if (code == kHttpStatusOk) result.FromJson(request->buffer->str().c_str());
  // Only copies store tomid, so information requests read it as empty.
  std::string toMid = userData.count(kUserDataToMid) ? userData[kUserDataToMid].toString() : std::string();

  // The request is freed before its callback runs: the callback may start
  // new requests, or end the provider's owner.
  const Request::Kind kind = request->kind;
  FileTransResultCallback informationCallback = std::move(request->informationCallback);
  CopyResultCallback copyCallback = std::move(request->copyCallback);
  request.reset();

  // Exactly one callback kind applies, chosen by kind; a null callback means no call.
  if (kind == Request::Kind::kInformation) {
    if (informationCallback) informationCallback->call(code, oid, result);
  } else if (copyCallback) {
    copyCallback->call(code, oid, toMid);
  }
}

}  // namespace kavo

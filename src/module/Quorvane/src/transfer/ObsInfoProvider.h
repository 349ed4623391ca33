#pragma once
// Small object-storage requests on behalf of the transfer manager: the
// information of a stored object ("object_info"), a streaming URL
// ("rts_url"), and a server-side copy of an object for another recipient
// ("copy"). Each request has an HTTP client, a reply buffer and a callback of
// its own; its completion is carried to the host's main thread by the
// provider's safe invoker, where exactly that request's callback hears the
// HTTP status, the object id, and the reply's JSON object (information,
// streaming URL) or the recipient id (copy).
//
// Threads: every operation runs on the host's main thread; the connection
// threads only post completions. Requests still in flight when the provider
// is destroyed are stopped and freed by the destructor; their callbacks are
// not called.
#include <map>
#include <memory>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>
#include <CoreService.h>
#include <Quorvane/FileTransTypes.h>

namespace kavo {

class CObsInfoProvider : public ISafeInvokerEvent, public Brantel::IHttpClientEvent {
 public:
  CObsInfoProvider();
  ~CObsInfoProvider() override;
  CObsInfoProvider(const CObsInfoProvider&) = delete;
  CObsInfoProvider& operator=(const CObsInfoProvider&) = delete;

  // Object information on the service's base URL; true when started.
  bool getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                   FileTransResultCallback resultCallback);
  // Object information on the base URL of an object-storage path.
  bool getFileInfo(const std::string& oid, const std::string& path, FileTransResultCallback resultCallback);
  // Sends nothing and answers false.
  bool getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId, Brantel::CDataSet& result);
  // A streaming URL for the object.
  bool getRtsUrl(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                 const std::string& applicationVersion, FileTransResultCallback resultCallback);
  // A copy of the object for the recipient; audioLength is sent for audio.
  bool copyFileToTalk(FMFileType::type fileType, SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                      const std::string& toMid, CopyResultCallback resultCallback, long long audioLength);

  void OnSafeProc(void* client) override;
  void OnSafeProc(void*, void*) override {}
  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override {}
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                         long long received) override {}
  void OnComplete(Brantel::IHttpClient* client, bool success) override;

 private:
  // Parameter names and the version value of the requests.
  static constexpr char kParamVersion[] = "ver";
  static constexpr char kParamVersionValue[] = "1.0";
  static constexpr char kParamObjectId[] = "oid";
  static constexpr char kParamNetworkType[] = "networkType";
  static constexpr char kParamAppVer[] = "applicationVersion";
  static constexpr char kParamCopyFrom[] = "copyFrom";
  static constexpr char kParamToMid[] = "tomid";
  static constexpr char kParamType[] = "type";

  // One request in flight: its client, reply buffer and callback.
  struct Request;

  // A request with a new client (the provider its listener), a reply buffer
  // as the client's output stream and the access header; null when no client
  // can be made.
  std::unique_ptr<Request> __newRequest();
  // Sets the user data, starts the request asynchronously and, when it
  // started, keeps it until its completion; a request that does not start is
  // freed at once. Whether it started.
  // An object-information request on that base URL.
  bool __requestInfo(const std::string& oid, const std::string& baseUrl, FileTransResultCallback resultCallback);
  bool __start(std::unique_ptr<Request> request, Brantel::CDataSet& userData, const std::string& url,
               Brantel::HTTP_METHOD method);

  // Null without a core service or when the host gives none; then no
  // completion is delivered.
  std::unique_ptr<ISafeInvoker> m_pInvoker;
  // Requests in flight by their client; read and written on the main thread
  // only.
  std::map<Brantel::IHttpClient*, std::unique_ptr<Request>> m_requests;
};

}  // namespace kavo

#pragma once
// The legacy file-transfer manager: one HTTP client per request, no queue,
// no retry, no cache, no resume. Uploads and downloads report to the host's
// IFileTransEvent listener; object information and configuration to the
// request's callback; temporary-object deletes to nobody.
//
// Requests are kept in two indexes: by object id (what cancel, the counters
// and the reports go by; a second request under the same id takes the entry
// over) and by client (every request the manager owns, including deletes and
// requests whose object-id entry was taken over). A request whose object-id
// entry is gone when it completes ends without a report. A completion is
// matched, and reported, by the object id the request was made with, never
// by the dataset's copy of it (text, which holds no NUL and no byte that is
// not UTF-8).
//
// A download writes into a part file of its own beside its target; only a
// reported success moves it onto the target. A failure, a download ended
// without a report and one dropped by finalize delete it, so the target
// stays as it was; a cancelled one moves what it received onto the target.
//
// Threading: the operations, the reports and every release run on the host's
// main thread. The connection threads only compute progress and sniff the
// image type of a download's first body piece, and post progress and
// completion to the main thread through the manager's safe invoker; the
// listener's liveness token is checked there, where the host destroys its
// listeners. Each post carries the request's serial number, so a post that
// outlives its request never reaches a later request whose client happens to
// have the same address. The only lock guards the client index against the
// connection threads' lookups.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>
#include <CoreService.h>
#include <Quorvane/FileTransTypes.h>
#include <Quorvane/IFileTransManagerOld.h>
#include <Quorvane/ISessionService.h>

#include "QuorvaneExport.h"

namespace kavo {

constexpr char kObsUrlUpload[] = "https://%s/%s/%s/upload.zuv";
constexpr char kObsUrlDownload[] = "https://%s/%s/%s/download.zuv";
constexpr char kObsUrlObjectInfo[] = "https://%s/%s/%s/object_info.zuv";
constexpr char kObsUrlCdnObjectInfo[] = "https://%s/%s/object_info.zuv";
constexpr char kObsUrlConfigInfo[] = "https://%s/r/%s/%s/limit:all/config.zuv";
constexpr char kObsUrlDeleteTempObject[] = "https://%s/%s/%s/delete.zuv";
constexpr char kKavoAuthHeader[] = "X-Kavo-Access";

class QUORVANE_API CFileTransManagerOld : public IFileTransManagerOld,
                                          public ISessionEvent,
                                          public Brantel::IHttpClientEvent,
                                          public ISafeInvokerEvent {
 public:
  // The request kind: the command id of the request dataset.
  enum RequestKind {
    kKindUpload = 0,
    kKindDownload = 1,
    kKindObjectInfo = 2,
    kKindConfigInfo = 3,
    // A temporary-object delete: owned and closed like the others, but never
    // in the object-id index, never counted, never reported.
    kKindDeleteTemp = 4,
  };

  // Finds the session service and makes the safe invoker through the host's
  // core; without a core neither exists (no request is then made).
  CFileTransManagerOld();
  // Finalizes (every client is closed and deleted), then drops the invoker
  // and the listener.
  ~CFileTransManagerOld() override;
  CFileTransManagerOld(const CFileTransManagerOld&) = delete;
  CFileTransManagerOld& operator=(const CFileTransManagerOld&) = delete;

  bool initialize(const std::string& userId, ObsSvcCode svcCode) override;
  void finalize() override;
  void setEventListener(IFileTransEvent* listener) override;
  bool uploadFile(const std::string& oid, ObsSvcId svcId, ObsFileType fileType, const std::string& localPath,
                  bool remove) override;
  bool downloadFile(const std::string& oid, ObsSvcId svcId, const std::string& localPath) override;
  bool downloadFile(const std::string& oid, const std::string& url, const std::string& localPath) override;
  bool getFileInfo(const std::string& oid, ObsSvcId svcId, Brantel::CDataSet& result) override;
  bool getFileInfo(const std::string& key, const std::string& objectPath, ObsInfoCallback callback) override;
  bool getFileInfo(const std::string& oid, ObsSvcId svcId, ObsInfoCallback callback) override;
  bool getConfigInfo(const std::string& key, ObsSvcId svcId, ObsInfoCallback callback) override;
  bool cancel(const std::string& oid) override;
  unsigned getSessionCount() const override;
  bool sessionExists(const std::string& oid) override;
  bool deleteTempObsObject(const std::string& oid, ObsSvcId svcId) override;

  // Uploads `length` bytes of `buffer`. The buffer must come from new[];
  // once the call returns true the manager owns it and frees it with
  // delete[] when the request ends. On false the caller still owns it. An
  // image is named oid + ".jpg" and sent with "quality" "100".
  virtual bool uploadFile(const std::string& oid, ObsSvcId svcId, ObsFileType fileType, char* buffer,
                          unsigned long length);

  // A completion on the main thread: (client, serial number × 2 + success).
  void OnSafeProc(void* client, void* serialAndSuccess) override;
  // A progress report on the main thread: (client, serial number, percent).
  void OnSafeProc(void* client, void* serial, void* percent) override;
  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override;
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                         long long received) override;
  void OnComplete(Brantel::IHttpClient* client, bool success) override;

  // Keys of the request dataset ("localpath" and "imgtype" are the
  // download pipeline's kUserDataLocalPath and kUserDataImageType).
  static constexpr char kUserDataProgress[] = "progress";
  static constexpr char kUserDataObjectId[] = "oid";
  static constexpr char kUserDataRemove[] = "remove";
  static constexpr char kUserDataBuffer[] = "buffer";
  static constexpr char kUserDataCallbackPtr[] = "cb_ptr";

 private:
  // Names of the upload parameters and of the JSON "params" members.
  static constexpr char kParams[] = "params";
  static constexpr char kFile[] = "file";
  static constexpr char kParamType[] = "type";
  static constexpr char kParamVersion[] = "ver";
  static constexpr char kParamVersionValue[] = "1.0";
  static constexpr char kParamObjectId[] = "oid";
  static constexpr char kParamName[] = "name";
  static constexpr char kParamSize[] = "size";
  static constexpr char kParamQuality[] = "quality";
  static constexpr char kParamTypeImage[] = "image";
  static constexpr char kParamTypeAudio[] = "audio";
  static constexpr char kParamTypeVideo[] = "video";
  static constexpr char kParamTypeFile[] = "file";

  // One request the manager owns: its client, the stream the client writes
  // the body into, the caller's callback or buffer, and what the connection
  // thread keeps between its events.
  struct Request;
  typedef std::map<Brantel::IHttpClient*, std::unique_ptr<Request>> ClientIndex;

  void __createSafeInvoker();
  // The template filled with the object-storage host, the service code's
  // segment and the service id's letter; empty when either has none.
  std::string __buildObsUrl(const char* urlTemplate, ObsSvcId svcId) const;
  static const char* __getFileType(ObsFileType fileType);
  // A request with a new client (the manager its listener); null when no
  // client can be made.
  std::unique_ptr<Request> __newRequest(RequestKind kind, const std::string& oid);
  // The first steps of both uploads: the URL (null without one), the
  // request, and the members "type", "ver" and "oid" of the parameters.
  std::unique_ptr<Request> __newUpload(const std::string& oid, ObsSvcId svcId, ObsFileType fileType,
                                       std::string& url, Brantel::CDataSet& params);
  // The parameters' JSON as the "params" part, and the access headers;
  // false when either part cannot be made.
  bool __prepareUpload(Request& request, const Brantel::CDataSet& params, const std::string& url);
  // "X-Kavo-Access", and with "myhome" the user id and the channel token of
  // the URL's channel.
  void __setAccessHeader(Brantel::IHttpClient* client) const;
  void __setChannelHeaders(Brantel::IHttpClient* client, const std::string& url) const;
  // Registers the request (both indexes, or the client index alone for a
  // delete) and starts it; a request that does not start is released and
  // false returned.
  bool __start(std::unique_ptr<Request> request, const std::string& url, Brantel::HTTP_METHOD method);
  // A download for `localPath`. The body goes to a new part file beside it
  // (made once the URL is known to be usable), which the target replaces
  // only after a successful download; a failed one, or one dropped by
  // finalize, removes it and leaves the target as it was; a cancelled one
  // moves what it received to the target.
  bool __startDownload(std::unique_ptr<Request> request, const std::string& url, const std::string& localPath);
  // Moves a download's part file to its target (replacing what is there);
  // on failure removes it and answers false.
  bool __placeFile(const std::string& partPath, const std::string& targetPath);
  // A callback request (object information, configuration).
  bool __startCallbackRequest(RequestKind kind, const std::string& key, const std::string& url,
                              bool withObjectHeaders, const std::string& oid, ObsInfoCallback callback);
  // Ends the request of `client`: out of the client index (and, with
  // `erase`, its object id out of the object-id index), the client closed
  // and deleted, then its stream, buffer and callback freed, an upload's
  // file deleted when asked, and a download's part file removed when it is
  // still there. Nothing for a client the manager does not own.
  void __deleteHttpResource(Brantel::IHttpClient* client, bool erase);
  // After a successful download: the local file's extension made that of
  // the sniffed image type.
  void __correctFileExt(const Brantel::CDataSet& userData);
  // The report of an upload or a download to the listener.
  void __performEventListenerTask(Brantel::IHttpClient* client, bool success);
  // Ends a request whose object id was taken over: no report, but a download
  // that succeeded still brings its whole body to its own target.
  void __finishUnreported(Brantel::IHttpClient* client, bool success);
  // Whether a download's exchange brought the whole body: a success with
  // 200 or 201, and every byte written once its file is closed.
  static bool __bodyComplete(Request& request, Brantel::IHttpClient* client, bool success);
  // The report of an object-information or configuration request.
  void __performCallbackTask(Brantel::IHttpClient* client);
  // With "myhome", makes the host forget the channel token of the client's
  // URL and answers that channel's id; "" otherwise.
  std::string __eraseChannelTokenOf(Brantel::IHttpClient* client) const;
  bool __listenerAlive() const;
  // The request of `client` when it is the one the post was made for.
  Request* __posted(void* client, unsigned long long serial) const;
  // The posting side, on a connection thread.
  // `data` is a download's body piece (null for an upload).
  void __reportProgress(Brantel::IHttpClient* client, RequestKind kind, long long total, long long done,
                        const char* data);

  ObsSvcCode m_svcCode;
  std::string m_strUserId;
  thrift::ISessionService* m_pSessionService;
  std::unique_ptr<ISafeInvoker> m_pSafeInvoker;
  IFileTransEvent* m_pListener;
  std::weak_ptr<char> m_listenerToken;
  // Whether a listener was ever set: until then the connection threads
  // neither compute progress nor sniff image types.
  std::atomic<bool> m_bListenerSet;
  std::map<std::string, Brantel::IHttpClient*> m_objectIdIndex;
  // Written on the main thread only, under the lock; the main thread reads
  // it without the lock, the connection threads with it.
  ClientIndex m_clientIndex;
  mutable std::mutex m_clientIndexLock;
  bool m_bFinalizing;
  unsigned long long m_nextSerial;
};

}  // namespace kavo

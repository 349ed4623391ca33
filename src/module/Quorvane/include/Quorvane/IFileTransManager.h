#pragma once
// The file-transfer manager as the client application sees it: downloads of
// profile and group images, message files and external content; uploads of
// profile images and message files; object copies, object information and
// streaming URLs; the file sessions that tie transfers to chat messages; and
// the cleaning of partial downloads.
//
// A manager comes from CFileTransManagerFactory::getInstance() (the
// process-wide one, which login gives the access token) or from
// IFileTransService::createFileTransManager() (a new one per call, owned by
// the caller, who initializes it and deletes it through this interface).
//
// Every operation is called on the host's main thread; results and progress
// come back through the callbacks passed with each request, on the main
// thread. An empty callback (the *_EMPTY constants) asks for no call.
#include <string>

#include <Brantel/DataSet.h>
#include <Quorvane/FileTransTypes.h>

namespace kavo {

class IFileTransManager {
 public:
  virtual ~IFileTransManager() {}

  // False, and nothing else, for an empty token; otherwise every later
  // request carries the token; true.
  virtual bool initialize(const std::string& token) = 0;
  // Replaces the token (an empty one is passed on: requests then carry none).
  virtual void updateAuthToken(const std::string& token) = 0;
  // Drops every pending download and upload without a result; the manager
  // stays usable.
  virtual void finalize() = 0;
  // Drops the downloads, then the upload, of that object id, without results.
  virtual void cancel(const std::string& oid) = 0;

  // Downloads. The result callback hears (HTTP status, result code, object
  // id, local path, the request's dataset).
  virtual bool downloadProfile(const std::string& oid, ImageSize::type imageSize, const std::string& obsPath,
                               const std::string& revision, DownloadResultCallback resultCallback,
                               ProgressCallback progressCallback) = 0;
  virtual bool downloadGroupProfile(const std::string& oid, ImageSize::type imageSize, const std::string& revision,
                                    DownloadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool downloadImageMessage(const std::string& messageId, const std::string& oid, ImageSize::type imageSize,
                                    const std::string& savePath, DownloadResultCallback resultCallback,
                                    ProgressCallback progressCallback) = 0;
  virtual bool downloadVideoMessage(const std::string& messageId, const std::string& oid, const std::string& savePath,
                                    DownloadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool downloadAudioMessage(const std::string& messageId, const std::string& oid, const std::string& savePath,
                                    DownloadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool downloadFileMessage(const std::string& messageId, const std::string& oid, const std::string& savePath,
                                   DownloadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  // As above, from `url` when it is not empty.
  virtual bool downloadFileMessage(const std::string& messageId, const std::string& oid, const std::string& url,
                                   const std::string& savePath, DownloadResultCallback resultCallback,
                                   ProgressCallback progressCallback) = 0;
  // A download from any URL; its object id is the URL.
  virtual bool downloadExternalContent(const std::string& url, DownloadResultCallback resultCallback,
                                       ProgressCallback progressCallback) = 0;
  // The same with the caller's dataset handed back with the result; the
  // object id is then empty.
  virtual bool downloadExternalContent(const std::string& url, Brantel::CDataSet& userData,
                                       DownloadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  // The cache file under which such a download is kept; no transfer.
  virtual std::string buildLocalPath(const std::string& oid, SvcId::type svcId, SvcCode::type svcCode,
                                     ImageSize::type imageSize, const std::string& obsPath,
                                     const std::string& revision) = 0;

  // Uploads. The result callback hears (final HTTP status, object id); 500
  // for an upload refused or never started.
  virtual bool uploadProfile(const std::string& oid, const std::string& localPath,
                             UploadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool uploadGroupProfile(const std::string& oid, const std::string& localPath,
                                  UploadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool uploadImageMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                                  UploadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool uploadVideoMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                                  UploadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool uploadAudioMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                                  UploadResultCallback resultCallback, ProgressCallback progressCallback) = 0;
  virtual bool uploadFileMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                                 UploadResultCallback resultCallback, ProgressCallback progressCallback,
                                 long long extraValue) = 0;

  // Server-side copies of a stored object for another recipient. The result
  // callback hears (HTTP status, object id, recipient id).
  virtual bool copyFileMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                               const std::string& toMid, CopyResultCallback resultCallback, long long audioLength) = 0;
  virtual bool copyImageMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                const std::string& toMid, CopyResultCallback resultCallback, long long audioLength) = 0;
  virtual bool copyAudioMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                const std::string& toMid, CopyResultCallback resultCallback, long long audioLength) = 0;
  virtual bool copyVideoMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                const std::string& toMid, CopyResultCallback resultCallback, long long audioLength) = 0;

  // Whether the local file matches its upload meta file; oid is set to the
  // object id stored there when there is one.
  virtual bool checkUploadMeta(const std::string& localPath, std::string& oid) = 0;

  // Object information and streaming URLs. The callback hears (HTTP status,
  // object id, the reply's JSON object; empty unless the status is 200).
  virtual bool getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                           FileTransResultCallback resultCallback) = 0;
  virtual bool getFileInfo(const std::string& oid, const std::string& path, FileTransResultCallback resultCallback) = 0;
  // Sends nothing and answers false.
  virtual bool getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                           Brantel::CDataSet& result) = 0;
  virtual bool getRtsUrl(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                         const std::string& applicationVersion, FileTransResultCallback resultCallback) = 0;

  // File sessions: cancels every transfer that belongs to a message, without
  // results.
  virtual void onSessionClosed() = 0;
  // The transfers of a message still running: downloads (bit 1) plus uploads
  // (bit 2).
  virtual int getFileSessionCount(FileSessionType::Type type, const std::string& messageId) = 0;
  // Cancels the downloads (bit 1) and uploads (bit 2) of a message.
  virtual void clearFileSession(FileSessionType::Type type, const std::string& messageId) = 0;
  // Deletes partial downloads older than maxAge seconds (0: any age), at most
  // once a week, and only while no message download is running.
  virtual void cleanCacheFiles(long maxAge) = 0;
};

}  // namespace kavo

#pragma once
// The file-transfer manager: turns each request of the client application
// into a transfer item for the download or the upload pipeline, forwards
// copies, object information and streaming URLs to the object-information
// provider, answers and clears the file sessions that tie transfers to chat
// messages, and runs the cache cleaner over the partial downloads.
//
// The process-wide manager comes from CFileTransManagerFactory (login hands
// it the access token); the file-transfer service makes separate ones, owned
// by their callers. Managers share the cache folders, not their transfers.
//
// Threading: main thread only (the pipelines and the provider deliver their
// results there).
#include <string>

#include <Quorvane/IFileTransManager.h>

#include "QuorvaneExport.h"
#include "transfer/FileCleaner.h"
#include "transfer/FileDownloader.h"
#include "transfer/FileUploader.h"
#include "transfer/ObsInfoProvider.h"

namespace kavo {

class QUORVANE_API CFileTransManager : public IFileTransManager {
 public:
  // The cleaned folder is the partial downloads' (cache root + "/tmp"),
  // cleaned at most once a week.
  static constexpr long kCleaningIntervalSeconds = 604800;

  CFileTransManager();
  // Destroys the cleaner, the provider, the downloader and the uploader; the
  // pipelines drop their pending transfers without results as they go.
  ~CFileTransManager() override;
  CFileTransManager(const CFileTransManager&) = delete;
  CFileTransManager& operator=(const CFileTransManager&) = delete;

  bool initialize(const std::string& token) override;
  void updateAuthToken(const std::string& token) override;
  void finalize() override;
  void cancel(const std::string& oid) override;

  bool downloadProfile(const std::string& oid, ImageSize::type imageSize, const std::string& obsPath,
                       const std::string& revision, DownloadResultCallback resultCallback,
                       ProgressCallback progressCallback) override;
  bool downloadGroupProfile(const std::string& oid, ImageSize::type imageSize, const std::string& revision,
                            DownloadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool downloadImageMessage(const std::string& messageId, const std::string& oid, ImageSize::type imageSize,
                            const std::string& savePath, DownloadResultCallback resultCallback,
                            ProgressCallback progressCallback) override;
  bool downloadVideoMessage(const std::string& messageId, const std::string& oid, const std::string& savePath,
                            DownloadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool downloadAudioMessage(const std::string& messageId, const std::string& oid, const std::string& savePath,
                            DownloadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool downloadFileMessage(const std::string& messageId, const std::string& oid, const std::string& savePath,
                           DownloadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool downloadFileMessage(const std::string& messageId, const std::string& oid, const std::string& url,
                           const std::string& savePath, DownloadResultCallback resultCallback,
                           ProgressCallback progressCallback) override;
  bool downloadExternalContent(const std::string& url, DownloadResultCallback resultCallback,
                               ProgressCallback progressCallback) override;
  bool downloadExternalContent(const std::string& url, Brantel::CDataSet& userData,
                               DownloadResultCallback resultCallback, ProgressCallback progressCallback) override;
  std::string buildLocalPath(const std::string& oid, SvcId::type svcId, SvcCode::type svcCode,
                             ImageSize::type imageSize, const std::string& obsPath,
                             const std::string& revision) override;

  bool uploadProfile(const std::string& oid, const std::string& localPath, UploadResultCallback resultCallback,
                     ProgressCallback progressCallback) override;
  bool uploadGroupProfile(const std::string& oid, const std::string& localPath, UploadResultCallback resultCallback,
                          ProgressCallback progressCallback) override;
  bool uploadImageMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                          UploadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool uploadVideoMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                          UploadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool uploadAudioMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                          UploadResultCallback resultCallback, ProgressCallback progressCallback) override;
  bool uploadFileMessage(const std::string& messageId, const std::string& oid, const std::string& localPath,
                         UploadResultCallback resultCallback, ProgressCallback progressCallback,
                         long long extraValue) override;

  bool copyFileMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid, const std::string& toMid,
                       CopyResultCallback resultCallback, long long audioLength) override;
  bool copyImageMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid, const std::string& toMid,
                        CopyResultCallback resultCallback, long long audioLength) override;
  bool copyAudioMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid, const std::string& toMid,
                        CopyResultCallback resultCallback, long long audioLength) override;
  bool copyVideoMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid, const std::string& toMid,
                        CopyResultCallback resultCallback, long long audioLength) override;

  bool checkUploadMeta(const std::string& localPath, std::string& oid) override;

  bool getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                   FileTransResultCallback resultCallback) override;
  bool getFileInfo(const std::string& oid, const std::string& path, FileTransResultCallback resultCallback) override;
  bool getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                   Brantel::CDataSet& result) override;
  bool getRtsUrl(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                 const std::string& applicationVersion, FileTransResultCallback resultCallback) override;

  void onSessionClosed() override;
  int getFileSessionCount(FileSessionType::Type type, const std::string& messageId) override;
  void clearFileSession(FileSessionType::Type type, const std::string& messageId) override;
  void cleanCacheFiles(long maxAge) override;

 private:
  // A profile or group picture (service "talk").
  bool __downloadProfile(const std::string& oid, SvcId::type svcId, ImageSize::type imageSize,
                         const std::string& obsPath, const std::string& revision,
                         DownloadResultCallback resultCallback, ProgressCallback progressCallback);
  // A message download (service "talk", message files) of the given type.
  bool __downloadMessage(const std::string& messageId, const std::string& oid, FMFileType::type fileType,
                         ImageSize::type imageSize, const std::string& url, const std::string& savePath,
                         DownloadResultCallback resultCallback, ProgressCallback progressCallback);
  bool __upload(const std::string& messageId, const std::string& oid, SvcId::type svcId, FMFileType::type fileType,
                const std::string& localPath, UploadResultCallback resultCallback, ProgressCallback progressCallback,
                long long extraValue);

  // Constructed in this order, destroyed in the reverse.
  CFileUploader m_uploader;
  CFileDownloader m_downloader;
  CObsInfoProvider m_infoProvider;
  CFileCleaner m_cleaner;
};

// The process-wide manager, over CSingletonT<CFileTransManager>: made by the
// first getInstance (no lock), deleted by releaseInstance.
class QUORVANE_API CFileTransManagerFactory {
 public:
  static CFileTransManager* getInstance();
  static void releaseInstance();
};

}  // namespace kavo

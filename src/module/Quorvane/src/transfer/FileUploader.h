#pragma once
// The upload pipeline: every accepted upload until its result is delivered,
// three queue workers, and the upload meta files' checker.
//
// An upload is accepted when no upload of its object id is registered and its
// local file exists; otherwise its result callback hears 500 at once and
// uploadAsync answers false. An accepted upload goes to the least-loaded
// worker (ties to the lower index). Its result is the final HTTP status (502
// or 408 for transport failures), or 500 when it could not be started; for
// 200 and 201 the progress callback hears 100 first.
//
// Threads: every operation runs on the host's main thread; the workers bring
// their events there. Callbacks may call back into the uploader.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <Quorvane/FileTransTypes.h>

#include "transfer/FileMetaChecker.h"
#include "transfer/FileSession.h"
#include "transfer/FileUploadQueueWorker.h"

namespace kavo {

class CFileUploader : public IFileUploadQueueWorkerEvent, public CManagedFileSession {
 public:
  static constexpr int kWorkers = 3;
  // The polynomial of the upload meta files' CRC.
  static constexpr int kMetaPolynomial = static_cast<int>(0xfd0a1076u);

  CFileUploader();
  // Finalizes (registered items are freed without a result).
  ~CFileUploader() override;
  CFileUploader(const CFileUploader&) = delete;
  CFileUploader& operator=(const CFileUploader&) = delete;

  void initialize(const std::string& token);
  void updateAuthToken(const std::string& token);
  // Takes the item (the uploader owns it from here); true when queued.
  bool uploadAsync(FileUploadItem* item);
  // Stops and forgets one upload; no callback is called.
  void cancel(const std::string& oid);
  // Stops every worker and frees every registered item. File sessions stay.
  void finalize();
  // Whether the local file matches its upload meta file; oid is set to the
  // object id stored there when there is one.
  bool checkUploadMeta(const std::string& localPath, std::string& oid);
  bool isRegistered(const std::string& oid) const { return m_registry.count(oid) != 0; }

  void onUploadCompleted(int code, FileUploadItem* item) override;
  void onUploadProgressUpdated(int percent, FileUploadItem* item) override;
  void onFileSessionClose(const std::string& oid) override { cancel(oid); }

 protected:
  CFileUploadQueueWorker* __getQueueWorker(FileUploadItem* item);
  void __notifyResultCallback(int code, FileUploadItem* item);
  void __clearItem(FileUploadItem* item);
  bool __makeUploadMeta(FileUploadItem* item);
  bool __deleteUploadMeta(FileUploadItem* item);

 private:
  std::map<std::string, std::pair<FileUploadItem*, CFileUploadQueueWorker*>> m_registry;
  std::unique_ptr<CFileUploadQueueWorker> m_workers[kWorkers];
  CFileMetaChecker m_metaChecker;
  // Gone when the uploader is: callbacks may destroy it.
  std::shared_ptr<char> m_alive;
};

}  // namespace kavo

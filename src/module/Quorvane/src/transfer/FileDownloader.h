#pragma once
// The download pipeline: every requested download from acceptance until its
// result is delivered, nine queue workers in four pools, and the file cache.
//
// A request for an object already in the cache is answered at once, without
// a request. Otherwise the item is registered under its URL and queued on
// the least-loaded worker of its pool (message files; profile images; other
// profile and group images from the CDN ("gcdn"); everything else). A request
// for a URL that is already registered joins that transfer: it is not
// queued, and receives the same result with its own object id. So one URL
// has at most one transfer, on one worker, writing one partial file.
//
// Results: (HTTP status, result code, object id, local path, dataset), on the
// host's main thread. The code is 0 for success (the local path is then the
// cache file, or savePath when the file was moved there), 111 for 401/403,
// 103 for a read error, 109 otherwise (the local path then empty). Progress
// 100 comes only before a successful result. The caller's dataset is handed
// back with "ReceivedAlready" (bytes the partial file held when the last
// attempt started, when any) and "ReceivedSize" (bytes in the file at the
// end) added. A failed transfer keeps its partial file for the next request.
//
// Threads: every operation runs on the host's main thread; the workers bring
// their events there. Callbacks may call back into the downloader (a new
// download, a cancel) and may even destroy it.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Quorvane/FileTransTypes.h>

#include "transfer/FileDownloadQueueWorker.h"
#include "transfer/FileSession.h"
#include "transfer/FileTransPaths.h"

namespace kavo {

class CFileDownloader : public IFileDownloadQueueWorkerEvent, public CManagedFileSession {
 public:
  static constexpr int kProfileWorkers = 2;
  static constexpr int kGcdnWorkers = 2;
  static constexpr int kMessageWorkers = 2;
  static constexpr int kDefaultWorkers = 3;

  CFileDownloader();
  // Finalizes (registered items are freed without a result).
  ~CFileDownloader() override;
  CFileDownloader(const CFileDownloader&) = delete;
  CFileDownloader& operator=(const CFileDownloader&) = delete;

  // Gives the workers the access token.
  void initialize(const std::string& token);
  void updateAuthToken(const std::string& token);
  // Stops every worker and frees every registered item, without results and
  // without deleting files. The file sessions stay.
  void finalize();
  // Drops every registered item of that object id, without a result. A
  // transfer that other items still wait for goes on for them.
  void cancel(const std::string& oid);
  // Takes the item (the downloader owns it from here): true when it was
  // accepted or answered from the cache.
  bool downloadAsync(FileDownloadItem* item);
  // Whether a transfer of that URL is registered.
  bool isRegistered(const std::string& url) const { return m_registry.count(url) != 0; }
  // The file names (last path component) of the partial files that
  // registered transfers write.
  std::set<std::string> partialFileNames() const;

  void onDownloadCompleted(int status, int error, bool success, FileDownloadItem* item) override;
  void onDownloadProgressUpdated(int percent, FileDownloadItem* item) override;
  void onFileSessionClose(const std::string& oid) override { cancel(oid); }

 protected:
  CFileDownloadQueueWorker* __getQueueWorker(FileDownloadItem* item);
  int __getResultCode(int status, int error, bool success, FileDownloadItem* item);
  void __notifyResultCallback(int status, int error, bool success, FileDownloadItem* item);
  void __correctFileExt(Brantel::CDataSet& data);
  // Moves the file at localPath to savePath; on success localPath is savePath.
  void __moveFileToTargetPath(FileDownloadItem* item);
  void __clearItem(FileDownloadItem* item, bool deleteFile);

 private:
  typedef std::multimap<std::string, std::pair<FileDownloadItem*, CFileDownloadQueueWorker*>> Registry;

  // Takes the entry of that item out of the registry; its worker, or null
  // when the item is not registered.
  CFileDownloadQueueWorker* __unregister(FileDownloadItem* item);
  // Delivers a result to items already out of the registry.
  void __deliver(std::vector<FileDownloadItem*>& items, int status, int error, bool success, bool cached);

  Registry m_registry;
  CFileCache m_fileCache;
  std::vector<std::unique_ptr<CFileDownloadQueueWorker>> m_profileWorkers;
  std::vector<std::unique_ptr<CFileDownloadQueueWorker>> m_gcdnWorkers;
  std::vector<std::unique_ptr<CFileDownloadQueueWorker>> m_messageWorkers;
  std::vector<std::unique_ptr<CFileDownloadQueueWorker>> m_defaultWorkers;
  // Gone when the downloader is: callbacks may destroy it.
  std::shared_ptr<char> m_alive;
};

}  // namespace kavo

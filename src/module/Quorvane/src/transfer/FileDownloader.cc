/*
 * Routes each download item to a pool of queue workers, answers cache hits at once, and lets every
 * item of one URL share a single transfer through a URL-keyed multimap registry of (item, worker)
 * pairs. Worker events come back through onDownloadProgressUpdated and onDownloadCompleted. The
 * completion handler gathers all items of the URL, files the result in the cache, and hands the
 * items to __deliver, which places the file and reports each result. Items are owned from
 * downloadAsync until FreeItem. Loops that call user callbacks check a weak copy of m_alive after
 * each call, because a callback may destroy the downloader.
 */
#include "transfer/FileDownloader.h"

#include <filesystem>

#include <boost/algorithm/string/case_conv.hpp>

#include <Brantel/ErrorInfo.h>
#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "transfer/ResumeValidator.h"

namespace kavo {

namespace {

// Every accepted item ends here, whether delivered, cancelled or finalized.
void FreeItem(FileDownloadItem* item) { delete item; }

// 206 (partial content) counts as success, as a resumed transfer answers with it.
bool IsSuccessStatus(int status) { return status == 200 || status == 201 || status == 206; }

// Copies the file, replacing what is at the target.
bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(std::filesystem::u8path(from), std::filesystem::u8path(to),
                             std::filesystem::copy_options::overwrite_existing, ec);
  // Failure comes back through the error code and never as an exception; callers keep the cache
  // path when the copy fails.
  return !ec;
}

template <class Pool>
void MakeWorkers(Pool& pool, int count, IFileDownloadQueueWorkerEvent* listener) {
  for (int i = 0; i < count; ++i) pool.emplace_back(new CFileDownloadQueueWorker(listener));
}

}  // namespace

// Each worker gets this downloader as its event listener, so every pool is filled before any item
// can be routed.
CFileDownloader::CFileDownloader() : m_alive(std::make_shared<char>(0)) {
  MakeWorkers(m_profileWorkers, kProfileWorkers, this);
  MakeWorkers(m_gcdnWorkers, kGcdnWorkers, this);
  MakeWorkers(m_messageWorkers, kMessageWorkers, this);
  MakeWorkers(m_defaultWorkers, kDefaultWorkers, this);
}

CFileDownloader::~CFileDownloader() {
  // Reset before anything else, so a callback loop still running below this destructor sees the
  // weak pointer expired and touches nothing more.
  m_alive.reset();
  finalize();
  // The workers go before the registry and the cache: their clients' threads
  // end first.
  m_profileWorkers.clear();
  m_gcdnWorkers.clear();
  m_messageWorkers.clear();
  m_defaultWorkers.clear();
}

void CFileDownloader::initialize(const std::string& token) {
  for (auto* pool : {&m_defaultWorkers, &m_profileWorkers, &m_gcdnWorkers, &m_messageWorkers})
    for (auto& worker : *pool) worker->initialize(token);
}

void CFileDownloader::updateAuthToken(const std::string& token) {
  for (auto* pool : {&m_defaultWorkers, &m_profileWorkers, &m_gcdnWorkers, &m_messageWorkers})
    for (auto& worker : *pool) worker->updateAuthToken(token);
}

void CFileDownloader::finalize() {
  for (auto* pool : {&m_defaultWorkers, &m_profileWorkers, &m_gcdnWorkers, &m_messageWorkers})
    for (auto& worker : *pool) worker->finalize();
  // Workers are stopped first, and the registry is swapped out, so m_registry is already empty
  // while the items are freed; false keeps partial files for a later resume.
  Registry registry;
  registry.swap(m_registry);
  for (auto& entry : registry) __clearItem(entry.second.first, false);
}

std::set<std::string> CFileDownloader::partialFileNames() const {
  std::set<std::string> names;
  for (const auto& entry : m_registry) {
    // Items of one URL share one partial file.
    names.insert(std::filesystem::path(buildTempPath(entry.second.first)).filename().string());
  }
  return names;
}

bool CFileDownloader::downloadAsync(FileDownloadItem* item) {
  if (!item) return false;
  // The URL is the registry key, so it must be set before the cache check and the lookup below.
  if (item->url.empty()) item->url = buildUrl(item);

  // A cache hit is never registered: the file is moved to savePath when there is one and delivered
  // as status 200 with cached set.
  if (m_fileCache.isCacheFileExists(item)) {
    __moveFileToTargetPath(item);
    std::vector<FileDownloadItem*> items{item};
    __deliver(items, 200, 0, true, true);
    return true;
  }

  const std::string tempPath = buildTempPath(item);
  // Without a temp path nothing can be written: the item is delivered as a 404 failure and freed,
  // so false does not return ownership.
  if (tempPath.empty()) {
    std::vector<FileDownloadItem*> items{item};
    __deliver(items, 404, 0, false, false);
    return false;
  }
  item->localPath = tempPath;

  // Chosen before the lookup; a joining item overrides it with the worker already running the URL.
  CFileDownloadQueueWorker* worker = __getQueueWorker(item);
  // One transfer per URL: a request for a registered URL waits for that
  // transfer, on its worker.
  const auto running = m_registry.find(item->url);
  const bool joined = running != m_registry.end();
  if (joined) {
    worker = running->second.second;
    // A joiner does not write the partial file, so it gets its own local path; on a cached result
    // it is replaced with the cache path.
    item->localPath = buildLocalPath(item);
  }
  // A multimap keeps equal keys in insertion order, so the item that started the transfer stays
  // first for its URL.
  m_registry.emplace(item->url, std::make_pair(item, worker));
  if (!item->messageId.empty()) m_sessions.insert(item->messageId, item->oid);
  if (!joined) {
    Brantel::create_dir(tempPath.substr(0, tempPath.rfind('/')).c_str());
    worker->downloadAsync(item);
  }
  return true;
}

CFileDownloadQueueWorker* CFileDownloader::__getQueueWorker(FileDownloadItem* item) {
  if (!item) return nullptr;
  std::vector<std::unique_ptr<CFileDownloadQueueWorker>>* pool;
  if (item->svcId == SvcId::MESSAGE) {
    BRANTEL_LOG(5, "info, message worker");
    pool = &m_messageWorkers;
  } else if (item->svcId == SvcId::PROFILE || item->svcId == SvcId::GROUP) {
    const std::string path = boost::algorithm::to_lower_copy(item->obsPath);
    if (!path.empty() && path.find(kObsToken) == std::string::npos) {
      BRANTEL_LOG(5, "info, gcdn worker, %s", path.c_str());
      pool = &m_gcdnWorkers;
    } else {
      BRANTEL_LOG(5, "info, profile worker");
      pool = &m_profileWorkers;
    }
  } else {
    BRANTEL_LOG(5, "info, default worker");
    pool = &m_defaultWorkers;
  }
  // Indexing [0] relies on every pool being filled in the constructor. Ties keep the lower index:
  // loads {3, 1, 1} pick index 1.
  CFileDownloadQueueWorker* chosen = (*pool)[0].get();
  unsigned int least = chosen->getQueueCount();
  for (std::size_t i = 1; i < pool->size(); ++i) {
    const unsigned int load = (*pool)[i]->getQueueCount();
    if (load < least) {
      least = load;
      chosen = (*pool)[i].get();
    }
  }
  return chosen;
}

CFileDownloadQueueWorker* CFileDownloader::__unregister(FileDownloadItem* item) {
  // Only the entry for this exact pointer is erased; other items of the URL stay registered.
  auto range = m_registry.equal_range(item->url);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.first == item) {
      CFileDownloadQueueWorker* worker = it->second.second;
      m_registry.erase(it);
      return worker;
    }
  }
  return nullptr;
}

void CFileDownloader::cancel(const std::string& oid) {
  // Victims are collected first because the loop below erases registry entries.
  std::vector<FileDownloadItem*> victims;
  for (const auto& entry : m_registry)
    if (entry.second.first->oid == oid) victims.push_back(entry.second.first);

  const std::weak_ptr<char> alive = m_alive;
  for (FileDownloadItem* item : victims) {
    if (alive.expired()) return;
    CFileDownloadQueueWorker* const worker = __unregister(item);
    if (!worker) continue;  // delivered meanwhile
    if (!item->messageId.empty()) m_sessions.remove(item->messageId, item->oid);
    // The first remaining entry of the URL, if any, is the successor.
    const auto next = m_registry.find(item->url);
    if (next != m_registry.end()) {
      // Others wait for the same transfer: the next of them takes this
      // item's place on the worker, and the partial file with it.
      FileDownloadItem* successor = next->second.first;
      if (worker->replaceItem(item, successor)) successor->localPath = item->localPath;
    } else {
      // No one else waits for the URL, so its transfer itself is stopped.
      worker->cancel(item->url);
    }
    FreeItem(item);
  }
}

void CFileDownloader::onDownloadProgressUpdated(int percent, FileDownloadItem* item) {
  if (!item) return;
  // Copies: a callback may cancel or add items of this URL.
  std::vector<std::pair<std::string, ProgressCallback>> targets;
  auto range = m_registry.equal_range(item->url);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.first->progressCallback)
      targets.emplace_back(it->second.first->oid, it->second.first->progressCallback);
  const std::weak_ptr<char> alive = m_alive;
  for (auto& target : targets) {
    if (alive.expired()) return;
    target.second->call(target.first, percent);
  }
}

// Fans one transfer's end out to every item registered under its URL.
void CFileDownloader::onDownloadCompleted(int status, int error, bool success, FileDownloadItem* item) {
  if (!item) return;
  std::vector<FileDownloadItem*> items;
  auto range = m_registry.equal_range(item->url);
  bool found = false;
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.first == item) {
      found = true;
    } else {
      items.push_back(it->second.first);
    }
  }
  // The item was cancelled or replaced; only its session entry is dropped.
  if (!found) {
    // Not ours (any more): nothing to deliver.
    if (!item->messageId.empty()) m_sessions.remove(item->messageId, item->oid);
    return;
  }
  // The completing item goes first because its localPath is the file that was written.
  items.insert(items.begin(), item);
  m_registry.erase(item->url);

  bool cached = false;
  // Only a successful HTTP status is filed in the cache; its validator is then dropped.
  if (success && IsSuccessStatus(status)) {
    const std::string validatorPath = buildValidatorPath(item->localPath);
    cached = m_fileCache.createCache(item);
    if (cached) {
      // No partial file is left for the validator to describe.
      removeStoredValidator(validatorPath);
    } else {
      BRANTEL_LOG(5, "error, can't move the file to the cache, path:%s", item->localPath.c_str());
    }
  }
  // Everyone of the transfer hears of the counts of its last attempt.
  for (std::size_t i = 1; i < items.size(); ++i) {
    for (const char* key : {kUserDataReceivedAlready, kUserDataReceivedSize}) {
      if (item->userData.count(key)) items[i]->userData.AddData(key, item->userData.GetAt(key));
    }
    if (cached) items[i]->localPath = item->localPath;
  }
  // A successful transfer that could not be cached is reported as failed: success true, status
  // 200, cached false gives false.
  __deliver(items, status, error, success && (!IsSuccessStatus(status) || cached), cached);
}

void CFileDownloader::__deliver(std::vector<FileDownloadItem*>& items, int status, int error, bool success,
                                bool cached) {
  // Where each file goes. Items without savePath find the file in the cache;
  // the others get their own copy, except that when no item keeps the file
  // in the cache, the last of them gets it moved there.
  if (cached && success) {
    // keeper is set when some item reads the file from the cache; lastSaver is the index of the
    // last item with a savePath.
    bool keeper = false;
    std::size_t lastSaver = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i]->savePath.empty()) {
        keeper = true;
      } else {
        lastSaver = i;
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      FileDownloadItem* it = items[i];
      if (it->savePath.empty() || it->localPath == it->savePath) continue;
      // Example: items with savePaths /x and /y and no keeper: /x gets a copy and /y gets the file
      // moved. With a keeper, every savePath gets a copy and the cache file stays.
      if (!keeper && i == lastSaver) {
        __moveFileToTargetPath(it);
      } else if (CopyFile(it->localPath, it->savePath)) {
        it->localPath = it->savePath;
      }
    }
  }

  const std::weak_ptr<char> alive = m_alive;
  for (std::size_t i = 0; i < items.size(); ++i) {
    FileDownloadItem* it = items[i];
    // Once the downloader is gone, the remaining items are only freed, without results.
    if (alive.expired()) {
      FreeItem(it);
      continue;
    }
    if (!it->messageId.empty()) m_sessions.remove(it->messageId, it->oid);
    __notifyResultCallback(status, error, success, it);
    FreeItem(it);
  }
}

int CFileDownloader::__getResultCode(int status, int error, bool success, FileDownloadItem* item) {
  if (success && IsSuccessStatus(status)) {
    // Command id 1 has its dataset passed to correctImageFileExt before success is reported.
    if (item && item->userData.GetCommandId() == 1) __correctFileExt(item->userData);
    return kDownloadSucceeded;
  }
  // 401 and 403 map to refused ahead of the error check; every other failure is a read error or a
  // plain failure.
  if (status == 401 || status == 403) return kDownloadRefused;
  if (error == Brantel::E_READ_ERROR) return kDownloadReadError;
  return kDownloadFailed;
}

void CFileDownloader::__notifyResultCallback(int status, int error, bool success, FileDownloadItem* item) {
  if (!item) return;
  const int code = __getResultCode(status, error, success, item);
  // A failed result carries an empty path, so callers never see a partial file.
  if (code != kDownloadSucceeded) item->localPath.clear();
  // Copies: the callbacks may free nothing of the item, but the item is freed
  // right after them.
  ProgressCallback progress = item->progressCallback;
  DownloadResultCallback result = item->resultCallback;
  const std::weak_ptr<char> alive = m_alive;
  if (progress && code == kDownloadSucceeded) {
    std::string oid = item->oid;
    progress->call(oid, 100);
    // If the progress callback destroyed the downloader, the result callback is skipped.
    if (alive.expired()) return;
  }
  if (result) result->call(status, code, item->oid, item->localPath, item->userData);
}

void CFileDownloader::__correctFileExt(Brantel::CDataSet& data) { correctImageFileExt(data); }

void CFileDownloader::__moveFileToTargetPath(FileDownloadItem* item) {
  if (!item || item->savePath.empty() || item->localPath.empty()) return;
  // On failure localPath is left unchanged, so the caller still finds the file at its old place.
  if (Brantel::move_file_shell(item->localPath.c_str(), item->savePath.c_str())) {
    item->localPath = item->savePath;
  } else {
    BRANTEL_LOG(5, "error, can't move the file, path:%s", item->savePath.c_str());
  }
}

void CFileDownloader::__clearItem(FileDownloadItem* item, bool deleteFile) {
  if (!item) return;
  // A partial file goes with the validator beside it.
  if (deleteFile) removePartialFile(item->localPath);
  FreeItem(item);
}

}  // namespace kavo

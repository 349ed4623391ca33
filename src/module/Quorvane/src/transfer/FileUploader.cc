/*
 * Keeps every accepted upload in a registry keyed by object id, paired with the worker that
 * carries it, until its result is delivered, it is cancelled, or it is finalized. uploadAsync
 * checks the item, fills its URL and meta path, picks the worker with the shortest queue, records
 * the message session and hands the item to that worker. The worker later reports back through
 * onUploadCompleted and onUploadProgressUpdated on the main thread. The registry entry is removed
 * before any result callback runs, so a callback that re-enters the uploader sees the upload as
 * gone.
 */
#include "transfer/FileUploader.h"

#include <Brantel/FileUtility.h>
#include <Brantel/StringUtility.h>

#include "transfer/FileTransPaths.h"

namespace kavo {

// m_alive is the token that __notifyResultCallback watches through a weak copy; each worker gets
// the uploader as its listener.
CFileUploader::CFileUploader() : m_metaChecker(kMetaPolynomial), m_alive(std::make_shared<char>(0)) {
  for (auto& worker : m_workers) worker.reset(new CFileUploadQueueWorker(this));
}

// Releasing m_alive first makes the weak copy held by a running __notifyResultCallback expire, so
// it skips the result callback when a progress callback destroys the uploader.
CFileUploader::~CFileUploader() {
  m_alive.reset();
  finalize();
  for (auto& worker : m_workers) worker.reset();
}

void CFileUploader::initialize(const std::string& token) {
  for (auto& worker : m_workers) worker->initialize(token);
}

void CFileUploader::updateAuthToken(const std::string& token) {
  for (auto& worker : m_workers) worker->updateAuthToken(token);
}

void CFileUploader::__clearItem(FileUploadItem* item) { delete item; }

bool CFileUploader::uploadAsync(FileUploadItem* item) {
  if (!item) return false;
  // A second upload of a registered oid, or one whose local file is missing, is refused. The
  // callback and oid are copied before the item is freed, because the callback hears 500 only
  // afterwards.
  if (m_registry.count(item->oid) != 0 ||
      !Brantel::file_exists(Brantel::utf8_to_wcs(item->localPath).c_str())) {
    UploadResultCallback result = item->resultCallback;
    std::string oid = item->oid;
    __clearItem(item);
    if (result) result->call(500, oid);
    return false;
  }
  // The URL and meta path are set before the worker sees the item, since the worker posts to
  // item->url.
  item->url = buildUrl(item);
  item->metaPath = buildUploadMetaPath(item);
  // The worker is chosen before registration, so the registry records the worker that must later
  // cancel this upload.
  CFileUploadQueueWorker* worker = __getQueueWorker(item);
  if (!item->messageId.empty()) m_sessions.insert(item->messageId, item->oid);
  m_registry[item->oid] = std::make_pair(item, worker);
  worker->uploadAsync(item);
  return true;
}

// The strict comparison keeps ties on the lower index. For example, loads 2, 1, 1 pick worker 1.
CFileUploadQueueWorker* CFileUploader::__getQueueWorker(FileUploadItem* item) {
  if (!item) return nullptr;
  CFileUploadQueueWorker* chosen = m_workers[0].get();
  unsigned int least = chosen->getQueueCount();
  for (int i = 1; i < kWorkers; ++i) {
    const unsigned int load = m_workers[i]->getQueueCount();
    if (load < least) {
      least = load;
      chosen = m_workers[i].get();
    }
  }
  return chosen;
}

void CFileUploader::cancel(const std::string& oid) {
  auto it = m_registry.find(oid);
  // An unknown oid is ignored, so a second cancel of the same upload does nothing.
  if (it == m_registry.end()) return;
  FileUploadItem* item = it->second.first;
  CFileUploadQueueWorker* worker = it->second.second;
  m_registry.erase(it);
  if (!item->messageId.empty()) m_sessions.remove(item->messageId, item->oid);
  // The worker compares with its items, this one among them, so the item
  // goes after the worker's cancel. The worker may start its next upload,
  // whose failed start reports at once; this item is out of the registry by
  // then, and nothing of the uploader is used after the call.
  worker->cancel(oid);
  delete item;
}

// Workers are finalized first, so none still holds an item when the items are freed. Swapping into
// a local map leaves m_registry empty while the items are deleted.
void CFileUploader::finalize() {
  for (auto& worker : m_workers)
    if (worker) worker->finalize();
  std::map<std::string, std::pair<FileUploadItem*, CFileUploadQueueWorker*>> registry;
  registry.swap(m_registry);
  for (auto& entry : registry) __clearItem(entry.second.first);
}

bool CFileUploader::checkUploadMeta(const std::string& localPath, std::string& oid) {
  const std::string metaPath = buildUploadMetaPath(localPath);
  // Without a meta file, oid is left untouched. Otherwise oid gets the stored id even when the
  // file no longer matches.
  if (!m_metaChecker.existMetaFile(metaPath)) return false;
  oid = m_metaChecker.getObjectIdFromMetaFile(metaPath);
  return m_metaChecker.checkValidFileWithMetaFile(localPath, metaPath);
}

void CFileUploader::onUploadCompleted(int code, FileUploadItem* item) {
  if (!item) return;
  // The session entry is removed for any reported item, before the registry is checked.
  if (!item->messageId.empty()) m_sessions.remove(item->messageId, item->oid);
  auto it = m_registry.find(item->oid);
  // A completion for an oid that is not registered, or for a different item under that oid, is
  // dropped without a callback.
  if (it == m_registry.end() || it->second.first != item) return;
  m_registry.erase(it);
  // The callbacks may destroy the uploader: nothing of it is used after them.
  __notifyResultCallback(code, item);
  delete item;
}

void CFileUploader::onUploadProgressUpdated(int percent, FileUploadItem* item) {
  if (!item || !item->progressCallback) return;
  // The callback and oid are copied first, so the call does not read the item afterwards.
  ProgressCallback progress = item->progressCallback;
  std::string oid = item->oid;
  progress->call(oid, percent);
}

void CFileUploader::__notifyResultCallback(int code, FileUploadItem* item) {
  if (!item) return;
  ProgressCallback progress = item->progressCallback;
  UploadResultCallback result = item->resultCallback;
  const std::weak_ptr<char> alive = m_alive;
  // For 200 and 201 the progress callback hears 100 before the result; every other code goes to
  // the result callback only.
  if (progress && (code == 200 || code == 201)) {
    std::string oid = item->oid;
    progress->call(oid, 100);
    if (alive.expired()) return;
  }
  if (result) result->call(code, item->oid);
}

bool CFileUploader::__makeUploadMeta(FileUploadItem* item) {
  if (!item) return false;
  // Writes the meta file for the local file, keyed by the item's oid, at the path set in
  // uploadAsync.
  return m_metaChecker.makeMetaFile(item->localPath, item->metaPath, item->oid);
}

bool CFileUploader::__deleteUploadMeta(FileUploadItem* item) {
  if (!item) return false;
  return m_metaChecker.deleteMetaFile(item->metaPath);
}

}  // namespace kavo

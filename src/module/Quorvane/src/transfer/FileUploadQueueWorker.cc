/*
 * Sends uploads one at a time over a single HTTP client, queuing the rest, and relays progress and
 * completion from the connection thread to the main thread through the safe invoker. Each start or
 * drop bumps a serial that every post carries; the main-thread handlers ignore posts whose serial
 * is not current, so a cancelled or finished upload's late events never reach the listener. A
 * completion with a code outside the white list is retried once, then reported with its code, and
 * the next queued item starts. The listener may destroy the worker inside a callback, so the
 * validator is checked before the worker touches itself again.
 */
#include "transfer/FileUploadQueueWorker.h"

#include <Brantel/DataSet.h>
#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>

namespace kavo {

namespace {

// Codes never retried.
constexpr int kWhiteList[] = {0, 200, 201, 423, 403, 401, 400, 500};

}  // namespace

// Code 0 is in the list, so a completion that reports 0 is not retried.
bool CFileUploadQueueWorker::isWhiteListed(int code) { return __listed(kWhiteList, code); }

CFileUploadQueueWorker::CFileUploadQueueWorker(IFileUploadQueueWorkerEvent* listener)
    : m_pListener(listener), m_pCurrent(nullptr) {}

CFileUploadQueueWorker::~CFileUploadQueueWorker() { __releaseClient(); }

void CFileUploadQueueWorker::uploadAsync(FileUploadItem* item) {
  if (!item) return;
  m_queue.push_back(item);
  // Starts the item only when nothing is in flight; otherwise it waits its turn.
  __consumeQueue();
}

void CFileUploadQueueWorker::cancel(const std::string& oid) {
  // Without a client nothing is cancelled, not even a queued item.
  if (!m_pClient) return;
  if (m_pCurrent && m_pCurrent->oid == oid) {
    // The current item is cleared and the serial bumped before Close, so a completion already
    // posted for it fails __isCurrent and is not reported.
    m_pCurrent = nullptr;
    __nextSerial();
    m_bSending = false;
    m_pClient->Close(true);
    __consumeQueue();
    return;
  }
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if ((*it)->oid == oid) {
      // Only the first queued item with that id is removed, and it is not reported.
      m_queue.erase(it);
      return;
    }
  }
}

void CFileUploadQueueWorker::finalize() {
  m_queue.clear();
  m_pCurrent = nullptr;
  // The bumped serial makes every pending post of the dropped upload a no-op; queued items are not
  // reported.
  __nextSerial();
  m_bSending = false;
  if (m_pClient) m_pClient->Close(true);
}

unsigned int CFileUploadQueueWorker::getQueueCount() const {
  // The upload in flight counts along with the waiting ones.
  return static_cast<unsigned int>(m_queue.size()) + (m_pCurrent ? 1u : 0u);
}

void CFileUploadQueueWorker::__consumeQueue() {
  while (!m_pCurrent && !m_queue.empty()) {
    FileUploadItem* item = m_queue.front();
    m_queue.pop_front();
    if (__startUpload(item)) return;
    BRANTEL_LOG(5, "__startUpload failed.\n");
    m_pCurrent = nullptr;
    m_bSending = false;
    const std::weak_ptr<char> alive = GetValidator();
    // A failed start is reported as 500 and the loop tries the next item.
    m_pListener->onUploadCompleted(500, item);
    // An expired validator means the listener destroyed the worker, so no member may be touched.
    if (alive.expired()) return;
  }
}

std::string CFileUploadQueueWorker::__buildFileInfo(FileUploadItem* item) {
  if (!item) return std::string();
  const char* type = item->fileType == FMFileType::IMAGE   ? "image"
                     : item->fileType == FMFileType::VIDEO ? "video"
                     : item->fileType == FMFileType::AUDIO ? "audio"
                                                           : "file";
  // Members in this order (type, ver, oid, name, size), each written by the
  // dataset's JSON writer (its escaping; size a JSON number).
  const std::pair<const char*, Brantel::CVariant> members[] = {
      {kType, Brantel::CVariant(type)},
      {kVersion, Brantel::CVariant("1.0")},
      {kObjectId, Brantel::CVariant(item->oid)},
      {kFileName,
       Brantel::CVariant(Brantel::precompose_filename(Brantel::extract_file_name(item->localPath.c_str())))},
      {kFileSize, Brantel::CVariant(static_cast<long long>(Brantel::file_size(item->localPath.c_str())))},
  };
  // Each member is written by its own one-member dataset and the braces stripped, so the order
  // stays fixed, for example {"type":"image","ver":"1.0",…} followed by a newline.
  std::string json = "{";
  for (const auto& member : members) {
    Brantel::CDataSet one;
    one.AddData(member.first, member.second);
    std::string text;
    one.ToJson(text);
    const std::string::size_type open = text.find('{'), close = text.rfind('}');
    // Any member without a brace pair makes the whole result empty.
    if (open == std::string::npos || close == std::string::npos || close <= open) return std::string();
    // The text starts as "{", so a comma goes before every member but the first.
    if (json.size() > 1) json += ',';
    json.append(text, open + 1, close - open - 1);
  }
  json += "}\n";
  return json;
}

bool CFileUploadQueueWorker::__startUpload(FileUploadItem* item) {
  if (!item || !m_pClient) return false;
  if (!m_pInvoker) {
    // Without a way back to the main thread no result could ever arrive.
    BRANTEL_LOG(5, "error, no safe invoker, url:%s", item->url.c_str());
    return false;
  }
  // Set before any failure return; the callers clear it again when this answers false.
  m_pCurrent = item;
  m_pClient->Close(false);
  m_pClient->AddRequestHeader(kAccessHeader, m_strToken.c_str(), true);
  m_pClient->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  const std::string info = __buildFileInfo(item);
  if (!m_pClient->AddParameter(kParams, info.c_str(), Brantel::HTTP_PARAM_TEXT) ||
      !m_pClient->AddParameter("file", item->localPath.c_str(), Brantel::HTTP_PARAM_FILE)) {
    // A file that went away since the upload was accepted: nothing to send.
    m_pClient->Close(false);
    return false;
  }
  m_pClient->SetTimeout(kRequestTimeoutSeconds);
  m_pClient->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  // The serial is bumped and the last percent reset before the request, so this upload's posts
  // carry the new serial and its first progress, even 0, is posted.
  __nextSerial();
  m_nLastPercent = -1;
  // Set before Request, since progress posts are dropped while it is false.
  m_bSending = true;
  if (m_pClient->Request(item->url.c_str(), Brantel::HTTP_METHOD_POST)) return true;
  m_bSending = false;
  return false;
}

void CFileUploadQueueWorker::OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) {
  if (!m_bSending || !m_pInvoker) return;
  // For example 512 of 2048 bytes sent gives 25; an unknown total of 0 gives 0.
  const int percent = total > 0 ? static_cast<int>(static_cast<double>(sent) / static_cast<double>(total) * 100) : 0;
  // Repeats of the same percent are not posted.
  if (percent == m_nLastPercent.load()) return;
  m_nLastPercent = percent;
  m_pInvoker->Invoke(__postedSerial(), __toPointer(static_cast<std::uintptr_t>(percent)));
}

void CFileUploadQueueWorker::OnComplete(Brantel::IHttpClient* client, bool success) {
  if (!m_pInvoker) return;
  m_nLastPercent = -1;
  // The success flag is not posted; the main thread reads the response code itself.
  m_pInvoker->Invoke(__postedSerial());
}

void CFileUploadQueueWorker::OnSafeProc(void* serial, void* percent) {
  if (!m_pClient || !m_pCurrent || !__isCurrent(serial)) return;
  m_pListener->onUploadProgressUpdated(static_cast<int>(__fromPointer(percent)), m_pCurrent);
}

void CFileUploadQueueWorker::OnSafeProc(void* serial) {
  if (!m_pClient || !m_pCurrent || !__isCurrent(serial)) return;
  m_bSending = false;
  const int code = m_pClient->GetResponseCode();
  FileUploadItem* item = m_pCurrent;
  // retryCount is 0 only at the first completion, so an item is retried once: 502 restarts it, 403
  // is reported at once. A retry that cannot start falls through and reports the original code.
  if (item->retryCount++ == 0 && !isWhiteListed(code)) {
    m_pClient->Close(true);
    BRANTEL_LOG(5, "debug, retry file upload, url:%s", item->url.c_str());
    if (__startUpload(item)) return;
  }
  m_pCurrent = nullptr;
  // Cleared and bumped before the listener runs, so a new upload the listener starts is not
  // mistaken for this one.
  __nextSerial();
  const std::weak_ptr<char> alive = GetValidator();
  m_pListener->onUploadCompleted(code, item);
  if (alive.expired()) return;
  __consumeQueue();
}

}  // namespace kavo

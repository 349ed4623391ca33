/*
 * Uploads queued files one at a time as asynchronous multipart POSTs: a text part holding JSON
 * file info and a file part, sent with the access token header. The HTTP client's callbacks arrive
 * on its connection thread and are posted through the invoker to the host thread together with
 * m_nSerial. Each request and each cancel raises the serial, so callbacks from an older request
 * are dropped. After each result the listener is told, and the next queued item starts. An item
 * whose first answer is not whitelisted is sent one more time.
 */
#include "FileUploadQueueWorker.h"

#include <Brantel/DataSet.h>
#include <Brantel/FileUtility.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/Logger.h>

#include "Quorvane.h"

namespace kavo {

namespace {

constexpr int kRequestTimeoutSeconds = 55;
constexpr char kAccessHeader[] = "X-Kavo-Access";

// The serial and the percentage cross the invoker as integers packed into its void* arguments, not
// as addresses.
void* ToPointer(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
std::uintptr_t FromPointer(void* value) { return reinterpret_cast<std::uintptr_t>(value); }

}  // namespace

// These codes are final answers and are reported as they are; any other code, such as 502, gets
// the one retry.
bool CFileUploadQueueWorker::isWhiteListed(int code) {
  switch (code) {
    case 0: case 200: case 201: case 423: case 403: case 401: case 400: case 500:
      return true;
    default:
      return false;
  }
}

CFileUploadQueueWorker::CFileUploadQueueWorker(IFileUploadQueueWorkerEvent* listener)
    : m_pListener(listener),
      m_pClient(Brantel::CHttpClientFactory::CreateHttpClient(this)),
      m_pCurrent(nullptr),
      m_pInvoker(CreateHostSafeInvoker(this)),
      m_nSerial(0),
      m_bSending(false),
      m_nLastPercent(-1) {}

CFileUploadQueueWorker::~CFileUploadQueueWorker() {
  // The client first: deleting it waits for its connection's thread, whose
  // completion posts through the invoker.
  m_pClient.reset();
  m_pInvoker.reset();
}

void CFileUploadQueueWorker::initialize(const std::string& token) { m_strToken = token; }

void CFileUploadQueueWorker::updateAuthToken(const std::string& token) { m_strToken = token; }

void CFileUploadQueueWorker::uploadAsync(FileUploadItem* item) {
  if (!item) return;
  m_queue.push_back(item);
  __consumeQueue();
}

// Cancelling the current item raises the serial, so its pending completion is ignored, and the
// next item starts; a queued item is just removed. Neither case calls the listener, and an unknown
// oid does nothing.
void CFileUploadQueueWorker::cancel(const std::string& oid) {
  if (!m_pClient) return;
  if (m_pCurrent && m_pCurrent->oid == oid) {
    m_pCurrent = nullptr;
    ++m_nSerial;
    m_bSending = false;
    m_pClient->Close(true);
    __consumeQueue();
    return;
  }
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if ((*it)->oid == oid) {
      m_queue.erase(it);
      return;
    }
  }
}

// Drops every item without telling the listener; raising the serial discards callbacks already
// posted.
void CFileUploadQueueWorker::finalize() {
  m_queue.clear();
  m_pCurrent = nullptr;
  ++m_nSerial;
  m_bSending = false;
  if (m_pClient) m_pClient->Close(true);
}

unsigned int CFileUploadQueueWorker::getQueueCount() const {
  return static_cast<unsigned int>(m_queue.size()) + (m_pCurrent ? 1u : 0u);
}

bool CFileUploadQueueWorker::isConnected() const { return m_pClient && m_pClient->IsConnected(); }

// Each item that fails to start is reported with 500 before the next is tried. The listener may
// destroy this worker, so the weak token is checked before any member is touched again.
void CFileUploadQueueWorker::__consumeQueue() {
  while (!m_pCurrent && !m_queue.empty()) {
    FileUploadItem* item = m_queue.front();
    m_queue.pop_front();
    if (__startUpload(item)) return;
    BRANTEL_LOG(5, "__startUpload failed.\n");
    m_pCurrent = nullptr;
    m_bSending = false;
    const std::weak_ptr<char> alive = GetValidator();
    m_pListener->onUploadCompleted(500, item);
    if (alive.expired()) return;
  }
}

// Each member is written by its own one-item dataset, its braces are stripped, and the pieces are
// joined with commas. For an IMAGE item the type member carries "image", and the text ends with
// "}\n".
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
  std::string json = "{";
  for (const auto& member : members) {
    Brantel::CDataSet one;
    one.AddData(member.first, member.second);
    std::string text;
    one.ToJson(text);
    const std::string::size_type open = text.find('{'), close = text.rfind('}');
    // Writer output without a proper brace pair makes the whole file info empty.
    if (open == std::string::npos || close == std::string::npos || close <= open) return std::string();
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
  m_pCurrent = item;
  // Any earlier request on the client is closed before this request's headers and parameters are
  // added.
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
  // A fresh serial per request means a late completion of the previous attempt cannot be mistaken
  // for this one.
  ++m_nSerial;
  m_nLastPercent = -1;
  m_bSending = true;
  // On failure m_pCurrent still points at the item; __consumeQueue clears it, and the retry path
  // falls through to report the code.
  if (m_pClient->Request(item->url.c_str(), Brantel::HTTP_METHOD_POST)) return true;
  m_bSending = false;
  return false;
}

// Runs on the connection thread. The percentage is truncated (512 of 2048 gives 25), a total of 0
// gives 0, and only changed values are posted.
void CFileUploadQueueWorker::OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) {
  if (!m_bSending || !m_pInvoker) return;
  const int percent = total > 0 ? static_cast<int>(static_cast<double>(sent) / static_cast<double>(total) * 100) : 0;
  if (percent == m_nLastPercent.load()) return;
  m_nLastPercent = percent;
  m_pInvoker->Invoke(ToPointer(m_nSerial.load()), ToPointer(static_cast<std::uintptr_t>(percent)));
}

// The success flag is not used; the response code is read later, on the host thread.
void CFileUploadQueueWorker::OnComplete(Brantel::IHttpClient* client, bool success) {
  if (!m_pInvoker) return;
  m_nLastPercent = -1;
  m_pInvoker->Invoke(ToPointer(m_nSerial.load()));
}

void CFileUploadQueueWorker::OnSafeProc(void* serial, void* percent) {
  if (!m_pClient || !m_pCurrent || FromPointer(serial) != m_nSerial.load()) return;
  m_pListener->onUploadProgressUpdated(static_cast<int>(FromPointer(percent)), m_pCurrent);
}

void CFileUploadQueueWorker::OnSafeProc(void* serial) {
  if (!m_pClient || !m_pCurrent || FromPointer(serial) != m_nSerial.load()) return;
  m_bSending = false;
  const int code = m_pClient->GetResponseCode();
  FileUploadItem* item = m_pCurrent;
  // The post-increment lets only an item's first completion retry, so there is at most one retry:
  // 502 then 502 is reported as 502.
  if (item->retryCount++ == 0 && !isWhiteListed(code)) {
    m_pClient->Close(true);
    BRANTEL_LOG(5, "debug, retry file upload, url:%s", item->url.c_str());
    if (__startUpload(item)) return;
  }
  // The serial is raised before the listener is called, so any callback still in flight for this
  // request is ignored.
  m_pCurrent = nullptr;
  ++m_nSerial;
  const std::weak_ptr<char> alive = GetValidator();
  m_pListener->onUploadCompleted(code, item);
  if (alive.expired()) return;
  __consumeQueue();
}

}  // namespace kavo

#include "transfer/FileDownloadQueueWorker.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>

#include "transfer/ContentRange.h"
#include "transfer/FileTransPaths.h"
#include "transfer/ResumeValidator.h"

namespace kavo {

namespace {

constexpr char kRangeHeader[] = "Range";
constexpr char kIfRangeHeader[] = "If-Range";
// The answer's version and the time it was made.
constexpr char kETagHeader[] = "ETag";
constexpr char kLastModifiedHeader[] = "Last-Modified";
constexpr char kDateHeader[] = "Date";
// Statuses never retried.
constexpr int kWhiteList[] = {0, 200, 403, 401, 400, 423, 500, 404};
// Bytes gathered before one write to the partial file.
constexpr std::size_t kFileWriteBytes = 256 * 1024;

}  // namespace

// ---- CDownloadFileBuffer

CDownloadFileBuffer::CDownloadFileBuffer()
    : m_fd(-1),
      m_nInitialSize(0),
      m_nSize(0),
      m_nLimit(-1),
      m_bDiscard(false),
      m_bOverrun(false),
      m_bFailed(false),
      m_nUsed(0) {}

CDownloadFileBuffer::~CDownloadFileBuffer() { close(); }

bool CDownloadFileBuffer::open(const std::string& path) {
  close();
  m_bDiscard = false;
  m_bOverrun = false;
  m_bFailed = false;
  m_nLimit = -1;
  m_nUsed = 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_nInitialSize = static_cast<long long>(st.st_size);
  m_nSize = m_nInitialSize;
  if (m_buffer.size() != kFileWriteBytes) m_buffer.resize(kFileWriteBytes);
  return true;
}

bool CDownloadFileBuffer::truncate(long long size) {
  if (m_fd < 0) return false;
  if (size <= 0) {
    m_nUsed = 0;
    size = 0;
  } else if (!__flush()) {
    return false;
  }
  if (size > m_nSize) size = m_nSize;
  m_nSize = size;
  return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

bool CDownloadFileBuffer::__flush() {
  std::size_t done = 0;
  while (done < m_nUsed && !m_bFailed) {
    const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_nUsed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_bFailed = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  m_nUsed = 0;
  return !m_bFailed;
}

bool CDownloadFileBuffer::close() {
  if (m_fd < 0) return !m_bFailed;
  if (!m_bDiscard) __flush();
  if (::close(m_fd) != 0 && errno != EINTR) m_bFailed = true;
  m_fd = -1;
  return !m_bFailed;
}

std::streamsize CDownloadFileBuffer::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) return 0;
  if (m_bDiscard) return size;
  if (m_fd < 0 || m_bFailed) return 0;
  std::size_t left = static_cast<std::size_t>(size);
  if (m_nLimit >= 0 && static_cast<long long>(left) > m_nLimit - m_nSize) {
    // Past the limit: dropped, and the owner told through overrun().
    m_bOverrun = true;
    left = m_nLimit > m_nSize ? static_cast<std::size_t>(m_nLimit - m_nSize) : 0;
  }
  m_nSize += static_cast<long long>(left);
  while (left > 0) {
    if (m_nUsed == m_buffer.size() && !__flush()) return 0;
    const std::size_t piece = std::min(left, m_buffer.size() - m_nUsed);
    std::memcpy(m_buffer.data() + m_nUsed, data, piece);
    m_nUsed += piece;
    data += piece;
    left -= piece;
  }
  return size;
}

CDownloadFileBuffer::int_type CDownloadFileBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

int CDownloadFileBuffer::sync() {
  if (m_fd < 0 || m_bDiscard) return 0;
  return __flush() ? 0 : -1;
}

// ---- CFileDownloadQueueWorker

bool CFileDownloadQueueWorker::isWhiteListed(int status) { return __listed(kWhiteList, status); }

CFileDownloadQueueWorker::CFileDownloadQueueWorker(IFileDownloadQueueWorkerEvent* listener)
    : m_pListener(listener),
      m_pCurrent(nullptr),
      m_nAlready(0),
      m_nReceived(0),
      m_bHeadSeen(false),
      m_bRangeMismatch(false),
      m_nObjectSize(-1),
      m_bCarriesObject(false),
      m_nExpectedEnd(-1),
      m_bIncomplete(false),
      m_bObjectChanged(false),
      m_bValidatorLost(false),
      m_bChangeRestarted(false) {}

CFileDownloadQueueWorker::~CFileDownloadQueueWorker() {
  // The client's thread writes into the file buffer: the client goes first.
  __releaseClient();
  m_pFile.reset();
}

void CFileDownloadQueueWorker::finalize() {
  m_queue.clear();
  if (m_pClient) m_pClient->Close(true);
  __dropCurrent();
}

void CFileDownloadQueueWorker::__dropCurrent() {
  __nextSerial();
  m_bSending = false;
  if (m_pFile) m_pFile->close();
  m_pCurrent = nullptr;
}

void CFileDownloadQueueWorker::cancel(const std::string& url) {
  if (!m_pClient) return;
  if (m_pCurrent && m_pCurrent->url == url) {
    // A forced close reports no completion, and waits for the connection's
    // thread: nothing of this attempt touches the file afterwards.
    m_pClient->Close(true);
    __removeRangeHeaders();
    __dropCurrent();
    __consumeQueue();
    return;
  }
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if ((*it)->url == url) {
      m_queue.erase(it);
      return;
    }
  }
}

void CFileDownloadQueueWorker::downloadAsync(FileDownloadItem* item) {
  if (!item) return;
  m_queue.push_front(item);
  __consumeQueue();
}

bool CFileDownloadQueueWorker::replaceItem(FileDownloadItem* from, FileDownloadItem* to) {
  if (!from || !to) return false;
  if (m_pCurrent == from) {
    m_pCurrent = to;
    return true;
  }
  for (FileDownloadItem*& waiting : m_queue) {
    if (waiting == from) {
      waiting = to;
      return true;
    }
  }
  return false;
}

unsigned int CFileDownloadQueueWorker::getQueueCount() const {
  return static_cast<unsigned int>(m_queue.size()) + (m_pCurrent ? 1u : 0u);
}

void CFileDownloadQueueWorker::__consumeQueue() {
  while (!m_pCurrent && !m_queue.empty()) {
    FileDownloadItem* item = m_queue.front();
    m_queue.pop_front();
    // Nothing is known of a new item's object yet.
    m_nObjectSize = -1;
    m_bChangeRestarted = false;
    if (__startDownload(item, false)) return;
    __dropCurrent();
    const std::weak_ptr<char> alive = GetValidator();
    m_pListener->onDownloadCompleted(500, 0, false, item);
    if (alive.expired()) return;
  }
}

void CFileDownloadQueueWorker::__removeRangeHeaders() {
  // The client keeps request headers from one request to the next: a
  // condition must never outlive the range it belongs to.
  m_pClient->RemoveRequestHeader(kRangeHeader);
  m_pClient->RemoveRequestHeader(kIfRangeHeader);
}

bool CFileDownloadQueueWorker::__startDownload(FileDownloadItem* item, bool restart) {
  if (!item || !m_pClient) return false;
  __removeRangeHeaders();
  if (!m_pInvoker) {
    // Without a way back to the main thread no result could ever arrive.
    BRANTEL_LOG(5, "error, no safe invoker, url:%s", item->url.c_str());
    return false;
  }
  if (restart) {
    m_nObjectSize = -1;
    removePartialFile(item->localPath);
    BRANTEL_LOG(5, "debug, 416 restart, url:%s", item->url.c_str());
  }
  if (!m_pFile) m_pFile.reset(new CDownloadFileBuffer);
  if (!m_pFile->open(item->localPath)) {
    BRANTEL_LOG(5, "error, can't open the file, path:%s", item->localPath.c_str());
    return false;
  }
  long long already = m_pFile->initialSize();
  m_strValidatorPath = buildValidatorPath(item->localPath);
  m_strSentValidator.clear();
  if (already > 0) {
    m_strSentValidator = readStoredValidator(m_strValidatorPath);
    if (m_strSentValidator.empty()) {
      // Nothing says which version of the object the bytes held belong to
      // (a partial file of an earlier build, or of an answer without a
      // strong validator): they cannot be joined to anything.
      BRANTEL_LOG(5, "debug, partial file without validator, start again, path:%s", item->localPath.c_str());
      if (!m_pFile->truncate()) {
        BRANTEL_LOG(5, "error, can't empty the file, path:%s", item->localPath.c_str());
        m_pFile->close();
        return false;
      }
      already = 0;
    }
  }
  if (already > 0) {
    const std::string range = "bytes=" + std::to_string(already) + "-";
    m_pClient->AddRequestHeader(kRangeHeader, range.c_str(), true);
    m_pClient->AddRequestHeader(kIfRangeHeader, m_strSentValidator.c_str(), true);
  } else {
    // The answer's head names the version the file will hold.
    removeStoredValidator(m_strValidatorPath);
  }
  m_pCurrent = item;
  m_pClient->Close(false);
  if (item->url.find("://dl.") != std::string::npos) {
    m_pClient->RemoveRequestHeader(kAccessHeader);
  } else {
    m_pClient->AddRequestHeader(kAccessHeader, m_strToken.c_str(), true);
  }
  m_pClient->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  // The partial file holds the bytes of the object as stored: a compressed
  // transfer would put other bytes at the offsets that Range counts.
  m_pClient->AddRequestHeader(Brantel::kHttpAcceptEncoding, "identity", true);
  m_pClient->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  m_pClient->SetTimeout(kRequestTimeoutSeconds);
  m_pClient->SetOutputStream(m_pFile.get());

  __nextSerial();
  m_nAlready = already;
  m_nReceived = 0;
  m_nLastPercent = -1;
  m_bHeadSeen = false;
  m_bRangeMismatch = false;
  m_bCarriesObject = false;
  m_nExpectedEnd = -1;
  m_bIncomplete = false;
  m_bObjectChanged = false;
  m_bValidatorLost = false;
  m_bSending = true;
  if (m_pClient->Request(item->url.c_str(), Brantel::HTTP_METHOD_GET)) return true;
  m_bSending = false;
  m_pFile->close();
  return false;
}

void CFileDownloadQueueWorker::__onHead(Brantel::IHttpClient* client, long long total) {
  const int status = client->GetResponseCode();
  const long long already = m_nAlready.load();
  // The body's length, when the head announces one.
  const bool announced = client->GetResponseHeader(Brantel::kHttpTransferEncoding).empty() &&
                         !client->GetResponseHeader(Brantel::kHttpContentLength).empty();
  if (status == 200) {
    // The whole object: what the file held is not part of it.
    if (already > 0) {
      m_pFile->truncate();
      m_nAlready = 0;
    }
    __keepValidator(client);
    m_bCarriesObject = true;
    m_nObjectSize = announced ? total : -1;
    if (announced) {
      m_nExpectedEnd = total;
      m_pFile->limit(total);
    }
    return;
  }
  if (status != 206) {
    // An error page is no part of the object.
    m_pFile->discard();
    return;
  }
  if (already > 0 && !answerCarriesValidator(m_strSentValidator, client->GetResponseHeader(kETagHeader),
                                             client->GetResponseHeader(kLastModifiedHeader))) {
    // A server that ignores If-Range sends the asked range of whatever
    // version it has now: without the version of the bytes held, the part
    // cannot be joined to them, which are of no use any more.
    BRANTEL_LOG(5, "error, the part is not of the version held, \"%s\" held, \"%s\" \"%s\" sent",
                m_strSentValidator.c_str(), client->GetResponseHeader(kETagHeader).c_str(),
                client->GetResponseHeader(kLastModifiedHeader).c_str());
    m_pFile->truncate();
    m_nAlready = 0;
    m_pFile->discard();
    removeStoredValidator(m_strValidatorPath);
    m_bObjectChanged = true;
    m_bRangeMismatch = true;
    return;
  }
  ContentRange range;
  const long long known = m_nObjectSize.load();
  const bool placed = ParseContentRange(client->GetResponseHeader("Content-Range"), range) &&
                      range.start == already && (range.total >= 0 || known >= 0) &&
                      (!announced || total == range.end - range.start + 1);
  if (!placed) {
    BRANTEL_LOG(5, "error, unusable range, asked from %lld, got \"%s\"", already,
                client->GetResponseHeader("Content-Range").c_str());
    m_pFile->discard();
    m_bRangeMismatch = true;
    return;
  }
  if (range.total >= 0 && known >= 0 && range.total != known) {
    // Another version of the object: the bytes held belong to the old one.
    BRANTEL_LOG(5, "error, object size changed from %lld to %lld", known, range.total);
    m_pFile->truncate();
    m_nAlready = 0;
    m_pFile->discard();
    removeStoredValidator(m_strValidatorPath);
    m_bRangeMismatch = true;
    return;
  }
  if (range.total >= 0) m_nObjectSize = range.total;
  // A part from the object's first byte begins the file.
  if (already == 0) __keepValidator(client);
  m_bCarriesObject = true;
  m_nExpectedEnd = range.end + 1;
  m_pFile->limit(range.end + 1);
}

void CFileDownloadQueueWorker::__keepValidator(Brantel::IHttpClient* client) {
  const std::string validator = chooseResumeValidator(client->GetResponseHeader(kETagHeader),
                                                      client->GetResponseHeader(kLastModifiedHeader),
                                                      client->GetResponseHeader(kDateHeader));
  // Written before the first body byte: no byte of this answer is in the
  // file without its validator beside it.
  if (!validator.empty() && writeStoredValidator(m_strValidatorPath, validator)) return;
  if (!removeStoredValidator(m_strValidatorPath)) {
    // Another answer's validator may stay beside this answer's bytes: they
    // are not kept for a resume.
    BRANTEL_LOG(5, "error, can't replace the validator, path:%s", m_strValidatorPath.c_str());
    m_bValidatorLost = true;
  }
}

bool CFileDownloadQueueWorker::__holdsWholeObject() const {
  const long long size = m_pFile->size();
  const long long end = m_nExpectedEnd.load();
  const long long object = m_nObjectSize.load();
  if (end >= 0 && size != end) return false;
  return object < 0 || size == object;
}

void CFileDownloadQueueWorker::OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                                                 long long received) {
  if (!m_bSending) return;
  if (!m_bHeadSeen.exchange(true)) __onHead(client, total);
  if (m_bRangeMismatch) return;
  const long long already = m_nAlready.load();
  m_nReceived = received;
  int percent = 0;
  if (total > 0) {
    percent = static_cast<int>(static_cast<float>(already + received) / static_cast<float>(already + total) * 100);
  }
  // 100 is said by the result alone, once the file is in place: a transfer
  // that received every byte can still fail.
  if (percent > 99) percent = 99;
  if (percent == m_nLastPercent.load()) return;
  m_nLastPercent = percent;
  m_pInvoker->Invoke(__postedSerial(), __toPointer(static_cast<std::uintptr_t>(percent)));
}

void CFileDownloadQueueWorker::OnComplete(Brantel::IHttpClient* client, bool success) {
  m_nLastPercent = -1;
  if (!m_pInvoker) return;
  if (m_pFile) {
    const bool overrun = m_pFile->overrun();
    if (overrun) {
      // More than the answer announced: none of its bytes can be trusted.
      BRANTEL_LOG(5, "error, the answer brought more bytes than it announced");
      m_pFile->truncate(m_nAlready.load());
    }
    if (success && !m_bRangeMismatch) {
      if (!m_bCarriesObject) {
        // A status that the client calls a success (201, 204, 302) but
        // whose body, if any, is no part of the object.
        success = false;
      } else if (overrun || !__holdsWholeObject()) {
        BRANTEL_LOG(5, "error, the answer did not bring the whole object, %lld bytes held", m_pFile->size());
        m_bIncomplete = true;
        success = false;
      }
    }
    if (m_bValidatorLost && !success) m_pFile->truncate();
    if (!m_pFile->close()) success = false;
  }
  const int error = client->GetErrorInfo().nErrorCode;
  m_pInvoker->Invoke(__postedSerial(), __toPointer(success ? 1 : 0),
                     __toPointer(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(error))));
}

void CFileDownloadQueueWorker::OnSafeProc(void* serial, void* percent) {
  if (!m_pClient || !m_pCurrent || !__isCurrent(serial)) return;
  m_pListener->onDownloadProgressUpdated(static_cast<int>(__fromPointer(percent)), m_pCurrent);
}

void CFileDownloadQueueWorker::__recordCounts(FileDownloadItem* item) {
  const long long already = m_nAlready.load();
  if (already > 0) item->userData.AddData(kUserDataReceivedAlready, Brantel::CVariant(already));
  item->userData.AddData(kUserDataReceivedSize, Brantel::CVariant(already + m_nReceived.load()));
}

void CFileDownloadQueueWorker::OnSafeProc(void* serial, void* success, void* error) {
  if (!m_pClient || !m_pCurrent || !__isCurrent(serial)) return;
  m_bSending = false;
  bool ok = __fromPointer(success) != 0;
  const int code = static_cast<int>(static_cast<std::intptr_t>(__fromPointer(error)));
  int status = m_pClient->GetResponseCode();
  if (status == 206) status = 200;
  if (m_bRangeMismatch) {
    // The server sent a part that cannot be placed: start again from an
    // empty file, as for 416.
    status = 416;
    ok = false;
  } else if (m_bIncomplete) {
    // Less than the whole object, as from a body cut short: the retry
    // resumes after the bytes that were placed.
    status = 502;
    ok = false;
  }
  FileDownloadItem* item = m_pCurrent;
  if (m_bObjectChanged && !m_bChangeRestarted) {
    // The object changed since the partial file began: its new version is
    // fetched whole. Not a failure of the transfer, so the item keeps its
    // retry; once per item, so a store that keeps changing cannot hold it.
    m_bChangeRestarted = true;
    BRANTEL_LOG(5, "debug, object changed, start again, url:%s", item->url.c_str());
    if (__startDownload(item, true)) return;
  }
  if (item->retryCount++ == 0 && !isWhiteListed(status)) {
    BRANTEL_LOG(5, "debug, retry file download, url:%s", item->url.c_str());
    if (__startDownload(item, status == 416)) return;
  }
  __removeRangeHeaders();
  __recordCounts(item);
  __dropCurrent();
  const std::weak_ptr<char> alive = GetValidator();
  m_pListener->onDownloadCompleted(status, code, ok, item);
  if (alive.expired()) return;
  __consumeQueue();
}

}  // namespace kavo

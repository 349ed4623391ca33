// The resource cache's loading side: conditional requests, serving stored
// bodies, storing new ones, cancellation, and metadata for the listeners.
#include <Brantel/HttpResourceCache.h>

#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "resource/HttpResourceUrl.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

namespace Brantel {

// g_httpCache is defined with the library's other process-wide objects in
// Brantel.cc, which fixes their order of destruction.

namespace {

// Longest image signature: fewer bytes cannot tell that a body is no image.
constexpr int kLongestSignature = 8;
// How long the destructor waits for loads on other threads to let go of
// their clients after they were closed.
constexpr auto kReleaseWait = std::chrono::seconds(5);

// The keep-alive pool's key: one connection target.
std::string PoolKey(const resource_url::URL_PARTS& parts) {
  return parts.scheme + "://" + parts.host + ":" + parts.port;
}

// Plain-HTTP download hosts (a "dl" label) never receive the service's
// identity headers.
bool IsPlainDownloadHost(const resource_url::URL_PARTS& parts) {
  if (parts.scheme != kHttpToken) return false;
  for (const std::string& label : resource_url::Labels(parts.host)) {
    if (label == "dl") return true;
  }
  return false;
}

void EmptyBuffer(CStreamBuffer& buffer) {
  if (buffer.GetCapacity() > 0) buffer.SetStoredSize(0);
}

// Whether the client's last exchange brought no complete response: a
// transport failure, or a response the client refused or could not read to
// its end. A body ended by the peer's close and a finished chunked body are
// complete.
bool ExchangeFailed(IHttpClient* client) { return !IsCompleteExchangeCode(client->GetErrorInfo().nErrorCode); }

}  // namespace

CHttpResourceCache::CHttpResourceCache() : m_nMaxCacheCount(kHttpCacheDefaultMaxCount), m_bCancelling(false) {}

CHttpResourceCache::~CHttpResourceCache() {
  CancelAll();
  // Loads still inside Request on other threads let go of their clients
  // once closed; the records they use live in this object.
  std::unique_lock<std::mutex> lock(m_mtClient);
  m_cvClient.wait_for(lock, kReleaseWait, [this] { return m_mapHttpInfo.empty(); });
}

int CHttpResourceCache::LoadResource(const char* url, bool force, CStreamBuffer& output, bool* failed) {
  if (failed != nullptr) *failed = false;
  if (url == nullptr || *url == '\0') return 0;
  const bool whiteListed = IsWhiteListed(url);

  std::string etag;
  std::string lastModified;
  CACHE_INFO stored;
  if (!force && _FindCacheInfo(url, stored)) {
    etag = stored.strETag;
    lastModified = stored.strLastModified;
    if (!file_exists(_GetCachedResourcePath(url).c_str())) {
      etag.clear();
      lastModified.clear();
    } else if (whiteListed) {
      EmptyBuffer(output);
      if (LoadCachedResource(url, output)) return 200;
      etag.clear();
      lastModified.clear();
    }
  }

  const resource_url::URL_PARTS parts = resource_url::Split(url);
  const std::string poolKey = PoolKey(parts);
  IHttpClient* client = m_keeper.pull(poolKey);
  if (client == nullptr) client = CHttpClientFactory::CreateHttpClient();
  if (client == nullptr) return 0;

  client->Close(false);
  client->EnableCustomHeader(whiteListed);
  // Both are set every time (an empty value removes the header), so a pooled
  // client never carries another URL's validators.
  client->AddRequestHeader(kHttpReqETag, etag.c_str(), true);
  client->AddRequestHeader(kHttpReqDate, lastModified.c_str(), true);
  client->AddRequestHeader(kHttpAcceptEncoding, "", true);
  client->AddRequestHeader(kHttpConnection, kHttpKeepAlive, true);
  client->SetTimeout(kHttpCacheTimeout);
  EmptyBuffer(output);
  client->SetOutputStream(&output);
  client->SetClientMode(HTTP_CLIENT_MODE_SYNC);
  if (!m_strCookies.empty()) client->SetCookies(m_strCookies.c_str());
  for (const auto& header : m_mapRequestHeaders) {
    client->AddRequestHeader(header.first.c_str(), header.second.c_str(), true);
  }
  if (IsPlainDownloadHost(parts)) {
    client->RemoveRequestHeader(kXKavoChannelToken);
    client->RemoveRequestHeader(kXKavoMid);
    client->RemoveRequestHeader(kKavoAuthHeader);
  }

  {
    std::lock_guard<std::mutex> lock(m_mtClient);
    HTTP_INFO info;
    info.pOutput = &output;
    info.strUrl = url;
    m_mapHttpInfo[client] = info;
  }
  client->SetEventHandler(this);
  bool cancelledEarly = false;
  {
    std::lock_guard<std::mutex> lock(m_mtClient);
    cancelledEarly = m_mapHttpInfo[client].bCancelled;
  }
  if (!cancelledEarly) client->Request(url, HTTP_METHOD_GET);

  // From here this call alone uses the client: wait for any Cancel that is
  // closing it, then take the record out.
  bool cancelled = false;
  {
    std::unique_lock<std::mutex> lock(m_mtClient);
    m_cvClient.wait(lock, [&] { return m_mapHttpInfo[client].nClosers == 0; });
    cancelled = m_mapHttpInfo[client].bCancelled;
    m_mapHttpInfo.erase(client);
    // Notified under the lock: the destructor waits for the map to empty,
    // and must not finish while this call still touches the condition.
    m_cvClient.notify_all();
  }
  client->SetEventHandler(nullptr);
  if (cancelled) {
    client->SetOutputStream(nullptr);
    delete client;
    return 0;
  }

  int result = client->GetResponseCode();
  if (ExchangeFailed(client)) {
    // Whatever arrived is no body: nothing is handed out or stored, and the
    // status says the exchange failed.
    const ERROR_INFO& error = client->GetErrorInfo();
    if (result < 400) result = 502;
    BRANTEL_LOG(5, "[OBS] url:%s failed, res_code:%d error:%d, %d", url, result, error.nErrorCode,
                error.nSystemErrorCode);
    EmptyBuffer(output);
    if (failed != nullptr) *failed = true;
  } else if (result == 304) {
    EmptyBuffer(output);
    result = LoadCachedResource(url, output) ? 200 : 500;
  } else {
    const long long contentLength = str_to_num(client->GetResponseHeader(kHttpContentLength).c_str(), 0LL);
    BRANTEL_LOG(3, "[OBS] url:%s res_code:%d content_len:%d buffer_len:%d", url, result,
                static_cast<int>(contentLength), output.size());
    if ((result == 200 || result == 201) && !output.empty() && output.size() >= contentLength &&
        contentLength < kHttpCacheMaxStoredBody) {
      CACHE_INFO entry;
      entry.strUrl = url;
      entry.strKey = _BuildMd5String(url);
      entry.strETag = client->GetResponseHeader(kHttpResETag);
      entry.strLastModified = client->GetResponseHeader(kHttpResDate);
      _MakeLocalCache(entry, output);
    }
  }
  client->SetOutputStream(nullptr);
  if (!m_keeper.push(poolKey, client)) delete client;
  return result;
}

bool CHttpResourceCache::_ReadStoredFile(const std::string& path, CStreamBuffer& output) {
  const int64_t size = file_size(path.c_str());
  if (size <= 0 || size > INT_MAX) return false;
  const int length = static_cast<int>(size);
  EmptyBuffer(output);
  if (!output.AllocateBuffer(length)) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  output.SetStoredSize(length);
  int done = 0;
  while (done < length) {
    // A file that shrank meanwhile ends the read instead of waiting for
    // bytes that never come.
    const std::size_t n = std::fread(output.GetBuffer() + done, 1, static_cast<std::size_t>(length - done), file);
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  std::fclose(file);
  if (done != length) {
    EmptyBuffer(output);
    return false;
  }
  return true;
}

bool CHttpResourceCache::LoadCachedResource(const char* url, CStreamBuffer& output) {
  CACHE_INFO info;
  if (!_FindCacheInfo(url, info)) return false;
  if (!_ReadStoredFile(_GetCachedResourcePath(url), output)) return false;
  CMetaDataReader reader;
  MetaData metadata;
  if (reader.ReadMetaData(output.GetBuffer(), output.size(), metadata)) _DeliverMetaData(url, metadata);
  return true;
}

void CHttpResourceCache::Cancel(const char* url) {
  if (url == nullptr || *url == '\0') return;
  IHttpClient* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mtClient);
    for (auto& entry : m_mapHttpInfo) {
      if (entry.second.strUrl == url) {
        target = entry.first;
        entry.second.bCancelled = true;
        ++entry.second.nClosers;
        break;
      }
    }
  }
  if (target == nullptr) return;
  // Closing waits for the connection's thread, which may be waiting for the
  // client lock in a progress event: never close under that lock.
  target->Close(true);
  {
    std::lock_guard<std::mutex> lock(m_mtClient);
    --m_mapHttpInfo[target].nClosers;
    m_cvClient.notify_all();
  }
}

void CHttpResourceCache::CancelAll() {
  try {
    std::vector<IHttpClient*> targets;
    {
      std::lock_guard<std::mutex> lock(m_mtClient);
      m_bCancelling = true;
      for (auto& entry : m_mapHttpInfo) {
        entry.second.bCancelled = true;
        ++entry.second.nClosers;
        targets.push_back(entry.first);
      }
    }
    for (IHttpClient* client : targets) client->Close(true);
    {
      std::lock_guard<std::mutex> lock(m_mtClient);
      for (IHttpClient* client : targets) --m_mapHttpInfo[client].nClosers;
      m_bCancelling = false;
      m_cvClient.notify_all();
    }
    m_keeper.clearAllSessions();
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  }
}

void CHttpResourceCache::SetCookies(const char* cookies) {
  if (cookies != nullptr) m_strCookies = cookies;
}

void CHttpResourceCache::AddRequestHeader(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  m_mapRequestHeaders[name] = value;
}

// ---- progress

void CHttpResourceCache::OnSendProgress(IHttpClient*, long long, long long) {}

void CHttpResourceCache::OnComplete(IHttpClient*, bool) {}

void CHttpResourceCache::OnReceiveProgress(IHttpClient* client, const char* data, long long total,
                                           long long received) {
  CStreamBuffer* output = nullptr;
  std::string url;
  {
    std::lock_guard<std::mutex> lock(m_mtClient);
    auto it = m_mapHttpInfo.find(client);
    if (it == m_mapHttpInfo.end() || it->second.bMetaDataDone) return;
    output = it->second.pOutput;
    url = it->second.strUrl;
  }
  if (output == nullptr) return;
  // The output is written on this same connection thread, so reading it
  // here needs no lock.
  if (received == 0) {
    if (total > 0 && total < kHttpCacheMaxStoredBody) output->reserve(static_cast<int>(total));
    return;
  }
  const int available = static_cast<int>(std::min<long long>(received, output->size()));
  if (available <= 0) return;
  CMetaDataReader reader;
  bool done = false;
  MetaData metadata;
  bool found = false;
  if (reader.GetImageType(output->GetBuffer(), available) == IMAGE_TYPE_NONE) {
    done = available >= kLongestSignature;
  } else if (reader.ReadMetaData(output->GetBuffer(), available, metadata)) {
    done = true;
    found = true;
  }
  if (!done) return;
  {
    std::lock_guard<std::mutex> lock(m_mtClient);
    auto it = m_mapHttpInfo.find(client);
    if (it == m_mapHttpInfo.end()) return;
    it->second.bMetaDataDone = true;
  }
  if (found) _DeliverMetaData(url.c_str(), metadata);
}

// ---- listeners

void CHttpResourceCache::AddEventListener(IHttpResourceEvent* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mtListener);
  m_lstListener.push_back(listener);
  m_setListener.insert(listener);
}

void CHttpResourceCache::RemoveEventListener(IHttpResourceEvent* listener) {
  if (listener == nullptr) return;
  std::unique_lock<std::mutex> lock(m_mtListener);
  m_lstListener.remove(listener);
  m_setListener.erase(listener);
  // Calls in progress on other threads end before the listener may go; a
  // listener removing itself from inside its own call does not wait for it.
  const std::thread::id self = std::this_thread::get_id();
  m_cvListener.wait(lock, [&] {
    return std::none_of(m_vtListenerCalls.begin(), m_vtListenerCalls.end(), [&](const LISTENER_CALL& call) {
      return call.listener == listener && call.thread != self;
    });
  });
}

bool CHttpResourceCache::_IsValidListener(IHttpResourceEvent* listener) {
  return m_setListener.find(listener) != m_setListener.end();
}

void CHttpResourceCache::_DeliverMetaData(const char* url, MetaData& metadata) {
  std::vector<IHttpResourceEvent*> listeners;
  {
    std::lock_guard<std::mutex> lock(m_mtListener);
    listeners.assign(m_lstListener.begin(), m_lstListener.end());
  }
  const std::thread::id self = std::this_thread::get_id();
  for (IHttpResourceEvent* listener : listeners) {
    {
      std::lock_guard<std::mutex> lock(m_mtListener);
      if (!_IsValidListener(listener)) continue;
      m_vtListenerCalls.push_back(LISTENER_CALL{listener, self});
    }
    listener->OnHttpResourceMetaDataLoaded(url, metadata);
    {
      std::lock_guard<std::mutex> lock(m_mtListener);
      for (auto it = m_vtListenerCalls.begin(); it != m_vtListenerCalls.end(); ++it) {
        if (it->listener == listener && it->thread == self) {
          m_vtListenerCalls.erase(it);
          break;
        }
      }
    }
    m_cvListener.notify_all();
  }
}

}  // namespace Brantel

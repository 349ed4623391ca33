#pragma once
// The resource cache: fetches resources (images above all) by URL with HTTP
// GET and keeps their bodies in files under the user's Caches folder, with an
// index of what is stored ("cache_info.dat").
//
// A stored body of a white-listed URL (a host of the service's own content
// domains) is served again without any request; other stored URLs are
// revalidated with a conditional request (If-None-Match, If-Modified-Since)
// and a 304 answer is served from disk. Image metadata is reported to the
// listeners as soon as enough of an image has arrived.
//
// Files: "<cache folder>/<c>/<31 hex>", where the 32 hexadecimal digits are
// the MD5 digest of the URL with its scheme and host lower-cased (the rest
// of the URL is taken exactly, so URLs differing in the letter case of their
// path never share a file). The index is a Boost.Serialization binary archive
// of the list of CACHE_INFO entries, written to a temporary file that then
// replaces the index in one rename.
//
// There is one instance, g_httpCache, built when the library is loaded;
// Brantel::Initialize loads its index, Brantel::Finalize saves it and cancels
// every load.
//
// Threading: LoadResource and the other operations may run on several
// threads at once; progress events arrive on connection threads. Three locks
// (index, clients, listeners) are never held together, and none is held
// while a listener runs. Configuration (cookies, request headers, maximum,
// white-list hosts) is set before loads start.
// Ownership: each load owns the HTTP client it uses from the moment it takes
// it until it hands it back to the keep-alive pool or deletes it; Cancel and
// CancelAll only close it. Listeners are not owned; RemoveEventListener
// returns only once no other thread is inside a call to that listener, so a
// listener may be destroyed right after removing itself.
#include <Brantel/Export.h>
#include <Brantel/HttpClient.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/MetaDataReader.h>
#include <Brantel/StreamBuffer.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace boost {
namespace serialization {
class access;
}
}  // namespace boost

namespace Brantel {

// Request and response header names of the cache.
inline constexpr char kHttpReqETag[] = "If-None-Match";
inline constexpr char kHttpReqDate[] = "If-Modified-Since";
inline constexpr char kHttpResETag[] = "ETag";
inline constexpr char kHttpResDate[] = "Last-Modified";
inline constexpr char kXKavoChannelToken[] = "X-Kavo-ChannelToken";
inline constexpr char kXKavoMid[] = "X-Kavo-Mid";
inline constexpr char kKavoAuthHeader[] = "X-Kavo-Access";
// The index file's name inside the cache folder.
inline constexpr char CHCHE_INFO_FILE[] = "cache_info.dat";

// Bodies of this size or more (announced by "Content-Length") are not stored.
inline constexpr long long kHttpCacheMaxStoredBody = 104857600;  // 100 MiB
// Entries kept before the oldest are evicted.
inline constexpr uint32_t kHttpCacheDefaultMaxCount = 10000;
// Seconds without activity before a load gives up.
inline constexpr int kHttpCacheTimeout = 10;
// Piece size of writes of a stored body.
inline constexpr int kHttpCacheWritePiece = 32768;

// One index entry.
struct BRANTEL_API CACHE_INFO {
  std::string strUrl;           // the URL as loaded; the index key (exact)
  std::string strKey;           // 32 lower-case hex digits naming the file
  std::string strETag;          // "ETag" of the stored response, or ""
  std::string strLastModified;  // "Last-Modified" of the stored response, or ""

  template <class Archive>
  void serialize(Archive& ar, const unsigned int /*version*/) {
    ar & strUrl;
    ar & strKey;
    ar & strETag;
    ar & strLastModified;
  }
};

// One download in flight.
struct BRANTEL_API HTTP_INFO {
  bool bMetaDataDone = false;      // metadata delivered, or the body is no image
  CStreamBuffer* pOutput = nullptr;  // the caller's buffer receiving the body
  bool bCancelled = false;         // Cancel or CancelAll closed the client
  int nClosers = 0;                // Cancel/CancelAll calls closing it right now
  std::string strUrl;              // the URL being loaded
};

// The listener of the cache and of the resource loader; implemented by the
// client application's objects. Calls come on runner and connection threads.
class BRANTEL_API IHttpResourceEvent {
 public:
  virtual void OnHttpResourceMetaDataLoaded(const char* url, MetaData& metadata) = 0;
  virtual void OnHttpResourceLoaded(int status, const char* url, CStreamBuffer& body) {}

 protected:
  ~IHttpResourceEvent() {}
};

class BRANTEL_API CHttpResourceCache : public IHttpClientEvent {
 public:
  CHttpResourceCache();
  // Cancels every load (CancelAll); the pool and the containers go.
  ~CHttpResourceCache() override;
  CHttpResourceCache(const CHttpResourceCache&) = delete;
  CHttpResourceCache& operator=(const CHttpResourceCache&) = delete;

  // Loads url (UTF-8) into output, replacing its content. 0 for a null or
  // empty URL or a cancelled load; 200 when served from a stored file (also
  // after a 304); 500 when a 304 arrives but the stored file cannot be read;
  // otherwise the HTTP client's response code. With force the stored copy is
  // neither served nor revalidated. A failed exchange (transport failure, a
  // body cut short, undecodable or badly framed, a refused head) returns the
  // client's failure status (502, 408), leaves output empty, stores nothing
  // and sets *failed when failed is given.
  int LoadResource(const char* url, bool force, CStreamBuffer& output, bool* failed = nullptr);
  // The stored body only, without network; its metadata goes to the listeners.
  bool LoadCachedResource(const char* url, CStreamBuffer& output);
  // Closes the in-flight client of exactly this URL (the first one); its
  // load returns 0.
  void Cancel(const char* url);
  // Closes every in-flight client (their loads return 0) and empties the
  // keep-alive pool.
  void CancelAll();
  // Deletes the stored file and the index entry.
  void RemoveResource(const char* url);
  // Entries kept before eviction; values below 1 are taken as 1.
  void SetMaxCacheCount(int count);
  void SetCookies(const char* cookies);
  void AddRequestHeader(const char* name, const char* value);
  void AddEventListener(IHttpResourceEvent* listener);
  void RemoveEventListener(IHttpResourceEvent* listener);
  void LoadCacheInfo();
  void SaveCacheInfo();

  // White list. A URL is white-listed when its host is one of the
  // white-listed hosts, or when it lies inside one of them (a subdomain at a
  // label boundary) and one of its labels is "os", "obs" or "dl". Only the
  // host is looked at, never the path, query, user or port.
  // AddWhiteListHost adds a host (lower-cased) to the deployment's list.
  void AddWhiteListHost(const char* host);
  bool IsWhiteListed(const char* url) const;

  // The file holding the stored body of url (created folders included);
  // empty for null.
  std::string GetCachedResourcePath(const char* url);
  // The cache folder (made on first use).
  std::string GetCacheDir();
  // Number of index entries.
  std::size_t GetCacheCount() const;
  // The file key of url: MD5 of the URL with scheme and host lower-cased.
  static std::string BuildFileKey(const char* url);

  // IHttpClientEvent.
  void OnSendProgress(IHttpClient* client, long long total, long long sent) override;
  void OnReceiveProgress(IHttpClient* client, const char* data, long long total, long long received) override;
  void OnComplete(IHttpClient* client, bool success) override;

 private:
  // A listener in use by a delivering thread.
  struct LISTENER_CALL {
    IHttpResourceEvent* listener;
    std::thread::id thread;
  };

  bool _FindCacheInfo(const char* url, CACHE_INFO& info);
  std::string _GetCachedResourcePath(const char* url);
  std::string _BuildMd5String(const char* url);
  bool _MakeLocalCache(CACHE_INFO& info, CStreamBuffer& body);
  void _AddCacheInfo(CACHE_INFO& info);
  void _AdjustCacheCount();
  void _RemoveEntryFiles(const CACHE_INFO& info);
  std::string _GetCacheDir();
  std::string _GetAppName();
  bool _IsValidListener(IHttpResourceEvent* listener);
  void _DeliverMetaData(const char* url, MetaData& metadata);
  bool _ReadStoredFile(const std::string& path, CStreamBuffer& output);

  mutable std::mutex m_mtIndex;
  std::list<CACHE_INFO> m_lstCacheInfo;
  std::map<std::string, std::list<CACHE_INFO>::iterator> m_mapCacheInfo;

  std::mutex m_mtClient;
  std::condition_variable m_cvClient;  // an in-flight client was let go
  std::map<IHttpClient*, HTTP_INFO> m_mapHttpInfo;

  std::string m_strCookies;
  std::map<std::string, std::string> m_mapRequestHeaders;
  std::vector<std::string> m_vtWhiteListHosts;
  std::string m_strCacheDir;
  std::mutex m_mtCacheDir;
  uint32_t m_nMaxCacheCount;

  std::mutex m_mtListener;
  std::condition_variable m_cvListener;  // a listener call returned
  std::list<IHttpResourceEvent*> m_lstListener;
  std::multiset<IHttpResourceEvent*> m_setListener;
  std::vector<LISTENER_CALL> m_vtListenerCalls;

  bool m_bCancelling;
  CHttpClientKeeper m_keeper;
};

// The library's one resource cache.
extern BRANTEL_API CHttpResourceCache g_httpCache;

}  // namespace Brantel

#pragma once
// The resource loader: the client application's face of the resource cache
// (g_httpCache). Loaders are made by CHttpResourceFactory; each loads URLs
// synchronously (Load) or in the background (AsyncLoad), merging background
// loads of one URL while one is in flight, and tells its listeners about a
// resource's image metadata as soon as it is known and about the finished
// body. Configuration calls go to the one cache, so they apply to every
// loader.
//
// Threading: every operation may be called from any thread. Listeners are
// called on runner threads (bodies, metadata of stored copies) and on
// connection threads (metadata during downloads), never on the caller's
// thread for AsyncLoad; none of the loader's locks is held during a call.
// RemoveEventListener returns only once no other thread is inside a call to
// that listener. A listener must not delete the loader from within a call.
//
// Lifetime: deleting a loader stops its own runner (running loads are
// cancelled, queued ones dropped), stops its loads queued on the library's
// runner (they never reach the deleted loader) and waits for deliveries in
// progress to end.
#include <Brantel/AsyncTasker.h>
#include <Brantel/Export.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/StreamBuffer.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Brantel {

class BRANTEL_API IHttpResource {
 public:
  virtual ~IHttpResource() {}
  // Synchronous load on the caller's thread, listeners not told. True when
  // the cache returned any status other than 0 (a stored copy, or any HTTP
  // status, errors included); false for a null or empty URL or a cancelled
  // load.
  virtual bool Load(const char* url, CStreamBuffer& body) = 0;
  // Ends whichever load of url is running, synchronous or not.
  virtual void CancelSyncLoad(const char* url) = 0;
  // Queues a background load on the loader's own runner (ownRunner) or on
  // the library's runner g_asyncTasker. True when queued or merged into a
  // load of the same URL in flight; false for a null or empty URL or when
  // the runner refuses the task (then nothing stays in flight).
  virtual bool AsyncLoad(const char* url, bool ownRunner, bool force) = 0;
  virtual void RemoveResource(const char* url) = 0;
  // Forgets every load in flight: none of them reaches the listeners, and a
  // later AsyncLoad of the same URL starts a new load.
  virtual void Clear() = 0;
  // Null ignored; a listener is kept once.
  virtual void AddEventListener(IHttpResourceEvent* listener) = 0;
  virtual void RemoveEventListener(IHttpResourceEvent* listener) = 0;
  virtual void SetMaxCacheCount(int count) = 0;
  virtual void SetCookies(const char* cookies) = 0;
  virtual void AddRequestHeader(const char* name, const char* value) = 0;
};

// The completion of a background task, on the runner thread that ran it.
class BRANTEL_API IHttpResourceTaskEvent {
 public:
  virtual void OnTaskCompletion(int status, const char* url, CStreamBuffer& body) = 0;

 protected:
  ~IHttpResourceTaskEvent() {}
};

// Shared by a loader and each background task it queued (defined in the
// loader's source): the task's stop flag and the loader's delivery gate.
struct HTTP_RESOURCE_TICKET;
struct HTTP_RESOURCE_GATE;

// One load of one URL through the cache.
class BRANTEL_API CHttpResourceTask : public ITask {
 public:
  // Bytes reserved in the body buffer of a background load.
  static constexpr int kBodyReserve = 65536;

  CHttpResourceTask();
  ~CHttpResourceTask() override;

  // Sets the three fields only for a cache and a non-empty URL.
  void Initialize(CHttpResourceCache* cache, const char* url, bool force);
  // A target whose lifetime the caller guarantees beyond the task's.
  void SetEventTarget(IHttpResourceTaskEvent* target);
  // The loader's way: delivery through the ticket, never to a loader that is
  // gone or to one that stopped this task.
  void SetTicket(std::shared_ptr<HTTP_RESOURCE_TICKET> ticket);

  // 0 without cache or URL; else the cache's LoadResource (which sets
  // *failed for a failed exchange).
  int LoadResource(CStreamBuffer& body, bool* failed = nullptr);
  // Loads into a fresh buffer and reports the completion; nothing without
  // cache or target.
  void Run() override;
  // No report from now on; a load already running is cancelled.
  void Stop() override;

 private:
  CHttpResourceCache* m_pCache;
  std::string m_strUrl;
  bool m_bForce;
  std::atomic<IHttpResourceTaskEvent*> m_pEventTarget;
  std::shared_ptr<HTTP_RESOURCE_TICKET> m_spTicket;
  std::atomic<bool> m_bStopped;
  std::atomic<bool> m_bRunning;
};

class BRANTEL_API CHttpResource : public IHttpResource, public IHttpResourceEvent, public IHttpResourceTaskEvent {
 public:
  // Threads of the loader's own runner (last in, first out).
  static constexpr int kOwnRunnerThreads = 2;

  CHttpResource();
  ~CHttpResource() override;
  CHttpResource(const CHttpResource&) = delete;
  CHttpResource& operator=(const CHttpResource&) = delete;

  bool Load(const char* url, CStreamBuffer& body) override;
  void CancelSyncLoad(const char* url) override;
  bool AsyncLoad(const char* url, bool ownRunner, bool force) override;
  void RemoveResource(const char* url) override;
  void Clear() override;
  void AddEventListener(IHttpResourceEvent* listener) override;
  void RemoveEventListener(IHttpResourceEvent* listener) override;
  void SetMaxCacheCount(int count) override;
  void SetCookies(const char* cookies) override;
  void AddRequestHeader(const char* name, const char* value) override;

  // Metadata from the cache: passed on for URLs in flight here.
  void OnHttpResourceMetaDataLoaded(const char* url, MetaData& metadata) override;
  // A background load ended: the listeners hear it, then the URL leaves the
  // in-flight map.
  void OnTaskCompletion(int status, const char* url, CStreamBuffer& body) override;

  // Number of URLs in flight.
  std::size_t GetInFlightCount();

 private:
  struct LISTENER_CALL {
    IHttpResourceEvent* listener;
    std::thread::id thread;
  };
  template <typename Call>
  void _ForEachListener(Call call);

  std::mutex m_mtInFlight;
  std::map<std::string, std::shared_ptr<HTTP_RESOURCE_TICKET>> m_mapInFlight;
  std::mutex m_mtListener;
  std::condition_variable m_cvListener;
  std::list<IHttpResourceEvent*> m_lstListener;
  std::vector<LISTENER_CALL> m_vtListenerCalls;
  std::shared_ptr<HTTP_RESOURCE_GATE> m_spGate;
  CAsyncTasker m_runner;
};

class BRANTEL_API CHttpResourceFactory {
 public:
  // A new loader, owned by the caller.
  static IHttpResource* CreateHttpResource();
};

}  // namespace Brantel

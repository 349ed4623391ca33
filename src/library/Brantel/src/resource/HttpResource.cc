// The resource loader and its background task.
#include <Brantel/HttpResource.h>

#include <Brantel/Logger.h>

#include <algorithm>

namespace Brantel {

// The loader's side of every delivery from its background tasks: the loader
// while it lives (null once it is being destroyed) and the deliveries in
// progress, which the loader's destructor waits for. Tasks queued on the
// library's runner may outlive the loader; they hold this gate, never the
// loader itself.
struct HTTP_RESOURCE_GATE {
  std::mutex mt;
  std::condition_variable cv;
  IHttpResourceTaskEvent* target = nullptr;
  int busy = 0;

  IHttpResourceTaskEvent* Enter() {
    std::lock_guard<std::mutex> lock(mt);
    if (target != nullptr) ++busy;
    return target;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(mt);
      --busy;
    }
    cv.notify_all();
  }
  void Close() {
    std::unique_lock<std::mutex> lock(mt);
    target = nullptr;
    cv.wait(lock, [this] { return busy == 0; });
  }
};

// One background task's state, shared by the task and the loader's
// in-flight map, so that the loader can stop a task that the runner may
// already have deleted.
struct HTTP_RESOURCE_TICKET {
  std::atomic<bool> stopped{false};
  std::atomic<bool> running{false};
  std::shared_ptr<HTTP_RESOURCE_GATE> gate;
};

// ---- CHttpResourceTask

CHttpResourceTask::CHttpResourceTask()
    : m_pCache(nullptr), m_bForce(false), m_pEventTarget(nullptr), m_bStopped(false), m_bRunning(false) {}

CHttpResourceTask::~CHttpResourceTask() {}

void CHttpResourceTask::Initialize(CHttpResourceCache* cache, const char* url, bool force) {
  if (cache == nullptr || url == nullptr || *url == '\0') return;
  m_pCache = cache;
  m_strUrl = url;
  m_bForce = force;
}

void CHttpResourceTask::SetEventTarget(IHttpResourceTaskEvent* target) { m_pEventTarget = target; }

void CHttpResourceTask::SetTicket(std::shared_ptr<HTTP_RESOURCE_TICKET> ticket) { m_spTicket = std::move(ticket); }

int CHttpResourceTask::LoadResource(CStreamBuffer& body, bool* failed) {
  if (failed != nullptr) *failed = false;
  if (m_pCache == nullptr || m_strUrl.empty()) return 0;
  return m_pCache->LoadResource(m_strUrl.c_str(), m_bForce, body, failed);
}

void CHttpResourceTask::Run() {
  if (m_pCache == nullptr || m_strUrl.empty()) return;
  if (m_spTicket == nullptr && m_pEventTarget == nullptr) return;
  auto stopped = [this] { return m_bStopped || (m_spTicket && m_spTicket->stopped); };
  if (stopped()) return;

  CStreamBuffer body;
  body.reserve(kBodyReserve);
  m_bRunning = true;
  if (m_spTicket) m_spTicket->running = true;
  const int status = LoadResource(body);
  if (m_spTicket) m_spTicket->running = false;
  m_bRunning = false;
  if (stopped()) return;

  if (m_spTicket) {
    IHttpResourceTaskEvent* target = m_spTicket->gate ? m_spTicket->gate->Enter() : nullptr;
    if (target == nullptr) return;
    if (!stopped()) target->OnTaskCompletion(status, m_strUrl.c_str(), body);
    m_spTicket->gate->Leave();
  } else if (IHttpResourceTaskEvent* target = m_pEventTarget) {
    target->OnTaskCompletion(status, m_strUrl.c_str(), body);
  }
}

// Called by the runner (possibly under its queue lock) or by the loader: it
// only sets flags and cancels this task's own running load, never one of
// the same URL made by someone else while this task waits in a queue.
void CHttpResourceTask::Stop() {
  m_pEventTarget = nullptr;
  m_bStopped = true;
  if (m_spTicket) m_spTicket->stopped = true;
  if (m_bRunning && m_pCache != nullptr) m_pCache->Cancel(m_strUrl.c_str());
}

// ---- CHttpResource

CHttpResource::CHttpResource() : m_spGate(std::make_shared<HTTP_RESOURCE_GATE>()) {
  m_spGate->target = this;
  g_httpCache.AddEventListener(this);
  m_runner.Initialize(kOwnRunnerThreads, true);
}

CHttpResource::~CHttpResource() {
  // Own tasks: running ones are stopped (and cancelled), queued ones dropped.
  m_runner.Finalize();
  g_httpCache.RemoveEventListener(this);
  // Tasks on the library's runner are stopped and can no longer reach us.
  Clear();
  m_spGate->Close();
}

bool CHttpResource::Load(const char* url, CStreamBuffer& body) {
  if (url == nullptr || *url == '\0') return false;
  CHttpResourceTask task;
  task.Initialize(&g_httpCache, url, false);
  // True for any response that came back whole, error statuses included;
  // false when none did (the body is then empty).
  bool failed = false;
  return task.LoadResource(body, &failed) != 0 && !failed;
}

void CHttpResource::CancelSyncLoad(const char* url) { g_httpCache.Cancel(url); }

bool CHttpResource::AsyncLoad(const char* url, bool ownRunner, bool force) {
  if (url == nullptr || *url == '\0') return false;
  std::lock_guard<std::mutex> lock(m_mtInFlight);
  if (m_mapInFlight.find(url) != m_mapInFlight.end()) return true;

  auto ticket = std::make_shared<HTTP_RESOURCE_TICKET>();
  ticket->gate = m_spGate;
  CHttpResourceTask* task = new CHttpResourceTask();
  task->Initialize(&g_httpCache, url, force);
  task->SetTicket(ticket);
  m_mapInFlight[url] = ticket;
  // The runner's queue lock is never held while it waits for the in-flight
  // lock (task Stop takes no loader lock), so queueing under it is safe.
  IAsyncTasker& runner = ownRunner ? static_cast<IAsyncTasker&>(m_runner) : static_cast<IAsyncTasker&>(g_asyncTasker);
  if (!runner.AddTask(task)) {
    // A refused task stays with us: undo its entry so the URL is not left in
    // flight forever.
    m_mapInFlight.erase(url);
    delete task;
    BRANTEL_LOG(5, "task refused by the runner, url : %s", url);
    return false;
  }
  return true;
}

void CHttpResource::RemoveResource(const char* url) { g_httpCache.RemoveResource(url); }

void CHttpResource::Clear() {
  std::vector<std::string> running;
  {
    std::lock_guard<std::mutex> lock(m_mtInFlight);
    for (auto& entry : m_mapInFlight) {
      entry.second->stopped = true;
      if (entry.second->running) running.push_back(entry.first);
    }
    m_mapInFlight.clear();
  }
  // Cancelling waits for connection threads, which may be delivering
  // metadata to us: never under the in-flight lock.
  for (const std::string& url : running) g_httpCache.Cancel(url.c_str());
}

void CHttpResource::AddEventListener(IHttpResourceEvent* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mtListener);
  if (std::find(m_lstListener.begin(), m_lstListener.end(), listener) == m_lstListener.end()) {
    m_lstListener.push_back(listener);
  }
}

void CHttpResource::RemoveEventListener(IHttpResourceEvent* listener) {
  if (listener == nullptr) return;
  std::unique_lock<std::mutex> lock(m_mtListener);
  auto it = std::find(m_lstListener.begin(), m_lstListener.end(), listener);
  if (it != m_lstListener.end()) m_lstListener.erase(it);
  const std::thread::id self = std::this_thread::get_id();
  m_cvListener.wait(lock, [&] {
    return std::none_of(m_vtListenerCalls.begin(), m_vtListenerCalls.end(), [&](const LISTENER_CALL& call) {
      return call.listener == listener && call.thread != self;
    });
  });
}

void CHttpResource::SetMaxCacheCount(int count) { g_httpCache.SetMaxCacheCount(count); }
void CHttpResource::SetCookies(const char* cookies) { g_httpCache.SetCookies(cookies); }
void CHttpResource::AddRequestHeader(const char* name, const char* value) {
  g_httpCache.AddRequestHeader(name, value);
}

std::size_t CHttpResource::GetInFlightCount() {
  std::lock_guard<std::mutex> lock(m_mtInFlight);
  return m_mapInFlight.size();
}

// Each listener of a copy of the list that is still registered, marked as in
// a call so that RemoveEventListener on another thread waits for it.
template <typename Call>
void CHttpResource::_ForEachListener(Call call) {
  std::vector<IHttpResourceEvent*> listeners;
  {
    std::lock_guard<std::mutex> lock(m_mtListener);
    listeners.assign(m_lstListener.begin(), m_lstListener.end());
  }
  const std::thread::id self = std::this_thread::get_id();
  for (IHttpResourceEvent* listener : listeners) {
    {
      std::lock_guard<std::mutex> lock(m_mtListener);
      if (std::find(m_lstListener.begin(), m_lstListener.end(), listener) == m_lstListener.end()) continue;
      m_vtListenerCalls.push_back(LISTENER_CALL{listener, self});
    }
    call(listener);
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

void CHttpResource::OnHttpResourceMetaDataLoaded(const char* url, MetaData& metadata) {
  if (url == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_mtInFlight);
    if (m_mapInFlight.find(url) == m_mapInFlight.end()) return;
  }
  _ForEachListener([&](IHttpResourceEvent* listener) { listener->OnHttpResourceMetaDataLoaded(url, metadata); });
}

void CHttpResource::OnTaskCompletion(int status, const char* url, CStreamBuffer& body) {
  if (url == nullptr) return;
  std::shared_ptr<HTTP_RESOURCE_TICKET> ticket;
  {
    std::lock_guard<std::mutex> lock(m_mtInFlight);
    auto it = m_mapInFlight.find(url);
    if (it == m_mapInFlight.end()) return;
    ticket = it->second;
  }
  _ForEachListener([&](IHttpResourceEvent* listener) { listener->OnHttpResourceLoaded(status, url, body); });
  std::lock_guard<std::mutex> lock(m_mtInFlight);
  auto it = m_mapInFlight.find(url);
  // Only this load's entry: after a Clear the URL may belong to a new load.
  if (it != m_mapInFlight.end() && it->second == ticket) m_mapInFlight.erase(it);
}

IHttpResource* CHttpResourceFactory::CreateHttpResource() { return new CHttpResource(); }

}  // namespace Brantel

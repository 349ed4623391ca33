#include "session/CommandQueueWorker.h"

#include <algorithm>
#include <utility>

#include <Brantel/HttpResourceCache.h>
#include <Brantel/Logger.h>

#include "Quorvane.h"
#include "command/ResultKeys.h"

namespace kavo {
namespace thrift {

namespace {

constexpr int kUnauthorized = 401;
// A cancel closes the connection of the running command again at this pace
// until the run has ended: a request that began just after a close would
// otherwise wait for its whole time-out.
constexpr std::chrono::milliseconds kCancelNudge(10);

}  // namespace

CCommandQueueWorker::CCommandQueueWorker(WorkerType type)
    : m_pListener(nullptr),
      m_eType(type),
      m_bTokenRenewed(false),
      m_bKeepAlive(false),
      m_bRunning(false),
      m_nStopEpoch(0),
      m_retryDelayUnit(std::chrono::seconds(1)),
      m_nSerial(0) {
  m_pTasker.reset(Brantel::CAsyncTaskerFactory::CreateAsyncTasker());
  if (m_pTasker) m_pTasker->Initialize(1, false);
  __createSafeInvoker();
}

CCommandQueueWorker::~CCommandQueueWorker() {
  finalize();
  // The task runner first (its thread ends), then the invoker (no delivery
  // follows), then whatever was posted and never delivered.
  m_pTasker.reset();
  m_pInvoker.reset();
  m_handBacks.Clear();
}

void CCommandQueueWorker::__createSafeInvoker() { m_pInvoker.reset(CreateHostSafeInvoker(this)); }

void CCommandQueueWorker::initialize(const std::string& token, bool keepAlive) {
  finalize();
  std::lock_guard<std::mutex> lock(m_mtQueue);
  m_strAccessToken = token;
  m_bKeepAlive = keepAlive;
}

void CCommandQueueWorker::finalize() {
  {
    std::lock_guard<std::mutex> lock(m_mtQueue);
    m_strAccessToken.clear();
    m_strUserMid.clear();
  }
  cancel();
  m_client.Close(true);
}

void CCommandQueueWorker::cancel() {
  closeHttpSession();
  if (m_pTasker) m_pTasker->StopTask();
  m_held.clear();
  std::unique_lock<std::mutex> lock(m_mtQueue);
  m_queue.clear();
  m_bTokenRenewed = false;
  ++m_nStopEpoch;
  m_cvQueue.notify_all();
  // The running command ends once its connection is closed; only then may
  // the session free its item.
  while (m_bRunning) {
    if (m_cvQueue.wait_for(lock, kCancelNudge, [this] { return !m_bRunning; })) break;
    lock.unlock();
    m_client.Close(false);
    lock.lock();
  }
}

void CCommandQueueWorker::closeHttpSession() {
  bool force;
  {
    std::lock_guard<std::mutex> lock(m_mtQueue);
    force = m_bTokenRenewed;
    m_bTokenRenewed = false;
  }
  m_client.Close(force);
}

void CCommandQueueWorker::runAsync(CommandItem* item, bool front) {
  if (item == nullptr || item->command == nullptr) return;
  if (m_held.count(item->uuid) != 0) return;
  const uint64_t serial = ++m_nSerial;
  m_held[item->uuid] = serial;
  Entry entry{item, item->command, item->uuid, item->typeName, item->retries, serial};
  {
    std::lock_guard<std::mutex> lock(m_mtQueue);
    if (front) {
      m_queue.push_front(std::move(entry));
    } else {
      m_queue.push_back(std::move(entry));
    }
  }
  __consumeQueue();
}

unsigned CCommandQueueWorker::getQueueCount() const {
  std::lock_guard<std::mutex> lock(m_mtQueue);
  return static_cast<unsigned>(m_queue.size());
}

bool CCommandQueueWorker::isHolding(const std::string& uuid) const { return m_held.count(uuid) != 0; }

void CCommandQueueWorker::__consumeQueue() {
  if (!m_pTasker) return;
  {
    std::lock_guard<std::mutex> lock(m_mtQueue);
    if (m_queue.empty()) return;
  }
  // Each task added makes one Run, and each Run takes one item; a Run that
  // finds the queue empty does nothing.
  m_pTasker->AddTask(this);
}

void CCommandQueueWorker::updateAuthToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mtQueue);
  m_strAccessToken = token;
  m_bTokenRenewed = true;
}

void CCommandQueueWorker::setUserMid(const std::string& mid) {
  std::lock_guard<std::mutex> lock(m_mtQueue);
  m_strUserMid = mid;
}

void CCommandQueueWorker::enableFenkEncryption(bool enable) { m_client.EnableCustomEncryption(enable); }

void CCommandQueueWorker::setEventListener(ICommandQueueWorkerEvent* listener) { m_pListener = listener; }

void CCommandQueueWorker::setRetryDelayUnit(std::chrono::milliseconds unit) {
  std::lock_guard<std::mutex> lock(m_mtQueue);
  m_retryDelayUnit = unit;
}

void CCommandQueueWorker::Run() {
  Entry entry;
  std::string token;
  std::string mid;
  bool keepAlive;
  uint64_t stopEpoch;
  bool unauthenticated;
  {
    std::lock_guard<std::mutex> lock(m_mtQueue);
    if (m_queue.empty()) return;
    entry = std::move(m_queue.front());
    m_queue.pop_front();
    token = m_strAccessToken;
    mid = m_strUserMid;
    keepAlive = m_bKeepAlive;
    stopEpoch = m_nStopEpoch;
    unauthenticated = entry.command->needAuth() && token.empty();
    m_bRunning = !unauthenticated;
  }
  if (unauthenticated) {
    BRANTEL_LOG(5, "authToken is empty");
    // Not run: the worker lets go of the item, which stays among the
    // session's pending items, free to be queued again once there is a token.
    __post(entry, nullptr);
    return;
  }
  {
    std::lock_guard<std::mutex> request(m_mtRequest);
    Brantel::CDataSet* result;
    try {
      result = __execute(entry, token, mid, keepAlive, stopEpoch);
    } catch (...) {
      // Commands never throw; one that does still gets an answer, and the
      // worker stays usable (a cancel waits for this run to end).
      BRANTEL_LOG(9, "command failed unexpectedly : %s", entry.typeName.c_str());
      result = new Brantel::CDataSet();
      result->AddOptionalData(kThriftErrorKey, -1);
      result->AddOptionalData(kThriftMessageKey, "unexpected failure");
    }
    __post(entry, result);
  }
  std::lock_guard<std::mutex> lock(m_mtQueue);
  m_bRunning = false;
  m_cvQueue.notify_all();
}

Brantel::CDataSet* CCommandQueueWorker::__execute(const Entry& entry, const std::string& token,
                                                  const std::string& mid, bool keepAlive, uint64_t stopEpoch) {
  // A kept-alive connection stays open for this command.
  m_client.Close(false);
  if (keepAlive) m_client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  if (!entry.typeName.empty()) m_client.AddRequestHeader(Brantel::kXKavoCommand, entry.typeName.c_str(), true);

  std::unique_ptr<Brantel::CDataSet> result(new Brantel::CDataSet());
  if (m_eType == kWorkerRest) {
    m_client.RemoveRequestHeader(Brantel::kKavoAuthHeader);
    m_client.AddRequestHeader(Brantel::kXKavoMid, mid.c_str(), true);
    *result = entry.command->execute(&m_client);
    if (result->GetOptionalData(kHttpStatusKey).int32Val() == kUnauthorized) {
      __waitAfterUnauthorized(std::max(4 - entry.retries, 1), stopEpoch);
    }
  } else {
    m_client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
    m_client.AddRequestHeader(Brantel::kKavoAuthHeader, token.c_str(), true);
    m_client.RemoveRequestHeader(Brantel::kXKavoChannelToken);
    *result = entry.command->execute(&m_client);
  }
  // A command that made no call had no exchange: what the client still holds
  // is the previous command's, whose renewed token may since have been
  // replaced by a newer one.
  const bool called = __madeCall(*result);
  // REST commands record their status themselves.
  if (m_eType != kWorkerRest) result->AddOptionalData(kHttpStatusKey, called ? m_client.GetResponseCode() : 0);
  const Brantel::ERROR_INFO error = called ? m_client.GetErrorInfo() : Brantel::ERROR_INFO();
  result->AddOptionalData(kBrantelErrorKey, error.nErrorCode);
  result->AddOptionalData(kSystemErrorKey, error.nSystemErrorCode);
  result->AddOptionalData(kNextAccessHeader, called ? m_client.GetResponseHeader(kNextAccessHeader) : std::string());
  return result.release();
}

bool CCommandQueueWorker::__madeCall(const Brantel::CDataSet& result) {
  return !result.OptionalDataExists(kThriftErrorKey) ||
         result.GetOptionalData(kThriftErrorKey).int32Val() != kNotPerformedCode;
}

void CCommandQueueWorker::__waitAfterUnauthorized(int units, uint64_t stopEpoch) {
  std::unique_lock<std::mutex> lock(m_mtQueue);
  m_cvQueue.wait_for(lock, m_retryDelayUnit * units, [&] { return m_nStopEpoch != stopEpoch; });
}

void CCommandQueueWorker::__post(const Entry& entry, Brantel::CDataSet* result) {
  std::unique_ptr<Brantel::CDataSet> owned(result);
  if (!m_pInvoker) return;
  Brantel::CDataSet* posted = owned.get();
  m_pInvoker->Invoke(m_handBacks.Keep(std::unique_ptr<HandBack>(
                         new HandBack{entry.uuid, entry.serial, entry.item, std::move(owned)})),
                     posted);
}

void CCommandQueueWorker::OnSafeProc(void* handBackPointer, void*) {
  const std::unique_ptr<HandBack> handBack = m_handBacks.Take(handBackPointer);
  if (!handBack) return;
  // A hand-back answers one queueing of one item: after a cancel the item may
  // be held again (even at a new address), and the old run's result is not
  // its answer.
  auto held = m_held.find(handBack->uuid);
  if (held == m_held.end() || held->second != handBack->serial) return;
  m_held.erase(held);
  if (handBack->result && m_pListener != nullptr) {
    m_pListener->OnCommandCompleted(handBack->item, handBack->result.release());
  }
  __consumeQueue();
}

void CCommandQueueWorker::Stop() {
  closeHttpSession();
  __interrupt();
}

void CCommandQueueWorker::__interrupt() {
  std::lock_guard<std::mutex> lock(m_mtQueue);
  ++m_nStopEpoch;
  m_cvQueue.notify_all();
}

bool CCommandQueueWorker::isConnected() const { return m_client.IsConnected(); }

void CCommandQueueWorker::setNetworkTimeout(int seconds) { m_client.SetTimeout(seconds); }

void CCommandQueueWorker::waitForCompletion() {
  if (m_pTasker) m_pTasker->Join();
}

}  // namespace thrift
}  // namespace kavo

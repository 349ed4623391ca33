#include "session/QRSessionService.h"

#include <algorithm>
#include <chrono>

#include <Brantel/ErrorInfo.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/Logger.h>

#include "Quorvane.h"
#include "host/HostService.h"

namespace kavo {
namespace thrift {

constexpr int CQRSessionService::kMaxTime;
constexpr int CQRSessionService::kPollTimeoutSeconds;
constexpr int CQRSessionService::kRepeatDelaySeconds;
constexpr int CQRSessionService::kMaxNetworkFailures;
constexpr int CQRSessionService::kFailureCode;
constexpr char CQRSessionService::kQRPath[];

namespace {

// A delivery carries its poll's generation as the pointer value itself.
void* PackDelivery(uint32_t generation) { return reinterpret_cast<void*>(static_cast<uintptr_t>(generation)); }

uint32_t UnpackDelivery(void* delivery) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(delivery)); }

bool IsAnswerStatus(int status) { return status == 200 || status == 201; }

// The "verifier" of the answer's "result" object; empty when there is none.
Brantel::CVariant VerifierOf(const Brantel::CDataSet& answer) {
  if (answer.count(kKeyResult) == 0) return Brantel::CVariant();
  const Brantel::CVariant& result = answer.GetAt(kKeyResult);
  if (result.GetVariantType() != Brantel::VDT_TREE) return Brantel::CVariant();
  const Brantel::CVariantMap& map = result.mapVal();
  const auto it = map.find(kKeyVerifier);
  return it == map.end() ? Brantel::CVariant() : it->second;
}

// Marks the running connection thread as inside OnComplete for the owner,
// which waits for the count to fall to 0 before it lets the members go.
class CompletingScope {
 public:
  CompletingScope(std::mutex& mutex, std::condition_variable& cv, int& count) : mutex_(mutex), cv_(cv), count_(count) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  ~CompletingScope() {
    // Notified under the lock: once the owner sees 0 it may destroy all three.
    std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ == 0) cv_.notify_all();
  }
  CompletingScope(const CompletingScope&) = delete;
  CompletingScope& operator=(const CompletingScope&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& cv_;
  int& count_;
};

}  // namespace

CQRSessionService::CQRSessionService()
    : m_pSafeInvoker(nullptr),
      m_bStopped(false),
      m_nFailureCount(0),
      m_nDelay(0),
      m_nGeneration(0),
      m_nReplyStatus(0),
      m_nReplyError(0),
      m_nCompleting(0),
      m_spAlive(std::make_shared<char>(0)) {
  m_pSafeInvoker = CreateHostSafeInvoker(this);
  if (m_pSafeInvoker == nullptr) BRANTEL_LOG(5, "no safe invoker: QR-code replies cannot be delivered");
  m_httpClient.SetTimeout(kPollTimeoutSeconds);
}

CQRSessionService::~CQRSessionService() {
  __endExchange();
  delete m_pSafeInvoker;
}

bool CQRSessionService::login(const std::string& token) {
  // The poll in progress, if any, ends here: nothing of it is delivered.
  __endExchange();
  ++m_nGeneration;
  m_bStopped = false;
  m_strToken = token;
  m_nFailureCount = 0;
  m_nDelay = 0;
  __startPolling(0);
  return true;
}

bool CQRSessionService::logout() {
  __endExchange();
  ++m_nGeneration;
  m_strToken.clear();
  m_nFailureCount = 0;
  m_nDelay = 0;
  return true;
}

bool CQRSessionService::addQRSessionEventHandler(IQRSessionEvent* listener) {
  return m_notificator.addListener(listener);
}

void CQRSessionService::removeQRSessionEventHandler(IQRSessionEvent* listener) {
  m_notificator.removeListener(listener);
}

void CQRSessionService::__endExchange() {
  m_bStopped = true;
  std::unique_lock<std::mutex> lock(m_mtComplete);
  m_cvComplete.notify_all();  // a held delivery gives up now
  lock.unlock();
  // Close waits for the connection's thread, which therefore must not be
  // blocked on our lock meanwhile.
  m_httpClient.Close(true);
  lock.lock();
  m_cvComplete.wait(lock, [this] { return m_nCompleting == 0; });
}

void CQRSessionService::__startPolling(int delay) {
  if (m_bStopped) return;
  m_nDelay = delay;
  m_response.str(std::string());
  m_httpClient.SetOutputStream(&m_response);
  m_httpClient.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  m_httpClient.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  m_httpClient.AddRequestHeader(Brantel::kKavoAuthHeader, m_strToken.c_str(), true);
  m_httpClient.SetEventHandler(this);
  const std::string url =
      CHostService::buildThriftUrl(CSingletonT<CHostService>::Instance()->getAuthHost(), kQRPath, &m_httpClient);
  if (m_httpClient.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) return;
  // Refused before anything was sent (a URL that cannot be used, no
  // connection to be had): no OnComplete follows, so the poll ends here,
  // reported like any other failure.
  BRANTEL_LOG(5, "QR-code poll not sent, url : %s", url.c_str());
  m_nReplyStatus = 0;
  m_nReplyError = Brantel::E_UNKNOWN;
  __post(m_nGeneration);
}

void CQRSessionService::__post(uint32_t generation) {
  if (m_pSafeInvoker != nullptr) m_pSafeInvoker->Invoke(PackDelivery(generation));
}

// ---- connection thread

void CQRSessionService::OnComplete(Brantel::IHttpClient* client, bool success) {
  const CompletingScope scope(m_mtComplete, m_cvComplete, m_nCompleting);
  if (m_pSafeInvoker == nullptr || m_bStopped) return;
  const uint32_t generation = m_nGeneration;
  m_nReplyStatus = client->GetResponseCode();
  m_nReplyError = client->GetErrorInfo().nErrorCode;
  const int delay = m_nDelay;
  if (delay > 0 && !__holdDelivery(std::min(delay, kMaxTime))) return;
  __post(generation);
}

bool CQRSessionService::__holdDelivery(int seconds) {
  std::unique_lock<std::mutex> lock(m_mtComplete);
  for (int second = 0; second < seconds; ++second) {
    if (second > 0 && m_bStopped) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    m_cvComplete.wait_until(lock, until, [this] { return m_bStopped.load(); });
  }
  return !m_bStopped;
}

// ---- main thread

void CQRSessionService::OnSafeProc(void* delivery) {
  if (m_pSafeInvoker == nullptr || m_bStopped) return;
  if (UnpackDelivery(delivery) != m_nGeneration) {
    BRANTEL_LOG(5, "reply of an ended QR-code poll dropped");
    return;
  }
  const int status = m_nReplyStatus;
  const int error = m_nReplyError;
  if (IsAnswerStatus(status)) {
    __deliverAnswer(status);
    return;
  }
  if (status == 410) {
    __startPolling(kRepeatDelaySeconds);
    return;
  }
  if (error == Brantel::E_DNS_FAIL || error == Brantel::E_CONN_FAIL) {
    __onNetworkFailure();
    return;
  }
  BRANTEL_LOG(5, "QR-code poll failed, status : %d, error : %d", status, error);
  m_notificator.notifyClosed(kFailureCode);
}

void CQRSessionService::__deliverAnswer(int status) {
  // A listener may end this poll from inside a notification (logout, a new
  // login) or even delete the service: the rest of the poll is then dropped.
  const std::weak_ptr<char> alive = m_spAlive;
  const uint32_t generation = m_nGeneration;
  const auto ended = [this, &alive, generation] { return alive.expired() || m_nGeneration != generation; };

  m_notificator.notifyCreated();
  if (ended()) return;

  Brantel::CDataSet answer;
  int code = kFailureCode;
  if (answer.FromJson(m_response.str().c_str())) {
    code = status;
    if (answer.count(kKeyQRErrorCode) != 0) {
      const Brantel::CVariant& errorCode = answer.GetAt(kKeyQRErrorCode);
      if (!errorCode.toString().empty()) code = errorCode.int32Val();
    }
  }
  if (IsAnswerStatus(code)) {
    Brantel::CDataSet verifier(kQRVerifierDataSetId);
    verifier.AddData(kKeyOpType, Brantel::CVariant(kQRVerifierDataSetId));
    verifier.AddData(kKeyVerifier, VerifierOf(answer));
    m_notificator.notifyUpdate(verifier);
    if (ended()) return;
  }
  m_notificator.notifyClosed(code);
}

void CQRSessionService::__onNetworkFailure() {
  if (++m_nFailureCount < kMaxNetworkFailures) {
    __startPolling(kRepeatDelaySeconds);
    return;
  }
  // The network stayed out of reach: the poll ends, and the listeners must
  // hear of it, or the application would wait for an answer forever.
  m_nFailureCount = 0;
  BRANTEL_LOG(5, "QR-code poll ended after %d network failures, error : %d", kMaxNetworkFailures,
              m_nReplyError.load());
  m_notificator.notifyClosed(kFailureCode);
}

}  // namespace thrift
}  // namespace kavo

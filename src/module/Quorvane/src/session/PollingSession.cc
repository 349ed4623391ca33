/*
 * Runs the long-poll loop of the operation stream. Each poll is one task on the task runner: it
 * copies the shared state, looks up the server's last revision when it has none, calls fetchOps,
 * holds back by the idle streak and posts a captured Result to the main thread through the safe
 * invoker. On the main thread OnSafeProc applies the reply headers, then schedules the next poll,
 * delivers the operations to the listener, or sorts the failure into a retry or a close reason. A
 * generation counter raised by login and logout lets each stage drop results and stop deliveries
 * that belong to an earlier session. __endRun lets logout, away mode and destruction wait until no
 * Run is in progress.
 */
#include "session/PollingSession.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <Brantel/HttpResourceCache.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "Quorvane.h"
#include "command/ResultKeys.h"
#include "gateway/ThriftClient.h"
#include "protocol/gateway_services.h"
#include "protocol/gateway_types.h"
#include "session/CloseReasonTable.h"
#include "session/PollReplyHeaders.h"

namespace kavo {
namespace thrift {

namespace {

namespace OperationKey = bramso::thriftv1::constant::Operation;

constexpr char kPollPath[] = "/P4";
constexpr char kRevisionPath[] = "/S4";
constexpr char kPollCommandName[] = "CFetchOperation";
constexpr int kFetchCount = 50;
constexpr int kInitialPollTimeout = 120;   // seconds
constexpr int kHealthCheckInterval = 10000;  // ms
constexpr int kMaxHealthCheckTicks = 30;
constexpr int kMaxTime = 10;  // the longest hold, in seconds (steps)
constexpr int kServerErrorRetries = 4;     // the fourth server error in a row is reported
constexpr std::time_t kConnectionLifetime = 46800;  // 13 hours
constexpr int kHoldAfterFailure = 10;
// The separator of the pieces of an end-of-operation notice (record
// separator).
constexpr char kSep[] = "\x1e";
constexpr char kNotificationStatusKey[] = "bitmaskedNotificationStatus";

// A run that must end (logout, away, destruction) has its connection closed
// again at this pace until it has ended: a request that began just after a
// close would otherwise wait for its whole time-out.
constexpr std::chrono::milliseconds kCloseNudge(10);

// What a row of the failure table looks at.
enum class PollFailureField { kCode, kNativeValue, kStatus, kCount };

// The failures that end the polling session with a reason; any other failure
// is retried after a hold.
constexpr CloseReasonRow<PollFailureField> kPollFailures[] = {
    {PollFailureField::kCode, {1, 17, 23}, 3, SESSION_CLOSE_NOT_AUTHENTICATED},
    {PollFailureField::kCode, {7}, 1, SESSION_CLOSE_ACCOUNT_UNAVAILABLE},
    {PollFailureField::kCode, {8, 14}, 2, SESSION_CLOSE_UNAUTHORIZED},
    {PollFailureField::kCode, {-1}, 1, SESSION_CLOSE_SERVER_ERROR},
    {PollFailureField::kCode, {35}, 1, SESSION_CLOSE_ABUSE_BLOCKED},
    {PollFailureField::kNativeValue, {ECONNRESET}, 1, SESSION_CLOSE_CONNECTION_RESET},
    {PollFailureField::kStatus, {408, 502}, 2, SESSION_CLOSE_CONNECTION_ERROR},
};

// The value under `key`; an empty value when the operation has none.
const Brantel::CVariant& Field(const Brantel::CVariantMap& operation, const char* key) {
  const auto it = operation.find(key);
  return it == operation.end() ? get_empty_variant() : it->second;
}

std::string DataText(const Brantel::CDataSet& data) {
  std::string text;
  data.ToJson(text);
  return text;
}

}  // namespace

// ---- the session

CPollingSession::CPollingSession()
    : m_pListener(nullptr),
      m_bRunning(false),
      m_bStop(false),
      m_bAway(false),
      m_bConnected(false),
      m_nErrorCount(0),
      m_nHighestConnectionInfo(0),
      m_pHealthCheckTimer(nullptr),
      m_nTickCount(0),
      m_holdUnit(std::chrono::seconds(1)),
      m_clock([] { return std::time(nullptr); }) {
  // The first poll waits kInitialPollTimeout (120 s) until a reply's time-out header replaces it.
  m_state.pollTimeout = kInitialPollTimeout;
  m_pTasker.reset(Brantel::CAsyncTaskerFactory::CreateAsyncTasker());
  // A runner that fails to initialize is dropped; __startPolling then returns at once, so no poll
  // runs.
  if (m_pTasker && !m_pTasker->Initialize(1, false)) m_pTasker.reset();
  m_pInvoker.reset(CreateHostSafeInvoker(this));
}

CPollingSession::~CPollingSession() {
  // The stop flag is set first so that __startPolling refuses to add a task and any hold in
  // progress ends.
  m_bStop.store(true);
  closeSession(true);
  if (m_pTasker) m_pTasker->StopTask();
  // The client and the runner may go only once the poll in progress ended.
  __endRun();
  // The timer, runner and invoker go only after __endRun, so no Run is left that could post
  // through a freed invoker.
  delete m_pHealthCheckTimer;
  m_pTasker.reset();
  m_pInvoker.reset();
  m_posted.Clear();
}

bool CPollingSession::login(const std::string& token, long long revision) {
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    // A revision above 0 replaces the stored one and resets the global and individual revisions; 0
    // or less keeps whatever the session has, known or not.
    if (revision > 0) {
      m_state.revision = revision;
      m_state.revisionKnown = true;
      m_state.globalRevision = 0;
      m_state.individualRevision = 0;
    }
  }
  // The old connection is closed without force before the new token is stored.
  closeSession(false);
  m_bConnected.store(false);
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    m_state.lastReported = 0;
    m_state.idleStreak = 0;
    m_state.token = token;
    // A poll of the last login that holds back its result ends its hold.
    ++m_state.generation;
    m_cvState.notify_all();
  }
  m_bAway.store(false);
  // The flags are cleared only after the old poll's hold has been woken, so that __startPolling
  // below may add the new task.
  m_bStop.store(false);
  __startHealthCheck();
  __startPolling(0);
  return true;
}

void CPollingSession::logout() {
  m_bStop.store(true);
  closeSession(true);
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    m_state.idleStreak = 0;
    m_state.revision = 0;
    m_state.revisionKnown = false;
    m_state.lastReported = 0;
    m_state.token.clear();
    ++m_state.generation;
    m_cvState.notify_all();
  }
  m_bConnected.store(false);
  // The count restarts so that the next login gets its full set of server-error retries.
  m_nErrorCount = 0;
  if (m_pHealthCheckTimer) m_pHealthCheckTimer->Stop();
  if (m_pTasker) m_pTasker->StopTask();
  __endRun();
}

void CPollingSession::__endRun() {
  std::unique_lock<std::mutex> lock(m_mtState);
  m_cvState.notify_all();  // a hold ends at once
  // Each round waits up to kCloseNudge (10 ms) for Run to clear m_bRunning. If Run has not
  // finished, the client is closed by force again with the lock released, so that RunEnd can take
  // the lock and end the run.
  while (m_bRunning) {
    if (m_cvState.wait_for(lock, kCloseNudge, [this] { return !m_bRunning; })) break;
    lock.unlock();
    m_client.Close(true);
    lock.lock();
  }
}

void CPollingSession::closeSession(bool force) {
  m_bConnected.store(false);
  m_client.Close(force);
  if (m_pHealthCheckTimer) m_pHealthCheckTimer->Stop();
}

// The runner's stop closes without force and leaves the stop flag alone, so a later __startPolling
// can still add a task.
void CPollingSession::Stop() { closeSession(false); }

void CPollingSession::setAwayMode(bool away) {
  m_bAway.store(away);
  if (away) {
    closeSession(true);
    if (m_pTasker) m_pTasker->StopTask();
    __endRun();
  } else {
    // Leaving away mode polls with no hold; __startPolling still refuses while the stop flag is
    // set after a logout.
    __startPolling(0);
  }
}

void CPollingSession::updateAuthToken(const std::string& token) {
  closeSession(true);
  setAuthToken(token);
  __startPolling(0);
}

void CPollingSession::setAuthToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mtState);
  m_state.token = token;
}

void CPollingSession::checkSessionStatus() {
  // A client without an open connection gets a new poll with a one-step hold (streak 1).
  if (m_bAway.load()) return;
  if (!m_client.IsConnected()) __startPolling(1);
}

long long CPollingSession::getRevision() const {
  std::lock_guard<std::mutex> lock(m_mtState);
  return m_state.revision;
}

void CPollingSession::setRevision(long long revision) {
  std::lock_guard<std::mutex> lock(m_mtState);
  m_state.revision = revision;
  // Setting 0 marks the revision unknown, so the next poll first calls getLastOpRevision.
  m_state.revisionKnown = revision != 0;
}

void CPollingSession::enableFenkEncryption(bool enable) { m_client.EnableCustomEncryption(enable); }

void CPollingSession::__startHealthCheck() {
  // The timer is created once and reused; each Start arms one kHealthCheckInterval (10 s), and
  // OnTimerProc calls Start again on each tick.
  if (m_pHealthCheckTimer == nullptr) m_pHealthCheckTimer = CreateHostTimer(this);
  if (m_pHealthCheckTimer) m_pHealthCheckTimer->Start(kHealthCheckInterval, 1);
}

void CPollingSession::__startPolling(int idleStreak) {
  if (!m_pTasker) return;
  const bool stop = m_bStop.load(), away = m_bAway.load();
  if (stop || away) {
    BRANTEL_LOG(5, "can't start polling, stop : %d, away : %d", stop ? 1 : 0, away ? 1 : 0);
    return;
  }
  // An older task is closed and stopped before the new one is added.
  if (m_pTasker->GetTaskCount() > 0) {
    closeSession(false);
    m_pTasker->StopTask();
  }
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    // A negative streak means the answer brought no new revision. When nothing new has been
    // reported (lastReported equals revision), the streak grows by one: 3 becomes 4, and the next
    // Run holds 4 steps. Otherwise the negative value is stored and Run does not hold. Zero or
    // more is stored as given.
    if (idleStreak >= 0 || m_state.lastReported != m_state.revision)
      m_state.idleStreak = idleStreak;
    else
      ++m_state.idleStreak;
  }
  m_pTasker->AddTask(this);
  // The health check counts its ticks from this poll.
  m_nTickCount = 0;
  __startHealthCheck();
}

void CPollingSession::__startPollingWithoutNews() {
  int streak;
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    // Example: a streak of -1 or 0 gives 1, a streak of 4 gives 5, and a streak of 10 stays at
    // kMaxTime (10).
    streak = std::min(std::max(m_state.idleStreak, 0) + 1, kMaxTime);
  }
  __startPolling(streak);
}

// ---- task thread

void CPollingSession::Run() {
  // The poll works on a copy so that the main thread can change m_state while the request is out;
  // only the revision lookup writes back, and only under the lock.
  State state;
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    state = m_state;
    m_bRunning = true;
  }
  // RunEnd clears m_bRunning and notifies on every return path, the early ones included; __endRun
  // waits for exactly this.
  struct RunEnd {
    CPollingSession* session;
    ~RunEnd() {
      std::lock_guard<std::mutex> lock(session->m_mtState);
      session->m_bRunning = false;
      session->m_cvState.notify_all();
    }
  } runEnd{this};

  std::unique_ptr<Result> result = __poll(state);
  // Null means there is nothing to hand on: stopped, away, closed meanwhile, or no thrift client.
  if (!result) return;
  // Every result, the lookup's failure included, is held back by the idle
  // streak: an answer the next poll follows at once would otherwise let a
  // gateway that keeps answering so drive the polls as fast as it answers.
  if (state.idleStreak > 0) {
    // The hold is capped at kMaxTime (10) steps; a streak of 14, for example, holds 10 steps of
    // m_holdUnit.
    const int delaySeconds = std::min(state.idleStreak, kMaxTime);
    for (int second = 0; second < delaySeconds; ++second) {
      BRANTEL_LOG(3, "polling delay info, count : %d, seconds : %d, delaySeconds : %d, rev:%lld, %lld, %lld, %lld",
                  state.idleStreak, second, delaySeconds, state.revision, state.lastReported, state.globalRevision,
                  state.individualRevision);
      // A new login or logout, the stop flag or away mode ends the hold early. The result is
      // posted anyway, and OnSafeProc drops it when its generation is old.
      if (!__holdStep(state.generation)) break;
    }
  }
  __post(std::move(result));
}

std::unique_ptr<CPollingSession::Result> CPollingSession::__poll(State& state) {
  if (!state.revisionKnown) {
    Brantel::CDataSet failure;
    long long last = __getLastRevision(state, &failure);
    // The lookup is tried twice before the poll gives up.
    if (last == -1) last = __getLastRevision(state, &failure);
    if (last == -1) {
      // Without a revision there is nothing to poll from: the lookup's
      // failure goes to the main thread as the poll's (a lookup that could
      // not be made, or whose answer was -1, as an unknown failure).
      if (!failure.OptionalDataExists(kThriftErrorKey)) failure.AddOptionalData(kThriftErrorKey, -1);
      // A lookup cut short by logout or away mode hands nothing back.
      if (m_bStop.load() || m_bAway.load()) return nullptr;
      return __capture(state, std::move(failure));
    }
    state.revision = last;
    state.revisionKnown = true;
    std::lock_guard<std::mutex> lock(m_mtState);
    // A revision set meanwhile is kept (the next poll starts from it).
    if (m_state.generation == state.generation && !m_state.revisionKnown) {
      m_state.revision = last;
      m_state.revisionKnown = true;
    }
  }

  const std::time_t connectedTime = m_client.GetConnectedTime();
  const std::time_t now = m_clock();
  // A connection older than kConnectionLifetime (46800 s) is closed by force so that the next
  // request opens a new one; otherwise the client is closed without force before each poll.
  if (connectedTime != 0 && now - connectedTime >= kConnectionLifetime) {
    BRANTEL_LOG(9, "[G] hour : %d, elapsedTime : %d, conn : %d, now : %d",
                static_cast<int>((now - connectedTime) / 3600), static_cast<int>(now - connectedTime),
                static_cast<int>(connectedTime), static_cast<int>(now));
    m_client.Close(true);
  } else {
    m_client.Close(false);
  }

  __addCustomHttpHeader(state);
  // Connected is set before the request. closeSession on the main thread clears it, and the check
  // after fetchOps then treats this poll as abandoned.
  m_bConnected.store(true);

  std::unique_ptr<bramso::thriftv1::TalkServiceClient> talk(
      createThriftClient<bramso::thriftv1::TalkServiceClient>(&m_client, kPollPath));
  if (!talk) return nullptr;
  Brantel::CDataSet data(kOperationDataSetBase);
  std::vector<bramso::thriftv1::Operation> operations;
  // Fetches up to kFetchCount (50) operations after state.revision. A failure shows up as
  // kThriftErrorKey in data, which OnSafeProc checks.
  talk->fetchOps(data, operations, state.revision, kFetchCount, state.globalRevision, state.individualRevision);

  const bool connected = m_bConnected.load(), stop = m_bStop.load(), away = m_bAway.load();
  if (!connected || stop || away) {
    BRANTEL_LOG(5, "info, polling stop, conn:%d, stop:%d, away:%d", connected ? 1 : 0, stop ? 1 : 0, away ? 1 : 0);
    return nullptr;
  }
  return __capture(state, std::move(data));
}

bool CPollingSession::__holdStep(uint64_t generation) {
  std::unique_lock<std::mutex> lock(m_mtState);
  // wait_for with a predicate returns true when the predicate held, so a step returns true only
  // when the full m_holdUnit passed undisturbed.
  return !m_cvState.wait_for(lock, m_holdUnit, [&] {
    return m_bStop.load() || m_bAway.load() || m_state.generation != generation;
  });
}

long long CPollingSession::__getLastRevision(const State& state, Brantel::CDataSet* failure) {
  __addCustomHttpHeader(state);
  std::unique_ptr<bramso::thriftv1::TalkServiceClient> talk(
      createThriftClient<bramso::thriftv1::TalkServiceClient>(&m_client, kRevisionPath));
  if (!talk) return -1;
  Brantel::CDataSet data;
  long long revision = talk->getLastOpRevision(data);
  // Even when a number came back, an error key turns the result into -1 and hands the failed
  // dataset to the caller.
  if (data.OptionalDataExists(kThriftErrorKey)) {
    BRANTEL_LOG(5, "getLastOpRevision Failed : %d, %s", data.GetOptionalData(kThriftErrorKey).int32Val(),
                data.GetOptionalData(kThriftMessageKey).toString().c_str());
    revision = -1;
    *failure = std::move(data);
  }
  // The client is closed without force once the lookup is done.
  m_client.Close(false);
  BRANTEL_LOG(5, "--- getLastOpRevision: %lld", revision);
  return revision;
}

void CPollingSession::__addCustomHttpHeader(const State& state) {
  m_client.AddRequestHeader(Brantel::kXKavoCommand, kPollCommandName, true);
  m_client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  m_client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  m_client.AddRequestHeader(Brantel::kKavoAuthHeader, state.token.c_str(), true);
  m_client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  // The time-out comes from the poll's copy of the state, so a time-out learned from a reply
  // applies from the next poll on.
  m_client.SetTimeout(state.pollTimeout);
}

std::unique_ptr<CPollingSession::Result> CPollingSession::__capture(const State& state, Brantel::CDataSet data) {
  std::unique_ptr<Result> result(new Result);
  result->generation = state.generation;
  result->data = std::move(data);
  // Status, error and headers are read on the task thread right after the exchange, because the
  // next poll reuses the same client.
  result->status = m_client.GetResponseCode();
  result->error = m_client.GetErrorInfo();
  result->headers = m_client.GetResponseHeaderCopy();
  return result;
}

void CPollingSession::__post(std::unique_ptr<Result> result) {
  // The session keeps what it posts until it is delivered.
  if (m_pInvoker) m_pInvoker->Invoke(m_posted.Keep(std::move(result)));
}

// ---- main thread

void CPollingSession::OnSafeProc(void* pointer) {
  // Take hands back the result that __post kept, and it is freed when this method returns; null
  // ends the delivery.
  const std::unique_ptr<Result> result = m_posted.Take(pointer);
  if (!result) return;
  if (!m_pInvoker || m_pListener == nullptr) return;
  // A poll of before the last login or logout answers nobody.
  if (!__current(result->generation)) return;

  m_lastError = result->error;
  m_responseHeaders = result->headers;
  __processCustomHeader();
  // Checked again because the token callback in __processCustomHeader may log the session out or
  // in.
  if (!__current(result->generation)) return;

  // 204 and 410 count as answers without news whatever the body holds: the next poll is held one
  // step longer.
  if (result->status == 204 || result->status == 410) {
    __startPollingWithoutNews();
  } else if (result->data.OptionalDataExists(kThriftErrorKey)) {
    __performFailureAction(*result);
  } else {
    __performSuccessAction(*result);
  }
}

bool CPollingSession::__current(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(m_mtState);
  // A stopped session never counts as current, so nothing is delivered after logout, even within
  // the same generation.
  return m_state.generation == generation && !m_bStop.load();
}

void CPollingSession::__processCustomHeader() {
  const int timeout = __extractTimeoutHeader(m_responseHeaders);
  // A time-out of 0 (no header, or T of 30 or less) leaves the current one in place.
  if (timeout > 0) {
    std::lock_guard<std::mutex> lock(m_mtState);
    m_state.pollTimeout = timeout;
  }

  const std::string token = HeaderValue(m_responseHeaders, kNextAccessKey);
  if (!token.empty()) {
    // A new access token closes the connection by force; the next poll sends the new token.
    closeSession(true);
    setAuthToken(token);
    if (m_pListener) m_pListener->OnPollingSessionAccessTokenUpdated(token);
  }

  const std::string info = HeaderValue(m_responseHeaders, kConnectionInfoHeader);
  if (!info.empty()) {
    int value = 0;
    if (!ReadInteger(info, &value)) {
      BRANTEL_LOG(5, "x-fcr is not numeral");
      value = 0;
    }
    // Only a value above the highest seen is reported, so a non-numeric value (read as 0) never
    // is, and the stored value only rises.
    if (value > m_nHighestConnectionInfo) {
      m_nHighestConnectionInfo = value;
      if (m_pListener) m_pListener->OnPollingSessionConnectionInfoUpdated(value);
    }
  }
}

void CPollingSession::__deliver(Brantel::CDataSet& data) {
  if (m_pListener) m_pListener->OnPollingSessionDataReceived(data);
}

void CPollingSession::__performSuccessAction(Result& result) {
  const uint64_t generation = result.generation;
  // The first good answer after the connected flag was cleared reports the session created;
  // failures and closeSession clear the flag, so this repeats after each of them.
  if (!m_bConnected.load()) {
    m_bConnected.store(true);
    m_pListener->OnPollingSessoinCreated();
    if (!__current(generation)) return;
  }

  const Brantel::CVariantList operations = result.data["Response"].listVal();
  int count = 0;
  for (const Brantel::CVariant& item : operations) {
    const Brantel::CVariantMap& operation = item.mapVal();
    const long long revision = Field(operation, OperationKey::kRevision).int64Val();
    {
      std::lock_guard<std::mutex> lock(m_mtState);
      // The revision only rises; an operation with a lower or missing revision (read as 0) leaves
      // it as it is.
      if (revision > m_state.revision) {
        m_state.revision = revision;
        m_state.revisionKnown = true;
      }
    }
    const int type = Field(operation, OperationKey::kType).int32Val();
    // A listener that logged out (or in again) ends the delivery.
    if (type == 0 && !__processUniversalNoti(operation, generation)) return;
    // Type 0 operations are also delivered as dataset 2000, after their event datasets.
    Brantel::CDataSet data(kOperationDataSetBase + type);
    for (auto it = operation.begin(); it != operation.end(); ++it) data.AddData(it->first.c_str(), it->second);
    __deliver(data);
    ++count;
    // A listener that logged out or in during a delivery stops the rest of the batch, and no next
    // poll is scheduled from here.
    if (!__current(generation)) return;
  }
  BRANTEL_LOG(5, "--- distributed operation count : %d", count);

  long long previous, current;
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    previous = m_state.lastReported;
    current = m_state.revision;
  }
  // The next poll: no change since the last report grows the idle streak (-1), a short batch polls
  // at once (0), and a full batch of kFetchCount gets a one-step hold (1).
  if (current == previous)
    __startPolling(-1);
  else if (count < kFetchCount)
    __startPolling(0);
  else
    __startPolling(1);
  // The revision is reported after the next poll is queued; lastReported is updated only when that
  // callback did not log out or in.
  m_pListener->OnPollingSessionRevisionUpdated(previous, current);
  std::lock_guard<std::mutex> lock(m_mtState);
  if (m_state.generation == generation) m_state.lastReported = current;
}

bool CPollingSession::__processUniversalNoti(const Brantel::CVariantMap& operation, uint64_t generation) {
  // The individual event: its revision, then the notification status bits.
  std::vector<std::string> pieces;
  Brantel::split(pieces, Field(operation, OperationKey::kParam1).toString(), kSep);
  // param1 must hold a revision and a status; str_to_num gives 0 for text that is not a number.
  if (pieces.size() >= 2) {
    const long long revision = Brantel::str_to_num(pieces[0].c_str(), 0LL);
    {
      std::lock_guard<std::mutex> lock(m_mtState);
      m_state.individualRevision = revision;
    }
    Brantel::CDataSet data(kIndividualEventDataSet);
    data.AddData(kNotificationStatusKey, Brantel::str_to_num(pieces[1].c_str(), 0LL));
    BRANTEL_LOG(5, "individual event : rev:%lld, data:%s", revision, DataText(data).c_str());
    __deliver(data);
    if (!__current(generation)) return false;
  }

  // The global event: its revision, then key and value pairs.
  const std::string param2 = Field(operation, OperationKey::kParam2).toString();
  pieces.clear();
  Brantel::split(pieces, param2, kSep);
  if (!pieces.empty()) {
    const long long revision = Brantel::str_to_num(pieces[0].c_str(), 0LL);
    {
      std::lock_guard<std::mutex> lock(m_mtState);
      m_state.globalRevision = revision;
    }
    Brantel::CDataSet data(kGlobalEventDataSet);
    // The pieces after the revision pair up as key and value, and a trailing key without a value
    // is dropped: pieces 9, a, 1, b give revision 9 and a=1 only.
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) data.AddData(pieces[i].c_str(), pieces[i + 1]);
    BRANTEL_LOG(5, "global event : rev:%lld, param2:%s, data:%s", revision, param2.c_str(), DataText(data).c_str());
    __deliver(data);
    if (!__current(generation)) return false;
  }
  return true;
}

void CPollingSession::__performFailureAction(Result& result) {
  const int code = result.data.OptionalDataExists(kThriftErrorKey)
                       ? result.data.GetOptionalData(kThriftErrorKey).int32Val()
                       : 0;
  int status = result.status;
  const Brantel::ERROR_INFO& error = result.error;
  const int native = error.nSystemErrorCode;

  // A transport failure with no status and no system error is only logged; no next poll is
  // scheduled from here.
  if (status == 0 && code == 1000 && native == 0) {
    BRANTEL_LOG(5, "TRANSPORT_UNKNOWN, status : %d, thrift error: %d, system error : %d", status, code, native);
    return;
  }
  if (m_pListener == nullptr) return;
  // A TLS short read counts as 503, so it goes through the server-error retries.
  if (Brantel::IsTlsShortRead(error)) status = 503;
  const uint64_t generation = result.generation;

  if (status != 200) {
    m_pListener->OnPollingSessionErrorOccured(status);
    if (!__current(generation)) return;
    // 403 and 420 end the session as unauthorized right after the error is reported.
    if (status == 403 || status == 420) {
      m_pListener->OnPollingSessionFailed(SESSION_CLOSE_UNAUTHORIZED);
      return;
    }
  }

  if (status == 500 || status == 503 || code == 15 || code == 20) {
    BRANTEL_LOG(5, "polling error : http status code : %d, err code : %d", status, code);
    // Server errors count up. The first three retry after a kHoldAfterFailure (10-step) hold. The
    // fourth restarts the count and reports the session failed: service unavailable for 503,
    // server error otherwise.
    if (++m_nErrorCount < kServerErrorRetries) {
      {
        std::lock_guard<std::mutex> lock(m_mtState);
        // With lastReported at 0, the next successful poll reports its revision again, and it does
        // not count as idle unless the revision is 0.
        m_state.lastReported = 0;
      }
      __startPolling(kHoldAfterFailure);
    } else {
      m_nErrorCount = 0;
      m_bConnected.store(false);
      m_pListener->OnPollingSessionFailed(status == 503 ? SESSION_CLOSE_SERVICE_UNAVAILABLE
                                                        : SESSION_CLOSE_SERVER_ERROR);
    }
    return;
  }

  BRANTEL_LOG(5, "polling error : http status code : %d, thrift : %d, brantel : %d, system : %d", status, code,
              error.nErrorCode, native);
  m_nErrorCount = 0;
  m_bConnected.store(false);
  SessionCloseType reason;
  // The values in the order of PollFailureField.
  const bool found = FirstCloseReason(kPollFailures, {code, native, status}, &reason);
  if (found) {
    m_pListener->OnPollingSessionFailed(reason);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    m_state.lastReported = 0;
  }
  __startPolling(kHoldAfterFailure);
}

void CPollingSession::OnTimerProc(const ITimer* timer) {
  if (timer == nullptr || timer != m_pHealthCheckTimer) return;
  ++m_nTickCount;
  int timeout;
  {
    std::lock_guard<std::mutex> lock(m_mtState);
    timeout = m_state.pollTimeout;
  }
  // The poll restarts after timeout/10 ticks of 10 s, at most kMaxHealthCheckTicks (30): a 120 s
  // time-out after 12 ticks, a 55 s one after 5, a 600 s one after 30.
  if (m_nTickCount < timeout / 10 && m_nTickCount < kMaxHealthCheckTicks) {
    m_pHealthCheckTimer->Start(kHealthCheckInterval, 1);
    return;
  }
  BRANTEL_LOG(5, "polling timeout,(can't check the connection status. (restart polling)), %d, %d, %d", timeout / 10,
              timeout, m_nTickCount);
  closeSession(false);
  m_nTickCount = 0;
  // The stalled poll is closed without force and replaced by a poll with a one-step hold.
  __startPolling(1);
}

}  // namespace thrift
}  // namespace kavo

#pragma once
// The polling session: keeps the client up to date with the server's
// operation stream.
//
// It long-polls the talk service's fetchOps on "/P4", one request at a time,
// on its own task-runner thread and its own gateway client. Every returned
// operation becomes a dataset with id 2000 plus the operation's type; an
// end-of-operation notice (type 0) also yields the individual (7001) and
// global (7002) event datasets. The session tracks the revisions, renews the
// access token and the poll time-out from reply headers, restarts a stalled
// poll from a 10-second health-check timer and reports failures as close
// reasons. Its owner (the session service) is its listener.
//
// Threading: every public operation, the timer and the safe invoker's
// deliveries run on the host's main thread; Run (the poll) and the revision
// lookup run on the task-runner thread. What the two share is guarded: the
// stop, away and connected flags are atomics; the token, the revisions, the
// idle streak and the poll time-out are under the state lock, and a poll
// takes a copy of them when it starts. A poll's result travels to the main
// thread with what the poll saw of its exchange (status, error, reply
// headers), so the main thread never reads the client while a newer poll may
// be using it.
//
// Ownership: the listener is not owned; the timer, the safe invoker, the task
// runner and the results posted and not yet delivered are the session's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <Brantel/AsyncTasker.h>
#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/HttpClient.h>
#include <CoreService.h>

#include "QuorvaneExport.h"
#include "gateway/FenkHttpClient.h"
#include "session/PostedResults.h"
#include "session/SessionEvents.h"

namespace kavo {
namespace thrift {

// Dataset ids of the stream: 2000 plus the operation type, and the two event
// datasets of an end-of-operation notice.
constexpr int kOperationDataSetBase = 2000;
constexpr int kIndividualEventDataSet = 7001;
constexpr int kGlobalEventDataSet = 7002;

class CPollingSession : public ISafeInvokerEvent, public ITimerEvent, public Brantel::ITask {
 public:
  CPollingSession();
  virtual ~CPollingSession();
  CPollingSession(const CPollingSession&) = delete;
  CPollingSession& operator=(const CPollingSession&) = delete;

  // The health-check timer (its own only).
  void OnTimerProc(const ITimer* timer) override;
  // Brantel::ITask: one poll; Stop is closeSession(false). The session is
  // never deleted by its task runner.
  void Run() override;
  void Stop() override;
  bool SelfDeletion() override { return true; }

  // Starts polling with the token, from `revision` when it is above 0, else
  // from the revision the session has (from the server's last revision when
  // it has none). Always true.
  bool login(const std::string& token, long long revision);
  // Ends polling until the next login (the poll in progress has ended when
  // it returns); the revisions are cleared except the global and individual
  // ones.
  void logout();
  // Connected flag false, the client closed (by force, or keeping a kept-alive
  // connection), the health check stopped.
  void closeSession(bool force);
  // Away suspends polling (the connection closed by force, the poll in
  // progress ended when it returns); back starts a poll.
  void setAwayMode(bool away);
  bool IsAwayMode() const { return m_bAway.load(); }
  bool IsConnected() const { return m_bConnected.load(); }
  // The poll restarts with the new token.
  void updateAuthToken(const std::string& token);
  // The token for the next poll, nothing restarted.
  void setAuthToken(const std::string& token);
  // Outside away mode, a poll starts when the client has no open connection.
  void checkSessionStatus();
  long long getRevision() const;
  // The revision the next poll starts from; 0 leaves the session without
  // one: the next poll asks the server for its last revision.
  void setRevision(long long revision);
  void enableFenkEncryption(bool enable);
  // The error record of the last poll delivered.
  Brantel::ERROR_INFO& getErrorInfo() { return m_lastError; }
  void setEventListener(IPollingSessionEvent* listener) { m_pListener = listener; }

  // A poll's result, delivered on the main thread.
  void OnSafeProc(void* result) override;

 private:
  friend class CPollingSessionTestAccess;

  // What the state lock guards; a poll works on a copy.
  struct State {
    std::string token;
    long long revision = 0;            // the highest operation revision seen
    // Whether `revision` is one: given above 0 (login, setRevision), taken
    // from the server or raised by an operation. A session without one
    // (new, logged out, or set back to 0) asks the server for its last
    // revision before it polls; once it has one, 0 included (an account
    // whose log is empty), it polls from there, so that an operation logged
    // while no poll was out is fetched rather than skipped.
    bool revisionKnown = false;
    long long lastReported = 0;        // the revision last reported to the listener
    long long globalRevision = 0;      // from end-of-operation notices
    long long individualRevision = 0;  // likewise
    int idleStreak = 0;                // polls without a new revision, or the explicit hold
    int pollTimeout = 120;             // seconds
    uint64_t generation = 0;           // grows at every login and logout
  };

  // A poll's result and what the poll saw of its exchange.
  struct Result {
    uint64_t generation = 0;
    Brantel::CDataSet data;
    int status = 0;
    Brantel::ERROR_INFO error;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  void __startPolling(int idleStreak);
  // The next poll after an answer that brought nothing (no content, gone):
  // held back one step longer than the last, up to the longest hold, whether
  // or not a revision is still to be reported.
  void __startPollingWithoutNews();
  // Ends the poll in progress and waits until it has: its hold is woken and
  // its connection closed by force until the run is over (a request that
  // began just after a close is caught by the next one).
  void __endRun();
  // On the task thread: the poll (after the revision lookup when there is
  // no revision yet); null when there is nothing to hand back.
  std::unique_ptr<Result> __poll(State& state);
  // On the task thread: the server's last revision, -1 when the call failed
  // (the failed call's result is left in `failure`).
  long long __getLastRevision(const State& state, Brantel::CDataSet* failure);
  void __addCustomHttpHeader(const State& state);
  // Waits one hold step; false when the stop or the away flag, or a new
  // login or logout, cut it short.
  bool __holdStep(uint64_t generation);
  std::unique_ptr<Result> __capture(const State& state, Brantel::CDataSet data);
  void __post(std::unique_ptr<Result> result);

  void __processCustomHeader();
  void __performSuccessAction(Result& result);
  void __performFailureAction(Result& result);
  // The event datasets of an end-of-operation notice; false when a listener
  // call logged the session out (or in again).
  bool __processUniversalNoti(const Brantel::CVariantMap& operation, uint64_t generation);
  void __deliver(Brantel::CDataSet& data);
  // The listener is still the one to tell: the session was not logged out
  // or in again by a listener call since `generation`.
  bool __current(uint64_t generation) const;
  void __startHealthCheck();

  CFenkHttpClient m_client;
  IPollingSessionEvent* m_pListener;

  mutable std::mutex m_mtState;
  std::condition_variable m_cvState;  // flags changed, or a run ended
  State m_state;
  bool m_bRunning;  // under m_mtState: Run is in progress

  std::atomic<bool> m_bStop;
  std::atomic<bool> m_bAway;
  std::atomic<bool> m_bConnected;

  // Main thread only.
  std::map<std::string, std::string> m_responseHeaders;
  Brantel::ERROR_INFO m_lastError;
  int m_nErrorCount;
  int m_nHighestConnectionInfo;
  ITimer* m_pHealthCheckTimer;
  int m_nTickCount;

  // Test hooks: the length of one hold step (one second), and the clock that
  // dates the connection.
  std::chrono::milliseconds m_holdUnit;
  std::function<std::time_t()> m_clock;

  CPostedResults<Result> m_posted;

  std::unique_ptr<Brantel::CAsyncTasker> m_pTasker;
  std::unique_ptr<ISafeInvoker> m_pInvoker;
};

}  // namespace thrift
}  // namespace kavo

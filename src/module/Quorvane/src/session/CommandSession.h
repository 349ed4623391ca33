#pragma once
// The command session: keeps every sent command as a pending item until its
// result is final, runs it on one of five workers, decides on each result
// handed back whether it is final, delivers final results to its listener
// and to the command's own callback, renews the access token from a reply
// header, turns failures into session close reasons, and sends failed
// commands again.
//
// Workers: W0 (the dedicated worker, type 0), W1 and W2 (type 1 and every
// type other than 0 and 2), W3 and W4 (REST, type 2). Of a pair the first is
// chosen unless the second's queue is strictly shorter.
//
// Every sent command is answered once, on the main thread: with a result
// handed back, or, when a new login or a logout lets go of it while it is
// still pending, with its own result without a call and the dropped code
// (ResultKeys.h), after the login or logout has returned. Nothing is
// answered once the session is deleted.
//
// What happens to a result handed back (retries: 3 with retry, else 0; each
// result uses one):
//   - final (no "thrift_err_code", or one of the success codes; for REST in
//     addition status 200 or 201), REST status 409, or no retries left:
//     delivered, the item retired;
//   - a Thrift failure that reports a close reason: pending until the next
//     sendPendingCommand (after the session's recovery);
//   - a Thrift failure that reports none, and every REST failure: sent again
//     at once (after a 401 the REST worker waits first).
//
// Threading: every operation runs on the host's main thread (the thread of
// the workers' hand-backs and of the dropped commands' answers); the lists
// have no lock. The listener is not owned.
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <CoreService.h>
#include <Quorvane/Command.h>

#include "session/CommandQueueWorker.h"
#include "session/PostedResults.h"
#include "session/SessionEvents.h"

namespace kavo {
namespace thrift {

class CCommandSession : public ICommandQueueWorkerEvent, public ISafeInvokerEvent {
 public:
  // Retired items kept after delivery.
  static constexpr std::size_t kRetiredItemLimit = 99;
  static constexpr int kRetries = 3;

  CCommandSession();
  virtual ~CCommandSession();
  CCommandSession(const CCommandSession&) = delete;
  CCommandSession& operator=(const CCommandSession&) = delete;

  // False for a null command. Otherwise the session owns the command: it is
  // merged into a pending mergeable command, or queued (at the head of its
  // worker's queue with `front`).
  bool sendCommand(ICommand* command, bool retry, bool front);
  // After an authentication: the workers are reset with the token (kept-alive
  // connections), and every pending item is dropped (answered as dropped).
  // False, with nothing changed, for an empty token.
  bool login(const std::string& token);
  // Workers finalized; token, last error and call history cleared; every
  // pending item is dropped: nothing would ever send it again.
  void logout();
  // Cancels the five workers; pending items stay.
  void closeSession();
  // true: closeSession; false: sendPendingCommand.
  void setAwayMode(bool away);
  // Queues every pending item again, in order, at the back of its worker,
  // except one that a worker still holds.
  void sendPendingCommand();
  // A renewed token, for the session and W0 to W2.
  void updateAuthToken(const std::string& token);
  // The user's mid, for W3 and W4.
  void setUserMid(const std::string& mid);
  // The gateway encryption of W0 to W2 (the REST workers never encrypt).
  void enableFenkEncryption(bool enable);
  void setEventListener(ICommandSessionEvent* listener);
  Brantel::ERROR_INFO* getErrorInfo();
  // Type name to the number of results handed back for it.
  std::map<std::string, int>* getCallHistory();

  // ICommandQueueWorkerEvent: a result handed back by a worker (owned from
  // here on).
  void OnCommandCompleted(CommandItem* item, Brantel::CDataSet* result) override;
  // ISafeInvokerEvent: the answers of the items a login or logout dropped.
  using ISafeInvokerEvent::OnSafeProc;
  void OnSafeProc(void* dropped) override;

  // Inspection, for diagnostics and tests.
  const std::list<CommandItem*>& getPendingItems() const { return m_pendingItems; }
  std::size_t getRetiredCount() const { return m_retiredItems.size(); }
  const std::string& getAuthToken() const { return m_strAccessToken; }
  // Whether any worker holds the item of that uuid, and which one (0 to 4;
  // -1 for none).
  bool isHeld(const std::string& uuid) const { return getHoldingWorker(uuid) >= 0; }
  int getHoldingWorker(const std::string& uuid) const;
  // Whether handing back this result of a gateway (non-REST) command reports
  // a close reason to the listener: a failure that is no final answer and
  // that the failure table classifies.
  bool reportsCloseReason(const Brantel::CDataSet& result) const;
  // The unit of the REST workers' wait after a 401 (one second by default).
  void setRetryDelayUnit(std::chrono::milliseconds unit);

 private:
  // Items that a login or logout let go of, on their way to their answers.
  // A batch never delivered (the session went first) frees them unanswered.
  struct DroppedItems {
    std::list<CommandItem*> items;
    std::string why;
    ~DroppedItems();
  };

  bool __mergeCommand(ICommand* command);
  // Workers finalized; token, last error and call history cleared.
  void __finalizeWorkers();
  // Takes every pending item out and has it answered as dropped on the main
  // thread once the caller has returned.
  void __dropPendingItems(const char* why);
  // Gives a final result to the listener and to the command's own callback.
  void __deliver(CommandItem* item, Brantel::CDataSet& result);
  CCommandQueueWorker* __getWorker(int type);
  // Records the last error, reports the HTTP status and the close reason;
  // returns whether a close reason was reported.
  bool __performFailureAction(ICommand* command, Brantel::CDataSet* result);
  void __deleteCommandItem(CommandItem* item);
  void __clearCommandQueue();
  void __clearOldCommandQueue();
  void __recordCallHistory(CommandItem* item);
  // Queues the pending item of that uuid again at the back of a worker of
  // its type; nothing when it is no longer pending.
  void __resendCommand(const std::string& uuid);
  // Takes the item out of the pending items; null when it is not there.
  CommandItem* __takePending(const std::string& uuid);

  Brantel::ERROR_INFO m_lastError;
  std::string m_strAccessToken;
  std::list<CommandItem*> m_pendingItems;
  std::set<std::string> m_pendingIds;
  std::set<int> m_successCodes;
  std::list<CommandItem*> m_retiredItems;
  ICommandSessionEvent* m_pListener;
  // W0, W1, W2, W3, W4.
  CCommandQueueWorker m_workers[5];
  std::map<std::string, int> m_callHistory;
  CPostedResults<DroppedItems> m_dropped;
  // Delivers the dropped items' answers; without one (no host core) they
  // are freed unanswered, as the workers drop their results then.
  std::unique_ptr<ISafeInvoker> m_pInvoker;
};

}  // namespace thrift
}  // namespace kavo

#include "session/CommandSession.h"

#include <cerrno>
#include <memory>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "Quorvane.h"
#include "command/CommandTypeName.h"
#include "command/ResultKeys.h"
#include "session/CloseReasonTable.h"

namespace kavo {
namespace thrift {

namespace {

// The service error codes with which a failed call is still the command's
// final answer.
constexpr int kSuccessCodes[] = {
    3,   // INVALID_STATE
    4,   // EXCESSIVE_ACCESS
    5,   // NOT_FOUND
    6,   // INVALID_LENGTH
    9,   // INVALID_MID
    10,  // NOT_A_MEMBER
    24,  // UNKNOWN_CHANNEL
    25,  // NO_SUCH_MESSAGE_BOX
    26,  // NOT_AVAILABLE_MESSAGE_BOX
    28,  // NOT_YOUR_MESSAGE
    29,  // MESSAGE_DEFINED_ERROR
    30,  // USER_CANNOT_ACCEPT_PRESENTS
    32,  // USER_NOT_STICKER_OWNER
    33,  // MAINTENANCE_ERROR
    36,  // NOT_FRIEND
    37,  // NOT_ALLOWED_CALL
    38,  // BLOCK_FRIEND
    39,  // INCOMPATIBLE_VOIP_VERSION
    40,  // INVALID_SNS_ACCESS_TOKEN
    42,  // NOT_ALLOWED_ADD_CONTACT
    45,  // INVALID_PIN_CODE
    46,  // NOT_FOUND_IDENTITY_CREDENTIAL
    47,  // EXCEED_FILE_MAX_SIZE
    48,  // EXCEED_DAILY_QUOTA
    49,  // NOT_SUPPORT_SEND_FILE
    50,  // MUST_UPGRADE
    kNotPerformedCode,
};

// The close reason of a failed Thrift command: the first row that matches.
// A failure that matches no row reports none.
enum class CommandFailureField {
  kNativeValue,  // the system error value
  kStatus,       // the HTTP status
  kCode,         // "thrift_err_code"
  kCount,
};
constexpr CloseReasonRow<CommandFailureField> kFailureRows[] = {
    {CommandFailureField::kNativeValue, {ECONNRESET}, 1, SESSION_CLOSE_CONNECTION_RESET},
    {CommandFailureField::kStatus, {400}, 1, SESSION_CLOSE_SERVER_ERROR},
    {CommandFailureField::kStatus, {401, 403, 420}, 3, SESSION_CLOSE_UNAUTHORIZED},
    {CommandFailureField::kStatus, {408, 502}, 2, SESSION_CLOSE_CONNECTION_ERROR},
    {CommandFailureField::kCode, {1, 7, 22}, 3, SESSION_CLOSE_ACCOUNT_UNAVAILABLE},
    {CommandFailureField::kCode, {8, 14}, 2, SESSION_CLOSE_UNAUTHORIZED},
    {CommandFailureField::kCode, {15, 20, -1}, 3, SESSION_CLOSE_SERVER_ERROR},
    {CommandFailureField::kCode, {17, 23}, 2, SESSION_CLOSE_NOT_AUTHENTICATED},
    {CommandFailureField::kCode, {41}, 1, SESSION_CLOSE_SERVICE_UNAVAILABLE},
    // Any other code with a native value.
    {CommandFailureField::kNativeValue, {}, 0, SESSION_CLOSE_CONNECTION_ERROR},
};

// The close reason of a failure, when a row gives one.
bool CloseReasonOf(int status, int code, int native, SessionCloseType* reason) {
  // The values in the order of CommandFailureField.
  return FirstCloseReason(kFailureRows, {native, status, code}, reason);
}

// The peer closed the connection before any answer: a failure that reports
// nothing.
bool ClosedUnanswered(int status, int brantelError) { return status == 0 && brantelError == Brantel::E_KICKOUT; }

// The close reason that a failed Thrift command's result reports, when it
// reports one.
bool FailureCloseReason(const Brantel::CDataSet& result, SessionCloseType* reason) {
  const int status = result.GetOptionalData(kHttpStatusKey).int32Val();
  if (ClosedUnanswered(status, result.GetOptionalData(kBrantelErrorKey).int32Val())) return false;
  return CloseReasonOf(status, result.GetOptionalData(kThriftErrorKey).int32Val(),
                       result.GetOptionalData(kSystemErrorKey).int32Val(), reason);
}

constexpr int kRestConflict = 409;

bool IsRestSuccessStatus(int status) { return status == 200 || status == 201; }

void DeleteItem(CommandItem* item) {
  delete item->command;
  delete item;
}

// What ended the session of a dropped command, in its answer's message.
constexpr char kDroppedByLogin[] = "a new login replaced the session";
constexpr char kDroppedByLogout[] = "the session was logged out";

}  // namespace

CCommandSession::DroppedItems::~DroppedItems() {
  for (CommandItem* item : items) DeleteItem(item);
}

CCommandSession::CCommandSession()
    : m_successCodes(std::begin(kSuccessCodes), std::end(kSuccessCodes)),
      m_pListener(nullptr),
      m_workers{CCommandQueueWorker(kWorkerDedicated), CCommandQueueWorker(kWorkerGeneral),
                CCommandQueueWorker(kWorkerGeneral), CCommandQueueWorker(kWorkerRest),
                CCommandQueueWorker(kWorkerRest)} {
  for (CCommandQueueWorker& worker : m_workers) worker.setEventListener(this);
  m_pInvoker.reset(CreateHostSafeInvoker(this));
}

CCommandSession::~CCommandSession() {
  // Nothing is answered from here on: what is pending or dropped and not yet
  // answered goes unanswered.
  __finalizeWorkers();
  // No worker thread may still be inside an item's command when it is freed.
  for (CCommandQueueWorker& worker : m_workers) worker.waitForCompletion();
  m_pInvoker.reset();
  m_dropped.Clear();
  __clearOldCommandQueue();
  __clearCommandQueue();
}

bool CCommandSession::sendCommand(ICommand* command, bool retry, bool front) {
  if (command == nullptr) return false;
  if (command->isMergeable() && __mergeCommand(command)) {
    delete command;
    return true;
  }
  auto* item = new CommandItem;
  item->uuid = Brantel::create_uuid();
  item->command = command;
  item->retries = retry ? kRetries : 0;
  item->typeName = commandTypeName(*command);
  m_pendingItems.push_back(item);
  m_pendingIds.insert(item->uuid);
  __getWorker(command->getWorkerType())->runAsync(item, front);
  return true;
}

bool CCommandSession::__mergeCommand(ICommand* command) {
  // Only a pending command of the same class answers for the new one: the
  // callback of another class's command would get a result it never asked
  // for.
  const std::string typeName = commandTypeName(*command);
  for (CommandItem* item : m_pendingItems) {
    if (!item->command->isMergeable() || item->typeName != typeName) continue;
    if (command->isCustomCallback()) item->command->addCallback(command->getCallback());
    return true;
  }
  return false;
}

CCommandQueueWorker* CCommandSession::__getWorker(int type) {
  if (type == kWorkerDedicated) return &m_workers[0];
  CCommandQueueWorker* first = type == kWorkerRest ? &m_workers[3] : &m_workers[1];
  CCommandQueueWorker* second = first + 1;
  return second->getQueueCount() < first->getQueueCount() ? second : first;
}

bool CCommandSession::login(const std::string& token) {
  if (token.empty()) {
    BRANTEL_LOG(5, "auth token is empty.");
    return false;
  }
  // The workers let go of every item (a running command ends first) before
  // the items are dropped.
  __finalizeWorkers();
  __dropPendingItems(kDroppedByLogin);
  m_strAccessToken = token;
  for (CCommandQueueWorker& worker : m_workers) worker.initialize(token, true);
  return true;
}

void CCommandSession::logout() {
  __finalizeWorkers();
  // Neither a recovery nor a resend follows a logout, and the next login
  // would drop them: they are dropped now.
  __dropPendingItems(kDroppedByLogout);
}

void CCommandSession::__finalizeWorkers() {
  for (CCommandQueueWorker& worker : m_workers) worker.finalize();
  m_strAccessToken.clear();
  m_lastError = Brantel::ERROR_INFO();
  m_callHistory.clear();
}

void CCommandSession::__dropPendingItems(const char* why) {
  if (m_pendingItems.empty()) return;
  std::unique_ptr<DroppedItems> dropped(new DroppedItems);
  dropped->why = why;
  dropped->items.swap(m_pendingItems);
  m_pendingIds.clear();
  // Answered later, from the main loop: the caller (a login or logout of the
  // session service) finishes what it does before any listener hears of it.
  if (m_pInvoker) m_pInvoker->Invoke(m_dropped.Keep(std::move(dropped)));
}

void CCommandSession::OnSafeProc(void* pointer) {
  const std::unique_ptr<DroppedItems> dropped = m_dropped.Take(pointer);
  if (!dropped) return;
  // Each item leaves the batch before it is answered, so that a listener
  // that logs in or out again meanwhile finds it neither pending nor twice.
  while (!dropped->items.empty() && m_pListener != nullptr) {
    CommandItem* item = dropped->items.front();
    dropped->items.pop_front();
    // The command's own result without a call (its id, and what it records
    // without one), as a command that made no call is answered.
    CKavoDataSet result = item->command->execute(nullptr);
    RecordDropped(result, dropped->why);
    result.AddOptionalData(kHttpStatusKey, 0);
    result.AddOptionalData(kBrantelErrorKey, 0);
    result.AddOptionalData(kSystemErrorKey, 0);
    result.AddOptionalData(kNextAccessHeader, std::string());
    item->retries = -1;
    __deliver(item, result);
    __deleteCommandItem(item);
  }
}

void CCommandSession::__deliver(CommandItem* item, Brantel::CDataSet& result) {
  m_pListener->OnCommandSessionDataReceived(result);
  if (item->command->isCustomCallback()) {
    CKavoDataSet copy(result);
    item->command->executeCustomCallback(copy);
  }
}

void CCommandSession::closeSession() {
  for (CCommandQueueWorker& worker : m_workers) worker.cancel();
}

void CCommandSession::setAwayMode(bool away) {
  if (away) {
    closeSession();
  } else {
    sendPendingCommand();
  }
}

void CCommandSession::sendPendingCommand() {
  for (CommandItem* item : m_pendingItems) {
    // Held by a worker already: queued elsewhere, running, or its hand-back
    // on the way. A second worker would run it twice.
    if (isHeld(item->uuid)) continue;
    __getWorker(item->command->getWorkerType())->runAsync(item, false);
  }
}

int CCommandSession::getHoldingWorker(const std::string& uuid) const {
  for (int i = 0; i < 5; ++i) {
    if (m_workers[i].isHolding(uuid)) return i;
  }
  return -1;
}

void CCommandSession::updateAuthToken(const std::string& token) {
  m_strAccessToken = token;
  for (int i = 0; i < 3; ++i) m_workers[i].updateAuthToken(token);
}

void CCommandSession::setUserMid(const std::string& mid) {
  for (int i = 3; i < 5; ++i) m_workers[i].setUserMid(mid);
}

void CCommandSession::enableFenkEncryption(bool enable) {
  for (int i = 0; i < 3; ++i) m_workers[i].enableFenkEncryption(enable);
}

void CCommandSession::setEventListener(ICommandSessionEvent* listener) { m_pListener = listener; }

Brantel::ERROR_INFO* CCommandSession::getErrorInfo() { return &m_lastError; }

std::map<std::string, int>* CCommandSession::getCallHistory() { return &m_callHistory; }

void CCommandSession::setRetryDelayUnit(std::chrono::milliseconds unit) {
  for (int i = 3; i < 5; ++i) m_workers[i].setRetryDelayUnit(unit);
}

void CCommandSession::OnCommandCompleted(CommandItem* item, Brantel::CDataSet* result) {
  std::unique_ptr<Brantel::CDataSet> owned(result);
  if (item == nullptr || result == nullptr || m_pListener == nullptr) return;
  __recordCallHistory(item);
  if (m_pendingIds.count(item->uuid) == 0) {
    BRANTEL_LOG(9, "commandItem not found");
    return;
  }

  const std::string uuid = item->uuid;
  const std::string next = result->GetOptionalData(kNextAccessHeader).toString();
  if (!next.empty()) {
    updateAuthToken(next);
    m_pListener->OnCommandSessionAccessTokenUpdated(next);
    // The listener may have logged in again, which frees the pending items.
    if (m_pendingIds.count(uuid) == 0) return;
  }

  const int status = result->GetOptionalData(kHttpStatusKey).int32Val();
  const bool failed = result->OptionalDataExists(kThriftErrorKey);
  const int code = result->GetOptionalData(kThriftErrorKey).int32Val();
  ICommand* command = item->command;
  const int type = command->getWorkerType();
  const bool rest = type == kWorkerRest;
  bool ok = !failed || m_successCodes.count(code) != 0;
  if (rest) ok = ok && IsRestSuccessStatus(status);

  // A conflict is the REST command's final answer: trying again changes
  // nothing.
  const bool final = ok || (rest && status == kRestConflict);
  item->retries -= 1;
  const bool deliver = final || item->retries <= 0;
  // A delivered item leaves the pending items before anyone hears of it, so
  // that a listener that sends the pending commands again (after recovery)
  // or logs in again neither queues it a second time nor frees it.
  if (deliver) {
    item->retries = -1;
    __takePending(uuid);
    __deliver(item, *result);
  }
  bool reported = false;
  if (!ok && !rest) reported = __performFailureAction(command, result);
  if (deliver) {
    __deleteCommandItem(item);
  } else if (rest || !reported) {
    // Nothing will send it again for us: no recovery follows a REST failure
    // or a Thrift failure that reports no close reason.
    __resendCommand(uuid);
  }
}

bool CCommandSession::__performFailureAction(ICommand*, Brantel::CDataSet* result) {
  const int status = result->GetOptionalData(kHttpStatusKey).int32Val();
  const int code = result->GetOptionalData(kThriftErrorKey).int32Val();
  m_lastError.nErrorCode = result->GetOptionalData(kBrantelErrorKey).int32Val();
  m_lastError.nSystemErrorCode = result->GetOptionalData(kSystemErrorKey).int32Val();
  m_lastError.strSystemErrorMessage = result->GetOptionalData(kThriftMessageKey).toString();
  BRANTEL_LOG(5, "command error, status_code : %d, thrift : %d, err :%d, sys_err : %d(%s)", status, code,
              m_lastError.nErrorCode, m_lastError.nSystemErrorCode, m_lastError.strSystemErrorMessage.c_str());

  if (ClosedUnanswered(status, m_lastError.nErrorCode)) return false;
  if (status != 200) m_pListener->OnCommandSessionErrorOccured(status);
  SessionCloseType reason;
  if (!FailureCloseReason(*result, &reason)) return false;
  m_pListener->OnCommandSessionFailed(reason);
  return true;
}

bool CCommandSession::reportsCloseReason(const Brantel::CDataSet& result) const {
  if (!result.OptionalDataExists(kThriftErrorKey)) return false;
  const int code = result.GetOptionalData(kThriftErrorKey).int32Val();
  if (m_successCodes.count(code) != 0) return false;
  SessionCloseType reason;
  return FailureCloseReason(result, &reason);
}

void CCommandSession::__recordCallHistory(CommandItem* item) { ++m_callHistory[item->typeName]; }

void CCommandSession::__resendCommand(const std::string& uuid) {
  for (CommandItem* item : m_pendingItems) {
    if (item->uuid != uuid) continue;
    __getWorker(item->command->getWorkerType())->runAsync(item, false);
    return;
  }
}

CommandItem* CCommandSession::__takePending(const std::string& uuid) {
  m_pendingIds.erase(uuid);
  for (auto it = m_pendingItems.begin(); it != m_pendingItems.end(); ++it) {
    if ((*it)->uuid != uuid) continue;
    CommandItem* item = *it;
    m_pendingItems.erase(it);
    return item;
  }
  return nullptr;
}

void CCommandSession::__deleteCommandItem(CommandItem* item) {
  m_retiredItems.push_back(item);
  if (m_retiredItems.size() > kRetiredItemLimit) {
    CommandItem* oldest = m_retiredItems.front();
    m_retiredItems.pop_front();
    DeleteItem(oldest);
  }
}

void CCommandSession::__clearCommandQueue() {
  std::list<CommandItem*> items;
  items.swap(m_pendingItems);
  m_pendingIds.clear();
  for (CommandItem* item : items) DeleteItem(item);
}

void CCommandSession::__clearOldCommandQueue() {
  std::list<CommandItem*> items;
  items.swap(m_retiredItems);
  for (CommandItem* item : items) DeleteItem(item);
}

}  // namespace thrift
}  // namespace kavo

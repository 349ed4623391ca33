// The connection's error record: set-up failures, failures reported with the
// connection's close, and the copies handed to the owner.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"

#include <Brantel/Logger.h>

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

namespace Brantel {

using namespace communicator_io;

// ---------------------------------------------------------------- errors

// A connection that could not even be started (Connect returns false, no
// event follows) is recorded as a connection failure with its reason, so that
// the owner can tell it from success and from a refused certificate (whose
// certificate error is set).
void CCommunicatorCore::_RecordSetupFailure(int native, const std::string& reason) {
  BRANTEL_LOG(9, "ec : %s(%d), sec : %d, sec msg : %s", __get_error_string(E_CONN_FAIL).c_str(), E_CONN_FAIL, native,
              reason.c_str());
  std::lock_guard<std::mutex> lock(m_mtError);
  m_errorInfo.nErrorCode = E_CONN_FAIL;
  m_errorInfo.nSystemErrorCode = native;
  m_errorInfo.strSystemErrorMessage = reason;
  m_errorInfo.nCertificateError = 0;
}

// Called inside a catch block: records the exception being handled, with the
// system error it carries where it carries one (logged by the call below).
void CCommunicatorCore::_RecordCurrentSetupFailure(const char* what) {
  int native = 0;
  std::string reason = what;
  try {
    throw;
  } catch (const std::exception& e) {
    if (const auto* boostError = dynamic_cast<const boost::system::system_error*>(&e))
      native = boostError->code().value();
    else if (const auto* stdError = dynamic_cast<const std::system_error*>(&e))
      native = stdError->code().value();
    else if (dynamic_cast<const std::bad_alloc*>(&e))
      native = ENOMEM;
    reason += std::string(": ") + e.what();
  } catch (...) {
  }
  _RecordSetupFailure(native, reason);
}

ERROR_INFO& CCommunicatorCore::GetErrorInfo() {
  ERROR_INFO& view = t_ioCore == this ? m_ioErrorView : m_errorView;
  std::lock_guard<std::mutex> lock(m_mtError);
  view = m_errorInfo;
  return view;
}

ERROR_INFO CCommunicatorCore::CopyErrorInfo() {
  std::lock_guard<std::mutex> lock(m_mtError);
  return m_errorInfo;
}

void CCommunicatorCore::SetErrorInfo(const ERROR_INFO& info) {
  std::lock_guard<std::mutex> lock(m_mtError);
  m_errorInfo = info;
}

void CCommunicatorCore::SetErrorCode(int code) {
  std::lock_guard<std::mutex> lock(m_mtError);
  m_errorInfo.nErrorCode = code;
}

void CCommunicatorCore::_SetErrorInfo(int code, const boost::system::error_code& ec) {
  // Writes made on the owner's thread completed before this failure.
  if (ConnectionPtr c = _Current()) {
    if (c->io.get_executor().running_in_this_thread()) _DeliverLateEvents(c.get());
  }
  _RecordFailure(code, ec);
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnClose(false);
  if (m_bTls) m_nLastCertError.store(0);
}

// Records a failure, logs it and marks the connection closed; the event is
// the caller's to report.
void CCommunicatorCore::_RecordFailure(int code, const boost::system::error_code& ec) {
  {
    std::lock_guard<std::mutex> lock(m_mtError);
    m_errorInfo.nErrorCode = code;
    m_errorInfo.nSystemErrorCode = ec.value();
    m_errorInfo.strSystemErrorMessage = ec.message();
    m_errorInfo.nCertificateError = m_bTls ? m_nLastCertError.load() : 0;
  }
  if (m_bTls)
    BRANTEL_LOG(9, "ec : %s(%d), tm:%d, sec : %s(%d), sec msg : %s", __get_error_string(code).c_str(), code,
                m_nTimeout.load(), __get_error_string(ec).c_str(), ec.value(), ec.message().c_str());
  else
    BRANTEL_LOG(9, "ec : %s(%d), sec : %s(%d), sec msg : %s", __get_error_string(code).c_str(), code,
                __get_error_string(ec).c_str(), ec.value(), ec.message().c_str());
  m_bConnected.store(false);
}

}  // namespace Brantel

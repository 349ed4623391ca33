// The HTTP client's error record: its own codes over its connection's, and
// the response code callers read from them.
#include <Brantel/HttpClient.h>

#include <mutex>

namespace Brantel {

// The client's own error code, or else its connection's.
int CHttpClient::_RecordedErrorCode() const {
  const std::shared_ptr<ICommunicator> communicator = _Communicator();
  std::lock_guard<std::mutex> lock(m_mtError);
  return _RecordedErrorCodeLocked(communicator.get());
}

int CHttpClient::_RecordedErrorCodeLocked(ICommunicator* communicator) const {
  if (m_errorInfo.nErrorCode != 0 || communicator == nullptr) return m_errorInfo.nErrorCode;
  return communicator->CopyErrorInfo().nErrorCode;
}

// The response side failed (a refused head, a body cut short, undecodable or
// badly framed): recorded as a failed receive, so that GetResponseCode and
// GetErrorInfo say so and no caller takes the exchange for a success. A code
// already recorded (a second Content-Length, a transport failure) stays.
void CHttpClient::_RecordReceiveFailure() {
  const std::shared_ptr<ICommunicator> communicator = _Communicator();
  std::lock_guard<std::mutex> lock(m_mtError);
  if (IsCompleteExchangeCode(_RecordedErrorCodeLocked(communicator.get()))) m_errorInfo.nErrorCode = E_RCV_FAIL;
}


std::shared_ptr<ICommunicator> CHttpClient::_Communicator() const {
  std::lock_guard<std::mutex> lock(m_mtCommunicator);
  return m_spCommunicator;
}

void CHttpClient::_SetCurrentErrorCode(int code) {
  const std::shared_ptr<ICommunicator> communicator = _Communicator();
  std::lock_guard<std::mutex> lock(m_mtError);
  if (m_errorInfo.nErrorCode != 0 || !communicator) {
    m_errorInfo.nErrorCode = code;
  } else {
    communicator->SetErrorCode(code);
  }
}

ERROR_INFO CHttpClient::_CopyErrorInfo() {
  const std::shared_ptr<ICommunicator> communicator = _Communicator();
  std::lock_guard<std::mutex> lock(m_mtError);
  if (m_errorInfo.nErrorCode != 0) {
    if (communicator) {
      const ERROR_INFO other = communicator->CopyErrorInfo();
      m_errorInfo.nSystemErrorCode = other.nSystemErrorCode;
      m_errorInfo.strSystemErrorMessage = other.strSystemErrorMessage;
    }
    return m_errorInfo;
  }
  return communicator ? communicator->CopyErrorInfo() : m_errorInfo;
}

ERROR_INFO& CHttpClient::GetErrorInfo() {
  ERROR_INFO& view = EventScope::IsInside(this) ? m_eventErrorView : m_errorView;
  view = _CopyErrorInfo();
  return view;
}

int CHttpClient::GetResponseCode() const {
  const int code = _RecordedErrorCode();
  switch (code) {
    case E_DNS_FAIL:
    case E_CONN_FAIL:
    case E_RCV_FAIL:
    case E_SND_FAIL:
    // A refused head is a failed receive, whatever its status row said.
    case E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH:
      return 502;
    case E_CONN_TIMEOUT:
    case E_SND_TIMEOUT:
    case E_RCV_TIMEOUT:
      return 408;
    default:
      return m_nStatusCode;
  }
}

}  // namespace Brantel

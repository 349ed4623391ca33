/*
 * Each method of CSSLCommunicator forwards its call to one CCommunicatorCore, made at construction
 * with true and held by m_spCore, so that the core holds the connection, its timers and error
 * state. GetCommunicatorType answers by itself, and the default CA file is a static of the core
 * class, so it is shared by every communicator.
 */
#include <Brantel/SSLCommunicator.h>

#include "net/CommunicatorCore.h"

namespace Brantel {

// Each method below dereferences m_spCore unchecked, relying on it being set here for the object's
// whole life.
CSSLCommunicator::CSSLCommunicator() : m_spCore(std::make_shared<CCommunicatorCore>(true)) {}

// Destruction reports nothing: the handler is dropped before the connection
// is torn down.
CSSLCommunicator::~CSSLCommunicator() { m_spCore->Shutdown(); }

bool CSSLCommunicator::Connect(const char* host, unsigned short port) { return m_spCore->Connect(host, port); }
bool CSSLCommunicator::Close() { return m_spCore->Close(); }
bool CSSLCommunicator::IsConnected() { return m_spCore->IsConnected(); }
bool CSSLCommunicator::Send(CStreamBuffer& buffer) { return m_spCore->Send(buffer); }
bool CSSLCommunicator::SendWithLateEvent(CStreamBuffer& buffer) { return m_spCore->SendWithLateEvent(buffer); }
void CSSLCommunicator::SetTimeout(int seconds) { m_spCore->SetTimeout(seconds); }
ERROR_INFO& CSSLCommunicator::GetErrorInfo() { return m_spCore->GetErrorInfo(); }
void CSSLCommunicator::SetErrorInfo(ERROR_INFO& info) { m_spCore->SetErrorInfo(info); }
ERROR_INFO CSSLCommunicator::CopyErrorInfo() { return m_spCore->CopyErrorInfo(); }
void CSSLCommunicator::SetErrorCode(int code) { m_spCore->SetErrorCode(code); }
void CSSLCommunicator::CloseSocket() { m_spCore->CloseSocket(); }
void CSSLCommunicator::SetCommunicatorEventHandler(ICommunicatorEvent* handler) { m_spCore->SetCommunicatorEventHandler(handler); }
// The core bumps the timer generation on the caller's thread before posting the cancel, so an
// expiry already queued is ignored.
void CSSLCommunicator::CancelTimeoutTimer() { m_spCore->CancelTimeoutTimer(); }
// Does nothing without a current connection; the connect kind uses the connect time-out, send and
// receive the general one.
void CSSLCommunicator::StartTimeoutTimer(int kind) { m_spCore->StartTimeoutTimer(kind); }
COMMUNICATOR_TYPE CSSLCommunicator::GetCommunicatorType() { return COMMUNICATOR_TYPE_SSL; }
bool CSSLCommunicator::GetBandwidthInfo(int& upload, int& download) { return m_spCore->GetBandwidthInfo(upload, download); }
void CSSLCommunicator::EnableBandwidthCheck(bool on) { m_spCore->EnableBandwidthCheck(on); }
void CSSLCommunicator::_CancelBandwidthTimer() { m_spCore->CancelBandwidthTimer(); }
void CSSLCommunicator::_StartBandwidthTimeoutTimer() { m_spCore->StartBandwidthTimer(); }
void CSSLCommunicator::_SetConnectTimeout(int seconds) { m_spCore->SetConnectTimeout(seconds); }

void CSSLCommunicator::SetVerifyPeer(bool verify) { m_spCore->SetVerifyPeer(verify); }
void CSSLCommunicator::SetCAFile(const char* path) { m_spCore->SetCAFile(path); }
// Static: used by each communicator that has no CA file of its own.
void CSSLCommunicator::SetDefaultCAFile(const char* path) { CCommunicatorCore::SetDefaultCAFile(path); }
std::string CSSLCommunicator::GetDefaultCAFile() { return CCommunicatorCore::GetDefaultCAFile(); }

}  // namespace Brantel

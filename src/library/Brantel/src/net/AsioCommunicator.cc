/*
 * A plain TCP communicator that forwards every operation to a shared CCommunicatorCore, plus the
 * factory that builds communicators by type. The factory first asks a process-wide maker function,
 * if one was installed, and only otherwise picks the built-in TCP or SSL class.
 */
#include <Brantel/AsioCommunicator.h>
#include <Brantel/SSLCommunicator.h>

#include "net/CommunicatorCore.h"

#include <atomic>

namespace Brantel {

// The core is made with false passed to it; all connection state, timers and error information
// live there, and this class holds none of its own.
CAsioCommunicator::CAsioCommunicator() : m_spCore(std::make_shared<CCommunicatorCore>(false)) {}

// Destruction reports nothing: the handler is dropped before the connection
// is torn down.
CAsioCommunicator::~CAsioCommunicator() { m_spCore->Shutdown(); }

bool CAsioCommunicator::Connect(const char* host, unsigned short port) { return m_spCore->Connect(host, port); }
bool CAsioCommunicator::Close() { return m_spCore->Close(); }
bool CAsioCommunicator::IsConnected() { return m_spCore->IsConnected(); }
bool CAsioCommunicator::Send(CStreamBuffer& buffer) { return m_spCore->Send(buffer); }
bool CAsioCommunicator::SendWithLateEvent(CStreamBuffer& buffer) { return m_spCore->SendWithLateEvent(buffer); }
void CAsioCommunicator::SetTimeout(int seconds) { m_spCore->SetTimeout(seconds); }
ERROR_INFO& CAsioCommunicator::GetErrorInfo() { return m_spCore->GetErrorInfo(); }
void CAsioCommunicator::SetErrorInfo(ERROR_INFO& info) { m_spCore->SetErrorInfo(info); }
ERROR_INFO CAsioCommunicator::CopyErrorInfo() { return m_spCore->CopyErrorInfo(); }
void CAsioCommunicator::SetErrorCode(int code) { m_spCore->SetErrorCode(code); }
void CAsioCommunicator::CloseSocket() { m_spCore->CloseSocket(); }
void CAsioCommunicator::SetCommunicatorEventHandler(ICommunicatorEvent* handler) { m_spCore->SetCommunicatorEventHandler(handler); }
void CAsioCommunicator::CancelTimeoutTimer() { m_spCore->CancelTimeoutTimer(); }
void CAsioCommunicator::StartTimeoutTimer(int kind) { m_spCore->StartTimeoutTimer(kind); }
// Answered here rather than by the core, so it stays TCP whatever the core was built with.
COMMUNICATOR_TYPE CAsioCommunicator::GetCommunicatorType() { return COMMUNICATOR_TYPE_TCP; }
bool CAsioCommunicator::GetBandwidthInfo(int& upload, int& download) { return m_spCore->GetBandwidthInfo(upload, download); }
void CAsioCommunicator::EnableBandwidthCheck(bool on) { m_spCore->EnableBandwidthCheck(on); }
void CAsioCommunicator::_CancelBandwidthTimer() { m_spCore->CancelBandwidthTimer(); }
void CAsioCommunicator::_StartBandwidthTimeoutTimer() { m_spCore->StartBandwidthTimer(); }
void CAsioCommunicator::_SetConnectTimeout(int seconds) { m_spCore->SetConnectTimeout(seconds); }

namespace {

// Null means no maker is installed; atomic so that SetMaker and CreateCommunicator may run on
// different threads.
std::atomic<CCommunicatorFactory::Maker> g_communicatorMaker{nullptr};

}  // namespace

void CCommunicatorFactory::SetMaker(Maker maker) { g_communicatorMaker.store(maker); }

ICommunicator* CCommunicatorFactory::CreateCommunicator(COMMUNICATOR_TYPE type) {
  // An installed maker's result is returned as it is, even null, and the built-in switch is not
  // consulted.
  if (const Maker maker = g_communicatorMaker.load()) return maker(type);
  switch (type) {
    case COMMUNICATOR_TYPE_TCP: return new CAsioCommunicator();
    case COMMUNICATOR_TYPE_SSL: return new CSSLCommunicator();
  }
  // Any other type gives null; objects from the built-in cases come from new, so the caller must
  // delete them.
  return nullptr;
}

}  // namespace Brantel

#pragma once
// The QR-code login session as the client application calls it, and the
// application's listener of it.
//
// While the application shows a login QR code, the service keeps one long
// poll open to the authentication host; when another device has scanned the
// code, the listeners get the login verifier as a dataset (command id
// kQRVerifierDataSetId, items kKeyOpType and kKeyVerifier, in this order).
// The application then finishes the login with that verifier through the
// session service.
//
// Threading: every operation is called on the application's main thread, and
// every listener call comes on it.
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/InstanceValidator.h>
#include <Brantel/Observer.h>
#include <SharedModule.h>

namespace kavo {

// Item names of the verifier dataset and of the gateway's JSON answer.
inline constexpr char kKeyOpType[] = "opType";
inline constexpr char kKeyVerifier[] = "verifier";
inline constexpr char kKeyResult[] = "result";
inline constexpr char kKeyQRErrorCode[] = "errorCode";

// The command id of the verifier dataset, also its "opType" value.
inline constexpr int kQRVerifierDataSetId = 2500;

// The application's listener. Every operation but Update does nothing unless
// overridden. The liveness token lets the service skip a listener that was
// destroyed without being removed.
class IQRSessionEvent : public Brantel::IBrantelEvent, public Brantel::CInstanceValidator {
 public:
  ~IQRSessionEvent() override {}
  // The verifier dataset.
  bool Update(Brantel::CDataSet& data) override { return true; }
  // Not called by the QR-code session.
  void OnConnectionCreated(const char* host, unsigned short port) override {}
  void OnClose(Brantel::ERROR_INFO& error) override {}
  // The gateway answered the poll with a success status.
  virtual void OnQRSessionCreated() {}
  // The poll ended: 200 or 201 after a verifier, the gateway's error code, or
  // 500 for anything else (an unreadable answer, another HTTP status, a
  // time-out, a network that stayed unreachable).
  virtual void OnQRSessionClosed(int code) {}
};

namespace thrift {

class IQRSessionService : public IService {
 public:
  ~IQRSessionService() override {}
  // Starts polling with the access token sent as "X-Kavo-Access"; a poll in
  // progress is ended first. Always true.
  virtual bool login(const std::string& token) = 0;
  // Ends polling: nothing is delivered afterwards. Always true.
  virtual bool logout() = 0;
  // A listener is held once however often it is added; not owned. False for
  // null (ignored), else true. A listener added or removed during a
  // notification takes part from the next notification on.
  virtual bool addQRSessionEventHandler(IQRSessionEvent* listener) = 0;
  // Null is ignored.
  virtual void removeQRSessionEventHandler(IQRSessionEvent* listener) = 0;
};

}  // namespace thrift
}  // namespace kavo

#pragma once
// The TLS communicator: the ICommunicator contract (Communicator.h) over a
// Boost.Asio TLS stream (OpenSSL), one I/O thread per live connection.
//
// Certificate check (on by default, SetVerifyPeer): the server's chain must
// verify against the system trust store plus the CA file set with SetCAFile
// (or, when none is set, SetDefaultCAFile), and the certificate must name the
// host given to Connect (a DNS name, or an IP address for an address).
// A rejected certificate ends in OnClose with E_CONN_FAIL and the X.509 result
// in ERROR_INFO::nCertificateError (10 expired, 18 self-signed leaf, 19
// self-signed certificate in the chain, 20 unknown issuer, 62 wrong host...).
// The host name must be among the certificate's subject alternative names;
// the subject's common name is never used in their place. The server name is
// sent (SNI) when the host is a name.
// The trusted certificates are loaded once per configuration (check on or
// off, the CA file in effect, the system store's file and folder) and shared
// by the connections made with it. A change takes effect for the next
// Connect: another CA file set, or the CA file or the system store changed
// on disk (another inode, size or time, or, within two seconds of a change,
// other content). Open connections keep what they were made with.
// Protocol floor, set on every connection whatever the system's OpenSSL
// configuration allows: TLS 1.2 at least, security level 2 at least (no keys
// below 112 bits of strength, no MD5 or SHA-1 signatures in the chain), and
// under TLS 1.2 only ECDHE with AES-GCM or ChaCha20-Poly1305. The 25-second
// connect time-out covers resolution, the TCP connect and the handshake.
//
// Ownership and threading as CAsioCommunicator.

#include <Brantel/Communicator.h>
#include <Brantel/Export.h>

#include <memory>
#include <string>

namespace Brantel {

class CCommunicatorCore;

class BRANTEL_API CSSLCommunicator : public ICommunicator {
 public:
  CSSLCommunicator();
  ~CSSLCommunicator() override;
  CSSLCommunicator(const CSSLCommunicator&) = delete;
  CSSLCommunicator& operator=(const CSSLCommunicator&) = delete;

  bool Connect(const char* host, unsigned short port) override;
  bool Close() override;
  bool IsConnected() override;
  bool Send(CStreamBuffer& buffer) override;
  void SetTimeout(int seconds) override;
  ERROR_INFO& GetErrorInfo() override;
  void SetErrorInfo(ERROR_INFO& info) override;
  void CloseSocket() override;
  void SetCommunicatorEventHandler(ICommunicatorEvent* handler) override;
  void CancelTimeoutTimer() override;
  void StartTimeoutTimer(int kind) override;
  COMMUNICATOR_TYPE GetCommunicatorType() override;
  bool GetBandwidthInfo(int& upload, int& download) override;
  void EnableBandwidthCheck(bool on) override;
  void _CancelBandwidthTimer() override;
  void _StartBandwidthTimeoutTimer() override;
  ERROR_INFO CopyErrorInfo() override;
  void SetErrorCode(int code) override;

  // As CAsioCommunicator::SendWithLateEvent: the buffer is encrypted and
  // written on the calling thread, its OnSent coming with the connection's
  // next event.
  bool SendWithLateEvent(CStreamBuffer& buffer);

  // The engine behind this communicator, for the library's HTTP client,
  // which carries some exchanges on its own thread through it.
  CCommunicatorCore* _GetCore() { return m_spCore.get(); }

  // Turns the certificate check on (default) or off; applies from the next
  // Connect. Off accepts any certificate and any host name.
  void SetVerifyPeer(bool verify);
  // A PEM file of further trusted CA certificates for this communicator, in
  // addition to the system trust store; null or empty text clears it. Applies
  // from the next Connect; a file that cannot be loaded makes Connect false,
  // with E_CONN_FAIL, the system error (or the TLS library's) and a message
  // naming the file in GetErrorInfo.
  void SetCAFile(const char* path);
  // The process-wide CA file used by communicators without their own (the
  // HTTP client's TLS connections, for instance). Callable from any thread.
  static void SetDefaultCAFile(const char* path);
  static std::string GetDefaultCAFile();

  // Test hook: the connect time-out in seconds (25 unless set); applies from
  // the next Connect.
  void _SetConnectTimeout(int seconds);

 private:
  std::shared_ptr<CCommunicatorCore> m_spCore;
};

}  // namespace Brantel

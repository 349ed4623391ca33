#pragma once
// What the download and upload queue workers share: one keep-alive HTTP
// connection with the worker as its listener, a safe invoker that brings the
// connection's events to the host's main thread, the access token, and the
// serial number of the current attempt.
//
// Every start takes a new serial number and every post from the connection's
// thread carries the serial it was made under; the main thread drops a post
// whose serial is no longer current, so an attempt that was cancelled or
// replaced meanwhile cannot reach the next one.
//
// Teardown: the HTTP client goes before the invoker (deleting the client
// waits for its connection's thread, which posts through the invoker), and
// before anything the connection's thread writes into: a derived worker
// calls __releaseClient first in its destructor.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include <Brantel/HttpClient.h>
#include <Brantel/InstanceValidator.h>
#include <CoreService.h>

namespace kavo {

class CFileQueueWorkerBase : public ISafeInvokerEvent,
                             public Brantel::IHttpClientEvent,
                             public Brantel::CInstanceValidator {
 public:
  ~CFileQueueWorkerBase() override { __releaseClient(); }
  CFileQueueWorkerBase(const CFileQueueWorkerBase&) = delete;
  CFileQueueWorkerBase& operator=(const CFileQueueWorkerBase&) = delete;

  // Stores the token sent as "X-Kavo-Access" from the next request on (empty:
  // none is sent).
  void initialize(const std::string& token) { m_strToken = token; }
  void updateAuthToken(const std::string& token) { m_strToken = token; }
  bool isConnected() const { return m_pClient && m_pClient->IsConnected(); }

 protected:
  static constexpr int kRequestTimeoutSeconds = 55;
  static constexpr char kAccessHeader[] = "X-Kavo-Access";

  CFileQueueWorkerBase();

  // Deletes the HTTP client, then the invoker; idempotent.
  void __releaseClient() {
    m_pClient.reset();
    m_pInvoker.reset();
  }
  // A new serial for the attempt about to start (or none after a cancel).
  void __nextSerial() { ++m_nSerial; }
  // Pointer-sized values as the invoker carries them.
  static void* __toPointer(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
  static std::uintptr_t __fromPointer(void* value) { return reinterpret_cast<std::uintptr_t>(value); }
  void* __postedSerial() const { return __toPointer(m_nSerial.load()); }
  bool __isCurrent(void* postedSerial) const { return __fromPointer(postedSerial) == m_nSerial.load(); }

  template <std::size_t N>
  static bool __listed(const int (&list)[N], int status) {
    return std::find(std::begin(list), std::end(list), status) != std::end(list);
  }

  std::unique_ptr<Brantel::IHttpClient> m_pClient;
  std::unique_ptr<ISafeInvoker> m_pInvoker;
  std::string m_strToken;
  // Shared with the connection's thread.
  std::atomic<std::uintptr_t> m_nSerial;
  std::atomic<bool> m_bSending;
  std::atomic<int> m_nLastPercent;
};

}  // namespace kavo

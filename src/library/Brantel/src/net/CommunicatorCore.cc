#include "net/CommunicatorCore.h"

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <boost/exception/diagnostic_information.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Brantel {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// Everything of one connection. Created by Connect, shared by the core and the
// connection's I/O thread; handlers refer to it by raw pointer because they
// only ever run inside that thread's run(), which holds a shared pointer.
struct CCommunicatorCore::Connection {
  asio::io_context io;  // first member: destroyed last
  std::string host;
  unsigned short port = 0;
  // Shared with every connection of the same TLS configuration.
  std::shared_ptr<ssl::context> tlsContext;
  // The TLS engine (the stream's SSL object and its buffers) is used by the
  // I/O thread and, for a write made on the owner's thread, by that thread:
  // every use holds this lock. The I/O thread holds it while it starts a TLS
  // operation and while asio runs the operation's steps (through the
  // executor bound to the operation's handler, see GuardEngine); the
  // operation's result is then handled, and events delivered, without it.
  std::mutex engineMutex;
  // Whether the steps of TLS operations were seen to run under engineMutex
  // (checked at the handshake): only then does the owner's thread write.
  std::atomic<bool> engineGuarded{false};
  std::unique_ptr<tcp::socket> socket;
  std::unique_ptr<ssl::stream<tcp::socket>> stream;
  std::unique_ptr<tcp::resolver> resolver;
  std::unique_ptr<asio::steady_timer> timeoutTimer;
  std::unique_ptr<asio::steady_timer> bandwidthTimer;
  tcp::endpoint endpoint;
  // Bumped whenever the time-out timer is restarted or cancelled: an expiry
  // already queued when that happened no longer counts.
  std::atomic<unsigned> timerGeneration{0};
  // The time-out in force, I/O thread only: its kind (-1 when none), the
  // generation it was armed under, and its deadline. A send or receive start
  // does not re-arm the timer when the wait pending is a send or receive wait
  // that expires no later than the new deadline (the usual case, as every
  // start adds the same time-out): only the kind and the deadline move, and
  // the wait, when it expires before the deadline, waits again for the rest.
  // So each request and each read costs no timer system call and no
  // cancelled-wait callback, and the time-out still fires when nothing has
  // started for the set time, with the kind of the most recent start.
  int armedKind = -1;
  unsigned armedGeneration = 0;
  asio::steady_timer::time_point deadline;
  // Set by CloseSocket: nothing of this connection reports anything again.
  std::atomic<bool> closed{false};
  // Under the core's send-queue lock: a write of the queue's front is in
  // flight on the I/O thread; and a write made on the owner's thread whose
  // send time-out has yet to be started on the I/O thread, with its start.
  bool writing = false;
  bool lateSendStart = false;
  asio::steady_timer::time_point lateSendStartAt;
  // Whether a send or receive time-out is armed, readable on any thread: a
  // write made on the owner's thread relies on it to end the connection should
  // nothing follow, and rings the I/O thread when there is none.
  std::atomic<bool> transferTimerArmed{false};
  // The doorbell through which the owner's threads start a write on a ready
  // connection: a pipe whose read end the I/O thread waits on. Writing a byte
  // into it wakes the I/O thread without the I/O service's lock, which a post
  // would hold while it interrupts the I/O thread, so that the woken thread
  // would first block on that lock. Both ends stay open until the connection
  // is destroyed, so a ring from a thread that holds the connection never
  // reaches another file; a close only cancels the wait.
  int doorbellWrite = -1;
  std::unique_ptr<asio::posix::stream_descriptor> doorbell;
  std::atomic<bool> doorbellArmed{false};
  char doorbellBuffer[64];
  char receiveBuffer[kReceiveBufferSize];

  ~Connection() {
    if (doorbellWrite >= 0) ::close(doorbellWrite);
  }
  tcp::socket& Lowest() { return stream ? stream->next_layer() : *socket; }
};

namespace {
// The default CA file is read by connections that may still be starting
// while the process's static objects end (a load in flight at exit): the
// path and its lock are made on first use and never destroyed.
std::mutex& DefaultCAFileLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::string& DefaultCAFile() {
  static std::string* const path = new std::string;
  return *path;
}

bool IsAborted(const boost::system::error_code& ec) { return ec == asio::error::operation_aborted; }

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

// Whether a TLS write only encrypts: the handshake is over and no
// renegotiation is under way (a write could then want to read).
bool EngineAtRest(SSL* ssl) { return SSL_is_init_finished(ssl) && !SSL_renegotiate_pending(ssl); }

// Whether `size` bytes of plain text, encrypted, certainly go into the
// socket's buffer at once: nothing written earlier is still unsent or
// unacknowledged, and the text is small against the buffer. Without a way to
// know, no.
bool FitsWithoutWaiting(asio::ip::tcp::socket& s, int size) {
#ifdef SIOCOUTQ
  constexpr int kMostBytes = 4096;
  int queued = 0;
  return size <= kMostBytes && ::ioctl(s.native_handle(), SIOCOUTQ, &queued) == 0 && queued == 0;
#else
  (void)s;
  (void)size;
  return false;
#endif
}

// Socket options, set on the open socket before it connects: Linux sizes the
// receive window and chooses its scale at connect time, and a buffer shrunk
// after the handshake leaves the peer sending into a window that has closed,
// so downloads crawl on its persist timer.
// The send buffer is held at kSocketBufferSize: upload pacing and the upload
// rate measured by the bandwidth timer follow the data as it leaves the
// buffer. The receive buffer is left to the kernel's automatic tuning: pinned
// at 16 KiB, even when set before the connect, it holds a 256 MiB download
// from a local server to about a third of the rate an unpinned socket gets.
void ApplySocketOptions(asio::ip::tcp::socket& s) {
  boost::system::error_code ignored;
  s.set_option(asio::ip::tcp::no_delay(true), ignored);
  s.set_option(asio::socket_base::send_buffer_size(CCommunicatorCore::kSocketBufferSize), ignored);
}

// The communicator whose I/O loop the running thread runs, if any: its
// events, and what they call back, run there.
thread_local const CCommunicatorCore* t_ioCore = nullptr;

class IoThreadMark {
 public:
  explicit IoThreadMark(const CCommunicatorCore* core) : previous_(t_ioCore) { t_ioCore = core; }
  ~IoThreadMark() { t_ioCore = previous_; }
  IoThreadMark(const IoThreadMark&) = delete;
  IoThreadMark& operator=(const IoThreadMark&) = delete;

 private:
  const CCommunicatorCore* previous_;
};

// The TLS engine lock the running thread holds, if any.
thread_local const std::mutex* t_engineHeld = nullptr;

// Holds a connection's engine lock, unless the running thread holds it
// already (a TLS operation started from a step of another).
class EngineLock {
 public:
  explicit EngineLock(std::mutex& mu) : mu_(t_engineHeld == &mu ? nullptr : &mu), previous_(t_engineHeld) {
    if (mu_ != nullptr) {
      mu_->lock();
      t_engineHeld = mu_;
    }
  }
  ~EngineLock() {
    if (mu_ != nullptr) {
      t_engineHeld = previous_;
      mu_->unlock();
    }
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  std::mutex* mu_;
  const std::mutex* previous_;
};

// The executor of a TLS operation's steps: asio runs each step of the
// operation (its engine calls after each read or write on the socket) through
// the executor associated with the operation's handler, which here runs it on
// the connection's I/O service under the engine lock.
class EngineExecutor {
 public:
  EngineExecutor(asio::io_context::executor_type inner, std::mutex* mu) : inner_(inner), mu_(mu) {}

  asio::execution_context& context() const noexcept { return inner_.context(); }
  void on_work_started() const noexcept { inner_.on_work_started(); }
  void on_work_finished() const noexcept { inner_.on_work_finished(); }
  template <class Function, class Allocator>
  void dispatch(Function&& f, const Allocator& a) const {
    inner_.dispatch(Locked<typename std::decay<Function>::type>{mu_, std::forward<Function>(f)}, a);
  }
  template <class Function, class Allocator>
  void post(Function&& f, const Allocator& a) const {
    inner_.post(Locked<typename std::decay<Function>::type>{mu_, std::forward<Function>(f)}, a);
  }
  template <class Function, class Allocator>
  void defer(Function&& f, const Allocator& a) const {
    inner_.defer(Locked<typename std::decay<Function>::type>{mu_, std::forward<Function>(f)}, a);
  }
  friend bool operator==(const EngineExecutor& a, const EngineExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.mu_ == b.mu_;
  }
  // Asio's executor requirements ask for both comparisons.
  [[maybe_unused]] friend bool operator!=(const EngineExecutor& a, const EngineExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <class Function>
  struct Locked {
    std::mutex* mu;
    Function f;
    void operator()() {
      EngineLock lock(*mu);
      f();
    }
  };

  asio::io_context::executor_type inner_;
  std::mutex* mu_;
};

// The completion handler of a TLS operation: called at the end of the
// operation, under the engine lock, it only defers `done`, which then runs on
// the I/O thread without the lock, told whether the lock was held (that the
// steps ran through EngineExecutor).
template <class Done>
struct EngineGuarded {
  std::mutex* mu;
  asio::io_context* io;
  Done done;

  template <class... Args>
  void operator()(Args... args) {
    const bool guarded = t_engineHeld == mu;
    Done d = std::move(done);
    asio::defer(*io, [d, guarded, args...]() mutable { d(guarded, args...); });
  }
};

template <class Done>
auto GuardEngine(std::mutex& mu, asio::io_context& io, Done done) {
  return asio::bind_executor(EngineExecutor(io.get_executor(), &mu), EngineGuarded<Done>{&mu, &io, std::move(done)});
}
}  // namespace

CCommunicatorCore::CCommunicatorCore(bool tls) : m_bTls(tls) {}

CCommunicatorCore::~CCommunicatorCore() {
  if (m_thread && m_thread->joinable()) m_thread->detach();
}

void CCommunicatorCore::SetDefaultCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(DefaultCAFileLock());
  DefaultCAFile() = path ? path : "";
}

std::string CCommunicatorCore::GetDefaultCAFile() {
  std::lock_guard<std::mutex> lock(DefaultCAFileLock());
  return DefaultCAFile();
}

void CCommunicatorCore::SetCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(m_mtMembers);
  m_strCAFile = path ? path : "";
}

CCommunicatorCore::ConnectionPtr CCommunicatorCore::_Current() {
  std::lock_guard<std::mutex> lock(m_mtMembers);
  return m_spConnection;
}

template <class F>
void CCommunicatorCore::_OnIoThread(Connection* c, F f) {
  if (c->io.get_executor().running_in_this_thread()) {
    f();
  } else if (!c->io.stopped()) {
    asio::post(c->io, f);
  } else {
    // A stopped service starts no more work, but its thread may still be in
    // its last handler while another caller tears it down: the work is done
    // here once that thread has left. Two owners' threads may both get here
    // (one closing after a failure while another tears the client down):
    // the lock lets the work of one run at a time, as on the I/O thread.
    _AwaitThreadOf(c);
    std::lock_guard<std::recursive_mutex> lock(m_mtStoppedIo);
    f();
  }
}

void CCommunicatorCore::_AwaitThreadOf(const Connection* c) {
  std::shared_ptr<ThreadExit> exit;
  {
    std::lock_guard<std::mutex> lock(m_mtThread);
    for (const std::shared_ptr<ThreadExit>& candidate : {m_threadExit, m_threadLeaving}) {
      if (candidate && candidate->connection.get() == c) exit = candidate;
    }
  }
  if (exit && exit->id != std::this_thread::get_id()) WaitForExit(*exit);
}

// ---------------------------------------------------------------- connect

bool CCommunicatorCore::Connect(const char* host, unsigned short port) {
  if (!host) return false;
  if (m_bConnected.load()) {
    BRANTEL_LOG(5, "already connected");
    return false;
  }
  if (m_bTls) m_nLastCertError.store(0);
  if (!_InitializeAsioMember(host, port)) {
    BRANTEL_LOG(5, "_InitializeAsioMember Failed");
    return false;
  }
  try {
    ConnectionPtr c = _Current();
    Connection* cp = c.get();
    // No thread runs this service yet, so starting the resolution here is
    // safe. The resolver runs the lookup on a thread of its own, which it
    // starts here: that start can fail (threads exhausted) and throws.
    c->resolver->async_resolve(host, num_to_str(static_cast<int>(port)),
                               [this, cp](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                 _OnAsioResolveHandler(cp, ec, results);
                               });
  } catch (...) {
    _RecordCurrentSetupFailure("cannot start the resolution");
    _FinalizeAsioMember();
    return false;
  }
  if (!_CreateThread()) {
    BRANTEL_LOG(9, "_CreateThread failed");
    _FinalizeAsioMember();
    return false;
  }
  return true;
}

namespace {

// The floor of every TLS connection, set on the context after the system's
// OpenSSL configuration has been applied to it, so that a configuration that
// allows less changes nothing (one that demands more keeps its demands):
// TLS 1.2 or later; security level 2 or higher, which refuses keys weaker than
// 112 bits and MD5 or SHA-1 signatures in the chain; under TLS 1.2 only
// forward-secret AEAD suites (ECDHE with AES-GCM or ChaCha20-Poly1305). Every
// TLS 1.3 suite is of that kind; the three standard ones are named so that the
// configuration cannot add others.
constexpr const char* kTls12CipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13CipherSuites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr int kMinimumSecurityLevel = 2;

void ApplyTlsPolicy(SSL_CTX* ctx) {
  const long minimum = SSL_CTX_get_min_proto_version(ctx);
  if ((minimum == 0 || minimum < TLS1_2_VERSION) && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    throw std::runtime_error("cannot set the minimum TLS version");
  if (SSL_CTX_set_cipher_list(ctx, kTls12CipherList) != 1 || SSL_CTX_set_ciphersuites(ctx, kTls13CipherSuites) != 1)
    throw std::runtime_error("cannot set the TLS cipher suites");
  if (SSL_CTX_get_security_level(ctx) < kMinimumSecurityLevel)
    SSL_CTX_set_security_level(ctx, kMinimumSecurityLevel);
}

// ---- shared TLS contexts
//
// Loading the trust store (the system's bundle of some 140 CA certificates,
// plus the configured CA file) takes tens of milliseconds: most of what a new
// connection costs. So the TLS context, its trust store included, is built
// once per configuration and shared by every connection made with it.
//
// Why the whole SSL_CTX is shared: OpenSSL 3 lets one SSL_CTX serve SSL
// objects on any number of threads at once as long as nobody changes it after
// its set-up. SSL_new takes a reference (an atomic count) and copies what it
// needs; the X509_STORE locks its own object cache, which the hashed-folder
// lookup fills during verification. Everything that differs between
// connections (the host name to check, the server name sent, the
// verification callback) is set on each connection's SSL object, never on the
// context, and the context caches no client sessions. A context is never
// changed once published; it is freed with the last connection using it.
// Sharing the context rather than only its X509_STORE also spares each
// connection the context's own set-up (algorithm fetches, the policy).
//
// A configuration is: whether certificates are checked, the CA file in effect
// (the communicator's own, else the process-wide default), and the system
// store (OpenSSL's default file and folder, or SSL_CERT_FILE and SSL_CERT_DIR).
// It has changed when the CA file's path differs, or when the status of the CA
// file, the system file or a system folder differs: device, inode, size,
// modification or status-change time. So a file rewritten in place, replaced
// through a rename, removed or created, and a folder where certificates were
// added or removed, all count. File times have a coarse granularity, so a
// file rewritten twice within one tick at the same size may keep its status:
// while a file's times are less than kSettleSeconds old, the bytes it was
// loaded from are kept and every new connection compares them with its
// current content; after that, its status alone tells. New connections use
// the new configuration; connections already open keep the context they were
// made with.
constexpr int kSettleSeconds = 2;
// Configurations kept (the least recently used goes first): a process uses
// one or two; tests use more.
constexpr std::size_t kMaxSharedContexts = 8;

struct FileStatus {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStatus& o) const {
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
  bool operator!=(const FileStatus& o) const { return !(*this == o); }

  // Old enough that any later change gives other times.
  bool Settled(const timespec& now) const {
    const time_t limit = now.tv_sec - kSettleSeconds;
    return !present || (modified.tv_sec < limit && changed.tv_sec < limit);
  }
};

FileStatus StatusOf(const std::string& path) {
  FileStatus status;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return status;
  status.present = true;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.size = st.st_size;
  status.modified = st.st_mtim;
  status.changed = st.st_ctim;
  return status;
}

timespec WallClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// The whole file; false with the system error.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Adds every certificate and CRL of PEM text to the store, as OpenSSL's own
// loading of a CA file does. Returns how many; 0 with the reason queued in the
// TLS library's error queue.
int AddPemToStore(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, const_cast<char*>(""));
  BIO_free(bio);
  if (infos == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      if (X509_STORE_add_cert(store, info->x509) != 1) {
        count = 0;
        break;
      }
      ++count;
    }
    if (info->crl != nullptr) {
      if (X509_STORE_add_crl(store, info->crl) != 1) {
        count = 0;
        break;
      }
      ++count;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (count == 0 && ERR_peek_error() == 0) ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
  return count;
}

// Whether a file name is one that OpenSSL's folder lookup reads: the
// eight-hex-digit hash of a subject name, ".", an optional "r" (a CRL) and
// a decimal sequence number.
bool IsHashedName(const char* name) {
  int i = 0;
  for (; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  if (name[i++] != '.') return false;
  if (name[i] == 'r') ++i;
  if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  for (; name[i] != '\0'; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Adds the certificates and CRLs of every hashed file of a folder (a missing
// folder, or a file that cannot be read or parsed, adds nothing).
void AddHashedFolder(X509_STORE* store, const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsHashedName(entry->d_name)) continue;
    std::string bytes;
    int error = 0;
    if (ReadWholeFile(folder + "/" + entry->d_name, bytes, error)) AddPemToStore(store, bytes);
  }
  ::closedir(dir);
  ERR_clear_error();
}

// The reason of the failed load of a CA file: the system error when the file
// could not be read (ENOENT, EACCES...), else the TLS library's first error.
void DescribeCAFileFailure(const std::string& path, int systemError, int& native, std::string& reason) {
  std::string detail;
  if (systemError != 0) {
    native = systemError;
    detail = std::strerror(systemError);
  } else {
    const unsigned long first = ERR_peek_error();
    native = static_cast<int>(first);
    char text[256] = {0};
    if (first != 0) ERR_error_string_n(first, text, sizeof text);
    detail = first != 0 ? text : "no certificate found";
  }
  ERR_clear_error();
  reason = "cannot read the CA file " + path + ": " + detail;
}

std::string EnvironmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// What a configuration reads. Its files and folders, in the order of their
// statuses: the CA file, the system file, then each system folder.
struct TrustSources {
  bool verify = true;
  std::string caFile;
  std::string systemFile;
  std::string systemFolders;  // ':'-separated, as OpenSSL takes it

  static TrustSources Current(bool verify, const std::string& caFile) {
    TrustSources s;
    s.verify = verify;
    if (!verify) return s;
    s.caFile = caFile;
    s.systemFile = EnvironmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    s.systemFolders = EnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    return s;
  }

  std::string Key() const {
    std::string key(verify ? "1" : "0");
    for (const std::string* part : {&caFile, &systemFile, &systemFolders}) key.append(1, '\0').append(*part);
    return key;
  }

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    if (!verify) return paths;
    paths.push_back(caFile);
    paths.push_back(systemFile);
    std::size_t start = 0;
    while (start <= systemFolders.size()) {
      const std::size_t end = std::min(systemFolders.find(':', start), systemFolders.size());
      if (end > start) paths.push_back(systemFolders.substr(start, end - start));
      start = end + 1;
    }
    return paths;
  }
};
constexpr std::size_t kCAFileIndex = 0;
constexpr std::size_t kSystemFileIndex = 1;

std::vector<FileStatus> StatusesOf(const std::vector<std::string>& paths) {
  std::vector<FileStatus> statuses;
  statuses.reserve(paths.size());
  for (const std::string& path : paths) statuses.push_back(StatusOf(path));
  return statuses;
}

struct SharedContext {
  std::shared_ptr<ssl::context> context;
  std::vector<std::string> paths;
  std::vector<FileStatus> statuses;  // taken before the files were read
  // The bytes loaded from a file (by index in paths) whose status had not
  // settled then; dropped once it has.
  std::map<std::size_t, std::string> unsettled;
};

// One configuration: its lock is held while the context is checked or built,
// so that connections made at once with a new configuration build it once.
struct ContextSlot {
  std::mutex mu;
  std::shared_ptr<SharedContext> shared;  // under mu
  std::uint64_t lastUse = 0;              // under the cache's lock
};

struct ContextCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ContextSlot>> slots;
  std::uint64_t uses = 0;
};

// Made on first use and never destroyed: connections may still start while
// the process's static objects end.
ContextCache& TheContextCache() {
  static ContextCache* const cache = new ContextCache;
  return *cache;
}

std::shared_ptr<ContextSlot> SlotOf(const std::string& key) {
  ContextCache& cache = TheContextCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  std::shared_ptr<ContextSlot>& slot = cache.slots[key];
  if (!slot) slot = std::make_shared<ContextSlot>();
  slot->lastUse = ++cache.uses;
  std::shared_ptr<ContextSlot> found = slot;
  while (cache.slots.size() > kMaxSharedContexts) {
    auto oldest = cache.slots.begin();
    for (auto it = cache.slots.begin(); it != cache.slots.end(); ++it) {
      if (it->second->lastUse < oldest->second->lastUse) oldest = it;
    }
    cache.slots.erase(oldest);
  }
  return found;
}

// Whether the shared context still matches its files: the same statuses, and
// for files loaded while their status was fresh, the same bytes. Files whose
// status has settled since stop being compared. Under the slot's lock.
bool StillCurrent(SharedContext& shared, const std::vector<FileStatus>& statuses) {
  if (statuses != shared.statuses) return false;
  if (shared.unsettled.empty()) return true;
  const timespec now = WallClockNow();
  std::string bytes;
  for (auto it = shared.unsettled.begin(); it != shared.unsettled.end();) {
    int error = 0;
    if (!ReadWholeFile(shared.paths[it->first], bytes, error) || bytes != it->second) return false;
    if (statuses[it->first].Settled(now))
      it = shared.unsettled.erase(it);
    else
      ++it;
  }
  return true;
}

// Fills every stored certificate's cache of decoded extensions (key
// identifiers, constraints, usages). OpenSSL fills it on a certificate's
// first use in a verification and then reads it without a lock: done during
// handshakes on several threads at once, one thread would write what another
// reads. Done here, before the store is shared, it is only ever read.
void CacheCertificateExtensions(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; objects != nullptr && i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
  }
  ERR_clear_error();
}

// Builds the context of a configuration: the library's floor, the check, and
// the trust store read from the given bytes (the system file's, when there is
// one, then the CA file's) and the system folders. Null with the reason when
// the CA file holds no certificate; throws when the context cannot be made.
std::shared_ptr<ssl::context> BuildContext(const TrustSources& sources, const std::string* systemBytes,
                                           const std::string* caBytes, int& native, std::string& reason) {
  // Negotiates the highest protocol version both sides support, within the
  // library's own floor.
  auto context = std::make_shared<ssl::context>(ssl::context::sslv23_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
  SSL_CTX* handle = context->native_handle();
  ApplyTlsPolicy(handle);
  SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
  if (!sources.verify) {
    context->set_verify_mode(ssl::verify_none);
    return context;
  }
  context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  // The system store as OpenSSL's default paths make it: the default file's
  // certificates (a missing or unreadable one is no error) and those of the
  // hashed folders. The folders are read here, whole, rather than through
  // OpenSSL's folder lookup, which adds what it finds to the store during
  // handshakes: the store is shared by connections on many threads, so it is
  // complete before the first of them uses it and is never written again.
  X509_STORE* store = SSL_CTX_get_cert_store(handle);
  ERR_clear_error();
  if (systemBytes != nullptr) AddPemToStore(store, *systemBytes);
  const std::vector<std::string> paths = sources.Paths();
  for (std::size_t i = kSystemFileIndex + 1; i < paths.size(); ++i) AddHashedFolder(store, paths[i]);
  ERR_clear_error();
  if (caBytes != nullptr && AddPemToStore(store, *caBytes) == 0) {
    DescribeCAFileFailure(sources.caFile, 0, native, reason);
    return nullptr;
  }
  CacheCertificateExtensions(store);
  return context;
}

// The shared context of the configuration in effect, built when it has
// changed. Null with the reason when the CA file cannot be loaded (nothing is
// kept then: the next connection tries again); throws when a context cannot be
// made at all.
std::shared_ptr<ssl::context> SharedTlsContext(bool verify, const std::string& caFile, int& native,
                                               std::string& reason) {
  const TrustSources sources = TrustSources::Current(verify, caFile);
  const std::shared_ptr<ContextSlot> slot = SlotOf(sources.Key());
  std::lock_guard<std::mutex> lock(slot->mu);
  std::vector<std::string> paths = sources.Paths();
  std::vector<FileStatus> statuses = StatusesOf(paths);
  if (slot->shared && StillCurrent(*slot->shared, statuses)) return slot->shared->context;

  auto shared = std::make_shared<SharedContext>();
  const timespec now = WallClockNow();
  std::string systemBytes, caBytes;
  bool haveSystem = false, haveCA = false;
  if (verify) {
    int error = 0;
    haveSystem = ReadWholeFile(sources.systemFile, systemBytes, error);
    if (!sources.caFile.empty()) {
      if (!ReadWholeFile(sources.caFile, caBytes, error)) {
        DescribeCAFileFailure(sources.caFile, error, native, reason);
        return nullptr;
      }
      haveCA = true;
    }
  }
  shared->context =
      BuildContext(sources, haveSystem ? &systemBytes : nullptr, haveCA ? &caBytes : nullptr, native, reason);
  if (!shared->context) return nullptr;
  if (haveCA && !statuses[kCAFileIndex].Settled(now)) shared->unsettled[kCAFileIndex] = std::move(caBytes);
  if (haveSystem && !statuses[kSystemFileIndex].Settled(now))
    shared->unsettled[kSystemFileIndex] = std::move(systemBytes);
  shared->paths = std::move(paths);
  shared->statuses = std::move(statuses);
  slot->shared = shared;
  return shared->context;
}

}  // namespace

bool CCommunicatorCore::_InitializeAsioMember(const std::string& host, unsigned short port) {
  _FinalizeAsioMember();
  try {
    auto c = std::make_shared<Connection>();
    c->host = host;
    c->port = port;
    c->timeoutTimer = std::make_unique<asio::steady_timer>(c->io);
    c->bandwidthTimer = std::make_unique<asio::steady_timer>(c->io);
    if (m_bTls) {
      const bool verify = m_bVerifyPeer.load();
      std::string caFile;
      if (verify) {
        {
          std::lock_guard<std::mutex> lock(m_mtMembers);
          caFile = m_strCAFile;
        }
        if (caFile.empty()) caFile = GetDefaultCAFile();
      }
      int native = 0;
      std::string reason;
      c->tlsContext = SharedTlsContext(verify, caFile, native, reason);
      if (!c->tlsContext) {
        _RecordSetupFailure(native, reason);  // logs the reason
        return false;
      }
      c->stream = std::make_unique<ssl::stream<tcp::socket>>(c->io, *c->tlsContext);
      SSL* handle = c->stream->native_handle();
      boost::system::error_code addressError;
      asio::ip::make_address(host, addressError);
      const bool isAddress = !addressError;
      if (!isAddress && SSL_set_tlsext_host_name(handle, host.c_str()) != 1)
        throw std::runtime_error("cannot set the server name");
      if (verify) {
        c->stream->set_verify_callback(
            [this](bool preverified, ssl::verify_context& ctx) { return _OnVerifyCertificate(preverified, ctx); });
        X509_VERIFY_PARAM* param = SSL_get0_param(handle);
        // The name must be among the certificate's subject alternative names:
        // the subject's common name is never taken for the host name.
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        int rc = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (rc != 1) throw std::runtime_error("cannot set the expected host name");
      }
    } else {
      c->socket = std::make_unique<tcp::socket>(c->io);
    }
    c->resolver = std::make_unique<tcp::resolver>(c->io);
    int ends[2];
    if (::pipe(ends) != 0) throw std::system_error(errno, std::system_category(), "cannot make the doorbell");
    c->doorbellWrite = ends[1];
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    c->doorbell = std::make_unique<asio::posix::stream_descriptor>(c->io, ends[0]);
    _ZeroCounters();
    std::lock_guard<std::mutex> lock(m_mtMembers);
    m_spConnection = std::move(c);
    return true;
  } catch (...) {
    _RecordCurrentSetupFailure("cannot set the connection up");
  }
  return false;
}

void CCommunicatorCore::_FinalizeAsioMember() {
  CloseSocket();
  _DestroyThread();
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    m_lateSent.clear();
    m_nFrontWritten = 0;
  }
  try {
    ConnectionPtr released;
    {
      std::lock_guard<std::mutex> lock(m_mtMembers);
      released.swap(m_spConnection);
    }
    // Destroyed here unless a detached thread still holds it.
    released.reset();
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "reset error, %s", e.what());
  }
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  m_sendQueue.clear();
}

bool CCommunicatorCore::_CreateThread() {
  _DestroyThread();
  std::lock_guard<std::mutex> lock(m_mtThread);
  // Connect called from inside an event of the previous connection (the HTTP
  // client's listener starting its next request in OnComplete): that thread
  // is the caller and cannot be joined. It keeps what it uses alive through
  // its own shared pointers and ends by itself once its closed connection has
  // no work left.
  if (m_thread && m_thread->joinable()) m_thread->detach();
  m_thread.reset();
  m_threadExit.reset();
  try {
    std::shared_ptr<CCommunicatorCore> self = shared_from_this();
    ConnectionPtr c = _Current();
    if (!c) return false;
    auto exit = std::make_shared<ThreadExit>();
    m_thread = std::make_unique<std::thread>([self, c, exit]() mutable {
      _RunningProc(std::move(self), std::move(c));
      std::lock_guard<std::mutex> lock(exit->mu);
      exit->done = true;
      exit->cv.notify_all();
    });
    exit->id = m_thread->get_id();
    exit->connection = c;
    m_threadExit = std::move(exit);
    return true;
  } catch (...) {
    m_thread.reset();
    _RecordCurrentSetupFailure("cannot start the connection's thread");
  }
  return false;
}

bool CCommunicatorCore::_DestroyThread() {
  // The thread is taken out under the lock and waited for without it: the
  // thread may be inside an event that closes this communicator itself (an
  // HTTP client ending a connection it does not keep), which comes here and
  // must not wait for the lock while we wait for the thread; it would be
  // left behind after the join's time-out and deliver its event later, into
  // whatever the owner has started since.
  std::unique_ptr<std::thread> thread;
  std::shared_ptr<ThreadExit> exit;
  std::shared_ptr<ThreadExit> leaving;
  {
    std::lock_guard<std::mutex> lock(m_mtThread);
    if (!m_thread) {
      leaving = m_threadLeaving;
    } else if (m_thread->get_id() == std::this_thread::get_id()) {
      return false;
    } else {
      thread = std::move(m_thread);
      exit = std::move(m_threadExit);
      m_threadLeaving = exit;
    }
  }
  if (!thread) {
    // Another caller is tearing the thread down: this one waits for it too,
    // unless it is that thread.
    if (leaving && leaving->id != std::this_thread::get_id()) WaitForExit(*leaving);
    return false;
  }
  // The thread's own connection: the owner may have started another one since.
  const ConnectionPtr c = exit ? exit->connection : _Current();
  try {
    if (c) c->io.stop();
    const bool ended = !exit || WaitForExit(*exit);
    // A thread still inside an event keeps its connection and this core alive
    // through its own shared pointers; it is left to end by itself.
    if (thread->joinable()) {
      if (ended)
        thread->join();
      else
        thread->detach();
    }
    if (c) {
      std::lock_guard<std::mutex> members(m_mtMembers);
      if (m_spConnection == c) m_spConnection.reset();
    }
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  } catch (...) {
    BRANTEL_LOG(9, "unhandled exception");
  }
  std::lock_guard<std::mutex> lock(m_mtThread);
  if (m_threadLeaving == exit) m_threadLeaving.reset();
  return true;
}

bool CCommunicatorCore::WaitForExit(ThreadExit& exit) {
  std::unique_lock<std::mutex> wait(exit.mu);
  return exit.cv.wait_for(wait, std::chrono::seconds(kJoinTimeoutSeconds), [&exit] { return exit.done; });
}

void CCommunicatorCore::_RunningProc(std::shared_ptr<CCommunicatorCore> self, ConnectionPtr c) {
  if (!self || !c) return;
  const IoThreadMark mark(self.get());
  self->_StartTimer(c.get(), COMMUNICATOR_TIMER_CONNECT);
  try {
    c->io.run();
  } catch (const boost::exception& e) {
    BRANTEL_LOG(9, "boost::exception : %s", boost::diagnostic_information(e).c_str());
    self->_SetErrorInfo(E_UNKNOWN, boost::system::error_code(ENETDOWN, boost::system::system_category()));
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
    self->_SetErrorInfo(E_UNKNOWN, boost::system::error_code(ENETDOWN, boost::system::system_category()));
  } catch (...) {
    BRANTEL_LOG(9, "exception : ......");
  }
  if (self->m_bTls) OPENSSL_thread_stop();
}

void CCommunicatorCore::_OnAsioResolveHandler(Connection* c, const boost::system::error_code& ec,
                                              const tcp::resolver::results_type& results) {
  if (IsAborted(ec) || c->closed.load()) return;
  if (ec) {
    if (ec.value() == EBADF && ec.category() == boost::system::system_category() && !m_bConnected.load()) {
      if (m_bTls) BRANTEL_LOG(9, "bad_descriptor, %s", c->host.c_str());
      return;
    }
    _SetErrorInfo(E_DNS_FAIL, ec);
    return;
  }
  if (results.empty()) {
    _SetErrorInfo(E_DNS_FAIL, asio::error::host_not_found);
    return;
  }
  // Only the first address is tried.
  c->endpoint = results.begin()->endpoint();
  tcp::socket& s = c->Lowest();
  boost::system::error_code openError;
  if (!s.is_open()) s.open(c->endpoint.protocol(), openError);
  if (openError) {
    CancelTimeoutTimer();
    _SetErrorInfo(E_CONN_FAIL, openError);
    return;
  }
  ApplySocketOptions(s);
  s.async_connect(c->endpoint, [this, c](const boost::system::error_code& e) { _OnAsioConnectHandler(c, e); });
}

void CCommunicatorCore::_OnAsioConnectHandler(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  // The TLS handshake stays under the connect timer, so a server that never
  // answers the hello cannot hold the connection open for ever; a failed
  // connect ends the timer of either kind, so that its failure is the only
  // report.
  if (!m_bTls || ec) CancelTimeoutTimer();
  if (ec) {
    if (ec.value() == EBADF && ec.category() == boost::system::system_category() && !m_bConnected.load()) {
      BRANTEL_LOG(9, "bad_descriptor, %d, %s", ec.value(), ec.message().c_str());
      return;
    }
    BRANTEL_LOG(9, "ep : %s:%d", c->endpoint.address().to_string().c_str(), c->endpoint.port());
    _SetErrorInfo(E_CONN_FAIL, ec);
    return;
  }
  if (!m_bTls) {
    _OnConnectionReady(c);
    return;
  }
  m_bConnected.store(true);
  EngineLock engine(c->engineMutex);
  c->stream->async_handshake(ssl::stream_base::client,
                             GuardEngine(c->engineMutex, c->io, [this, c](bool guarded, const boost::system::error_code& e) {
                               c->engineGuarded.store(guarded);
                               _OnAsioHandshake(c, e);
                             }));
}

void CCommunicatorCore::_OnAsioHandshake(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  CancelTimeoutTimer();
  if (ec) {
    if (ec.value() == EBADF && ec.category() == boost::system::system_category() && !m_bConnected.load()) {
      BRANTEL_LOG(9, "bad_descriptor");
      return;
    }
    BRANTEL_LOG(9, "_OnAsioHandshake failed");
    _SetErrorInfo(E_CONN_FAIL, ec);
    return;
  }
  _OnConnectionReady(c);
}

void CCommunicatorCore::_OnConnectionReady(Connection* c) {
  _StartBandwidthTimer(c);
  m_bConnected.store(true);
  _ReceiveData(c);
  _WaitDoorbell(c);
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnConnected(c->host.c_str(), c->endpoint.port());
}

bool CCommunicatorCore::_OnVerifyCertificate(bool preverified, ssl::verify_context& ctx) {
  X509_STORE_CTX* store = ctx.native_handle();
  if (!store || !X509_STORE_CTX_get_current_cert(store)) return false;
  const int depth = X509_STORE_CTX_get_error_depth(store);
  const int result = X509_STORE_CTX_get_error(store);
  bool decision = preverified;
  if (result == X509_V_ERR_CERT_HAS_EXPIRED || result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) decision = false;
  BRANTEL_LOG(9, "Verification status, ok:%d, depth:%d, err:%d, %d, %s", decision ? 1 : 0, depth, result, result,
              X509_verify_cert_error_string(result));
  m_nLastCertError.store(result);
  return decision;
}

// ---------------------------------------------------------------- close

bool CCommunicatorCore::Close() {
  CloseSocket();
  return _DestroyThread();
}

void CCommunicatorCore::Shutdown() {
  m_pEventHandler.store(nullptr);
  _FinalizeAsioMember();
}

void CCommunicatorCore::CloseSocket() {
  m_bConnected.store(false);
  ConnectionPtr c = _Current();
  if (c) {
    Connection* cp = c.get();
    cp->closed.store(true);
    ++cp->timerGeneration;
    cp->transferTimerArmed.store(false);
    _OnIoThread(cp, [this, cp] { _CloseSocketOnIoThread(cp); });
  }
  if (m_bTls) m_nLastCertError.store(0);
  _ZeroCounters();
}

void CCommunicatorCore::_CloseSocketOnIoThread(Connection* c) {
  boost::system::error_code ignored;
  c->armedKind = -1;
  if (c->timeoutTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->timeoutTimer->cancel()));
  if (c->bandwidthTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->bandwidthTimer->cancel()));
  if (c->resolver) c->resolver->cancel();
  if (c->doorbell) c->doorbell->cancel(ignored);
  if (!c->socket && !c->stream) return;
  // Under the send-queue lock: the owner's thread may be writing on the
  // socket's descriptor (SendWithLateEvent).
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  tcp::socket& s = c->Lowest();
  if (!s.is_open()) return;
  // Shut down first, then close also when the shutdown failed (as it does
  // while a connect is pending: the close cancels that connect). For TLS no
  // close notification goes out: the socket is gone before the stream's own
  // shutdown would write one.
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

// ---------------------------------------------------------------- send

bool CCommunicatorCore::Send(CStreamBuffer& buffer) {
  const int size = buffer.GetStoredSize();
  ConnectionPtr c = _Current();
  if (!m_bConnected.load() || size <= 0 || !c) {
    BRANTEL_LOG(9, "invalid parameter, conn : %d, data size : %d", m_bConnected.load() ? 1 : 0, size);
    return false;
  }
  bool idle;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    idle = m_sendQueue.empty();
    m_sendQueue.push_back(buffer);
  }
  // The write is started with the queue's lock released: the I/O thread that
  // performs it takes that lock in the write's completion, at once for a
  // small buffer.
  if (idle) _SendData(c.get());
  return true;
}

// Gets the queue's front written on the I/O thread: at once when called
// there, else by waking that thread.
void CCommunicatorCore::_SendData(Connection* c) {
  if (c->io.get_executor().running_in_this_thread()) {
    _WriteFront(c);
    return;
  }
  _WakeWriter(c);
}

// Wakes the I/O thread to write the queue's front and deliver what is due:
// through the doorbell while the connection is ready, else posted.
void CCommunicatorCore::_WakeWriter(Connection* c) {
  if (c->doorbellArmed.load()) {
    const char bell = 1;
    ssize_t n;
    do {
      n = ::write(c->doorbellWrite, &bell, 1);
    } while (n < 0 && errno == EINTR);
    // A full pipe is unread already: the I/O thread will come.
    if (n == 1 || errno == EAGAIN || errno == EWOULDBLOCK) return;
  }
  _OnIoThread(c, [this, c] {
    _DeliverLateEvents(c);
    _WriteFront(c);
  });
}

bool CCommunicatorCore::SendWithLateEvent(CStreamBuffer& buffer) {
  const int size = buffer.GetStoredSize();
  ConnectionPtr c = _Current();
  if (!c || size <= 0 || !m_bConnected.load() || !c->doorbellArmed.load() ||
      (m_bTls && !c->engineGuarded.load()) || c->io.get_executor().running_in_this_thread())
    return Send(buffer);
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    // The TLS engine busy means the I/O thread is awake: it takes the write
    // at once, without a wake-up.
    std::unique_lock<std::mutex> engine(c->engineMutex, std::defer_lock);
    if (!m_sendQueue.empty() || c->writing || c->closed.load() || !c->Lowest().is_open() ||
        (c->stream && (!FitsWithoutWaiting(c->Lowest(), size) || !engine.try_lock() ||
                       !EngineAtRest(c->stream->native_handle())))) {
      const bool idle = m_sendQueue.empty();
      m_sendQueue.push_back(buffer);
      if (!idle) return true;
    } else {
      ssize_t written = 0;
      if (c->stream) {
        // Encrypted and written record by record. The records fit in the
        // socket's buffer, so the write does not wait (a record cut short
        // could not be written later); a failure leaves the rest to the I/O
        // thread, whose write then fails and reports it. With the engine lock
        // held, nothing is in flight on the I/O thread's side: a TLS message
        // it wrote (an alert, a renegotiation's) would still be in the
        // socket's queue, which is empty.
        boost::system::error_code ec;
        while (written < size && !ec)
          written += static_cast<ssize_t>(c->stream->write_some(
              asio::buffer(buffer.GetBuffer() + written, static_cast<std::size_t>(size - written)), ec));
      } else {
        do {
          written =
              ::send(c->socket->native_handle(), buffer.GetBuffer(), static_cast<std::size_t>(size), kSendFlags);
        } while (written < 0 && errno == EINTR);
        // A failed or would-block write is left to the I/O thread, which
        // writes what is left and reports what fails.
        if (written < 0) written = 0;
      }
      m_nBytesWritten += static_cast<int>(written);
      complete = written == size;
      if (complete) {
        m_lateSent.push_back(size);
        c->lateSendStart = true;
        c->lateSendStartAt = asio::steady_timer::clock_type::now();
      } else {
        m_sendQueue.push_back(buffer);
        m_nFrontWritten = static_cast<std::size_t>(written);
      }
    }
  }
  // Written: the connection's next event brings the OnSent, unless no
  // time-out is armed to end it should nothing follow.
  if (!complete || !c->transferTimerArmed.load()) _WakeWriter(c.get());
  return true;
}

// The events of writes made on the owner's thread, and the start of their
// send time-out, before anything else the I/O thread reports. I/O thread.
// The lock is taken every time: a write on the owner's thread records its
// event under it right after the write, and what the I/O thread is about to
// report (a reply, say) may already answer that write.
void CCommunicatorCore::_DeliverLateEvents(Connection* c) {
  std::vector<int> sizes;
  bool start;
  asio::steady_timer::time_point at;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (!m_lateSent.empty()) sizes.swap(m_lateSent);
    start = c->lateSendStart;
    at = c->lateSendStartAt;
    c->lateSendStart = false;
  }
  if (start) _StartTimerFrom(c, COMMUNICATOR_TIMER_SEND, at);
  for (int size : sizes) {
    if (c->closed.load()) return;
    if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnSent(size);
  }
}

// Starts writing the queue's front, unless a write is in flight. I/O thread.
void CCommunicatorCore::_WriteFront(Connection* c) {
  if (c->closed.load() || (!c->socket && !c->stream)) return;
  const char* data;
  std::size_t size;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (c->writing || m_sendQueue.empty()) return;
    data = m_sendQueue.front().GetBuffer() + m_nFrontWritten;
    size = static_cast<std::size_t>(m_sendQueue.front().GetStoredSize()) - m_nFrontWritten;
    c->writing = true;
  }
  _StartTimer(c, COMMUNICATOR_TIMER_SEND);
  if (c->stream) {
    EngineLock engine(c->engineMutex);
    asio::async_write(*c->stream, asio::buffer(data, size),
                      GuardEngine(c->engineMutex, c->io,
                                  [this, c](bool, const boost::system::error_code& ec, std::size_t bytes) {
                                    _OnAsioSendHandler(c, ec, bytes);
                                  }));
    return;
  }
  asio::async_write(*c->socket, asio::buffer(data, size),
                    [this, c](const boost::system::error_code& ec, std::size_t bytes) { _OnAsioSendHandler(c, ec, bytes); });
}

void CCommunicatorCore::_WaitDoorbell(Connection* c) {
  if (c->closed.load() || !c->doorbell) return;
  c->doorbellArmed.store(true);
  c->doorbell->async_read_some(asio::buffer(c->doorbellBuffer, sizeof c->doorbellBuffer),
                               [this, c](const boost::system::error_code& ec, std::size_t) {
                                 if (IsAborted(ec) || c->closed.load()) return;
                                 if (ec) {
                                   // Not expected of a pipe: later writes are posted,
                                   // and a ring that may be lost is answered here.
                                   c->doorbellArmed.store(false);
                                   _WriteFront(c);
                                   return;
                                 }
                                 _DeliverLateEvents(c);
                                 _WriteFront(c);
                                 _WaitDoorbell(c);
                               });
}

void CCommunicatorCore::_OnAsioSendHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes) {
  if (IsAborted(ec) || !m_bConnected.load() || c->closed.load()) return;
  _DeliverLateEvents(c);
  if (ec) {
    // Would-block included: the write did not complete, so the connection
    // cannot go on.
    BRANTEL_LOG(9, "_OnAsioSendHandler failed");
    _SetErrorInfo(E_SND_FAIL, ec);
    return;
  }
  m_nBytesWritten += static_cast<int>(bytes);
  // The buffer's whole size: a part of it may have been written on the
  // owner's thread before.
  int written = static_cast<int>(bytes);
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    c->writing = false;
    if (!m_sendQueue.empty()) {
      written = m_sendQueue.front().GetStoredSize();
      m_sendQueue.pop_front();
    }
    m_nFrontWritten = 0;
  }
  _WriteFront(c);
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnSent(written);
}

// ---------------------------------------------------------------- receive

void CCommunicatorCore::_ReceiveData(Connection* c) {
  if (c->closed.load() || (!c->socket && !c->stream)) return;
  _StartTimer(c, COMMUNICATOR_TIMER_RECEIVE);
  if (c->stream) {
    EngineLock engine(c->engineMutex);
    c->stream->async_read_some(asio::buffer(c->receiveBuffer, kReceiveBufferSize),
                               GuardEngine(c->engineMutex, c->io,
                                           [this, c](bool, const boost::system::error_code& ec, std::size_t bytes) {
                                             _OnAsioRecvHandler(c, ec, bytes);
                                           }));
    return;
  }
  c->socket->async_read_some(
      asio::buffer(c->receiveBuffer, kReceiveBufferSize),
      [this, c](const boost::system::error_code& ec, std::size_t bytes) { _OnAsioRecvHandler(c, ec, bytes); });
}

bool CCommunicatorCore::_IsKickout(const boost::system::error_code& ec) const {
  if (ec == asio::error::eof) return true;
  if (ec.category() == boost::system::system_category() && ec.value() == ESHUTDOWN) return true;
  if (static_cast<unsigned>(ec.value()) == static_cast<unsigned>(E_UNEXPECTED_ERROR)) return true;
  // OpenSSL 3 reports a peer that closed without a close notification as a
  // truncated stream (or an unexpected end of file).
  if (ec == ssl::error::stream_truncated) return true;
  if (ec.category() == asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return true;
  return false;
}

void CCommunicatorCore::_OnAsioRecvHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes) {
  if (!m_bConnected.load() || IsAborted(ec) || c->closed.load()) return;
  _DeliverLateEvents(c);
  if (c->closed.load()) return;
  if (!ec) {
    m_nBytesRead += static_cast<int>(bytes);
    if (ICommunicatorEvent* handler = m_pEventHandler.load())
      handler->OnReceived(c->receiveBuffer, static_cast<int>(bytes));
    _ReceiveData(c);
    return;
  }
  m_bConnected.store(false);
  const int code = _IsKickout(ec) ? E_KICKOUT : E_RCV_FAIL;
  if (m_bTls)
    BRANTEL_LOG(9, "_OnAsioRecvHandler failed, ec : %08X, %d", static_cast<unsigned>(ec.value()), ec.value());
  else
    BRANTEL_LOG(9, "_OnAsioRecvHandler failed, ec.value() : %08X, %d", static_cast<unsigned>(ec.value()), ec.value());
  _SetErrorInfo(code, ec);
}

// ---------------------------------------------------------------- timers

void CCommunicatorCore::StartTimeoutTimer(int kind) {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [this, cp, kind] { _StartTimer(cp, kind); });
}

void CCommunicatorCore::_StartTimer(Connection* c, int kind) {
  _StartTimerFrom(c, kind, asio::steady_timer::clock_type::now());
}

void CCommunicatorCore::_StartTimerFrom(Connection* c, int kind, asio::steady_timer::time_point start) {
  if (!c->timeoutTimer || c->closed.load()) return;
  const int seconds = kind == COMMUNICATOR_TIMER_CONNECT ? m_nConnectTimeout.load() : m_nTimeout.load();
  BRANTEL_LOG(1, "start timer, timeout seconds : %d, timer type : %d", m_bTls ? seconds : m_nTimeout.load(), kind);
  const asio::steady_timer::time_point deadline = start + std::chrono::seconds(seconds);
  const auto isTransfer = [](int k) { return k == COMMUNICATOR_TIMER_SEND || k == COMMUNICATOR_TIMER_RECEIVE; };
  c->transferTimerArmed.store(isTransfer(kind));
  if (isTransfer(kind) && isTransfer(c->armedKind) && c->armedGeneration == c->timerGeneration.load() &&
      deadline >= c->timeoutTimer->expiry()) {
    c->armedKind = kind;
    c->deadline = deadline;
    return;
  }
  const unsigned generation = ++c->timerGeneration;
  c->timeoutTimer->cancel();
  c->timeoutTimer->expires_at(deadline);
  c->deadline = deadline;
  c->armedKind = kind;
  c->armedGeneration = generation;
  _WaitTimer(c, generation);
}

void CCommunicatorCore::_WaitTimer(Connection* c, unsigned generation) {
  c->timeoutTimer->async_wait(
      [this, c, generation](const boost::system::error_code& ec) { _OnAsioTimerHandler(c, generation, ec); });
}

void CCommunicatorCore::CancelTimeoutTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  ++cp->timerGeneration;
  cp->transferTimerArmed.store(false);
  _OnIoThread(cp, [cp] {
    cp->armedKind = -1;
    if (cp->timeoutTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(cp->timeoutTimer->cancel()));
  });
}

void CCommunicatorCore::_OnAsioTimerHandler(Connection* c, unsigned generation, const boost::system::error_code& ec) {
  // An aborted or outdated wait: whoever cancelled or restarted it has already
  // recorded the state of the timer.
  if (IsAborted(ec) || generation != c->timerGeneration.load() || c->closed.load()) return;
  // A write made on the owner's thread since moves the deadline too.
  _DeliverLateEvents(c);
  if (generation != c->timerGeneration.load() || c->closed.load()) return;
  // A wait that expired before its deadline, which later starts moved on:
  // wait for the rest of it.
  if (asio::steady_timer::clock_type::now() < c->deadline) {
    c->timeoutTimer->expires_at(c->deadline);
    _WaitTimer(c, generation);
    return;
  }
  const int kind = c->armedKind;
  c->armedKind = -1;
  c->transferTimerArmed.store(false);
  // CloseSocket for this connection, done here on its own thread.
  m_bConnected.store(false);
  c->closed.store(true);
  ++c->timerGeneration;
  _CloseSocketOnIoThread(c);
  _ZeroCounters();
  int code = 0;
  switch (kind) {
    case COMMUNICATOR_TIMER_CONNECT: code = E_CONN_TIMEOUT; break;
    case COMMUNICATOR_TIMER_SEND: code = E_SND_TIMEOUT; break;
    case COMMUNICATOR_TIMER_RECEIVE: code = E_RCV_TIMEOUT; break;
    default: return;
  }
  _SetErrorInfo(code, boost::system::error_code());
}

// ---------------------------------------------------------------- bandwidth

void CCommunicatorCore::StartBandwidthTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [this, cp] { _StartBandwidthTimer(cp); });
}

void CCommunicatorCore::_StartBandwidthTimer(Connection* c) {
  if (!c->bandwidthTimer || !m_bBandwidthCheck.load() || c->closed.load()) return;
  BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->bandwidthTimer->cancel()));
  c->bandwidthTimer->expires_after(std::chrono::microseconds(1000000));
  c->bandwidthTimer->async_wait(
      [this, c](const boost::system::error_code& ec) { _OnAsioBandwidthTimerHandler(c, ec); });
}

void CCommunicatorCore::CancelBandwidthTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [cp] {
    if (cp->bandwidthTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(cp->bandwidthTimer->cancel()));
  });
}

void CCommunicatorCore::_OnAsioBandwidthTimerHandler(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  const int tick = ++m_nTick;
  // The TLS connection also samples its first second.
  if (tick % 5 == 0 || (m_bTls && tick == 1)) {
    const int written = m_nBytesWritten.load() - m_nBytesWrittenPrev.load();
    const int read = m_nBytesRead.load() - m_nBytesReadPrev.load();
    if (written >= 1024) m_nUploadRate.store(static_cast<int>(static_cast<long long>(written) * 8 / 1024));
    if (read >= 1024) m_nDownloadRate.store(static_cast<int>(static_cast<long long>(read) * 8 / 1024));
    BRANTEL_LOG(5, "bandwidth, upload : %d Kbps, download : %d Kbps", m_nUploadRate.load(), m_nDownloadRate.load());
  }
  m_nBytesWrittenPrev.store(m_nBytesWritten.load());
  m_nBytesReadPrev.store(m_nBytesRead.load());
  _StartBandwidthTimer(c);
}

bool CCommunicatorCore::GetBandwidthInfo(int& upload, int& download) {
  upload = m_nUploadRate.load();
  download = m_nDownloadRate.load();
  return upload != 0 || download != 0;
}

void CCommunicatorCore::_ZeroCounters() {
  m_nBytesWritten.store(0);
  m_nBytesWrittenPrev.store(0);
  m_nUploadRate.store(0);
  m_nBytesRead.store(0);
  m_nBytesReadPrev.store(0);
  m_nDownloadRate.store(0);
  m_nTick.store(0);
}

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
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnClose(false);
  if (m_bTls) m_nLastCertError.store(0);
}

}  // namespace Brantel

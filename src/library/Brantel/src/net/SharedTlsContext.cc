#include "net/SharedTlsContext.h"

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Brantel {

namespace ssl = boost::asio::ssl;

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

}  // namespace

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

}  // namespace Brantel

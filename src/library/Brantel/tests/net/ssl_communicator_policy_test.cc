// The TLS communicator's own floor, whatever the machine's OpenSSL
// configuration allows. This program lowers the process's configuration as a
// permissive openssl.cnf would (any protocol version, every suite, security
// level 0), then connects to a TLS server of its own that offers each thing the
// floor refuses: TLS 1.0 and 1.1, TLS 1.2 suites without forward secrecy or
// without AEAD, an MD5-signed certificate, a 1024-bit RSA key, and a
// certificate that names the host only in its subject's common name.

#include <Brantel/SSLCommunicator.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TempDir.h"
#include "communicator_test_support.h"

using namespace std::chrono_literals;
using communicator_testing::EventRecorder;

namespace {

// ---------------------------------------------------------------- certificates

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// An RSA certificate for `key`, signed by issuer (itself when null) with the
// given digest; alternative names only when given.
Cert Issue(EVP_PKEY* key, const char* common_name, const char* alt_names, bool is_ca, X509* issuer,
           EVP_PKEY* issuer_key, const EVP_MD* digest, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  if (alt_names) AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  EXPECT_GT(X509_sign(cert.get(), issuer_key ? issuer_key : key, digest), 0) << ERR_error_string(ERR_get_error(), nullptr);
  return cert;
}

struct Served {
  std::string certificate;
  std::string key;
};

Served Save(const testing_support::TempDir& dir, const std::string& stem, X509* cert, EVP_PKEY* key) {
  Served files{dir.file(stem + ".pem"), dir.file(stem + ".key")};
  FILE* f = std::fopen(files.certificate.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(files.key.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return files;
}

// A test CA with RSA keys (so that the server may also offer suites with RSA
// key exchange) and its leaves for localhost.
struct Certificates {
  testing_support::TempDir dir;
  std::string ca_file;
  Served good, md5_signed, weak_key, common_name_only;

  Certificates() {
    Key ca_key(EVP_RSA_gen(2048)), leaf_key(EVP_RSA_gen(2048)), weak(EVP_RSA_gen(1024));
    Cert ca = Issue(ca_key.get(), "Brantel Policy Test CA", nullptr, true, nullptr, nullptr, EVP_sha256(), 1);
    ca_file = Save(dir, "ca", ca.get(), ca_key.get()).certificate;
    const char* names = "DNS:localhost";
    Cert leaf = Issue(leaf_key.get(), "localhost", names, false, ca.get(), ca_key.get(), EVP_sha256(), 2);
    Cert md5 = Issue(leaf_key.get(), "localhost", names, false, ca.get(), ca_key.get(), EVP_md5(), 3);
    Cert small = Issue(weak.get(), "localhost", names, false, ca.get(), ca_key.get(), EVP_sha256(), 4);
    Cert cn_only = Issue(leaf_key.get(), "localhost", nullptr, false, ca.get(), ca_key.get(), EVP_sha256(), 5);
    good = Save(dir, "good", leaf.get(), leaf_key.get());
    md5_signed = Save(dir, "md5", md5.get(), leaf_key.get());
    weak_key = Save(dir, "weak", small.get(), weak.get());
    common_name_only = Save(dir, "cn_only", cn_only.get(), leaf_key.get());
  }
};

// ---------------------------------------------------------------- server

struct ServerOffer {
  int min_version;
  int max_version;
  std::string ciphers;  // TLS 1.2 and older
};

// A TLS server on 127.0.0.1 for one connection, at security level 0, offering
// exactly what it is given. It answers "pong" once the handshake is done and
// records the protocol and suite negotiated.
class OneConnectionServer {
 public:
  OneConnectionServer(const Served& served, const ServerOffer& offer) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, offer.min_version);
    SSL_CTX_set_max_proto_version(ctx_, offer.max_version);
    ok_ = SSL_CTX_set_cipher_list(ctx_, (offer.ciphers + ":@SECLEVEL=0").c_str()) == 1 &&
          SSL_CTX_use_certificate_chain_file(ctx_, served.certificate.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, served.key.c_str(), SSL_FILETYPE_PEM) == 1;
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ok_ = ok_ && ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listen_, 4) == 0 && ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~OneConnectionServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  unsigned short port() const { return port_; }
  // What the handshake agreed on, for the messages of failed checks.
  std::string Negotiated() {
    std::lock_guard<std::mutex> lock(mu_);
    return negotiated_;
  }

 private:
  bool WaitReadable(int fd) {
    for (int waited = 0; waited < 15000 && !stop_; waited += 50) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!WaitReadable(listen_)) return;
    int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        negotiated_ = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
      }
      SSL_write(ssl, "pong", 4);
      char byte;
      while (!stop_ && SSL_read(ssl, &byte, 1) > 0) {
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  unsigned short port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string negotiated_;
};

// ---------------------------------------------------------------- fixture

// The connection's first event: connected or closed.
bool WaitForFirstEvent(const EventRecorder& events) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (events.Events().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SSLCommunicatorPolicyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server writes with plain write(): a client gone away must not end
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The process's OpenSSL configuration, as a permissive openssl.cnf sets
    // it: new contexts accept any version, any suite, any key and digest.
    config_dir_ = new testing_support::TempDir();
    const std::string file = config_dir_->file("openssl.cnf");
    std::ofstream(file) << "openssl_conf = test_init\n"
                           "[test_init]\nssl_conf = test_ssl\n"
                           "[test_ssl]\nsystem_default = test_default\n"
                           "[test_default]\nMinProtocol = TLSv1\nCipherString = ALL:@SECLEVEL=0\n";
    lowered_ = CONF_modules_load_file(file.c_str(), nullptr, 0) == 1;
    certs_ = new Certificates();
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete config_dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(lowered_) << "the permissive configuration did not load";
    // The premise: a context made now has the lowered configuration.
    SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_get_security_level(probe), 0);
    ASSERT_EQ(SSL_CTX_get_min_proto_version(probe), TLS1_VERSION);
    SSL_CTX_free(probe);
  }

  static testing_support::TempDir* config_dir_;
  static bool lowered_;
  static Certificates* certs_;
};

testing_support::TempDir* SSLCommunicatorPolicyTest::config_dir_ = nullptr;
bool SSLCommunicatorPolicyTest::lowered_ = false;
Certificates* SSLCommunicatorPolicyTest::certs_ = nullptr;

TEST_F(SSLCommunicatorPolicyTest, OnlyTheFloorIsAccepted) {
  const ServerOffer modern{TLS1_2_VERSION, TLS1_3_VERSION, "ECDHE-RSA-AES128-GCM-SHA256"};
  struct Case {
    const char* name;
    const Served& served;
    ServerOffer offer;
    bool accepted;
    int certificate_error;  // when refused
  } cases[] = {
      {"TLS 1.3", certs_->good, {TLS1_3_VERSION, TLS1_3_VERSION, "ALL"}, true, 0},
      {"TLS 1.2, ECDHE with AES-GCM", certs_->good, {TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384"},
       true, 0},
      {"TLS 1.2, ECDHE with ChaCha20-Poly1305", certs_->good,
       {TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305"}, true, 0},
      {"TLS 1.0 only", certs_->good, {TLS1_VERSION, TLS1_VERSION, "ALL"}, false, 0},
      {"TLS 1.1 only", certs_->good, {TLS1_1_VERSION, TLS1_1_VERSION, "ALL"}, false, 0},
      {"TLS 1.2, RSA key exchange (no forward secrecy)", certs_->good,
       {TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256"}, false, 0},
      {"TLS 1.2, ECDHE with CBC (no AEAD)", certs_->good, {TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA"},
       false, 0},
      {"MD5-signed certificate", certs_->md5_signed, modern, false, X509_V_ERR_CA_MD_TOO_WEAK},
      {"1024-bit RSA key", certs_->weak_key, modern, false, X509_V_ERR_EE_KEY_TOO_SMALL},
      {"host name only in the common name", certs_->common_name_only, modern, false, X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OneConnectionServer server(tc.served, tc.offer);
    ASSERT_TRUE(server.ok()) << ERR_error_string(ERR_get_error(), nullptr);
    EventRecorder events;
    Brantel::CSSLCommunicator comm;
    events.Attach(&comm);
    comm.SetCAFile(certs_->ca_file.c_str());
    ASSERT_TRUE(comm.Connect("localhost", server.port()));
    ASSERT_TRUE(WaitForFirstEvent(events));
    const std::string first = events.Events().front().kind;
    if (first != (tc.accepted ? "connected" : "close")) {
      ADD_FAILURE() << "the connection was " << (tc.accepted ? "refused" : "accepted with ") << server.Negotiated();
      continue;
    }
    if (tc.accepted) {
      EXPECT_TRUE(events.WaitForReceived(4, 10s)) << server.Negotiated();
      EXPECT_EQ(events.Received(), "pong");
      continue;
    }
    EXPECT_EQ(events.Kinds(), std::vector<std::string>{"close"}) << server.Negotiated();
    const auto close = events.FirstClose();
    EXPECT_EQ(close.info.nErrorCode, Brantel::E_CONN_FAIL);
    EXPECT_EQ(close.info.nCertificateError, tc.certificate_error);
  }
}

// The floor holds with the certificate check off as well: the version and the
// suites are the connection's, not the check's.
TEST_F(SSLCommunicatorPolicyTest, FloorHoldsWithoutTheCertificateCheck) {
  struct Case {
    const char* name;
    ServerOffer offer;
  } cases[] = {
      {"TLS 1.0 only", {TLS1_VERSION, TLS1_VERSION, "ALL"}},
      {"TLS 1.2, RSA key exchange", {TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OneConnectionServer server(certs_->good, tc.offer);
    ASSERT_TRUE(server.ok());
    EventRecorder events;
    Brantel::CSSLCommunicator comm;
    events.Attach(&comm);
    comm.SetVerifyPeer(false);
    ASSERT_TRUE(comm.Connect("localhost", server.port()));
    ASSERT_TRUE(WaitForFirstEvent(events));
    EXPECT_EQ(events.Kinds(), std::vector<std::string>{"close"}) << "accepted with " << server.Negotiated();
    EXPECT_EQ(events.FirstClose().info.nErrorCode, Brantel::E_CONN_FAIL);
  }
}

}  // namespace

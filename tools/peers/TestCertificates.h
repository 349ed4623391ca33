#pragma once
// Certificates made at test time with the OpenSSL API, as PEM files in a
// temporary folder removed with the object:
//   ca              a test CA (trust it through its file: ca_file())
//   leaf            signed by the CA, for localhost and 127.0.0.1
//   expired         signed by the CA, for localhost and 127.0.0.1, expired
//   not_yet_valid   signed by the CA, for localhost and 127.0.0.1, valid from
//                   tomorrow
//   self_signed     self-signed, for localhost and 127.0.0.1
//   wrong_host      signed by the CA, for "wrong-host.test" only
//   unknown_issuer  signed by a second CA that nobody trusts, for localhost
//                   and 127.0.0.1 (its file holds leaf and that CA)
// Keys are EC P-256. Making them takes a few milliseconds; a fixture may make
// one set per test suite. Not thread-safe; the files are plain PEM.

#include <memory>
#include <string>

#include "HttpPeer.h"

namespace testing_support {
class TempDir;
}

namespace testing_peers {

struct CertificateFiles {
  std::string certificate;  // PEM chain, leaf first
  std::string private_key;  // PEM key
};

// Options of an HttpPeer that serves TLS with `files` (TestCertificates::leaf(),
// say), and plain HTTP on the same port too when `plain_too` is set.
HttpPeerOptions TlsPeerOptions(const CertificateFiles& files, bool plain_too = false);

class TestCertificates {
 public:
  TestCertificates();  // makes every file; aborts the test program on failure
  ~TestCertificates();

  const std::string& ca_file() const { return ca_.certificate; }
  const CertificateFiles& ca() const { return ca_; }
  const CertificateFiles& leaf() const { return leaf_; }
  const CertificateFiles& expired() const { return expired_; }
  const CertificateFiles& not_yet_valid() const { return not_yet_valid_; }
  const CertificateFiles& self_signed() const { return self_signed_; }
  const CertificateFiles& wrong_host() const { return wrong_host_; }
  const CertificateFiles& unknown_issuer() const { return unknown_issuer_; }
  const std::string& folder() const;

 private:
  std::unique_ptr<testing_support::TempDir> dir_;
  CertificateFiles ca_, leaf_, expired_, not_yet_valid_, self_signed_, wrong_host_, unknown_issuer_;
};

}  // namespace testing_peers

/*
 * Builds a set of test certificates with the OpenSSL API. Each Issued pairs a fresh P-256 key with
 * a version 3 certificate that Issue fills in and signs, with the issuer's key or, when there is
 * no issuer, with its own. The constructor issues a CA, a second unrelated CA, and leaf
 * certificates that differ in validity window, signer or names. Write then stores each one as a
 * PEM certificate file and a PEM key file in the temporary folder held by dir_. Any OpenSSL
 * failure aborts the process through Check.
 */
#include "TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "TempDir.h"

namespace testing_peers {
namespace {

// Owns one key and one certificate and frees both on scope exit, so the constructor's locals
// release everything once the files are written.
struct Issued {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Issued() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Aborts instead of throwing, so a failure while building ends the test program and prints the
// name of the failing step.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "TestCertificates: %s failed\n", what);
    std::abort();
  }
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing issuer and subject here lets the "hash" subject key identifier and the "keyid:always"
  // authority key identifier be taken from the right certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer` (itself when null). Validity in
// seconds relative to now.
void Issue(Issued& out, const char* common_name, const char* subject_alt_names, bool is_ca,
           const Issued* issuer, long not_before, long not_after, long serial) {
  out.key = NewKey();
  out.cert = X509_new();
  Check(out.cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means an X.509 version 3 certificate, which is needed for the
  // extensions added below.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  // Offsets are seconds from now. For example, expired uses -30 * kDay and -kDay, a window that
  // closed one day ago.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), not_before);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), not_after);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brantel Test"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  X509* signer = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer));
  if (is_ca) {
    AddExtension(out.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(out.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(out.cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(out.cert, signer, NID_ext_key_usage, "serverAuth");
  }
  AddExtension(out.cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(out.cert, signer, NID_authority_key_identifier, "keyid:always");
  if (subject_alt_names) AddExtension(out.cert, signer, NID_subject_alt_name, subject_alt_names);
  Check(X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) > 0, "X509_sign");
}

void Save(const Issued& issued, const Issued* chain_ca, const std::string& cert_path,
          const std::string& key_path) {
  FILE* f = std::fopen(cert_path.c_str(), "w");
  Check(f != nullptr, "fopen certificate");
  Check(PEM_write_X509(f, issued.cert) == 1, "PEM_write_X509");
  // The CA goes after the leaf, so the file holds the chain leaf first, as unknown_issuer's file
  // does.
  if (chain_ca) Check(PEM_write_X509(f, chain_ca->cert) == 1, "PEM_write_X509 chain");
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  Check(f != nullptr, "fopen key");
  Check(PEM_write_PrivateKey(f, issued.key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_PrivateKey");
  std::fclose(f);
}

CertificateFiles Write(testing_support::TempDir& dir, const char* stem, const Issued& issued,
                       const Issued* chain_ca = nullptr) {
  CertificateFiles files{dir.file(std::string(stem) + ".pem"), dir.file(std::string(stem) + ".key")};
  Save(issued, chain_ca, files.certificate, files.private_key);
  return files;
}

constexpr long kDay = 24 * 3600;
constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";

}  // namespace

TestCertificates::TestCertificates() : dir_(std::make_unique<testing_support::TempDir>()) {
  Issued ca, leaf, expired, not_yet_valid, self_signed, wrong_host, other_ca, unknown;
  // The CA is issued before the leaves that need its key and certificate. Every certificate gets a
  // distinct serial.
  Issue(ca, "Brantel Test CA", nullptr, true, nullptr, -kDay, 30 * kDay, 1);
  Issue(leaf, "localhost", kLocalNames, false, &ca, -kDay, 30 * kDay, 2);
  Issue(expired, "localhost", kLocalNames, false, &ca, -30 * kDay, -kDay, 3);
  Issue(not_yet_valid, "localhost", kLocalNames, false, &ca, kDay, 30 * kDay, 8);
  Issue(self_signed, "localhost", kLocalNames, false, nullptr, -kDay, 30 * kDay, 4);
  Issue(wrong_host, "wrong-host.test", "DNS:wrong-host.test", false, &ca, -kDay, 30 * kDay, 5);
  // other_ca gets no file of its own. It appears only inside unknown_issuer's chain, so a client
  // has nothing to trust it through.
  Issue(other_ca, "Brantel Other CA", nullptr, true, nullptr, -kDay, 30 * kDay, 6);
  Issue(unknown, "localhost", kLocalNames, false, &other_ca, -kDay, 30 * kDay, 7);
  ca_ = Write(*dir_, "ca", ca);
  leaf_ = Write(*dir_, "leaf", leaf);
  expired_ = Write(*dir_, "expired", expired);
  not_yet_valid_ = Write(*dir_, "not_yet_valid", not_yet_valid);
  self_signed_ = Write(*dir_, "self_signed", self_signed);
  wrong_host_ = Write(*dir_, "wrong_host", wrong_host);
  unknown_issuer_ = Write(*dir_, "unknown_issuer", unknown, &other_ca);
}

TestCertificates::~TestCertificates() = default;

const std::string& TestCertificates::folder() const { return dir_->path(); }

// Copies the file paths into the options and passes plain_too through unchanged.
HttpPeerOptions TlsPeerOptions(const CertificateFiles& files, bool plain_too) {
  HttpPeerOptions options;
  options.certificate_file = files.certificate;
  options.private_key_file = files.private_key;
  options.plain_too = plain_too;
  return options;
}

}  // namespace testing_peers

#pragma once
// What the benchmarks against libcurl share: one nginx serving plain HTTP and
// one serving TLS with certificates made for the run (compression off, so
// both sides move the same bytes), and a trust bundle with which libcurl
// trusts what our side trusts: the system's store and the test CA.
#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <NginxFixture.h>
#include <TestCertificates.h>

namespace bench_nginx {

// The trust of libcurl, the same as ours. Our TLS connections trust the
// system store (OpenSSL's default certificate file, which on Debian is the
// bundle /etc/ssl/certs/ca-certificates.crt, plus the hashed folder
// /etc/ssl/certs holding the same certificates) plus the CA file set with
// SetDefaultCAFile. libcurl gets one PEM file holding that system bundle
// followed by the test CA (CURLOPT_CAINFO), and no CA folder (CURLOPT_CAPATH
// cleared): the certificates it trusts are the same, it parses the same
// bundle plus the same CA, and, as its CA cache (CURLOPT_CA_CACHE_TIMEOUT,
// on by default) only applies to a store that comes from a CA file alone,
// it keeps its loaded store between connections, as we keep ours.
//
// The system's trust store followed by the test CA, written to one PEM file
// in `folder` (libcurl reads one CA file); its path, or empty text when a
// file cannot be read or written.
inline std::string MakeCurlBundle(const std::string& folder, const std::string& caFile) {
  const char* env = std::getenv(X509_get_default_cert_file_env());
  const std::string system = env != nullptr && *env != '\0' ? env : X509_get_default_cert_file();
  std::ifstream systemIn(system, std::ios::binary);
  std::ifstream caIn(caFile, std::ios::binary);
  if (!systemIn || !caIn) return std::string();
  std::stringstream all;
  all << systemIn.rdbuf() << "\n" << caIn.rdbuf();
  const std::string path = folder + "/system-and-test-ca.pem";
  std::ofstream out(path, std::ios::binary);
  out << all.str();
  return out ? path : std::string();
}

// libcurl verifies the peer and its name against that bundle alone (no CA
// folder).
inline void SetCurlTrust(CURL* curl, const std::string& bundle) {
  curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

struct Servers {
  std::unique_ptr<testing_peers::TestCertificates> certificates;
  std::unique_ptr<testing_peers::NginxServer> plain;
  std::unique_ptr<testing_peers::NginxServer> secure;
  // The system's trust store plus the test CA, in one PEM file, for libcurl.
  std::string curlBundle;

  // Makes the certificates and the bundle and starts both servers; false,
  // with the reason on stderr, when something fails.
  bool Start() {
    certificates.reset(new testing_peers::TestCertificates());
    testing_peers::NginxOptions plainOptions;
    plainOptions.gzip = false;
    plain.reset(new testing_peers::NginxServer(plainOptions));
    testing_peers::NginxOptions tlsOptions = plainOptions;
    tlsOptions.certificate_file = certificates->leaf().certificate;
    tlsOptions.private_key_file = certificates->leaf().private_key;
    secure.reset(new testing_peers::NginxServer(tlsOptions));
    if (!plain->ok() || !secure->ok()) {
      std::fprintf(stderr, "nginx: %s %s\n", plain->error().c_str(), secure->error().c_str());
      return false;
    }
    curlBundle = MakeCurlBundle(certificates->folder(), certificates->ca_file());
    if (curlBundle.empty()) {
      std::fprintf(stderr, "cannot write libcurl's trust bundle\n");
      return false;
    }
    return true;
  }
};

}  // namespace bench_nginx

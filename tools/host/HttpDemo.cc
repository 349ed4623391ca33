/*
 * Runs two GET requests against local nginx servers, one plain and one TLS, and checks that each
 * returns the sample page byte for byte. The TLS server uses a leaf certificate from
 * TestCertificates. DefaultCAFileScope makes the TLS communicator trust that test CA until
 * RunHttpDemo returns. Fetch makes a new client from the factory for each request and collects the
 * body into a stream buffer. It prints the status and size, or the client's error details.
 */
#include "HttpDemo.h"

#include <cstdio>
#include <memory>
#include <string>

#include <Brantel/HttpClient.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/StreamBuffer.h>

#include "NginxFixture.h"
#include "TestCertificates.h"

namespace {

const char kPageName[] = "index.html";

std::string SamplePage() {
  std::string page = "<!DOCTYPE html>\n<html><head><title>Brantel host</title></head><body>\n";
  // Each paragraph carries its own number, so a body with dropped or reordered bytes fails the
  // exact comparison in Fetch.
  for (int i = 0; i < 64; ++i) page += "<p>line " + std::to_string(i) + " of the sample page</p>\n";
  page += "</body></html>\n";
  return page;
}

// Restores the TLS communicator's default CA file when the demo ends.
class DefaultCAFileScope {
 public:
  // The previous file is read before the new one is set, so the destructor can put it back;
  // copying is deleted so that it is restored only once.
  explicit DefaultCAFileScope(const std::string& path) : previous_(Brantel::CSSLCommunicator::GetDefaultCAFile()) {
    Brantel::CSSLCommunicator::SetDefaultCAFile(path.c_str());
  }
  ~DefaultCAFileScope() { Brantel::CSSLCommunicator::SetDefaultCAFile(previous_.c_str()); }
  DefaultCAFileScope(const DefaultCAFileScope&) = delete;
  DefaultCAFileScope& operator=(const DefaultCAFileScope&) = delete;

 private:
  std::string previous_;
};

// One GET through a client from the factory; true for status 200 and the
// page's exact bytes.
bool Fetch(const std::string& url, const std::string& expected) {
  std::unique_ptr<Brantel::IHttpClient> client(Brantel::CHttpClientFactory::CreateHttpClient());
  if (!client) {
    std::printf("http: cannot create a client\n");
    return false;
  }
  // A stalled server ends the request as failed after this timeout, so the demo does not wait on
  // it indefinitely.
  client->SetTimeout(10);
  Brantel::CStreamBuffer body;
  client->SetOutputStream(&body);
  const bool ok = client->Request(url.c_str(), Brantel::HTTP_METHOD_GET);
  const int status = client->GetResponseCode();
  std::printf("http: GET %s -> status %d, %d bytes\n", url.c_str(), status, body.GetStoredSize());
  client->Close(true);
  if (!ok) {
    const Brantel::ERROR_INFO& info = client->GetErrorInfo();
    std::printf("http: request failed, error %d, system error %d (%s), certificate error %d\n", info.nErrorCode,
                info.nSystemErrorCode, info.strSystemErrorMessage.c_str(), info.nCertificateError);
    return false;
  }
  // GetBuffer may give null for an empty body, so an empty literal takes its place; the length
  // comes from GetStoredSize, so zero bytes inside the body are kept.
  const std::string received(body.GetBuffer() != nullptr ? body.GetBuffer() : "",
                             static_cast<std::size_t>(body.GetStoredSize()));
  if (status != 200 || received != expected) {
    std::printf("http: unexpected answer from %s\n", url.c_str());
    return false;
  }
  return true;
}

}  // namespace

int RunHttpDemo() {
  if (!testing_peers::NginxServer::Available()) {
    std::printf("http: no nginx at %s\n", testing_peers::NginxServer::kBinary);
    return 1;
  }
  const std::string page = SamplePage();

  testing_peers::NginxServer plain;
  if (!plain.ok()) {
    std::printf("http: cannot start a local server: %s\n", plain.error().c_str());
    return 1;
  }
  plain.WriteFile(kPageName, page);

  testing_peers::TestCertificates certificates;
  testing_peers::NginxOptions tlsOptions;
  tlsOptions.certificate_file = certificates.leaf().certificate;
  tlsOptions.private_key_file = certificates.leaf().private_key;
  testing_peers::NginxServer secure(tlsOptions);
  if (!secure.ok()) {
    std::printf("http: cannot start a local TLS server: %s\n", secure.error().c_str());
    return 1;
  }
  secure.WriteFile(kPageName, page);
  // The scope starts only after both servers are up, so the early returns above leave the default
  // CA file untouched; it is restored when the function returns.
  DefaultCAFileScope trustTestCA(certificates.ca_file());

  int failures = 0;
  // Each failed fetch adds one, and both fetches run even when the first fails, so both outcomes
  // are printed.
  failures += !Fetch(plain.BaseUrl() + "/" + kPageName, page);
  failures += !Fetch(secure.BaseUrl() + "/" + kPageName, page);
  return failures == 0 ? 0 : 1;
}

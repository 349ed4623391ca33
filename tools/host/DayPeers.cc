// The peers of the day: the test gateway program and the HTTP test peer,
// what they serve, and what the gateway saw once it stopped.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DayFiles.h"
#include "DayRun.h"
#include "DayValues.h"
#include "GatewayJournal.h"
#include "UpdaterPlatform.h"

namespace day {

using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

namespace {

// The HTTP test peer's other routes.
constexpr char kObjectInfoPath[] = "/talk/m/object_info.zuv";
// The timeline route answers only over TLS and only when the channel-token header is present.
constexpr char kTimelinePath[] = "/mapi/v11/activities";
// The update document is served over plain HTTP, and its links point back at the same peer.
constexpr char kUpdateDocumentPath[] = "/pelox/KAVO/osx/update_remote_info.xml";
// When this header is missing, the timeline route answers 200 with code 401 in the JSON body, not
// an HTTP 401.
constexpr char kChannelTokenHeader[] = "X-Kavo-ChannelToken";
// The request headers that the proxy's log shows as the module sent them.
constexpr char kProxyTransferEncoding[] = "Transfer-Encoding";
// These headers are logged by the proxy so the proxy check can see how each plain-HTTP body was
// framed.
constexpr char kProxyContentLength[] = "Content-Length";
// nginx's status of a request whose client closed the connection first.
constexpr int kClientGone = 499;

// The version one step above `version`: its last dotted part plus one.
std::string NextVersion(const std::string& version) {
  const std::size_t dot = version.rfind('.');
  const std::string head = dot == std::string::npos ? std::string() : version.substr(0, dot + 1);
  const std::string last = dot == std::string::npos ? version : version.substr(dot + 1);
  // For example, "3.2.9" splits at the last dot into "3.2." and "9", giving "3.2.10". "7" has no
  // dot and becomes "8". atoi reads the leading digits, so a last part of "2b" counts as 2.
  return head + std::to_string(std::atoi(last.c_str()) + 1);
}

std::string UpdateDocument(const std::string& version, const std::string& host) {
  // The archive link carries the version, for example Kavo-3.2.10.tar.gz; the hashes are empty and
  // every flag is 0.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<description appId=\"kavo\" version=\"" + version + "\" updateLink=\"http://" + host +
         "/pelox/KAVO/osx/Kavo-" + version + ".tar.gz\" updateHash=\"\" setupLink=\"http://" + host +
         "/pelox/KAVO/osx/Kavo.dmg\" setupHash=\"\" force=\"0\" silent=\"0\" appstore=\"0\" eula=\"0\">\n"
         "  <appStoreUrl country=\"US\" url=\"\"/>\n"
         "</description>\n";
}

// A timeline page of three activities by `actor`.
std::string TimelinePage(const std::string& actor) {
  std::string feeds;
  const char* texts[] = {"Morning walk by the river", "New desk, new week", "Dinner with friends"};
  for (int i = 0; i < 3; ++i) {
    // The ids count down from activity-3 and the dates from the 13th, so the page lists the newest
    // first. The actor is inserted into the JSON as received.
    feeds += std::string(i ? "," : "") + "{\"activityExternalId\":\"activity-" + std::to_string(3 - i) +
             "\",\"appSn\":1,\"actorId\":\"" + actor + "\",\"text\":\"" + texts[i] +
             "\",\"createdAt\":\"2026-12-1" + std::to_string(3 - i) + "T08:00:00Z\"}";
  }
  // hasMore is false, so the page is the whole timeline.
  return "{\"code\":0,\"message\":\"success\",\"result\":{\"feeds\":[" + feeds + "],\"hasMore\":false}}";
}

}  // namespace

const testing_peers::GatewayKeyPair& GatewayKey() {
  // The key is generated once per process on the first call; every caller gets the same pair as
  // the key file written for the gateway.
  static const testing_peers::GatewayKeyPair pair = testing_peers::GatewayKeyPair::Generate();
  return pair;
}

bool Day::StartPeers() {
  const std::string step = "start the peers";
  const std::string keyFile = folder_ + "/Gateway/gateway-key.pem";
  if (!WriteFile(keyFile, GatewayKey().PrivateKeyPem())) return Fail(step, "cannot write " + keyFile);
  journalFile_ = folder_ + "/Gateway/journal.txt";
  captureFile_ = folder_ + "/Gateway/capture.txt";
  std::vector<std::string> args = {
      "--certificate", certificates_.leaf().certificate,
      "--private-key", certificates_.leaf().private_key,
      "--plain-too",
      "--gateway-key", keyFile,
      "--user", setup_.identifier + ":" + setup_.password + ":" + setup_.token,
      "--journal", journalFile_,
      "--capture", captureFile_,
  };
  if (setup_.resetFirstMessage) args.insert(args.end(), {"--reset", "sendMessage"});
  std::string error;
  if (!gateway_.Start(setup_.gatewayProgram, args, &error)) return Fail(step, error);
  // ReadPort waits at most stepTimeout. A result of 0 means no port appeared, so the gateway is
  // stopped and its exit status reported.
  const unsigned short gatewayPort = gateway_.ReadPort(setup_.stepTimeout);
  if (gatewayPort == 0) {
    const int status = gateway_.Stop();
    return Fail(step, "the test gateway printed no port (exit status " + std::to_string(status) + ")");
  }
  gatewayHost_ = "127.0.0.1:" + std::to_string(gatewayPort);
  // Calls go straight to the gateway unless the proxy below replaces this with its own port.
  apiHost_ = gatewayHost_;
  std::string front;
  if (setup_.behindProxy) {
    testing_peers::NginxOptions options;
    options.certificate_file = certificates_.leaf().certificate;
    options.private_key_file = certificates_.leaf().private_key;
    options.gzip = false;
    options.upstream = gatewayHost_;
    options.plain_too = true;
    // The access header is logged too, so a token sent in a header over plain HTTP shows up in the
    // proxy's log.
    options.logged_headers = {kProxyTransferEncoding, kProxyContentLength, kAccessHeader};
    proxy_ = std::make_unique<testing_peers::NginxServer>(options);
    if (!proxy_->ok()) {
      const std::string error = proxy_->error();
      // Whatever was started is taken down before failing, so no proxy and no gateway are left
      // running from this step.
      proxy_.reset();
      gateway_.Stop();
      return Fail(step, "the gateway's reverse proxy did not start: " + error);
    }
    apiHost_ = "127.0.0.1:" + std::to_string(proxy_->port());
    front = " behind nginx (pid " + std::to_string(proxy_->pid()) + ") on " + apiHost_ +
            " as its reverse proxy, plain HTTP and TLS on one port, each passed on in its own scheme";
  }

  // If this check fails after the gateway started, the gateway is left running; End stops it
  // because it checks gateway_.running().
  if (peer_.port() == 0) return Fail(step, "the HTTP test peer does not listen");
  peerHost_ = "127.0.0.1:" + std::to_string(peer_.port());
  // These routes are registered before the step passes. Only the update document can fail, because
  // it needs the bundle's version.
  ServeObjectStorage();
  ServeTimeline();
  if (!ServeUpdateDocument(step)) return false;
  Pass(step, "test gateway (pid " + std::to_string(gateway_.pid()) + ") on " + gatewayHost_ +
                 ", TLS and plain HTTP" + front + "; HTTP test peer on " + peerHost_ +
                 ": object storage and timeline over TLS, update document and profile images over plain HTTP");
  return true;
}

void Day::ServeObjectStorage() {
  const std::string token = setup_.token;
  testing_peers::ObjectStore* store = &store_;
  auto refuseWithoutToken = [token](const RecordedRequest& request, const std::function<HttpReply()>& answer) {
    // The header must equal the token exactly; anything else, including no header, is answered 401
    // without reaching the store.
    return request.Header(kAccessHeader) == token ? answer() : HttpReply::Status(401, "access token required");
  };
  // The outer lambda copies the store pointer and the check; the inner one runs at once, so
  // capturing the request by reference is enough.
  peer_.Route("POST", kUploadPath, [=](const RecordedRequest& request) {
    return refuseWithoutToken(request, [&] { return store->AcceptUpload(request); });
  });
  peer_.Route("GET", kDownloadPath, [=](const RecordedRequest& request) {
    return refuseWithoutToken(request, [&] { return store->AnswerDownload(request); });
  });
  store_.ServeObjectInfo(peer_, kObjectInfoPath);
}

void Day::ServeProfileImage(const std::string& mid) {
  // The image is copied when the route is registered, so later changes to profileImage_ do not
  // reach this route. Each mid gets its own path.
  const std::string image = profileImage_;
  peer_.Route("GET", "/os/p/" + mid, [image](const RecordedRequest& request) {
    if (request.tls) return HttpReply::Status(404, "profile images are served over plain HTTP");
    return HttpReply::Ok(image).Header("Content-Type", "image/png");
  });
}

void Day::ServeTimeline() {
  peer_.Route("POST", kTimelinePath, [](const RecordedRequest& request) {
    if (!request.tls) return HttpReply::Status(403, "TLS only");
    if (request.Header(kChannelTokenHeader).empty())
      return HttpReply::Ok("{\"code\":401,\"message\":\"channel token required\"}");
    std::string actor;
    const std::string key = "\"actorId\":\"";
    const std::size_t at = request.body.find(key);
    // The actor is the text between "actorId":" and the next quote. Without the key the actor is
    // empty, and without a closing quote substr takes the rest of the body.
    if (at != std::string::npos)
      actor = request.body.substr(at + key.size(), request.body.find('"', at + key.size()) - at - key.size());
    return HttpReply::Ok(TimelinePage(actor)).Header("Content-Type", "application/json");
  });
}

bool Day::ServeUpdateDocument(const std::string& step) {
  // The installed version comes from the bundle's short version string; without it the peers step
  // fails.
  if (!updater::BundleReader().ReadInfoValue(setup_.bundlePath, updater::kBundleShortVersionKey, installed_))
    return Fail(step, "no version in " + setup_.bundlePath + "/Contents/Info.plist");
  // One step above the installed version, so the update check finds a newer one.
  offered_ = NextVersion(installed_);
  peer_.Route("GET", kUpdateDocumentPath, HttpReply::Ok(UpdateDocument(offered_, peerHost_)));
  return true;
}

bool Day::StopPeers() {
  const std::string step = "stop the peers";
  const int status = gateway_.Stop();
  // A nonzero exit status fails the step and skips every journal, capture and proxy check.
  if (status != 0) return Fail(step, "the test gateway ended with status " + std::to_string(status));
  Pass(step, "test gateway stopped (exit 0) and reaped; HTTP test peer stopped");

  const std::string checkStep = "the gateway's journal";
  std::vector<std::string> clear, encrypted, wrong;
  const std::vector<JournalLine> journal = ReadJournal(journalFile_);
  // Reached directly, a reset connection makes the module turn the gateway
  // encryption off for the rest of the process: the calls after it go over
  // TLS. The journal is in the order of the answers: the poll that the
  // gateway held while it reset the other connection was sent before the
  // reset, encrypted, and comes after it. Behind the proxy the module gets
  // the proxy's 502 instead of the reset, and the encryption stays on.
  const bool resetTurnsEncryptionOff = !proxy_;
  // afterReset turns on once the reset line has been handled. heldPoll then marks the one poll
  // answered after the reset that was sent before it.
  bool afterReset = false, heldPoll = false;
  std::size_t sealedBeforeReset = 0, tlsAfterReset = 0, sealedAfterReset = 0;
  for (const JournalLine& line : journal) {
    const bool authentication = line.path == kLoginPath || line.method == "logout";
    // This is computed before heldPoll is cleared, so the held poll still counts as sent before
    // the reset. For example, the journal "login, sendMessage reset, poll, sendMessage" gives
    // login clear, the reset and the poll encrypted, and, reached directly, the last sendMessage
    // over TLS.
    const bool sentBeforeReset = !afterReset || (heldPoll && line.path == kPollPath);
    if (afterReset && line.path == kPollPath) heldPoll = false;
    const bool expectEncrypted =
        setup_.gatewayEncryption && !authentication && (sentBeforeReset || !resetTurnsEncryptionOff);
    // Nothing but an empty rest or "reset" is accepted, and plain HTTP must go with encrypted and
    // TLS with clear.
    const bool asExpected = (line.rest.empty() || line.rest == "reset") &&
                            line.transport == (expectEncrypted ? "http" : "https") &&
                            line.encryption == (expectEncrypted ? "encrypted" : "clear");
    if (!asExpected) wrong.push_back(line.method + " " + line.transport + " " + line.encryption + " " + line.rest);
    (line.encryption == "encrypted" ? encrypted : clear).push_back(line.method + " (" + line.transport + ")");
    if (expectEncrypted && sentBeforeReset) ++sealedBeforeReset;
    if (expectEncrypted && !sentBeforeReset) ++sealedAfterReset;
    if (!sentBeforeReset && !authentication && !expectEncrypted) ++tlsAfterReset;
    // The flags are set after the reset line is counted, so the reset line itself counts as sent
    // before the reset.
    if (line.rest == "reset") afterReset = heldPoll = true;
  }
  if (!wrong.empty()) {
    std::string list;
    for (const std::string& w : wrong) list += (list.empty() ? "" : "; ") + w;
    return Fail(checkStep, "not as expected: " + list);
  }
  Pass(checkStep, std::to_string(journal.size()) + " calls; in the clear: " + CountedList(clear) +
                      "; encrypted: " + CountedList(encrypted));
  // Reached directly, the reset turned encryption off. Behind the proxy the next branch applies
  // instead, because encryption stayed on.
  if (setup_.gatewayEncryption && afterReset && resetTurnsEncryptionOff)
    Pass("encryption after the reset", std::to_string(sealedBeforeReset) +
                                           " calls went encrypted over plain HTTP up to the reset; then the "
                                           "module turned the gateway encryption off, as it does when the "
                                           "gateway drops a connection, and the " +
                                           std::to_string(tlsAfterReset) + " calls after it went over TLS");
  if (setup_.gatewayEncryption && afterReset && !resetTurnsEncryptionOff)
    Pass("encryption after the reset", "behind the proxy the module got its 502, not the reset, and kept the "
                                       "gateway encryption on: " + std::to_string(sealedBeforeReset) +
                                           " calls went encrypted over plain HTTP up to the reset and " +
                                           std::to_string(sealedAfterReset) + " after it");

  const std::string captureStep = "the gateway's capture";
  const std::vector<CapturedCall> capture = ReadCapture(captureFile_);
  std::size_t plain = 0, inside = 0, tls = 0;
  // TLS calls are only counted. Each plain-HTTP call is checked for the token on the wire and
  // inside its decrypted header block.
  for (const CapturedCall& call : capture) {
    if (call.transport == "https") {
      ++tls;
      continue;
    }
    ++plain;
    if (call.wire.find(setup_.token) != std::string::npos)
      return Fail(captureStep, "call " + call.method + " carried the access token over plain HTTP");
    if (call.inner.find(std::string(kAccessHeader) + ": " + setup_.token) != std::string::npos) ++inside;
  }
  // Each journaled call must have exactly one capture, so a call missing from either file fails
  // the step.
  if (capture.size() != journal.size())
    return Fail(captureStep, std::to_string(capture.size()) + " requests for " + std::to_string(journal.size()) + " calls");
  // Behind the proxy the capture holds what the proxy passed on: the body
  // de-chunked, every header but the connection's own as the module sent it.
  const std::string where = proxy_ ? ", as the proxy passed them on" : "";
  if (setup_.gatewayEncryption) {
    // With encryption on, there must be at least one plain request, and every one of them must
    // carry the token inside its encrypted header block.
    if (plain == 0 || inside != plain)
      return Fail(captureStep, "of " + std::to_string(plain) + " plain-HTTP requests, " + std::to_string(inside) +
                                   " carried the token in their encrypted header block");
    Pass(captureStep, "the access token crossed plain HTTP only inside encrypted bodies (" + std::to_string(inside) +
                          " of " + std::to_string(plain) + " requests" + where + "); the other " +
                          std::to_string(tls) + " went over TLS");
  } else {
    // With encryption off, a single plain-HTTP request fails the step.
    if (plain != 0) return Fail(captureStep, std::to_string(plain) + " requests came over plain HTTP");
    Pass(captureStep, "all " + std::to_string(tls) + " requests came over TLS");
  }
  // The proxy's log is checked only when a proxy ran, and only after the gateway's checks passed.
  return !proxy_ || StopProxy(journal);
}

bool Day::StopProxy(const std::vector<JournalLine>& journal) {
  const std::string step = "the proxy's log";
  // The calls the gateway answered, by scheme; nginx logs a request once its
  // reply has gone (499 when the module had gone first).
  std::map<std::string, std::size_t> answered;
  // The journal's transport strings are the keys the proxy's scheme is compared with, "http" and
  // "https".
  for (const JournalLine& line : journal) ++answered[line.transport];
  struct Counts {
    std::size_t passed = 0, abandoned = 0;
  };
  std::map<std::string, Counts> counts;
  std::vector<testing_peers::ProxiedRequest> requests;
  // Each poll re-reads the whole log and recounts from scratch. The log is complete once, for
  // every scheme, the logged requests (passed plus abandoned) reach the number of calls the
  // gateway answered.
  const auto logged = [&] {
    requests = proxy_->ProxiedRequests();
    counts.clear();
    for (const testing_peers::ProxiedRequest& request : requests)
      ++(request.status == kClientGone ? counts[request.scheme].abandoned : counts[request.scheme].passed);
    for (const auto& [scheme, count] : answered)
      if (counts[scheme].passed + counts[scheme].abandoned < count) return false;
    return true;
  };
  // nginx logs a request only after its reply, so the log may lag the journal; the wait is bounded
  // by stepTimeout.
  const bool complete = core_.RunUntil(logged, setup_.stepTimeout);
  const std::string errors = proxy_->ErrorLog();
  // The error log is read and saved before the proxy is reset, because resetting it ends the
  // proxy. It is saved whether or not the log was complete.
  WriteFile(folder_ + "/Gateway/proxy-error.log", errors);
  proxy_.reset();
  if (!complete) return Fail(step, std::to_string(requests.size()) + " requests logged for " +
                                       std::to_string(journal.size()) + " calls the gateway answered");
  std::vector<std::string> wrong;
  std::size_t kept = 0, failed = 0;
  for (const testing_peers::ProxiedRequest& request : requests) {
    const auto header = [&](const char* name) {
      const auto it = request.headers.find(name);
      return it == request.headers.end() ? std::string("(none)") : it->second;
    };
    const std::string what = request.scheme + " " + request.method + " " + request.target + " " +
                             std::to_string(request.status);
    // A 502 is the proxy's answer to the gateway's reset and is counted, not refused.
    if (request.status == 502) ++failed;
    // Any status other than 200, 502 or 499 was answered by nginx itself, so the proxy refused
    // that request.
    if (request.status != 200 && request.status != 502 && request.status != kClientGone)
      wrong.push_back(what + ": answered by the proxy itself");
    if (request.scheme == "http") {
      // A request that was not the first on its connection counts as kept alive.
      if (request.connection_requests > 1) ++kept;
      // A plain-HTTP body must be chunked with no Content-Length, and "(none)" shows which header
      // was missing.
      if (header(kProxyTransferEncoding) != "chunked" || request.headers.count(kProxyContentLength) != 0)
        wrong.push_back(what + ": Transfer-Encoding " + header(kProxyTransferEncoding) + ", Content-Length " +
                        header(kProxyContentLength));
      if (request.headers.count(kAccessHeader) != 0) wrong.push_back(what + ": the access token in a header");
    }
  }
  // The error log must not report a malformed client request.
  if (errors.find("client sent") != std::string::npos) wrong.push_back("the error log says \"client sent\"");
  // Every request that the proxy passed on reached the gateway; those it
  // dropped because the module had gone may have reached it too.
  for (const auto& [scheme, count] : counts)
    if (answered[scheme] < count.passed)
      wrong.push_back(std::to_string(count.passed) + " " + scheme + " requests passed on, " +
                      std::to_string(answered[scheme]) + " calls answered");
  if (!wrong.empty()) {
    std::string list;
    for (const std::string& w : wrong) list += (list.empty() ? "" : "; ") + w;
    return Fail(step, list);
  }
  // The totals add passed and abandoned per scheme, and kept counts only plain-HTTP requests on
  // reused connections.
  Pass(step, "nginx refused none of the " + std::to_string(requests.size()) + " requests: " +
                 std::to_string(counts["http"].passed + counts["http"].abandoned) +
                 " over plain HTTP, each with its encrypted body chunked, no Content-Length beside it and no "
                 "access token in a header (" + std::to_string(kept) + " on kept-alive connections), " +
                 std::to_string(counts["https"].passed + counts["https"].abandoned) + " over TLS; " +
                 std::to_string(failed) + " answered 502 for the gateway's reset, " +
                 std::to_string(counts["http"].abandoned + counts["https"].abandoned) +
                 " left unanswered when the module ended");
  return true;
}

}  // namespace day

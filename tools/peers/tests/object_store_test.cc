// The object store on the HTTP test peer: downloads with and without byte
// ranges, scripted answers in front of it, resuming after a cut, paced and
// large objects, uploads as the common library's client sends them (over TLS
// with the test CA) and then downloaded again; and nginx's answer to the same
// resume request.
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <HttpPeer.h>
#include <NginxFixture.h>
#include <ObjectStore.h>
#include <TempDir.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <fstream>

#include "peer_clients.h"

namespace {

using peer_clients::Call;
using peer_clients::Exchange;
using peer_clients::RawConnection;
using testing_peers::DownloadOptions;
using testing_peers::HttpPeer;
using testing_peers::HttpReply;
using testing_peers::ObjectStore;
using testing_peers::RecordedRequest;
using testing_peers::StoredUpload;
using Millis = std::chrono::milliseconds;

// Upper bound for WaitForUploads and WaitForRequests, so a lost request fails the test instead of
// hanging it.
constexpr Millis kWait{10000};
constexpr char kDownload[] = "/talk/m/download.zuv";

// Deterministic bytes: the same size and seed always give the same string, and a different seed
// gives different bytes of the same size, which the version tests rely on.
std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * (seed * 2 + 5) + i / 253);
  return out;
}

// One GET through the common library's client, with an optional Range.
struct Download {
  // Request's result; it is false for an answer cut short even when some body bytes arrived.
  bool ok = false;
  int status = 0;
  std::string body;
  // Empty when the answer carries no such header.
  std::string content_range;
  std::string accept_ranges;
};

Download Get(Brantel::CHttpClient& client, const std::string& url, const std::string& range = std::string()) {
  // The Range header is set only for this call and removed again before returning, so it never
  // leaks into the next request on the same client.
  if (!range.empty()) client.AddRequestHeader("Range", range.c_str(), true);
  Exchange e = Call(client, url, Brantel::HTTP_METHOD_GET);
  Download d;
  d.ok = e.ok;
  d.status = e.status;
  d.body = e.body;
  d.content_range = client.GetResponseHeader("content-range");
  d.accept_ranges = client.GetResponseHeader("accept-ranges");
  client.AddRequestHeader("Range", "", true);  // an empty value drops the header
  return d;
}

TEST(ObjectStoreTest, DownloadsWholeAndByRange) {
  const std::string object = Pattern(1000);
  HttpPeer peer;
  ObjectStore store;
  store.Put("o1", object);
  store.Put("a b/c", "spaced");
  store.Put("empty", "");
  store.ServeDownloads(peer, kDownload);
  DownloadOptions ignoring;
  // With honour_range off the route answers 200 with the whole object whatever Range says, and
  // sends no Accept-Ranges.
  ignoring.honour_range = false;
  store.ServeDownloads(peer, "/plain/*", ignoring);
  const std::string o1 = std::string(kDownload) + "?ver=1.0&oid=o1";
  struct Row {
    std::string target;
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } rows[] = {
      {o1, "", 200, object, ""},
      {o1, "bytes=0-", 206, object, "bytes 0-999/1000"},
      {o1, "bytes=400-", 206, object.substr(400), "bytes 400-999/1000"},
      {o1, "bytes=999-", 206, object.substr(999), "bytes 999-999/1000"},
      {o1, "bytes=1000-", 416, "", "bytes */1000"},
      {o1, "bytes=5000-", 416, "", "bytes */1000"},
      {o1, "bytes=10-19", 206, object.substr(10, 10), "bytes 10-19/1000"},
      {o1, "bytes=990-2000", 206, object.substr(990), "bytes 990-999/1000"},
      {o1, "bytes=-100", 206, object.substr(900), "bytes 900-999/1000"},
      {o1, "bytes=0-1,5-9", 200, object, ""},  // several ranges: ignored
      {o1, "items=0-", 200, object, ""},
      {o1, "bytes=x-", 200, object, ""},
      {std::string(kDownload) + "?oid=empty", "bytes=0-", 416, "", "bytes */0"},
      {std::string(kDownload) + "?oid=empty", "", 200, "", ""},
      {std::string(kDownload) + "?x=1&oid=a%20b%2Fc&r=2", "", 200, "spaced", ""},
      {std::string(kDownload) + "?oid=missing", "bytes=0-", 404, "not found", ""},
      {std::string(kDownload) + "?ver=1.0", "", 400, "no \"oid\" parameter", ""},
      {"/plain/o1", "bytes=400-", 200, object, ""},  // a server that does not honour Range
      {"/plain/a%20b/c", "", 200, "spaced", ""},
      {"/plain/nothing", "", 404, "not found", ""},
  };
  Brantel::CHttpClient client;
  // One keep-alive client for all rows; the connection count checked after the loop shows every
  // answer, 404 and 416 included, left the connection usable.
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  for (const Row& row : rows) {
    const std::string name = row.target + " [" + row.range + "]";
    Download d = Get(client, peer.Url(row.target), row.range);
    EXPECT_EQ(d.status, row.status) << name;
    EXPECT_EQ(d.body, row.body) << name;
    EXPECT_EQ(d.content_range, row.content_range) << name;
    // Request's result is checked only for the success statuses; for error answers it is not
    // asserted.
    if (row.status == 200 || row.status == 206) EXPECT_TRUE(d.ok) << name;
    // Objects from the route that honours ranges say so.
    const bool announces = row.target.rfind("/plain/", 0) != 0 && row.status != 404 && row.status != 400;
    EXPECT_EQ(d.accept_ranges, announces ? "bytes" : "") << name;
  }
  EXPECT_EQ(peer.ConnectionCount(), 1u);
  EXPECT_EQ(peer.RequestCount(), std::size(rows));
  // The third row's request arrived with its Range header unchanged.
  EXPECT_EQ(peer.Request(2).Header("Range"), "bytes=400-");

  // HEAD: the length of the whole object or of the range, without the bytes.
  RawConnection raw(peer.port());
  ASSERT_TRUE(raw.Send("HEAD " + o1 + " HTTP/1.1\r\nRange: bytes=400-\r\nConnection: close\r\n\r\n"));
  const std::string head = raw.ReadToEnd();
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 206 Partial Content");
  // 600 is the range's length, 1000 minus 400, although no body bytes are sent.
  EXPECT_NE(head.find("Content-Length: 600\r\n"), std::string::npos);
  // The answer ends with the blank line after the headers; ReadToEnd returns because "Connection:
  // close" makes the peer close.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST(ObjectStoreTest, ScriptedAnswersComeBeforeTheStore) {
  HttpPeer peer;
  ObjectStore store;
  store.Put("k", "object bytes");
  // Queued before the route is installed, and after: both come first, in order.
  peer.Queue("GET", kDownload, HttpReply::Status(503, "busy"));
  store.ServeDownloads(peer, kDownload);
  peer.Queue("GET", kDownload, HttpReply::Status(401, "who"));
  const std::string url = peer.Url(std::string(kDownload) + "?oid=k");
  Brantel::CHttpClient client;
  // Both queued answers come first in the order queued and are used once each; after them the
  // store's route answers.
  const int statuses[] = {503, 401, 200, 200};
  for (int status : statuses) EXPECT_EQ(Get(client, url).status, status);
  EXPECT_EQ(Get(client, url).body, "object bytes");
}

TEST(ObjectStoreTest, DownloadCutShortThenResumedWithARange) {
  const std::string object = Pattern(200000, 3);
  HttpPeer peer;
  ObjectStore store;
  store.Put("big", object);
  store.ServeDownloads(peer, kDownload);
  // The first answer is the store's own, cut after 70000 body bytes.
  peer.Queue("GET", kDownload, [&store](const RecordedRequest& r) { return store.AnswerDownload(r).DropAfter(70000); });
  const std::string url = peer.Url(std::string(kDownload) + "?oid=big");
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  Download first = Get(client, url);
  // The cut makes Request fail, yet the bytes received so far are kept in the body.
  EXPECT_FALSE(first.ok);
  ASSERT_EQ(first.body, object.substr(0, 70000));
  // The resume starts at the count already received, 70000, so the expected Content-Range is
  // 70000-199999 of 200000.
  Download rest = Get(client, url, "bytes=" + std::to_string(first.body.size()) + "-");
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.content_range, "bytes 70000-199999/200000");
  EXPECT_TRUE(first.body + rest.body == object);
  // The cut closed the first connection, so the resume needed a second one despite keep-alive.
  EXPECT_EQ(peer.ConnectionCount(), 2u);
}

// What a resume with "If-Range" meets: the range only while the object is
// the version the condition names, the version on every answer (206 ones
// too, unless told otherwise), and the modes of a server that ignores it.
TEST(ObjectStoreTest, IfRangeServesTheRangeOnlyForTheSameVersion) {
  const std::string v1 = Pattern(1000, 1), weakObject = Pattern(1000, 2), dated = Pattern(1000, 3);
  HttpPeer peer;
  ObjectStore store;
  store.Put("v", v1);
  const testing_peers::ObjectVersion version = store.Version("v");
  // A tag the store makes is 18 characters long, with a double quote at each end.
  ASSERT_EQ(version.etag.size(), 18u);
  EXPECT_EQ(version.etag.front(), '"');
  EXPECT_EQ(version.etag.back(), '"');
  // An explicit version: a last-modified of 0 gives no Last-Modified header, and an empty tag
  // gives no ETag (see the expected headers for "weak" and "dated").
  store.Put("weak", weakObject, {"W/\"w1\"", 0});
  store.Put("dated", dated, {"", 784111777});  // 06 Nov 1994 08:49:37
  EXPECT_EQ(testing_peers::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Another version of the same size gets another tag.
  ObjectStore other;
  other.Put("v", Pattern(1000, 9));
  // Same size, different bytes, different tag, so the tag depends on the content and not only on
  // the length.
  EXPECT_NE(other.Version("v").etag, version.etag);

  store.ServeDownloads(peer, kDownload);
  DownloadOptions ignoring;
  ignoring.honour_if_range = false;
  store.ServeDownloads(peer, "/ignoring/*", ignoring);
  DownloadOptions bare;
  // With version_on_partial off, a 206 carries neither ETag nor Last-Modified, while a 200 still
  // carries both.
  bare.version_on_partial = false;
  store.ServeDownloads(peer, "/bare/*", bare);
  auto target = [](const std::string& key) { return std::string(kDownload) + "?oid=" + key; };
  const std::string vDate = testing_peers::HttpDate(version.last_modified);
  // Every row sends "Range: bytes=600-", so 206 means the last 400 bytes and 200 means the whole
  // 1000. A weak tag never matches, not even the object's own; an exact date matches and one a
  // second later does not; a tag sent for an object that has only a date fails; the "/ignoring/"
  // route serves the range whatever If-Range says.
  struct Row {
    std::string target;
    std::string if_range;  // sent with "Range: bytes=600-"
    int status;
    std::string etag;
    std::string last_modified;
  } rows[] = {
      {target("v"), version.etag, 206, version.etag, vDate},
      {target("v"), "\"other\"", 200, version.etag, vDate},
      {target("v"), "W/" + version.etag, 200, version.etag, vDate},  // a weak tag never matches
      {target("v"), vDate, 206, version.etag, vDate},
      {target("weak"), "W/\"w1\"", 200, "W/\"w1\"", ""},
      {target("weak"), "\"w1\"", 200, "W/\"w1\"", ""},
      {target("dated"), "Sun, 06 Nov 1994 08:49:37 GMT", 206, "", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {target("dated"), "Sun, 06 Nov 1994 08:49:38 GMT", 200, "", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {target("dated"), "\"x\"", 200, "", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"/ignoring/v", "\"other\"", 206, version.etag, vDate},
      {"/ignoring/weak", "anything", 206, "W/\"w1\"", ""},
      {"/bare/v", version.etag, 206, "", ""},
      {"/bare/v", "\"other\"", 200, version.etag, vDate},
  };
  Brantel::CHttpClient client;
  for (const Row& row : rows) {
    const std::string name = row.target + " [" + row.if_range + "]";
    // Get handles only Range, so If-Range is set here and stays on the client until it is cleared
    // after the loop.
    client.AddRequestHeader("If-Range", row.if_range.c_str(), true);
    Download d = Get(client, peer.Url(row.target), "bytes=600-");
    EXPECT_EQ(d.status, row.status) << name;
    // The expected bytes are chosen by the key named in the target.
    const std::string& object = row.target.find("weak") != std::string::npos    ? weakObject
                                : row.target.find("dated") != std::string::npos ? dated
                                                                                : v1;
    EXPECT_TRUE(d.body == (row.status == 206 ? object.substr(600) : object)) << name;
    EXPECT_EQ(client.GetResponseHeader("etag"), row.etag) << name;
    EXPECT_EQ(client.GetResponseHeader("last-modified"), row.last_modified) << name;
    // A Date header is expected on every answer, whatever its status.
    EXPECT_FALSE(client.GetResponseHeader("date").empty()) << name;
  }
  client.AddRequestHeader("If-Range", "", true);
}

// The two one-shot changes: the next answer cut, and a new version of the
// object right after its next answer, as between two attempts of a download.
TEST(ObjectStoreTest, AnObjectChangesBetweenACutAnswerAndItsResume) {
  const std::string v1 = Pattern(600000, 1), v2 = Pattern(600000, 2);
  HttpPeer peer;
  ObjectStore store;
  store.Put("k", v1, {"\"v1\"", 0});
  store.ServeDownloads(peer, kDownload);
  // Both changes are one-shot: only the next answer is cut after 300000 bytes, and the object
  // becomes version 2 right after that answer.
  store.DropNextAnswerAfter(300000);
  store.ReplaceAfterNextAnswer("k", v2, {"\"v2\"", 0});
  const std::string url = peer.Url(std::string(kDownload) + "?oid=k");
  Brantel::CHttpClient client;
  Download first = Get(client, url);
  EXPECT_FALSE(first.ok);
  // The cut answer still carries version 1's tag, so the replacement happens only after the answer
  // is produced.
  EXPECT_EQ(client.GetResponseHeader("etag"), "\"v1\"");
  ASSERT_TRUE(first.body == v1.substr(0, 300000));
  EXPECT_EQ(store.Version("k").etag, "\"v2\"");
  EXPECT_TRUE(store.Get("k") == v2);

  // Asked with version 1's tag: the whole of version 2.
  client.AddRequestHeader("If-Range", "\"v1\"", true);
  Download resumed = Get(client, url, "bytes=300000-");
  EXPECT_TRUE(resumed.ok);
  EXPECT_EQ(resumed.status, 200);
  EXPECT_EQ(client.GetResponseHeader("etag"), "\"v2\"");
  EXPECT_TRUE(resumed.body == v2);
  // Without a condition the range is served: the tail of version 2, which
  // only the tag tells from version 1's.
  client.AddRequestHeader("If-Range", "", true);
  Download blind = Get(client, url, "bytes=300000-");
  EXPECT_EQ(blind.status, 206);
  EXPECT_EQ(client.GetResponseHeader("etag"), "\"v2\"");
  // Joined to the 300000 bytes received first, this tail would mix two versions; only the changed
  // ETag shows it.
  EXPECT_TRUE(blind.body == v2.substr(300000));

  // A cut for every answer of a route.
  DownloadOptions cutting;
  // A route option cuts every answer, unlike the one-shot DropNextAnswerAfter; the loop shows that
  // the second answer is cut too.
  cutting.drop_after = 1000;
  store.ServeDownloads(peer, "/cut/*", cutting);
  for (int i = 0; i < 2; ++i) {
    Download cut = Get(client, peer.Url("/cut/k"));
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.body == v2.substr(0, 1000));
  }
}

TEST(ObjectStoreTest, PacedAndLargeObjectsArriveWhole) {
  HttpPeer peer;
  ObjectStore store;
  const std::string small = Pattern(5000, 4);
  store.Put("small", small);
  // 64 << 20 is 67108864 bytes, so the range from 67100000 below gives 8864 bytes and
  // Content-Range ends at 67108863.
  std::string large = Pattern(64u << 20, 5);
  store.Put("large", large);
  DownloadOptions paced;
  // Only the 5000-byte object goes through the paced route; the large one uses the unpaced
  // download path.
  paced.pace_bytes = 1024;
  paced.pace_delay = Millis(2);
  store.ServeDownloads(peer, "/paced/*", paced);
  store.ServeDownloads(peer, kDownload);
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  EXPECT_EQ(Get(client, peer.Url("/paced/small")).body, small);
  EXPECT_EQ(Get(client, peer.Url("/paced/small"), "bytes=4000-").body, small.substr(4000));
  Download whole = Get(client, peer.Url(std::string(kDownload) + "?oid=large"));
  EXPECT_TRUE(whole.ok);
  // On failure only the body's size is printed, not 64 MiB of bytes.
  EXPECT_TRUE(whole.body == large) << whole.body.size();
  Download tail = Get(client, peer.Url(std::string(kDownload) + "?oid=large"), "bytes=67100000-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == large.substr(67100000));
  EXPECT_EQ(tail.content_range, "bytes 67100000-67108863/67108864");
}

TEST(ObjectStoreTest, UploadOverTlsIsStoredAndDownloadedAgain) {
  testing_peers::TestCertificates certificates;
  // The peer speaks TLS with the test leaf certificate; the client trusts it through the test CA
  // set as the default just below.
  HttpPeer peer(testing_peers::TlsPeerOptions(certificates.leaf()));
  ObjectStore store;
  testing_peers::UploadOptions answer;
  answer.body = "{\"result\":\"ok\"}";
  // Each upload on this route is stored and answered with answer.body.
  store.ServeUploads(peer, "/talk/m/upload.zuv", answer);
  store.ServeDownloads(peer, kDownload);

  testing_support::TempDir dir;
  const std::string content = Pattern(150000, 6);
  const std::string path = dir.file("clip.mp4");
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  const std::string params =
      "{\"type\":\"video\",\"ver\":\"1.0\",\"oid\":\"up/1\",\"name\":\"clip.mp4\",\"size\":150000}";

  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  // A custom header that the stored upload is expected to keep.
  client.AddRequestHeader("X-Kavo-Access", "token-1", true);
  ASSERT_TRUE(client.AddParameter("params", params.c_str(), Brantel::HTTP_PARAM_TEXT));
  ASSERT_TRUE(client.AddParameter("file", path.c_str(), Brantel::HTTP_PARAM_FILE));
  Exchange up = Call(client, peer.Url("/talk/m/upload.zuv"), Brantel::HTTP_METHOD_POST);
  // The object is read back by its key "up/1", with the slash percent-encoded, from byte 100000:
  // 50000 bytes.
  Download down = Get(client, peer.Url(std::string(kDownload) + "?ver=1.0&oid=up%2F1"), "bytes=100000-");
  // The default CA is reset before any ASSERT can return early, so it never stays set for later
  // tests.
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);

  EXPECT_TRUE(up.ok);
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, answer.body);
  // The upload's record is read only once the store lists one upload.
  ASSERT_TRUE(store.WaitForUploads(1, kWait));
  ASSERT_TRUE(store.Has("up/1"));
  EXPECT_TRUE(store.Get("up/1") == content);
  std::vector<StoredUpload> uploads = store.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const StoredUpload& u = uploads[0];
  EXPECT_TRUE(u.stored()) << u.error;
  EXPECT_EQ(u.oid, "up/1");
  EXPECT_EQ(u.params, params);
  EXPECT_EQ(u.file_name, "clip.mp4");
  EXPECT_TRUE(u.file == content);
  EXPECT_EQ(u.path, "/talk/m/upload.zuv");
  // The upload was the peer's first request.
  EXPECT_EQ(u.request_index, 0u);
  EXPECT_EQ(u.multipart.parts.size(), 2u);
  const auto access = std::find_if(u.headers.begin(), u.headers.end(), [](const testing_peers::HttpHeader& h) {
    return testing_peers::HeaderNameIs(h.name, "X-Kavo-Access");
  });
  ASSERT_NE(access, u.headers.end());
  EXPECT_EQ(access->value, "token-1");

  EXPECT_EQ(down.status, 206);
  EXPECT_TRUE(down.body == content.substr(100000));
  ASSERT_TRUE(peer.WaitForRequests(2, kWait));
  // The download was also recorded as TLS, and both requests shared one connection.
  EXPECT_TRUE(peer.Request(1).tls);
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

// The object named by the "oid" header (or, without one, the query) is
// described by its key and size; objects stored later are found too.
TEST(ObjectStoreTest, ObjectInformationNamesTheObjectAndItsSize) {
  HttpPeer peer;
  ObjectStore store;
  store.Put("o1", Pattern(1234));
  store.Put("a b", "");
  // The route is installed before "later" is stored; objects are looked up when each request
  // arrives, so "later" is found too.
  store.ServeObjectInfo(peer, "/talk/m/object_info.zuv");
  store.Put("later", Pattern(7));
  const std::string info = "/talk/m/object_info.zuv";
  struct Row {
    std::string target;
    std::string oid_header;
    int status;
    std::string body;
  } rows[] = {
      {info, "o1", 200, "{\"oid\":\"o1\",\"size\":1234}"},
      {info + "?oid=missing", "o1", 200, "{\"oid\":\"o1\",\"size\":1234}"},  // the header wins
      {info, "a b", 200, "{\"oid\":\"a b\",\"size\":0}"},
      {info + "?ver=1.0&oid=later", "", 200, "{\"oid\":\"later\",\"size\":7}"},
      {info, "missing", 404, "not found"},
      {info + "?ver=1.0", "", 400, "no \"oid\" header or parameter"},
  };
  Brantel::CHttpClient client;
  for (const Row& row : rows) {
    const std::string name = row.target + " [" + row.oid_header + "]";
    client.AddRequestHeader("oid", row.oid_header.c_str(), true);  // an empty value drops the header
    Exchange e = Call(client, peer.Url(row.target), Brantel::HTTP_METHOD_GET);
    EXPECT_EQ(e.status, row.status) << name;
    EXPECT_EQ(e.body, row.body) << name;
    // The JSON content type is expected only on 200 answers; the 404 and 400 texts are not checked
    // for it.
    if (row.status == 200) EXPECT_EQ(client.GetResponseHeader("content-type"), "application/json") << name;
  }
}

TEST(ObjectStoreTest, UnreadableUploadsAreRefusedAndListed) {
  ObjectStore store;
  const std::string type = "multipart/form-data; boundary=B";
  // Builds a params part, an optional file part named "f" with data "bytes", and the closing
  // delimiter.
  auto body = [](const std::string& params, bool with_file) {
    std::string out = "--B\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" + params + "\r\n";
    if (with_file) out += "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nbytes\r\n";
    return out + "--B--\r\n";
  };
  struct Row {
    const char* name;
    std::string content_type;
    std::string body;
    const char* error;  // null: stored
  } rows[] = {
      {"stored", type, body("{\"oid\":\"ok\"}", true), nullptr},
      {"not multipart", "application/octet-stream", "bytes", "not a multipart"},
      {"broken multipart", type, "--B\r\nno end", "header lines without their end"},
      {"no file part", type, body("{\"oid\":\"x1\"}", false), "no \"file\" part"},
      {"params not JSON", type, body("oid=x2", true), "no JSON object"},
      {"no oid", type, body("{\"name\":\"f\"}", true), "no text \"oid\""},
      {"oid not a text", type, body("{\"oid\":7}", true), "no text \"oid\""},
  };
  std::size_t index = 0;
  for (const Row& row : rows) {
    RecordedRequest request;
    // AcceptUpload is called directly, without a peer, so each request gets its own increasing
    // index by hand.
    request.index = index++;
    request.method = "POST";
    request.path = "/up";
    request.headers = {{"Content-Type", row.content_type}};
    request.body = row.body;
    HttpReply reply = store.AcceptUpload(request);
    EXPECT_EQ(reply.status, row.error ? 400 : 200) << row.name;
    // Refused and stored uploads alike are appended to Uploads; the last one must be this row's
    // request.
    StoredUpload last = store.Uploads().back();
    EXPECT_EQ(last.request_index, request.index) << row.name;
    if (row.error) EXPECT_NE(last.error.find(row.error), std::string::npos) << row.name << ": " << last.error;
  }
  EXPECT_EQ(store.UploadCount(), std::size(rows));
  // Seven uploads are listed, but only the "ok" one became an object, holding its file part's
  // data.
  EXPECT_EQ(store.Keys(), std::vector<std::string>{"ok"});
  EXPECT_EQ(store.Get("ok"), "bytes");
}

TEST(ObjectStoreTest, NginxAnswersAResumeRequestWithPartialContent) {
  // Skipped where no nginx is installed, so the test passes there without checking anything.
  if (!testing_peers::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  testing_peers::NginxServer nginx;
  ASSERT_TRUE(nginx.ok()) << nginx.error() << nginx.ErrorLog();
  const std::string object = Pattern(10000, 7);
  nginx.WriteFile("objects/o.bin", object);
  Brantel::CHttpClient client;
  // The same Get against a real server, to check that its answer to a resume matches the store's
  // own 206 and Content-Range.
  Download d = Get(client, nginx.BaseUrl() + "/objects/o.bin", "bytes=2500-");
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.status, 206);
  EXPECT_EQ(d.content_range, "bytes 2500-9999/10000");
  EXPECT_TRUE(d.body == object.substr(2500));
}

}  // namespace

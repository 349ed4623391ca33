#pragma once
// An object-storage service for tests, installed on an HttpPeer (plain or
// TLS): objects held in memory by key, a download route that answers GET with
// the object (whole, or its tail for "Range: bytes=N-"), and an upload route
// that takes a multipart POST with a "params" part (JSON text with "oid") and
// a "file" part and stores the file's bytes under that oid.
//
// Downloads (ServeDownloads, GET and HEAD on the pattern):
//   - the key is the query parameter "oid" (percent-decoded) on an exact
//     pattern ("/talk/m/download.zuv?ver=1.0&oid=abc" -> "abc"), or the rest
//     of the path after the prefix on a prefix pattern ("/objects/*":
//     "/objects/a%20b" -> "a b");
//   - 200 with the whole object (Content-Length, "Accept-Ranges: bytes");
//   - "Range: bytes=N-" (and "bytes=N-M", "bytes=-S"): 206 with
//     "Content-Range: bytes N-(size-1)/size" and those bytes; 416 with
//     "Content-Range: bytes */size" when N >= size; a Range of another form
//     (several ranges, another unit, unreadable) is ignored (200 whole);
//   - 404 for a missing key, 400 for a request without one;
//   - every answer of an object carries its version: "ETag" (a strong tag
//     made from the bytes by Put, or the one given) and "Last-Modified"
//     (the time of Put, or the one given), and every answer a "Date";
//   - "If-Range" with a Range: the range is served only when the tag is
//     the object's strong ETag (both without "W/", same bytes) or the date
//     is its Last-Modified as the store writes it; otherwise 200 whole;
//   - options: ignore Range altogether (always 200 whole), ignore If-Range
//     (serve the range whatever it names, as from a server that does not
//     know it), leave the version out of 206 answers, cut every body after
//     N bytes, pace the bodies;
//   - one-shot changes between two answers: DropNextAnswerAfter cuts the
//     next download answer after N body bytes, ReplaceAfterNextAnswer puts
//     a new version of an object right after its next answer is made (that
//     answer still has the old bytes and tags), so a test can cut version 1
//     and have the resume meet version 2.
//   Bodies are shared with the store (HttpReply::SharedBody), never copied
//   per answer, so large objects are cheap to serve.
// Uploads (ServeUploads, POST on the pattern): the body is read as
// multipart/form-data (Multipart.h); the part "params" must hold a JSON
// object with a text "oid", the part "file" the bytes. They are stored under
// the oid (replacing an older object) and answered with the configured status
// and body (200, empty, by default); a body that cannot be read, or lacks
// either part or the oid, is answered 400 and stored nowhere. Every upload
// request, stored or refused, is listed in Uploads().
//
// Object information (ServeObjectInfo, GET and POST on the pattern): the key
// is the request header "oid" (as object-information requests name their
// object), else the query parameter "oid"; 200 with a JSON object
// {"oid": key, "size": bytes} for a stored object, 404 for a missing key,
// 400 for a request without one.
//
// Scripted answers first: the peer's queue of a route comes before its
// default answer, and the store's routes are ordinary routes. So a test that
// wants "503 once, then the object" writes
//   store.ServeDownloads(peer, "/talk/m/download.zuv");
//   peer.Queue("GET", "/talk/m/download.zuv", HttpReply::Status(503));
// (the queue may also be filled before ServeDownloads). A queued Handler may
// call AnswerDownload itself to shape the store's real answer, e.g. a drop in
// the middle of the object's body:
//   peer.Queue("GET", "/talk/m/download.zuv", [&store](const RecordedRequest& r) {
//     return store.AnswerDownload(r).DropAfter(1000);
//   });
// The peer records every request as usual, answered by the store or not.
//
// Threads: every member is callable from any thread; the routes run on the
// peer's connection threads. The routes share the store's state, so the peer
// may outlive the store object (and the other way round).

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "HttpMessages.h"
#include "HttpPeer.h"
#include "Multipart.h"

namespace testing_peers {

struct DownloadOptions {
  // The query parameter that names the object on an exact pattern.
  std::string key_parameter = "oid";
  // When not empty, the key is the request path after this prefix instead
  // (ServeDownloads sets it from a prefix pattern "/prefix/*").
  std::string key_prefix;
  // false: Range is ignored and every answer is 200 with the whole object,
  // as from a server that does not honour ranges.
  bool honour_range = true;
  // false: If-Range is ignored and the range served whatever it names, as
  // from a server that does not know If-Range.
  bool honour_if_range = true;
  // false: 206 answers carry neither ETag nor Last-Modified.
  bool version_on_partial = true;
  // Every body is cut (HttpReply::DropAfter) after this many bytes.
  std::size_t drop_after = HttpReply::kWholeBody;
  // Pacing of every body (HttpReply::Paced); 0 sends it at once.
  std::size_t pace_bytes = 0;
  std::chrono::milliseconds pace_delay{0};
  std::string content_type = "application/octet-stream";
};

// What the store says of an object's version besides its bytes.
struct ObjectVersion {
  // Sent as "ETag" exactly as given when not empty: "\"v1\"" is strong,
  // "W/\"v1\"" weak.
  std::string etag;
  // Sent as "Last-Modified" (an HTTP date) when not 0; seconds since 1970.
  std::time_t last_modified = 0;
};

// The HTTP date of a time, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t when);

struct UploadOptions {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // sent when the body is not empty
};

// One upload request as the store read it.
struct StoredUpload {
  std::size_t request_index = 0;  // the peer's index of the request
  std::string path;
  std::string oid;                // from the "params" JSON; empty when absent
  std::string params;             // the "params" part's text
  std::string file_name;          // the "file" part's filename
  std::string file_content_type;  // the "file" part's Content-Type
  std::string file;               // the "file" part's bytes
  HttpHeaders headers;            // the request's headers
  MultipartBody multipart;        // every part, as read
  std::string error;              // why it was refused; empty when stored
  bool stored() const { return error.empty(); }
};

class ObjectStore {
 public:
  using Millis = std::chrono::milliseconds;

  ObjectStore();
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Objects. Put without a version gives the object a strong ETag made from
  // its bytes and the current time as Last-Modified.
  void Put(const std::string& key, std::string bytes);
  void Put(const std::string& key, std::string bytes, ObjectVersion version);
  // The object's version; empty for a missing key.
  ObjectVersion Version(const std::string& key) const;
  // The store's next download answer (of any object) is cut after `bytes`
  // body bytes; later answers are whole.
  void DropNextAnswerAfter(std::size_t bytes);
  // Right after the next download answer of `key` is made, the object
  // becomes `bytes` (with `version`, or the tags Put gives).
  void ReplaceAfterNextAnswer(const std::string& key, std::string bytes);
  void ReplaceAfterNextAnswer(const std::string& key, std::string bytes, ObjectVersion version);
  // The object's bytes; empty for a missing key (see Has).
  std::string Get(const std::string& key) const;
  // The object without a copy; null for a missing key.
  std::shared_ptr<const std::string> Shared(const std::string& key) const;
  bool Has(const std::string& key) const;
  bool Remove(const std::string& key);
  std::vector<std::string> Keys() const;  // sorted

  // Installs the download route (GET and HEAD) for `pattern` on `peer`; a
  // prefix pattern ("/objects/*") takes the key from the path. Installing
  // again replaces the options.
  void ServeDownloads(HttpPeer& peer, const std::string& pattern, DownloadOptions options = DownloadOptions());
  // Installs the upload route (POST) for `pattern` on `peer`.
  void ServeUploads(HttpPeer& peer, const std::string& pattern, UploadOptions options = UploadOptions());

  // Installs the object-information route (GET and POST) for `pattern` on `peer`.
  void ServeObjectInfo(HttpPeer& peer, const std::string& pattern);

  // The store's answer to a download request, as the download route gives
  // it; for handlers that shape it further.
  HttpReply AnswerDownload(const RecordedRequest& request, const DownloadOptions& options = DownloadOptions()) const;
  // The store's answer to an object-information request, as its route gives it.
  HttpReply AnswerObjectInfo(const RecordedRequest& request) const;
  // Reads and stores an upload request, as the upload route does, and answers it.
  HttpReply AcceptUpload(const RecordedRequest& request, const UploadOptions& options = UploadOptions());

  // Upload requests in arrival order, stored or refused.
  std::vector<StoredUpload> Uploads() const;
  std::size_t UploadCount() const;
  bool WaitForUploads(std::size_t count, Millis timeout) const;

 private:
  struct State;
  // A second handle on the same state, for the routes.
  explicit ObjectStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// "%XX" sequences decoded ("+" stays "+"); a "%" not followed by two hex
// digits stays as it is.
std::string PercentDecode(const std::string& text);
// The first value of `name` in a query ("a=1&b=2"), percent-decoded; false
// when absent.
bool QueryParameter(const std::string& query, const std::string& name, std::string* value);

}  // namespace testing_peers

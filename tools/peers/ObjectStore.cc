/*
 * Keeps test objects in memory behind a shared State and answers the store's three HTTP routes
 * from it. Every public member locks State::mu for its reads and writes. The routes capture the
 * State's shared_ptr and build a private ObjectStore view on it, so they keep working after the
 * store object is gone. AnswerDownload resolves the key and, in one locked step, takes the bytes,
 * the version and any one-shot cut or replacement; it then builds headers and parses Range outside
 * the lock, sharing the body instead of copying it. AcceptUpload parses the multipart body, stores
 * a valid file under its oid, records every attempt and wakes WaitForUploads.
 */
#include "ObjectStore.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace testing_peers {

namespace {

// Gives the value of one hex digit in either case, or -1; PercentDecode then leaves a malformed
// escape as it is.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte-range request of one range, as HTTP writes it.
struct RangeAnswer {
  // kIgnore answers 200 with the whole object, kPartial answers 206 with first..last, and
  // kUnsatisfiable answers 416. Every early return of ReadRange yields the default kIgnore.
  enum Kind { kIgnore, kPartial, kUnsatisfiable } kind = kIgnore;
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// Allows at most 18 decimal digits, so std::stoull cannot overflow and the value fits in size_t.
// Signs, spaces and an empty string are refused instead of throwing.
bool ReadCount(const std::string& digits, std::size_t* out) {
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  *out = static_cast<std::size_t>(std::stoull(digits));
  return true;
}

// Maps one Range header onto the object's size. With size 100, "bytes=10-" gives 10..99 and
// "bytes=-30" gives 70..99. "bytes=-200" gives 0..99, "bytes=50-500" is clamped to 50..99,
// "bytes=100-" is unsatisfiable and "bytes=20-10" is ignored.
RangeAnswer ReadRange(std::string value, std::size_t size) {
  RangeAnswer answer;
  // Blanks are removed before matching, so "bytes = 5 - 9" reads as "bytes=5-9".
  value.erase(std::remove_if(value.begin(), value.end(), [](unsigned char c) { return c == ' ' || c == '\t'; }),
              value.end());
  if (value.size() < 6 || !HeaderNameIs(value.substr(0, 6), "bytes=")) return answer;
  const std::string spec = value.substr(6);
  const std::size_t dash = spec.find('-');
  // Several ranges, or a spec without a dash, are not served; the caller then sends the whole
  // object.
  if (spec.find(',') != std::string::npos || dash == std::string::npos) return answer;
  const std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  std::size_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!ReadCount(to, &last)) return answer;
    // A zero-length suffix, or any suffix of an empty object, names no byte.
    if (last == 0 || size == 0) {
      answer.kind = RangeAnswer::kUnsatisfiable;
      return answer;
    }
    answer.kind = RangeAnswer::kPartial;
    // A suffix longer than the object starts at byte 0.
    answer.first = size > last ? size - last : 0;
    answer.last = size - 1;
    return answer;
  }
  if (!ReadCount(from, &first)) return answer;
  if (to.empty()) {
    // An open end runs to the last byte. On an empty object first is at least 0, which equals
    // size, so the check below answers 416.
    last = size ? size - 1 : 0;
  } else if (!ReadCount(to, &last) || last < first) {
    return answer;
  }
  if (first >= size) {
    answer.kind = RangeAnswer::kUnsatisfiable;
    return answer;
  }
  answer.kind = RangeAnswer::kPartial;
  answer.first = first;
  // An end beyond the object is clamped to its last byte rather than refused.
  answer.last = std::min(last, size - 1);
  return answer;
}

// The "oid" text of a JSON object; false when the text is no JSON object or
// has no text "oid".
bool OidOfParams(const std::string& params, std::string* oid, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errs;
  // The error quotes at most 200 characters of the part, so a large body does not flood the
  // message.
  if (!reader->parse(params.data(), params.data() + params.size(), &root, &errs) || !root.isObject()) {
    *error = "the \"params\" part is no JSON object: " + params.substr(0, 200);
    return false;
  }
  const Json::Value& value = root["oid"];
  // An empty oid is refused too, since the upload would have no key to be stored under.
  if (!value.isString() || value.asString().empty()) {
    *error = "the \"params\" part has no text \"oid\": " + params.substr(0, 200);
    return false;
  }
  *oid = value.asString();
  return true;
}

// A strong tag made from the bytes (64-bit FNV-1a), so that other bytes get
// another tag.
std::string TagOf(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[24];
  // Writes sixteen hex digits inside double quotes, which is a strong entity tag; its 18
  // characters plus the terminator fit in the 24-byte buffer.
  std::snprintf(text, sizeof(text), "\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

// Supplies the version used by Put, ReplaceAfterNextAnswer and uploads when none is given: the
// bytes' tag and the current time in whole seconds.
ObjectVersion DefaultVersion(const std::string& bytes) {
  ObjectVersion version;
  version.etag = TagOf(bytes);
  version.last_modified = std::time(nullptr);
  return version;
}

// Whether a Range may be served under the request's If-Range (none: yes).
bool IfRangeHolds(const std::string& condition, const ObjectVersion& version) {
  if (condition.empty()) return true;
  // A condition that starts with a quote or "W/" is treated as a tag; anything else is compared as
  // a date.
  if (condition[0] == '"' || condition.rfind("W/", 0) == 0) {
    // Strong comparison: neither tag weak, the same bytes.
    return condition[0] == '"' && !version.etag.empty() && version.etag[0] == '"' && condition == version.etag;
  }
  // A date matches only as the exact text HttpDate writes for the stored time, and never when the
  // object has no Last-Modified.
  return version.last_modified != 0 && condition == HttpDate(version.last_modified);
}

}  // namespace

std::string HttpDate(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  // Uses UTC fields, so the text does not depend on the local zone; the % 7 and % 12 keep the
  // indexes inside the name tables.
  gmtime_r(&when, &t);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two hex characters after the percent sign, so "%4" at the end and "%zz" are copied
    // literally; "a%20b" becomes "a b".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool QueryParameter(const std::string& query, const std::string& name, std::string* value) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    const std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    const std::size_t eq = item.find('=');
    // Names are compared after decoding, so "o%69d=x" matches "oid". An item without '=' matches
    // with an empty value, and the first match wins.
    if (PercentDecode(item.substr(0, eq)) == name) {
      *value = eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1));
      return true;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return false;
}

// Holds everything the store and its routes share; each field is read and written only under mu.
struct ObjectStore::State {
  struct Object {
    // Bytes sit behind a shared pointer to const, so answers in flight keep an old version alive
    // after Put, Remove or a replacement.
    std::shared_ptr<const std::string> bytes;
    ObjectVersion version;
  };
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, Object> objects;
  std::vector<StoredUpload> uploads;
  // One-shot changes (DropNextAnswerAfter, ReplaceAfterNextAnswer).
  std::size_t drop_next = HttpReply::kWholeBody;
  // Replacements wait here for the next answer of their key; AnswerDownload applies and erases
  // them.
  std::map<std::string, Object> replacements;
};

ObjectStore::ObjectStore() : state_(std::make_shared<State>()) {}
ObjectStore::~ObjectStore() = default;

void ObjectStore::Put(const std::string& key, std::string bytes) {
  ObjectVersion version = DefaultVersion(bytes);
  Put(key, std::move(bytes), std::move(version));
}

void ObjectStore::Put(const std::string& key, std::string bytes, ObjectVersion version) {
  // The bytes are moved into their shared holder before the lock is taken, so the critical section
  // is only the map assignment. An existing key is overwritten.
  State::Object object{std::make_shared<const std::string>(std::move(bytes)), std::move(version)};
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->objects[key] = std::move(object);
}

ObjectVersion ObjectStore::Version(const std::string& key) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->objects.find(key);
  // A missing key yields an empty ObjectVersion: no tag and a zero time.
  return it == state_->objects.end() ? ObjectVersion() : it->second.version;
}

void ObjectStore::DropNextAnswerAfter(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->drop_next = bytes;
}

void ObjectStore::ReplaceAfterNextAnswer(const std::string& key, std::string bytes) {
  ObjectVersion version = DefaultVersion(bytes);
  ReplaceAfterNextAnswer(key, std::move(bytes), std::move(version));
}

void ObjectStore::ReplaceAfterNextAnswer(const std::string& key, std::string bytes, ObjectVersion version) {
  State::Object object{std::make_shared<const std::string>(std::move(bytes)), std::move(version)};
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->replacements[key] = std::move(object);
}

std::string ObjectStore::Get(const std::string& key) const {
  std::shared_ptr<const std::string> object = Shared(key);
  // Copies the bytes out; Shared avoids that copy for large objects.
  return object ? *object : std::string();
}

std::shared_ptr<const std::string> ObjectStore::Shared(const std::string& key) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->objects.find(key);
  return it == state_->objects.end() ? nullptr : it->second.bytes;
}

bool ObjectStore::Has(const std::string& key) const { return Shared(key) != nullptr; }

bool ObjectStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->objects.erase(key) > 0;
}

std::vector<std::string> ObjectStore::Keys() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::string> keys;
  for (const auto& entry : state_->objects) keys.push_back(entry.first);
  return keys;
}

HttpReply ObjectStore::AnswerDownload(const RecordedRequest& request, const DownloadOptions& options) const {
  std::string key;
  if (!options.key_prefix.empty()) {
    // A path outside the prefix gets a 400. The rest of the path is percent-decoded, so
    // "/objects/a%20b" under "/objects/" names "a b".
    if (request.path.compare(0, options.key_prefix.size(), options.key_prefix) != 0)
      return HttpReply::Status(400, "the path is not under " + options.key_prefix);
    key = PercentDecode(request.path.substr(options.key_prefix.size()));
  } else if (!QueryParameter(request.query, options.key_parameter, &key)) {
    return HttpReply::Status(400, "no \"" + options.key_parameter + "\" parameter");
  }
  // The object as it is now; a replacement waiting for this answer comes in
  // right after it, and a cut waiting for the next answer is taken by it.
  std::shared_ptr<const std::string> object;
  ObjectVersion version;
  std::size_t drop = options.drop_after;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    auto it = state_->objects.find(key);
    // A 404 returns before the one-shot cut and replacement are looked at, so both stay pending
    // for a later answer of a stored object.
    if (it == state_->objects.end()) return HttpReply::NotFound();
    // The pointer and version are taken before the replacement swap, which is what lets this
    // answer still carry the old bytes and tags.
    object = it->second.bytes;
    version = it->second.version;
    auto next = state_->replacements.find(key);
    if (next != state_->replacements.end()) {
      it->second = std::move(next->second);
      state_->replacements.erase(next);
    }
    if (state_->drop_next != HttpReply::kWholeBody) {
      // The smaller of the option cut and the one-shot cut wins. The one-shot cut is then cleared,
      // so later answers are unaffected.
      drop = std::min(drop, state_->drop_next);
      state_->drop_next = HttpReply::kWholeBody;
    }
  }

  const std::size_t size = object->size();
  HttpReply reply;
  reply.Header("Date", HttpDate(std::time(nullptr)));
  reply.Header("Content-Type", options.content_type);
  if (options.honour_range) reply.Header("Accept-Ranges", "bytes");
  RangeAnswer range;
  // Range is read only when ranges are honoured and, unless If-Range is ignored, its condition
  // holds for the version taken above. Otherwise range stays kIgnore and the answer is 200 with
  // the whole object.
  if (options.honour_range && request.HasHeader("Range") &&
      (!options.honour_if_range || IfRangeHolds(request.Header("If-Range"), version))) {
    range = ReadRange(request.Header("Range"), size);
  }
  // When version_on_partial is false, both 206 and 416 answers drop ETag and Last-Modified. 200
  // answers always carry whichever of the two is set.
  const bool versioned = range.kind == RangeAnswer::kIgnore || options.version_on_partial;
  if (versioned && !version.etag.empty()) reply.Header("ETag", version.etag);
  if (versioned && version.last_modified != 0) reply.Header("Last-Modified", HttpDate(version.last_modified));
  switch (range.kind) {
    case RangeAnswer::kIgnore:
      reply.status = 200;
      reply.SharedBody(object);
      break;
    case RangeAnswer::kPartial:
      reply.status = 206;
      reply.Header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(size));
      // The range is inclusive: 10..99 gives 90 bytes from offset 10, with "Content-Range: bytes
      // 10-99/100".
      reply.SharedBody(object, range.first, range.last - range.first + 1);
      break;
    case RangeAnswer::kUnsatisfiable:
      reply.status = 416;
      // A 416 has no body; the header tells the client the full size.
      reply.Header("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  if (options.pace_bytes) reply.Paced(options.pace_bytes, options.pace_delay);
  // The cut applies to whatever body the chosen status carries.
  if (drop != HttpReply::kWholeBody) reply.DropAfter(drop);
  return reply;
}

HttpReply ObjectStore::AnswerObjectInfo(const RecordedRequest& request) const {
  // The oid header wins over the query parameter; an empty header falls through to the query.
  std::string key = request.Header("oid");
  if (key.empty() && !QueryParameter(request.query, "oid", &key))
    return HttpReply::Status(400, "no \"oid\" header or parameter");
  std::shared_ptr<const std::string> object = Shared(key);
  if (!object) return HttpReply::NotFound();
  Json::Value info(Json::objectValue);
  info["oid"] = key;
  info["size"] = static_cast<Json::UInt64>(object->size());
  Json::StreamWriterBuilder writer;
  // Empty indentation writes the JSON on one line.
  writer["indentation"] = "";
  return HttpReply::Ok(Json::writeString(writer, info)).Header("Content-Type", "application/json");
}

HttpReply ObjectStore::AcceptUpload(const RecordedRequest& request, const UploadOptions& options) {
  StoredUpload upload;
  upload.request_index = request.index;
  upload.path = request.path;
  upload.headers = request.headers;
  std::string error;
  // Each failure leaves a non-empty error, which is what stored() tests; the first missing piece
  // decides the message.
  if (!ParseMultipartRequest(request, &upload.multipart, &error)) {
    upload.error = error;
  } else {
    const MultipartPart* params = upload.multipart.Find("params");
    const MultipartPart* file = upload.multipart.Find("file");
    // Parts that were found are recorded even when the upload is refused, so a test can inspect
    // what was sent.
    if (params) upload.params = params->data;
    if (file) {
      upload.file_name = file->filename;
      upload.file_content_type = file->content_type;
      upload.file = file->data;
    }
    if (!params)
      upload.error = "no \"params\" part";
    else if (!file)
      upload.error = "no \"file\" part";
    else if (!OidOfParams(upload.params, &upload.oid, &error))
      upload.error = error;
  }

  // The reply is built before the lock is taken; only the map change and the record need the lock.
  HttpReply reply;
  if (upload.stored()) {
    reply = HttpReply::Status(options.status, options.body);
    if (!options.body.empty()) reply.Header("Content-Type", options.content_type);
  } else {
    reply = HttpReply::Status(400, upload.error);
  }
  std::lock_guard<std::mutex> lock(state_->mu);
  if (upload.stored()) {
    ObjectVersion version = DefaultVersion(upload.file);
    // upload.file is copied into the shared holder because the record pushed below keeps its own
    // copy. Any older object and tag under that oid are replaced.
    state_->objects[upload.oid] = State::Object{std::make_shared<const std::string>(upload.file), std::move(version)};
  }
  state_->uploads.push_back(std::move(upload));
  // Wakes WaitForUploads, whose predicate compares the number of records with its count.
  state_->cv.notify_all();
  return reply;
}

void ObjectStore::ServeDownloads(HttpPeer& peer, const std::string& pattern, DownloadOptions options) {
  if (!pattern.empty() && pattern.back() == '*') options.key_prefix = pattern.substr(0, pattern.size() - 1);
  // The route holds the state, not the store object: either may go first.
  std::shared_ptr<State> state = state_;
  // The lambda copies the options, so later changes to the caller's copy do not reach the route.
  // The same handler serves GET and HEAD.
  auto answer = [state, options](const RecordedRequest& request) {
    ObjectStore view(state);
    return view.AnswerDownload(request, options);
  };
  peer.Route("GET", pattern, answer);
  peer.Route("HEAD", pattern, answer);
}

void ObjectStore::ServeUploads(HttpPeer& peer, const std::string& pattern, UploadOptions options) {
  std::shared_ptr<State> state = state_;
  peer.Route("POST", pattern, [state, options](const RecordedRequest& request) {
    ObjectStore view(state);
    return view.AcceptUpload(request, options);
  });
}

void ObjectStore::ServeObjectInfo(HttpPeer& peer, const std::string& pattern) {
  std::shared_ptr<State> state = state_;
  auto answer = [state](const RecordedRequest& request) {
    ObjectStore view(state);
    return view.AnswerObjectInfo(request);
  };
  peer.Route("GET", pattern, answer);
  peer.Route("POST", pattern, answer);
}

std::vector<StoredUpload> ObjectStore::Uploads() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns a copy of every record, so the caller can read it while new uploads arrive.
  return state_->uploads;
}

std::size_t ObjectStore::UploadCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->uploads.size();
}

bool ObjectStore::WaitForUploads(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  // Returns false when the timeout passes before count records exist; records of refused uploads
  // count too.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->uploads.size() >= count; });
}

}  // namespace testing_peers

/*
 * Parses multipart/form-data bodies in two steps. MultipartBoundary pulls the boundary out of a
 * Content-Type value, and ParseMultipart walks the body from delimiter to delimiter. For each
 * part, ReadPartHead splits the header block into lines and reads the Content-Disposition with the
 * same SplitParams used for the Content-Type. AfterDelimiter decides after every delimiter whether
 * another part follows or the body is closed. Nothing is kept between calls, and each failure
 * reports a reason, prefixed with the part's index once parts are being read.
 */
#include "Multipart.h"

#include <algorithm>
#include <cctype>

namespace testing_peers {

namespace {

// A header value "token; key=value; key="quoted value"" split into its first
// element (lower-cased) and its parameters (keys lower-cased). A quoted value
// runs to the next quote, taken literally: a client writes file names as they
// are, backslashes included. False for an unterminated quote.
struct HeaderParams {
  std::string first;
  std::vector<std::pair<std::string, std::string>> params;
  // Keys are compared exactly, so callers pass lower case; on a duplicate key the first one wins.
  const std::string* Get(const std::string& key) const {
    for (const auto& p : params)
      if (p.first == key) return &p.second;
    return nullptr;
  }
};

// For "form-data; name=\"a;b\"; filename", first is "form-data" and params are name="a;b" and
// filename="". The ';' inside the quotes is kept because the search for the next ';' starts after
// the closing quote.
bool SplitParams(const std::string& value, HeaderParams* out, std::string* error) {
  std::size_t pos = value.find(';');
  // With no ';' at all, substr(0, npos) takes the whole value as the first element.
  out->first = LowerAscii(TrimBlanks(value.substr(0, pos)));
  while (pos != std::string::npos) {
    ++pos;  // past ';'
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    // A trailing ';' or trailing blanks end the loop without adding an empty parameter.
    if (pos >= value.size()) break;
    std::size_t eq = value.find('=', pos);
    std::size_t semi = value.find(';', pos);
    // No '=' before the next ';' (or none at all) makes this a bare key.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      // A parameter without a value: kept with an empty one.
      out->params.emplace_back(LowerAscii(TrimBlanks(value.substr(pos, semi == std::string::npos ? semi : semi - pos))), "");
      pos = semi;
      continue;
    }
    std::string key = LowerAscii(TrimBlanks(value.substr(pos, eq - pos)));
    pos = eq + 1;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::string item;
    if (pos < value.size() && value[pos] == '"') {
      std::size_t close = value.find('"', pos + 1);
      if (close == std::string::npos) {
        *error = "unterminated quoted value of \"" + key + "\" in: " + value;
        return false;
      }
      item = value.substr(pos + 1, close - pos - 1);
      // Bytes between the closing quote and the next ';' are skipped, so name="a"x reads as "a".
      pos = value.find(';', close + 1);
    } else {
      semi = value.find(';', pos);
      item = TrimBlanks(value.substr(pos, semi == std::string::npos ? semi : semi - pos));
      pos = semi;
    }
    out->params.emplace_back(std::move(key), std::move(item));
  }
  return true;
}

// A part's header block (lines ending in CRLF, without the empty line) into `part`.
bool ReadPartHead(const std::string& head, std::size_t index, MultipartPart* part, std::string* error) {
  const std::string where = "part " + std::to_string(index) + ": ";
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    // On the last line, which has no CRLF, end is head.size() and start jumps past the end, which
    // ends the loop.
    start = end + 2;
    std::size_t colon = line.find(':');
    // A line with no colon, or an empty header name, is rejected.
    if (colon == std::string::npos || colon == 0) {
      *error = where + "malformed header line: " + line.substr(0, 200);
      return false;
    }
    part->headers.push_back(HttpHeader{TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1))});
  }
  const std::string disposition = part->Header("Content-Disposition");
  if (disposition.empty()) {
    *error = where + "no Content-Disposition header";
    return false;
  }
  HeaderParams params;
  if (!SplitParams(disposition, &params, error)) {
    *error = where + *error;
    return false;
  }
  // params.first is lower-cased, so "Form-Data" is accepted too.
  if (params.first != "form-data") {
    *error = where + "disposition is not form-data: " + disposition;
    return false;
  }
  const std::string* name = params.Get("name");
  if (!name) {
    *error = where + "disposition without a name: " + disposition;
    return false;
  }
  part->name = *name;
  // has_filename tells filename="" apart from no filename parameter at all.
  if (const std::string* filename = params.Get("filename")) {
    part->filename = *filename;
    part->has_filename = true;
  }
  part->content_type = part->Header("Content-Type");
  return true;
}

// After a delimiter at `pos`: blanks, then CRLF (another part follows: true,
// *last false) or "--" (the close: true, *last true).
bool AfterDelimiter(const std::string& body, std::size_t* pos, bool* last, std::string* error) {
  // "--" is tested before the blanks are skipped, so "boundary --" does not close the body and is
  // rejected as other bytes.
  if (body.compare(*pos, 2, "--") == 0) {
    *pos += 2;
    *last = true;
    return true;
  }
  std::size_t p = *pos;
  while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
  // compare at or past the end of the body never matches, so a body cut off after the delimiter is
  // reported separately from stray bytes.
  if (body.compare(p, 2, "\r\n") != 0) {
    *error = p >= body.size() ? "body ends right after a delimiter, at byte " + std::to_string(*pos)
                              : "a delimiter is followed by other bytes than CRLF or \"--\", at byte " +
                                    std::to_string(*pos);
    return false;
  }
  *pos = p + 2;
  *last = false;
  return true;
}

}  // namespace

std::string MultipartPart::Header(const std::string& wanted) const {
  for (const HttpHeader& h : headers)
    if (HeaderNameIs(h.name, wanted)) return h.value;
  return std::string();
}

// Names are compared exactly (case matters); with repeated names only the first part is returned.
const MultipartPart* MultipartBody::Find(const std::string& wanted) const {
  for (const MultipartPart& p : parts)
    if (p.name == wanted) return &p;
  return nullptr;
}

bool MultipartBoundary(const std::string& content_type, std::string* boundary, std::string* error) {
  HeaderParams params;
  if (!SplitParams(content_type, &params, error)) return false;
  if (params.first != "multipart/form-data") {
    *error = "not a multipart/form-data body: \"" + content_type + "\"";
    return false;
  }
  const std::string* b = params.Get("boundary");
  // A missing, empty or over-70-character boundary is refused, whether it was bare or quoted.
  if (!b || b->empty() || b->size() > kMultipartMaxBoundary) {
    *error = "no usable boundary (1 to 70 characters) in \"" + content_type + "\"";
    return false;
  }
  *boundary = *b;
  return true;
}

bool ParseMultipart(const std::string& body, const std::string& boundary, MultipartBody* out, std::string* error) {
  out->boundary = boundary;
  // out is reset first, so after a failure it holds only the parts read before the failing one.
  out->parts.clear();
  if (boundary.empty()) {
    *error = "empty boundary";
    return false;
  }
  const std::string dash = "--" + boundary;
  // Every delimiter after the first includes the CRLF that ends the previous part's data, so that
  // CRLF never belongs to the data.
  const std::string delimiter = "\r\n" + dash;
  // The opening delimiter: at the start, or at the start of a line of the preamble.
  std::size_t pos;
  if (body.compare(0, dash.size(), dash) == 0) {
    pos = dash.size();
  } else {
    // A preamble line starting with the delimiter is found as CRLF plus "--boundary".
    std::size_t found = body.find(delimiter);
    if (found == std::string::npos) {
      *error = "no opening delimiter \"" + dash + "\"";
      return false;
    }
    pos = found + delimiter.size();
  }
  bool last = false;
  if (!AfterDelimiter(body, &pos, &last, error)) return false;
  while (!last) {
    const std::size_t index = out->parts.size();
    MultipartPart part;
    // A part with no header lines starts with its empty line.
    std::size_t head_end;
    // With pos at 10 and "\r\n\r\n" at 30, head_end becomes 32. The head [10,32) keeps its last
    // line's CRLF, and the data starts at 34. An empty head makes head_end equal pos.
    if (body.compare(pos, 2, "\r\n") == 0) {
      head_end = pos;
    } else {
      head_end = body.find("\r\n\r\n", pos);
      if (head_end == std::string::npos) {
        *error = "part " + std::to_string(index) + ": header lines without their end";
        return false;
      }
      head_end += 2;
    }
    // A part header block longer than kMultipartMaxPartHead (16384 bytes) is rejected.
    if (head_end - pos > kMultipartMaxPartHead) {
      *error = "part " + std::to_string(index) + ": header lines above the limit";
      return false;
    }
    if (!ReadPartHead(body.substr(pos, head_end - pos), index, &part, error)) return false;
    const std::size_t data_start = head_end + 2;
    // The data runs up to the next CRLF "--boundary", whatever bytes it holds.
    const std::size_t data_end = body.find(delimiter, data_start);
    if (data_end == std::string::npos) {
      *error = "part " + std::to_string(index) + " (\"" + part.name + "\"): no delimiter after its data";
      return false;
    }
    part.data = body.substr(data_start, data_end - data_start);
    out->parts.push_back(std::move(part));
    // pos lands just past the boundary, where AfterDelimiter expects CRLF or "--".
    pos = data_end + delimiter.size();
    if (!AfterDelimiter(body, &pos, &last, error)) return false;
  }
  return true;
}

bool ParseMultipartRequest(const RecordedRequest& request, MultipartBody* out, std::string* error) {
  std::string boundary;
  if (!MultipartBoundary(request.Header("Content-Type"), &boundary, error)) return false;
  return ParseMultipart(request.body, boundary, out, error);
}

}  // namespace testing_peers

#pragma once
// Reading multipart/form-data request bodies (what a browser form or the
// common library's HTTP client sends for text and file parameters): the
// boundary from the Content-Type value, then the parts between the boundary
// delimiters. Bytes in, parts out; no socket, no state. Callable from any
// thread.
//
// Form: an optional preamble, then "--" boundary CRLF, a part's header lines,
// an empty line and its data, each later part introduced by CRLF "--"
// boundary CRLF, and the last one closed by CRLF "--" boundary "--" (an
// epilogue may follow). Spaces and tabs may follow a delimiter before its
// CRLF. Every part needs "Content-Disposition: form-data" with a name.

#include <cstddef>
#include <string>
#include <vector>

#include "HttpMessages.h"

namespace testing_peers {

struct MultipartPart {
  std::string name;          // the disposition's name
  std::string filename;      // the disposition's filename; empty when none
  bool has_filename = false; // a filename parameter was there (even empty)
  std::string content_type;  // the part's Content-Type; empty when none
  HttpHeaders headers;       // the part's header lines, in order, names as sent
  std::string data;          // the bytes between the empty line and the next delimiter

  // The first value of the part header `name` (any letter case); empty when absent.
  std::string Header(const std::string& name) const;
};

struct MultipartBody {
  std::string boundary;
  std::vector<MultipartPart> parts;  // in body order

  // The first part of that name; null when there is none.
  const MultipartPart* Find(const std::string& name) const;
};

// Limits on what a body can make the reader hold.
inline constexpr std::size_t kMultipartMaxBoundary = 70;  // characters, as MIME allows
inline constexpr std::size_t kMultipartMaxPartHead = 16384;  // one part's header lines

// The boundary of a "multipart/form-data; boundary=..." value (media type in
// any letter case; the boundary bare or quoted, 1 to 70 characters). False,
// with the reason in `error`, for any other value.
bool MultipartBoundary(const std::string& content_type, std::string* boundary, std::string* error);

// The parts of `body` framed by `boundary`. False, with the reason in
// `error`, for a body with no opening delimiter, a part without its header
// end or without a form-data disposition and name, a delimiter followed by
// anything but blanks and CRLF or "--", or no closing delimiter.
bool ParseMultipart(const std::string& body, const std::string& boundary, MultipartBody* out, std::string* error);

// The two together on a recorded request: its Content-Type and its (de-chunked) body.
bool ParseMultipartRequest(const RecordedRequest& request, MultipartBody* out, std::string* error);

}  // namespace testing_peers

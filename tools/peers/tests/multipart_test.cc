// The multipart/form-data reader: bodies written by hand (well formed and
// broken), and bodies as the common library's HTTP client sends them.
#include <Brantel/HttpClient.h>

#include <HttpPeer.h>
#include <Multipart.h>
#include <gtest/gtest.h>
#include <TempDir.h>

#include <fstream>
#include <sstream>

namespace {

using testing_peers::HttpPeer;
using testing_peers::HttpReply;
using testing_peers::MultipartBody;
using testing_peers::MultipartPart;

// Upper bound for waiting on the peer, so a request that never arrives fails the test instead of
// hanging it.
constexpr std::chrono::milliseconds kWait{10000};

// The parts as "name|filename(or -)|content type|data" lines.
std::vector<std::string> Describe(const MultipartBody& body) {
  std::vector<std::string> out;
  // A part without a filename shows "-", while an empty filename shows as empty text, so the two
  // cases stay apart (see the row that expects "e|||").
  for (const MultipartPart& p : body.parts)
    out.push_back(p.name + "|" + (p.has_filename ? p.filename : "-") + "|" + p.content_type + "|" + p.data);
  return out;
}

// Each row pairs a Content-Type with the boundary expected, or with empty text for a refusal; the
// rows cover type and parameter names in any case, a quoted boundary holding a space and a
// semicolon, a boundary of 71 characters (refused), and types other than multipart/form-data
// (refused).
TEST(MultipartTest, BoundaryFromTheContentType) {
  struct Row {
    std::string content_type;
    std::string boundary;  // empty: refused
  } rows[] = {
      {"multipart/form-data; boundary=------abc79YGY19-81CMY19-09YCW20--", "------abc79YGY19-81CMY19-09YCW20--"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=xyz", "xyz"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"unterminated", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), ""},
      {"multipart/mixed; boundary=xyz", ""},
      {"application/x-www-form-urlencoded", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    std::string boundary, error;
    const bool ok = testing_peers::MultipartBoundary(row.content_type, &boundary, &error);
    // Success must match whether a boundary is expected, and every refusal must also leave a
    // non-empty error text.
    EXPECT_EQ(ok, !row.boundary.empty()) << row.content_type;
    if (ok)
      EXPECT_EQ(boundary, row.boundary) << row.content_type;
    else
      EXPECT_FALSE(error.empty()) << row.content_type;
  }
}

TEST(MultipartTest, HandWrittenBodies) {
  // The boundary ends in "--" itself, so the reader must not take "--" plus this boundary as a
  // closing delimiter just because it ends in "--"; only the boundary followed by a further "--"
  // closes the body.
  const std::string b = "------abc79YGY19-81CMY19-09YCW20--";  // ends in "--" itself
  // The length constructor keeps the leading NUL; the nine bytes hold CR LF, "--" and 0xff, so the
  // part data must be taken byte for byte and a CRLF "--" that is not followed by the boundary
  // must not end the part.
  const std::string binary("\0\r\n--\xff\r\n-", 9);
  struct Row {
    const char* name;
    std::string body;
    std::vector<std::string> parts;  // empty with `error` set: refused
    const char* error;               // a piece of the error text
  } rows[] = {
      {"text and file parts",
       "--" + b + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n{\"oid\":\"x\"}\r\n--" + b +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
           binary + "\r\n--" + b + "--\r\n",
       {"params|-||{\"oid\":\"x\"}", "file|a b.jpg|image/jpeg|" + binary},
       nullptr},
      {"preamble, padding after a delimiter, epilogue, empty data and empty filename",
       "ignored\r\n--B  \t\r\ncontent-disposition: FORM-DATA; name=e; filename=\"\"\r\n\r\n\r\n--B--tail", {"e|||"},
       nullptr},
      {"a part without header lines has no disposition", "--B\r\n\r\ndata\r\n--B--", {}, "no Content-Disposition"},
      {"no parts, only the closing delimiter", "--B--\r\n", {}, nullptr},
      {"no delimiter at all", "Content-Disposition: form-data; name=x\r\n\r\nv\r\n-B", {}, "no opening delimiter"},
      {"no closing delimiter", "--B\r\nContent-Disposition: form-data; name=x\r\n\r\nv", {}, "no delimiter after"},
      {"closing delimiter missing after the last part",
       "--B\r\nContent-Disposition: form-data; name=x\r\n\r\nv\r\n--B\r\n", {}, "header lines without their end"},
      {"header lines without their end", "--B\r\nContent-Disposition: form-data; name=x\r\nv", {},
       "header lines without their end"},
      {"a disposition other than form-data", "--B\r\nContent-Disposition: attachment; name=x\r\n\r\nv\r\n--B--", {},
       "not form-data"},
      {"a disposition without a name", "--B\r\nContent-Disposition: form-data; filename=\"f\"\r\n\r\nv\r\n--B--", {},
       "without a name"},
      {"a malformed header line", "--B\r\nContent-Disposition: form-data; name=x\r\nbroken\r\n\r\nv\r\n--B--", {},
       "malformed header line"},
      {"a delimiter followed by other bytes", "--B\r\nContent-Disposition: form-data; name=x\r\n\r\nv\r\n--Bxyz", {},
       "followed by other bytes"},
      {"body ending right after a delimiter", "--B", {}, "ends right after a delimiter"},
  };
  for (const Row& row : rows) {
    // Only the first row contains the long boundary, so it alone is parsed with it; every other
    // row is written with the short boundary "B".
    const std::string boundary = row.body.find(b) != std::string::npos ? b : "B";
    MultipartBody body;
    std::string error;
    const bool ok = testing_peers::ParseMultipart(row.body, boundary, &body, &error);
    if (row.error) {
      EXPECT_FALSE(ok) << row.name;
      // Only a fragment of the error is matched, so the rest of the message can change without
      // breaking the test.
      EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
    } else {
      EXPECT_TRUE(ok) << row.name << ": " << error;
      // Describe keeps the order of body.parts, so this also checks that the parts come out in the
      // order they appear in the body.
      EXPECT_EQ(Describe(body), row.parts) << row.name;
    }
  }
}

TEST(MultipartTest, BodiesFromTheCommonLibraryClient) {
  testing_support::TempDir dir;
  std::string content(300000, '\0');
  // The values come from i * 7 + i / 251, so the file holds NUL, CR, LF and '-' bytes rather than
  // text.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  // Bytes that look like the start of a delimiter inside the file.
  content.replace(1000, 6, "\r\n----");
  const std::string path = dir.path() + "/photo 1.JPG";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the client reads it.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  HttpPeer peer;
  peer.Route("POST", "/up", HttpReply::Ok("stored"));
  Brantel::CHttpClient client;
  const std::string params = "{\"type\":\"image\",\"ver\":\"1.0\",\"oid\":\"o-1\",\"size\":300000}";
  // A text parameter carries its value; a file parameter carries a path, and the test below
  // expects the file's bytes and its base name in the part.
  ASSERT_TRUE(client.AddParameter("params", params.c_str(), Brantel::HTTP_PARAM_TEXT));
  ASSERT_TRUE(client.AddParameter("file", path.c_str(), Brantel::HTTP_PARAM_FILE));
  std::stringbuf out;
  client.SetOutputStream(&out);
  ASSERT_TRUE(client.Request(peer.Url("/up").c_str(), Brantel::HTTP_METHOD_POST));
  EXPECT_EQ(out.str(), "stored");
  // The client is declared before out and so outlives it; detaching here leaves the client without
  // a pointer to a destroyed buffer.
  client.SetOutputStream(nullptr);
  // Request(0) is read only once the peer reports that one request has been recorded.
  ASSERT_TRUE(peer.WaitForRequests(1, kWait));

  MultipartBody body;
  std::string error;
  // ParseMultipartRequest takes the boundary from the recorded request's Content-Type, so a wrong
  // header would fail here.
  ASSERT_TRUE(testing_peers::ParseMultipartRequest(peer.Request(0), &body, &error)) << error;
  ASSERT_EQ(body.parts.size(), 2u);
  const MultipartPart* text = body.Find("params");
  const MultipartPart* file = body.Find("file");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(file, nullptr);
  // Find returns a pointer into parts; comparing it with the first element shows the text part
  // comes first in the body.
  EXPECT_EQ(text, &body.parts[0]);
  EXPECT_EQ(text->data, params);
  EXPECT_FALSE(text->has_filename);
  EXPECT_EQ(file->filename, "photo 1.JPG");
  // The file is named ".JPG", so image/jpeg is expected even though the extension is in upper
  // case.
  EXPECT_EQ(file->content_type, "image/jpeg");
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print 300000 bytes.
  EXPECT_TRUE(file->data == content);
  EXPECT_EQ(body.Find("other"), nullptr);
}

}  // namespace

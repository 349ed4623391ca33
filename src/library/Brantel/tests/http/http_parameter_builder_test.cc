/*
 * Tests the request-body builder. Parameters are added as text, a file, a memory stream, or a file
 * with a start offset, and Commit decides whether the body is a form, an octet stream or
 * multipart. The body is then produced by ResetStream, SetPieceSize, MeasureContentLength and
 * repeated Read calls into stream buffers until IsReadable turns false. ReadAll runs that
 * sequence, and most tests compare the bytes read with the measured length or with an exact
 * fixture. Other tests cover ReadWholeStream, keeping password values out of the log, escaping in
 * part headers, refused parameters and the transfer-type table.
 */
#include <Brantel/HttpParameterBuilder.h>

#include <Brantel/StreamBuffer.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Brantel::CHttpParameterBuilder;
using Brantel::CStreamBuffer;

// These are the delimiter and closing lines that the builder writes, 38 and 40 bytes long as
// asserted later. The closing line has two more dashes before the CRLF.
const std::string kDelimiter = "--------abc79YGY19-81CMY19-09YCW20--\r\n";
const std::string kClosing = "--------abc79YGY19-81CMY19-09YCW20----\r\n";

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  // Byte i is (i*131 + i/251) & 0xFF, so neighbouring bytes differ and any shifted offset shows in
  // a comparison. For example, i=2 gives 262 & 0xFF = 6.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

void WriteFile(const std::string& path, const std::string& data) {
  // Opening with trunc lets later tests rewrite a file with new content. Binary mode writes the
  // bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Holds the bytes read, the size of each Read piece (zero sizes included), and whether a Read
// failed.
struct ReadResult {
  std::string body;
  std::vector<int> pieces;
  bool failed = false;
};

// Commit, rewind, measure, then Read until the builder is done, as the client does.
ReadResult ReadAll(CHttpParameterBuilder& builder, unsigned int piece, long long* measured) {
  builder.Commit();
  builder.ResetStream();
  builder.SetPieceSize(piece);
  *measured = builder.MeasureContentLength();
  ReadResult result;
  // The guard caps the loop at 100000 reads, so a builder that never stops being readable ends the
  // test instead of hanging it.
  for (int guard = 0; builder.IsReadable() && guard < 100000; ++guard) {
    CStreamBuffer out;
    if (!builder.Read(out)) {
      // A false Read on a form body ends the loop without counting as a failure, because an empty
      // form has nothing to give. For any other type it is a failure.
      if (builder.GetTransferType() != Brantel::HTTP_TRANSFER_FORM) result.failed = true;
      break;
    }
    result.pieces.push_back(out.GetStoredSize());
    if (out.GetStoredSize() > 0) result.body.append(out.GetBuffer(), static_cast<std::size_t>(out.GetStoredSize()));
  }
  return result;
}

class HttpParameterBuilderTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory, and dir_.file(name) builds a path inside it.
  testing_support::TempDir dir_;
};

TEST_F(HttpParameterBuilderTest, MeasuredLengthEqualsBytesReadForEveryEncoding) {
  const std::string small = Pattern(5000);
  const std::string large = Pattern(200000);
  // This file is 3 × 16384 bytes, so with 16384-byte pieces it ends exactly on a piece boundary.
  const std::string exact = Pattern(16384 * 3);
  WriteFile(dir_.file("small.jpg"), small);
  WriteFile(dir_.file("large.bin"), large);
  WriteFile(dir_.file("exact.txt"), exact);

  struct Case {
    const char* name;
    std::function<void(CHttpParameterBuilder&)> add;
    Brantel::HTTP_TRANSFER_TYPE type;
  };
  // This value is longer than either piece size used, 4096 or 16384, so one text part must span
  // several pieces.
  const std::string longValue(40000, 'v');
  const std::vector<Case> cases = {
      {"form", [](CHttpParameterBuilder& b) {
         b.AddParameter("a", "1 2", Brantel::HTTP_PARAM_TEXT);
         b.AddParameter("b", "x&y", Brantel::HTTP_PARAM_TEXT);
       }, Brantel::HTTP_TRANSFER_FORM},
      {"octet file", [&](CHttpParameterBuilder& b) { b.AddParameter("f", dir_.file("large.bin").c_str(), Brantel::HTTP_PARAM_FILE); },
       Brantel::HTTP_TRANSFER_OCTET_STREAM},
      {"octet file of whole pieces", [&](CHttpParameterBuilder& b) { b.AddParameter("f", dir_.file("exact.txt").c_str(), Brantel::HTTP_PARAM_FILE); },
       Brantel::HTTP_TRANSFER_OCTET_STREAM},
      {"octet file with offset", [&](CHttpParameterBuilder& b) { b.AddParameter(dir_.file("large.bin").c_str(), 12345ul); },
       Brantel::HTTP_TRANSFER_OCTET_STREAM},
      {"octet stream", [&](CHttpParameterBuilder& b) { b.AddParameter("", large.data(), 70000); },
       Brantel::HTTP_TRANSFER_OCTET_STREAM},
      {"multipart text and files", [&](CHttpParameterBuilder& b) {
         b.AddParameter("name", "value", Brantel::HTTP_PARAM_TEXT);
         b.AddParameter("small", dir_.file("small.jpg").c_str(), Brantel::HTTP_PARAM_FILE);
         b.AddParameter("blob", large.data(), 30000);
         b.AddParameter(dir_.file("large.bin").c_str(), 777ul);
       }, Brantel::HTTP_TRANSFER_MULTIPART},
      {"multipart with a text longer than a piece", [&](CHttpParameterBuilder& b) {
         b.AddParameter("long", longValue.c_str(), Brantel::HTTP_PARAM_TEXT);
         b.AddParameter("small", dir_.file("small.jpg").c_str(), Brantel::HTTP_PARAM_FILE);
       }, Brantel::HTTP_TRANSFER_MULTIPART},
  };
  for (const Case& c : cases) {
    for (unsigned int piece : {4096u, 16384u}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      CHttpParameterBuilder builder;
      c.add(builder);
      long long measured = -1;
      const ReadResult result = ReadAll(builder, piece, &measured);
      EXPECT_EQ(builder.GetTransferType(), c.type);
      EXPECT_FALSE(result.failed);
      // This is the central invariant: the bytes read always equal what MeasureContentLength
      // reported beforehand.
      EXPECT_EQ(static_cast<long long>(result.body.size()), measured);
      EXPECT_FALSE(builder.IsReadable());
      if (c.type != Brantel::HTTP_TRANSFER_FORM) {
        // For non-form bodies no piece before the last may be empty. Only the final Read may
        // return zero bytes.
        for (std::size_t i = 0; i + 1 < result.pieces.size(); ++i) EXPECT_GT(result.pieces[i], 0);
      }
    }
  }
}

// The whole body in one go is given only for a single stream of memory within
// the bound, not read yet; any other body is left exactly as it was, so that
// reading it piece by piece still gives every byte.
TEST_F(HttpParameterBuilderTest, WholeStreamOnlyForOneSmallStreamNotReadYet) {
  const std::string data = Pattern(5000);
  WriteFile(dir_.file("small.bin"), data);
  struct Case {
    const char* name;
    std::function<void(CHttpParameterBuilder&)> add;
    int most;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"stream within the bound", [&](CHttpParameterBuilder& b) { b.AddParameter("", data.data(), 5000); }, 5000, true},
      {"stream past the bound", [&](CHttpParameterBuilder& b) { b.AddParameter("", data.data(), 5000); }, 4999, false},
      {"file", [&](CHttpParameterBuilder& b) { b.AddParameter("f", dir_.file("small.bin").c_str(), Brantel::HTTP_PARAM_FILE); },
       1 << 20, false},
      {"form", [](CHttpParameterBuilder& b) { b.AddParameter("a", "1", Brantel::HTTP_PARAM_TEXT); }, 1 << 20, false},
      {"two streams", [&](CHttpParameterBuilder& b) {
         b.AddParameter("a", data.data(), 10);
         b.AddParameter("b", data.data(), 10);
       }, 1 << 20, false},
      {"nothing", [](CHttpParameterBuilder&) {}, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpParameterBuilder builder;
    c.add(builder);
    builder.Commit();
    builder.ResetStream();
    long long measured = builder.MeasureContentLength();
    CStreamBuffer out;
    // The "head" prefix shows that ReadWholeStream appends after existing content, and that a
    // refused call leaves that content as it was.
    ASSERT_TRUE(out.Append("head", 4));
    EXPECT_EQ(builder.ReadWholeStream(out, c.most), c.whole);
    if (c.whole) {
      EXPECT_EQ(std::string(out.GetBuffer(), static_cast<std::size_t>(out.GetStoredSize())), "head" + data);
      EXPECT_FALSE(builder.IsReadable());
      continue;
    }
    // A refused call added nothing beyond the 4 prefix bytes.
    EXPECT_EQ(out.GetStoredSize(), 4);
    // ReadAll commits, rewinds and measures again, so the refused call must not have moved the
    // stream position.
    const ReadResult rest = ReadAll(builder, 16384, &measured);
    EXPECT_FALSE(rest.failed);
    EXPECT_EQ(static_cast<long long>(rest.body.size()), measured);
  }
  // Once reading has begun, the rest is not given whole.
  CHttpParameterBuilder started;
  started.AddParameter("", data.data(), 5000);
  started.Commit();
  started.ResetStream();
  started.SetPieceSize(4096);
  started.MeasureContentLength();
  CStreamBuffer first;
  // This first Read takes 4096 of the 5000 bytes, so reading has begun.
  ASSERT_TRUE(started.Read(first));
  CStreamBuffer out;
  EXPECT_FALSE(started.ReadWholeStream(out, 1 << 20));
  EXPECT_EQ(out.GetStoredSize(), 0);
}

TEST_F(HttpParameterBuilderTest, OctetStreamHonoursTheOffset) {
  const std::string data = Pattern(100000);
  WriteFile(dir_.file("data.bin"), data);
  CHttpParameterBuilder builder;
  ASSERT_TRUE(builder.AddParameter(dir_.file("data.bin").c_str(), 4097ul));
  long long measured = 0;
  const ReadResult result = ReadAll(builder, 16384, &measured);
  // The measured length excludes the skipped start: 100000 - 4097 = 95903 bytes.
  EXPECT_EQ(measured, 100000 - 4097);
  EXPECT_EQ(result.body, data.substr(4097));
}

TEST_F(HttpParameterBuilderTest, MultipartBytesEqualTheFixture) {
  const std::string file = "line one\nline two\n";
  WriteFile(dir_.file("notes.txt"), file);
  CHttpParameterBuilder builder;
  ASSERT_TRUE(builder.AddParameter("title", "hello world", Brantel::HTTP_PARAM_TEXT));
  ASSERT_TRUE(builder.AddParameter("raw", "\x01\x02\x03", 3));
  // Offset 5 skips "line ", so only "one\nline two\n" is sent.
  ASSERT_TRUE(builder.AddParameter(dir_.file("notes.txt").c_str(), 5ul));
  long long measured = 0;
  const ReadResult result = ReadAll(builder, 16384, &measured);
  // A text part carries only its name. A memory stream becomes a part named "file" whose filename
  // is the given name, sent as application/octet-stream. The file part uses the file's base name
  // and is sent as text/plain. The closing line ends the body.
  const std::string expected =
      kDelimiter + "Content-Disposition: form-data; name=\"title\"\r\n\r\nhello world\r\n" +
      kDelimiter + "Content-Disposition: form-data; name=\"file\"; filename=\"raw\"\r\n" +
      "Content-Type: application/octet-stream\r\n\r\n\x01\x02\x03\r\n" +
      kDelimiter + "Content-Disposition: form-data; name=\"file\"; filename=\"notes.txt\"\r\n" +
      "Content-Type: text/plain\r\n\r\n" + file.substr(5) + "\r\n" + kClosing;
  EXPECT_EQ(result.body, expected);
  EXPECT_EQ(measured, static_cast<long long>(expected.size()));
  EXPECT_EQ(kDelimiter.size(), 38u);
  EXPECT_EQ(kClosing.size(), 40u);
}

TEST_F(HttpParameterBuilderTest, ClosingDelimiterInAPieceOfItsOwn) {
  // The file fills the first piece so that the 40 closing bytes do not fit.
  CHttpParameterBuilder probe;
  WriteFile(dir_.file("a.bin"), "x");
  probe.AddParameter("k", "v", Brantel::HTTP_PARAM_TEXT);
  probe.AddParameter("f", dir_.file("a.bin").c_str(), Brantel::HTTP_PARAM_FILE);
  probe.Commit();
  // The overhead is the measured length minus the 1 file byte and the 40 closing bytes, which
  // leaves every byte that comes before the file content and the closing line.
  const long long overhead = probe.MeasureContentLength() - 1 - 40;
  // Sizing the file 4096 - overhead - 10 fills the first piece to 4086 bytes. That leaves 10 bytes
  // free, too few for the 40-byte closing line, so the closing line must come in a second piece.
  WriteFile(dir_.file("a.bin"), Pattern(static_cast<std::size_t>(4096 - overhead - 10)));
  CHttpParameterBuilder builder;
  builder.AddParameter("k", "v", Brantel::HTTP_PARAM_TEXT);
  builder.AddParameter("f", dir_.file("a.bin").c_str(), Brantel::HTTP_PARAM_FILE);
  long long measured = 0;
  const ReadResult result = ReadAll(builder, 4096, &measured);
  ASSERT_EQ(result.pieces.size(), 2u);
  EXPECT_EQ(result.pieces[1], 40);
  EXPECT_EQ(static_cast<long long>(result.body.size()), measured);
  EXPECT_EQ(result.body.substr(result.body.size() - 40), kClosing);
}

TEST_F(HttpParameterBuilderTest, ExactlyTheMeasuredBytesWhenTheFileChangesSize) {
  const std::string data = Pattern(50000);
  WriteFile(dir_.file("grow.bin"), data);
  {
    CHttpParameterBuilder builder;
    builder.AddParameter("k", "v", Brantel::HTTP_PARAM_TEXT);
    builder.AddParameter("f", dir_.file("grow.bin").c_str(), Brantel::HTTP_PARAM_FILE);
    builder.Commit();
    builder.ResetStream();
    const long long measured = builder.MeasureContentLength();
    // The file grows after measuring. The body must still have exactly the measured length and end
    // with the closing line, so the extra 30000 bytes are not sent.
    WriteFile(dir_.file("grow.bin"), data + Pattern(30000));  // grows after measuring
    std::string body;
    while (builder.IsReadable()) {
      CStreamBuffer out;
      ASSERT_TRUE(builder.Read(out));
      if (out.GetStoredSize() > 0) body.append(out.GetBuffer(), static_cast<std::size_t>(out.GetStoredSize()));
    }
    EXPECT_EQ(static_cast<long long>(body.size()), measured);
    EXPECT_EQ(body.substr(body.size() - 40), kClosing);
  }
  {
    WriteFile(dir_.file("shrink.bin"), data);
    CHttpParameterBuilder builder;
    builder.AddParameter("f", dir_.file("shrink.bin").c_str(), Brantel::HTTP_PARAM_FILE);
    builder.Commit();
    builder.ResetStream();
    builder.MeasureContentLength();
    // The file shrinks to 1000 bytes after measuring. Reading must then fail instead of ending
    // early or looping.
    WriteFile(dir_.file("shrink.bin"), data.substr(0, 1000));  // shrinks after measuring
    bool failed = false;
    while (builder.IsReadable() && !failed) {
      CStreamBuffer out;
      failed = !builder.Read(out);
    }
    EXPECT_TRUE(failed);
  }
}

TEST_F(HttpParameterBuilderTest, PasswordsNeverReachTheLog) {
  for (const char* key : {"pw", "pwd", "password"}) {
    CHttpParameterBuilder form;
    form.AddParameter("id", "alice", Brantel::HTTP_PARAM_TEXT);
    form.AddParameter(key, "s3cret", Brantel::HTTP_PARAM_TEXT);
    long long measured = 0;
    const ReadResult body = ReadAll(form, 16384, &measured);
    // The form body carries the password field, but the log keeps only the first field, followed
    // by two newlines.
    EXPECT_EQ(body.body, std::string("id=alice&") + key + "=s3cret");
    EXPECT_STREQ(form.GetLogData(), "id=alice&\n\n");

    WriteFile(dir_.file("f.txt"), "data");
    CHttpParameterBuilder multipart;
    multipart.AddParameter(key, "s3cret", Brantel::HTTP_PARAM_TEXT);
    multipart.AddParameter("f", dir_.file("f.txt").c_str(), Brantel::HTTP_PARAM_FILE);
    const ReadResult parts = ReadAll(multipart, 16384, &measured);
    // In multipart the body carries the value, while the log keeps the part header with the key's
    // name and leaves out the value.
    EXPECT_NE(parts.body.find("s3cret"), std::string::npos);
    EXPECT_EQ(std::string(multipart.GetLogData()).find("s3cret"), std::string::npos);
    EXPECT_NE(std::string(multipart.GetLogData()).find(std::string("name=\"") + key + "\""), std::string::npos);
  }
}

TEST_F(HttpParameterBuilderTest, PartNamesAndFileNamesCannotBreakTheHeader) {
  // This file name contains a double quote, a CR LF and text shaped like a header line.
  const std::string name = std::string("we\"ird\r\nX-Injected: 1") + ".txt";
  WriteFile(dir_.file(name), "abc");
  CHttpParameterBuilder builder;
  ASSERT_TRUE(builder.AddParameter("k\"ey", dir_.file(name).c_str(), Brantel::HTTP_PARAM_FILE));
  ASSERT_TRUE(builder.AddParameter("st\"ream", "xy", 2));
  long long measured = 0;
  const ReadResult result = ReadAll(builder, 16384, &measured);
  // A double quote becomes %22, CR becomes %0D and LF becomes %0A, in both names and file names,
  // so no new header line can start. A memory stream's name goes into filename.
  EXPECT_NE(result.body.find("name=\"k%22ey\"; filename=\"we%22ird%0D%0AX-Injected: 1.txt\""), std::string::npos);
  EXPECT_NE(result.body.find("filename=\"st%22ream\""), std::string::npos);
  EXPECT_EQ(result.body.find("\r\nX-Injected"), std::string::npos);
  // The measured length counts the escaped forms, not the raw names.
  EXPECT_EQ(static_cast<long long>(result.body.size()), measured);
}

TEST_F(HttpParameterBuilderTest, RefusedParametersAndValidity) {
  CHttpParameterBuilder builder;
  // Refused here: a null name, a null value, the STREAM type on the text overload, a zero-length
  // stream, and an empty path with an offset.
  EXPECT_FALSE(builder.AddParameter(nullptr, "v", Brantel::HTTP_PARAM_TEXT));
  EXPECT_FALSE(builder.AddParameter("k", nullptr, Brantel::HTTP_PARAM_TEXT));
  EXPECT_FALSE(builder.AddParameter("k", "v", Brantel::HTTP_PARAM_STREAM));
  EXPECT_FALSE(builder.AddParameter("k", "data", 0));
  EXPECT_FALSE(builder.AddParameter("", 0ul));
  // Bad arguments leave the builder valid. A missing file makes it invalid until ResetStream or
  // Clear is called.
  EXPECT_TRUE(builder.IsValid());
  EXPECT_FALSE(builder.AddParameter("f", dir_.file("missing").c_str(), Brantel::HTTP_PARAM_FILE));
  EXPECT_FALSE(builder.IsValid());
  builder.ResetStream();
  EXPECT_TRUE(builder.IsValid());
  EXPECT_FALSE(builder.AddParameter(dir_.file("missing").c_str(), 3ul));
  EXPECT_FALSE(builder.IsValid());
  builder.Clear();
  EXPECT_TRUE(builder.IsValid());
  EXPECT_EQ(builder.GetParameterCount(), 0u);

  // No parameters: nothing to measure, and a form read has nothing to give.
  builder.Commit();
  // With no parameters the measured length is 0 and Read returns false.
  EXPECT_EQ(builder.MeasureContentLength(), 0);
  CStreamBuffer out;
  EXPECT_FALSE(builder.Read(out));

  builder.AddParameter("a", "1", Brantel::HTTP_PARAM_TEXT);
  builder.AddParameter("a", "2", Brantel::HTTP_PARAM_TEXT);
  // Two parameters share the name "a". After one Delete the body is "a=2", so the first one added
  // was removed. Deleting an unknown name or null returns false.
  EXPECT_TRUE(builder.Delete("a"));
  EXPECT_FALSE(builder.Delete("b"));
  EXPECT_FALSE(builder.Delete(nullptr));
  long long measured = 0;
  EXPECT_EQ(ReadAll(builder, 16384, &measured).body, "a=2");
}

TEST_F(HttpParameterBuilderTest, TransferTypeDecision) {
  WriteFile(dir_.file("x.bin"), "x");
  struct Case {
    int texts, files, streams;
    Brantel::HTTP_TRANSFER_TYPE type;
  } cases[] = {
      {0, 0, 0, Brantel::HTTP_TRANSFER_FORM},      {2, 0, 0, Brantel::HTTP_TRANSFER_FORM},
      {0, 1, 0, Brantel::HTTP_TRANSFER_OCTET_STREAM}, {0, 0, 1, Brantel::HTTP_TRANSFER_OCTET_STREAM},
      {1, 1, 0, Brantel::HTTP_TRANSFER_MULTIPART}, {0, 1, 1, Brantel::HTTP_TRANSFER_MULTIPART},
      {0, 2, 0, Brantel::HTTP_TRANSFER_MULTIPART},
  };
  for (const Case& c : cases) {
    CHttpParameterBuilder builder;
    for (int i = 0; i < c.texts; ++i) builder.AddParameter("t", "v", Brantel::HTTP_PARAM_TEXT);
    for (int i = 0; i < c.files; ++i) builder.AddParameter("f", dir_.file("x.bin").c_str(), Brantel::HTTP_PARAM_FILE);
    for (int i = 0; i < c.streams; ++i) builder.AddParameter("s", "d", 1);
    // Commit returns the chosen type, and IsMultipart agrees with it.
    EXPECT_EQ(builder.Commit(), c.type) << c.texts << c.files << c.streams;
    EXPECT_EQ(builder.IsMultipart(), c.type == Brantel::HTTP_TRANSFER_MULTIPART);
  }
}

}  // namespace

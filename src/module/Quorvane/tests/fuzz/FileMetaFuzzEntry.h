#pragma once
// The body of the upload meta file fuzzer (file_meta_fuzzer.cc), shared with
// the test that replays the inputs it found
// (tests/file_meta_fuzz_regression_test.cc).
//
// The input is the content of a meta file. It is written to a file in a
// temporary folder of the process (made once, with two fixed local files: a
// small one and one above 262144 bytes), then read back by the checker's
// readers. Their answers are compared with a separate reading of the same
// bytes here:
//   - getObjectIdFromMetaFile gives the id bytes up to the first zero byte
//     when the length field is below 128 and the file holds that many id
//     bytes, and empty text otherwise;
//   - __getInfoFromMetaFile is true exactly when every field is there and
//     the trailer 4214 sits right after the CRCs the stored size selects, and
//     then gives the stored size and CRCs;
//   - checkValidFileWithMetaFile against a local file is true exactly when
//     that reading succeeds with the local file's size and CRCs.
// A broken promise prints "file meta fuzz: <what>" and aborts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "transfer/FileMetaChecker.h"

namespace file_meta_fuzz {

// Inputs beyond this are skipped: a meta file is at most 24 + 127 bytes, so
// longer inputs only add trailing bytes the readers never look at.
constexpr std::size_t kMaxInput = 1024;
constexpr unsigned kPolynomial = 0xfd0a1076u;
constexpr long long kWholeFileLimit = 262144;
constexpr long long kSmallSize = 1000;
constexpr long long kLargeSize = 300001;

inline void Fail(const char* what) {
  std::fprintf(stderr, "file meta fuzz: %s\n", what);
  std::abort();
}

// Opens the checker's reading and measuring steps.
class Probe : public kavo::CFileMetaChecker {
 public:
  Probe() : CFileMetaChecker(static_cast<int>(kPolynomial)) {}
  using CFileMetaChecker::__getInfoFromMetaFile;
  using CFileMetaChecker::__getLocalFileInfo;
};

struct LocalFile {
  std::string path;
  long long size = 0;
  int head = 0;
  int tail = 0;
  int whole = 0;
};

// The process's temporary folder, its two local files (their size and CRCs
// as the checker measures them) and the meta path the inputs are written to.
class Workspace {
 public:
  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/file-meta-fuzz-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) Fail("cannot make the temporary folder");
    folder_ = pattern;
    meta_ = folder_ + "/meta";
    MakeLocal(small_, "small", kSmallSize);
    MakeLocal(large_, "large", kLargeSize);
  }
  ~Workspace() {
    ::unlink(meta_.c_str());
    ::unlink(small_.path.c_str());
    ::unlink(large_.path.c_str());
    ::rmdir(folder_.c_str());
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  Probe& checker() { return checker_; }
  const std::string& meta() const { return meta_; }
  const LocalFile& small() const { return small_; }
  const LocalFile& large() const { return large_; }

 private:
  void MakeLocal(LocalFile& file, const char* name, long long size) {
    file.path = folder_ + "/" + name;
    std::string content(static_cast<std::size_t>(size), '\0');
    uint32_t state = 0x2545F491u;
    for (char& c : content) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (out.fail()) Fail("cannot write a local file");
    if (!checker_.__getLocalFileInfo(file.path, file.size, file.head, file.tail, file.whole) || file.size != size) {
      Fail("cannot measure a local file");
    }
  }

  Probe checker_;
  std::string folder_;
  std::string meta_;
  LocalFile small_;
  LocalFile large_;
};

inline Workspace& Shared() {
  static Workspace workspace;
  return workspace;
}

// The meta file's fields as read here from the input's bytes.
struct Reading {
  bool idReadable = false;  // length below 128 and all id bytes present
  std::string id;           // up to the first zero byte
  bool complete = false;    // every field present and the trailer 4214
  long long size = 0;
  int head = 0;
  int tail = 0;
  int whole = 0;
  std::size_t trailerAt = 0;
};

inline uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

inline Reading Read(const uint8_t* data, std::size_t size) {
  Reading r;
  if (size < 4) return r;
  const uint64_t n = Le(data, 4);
  if (n >= 128 || 4 + n > size) return r;
  r.idReadable = true;
  const char* id = reinterpret_cast<const char*>(data + 4);
  r.id.assign(id, strnlen(id, static_cast<std::size_t>(n)));
  std::size_t at = 4 + static_cast<std::size_t>(n);
  if (size < at + 8) return r;
  r.size = static_cast<long long>(Le(data + at, 8));
  at += 8;
  const bool twoCrcs = r.size > kWholeFileLimit;
  if (size < at + (twoCrcs ? 8 : 4)) return r;
  if (twoCrcs) {
    r.head = static_cast<int32_t>(static_cast<uint32_t>(Le(data + at, 4)));
    r.tail = static_cast<int32_t>(static_cast<uint32_t>(Le(data + at + 4, 4)));
    at += 8;
  } else {
    r.whole = static_cast<int32_t>(static_cast<uint32_t>(Le(data + at, 4)));
    at += 4;
  }
  if (size < at + 4) return r;
  r.trailerAt = at;
  r.complete = Le(data + at, 4) == 4214;
  return r;
}

inline bool Matches(const Reading& r, const LocalFile& local) {
  if (!r.complete || r.size != local.size) return false;
  if (r.size > kWholeFileLimit) return r.head == local.head && r.tail == local.tail;
  return r.whole == local.whole;
}

inline void CheckValidity(Workspace& ws, const Reading& r, const LocalFile& local, const uint8_t* data,
                          std::size_t size) {
  const bool valid = ws.checker().checkValidFileWithMetaFile(local.path, ws.meta());
  if (valid != Matches(r, local)) Fail("validation disagrees with the meta file's bytes");
  if (!valid) return;
  // A valid meta file ends its fields with the trailer, right after the CRCs.
  const std::size_t n = static_cast<std::size_t>(Le(data, 4));
  const std::size_t trailerAt = n + (local.size > kWholeFileLimit ? 20 : 16);
  if (size < trailerAt + 4 || Le(data + trailerAt, 4) != 4214) Fail("valid without the trailer at its place");
}

inline void FuzzFileMeta(const uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return;
  Workspace& ws = Shared();
  {
    std::ofstream out(ws.meta(), std::ios::binary | std::ios::trunc);
    if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (out.fail()) Fail("cannot write the input to the meta file");
  }
  const Reading expected = Read(data, size);

  if (!ws.checker().existMetaFile(ws.meta())) Fail("the meta file is not seen");
  const std::string id = ws.checker().getObjectIdFromMetaFile(ws.meta());
  if (id != (expected.idReadable ? expected.id : std::string())) Fail("object id differs from the bytes");
  if (id.size() >= 128 || id.find('\0') != std::string::npos) Fail("object id too long or with a zero byte");

  long long storedSize = -7;
  int head = -7, tail = -7, whole = -7;
  const bool info = ws.checker().__getInfoFromMetaFile(ws.meta(), storedSize, head, tail, whole);
  if (info != expected.complete) Fail("meta information read differs from the bytes");
  if (info) {
    if (!expected.idReadable) Fail("meta information read past an unreadable id");
    if (storedSize != expected.size) Fail("stored size differs");
    if (expected.size > kWholeFileLimit ? (head != expected.head || tail != expected.tail)
                                        : whole != expected.whole) {
      Fail("stored CRCs differ");
    }
  }

  CheckValidity(ws, expected, ws.small(), data, size);
  // Measuring the large file reads 262144 bytes: only worth it when the
  // meta file could match it.
  if (expected.complete && expected.size > kWholeFileLimit) CheckValidity(ws, expected, ws.large(), data, size);
}

// Whether the input, as a meta file, matches one of the two local files (the
// seeds are made to match one each).
inline bool ValidForALocalFile(const uint8_t* data, std::size_t size) {
  FuzzFileMeta(data, size);
  Workspace& ws = Shared();
  return ws.checker().checkValidFileWithMetaFile(ws.small().path, ws.meta()) ||
         ws.checker().checkValidFileWithMetaFile(ws.large().path, ws.meta());
}

}  // namespace file_meta_fuzz

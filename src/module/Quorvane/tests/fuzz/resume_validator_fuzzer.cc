// libFuzzer target of the resume validator's readers: the input is read as
// the bytes of a side file (directly, and from a file on disk), and its
// first three lines as the ETag, Last-Modified and Date of an answer. What
// they give must hold:
//   - a validator read from side-file bytes is exactly those bytes without
//     their final line end, holds no line break, zero or other control byte,
//     and reads the same from the file as from the bytes;
//   - a validator chosen from an answer's headers holds no such byte, is
//     read back from the side file that holds it, and the same answer
//     carries it;
//   - an empty validator is carried by no answer.
// A broken promise prints "resume validator fuzz: <what>" and aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "transfer/ResumeValidator.h"

namespace {

// Side files longer than this give nothing; longer inputs only add bytes the
// header readers see as they see shorter ones.
constexpr std::size_t kMaxInput = 4096;

void Fail(const char* what) {
  std::fprintf(stderr, "resume validator fuzz: %s\n", what);
  std::abort();
}

bool Clean(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

const std::string& SidePath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/resume-validator-fuzz-" + std::to_string(::getpid());
  }();
  return path;
}

// The next line of `text` from `at` (without its "\n").
std::string NextLine(const std::string& text, std::size_t& at) {
  if (at > text.size()) return std::string();
  const std::size_t end = text.find('\n', at);
  const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? text.size() + 1 : end + 1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string stored = kavo::parseStoredValidator(input);
  if (!stored.empty()) {
    if (stored + "\n" != input) Fail("a stored validator is not the side file's bytes");
    if (!Clean(stored)) Fail("a stored validator holds a control byte");
    if (stored.size() > kavo::kMaxValidatorBytes) Fail("a stored validator is too long");
  }
  {
    std::ofstream out(SidePath(), std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    out.close();
    if (out.fail()) Fail("cannot write the side file");
  }
  if (kavo::readStoredValidator(SidePath()) != stored) Fail("the side file reads otherwise than its bytes");

  std::size_t at = 0;
  const std::string etag = NextLine(input, at);
  const std::string lastModified = NextLine(input, at);
  const std::string date = NextLine(input, at);
  const std::string chosen = kavo::chooseResumeValidator(etag, lastModified, date);
  if (!chosen.empty()) {
    if (!Clean(chosen)) Fail("a chosen validator holds a control byte");
    if (!kavo::writeStoredValidator(SidePath(), chosen)) Fail("cannot write a chosen validator");
    if (kavo::readStoredValidator(SidePath()) != chosen) Fail("a chosen validator does not read back");
    if (!kavo::answerCarriesValidator(chosen, etag, lastModified)) Fail("an answer does not carry its own validator");
  }
  if (kavo::answerCarriesValidator(std::string(), etag, lastModified)) Fail("an empty validator is carried");
  std::time_t when;
  kavo::parseHttpDate(lastModified, when);
  kavo::removeStoredValidator(SidePath());
  return 0;
}

/*
 * Picks, checks and stores the validator that ties a partial file to the object version it came
 * from. The validator is either a strong entity tag or a Last-Modified date in the fixed HTTP date
 * form. chooseResumeValidator takes it from an answer's headers, and writeStoredValidator keeps it
 * beside the partial file as the value plus a newline. readStoredValidator and
 * parseStoredValidator read it back, and answerCarriesValidator compares it with a later answer's
 * headers. Anything malformed reads as an empty string, which answerCarriesValidator never
 * accepts.
 */
#include "transfer/ResumeValidator.h"

#include <fstream>

#include <Brantel/FileUtility.h>

#include "transfer/FileTransPaths.h"

namespace kavo {

namespace {

// Only spaces and tabs are stripped; an all-blank text gives an empty string.
std::string TrimBlanks(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  return text.substr(first, last - first);
}

// Callers must have checked that at + count lies within text. Any non-digit fails, so "0a" read as
// two digits is refused.
bool ReadDigits(const std::string& text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Index of the three-letter name at `at` in the list, or -1.
template <std::size_t N>
int NameIndex(const std::string& text, std::size_t at, const char* const (&names)[N]) {
  // compare takes three characters at `at` against the whole name, so every name must be three
  // letters.
  for (std::size_t i = 0; i < N; ++i)
    if (text.compare(at, 3, names[i]) == 0) return static_cast<int>(i);
  return -1;
}

// For example, 1900 is not a leap year and 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
long long DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day falls at a year's end.
  year -= month <= 2 ? 1 : 0;
  // era counts 400-year cycles, floored for negative years.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A cycle has 146097 days, and 719468 moves the origin to 1970-01-01. For example, 1970-01-01
  // gives era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

bool isStrongEntityTag(const std::string& text) {
  // Only a double-quoted tag of 2 to kMaxValidatorBytes bytes passes; a weak tag W/"x" fails on
  // its first character.
  if (text.size() < 2 || text.size() > kMaxValidatorBytes || text.front() != '"' || text.back() != '"')
    return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Inside the quotes, quotes, control bytes, space and DEL are refused; bytes from 0x80 up
    // pass.
    if (c == '"' || c < 0x21 || c == 0x7f) return false;
  }
  return true;
}

bool parseHttpDate(const std::string& text, std::time_t& when) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29) return false;
  // The weekday must be one of the seven names but is not checked against the date.
  if (NameIndex(text, 0, kDays) < 0 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0) {
    return false;
  }
  int day, year, hour, minute, second;
  const int month = NameIndex(text, 8, kMonths);
  if (month < 0 || !ReadDigits(text, 5, 2, day) || !ReadDigits(text, 12, 4, year) ||
      !ReadDigits(text, 17, 2, hour) || !ReadDigits(text, 20, 2, minute) || !ReadDigits(text, 23, 2, second)) {
    return false;
  }
  // February gets 29 days only in leap years, so 29 Feb 1900 fails.
  const int monthDays = kMonthDays[month] + (month == 1 && IsLeapYear(year) ? 1 : 0);
  // Second 60 is a leap second.
  if (day < 1 || day > monthDays || hour > 23 || minute > 59 || second > 60) return false;
  // For example, "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 days, and 784080000 + 28800 + 2940 +
  // 37 = 784111777.
  const long long seconds = DaysFromCivil(year, month + 1, day) * 86400LL + hour * 3600LL + minute * 60LL + second;
  when = static_cast<std::time_t>(seconds);
  // False when the seconds do not fit in time_t.
  return static_cast<long long>(when) == seconds;
}

std::string chooseResumeValidator(const std::string& etag, const std::string& lastModified,
                                  const std::string& date) {
  const std::string tag = TrimBlanks(etag);
  // A strong ETag is always preferred to a date.
  if (isStrongEntityTag(tag)) return tag;
  const std::string modified = TrimBlanks(lastModified);
  std::time_t modifiedAt, answeredAt;
  // A date is strong only when the answer was made at least a second later:
  // within the same second the object may have changed again.
  if (parseHttpDate(modified, modifiedAt) && parseHttpDate(TrimBlanks(date), answeredAt) &&
      static_cast<long long>(answeredAt) - static_cast<long long>(modifiedAt) >= 1) {
    // For example, Last-Modified at 08:49:37 with Date at 08:49:38 keeps the Last-Modified text;
    // Date at 08:49:37 gives nothing.
    return modified;
  }
  return std::string();
}

bool answerCarriesValidator(const std::string& validator, const std::string& etag,
                            const std::string& lastModified) {
  if (validator.empty()) return false;
  // A tag must equal the answer's trimmed ETag byte for byte, while a date matches when both parse
  // to the same second. The validator itself is not trimmed.
  if (validator[0] == '"') return isStrongEntityTag(validator) && TrimBlanks(etag) == validator;
  std::time_t stored, answered;
  return parseHttpDate(validator, stored) && parseHttpDate(TrimBlanks(lastModified), answered) &&
         stored == answered;
}

std::string parseStoredValidator(const std::string& bytes) {
  // The stored form is the value plus one newline, so valid sizes run from 2 to kMaxValidatorBytes
  // + 1.
  if (bytes.size() < 2 || bytes.size() > kMaxValidatorBytes + 1 || bytes.back() != '\n') return std::string();
  const std::string value = bytes.substr(0, bytes.size() - 1);
  std::time_t when;
  if (isStrongEntityTag(value) || parseHttpDate(value, when)) return value;
  return std::string();
}

std::string readStoredValidator(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::string();
  // One byte past the longest valid content tells a longer file.
  std::string bytes(kMaxValidatorBytes + 2, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  // gcount gives the bytes actually read, so a short file shrinks the buffer to its size.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return parseStoredValidator(bytes);
}

bool writeStoredValidator(const std::string& path, const std::string& validator) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  // The value is written as given; reading it back rejects anything that is neither a strong tag
  // nor a date.
  const std::string bytes = validator + "\n";
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // close flushes the stream, so a failed write shows in fail afterwards.
  return !out.fail();
}

bool removeStoredValidator(const std::string& path) {
  Brantel::remove_file(path.c_str());
  // True whenever the file is absent afterwards, including when it never existed.
  return !Brantel::file_exists(path.c_str());
}

void removePartialFile(const std::string& partialPath) {
  if (partialPath.empty()) return;
  Brantel::remove_file(partialPath.c_str());
  // The validator's path derives from the partial path; the results of both removals are dropped.
  removeStoredValidator(buildValidatorPath(partialPath));
}

}  // namespace kavo

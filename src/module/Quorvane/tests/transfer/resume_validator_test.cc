// The validator kept beside a partial download: which answer headers give
// one (a strong ETag, else a Last-Modified at least a second before the
// answer's Date), which answers carry it, the dates read, and the side file's
// bytes, written and read back, damaged, or holding what must never reach a
// request header.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "transfer/ResumeValidator.h"

namespace {

// A fixed date and the date one second later; one second is the smallest gap by which a
// Last-Modified must precede the answer's Date to be chosen.
constexpr char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr char kSecondLater[] = "Sun, 06 Nov 1994 08:49:38 GMT";

TEST(ResumeValidatorTest, ChoosesAStrongTagElseAStrongDate) {
  // Two quotes plus kMaxValidatorBytes - 2 letters come to exactly kMaxValidatorBytes bytes, the
  // longest accepted tag; tooLong adds one letter and must be refused.
  const std::string longTag = "\"" + std::string(kavo::kMaxValidatorBytes - 2, 'a') + "\"";
  const std::string tooLong = "\"" + std::string(kavo::kMaxValidatorBytes - 1, 'a') + "\"";
  struct Case {
    const char* name;
    std::string etag, lastModified, date;
    // The validator expected back; empty means none is chosen.
    std::string chosen;
  } cases[] = {
      {"strong tag", "\"abc\"", "", "", "\"abc\""},
      {"strong tag before a date", "\"abc\"", kDate, kSecondLater, "\"abc\""},
      {"blanks around the tag", " \t\"abc\" ", "", "", "\"abc\""},
      {"empty tag", "\"\"", "", "", "\"\""},
      {"tag of the longest length", longTag, "", "", longTag},
      {"tag too long", tooLong, "", "", ""},
      {"weak tag", "W/\"abc\"", "", "", ""},
      {"weak tag, strong date", "W/\"abc\"", kDate, kSecondLater, kDate},
      {"tag without quotes", "abc", "", "", ""},
      {"tag with a blank inside", "\"a b\"", "", "", ""},
      {"tag with a quote inside", "\"a\"b\"", "", "", ""},
      {"tag with a line break", "\"a\r\nX: y\"", "", "", ""},
      {"tag with a control byte", std::string("\"a\x01\""), "", "", ""},
      {"tag with bytes above 0x7f", "\"\xc3\xa9t\xc3\xa9\"", "", "", "\"\xc3\xa9t\xc3\xa9\""},
      {"date a second before the answer", "", kDate, kSecondLater, kDate},
      {"date a day before the answer", "", kDate, "Mon, 07 Nov 1994 08:49:37 GMT", kDate},
      {"date of the answer's second", "", kDate, kDate, ""},
      {"date after the answer", "", kSecondLater, kDate, ""},
      {"date without the answer's", "", kDate, "", ""},
      {"date the answer's in another form", "", kDate, "Sunday, 06-Nov-94 08:49:38 GMT", ""},
      {"date in another form", "", "Sun Nov  6 08:49:37 1994", kSecondLater, ""},
      {"blanks around the date", "", std::string(" ") + kDate + " ", kSecondLater, kDate},
      {"nothing", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Each case's name is streamed into the message so that a failure names its case.
    EXPECT_EQ(kavo::chooseResumeValidator(c.etag, c.lastModified, c.date), c.chosen) << c.name;
  }
}

// A held tag is compared only with the ETag header and a held date only with Last-Modified, so an
// equal ETag cannot rescue a date, nor a date a tag.
TEST(ResumeValidatorTest, AnAnswerCarriesTheSameTagOrTheSameDate) {
  struct Case {
    const char* name;
    std::string validator, etag, lastModified;
    // Expected when the answer's header, with blanks around it trimmed, equals the held validator
    // byte for byte.
    bool carries;
  } cases[] = {
      {"same tag", "\"v1\"", "\"v1\"", "", true},
      {"same tag, blanks around", "\"v1\"", " \"v1\"\t", "", true},
      {"other tag", "\"v1\"", "\"v2\"", "", false},
      {"the tag made weak", "\"v1\"", "W/\"v1\"", "", false},
      {"no tag", "\"v1\"", "", kDate, false},
      {"a tag held, the date sent", "\"v1\"", "", "\"v1\"", false},
      {"same date", kDate, "\"v1\"", kDate, true},
      {"same date, other tag", kDate, "\"v2\"", kDate, true},
      {"other date", kDate, "", kSecondLater, false},
      {"no date", kDate, "", "", false},
      {"nothing held", "", "", "", false},
      {"nothing held, nothing sent", "", "\"\"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavo::answerCarriesValidator(c.validator, c.etag, c.lastModified), c.carries) << c.name;
  }
}

// Only the fixed-width GMT form is read; the other two HTTP date forms, lower-case names,
// one-digit days, two-digit years and a trailing blank are all refused.
TEST(ResumeValidatorTest, ReadsHttpDates) {
  struct Case {
    const char* text;
    bool ok;
    // Seconds since 1970 UTC; 23:59:60 on 31 Dec 2008 gives 1230768000, the same count as the
    // following midnight, and 2147483648 is one past the largest 32-bit signed value.
    long long seconds;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {kDate, true, 784111777},
      {"Tue, 29 Feb 2000 23:59:59 GMT", true, 951868799},
      {"Wed, 31 Dec 2008 23:59:60 GMT", true, 1230768000},  // a leap second
      {"Tue, 19 Jan 2038 03:14:08 GMT", true, 2147483648LL},
      {"Sun, 13 Sep 2020 12:26:40 GMT", true, 1600000000},
      {"Thu, 29 Feb 2001 00:00:00 GMT", false, 0},
      {"Mon, 29 Feb 1900 00:00:00 GMT", false, 0},
      {"Sun, 31 Apr 2020 00:00:00 GMT", false, 0},
      {"Sun, 00 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:61 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", false, 0},
      {"sun, 06 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 94 08:49:37 GMT", false, 0},
      {"Sun, +6 Nov 1994 08:49:37 GMT", false, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0},
      {"Sun Nov  6 08:49:37 1994", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Started at a value no case expects, so a success that failed to write the result would be
    // caught.
    std::time_t when = 12345;
    EXPECT_EQ(kavo::parseHttpDate(c.text, when), c.ok) << c.text;
    // The result is checked only on success; on failure its content is not tested.
    if (c.ok) EXPECT_EQ(static_cast<long long>(when), c.seconds) << c.text;
  }
}

// A side file is accepted only as one validator that would itself be chosen, ended by a single
// "\n"; anything else, including a second line that could smuggle in a header, reads as none.
TEST(ResumeValidatorTest, TheSideFileHoldsOneValidatorAndALineEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string validator;
  } cases[] = {
      {"tag", "\"v1\"\n", "\"v1\""},
      {"date", std::string(kDate) + "\n", kDate},
      {"cut before the line end", "\"v1\"", ""},
      {"cut inside the tag", "\"v1", ""},
      {"empty", "", ""},
      {"line end only", "\n", ""},
      {"two lines", "\"v1\"\n\"v2\"\n", ""},
      {"carriage return", "\"v1\"\r\n", ""},
      {"weak tag", "W/\"v1\"\n", ""},
      {"another text", "hello\n", ""},
      {"a header hidden in it", "\"v1\"\nX-Other: 1\n", ""},
      {"zero byte", std::string("\"v\0\"\n", 5), ""},
      {"the longest", "\"" + std::string(kavo::kMaxValidatorBytes - 2, 'x') + "\"\n",
       "\"" + std::string(kavo::kMaxValidatorBytes - 2, 'x') + "\""},
      {"too long", "\"" + std::string(kavo::kMaxValidatorBytes - 1, 'x') + "\"\n", ""},
  };
  // One path is reused by every case, so each write has to replace what the previous case left.
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/partial.validator";
  for (const Case& c : cases) {
    // Parsing the bytes directly and reading them back from a file must give the same answer.
    EXPECT_EQ(kavo::parseStoredValidator(c.bytes), c.validator) << c.name;
    {
      // Binary mode keeps "\r\n" and the zero byte as given, truncation clears a longer earlier
      // case, and the closing brace closes the stream before the read.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    EXPECT_EQ(kavo::readStoredValidator(path), c.validator) << c.name;
  }
  // Written and read back; gone when removed; nothing to read then.
  for (const std::string validator : {std::string("\"v1\""), std::string(kDate)}) {
    // ASSERT stops the test here, since the read that follows means nothing after a failed write.
    ASSERT_TRUE(kavo::writeStoredValidator(path, validator));
    EXPECT_EQ(kavo::readStoredValidator(path), validator);
  }
  EXPECT_TRUE(kavo::removeStoredValidator(path));
  EXPECT_EQ(kavo::readStoredValidator(path), "");
  // Removing a file that is already gone is still expected to report true.
  EXPECT_TRUE(kavo::removeStoredValidator(path));
  // A folder where the file would go can be neither written nor read.
  EXPECT_FALSE(kavo::writeStoredValidator(dir.path(), "\"v1\""));
  EXPECT_EQ(kavo::readStoredValidator(dir.path()), "");
}

}  // namespace

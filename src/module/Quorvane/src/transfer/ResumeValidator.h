#pragma once
// The validator that ties a partial download to one version of its object.
//
// A partial file holds the first bytes of the answer that began it. Asking
// for the rest with "Range" alone can bring the rest of another version (the
// object changed between the attempts), and the file would join the two.
// So the validator of the answer that began the file is kept beside it, in
// a side file (the partial file's path + kValidatorSuffix), and the resume
// sends it as "If-Range": a server that honours it answers 200 with the whole
// object when the version changed. A server may ignore If-Range, so a 206 is
// appended only when it carries the same validator.
//
// The validator is the answer's ETag when it is strong ("W/" tags cannot be
// used with If-Range); else its Last-Modified, only when that date is strong:
// at least one second earlier than the answer's Date (a date within the
// second of the answer may name two versions). Dates are read in the form
// HTTP writes them ("Sun, 06 Nov 1994 08:49:37 GMT"); any other form counts
// as unknown, and then no validator is kept.
//
// Side file: the validator's text followed by "\n", nothing else. A file
// that is longer, lacks the "\n" (a write cut short) or holds anything but a
// strong tag or such a date gives no validator. A partial file without a
// usable validator is never resumed: its download starts from an empty file.
//
// No state, no lock; callable from any thread.
#include <cstddef>
#include <ctime>
#include <string>

namespace kavo {

// The longest validator kept; longer ones are not used.
inline constexpr std::size_t kMaxValidatorBytes = 512;

// Whether the text is a strong entity tag: a double quote, printable bytes
// other than the double quote (or bytes of 0x80 and above), a double quote.
bool isStrongEntityTag(const std::string& text);
// Reads an HTTP date of the form "Sun, 06 Nov 1994 08:49:37 GMT" into seconds
// since 1970; false for any other text.
bool parseHttpDate(const std::string& text, std::time_t& when);

// The If-Range value for resuming the answer whose ETag, Last-Modified and
// Date headers these are (blanks at both ends ignored): the strong ETag, else
// the strong date; empty when the answer has neither.
std::string chooseResumeValidator(const std::string& etag, const std::string& lastModified,
                                  const std::string& date);
// Whether an answer with these ETag and Last-Modified headers is of the
// version that `validator` (a value chooseResumeValidator gave) names: the
// same strong tag, or a Last-Modified of the same time. False for an empty
// validator.
bool answerCarriesValidator(const std::string& validator, const std::string& etag,
                            const std::string& lastModified);

// The validator held in side-file bytes; empty when they hold none.
std::string parseStoredValidator(const std::string& bytes);
// The validator in the side file at `path`; empty when there is none.
std::string readStoredValidator(const std::string& path);
// Writes the side file; false when it could not be written whole.
bool writeStoredValidator(const std::string& path, const std::string& validator);
// Deletes the side file; true when none is left.
bool removeStoredValidator(const std::string& path);
// Deletes a partial file and its side file.
void removePartialFile(const std::string& partialPath);

}  // namespace kavo

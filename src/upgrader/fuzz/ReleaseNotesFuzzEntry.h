#pragma once
// The body of the release-notes fuzzer (release_notes_fuzzer.cc), shared with
// the test that replays the inputs it found (tests/release_notes_test.cc).
//
// The input is a notes page as the window receives it. Its notes, and the
// string values of the elements above the notes node, are read, and checked:
//   - the notes are the string value when there is one, else the
//     no-information page;
//   - a value is never longer than the page (the parser's entity translation
//     only shrinks text, and CDATA is copied as it is);
//   - whenever a node is selected, so is each node on the path above it, and
//     the value of the deeper one is a piece of the value of the one above
//     (a string value joins the texts below it in document order);
//   - a leading "/" changes nothing, and a second reading gives the same.
// A broken promise prints "release notes fuzz: <what>" and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "ReleaseNotes.h"

namespace release_notes_fuzz {

inline void Expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "release notes fuzz: %s\n", what);
    std::abort();
  }
}

inline void FuzzReleaseNotes(const uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> contents = upgrader::XmlStringValue(page, "tessik/document/contents");
  const std::optional<std::string> document = upgrader::XmlStringValue(page, "tessik/document");
  const std::optional<std::string> root = upgrader::XmlStringValue(page, "tessik");

  const std::string notes = upgrader::ReleaseNotesOf(page);
  Expect(notes == (contents ? *contents : std::string(upgrader::kNoInformation)),
         "the notes are neither the value nor the no-information page");

  for (const std::optional<std::string>* value : {&contents, &document, &root}) {
    if (*value) Expect((*value)->size() <= page.size(), "a value longer than the page");
  }
  // Only the first "document" is looked at one level up, while the notes may
  // come from a later one: the notes lie within the root's value, and within
  // the first document's value when that document holds them.
  if (contents) {
    Expect(document.has_value() && root.has_value(), "the notes selected without the elements above them");
    Expect(root->find(*contents) != std::string::npos, "the notes are not a piece of the root's value");
  }
  if (document) {
    Expect(root.has_value(), "a document selected without the root");
    Expect(root->find(*document) != std::string::npos, "the document's value is not a piece of the root's value");
  }

  Expect(upgrader::XmlStringValue(page, "/tessik/document/contents") == contents, "a leading slash changed the result");
  Expect(upgrader::XmlStringValue(page, "tessik/document/contents") == contents, "a second reading differs");
}

}  // namespace release_notes_fuzz

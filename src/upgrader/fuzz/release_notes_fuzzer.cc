// libFuzzer target of the release-notes reader: arbitrary notes pages read
// (body in ReleaseNotesFuzzEntry.h).
#include <cstddef>
#include <cstdint>

#include "ReleaseNotesFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  release_notes_fuzz::FuzzReleaseNotes(data, size);
  return 0;
}

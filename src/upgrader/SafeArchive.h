#pragma once
// Unpacking an archive that came from elsewhere (the packed upgrader, a
// downloaded new version of the client) without letting it write anything
// outside the folder it is unpacked into. Entries with absolute names, names
// that climb out with "..", hard links or symbolic links that lead out, and
// anything that is neither a file, a folder nor a link refuse the whole
// archive. The work is done natively on absolute paths, without privileges,
// without a shell and without changing the working directory.
//
// Threading: no shared state; failures are written to the system log.
#include <string>

namespace upgrader {

// A fresh, empty folder inside `folder` (which ends in "/"), made with the
// owner's rights only; its path without a trailing "/", or empty on failure.
std::string MakeScratchFolder(const std::string& folder);

// Unpacks `archivePath` (any format and compression the unpacker knows)
// into `root`, an existing empty folder given by its canonical path, then
// checks that no symbolic link of the unpacked tree leads out of `root`,
// whatever chain of links it passes through. True only when every entry was
// written and every link stays inside; on false, what was unpacked stays in
// `root` for the caller to remove.
bool UnpackArchiveSafely(const std::string& archivePath, const std::string& root);

}  // namespace upgrader

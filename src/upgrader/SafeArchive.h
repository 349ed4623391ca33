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
#include <cstdint>
#include <string>

namespace upgrader {

// What one archive may unpack to, in bytes. Every file counts what is written
// of it: the data the unpacker is handed (whatever the archive's headers
// say), or the length its header announces when that is more (the unpacked
// file takes that length, holes of a sparse file included). Every entry,
// file, folder or link, costs kUnpackEntryBytes besides (the room it takes
// on disk), and so does every folder that the unpacking makes on the way to
// an entry ("a/b/c" alone makes "a" and "a/b"). The total may not pass kMaxUnpackedBytes, nor kMaxUnpackRatio
// times the archive's own size plus kUnpackSlackBytes; an archive that would
// take it past either is refused at that point. Both stand well above a
// client bundle: some 100 MB, which packs to a third or a half of its size.
inline constexpr std::uint64_t kMaxUnpackedBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxUnpackRatio = 20;
inline constexpr std::uint64_t kUnpackSlackBytes = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kUnpackEntryBytes = 4096;

// A fresh, empty folder inside `folder` (which ends in "/"), made with the
// owner's rights only; its path without a trailing "/", or empty on failure.
std::string MakeScratchFolder(const std::string& folder);

// Unpacks `archivePath` (any format and compression the unpacker knows)
// into `root`, an existing empty folder given by its canonical path, then
// checks that no symbolic link of the unpacked tree leads out of `root`,
// whatever chain of links it passes through. True only when every entry was
// written within the bound above and every link stays inside; on false, what
// was unpacked stays in `root` for the caller to remove (an archive past the
// bound has written no more than its bound).
bool UnpackArchiveSafely(const std::string& archivePath, const std::string& root);

}  // namespace upgrader

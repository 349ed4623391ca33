#pragma once
// File-system helpers of libBrantel.
//
// Paths: the narrow forms take UTF-8 paths and pass them to the system
// unchanged; the wide forms take UTF-16 units (as in StringUtility.h) and
// convert them with wcs_to_utf8, so both forms name the same files.
//
// Every function returns false, 0 or empty text for a null argument without
// touching the file system. None keeps state or takes a lock; all may be
// called from any thread. None throws.
#include <Brantel/Export.h>

#include <cstdint>
#include <string>

namespace Brantel {

// True when the path names an existing object of any kind (file, folder,
// symbolic link, even a dangling one, or other); an object whose status
// cannot be read counts as absent.
BRANTEL_API bool file_exists(const char* path);
BRANTEL_API bool file_exists(const wchar_t* path);

// Size of the file in bytes; -1 when it cannot be read (missing, a folder,
// no permission); 0 for null.
BRANTEL_API int64_t file_size(const char* path);
BRANTEL_API int64_t file_size(const wchar_t* path);

// Removes the file or empty folder; true when no error was reported, which
// includes a path where nothing existed.
BRANTEL_API bool remove_file(const char* path);
BRANTEL_API bool remove_file(const wchar_t* path);

// Renames from to to with the system's rename (a file at to is replaced
// atomically); true on success.
BRANTEL_API bool move_file(const char* from, const char* to);
BRANTEL_API bool move_file(const wchar_t* from, const wchar_t* to);

// Creates the folder and every missing parent; true when the folder exists
// afterwards (also when it existed before), false when it could not be made.
BRANTEL_API bool create_dir(const char* path);
BRANTEL_API bool create_dir(const wchar_t* path);

// Last component of the path as the path library defines it; empty for null
// or empty input.
BRANTEL_API std::string extract_file_name(const char* path);
BRANTEL_API std::wstring extract_file_name(const wchar_t* path);

// The next numbered variant of a file name: report.txt gives report(1).txt,
// report(1).txt gives report(2).txt, report(x).txt gives report(x)(1).txt,
// README gives README(1). The parent folder is kept with "/" separators; a
// path without a folder part stays without one. Empty for empty input.
BRANTEL_API std::wstring build_file_name(const wchar_t* path);

// Moves from to the first free name of the sequence to, to(1), to(2), ...
// (backslashes in both paths are taken as "/"). False for null, for equal
// paths, or when the move fails. An object that appears at the chosen name
// meanwhile is never replaced: the next free name is taken.
BRANTEL_API bool rename_file(const wchar_t* from, const wchar_t* to);

// Moves from to to, replacing whatever file is at to in one atomic step: a
// failed move leaves both the source and the old destination in place. Moves
// across file systems copy the file into a temporary file beside to, rename
// it over to, then remove from. An empty folder at to is replaced as well.
// True on success; false for null.
BRANTEL_API bool move_file_shell(const char* from, const char* to);
BRANTEL_API bool move_file_shell(const wchar_t* from, const wchar_t* to);

// The UTF-8 name in Unicode normalisation form C (composed), cut to at most
// 254 bytes at a character boundary. Text that is not valid UTF-8 is
// returned unchanged.
BRANTEL_API std::string precompose_filename(const std::string& name);

}  // namespace Brantel

#pragma once
// Where the installed client is, as the upgrader learns it: the client
// records its bundle path in "inst_path.log" in the sandbox data folder
// before it starts the upgrader. That file is the user's to write, and the
// path it holds is handed to tools run with administrator rights, so it is
// accepted only when it plainly names an installed client: an absolute path
// without "." or ".." components, to an existing folder, none of whose
// components is a symbolic link (the path is the folder's resolved path), and
// whose last component is the client's bundle name ("Kavo.app", compared
// ignoring case). Anything else counts as no record, and the configured
// default bundle is used.
#include <string>

namespace upgrader {

inline constexpr char kInstallRecordName[] = "inst_path.log";
inline constexpr char kClientBundleName[] = "Kavo.app";

// The record's text: the file `recordPath` up to and including its first LF,
// at most 1023 bytes; empty when the file cannot be read.
std::string ReadInstallRecord(const std::string& recordPath);

// `recorded` (the record's text, a trailing LF and one trailing "/" dropped)
// when it passes the checks above; otherwise empty.
std::string ValidInstallPath(const std::string& recorded);

// The configured default bundle: the install root + "/Kavo.app".
std::string DefaultInstallPath();

// The install path of the record "inst_path.log" in `folder` (with or without
// a trailing "/") when it is valid, else the default bundle.
std::string InstallPathFromRecord(const std::string& folder);

// The installed client as the sandbox data folder's record gives it, else
// the default bundle (also without a sandbox data folder). The record stays.
std::string RecordedInstallPath();

}  // namespace upgrader

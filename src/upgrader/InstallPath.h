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
//
// A path is also only as good as the folders on its way: the tools look its
// name up again when they run, long after the check, so whoever may rename or
// replace a folder on the way decides where they act. The path therefore
// counts only for the user that acts on it (the one the privileged tools run
// as, or this process's user for the relaunch and for reading the client's
// version): every folder above the bundle must be one that no other user
// (the superuser aside) can change. See AncestorsHeldBy.
#include <sys/types.h>

#include <string>

namespace upgrader {

inline constexpr char kInstallRecordName[] = "inst_path.log";
inline constexpr char kClientBundleName[] = "Kavo.app";

// The record's text: the file `recordPath` up to and including its first LF,
// at most 1023 bytes; empty when the file cannot be read.
std::string ReadInstallRecord(const std::string& recordPath);

// `recorded` (the record's text, a trailing LF and one trailing "/" dropped)
// when it passes the checks above for `actingUser`; otherwise empty.
std::string ValidInstallPath(const std::string& recorded, uid_t actingUser);
// The same for this process's effective user.
std::string ValidInstallPath(const std::string& recorded);

// Whether only `actingUser` and the superuser can rename, remove or replace
// the folders on the way to `path` (an absolute path) and the entries in
// them that lead to it, judged by owners and modes: each folder above the
// path's last component is owned by one of them and writable by no one else
// (group and others have no write bit), or it is sticky, owned by one of
// them, and the entry in it on the way is owned by one of them too. A
// symbolic link on the way, or a component that cannot be examined, gives
// false. Access control lists need no reading of their own: a grant of write
// to anyone else shows as the group's write bit.
bool AncestorsHeldBy(const std::string& path, uid_t actingUser);

// The configured default bundle: the install root + "/Kavo.app".
std::string DefaultInstallPath();

// The valid install path of the record text `recorded` for `actingUser`,
// else the default bundle.
std::string InstallPathOrDefault(const std::string& recorded, uid_t actingUser);

// The install path of the record "inst_path.log" in `folder` (with or without
// a trailing "/") when it is valid for `actingUser` (this process's effective
// user when not given), else the default bundle.
std::string InstallPathFromRecord(const std::string& folder, uid_t actingUser);
std::string InstallPathFromRecord(const std::string& folder);

// The installed client as the sandbox data folder's record gives it, for this
// process's user, else the default bundle (also without a sandbox data
// folder). The record stays.
std::string RecordedInstallPath();

}  // namespace upgrader

#pragma once
// Deletes old files from the top level of one folder, at most once per
// cleaning interval. The time of the last cleaning is kept in a stamp file,
// the cache root + kMetaFilePath: 4 bytes, seconds since 1970 as a
// little-endian signed 32-bit number, written before anything is deleted.
// Every cleaner of the process shares that stamp.
//
// No lock and no thread: clean runs on its caller's thread.
#include <set>
#include <string>

namespace kavo {

// Name of the stamp file under the cache root.
inline constexpr char kMetaFilePath[] = "cm";

class CFileCleaner {
 public:
  CFileCleaner();
  virtual ~CFileCleaner();

  // The folder to clean (UTF-8) and the interval between passes, in seconds.
  void initialize(const std::string& folder, long interval);
  // One pass when one is due: every file of the folder's top level older than
  // maxAge seconds (0: any age) is deleted, except those whose names are in
  // `keep` (partial files of downloads still running). The validator beside a
  // partial file (its name + kValidatorSuffix) is deleted and kept with it;
  // one without its partial file is judged on its own age. True when the
  // pass ran.
  bool clean(long maxAge, const std::set<std::string>& keep = std::set<std::string>());

 private:
  // Whether a pass is due: no readable 4-byte stamp, a stamp in the future,
  // or more than the interval since the stamp.
  bool __checkCleaningMeta();
  // Writes the current time to the stamp, making its folder when needed.
  // Failures are logged and otherwise ignored.
  void __writeCleaningMeta();
  // Whether the entry was last written more than maxAge seconds ago; false
  // when its status cannot be read. The last-write-time query may throw.
  bool __checkFileRemove(const std::string& path, long maxAge);
  std::string __getFilePath(const std::string& path);
  // Seconds since 1970.
  long __now();

  std::string m_folder;
  long m_interval;
};

}  // namespace kavo

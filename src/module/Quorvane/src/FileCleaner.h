#pragma once
// Deletes old files from the top level of one folder, at most once per
// cleaning interval. The time of the last cleaning is kept in a stamp file,
// the cache root + "cm": 4 bytes, seconds since 1970 as a little-endian
// signed 32-bit number, written before anything is deleted. Every cleaner of
// the process shares that stamp.
//
// No lock and no thread: clean runs on its caller's thread.
#include <set>
#include <string>

namespace kavo {

class CFileCleaner {
 public:
  CFileCleaner();
  virtual ~CFileCleaner();

  // The folder to clean (UTF-8) and the interval between passes, in seconds.
  void initialize(const std::string& folder, long interval);
  // One pass when one is due: every file of the folder's top level older than
  // maxAge seconds (0: any age) is deleted, except those whose names are in
  // `keep` (partial files of downloads still running). True when the pass ran.
  bool clean(long maxAge, const std::set<std::string>& keep = std::set<std::string>());
};

}  // namespace kavo

#include "transfer/FileCleaner.h"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>

#include "transfer/FileTransPaths.h"
#include "transfer/LittleEndian.h"

namespace fs = boost::filesystem;

namespace kavo {

namespace {

std::string stampPath() { return buildCachePath() + kMetaFilePath; }

}  // namespace

CFileCleaner::CFileCleaner() : m_interval(0) {}

CFileCleaner::~CFileCleaner() {}

void CFileCleaner::initialize(const std::string& folder, long interval) {
  m_folder = folder;
  m_interval = interval;
}

bool CFileCleaner::clean(long maxAge, const std::set<std::string>& keep) {
  if (!__checkCleaningMeta()) return false;
  // Stamped before anything is deleted: a pass that fails part-way still
  // holds the next one off for a full interval.
  __writeCleaningMeta();
  try {
    const fs::path folder(m_folder);
    if (!fs::exists(folder)) return true;
    const std::string suffix = kValidatorSuffix;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
      const fs::path& entry = it->path();
      std::string name = entry.filename().string();
      const bool validator = name.size() > suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      if (validator) {
        // A partial file's validator goes with it, however old it is itself;
        // only one whose partial file is gone is judged on its own.
        name.resize(name.size() - suffix.size());
        boost::system::error_code ec;
        if (fs::status(entry.parent_path() / name, ec).type() != fs::file_not_found) continue;
      }
      if (keep.count(name) != 0) continue;
      if (fs::is_directory(fs::status(entry))) continue;
      if (maxAge != 0 && !__checkFileRemove(entry.string(), maxAge)) continue;
      // A file that cannot be deleted stays; the pass goes on.
      Brantel::remove_file(entry.string().c_str());
      if (!validator) Brantel::remove_file(buildValidatorPath(entry.string()).c_str());
    }
    return true;
  } catch (const std::exception&) {
    BRANTEL_LOG(5, "An exception has been occurred while file cleaning.\n");
    return false;
  }
}

bool CFileCleaner::__checkCleaningMeta() {
  const long now = __now();
  std::ifstream in(stampPath(), std::ios::binary);
  if (!in.is_open()) return true;
  uint64_t raw = 0;
  if (!GetLittleEndian(in, 4, raw)) return true;
  const uint32_t stamp = static_cast<uint32_t>(raw);
  // The difference in 32-bit two's complement, so that it stays right when the
  // seconds count passes the signed 32-bit range.
  const uint32_t difference = static_cast<uint32_t>(now) - stamp;
  const int64_t elapsed = difference <= 0x7fffffffu ? static_cast<int64_t>(difference)
                                                    : static_cast<int64_t>(difference) - 0x100000000LL;
  // A stamp in the future means the clock was set back: clean now rather than
  // wait until the clock catches up with it.
  if (elapsed < 0) return true;
  return elapsed > m_interval;
}

void CFileCleaner::__writeCleaningMeta() {
  try {
    const uint32_t now = static_cast<uint32_t>(__now());
    const fs::path path(stampPath());
    boost::system::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || st.type() == fs::file_not_found || st.type() == fs::status_error) {
      boost::system::error_code ignored;
      fs::create_directories(path.parent_path(), ignored);
    }
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (out.is_open()) {
      std::string bytes;
      PutLittleEndian(bytes, now, 4);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
    }
  } catch (const std::exception&) {
    BRANTEL_LOG(5, "__writeCleaningMeta() failed.\n");
  }
}

bool CFileCleaner::__checkFileRemove(const std::string& path, long maxAge) {
  const long now = __now();
  const fs::path entry(path);
  boost::system::error_code ec;
  const fs::file_status st = fs::status(entry, ec);
  if (ec || st.type() == fs::file_not_found || st.type() == fs::status_error) return false;
  const std::time_t written = fs::last_write_time(entry);
  return static_cast<int64_t>(now) - static_cast<int64_t>(written) > static_cast<int64_t>(maxAge);
}

std::string CFileCleaner::__getFilePath(const std::string& path) { return path; }

long CFileCleaner::__now() { return static_cast<long>(std::time(nullptr)); }

}  // namespace kavo

/*
 * Creates a uniquely named directory under the system temporary directory on construction, and
 * deletes it with everything inside on destruction, ignoring removal errors.
 */
#include "TempDir.h"

#include <boost/filesystem.hpp>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  namespace fs = boost::filesystem;
  fs::path p = fs::temp_directory_path() / fs::unique_path("brantel-test-%%%%-%%%%-%%%%");
  fs::create_directories(p);
  path_ = p.string();
}

TempDir::~TempDir() {
  boost::system::error_code ec;
  boost::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

}  // namespace testing_support

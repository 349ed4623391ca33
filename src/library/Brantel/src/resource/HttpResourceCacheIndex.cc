// The resource cache's index: its entries with their eviction, and the index
// file, read with every declared length checked against the bytes left.
#include <Brantel/HttpResourceCache.h>

#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "resource/HttpResourceCacheIndexInternal.h"

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Brantel {

namespace {

// Suffix of the temporary file the index is written to before it replaces
// the index.
const char kIndexTempSuffix[] = ".tmp";

// Name under which an index that cannot be read is set aside.
const char kBadIndexSuffix[] = ".bad";

// A damaged index: a declared count or length that the file cannot hold.
class CIndexDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the index file not yet read.
class CIndexBytesLeft {
 public:
  CIndexBytesLeft(std::streambuf& stream, std::uint64_t size) : m_stream(stream), m_size(size) {}

  std::uint64_t operator()() const {
    const std::streamoff at = m_stream.pubseekoff(0, std::ios::cur, std::ios::in);
    if (at < 0) throw CIndexDamaged("index position unknown");
    return static_cast<std::uint64_t>(at) >= m_size ? 0 : m_size - static_cast<std::uint64_t>(at);
  }

 private:
  std::streambuf& m_stream;
  std::uint64_t m_size;
};

// Reads a string written by the archive (its length, then its bytes), after
// checking that the file still holds that many bytes.
template <class Archive>
void LoadCheckedString(Archive& archive, const CIndexBytesLeft& left, std::string& text) {
  std::size_t length = 0;
  archive >> length;
  const std::uint64_t available = left();
  if (length > available) {
    throw CIndexDamaged("string of " + std::to_string(length) + " bytes with " + std::to_string(available) +
                        " left");
  }
  text.resize(length);
  if (length > 0) archive.load_binary(&text[0], length);
}

// One entry read from the index. It has the serialization traits of
// CACHE_INFO (a class with class information, no tracking, version 0), so the
// archive reads exactly the bytes written for a CACHE_INFO, but every string
// length is checked before room is made for it.
struct CHECKED_CACHE_INFO {
  CACHE_INFO info;
  const CIndexBytesLeft* left = nullptr;

  template <class Archive>
  void serialize(Archive& archive, const unsigned int /*version*/) {
    LoadCheckedString(archive, *left, info.strUrl);
    LoadCheckedString(archive, *left, info.strKey);
    LoadCheckedString(archive, *left, info.strETag);
    LoadCheckedString(archive, *left, info.strLastModified);
  }
};

// The fewest bytes one entry takes in the file: four string lengths.
constexpr std::uint64_t kSmallestEntry = 4 * sizeof(std::size_t);

// The list of entries as read from the index: the archive's form of a
// std::list<CACHE_INFO> (with the list's serialization traits, below: the
// list's class information, then the count, the item version and the
// entries), read without making room for more entries than the bytes left
// can hold.
struct CHECKED_CACHE_LIST {
  std::list<CACHE_INFO>* entries = nullptr;
  const CIndexBytesLeft* left = nullptr;

  template <class Archive>
  void serialize(Archive& archive, const unsigned int /*version*/) {
    boost::serialization::collection_size_type count(0);
    archive >> count;
    if (boost::serialization::library_version_type(3) < archive.get_library_version()) {
      boost::serialization::item_version_type itemVersion(0);
      archive >> itemVersion;
    }
    const std::uint64_t available = (*left)();
    if (static_cast<std::uint64_t>(count) > available / kSmallestEntry) {
      throw CIndexDamaged(std::to_string(static_cast<std::size_t>(count)) + " entries with " +
                          std::to_string(available) + " bytes left");
    }
    for (std::size_t i = 0; i < count; ++i) {
      CHECKED_CACHE_INFO entry;
      entry.left = left;
      archive >> entry;
      entries->push_back(std::move(entry.info));
    }
  }
};

}  // namespace
}  // namespace Brantel

// The checked forms are read from the bytes written for the plain ones, so
// they have the same serialization traits.
BOOST_CLASS_IMPLEMENTATION(Brantel::CHECKED_CACHE_LIST,
                           boost::serialization::implementation_level<std::list<Brantel::CACHE_INFO>>::value)
BOOST_CLASS_TRACKING(Brantel::CHECKED_CACHE_LIST,
                     boost::serialization::tracking_level<std::list<Brantel::CACHE_INFO>>::value)
BOOST_CLASS_IMPLEMENTATION(Brantel::CHECKED_CACHE_INFO,
                           boost::serialization::implementation_level<Brantel::CACHE_INFO>::value)
BOOST_CLASS_TRACKING(Brantel::CHECKED_CACHE_INFO, boost::serialization::tracking_level<Brantel::CACHE_INFO>::value)

namespace Brantel {
namespace {

static_assert(boost::serialization::version<CHECKED_CACHE_LIST>::value ==
                      boost::serialization::version<std::list<CACHE_INFO>>::value &&
                  boost::serialization::version<CHECKED_CACHE_INFO>::value ==
                      boost::serialization::version<CACHE_INFO>::value,
              "the checked forms read the versions written for the plain ones");

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace cache_index {

void ReadIndex(std::istream& in, std::uint64_t size, std::list<CACHE_INFO>& entries) {
  // The archive reads its signature as a string of the length the file
  // declares: anything but the signature's own length is no index.
  std::size_t signatureLength = 0;
  if (!in.read(reinterpret_cast<char*>(&signatureLength), sizeof signatureLength) ||
      signatureLength != std::strlen(boost::archive::BOOST_ARCHIVE_SIGNATURE())) {
    throw CIndexDamaged("no archive signature");
  }
  in.seekg(0);
  if (!in) throw CIndexDamaged("index not readable");
  boost::archive::binary_iarchive archive(in);
  const CIndexBytesLeft left(*in.rdbuf(), size);
  CHECKED_CACHE_LIST list;
  list.entries = &entries;
  list.left = &left;
  archive >> list;
}

}  // namespace cache_index

// ---- index entries

bool CHttpResourceCache::_FindCacheInfo(const char* url, CACHE_INFO& info) {
  if (url == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mtIndex);
  auto it = m_mapCacheInfo.find(url);
  if (it == m_mapCacheInfo.end()) return false;
  info = *it->second;
  return true;
}

std::size_t CHttpResourceCache::GetCacheCount() const {
  std::lock_guard<std::mutex> lock(m_mtIndex);
  return m_lstCacheInfo.size();
}

void CHttpResourceCache::_AddCacheInfo(CACHE_INFO& info) {
  std::lock_guard<std::mutex> lock(m_mtIndex);
  auto it = m_mapCacheInfo.find(info.strUrl);
  if (it == m_mapCacheInfo.end()) {
    _AdjustCacheCount();
  } else {
    m_lstCacheInfo.erase(it->second);
  }
  m_lstCacheInfo.push_back(info);
  m_mapCacheInfo[info.strUrl] = std::prev(m_lstCacheInfo.end());
}

// Deletes the files an entry may own: the one named by its stored key and,
// for entries stored under an earlier naming, the one its URL now names.
void CHttpResourceCache::_RemoveEntryFiles(const CACHE_INFO& info) {
  const std::string dir = _GetCacheDir();
  std::vector<std::string> keys;
  if (info.strKey.size() == 32) keys.push_back(info.strKey);
  const std::string current = _BuildMd5String(info.strUrl.c_str());
  if (current != info.strKey) keys.push_back(current);
  for (const std::string& key : keys) {
    boost::filesystem::remove(dir + "/" + key.substr(0, 1) + "/" + key.substr(1));
  }
}

// The caller holds the index lock.
void CHttpResourceCache::_AdjustCacheCount() {
  if (m_lstCacheInfo.size() < m_nMaxCacheCount) return;
  const uint32_t n = static_cast<uint32_t>(static_cast<float>(m_nMaxCacheCount) * 0.1f) + 1;
  try {
    for (uint32_t i = 0; i < n && !m_lstCacheInfo.empty(); ++i) {
      const CACHE_INFO& oldest = m_lstCacheInfo.front();
      _RemoveEntryFiles(oldest);
      auto it = m_mapCacheInfo.find(oldest.strUrl);
      if (it != m_mapCacheInfo.end() && it->second == m_lstCacheInfo.begin()) m_mapCacheInfo.erase(it);
      m_lstCacheInfo.pop_front();
    }
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  }
}

void CHttpResourceCache::RemoveResource(const char* url) {
  if (url == nullptr || *url == '\0') return;
  CACHE_INFO info;
  info.strUrl = url;
  _FindCacheInfo(url, info);
  try {
    _RemoveEntryFiles(info);
  } catch (const std::exception&) {
    // A file that cannot be deleted is left; the entry goes all the same.
  }
  std::lock_guard<std::mutex> lock(m_mtIndex);
  auto it = m_mapCacheInfo.find(url);
  if (it != m_mapCacheInfo.end()) {
    m_lstCacheInfo.erase(it->second);
    m_mapCacheInfo.erase(it);
  }
}

void CHttpResourceCache::SetMaxCacheCount(int count) {
  m_nMaxCacheCount = count < 1 ? 1u : static_cast<uint32_t>(count);
}

// ---- the index file

// An index that cannot be read (damaged, cut short, or written by another
// platform's build) is set aside under the suffix ".bad", replacing an earlier
// one, and the cache starts without entries; the stored bodies stay and are
// loaded again when asked for.
void CHttpResourceCache::LoadCacheInfo() {
  std::string path;
  try {
    const std::string dir = _GetCacheDir();
    path = dir + "/" + CHCHE_INFO_FILE;
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(dir, ec) || !boost::filesystem::exists(path, ec)) return;
    const boost::uintmax_t size = boost::filesystem::file_size(path, ec);
    if (ec) return;
    std::list<CACHE_INFO> entries;
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) return;
      cache_index::ReadIndex(in, static_cast<std::uint64_t>(size), entries);
    }
    std::map<std::string, std::list<CACHE_INFO>::iterator> index;
    for (auto it = entries.begin(); it != entries.end(); ++it) index[it->strUrl] = it;
    std::lock_guard<std::mutex> lock(m_mtIndex);
    m_lstCacheInfo.swap(entries);
    m_mapCacheInfo.swap(index);
    return;
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  }
  if (path.empty()) return;
  const std::string aside = path + kBadIndexSuffix;
  if (move_file(path.c_str(), aside.c_str())) {
    BRANTEL_LOG(9, "cache index unreadable, set aside : %s", aside.c_str());
  } else if (remove_file(path.c_str())) {
    BRANTEL_LOG(9, "cache index unreadable, removed : %s", path.c_str());
  } else {
    BRANTEL_LOG(9, "cache index unreadable, left in place : %s", path.c_str());
  }
}

// Written to a temporary file that then replaces the index in one rename:
// a failure at any point leaves the previous index whole.
void CHttpResourceCache::SaveCacheInfo() {
  const std::string dir = _GetCacheDir();
  if (dir.empty()) return;
  const std::string path = dir + "/" + CHCHE_INFO_FILE;
  const std::string temp = path + kIndexTempSuffix;
  try {
    std::lock_guard<std::mutex> lock(m_mtIndex);
    if (m_lstCacheInfo.empty()) return;
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot open " + temp);
      boost::archive::binary_oarchive archive(out);
      archive << static_cast<const std::list<CACHE_INFO>&>(m_lstCacheInfo);
      out.flush();
      if (!out) throw std::runtime_error("cannot write " + temp);
    }
    SyncFile(temp);
    if (!move_file(temp.c_str(), path.c_str())) throw std::runtime_error("cannot rename " + temp);
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
    boost::system::error_code ec;
    if (boost::filesystem::is_regular_file(temp, ec)) boost::filesystem::remove(temp, ec);
  }
}

}  // namespace Brantel

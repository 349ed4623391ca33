/*
 * Builds and checks meta records that describe a local file by its size and CRC32 values. Files up
 * to kWholeFileLimit get one CRC of the whole content; larger ones get CRCs of their first and
 * last kHeadTailSize bytes. The record is a 4-byte little-endian id length, the id bytes, an
 * 8-byte size, one or two 4-byte CRCs and a 4-byte trailer. The constructor builds the CRC table
 * from the polynomial; the check recomputes the values of the local file and compares them with
 * the stored ones.
 */
#include "transfer/FileMetaChecker.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>

#include "transfer/LittleEndian.h"

namespace kavo {

namespace {

// Right shift that copies the sign bit into the vacated top bits, written out
// so that it does not rest on how the compiler shifts negative values.
inline int32_t ShiftRightArithmetic(int32_t value, int bits) {
  // Example: -4 >> 1 gives ~(3 >> 1) = ~1 = -2.
  return value < 0 ? ~(~value >> bits) : value >> bits;
}

bool GetInt32(std::ifstream& in, int& value) {
  uint64_t raw = 0;
  if (!GetLittleEndian(in, 4, raw)) return false;
  // Only the low 32 bits are kept, so a stored value with the top bit set comes back negative,
  // like the locally computed CRCs.
  value = static_cast<int32_t>(static_cast<uint32_t>(raw));
  return true;
}

// The folder part of a path ("" when it has none).
std::string ParentFolder(const std::string& path) {
  // Examples: "a/b" gives "a", "/b" gives "/", "b" gives "".
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

CFileMetaChecker::CFileMetaChecker(int polynomial) { __createCRC32Table(polynomial); }

CFileMetaChecker::~CFileMetaChecker() = default;

void CFileMetaChecker::__createCRC32Table(int polynomial) {
  // Reflected table: each byte value goes through eight steps, shifting right and applying the
  // polynomial when the low bit is set.
  for (int i = 0; i < 256; ++i) {
    int32_t h = i;
    for (int bit = 0; bit < 8; ++bit) {
      h = (h & 1) ? (ShiftRightArithmetic(h, 1) ^ static_cast<int32_t>(polynomial)) : ShiftRightArithmetic(h, 1);
    }
    m_crcTable[i] = h;
  }
}

int CFileMetaChecker::__calcCRC32(const char* data, unsigned long length, int previousCRC, const int* table) {
  // The CRC is inverted on entry and again on exit, so passing one block's result as previousCRC
  // continues the same CRC; a start of 0 gives the usual all-ones register.
  int32_t c = ~static_cast<int32_t>(previousCRC);
  for (unsigned long i = 0; i < length; ++i) {
    // The table index is the low byte of the register xor the next data byte.
    const uint32_t index = (static_cast<uint32_t>(c) ^ static_cast<unsigned char>(data[i])) & 0xFFu;
    c = ShiftRightArithmetic(c, 8) ^ table[index];
  }
  return ~c;
}

int CFileMetaChecker::crcOfBlocks(std::ifstream& file, long long reads) {
  std::vector<char> block(kBlockSize);
  int crc = 0;
  for (long long n = 0; n < reads; ++n) {
    file.read(block.data(), kBlockSize);
    const std::streamsize got = file.gcount();
    // A short last block is still included; the next read returns nothing and ends the loop.
    if (got <= 0) break;
    crc = __calcCRC32(block.data(), static_cast<unsigned long>(got), crc, m_crcTable);
  }
  return crc;
}

int CFileMetaChecker::__getHeaderCRC(std::ifstream& file) {
  // An earlier read to end of file leaves the stream failed, and seekg would do nothing until the
  // state is cleared.
  file.clear();
  file.seekg(0, std::ios::beg);
  // Integer division: the covered length is a whole number of blocks.
  return crcOfBlocks(file, kHeadTailSize / kBlockSize);
}

int CFileMetaChecker::__getFooterCRC(std::ifstream& file) {
  file.clear();
  file.seekg(-static_cast<std::streamoff>(kHeadTailSize), std::ios::end);
  return crcOfBlocks(file, kHeadTailSize / kBlockSize);
}

int CFileMetaChecker::__getFullCRC(std::ifstream& file) {
  file.clear();
  file.seekg(0, std::ios::beg);
  // With no read limit the CRC runs to end of file.
  return crcOfBlocks(file, std::numeric_limits<long long>::max());
}

bool CFileMetaChecker::__getLocalFileInfo(const std::string& localPath, long long& size, int& headCRC, int& tailCRC,
                                          int& wholeCRC) {
  size = Brantel::file_size(localPath.c_str());
  std::ifstream file(localPath, std::ios::in | std::ios::binary);
  if (!file.is_open()) return false;
  // Only the CRCs of the chosen branch are written; the others keep the caller's values.
  if (size <= kWholeFileLimit) {
    wholeCRC = __getFullCRC(file);
  } else {
    headCRC = __getHeaderCRC(file);
    tailCRC = __getFooterCRC(file);
  }
  return true;
}

bool CFileMetaChecker::__makeMetaFile(const std::string& metaPath, const std::string& objectId, long long size,
                                      int headCRC, int tailCRC, int wholeCRC) {
  std::string record;
  // 24 is the fixed part: 4 length + 8 size + at most two 4-byte CRCs + 4 trailer.
  record.reserve(objectId.size() + 24);
  PutLittleEndian(record, static_cast<uint32_t>(objectId.size()), 4);
  record.append(objectId);
  PutLittleEndian(record, static_cast<uint64_t>(size), 8);
  if (size <= kWholeFileLimit) {
    PutLittleEndian(record, static_cast<uint32_t>(wholeCRC), 4);
  } else {
    PutLittleEndian(record, static_cast<uint32_t>(headCRC), 4);
    PutLittleEndian(record, static_cast<uint32_t>(tailCRC), 4);
  }
  PutLittleEndian(record, kTrailer, 4);

  std::ofstream out(metaPath, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
  const bool written = !out.fail();
  out.close();  // flushes: a full disk shows here
  if (!written || out.fail()) {
    // A cut-short meta file must not stay behind to be read later.
    BRANTEL_LOG(5, "writing the meta file %s failed", metaPath.c_str());
    Brantel::remove_file(metaPath.c_str());
    return false;
  }
  return true;
}

bool CFileMetaChecker::__getInfoFromMetaFile(const std::string& metaPath, long long& size, int& headCRC,
                                             int& tailCRC, int& wholeCRC) {
  std::ifstream in(metaPath, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  uint64_t length = 0;
  // The limit keeps the id plus a terminating zero inside the buffer.
  if (!GetLittleEndian(in, 4, length) || length >= kMaxObjectIdBuffer) return false;
  char objectId[kMaxObjectIdBuffer];
  // The id is read only to step past it; it is not compared.
  in.read(objectId, static_cast<std::streamsize>(length));
  if (in.gcount() != static_cast<std::streamsize>(length)) return false;
  uint64_t storedSize = 0;
  if (!GetLittleEndian(in, 8, storedSize)) return false;
  size = static_cast<long long>(storedSize);
  // The stored size picks one or two CRCs, the same branch the writer took.
  if (size <= kWholeFileLimit) {
    if (!GetInt32(in, wholeCRC)) return false;
  } else {
    if (!GetInt32(in, headCRC) || !GetInt32(in, tailCRC)) return false;
  }
  uint64_t trailer = 0;
  if (!GetLittleEndian(in, 4, trailer)) return false;
  // A wrong trailer rejects a record that is cut short or not of this format.
  return trailer == kTrailer;
}

bool CFileMetaChecker::existMetaFile(const std::string& metaPath) { return Brantel::file_exists(metaPath.c_str()); }

bool CFileMetaChecker::makeMetaFile(const std::string& localPath, const std::string& metaPath,
                                    const std::string& objectId) {
  long long size = 0;
  int headCRC = 0;
  int tailCRC = 0;
  int wholeCRC = 0;
  if (!__getLocalFileInfo(localPath, size, headCRC, tailCRC, wholeCRC)) return false;
  // The folder is created only when no meta file is already there.
  if (!Brantel::file_exists(metaPath.c_str())) {
    // A failure here shows as a failed open below.
    const std::string folder = ParentFolder(metaPath);
    if (!folder.empty()) Brantel::create_dir(folder.c_str());
  }
  return __makeMetaFile(metaPath, objectId, size, headCRC, tailCRC, wholeCRC);
}

std::string CFileMetaChecker::getObjectIdFromMetaFile(const std::string& metaPath) {
  std::ifstream in(metaPath, std::ios::in | std::ios::binary);
  if (!in.is_open()) return std::string();
  uint64_t length = 0;
  if (!GetLittleEndian(in, 4, length) || length >= kMaxObjectIdBuffer) return std::string();
  // Zero-filled so the string below stops after the id bytes.
  char objectId[kMaxObjectIdBuffer] = {};
  in.read(objectId, static_cast<std::streamsize>(length));
  if (in.gcount() != static_cast<std::streamsize>(length)) return std::string();
  return std::string(objectId);  // up to the first zero byte; the buffer always holds one
}

bool CFileMetaChecker::checkValidFileWithMetaFile(const std::string& localPath, const std::string& metaPath) {
  long long localSize = 0;
  int localHead = 0;
  int localTail = 0;
  int localWhole = 0;
  if (!__getLocalFileInfo(localPath, localSize, localHead, localTail, localWhole)) return false;
  long long metaSize = 0;
  int metaHead = 0;
  int metaTail = 0;
  int metaWhole = 0;
  if (!__getInfoFromMetaFile(metaPath, metaSize, metaHead, metaTail, metaWhole)) return false;
  // The sizes are compared first; once they match, the local size chooses the same CRC branch as
  // the stored one.
  if (localSize != metaSize) return false;
  if (localSize <= kWholeFileLimit) return localWhole == metaWhole;
  return localHead == metaHead && localTail == metaTail;
}

bool CFileMetaChecker::deleteMetaFile(const std::string& metaPath) { return Brantel::remove_file(metaPath.c_str()); }

}  // namespace kavo

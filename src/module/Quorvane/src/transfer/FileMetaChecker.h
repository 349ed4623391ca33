#pragma once
// The upload meta file of a local file: a small binary record of the object id
// the file was uploaded under, the file's size and checksums of its content,
// so that a later upload can tell whether the local file is unchanged and
// reuse that object id.
//
// Layout (every integer little-endian, fields back to back, no padding):
//   uint32 N, the length of the object id
//   N bytes, the object id (no terminator)
//   int64 size of the local file
//   size <= 262144 or negative: int32 CRC of the whole file
//   size  > 262144:             int32 CRC of the first 131072 bytes, then
//                               int32 CRC of the last 131072 bytes
//   uint32 trailer 4214
// so a meta file is 20 + N bytes for a small file and 24 + N for a large one.
// A large file is measured by its head and tail only (262144 bytes read
// whatever its size); the bytes between them are not covered.
//
// The checksum is a 32-bit CRC over a table built from the constructor's
// polynomial with arithmetic (sign-copying) right shifts, so it differs from
// the usual reflected CRC-32 for most inputs; "abc" gives 0xFF8A3978 with the
// polynomial 0xfd0a1076 that the uploader uses.
//
// The readers accept an object id of at most 127 bytes that the file really
// holds; any longer length field makes the meta file unreadable (empty id, not
// valid). A failed write removes the partial meta file.
//
// Paths are UTF-8. Threading: no lock; the table is read-only after
// construction, so one checker may be used from several threads, but two
// calls on the same meta path at once are not coordinated.
#include <fstream>
#include <string>

#include "QuorvaneExport.h"

namespace kavo {

class QUORVANE_API CFileMetaChecker {
 public:
  // Builds the CRC table from the polynomial (taken as a signed 32-bit value).
  explicit CFileMetaChecker(int polynomial);
  virtual ~CFileMetaChecker();

  CFileMetaChecker(const CFileMetaChecker&) = delete;
  CFileMetaChecker& operator=(const CFileMetaChecker&) = delete;

  // Whether anything exists at the path.
  bool existMetaFile(const std::string& metaPath);
  // Measures the local file and writes its meta file, creating the meta
  // file's folders when nothing is at the meta path yet. False, with no meta
  // file left behind, when the local file cannot be opened or the meta file
  // cannot be written completely.
  bool makeMetaFile(const std::string& localPath, const std::string& metaPath, const std::string& objectId);
  // The object id stored at the start of the meta file, up to its first zero
  // byte; the rest of the file is not looked at. Empty when the file cannot
  // be opened, its length field is 128 or more, or the id is cut short.
  std::string getObjectIdFromMetaFile(const std::string& metaPath);
  // Whether the local file has the size and CRCs that the meta file records
  // (and the meta file ends with its trailer).
  bool checkValidFileWithMetaFile(const std::string& localPath, const std::string& metaPath);
  // Removes the meta file; true when no error was reported, also when nothing
  // was there.
  bool deleteMetaFile(const std::string& metaPath);

 protected:
  // Files are read in blocks of this size.
  static constexpr int kBlockSize = 32768;
  // Files up to this size (and a size that could not be read, -1) carry the
  // CRC of their whole content; larger ones a head and a tail CRC.
  static constexpr long long kWholeFileLimit = 262144;
  // The length of the head and of the tail of a large file.
  static constexpr int kHeadTailSize = 131072;
  // The last field of every meta file.
  static constexpr unsigned kTrailer = 4214;
  // Object ids of this length or more are refused by the readers.
  static constexpr unsigned kMaxObjectIdBuffer = 128;

  // size = the file's size (-1 when unreadable); then, when the file opens,
  // either wholeCRC or headCRC and tailCRC by the size. The outputs that do
  // not apply keep the caller's values. False when the file does not open
  // (size is set all the same).
  bool __getLocalFileInfo(const std::string& localPath, long long& size, int& headCRC, int& tailCRC, int& wholeCRC);
  // Writes the meta file (truncating one that exists). False, after removing
  // whatever was written, when the open, a write or the close fails.
  bool __makeMetaFile(const std::string& metaPath, const std::string& objectId, long long size, int headCRC,
                      int tailCRC, int wholeCRC);
  // Reads the recorded size and CRCs (the fields the size selects). True only
  // when every field was there and the trailer is 4214.
  bool __getInfoFromMetaFile(const std::string& metaPath, long long& size, int& headCRC, int& tailCRC,
                             int& wholeCRC);
  // CRCs of an open file: the first 131072 bytes, the last 131072 bytes, the
  // whole content. Each seeks first, so the stream's position on entry does
  // not matter.
  int __getHeaderCRC(std::ifstream& file);
  int __getFooterCRC(std::ifstream& file);
  int __getFullCRC(std::ifstream& file);
  // One CRC step over a block: continuing from the CRC of everything before
  // it (0 for the first block) gives the CRC of all the bytes so far.
  static int __calcCRC32(const char* data, unsigned long length, int previousCRC, const int* table);
  // Rebuilds the table from the polynomial.
  void __createCRC32Table(int polynomial);

  const int* crcTable() const { return m_crcTable; }

 private:
  // CRC of up to `reads` blocks read from the stream's current position.
  int crcOfBlocks(std::ifstream& file, long long reads);

  int m_crcTable[256];
};

}  // namespace kavo

#pragma once
// The common library's byte buffer.
//
// A CStreamBuffer is a light handle on a shared storage record: copies of a
// handle share the same bytes, so a buffer is passed by value without copying
// them, and bytes appended, consumed or resized through one handle are seen
// through all. Contents up to 2048 bytes sit inside the record; larger
// contents live in a block of the memory pool (g_memoryPool). Storage never
// shrinks. A default handle has no storage; it is made by the first call
// that needs it.
//
// The stream-buffer side (std::streambuf) is for writing only: xsputn and
// overflow append.
//
// Threading: handles sharing one storage may be copied and destroyed on
// different threads (the share count is atomic). The bytes and the length are
// not locked: callers never write to one storage from two threads at once.
//
// Lifetime: the storage lives while any handle shares it; the last handle
// returns its pool block. Buffers made before Brantel::Finalize are not used
// after it.

#include <Brantel/Export.h>

#include <cstdint>
#include <memory>
#include <streambuf>

namespace Brantel {

class BRANTEL_API CStreamBuffer : public std::basic_streambuf<char> {
 public:
  // Bytes kept inside the storage record before a pool block is needed.
  static constexpr int kInlineSize = 2048;

  // One storage record, shared by all handles on it (defined in
  // StreamBuffer.cc).
  struct STREAM_BUFFER_DATA;

  CStreamBuffer();
  CStreamBuffer(const CStreamBuffer& other);
  CStreamBuffer& operator=(const CStreamBuffer& other);
  ~CStreamBuffer() override;

  // Drops this handle's share; other sharers keep the bytes.
  void Clear();

  // The stored bytes (writable through any handle); null without storage.
  char* GetBuffer() const;
  char* data() const;

  // The number of stored bytes; 0 without storage.
  int GetStoredSize() const;
  int size() const;
  bool empty() const;

  // The number of bytes available at GetBuffer(); 0 without storage.
  int GetCapacity() const;

  // Appends n bytes. False (with a level-5 line) for a null p, n <= 0, or when
  // the storage cannot grow; the stored bytes are then unchanged.
  bool Append(const char* p, int n);

  // Make room for n more bytes after the stored ones without changing the
  // length: reserve n, write at GetBuffer() + GetStoredSize(), then
  // SetStoredSize with the new length. False for negative n or when the
  // storage cannot grow.
  bool AllocateBuffer(int n);
  bool reserve(int n);

  // Sets the length to n, making storage when there is none. n must lie
  // between 0 and the capacity; any other n is refused (false, level-5 line)
  // and the length is unchanged.
  bool SetStoredSize(int n);

  // Removes the first n bytes (all of them when n >= length). False for n <= 0
  // and without storage.
  bool Consume(int n);

  // A handle with storage of its own holding a copy of the stored bytes; a
  // handle without storage, or with no stored bytes, gives a handle without
  // storage.
  CStreamBuffer clone() const;

 protected:
  std::streamsize xsputn(const char* p, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  struct _CustomSharedPtrDeletor {
    void operator()(STREAM_BUFFER_DATA* record) const;
  };

  bool _InitializeBuffer();
  bool _ExtendBuffer(int n);

  std::shared_ptr<STREAM_BUFFER_DATA> m_spData;
};

}  // namespace Brantel

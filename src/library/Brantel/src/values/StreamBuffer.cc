#include <Brantel/StreamBuffer.h>

#include <Brantel/Logger.h>
#include <Brantel/MemoryPool.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace Brantel {

struct CStreamBuffer::STREAM_BUFFER_DATA {
  char* data = inline_bytes;  // inline_bytes or a block of the memory pool
  int32_t capacity = kInlineSize;
  int32_t length = 0;
  char inline_bytes[kInlineSize];
};

void CStreamBuffer::_CustomSharedPtrDeletor::operator()(STREAM_BUFFER_DATA* record) const {
  if (record == nullptr) return;
  if (record->data != record->inline_bytes) CMemoryPool::Instance().FreeBuffer(record->data);
  delete record;
}

CStreamBuffer::CStreamBuffer() = default;

CStreamBuffer::CStreamBuffer(const CStreamBuffer& other)
    : std::basic_streambuf<char>(), m_spData(other.m_spData) {}

CStreamBuffer& CStreamBuffer::operator=(const CStreamBuffer& other) {
  if (this != &other) m_spData = other.m_spData;
  return *this;
}

CStreamBuffer::~CStreamBuffer() = default;

void CStreamBuffer::Clear() { m_spData.reset(); }

char* CStreamBuffer::GetBuffer() const { return m_spData ? m_spData->data : nullptr; }
char* CStreamBuffer::data() const { return GetBuffer(); }

int CStreamBuffer::GetStoredSize() const { return m_spData ? m_spData->length : 0; }
int CStreamBuffer::size() const { return GetStoredSize(); }
bool CStreamBuffer::empty() const { return GetStoredSize() == 0; }

int CStreamBuffer::GetCapacity() const { return m_spData ? m_spData->capacity : 0; }

bool CStreamBuffer::_InitializeBuffer() {
  if (m_spData) return true;
  STREAM_BUFFER_DATA* record = new (std::nothrow) STREAM_BUFFER_DATA;
  if (record == nullptr) return false;
  m_spData.reset(record, _CustomSharedPtrDeletor());
  return true;
}

bool CStreamBuffer::_ExtendBuffer(int n) {
  STREAM_BUFFER_DATA& record = *m_spData;
  if (n < 0) return false;
  if (n > INT_MAX - record.length) return false;  // the total would not fit in the length field
  const int needed = record.length + n;
  if (needed <= record.capacity) return true;

  // 10% headroom, computed in single precision; the result is bounded by the
  // largest length a buffer can hold.
  const float scaled = static_cast<float>(needed) * 1.1f;
  int m = static_cast<double>(scaled) >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
  if (m < needed) m = needed;

  // A buffer filled piece by piece beyond the largest size class grows often
  // by this rule; the pool grows such blocks in place where it can and keeps
  // a few freed ones, so that growing costs neither a copy of the bytes nor
  // fresh pages each time.
  CMemoryPool& pool = CMemoryPool::Instance();
  char* block;
  if (record.data == record.inline_bytes) {
    block = static_cast<char*>(pool.AllocateBuffer(m));
    if (block == nullptr) return false;
    if (record.length > 0) std::memcpy(block, record.data, static_cast<std::size_t>(record.length));
  } else {
    block = static_cast<char*>(pool.ReallocateBuffer(record.data, m, record.length));
    if (block == nullptr) return false;
  }
  record.data = block;
  record.capacity = pool.GetBufferSize(m);
  return true;
}

bool CStreamBuffer::Append(const char* p, int n) {
  if (p == nullptr || n <= 0) {
    BRANTEL_LOG(5, "invalid parameter, size : %d", n);
    return false;
  }
  if (!_InitializeBuffer()) {
    BRANTEL_LOG(5, "_ExtendBuffer failed, size : %d", n);
    return false;
  }
  // Growth may move the bytes to another block and free the old one, so a
  // source inside this buffer (appending a buffer to itself) is found again
  // by its offset.
  const std::uintptr_t source = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t oldData = reinterpret_cast<std::uintptr_t>(m_spData->data);
  const bool fromSelf = source >= oldData && source < oldData + static_cast<std::uintptr_t>(m_spData->capacity);
  const std::size_t offset = fromSelf ? static_cast<std::size_t>(source - oldData) : 0;
  if (!_ExtendBuffer(n)) {
    BRANTEL_LOG(5, "_ExtendBuffer failed, size : %d", n);
    return false;
  }
  STREAM_BUFFER_DATA& record = *m_spData;
  if (fromSelf) p = record.data + offset;
  // memmove: p may point into this very buffer.
  std::memmove(record.data + record.length, p, static_cast<std::size_t>(n));
  record.length += n;
  return true;
}

bool CStreamBuffer::AllocateBuffer(int n) {
  if (n < 0) return false;
  if (!_InitializeBuffer()) return false;
  return _ExtendBuffer(n);
}

bool CStreamBuffer::reserve(int n) { return AllocateBuffer(n); }

bool CStreamBuffer::SetStoredSize(int n) {
  if (!_InitializeBuffer()) return false;
  STREAM_BUFFER_DATA& record = *m_spData;
  if (n < 0 || n > record.capacity) {
    BRANTEL_LOG(5, "invalid stored size : %d, capacity : %d", n, record.capacity);
    return false;
  }
  record.length = n;
  return true;
}

bool CStreamBuffer::Consume(int n) {
  if (n <= 0 || !m_spData) return false;
  STREAM_BUFFER_DATA& record = *m_spData;
  if (n < record.length) {
    std::memmove(record.data, record.data + n, static_cast<std::size_t>(record.length - n));
    record.length -= n;
  } else {
    record.length = 0;
  }
  return true;
}

CStreamBuffer CStreamBuffer::clone() const {
  CStreamBuffer copy;
  if (m_spData) copy.Append(m_spData->data, m_spData->length);
  return copy;
}

std::streamsize CStreamBuffer::xsputn(const char* p, std::streamsize n) {
  if (n <= 0 || n > INT_MAX) return 0;
  return Append(p, static_cast<int>(n)) ? n : 0;
}

CStreamBuffer::int_type CStreamBuffer::overflow(int_type c) {
  // End-of-file is the stream's "flush" request, not a byte to store.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return Append(&byte, 1) ? c : traits_type::eof();
}

}  // namespace Brantel

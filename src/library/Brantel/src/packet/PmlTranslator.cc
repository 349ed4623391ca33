// The PML command packet translator: datasets to binary PML packets in the
// encrypted frame, and received frames back to datasets.
#include <Brantel/PmlTranslator.h>

#include <Brantel/AesCryptor.h>
#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/TranslatorUtility.h>
#include <Brantel/Variant.h>

#include "packet/TranslatorFrame.h"

#include <cstring>

namespace Brantel {

namespace {

// Selects how _CreateVarient decodes a node's data: fixed-size big-endian integers, raw bytes,
// text ended by a zero byte, or a run of nested nodes.
enum class PmlNodeKind { kNone, kInteger, kBinary, kText, kList };

// One row per type code: the width W of its length field, the fixed data
// size of the integer codes, what it carries and whether the reader takes it.
struct PML_NODE_TYPE_INFO {
  // Width is 0 for the integer codes, whose data size comes from fixedSize instead of a length
  // field.
  uint8_t code;
  uint8_t width;
  uint8_t fixedSize;
  PmlNodeKind kind;
  // Checked only by _CreateVarient. The measuring functions still size an unreadable code, so a
  // LIST8 node is measured and then refused.
  bool readable;
};

// Searched linearly by FindNodeType. A code absent from the table is refused by every reader and
// measures 0 for the writer.
constexpr PML_NODE_TYPE_INFO kPmlNodeTypes[] = {
    {PML_NODE_CHAR, 0, 1, PmlNodeKind::kInteger, true},
    {PML_NODE_INT8, 0, 1, PmlNodeKind::kInteger, true},
    {PML_NODE_INT16, 0, 2, PmlNodeKind::kInteger, true},
    {PML_NODE_INT32, 0, 4, PmlNodeKind::kInteger, true},
    {PML_NODE_INT64, 0, 8, PmlNodeKind::kInteger, true},
    {PML_NODE_BINARY8, 1, 0, PmlNodeKind::kBinary, true},
    {PML_NODE_BINARY16, 2, 0, PmlNodeKind::kBinary, true},
    {PML_NODE_BINARY32, 4, 0, PmlNodeKind::kBinary, true},
    {PML_NODE_TEXT8, 1, 0, PmlNodeKind::kText, true},
    {PML_NODE_TEXT16, 2, 0, PmlNodeKind::kText, true},
    {PML_NODE_TEXT32, 4, 0, PmlNodeKind::kText, true},
    // Lists with a 1- or 2-byte length were never written by the peer;
    // their width is known but the reader refuses them.
    {PML_NODE_LIST8, 1, 0, PmlNodeKind::kList, false},
    {PML_NODE_LIST16, 2, 0, PmlNodeKind::kList, false},
    {PML_NODE_LIST32, 4, 0, PmlNodeKind::kList, true},
};

// Returns the first row with the code, or null, which callers log as a node type error.
const PML_NODE_TYPE_INFO* FindNodeType(uint8_t code) {
  for (const PML_NODE_TYPE_INFO& info : kPmlNodeTypes) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

// A node is a zero marker byte (the reader refuses any other), the type code, a W-byte big-endian
// length, then the data. For example, the text "ab" is 00, code, 00 00 00 03, 'a', 'b', 00, which
// is 2+4+3 = 9 bytes.
constexpr int kNodePrefixSize = 2;  // marker and type code
// The writer always picks the 32-bit text, binary and list codes, so every length it writes is 4
// bytes.
constexpr int kBigLengthWidth = 4;  // the writer's length field
// The size getters sum in long long and give 0 above this bound, so a node's size always fits an
// int.
constexpr long long kMaxNodeSize = kFrameMaxBodySize;

// Handed to the shared frame parser together with _ParsePml, which receives each complete frame
// body.
const frame::FRAME_CODEC kPmlFrameCodec = {
    kPmlFrameThreshold, 5, 5, "_ParsePml Failed nPacketSize : %d, nParsedBytes : %d"};

// Fills from the last byte backwards, taking the low 8 bits each time; higher bits that do not fit
// are dropped. For example, 0x0102 with size 4 gives 00 00 01 02.
void WriteBigEndian(char* out, uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

// Each byte is widened through unsigned char so that bytes of 0x80 and above do not sign-extend
// into the result.
uint64_t ReadBigEndian(const char* in, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

}  // namespace

// ---- Visitors over values.

int CPmlNodeSizeGetter::operator()(const CVariant& value) const {
  // Dispatches on the stored type to the typed overloads. An unknown type measures 0, which every
  // caller treats as unwritable.
  switch (value.GetVariantType()) {
    case VDT_BOOL: return (*this)(value.boolVal());
    case VDT_INT8: return (*this)(value.int8Val());
    case VDT_UINT8: return (*this)(value.uint8Val());
    case VDT_INT16: return (*this)(value.int16Val());
    case VDT_UINT16: return (*this)(value.uint16Val());
    case VDT_INT32: return (*this)(value.int32Val());
    case VDT_UINT32: return (*this)(value.uint32Val());
    case VDT_INT64: return (*this)(value.int64Val());
    case VDT_UINT64: return (*this)(value.uint64Val());
    case VDT_FLOAT: return (*this)(value.floatVal());
    case VDT_DOUBLE: return (*this)(value.doubleVal());
    case VDT_STRING: return (*this)(value.toString());
    case VDT_BINARY: return (*this)(value.binaryVal());
    case VDT_LIST: return (*this)(value.listVal());
    case VDT_TREE: return (*this)(value.mapVal());
    default: return 0;
  }
}

// Prefix, 4-byte length, the text and its terminating zero: "ab" measures 2+4+2+1 = 9.
int CPmlNodeSizeGetter::operator()(const std::string& text) const {
  const long long size = static_cast<long long>(text.size()) + kNodePrefixSize + kBigLengthWidth + 1;
  return size > kMaxNodeSize ? 0 : static_cast<int>(size);
}

// Binary data has no terminator: 3 bytes measure 2+4+3 = 9.
int CPmlNodeSizeGetter::operator()(const CStreamBuffer& binary) const {
  const long long size = static_cast<long long>(binary.GetStoredSize()) + kNodePrefixSize + kBigLengthWidth;
  return size > kMaxNodeSize ? 0 : static_cast<int>(size);
}

// A list holding itself (lists are shared handles) or nested beyond the
// limit has no size: it cannot be written.
int CPmlNodeSizeGetter::operator()(const CVariantList& list) const {
  // Each element is measured one level deeper. Any element measuring 0 makes the whole list 0, and
  // the total is checked after each element so an oversized list stops early. For example, a list
  // of "ab" and 3 binary bytes measures 6+9+9 = 24.
  if (m_depth >= kMaxPacketNestingDepth) return 0;
  const CPmlNodeSizeGetter inner(m_depth + 1);
  long long size = kNodePrefixSize + kBigLengthWidth;
  for (const CVariant& element : list) {
    const int elementSize = inner(element);
    if (elementSize == 0) return 0;
    size += elementSize;
    if (size > kMaxNodeSize) return 0;
  }
  return static_cast<int>(size);
}

// Text, binary and list always take their 32-bit codes, matching kBigLengthWidth. A tree takes the
// 1-byte integer code and is written as a single zero byte, and an unknown type gets
// PML_NODE_NONE, which _CreatePmlNode refuses.
uint8_t CPmlNodeTypeGetter::operator()(const CVariant& value) const {
  switch (value.GetVariantType()) {
    case VDT_BOOL: return (*this)(value.boolVal());
    case VDT_INT8: return (*this)(value.int8Val());
    case VDT_UINT8: return (*this)(value.uint8Val());
    case VDT_INT16: return (*this)(value.int16Val());
    case VDT_UINT16: return (*this)(value.uint16Val());
    case VDT_INT32: return (*this)(value.int32Val());
    case VDT_UINT32: return (*this)(value.uint32Val());
    case VDT_INT64: return (*this)(value.int64Val());
    case VDT_UINT64: return (*this)(value.uint64Val());
    case VDT_FLOAT: return (*this)(value.floatVal());
    case VDT_DOUBLE: return (*this)(value.doubleVal());
    case VDT_STRING: return PML_NODE_TEXT32;
    case VDT_BINARY: return PML_NODE_BINARY32;
    case VDT_LIST: return PML_NODE_LIST32;
    case VDT_TREE: return PML_NODE_INT8;
    default: return PML_NODE_NONE;
  }
}

// ---- Translator.

CPmlTranslator::CPmlTranslator()
    : m_pEventHandler(nullptr), m_pCryptor(CCryptorFactory::CreateCryptor(CRYPTOR_TYPE_AES)) {}

// Detaches the address of m_pEventHandler that SetTranslatorEventHandler attached, before the
// member goes away.
CPmlTranslator::~CPmlTranslator() {
  if (m_pEventHandler != nullptr) m_pEventHandler->DetachTranslatorReference(&m_pEventHandler);
  m_pEventHandler = nullptr;
  delete m_pCryptor;
  m_pCryptor = nullptr;
}

// A null handler leaves the current one in place. Setting the same handler again skips the detach
// but attaches once more.
void CPmlTranslator::SetTranslatorEventHandler(ITranslatorEvent* handler) {
  if (handler == nullptr) return;
  if (m_pEventHandler != nullptr && m_pEventHandler != handler)
    m_pEventHandler->DetachTranslatorReference(&m_pEventHandler);
  m_pEventHandler = handler;
  handler->AttachTranslatorReference(&m_pEventHandler);
}

void CPmlTranslator::Clear() { frame::ClearFrameBuffer(m_sbReceive, m_lock); }

// The begin and end events bracket the build whether it succeeds or fails.
bool CPmlTranslator::CreateStream(CDataSet& dataset, CStreamBuffer& output) {
  if (m_pEventHandler != nullptr) m_pEventHandler->OnCreateBegin(dataset);
  const bool result = _CreatePml(dataset, output);
  if (m_pEventHandler != nullptr) m_pEventHandler->OnCreateEnd();
  return result;
}

int CPmlTranslator::_GetNodeSize(const CVariant& value, int depth) { return CPmlNodeSizeGetter(depth)(value); }

// The bytes after the prefix and length field. Integer codes have width 0, so that is all the rest
// of the node; a value that cannot be measured gives 0.
int CPmlTranslator::_GetNodeDataSize(const CVariant& value, int depth) {
  const int size = _GetNodeSize(value, depth);
  const int data = size - kNodePrefixSize - _GetTypeSize(CPmlNodeTypeGetter()(value));
  return data < 0 ? 0 : data;
}

// The content size: header and all nodes; -1 when a value cannot be written.
int CPmlTranslator::_GetPmlSize(CDataSet& dataset) {
  // The sum is checked against the frame's body limit after each node. For example, a header plus
  // one text "ab" is kPmlHeaderSize + 9.
  long long size = kPmlHeaderSize;
  const int count = static_cast<int>(dataset.size());
  for (int i = 0; i < count; ++i) {
    const int nodeSize = _GetNodeSize(dataset.GetAt(i), 0);
    if (nodeSize == 0) return -1;
    size += nodeSize;
    if (size > kFrameMaxBodySize) return -1;
  }
  return static_cast<int>(size);
}

// 16 bytes: code, transaction id, command id, reserved and body length, at offsets 0, 2, 4, 8 and
// 12.
void CPmlTranslator::_CreatePmlHeader(const PML_HEADER& header, char* out) {
  frame::WriteUint16(out, header.code);
  frame::WriteUint16(out + 2, header.transactionId);
  frame::WriteUint32(out + 4, static_cast<uint32_t>(header.commandId));
  frame::WriteUint32(out + 8, header.reserved);
  frame::WriteUint32(out + 12, header.bodyLength);
}

// A relay code is logged on its own, but any code other than kPmlCode fails the parse.
bool CPmlTranslator::_CreatePmlHeader(const char* content, int size, PML_HEADER& header) {
  if (content == nullptr || size < kPmlHeaderSize) return false;
  header.code = frame::ReadUint16(content);
  header.transactionId = frame::ReadUint16(content + 2);
  header.commandId = static_cast<int32_t>(frame::ReadUint32(content + 4));
  header.reserved = frame::ReadUint32(content + 8);
  header.bodyLength = frame::ReadUint32(content + 12);
  if (header.code == kPmlRelayCode) BRANTEL_LOG(5, "code error of PML header : relay packet");
  return header.code == kPmlCode;
}

// MeasureFrame must come before PrepareFrame because it yields the cipher padding. The header and
// nodes are then written in place, and SealFrame encrypts the result.
bool CPmlTranslator::_CreatePml(CDataSet& dataset, CStreamBuffer& output) {
  if (m_pCryptor == nullptr) {
    BRANTEL_LOG(5, "invalid parameter, m_pCryptor : %d", 0);
    return false;
  }
  const int contentLength = _GetPmlSize(dataset);
  int padding = 0;
  int bodySize = 0;
  if (contentLength < 0 || !frame::MeasureFrame(*m_pCryptor, contentLength, padding, bodySize)) {
    // A value without type, nested too deep or too large: no node for it.
    BRANTEL_LOG(5, "invalid parameter, pOutputBuffer : %d", 0);
    return false;
  }
  char* content = frame::PrepareFrame(output, contentLength, padding);
  if (content == nullptr) {
    BRANTEL_LOG(5, "sbOutput.AllocateBuffer failed, size : %d", kFrameHeaderSize + contentLength + padding + 1);
    return false;
  }
  PML_HEADER header;
  header.transactionId = dataset.GetTransactionId();
  header.commandId = dataset.GetCommandId();
  // The sum of the node sizes, which the parser uses to find where the nodes end.
  header.bodyLength = static_cast<uint32_t>(contentLength - kPmlHeaderSize);
  _CreatePmlHeader(header, content);

  int offset = kPmlHeaderSize;
  const int count = static_cast<int>(dataset.size());
  // Each node is written into the room left and returns its size; a 0 stops the build, leaving
  // output partly written.
  for (int i = 0; i < count; ++i) {
    const int written = _CreatePmlNode(dataset.GetAt(i), content + offset, contentLength - offset, 0);
    if (written == 0) return false;
    offset += written;
  }
  return frame::SealFrame(*m_pCryptor, output, contentLength, padding);
}

int CPmlTranslator::_CreatePmlNode(const CVariant& value, char* out, int room, int depth) {
  const uint8_t code = CPmlNodeTypeGetter()(value);
  const int nodeSize = _GetNodeSize(value, depth);
  // The node is measured before any byte is written, so an oversized or untyped value writes
  // nothing.
  if (out == nullptr || code == PML_NODE_NONE || nodeSize == 0 || nodeSize > room) {
    BRANTEL_LOG(5, "invalid parameter, pOutputBuffer : %d", out != nullptr);
    return 0;
  }
  out[0] = 0;
  out[1] = static_cast<char>(code);
  char* data = out + kNodePrefixSize;
  switch (value.GetVariantType()) {
    case VDT_FLOAT:
    case VDT_DOUBLE:
    case VDT_TREE:
      // The peer has no node for these: a zero byte keeps the value count.
      data[0] = 0;
      break;
    case VDT_BOOL:
    case VDT_INT8:
    // The integer cases write the value's low bytes big-endian, in the width fixed by the type
    // code.
    case VDT_UINT8: data[0] = static_cast<char>(value.int8Val()); break;
    case VDT_INT16:
    case VDT_UINT16: WriteBigEndian(data, static_cast<uint16_t>(value.int16Val()), 2); break;
    case VDT_INT32:
    case VDT_UINT32: WriteBigEndian(data, static_cast<uint32_t>(value.int32Val()), 4); break;
    case VDT_INT64:
    case VDT_UINT64: WriteBigEndian(data, value.uint64Val(), 8); break;
    case VDT_STRING: {
      const std::string& text = value.toString();
      // The length counts the terminating zero, so "ab" stores 3.
      WriteBigEndian(data, text.size() + 1, kBigLengthWidth);
      if (!text.empty()) std::memcpy(data + kBigLengthWidth, text.data(), text.size());
      data[kBigLengthWidth + text.size()] = 0;
      break;
    }
    case VDT_BINARY: {
      const CStreamBuffer& binary = value.binaryVal();
      const int size = binary.GetStoredSize();
      WriteBigEndian(data, static_cast<uint32_t>(size), kBigLengthWidth);
      if (size > 0) std::memcpy(data + kBigLengthWidth, binary.GetBuffer(), static_cast<size_t>(size));
      break;
    }
    case VDT_LIST: {
      // A list's length field counts only its element nodes. The final offset check makes sure the
      // written elements filled exactly the measured size.
      const int dataSize = nodeSize - kNodePrefixSize - kBigLengthWidth;
      WriteBigEndian(data, static_cast<uint32_t>(dataSize), kBigLengthWidth);
      int offset = kNodePrefixSize + kBigLengthWidth;
      for (const CVariant& element : value.listVal()) {
        const int written = _CreatePmlNode(element, out + offset, nodeSize - offset, depth + 1);
        if (written == 0) return 0;
        offset += written;
      }
      if (offset != nodeSize) return 0;
      break;
    }
    default: return 0;
  }
  return nodeSize;
}

// The width of a code's length field: 0 for the integer codes, and 0 with a log line for an
// unknown code.
int CPmlTranslator::_GetTypeSize(uint8_t code) {
  const PML_NODE_TYPE_INFO* info = FindNodeType(code);
  if (info == nullptr) {
    BRANTEL_LOG(5, "node type error, %d", code);
    return 0;
  }
  return info->width;
}

// Returns the data size: the fixed size for integers, otherwise the W-byte length. It returns -1
// for a wrong marker, an unknown code, or a length field cut off by the end of the bytes. A long
// long holds a 4-byte length up to 2^32-1.
long long CPmlTranslator::_GetNodeDataSize(const char* node, int available) {
  if (node == nullptr || available < kNodePrefixSize || node[0] != 0) {
    BRANTEL_LOG(5, "invalid parameter, pPmlNodeStream : %d", node != nullptr);
    return -1;
  }
  const uint8_t code = static_cast<uint8_t>(node[1]);
  const PML_NODE_TYPE_INFO* info = FindNodeType(code);
  if (info == nullptr) {
    BRANTEL_LOG(5, "node type error, %d", code);
    return -1;
  }
  if (info->width == 0) return info->fixedSize;
  if (available < kNodePrefixSize + info->width) {
    BRANTEL_LOG(5, "node length cut off, type : %d, available : %d", code, available);
    return -1;
  }
  return static_cast<long long>(ReadBigEndian(node + kNodePrefixSize, info->width));
}

// A node that does not lie wholly within the bytes at hand measures 0, which
// no sound node does (the smallest is 3 bytes), so the node loops stop on it.
int CPmlTranslator::_GetNodeSize(const char* node, int available) {
  // The size is compared in long long so that a huge declared length cannot overflow. A TEXT32
  // node declaring 3 bytes measures 2+4+3 = 9; with only 8 bytes available it measures 0.
  const long long dataSize = _GetNodeDataSize(node, available);
  if (dataSize < 0) return 0;
  const long long size = kNodePrefixSize + _GetTypeSize(static_cast<uint8_t>(node[1])) + dataSize;
  if (size > available) {
    BRANTEL_LOG(5, "node length error, nNodeSize : %lld, available : %d", size, available);
    return 0;
  }
  return static_cast<int>(size);
}

bool CPmlTranslator::ParseStream(const char* data, int size) {
  return frame::ParseFrameStream(m_sbReceive, m_lock, data, size, kPmlFrameCodec,
                                 [this](char* body, int bodySize) { return _ParsePml(body, bodySize); });
}

// The body is decrypted in place except its last byte. A handler that returns false from
// OnParseData skips the dataset, yet OnParseEnd still runs and the parse succeeds.
bool CPmlTranslator::_ParsePml(char* body, int size) {
  if (body == nullptr || size <= kPmlHeaderSize || m_pCryptor == nullptr) {
    BRANTEL_LOG(5, "invalid parameter, pStream : %d, nSize : %d, m_pCryptor : %d", body != nullptr, size,
                m_pCryptor != nullptr);
    return false;
  }
  int contentLength = 0;
  if (!frame::CheckFrameBody(body, size, contentLength)) return false;
  if (!m_pCryptor->Decrypt(body, size - 1, body, size - 1)) return false;

  bool result = true;
  if (m_pEventHandler == nullptr || m_pEventHandler->OnParseData(body, size)) {
    CDataSet dataset;
    result = _CreateDataSet(body, contentLength, dataset);
    if (result) OnReceiveData(dataset);
  }
  if (m_pEventHandler != nullptr) m_pEventHandler->OnParseEnd();
  return result;
}

// The nodes are read one after another up to the body length given in the header, which must lie
// within the content. A node reaching past that end measures 0 and fails the parse.
bool CPmlTranslator::_CreateDataSet(const char* content, int size, CDataSet& dataset) {
  if (content == nullptr) {
    BRANTEL_LOG(5, "invalid parameter, pStream : %d", 0);
    return false;
  }
  PML_HEADER header;
  if (!_CreatePmlHeader(content, size, header)) {
    BRANTEL_LOG(5, "_CreatePmlHeader failed");
    return false;
  }
  if (header.bodyLength > static_cast<uint32_t>(size - kPmlHeaderSize)) {
    BRANTEL_LOG(5, "body length error, nBodyLength : %u, nContentSize : %d", header.bodyLength, size);
    return false;
  }
  dataset.SetCommandId(header.commandId);
  // The 16-bit id from the header is narrowed to short to fit the dataset's setter.
  dataset.SetTransactionId(static_cast<short>(header.transactionId));

  const int end = kPmlHeaderSize + static_cast<int>(header.bodyLength);
  int offset = kPmlHeaderSize;
  while (offset < end) {
    const int nodeSize = _GetNodeSize(content + offset, end - offset);
    CVariant value;
    if (nodeSize == 0 || !_CreateVarient(content + offset, nodeSize, value, 0)) {
      BRANTEL_LOG(5, "_CreateVarient failed, nIndex : %d", offset);
      return false;
    }
    dataset.AddData(value);
    offset += nodeSize;
  }
  return true;
}

// Decodes a node already measured to fit. An unknown or unreadable code is refused, and lists
// recurse one level deeper until they reach the nesting limit.
bool CPmlTranslator::_CreateVarient(const char* node, int nodeSize, CVariant& value, int depth) {
  if (node == nullptr || nodeSize < kNodePrefixSize) {
    BRANTEL_LOG(5, "invalid parameter");
    return false;
  }
  const uint8_t code = static_cast<uint8_t>(node[1]);
  const PML_NODE_TYPE_INFO* info = FindNodeType(code);
  if (info == nullptr || !info->readable) {
    BRANTEL_LOG(5, "node type error, type : %d", code);
    return false;
  }
  const char* data = node + kNodePrefixSize + info->width;
  const int dataSize = nodeSize - kNodePrefixSize - info->width;
  switch (info->kind) {
    case PmlNodeKind::kInteger:
      switch (info->fixedSize) {
        // Integers are sign-extended from their fixed size: byte 0xFF gives -1, and 80 00 gives
        // -32768.
        case 1: value = static_cast<signed char>(data[0]); break;
        case 2: value = static_cast<short>(static_cast<uint16_t>(ReadBigEndian(data, 2))); break;
        case 4: value = static_cast<int>(static_cast<uint32_t>(ReadBigEndian(data, 4))); break;
        default: value = static_cast<long long>(ReadBigEndian(data, 8)); break;
      }
      return true;
    case PmlNodeKind::kBinary: {
      CStreamBuffer bytes;
      if (dataSize > 0 && !bytes.Append(data, dataSize)) {
        BRANTEL_LOG(5, "sbValue->Write failed, array type, nDataSize : %d", dataSize);
        return false;
      }
      value = bytes;
      return true;
    }
    case PmlNodeKind::kText: {
      // The text ends at the first zero byte, and any bytes after it are ignored. A node with no
      // zero byte is refused.
      const void* terminator = dataSize > 0 ? std::memchr(data, 0, static_cast<size_t>(dataSize)) : nullptr;
      if (terminator == nullptr) {
        BRANTEL_LOG(5, "text node without terminator, nDataSize : %d", dataSize);
        return false;
      }
      value = std::string(data, static_cast<const char*>(terminator));
      return true;
    }
    case PmlNodeKind::kList: {
      if (depth >= kMaxPacketNestingDepth) {
        BRANTEL_LOG(5, "list nesting too deep, limit : %d", kMaxPacketNestingDepth);
        return false;
      }
      CVariantList list;
      int offset = 0;
      int index = 0;
      // Elements are measured against the list's own data, so none can reach past the end of the
      // list.
      while (offset < dataSize) {
        const int elementSize = _GetNodeSize(data + offset, dataSize - offset);
        CVariant element;
        if (elementSize == 0 || !_CreateVarient(data + offset, elementSize, element, depth + 1)) {
          BRANTEL_LOG(5, "sbValue->Write failed, tree type, index : %d", index);
          return false;
        }
        list.push_back(element);
        offset += elementSize;
        ++index;
      }
      value = list;
      return true;
    }
    default:
      BRANTEL_LOG(5, "node type error, type : %d", code);
      return false;
  }
}

}  // namespace Brantel

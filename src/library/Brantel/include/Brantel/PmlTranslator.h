#pragma once
// The PML command packet translator. A packet's content (the plaintext of the
// frame described in <Brantel/TranslatorUtility.h>) is a 16-byte header
// (PML_HEADER) followed by one node per dataset value, all big-endian:
//
//   node: marker 0 (1 byte), type code (1 byte), data length D (W bytes, W by
//         type code; no field for the fixed-size integer codes), D data bytes
//
// The writer uses the codes 4 to 7 for integers (and 4 with the byte 0 for
// float, double and map values, which the peer does not carry), 10 for
// binary, 18 for text (with its NUL) and 34 for lists. The reader takes the
// codes 1, 4 to 10, 16 to 18 and 34.
//
// The class is abstract: the application derives from it and implements
// OnReceiveData. Threading and handler ownership: <Brantel/Translator.h>.

#include <Brantel/Export.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/Translator.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace Brantel {

class CVariant;
class CVariantList;
class CVariantMap;
class ICryptor;

inline constexpr uint16_t kPmlCode = 0x4E4E;
// The code of a relayed packet, which this translator does not take.
inline constexpr uint16_t kPmlRelayCode = 0x5252;
inline constexpr int kPmlHeaderSize = 16;
// Bytes that must be buffered before a frame header is read.
inline constexpr int kPmlFrameThreshold = 20;

// Node type codes.
enum PML_NODE_TYPE : uint8_t {
  PML_NODE_NONE = 0,
  PML_NODE_CHAR = 1,
  PML_NODE_INT8 = 4,
  PML_NODE_INT16 = 5,
  PML_NODE_INT32 = 6,
  PML_NODE_INT64 = 7,
  PML_NODE_BINARY8 = 8,
  PML_NODE_BINARY16 = 9,
  PML_NODE_BINARY32 = 10,
  PML_NODE_TEXT8 = 16,
  PML_NODE_TEXT16 = 17,
  PML_NODE_TEXT32 = 18,
  PML_NODE_LIST8 = 32,
  PML_NODE_LIST16 = 33,
  PML_NODE_LIST32 = 34,
};

// The header of a PML packet's content.
struct BRANTEL_API PML_HEADER {
  uint16_t code = kPmlCode;
  uint16_t transactionId = 0;
  int32_t commandId = 0;
  uint32_t reserved = 0;
  uint32_t bodyLength = 0;  // node bytes after the header
};

// The node size that a value is written with (0 for a value that cannot be
// written: no type, lists nested deeper than kMaxPacketNestingDepth, or a
// size beyond one frame).
class BRANTEL_API CPmlNodeSizeGetter {
 public:
  explicit CPmlNodeSizeGetter(int depth = 0) : m_depth(depth) {}

  int operator()(const CVariant& value) const;

  int operator()(char) const { return 3; }
  int operator()(bool) const { return 3; }
  int operator()(int8_t) const { return 3; }
  int operator()(uint8_t) const { return 3; }
  int operator()(int16_t) const { return 4; }
  int operator()(uint16_t) const { return 4; }
  int operator()(int32_t) const { return 6; }
  int operator()(uint32_t) const { return 6; }
  int operator()(int64_t) const { return 10; }
  int operator()(uint64_t) const { return 10; }
  int operator()(float) const { return 3; }
  int operator()(double) const { return 3; }
  int operator()(const std::string& text) const;
  int operator()(const CStreamBuffer& binary) const;
  int operator()(const CVariantList& list) const;
  int operator()(const CVariantMap&) const { return 3; }

 private:
  int m_depth;  // lists around the value
};

// The type code that a value is written with (PML_NODE_NONE for a value
// without type).
class BRANTEL_API CPmlNodeTypeGetter {
 public:
  uint8_t operator()(const CVariant& value) const;

  uint8_t operator()(char) const { return PML_NODE_CHAR; }
  uint8_t operator()(bool) const { return PML_NODE_INT8; }
  uint8_t operator()(int8_t) const { return PML_NODE_INT8; }
  uint8_t operator()(uint8_t) const { return PML_NODE_INT8; }
  uint8_t operator()(int16_t) const { return PML_NODE_INT16; }
  uint8_t operator()(uint16_t) const { return PML_NODE_INT16; }
  uint8_t operator()(int32_t) const { return PML_NODE_INT32; }
  uint8_t operator()(uint32_t) const { return PML_NODE_INT32; }
  uint8_t operator()(int64_t) const { return PML_NODE_INT64; }
  uint8_t operator()(uint64_t) const { return PML_NODE_INT64; }
  uint8_t operator()(float) const { return PML_NODE_INT8; }
  uint8_t operator()(double) const { return PML_NODE_INT8; }
  uint8_t operator()(const std::string&) const { return PML_NODE_TEXT32; }
  uint8_t operator()(const CStreamBuffer&) const { return PML_NODE_BINARY32; }
  uint8_t operator()(const CVariantList&) const { return PML_NODE_LIST32; }
  uint8_t operator()(const CVariantMap&) const { return PML_NODE_INT8; }
};

class BRANTEL_API CPmlTranslator : public ITranslator {
 public:
  CPmlTranslator();
  ~CPmlTranslator() override;

  CPmlTranslator(const CPmlTranslator&) = delete;
  CPmlTranslator& operator=(const CPmlTranslator&) = delete;

  bool ParseStream(const char* data, int size) override;
  bool CreateStream(CDataSet& dataset, CStreamBuffer& output) override;
  // Stores a non-null handler; null is ignored.
  void SetTranslatorEventHandler(ITranslatorEvent* handler) override;
  void Clear() override;

  // Width W of the length field of a type code (0 for the fixed-size codes
  // and for unknown codes, which are logged).
  static int _GetTypeSize(uint8_t code);

 private:
  bool _CreatePml(CDataSet& dataset, CStreamBuffer& output);
  int _GetPmlSize(CDataSet& dataset);
  void _CreatePmlHeader(const PML_HEADER& header, char* out);
  bool _CreatePmlHeader(const char* content, int size, PML_HEADER& header);
  // Writes one node into room bytes at out; the bytes written, 0 on failure.
  int _CreatePmlNode(const CVariant& value, char* out, int room, int depth);
  int _GetNodeSize(const CVariant& value, int depth);
  int _GetNodeDataSize(const CVariant& value, int depth);

  // Encoded nodes, bounded by the `available` bytes at node: -1 for a node
  // that is cut off, has a marker other than 0 or an unknown code.
  long long _GetNodeDataSize(const char* node, int available);
  // 2 + W + D of a sound node lying within `available` bytes, else 0.
  int _GetNodeSize(const char* node, int available);

  bool _ParsePml(char* body, int size);
  bool _CreateDataSet(const char* content, int size, CDataSet& dataset);
  // Decodes the node of nodeSize bytes (already measured) at node.
  bool _CreateVarient(const char* node, int nodeSize, CVariant& value, int depth);

  CStreamBuffer m_sbReceive;
  std::mutex m_lock;
  ITranslatorEvent* m_pEventHandler;
  ICryptor* m_pCryptor;
};

}  // namespace Brantel

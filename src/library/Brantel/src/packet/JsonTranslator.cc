// The JSON command packet translator: datasets to compressed JSON packets in
// the encrypted frame, and received frames back to datasets.
#include <Brantel/JsonTranslator.h>

#include <Brantel/AesCryptor.h>
#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/TranslatorUtility.h>
#include <Brantel/ZipUtility.h>

#include "packet/TranslatorFrame.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

// The compact and styled writers and the classic reader give the text and
// number typing that the peer and the dataset's own JSON form use.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Brantel {

namespace {

constexpr int kJsonFirstWordSize = 4;
constexpr int kJsonCompressedHeaderSize = 8;
constexpr uint32_t kJsonLengthMask = 0x00FFFFFFu;
// The text's object and its "parameter" array come on top of the nesting of
// the values themselves.
constexpr int kJsonMaxTextDepth = kMaxPacketNestingDepth + 2;

const frame::FRAME_CODEC kJsonFrameCodec = {
    kJsonFrameThreshold, 9, 9, "_ParseJson failed, nPacketSize : %d, nParsedBytes : %d"};

// Whether arrays and objects in the text nest deeper than maxDepth. The
// reader and the conversion to values recurse once per level, so a packet of
// a few kilobytes of brackets would otherwise exhaust the stack.
bool NestsDeeperThan(const std::string& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return false;
}

// The length of a packet's text that a log line can hold: the logger keeps no
// more than kLogMessageSize - 1 characters of a message, so the rest of a
// long text is neither read nor copied for the line.
int LoggedLength(const std::string& text) {
  return static_cast<int>(std::min(text.size(), static_cast<size_t>(kLogMessageSize)));
}

// A member read as a 32-bit integer: missing or null gives 0; false for a
// member that is no number (or out of range).
bool ReadIntegerMember(const Json::Value& root, const char* name, int& out) {
  const Json::Value* member = root.find(name, name + std::strlen(name));
  if (member == nullptr || member->isNull()) {
    out = 0;
    return true;
  }
  if (!member->isNumeric() && !member->isBool()) return false;
  if (!member->isConvertibleTo(Json::intValue)) {
    // transid and command are 32 bits at most; an unsigned value above the
    // signed range keeps its low 32 bits, as the peer's writer produced them.
    if (!member->isConvertibleTo(Json::uintValue)) return false;
    out = static_cast<int>(member->asUInt());
    return true;
  }
  out = member->asInt();
  return true;
}

}  // namespace

CJsonTranslator::CJsonTranslator()
    : m_pEventHandler(nullptr), m_pCryptor(CCryptorFactory::CreateCryptor(CRYPTOR_TYPE_AES)) {
  m_sbReceive.AllocateBuffer(kJsonReceiveReserve);
}

CJsonTranslator::~CJsonTranslator() {
  if (m_pEventHandler != nullptr) m_pEventHandler->DetachTranslatorReference(&m_pEventHandler);
  m_pEventHandler = nullptr;
  delete m_pCryptor;
  m_pCryptor = nullptr;
}

void CJsonTranslator::SetTranslatorEventHandler(ITranslatorEvent* handler) {
  if (m_pEventHandler != nullptr && m_pEventHandler != handler)
    m_pEventHandler->DetachTranslatorReference(&m_pEventHandler);
  m_pEventHandler = handler;
  if (handler != nullptr) handler->AttachTranslatorReference(&m_pEventHandler);
}

void CJsonTranslator::Clear() { frame::ClearFrameBuffer(m_sbReceive, m_lock); }

bool CJsonTranslator::CreateStream(CDataSet& dataset, CStreamBuffer& output) {
  if (m_pEventHandler != nullptr) m_pEventHandler->OnCreateBegin(dataset);
  if (!_CreateJsonPacket(dataset, output)) return false;
  if (m_pEventHandler != nullptr) m_pEventHandler->OnCreateEnd();
  return true;
}

bool CJsonTranslator::_CreateJsonPacket(CDataSet& dataset, CStreamBuffer& output) {
  Json::Value root(Json::objectValue);
  root[JSON_COMMAND_ID] = Json::Value(static_cast<Json::Int>(dataset.GetCommandId()));
  root[JSON_TRANSACTION_ID] = Json::Value(static_cast<Json::UInt>(dataset.GetTransactionId()));
  if (dataset.size() > 0) root[JSON_PARAMETER] = CJsonBuilder()(dataset.toList());

  bool ok = false;
  do {
    if (m_pCryptor == nullptr) {
      BRANTEL_LOG(5, "invalid parameter, m_pCryptor : %d", 0);
      break;
    }
    Json::FastWriter writer;
    const std::string text = writer.write(root);
    BRANTEL_LOG(1, "\n%.*s", LoggedLength(text), text.c_str());
    const int textLength = static_cast<int>(text.size());
    if (text.size() > kJsonLengthMask) {
      BRANTEL_LOG(5, "json text too long, size : %d", textLength);
      break;
    }

    CStreamBuffer compressed;
    if (!CompressData(text.c_str(), compressed)) {
      BRANTEL_LOG(5, "CompressData failed, %d, %d", textLength, compressed.GetStoredSize());
      break;
    }
    const int zipped = compressed.GetStoredSize();
    BRANTEL_LOG(3, "[_COMPRESSION__] CompressData : %d, %d", textLength, zipped);

    const int contentLength = kJsonCompressedHeaderSize + zipped;
    int padding = 0;
    int bodySize = 0;
    if (!frame::MeasureFrame(*m_pCryptor, contentLength, padding, bodySize)) {
      BRANTEL_LOG(5, "packet too large, size : %d", contentLength);
      break;
    }
    char* content = frame::PrepareFrame(output, contentLength, padding);
    if (content == nullptr) {
      BRANTEL_LOG(5, "sbOutput->AllocateBuffer failed, size : %d",
                  kFrameHeaderSize + contentLength + padding + 1);
      break;
    }
    frame::WriteUint32(content, kJsonCompressedFlag | static_cast<uint32_t>(textLength));
    frame::WriteUint32(content + kJsonFirstWordSize, static_cast<uint32_t>(zipped));
    std::memcpy(content + kJsonCompressedHeaderSize, compressed.GetBuffer(), static_cast<size_t>(zipped));
    if (!frame::SealFrame(*m_pCryptor, output, contentLength, padding)) {
      BRANTEL_LOG(5, "m_pCryptor->Encrypt failed, size : %d", contentLength);
      break;
    }
    ok = true;
  } while (false);

  if (!ok) {
    Json::StyledWriter styled;
    BRANTEL_LOG(5, "_CreateJsonPacket failed %s", styled.write(root).c_str());
  }
  return ok;
}

bool CJsonTranslator::ParseStream(const char* data, int size) {
  return frame::ParseFrameStream(m_sbReceive, m_lock, data, size, kJsonFrameCodec,
                                 [this](char* body, int bodySize) { return _ParseJson(body, bodySize); });
}

bool CJsonTranslator::_ParseJson(const char* body, int size) {
  if (body == nullptr || size <= 4) {
    BRANTEL_LOG(5, "invalid parameter, pStream : %d, nSize : %d", body != nullptr, size);
    return false;
  }
  int contentLength = 0;
  if (m_pCryptor == nullptr || !frame::CheckFrameBody(body, size, contentLength)) return false;

  std::vector<char> plain(static_cast<size_t>(size - 1));
  if (!m_pCryptor->Decrypt(body, size - 1, plain.data(), size - 1)) {
    BRANTEL_LOG(5, "m_pCryptor->Decrypt failed, nSize %d", size);
    return false;
  }
  if (contentLength < kJsonFirstWordSize) {
    BRANTEL_LOG(5, "json size error, herder : %d, jsonsize : %d", kJsonFirstWordSize, contentLength);
    return false;
  }
  const uint32_t firstWord = frame::ReadUint32(plain.data());
  const int textLength = static_cast<int>(firstWord & kJsonLengthMask);
  if (textLength <= kJsonFirstWordSize) {
    BRANTEL_LOG(5, "json size error, herder : %d, jsonsize : %d", kJsonFirstWordSize, textLength);
    return false;
  }

  std::string text;
  if ((firstWord & kJsonCompressedFlag) != 0) {
    if (contentLength <= kJsonCompressedHeaderSize) {
      BRANTEL_LOG(5, "json size error, herder : %d, jsonsize : %d", kJsonCompressedHeaderSize, contentLength);
      return false;
    }
    const int zipped = contentLength - kJsonCompressedHeaderSize;
    CStreamBuffer in;
    CStreamBuffer out;
    // The declared length bounds the inflation: a sound packet inflates to
    // exactly T bytes, and a few bytes of gzip could otherwise claim memory
    // without limit.
    if (!in.Append(plain.data() + kJsonCompressedHeaderSize, zipped) || !DecompressData(in, out, textLength)) {
      BRANTEL_LOG(9, "DecompressData failed, %d, %d", zipped, out.GetStoredSize());
      return false;
    }
    BRANTEL_LOG(3, "[_COMPRESSION__] DecompressData : %d, %d", zipped, out.GetStoredSize());
    if (out.GetStoredSize() < textLength) {
      BRANTEL_LOG(9, "buffer error, %d, %d", textLength, out.GetStoredSize());
      return false;
    }
    text.assign(out.GetBuffer(), static_cast<size_t>(textLength));
  } else {
    if (textLength > contentLength - kJsonFirstWordSize) {
      BRANTEL_LOG(5, "json size error, herder : %d, jsonsize : %d", contentLength - kJsonFirstWordSize,
                  textLength);
      return false;
    }
    text.assign(plain.data() + kJsonFirstWordSize, static_cast<size_t>(textLength));
  }
  BRANTEL_LOG(1, "%.*s", LoggedLength(text), text.c_str());

  if (m_pEventHandler != nullptr && !m_pEventHandler->OnParseData(text.data(), textLength)) {
    m_pEventHandler->OnParseEnd();
    return true;
  }

  CDataSet dataset;
  const bool result = _CreateDataSet(text, dataset);
  if (result) OnReceiveData(dataset);
  if (m_pEventHandler != nullptr) m_pEventHandler->OnParseEnd();
  return result;
}

bool CJsonTranslator::_CreateDataSet(const std::string& text, CDataSet& dataset) {
  if (NestsDeeperThan(text, kJsonMaxTextDepth)) {
    BRANTEL_LOG(5, "json nesting too deep, limit : %d", kJsonMaxTextDepth);
    return false;
  }
  try {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text.data(), text.data() + text.size(), root, false) || !root.isObject()) {
      BRANTEL_LOG(5, "jsReader.parse failed, %s", text.c_str());
      return false;
    }
    int commandId = 0;
    int transactionId = 0;
    if (!ReadIntegerMember(root, JSON_COMMAND_ID, commandId) ||
        !ReadIntegerMember(root, JSON_TRANSACTION_ID, transactionId)) {
      BRANTEL_LOG(5, "json identifier error, %s", text.c_str());
      return false;
    }
    dataset.SetCommandId(commandId);
    dataset.SetTransactionId(static_cast<short>(transactionId));

    const Json::Value* parameter = root.find(JSON_PARAMETER, JSON_PARAMETER + std::strlen(JSON_PARAMETER));
    if (parameter == nullptr || parameter->isNull()) return true;
    if (!parameter->isArray()) {
      BRANTEL_LOG(5, "json parameter error, %s", text.c_str());
      return false;
    }
    for (Json::Value::ArrayIndex i = 0; i < parameter->size(); ++i) {
      Json::Value element = (*parameter)[i];
      CVariant value;
      if (!_CreateVariant(&element, value)) {
        BRANTEL_LOG(5, "_CreateVariant failed, index : %d", static_cast<int>(i));
        return false;
      }
      dataset.AddData(value);
    }
    return true;
  } catch (const std::exception& error) {
    // The reader throws on input beyond its own limits.
    BRANTEL_LOG(5, "jsReader.parse failed, %s : %s", error.what(), text.c_str());
    return false;
  }
}

}  // namespace Brantel

#pragma once
// The JSON command packet translator. A packet's content (the plaintext of
// the frame described in <Brantel/TranslatorUtility.h>) is, big-endian:
//
//   offset 0  4 bytes  bit 24 the compressed flag, bits 23-0 the length T of
//                      the JSON text
//   compressed:   offset 4, 4 bytes the gzip size Z; offset 8, Z bytes the
//                 gzip data of the text
//   uncompressed: offset 4, T bytes the text
//
// The text is one compact JSON object ending in LF: "command" (the command
// identifier), "parameter" (the dataset's values in order, absent when there
// are none) and "transid" (the transaction identifier). The writer always
// compresses; the reader takes both forms.
//
// The class is abstract: the application derives from it and implements
// OnReceiveData. Threading and handler ownership: <Brantel/Translator.h>.

#include <Brantel/Export.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/Translator.h>

#include <mutex>
#include <string>

namespace Brantel {

class ICryptor;

inline constexpr char JSON_COMMAND_ID[] = "command";
inline constexpr char JSON_PARAMETER[] = "parameter";
inline constexpr char JSON_TRANSACTION_ID[] = "transid";

// Bit 24 of the content's first word: the text is gzip-compressed.
inline constexpr uint32_t kJsonCompressedFlag = 0x01000000u;
// Bytes of the receive buffer reserved at construction.
inline constexpr int kJsonReceiveReserve = 65536;
// Bytes that must be buffered before a frame header is read.
inline constexpr int kJsonFrameThreshold = 8;

class BRANTEL_API CJsonTranslator : public ITranslator {
 public:
  CJsonTranslator();
  ~CJsonTranslator() override;

  CJsonTranslator(const CJsonTranslator&) = delete;
  CJsonTranslator& operator=(const CJsonTranslator&) = delete;

  bool ParseStream(const char* data, int size) override;
  bool CreateStream(CDataSet& dataset, CStreamBuffer& output) override;
  // Stores the handler (null detaches the current one).
  void SetTranslatorEventHandler(ITranslatorEvent* handler) override;
  void Clear() override;

 private:
  bool _CreateJsonPacket(CDataSet& dataset, CStreamBuffer& output);
  bool _ParseJson(const char* body, int size);
  bool _CreateDataSet(const std::string& text, CDataSet& dataset);

  CStreamBuffer m_sbReceive;
  std::mutex m_lock;
  ITranslatorEvent* m_pEventHandler;
  ICryptor* m_pCryptor;
};

}  // namespace Brantel

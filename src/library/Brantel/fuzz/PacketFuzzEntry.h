#pragma once
// The bodies of the command packet fuzz targets, shared by the libFuzzer
// entry points and by the unit test that replays the kept inputs.
//
//   FuzzFrameStream: raw peer bytes, cut into pieces, into both translators
//                    (header check, reassembly, body checks).
//   FuzzJsonContent: the input is a JSON packet's content; it is framed with
//                    the default key so that decoding gets past the cipher.
//   FuzzPmlContent:  the same for a PML content; a content that decodes is
//                    written again and must read back to the same dataset.

#include <Brantel/AesCryptor.h>
#include <Brantel/DataSet.h>
#include <Brantel/JsonTranslator.h>
#include <Brantel/Logger.h>
#include <Brantel/PmlTranslator.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/TranslatorUtility.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace packet_fuzz {

template <typename Base>
class CollectingTranslator : public Base {
 public:
  void OnReceiveData(Brantel::CDataSet& dataset) override { received.push_back(dataset); }
  std::vector<Brantel::CDataSet> received;
};

// Keeps the logger's history from turning into the bottleneck.
inline void QuietLogs() {
  static const bool quiet = [] {
    Brantel::CLogger::SetLogging(false);
    return true;
  }();
  (void)quiet;
}

// A frame around content, with the default key.
inline std::string FrameOf(const uint8_t* data, size_t size) {
  Brantel::CAesCryptor cryptor;
  const int length = static_cast<int>(size);
  const int padding = cryptor.GetPaddingSize(length);
  std::string body(reinterpret_cast<const char*>(data), size);
  body.append(static_cast<size_t>(padding), '\0');
  cryptor.Encrypt(body.data(), static_cast<int>(body.size()), &body[0], static_cast<int>(body.size()));
  body.push_back(static_cast<char>(padding));
  const uint32_t header = Brantel::MakeFrameHeader(static_cast<uint32_t>(body.size()));
  std::string frame;
  frame.push_back(static_cast<char>(header >> 24));
  frame.push_back(static_cast<char>(header >> 16));
  frame.push_back(static_cast<char>(header >> 8));
  frame.push_back(static_cast<char>(header));
  return frame + body;
}

inline void FuzzFrameStream(const uint8_t* data, size_t size) {
  QuietLogs();
  if (size < 1 || size > (1u << 20)) return;
  // The first byte chooses how the rest is cut into ParseStream calls.
  uint32_t state = data[0] | 0x100u;
  CollectingTranslator<Brantel::CJsonTranslator> json;
  CollectingTranslator<Brantel::CPmlTranslator> pml;
  size_t offset = 1;
  while (offset < size) {
    state = state * 1103515245u + 12345u;
    size_t piece = 1 + (state >> 16) % 64;
    if (piece > size - offset) piece = size - offset;
    const char* p = reinterpret_cast<const char*>(data + offset);
    json.ParseStream(p, static_cast<int>(piece));
    pml.ParseStream(p, static_cast<int>(piece));
    offset += piece;
  }
}

inline void FuzzJsonContent(const uint8_t* data, size_t size) {
  QuietLogs();
  if (size > (1u << 20)) return;
  const std::string frame = FrameOf(data, size);
  CollectingTranslator<Brantel::CJsonTranslator> json;
  if (json.ParseStream(frame.data(), static_cast<int>(frame.size())) && !json.received.empty()) {
    // What was read can be written again.
    Brantel::CStreamBuffer out;
    if (!json.CreateStream(json.received[0], out)) std::abort();
  }
}

inline void FuzzPmlContent(const uint8_t* data, size_t size) {
  QuietLogs();
  if (size > (1u << 20)) return;
  const std::string frame = FrameOf(data, size);
  CollectingTranslator<Brantel::CPmlTranslator> pml;
  if (!pml.ParseStream(frame.data(), static_cast<int>(frame.size())) || pml.received.empty()) return;
  // A decoded dataset is written with the writer's codes and must read back
  // to the same identifiers and values.
  Brantel::CDataSet& first = pml.received[0];
  Brantel::CStreamBuffer out;
  if (!pml.CreateStream(first, out)) std::abort();
  CollectingTranslator<Brantel::CPmlTranslator> again;
  if (!again.ParseStream(out.GetBuffer(), out.GetStoredSize()) || again.received.size() != 1) std::abort();
  Brantel::CDataSet& second = again.received[0];
  if (second.GetCommandId() != first.GetCommandId() || second.GetTransactionId() != first.GetTransactionId() ||
      second.Dump() != first.Dump())
    std::abort();
}

}  // namespace packet_fuzz

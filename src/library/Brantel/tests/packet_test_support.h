#pragma once
// Helpers of the command packet tests: framing any content with the default
// key, opening a frame, recording translators and a recording handler.

#include <Brantel/AesCryptor.h>
#include <Brantel/DataSet.h>
#include <Brantel/JsonTranslator.h>
#include <Brantel/PmlTranslator.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/TranslatorUtility.h>

#include <cstdint>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace packet_test {

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string BigEndian32(uint32_t v) {
  return Bytes({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

inline std::string Contents(const Brantel::CStreamBuffer& buffer) {
  return buffer.GetStoredSize() == 0 ? std::string() : std::string(buffer.GetBuffer(), buffer.GetStoredSize());
}

// A frame around content with the default key. padOverride >= 0 replaces the
// pad count byte; extraBody adds raw bytes to the body (before the pad count)
// and to its declared size.
inline std::string FrameContent(const std::string& content, int padOverride = -1, const std::string& extraBody = "") {
  Brantel::CAesCryptor cryptor;
  const int padding = cryptor.GetPaddingSize(static_cast<int>(content.size()));
  std::string plain = content + std::string(static_cast<size_t>(padding), '\0');
  std::string cipher(plain.size(), '\0');
  cryptor.Encrypt(plain.data(), static_cast<int>(plain.size()), &cipher[0], static_cast<int>(cipher.size()));
  cipher += extraBody;
  cipher.push_back(static_cast<char>(padOverride >= 0 ? padOverride : padding));
  return BigEndian32(Brantel::MakeFrameHeader(static_cast<uint32_t>(cipher.size()))) + cipher;
}

// The content of a frame made by a translator (padding removed); empty when
// the frame is not sound.
inline std::string OpenFrame(const std::string& frame) {
  if (frame.size() < 4 + 17) return std::string();
  const uint32_t header = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                          (uint32_t(uint8_t(frame[2])) << 8) | uint32_t(uint8_t(frame[3]));
  if (!Brantel::CheckMagicCode(static_cast<int>(header)) || (header & 0xFFFFFF) + 4 != frame.size()) return std::string();
  const int encrypted = static_cast<int>(frame.size()) - 5;
  std::string plain(static_cast<size_t>(encrypted), '\0');
  Brantel::CAesCryptor cryptor;
  if (!cryptor.Decrypt(frame.data() + 4, encrypted, &plain[0], encrypted)) return std::string();
  const int padding = static_cast<uint8_t>(frame.back());
  if (padding > encrypted) return std::string();
  plain.resize(static_cast<size_t>(encrypted - padding));
  return plain;
}

// Records every dataset that a translator delivers.
template <typename Base>
class RecordingTranslator : public Base {
 public:
  void OnReceiveData(Brantel::CDataSet& dataset) override { received.push_back(dataset); }
  bool Feed(const std::string& bytes) { return this->ParseStream(bytes.data(), static_cast<int>(bytes.size())); }
  std::string Create(Brantel::CDataSet& dataset, bool* ok = nullptr) {
    Brantel::CStreamBuffer out;
    const bool result = this->CreateStream(dataset, out);
    if (ok != nullptr) *ok = result;
    return Contents(out);
  }
  std::vector<Brantel::CDataSet> received;
};

using JsonTranslator = RecordingTranslator<Brantel::CJsonTranslator>;
using PmlTranslator = RecordingTranslator<Brantel::CPmlTranslator>;

// A frame and why a translator must refuse it.
struct RefusedFrame {
  std::string frame;
  const char* why;
};

// Each frame is refused and delivers nothing, and a fresh translator that
// refused it still delivers the sound frame that follows.
template <typename Translator, size_t N>
void ExpectRefusedThenRecovers(const RefusedFrame (&cases)[N]) {
  Translator sender;
  Brantel::CDataSet sound(11);
  const std::string soundFrame = sender.Create(sound);
  for (const RefusedFrame& c : cases) {
    Translator receiver;
    EXPECT_FALSE(receiver.Feed(c.frame)) << c.why;
    EXPECT_TRUE(receiver.received.empty()) << c.why;
    EXPECT_TRUE(receiver.Feed(soundFrame)) << c.why;
    EXPECT_EQ(receiver.received.size(), 1u) << c.why;
  }
}

// innermost wrapped in depth one-element lists.
inline Brantel::CVariant NestedListValue(int depth, Brantel::CVariant innermost) {
  Brantel::CVariant value = innermost;
  for (int i = 0; i < depth; ++i) {
    Brantel::CVariantList list;
    list.push_back(value);
    value = Brantel::CVariant(list);
  }
  return value;
}

// Records the hooks it hears, in order.
class RecordingHandler : public Brantel::ITranslatorEvent {
 public:
  bool OnParseData(const char* data, int size) override {
    events.push_back("parse-data");
    parsed.assign(data, static_cast<size_t>(size));
    return acceptParse;
  }
  void OnParseEnd() override { events.push_back("parse-end"); }
  void OnCreateBegin(Brantel::CDataSet&) override { events.push_back("create-begin"); }
  void OnCreateEnd() override { events.push_back("create-end"); }

  bool acceptParse = true;
  std::string parsed;
  std::vector<std::string> events;
};

}  // namespace packet_test

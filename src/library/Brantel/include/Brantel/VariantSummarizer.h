#pragma once
// Short log texts of values: the tag's name, the payload size in brackets and
// the content; lists and maps one element per row, indented by nesting depth.
//
//     [VDT_LIST][2]
//     \t[0][VDT_INT32][4]1
//     \t[1][VDT_STRING][2]ab
//
// Threading: a summarizer is a small stack object used by one thread; the
// list and map forms raise its depth (which stays raised afterwards), so one
// summarizer used for two lists in a row indents the second one deeper.

#include <Brantel/Export.h>

#include <string>

namespace Brantel {

class CVariant;
class CVariantList;
class CVariantMap;
class CStreamBuffer;

class BRANTEL_API CVariantSummarizer {
 public:
  // Longest part of a text written into its summary, in bytes.
  static constexpr int kMaxTextBytes = 500;
  // Longest part of a buffer written into its summary, in bytes.
  static constexpr int kMaxBinaryBytes = 64;
  // Lists and maps at this nesting depth or deeper show their header only
  // ("[VDT_LIST][n]"): a container that holds itself would otherwise recurse
  // until the stack runs out.
  static constexpr int kMaxSummaryDepth = 64;

  CVariantSummarizer();
  explicit CVariantSummarizer(int depth);
  ~CVariantSummarizer();

  std::string operator()(bool v) const;
  std::string operator()(float v) const;
  std::string operator()(double v) const;
  std::string operator()(const char* text) const;
  std::string operator()(signed char v) const;
  std::string operator()(unsigned char v) const;
  std::string operator()(short v) const;
  std::string operator()(unsigned short v) const;
  std::string operator()(int v) const;
  std::string operator()(unsigned int v) const;
  std::string operator()(long long v) const;
  std::string operator()(unsigned long long v) const;
  std::string operator()(const CStreamBuffer& buffer) const;
  std::string operator()(const CVariantList& list) const;
  std::string operator()(const CVariantMap& map) const;

  int depth() const { return m_depth; }

 private:
  mutable int m_depth;
};

// The summary of one value, through the operation of its tag. An empty
// handle, VDT_NONE or an unknown tag gives "[VDT_NONE][0]".
BRANTEL_API std::string apply_visitor(const CVariantSummarizer& summarizer, const CVariant& value);

}  // namespace Brantel

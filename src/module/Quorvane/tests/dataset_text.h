/*
 * Turns a dataset value into one line of text for comparison. The variant overload tags each
 * scalar with its kind, prints floating values as doubles, and escapes texts and binary bytes
 * through EscapedBytes. Lists and trees recurse, a tree through the map overload, which prints
 * each key and then recurses into its value.
 */
#pragma once
// A canonical text of a dataset value for the mapping tests: every value with
// its kind, texts and bytes escaped, maps in key order. Two values are the
// same dataset content exactly when their texts are equal, and a failing
// comparison prints both.
#include <cstdio>
#include <string>

#include <Brantel/StreamBuffer.h>
#include <Brantel/Variant.h>

namespace mapping_test {

// Keeps printable ASCII other than backslash and double quote; any other byte becomes \x with two
// uppercase hex digits, so a newline gives \x0A and a quote gives \x22.
inline std::string EscapedBytes(const char* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

inline std::string EscapedBytes(const std::string& bytes) { return EscapedBytes(bytes.data(), bytes.size()); }

// Declared ahead because the tree case below calls the map overload before its definition.
std::string DatasetText(const Brantel::CVariantMap& map);

inline std::string DatasetText(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_NONE: return "none";
    case Brantel::VDT_BOOL: return value.boolVal() ? "bool:true" : "bool:false";
    case Brantel::VDT_INT8: return "i8:" + value.toString();
    case Brantel::VDT_INT16: return "i16:" + value.toString();
    case Brantel::VDT_INT32: return "i32:" + value.toString();
    case Brantel::VDT_INT64: return "i64:" + value.toString();
    case Brantel::VDT_UINT8: return "u8:" + value.toString();
    case Brantel::VDT_UINT16: return "u16:" + value.toString();
    case Brantel::VDT_UINT32: return "u32:" + value.toString();
    case Brantel::VDT_UINT64: return "u64:" + value.toString();
    case Brantel::VDT_FLOAT:
    case Brantel::VDT_DOUBLE: {
      char text[40];
      // With 17 significant digits, two different double values never print the same.
      std::snprintf(text, sizeof text, "%.17g", value.doubleVal());
      return (value.GetVariantType() == Brantel::VDT_FLOAT ? "float:" : "double:") + std::string(text);
    }
    case Brantel::VDT_STRING: return "str:\"" + EscapedBytes(value.toString()) + "\"";
    case Brantel::VDT_BINARY: {
      const Brantel::CStreamBuffer& buffer = value.binaryVal();
      const char* data = buffer.GetBuffer();
      // A null buffer prints like an empty one, so both give bin:"".
      return "bin:\"" + (data ? EscapedBytes(data, static_cast<size_t>(buffer.GetStoredSize())) : "") + "\"";
    }
    case Brantel::VDT_LIST: {
      std::string out = "[";
      for (const Brantel::CVariant& item : value.listVal()) {
        // The size exceeds 1 only once an item follows the opening bracket, so separators fall
        // only between items.
        if (out.size() > 1) out += ", ";
        out += DatasetText(item);
      }
      return out + "]";
    }
    case Brantel::VDT_TREE: return DatasetText(value.mapVal());
  }
  // Reached only for a variant type that none of the cases above names.
  return "?";
}

inline std::string DatasetText(const Brantel::CVariantMap& map) {
  std::string out = "{";
  for (const auto& entry : map) {
    if (out.size() > 1) out += ", ";
    out += "\"" + EscapedBytes(entry.first) + "\": " + DatasetText(entry.second);
  }
  return out + "}";
}

}  // namespace mapping_test

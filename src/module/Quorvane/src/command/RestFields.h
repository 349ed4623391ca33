#pragma once
// The fields of one REST request, listed once by a command and read two
// ways: as the request record (a dataset that becomes the JSON body of a
// timeline POST and the "Request" item of every result) and as form or query
// fields (name=value pairs that the HTTP client joins with "&").
//
// Every form or query value is URL-encoded exactly once on its way to the
// client, so that "&", "=", "%", "+" and non-ASCII text arrive as given and
// no value can add a field of its own. A field the service expects encoded
// (EncodedText) is encoded once for the record too, and not again on the
// way to the client. Numbers go out as decimal text, which needs no
// encoding.
//
// A field with a condition that does not hold is left out of both views.
// Naming a field a second time replaces its value in the record, where the
// first one stood.
#include <string>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>
#include <Brantel/Variant.h>

namespace kavo {
namespace thrift {

class CRestFields {
 public:
  CRestFields& Text(const char* name, const std::string& value, bool when = true);
  // A text the service expects URL-encoded: the record holds the encoded
  // text, and the client gets that same text.
  CRestFields& EncodedText(const char* name, const std::string& value, bool when = true);
  CRestFields& Int(const char* name, int value, bool when = true);
  CRestFields& Int64(const char* name, long long value, bool when = true);
  CRestFields& Bool(const char* name, bool value, bool when = true);
  // A nested object of the record; never a form field.
  CRestFields& Object(const char* name, const CRestFields& members, bool when = true);
  // An array of the record; never a form field.
  CRestFields& TextArray(const char* name, const std::vector<std::string>& values);
  CRestFields& ObjectArray(const char* name, const std::vector<CRestFields>& values);
  // Any value of the record as it stands (a caller's list, say); never a
  // form field.
  CRestFields& Value(const char* name, const Brantel::CVariant& value, bool when = true);

  bool Empty() const { return m_fields.empty(); }

  // The record: one item per field, in order.
  Brantel::CDataSet Record() const;
  // The record as a map (nested objects are maps too).
  Brantel::CVariantMap Map() const;
  // The text and number fields on the client, in order, as text parameters.
  void AddTo(Brantel::IHttpClient* client) const;

 private:
  enum class Kind { kText, kEncoded, kNumber, kOther };
  struct Field {
    std::string name;
    Brantel::CVariant value;  // as the record holds it
    Kind kind;
  };
  CRestFields& __add(const char* name, Brantel::CVariant value, Kind kind, bool when);

  std::vector<Field> m_fields;
};

}  // namespace thrift
}  // namespace kavo

/*
 * Keeps one ordered list of fields and reads it in two ways. Every adder goes through __add, which
 * appends a field only when its condition holds and returns the object, so calls can be chained.
 * Record and Map copy each stored value under its name. AddTo uses each field's kind to decide how
 * it reaches the HTTP client: plain text is encoded there, already-encoded text is passed as
 * stored, numbers go as 64-bit values, and everything else is skipped.
 */
#include "command/RestFields.h"

#include <Brantel/StringUtility.h>

namespace kavo {
namespace thrift {

// This is the only place that appends. A false `when` leaves m_fields unchanged, so the field is
// in neither the record nor the client parameters. A repeated name is appended here as a separate
// entry.
CRestFields& CRestFields::__add(const char* name, Brantel::CVariant value, Kind kind, bool when) {
  if (when) m_fields.push_back(Field{name, std::move(value), kind});
  return *this;
}

CRestFields& CRestFields::Text(const char* name, const std::string& value, bool when) {
  return __add(name, Brantel::CVariant(value), Kind::kText, when);
}

// The early return skips the encoding when the field is left out. Otherwise the value is encoded
// now and tagged kEncoded, so AddTo passes it on without encoding it a second time.
CRestFields& CRestFields::EncodedText(const char* name, const std::string& value, bool when) {
  if (!when) return *this;
  return __add(name, Brantel::CVariant(Brantel::encode_url(value.c_str())), Kind::kEncoded, true);
}

CRestFields& CRestFields::Int(const char* name, int value, bool when) {
  return __add(name, Brantel::CVariant(value), Kind::kNumber, when);
}

CRestFields& CRestFields::Int64(const char* name, long long value, bool when) {
  return __add(name, Brantel::CVariant(value), Kind::kNumber, when);
}

CRestFields& CRestFields::Bool(const char* name, bool value, bool when) {
  return __add(name, Brantel::CVariant(value), Kind::kOther, when);
}

CRestFields& CRestFields::Object(const char* name, const CRestFields& members, bool when) {
  if (!when) return *this;
  return __add(name, Brantel::CVariant(members.Map()), Kind::kOther, true);
}

// Takes no condition, so the field is always added; an empty vector gives an empty list.
CRestFields& CRestFields::TextArray(const char* name, const std::vector<std::string>& values) {
  Brantel::CVariantList list;
  list.reserve(values.size());
  for (const std::string& value : values) list.push_back(Brantel::CVariant(value));
  return __add(name, Brantel::CVariant(std::move(list)), Kind::kOther, true);
}

// Each element becomes the map its own Map() builds, so nested objects in the list are maps too.
CRestFields& CRestFields::ObjectArray(const char* name, const std::vector<CRestFields>& values) {
  Brantel::CVariantList list;
  list.reserve(values.size());
  for (const CRestFields& value : values) list.push_back(Brantel::CVariant(value.Map()));
  return __add(name, Brantel::CVariant(std::move(list)), Kind::kOther, true);
}

CRestFields& CRestFields::Value(const char* name, const Brantel::CVariant& value, bool when) {
  return __add(name, value, Kind::kOther, when);
}

Brantel::CDataSet CRestFields::Record() const {
  Brantel::CDataSet record;
  for (const Field& field : m_fields) record.AddData(field.name.c_str(), field.value);
  return record;
}

Brantel::CVariantMap CRestFields::Map() const {
  Brantel::CVariantMap map;
  for (const Field& field : m_fields) map.SetAt(field.name, field.value);
  return map;
}

void CRestFields::AddTo(Brantel::IHttpClient* client) const {
  for (const Field& field : m_fields) {
    switch (field.kind) {
      case Kind::kText:
        // Only the raw text is stored for kText, so it is encoded here, and again on every AddTo
        // call.
        client->AddParameter(field.name.c_str(), Brantel::encode_url(field.value.c_str()).c_str(),
                             Brantel::HTTP_PARAM_TEXT);
        break;
      case Kind::kEncoded:
        client->AddParameter(field.name.c_str(), field.value.c_str(), Brantel::HTTP_PARAM_TEXT);
        break;
      case Kind::kNumber:
        // Int and Int64 fields are both read back through int64Val. An int field of 7, for
        // example, is sent as the 64-bit value 7.
        client->AddParameter(field.name.c_str(), static_cast<long long>(field.value.int64Val()),
                             Brantel::HTTP_PARAM_TEXT);
        break;
      // Bool, Object, TextArray, ObjectArray and Value fields all carry kOther, so they live only
      // in the record and never reach the client.
      case Kind::kOther:
        break;
    }
  }
}

}  // namespace thrift
}  // namespace kavo

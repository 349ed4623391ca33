// The generated protocol types on real structures: presence flags, field
// order, skipping, reading into filled values, containers, failures,
// exceptions, enumeration tables, the ordering of contacts, and the limits of
// the protocols that the library makes: container counts that the input cannot
// hold, lists that grow only as their elements arrive, strings beyond the
// limits, all refused without taking memory.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "allocation_watch.h"
#include "gateway/CompactProtocol.h"
#include "protocol/gateway_types.h"

namespace {

namespace tv = bramso::thriftv1;
using apache::thrift::TException;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;
namespace wire = apache::thrift::protocol;

std::shared_ptr<TMemoryBuffer> InputBuffer(const std::string& bytes) {
  return std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                         static_cast<uint32_t>(bytes.size()));
}

template <class T>
std::string Write(const T& value) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  const uint32_t written = value.write(tv::MakeCompactProtocol(buffer).get());
  std::string bytes = buffer->getBufferAsString();
  EXPECT_EQ(written, bytes.size());
  return bytes;
}

// Reads bytes into value through a protocol that the library makes, as for a
// reply whose size is not known when the protocol is made; returns the byte
// count that read reported.
template <class T>
uint32_t ReadInto(T& value, const std::string& bytes) {
  return value.read(tv::MakeCompactProtocol(InputBuffer(bytes)).get());
}

template <class T>
T Read(const std::string& bytes) {
  T value;
  EXPECT_EQ(ReadInto(value, bytes), bytes.size());
  return value;
}

// Hand-made wire input: the compact protocol's own field and value calls.
class Wire {
 public:
  Wire() : buffer_(std::make_shared<TMemoryBuffer>()), out_(buffer_) { out_.writeStructBegin("s"); }

  TCompactProtocol& out() { return out_; }

  Wire& field(int16_t id, TType type) {
    out_.writeFieldBegin("f", type, id);
    return *this;
  }
  Wire& string(int16_t id, const std::string& value) {
    field(id, wire::T_STRING);
    out_.writeString(value);
    out_.writeFieldEnd();
    return *this;
  }
  Wire& i32(int16_t id, int32_t value) {
    field(id, wire::T_I32);
    out_.writeI32(value);
    out_.writeFieldEnd();
    return *this;
  }
  std::string bytes() {
    out_.writeFieldStop();
    out_.writeStructEnd();
    return buffer_->getBufferAsString();
  }

 private:
  std::shared_ptr<TMemoryBuffer> buffer_;
  TCompactProtocol out_;
};

using allocation_testing::AllocationsObserved;
using allocation_testing::AllocationWatch;

// The compact protocol's varint form of an unsigned 32-bit number.
std::string Varint(uint32_t n) {
  std::string bytes;
  while (n >= 0x80) {
    bytes += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  bytes += static_cast<char>(n);
  return bytes;
}

template <class T>
void ExpectDefaultWritesStopOnly(const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(Write(T()), std::string(1, '\0'));
  // Reading the single byte back leaves every flag clear: it writes 0 again.
  EXPECT_EQ(Write(Read<T>(std::string(1, '\0'))), std::string(1, '\0'));
}

TEST(ProtocolTypes, DefaultValueWritesTheStopFieldOnly) {
  ExpectDefaultWritesStopOnly<tv::Location>("Location");
  ExpectDefaultWritesStopOnly<tv::Message>("Message");
  ExpectDefaultWritesStopOnly<tv::Operation>("Operation");
  ExpectDefaultWritesStopOnly<tv::Settings>("Settings");
  ExpectDefaultWritesStopOnly<tv::Contact>("Contact");
  ExpectDefaultWritesStopOnly<tv::Product>("Product");
  ExpectDefaultWritesStopOnly<tv::TalkException>("TalkException");
  ExpectDefaultWritesStopOnly<tv::ChannelException>("ChannelException");
}

TEST(ProtocolTypes, DefaultConstructionIsZeroAndEmpty) {
  tv::Message m;
  EXPECT_EQ(m.toType, 0);
  EXPECT_EQ(m.createdTime, 0);
  EXPECT_FALSE(m.hasContent);
  EXPECT_TRUE(m.contentMetadata.empty());
  EXPECT_EQ(m.location.latitude, 0.0);
  EXPECT_FALSE(m.location.__isset.title);
  tv::TalkException e;
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(e.__isset.code || e.__isset.reason || e.__isset.parameterMap);
}

TEST(ProtocolTypes, OnlyFlaggedFieldsAreWrittenInAscendingId) {
  tv::Message m;
  m.text = "hello";
  m.__isset.text = true;
  m.toType = 3;
  m.__isset.toType = true;
  m.to = "u1";
  m.__isset.to = true;
  m.from = "held but not flagged";
  m.createdTime = 77;
  m.location.title = "not flagged either";

  Wire expected;
  expected.string(2, "u1").i32(3, 3).string(10, "hello");
  EXPECT_EQ(Write(m), expected.bytes());
}

TEST(ProtocolTypes, PresentEmptyValuesRoundTripAsPresent) {
  tv::Message m;
  m.__isset.text = true;
  m.__isset.contentPreview = true;
  m.__isset.contentMetadata = true;
  const tv::Message back = Read<tv::Message>(Write(m));
  EXPECT_TRUE(back.__isset.text);
  EXPECT_TRUE(back.text.empty());
  EXPECT_TRUE(back.__isset.contentPreview);
  EXPECT_TRUE(back.__isset.contentMetadata);
  EXPECT_TRUE(back.contentMetadata.empty());
  EXPECT_FALSE(back.__isset.to);

  tv::TMessageBox box;
  box.__isset.lastMessages = true;
  const std::string bytes = Write(box);
  EXPECT_EQ(bytes, std::string("\xa9\x0c\x00", 3));  // field 10 list, count 0 of structs, stop
  const tv::TMessageBox boxBack = Read<tv::TMessageBox>(bytes);
  EXPECT_TRUE(boxBack.__isset.lastMessages);
  EXPECT_TRUE(boxBack.lastMessages.empty());
}

TEST(ProtocolTypes, BinaryAndOrderedContainersOnTheWire) {
  tv::Message m;
  m.contentPreview = std::string("\x00\xff\x00", 3);
  m.__isset.contentPreview = true;
  m.contentMetadata["b"] = "2";
  m.contentMetadata["a"] = "1";
  m.__isset.contentMetadata = true;
  Wire expected;
  expected.field(17, wire::T_STRING).out().writeBinary(std::string("\x00\xff\x00", 3));
  expected.field(18, wire::T_MAP).out().writeMapBegin(wire::T_STRING, wire::T_STRING, 2);
  expected.out().writeString("a");
  expected.out().writeString("1");
  expected.out().writeString("b");
  expected.out().writeString("2");
  const std::string bytes = Write(m);
  EXPECT_EQ(bytes, expected.bytes());
  EXPECT_EQ(Read<tv::Message>(bytes).contentPreview, std::string("\x00\xff\x00", 3));

  tv::Settings s;
  s.snsAccounts[static_cast<tv::SnsIdType::type>(3)] = "three";
  s.snsAccounts[static_cast<tv::SnsIdType::type>(1)] = "one";
  s.__isset.snsAccounts = true;
  Wire settings;
  settings.field(42, wire::T_MAP).out().writeMapBegin(wire::T_I32, wire::T_STRING, 2);
  settings.out().writeI32(1);
  settings.out().writeString("one");
  settings.out().writeI32(3);
  settings.out().writeString("three");
  EXPECT_EQ(Write(s), settings.bytes());
}

TEST(ProtocolTypes, FieldId91TakesTheLongHeader) {
  tv::ProximityMatchCandidateResult r;
  r.__isset.users = true;
  r.__isset.buddies = true;
  r.endOfResult = true;
  r.__isset.endOfResult = true;
  // Fields 1 and 2: short headers (delta 1, list); field 91: the type byte of
  // a true bool alone, then the id as a zigzag varint (182 = b6 01); stop.
  const std::string bytes = Write(r);
  EXPECT_EQ(bytes, std::string("\x19\x0c\x19\x0c\x01\xb6\x01\x00", 8));
  const auto back = Read<tv::ProximityMatchCandidateResult>(bytes);
  EXPECT_TRUE(back.__isset.users && back.__isset.buddies && back.__isset.endOfResult);
  EXPECT_TRUE(back.endOfResult);
}

TEST(ProtocolTypes, UnknownIdsAndWrongWireTypesAreSkipped) {
  struct Case {
    const char* name;
    std::function<void(Wire&)> middle;  // written between field 2 "to" and field 10 "text"
    std::function<bool(const tv::Message&)> absent;
  };
  const std::vector<Case> cases = {
      {"unknown id holding a nested struct with a list",
       [](Wire& w) {
         w.field(7, wire::T_STRUCT);
         w.out().writeStructBegin("x");
         w.out().writeFieldBegin("l", wire::T_LIST, 1);
         w.out().writeListBegin(wire::T_STRING, 2);
         w.out().writeString("p");
         w.out().writeString("q");
         w.out().writeFieldStop();
         w.out().writeStructEnd();
       },
       [](const tv::Message&) { return true; }},
      {"unknown id far away holding a map",
       [](Wire& w) {
         w.field(300, wire::T_MAP).out().writeMapBegin(wire::T_I32, wire::T_DOUBLE, 1);
         w.out().writeI32(1);
         w.out().writeDouble(2.5);
       },
       [](const tv::Message&) { return true; }},
      {"i32 field sent as a string",
       [](Wire& w) { w.string(3, "not a number"); },
       [](const tv::Message& m) { return !m.__isset.toType && m.toType == 0; }},
      {"binary field sent as an i32",
       [](Wire& w) { w.i32(17, 5); },
       [](const tv::Message& m) { return !m.__isset.contentPreview; }},
      {"struct field sent as a list",
       [](Wire& w) {
         w.field(11, wire::T_LIST).out().writeListBegin(wire::T_I64, 1);
         w.out().writeI64(1);
       },
       [](const tv::Message& m) { return !m.__isset.location; }},
      {"map field sent as a set",
       [](Wire& w) {
         w.field(18, wire::T_SET).out().writeSetBegin(wire::T_STRING, 1);
         w.out().writeString("k");
       },
       [](const tv::Message& m) { return !m.__isset.contentMetadata && m.contentMetadata.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    w.string(2, "to");
    c.middle(w);
    w.string(10, "text");
    const std::string bytes = w.bytes();
    tv::Message m;
    EXPECT_EQ(ReadInto(m, bytes), bytes.size());
    EXPECT_TRUE(m.__isset.to && m.__isset.text);
    EXPECT_EQ(m.to, "to");
    EXPECT_EQ(m.text, "text");
    EXPECT_TRUE(c.absent(m));
    EXPECT_EQ(Write(m), Wire().string(2, "to").string(10, "text").bytes());
  }
}

TEST(ProtocolTypes, ReadingKeepsWhatTheInputLacksAndReplacesContainers) {
  tv::Message m;
  m.from = "sender";
  m.__isset.from = true;
  m.location.title = "office";
  m.location.__isset.title = true;
  m.__isset.location = true;
  m.contentMetadata["old"] = "x";
  m.__isset.contentMetadata = true;

  Wire w;
  w.string(10, "hi");
  w.field(11, wire::T_STRUCT);
  w.out().writeStructBegin("Location");
  w.out().writeFieldBegin("address", wire::T_STRING, 2);
  w.out().writeString("street");
  w.out().writeFieldStop();
  w.out().writeStructEnd();
  w.field(18, wire::T_MAP).out().writeMapBegin(wire::T_STRING, wire::T_STRING, 1);
  w.out().writeString("new");
  w.out().writeString("y");
  ReadInto(m, w.bytes());

  EXPECT_TRUE(m.__isset.from);
  EXPECT_EQ(m.from, "sender");
  EXPECT_EQ(m.text, "hi");
  EXPECT_TRUE(m.location.__isset.title && m.location.__isset.address);
  EXPECT_EQ(m.location.title, "office");
  EXPECT_EQ(m.location.address, "street");
  EXPECT_EQ(m.contentMetadata, (std::map<std::string, std::string>{{"new", "y"}}));

  tv::TMessageBox box;
  box.lastMessages.resize(3);
  box.__isset.lastMessages = true;
  Wire one;
  one.field(10, wire::T_LIST).out().writeListBegin(wire::T_STRUCT, 1);
  one.out().writeStructBegin("Message");
  one.out().writeFieldStop();
  one.out().writeStructEnd();
  ReadInto(box, one.bytes());
  EXPECT_EQ(box.lastMessages.size(), 1u);
}

TEST(ProtocolTypes, RepeatsInTheInput) {
  // A repeated map key keeps its last value; a repeated field its last occurrence.
  Wire w;
  w.field(18, wire::T_MAP).out().writeMapBegin(wire::T_STRING, wire::T_STRING, 2);
  w.out().writeString("k");
  w.out().writeString("first");
  w.out().writeString("k");
  w.out().writeString("second");
  w.string(10, "one").string(10, "two");
  const tv::Message m = Read<tv::Message>(w.bytes());
  EXPECT_EQ(m.contentMetadata, (std::map<std::string, std::string>{{"k", "second"}}));
  EXPECT_EQ(m.text, "two");

  // A repeated set element is held once; the set is written in ascending order.
  Wire s;
  s.field(6, wire::T_SET).out().writeSetBegin(wire::T_I32, 3);
  s.out().writeI32(5);
  s.out().writeI32(2);
  s.out().writeI32(5);
  const tv::BuddyDetail detail = Read<tv::BuddyDetail>(s.bytes());
  EXPECT_EQ(detail.acceptableContentTypes,
            (std::set<tv::ContentType::type>{tv::ContentType::PDF, tv::ContentType::VIDEO}));
  Wire sorted;
  sorted.field(6, wire::T_SET).out().writeSetBegin(wire::T_I32, 2);
  sorted.out().writeI32(2);
  sorted.out().writeI32(5);
  EXPECT_EQ(Write(detail), sorted.bytes());
}

TEST(ProtocolTypes, EnumerationFieldsKeepUndeclaredValues) {
  tv::TalkException e;
  e.code = static_cast<tv::ErrorCode::type>(9999);
  e.__isset.code = true;
  EXPECT_EQ(Read<tv::TalkException>(Write(e)).code, 9999);

  tv::VerificationSessionData data;
  data.availableVerificationMethods = {static_cast<tv::VerificationMethod::type>(-5),
                                       static_cast<tv::VerificationMethod::type>(2147483647)};
  data.__isset.availableVerificationMethods = true;
  EXPECT_EQ(Read<tv::VerificationSessionData>(Write(data)).availableVerificationMethods,
            data.availableVerificationMethods);
}

TEST(ProtocolTypes, MalformedInputThrowsAndKeepsWhatWasStored) {
  const std::string prefix = Wire().string(2, "kept").bytes();
  const std::string head = prefix.substr(0, prefix.size() - 1);  // without the stop field
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;  // "transport", "protocol" or "other"
  };
  const std::vector<Case> cases = {
      {"ends inside a string", head + std::string("\x88\x0a" "ab", 4), "transport"},
      {"ends before the stop field", head, "transport"},
      {"negative string size", head + std::string("\x88\xff\xff\xff\xff\x0f", 6), "protocol"},
      {"string beyond the string limit", head + "\x88" + Varint(tv::kProtocolStringLimit + 1), "protocol"},
      {"unknown compact type code", head + std::string("\x8d\x00", 2), "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tv::Message m;
    std::string kind = "none";
    try {
      ReadInto(m, c.bytes);
    } catch (const TTransportException&) {
      kind = "transport";
    } catch (const TProtocolException&) {
      kind = "protocol";
    } catch (const TException&) {
      kind = "other";
    }
    EXPECT_EQ(kind, c.expected);
    EXPECT_TRUE(m.__isset.to);
    EXPECT_EQ(m.to, "kept");
    EXPECT_FALSE(m.__isset.text);
  }
}

TEST(ProtocolTypes, ExceptionReadWithOnlyItsCode) {
  const std::string bytes = Wire().i32(1, tv::ErrorCode::NO_SUCH_IDENTITY_IDENFIER).bytes();
  const tv::TalkException e = Read<tv::TalkException>(bytes);
  EXPECT_TRUE(e.__isset.code);
  EXPECT_EQ(e.code, tv::ErrorCode::NO_SUCH_IDENTITY_IDENFIER);
  EXPECT_FALSE(e.__isset.reason);
  EXPECT_TRUE(e.reason.empty());
  EXPECT_FALSE(e.__isset.parameterMap);
  EXPECT_STREQ(e.what(), "Default TException.");
  try {
    throw e;
  } catch (const TException& caught) {
    EXPECT_STREQ(caught.what(), "Default TException.");
  }
  tv::ChannelException c = Read<tv::ChannelException>(Wire().i32(1, 3).string(2, "why").bytes());
  EXPECT_EQ(c.code, tv::ChannelErrorCode::AUTHENTICATIONI_FAILED);
  EXPECT_EQ(c.reason, "why");
  EXPECT_STREQ(c.what(), "Default TException.");
}

TEST(ProtocolTypes, CopiesCarryTheFlags) {
  tv::Operation op;
  op.revision = 1LL << 40;
  op.__isset.revision = true;
  op.message.text = "t";
  op.message.__isset.text = true;
  op.__isset.message = true;
  tv::Operation copy(op);
  tv::Operation assigned;
  assigned.param1 = "other";
  assigned.__isset.param1 = true;
  assigned = op;
  for (const tv::Operation* o : {&copy, &assigned}) {
    EXPECT_EQ(Write(*o), Write(op));
    EXPECT_FALSE(o->__isset.param1);
  }
}

struct NamesCase {
  const char* name;
  const std::map<int, const char*>* map;
  size_t count;
  std::vector<int> missing;
  std::vector<std::pair<int, const char*>> present;
};

TEST(ProtocolEnumerations, ValueToNameMaps) {
  const std::vector<NamesCase> cases = {
      {"ErrorCode", &tv::_ErrorCode_VALUES_TO_NAMES, 58, {31, 53, 60}, {{21, "NO_SUCH_IDENTITY_IDENFIER"}}},
      {"OpType", &tv::_OpType_VALUES_TO_NAMES, 63, {57, 64},
       {{36, "UPDATE_SETTINGS"}, {2, "NOTIFIED_UPDATE_PROFILE"}}},
      {"SettingsAttribute", &tv::_SettingsAttribute_VALUES_TO_NAMES, 0, {}, {{2147483647, "ALL"}}},
      {"FriendRequestMethod", &tv::_FriendRequestMethod_VALUES_TO_NAMES, 1, {0}, {{1, "TIMELINE"}}},
      {"ContactType", &tv::_ContactType_VALUES_TO_NAMES, 0, {}, {{2308, "FEIXIN"}, {4, "PROXIMITY"}}},
      {"SnsIdType", &tv::_SnsIdType_VALUES_TO_NAMES, 0, {2308}, {{4, "FEIXIN"}}},
      {"ChannelErrorCode", &tv::_ChannelErrorCode_VALUES_TO_NAMES, 6, {}, {{3, "AUTHENTICATIONI_FAILED"}}},
      {"SpotCategory", &tv::_SpotCategory_VALUES_TO_NAMES, 14, {13}, {{10000, "ALL"}}},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.count != 0) EXPECT_EQ(c.map->size(), c.count);
    for (int value : c.missing) EXPECT_EQ(c.map->count(value), 0u) << value;
    for (const auto& [value, name] : c.present) {
      ASSERT_EQ(c.map->count(value), 1u) << value;
      EXPECT_STREQ(c.map->at(value), name);
    }
  }
}

TEST(ProtocolEnumerations, ArraysKeepTheDeclarationOrder) {
  EXPECT_EQ(tv::_kSettingsAttributeValues[0], 2147483647);
  EXPECT_STREQ(tv::_kSettingsAttributeNames[0], "ALL");
  EXPECT_EQ(tv::_SettingsAttribute_VALUES_TO_NAMES.begin()->first, 1);
  EXPECT_STREQ(tv::_SettingsAttribute_VALUES_TO_NAMES.begin()->second, "NOTIFICATION_ENABLE");
  EXPECT_EQ(tv::_kOpTypeValues[2], 36);
  EXPECT_EQ(tv::_kOpTypeValues[3], 2);
  EXPECT_EQ(tv::_kErrorCodeValues[6], 9);  // INVALID_MID is declared before INVALID_LENGTH
  EXPECT_STREQ(tv::_kErrorCodeNames[57], "NO_BALANCE");
  // The maps point at the arrays' names rather than holding copies.
  for (int i = 0; i < 58; ++i) {
    EXPECT_EQ(tv::_ErrorCode_VALUES_TO_NAMES.at(tv::_kErrorCodeValues[i]), tv::_kErrorCodeNames[i]);
  }
  EXPECT_EQ(tv::ContactType::FEIXIN, 2308);
  EXPECT_EQ(tv::SnsIdType::FEIXIN, 4);
}

TEST(ProtocolTypes, KeyConstantsAreTheFieldNames) {
  EXPECT_STREQ(tv::constant::Operation::kRevision, "revision");
  EXPECT_STREQ(tv::constant::Operation::kType, "type");
  EXPECT_STREQ(tv::constant::Operation::kParam1, "param1");
  EXPECT_STREQ(tv::constant::Operation::kParam2, "param2");
  EXPECT_STREQ(tv::constant::LoginResult::kAuthToken, "authToken");
  EXPECT_STREQ(tv::constant::LoginResult::kCertificate, "certificate");
  EXPECT_STREQ(tv::constant::LoginResult::kVerifier, "verifier");
  EXPECT_STREQ(tv::constant::LoginResult::kPinCode, "pinCode");
  EXPECT_STREQ(tv::constant::LoginResult::kType, "type");
}

tv::Contact MakeContact(const std::string& mid, const std::string& displayName) {
  tv::Contact c;
  c.mid = mid;
  c.__isset.mid = true;
  if (!displayName.empty()) {
    c.displayName = displayName;
    c.__isset.displayName = true;
  }
  return c;
}

TEST(ContactOrdering, SetKeepsDistinctContacts) {
  // Three distinct contacts, two of them with the same mid, as a set on the wire.
  const std::vector<tv::Contact> sent = {MakeContact("u2", ""), MakeContact("u1", "Ann"),
                                         MakeContact("u1", "Bob")};
  auto buffer = std::make_shared<TMemoryBuffer>();
  const auto out = tv::MakeCompactProtocol(buffer);
  out->writeSetBegin(wire::T_STRUCT, 3);
  for (const tv::Contact& c : sent) c.write(out.get());
  out->writeSetEnd();

  // Read the way a set result is read: each element into a fresh value, inserted.
  const auto in = tv::MakeCompactProtocol(buffer);
  TType type;
  uint32_t count = 0;
  in->readSetBegin(type, count);
  std::set<tv::Contact> contacts;
  for (uint32_t i = 0; i < count; ++i) {
    tv::Contact c;
    c.read(in.get());
    contacts.insert(c);
  }
  ASSERT_EQ(contacts.size(), 3u);
  auto it = contacts.begin();
  EXPECT_EQ(it->mid, "u1");
  EXPECT_EQ(it->displayName, "Ann");
  EXPECT_EQ((++it)->displayName, "Bob");
  EXPECT_EQ((++it)->mid, "u2");
  // An equal contact is still held once.
  contacts.insert(MakeContact("u2", ""));
  EXPECT_EQ(contacts.size(), 3u);
}

TEST(ContactOrdering, IsAStrictWeakOrdering) {
  tv::Contact flagOnly = MakeContact("u1", "");
  flagOnly.__isset.status = true;  // same values, one more flag
  tv::Contact later = MakeContact("u1", "");
  later.capableBuddy = true;
  const std::vector<tv::Contact> values = {tv::Contact(), MakeContact("u1", ""), MakeContact("u1", "A"),
                                           MakeContact("u0", "Z"), flagOnly, later};
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_FALSE(values[i] < values[i]) << i;
    EXPECT_FALSE(values[i] < tv::Contact(values[i])) << i;
    for (size_t j = 0; j < values.size(); ++j) {
      if (i == j) continue;
      // Every pair here differs, so exactly one orders before the other.
      EXPECT_NE(values[i] < values[j], values[j] < values[i]) << i << " " << j;
      for (size_t k = 0; k < values.size(); ++k) {
        if (values[i] < values[j] && values[j] < values[k]) EXPECT_TRUE(values[i] < values[k]);
      }
    }
  }
  EXPECT_TRUE(MakeContact("u0", "Z") < MakeContact("u1", "A"));  // mid decides first
}

// How a read ended: "none", "protocol", "transport", "other TException" or
// "other" (anything else, such as std::bad_alloc, that callers would miss).
std::string Outcome(const std::function<void()>& read) {
  try {
    read();
  } catch (const TTransportException&) {
    return "transport";
  } catch (const TProtocolException&) {
    return "protocol";
  } catch (const TException&) {
    return "other TException";
  } catch (...) {
    return "other";
  }
  return "none";
}

struct HostileCase {
  const char* name;
  std::function<std::string()> bytes;
  std::function<void(const std::string&)> read;
};

template <class T>
void ReadOnly(const std::string& bytes) {
  T value;
  ReadInto(value, bytes);
}

std::string ListHeader(int16_t field, TType elem, int32_t count, size_t padTo) {
  Wire w;
  w.field(field, wire::T_LIST).out().writeListBegin(elem, count);
  std::string bytes = w.bytes();
  bytes.resize(padTo, '\0');
  return bytes;
}

TEST(ContainerLimits, CountsBeyondTheInputAreRefusedBeforeAllocating) {
  const std::vector<HostileCase> cases = {
      {"2^30 messages in 20 bytes (beyond the container limit)",
       [] { return ListHeader(10, wire::T_STRUCT, 1 << 30, 20); }, ReadOnly<tv::TMessageBox>},
      {"the container limit's count of messages in 20 bytes",
       [] { return ListHeader(10, wire::T_STRUCT, tv::kProtocolContainerLimit, 20); }, ReadOnly<tv::TMessageBox>},
      {"1000 messages in 20 bytes", [] { return ListHeader(10, wire::T_STRUCT, 1000, 20); },
       ReadOnly<tv::TMessageBox>},
      {"the container limit's count of strings in 20 bytes",
       [] { return ListHeader(11, wire::T_STRING, tv::kProtocolContainerLimit, 20); },
       ReadOnly<tv::ContactModification>},
      {"map of 5000 entries in 30 bytes",
       [] {
         Wire w;
         w.field(18, wire::T_MAP).out().writeMapBegin(wire::T_STRING, wire::T_STRING, 5000);
         std::string bytes = w.bytes();
         bytes.resize(30, '\0');
         return bytes;
       },
       ReadOnly<tv::Message>},
      {"nested: a message box list inside a wrap-up response",
       [] {
         Wire w;
         w.field(1, wire::T_LIST).out().writeListBegin(wire::T_STRUCT, 1);
         w.out().writeStructBegin("TMessageBoxWrapUp");
         w.out().writeFieldBegin("messageBox", wire::T_STRUCT, 1);
         w.out().writeStructBegin("TMessageBox");
         w.out().writeFieldBegin("lastMessages", wire::T_LIST, 10);
         w.out().writeListBegin(wire::T_STRUCT, tv::kProtocolContainerLimit);
         std::string bytes = w.bytes();
         bytes.resize(24, '\0');
         return bytes;
       },
       ReadOnly<tv::TMessageBoxWrapUpResponse>},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bytes();
    AllocationWatch watch;
    EXPECT_THROW(c.read(bytes), TProtocolException);
    if (watch.observed()) EXPECT_LT(watch.largest(), 4096u);
  }
}

TEST(ContainerLimits, CountsThatFitAreRead) {
  // Three empty messages take exactly three bytes: the largest count that fits.
  Wire w;
  w.field(10, wire::T_LIST).out().writeListBegin(wire::T_STRUCT, 3);
  for (int i = 0; i < 3; ++i) {
    w.out().writeStructBegin("Message");
    w.out().writeFieldStop();
    w.out().writeStructEnd();
  }
  const std::string bytes = w.bytes();
  EXPECT_EQ(Read<tv::TMessageBox>(bytes).lastMessages.size(), 3u);
  // One more announced element than the input holds is refused.
  Wire more;
  more.field(10, wire::T_LIST).out().writeListBegin(wire::T_STRUCT, 4);
  for (int i = 0; i < 3; ++i) {
    more.out().writeStructBegin("Message");
    more.out().writeFieldStop();
    more.out().writeStructEnd();
  }
  std::string moreBytes = more.bytes();
  moreBytes.pop_back();  // the box's own stop field is missing as well
  tv::TMessageBox box;
  EXPECT_THROW(ReadInto(box, moreBytes), TProtocolException);
}

TEST(ContainerLimits, TransportsThatKnowTheMessageSize) {
  // A transport other than a memory buffer: the count is checked against the
  // message size that the transport was told.
  const std::string bytes = ListHeader(10, wire::T_STRUCT, tv::kProtocolContainerLimit, 20);
  auto buffered = std::make_shared<apache::thrift::transport::TBufferedTransport>(InputBuffer(bytes));
  buffered->updateKnownMessageSize(static_cast<long>(bytes.size()));
  tv::TMessageBox box;
  EXPECT_THROW(box.read(tv::MakeCompactProtocol(buffered).get()), TProtocolException);
}

// A room whose contact list (field 10) declares count contacts: a few empty
// contacts follow, then, when padTo leaves room, a contact whose mid declares
// a string beyond the string limit, then zero bytes up to padTo. The count
// passes every check that looks only at the bytes left; reading stops at the
// first bad contact or at the end of the input.
std::string RoomDeclaringContacts(int32_t count, size_t padTo) {
  Wire w;
  w.field(10, wire::T_LIST).out().writeListBegin(wire::T_STRUCT, count);
  std::string bytes = w.bytes();
  bytes.pop_back();  // no stop field: the list's elements follow
  if (padTo < bytes.size() + 100) return bytes + std::string(padTo - bytes.size(), '\0');
  bytes += std::string(100, '\0');                          // 100 empty contacts
  bytes += "\x18" + Varint(tv::kProtocolStringLimit + 1);  // field 1, binary, too long
  bytes.resize(padTo, '\0');
  return bytes;
}

TEST(ContainerLimits, ListsGrowOnlyAsTheirElementsAreRead) {
  struct Case {
    const char* name;
    int32_t count;
    size_t bytes;
  };
  const std::vector<Case> cases = {
      {"1 MB declaring 10^6 contacts", 1000000, 1000000},
      {"17 bytes declaring 5*10^6 contacts", 5000000, 17},
      {"the container limit's count of contacts, with the bytes for them", tv::kProtocolContainerLimit,
       static_cast<size_t>(tv::kProtocolContainerLimit) + 200},
      {"17 bytes declaring the container limit's count of contacts", tv::kProtocolContainerLimit, 17},
  };
  // Sizing the list to the count up front would take far more than the bound.
  constexpr size_t kBound = 256 * 1024;
  ASSERT_GT(static_cast<size_t>(tv::kProtocolContainerLimit) * sizeof(tv::Contact), 16 * kBound);
  for (const Case& c : cases) {
    const std::string bytes = RoomDeclaringContacts(c.count, c.bytes);
    ASSERT_EQ(bytes.size(), c.bytes);
    // A memory buffer, which knows the bytes left, and a buffered transport,
    // which knows only the configured largest message, as a stream would.
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? ", buffered transport" : ", memory buffer"));
      std::shared_ptr<apache::thrift::transport::TTransport> transport = InputBuffer(bytes);
      if (stream) transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(transport);
      const auto protocol = tv::MakeCompactProtocol(transport);
      tv::Room room;
      AllocationWatch watch;
      const std::string outcome = Outcome([&] { room.read(protocol.get()); });
      EXPECT_TRUE(outcome == "protocol" || outcome == "transport") << outcome;
      if (watch.observed()) EXPECT_LT(watch.peak(), kBound);
    }
  }
  if (!AllocationsObserved()) GTEST_SKIP() << "no sanitizer allocator: peak memory not measured";
}

TEST(ContainerLimits, LongListsThatAreThereAreReadWhole) {
  // Far more elements than the reserve ahead covers, each really on the wire.
  tv::TMessageBox box;
  for (int i = 0; i < 5000; ++i) {
    tv::Message m;
    m.id = "m" + std::to_string(i);
    m.__isset.id = true;
    box.lastMessages.push_back(m);
  }
  box.__isset.lastMessages = true;
  tv::ContactModification modification;
  modification.phones = std::vector<std::string>(3000, "+81 90");
  modification.phones.back() = "last";
  modification.__isset.phones = true;

  const tv::TMessageBox boxBack = Read<tv::TMessageBox>(Write(box));
  ASSERT_EQ(boxBack.lastMessages.size(), 5000u);
  EXPECT_EQ(boxBack.lastMessages.front().id, "m0");
  EXPECT_EQ(boxBack.lastMessages.back().id, "m4999");
  EXPECT_EQ(Write(boxBack), Write(box));
  EXPECT_EQ(Read<tv::ContactModification>(Write(modification)).phones, modification.phones);
}

TEST(StringLimits, LengthsBeyondTheLimitsAreRefusedBeforeAllocating) {
  // Field 2 "to" = "a", then field 10 "text" announcing a length; or field 18
  // "contentMetadata" (long header: type, zigzag id) announcing a count.
  const auto textOf = [](uint32_t length) { return std::string("\x28\x01" "a\x88", 4) + Varint(length); };
  struct Case {
    const char* name;
    std::string bytes;
    bool stream;       // through a buffered transport instead of a memory buffer
    bool sizeKnown;    // the protocol is made for a message of the input's size
  };
  const std::vector<Case> cases = {
      {"nine bytes announcing a 2 GiB string", textOf(0x7fffffff), false, false},
      {"nine bytes announcing a 2 GiB string, buffered", textOf(0x7fffffff), true, false},
      {"one byte beyond the string limit", textOf(tv::kProtocolStringLimit + 1), false, false},
      {"one byte beyond the string limit, buffered", textOf(tv::kProtocolStringLimit + 1), true, false},
      {"within the string limit, beyond the known message", textOf(tv::kProtocolStringLimit / 2), false, true},
      {"a map count beyond the known message, buffered",
       std::string("\x28\x01" "a\x0b\x24", 5) + Varint(1000) + "\x88", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<apache::thrift::transport::TTransport> transport = InputBuffer(c.bytes);
    if (c.stream) transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(transport);
    const auto protocol =
        c.sizeKnown ? tv::MakeCompactProtocol(transport, c.bytes.size()) : tv::MakeCompactProtocol(transport);
    tv::Message m;
    AllocationWatch watch;
    EXPECT_EQ(Outcome([&] { m.read(protocol.get()); }), "protocol");
    if (watch.observed()) EXPECT_LT(watch.peak(), 64u * 1024);
    EXPECT_EQ(m.to, "a");  // what was read before the failure stays
    EXPECT_FALSE(m.__isset.text);
  }
}

TEST(StringLimits, StringsWithinTheLimitsAreRead) {
  // The longest string the library reads, and a known message's own strings.
  tv::Message m;
  m.text = std::string(static_cast<size_t>(tv::kProtocolStringLimit), 'x');
  m.__isset.text = true;
  EXPECT_EQ(Read<tv::Message>(Write(m)).text.size(), static_cast<size_t>(tv::kProtocolStringLimit));

  m.text = std::string(1000, 'y');
  m.contentMetadata = {{"k", std::string(500, 'z')}};
  m.__isset.contentMetadata = true;
  const std::string bytes = Write(m);
  tv::Message back;
  EXPECT_EQ(back.read(tv::MakeCompactProtocol(InputBuffer(bytes), bytes.size()).get()), bytes.size());
  EXPECT_EQ(back.text, m.text);
  EXPECT_EQ(back.contentMetadata, m.contentMetadata);
}

}  // namespace

#pragma once
// What the protocol conformance fuzz targets share with the code that
// tools/thriftgen generates for them (fuzz-conformance): the same input read
// by our generated readers, as the module reads a gateway reply, and by the
// stock compiler's code, the trusted reader of the same definition; the two
// outcomes must agree.
//
// Both sides read through the module's gateway transport holding the input
// as the reply of a call (as after the HTTP exchange), and through compact
// protocols with the same limits: ours from MakeCompactProtocol, the stock
// side Thrift's own compact protocol given the module's string and container
// limits. So a refusal for a documented limit is made on both sides alike,
// and any other difference of decision or value is a finding.
//
// An outcome is one of: accepted (then the value, serialised), the service's
// exception (its code, reason and parameter map as the dataset records
// them), an exception message or another failure that is recorded as -1 with
// a text (TApplicationException), or a malformed input (a transport or
// protocol exception, whatever its type: the two sides may notice the same
// shortage at different points, and ours may refuse a container count that
// the input cannot hold before reading its elements). The protocol's plain
// exception for an unknown type code is malformed input too, which our
// operation records as -1 with its text, as it records an exception message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <Brantel/DataSet.h>
#include <Brantel/Variant.h>
#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "dataset_text.h"
#include "gateway/CompactProtocol.h"
#include "gateway/TransportHttp.h"

namespace protocol_fuzz {

// The gateway transport once its exchange is over: flush (the end of the
// call's writing) leaves the input in the response buffer as the reply and
// tells the protocol its size, as the HTTP transport does after receiving.
class ReplyTransport final : public kavo::thrift::CTransport {
 public:
  ReplyTransport(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  void doRequest() override {
    m_sbResponse.Clear();
    if (m_size > 0) m_sbResponse.Append(reinterpret_cast<const char*>(m_data), static_cast<int>(m_size));
    __replyReceived();
  }

  // Bytes read since the reply arrived.
  uint32_t readOffset() const { return m_nReadOffset; }

 private:
  const uint8_t* m_data;
  std::size_t m_size;
};

using StockProtocol = ::apache::thrift::protocol::TCompactProtocolT<::apache::thrift::transport::TTransport>;

// Thrift's compact protocol with the module's limits.
inline std::shared_ptr<StockProtocol> MakeStockProtocol(std::shared_ptr<ReplyTransport> transport) {
  const bramso::thriftv1::ProtocolLimits limits = bramso::thriftv1::LimitsForMessage(bramso::thriftv1::kMessageSizeUnknown);
  return std::make_shared<StockProtocol>(std::move(transport), limits.stringLimit, limits.containerLimit);
}

enum class Kind { kAccepted, kServiceException, kApplicationException, kMalformed, kUnexpected };

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kAccepted:
      return "accepted";
    case Kind::kServiceException:
      return "service exception";
    case Kind::kApplicationException:
      return "exception recorded as -1";
    case Kind::kMalformed:
      return "malformed";
    default:
      return "unexpected failure";
  }
}

struct Outcome {
  Kind kind = Kind::kAccepted;
  int64_t code = 0;
  // The dataset texts (dataset_text.h) of the recorded values.
  std::string message;
  std::string parameters;
  std::string value;   // accepted: the value serialised
  int64_t consumed = -1;  // structures: the bytes read
};

// A value in the compact encoding, written by its own side's code.
template <class T>
std::string Serialized(const T& value) {
  auto buffer = std::make_shared<::apache::thrift::transport::TMemoryBuffer>();
  ::apache::thrift::protocol::TCompactProtocolT<::apache::thrift::transport::TMemoryBuffer> protocol(buffer);
  value.write(&protocol);
  return buffer->getBufferAsString();
}

// The outcome of one of our operations by what it recorded in its dataset:
// nothing for a success; the service exception's code (under codeKey, with
// -1 as "thrift_err_code", when codeKey is given), reason and parameter map;
// -1 and a text for any other exception; 1000 + type or 2000 + type for a
// transport or protocol exception.
inline Outcome OursOutcome(const Brantel::CDataSet& dataset, const char* codeKey) {
  Outcome outcome;
  if (!dataset.OptionalDataExists("thrift_err_code")) return outcome;
  const int32_t code = dataset.GetOptionalData("thrift_err_code").int32Val();
  outcome.message = mapping_test::DatasetText(dataset.GetOptionalData("thrift_err_msg"));
  if (dataset.OptionalDataExists("thrift_err_parameterMap")) {
    outcome.kind = Kind::kServiceException;
    outcome.parameters = mapping_test::DatasetText(dataset.GetOptionalData("thrift_err_parameterMap"));
    if (codeKey == nullptr) {
      outcome.code = code;
    } else if (code == -1 && dataset.OptionalDataExists(codeKey)) {
      outcome.code = dataset.GetOptionalData(codeKey).int32Val();
    } else {
      outcome.kind = Kind::kUnexpected;
    }
  } else if (code == -1) {
    outcome.kind = Kind::kApplicationException;
  } else if ((code >= 1000 && code < 1100) || (code >= 2000 && code < 2100)) {
    outcome.kind = Kind::kMalformed;
  } else {
    outcome.kind = Kind::kUnexpected;
    outcome.code = code;
  }
  return outcome;
}

// The text of a stock exception message as the library's what() gives it.
// The library's read stores the peer's type number in an enumeration that
// holds only the declared types, so the number is looked at as the integer
// it is, and what() is asked only for a declared type.
class ApplicationExceptionText : private ::apache::thrift::TApplicationException {
 public:
  static std::string Of(const ::apache::thrift::TApplicationException& failure) {
    const std::string& message = failure.*(&ApplicationExceptionText::message_);
    if (!message.empty()) return message;
    static_assert(sizeof(TApplicationExceptionType) == sizeof(int32_t), "the type's storage is 32 bits");
    int32_t type = 0;
    std::memcpy(&type, &(failure.*(&ApplicationExceptionText::type_)), sizeof type);
    if (type < UNKNOWN || type > UNSUPPORTED_CLIENT_TYPE) return "TApplicationException: (Invalid exception type)";
    return failure.what();
  }
};

// The outcome of a call of the stock client. With a clause for the service's
// exception it is recorded by its fields; without one, as any exception: -1
// and the base's text.
template <class ServiceException, bool kClause, class Call>
Outcome StockOutcome(Call&& call) {
  Outcome outcome;
  try {
    call();
  } catch (const ServiceException& failure) {
    if (kClause) {
      outcome.kind = Kind::kServiceException;
      outcome.code = static_cast<int32_t>(failure.code);
      outcome.message = mapping_test::DatasetText(Brantel::CVariant(failure.reason));
      outcome.parameters =
          mapping_test::DatasetText(Brantel::CVariant(Brantel::CVariantMap(failure.parameterMap)));
    } else {
      outcome.kind = Kind::kApplicationException;
      outcome.message = mapping_test::DatasetText(Brantel::CVariant(failure.::apache::thrift::TException::what()));
    }
  } catch (const ::apache::thrift::TApplicationException& failure) {
    outcome.kind = Kind::kApplicationException;
    outcome.message = mapping_test::DatasetText(Brantel::CVariant(ApplicationExceptionText::Of(failure)));
  } catch (const ::apache::thrift::transport::TTransportException&) {
    outcome.kind = Kind::kMalformed;
  } catch (const ::apache::thrift::protocol::TProtocolException&) {
    outcome.kind = Kind::kMalformed;
  } catch (const ::apache::thrift::TException& failure) {
    // The compact protocol's other refusal of malformed input (an unknown
    // type code throws a plain TException); our operation records it as -1
    // with its text.
    outcome.kind = Kind::kMalformed;
    outcome.message = mapping_test::DatasetText(Brantel::CVariant(failure.what()));
  }
  return outcome;
}

// Whether the dataset holds a "Response" item.
inline bool HasResponse(const Brantel::CDataSet& dataset) {
  for (int i = 0; i < static_cast<int>(dataset.size()); ++i)
    if (dataset.GetKey(i) == "Response") return true;
  return false;
}

// "" when the two outcomes agree, else what differs.
inline std::string Disagreement(const std::string& what, const Outcome& ours, const Outcome& stock) {
  if (ours.kind == Kind::kUnexpected) return what + ": ours recorded an unexpected failure";
  // The same plain exception of the protocol, which our operation records as
  // -1 with its text.
  if (ours.kind == Kind::kApplicationException && stock.kind == Kind::kMalformed && !stock.message.empty()) {
    if (ours.message != stock.message) return what + ": the failures differ: " + ours.message + " / " + stock.message;
    return std::string();
  }
  if (ours.kind != stock.kind) return what + ": ours " + KindName(ours.kind) + ", stock " + KindName(stock.kind);
  switch (ours.kind) {
    case Kind::kAccepted:
      if (ours.value != stock.value) return what + ": the values read differ";
      if (ours.consumed != stock.consumed) return what + ": the bytes read differ";
      break;
    case Kind::kServiceException:
      if (ours.code != stock.code) return what + ": the exception codes differ";
      if (ours.message != stock.message) return what + ": the exception reasons differ: " + ours.message + " / " + stock.message;
      if (ours.parameters != stock.parameters) return what + ": the exception parameters differ";
      break;
    case Kind::kApplicationException:
      if (ours.message != stock.message) return what + ": the exception messages differ: " + ours.message + " / " + stock.message;
      break;
    default:
      break;
  }
  return std::string();
}

// One structure or exception read from the input by both sides.
template <class Value, class Protocol>
Outcome ReadStructure(const uint8_t* data, std::size_t size, std::shared_ptr<Protocol> (*make)(std::shared_ptr<ReplyTransport>)) {
  auto transport = std::make_shared<ReplyTransport>(data, size);
  const std::shared_ptr<Protocol> protocol = make(transport);
  transport->flush();
  Outcome outcome;
  Value value;
  try {
    value.read(protocol.get());
  } catch (const ::apache::thrift::TException&) {
    // Every failure of a read is a TException; anything else is a finding
    // and leaves the target.
    outcome.kind = Kind::kMalformed;
    return outcome;
  }
  outcome.value = Serialized(value);
  outcome.consumed = transport->readOffset();
  return outcome;
}

inline std::shared_ptr<bramso::thriftv1::CompactProtocol> MakeOursProtocol(std::shared_ptr<ReplyTransport> transport) {
  return bramso::thriftv1::MakeCompactProtocol(std::move(transport));
}

template <class Ours, class Stock>
std::string CheckStructure(const char* name, const uint8_t* data, std::size_t size) {
  const Outcome ours = ReadStructure<Ours>(data, size, &MakeOursProtocol);
  const Outcome stock = ReadStructure<Stock>(data, size, &MakeStockProtocol);
  return Disagreement(name, ours, stock);
}

}  // namespace protocol_fuzz

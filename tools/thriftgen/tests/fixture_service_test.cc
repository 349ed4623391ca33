// The generated service clients of the fixture, called in-process against the
// stock compiler's processors with the generated gateway handlers: every
// method through its generated case (arguments on the wire and in "Request",
// results and "Response", the declared exception, the records against the
// stock records), then the failure rows that need no network.
#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/exception.hpp>
#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "dataset_text.h"
#include "fixture_method_cases.h"
#include "fixture_service_handlers.h"
#include "loopback_transport.h"

namespace {

namespace fv = fixture::v1;
namespace pv = peer::v1;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::T_CALL;
using apache::thrift::protocol::T_EXCEPTION;
using apache::thrift::protocol::T_REPLY;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;
using conformance::MethodCase;
using fixture_test::LoopbackTransport;
using mapping_test::DatasetText;

// Keeps every call that the handlers pass on and answers each with `answer`.
class RecordingSink : public testing_peers::IGatewayCallSink {
 public:
  // One call as a handler passed it on; args holds the argument struct, which a test can any_cast
  // back to its stock type, as the stamp test does with pv::Desk_stamp_args.
  struct Call {
    std::string service;
    std::string method;
    std::any args;
  };

  // Appends the call and hands back the same answer to every call, so a test sets answer before it
  // calls the client.
  std::any OnCall(const std::string& service, const std::string& method, std::any args) override {
    calls.push_back(Call{service, method, std::move(args)});
    return answer;
  }

  // Kept in arrival order; a fresh gateway per iteration lets a test require exactly one entry per
  // client call.
  std::vector<Call> calls;
  std::any answer;
};

// The stock processors of both services, over one sink.
class StockGateway {
 public:
  // sink is declared before desk_ and probe_, so it is constructed before either handler is given
  // it; reordering these members would hand the handlers an object not yet constructed. Both
  // handlers share it, so calls to either service land in one list.
  StockGateway()
      : desk_(std::make_shared<pv::DeskProcessor>(std::make_shared<testing_peers::DeskHandler>(sink))),
        probe_(std::make_shared<pv::ProbeProcessor>(std::make_shared<testing_peers::ProbeHandler>(sink))) {}

  // Any name other than "Desk" selects the Probe processor.
  LoopbackTransport::Exchange ExchangeOf(const std::string& service) {
    return fixture_test::ProcessorExchange(service == "Desk" ? desk_ : probe_);
  }

  RecordingSink sink;

 private:
  std::shared_ptr<apache::thrift::TProcessor> desk_;
  std::shared_ptr<apache::thrift::TProcessor> probe_;
};

// The compact protocol on the client side, matching the bytes that Message builds and the protocol
// the failure rows expect the client to read.
std::shared_ptr<TProtocol> ProtocolOver(std::shared_ptr<LoopbackTransport> transport) {
  return std::make_shared<TCompactProtocol>(transport);
}

// Probe cases come before Desk cases; the pointers point into the lists those functions return by
// reference, so they stay valid only as long as those lists do.
std::vector<const MethodCase*> AllCases() {
  std::vector<const MethodCase*> all;
  for (const auto* cases : {&conformance::ProbeMethodCases(), &conformance::DeskMethodCases()}) {
    for (const MethodCase& c : *cases) all.push_back(&c);
  }
  return all;
}

// A trace label such as "Desk.title seed 1", naming the case and seed in the output of a failing
// check.
std::string Where(const MethodCase& c, int seed) { return c.service + "." + c.name + " seed " + std::to_string(seed); }

// The values of the dataset's items of that name, in order.
std::vector<Brantel::CVariant> Items(const Brantel::CDataSet& dataset, const char* name) {
  // Scans every item rather than stopping at the first match, so a duplicated key shows up as more
  // than one value.
  std::vector<Brantel::CVariant> found;
  for (int i = 0; i < static_cast<int>(dataset.size()); ++i) {
    if (dataset.GetKey(i) == name) found.push_back(dataset.GetAt(i));
  }
  return found;
}

std::string ItemText(const Brantel::CDataSet& dataset, const char* name) {
  const std::vector<Brantel::CVariant> items = Items(dataset, name);
  // A missing or repeated item yields text such as "(0 items)" or "(2 items)", which fails the
  // comparison while saying what was found.
  if (items.size() != 1) return "(" + std::to_string(items.size()) + " items)";
  return DatasetText(items[0]);
}

std::string OptionalText(const Brantel::CDataSet& dataset, const char* key) {
  // "(absent)" keeps a missing key apart from one present with an empty value.
  return dataset.OptionalDataExists(key) ? DatasetText(dataset.GetOptionalData(key)) : "(absent)";
}

// Serializes one whole message with sequence id 0 into a fresh buffer; body writes everything
// between the message begin and end.
std::string Message(const std::string& name, TMessageType type, const std::function<void(TProtocol&)>& body) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocol protocol(buffer);
  protocol.writeMessageBegin(name, type, 0);
  body(protocol);
  protocol.writeMessageEnd();
  return buffer->getBufferAsString();
}

// A reply whose result struct holds what `fields` writes.
std::string ReplyWith(const std::string& name, const std::function<void(TProtocol&)>& fields) {
  // With an empty fields writer the result struct holds nothing but the stop field, which the "no
  // result field" row relies on.
  return Message(name, T_REPLY, [&](TProtocol& p) {
    p.writeStructBegin("result");
    fields(p);
    p.writeFieldStop();
    p.writeStructEnd();
  });
}

// An exception message written field by field, so that its type may be any
// number.
std::string ExceptionMessage(const std::string& name, const std::string& text, int32_t type) {
  // The type is written as a raw i32 so that values outside TApplicationException's enumeration,
  // such as -788 or 99, can reach the client; field 1 is the message and field 2 the type.
  return Message(name, T_EXCEPTION, [&](TProtocol& p) {
    p.writeStructBegin("TApplicationException");
    p.writeFieldBegin("message", apache::thrift::protocol::T_STRING, 1);
    p.writeString(text);
    p.writeFieldEnd();
    p.writeFieldBegin("type", apache::thrift::protocol::T_I32, 2);
    p.writeI32(type);
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
  });
}

// Writes a generated struct as a struct field with the given id, 0 for a result and 1 for the
// declared exception in the tests below; the compact protocol puts the id on the wire, not the
// name "field".
template <class T>
void WriteField(TProtocol& p, int16_t id, const T& value) {
  p.writeFieldBegin("field", apache::thrift::protocol::T_STRUCT, id);
  value.write(&p);
  p.writeFieldEnd();
}

// Checks both the names and the 1-based positions of each service's cases against the order listed
// here.
TEST(FixtureService, CasesStandInDefinitionOrder) {
  const std::vector<std::string> desk = {"stamp", "ready", "count", "shade", "title", "sample", "history",
                                         "corners", "places", "store", "forget", "token", "locals"};
  const std::vector<std::string> probe = {"get", "ping", "colors"};
  for (const auto& [cases, names] : {std::make_pair(&conformance::DeskMethodCases(), desk),
                                     std::make_pair(&conformance::ProbeMethodCases(), probe)}) {
    // ASSERT stops the test before the loop could index past the shorter of the two lists.
    ASSERT_EQ(cases->size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ((*cases)[i].name, names[i]);
      EXPECT_EQ((*cases)[i].position, static_cast<int>(i + 1));
    }
  }
}

// For each case and seeds 0 to 2 the stock handler answers with the case's success reply; the case
// then checks the arguments that reached the handler, the "Request" record, and the returned value
// with its "Response" record.
TEST(FixtureService, EveryMethodSendsItsArgumentsAndRecordsItsResult) {
  for (const MethodCase* c : AllCases()) {
    for (int seed : {0, 1, 2}) {
      SCOPED_TRACE(Where(*c, seed));
      // A fresh gateway per iteration, so the sink holds only this call.
      StockGateway gateway;
      gateway.sink.answer = c->successReply(seed);
      auto transport = std::make_shared<LoopbackTransport>(gateway.ExchangeOf(c->service));
      Brantel::CDataSet dataset;
      const std::any returned = c->call(ProtocolOver(transport), dataset, seed);
      // ASSERT keeps calls[0] from being read when the list is empty.
      ASSERT_EQ(gateway.sink.calls.size(), 1u);
      EXPECT_EQ(gateway.sink.calls[0].service, c->service);
      EXPECT_EQ(gateway.sink.calls[0].method, c->name);
      c->expectArgs(gateway.sink.calls[0].args, seed);
      c->expectRequest(dataset, seed);
      c->expectSuccess(returned, dataset, seed);
    }
  }
}

// Only methods whose case declares an exception are run, each with seeds 0 and 1, the stock
// handler answering with the case's exception reply.
TEST(FixtureService, EveryDeclaredExceptionIsRecordedAsItsServiceSays) {
  int checked = 0;
  for (const MethodCase* c : AllCases()) {
    if (!c->declaresException) continue;
    ++checked;
    for (int seed : {0, 1}) {  // 0: an exception without fields (0, "", {})
      SCOPED_TRACE(Where(*c, seed));
      StockGateway gateway;
      gateway.sink.answer = c->exceptionReply(seed);
      auto transport = std::make_shared<LoopbackTransport>(gateway.ExchangeOf(c->service));
      Brantel::CDataSet dataset;
      const std::any returned = c->call(ProtocolOver(transport), dataset, seed);
      c->expectRequest(dataset, seed);
      c->expectException(returned, dataset, seed);
    }
  }
  // Ten of the sixteen cases declare an exception; the count fails if a case drops or gains the
  // flag.
  EXPECT_EQ(checked, 10);
}

// No transport is involved; each case compares its own records with the stock records for seeds 0
// to 2.
TEST(FixtureService, RecordsWriteAndReadAsTheStockRecords) {
  for (const MethodCase* c : AllCases()) {
    for (int seed : {0, 1, 2}) {
      SCOPED_TRACE(Where(*c, seed));
      c->expectRecords(seed);
    }
  }
}

// Writes are refused from the first byte after the message header, so only "Request" can be
// recorded before the call fails.
TEST(FixtureService, RequestIsRecordedBeforeAnyArgumentIsWritten) {
  for (const MethodCase* c : AllCases()) {
    SCOPED_TRACE(Where(*c, 1));
    StockGateway gateway;
    // For "ready" the header is 1 + 1 + 1 + 1 + 5 = 9 bytes (sequence id 0 and a name length under
    // 128 each take one varint byte), so the write at offset 9, the argument struct's first byte,
    // is refused.
    auto transport = std::make_shared<LoopbackTransport>(gateway.ExchangeOf(c->service));
    // The compact message header: protocol id, version and type, sequence id,
    // name length, name; the record's first byte is refused.
    transport->FailWritesFrom(static_cast<int>(4 + c->name.size()));
    Brantel::CDataSet dataset;
    const std::any returned = c->call(ProtocolOver(transport), dataset, 1);
    c->expectRequest(dataset, 1);
    // A failed write is recorded as code 1001 with the transport's own refusal text.
    EXPECT_EQ(OptionalText(dataset, "thrift_err_code"), "i32:1001");
    EXPECT_EQ(OptionalText(dataset, "thrift_err_msg"), "str:\"write refused by the test\"");
    // The message never completed, so no exchange took place.
    EXPECT_TRUE(transport->calls().empty());
    EXPECT_TRUE(Items(dataset, "Response").empty());
    // Whatever the call returned or filled keeps its starting state.
    c->expectUntouched(returned);
  }
}

// A failure that every method meets alike: the reply (or the exchange's
// throw) and what the dataset records for a method with and without result.
struct FailureRow {
  // Names the row in the trace.
  const char* label;
  // Builds the reply for a method, or throws in place of the exchange.
  std::function<std::string(const MethodCase&)> exchange;
  // For a method with a result: code and message (the message may name the method).
  int32_t code;
  std::function<std::string(const MethodCase&)> message;
  // A void method succeeds (with "None") on this reply.
  bool voidSucceeds;
};

// Derives from boost::exception alone and not from std::exception; the row expects the text
// "boost::exception" for it.
struct OnlyBoost : virtual boost::exception {};

// Each row is crossed with every case in the test below; only the method's name is used to shape a
// reply.
std::vector<FailureRow> FailureRows() {
  // For "title" this gives "title failed: unknown result".
  const auto unknown = [](const MethodCase& c) { return c.name + " failed: unknown result"; };
  // Turns a fixed text into a message function that ignores the method.
  const auto fixed = [](const char* text) { return [text](const MethodCase&) { return std::string(text); }; };
  return {
      {"exception message",
       [](const MethodCase& c) {
         // A genuine TApplicationException of type INTERNAL_ERROR, written by its own write; the
         // row expects code -1 and the exception's text.
         return Message(c.name, T_EXCEPTION, [](TProtocol& p) {
           TApplicationException(TApplicationException::INTERNAL_ERROR, "the gateway refused").write(&p);
         });
       },
       -1, fixed("the gateway refused"), false},
      // The type of an exception message is the gateway's number: one that the
      // exception does not declare is no value of its enumeration.
      {"exception message of an undeclared type without text",
       [](const MethodCase& c) { return ExceptionMessage(c.name, "", -788); }, -1,
       fixed("TApplicationException: (Invalid exception type)"), false},
      {"exception message of an undeclared type", [](const MethodCase& c) { return ExceptionMessage(c.name, "odd", 99); },
       -1, fixed("odd"), false},
      {"exception message of a declared type without text",
       [](const MethodCase& c) { return ExceptionMessage(c.name, "", TApplicationException::MISSING_RESULT); }, -1,
       fixed("TApplicationException: Missing result"), false},
      {"no result field", [](const MethodCase& c) { return ReplyWith(c.name, [](TProtocol&) {}); }, -1, unknown,
       true},
      {"field 0 of another type, unknown field",
       [](const MethodCase& c) {
         // A field 0 of type double and an unknown field 7; the row expects both skipped, so a
         // method with a result ends as an unknown result and a void method succeeds.
         return ReplyWith(c.name, [](TProtocol& p) {
           p.writeFieldBegin("success", apache::thrift::protocol::T_DOUBLE, 0);
           p.writeDouble(1.5);
           p.writeFieldEnd();
           // Field 7 is in no result struct, so the reader passes over it.
           p.writeFieldBegin("other", apache::thrift::protocol::T_STRING, 7);
           p.writeString("skipped");
           p.writeFieldEnd();
         });
       },
       -1, unknown, true},
      {"reply of another name",
       [](const MethodCase& c) { return ReplyWith("elsewhere", [](TProtocol&) {}) + ReplyWith(c.name, [](TProtocol&) {}); },
       1003, fixed("No more data to read."), false},
      {"message of the call type",
       [](const MethodCase& c) { return Message(c.name, T_CALL, [](TProtocol& p) { p.writeStructBegin("x"); p.writeFieldStop(); p.writeStructEnd(); }); },
       1003, fixed("No more data to read."), false},
      {"empty reply", [](const MethodCase&) { return std::string(); }, 1003, fixed("No more data to read."), false},
      {"not the compact protocol", [](const MethodCase&) { return std::string("\x01\x02\x03\x04", 4); }, 2004,
       fixed("Bad protocol identifier"), false},
      {"transport failure",
       [](const MethodCase&) -> std::string {
         // A transport exception keeps its own text; this row expects code 1002.
         throw TTransportException(TTransportException::TIMED_OUT, "receive timed out");
       },
       1002, fixed("receive timed out"), false},
      {"std::exception", [](const MethodCase&) -> std::string { throw std::runtime_error("broken"); }, -1,
       fixed("broken"), false},
      {"out of memory", [](const MethodCase&) -> std::string { throw std::bad_alloc(); }, -1,
       fixed("std::bad_alloc"), false},
      {"boost::exception only", [](const MethodCase&) -> std::string { throw OnlyBoost(); }, -1,
       fixed("boost::exception"), false},
      {"any other type", [](const MethodCase&) -> std::string { throw 7; }, -1, fixed("unknown exception"), false},
  };
}

// Every row is crossed with every case at seed 2; the transport ignores the request and answers
// with the row's bytes or throw.
TEST(FixtureService, EveryFailureIsRecordedAndNothingLeavesTheOperation) {
  for (const FailureRow& row : FailureRows()) {
    for (const MethodCase* c : AllCases()) {
      SCOPED_TRACE(std::string(row.label) + ": " + Where(*c, 2));
      auto transport = std::make_shared<LoopbackTransport>(
          [&row, c](const std::string&) { return row.exchange(*c); });
      Brantel::CDataSet dataset;
      std::any returned;
      // Anything thrown out of the call fails this pairing and moves on to the next case, leaving
      // its remaining checks unrun.
      try {
        returned = c->call(ProtocolOver(transport), dataset, 2);
      } catch (...) {
        ADD_FAILURE() << "an exception left the operation";
        continue;
      }
      // The request is recorded whatever the reply.
      c->expectRequest(dataset, 2);
      // A void method on a row that lets it succeed records "None" as its response and no error
      // code.
      if (!c->hasResult && row.voidSucceeds) {
        EXPECT_EQ(ItemText(dataset, "Response"), "{\"returnData\": str:\"None\"}");
        EXPECT_FALSE(dataset.OptionalDataExists("thrift_err_code"));
        continue;
      }
      // Computed per case because some messages name the method.
      const std::string message = row.message(*c);
      EXPECT_EQ(OptionalText(dataset, "thrift_err_code"), "i32:" + std::to_string(row.code));
      EXPECT_EQ(OptionalText(dataset, "thrift_err_msg"), "str:\"" + message + "\"");
      // Only a declared exception records a parameter map, as the out-struct test shows with "{}";
      // none of these rows is one.
      EXPECT_FALSE(dataset.OptionalDataExists("thrift_err_parameterMap"));
      // A failed call leaves no "Response" item.
      EXPECT_TRUE(Items(dataset, "Response").empty());
      c->expectUntouched(returned);
    }
  }
}

// --- rows of single methods -------------------------------------------------------

struct Call {
  std::shared_ptr<LoopbackTransport> transport;
  std::shared_ptr<TProtocol> protocol;
  // Starts empty in each call that Replying builds.
  Brantel::CDataSet dataset;
};

// Captures reply by value, so every exchange on this transport answers with the same bytes
// whatever was sent.
Call Replying(std::string reply) {
  Call call;
  call.transport = std::make_shared<LoopbackTransport>([reply](const std::string&) { return reply; });
  call.protocol = ProtocolOver(call.transport);
  return call;
}

// Probe.get's result carries a Failure in field 1 although get declares no exception: the client
// records it as a plain TException with code -1 and "Default TException.", without a parameter
// map.
TEST(FixtureService, ServiceExceptionWithoutClauseIsAnyTException) {
  pv::Failure failure;
  failure.code = pv::Sign::MINUS;
  failure.reason = "not recorded";
  failure.__isset.code = failure.__isset.reason = true;
  Call call = Replying(ReplyWith("get", [&](TProtocol& p) { WriteField(p, 1, failure); }));
  fv::Sample result;
  fv::ProbeClient(call.protocol).get(call.dataset, result, "k", 3);
  EXPECT_EQ(OptionalText(call.dataset, "thrift_err_code"), "i32:-1");
  EXPECT_EQ(OptionalText(call.dataset, "thrift_err_msg"), "str:\"Default TException.\"");
  EXPECT_FALSE(call.dataset.OptionalDataExists("thrift_err_parameterMap"));
  // The request is recorded even though the reply failed.
  EXPECT_EQ(ItemText(call.dataset, "Request"), "{\"depth\": i32:3, \"key\": str:\"k\"}");
}

// The failure field comes first on the wire, yet a present success field wins: the title is set
// and no error is recorded.
TEST(FixtureService, ReplyWithBothFieldsIsASuccessWhicheverComesFirst) {
  pv::Failure failure;
  failure.code = pv::Sign::MINUS;
  failure.__isset.code = true;
  Call call = Replying(ReplyWith("title", [&](TProtocol& p) {
    WriteField(p, 1, failure);
    p.writeFieldBegin("success", apache::thrift::protocol::T_STRING, 0);
    p.writeString("won");
    p.writeFieldEnd();
  }));
  std::string title;
  fv::DeskClient(call.protocol).title(call.dataset, title, "k");
  EXPECT_EQ(title, "won");
  EXPECT_EQ(ItemText(call.dataset, "Response"), "{\"returnData\": str:\"won\"}");
  EXPECT_FALSE(call.dataset.OptionalDataExists("thrift_err_code"));
}

// A successful read merges into the held struct: fields absent on the wire survive, present ones
// overwrite or are added. A failed read leaves the held struct untouched.
TEST(FixtureService, OutStructIsReadInPlaceAndKeptOnFailure) {
  fv::Sample held;
  held.from = "kept";
  held.number = 7;
  held.__isset.from = held.__isset.number = true;

  pv::Sample arriving;
  arriving.tiny = 3;
  arriving.number = 8;
  arriving.__isset.tiny = arriving.__isset.number = true;
  // arriving sets tiny and number but not from, so from must survive from held.
  Call success = Replying(ReplyWith("sample", [&](TProtocol& p) { WriteField(p, 0, arriving); }));
  fv::Sample result = held;
  fv::DeskClient(success.protocol).sample(success.dataset, result, 1, fv::Point());
  EXPECT_EQ(result.from, "kept");
  EXPECT_EQ(result.number, 8);
  EXPECT_EQ(result.tiny, 3);
  // The response is taken from the merged struct, so "kept" appears in it although it never
  // crossed the wire.
  EXPECT_EQ(ItemText(success.dataset, "Response"), "{\"from\": str:\"kept\", \"number\": i32:8, \"tiny\": i8:3}");

  // A default Failure carries no fields; it is still the declared exception, recorded as code 0,
  // an empty message and an empty parameter map.
  Call failed = Replying(ReplyWith("sample", [&](TProtocol& p) { WriteField(p, 1, pv::Failure()); }));
  result = held;
  fv::DeskClient(failed.protocol).sample(failed.dataset, result, 1, fv::Point());
  EXPECT_EQ(result.from, "kept");
  EXPECT_EQ(result.number, 7);
  EXPECT_FALSE(result.__isset.tiny);
  EXPECT_EQ(OptionalText(failed.dataset, "thrift_err_code"), "i32:0");
  EXPECT_EQ(OptionalText(failed.dataset, "thrift_err_msg"), "str:\"\"");
  EXPECT_EQ(OptionalText(failed.dataset, "thrift_err_parameterMap"), "{}");
}

// A failed call leaves both held elements; a successful one replaces the whole list rather than
// merging element by element.
TEST(FixtureService, OutListIsReplacedOnlyWhenTheResultArrives) {
  std::vector<fv::Sample> held(2);
  held[0].number = 1;
  held[0].__isset.number = true;

  Call failed = Replying(ReplyWith("history", [&](TProtocol& p) { WriteField(p, 1, pv::Failure()); }));
  std::vector<fv::Sample> result = held;
  fv::DeskClient(failed.protocol).history(failed.dataset, result, 5);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].number, 1);

  // Desk_history_result only holds the stock Sample to write; the list field itself is written by
  // hand. The stock struct names the field from_ where the generated one names it from; only the
  // id crosses the wire.
  pv::Desk_history_result reply;
  reply.success.resize(1);
  reply.success[0].from_ = "only";
  reply.success[0].__isset.from_ = true;
  reply.__isset.success = true;
  Call success = Replying(ReplyWith("history", [&](TProtocol& p) {
    p.writeFieldBegin("success", apache::thrift::protocol::T_LIST, 0);
    p.writeListBegin(apache::thrift::protocol::T_STRUCT, 1);
    reply.success[0].write(&p);
    p.writeListEnd();
    p.writeFieldEnd();
  }));
  fv::DeskClient(success.protocol).history(success.dataset, result, 5);
  ASSERT_EQ(result.size(), 1u);
  // The element comes fresh from the wire, so held[0]'s number is not carried over.
  EXPECT_FALSE(result[0].__isset.number);
  EXPECT_EQ(result[0].from, "only");
  EXPECT_EQ(ItemText(success.dataset, "Response"), "[{\"from\": str:\"only\"}]");
}

// Three map entries with "a" twice: the second "a" adds y to the first's x, and the "stale" entry
// present before the call is gone, leaving two keys.
TEST(FixtureService, RepeatedMapKeyMergesIntoOneValue) {
  Call call = Replying(ReplyWith("places", [](TProtocol& p) {
    pv::Point first, second, other;
    first.x = 1;
    first.__isset.x = true;
    second.y = 2;
    second.__isset.y = true;
    other.x = 3;
    other.__isset.x = true;
    p.writeFieldBegin("success", apache::thrift::protocol::T_MAP, 0);
    p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_STRUCT, 3);
    p.writeString("a");
    first.write(&p);
    p.writeString("b");
    other.write(&p);
    p.writeString("a");
    second.write(&p);
    p.writeMapEnd();
    p.writeFieldEnd();
  }));
  std::map<std::string, fv::Point> result;
  // Placed in advance to show that the map is cleared, not added to.
  result["stale"] = fv::Point();
  fv::DeskClient(call.protocol).places(call.dataset, result, {});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result["a"].x, 1);
  EXPECT_EQ(result["a"].y, 2);
  EXPECT_EQ(ItemText(call.dataset, "Response"),
            "{\"a\": {\"x\": double:1, \"y\": double:2}, \"b\": {\"x\": double:3}}");
}

TEST(FixtureService, DistinctStructsOfASetAreAllKept) {
  // {x}, {x, y}, {y}: distinct on the wire and as values.
  std::set<pv::Point> points;
  for (int i = 0; i < 3; ++i) {
    pv::Point point;
    if (i < 2) {
      point.x = 1;
      point.__isset.x = true;
    }
    if (i > 0) {
      point.y = 2;
      point.__isset.y = true;
    }
    points.insert(point);
  }
  // Confirms the stock set kept all three before they are written, so a shortfall later lies on
  // the generated side.
  ASSERT_EQ(points.size(), 3u);
  Call call = Replying(ReplyWith("corners", [&](TProtocol& p) {
    p.writeFieldBegin("success", apache::thrift::protocol::T_SET, 0);
    p.writeSetBegin(apache::thrift::protocol::T_STRUCT, 3);
    for (const pv::Point& point : points) point.write(&p);
    p.writeSetEnd();
    p.writeFieldEnd();
  }));
  std::set<fv::Point> result;
  fv::DeskClient(call.protocol).corners(call.dataset, result, {});
  EXPECT_EQ(result.size(), 3u);
  // The recorded response is one list with an entry for each point.
  EXPECT_EQ(Items(call.dataset, "Response").at(0).listVal().size(), 3u);
}

// The first call gets an empty reply and records code 1003; the later successes replace "Request"
// and "Response" with one item each but leave the earlier error code in place.
TEST(FixtureService, SecondCallOnOneDatasetReplacesItemsAndKeepsEarlierErrorKeys) {
  Brantel::CDataSet dataset;
  Call failed = Replying(std::string());
  std::string title;
  fv::DeskClient(failed.protocol).title(dataset, title, "first");
  Call success = Replying(ReplyWith("title", [](TProtocol& p) {
    p.writeFieldBegin("success", apache::thrift::protocol::T_STRING, 0);
    p.writeString("t");
    p.writeFieldEnd();
  }));
  fv::DeskClient(success.protocol).title(dataset, title, "second");
  fv::DeskClient(success.protocol).title(dataset, title, "third");
  // One item holding "third": each call replaces the Request rather than adding another.
  EXPECT_EQ(ItemText(dataset, "Request"), "{\"key\": str:\"third\"}");
  EXPECT_EQ(ItemText(dataset, "Response"), "{\"returnData\": str:\"t\"}");
  EXPECT_EQ(OptionalText(dataset, "thrift_err_code"), "i32:1003");
}

// Goes through the stock processor; the blob holds a NUL and a 0xFF byte, the text is UTF-8, and
// the chunks list mixes a single NUL byte with plain text.
TEST(FixtureService, BinaryArgumentIsRecordedWithItsExactBytes) {
  StockGateway gateway;
  auto transport = std::make_shared<LoopbackTransport>(gateway.ExchangeOf("Desk"));
  Brantel::CDataSet dataset;
  const std::string bytes("a\0b\xff", 4);
  fv::DeskClient(ProtocolOver(transport))
      .stamp(dataset, "t\xc3\xa9", bytes, false, 0, 0, fv::Color::RED, fv::Sample(), {}, {}, {}, {},
             {std::string("\0", 1), "plain"});
  // at(0) throws if no Request was recorded.
  const Brantel::CVariant request = Items(dataset, "Request").at(0);
  EXPECT_EQ(DatasetText(request.mapVal()["blob"]), "bin:\"a\\x00b\\xFF\"");
  // Each chunk gets its own kind: the one holding a NUL is recorded as bin, the plain one as str.
  EXPECT_EQ(DatasetText(request.mapVal()["chunks"]), "[bin:\"\\x00\", str:\"plain\"]");
  // Valid UTF-8 stays str, its non-ASCII bytes escaped only in the text form.
  EXPECT_EQ(DatasetText(request.mapVal()["text"]), "str:\"t\\xC3\\xA9\"");
  ASSERT_EQ(gateway.sink.calls.size(), 1u);
  // The handler receives all four bytes, so nothing is cut at the NUL.
  EXPECT_EQ(std::any_cast<pv::Desk_stamp_args>(gateway.sink.calls[0].args).blob, bytes);
}

}  // namespace

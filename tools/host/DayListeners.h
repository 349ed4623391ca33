#pragma once
// The host's listener and callbacks.
//
// Each keeps what it hears in itself, so a call that comes after a step gave
// up waiting touches nothing of the step.
//
// Threading: the modules call them on the host's main thread.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/Variant.h>
#include <Quorvane/ICommanderService.h>
#include <Quorvane/ISessionService.h>
#include <Selvidor/IDataService.h>

#include "DayValues.h"

namespace day {

// The dataset of a polled operation is 2000 plus its type; RECEIVE_MESSAGE is 26.
constexpr int kReceiveMessageOperation = 2000 + 26;

// One RECEIVE_MESSAGE operation as the host received it.
struct ReceivedMessage {
  long long revision = 0;
  std::string id, from, to, text, createdTime;
};

class SessionListener : public kavo::ISessionEvent {
 public:
  bool Update(Brantel::CDataSet& data) override {
    if (data.GetCommandId() == kReceiveMessageOperation) {
      const Brantel::CVariant message = data["message"];
      ReceivedMessage received;
      received.revision = data["revision"].int64Val();
      received.id = TextAt(message, "id");
      received.from = TextAt(message, "from");
      received.to = TextAt(message, "to");
      received.text = TextAt(message, "text");
      received.createdTime = TextAt(message, "createdTime");
      messages.push_back(received);
    }
    return true;
  }
  void OnSessionCreated(const char* mid) override {
    created = true;
    this->mid = mid != nullptr ? mid : "";
  }
  void OnSessionClosed(kavo::SessionCloseType reason) override { closeReasons.push_back(reason); }
  void OnSessionRecovering(int count) override { recoveries.push_back(count); }
  void OnSessionRecovered() override { ++recovered; }
  void OnSessionErrorOccured(int code) override { errors.push_back(code); }

  std::size_t CountOf(const std::string& id) const {
    return std::count_if(messages.begin(), messages.end(), [&](const ReceivedMessage& m) { return m.id == id; });
  }

  bool created = false;
  std::string mid;
  std::vector<int> closeReasons;
  std::vector<int> recoveries;
  int recovered = 0;  // recoveries that ended with the session back
  std::vector<int> errors;
  std::vector<ReceivedMessage> messages;
};

// The result of one command; every delivery is counted.
class CommandResult : public kavo::thrift::ICmdCallback {
 public:
  void OnCommandResult(kavo::CKavoDataSet& result) override {
    ++calls;
    commandId = result.GetCommandId();
    hasResponse = result.count("Response") > 0;
    response = hasResponse ? result["Response"] : Brantel::CVariant();
    failed = result.OptionalDataExists("thrift_err_code");
    httpStatus = result.OptionalDataExists("http_status_code") ? result.GetOptionalData("http_status_code").int32Val()
                                                                : -1;
    description = "command " + std::to_string(commandId);
    for (const char* key : {"thrift_err_code", "thrift_err_msg", "http_status_code", "brantel_err_code"})
      if (result.OptionalDataExists(key)) description += std::string(", ") + key + " " + Describe(result.GetOptionalData(key));
  }

  int calls = 0;
  int commandId = 0;
  bool hasResponse = false;
  bool failed = false;
  int httpStatus = -1;
  Brantel::CVariant response;
  std::string description;
};

// A transfer's progress as one line: redrawn in place on a terminal, written
// once at its end otherwise.
class ProgressLine : public Brantel::ICallback_2<std::string&, int> {
 public:
  ProgressLine(std::string label, std::size_t bytes) : label_(std::move(label)), bytes_(bytes) {}
  void call(std::string&, int percent) override {
    percents.push_back(percent);
    if (::isatty(STDOUT_FILENO)) Draw(percent, "\r");
  }
  // Ends the line: at 100% for a transfer that succeeded, else at its last
  // percent.
  void End(bool succeeded) {
    const int percent = succeeded ? 100 : percents.empty() ? 0 : percents.back();
    Draw(percent, ::isatty(STDOUT_FILENO) ? "\r" : "");
    std::printf("\n");
  }
  std::vector<int> percents;

 private:
  void Draw(int percent, const char* lead) {
    const int width = 30;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::printf("%s        %-9s [%s%s] %3d%% of %zu bytes", lead, label_.c_str(), std::string(filled, '#').c_str(),
                std::string(width - filled, '.').c_str(), percent, bytes_);
    std::fflush(stdout);
  }
  std::string label_;
  std::size_t bytes_;
};

class UploadResult : public Brantel::ICallback_2<int, std::string&> {
 public:
  void call(int code, std::string& oid) override {
    ++calls;
    this->code = code;
    this->oid = oid;
  }
  int calls = 0;
  int code = -1;
  std::string oid;
};

class DownloadResult : public Brantel::ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&> {
 public:
  void call(int status, int code, std::string& oid, std::string& path, Brantel::CDataSet&) override {
    ++calls;
    this->status = status;
    this->code = code;
    this->oid = oid;
    this->path = path;
  }
  int calls = 0;
  int status = -1;
  int code = -1;
  std::string oid;
  std::string path;
};

// The storage module's model of the received messages: one table.
class MessageModel : public kavo::IDataSerializer {
 public:
  std::string getTableVersion() override { return "1"; }
  std::string getTableName() override { return "received_messages"; }
  kavo::CRecordSet& getData() override { return data_; }
  kavo::CRecordSet& getUpdatedData() override { return updated_; }
  kavo::CRecordSet& getRemovedData() override { return removed_; }
  void updatePrimaryKey(long long oldKey, long long newKey) override { data_.updatePrimaryKey(oldKey, newKey); }

  void Add(const ReceivedMessage& message) {
    kavo::CRecord record;
    record.AddData("message_id", Brantel::CVariant(message.id));
    record.AddData("sender", Brantel::CVariant(message.from));
    record.AddData("receiver", Brantel::CVariant(message.to));
    record.AddData("text", Brantel::CVariant(message.text));
    record.AddData("revision", Brantel::CVariant(static_cast<int64_t>(message.revision)));
    data_.push_back(record);
    record.AddOptionalData(kavo::kInsertFlag, Brantel::CVariant(true));
    updated_.push_back(record);
  }

 private:
  kavo::CRecordSet data_, updated_, removed_;
};

}  // namespace day

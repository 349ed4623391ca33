#pragma once
// What the legacy manager's tests share: the object-storage test server of
// the file-transfer tests, a session service with a token answered through
// the host core (as the manager finds it), a listener that records what it
// hears on the main thread, and a callback recorder for information and
// configuration requests.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/DataSet.h>
#include <Quorvane/IFileTransManagerOld.h>
#include <ServiceId.h>

#include "HostServices.h"
#include "file_transfer_support.h"
#include "inert_session_service.h"
#include "transfer/FileTransManagerOld.h"

namespace file_transfer_test {

// A session service whose only state is the access token.
class TokenSessionService : public kavo::thrift::InertSessionService {
 public:
  const std::string& getAuthToken() const override { return token; }
  std::string token;
};

// Every report of the legacy manager, in order; `then` (when set) runs
// inside each report.
class TransferEvents : public kavo::IFileTransEvent {
 public:
  struct Completion {
    int result;
    std::string oid;
    int kind;
  };
  void OnFileTransProgress(const std::string& oid, int percent) override {
    progress.emplace_back(oid, percent);
    if (then) then();
  }
  void OnFileTransCompleted(int result, const std::string& oid, int kind) override {
    completions.push_back(Completion{result, oid, kind});
    if (then) then();
  }
  std::vector<std::pair<std::string, int>> progress;
  std::vector<Completion> completions;
  std::function<void()> then;
};

// Every call of an information or configuration callback.
struct InfoCall {
  std::string key;
  Brantel::CDataSet result;
  int Status() const { return result.GetOptionalData("http_status_code").int32Val(); }
};

class InfoRecorder {
 public:
  kavo::ObsInfoCallback Callback() {
    return [this](const std::string& key, Brantel::CDataSet& result) { calls.push_back(InfoCall{key, result}); };
  }
  std::vector<InfoCall> calls;
};

class LegacyManagerTest : public FileTransferTest {
 protected:
  static constexpr char kToken[] = "legacy-token";
  static constexpr char kUserId[] = "u0123";

  void SetUp() override {
    session_.token = kToken;
    core_.AddModuleRoute(kavo::kModuleKindCommunication, [this](const kavo::_SERVICE_ID& id) -> void* {
      return kavo::IsSameServiceId(id, kavo::thrift::IID_SESSION_SERVICE)
                 ? static_cast<kavo::thrift::ISessionService*>(&session_)
                 : nullptr;
    });
    FileTransferTest::SetUp();
    manager_.reset(new kavo::CFileTransManagerOld());
  }
  void TearDown() override {
    manager_.reset();
    FileTransferTest::TearDown();
    core_.ClearModuleRoutes();
  }

  // Runs the main loop until the listener heard `count` completions.
  bool WaitForCompletions(std::size_t count) {
    return RunUntil([&] { return events_.completions.size() >= count; });
  }
  // Runs the main loop until the manager has no request left.
  bool WaitUntilIdle() {
    return RunUntil([&] { return manager_->getSessionCount() == 0; });
  }

  TokenSessionService session_;
  TransferEvents events_;
  InfoRecorder info_;
  std::unique_ptr<kavo::CFileTransManagerOld> manager_;
};

}  // namespace file_transfer_test

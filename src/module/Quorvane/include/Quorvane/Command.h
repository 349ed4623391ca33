#pragma once
// The command contract that the command queue runs, the result dataset every
// command returns, the host's command callback and the worker types.
#include <memory>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>

namespace kavo {

// A command's result: a dataset under the command's id. A copy shares the
// data of the dataset it was made from.
class CKavoDataSet : public Brantel::CDataSet {
 public:
  CKavoDataSet() {}
  explicit CKavoDataSet(int commandId) : Brantel::CDataSet(commandId) {}
  CKavoDataSet(const Brantel::CDataSet& other) : Brantel::CDataSet(other) {}
  CKavoDataSet(const CKavoDataSet& other) = default;
  CKavoDataSet& operator=(const CKavoDataSet& other) = default;
  ~CKavoDataSet() override {}
};

namespace thrift {

// The host's callback of one command; called on the host's main thread with a
// copy of the command's result. Held by shared pointer; deleted through it.
class ICmdCallback {
 public:
  virtual void OnCommandResult(CKavoDataSet& result) = 0;

 protected:
  ~ICmdCallback() {}
};

// Which worker runs a command. Every value other than these three is served
// like kWorkerGeneral.
enum WorkerType : int {
  kWorkerDedicated = 0,  // the one dedicated worker
  kWorkerGeneral = 1,    // one of the two general workers
  kWorkerRest = 2,       // one of the two REST workers
};

// A queued command. Only execute must be defined; the defaults make a command
// that runs on the dedicated worker, needs an access token, has no callback
// and is never merged.
class ICommand {
 public:
  virtual ~ICommand() {}
  virtual WorkerType getWorkerType() { return kWorkerDedicated; }
  // The command passes its final result to its own callback.
  virtual bool isCustomCallback() { return false; }
  // The command may only run with an access token.
  virtual bool needAuth() { return true; }
  virtual std::shared_ptr<ICmdCallback> getCallback() { return std::shared_ptr<ICmdCallback>(); }
  // One more callback (mergeable commands collect them).
  virtual void addCallback(std::shared_ptr<ICmdCallback> callback) {}
  // Hands the final result to the command's callback or callbacks.
  virtual void executeCustomCallback(CKavoDataSet& result) {}
  virtual bool isMergeable() { return false; }
  // Runs the command on a worker thread with the worker's client, whose
  // request headers the worker has set; returns the result under the
  // command's id. Never throws: every failure is keys of the result
  // ("thrift_err_code" and "thrift_err_msg" when the call failed; REST
  // commands set "http_status_code" themselves). With a null client it makes
  // no request and returns at once the result under its id with only what
  // it records without a call: the command queue asks it so, on the main
  // thread, for the answer of a command it drops.
  virtual CKavoDataSet execute(Brantel::IHttpClient* client) = 0;
};

}  // namespace thrift
}  // namespace kavo

/*
 * Plays the client's day as one chain of steps and then tears down whatever the steps set up. Run
 * chains the steps with &&, so the first step that returns false skips every later one. End
 * releases the session, the transfer manager, both modules, the common library and the peers, each
 * only if it was reached, and repeated calls return the first result. Pass and Fail print the step
 * lines. RunUntil drives the core's loop while recording each change of session status for
 * Statuses.
 */
#include "Day.h"

#include <cstdio>

#include <Brantel/Brantel.h>

#include "DayRun.h"
#include "DayValues.h"
#include "transfer/FileTransManager.h"

namespace day {

// The first failing step ends the chain; RunDay still calls End afterwards, so teardown does not
// depend on how far the chain got.
bool Day::Run() {
  return PrepareFolders() && StartPeers() && InitialiseLibrary() && LoadModules() && PointAtThePeers() &&
         LogIn() && Poll() && SendMessage() && StoreMessages() && UploadAndDownload() && ReadTimeline() &&
         CheckForUpdate() && LogOut();
}

bool Day::End() {
  // Ending twice does nothing more and returns the first result.
  if (ended_) return endedOk_;
  ended_ = true;
  bool ok = true;
  if (session_ != nullptr) {
    // A day that failed half way may leave a session behind.
    if (session_->hasSession() || session_->getSessionStatus() != 0) session_->logout(kavo::SESSION_CLOSE_LOGOUT);
    // The listener is removed after the logout, so it can still hear the close; no later callback
    // reaches it.
    session_->removeSessionEventHandler(&listener_);
  }
  // The transfer manager is released while the communication module is still loaded, before that
  // module is finalised and unloaded.
  if (quorvane_.IsLoaded()) {
    kavo::CFileTransManagerFactory::releaseInstance();
    Pass("release the transfer manager", "the process-wide manager is deleted");
  }
  session_ = nullptr;
  commander_ = nullptr;
  std::string ended;
  // The storage module goes first: its data service logs out, then the module is finalised and
  // unloaded.
  if (selvidor_.IsLoaded()) {
    if (data_ != nullptr) data_->logout();
    data_ = nullptr;
    selvidor_.Finalize();
    selvidor_.Unload();
    ended += "libSelvidor, ";
  }
  if (quorvane_.IsLoaded()) {
    quorvane_.Finalize();
    // The core's module routes are cleared after finalising the module and before unloading it.
    core_.ClearModuleRoutes();
    quorvane_.Unload();
    ended += "libQuorvane, ";
  }
  // The common library is finalised last of the three, and only if it was initialised.
  if (libraryInitialised_) {
    Brantel::Finalize();
    Pass("finalise", ended + "the common library");
  }
  caFile_.reset();
  modulus_.reset();
  updateHost_.reset();
  // Only stopping the peers can make End fail; failed steps are reported by Run's result.
  if (gateway_.running()) ok = StopPeers() && ok;
  proxy_.reset();
  peer_.Stop();
  endedOk_ = ok;
  return ok;
}

void Day::Pass(const std::string& step, const std::string& what) {
  std::printf("  ok    %s: %s\n", step.c_str(), what.c_str());
  std::fflush(stdout);
}

bool Day::Fail(const std::string& step, const std::string& why) {
  std::printf("  FAIL  %s: %s\n", step.c_str(), why.c_str());
  std::fflush(stdout);
  return false;
}

// On every turn of the core's loop, the session status is noted before done is asked, so statuses
// that pass during a wait are kept. Each wait lasts at most stepTimeout.
bool Day::RunUntil(const std::function<bool()>& done) {
  return core_.RunUntil(
      [&] {
        NoteStatus();
        return done();
      },
      setup_.stepTimeout);
}

void Day::NoteStatus() {
  if (session_ == nullptr) return;
  const int status = session_->getSessionStatus();
  // Only changes are kept. For example, the statuses 0, 0, 1, 1, 0 are recorded as 0, 1, 0.
  if (statuses_.empty() || statuses_.back() != status) statuses_.push_back(status);
}

std::string Day::Statuses() const {
  std::string seen;
  for (int status : statuses_)
    seen += (seen.empty() ? "" : " -> ") + std::to_string(status) + " (" + StatusName(status) + ")";
  return seen;
}

}  // namespace day

int RunDay(const DaySetup& setup) {
  day::Day day(setup);
  const bool ran = day.Run();
  // The day's end runs even when Run failed, and the exit code is 0 only when both succeeded.
  return day.End() && ran ? 0 : 1;
}

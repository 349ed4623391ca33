/*
 * Every override returns a fixed answer: logins report failure, logout succeeds, hasSession
 * reports a session, and the getters hand out references or pointers to this object's own
 * default-constructed members, which stay valid only while the object lives.
 */
#pragma once
// A session service that does nothing: the base of the tests' doubles, which
// override only what their code under test calls. Commands sent to it are
// freed unrun.
#include <map>
#include <string>

#include <Brantel/ErrorInfo.h>
#include <Quorvane/ISessionService.h>

namespace kavo {
namespace thrift {

class InertSessionService : public ISessionService {
 public:
  void initialize(const std::string&, const std::string&) override {}
  bool login(const std::string&, const std::string&, bool, const std::string&) override { return false; }
  bool login(const std::string&) override { return false; }
  bool login(const std::string&, const std::string&) override { return false; }
  bool logout(SessionCloseType) override { return true; }
  Brantel::ERROR_INFO* getErrorInfo() override { return &m_error; }
  bool addSessionEventHandler(ISessionEvent*) override { return false; }
  void removeSessionEventHandler(ISessionEvent*) override {}
  bool hasSession() override { return true; }
  // Takes ownership of the command whatever the flags: it is deleted before returning false, so
  // the caller must not touch it after the call.
  bool sendCommand(ICommand* command, bool, bool) override {
    delete command;
    return false;
  }
  const SystemInfo& getSystemInfo() override { return m_systemInfo; }
  long long getCurentServerTime() override { return 0; }
  long long getServerTimeMilisecond() override { return 0; }
  int getSessionStatus() override { return 0; }
  void setAwayMode(bool) override {}
  void setRevisoin(long long) override {}
  long long getRevisoin() override { return 0; }
  // The three string getters all return the same empty member, so their references compare equal.
  const std::string& getAuthToken() const override { return m_empty; }
  const std::string& getPinCode() const override { return m_empty; }
  const std::string& getVerifier() const override { return m_empty; }
  void enableFenkEncryption(bool) override {}
  // Nothing here writes to the map, so it holds only what callers put in through this pointer, and
  // that persists across calls.
  std::map<std::string, int>* getCallHistory() override { return &m_history; }

 private:
  Brantel::ERROR_INFO m_error;
  SystemInfo m_systemInfo;
  std::string m_empty;
  std::map<std::string, int> m_history;
};

}  // namespace thrift
}  // namespace kavo

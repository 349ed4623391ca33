#pragma once
// The listener interfaces of the three sessions; the session service
// implements all three. Calls come on the host's main thread (the sessions
// post their results there through safe invokers).
#include <string>

#include <Brantel/DataSet.h>
#include <Quorvane/ISessionService.h>

namespace kavo {
namespace thrift {

class IAuthSessionEvent {
 public:
  // user id, access token, certificate
  virtual void OnAuthSessionCreated(const std::string& userId, const std::string& accessToken,
                                    const std::string& certificate) = 0;
  virtual void OnAuthSessionFailed(SessionCloseType reason) = 0;

 protected:
  ~IAuthSessionEvent() {}
};

class IPollingSessionEvent {
 public:
  virtual void OnPollingSessoinCreated() = 0;
  virtual void OnPollingSessionFailed(SessionCloseType reason) = 0;
  virtual void OnPollingSessionDataReceived(Brantel::CDataSet& data) = 0;
  virtual void OnPollingSessionRevisionUpdated(long long revision, long long globalRevision) = 0;
  virtual void OnPollingSessionAccessTokenUpdated(const std::string& token) = 0;
  virtual void OnPollingSessionConnectionInfoUpdated(int info) = 0;
  virtual void OnPollingSessionErrorOccured(int code) = 0;

 protected:
  ~IPollingSessionEvent() {}
};

class ICommandSessionEvent {
 public:
  virtual void OnCommandSessionFailed(SessionCloseType reason) = 0;
  virtual void OnCommandSessionDataReceived(Brantel::CDataSet& data) = 0;
  virtual void OnCommandSessionAccessTokenUpdated(const std::string& token) = 0;
  virtual void OnCommandSessionErrorOccured(int code) = 0;

 protected:
  ~ICommandSessionEvent() {}
};

}  // namespace thrift
}  // namespace kavo

#pragma once
// The REST commands' common part: one command is one HTTP request to a home
// or timeline host, run by a REST worker of the command queue with that
// worker's client. CRestApiCommandBase::execute does the whole exchange
// (language, channel token, server time, body or form fields, the request,
// the result dataset); a concrete command answers only what differs (id,
// URL, method, channel, record, form fields).
//
// Beside it, the helpers that reach the host through its core: channel ids
// and channel access tokens (also used by the file-transfer code), the
// accept language, the login server time, and the forced logout after the
// server reports that another device took over the session.
//
// Threading: execute and the helpers run on a REST worker thread, one
// command at a time per worker; they call the host's channel-token, timeline
// and session services from that thread. The forced logout is posted to the
// host's main thread. executeCustomCallback runs on the main thread.
#include <memory>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>
#include <Quorvane/Command.h>

#include "command/RestFields.h"

namespace kavo {

class IHostService;

namespace thrift {

// Which channel a REST command belongs to: its channel token, its
// "Content-Type" and whether its record travels as a JSON body.
enum RestChannelType : int {
  kRestChannelTimeline = 0,  // JSON body for POST
  kRestChannelMyHome = 1,    // form or query fields
};

// The request header with the login server time.
constexpr char kFirstLoginTimeHeader[] = "x-flt";
// Set to "GET" on a GET through the gateway API host.
constexpr char kForwardMethodHeader[] = "X-FHM";
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
// The language when the host has no timeline service.
constexpr char kDefaultAcceptLanguage[] = "en_US";
// Body codes of a REST reply.
constexpr int kRestUnauthorized = 401;
constexpr int kRestConflict = 409;

class CRestApiCommandBase : public ICommand {
 public:
  CRestApiCommandBase();
  ~CRestApiCommandBase() override;
  CRestApiCommandBase(const CRestApiCommandBase&) = delete;
  CRestApiCommandBase& operator=(const CRestApiCommandBase&) = delete;

  WorkerType getWorkerType() override { return kWorkerRest; }
  bool isCustomCallback() override { return m_spCallback != nullptr; }
  void executeCustomCallback(CKavoDataSet& result) override;
  // The exchange; never throws for a failed request. A null client gives a
  // result with the command id only.
  CKavoDataSet execute(Brantel::IHttpClient* client) override;

  virtual int getComandId() = 0;
  // The full request URL.
  virtual std::string getUrl() = 0;
  virtual Brantel::HTTP_METHOD getMethod() = 0;
  virtual RestChannelType getChannelType() = 0;
  // The request record: the JSON body of a timeline POST, and the "Request"
  // item of the result. Empty unless the command has one.
  virtual Brantel::CDataSet buildParameter();
  // Adds the command's form or query fields to the client.
  virtual void onAboutToRequest(Brantel::IHttpClient* client) {}
  // More of the record, added before it is stored as "Request".
  virtual void addUserData(Brantel::CDataSet& record) {}

  // The host's callback of this command; the command holds a share of it.
  void setCallback(std::shared_ptr<ICmdCallback> callback) { m_spCallback = std::move(callback); }

 protected:
  std::shared_ptr<ICmdCallback> m_spCallback;
};

// The row of a REST command: id, host getter and path of its URL, method.
struct RestRoute {
  int id;
  std::string (IHostService::*host)();
  const char* path;
  Brantel::HTTP_METHOD method;
};

// A command whose id, URL and method come from its row; the concrete class
// lists its fields once in describe, from which both the record and the
// form or query fields are made.
class CRestRoutedCommand : public CRestApiCommandBase {
 public:
  int getComandId() override { return m_route.id; }
  // buildTimelineUrl of the row's host, read now, and the row's path.
  std::string getUrl() override;
  Brantel::HTTP_METHOD getMethod() override { return m_route.method; }

 protected:
  explicit CRestRoutedCommand(const RestRoute& route) : m_route(route) {}
  virtual void describe(CRestFields& fields) {}

  const RestRoute m_route;
};

// The channel ids of a URL: the beta-stage id when the URL, lower-cased,
// contains "beta".
std::string getTimelineChannelId(const std::string& url);
std::string getMyHomeChannelId(const std::string& url);
// The host's token of a channel; "" when there is none (or no host).
std::string getChannelAccessToken(const std::string& channelId);
// Makes the host fetch a new token for the channel before its next use.
void eraseChannelAccessToken(const std::string& channelId);
// The host's language tag for REST requests; "en_US" without one.
std::string getTimelineAcceptLanguage();
// The session service's last server time in milliseconds as decimal text;
// "" when it is 0 or there is no session service.
std::string getLoginServerTimeStamp();
// Posts a logout with SESSION_CLOSE_UNAUTHORIZED to the host's main thread.
void processTimelineMultiDeviceLoginError();

}  // namespace thrift
}  // namespace kavo

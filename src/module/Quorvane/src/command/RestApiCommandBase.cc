/*
 * Carries out one command's HTTP exchange and supplies the host-service helpers it uses. execute
 * sets the language, content type and server-time headers, then looks up the channel token and
 * returns 401 at once when there is none. Otherwise it builds the record, sends it as a JSON body
 * only for a timeline POST, and runs a synchronous request into a local buffer. The parsed reply
 * becomes "Response" and the record becomes "Request". A body code of 409 posts a logout through a
 * safe invoker, and 401 erases the channel token.
 */
#include "command/RestApiCommandBase.h"

#include <sstream>

#include <boost/algorithm/string/predicate.hpp>

#include <Brantel/HttpResourceCache.h>
#include <Brantel/StringUtility.h>
#include <Quorvane/ISessionService.h>
#include <ServiceId.h>

#include "Quorvane.h"
#include "command/ResultKeys.h"
#include "host/HostConstants.h"
#include "host/HostService.h"
#include "session/SessionEvents.h"

namespace kavo {
namespace thrift {

namespace {

constexpr char kRequestItem[] = "Request";
constexpr char kCodeMember[] = "code";

// The beta-stage id when the URL contains "beta" in any letter case.
std::string ChannelIdOf(const std::string& url, const char* real, const char* beta) {
  // For example, a URL containing "BETA" selects the beta id.
  return boost::algorithm::icontains(url, "beta") ? beta : real;
}

IChannelTokenService* ChannelTokens() {
  return static_cast<IChannelTokenService*>(QueryHostService(kModuleKindHostService, IID_CHANNELTOKEN_SERVICE));
}

ISessionService* SessionService() {
  return static_cast<ISessionService*>(QueryHostService(kModuleKindCommunication, IID_SESSION_SERVICE));
}

// Whether the reply's text is a JSON object (an array or a scalar gives no
// members).
bool IsJsonObjectText(const std::string& text) {
  // Leading whitespace is skipped, and empty or all-whitespace text gives false.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{';
}

}  // namespace

CRestApiCommandBase::CRestApiCommandBase() {}

CRestApiCommandBase::~CRestApiCommandBase() {}

void CRestApiCommandBase::executeCustomCallback(CKavoDataSet& result) {
  if (m_spCallback) m_spCallback->OnCommandResult(result);
}

Brantel::CDataSet CRestApiCommandBase::buildParameter() { return Brantel::CDataSet(); }

CKavoDataSet CRestApiCommandBase::execute(Brantel::IHttpClient* client) {
  // The command id goes in first, so every early return still names its command.
  CKavoDataSet result(getComandId());
  if (client == nullptr) return result;

  const std::string url = getUrl();
  client->AddRequestHeader(Brantel::kHttpAcceptLanguage, getTimelineAcceptLanguage().c_str(), true);

  std::string channelId;
  // Every channel other than the timeline takes the MyHome channel id and form-data content type.
  if (getChannelType() != kRestChannelTimeline) {
    channelId = getMyHomeChannelId(url);
    client->AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeFormData, true);
  } else {
    channelId = getTimelineChannelId(url);
    client->AddRequestHeader(Brantel::kHttpContentType, kJsonContentType, true);
  }
  const std::string token = getChannelAccessToken(channelId);

  const std::string serverTime = getLoginServerTimeStamp();
  if (!serverTime.empty()) {
    client->AddRequestHeader(kFirstLoginTimeHeader, serverTime.c_str(), true);
  } else {
    // Removing the header keeps a value set for an earlier command on the same client from being
    // sent again.
    client->RemoveRequestHeader(kFirstLoginTimeHeader);
  }

  if (token.empty()) {
    // This returns before the record is built, so the result has no "Response" or "Request", and
    // the token is not erased.
    result.AddOptionalData(kHttpStatusKey, kRestUnauthorized);
    return result;
  }

  Brantel::CDataSet record = buildParameter();
  std::string json;
  record.ToJson(json);
  client->AddRequestHeader(Brantel::kXKavoChannelToken, token.c_str(), true);
  // Only a timeline POST carries the JSON body; MyHome fields are added in onAboutToRequest.
  if (getChannelType() == kRestChannelTimeline && getMethod() == Brantel::HTTP_METHOD_POST) {
    client->AddStreamParameter("", json.data(), static_cast<int>(json.size()));
  }

  // "X-FHM" marks a GET that goes through the gateway API host, and only that.
  const Brantel::HTTP_METHOD method = getMethod();
  // A substring test of the URL against the gateway API host.
  if (method == Brantel::HTTP_METHOD_GET &&
      url.find(CSingletonT<CHostService>::Instance()->getAPIHost()) != std::string::npos) {
    client->AddRequestHeader(kForwardMethodHeader, "GET", true);
  } else {
    client->RemoveRequestHeader(kForwardMethodHeader);
  }

  // The reply lands here for the length of this exchange only.
  std::stringbuf reply;
  client->SetOutputStream(&reply);
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  onAboutToRequest(client);
  const bool completed = client->Request(url.c_str(), method);
  // Clearing the stream before reply goes out of scope leaves the client holding no pointer to it.
  client->SetOutputStream(nullptr);

  Brantel::CDataSet response;
  if (completed) {
    const std::string text = reply.str();
    // Text that is not a JSON object leaves response empty, so "Response" is an empty map and the
    // code below reads 0.
    if (IsJsonObjectText(text)) response.FromJson(text.c_str());
    Brantel::CVariantMap members;
    response.ToVariantMap(members);
    result.AddData(kResponseKey, Brantel::CVariant(members));
  }

  // This runs after the request, so the extra data reaches only the stored record, never the body
  // already sent.
  addUserData(record);
  Brantel::CVariantMap request;
  record.ToVariantMap(request);
  result.AddData(kRequestItem, Brantel::CVariant(request));

  // The code comes from the reply body, not from the HTTP status. A missing code counts as 0 and
  // falls through to the client's response code.
  const int code = response.count(kCodeMember) ? response.GetAt(kCodeMember).int32Val() : 0;
  if (code == kRestConflict) {
    // The command queue takes a recorded 409 as final: the request is not
    // sent again, and the logout below happens once.
    result.AddOptionalData(kHttpStatusKey, kRestConflict);
    processTimelineMultiDeviceLoginError();
  } else if (code == kRestUnauthorized) {
    result.AddOptionalData(kHttpStatusKey, kRestUnauthorized);
    eraseChannelAccessToken(channelId);
  } else {
    result.AddOptionalData(kHttpStatusKey, client->GetResponseCode());
  }
  return result;
}

std::string CRestRoutedCommand::getUrl() {
  CHostService* hosts = CSingletonT<CHostService>::Instance();
  // The host is read on every call through the member pointer, so a changed host applies to the
  // next request.
  return CHostService::buildTimelineUrl((hosts->*m_route.host)(), m_route.path);
}

std::string getTimelineChannelId(const std::string& url) {
  return ChannelIdOf(url, kTimelineChannelId, kTimelineChannelId_Beta);
}

std::string getMyHomeChannelId(const std::string& url) {
  return ChannelIdOf(url, kMyHomeChannelId, kMyHomeChannelId_Beta);
}

std::string getChannelAccessToken(const std::string& channelId) {
  IChannelTokenService* tokens = ChannelTokens();
  return tokens ? tokens->GetChannelToken(channelId, boost::function1<void, std::string>()) : std::string();
}

void eraseChannelAccessToken(const std::string& channelId) {
  if (IChannelTokenService* tokens = ChannelTokens()) tokens->EraseChannelToken(channelId);
}

std::string getTimelineAcceptLanguage() {
  auto* timeline = static_cast<ITimelineService*>(QueryHostService(kModuleKindHostService, IID_TIMELINE_SERVICE));
  return timeline ? timeline->GetAcceptLanguage() : std::string(kDefaultAcceptLanguage);
}

std::string getLoginServerTimeStamp() {
  ISessionService* session = SessionService();
  const long long milliseconds = session ? session->getServerTimeMilisecond() : 0;
  // A time of 0 is treated as unknown, so the header is omitted.
  return milliseconds != 0 ? Brantel::num_to_str(milliseconds) : std::string();
}

void processTimelineMultiDeviceLoginError() {
  // Delivered once on the main thread; deletes its invoker and itself there.
  class __logout_safeinvoker_event final : public ISafeInvokerEvent {
   public:
    void OnSafeProc(void*) override {
      if (ISessionService* session = SessionService()) {
        // A session that handles command-session events is told of the failure instead of being
        // logged out directly.
        if (auto* listener = dynamic_cast<ICommandSessionEvent*>(session)) {
          listener->OnCommandSessionFailed(SESSION_CLOSE_UNAUTHORIZED);
        } else {
          session->logout(SESSION_CLOSE_UNAUTHORIZED);
        }
      }
      delete m_pInvoker;
      delete this;
    }
    ISafeInvoker* m_pInvoker = nullptr;
  };

  // Without the host core or an invoker factory, the logout is dropped.
  if (GetHostCore() == nullptr) return;
  auto* factory = static_cast<ISafeInvokerFactory*>(QueryHostService(kModuleKindHost, IID_SAFE_INVOKER_FACTORY));
  if (factory == nullptr) return;
  auto* event = new __logout_safeinvoker_event;
  event->m_pInvoker = factory->CreateSafeInvoker(event);
  if (event->m_pInvoker == nullptr) {
    // Nothing will deliver it.
    delete event;
    return;
  }
  // After this call the function no longer touches the event or the invoker; OnSafeProc deletes
  // both.
  event->m_pInvoker->Invoke(nullptr);
}

}  // namespace thrift
}  // namespace kavo

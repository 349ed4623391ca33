#include "HostServices.h"

namespace host {

std::string CChannelTokenService::GetChannelToken(const std::string& channelId,
                                                  boost::function1<void, std::string> completion) {
  if (channelId.empty()) return std::string();
  std::string token;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::string& slot = m_tokens[channelId];
    if (slot.empty()) slot = "ct." + channelId + "." + std::to_string(++m_issued);
    token = slot;
  }
  if (completion) completion(token);
  return token;
}

void CChannelTokenService::EraseChannelToken(const std::string& channelId) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_tokens.erase(channelId);
}

std::string CTimelineService::GetAcceptLanguage() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_language;
}

void CTimelineService::SetAcceptLanguage(const std::string& tag) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_language = tag;
}

}  // namespace host

/*
 * Keeps one token per channel and the accept-language tag, each object behind its own mutex.
 * Tokens are made on first request from a counter that never goes back, so the token issued after
 * an erase differs from the one before.
 */
#include "HostServices.h"

namespace host {

std::string CChannelTokenService::GetChannelToken(const std::string& channelId,
                                                  boost::function1<void, std::string> completion) {
  if (channelId.empty()) return std::string();
  std::string token;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_withheld.count(channelId) != 0) return std::string();
    std::string& slot = m_tokens[channelId];
    // Example: the first request for "c1" gives "ct.c1.1"; after EraseChannelToken("c1") the next
    // request gives "ct.c1.N", where N is the next count.
    if (slot.empty()) slot = "ct." + channelId + "." + std::to_string(++m_issued);
    token = slot;
  }
  // The completion runs outside the lock; for an empty or withheld channel it is not called at
  // all.
  if (completion) completion(token);
  return token;
}

void CChannelTokenService::EraseChannelToken(const std::string& channelId) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_tokens.erase(channelId);
  m_erased.push_back(channelId);
}

void CChannelTokenService::Withhold(const std::string& channelId, bool withheld) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (withheld) {
    m_withheld.insert(channelId);
  } else {
    m_withheld.erase(channelId);
  }
}

std::vector<std::string> CChannelTokenService::Erased() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_erased;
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

#pragma once
// The host's channel-token and timeline services. Callable from any thread.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreService.h"

namespace host {

// Hands out one token per channel until it is erased; the next request after
// an erase gets a fresh token. A channel id of "" has no token, nor has a
// channel the host was told to withhold (as when the user is not signed up
// for it).
class CChannelTokenService : public kavo::IChannelTokenService {
 public:
  std::string GetChannelToken(const std::string& channelId,
                              boost::function1<void, std::string> completion) override;
  void EraseChannelToken(const std::string& channelId) override;

  void Withhold(const std::string& channelId, bool withheld);
  // The channel ids erased so far, in order.
  std::vector<std::string> Erased() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_tokens;
  std::set<std::string> m_withheld;
  std::vector<std::string> m_erased;
  unsigned long long m_issued = 0;
};

class CTimelineService : public kavo::ITimelineService {
 public:
  std::string GetAcceptLanguage() override;
  void SetAcceptLanguage(const std::string& tag);

 private:
  std::mutex m_mutex;
  std::string m_language = "en-US";
};

}  // namespace host

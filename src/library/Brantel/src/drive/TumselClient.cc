// The cloud-drive client.
#include <Brantel/TumselClient.h>

#include <Brantel/HttpClient.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include <cctype>
#include <sstream>

namespace Brantel {

namespace {

// A cms domain shorter than this is no server name and keeps the base URL.
constexpr std::size_t kMinimumCmsDomain = 7;
// These limits are checked by IsHostName on the host text without its port, and by IsLabel on each
// part between dots.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

// Collects the answer's bytes.
class CAnswerBuffer : public std::streambuf {
 public:
  const std::string& str() const { return m_text; }

 protected:
  // Answers are small JSON objects; anything beyond 16 MiB is no answer.
  static constexpr std::size_t kMaxAnswer = 16u << 20;

  // A chunk that would push the text past kMaxAnswer is refused whole by returning 0. The stream
  // then treats the write as failed, and the text stays below the cap.
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    if (n <= 0 || m_text.size() + static_cast<std::size_t>(n) > kMaxAnswer) return 0;
    m_text.append(p, static_cast<std::size_t>(n));
    return n;
  }
  // An end-of-file value is passed as success, as the streambuf contract requires. A single
  // character past the cap is refused.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (m_text.size() >= kMaxAnswer) return traits_type::eof();
    m_text.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::string m_text;
};

// A label is 1 to 63 letters, digits or hyphens, with no hyphen at either end. For example,
// "cms-1" passes, while "-cms" and "a_b" do not.
bool IsLabel(const std::string& label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

}  // namespace

// An optional port follows the first colon and must be 1 to 5 digits with a value from 1 to 65535.
// For example, "cms.host.net:8080" passes. "a..b", a trailing dot and anything with a second colon
// fail, because each creates an empty or invalid label.
bool CTumselClient::IsHostName(const std::string& text) {
  std::string host = text;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    // stoi cannot throw here, because the text is at most five digits.
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) return false;
    host = text.substr(0, colon);
  }
  if (host.empty() || host.size() > kMaxHostName) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    // When no dot is left, npos takes the rest of the host as the last label.
    const std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!IsLabel(label)) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

CTumselClient::CTumselClient()
    : m_strBaseUrl(TUMSEL_ADDR), m_nResultCode(0), m_bConnected(false),
      m_pHttpClient(CHttpClientFactory::CreateHttpClient()) {
  m_pHttpClient->AddRequestHeader(kTumselSvcTypeHeader, kTumselSvcType, true);
  m_pHttpClient->SetTimeout(kTumselTimeout);
}

CTumselClient::~CTumselClient() {
  // The output stream is detached before the client is deleted, so the client is not destroyed
  // while it still holds a stream pointer.
  m_pHttpClient->SetOutputStream(nullptr);
  delete m_pHttpClient;
}

void CTumselClient::UpdateCookies(const char* cookies) {
  if (cookies != nullptr) m_pHttpClient->SetCookies(cookies);
}

void CTumselClient::SetTumselAddress(const char* url) {
  if (url != nullptr) m_strBaseUrl = url;
}

// names and values are parallel arrays of count entries. The result is true when the request
// succeeded and the answer parsed as JSON, whatever the server's result code. The code and message
// are stored in members only in that case and are otherwise left unchanged.
bool CTumselClient::_Post(const char* operation, const std::string* names, const std::string* values, int count,
                          CDataSet& result) {
  CAnswerBuffer answer;
  m_pHttpClient->SetOutputStream(&answer);
  for (int i = 0; i < count; ++i) {
    // The form body is written as given, so every value is encoded here.
    m_pHttpClient->AddParameter(names[i].c_str(), encode_url(values[i].c_str()).c_str(), HTTP_PARAM_TEXT);
  }
  const std::string url = m_strBaseUrl + "/" + operation + ".tumsel";
  const bool ok = m_pHttpClient->Request(url.c_str(), HTTP_METHOD_POST);
  // The output stream is detached before answer, a local object, goes out of scope.
  m_pHttpClient->SetOutputStream(nullptr);
  // Parameters of a request that never started are dropped as well.
  m_pHttpClient->Close(false);
  if (!ok || !result.FromJson(answer.str().c_str())) return false;
  m_nResultCode = result[TUMSEL_RESULT_CODE].int32Val();
  m_strResultMessage = result[TUMSEL_MESSAGE].toString();
  return true;
}

// The cookies are set before the request, so they are sent with it. m_strUserId is stored once any
// answer parses, even if the server then reports an error. m_bConnected is set only at the end and
// is never cleared by a failed attempt.
bool CTumselClient::Connect(const char* userId, const char* cookies) {
  if (userId == nullptr || cookies == nullptr) return false;
  m_pHttpClient->SetCookies(cookies);
  const std::string names[] = {"userid"};
  const std::string values[] = {userId};
  CDataSet answer;
  if (!_Post("GetRegisterUserInfo", names, values, 1, answer)) return false;
  m_strUserId = userId;
  if (m_nResultCode != 0) return false;

  CVariant& value = answer[TUMSEL_RESULT_VALUE];
  // The result value must be a non-empty tree of members.
  if (value.GetVariantType() != VDT_TREE || value.mapVal().empty()) return false;
  CVariantMap& members = value.mapVal();
  const int32_t useridx = members["useridx"].int32Val();
  // A user index of 0 counts as missing, and the local code kTumselNoUserIndex replaces the
  // server's result code.
  if (useridx == 0) {
    m_nResultCode = kTumselNoUserIndex;
    return false;
  }
  m_userInfo.useridx = useridx;
  m_userInfo.setidx = members["setidx"].int32Val();
  m_userInfo.cmsdomain = members["cmsdomain"].toString();
  if (m_userInfo.cmsdomain.size() >= kMinimumCmsDomain) {
    // The base URL receives the user's cookies: only a host name may become it.
    if (IsHostName(m_userInfo.cmsdomain)) {
      m_strBaseUrl = std::string("http://") + m_userInfo.cmsdomain;
    } else {
      BRANTEL_LOG(5, "cmsdomain is not a host name, base kept : %s", m_strBaseUrl.c_str());
    }
  }
  m_bConnected = true;
  return true;
}

// Operations run only after a successful Connect, and only while the client still holds non-empty
// cookies.
bool CTumselClient::_IsReady() const { return m_bConnected && !m_pHttpClient->GetCookies().empty(); }

bool CTumselClient::_Operation(const char* operation, const char* orgresource, const char* dstresource,
                               CDataSet& result) {
  if (!_IsReady()) return false;
  // There are four slots: the two user fields always come first, followed by up to two resources.
  // For example, Copy sends userid, useridx, orgresource and dstresource.
  std::string names[4] = {"userid", "useridx"};
  std::string values[4] = {m_strUserId, num_to_str(static_cast<long long>(m_userInfo.useridx))};
  int count = 2;
  if (orgresource != nullptr) {
    names[count] = "orgresource";
    values[count++] = orgresource;
  }
  if (dstresource != nullptr) {
    names[count] = "dstresource";
    values[count++] = dstresource;
  }
  if (!_Post(operation, names, values, count, result)) return false;
  // The operation succeeds only when the answer both arrived and carried result code 0.
  return m_nResultCode == 0;
}

bool CTumselClient::GetList(const char* path, CDataSet& result) {
  if (path == nullptr) return false;
  return _Operation("GetList", path, nullptr, result);
}

bool CTumselClient::GetDiskSpace(CDataSet& result) { return _Operation("GetDiskSpace", nullptr, nullptr, result); }

// The new path is sent as dstresource, while the read and delete operations send it as
// orgresource.
bool CTumselClient::MakeDirectory(const char* path) {
  if (path == nullptr) return false;
  CDataSet answer;
  return _Operation("MakeDirectory", nullptr, path, answer);
}

bool CTumselClient::Delete(const char* path) {
  if (path == nullptr) return false;
  CDataSet answer;
  return _Operation("DoDelete", path, nullptr, answer);
}

// This makes the same GetProperty request as GetFileInfo but discards the answer, so only success
// counts.
bool CTumselClient::IsValidPath(const char* path) {
  if (path == nullptr) return false;
  CDataSet answer;
  return _Operation("GetProperty", path, nullptr, answer);
}

bool CTumselClient::GetFileInfo(const char* path, CDataSet& result) {
  if (path == nullptr) return false;
  return _Operation("GetProperty", path, nullptr, result);
}

bool CTumselClient::Copy(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return false;
  CDataSet answer;
  return _Operation("DoCopy", source, target, answer);
}

bool CTumselClient::Move(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return false;
  CDataSet answer;
  return _Operation("DoMove", source, target, answer);
}

}  // namespace Brantel

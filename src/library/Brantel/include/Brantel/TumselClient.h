#pragma once
// Client of the cloud-drive web service: signs a user in with the web
// cookies the client application holds, then lists folders, reports disk
// space, reads file properties, and creates, deletes, copies and moves
// entries. Every operation is one synchronous form POST to
// "<base>/<operation>.tumsel" carrying the header "TumselSvcType" and the
// cookies; the answer is a JSON object with "resultcode" (0 for success),
// "message" and, for some operations, "resultvalue".
//
// Every form value is URL-encoded (letters and digits kept, a blank as "+",
// every other byte as "%XX"). After sign-in the requests go to the user's
// own content server, named by the answer's "cmsdomain": it is taken only
// when it is a plain host name (with an optional port), since the user's
// cookies follow the base URL.
//
// Ownership: the object owns its HTTP client. Threading: no lock; one thread
// at a time uses an object; each call blocks for one HTTP exchange.
#include <Brantel/DataSet.h>
#include <Brantel/Export.h>

#include <cstdint>
#include <string>

namespace Brantel {

class IHttpClient;

// The default service base URL (no trailing "/").
inline constexpr char TUMSEL_ADDR[] = "http://drive.kavo.example";
inline constexpr char TUMSEL_RESULT_CODE[] = "resultcode";
inline constexpr char TUMSEL_MESSAGE[] = "message";
inline constexpr char TUMSEL_RESULT_VALUE[] = "resultvalue";
inline constexpr char kTumselSvcTypeHeader[] = "TumselSvcType";
inline constexpr char kTumselSvcType[] = "ZUV/VESPRATOK-FILE Ver 1.0";
// Result code of a sign-in whose answer carries no user index.
inline constexpr int kTumselNoUserIndex = 28;
// Seconds of the HTTP client's time-out.
inline constexpr int kTumselTimeout = 5;

struct BRANTEL_API USER_INFO {
  int32_t useridx = 0;
  int32_t setidx = 0;
  std::string cmsdomain;
};

class BRANTEL_API CTumselClient {
 public:
  CTumselClient();
  virtual ~CTumselClient();
  CTumselClient(const CTumselClient&) = delete;
  CTumselClient& operator=(const CTumselClient&) = delete;

  // Signs in: false for a null argument, a failed exchange, an answer that is
  // not JSON, a non-zero "resultcode", or one without "resultvalue" members;
  // useridx 0 gives false with result code 28. A later failure keeps an
  // earlier success.
  bool Connect(const char* userId, const char* cookies);
  // The following return false without any request for a null path, before
  // a successful Connect, and while the client has no cookies; otherwise
  // true exactly when the answer's "resultcode" is 0.
  bool GetList(const char* path, CDataSet& result);
  bool GetDiskSpace(CDataSet& result);
  bool MakeDirectory(const char* path);
  bool Delete(const char* path);
  bool IsValidPath(const char* path);
  bool GetFileInfo(const char* path, CDataSet& result);
  bool Copy(const char* source, const char* target);
  bool Move(const char* source, const char* target);

  USER_INFO* GetUserInfo() { return &m_userInfo; }
  bool IsConnected() const { return m_bConnected; }
  int GetResultCode() const { return m_nResultCode; }
  const char* GetResultMessage() const { return m_strResultMessage.c_str(); }
  // Passes the cookie text to the HTTP client (merged by name; "" removes all).
  void UpdateCookies(const char* cookies);
  void SetTumselAddress(const char* url);
  const std::string& GetTumselAddress() const { return m_strBaseUrl; }

  // True for a host name (letters, digits and hyphens in dot-separated
  // labels, or a dotted IPv4 address), optionally followed by ":" and a
  // port from 1 to 65535; nothing else (no scheme, user, path or blank).
  static bool IsHostName(const std::string& text);

 private:
  // One POST of the parameters (name, raw value) to "<base>/<name>.tumsel";
  // the answer into result. False when the exchange fails or the answer is
  // not JSON (result code and message kept).
  bool _Post(const char* operation, const std::string* names, const std::string* values, int count,
             CDataSet& result);
  // The common path of the operations after Connect.
  bool _Operation(const char* operation, const char* orgresource, const char* dstresource, CDataSet& result);
  bool _IsReady() const;

  std::string m_strBaseUrl;
  std::string m_strUserId;
  USER_INFO m_userInfo;
  int32_t m_nResultCode;
  std::string m_strResultMessage;
  bool m_bConnected;
  IHttpClient* m_pHttpClient;
};

}  // namespace Brantel

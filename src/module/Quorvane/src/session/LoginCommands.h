#pragma once
// The five commands of the authentication session: the RSA key request, the
// identity credential login, the two verifier logins and the server-side
// logout. Each makes one call of the talk service through a client made by
// createThriftClient and returns its result under its command id, with the
// optional data "http_status_code" of the exchange.
//
// Threading: a command is filled on the host's main thread and then run on
// the authentication session's task thread; the session gives each run a
// copy of the login commands made when the run was queued, so that a command
// being run is never written at the same time. The logout command is run in
// place: its token and its own client are guarded for the main thread's
// writes (setToken, closeClient) during a run.
#include <cstdint>
#include <mutex>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>
#include <Quorvane/Command.h>

#include "protocol/gateway_types.h"

namespace kavo {

// The name of the session key in the RSA key request's answer.
inline constexpr char kAuthSessionKey[] = "sessionKey";

namespace thrift {

using bramso::thriftv1::IdentityProvider;

// The service path of the login calls, and of the logout.
inline constexpr char kLoginPath[] = "/api/v4/TalkService.do";
inline constexpr char kLogoutPath[] = "/S4";

// The identity provider of an identifier: KAVO for one with "@" (an e-mail
// address), PELOX_KR for any other.
IdentityProvider::type IdentityProviderOf(const std::string& identifier);

// A password kept as its characters at even positions (0, 2, 4, ...) and its
// characters at odd positions, so that it is never held in one piece.
struct SplitPassword {
  std::string even;
  std::string odd;

  SplitPassword() {}
  explicit SplitPassword(const std::string& password);
  std::string join() const;
  void clear();
};

class CRsaKeyInfo : public ICommand {
 public:
  static constexpr int kCommandId = 11008;

  CRsaKeyInfo() : m_provider(IdentityProvider::PELOX_KR) {}
  void setIdentityProvider(IdentityProvider::type provider) { m_provider = provider; }
  IdentityProvider::type getIdentityProvider() const { return m_provider; }

  // getRSAKeyInfo(provider); "Response" = the RSAKey map.
  CKavoDataSet execute(Brantel::IHttpClient* client) override;

 private:
  IdentityProvider::type m_provider;
};

class CLoginWithIdentityCredentialForCertificate : public ICommand {
 public:
  static constexpr int kCommandId = 11007;
  // The longest text of the credential block: its length goes in one byte.
  static constexpr std::size_t kMaxCredentialText = 255;

  // The access location sent with the login; Brantel::query_ipv4 unless a
  // test set another (tests must not resolve this machine's host name).
  using AccessLocationQuery = std::string (*)();
  static void setAccessLocationQuery(AccessLocationQuery query);

  CLoginWithIdentityCredentialForCertificate();

  // Stores the login: the password is kept split, the key is the "Response"
  // map of the RSA key request. False when the key and the texts cannot make
  // a credential (a part of the key missing, empty or not hexadecimal, a
  // text longer than kMaxCredentialText, a block too long for the key): the
  // login must then not be sent.
  bool initialize(IdentityProvider::type provider, const std::string& userId, const std::string& password,
                  const Brantel::CDataSet& key, bool keepLoggedIn, const std::string& systemName,
                  const std::string& certificate);

  // loginWithIdentityCredentialForCertificate with the key's name and the
  // credential; "Response" = the LoginResult map. When no credential can be
  // made nothing is sent: "thrift_err_code" -1 with the reason.
  CKavoDataSet execute(Brantel::IHttpClient* client) override;

  // The credential block before encryption: the session key, the user id and
  // the password, each behind one byte holding its length. Empty when a text
  // is longer than kMaxCredentialText.
  static std::string credentialBlock(const std::string& sessionKey, const std::string& userId,
                                     const std::string& password);

 private:
  // The key's name and the credential: the block encrypted under the key
  // (PKCS#1 v1.5), in lower-case hexadecimal. False, with the reason, when
  // the key or the texts make none.
  bool __extractKeyInfo(std::string* keyName, std::string* credential, std::string* why) const;

  IdentityProvider::type m_provider;
  std::string m_strUserId;
  SplitPassword m_password;
  std::string m_strSystemName;
  std::string m_strCertificate;
  bool m_bKeepLoggedIn;
  Brantel::CDataSet m_key;
};

class CLoginWithVerifier : public ICommand {
 public:
  static constexpr int kCommandId = 11000;

  void setVerifier(const std::string& verifier) { m_strVerifier = verifier; }
  const std::string& getVerifier() const { return m_strVerifier; }

  // loginWithVerifier(verifier); "Response" = {"returnData": the token}.
  CKavoDataSet execute(Brantel::IHttpClient* client) override;

 private:
  std::string m_strVerifier;
};

class CLoginWithVerifierForCertificate : public ICommand {
 public:
  static constexpr int kCommandId = 11006;

  // first: kept, never sent; second: the verifier.
  void setTexts(const std::string& first, const std::string& verifier) {
    m_strFirst = first;
    m_strVerifier = verifier;
  }
  const std::string& getFirst() const { return m_strFirst; }
  const std::string& getVerifier() const { return m_strVerifier; }

  // loginWithVerifierForCertificate(verifier); "Response" = the LoginResult map.
  CKavoDataSet execute(Brantel::IHttpClient* client) override;

 private:
  std::string m_strFirst;
  std::string m_strVerifier;
};

// The server-side logout, through a client of its own (the session's client
// is ignored): 5 s time-out, synchronous, "X-Kavo-Access" = its token.
class CLogout : public ICommand {
 public:
  static constexpr int kCommandId = 11005;
  static constexpr int kTimeoutSeconds = 5;

  CLogout() {}
  CLogout(const CLogout&) = delete;
  CLogout& operator=(const CLogout&) = delete;

  // Main thread; safe while execute runs.
  void setToken(const std::string& token);
  void clearToken() { setToken(std::string()); }
  // Closes its own client by force (ends a logout in progress). Any thread.
  void closeClient();

  // logout() on the path "/S4" with the token taken when it starts.
  CKavoDataSet execute(Brantel::IHttpClient* ignored) override;

 private:
  std::mutex m_mutex;  // over m_strToken
  std::string m_strToken;
  Brantel::CHttpClient m_client;
};

}  // namespace thrift
}  // namespace kavo

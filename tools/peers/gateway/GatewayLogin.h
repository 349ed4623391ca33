#pragma once
// The login roads of the test gateway: the RSA key of the identity login, the
// identity login that decrypts and checks its credential, the verifier logins,
// the server time, the profile and the server-side logout.
//
// The identity login's credential is the hexadecimal text of an RSA
// ciphertext (PKCS#1 v1.5, under the key that getRSAKeyInfo gave out) of
// three texts, each preceded by one byte holding its length: the session key
// that getRSAKeyInfo gave out, the user id and the password. The gateway
// decrypts it with its private key and accepts it when the identifier sent is
// the key's name, the session key is one it issued and the user id and
// password are a user's. Anything else is answered with a TalkException of
// code 18 (INVALID_IDENTITY_CREDENTIAL); an unknown verifier with code 1
// (AUTHENTICATION_FAILED).
//
// The object sets itself as the default answer of those methods on the
// gateway (which must serve the talk service: RegisterGatewayServices).
// Answers queued on the gateway for a method come first, so a test scripts
// failures on top of the roads.
//
// Threads: answers are made on the gateway's connection threads; every
// member may be called from any thread. The object must outlive the
// gateway's serving: stop or destroy the gateway first.
#include <any>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "GatewayCrypto.h"
#include "TestGateway.h"
#include "stock/gateway_types.h"

namespace testing_peers {

class GatewayLogin {
 public:
  // What one identity login brought.
  struct Credential {
    bool ok = false;   // decrypted, read, and key name, session key, user and password matched
    std::string why;   // why not; empty when ok
    int provider = 0;  // the identityProvider argument
    std::string key_name;  // the identifier argument
    // The three texts of the decrypted block.
    std::string session_key, user_id, password;
    bool keep_logged_in = false;
    std::string access_location, system_name, certificate;
  };

  explicit GatewayLogin(TestGateway& gateway);
  GatewayLogin(const GatewayLogin&) = delete;
  GatewayLogin& operator=(const GatewayLogin&) = delete;

  // The identity login accepts `identifier` with `password` and answers a
  // LoginResult of type 1 (SUCCESS) with `token` and `certificate`.
  void AddUser(const std::string& identifier, const std::string& password, const std::string& token,
               const std::string& certificate);
  // Once its credential checks out, the identity login of `identifier`
  // answers `result` instead.
  void SetLoginResult(const std::string& identifier, const stock::thriftv1::LoginResult& result);
  // loginWithVerifier(verifier) answers `token`; loginWithVerifierForCertificate
  // (verifier) a LoginResult of type 1 with `token` and `certificate`.
  void AddVerifier(const std::string& verifier, const std::string& token, const std::string& certificate);
  // getServerTime's answer, in milliseconds (default 1700000000000).
  void SetServerTime(int64_t milliseconds);
  // getProfile's answer (default: mid "u-login", display name "Login User").
  void SetProfile(const stock::thriftv1::Profile& profile);
  stock::thriftv1::Profile Profile() const;

  // Each identity login, in order of arrival.
  std::vector<Credential> Credentials() const;
  // The key that getRSAKeyInfo gives for `provider`: its name, the modulus
  // and the exponent as hexadecimal text, and a session key (the one most
  // recently issued for that provider, or a new one).
  stock::thriftv1::RSAKey Key(int provider);
  // The "X-Kavo-Access" header of each logout call, in order.
  std::vector<std::string> LogoutTokens() const;

 private:
  struct User {
    std::string password, token, certificate;
  };

  stock::thriftv1::RSAKey IssueKey(int provider);
  stock::thriftv1::RSAKey MakeKey(int provider, const std::string& session_key) const;
  Credential ReadCredential(int provider, const std::string& identifier, const std::string& credential);
  std::any IdentityLogin(const GatewayCall& call);
  std::any VerifierLogin(const GatewayCall& call, bool for_certificate);

  const GatewayKeyPair key_pair_;
  mutable std::mutex mu_;
  std::map<std::string, User> users_;
  std::map<std::string, stock::thriftv1::LoginResult> results_;
  std::map<std::string, User> verifiers_;  // verifier -> token, certificate
  std::map<int, std::string> last_session_key_;
  std::set<std::string> issued_session_keys_;
  std::vector<Credential> credentials_;
  std::vector<std::string> logout_tokens_;
  int64_t server_time_ = 1700000000000;
  stock::thriftv1::Profile profile_;
  uint64_t issued_ = 0;
};

}  // namespace testing_peers

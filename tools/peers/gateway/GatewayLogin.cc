/*
 * Plays the login side of the talk service for tests, answering getRSAKeyInfo, the identity and
 * verifier logins, getServerTime, getProfile and logout from state that a test fills in. The
 * constructor registers lambdas on the gateway that call back into this object. They run on the
 * gateway's threads, so every shared map, list and counter is read or written under `mu_`. An
 * identity login first needs a session key from IssueKey. Its hex credential is then RSA-decrypted
 * with key_pair_, parsed into three texts by ReadCredential, checked against the issued keys and
 * the users, and recorded in credentials_ whether or not it passes.
 */
#include "GatewayLogin.h"

#include <openssl/rand.h>

#include <cctype>
#include <utility>

#include "stock/TalkService.h"

namespace testing_peers {

namespace stock_tv = stock::thriftv1;

namespace {

// The TalkException codes used for refusals, as the header describes them.
constexpr int kInvalidIdentityCredential = 18;
constexpr int kAuthenticationFailed = 1;

// Builds a Thrift result that carries only its exception. The __isset flags mark the code, the
// reason and the exception itself as present.
template <class Result>
std::any Refused(int code, const std::string& reason) {
  Result result;
  result.e.code = static_cast<stock_tv::ErrorCode::type>(code);
  result.e.reason = reason;
  result.e.__isset.code = true;
  result.e.__isset.reason = true;
  result.__isset.e = true;
  return result;
}

// Builds a Thrift result that carries only its success value, with its __isset flag raised.
template <class Result, class Value>
std::any Success(Value value) {
  Result result;
  result.success = std::move(value);
  result.__isset.success = true;
  return result;
}

// Takes upper- or lower-case digits, so "0aFf" gives the bytes 0a ff. An odd length or any other
// character fails. `out` may then hold a partial result.
bool HexToBytes(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Makes hex text of random bytes, two digits per byte, so 8 bytes give 16 characters.
std::string RandomText(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(bytes));
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : raw) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 15]);
  }
  return text;
}

// For example, provider 2 gives "login-key-2". ReadCredential requires the identifier sent to
// equal this name.
std::string KeyName(int provider) { return "login-key-" + std::to_string(provider); }

}  // namespace

// Every object generates its own RSA key, so the modulus differs from one run to the next. A
// client has to take it from getRSAKeyInfo.
GatewayLogin::GatewayLogin(TestGateway& gateway) : key_pair_(GatewayKeyPair::Generate()) {
  profile_.mid = "u-login";
  profile_.displayName = "Login User";
  profile_.__isset.mid = profile_.__isset.displayName = true;

  // If the arguments cannot be read, provider 0 is used.
  gateway.SetAnswer("getRSAKeyInfo", GatewayAnswer::Computed([this](const GatewayCall& call) -> std::any {
    const auto* args = call.ArgsAs<stock_tv::TalkService_getRSAKeyInfo_args>();
    return Success<stock_tv::TalkService_getRSAKeyInfo_result>(IssueKey(args ? args->provider : 0));
  }));
  gateway.SetAnswer("loginWithIdentityCredentialForCertificate",
                    GatewayAnswer::Computed([this](const GatewayCall& call) { return IdentityLogin(call); }));
  gateway.SetAnswer("loginWithVerifier",
                    GatewayAnswer::Computed([this](const GatewayCall& call) { return VerifierLogin(call, false); }));
  gateway.SetAnswer("loginWithVerifierForCertificate",
                    GatewayAnswer::Computed([this](const GatewayCall& call) { return VerifierLogin(call, true); }));
  // The lock keeps this read from overlapping SetServerTime on a test thread.
  gateway.SetAnswer("getServerTime", GatewayAnswer::Computed([this](const GatewayCall&) -> std::any {
    std::lock_guard<std::mutex> lock(mu_);
    return Success<stock_tv::TalkService_getServerTime_result>(server_time_);
  }));
  gateway.SetAnswer("getProfile", GatewayAnswer::Computed([this](const GatewayCall&) -> std::any {
    std::lock_guard<std::mutex> lock(mu_);
    return Success<stock_tv::TalkService_getProfile_result>(profile_);
  }));
  // The access header of the request is recorded under the lock.
  gateway.SetAnswer("logout", GatewayAnswer::Computed([this](const GatewayCall& call) -> std::any {
    std::lock_guard<std::mutex> lock(mu_);
    logout_tokens_.push_back(call.request.Header("X-Kavo-Access"));
    return std::any();
  }));
}

// A second call for the same identifier replaces the first user.
void GatewayLogin::AddUser(const std::string& identifier, const std::string& password, const std::string& token,
                           const std::string& certificate) {
  std::lock_guard<std::mutex> lock(mu_);
  users_[identifier] = User{password, token, certificate};
}

void GatewayLogin::SetLoginResult(const std::string& identifier, const stock_tv::LoginResult& result) {
  std::lock_guard<std::mutex> lock(mu_);
  results_[identifier] = result;
}

// Verifiers have no password, so an empty one is stored. Only the token and certificate are used.
void GatewayLogin::AddVerifier(const std::string& verifier, const std::string& token, const std::string& certificate) {
  std::lock_guard<std::mutex> lock(mu_);
  verifiers_[verifier] = User{std::string(), token, certificate};
}

void GatewayLogin::SetServerTime(int64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mu_);
  server_time_ = milliseconds;
}

void GatewayLogin::SetProfile(const stock_tv::Profile& profile) {
  std::lock_guard<std::mutex> lock(mu_);
  profile_ = profile;
}

stock_tv::Profile GatewayLogin::Profile() const {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_;
}

std::vector<GatewayLogin::Credential> GatewayLogin::Credentials() const {
  std::lock_guard<std::mutex> lock(mu_);
  return credentials_;
}

std::vector<std::string> GatewayLogin::LogoutTokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logout_tokens_;
}

// Reuses the provider's latest session key when there is one, and issues a new one otherwise.
stock_tv::RSAKey GatewayLogin::Key(int provider) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto last = last_session_key_.find(provider);
    if (last != last_session_key_.end()) return MakeKey(provider, last->second);
  }
  // The lock is released first, because IssueKey takes `mu_` itself and std::mutex is not
  // recursive.
  return IssueKey(provider);
}

// Gives out a new session key for `provider` and remembers it.
stock_tv::RSAKey GatewayLogin::IssueKey(int provider) {
  std::lock_guard<std::mutex> lock(mu_);
  // The counter makes every key unique, for example "sk3-" followed by 16 hex digits. Every key
  // ever issued stays valid in issued_session_keys_, not only the latest.
  const std::string session_key = "sk" + std::to_string(++issued_) + "-" + RandomText(8);
  last_session_key_[provider] = session_key;
  issued_session_keys_.insert(session_key);
  return MakeKey(provider, session_key);
}

// key_pair_ is const and only read, so no lock is needed for it. "10001" is 65537 in hex, the
// exponent CheckGatewayKey demands.
stock_tv::RSAKey GatewayLogin::MakeKey(int provider, const std::string& session_key) const {
  stock_tv::RSAKey key;
  key.keynm = KeyName(provider);
  key.nvalue = key_pair_.ModulusHex();
  key.evalue = "10001";
  key.sessionKey = session_key;
  key.__isset.keynm = key.__isset.nvalue = key.__isset.evalue = key.__isset.sessionKey = true;
  return key;
}

// Turns one identity credential into a Credential. Failure is reported through `why` and `ok`
// stays false. Decrypting and parsing happen outside the lock, and only the checks against shared
// state hold it.
GatewayLogin::Credential GatewayLogin::ReadCredential(int provider, const std::string& identifier,
                                                      const std::string& credential) {
  Credential seen;
  seen.provider = provider;
  seen.key_name = identifier;
  std::string cipher, plain;
  if (!HexToBytes(credential, &cipher)) {
    seen.why = "the credential is no hexadecimal text";
    return seen;
  }
  if (!key_pair_.DecryptPkcs1(cipher, &plain, &seen.why)) return seen;
  // Three texts, each after the byte of its length.
  std::string* texts[] = {&seen.session_key, &seen.user_id, &seen.password};
  // For example, the plaintext 03 "abc" 02 "u1" 02 "pw" is 10 bytes, and `at` moves 0, 4, 7, 10,
  // matching the size.
  std::size_t at = 0;
  for (std::string* text : texts) {
    if (at >= plain.size()) {
      seen.why = "the credential block ends before its three texts";
      return seen;
    }
    const std::size_t length = static_cast<unsigned char>(plain[at++]);
    // `at` never exceeds the size here, so the subtraction cannot wrap the way `at + length` could
    // overflow.
    if (plain.size() - at < length) {
      seen.why = "a text of the credential block runs past its end";
      return seen;
    }
    text->assign(plain, at, length);
    at += length;
  }
  // Trailing bytes after the three texts are refused.
  if (at != plain.size()) {
    seen.why = "the credential block has " + std::to_string(plain.size() - at) + " bytes after its three texts";
    return seen;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The checks run in this order, and the first one that fails gives `why`. The user lookup with
  // [] comes only after count has found the user, so it never inserts.
  if (identifier != KeyName(provider)) {
    seen.why = "the identifier " + identifier + " is not the key name " + KeyName(provider);
  } else if (issued_session_keys_.count(seen.session_key) == 0) {
    seen.why = "the session key " + seen.session_key + " was never issued";
  } else if (users_.count(seen.user_id) == 0) {
    seen.why = "no user " + seen.user_id;
  } else if (users_[seen.user_id].password != seen.password) {
    seen.why = "wrong password for " + seen.user_id;
  } else {
    seen.ok = true;
  }
  return seen;
}

// Every attempt that brings arguments is recorded with the arguments it sent, before the outcome
// is decided.
std::any GatewayLogin::IdentityLogin(const GatewayCall& call) {
  using Result = stock_tv::TalkService_loginWithIdentityCredentialForCertificate_result;
  const auto* args = call.ArgsAs<stock_tv::TalkService_loginWithIdentityCredentialForCertificate_args>();
  if (args == nullptr) return Refused<Result>(kInvalidIdentityCredential, "no arguments");
  Credential seen = ReadCredential(args->identityProvider, args->identifier, args->password);
  seen.keep_logged_in = args->keepLoggedIn;
  seen.access_location = args->accessLocation;
  seen.system_name = args->systemName;
  seen.certificate = args->certificate;
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded even when refused, so a test can read the reason through Credentials().
  credentials_.push_back(seen);
  if (!seen.ok) return Refused<Result>(kInvalidIdentityCredential, seen.why);
  // A scripted LoginResult replaces the default one, but only after the credential has checked
  // out.
  auto scripted = results_.find(seen.user_id);
  if (scripted != results_.end()) return Success<Result>(scripted->second);
  // The user is known to exist because ReadCredential set ok only after finding them.
  const User& user = users_[seen.user_id];
  stock_tv::LoginResult result;
  result.type = stock_tv::LoginResultType::SUCCESS;
  result.authToken = user.token;
  result.certificate = user.certificate;
  result.__isset.type = result.__isset.authToken = result.__isset.certificate = true;
  return Success<Result>(result);
}

// Serves both verifier methods. Arguments that cannot be read leave the verifier empty, and then
// it is found only if an empty verifier was added.
std::any GatewayLogin::VerifierLogin(const GatewayCall& call, bool for_certificate) {
  std::string verifier;
  if (for_certificate) {
    if (const auto* args = call.ArgsAs<stock_tv::TalkService_loginWithVerifierForCertificate_args>())
      verifier = args->verifier;
  } else if (const auto* args = call.ArgsAs<stock_tv::TalkService_loginWithVerifier_args>()) {
    verifier = args->verifier;
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto known = verifiers_.find(verifier);
  if (!for_certificate) {
    using Result = stock_tv::TalkService_loginWithVerifier_result;
    if (known == verifiers_.end()) return Refused<Result>(kAuthenticationFailed, "unknown verifier");
    // loginWithVerifier answers the bare token string, not a LoginResult.
    return Success<Result>(known->second.token);
  }
  using Result = stock_tv::TalkService_loginWithVerifierForCertificate_result;
  if (known == verifiers_.end()) return Refused<Result>(kAuthenticationFailed, "unknown verifier");
  stock_tv::LoginResult result;
  result.type = stock_tv::LoginResultType::SUCCESS;
  result.authToken = known->second.token;
  result.certificate = known->second.certificate;
  result.__isset.type = result.__isset.authToken = result.__isset.certificate = true;
  return Success<Result>(result);
}

}  // namespace testing_peers

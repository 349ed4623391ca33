/*
 * Runs the login commands: each execute goes through RunTalkCall, which makes a talk-service
 * client for the path, lets a lambda make the one call into the result and then adds the
 * exchange's HTTP status. The identity credential login first builds its credential in
 * __extractKeyInfo: the key entries are read as texts, the hexadecimal exponent is parsed, and the
 * session key, user id and joined password are packed into a length-prefixed block, encrypted and
 * written as hexadecimal. initialize runs the same extraction once, so a login that cannot be made
 * is refused before it is queued. The access location comes from a process-wide query that tests
 * may replace.
 */
#include "session/LoginCommands.h"

#include <atomic>
#include <memory>
#include <vector>

#include <Brantel/HttpResourceCache.h>
#include <Brantel/Logger.h>
#include <Brantel/NetworkUtility.h>
#include <Brantel/StringUtility.h>

#include "command/ResultKeys.h"
#include "gateway/RsaPublicKey.h"
#include "gateway/ThriftClient.h"
#include "protocol/gateway_services.h"

namespace kavo {
namespace thrift {

namespace {

using bramso::thriftv1::TalkServiceClient;

// Atomic because setAccessLocationQuery runs on the main thread while execute reads it on the task
// thread; null selects Brantel::query_ipv4.
std::atomic<CLoginWithIdentityCredentialForCertificate::AccessLocationQuery> g_accessLocationQuery{nullptr};

// One call through a talk-service client made for `path` over `http`: the
// result under `commandId`, with "http_status_code" of the exchange. Without
// a client, or when none can be made, the result is empty.
template <class Call>
CKavoDataSet RunTalkCall(int commandId, Brantel::IHttpClient* http, const char* path, Call call) {
  CKavoDataSet result(commandId);
  // Without an HTTP client no call is made and the result carries only its command id, with no
  // "http_status_code".
  if (http == nullptr) return result;
  std::unique_ptr<TalkServiceClient> client(createThriftClient<TalkServiceClient>(http, path));
  if (!client) return result;
  call(*client, result);
  // Read after the call returns, so the status is that of the exchange the call just made.
  result.AddOptionalData(kHttpStatusKey, http->GetResponseCode());
  return result;
}

// The text of a key entry; empty when it is missing or not a text.
std::string KeyText(const Brantel::CDataSet& key, const char* name) {
  if (key.count(name) == 0) return std::string();
  const Brantel::CVariant& value = key.GetAt(name);
  return value.GetVariantType() == Brantel::VDT_STRING ? value.toString() : std::string();
}

// The exponent's hexadecimal text as an unsigned 32-bit number; false for
// anything else (empty, another character, too large).
bool ParseExponent(const std::string& hex, uint32_t* exponent) {
  if (!IsHexText(hex)) return false;
  uint64_t value = 0;
  for (char c : hex) {
    // Digits map directly; for letters, OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so 'B' gives 'b' -
    // 'a' + 10 = 11. IsHexText has already rejected other characters.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Checked after every digit, so the 64-bit accumulator never grows past one digit beyond 32
    // bits: "10001" gives 65537, while the nine digits of "100000000" fail.
    if (value > UINT32_MAX) return false;
  }
  *exponent = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

IdentityProvider::type IdentityProviderOf(const std::string& identifier) {
  // An '@' anywhere, as in "a@b", selects KAVO; an empty identifier gives PELOX_KR.
  return identifier.find('@') != std::string::npos ? IdentityProvider::KAVO : IdentityProvider::PELOX_KR;
}

// ---- SplitPassword

SplitPassword::SplitPassword(const std::string& password) {
  even.reserve(password.size() / 2 + 1);
  odd.reserve(password.size() / 2);
  // Even indices go to even and odd indices to odd: "secret" becomes even "sce" and odd "ert".
  for (std::size_t i = 0; i < password.size(); ++i) (i % 2 == 0 ? even : odd).push_back(password[i]);
}

std::string SplitPassword::join() const {
  std::string password;
  password.reserve(even.size() + odd.size());
  // For a split made by the constructor, even has as many characters as odd or one more, so taking
  // odd[i] while it lasts restores every character: "sce" and "ert" give "secret".
  for (std::size_t i = 0; i < even.size(); ++i) {
    password.push_back(even[i]);
    if (i < odd.size()) password.push_back(odd[i]);
  }
  return password;
}

void SplitPassword::clear() {
  even.clear();
  odd.clear();
}

// ---- CRsaKeyInfo

CKavoDataSet CRsaKeyInfo::execute(Brantel::IHttpClient* client) {
  const IdentityProvider::type provider = m_provider;
  return RunTalkCall(kCommandId, client, kLoginPath, [provider](TalkServiceClient& talk, CKavoDataSet& result) {
    bramso::thriftv1::RSAKey key;
    talk.getRSAKeyInfo(result, key, provider);
  });
}

// ---- CLoginWithIdentityCredentialForCertificate

void CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(AccessLocationQuery query) {
  g_accessLocationQuery = query;
}

CLoginWithIdentityCredentialForCertificate::CLoginWithIdentityCredentialForCertificate()
    : m_provider(IdentityProvider::PELOX_KR), m_bKeepLoggedIn(false) {}

bool CLoginWithIdentityCredentialForCertificate::initialize(IdentityProvider::type provider, const std::string& userId,
                                                            const std::string& password, const Brantel::CDataSet& key,
                                                            bool keepLoggedIn, const std::string& systemName,
                                                            const std::string& certificate) {
  m_provider = provider;
  m_strUserId = userId;
  // The password is stored only split; join is called just while a credential is built.
  m_password = SplitPassword(password);
  m_key = key;
  m_bKeepLoggedIn = keepLoggedIn;
  m_strSystemName = systemName;
  m_strCertificate = certificate;
  std::string keyName, credential, why;
  // The credential made here is thrown away; this only checks that execute can build one from the
  // same stored fields.
  if (__extractKeyInfo(&keyName, &credential, &why)) return true;
  BRANTEL_LOG(9, "no credential can be made: %s", why.c_str());
  return false;
}

std::string CLoginWithIdentityCredentialForCertificate::credentialBlock(const std::string& sessionKey,
                                                                        const std::string& userId,
                                                                        const std::string& password) {
  std::string block;
  // Each text gets one length byte in front: session key "k1", user "u" and password "pw" give
  // 2,'k','1',1,'u',2,'p','w', eight bytes.
  for (const std::string* text : {&sessionKey, &userId, &password}) {
    // One over-long text empties the whole block, which __extractKeyInfo reports as a failure; an
    // empty text is allowed and adds only a zero byte.
    if (text->size() > kMaxCredentialText) return std::string();
    block.push_back(static_cast<char>(text->size()));
    block.append(*text);
  }
  return block;
}

bool CLoginWithIdentityCredentialForCertificate::__extractKeyInfo(std::string* keyName, std::string* credential,
                                                                  std::string* why) const {
  namespace RSAKeyName = bramso::thriftv1::constant::RSAKey;
  const std::string name = KeyText(m_key, RSAKeyName::kKeynm);
  const std::string modulus = KeyText(m_key, RSAKeyName::kNvalue);
  const std::string exponentText = KeyText(m_key, RSAKeyName::kEvalue);
  const std::string sessionKey = KeyText(m_key, kAuthSessionKey);
  // KeyText turns a missing or non-text entry into an empty string, so every one of those cases
  // ends here.
  if (name.empty() || modulus.empty() || exponentText.empty() || sessionKey.empty()) {
    *why = "the RSA key is incomplete";
    return false;
  }
  uint32_t exponent = 0;
  if (!ParseExponent(exponentText, &exponent)) {
    *why = "the RSA key's exponent is no 32-bit hexadecimal number";
    return false;
  }
  const CRsaPublicKey key(modulus, exponent);
  if (!key.valid()) {
    *why = "the RSA key's modulus makes no key";
    return false;
  }
  const std::string block = credentialBlock(sessionKey, m_strUserId, m_password.join());
  if (block.empty()) {
    *why = "a text of the credential is longer than 255 bytes";
    return false;
  }
  // The block must fit the key's plaintext limit, and this is checked before encrypting.
  if (block.size() > key.maxPlaintext()) {
    *why = "the credential is too long for the RSA key";
    return false;
  }
  const std::vector<unsigned char> encrypted =
      key.encrypt(reinterpret_cast<const unsigned char*>(block.data()), block.size());
  // A result of any length other than the key's size counts as a failed encryption.
  if (encrypted.size() != key.size()) {
    *why = "the RSA encryption failed";
    return false;
  }
  *keyName = name;
  *credential = Brantel::bin_to_hex(reinterpret_cast<const char*>(encrypted.data()), static_cast<int>(encrypted.size()));
  return true;
}

CKavoDataSet CLoginWithIdentityCredentialForCertificate::execute(Brantel::IHttpClient* client) {
  // Without a client nothing is computed or sent, and the result is empty, as RunTalkCall's would
  // be.
  if (client == nullptr) return CKavoDataSet(kCommandId);
  std::string keyName, credential, why;
  if (!__extractKeyInfo(&keyName, &credential, &why)) {
    BRANTEL_LOG(9, "no credential can be made: %s", why.c_str());
    CKavoDataSet result(kCommandId);
    // Code -1 with the reason as message, and no HTTP status, since no exchange took place.
    result.AddOptionalData(kThriftErrorKey, -1);
    result.AddOptionalData(kThriftMessageKey, why);
    return result;
  }
  // Loaded once into a local, so the test and the call use the same pointer even if
  // setAccessLocationQuery runs meanwhile.
  const AccessLocationQuery query = g_accessLocationQuery;
  const std::string accessLocation = query ? query() : Brantel::query_ipv4();
  // Captures by reference; keyName, credential and accessLocation outlive the lambda, which runs
  // before RunTalkCall returns.
  return RunTalkCall(kCommandId, client, kLoginPath, [&](TalkServiceClient& talk, CKavoDataSet& result) {
    bramso::thriftv1::LoginResult login;
    talk.loginWithIdentityCredentialForCertificate(result, login, m_provider, keyName, credential, m_bKeepLoggedIn,
                                                   accessLocation, m_strSystemName, m_strCertificate);
  });
}

// ---- CLoginWithVerifier

CKavoDataSet CLoginWithVerifier::execute(Brantel::IHttpClient* client) {
  return RunTalkCall(kCommandId, client, kLoginPath, [this](TalkServiceClient& talk, CKavoDataSet& result) {
    std::string token;
    talk.loginWithVerifier(result, token, m_strVerifier);
  });
}

// ---- CLoginWithVerifierForCertificate

CKavoDataSet CLoginWithVerifierForCertificate::execute(Brantel::IHttpClient* client) {
  return RunTalkCall(kCommandId, client, kLoginPath, [this](TalkServiceClient& talk, CKavoDataSet& result) {
    bramso::thriftv1::LoginResult login;
    talk.loginWithVerifierForCertificate(result, login, m_strVerifier);
  });
}

// ---- CLogout

void CLogout::setToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strToken = token;
}

void CLogout::closeClient() { m_client.Close(true); }

CKavoDataSet CLogout::execute(Brantel::IHttpClient* ignored) {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    token = m_strToken;
  }
  // Each run configures its own client; the client passed in is ignored.
  m_client.SetTimeout(kTimeoutSeconds);
  m_client.SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  m_client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  m_client.AddRequestHeader(Brantel::kXKavoCommand, "CLogoutCommand", true);
  m_client.AddRequestHeader(Brantel::kKavoAuthHeader, token.c_str(), true);
  // Runs through m_client, so closeClient from another thread can end this call.
  return RunTalkCall(kCommandId, &m_client, kLogoutPath,
                     [](TalkServiceClient& talk, CKavoDataSet& result) { talk.logout(result); });
}

}  // namespace thrift
}  // namespace kavo

/*
 * Holds the command service's binding to a session service and checks at compile time that three
 * of its enumerations agree with the protocol's. For carrier codes, verification methods and
 * profile attributes, each enumerator is compared by value with its bramso::thriftv1 counterpart.
 * Each list's length is also compared with the protocol's values array, so a renumbered or added
 * protocol enumerator stops the build. The service starts unbound, and Initialize sets or clears
 * the one pointer it keeps.
 */
#include "command/CommanderService.h"

#include "protocol/gateway_types.h"

namespace kavo {
namespace thrift {

// ---- The command service's enumerations carry the protocol's numbers, which
// the commands pass on unchanged.

namespace {

#define KAVO_CARRIER_CODES(X) X(NOT_SPECIFIED) X(JP_DOCOMO) X(JP_AU) X(JP_SOFTBANK) X(KR_SKT) X(KR_KT) X(KR_LGT)
#define KAVO_VERIFICATION_METHODS(X) X(NO_AVAILABLE) X(PIN_VIA_SMS) X(CALLERID_INDIGO) X(PIN_VIA_TTS) X(SKIP)
#define KAVO_PROFILE_ATTRIBUTES(X)                                                                        \
  X(ALL) X(EMAIL) X(DISPLAY_NAME) X(PHONETIC_NAME) X(PICTURE) X(STATUS_MESSAGE) X(ALLOW_SEARCH_BY_USERID) \
  X(ALLOW_SEARCH_BY_EMAIL) X(BUDDY_STATUS)

// Compares the integer values of kavo::thrift's Enum::name and the protocol's. A mismatch fails
// with a message built from the names, such as "CarrierCode::JP_AU differs from the protocol's".
#define KAVO_SAME_ENUMERATOR(Enum, name)                                                     \
  static_assert(static_cast<int>(Enum::name) == static_cast<int>(bramso::thriftv1::Enum::name), \
                #Enum "::" #name " differs from the protocol's");
#define KAVO_SAME_CARRIER_CODE(name) KAVO_SAME_ENUMERATOR(CarrierCode, name)
#define KAVO_SAME_VERIFICATION_METHOD(name) KAVO_SAME_ENUMERATOR(VerificationMethod, name)
#define KAVO_SAME_PROFILE_ATTRIBUTE(name) KAVO_SAME_ENUMERATOR(ProfileAttribute, name)
KAVO_CARRIER_CODES(KAVO_SAME_CARRIER_CODE)
KAVO_VERIFICATION_METHODS(KAVO_SAME_VERIFICATION_METHOD)
KAVO_PROFILE_ATTRIBUTES(KAVO_SAME_PROFILE_ATTRIBUTE)

// Every enumerator of the protocol is checked above: an enumerator added to
// the protocol changes its count.
#define KAVO_ONE(name) +1
static_assert(0 KAVO_CARRIER_CODES(KAVO_ONE) == sizeof bramso::thriftv1::_kCarrierCodeValues / sizeof(int),
              "a carrier code of the protocol is not checked");
// sizeof the protocol's values array divided by sizeof(int) gives its entry count; the five
// verification methods listed here must match that count.
static_assert(0 KAVO_VERIFICATION_METHODS(KAVO_ONE) ==
                  sizeof bramso::thriftv1::_kVerificationMethodValues / sizeof(int),
              "a verification method of the protocol is not checked");
static_assert(0 KAVO_PROFILE_ATTRIBUTES(KAVO_ONE) == sizeof bramso::thriftv1::_kProfileAttributeValues / sizeof(int),
              "a profile attribute of the protocol is not checked");
#undef KAVO_ONE

#undef KAVO_SAME_PROFILE_ATTRIBUTE
#undef KAVO_SAME_VERIFICATION_METHOD
#undef KAVO_SAME_CARRIER_CODE
#undef KAVO_SAME_ENUMERATOR
#undef KAVO_PROFILE_ATTRIBUTES
#undef KAVO_VERIFICATION_METHODS
#undef KAVO_CARRIER_CODES

}  // namespace

CCommanderService::CCommanderService() : m_pSessionService(nullptr) {}

CCommanderService::~CCommanderService() {}

// There is no check or lock, so the last call wins. Quorvane.cc binds the session singleton here
// on every Initialize and passes null from FinalizeModule.
void CCommanderService::Initialize(ISessionService* sessionService) { m_pSessionService = sessionService; }

}  // namespace thrift
}  // namespace kavo
